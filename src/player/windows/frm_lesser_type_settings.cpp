/*
 * Edits subtitle and title text styles, either in a modal full editor with a rendered preview or
 * in a modeless restrained one that reports through callbacks. Edits go from the controls through
 * ApplyControls into one working style, FWorkingTs, and ShowStyle carries a style back into the
 * controls with FUpdating raised so that the setters do not echo. FSettingsTsList is a private
 * copy of the caller's list; SaveWorkingStyle moves the working style into it before another style
 * is taken up. A style that is not in the list is parked in FLiberoTypeSettings. The free
 * functions above the class hold the geometry, naming, deletion and rendering rules the dialog
 * uses, and those at the end share one editor per main window.
 */
#include "player/windows/frm_lesser_type_settings.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDial>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <cmath>

#include "foundation/code_page_list.h"
#include "foundation/localiser.h"
#include "foundation/product_info.h"
#include "foundation/rtl/log_base.h"
#include "player/common/theme_icons.h"
#include "player/settings/qar_settings.h"
#include "player/windows/color_selector.h"
#include "player/windows/frm_settings.h"
#include "subtitles/ass_lib.h"
#include "subtitles/ass_renderer.h"
#include "subtitles/ass_track.h"
#include "subtitles/font_cache.h"

// Outside the namespace: the resource initialiser is a global function.
static void zel_player_init_resources() {
  // Registers the compiled-in resources by hand: when they sit in a static library, the linker can
  // otherwise drop their initialiser and the ":/player/..." icons would not be found.
  Q_INIT_RESOURCE(player);
}

