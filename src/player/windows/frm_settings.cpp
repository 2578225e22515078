/*
 * Builds a tabbed settings dialog, fills it from a settings object and writes the choices back
 * only when the user accepts. ShowSettings makes the window and runs it through Execute: Prepare
 * loads the controls and clears the change flags, FitToScreen places the window, then the modal
 * loop runs. Most controls are matched to settings by object name; the four language lists and the
 * file associations have their own copy routines. User edits raise one flag for settings and
 * another for associations. OkClicked applies associations first, and done copies the settings
 * before the dialog closes.
 */
#include "player/windows/frm_settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

#include "foundation/extension_filter.h"
#include "foundation/localiser.h"
#include "media/cuda_gpus.h"
#include "platform/qt/qt_localisable_component.h"
#include "player/common/theme_icons.h"
#include "player/settings/qar_settings.h"
#include "player/windows/locale_list_box.h"
#include "widgets/screen_room.h"

namespace zel {

namespace {

// The result is a plain string in the language of the moment. A text already put into a control
// does not follow a later language change by itself.
QString Tr(const char* text) {
  return QString::fromStdString(TranslateInCodeString(text));
}

// The order of the items fixes their indexes: in ScaleMode, "Letter box" is index 2. Inserting a
// line before it would shift the index of every line after it.
QComboBox* Combo(QWidget* parent, const char* name, std::initializer_list<const char*> items) {
  auto* c = new QComboBox(parent);
  c->setObjectName(QLatin1String(name));
  c->setSizeAdjustPolicy(QComboBox::AdjustToContents);  // its lines change with the language
  for (const char* i : items) c->addItem(Tr(i));
  return c;
}

// QSpinBox pulls values into its range, so a stored 0 would show as 1 in SeekStep, which runs from
// 1 to 3600.
QSpinBox* Spin(QWidget* parent, const char* name, int min, int max) {
  auto* s = new QSpinBox(parent);
  s->setObjectName(QLatin1String(name));
  s->setRange(min, max);
  return s;
}

// A caption of its own name, so that the localiser finds it ("lbl" and the control's name).
QLabel* Label(QWidget* parent, const QString& name, const char* caption) {
  auto* l = new QLabel(Tr(caption), parent);
  l->setObjectName(name);
  return l;
}

// A form row: a named caption beside its control.
void Row(QFormLayout* form, QWidget* page, const char* caption, QWidget* control) {
  // The control must have its object name before this call, because the caption's name is made
  // from it: UiMode gets lblUiMode.
  form->addRow(Label(page, "lbl" + control->objectName(), caption), control);
}

QCheckBox* Check(QWidget* parent, const char* name, const char* caption) {
  auto* c = new QCheckBox(Tr(caption), parent);
  c->setObjectName(QLatin1String(name));
  return c;
}

// The pages in a scroll area that asks for the room of all of them (a scroll area's own wish
// is bounded to a few dozen lines).
class TPagesArea : public QScrollArea {
 public:
  explicit TPagesArea(QWidget* parent) : QScrollArea(parent) {
    // The area stretches its widget with the window, so the tabs fill a window larger than they
    // need; scroll bars come in only below their minimum size.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
  }
  QSize sizeHint() const override {
    if (!widget()) return QScrollArea::sizeHint();
    // Takes the larger of wish and minimum in each direction, then adds the frame on both sides.
    // With NoFrame set above, a style normally adds nothing here.
    return widget()->sizeHint().expandedTo(widget()->minimumSizeHint()) + QSize(2 * frameWidth(), 2 * frameWidth());
  }
  // All of the pages where the screen holds them, less on a short screen, where they scroll:
  // the room left beside the buttons' row and the window's margins and frame.
  QSize minimumSizeHint() const override {
    if (!widget() || !screen()) return QScrollArea::minimumSizeHint();
    // With a 16 pixel line and 1366 x 768 available, the room is 1318 x 672, so pages needing 500
    // x 800 ask for 500 x 672. Expanding the room to at least one line each way keeps the bound
    // positive on a tiny screen.
    const int line = fontMetrics().height();
    const QSize room = screen()->availableGeometry().size() - QSize(3 * line, 6 * line);
    return widget()->minimumSizeHint().boundedTo(room.expandedTo(QSize(line, line)));
  }
};

// This table, the captions, the setting pointers and FLanguageLists share one index: preferred
// audio, preferred subtitles, backup audio, backup subtitles. A change of order in one must be
// made in all of them.
constexpr const char* kLanguageListNames[4] = {"cbPrefferedAudioLanguage", "cbPreferredPgLanguage",
                                               "cbBackupAudioLanguage", "cbBackupPgLanguage"};
constexpr const char* kLanguageListCaptions[4] = {
    "Preferred audio language:", "Preferred subtitles language:", "Backup audio language:",
    "Backup subtitles language:"};
// Pointers to members let PutLanguages and GetLanguages reach the four strings in one loop.
constexpr std::string TqarSettings::*kLanguageSettings[4] = {
    &TqarSettings::PreferedAudioLanguage, &TqarSettings::PreferedSttLanguage,
    &TqarSettings::BackupAudioLanguage, &TqarSettings::BackupSttLanguage};

}  // namespace

// The codes are shown untranslated and matched by their text. Each list puts "None" at index 0, so
// a code sits one past its place here: "en" is the ninth code and has index 9.
const std::vector<std::string>& TfrmSettings::LanguageCodes() {
  static const std::vector<std::string> codes = {"aa", "ar", "bg", "ca", "cs", "da", "de", "el", "en", "es",
                                                 "et", "fi", "fr", "he", "hi", "hu", "hr", "id", "is", "it",
                                                 "ja", "ko", "lt", "lv", "ms", "nl", "no", "pl", "pt", "ro",
                                                 "ru", "sk", "sl", "sr", "sv", "th", "tr", "uk", "zh"};
  return codes;
}

TfrmSettings::TfrmSettings(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmSettings"));
  setWindowTitle(Tr("Settings"));
  FPages = new QTabWidget(this);
  FPages->setObjectName(QStringLiteral("pcSettings"));
  // Each page is built without a parent and joins the dialog's object tree through addTab. The
  // searches by name and type further down depend on that.
  FPages->addTab(BuildSettingsPage(), ThemeIcon("preferences-system"), Tr("Settings"));
  FPages->addTab(BuildAssociationsPage(), ThemeIcon("video-x-generic"), Tr("File associations"));
  FPages->addTab(BuildLanguagePage(), ThemeIcon("preferences-desktop-locale"), Tr("Language"));
  FPages->addTab(BuildAdvancedPage(), ThemeIcon("preferences-other"), Tr("Advanced"));
  const int iconSide = fontMetrics().height();
  FPages->setIconSize(QSize(iconSide, iconSide));

  auto* reset = new QPushButton(ThemeIcon("document-revert"), Tr("Reset to ZEL defaults"), this);
  reset->setObjectName(QStringLiteral("btReset"));
  auto* cancel = new QPushButton(ThemeIcon("window-close"), Tr("Cancel"), this);
  cancel->setObjectName(QStringLiteral("btCancel"));
  auto* ok = new QPushButton(ThemeIcon("object-select-symbolic"), Tr("OK"), this);
  ok->setObjectName(QStringLiteral("btOk"));
  ok->setDefault(true);
  connect(reset, &QPushButton::clicked, this, &TfrmSettings::ResetClicked);
  // reject reaches done with a result other than Accepted, so the edited controls are dropped and
  // the settings stay untouched.
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(ok, &QPushButton::clicked, this, &TfrmSettings::OkClicked);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(reset);
  buttons->addStretch(1);
  buttons->addWidget(cancel);
  buttons->addWidget(ok);

  // On a short screen the pages scroll and the buttons stay on it.
  auto* pages = new TPagesArea(this);
  pages->setObjectName(QStringLiteral("sbPages"));
  pages->setWidget(FPages);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pages, 1);
  layout->addLayout(buttons);
  // Must follow the building of the pages: the search finds only controls that exist by now, and
  // one added later would not raise the change flag.
  WatchSettingControls();
  resize(sizeHint());
}