namespace zel {

namespace {

// Translates at the moment of the call, so a text set once keeps its old language; widgets that
// must follow a language change set theirs inside CodeText.
QString Tr(const char* text) {
  return QString::fromStdString(TranslateInCodeString(text));
}

// A template "{name}text {name}" filled with value.
QString FillTemplate(const char* templ, const QString& value) {
  // The key is read from the translated text, so a translation has to keep the leading "{name}" as
  // well as the later ones. With "{idx}User defined style n°{idx}" and 2, the key is "{idx}", the
  // prefix is cut off and the result is "User defined style n°2". A text without a leading brace
  // comes back as it is.
  QString t = Tr(templ);
  const int close = t.indexOf('}');
  if (t.startsWith('{') && close > 0) {
    const QString key = t.left(close + 1);
    t = t.mid(close + 1);
    t.replace(key, value);
  }
  return t;
}

// Rounds halves to even, as the window's integer conversions do.
int RoundEven(double v) {
  // nearbyint follows the current rounding mode, which is half to even by default: 2.5 gives 2 and
  // 3.5 gives 4.
  return int(std::nearbyint(v));
}

// Drops the alpha on purpose: opacity has its own spin box beside the colour button, and
// ApplyControls takes the alpha from there.
QColor ToQColor(TBGRA c) {
  return QColor(c.R, c.G, c.B);
}

}  // namespace

// Rebuilds the two message dialogs from a table, clearing the collection first so that a second
// call does not add them twice. The keys used here are the ones the window later passes to
// Display.
void DeclareStyleEditorDialogs(TZELDialogManager& manager) {
  manager.ColorInside = clNone;
  manager.ColorOutside = clNone;
  manager.ColorSplitter = clNone;
  manager.Font = QFont(QStringLiteral("Tahoma"), 8);
  TZELDialogsBodyCollection& bodies = manager.Dialogs();
  bodies.Clear();
  struct TRow {
    const char* Key;
    TMsgDlgType Type;
    const char* Caption;
    std::initializer_list<TMsgDlgBtn> Buttons;
    bool CloseBox, Edit;
    std::vector<std::string> Text;
  };
  const TRow rows[] = {
      {rkNoFontLoad, TMsgDlgType::mtWarning, "Warning", {TMsgDlgBtn::mbOK}, true, false, {"###"}},
      {rkSaveStyle,
       TMsgDlgType::mtConfirmation,
       "Confirmation",
       {TMsgDlgBtn::mbOK, TMsgDlgBtn::mbCancel},
       false,
       true,
       {"<br>", "<br>", "<P align=\"center\">Please choose a name for the new style</P>"}},
  };
  // The parts a row does not mention, such as the check box, countdown and radio group, are
  // switched off explicitly, so that the dialog does not depend on the defaults of a new body.
  for (const TRow& row : rows) {
    TZELDialogsBody* b = bodies.Add();
    b->RegKey = row.Key;
    b->StoreDialogType(row.Type);
    b->Caption = row.Caption;
    b->Buttons = TMsgDlgButtons{};
    for (TMsgDlgBtn button : row.Buttons) b->Buttons.Include(button);
    b->DefaultButton = TMsgDlgBtn::mbOK;
    b->DisplaySystemCloseButton = row.CloseBox;
    b->HTMLText = row.Text;
    b->ImageIndex = -1;
    b->DlgCheckBox().Visible = false;
    b->DlgCountDown().Activate = false;
    b->DlgCountDown().Time = 20;
    b->DlgEdit().Visible = row.Edit;
    b->DlgRadioGroup().Visible = false;
    b->DlgActionBtn().Visible = false;
  }
  // Has to follow the loop, since it looks up the body added there. Just the caption changes: the
  // button is still mbOK, which is why AddStyle tests for mrOk.
  bodies.GetItemByRegKey(rkSaveStyle)->ButtonsTexOverride().SetCaption(TMsgDlgBtn::mbOK, "Save");
}

// Fits the largest 16:9 or 4:3 frame into the area by keeping one side and deriving the other. A
// wide frame in 400x400 keeps the width and gets 400 / 16 * 9 = 225 lines, which become 226. An
// empty area gives an empty size, which RenderStylePreview answers with a null image.
QSize PreviewFrameSize(QSize area, bool wideScreen) {
  double w = area.width(), h = area.height();
  if (w <= 0 || h <= 0) return {};
  const double rw = wideScreen ? 16 : 4, rh = wideScreen ? 9 : 3;
  const double ratio = rw / rh;
  // The two comparisons differ just at the exact ratio, where both branches give the same size.
  const bool taller = wideScreen ? w / h <= ratio : w / h < ratio;
  if (taller)
    h = w / rw * rh;
  else
    w = h / rh * rw;
  int iw = RoundEven(w), ih = RoundEven(h);
  // Odd sides are rounded up to even ones, so the frame can be one pixel larger than the area it
  // was fitted to.
  iw += iw & 1;
  ih += ih & 1;
  return {iw, ih};
}

// Marks the outer tenth on each side. For 640x360 the bands are 64 pixels wide and 36 high, and
// the side bands cover the 288 lines between the top and bottom ones. They must not overlap,
// because the tint is translucent and would show darker where it is laid twice.
void DrawSafeArea(QImage& frame) {
  const int w = frame.width(), h = frame.height();
  if (w <= 0 || h <= 0) return;
  const int x = w / 10, y = h / 10;
  QPainter p(&frame);
  const QColor tint(243, 153, 12, 60);
  p.fillRect(QRect(0, 0, w, y), tint);
  p.fillRect(QRect(0, y, x, h - 2 * y), tint);
  p.fillRect(QRect(w - x, y, x, h - 2 * y), tint);
  p.fillRect(QRect(0, h - y, w, y), tint);
  // The lines run across the whole frame, beyond the inner rectangle, so they cross in the
  // corners.
  p.setPen(QPen(Qt::white, 1));
  p.drawLine(x, 0, x, h - 1);
  p.drawLine(w - x, 0, w - x, h - 1);
  p.drawLine(0, y, w - 1, y);
  p.drawLine(0, h - y, w - 1, h - y);
}

// Composes the preview in layers: background, then the text as rendered by libass with this style,
// then the safe area marks. Without text or without a loaded library the result is the background
// alone; an empty frame gives a null image.
QImage RenderStylePreview(TTypeSettingEntry& style, const std::string& utf8Text, const TBgState_saver& bg,
                          QSize frame) {
  const int w = frame.width(), h = frame.height();
  if (w <= 0 || h <= 0) return {};
  TBgraImage target(w, h);
  if (target.IsEmpty()) return {};
  // A picture is stretched over the whole frame; otherwise the background colour is used with its
  // alpha forced to opaque, so that the text has a solid ground to blend with.
  if (bg.HasPicture())
    bg.BckGrdImage().RenderTo(target, TRect{0, 0, w, h});
  else
    target.Clear(bg.ImageColor() | 0xFF000000u);
  if (!utf8Text.empty()) {
    Tass_lib& lib = ass_get_lib();
    lib.init();
    if (lib.lib()) {
      Tass_track track(lib);
      track.prepare_srt(0);  // the sample is UTF-8: every script keeps its glyphs
      // The style reaches libass as a list of override options, applied before the text is
      // processed.
      TStringList options;
      style.ToOptions(options);
      track.apply_overrides(&options);
      track.process_text(utf8Text, 0, 10000);
      {
        // The track structure is written directly here, not through the wrapper, so the library's
        // lock is taken for it.
        std::lock_guard<std::recursive_mutex> lock(lib.mutex());
        // libass scales from the script resolution to the frame size. Setting the style's own
        // resolution makes its font size, margins and outline keep their proportions at whatever
        // size the preview has.
        track.track()->PlayResX = style.RenderResX();
        track.track()->PlayResY = style.RenderResY();
      }
      Tass_renderer renderer(lib);
      renderer.Setwidth(w);
      renderer.Setheight(h);
      // Both ratios are those of the frame, so libass applies no pixel aspect correction to the
      // glyphs.
      renderer.Setdisplay_aspect_ratio(double(w) / h);
      renderer.Setstorage_aspect_ratio(double(w) / h);
      bool changed = false;
      TRect at;
      // Time 0 lies at the start of the event added above, so the sample is on screen. A null
      // result means there is nothing to draw over the background.
      if (const TZelPicture* text = track.render_zel(changed, &renderer, at, 0.0)) {
        // The blend settings go on a separate picture, because the one the renderer returns is
        // const.
        TZelPicture over;
        over.FPicture = text->FPicture.View();
        over.FPicture.blend_mode = BM_ALPHAOVER;
        over.FPicture.main_alpha = 255;
        over.RenderTo(target, at.Left, at.Top);
      }
    }
  }
  QImage image(w, h, QImage::Format_RGB32);
  // Copies whole rows. An RGB32 row takes 4 bytes per pixel without padding, so this relies on the
  // target's stride being no larger than 4 * w.
  for (int y = 0; y < h; ++y) std::memcpy(image.scanLine(y), target.ScanLine(y), size_t(target.Stride()));
  if (bg.ShowSafeAre) DrawSafeArea(image);
  return image;
}

// Brings an angle into 0..359. The C++ remainder keeps the sign of its left side, hence the
// correction: -90 gives -90 and then 270, 725 gives 5, and -360 gives 0.
int NormalizeAngle(int degrees) {
  degrees %= 360;
  return degrees < 0 ? degrees + 360 : degrees;
}

// Turns an alpha into the whole percent shown in the spin box. Neighbouring values can share a
// percent: 127 (49.8) and 128 (50.2) both show 50.
int OpacityPercentShown(uint8_t alpha) {
  return RoundEven(alpha * 100.0 / 255.0);
}

// Offers the working name itself while the list does not have it yet, otherwise the first numbered
// name that is free. The number must survive in the translated text, since it is what makes one
// attempt differ from the next.
std::string ProposeStyleName(const TTypeSettingList& list, const std::string& workingName) {
  int i;
  if (!list.FindSettingIndex(workingName, i)) return workingName;
  for (int n = 1;; ++n) {
    const std::string name =
        FillTemplate("{idx}User defined style n°{idx}", QString::number(n)).toStdString();
    if (!list.FindSettingIndex(name, i)) return name;
  }
}

// Makes a name unique by appending a counter to the original name, not to the last attempt: with
// "Red" and "Red(1)" taken the result is "Red(2)".
std::string FreeStyleName(const TTypeSettingList& list, const std::string& name) {
  int i;
  if (!list.FindSettingIndex(name, i)) return name;
  for (int n = 1;; ++n) {
    const std::string candidate = name + "(" + std::to_string(n) + ")";
    if (!list.FindSettingIndex(candidate, i)) return candidate;
  }
}

// The order of the tests decides the reason given: a single style that is also the default reports
// sdsDefault, and a single one that is not reports sdsLastStyle.
EStyleDeleteState StyleDeleteState(const TTypeSettingList& list, const std::string& name) {
  const TTypeSettingEntry* s = list.GetSettingOf(name);
  if (!s) return sdsNotListed;
  if (s->Default_style()) return sdsDefault;
  if (list.Count() < 2) return sdsLastStyle;
  return sdsDeletable;
}

// Gives the reason why deletion is refused, or the plain action text when it is allowed;
// sdsDeletable leaves the switch for the final return.
QString StyleDeleteHint(EStyleDeleteState state) {
  switch (state) {
    case sdsDefault:
      return Tr("Default style can't be deleted, please select another default style before.");
    case sdsLastStyle:
      return Tr("Can't delete last style");
    case sdsNotListed:
      return Tr("This style hasn't been added to Transiq, so it can't be deleted");
    case sdsDeletable:
      break;
  }
  return Tr("Delete current style");
}

// Loads the preview state before the panels are built, because the check boxes and the background
// button are filled from it at the end.
TFrm_LesserTypeSettings::TFrm_LesserTypeSettings(QWidget* mainWindow, std::string previewStatePath)
    : QDialog(mainWindow, Qt::Dialog),
      FMainWindow(mainWindow),
      FPreviewStatePath(std::move(previewStatePath)),
      FWorkingTs(std::make_unique<TTypeSettingEntry>()),
      FSettingsTsList(std::make_unique<TTypeSettingList>(TSU_SUBTITLE)),
      FInTypeSettingsLists(std::make_unique<TTypeSettingList>(TSU_SUBTITLE)),
      FInTypeSettings(std::make_unique<TTypeSettingEntry>()),
      FLiberoTypeSettings(std::make_unique<TTypeSettingEntry>()) {
  // A function-local static runs its initialiser once, however many editors are made, and before
  // the first icon from these resources is requested.
  static const bool resources = (zel_player_init_resources(), true);
  (void)resources;
  setObjectName(QStringLiteral("Frm_LesserTypeSettings"));
  // An empty name means that no unlisted style is parked here; FillStyleNames tests for it.
  FLiberoTypeSettings->SetName("");
  DeclareStyleEditorDialogs(FvdmLTS);
  if (const TZELProduct* product = RunningSoftwareInformation())
    FvdmLTS.ApplicationRegistryPath = SoftwareRegistryKey(*product, false, true);
  // A damaged state file leaves the defaults; a picture that does not load gives the colour.
  if (!FPreviewStatePath.empty()) FBackgroundData.LoadFromFile(FPreviewStatePath);

  auto* top = new QVBoxLayout(this);
  auto* body = new QHBoxLayout;
  FSettingsPanel = BuildSettingsPanel();
  FPreviewPanel = BuildPreviewPanel();
  body->addWidget(FSettingsPanel);
  body->addWidget(FPreviewPanel, 1);
  top->addLayout(body, 1);
  auto* bar = new QHBoxLayout;
  bar->addStretch(1);
  FOk = new QPushButton(this);
  CodeText([this] { FOk->setText(Tr("Ok")); });
  FOk->setObjectName(QStringLiteral("btOk"));
  FCancel = new QPushButton(this);
  CodeText([this] { FCancel->setText(Tr("Cancel")); });
  FCancel->setObjectName(QStringLiteral("btCancel"));
  bar->addWidget(FOk);
  bar->addWidget(FCancel);
  top->addLayout(bar);
  // The flag has to be set before accept(), because accept() ends in done(), which hands
  // FAcceptChanges to the close callback.
  connect(FOk, &QPushButton::clicked, this, [this] {
    FAcceptChanges = true;
    accept();
  });
  connect(FCancel, &QPushButton::clicked, this, &QDialog::reject);
  cb_widescreen->setChecked(FBackgroundData.WideScreen);
  CkSafeView->setChecked(FBackgroundData.ShowSafeAre);
  ShowBackgroundColor();
}

// Writes the background state back to the file it was read from; with an empty path it is neither
// read nor written.
TFrm_LesserTypeSettings::~TFrm_LesserTypeSettings() {
  if (!FPreviewStatePath.empty()) FBackgroundData.SaveToFile(FPreviewStatePath);
}

// Builds the controls and wires nearly all of them to ApplyControls, which reads the whole set at
// once. A signal must therefore not fire here before the last control exists, so values are set
// before the connection is made.
QWidget* TFrm_LesserTypeSettings::BuildSettingsPanel() {
  auto* panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("pnlSettings"));
  auto* v = new QVBoxLayout(panel);
  v->setContentsMargins(0, 0, 0, 0);
  const QFontMetrics fm(font());
  const int em = fm.horizontalAdvance(QLatin1Char('M'));