TfrmSettings::~TfrmSettings() = default;

QWidget* TfrmSettings::BuildSettingsPage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("tsSettings"));
  auto* form = new QFormLayout(page);
  form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
  form->addRow(Check(page, "StartFullScreen", "Launch player in fullscreen mode"));
  Row(form, page, "Interface mode:", Combo(page, "UiMode", {"Normal", "Clean"}));
  auto* pin = Check(page, "AutoPinSideBar", "Manual control of Playlist/Menu");
  pin->setToolTip(Tr("If checked side panel won't deseapear by itself."));
  form->addRow(pin);
  Row(form, page, "Mouse wheel seek step (in seconds):", Spin(page, "SeekStep", 1, 3600));
  Row(form, page, "By default mouse wheel controls:", Combo(page, "MouseWheelControls", {"Seek", "Volume"}));
  Row(form, page, "Scale mode:", Combo(page, "ScaleMode", {"None", "Stretched", "Letter box", "Pan scan"}));
  Row(form, page, "Remember last playback position when:",
      Combo(page, "AutoResumeMode", {"Never", "Video", "Audio", "Always"}));
  form->addRow(Check(page, "RememberLastOpenedFiles", "Remember last opened file(s)"));
  Row(form, page,
      "Audio channels:", Combo(page, "AudioChannelMode", {"Source", "Mono", "Stereo", "6 Channels"}));
  Row(form, page, "At playback end: ",
      Combo(page, "EndAction",
            {"Do nothing", "Close player", "Shutdown computer", "Hibernate computer", "Log off",
             "Reboot computer", "Suspend computer"}));
  // Edited elsewhere; kept here so that the copy by name reaches them.
  struct THidden {
    const char* name;
    const char* caption;
    int min, max;
  };
  for (const THidden& h :
       {THidden{"FadeStayTime", "Time before interface fades away (in seconds): ", 0, 3600},
        THidden{"VolumeStep", "Mouse wheel volume step (%):", 1, 100},
        THidden{"AnimationSpeed", "User interface animations time  (in miliseconds):", 1, 10000}}) {
    // The row is hidden right after it is added, while it is still the last one, hence rowCount()
    // - 1. Its spin box remains a child of the page and can still be found by name.
    Row(form, page, h.caption, Spin(page, h.name, h.min, h.max));
    form->setRowVisible(form->rowCount() - 1, false);
  }
  form->addRow(Check(page, "AllowAudioBoost", "Allow audio boost"));
  auto* styles = new QPushButton(Tr("Subtitles properties"), page);
  styles->setObjectName(QStringLiteral("btnEditStt"));
  // FSettings is null until Prepare has run, so the button does nothing before that. The editor
  // gets the settings in FSettings, not the choices still pending in this dialog's controls.
  connect(styles, &QPushButton::clicked, this, [this] {
    if (OnEditSubtitleStyles && FSettings) OnEditSubtitleStyles(*FSettings);
  });
  form->addRow(styles);
  return page;
}

// Lays out the video and audio lists empty. Their lines come from FillAssociationLists, each time
// Prepare runs.
QWidget* TfrmSettings::BuildAssociationsPage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("tsFileAsso"));
  auto* layout = new QVBoxLayout(page);
  auto* text = Label(page, "lblFileAsso",
                     "Select which kind off files will be associated with Zel Media Player (QAR)");
  text->setWordWrap(true);
  layout->addWidget(text);
  auto* lists = new QHBoxLayout;
  const QFontMetrics fm = fontMetrics();
  const int widest = AssociationListWidth();
  for (const bool video : {true, false}) {
    auto* column = new QVBoxLayout;
    column->addWidget(Label(page, video ? "lblVideo" : "lblAudio", video ? "Video" : "Audio"));
    auto* list = new QListWidget(page);
    list->setObjectName(QLatin1String(video ? "cblVideo" : "cblAudio"));
    list->setMinimumSize(widest, fm.height() * 14);
    (video ? FcblVideo : FcblAudio) = list;
    // The row is looked up when the signal comes, because sorting moves the items and a row
    // remembered earlier could point to another line.
    connect(list, &QListWidget::itemChanged, this,
            [this, list](QListWidgetItem* item) { ItemTicked(list, list->row(item)); });
    column->addWidget(list, 1);
    auto* row = new QHBoxLayout;
    for (const bool check : {true, false}) {
      auto* b = new QPushButton(Tr(check ? "Check all" : "Uncheck all"), page);
      b->setObjectName(QString(video ? "btVideo" : "btAudio") + (check ? "CheckAll" : "UncheckAll"));
      // Each item whose state really changes signals ItemTicked, which marks the associations as
      // changed and carries the tick to items of the same type, in the other list too.
      connect(b, &QPushButton::clicked, this, [list, check] {
        for (int i = 0; i < list->count(); ++i)
          list->item(i)->setCheckState(check ? Qt::Checked : Qt::Unchecked);
      });
      row->addWidget(b);
    }
    column->addLayout(row);
    lists->addLayout(column, 1);
  }
  layout->addLayout(lists, 1);
  return page;
}