  auto* nameGroup = new QGroupBox(panel);
  auto* nh = new QHBoxLayout(nameGroup);
  cb_style_name = new QComboBox(nameGroup);
  cb_style_name->setObjectName(QStringLiteral("cb_style_name"));
  nh->addWidget(cb_style_name, 1);
  // One row for each style action: the member that receives the button, its look, and the method a
  // click runs.
  struct TAct {
    QToolButton** Button;
    const char* Icon;
    const char* Hint;
    void (TFrm_LesserTypeSettings::*Run)();
  };
  for (const TAct& a :
       {TAct{&FActAdd, "list-add", "Add style", &TFrm_LesserTypeSettings::AddStyle},
        TAct{&FActReset, "document-revert", "Reset style to Transiq default values",
             &TFrm_LesserTypeSettings::ResetToDefaultStyle},
        TAct{&FActDefault, "emblem-default", "Set selected style as Transiq default",
             &TFrm_LesserTypeSettings::SetAsDefault},
        TAct{&FActDelete, "list-remove", "Delete current style", &TFrm_LesserTypeSettings::DeleteStyle}}) {
    auto* b = new QToolButton(nameGroup);
    b->setIcon(ThemeIcon(a.Icon));
    CodeText([b, hint = a.Hint] { b->setToolTip(Tr(hint)); });
    b->setObjectName(QLatin1String(a.Icon));
    connect(b, &QToolButton::clicked, this, [this, run = a.Run] { (this->*run)(); });
    nh->addWidget(b);
    *a.Button = b;
  }
  // Takes the name from the item data, since the visible text may carry a "(default)" suffix. The
  // activated signal comes from user choices alone, so refilling the box does not select a style.
  connect(cb_style_name, &QComboBox::activated, this,
          [this](int i) { SelectStyle(cb_style_name->itemData(i).toString().toStdString()); });
  v->addWidget(nameGroup);

  // Holds the controls that need a style, apart from the name row, so that they can be disabled
  // together while Add stays usable.
  FStyleControls = new QWidget(panel);
  auto* sv = new QVBoxLayout(FStyleControls);
  sv->setContentsMargins(0, 0, 0, 0);
  v->addWidget(FStyleControls, 1);

  // valueChanged also fires when the program sets a value, which is why ShowStyle raises FUpdating
  // before it touches these boxes.
  auto spin = [this](QWidget* parent, int min, int max, const char* name) {
    auto* s = new QSpinBox(parent);
    s->setRange(min, max);
    s->setObjectName(QLatin1String(name));
    connect(s, &QSpinBox::valueChanged, this, [this] { ApplyControls(); });
    return s;
  };

  // Font
  auto* fontGroup = new QGroupBox(FStyleControls);
  CodeText([fontGroup] { fontGroup->setTitle(Tr("Font")); });
  auto* fg = new QGridLayout(fontGroup);
  cb_font_name = new QComboBox(fontGroup);
  cb_font_name->setObjectName(QStringLiteral("cb_font_name"));
  FillFontNames();
  connect(cb_font_name, &QComboBox::activated, this, [this] { ApplyControls(); });
  cb_font_size = new QComboBox(fontGroup);
  cb_font_size->setObjectName(QStringLiteral("cb_font_size"));
  cb_font_size->setEditable(true);
  for (int s : {6, 7, 8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 72})
    cb_font_size->addItem(QString::number(s));
  cb_font_size->setEditText(QStringLiteral("10"));
  cb_font_size->setMinimumContentsLength(3);
  // Connected after the list and the "10" are in place: adding items changes the text, and
  // ApplyControls would then read controls that have not been created yet.
  connect(cb_font_size, &QComboBox::currentTextChanged, this, [this](const QString& t) {
    bool ok = false;
    const int v = t.toInt(&ok);
    if (ok && v > 0) ApplyControls();  // anything else is not applied
  });
  SubMnu_CodePage = new QComboBox(fontGroup);
  SubMnu_CodePage->setObjectName(QStringLiteral("SubMnu_CodePage"));
  // The number travels as item data; ShowStyle finds the entry by it and ApplyControls writes it
  // back.
  for (const TCodePageEntry& e : CodePageList())
    SubMnu_CodePage->addItem(QString::fromStdString(e.Name), QVariant::fromValue<uint>(e.Number));
  connect(SubMnu_CodePage, &QComboBox::activated, this, [this] { ApplyControls(); });
  fg->addWidget(cb_font_name, 0, 0, 1, 4);
  fg->addWidget(cb_font_size, 0, 4);
  fg->addWidget(SubMnu_CodePage, 1, 0, 1, 5);
  // The order bold, italic, underline, strikeout is repeated in the flag arrays of ShowStyle and
  // ApplyControls; the three have to change together.
  const char* flagIcons[4] = {"format-text-bold", "format-text-italic", "format-text-underline",
                              "format-text-strikethrough"};
  const char* flagHints[4] = {"Bold", "Italic", "Underline", "Strikeout"};
  for (int i = 0; i < 4; ++i) {
    auto* b = new QToolButton(fontGroup);
    b->setCheckable(true);
    b->setIcon(ThemeIcon(flagIcons[i]));
    CodeText([b, hint = flagHints[i]] { b->setToolTip(Tr(hint)); });
    b->setObjectName(QLatin1String(flagHints[i]));
    connect(b, &QToolButton::toggled, this, [this] { ApplyControls(); });
    fg->addWidget(b, 2, i);
    FStyleFlag[i] = b;
  }
  auto* browse = new QToolButton(fontGroup);
  browse->setObjectName(QStringLiteral("bt_browsefont"));
  browse->setIcon(ThemeIcon("document-open"));
  CodeText([browse] { browse->setToolTip(Tr("Load font from file")); });
  connect(browse, &QToolButton::clicked, this, [this] { BrowseFont(); });
  fg->addWidget(browse, 2, 4);
  sv->addWidget(fontGroup);

  // Colours and opacities
  auto* colorGroup = new QGroupBox(FStyleControls);
  colorGroup->setObjectName(QStringLiteral("gbColors"));
  auto* cg = new QGridLayout(colorGroup);
  // Index 0 to 3 stands for text, outline, shadow and background in FColor and FOpacity alike, and
  // ShowStyle and ApplyControls count on that order.
  const char* colorHints[4] = {"text color<br>(pattern)", "outline color<br>(emphasis 1)",
                               "shadow color<br>(emphasis 2)", "background color"};
  for (int i = 0; i < 4; ++i) {
    FColor[i] = new TColorSelector(colorGroup, Tr(colorHints[i]));
    CodeText([c = FColor[i], hint = colorHints[i]] { c->setToolTip(Tr(hint)); });
    FColor[i]->setObjectName(QStringLiteral("color%1").arg(i));
    FColor[i]->OnChosen = [this] { ApplyControls(); };
    FOpacity[i] = spin(colorGroup, 0, 100, "opacity");
    FOpacity[i]->setSuffix(QStringLiteral(" %"));
    cg->addWidget(FColor[i], 0, i);
    cg->addWidget(FOpacity[i], 1, i);
  }
  sv->addWidget(colorGroup);

  // Margins
  auto* marginGroup = new QGroupBox(FStyleControls);
  CodeText([marginGroup] { marginGroup->setTitle(Tr("Margin  (borders of text field)")); });
  auto* mg = new QHBoxLayout(marginGroup);
  const char* marginNames[3] = {"Left", "Right", "Top/Bottom"};
  for (int i = 0; i < 3; ++i) {
    auto* caption = new QLabel(marginGroup);
    CodeText([caption, name = marginNames[i]] { caption->setText(Tr(name)); });
    mg->addWidget(caption);
    // The upper limit keeps the value within the 16 bits to which ApplyControls narrows it.
    FMargin[i] = spin(marginGroup, 0, 9999, marginNames[i]);
    mg->addWidget(FMargin[i]);
  }
  sv->addWidget(marginGroup);

  // Alignment and angle side by side
  auto* row = new QHBoxLayout;
  auto* alignGroup = new QGroupBox(FStyleControls);
  CodeText([alignGroup] { alignGroup->setTitle(Tr("Text Align")); });
  auto* ag = new QGridLayout(alignGroup);
  ag->setSpacing(2);
  // The button index doubles as the EAlignment value: TextAlign and SetTextAlign index FAlign with
  // the enumerator directly, so this order cannot be changed alone.
  const char* alignHints[9] = {"Top left",     "Top center",  "Top right",     "Middle left", "Middle center",
                               "Middle right", "Bottom left", "Bottom center", "Bottom right"};
  const int square = fm.height() * 3 / 2;
  for (int i = 0; i < 9; ++i) {
    auto* b = new QToolButton(alignGroup);
    b->setCheckable(true);
    b->setAutoRaise(true);
    QIcon icon;
    icon.addFile(QStringLiteral(":/player/align_%1.svg").arg(i), QSize(), QIcon::Normal, QIcon::Off);
    icon.addFile(QStringLiteral(":/player/align_%1_on.svg").arg(i), QSize(), QIcon::Normal, QIcon::On);
    b->setIcon(icon);
    b->setIconSize(QSize(square, square));
    CodeText([b, hint = alignHints[i]] { b->setToolTip(Tr(hint)); });
    b->setObjectName(QStringLiteral("align%1").arg(i));
    // Uses clicked, not toggled, because AlignClicked itself changes the checked state of the nine
    // buttons and would otherwise be called again from inside its loop.
    connect(b, &QToolButton::clicked, this, [this, i] { AlignClicked(i); });
    ag->addWidget(b, i / 3, i % 3);
    FAlign[i] = b;
  }
  row->addWidget(alignGroup);
  auto* angleGroup = new QGroupBox(FStyleControls);
  CodeText([angleGroup] { angleGroup->setTitle(Tr("Text angle")); });
  auto* ang = new QVBoxLayout(angleGroup);
  FAnglePicker = new QDial(angleGroup);
  FAnglePicker->setObjectName(QStringLiteral("anglePicker"));
  // Together with wrapping, 0 to 359 makes the dial a full turn without a double position for 0
  // and 360.
  FAnglePicker->setRange(0, 359);
  FAnglePicker->setWrapping(true);
  FAnglePicker->setFixedSize(square * 3, square * 3);
  FAngleSpin = new QSpinBox(angleGroup);
  FAngleSpin->setObjectName(QStringLiteral("angleSpin"));
  // Wider than one turn so that the value can be typed or stepped past 0 and 360; AngleSpinChanged
  // then folds it back.
  FAngleSpin->setRange(-3600, 3600);
  FAngleSpin->setSuffix(QStringLiteral("°"));
  connect(FAngleSpin, &QSpinBox::valueChanged, this, [this](int v) { AngleSpinChanged(v); });
  connect(FAnglePicker, &QDial::valueChanged, this, [this](int v) { AnglePickerChanged(v); });
  ang->addWidget(FAnglePicker, 0, Qt::AlignHCenter);
  ang->addWidget(FAngleSpin);
  row->addWidget(angleGroup);
  sv->addLayout(row);

  // Outline and shadow, text rendering
  auto* outlineGroup = new QGroupBox(FStyleControls);
  CodeText([outlineGroup] { outlineGroup->setTitle(Tr("Outline  and Shadow")); });
  auto* og = new QHBoxLayout(outlineGroup);
  FOutlineSize = spin(outlineGroup, 0, 999, "outline");
  FShadowOffset = spin(outlineGroup, 0, 999, "shadow");
  ck_opaque_box = new QCheckBox(outlineGroup);
  CodeText([this] { ck_opaque_box->setText(Tr("Opaque box")); });
  ck_opaque_box->setObjectName(QStringLiteral("ck_opaque_box"));
  connect(ck_opaque_box, &QCheckBox::toggled, this, [this] { ApplyControls(); });
  og->addWidget(FOutlineSize);
  og->addWidget(FShadowOffset);
  og->addWidget(ck_opaque_box);
  sv->addWidget(outlineGroup);
  auto* renderGroup = new QGroupBox(FStyleControls);
  CodeText([renderGroup] { renderGroup->setTitle(Tr("Text rendering")); });
  auto* rg = new QHBoxLayout(renderGroup);
  FCharSpacing = spin(renderGroup, 0, 999, "spacing");
  cbbWordWrapping = new QComboBox(renderGroup);
  cbbWordWrapping->setObjectName(QStringLiteral("cbbWordWrapping"));
  // The position in this list is cast to E_Wrap_Style in ApplyControls and set from WrapStyle() in
  // ShowStyle, so the order must match that enumeration.
  static constexpr const char* kWrapping[] = {"Evenly distributed text", "End of line word wrapping",
                                              "No word wrapping", "Bottom line wider"};
  for (const char* w : kWrapping) cbbWordWrapping->addItem(Tr(w));
  // Renames the items in place rather than refilling the box, so a language change keeps the
  // current choice.
  CodeText([this] {
    for (int i = 0; i < int(std::size(kWrapping)); ++i) cbbWordWrapping->setItemText(i, Tr(kWrapping[i]));
  });
  connect(cbbWordWrapping, &QComboBox::activated, this, [this] { ApplyControls(); });
  rg->addWidget(FCharSpacing);
  rg->addWidget(cbbWordWrapping, 1);
  sv->addWidget(renderGroup);
  sv->addStretch(1);
  panel->setMinimumWidth(std::max(400, em * 30));
  return panel;
}

// Runs the setter now and keeps it for later language changes. The setters hold plain widget
// pointers, so they may refer just to widgets that live as long as the dialog, and calls belong in
// the building code because the list is not cleared.
void TFrm_LesserTypeSettings::CodeText(std::function<void()> set) {
  set();
  FCodeTexts.push_back(std::move(set));
}

void TFrm_LesserTypeSettings::changeEvent(QEvent* e) {
  if (e->type() == QEvent::LanguageChange)
    for (const auto& set : FCodeTexts) set();
  QDialog::changeEvent(e);
}