int TfrmSettings::AssociationListWidth() const {
  // Wide enough for the longest description, in the language in use, beside its box and the
  // scroll bar.
  const QFontMetrics fm = fontMetrics();
  int widest = 0;
  const TExtensionFilter& table = default_extension_filter();
  for (int i = 0; i < table.ext_count(); ++i)
    widest = std::max(widest, fm.horizontalAdvance(Tr(table.GetExtensionEntry(i)->Description.c_str())));
  // With a longest description of 200 pixels, a box of 16, a scroll bar of 14 and an average
  // character of 7, the width is 200 + 16 + 14 + 21 = 251.
  return widest + style()->pixelMetric(QStyle::PM_IndicatorWidth) +
         style()->pixelMetric(QStyle::PM_ScrollBarExtent) + fm.averageCharWidth() * 3;
}

QWidget* TfrmSettings::BuildLanguagePage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("tsLanguage"));
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(Label(page, "lblProgramLanguage", "Program language:"));
  FLocaleListBox = new TLocaleListBox(page);
  FLocaleListBox->setObjectName(QStringLiteral("LocaleListBox"));
  FLocaleListBox->setMinimumHeight(fontMetrics().height() * 6);
  layout->addWidget(FLocaleListBox, 1);
  auto* form = new QFormLayout;
  for (int i = 0; i < 4; ++i) {
    auto* c = new QComboBox(page);
    c->setObjectName(QLatin1String(kLanguageListNames[i]));
    // Index 0 stands for no language: GetLanguages stores it as an empty string, and PutLanguages
    // falls back to it.
    c->addItem(Tr("None"));
    for (const std::string& code : LanguageCodes()) c->addItem(QString::fromStdString(code));
    FLanguageLists[i] = c;
    Row(form, page, kLanguageListCaptions[i], c);
  }
  layout->addLayout(form);
  return page;
}

QWidget* TfrmSettings::BuildAdvancedPage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("tsAdvanced"));
  auto* layout = new QVBoxLayout(page);
  // Each box: its caption's first line beside the box, the rest as a smaller note below.
  struct TBox {
    const char* name;
    const char* caption;
    const char* note;
  };
  const TBox boxes[] = {
      {"UseCudaDecoder", "Use CUDA", "Experimental - Hardware acceleration for nVidia graphic cards"},
      {"UseMultiProcessor", "Enable multiprocessor", "Faster, but may may not work with your system."},
      {"UseGdi", "Use software video output",
       "Steadier picture than OpenGL at the expense of performance.<br>Will be activated next time you "
       "launch a "
       "video."},
      {"AllowMultipleInstances", "Allow multiple instances?", nullptr},
  };
  const int indent = style()->pixelMetric(QStyle::PM_IndicatorWidth) + fontMetrics().averageCharWidth();
  for (const TBox& b : boxes) {
    auto* box = Check(page, b.name, b.caption);
    layout->addWidget(box);
    // A box without a note is hidden but not removed, so the copy by object name can still find
    // it.
    if (!b.note) {
      box->hide();
      continue;
    }
    auto* note = new QLabel(Tr(b.note), page);
    note->setObjectName(QString(b.name) + "Note");
    // The text contains a line break tag, which shows as a break only in rich text.
    note->setTextFormat(Qt::RichText);
    note->setWordWrap(true);
    note->setContentsMargins(indent, 0, 0, fontMetrics().height() / 2);
    note->setEnabled(true);
    layout->addWidget(note);
  }
  // Looks up the box made in the loop above. The name must stay equal to its entry in the table,
  // as the pointer is used at once.
  page->findChild<QCheckBox*>(QStringLiteral("UseGdi"))
      ->setToolTip(Tr("Will be applyed for the next file played"));
  layout->addStretch(1);
  return page;
}

// The signals do not tell a user's edit from a change made by code, so filling the controls raises
// the flag as well. Prepare therefore clears it after filling.
void TfrmSettings::WatchSettingControls() {
  const auto changed = [this] { FIsSettingChanged = true; };
  for (QCheckBox* c : findChildren<QCheckBox*>()) connect(c, &QCheckBox::toggled, this, changed);
  for (QComboBox* c : findChildren<QComboBox*>()) connect(c, &QComboBox::currentIndexChanged, this, changed);
  for (QSpinBox* c : findChildren<QSpinBox*>()) connect(c, &QSpinBox::valueChanged, this, changed);
}

void TfrmSettings::SetLocaliser(TLocaliser* localiser) {
  FLocaleListBox->Setlocaliser(localiser);
}