// Builds the preview picture, the sample text and the background controls. These controls change
// FBackgroundData or the sample, not the style, so they lead to RedrawPreview and not to
// ApplyControls.
QWidget* TFrm_LesserTypeSettings::BuildPreviewPanel() {
  auto* panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("pnlPreview"));
  auto* g = new QGridLayout(panel);
  g->setContentsMargins(0, 0, 0, 0);
  FPreview = new QLabel(panel);
  FPreview->setObjectName(QStringLiteral("imgPreview"));
  FPreview->setAlignment(Qt::AlignCenter);
  FPreview->setAutoFillBackground(true);
  QPalette pal = FPreview->palette();
  pal.setColor(QPalette::Window, QColor(62, 62, 70));
  FPreview->setPalette(pal);
  FPreview->setMinimumSize(160, 90);
  // With the size hint ignored, the pixmap does not influence the layout. Otherwise a drawn frame
  // would hold the label at its size and the window could not be made smaller again.
  FPreview->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  g->addWidget(FPreview, 0, 0, 1, 2);
  g->setRowStretch(0, 1);
  ed_subtitle = new QPlainTextEdit(panel);
  ed_subtitle->setObjectName(QStringLiteral("ed_subtitle"));
  // The sample follows the language until the user types a text of their own.
  CodeText([this, shown = std::make_shared<QString>()] {
    // shown holds the last sample placed here and is empty on the first run. A text that differs
    // from it is the user's and stays. It is a shared pointer so that the value lasts from one
    // language change to the next.
    if (!shown->isEmpty() && ed_subtitle->toPlainText() != *shown) return;
    *shown = Tr("Multi-line subtitle test zone. Type your text here.");
    ed_subtitle->setPlainText(*shown);
  });
  ed_subtitle->setFixedHeight(QFontMetrics(font()).lineSpacing() * 5);
  g->addWidget(ed_subtitle, 1, 0, 3, 1);
  bt_clear = new TColorSelector(panel, Tr("Test Background ..."), Tr("Load background"));
  bt_clear->setObjectName(QStringLiteral("bt_clear"));
  CodeText([this] {
    bt_clear->setText(Tr("Test Background ..."));
    bt_clear->setToolTip(Tr("Test Background ..."));
    bt_clear->SetFirstEntryText(Tr("Load background"));
  });
  bt_clear->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  bt_clear->OnFirstEntry = [this] { ChooseBackgroundPicture(); };
  bt_clear->OnChosen = [this] {
    FBackgroundData.SetImageColor(bt_clear->Color().rgb() | 0xFF000000u);
    RedrawPreview();
  };
  cb_widescreen = new QCheckBox(panel);
  CodeText([this] { cb_widescreen->setText(Tr("Widescreen? (16/9)")); });
  cb_widescreen->setObjectName(QStringLiteral("cb_widescreen"));
  CkSafeView = new QCheckBox(panel);
  CodeText([this] { CkSafeView->setText(Tr("Show safe area")); });
  CkSafeView->setObjectName(QStringLiteral("CkSafeView"));
  connect(cb_widescreen, &QCheckBox::toggled, this, [this](bool on) {
    FBackgroundData.WideScreen = on;
    RedrawPreview();
  });
  connect(CkSafeView, &QCheckBox::toggled, this, [this](bool on) {
    FBackgroundData.ShowSafeAre = on;
    RedrawPreview();
  });
  g->addWidget(bt_clear, 1, 1);
  g->addWidget(cb_widescreen, 2, 1);
  g->addWidget(CkSafeView, 3, 1);
  g->setColumnMinimumWidth(1, QFontMetrics(font()).horizontalAdvance(cb_widescreen->text()) + 48);
  FSampleTimer = new QTimer(this);
  // Each change restarts the 150 ms, so the text is rendered once after a pause in typing and not
  // for every key.
  FSampleTimer->setSingleShot(true);
  FSampleTimer->setInterval(150);
  connect(ed_subtitle, &QPlainTextEdit::textChanged, FSampleTimer, qOverload<>(&QTimer::start));
  connect(FSampleTimer, &QTimer::timeout, this, [this] { RedrawPreview(); });
  return panel;
}

// Refills the box after a font was loaded and restores the chosen family by name, since its index
// may have moved. The box is wired to activated alone, so this does not reach ApplyControls.
void TFrm_LesserTypeSettings::FillFontNames() {
  const QString current = cb_font_name->currentText();
  cb_font_name->clear();
  for (const QString& family : QFontDatabase::families()) {
    cb_font_name->addItem(family);
    // Each name in its own face.
    cb_font_name->setItemData(cb_font_name->count() - 1, QFont(family), Qt::FontRole);
  }
  const int i = cb_font_name->findText(current);
  if (i >= 0) cb_font_name->setCurrentIndex(i);
}

// Lists the styles in the list, then the parked unlisted one if it has a name the list lacks, and
// last the working style if neither supplied it. The item data is the bare name, so a default
// "Red" shows "Red (default)" but is found as "Red".
void TFrm_LesserTypeSettings::FillStyleNames() {
  cb_style_name->clear();
  auto add = [this](const TTypeSettingEntry& s) {
    const QString name = QString::fromStdString(s.Name());
    cb_style_name->addItem(s.Default_style() ? FillTemplate("{styleName}{styleName} (default)", name) : name,
                           name);
  };
  for (int i = 0; i < FSettingsTsList->Count(); ++i) add(*FSettingsTsList->GetSettings(i));
  int idx;
  if (!FLiberoTypeSettings->Name().empty() &&
      !FSettingsTsList->FindSettingIndex(FLiberoTypeSettings->Name(), idx))
    add(*FLiberoTypeSettings);
  const QString working = QString::fromStdString(FWorkingTs->Name());
  int at = cb_style_name->findData(working);
  if (at < 0) {
    cb_style_name->addItem(working, working);
    at = cb_style_name->count() - 1;
  }
  cb_style_name->setCurrentIndex(at);
}

// Replaces the working style from outside. ShowStyle keeps ApplyControls quiet, so the restrained
// mode's owner has to be told here; in full mode ShowStyle redraws the preview instead.
void TFrm_LesserTypeSettings::SetWorkingTs(const TTypeSettingEntry& value) {
  if (&value == FWorkingTs.get()) return;
  FWorkingTs->Assign(value);
  ShowStyle(FWorkingTs.get());
  if (FDisplayMode == ldmLesser && FOnUpdateTypeSettings)
    FOnUpdateTypeSettings(this, true, *FWorkingTs, FmmfStream);
}

void TFrm_LesserTypeSettings::EnableStyleControls(bool on) {
  FStyleControls->setEnabled(on);
}

// Copies a style into the controls. Null disables them and leaves their values alone.
void TFrm_LesserTypeSettings::ShowStyle(TTypeSettingEntry* style) {
  EnableStyleControls(style != nullptr);
  if (!style) return;
  // Most setters below emit change signals. Without this flag the first of them would run
  // ApplyControls and overwrite the working style with a mix of its own values and those of the
  // style shown before.
  FUpdating = true;
  TZELFont& f = *style->Font();
  const QString family = QString::fromStdString(f.name());
  // A style may name a font that came from a file in an earlier run. It is loaded again just when
  // the family is not known yet and the file still exists.
  if (!f.file_name().empty() && cb_font_name->findText(family) < 0 &&
      QFileInfo::exists(QString::fromStdString(f.file_name()))) {
    if (QFontDatabase::addApplicationFont(QString::fromStdString(f.file_name())) >= 0) {
      // Qt's font database serves the controls, while this cache belongs to the subtitle side, so
      // the file is given to both.
      TFont_Cache::Global().parse_font_file(f.file_name());
      FillFontNames();
    } else {
      FvdmLTS.Display(rkNoFontLoad, FillTemplate("{path}Unable to reload font from:<br><br>{path}",
                                                 QString::fromStdString(f.file_name()))
                                        .toStdString());
    }
  }
  // An unknown family falls back to the main window's, or to this dialog's without one. If that is
  // not listed either, the index is -1 and ApplyControls keeps the name the style has.
  int fi = cb_font_name->findText(family);
  if (fi < 0) fi = cb_font_name->findText((FMainWindow ? FMainWindow->font() : font()).family());
  cb_font_name->setCurrentIndex(fi);
  int cp = SubMnu_CodePage->findData(QVariant::fromValue<uint>(style->CodePage()));
  // A code page that is not in the list is replaced by 1 in the style itself. The owner is told
  // right here, because ApplyControls is blocked while FUpdating is set.
  if (cp < 0) {
    style->SetCodePage(1);
    cp = 1;
    SubMnu_CodePage->setCurrentIndex(cp);
    if (FOnUpdateTypeSettings) FOnUpdateTypeSettings(this, true, *style, FmmfStream);
  }
  SubMnu_CodePage->setCurrentIndex(cp);
  cb_font_size->setEditText(QString::number(RoundEven(f.size())));
  const TFontStyle flags[4] = {fsBold, fsItalic, fsUnderline, fsStrikeOut};
  for (int i = 0; i < 4; ++i) FStyleFlag[i]->setChecked(f.style().Contains(flags[i]));
  const TBGRA colors[4] = {style->TextColor(), style->OutlineColor(), style->ShadowColor(),
                           style->BackGroundColor()};
  for (int i = 0; i < 4; ++i) {
    FColor[i]->SetColor(ToQColor(colors[i]));
    FOpacity[i]->setValue(OpacityPercentShown(colors[i].A));
  }
  FCharSpacing->setValue(RoundEven(style->CharSpacing()));
  FMargin[0]->setValue(style->LeftMargin());
  FMargin[1]->setValue(style->RightMargin());
  FMargin[2]->setValue(style->VertMargin());
  FOutlineSize->setValue(style->OutlineSize());
  cbbWordWrapping->setCurrentIndex(style->WrapStyle());
  ck_opaque_box->setChecked(style->OpaqueBox());
  // Keeps the spin box and the dial from answering each other while both are set.
  FAngleChanging = true;
  FAngleSpin->setValue(NormalizeAngle(style->Angle()));
  // The dial counts the opposite way and a quarter turn off: angle 0 is dial 90, angle 90 is dial
  // 0, and angle 180 is 90 - 180 = -90, folded to 270.
  FAnglePicker->setValue(NormalizeAngle(90 - FAngleSpin->value()));
  FAngleChanging = false;
  SetTextAlign(style->GetAlign());
  FShadowOffset->setValue(style->ShadowOffset());
  FUpdating = false;
  UpdateActions();
  if (FDisplayMode == ldmFull) RedrawPreview();
}

// Writes the whole set of controls into the working style, then tells the owner or redraws the
// preview. The list entry is not touched; that waits for SaveWorkingStyle or for the end of
// ExecuteFull.
void TFrm_LesserTypeSettings::ApplyControls() {
  if (FUpdating) return;
  TTypeSettingEntry& ts = *FWorkingTs;
  TZELFont font;
  // Starts from the style's present font so that what has no control here, such as the file name
  // set by BrowseFont, is carried over.
  font.Assign(*ts.Font());
  if (cb_font_name->currentIndex() >= 0) font.Setname(cb_font_name->currentText().toStdString());
  bool ok = false;
  const int size = cb_font_size->currentText().toInt(&ok);
  // Text that is not a positive number, for instance a box emptied while typing, leaves the old
  // size in force.
  if (ok && size > 0) font.Setsize(size);
  TFontStyles flags;
  const TFontStyle flagOf[4] = {fsBold, fsItalic, fsUnderline, fsStrikeOut};
  for (int i = 0; i < 4; ++i)
    if (FStyleFlag[i]->isChecked()) flags.Include(flagOf[i]);
  font.Setstyle(flags);
  ts.SetFont(&font);
  // Replaces red, green and blue and keeps the old alpha; the opacity call after each colour then
  // sets the alpha from the percentage.
  auto withColor = [this](TBGRA old, int i) {
    const QColor c = FColor[i]->Color();
    TBGRA n = old;
    n.R = uint8_t(c.red()), n.G = uint8_t(c.green()), n.B = uint8_t(c.blue());
    return n;
  };
  ts.SetTextColor(withColor(ts.TextColor(), 0));
  ts.SetTextOpacityPercent(float(FOpacity[0]->value()));
  ts.SetOutlineColor(withColor(ts.OutlineColor(), 1));
  ts.SetOutlineOpacityPercent(float(FOpacity[1]->value()));
  ts.SetShadowColor(withColor(ts.ShadowColor(), 2));
  ts.SetShadowOpacityPercent(float(FOpacity[2]->value()));
  ts.SetBackGroundColor(withColor(ts.BackGroundColor(), 3));
  ts.SetBackgroundOpacityPercent(float(FOpacity[3]->value()));
  ts.SetCharSpacing(std::max(0, FCharSpacing->value()));
  ts.SetLeftMargin(uint16_t(std::max(0, FMargin[0]->value())));
  ts.SetRightMargin(uint16_t(std::max(0, FMargin[1]->value())));
  ts.SetVertMargin(uint16_t(std::max(0, FMargin[2]->value())));
  ts.SetOutlineSize(uint16_t(std::max(0, FOutlineSize->value())));
  ts.SetShadowOffset(uint16_t(std::max(0, FShadowOffset->value())));
  ts.SetOpaqueBox(ck_opaque_box->isChecked());
  ts.SetAngle(NormalizeAngle(FAngleSpin->value()));
  ts.SetAlign(TextAlign());
  if (SubMnu_CodePage->currentIndex() >= 0) ts.SetCodePage(SubMnu_CodePage->currentData().toUInt());
  if (cbbWordWrapping->currentIndex() >= 0) ts.SetWrapStyle(E_Wrap_Style(cbbWordWrapping->currentIndex()));
  if (FOnUpdateTypeSettings) FOnUpdateTypeSettings(this, true, ts, FmmfStream);
  if (FDisplayMode == ldmFull) RedrawPreview();
}

// Gives 24 when the text is not a number. Unlike ApplyControls it returns a zero or negative
// number as typed.
int TFrm_LesserTypeSettings::font_size() const {
  bool ok = false;
  const int v = cb_font_size->currentText().toInt(&ok);
  return ok ? v : 24;
}

// Goes through the edit text, so a changed positive value reaches the style by the same signal as
// typing does.
void TFrm_LesserTypeSettings::Setfont_size(int value) {
  cb_font_size->setEditText(QString::number(value));
}

// AlignClicked leaves one button checked, so the search order matters little; with none checked
// the answer is BOTTOM_RIGHT.
EAlignment TFrm_LesserTypeSettings::TextAlign() const {
  static constexpr EAlignment kOrder[9] = {BOTTOM_LEFT, BOTTOM_CENTER, BOTTOM_RIGHT,
                                           MIDDLE_LEFT, MIDDLE_CENTER, MIDDLE_RIGHT,
                                           TOP_LEFT,    TOP_CENTER,    TOP_RIGHT};
  for (EAlignment a : kOrder)
    if (FAlign[a]->isChecked()) return a;
  return BOTTOM_RIGHT;
}

void TFrm_LesserTypeSettings::SetTextAlign(EAlignment value) {
  // Saves and restores the flag instead of clearing it: ShowStyle calls this half way through and
  // still has the shadow offset to set under the same protection.
  const bool updating = FUpdating;
  FUpdating = true;
  AlignClicked(value);
  FUpdating = updating;
}

void TFrm_LesserTypeSettings::AlignClicked(int index) {
  // Does the work of an exclusive group by hand. A click on the button already checked has just
  // unchecked it, and this loop checks it again.
  for (int i = 0; i < 9; ++i) FAlign[i]->setChecked(i == index);
  ApplyControls();
}

// Folds the typed angle and turns the dial to match: 370 becomes 10 with the dial at 80, and -90
// becomes 270 with the dial at 180. The guard turns away the signals of both setValue calls, so
// ApplyControls runs once.
void TFrm_LesserTypeSettings::AngleSpinChanged(int value) {
  if (FAngleChanging) return;
  FAngleChanging = true;
  const int v = NormalizeAngle(value);
  if (v != value) FAngleSpin->setValue(v);
  FAnglePicker->setValue(NormalizeAngle(90 - v));
  FAngleChanging = false;
  ApplyControls();
}

// Uses the same formula as the other direction, since 90 - (90 - v) is v again: dial 0 gives 90,
// and dial 180 gives -90, folded to 270.
void TFrm_LesserTypeSettings::AnglePickerChanged(int value) {
  if (FAngleChanging) return;
  FAngleChanging = true;
  FAngleSpin->setValue(NormalizeAngle(90 - value));
  FAngleChanging = false;
  ApplyControls();
}

// Stores the edits under the working style's name, or parks the style when the list does not have
// it. It has to run before FWorkingTs is given another style, or the edits are lost.
void TFrm_LesserTypeSettings::SaveWorkingStyle() {
  TTypeSettingEntry* listed = FSettingsTsList->GetSettingOf(FWorkingTs->Name());
  if (!listed) {
    FLiberoTypeSettings->Assign(*FWorkingTs);
    return;
  }
  // The list entry keeps its own default mark, whatever the working copy carries.
  const bool wasDefault = listed->Default_style();
  listed->Assign(*FWorkingTs);
  listed->SetDefault_style(wasDefault);
}

// Stores the current style and loads the named one. A name missing from the list can be the parked
// style, which the call to SaveWorkingStyle may have filled a moment before.
void TFrm_LesserTypeSettings::SelectStyle(const std::string& name) {
  if (name == FWorkingTs->Name()) return;
  SaveWorkingStyle();
  if (TTypeSettingEntry* s = FSettingsTsList->GetSettingOf(name))
    FWorkingTs->Assign(*s);
  else
    FWorkingTs->Assign(*FLiberoTypeSettings);
  FillStyleNames();
  ShowStyle(FWorkingTs.get());
  if (FDisplayMode == ldmLesser && FOnUpdateTypeSettings)
    FOnUpdateTypeSettings(this, true, *FWorkingTs, FmmfStream);
}