// Has to run after each PutToComp, which may tick the box again. In Prepare the flag is cleared
// afterwards, so unticking here does not by itself cause the settings to be written on OK.
void TfrmSettings::ApplyCudaRule() {
  auto* cuda = findChild<QCheckBox*>(QStringLiteral("UseCudaDecoder"));
  const bool available = CudaDecodingAvailable();
  if (!available) cuda->setChecked(false);
  cuda->setEnabled(available);
}

// Each list starts at "None" and moves only on an exact match: "en" selects index 9, while an
// empty or unlisted code stays at 0. The search begins at 1 so that the translated "None" is never
// compared with a code.
void TfrmSettings::PutLanguages(const TqarSettings& from) {
  for (int i = 0; i < 4; ++i) {
    const QString code = QString::fromStdString(from.*kLanguageSettings[i]);
    QComboBox* c = FLanguageLists[i];
    c->setCurrentIndex(0);
    for (int j = 1; !code.isEmpty() && j < c->count(); ++j)
      if (c->itemText(j) == code) {
        c->setCurrentIndex(j);
        break;
      }
  }
}

void TfrmSettings::GetLanguages(TqarSettings& to) const {
  for (int i = 0; i < 4; ++i) {
    const QComboBox* c = FLanguageLists[i];
    to.*kLanguageSettings[i] = c->currentIndex() > 0 ? c->currentText().toStdString() : std::string();
  }
}

void TfrmSettings::Prepare(TqarSettings& settings) {
  // Only the address is kept, so the caller's object must outlive the dialog's use of it.
  FSettings = &settings;
  // Made once and kept for later calls; FillAssociationLists below needs it to set the ticks.
  if (!FAssociations)
    FAssociations = std::make_unique<TMimeAssociations>(settings.FullRegistryPath() + "\\FileAssociations");
  FPages->setCurrentIndex(0);
  settings.PutToComp(this);
  ApplyCudaRule();
  FillAssociationLists();
  PutLanguages(settings);
  // Cleared last, because the steps above change controls and would otherwise make an untouched
  // dialog count as edited.
  FIsSettingChanged = false;
  FIsAssoChanged = false;
}

void TfrmSettings::FillAssociationLists() {
  FItems = AssociationItems(default_extension_filter());
  // Setting the check state of a line already in a list emits itemChanged. The flag makes
  // ItemTicked ignore these, so that filling is not taken for the user's ticking.
  FTicking = true;
  for (QListWidget* list : {FcblVideo, FcblAudio}) {
    list->clear();
    list->setSortingEnabled(false);
  }
  for (size_t i = 0; i < FItems.size(); ++i) {
    const TAssocItem& item = FItems[i];
    auto* line = new QListWidgetItem(Tr(item.Description.c_str()), item.Video ? FcblVideo : FcblAudio);
    line->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    // Ties the line to its entry in FItems whatever its row. If entries 0 and 2 are video and 1 is
    // audio, the video list holds 0 and 2, and sorting may swap them.
    line->setData(Qt::UserRole, static_cast<int>(i));
    line->setCheckState(FAssociations->IsAssociated(item.MimeType) ? Qt::Checked : Qt::Unchecked);
  }
  FcblVideo->sortItems();
  FcblAudio->sortItems();
  FTicking = false;
}

void TfrmSettings::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) TranslateCodeTexts();
  QDialog::changeEvent(event);
}

void TfrmSettings::TranslateCodeTexts() {
  for (QComboBox* c : FLanguageLists)
    if (c && c->count() > 0) c->setItemText(0, Tr("None"));
  // setText emits itemChanged just as a tick does; without the flag a change of language would
  // mark the associations as edited.
  FTicking = true;
  for (QListWidget* list : {FcblVideo, FcblAudio}) {
    for (int i = 0; i < list->count(); ++i) {
      QListWidgetItem* line = list->item(i);
      line->setText(Tr(FItems[static_cast<size_t>(line->data(Qt::UserRole).toInt())].Description.c_str()));
    }
    // Sorted only after all lines have their new text, since sorting inside the loop would move
    // lines past the index and skip some.
    list->sortItems();
    list->setMinimumWidth(AssociationListWidth());
  }
  FTicking = false;
}

void TfrmSettings::ItemTicked(QListWidget* list, int row) {
  // Returns early for changes made by code, including the ones this method makes below, which
  // would otherwise call it again for every matching item.
  if (FTicking || row < 0) return;
  FIsAssoChanged = true;
  QListWidgetItem* changed = list->item(row);
  const std::string& type = FItems[static_cast<size_t>(changed->data(Qt::UserRole).toInt())].MimeType;
  // Items of one type are one association: they tick together.
  FTicking = true;
  for (QListWidget* l : {FcblVideo, FcblAudio})
    for (int i = 0; i < l->count(); ++i) {
      QListWidgetItem* other = l->item(i);
      if (FItems[static_cast<size_t>(other->data(Qt::UserRole).toInt())].MimeType == type)
        other->setCheckState(changed->checkState());
    }
  FTicking = false;
}