// Has two meanings. From a listed style it stores that one and adds a new entry, to which just the
// new name is given; from an unlisted style it puts the working style itself into the list under
// the chosen name.
void TFrm_LesserTypeSettings::AddStyle() {
  int idx;
  // Asked before the working style is renamed, since the answer chooses between the two cases
  // below.
  const bool listed = FSettingsTsList->FindSettingIndex(FWorkingTs->Name(), idx);
  const std::string proposal = ProposeStyleName(*FSettingsTsList, FWorkingTs->Name());
  TZELDialogsBody* body = FvdmLTS.Dialogs().GetItemByRegKey(rkSaveStyle);
  body->DlgEdit().Text = proposal;
  // Cancelling returns before the list or the working style has been changed. The dialog's edit
  // field carries the proposal in and the typed name out.
  if (FvdmLTS.Display(rkSaveStyle, nullptr) != mrOk) return;
  std::string name = body->DlgEdit().Text;
  if (name.empty()) name = proposal;
  // A typed name that is already taken gets a counter, so the lookup by name at the end finds the
  // new entry and not an older one.
  name = FreeStyleName(*FSettingsTsList, name);
  if (listed) {
    SaveWorkingStyle();
    TTypeSettingEntry* s = FSettingsTsList->Add();
    s->SetName(name);
    s->SetDefault_style(false);
  } else {
    FWorkingTs->SetName(name);
    TTypeSettingEntry* s = FSettingsTsList->Add();
    s->Assign(*FWorkingTs);
    s->SetDefault_style(false);
    // The style is in the list now, so the parked copy is dropped; otherwise its old name could
    // appear as a second entry.
    FLiberoTypeSettings->SetName("");
  }
  FWorkingTs->Assign(*FSettingsTsList->GetSettingOf(name));
  FillStyleNames();
  ShowStyle(FWorkingTs.get());
}

// Resets the list entry when there is one, and the working style otherwise. The name and the
// default mark are put back after SetDefaults, and unsaved edits of a listed style are overwritten
// by the copy that follows.
void TFrm_LesserTypeSettings::ResetToDefaultStyle() {
  TTypeSettingEntry* s = FSettingsTsList->GetSettingOf(FWorkingTs->Name());
  TTypeSettingEntry* target = s ? s : FWorkingTs.get();
  const std::string name = target->Name();
  const bool wasDefault = target->Default_style();
  target->SetDefaults();
  target->SetName(name);
  target->SetDefault_style(wasDefault);
  if (target != FWorkingTs.get()) FWorkingTs->Assign(*target);
  ShowStyle(FWorkingTs.get());
  if (FOnUpdateTypeSettings) FOnUpdateTypeSettings(this, true, *FWorkingTs, FmmfStream);
}

void TFrm_LesserTypeSettings::SetAsDefault() {
  // Just a listed style can be the default, so an unlisted one goes through the name dialog first.
  // The entry is looked up afterwards, because AddStyle may have changed both the list and the
  // working name.
  if (!FSettingsTsList->GetSettingOf(FWorkingTs->Name())) AddStyle();
  TTypeSettingEntry* s = FSettingsTsList->GetSettingOf(FWorkingTs->Name());
  if (!s) return;  // the name dialog was cancelled
  SaveWorkingStyle();
  s->SetDefault_style(true);
  // The working copy gets the mark too, so that it agrees with its list entry.
  FWorkingTs->SetDefault_style(true);
  FillStyleNames();
  UpdateActions();
}

bool TFrm_LesserTypeSettings::DeleteEnabled() const {
  return StyleDeleteState(*FSettingsTsList, FWorkingTs->Name()) == sdsDeletable;
}

QString TFrm_LesserTypeSettings::DeleteHint() const {
  return StyleDeleteHint(StyleDeleteState(*FSettingsTsList, FWorkingTs->Name()));
}

// Removes the working style and moves on to the first one in the list. UpdateActions enables the
// button just for sdsDeletable, but the method also handles a default or unlisted style when it is
// called directly.
void TFrm_LesserTypeSettings::DeleteStyle() {
  // The last listed style stays. An unlisted one may still go, as the list keeps its entry.
  if (FSettingsTsList->Count() <= 1 && FSettingsTsList->GetSettingOf(FWorkingTs->Name())) return;
  int idx;
  if (FSettingsTsList->FindSettingIndex(FWorkingTs->Name(), idx)) {
    const bool wasDefault = FSettingsTsList->GetSettings(idx)->Default_style();
    FSettingsTsList->Delete(idx);
    // Hands the default mark to the first remaining style, so that the list is not left without
    // one.
    if (wasDefault && FSettingsTsList->Count() > 0) FSettingsTsList->GetSettings(0)->SetDefault_style(true);
  } else {
    FLiberoTypeSettings->SetName("");
  }
  if (FSettingsTsList->Count() > 0) FWorkingTs->Assign(*FSettingsTsList->GetSettings(0));
  FillStyleNames();
  ShowStyle(FWorkingTs.get());
}

void TFrm_LesserTypeSettings::UpdateActions() {
  const TTypeSettingEntry* s = FSettingsTsList->GetSettingOf(FWorkingTs->Name());
  // Stays enabled for an unlisted style, because SetAsDefault offers to add it first.
  FActDefault->setEnabled(!(s && s->Default_style()));
  FActDelete->setEnabled(DeleteEnabled());
  FActDelete->setToolTip(DeleteHint());
}

void TFrm_LesserTypeSettings::BrowseFont() {
  const QString file = QFileDialog::getOpenFileName(
      this, Tr("Select font file to load"), QString(),
      Tr("TrueType (*.ttf);;TrueType collection (*.ttc);;Font files (*.fon *.fnt);;Type 3 (*.pfa);;"
         "Type 1 (*.pfb *.pfm);;OpenType (*.otf);;Any (*)"));
  if (file.isEmpty()) return;
  TZELFont font;
  font.Assign(*FWorkingTs->Font());
  // The file name goes into the working style now, so that the ApplyControls call below takes it
  // along when it copies the font.
  font.Setfile_name(file.toStdString());
  FWorkingTs->SetFont(&font);
  const int id = QFontDatabase::addApplicationFont(file);
  if (id >= 0) {
    TFont_Cache::Global().parse_font_file(file.toStdString());
    FillFontNames();
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    // A file can hold several families; the first one is selected. setCurrentIndex does not emit
    // activated, so ApplyControls has to be called by hand.
    if (!families.isEmpty()) cb_font_name->setCurrentIndex(cb_font_name->findText(families.first()));
    ApplyControls();
  } else {
    FvdmLTS.Display(rkNoFontLoad,
                    FillTemplate("{path}Unable to load font from:<br><br>{path}", file).toStdString());
  }
}

void TFrm_LesserTypeSettings::ChooseBackgroundPicture() {
  const QString file = QFileDialog::getOpenFileName(this, Tr("Load background"),
                                                    QString::fromStdString(FBackgroundData.LastDir),
                                                    Tr("Pictures (*.png *.jpg *.jpeg *.bmp *.gif);;Any (*)"));
  if (file.isEmpty()) return;
  FBackgroundData.SetImagePath(file.toStdString());
  FBackgroundData.LastDir = QFileInfo(file).absolutePath().toStdString();
  ShowBackgroundColor();
  RedrawPreview();
}

// With a picture the button takes the neutral button colour; otherwise it shows the background
// colour without its alpha byte.
void TFrm_LesserTypeSettings::ShowBackgroundColor() {
  if (FBackgroundData.HasPicture())
    bt_clear->SetColor(palette().color(QPalette::Button));
  else
    bt_clear->SetColor(QColor::fromRgb(FBackgroundData.ImageColor() & 0xFFFFFF));
}

void TFrm_LesserTypeSettings::RedrawPreview() {
  // Skips drawing in restrained mode, inside a running draw and before the window is shown. While
  // the typing timer runs it also skips, since the timeout will draw anyway; a single-shot timer
  // is already inactive when its timeout arrives.
  if (FDisplayMode != ldmFull || FBusy || !FDisplayed || FSampleTimer->isActive()) return;
  FBusy = true;
  const QSize frame = PreviewFrameSize(FPreview->contentsRect().size(), FBackgroundData.WideScreen);
  FPreviewFrame =
      RenderStylePreview(*FWorkingTs, ed_subtitle->toPlainText().toStdString(), FBackgroundData, frame);
  // A null frame, as from an empty area, clears the label instead of leaving the last picture.
  FPreview->setPixmap(FPreviewFrame.isNull() ? QPixmap() : QPixmap::fromImage(FPreviewFrame));
  FBusy = false;
}