void TfrmSettings::ApplyAssociations() {
  // One request per line of both lists, ticked or not. The requests point into FItems, which must
  // not be refilled until Apply returns.
  std::vector<TAssocRequest> requests;
  for (QListWidget* l : {FcblVideo, FcblAudio})
    for (int i = 0; i < l->count(); ++i)
      requests.push_back({&FItems[static_cast<size_t>(l->item(i)->data(Qt::UserRole).toInt())],
                          l->item(i)->checkState() == Qt::Checked});
  if (FAssociations->Apply(requests, FItems) > 0 && ShowDialog) ShowDialog("rkAssocUkError");
}

void TfrmSettings::OkClicked() {
  // Associations have their own flag and are applied here, before accept; the settings follow in
  // done, which accept calls.
  if (FIsAssoChanged) ApplyAssociations();
  accept();
}

void TfrmSettings::ResetClicked() {
  if (!FSettings) return;
  // Only the controls: OK keeps the defaults, Cancel the user's settings as they were.
  TqarSettings defaults(FSettings->FullRegistryPath());
  defaults.SetDefaults();
  defaults.PutToComp(this);
  ApplyCudaRule();
  PutLanguages(defaults);
  // Set by hand because controls that already show the defaults emit no signal, and OK would then
  // skip the copy. The association lists are not touched by a reset.
  FIsSettingChanged = true;
}

// Both accept and reject end here. The copy runs before the base class closes the dialog, so the
// caller finds the new values when exec returns.
void TfrmSettings::done(int result) {
  if (result == QDialog::Accepted && FIsSettingChanged && FSettings) {
    FSettings->GetFromComp(this);
    GetLanguages(*FSettings);
  }
  QDialog::done(result);
}

int TfrmSettings::Execute(TqarSettings& settings) {
  Prepare(settings);
  FitToScreen();
  return exec();
}

void TfrmSettings::FitToScreen() {
  const QWidget* main = parentWidget() ? parentWidget()->window() : nullptr;
  // Without a main window, or if it has no screen, the primary screen is used; with no screen at
  // all the size and place stay as they are.
  const QScreen* on = main && main->screen() ? main->screen() : QGuiApplication::primaryScreen();
  if (!on) return;
  // The frame a window manager draws is known once a window shows: the main window's stands
  // for this one's until then.
  const QWindow* framed = isVisible() ? windowHandle() : main ? main->windowHandle() : nullptr;
  // With margins of 30 at the top and 4 on the other sides, a room of 1280 x 720 leaves 1272 x
  // 686. A wish of 700 x 900 becomes 700 x 686, unless the minimum size is larger, which wins.
  const QMargins frame = framed ? framed->frameMargins() : QMargins();
  const QRect room = on->availableGeometry();
  // The pages scroll within what is left; the buttons stay in reach.
  resize(sizeHint().boundedTo(room.size().shrunkBy(frame)).expandedTo(minimumSizeHint()));
  // Centred over the main window, its frame within the room.
  const QSize outer = size().grownBy(frame);
  const QPoint centre = main ? main->frameGeometry().center() : room.center();
  // move places the outer frame, so the frame is counted in: an outer size of 708 x 720 centred on
  // (640, 360) starts at (286, 0) before it is fitted to the room.
  move(PlaceWithinRoom(centre - QPoint(outer.width() / 2, outer.height() / 2), outer, room));
}

int ShowSettings(QWidget* parent, TqarSettings& settings, TLocaliser* localiser,
                 std::function<void(const std::string& key)> showDialog,
                 const std::function<void(TfrmSettings&)>& setup) {
  // The window lives only for this call, so whatever setup keeps of it must not be used after the
  // return.
  TfrmSettings window(parent);
  window.SetLocaliser(localiser);
  if (localiser) localiser->AttachForm(LocalisableForm(&window));
  window.ShowDialog = std::move(showDialog);
  // Runs after ShowDialog is set and before the controls are filled, so it can replace callbacks,
  // but values it puts into the controls may be overwritten by Prepare.
  if (setup) setup(window);
  return window.Execute(settings);
}

}  // namespace zel