// Runs the editor modally on copies of the caller's list and returns whether the changes were
// accepted. On OK the list, the name and the sample text are written back; on cancel the list is
// set to its state at the call.
bool TFrm_LesserTypeSettings::ExecuteFull(TTypeSettingList& aTsList, std::string& aTsName,
                                          std::string& SampleText, const std::string& /*aTxtFile*/,
                                          const TBgState_saver* Bkg) {
  FSettingsTsList = std::make_unique<TTypeSettingList>(aTsList.Usage());
  FSettingsTsList->Assign(aTsList);
  FInTypeSettingsLists = std::make_unique<TTypeSettingList>(aTsList.Usage());
  FInTypeSettingsLists->Assign(aTsList);
  FDisplayMode = ldmFull;
  // The same editor may have run restrained before, so its callbacks and stream are dropped;
  // otherwise ApplyControls would go on reporting to that owner.
  FOnUpdateTypeSettings = nullptr;
  FOnCloseTypeSettings = nullptr;
  FmmfStream = nullptr;
  FAcceptChanges = false;
  setWindowTitle(
      aTsList.Usage() == TSU_SUBTITLE
          ? Tr("Subtitle text style editor  (HOW the TEXT will be DISPLAYED AND at what POSITION)")
          : Tr("Title / Button text style editor   (HOW the TEXT will be DISPLAYED AND at what POSITION)"));
  ShowBackgroundColor();
  // Begins with the named style, or with the default one when the name is unknown. With an empty
  // list start stays null and the working style is left as it was.
  TTypeSettingEntry* start = FSettingsTsList->GetSettingOf(aTsName);
  if (!start && FSettingsTsList->Count() > 0) start = FSettingsTsList->GetDefaultSetting();
  if (start) FWorkingTs->Assign(*start);
  // An empty sample keeps the text already in the box, and likewise a null Bkg keeps the
  // background from the state file.
  if (!SampleText.empty()) ed_subtitle->setPlainText(QString::fromStdString(SampleText));
  if (Bkg) {
    FBackgroundData.Assign(*Bkg);
    cb_widescreen->setChecked(FBackgroundData.WideScreen);
    CkSafeView->setChecked(FBackgroundData.ShowSafeAre);
    ShowBackgroundColor();
  }
  EnableStyleControls(start != nullptr);
  setModal(true);
  if (FMainWindow) {
    const QRect r = FMainWindow->frameGeometry();
    move(r.center() - rect().center());
  }
  exec();
  if (!FAcceptChanges) {
    aTsList.Assign(*FInTypeSettingsLists);
    return false;
  }
  aTsList.Assign(*FSettingsTsList);
  // The edits of the last style are still in the working copy alone, so they are merged into the
  // result here. A working style that is not in the list is not returned, and the empty name tells
  // the caller so.
  if (TTypeSettingEntry* s = aTsList.GetSettingOf(FWorkingTs->Name())) {
    const bool wasDefault = s->Default_style();
    s->Assign(*FWorkingTs);
    s->SetDefault_style(wasDefault);
    aTsName = s->Name();
  } else {
    aTsName.clear();
  }
  SampleText = ed_subtitle->toPlainText().toStdString();
  return true;
}

// Shows the editor without blocking and returns at once, so the true says nothing about
// acceptance. Edits arrive through the update callback and the outcome through the close callback,
// each with aMmStream passed along.
bool TFrm_LesserTypeSettings::ExecuteRestrained(const TTypeSettingEntry& aTypeset,
                                                const TTypeSettingList& aTsList, IMultimediaStream* aMmStream,
                                                QPoint Pos, TOnCloseTypeSettings DoCloseTypeSettings,
                                                TOnUpdateTypeSettings DoUpdateTypeSettings) {
  setWindowTitle(Tr("Subtitle style editor"));
  FSettingsTsList = std::make_unique<TTypeSettingList>(aTsList.Usage());
  FSettingsTsList->Assign(aTsList);
  FInTypeSettingsLists = std::make_unique<TTypeSettingList>(aTsList.Usage());
  FInTypeSettingsLists->Assign(aTsList);
  FInTypeSettings->Assign(aTypeset);
  FWorkingTs->Assign(aTypeset);
  FOnCloseTypeSettings = std::move(DoCloseTypeSettings);
  FOnUpdateTypeSettings = std::move(DoUpdateTypeSettings);
  FmmfStream = aMmStream;
  FAcceptChanges = false;
  FPosition = Pos;
  // The mode and the position must be set before show(), because showEvent lays the window out
  // from them.
  FDisplayMode = ldmLesser;
  setModal(false);
  show();
  return true;
}

// Lays the window out for the current mode and fills it. The same dialog can serve both modes, so
// each branch undoes what the other may have left.
void TFrm_LesserTypeSettings::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // The check boxes show the background state, however it was set.
  cb_widescreen->setChecked(FBackgroundData.WideScreen);
  CkSafeView->setChecked(FBackgroundData.ShowSafeAre);
  ShowBackgroundColor();
  FillStyleNames();
  if (FDisplayMode == ldmLesser) {
    FPreviewPanel->hide();
    setSizeGripEnabled(false);
    setMinimumWidth(FSettingsPanel->minimumWidth());
    adjustSize();
    // The restrained window is fixed at the size of the settings panel alone, measured after the
    // preview panel has been hidden.
    setFixedSize(sizeHint());
    move(FPosition);
  } else {
    FPreviewPanel->show();
    // Lifts the fixed size a restrained run may have set, before the wider minimum for two panels
    // applies.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setSizeGripEnabled(true);
    setMinimumWidth(std::max(800, FSettingsPanel->minimumWidth() * 2));
  }
  // Set before ShowStyle, whose RedrawPreview does nothing while the flag is false.
  FDisplayed = true;
  // With an empty list and an unnamed working style there is nothing to edit, and null disables
  // the controls.
  ShowStyle(FSettingsTsList->Count() > 0 || !FWorkingTs->Name().empty() ? FWorkingTs.get() : nullptr);
}

void TFrm_LesserTypeSettings::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  if (FDisplayMode == ldmFull) RedrawPreview();
}

// OK, Cancel and closing the window all end here. The callback gets the working style apart from
// the list, because its latest edits may not be in the list yet, and FAcceptChanges tells it which
// way the window was closed.
void TFrm_LesserTypeSettings::done(int result) {
  QDialog::done(result);
  if (FDisplayMode == ldmLesser && FOnCloseTypeSettings)
    FOnCloseTypeSettings(this, FAcceptChanges, *FWorkingTs, *FSettingsTsList, FmmfStream);
  FDisplayed = false;
}

namespace {
// The guarded pointer becomes null when the window is destroyed, so a later editor is not given a
// dead parent.
QPointer<QWidget>& StyleEditorOwner() {
  static QPointer<QWidget> owner;
  return owner;
}
}  // namespace

// Sets the parent that SharedStyleEditor falls back on when its caller passes none.
void SetStyleEditorOwner(QWidget* mainWindow) {
  StyleEditorOwner() = mainWindow;
}

TFrm_LesserTypeSettings& SharedStyleEditor(QWidget* mainWindow) {
  // With a parent, Qt deletes it with the main window, which writes the preview state; a main
  // window made after that one gets a new editor (the guarded pointer is null by then).
  static QPointer<TFrm_LesserTypeSettings> editor;
  // The argument counts just when a new editor is made; while one exists, it is returned with the
  // parent it has.
  if (!editor) editor = new TFrm_LesserTypeSettings(mainWindow ? mainWindow : StyleEditorOwner().data());
  return *editor;
}

// The handler keeps a reference to the editor, so the editor has to outlive it or the handler must
// be replaced first.
void ConnectStyleEditor(TfrmSettings& settingsWindow, TFrm_LesserTypeSettings& editor) {
  settingsWindow.OnEditSubtitleStyles = [&editor](TqarSettings& settings) {
    // One editor serves both modes. Starting a full run while it is on screen would replace the
    // list and callbacks of the run in progress, so the request is ignored.
    if (editor.Displayed()) return;
    // The editor writes the accepted styles straight into the settings' list. The name just
    // selects the style to start with, and what comes back in it and in sample is not used.
    std::string name = settings.TypeSettings().default_style_name();
    std::string sample;
    editor.ExecuteFull(settings.TypeSettings(), name, sample);
  };
}

}  // namespace zel
