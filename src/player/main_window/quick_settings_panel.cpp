/*
 * Builds a framed panel with two groups, subtitle text style and picture sliders, and passes the
 * user's changes on through callbacks that its owner sets. A slider reports its kind and position
 * to ImageChange. A subtitle control edits a copy of the working style, hands it to SetWorkingTs
 * and asks for a repaint. Subtitle edits are ignored while Writing() is true or the stream has no
 * text track, so values written by code aren't taken for the user's. PrepareToShow brings the
 * translated slider names and the visible groups up to date.
 */
#include "player/main_window/quick_settings_panel.h"

#include <QFontComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "foundation/localiser.h"
#include "player/windows/color_selector.h"
#include "subtitles/ass_track.h"
#include "subtitles/type_setting_list.h"
#include "widgets/zel_track_bar.h"
#include "widgets/zel_track_bar_zones.h"

namespace zel {

namespace {

constexpr TColor kSliderDark = static_cast<TColor>(5987163);

// One picture slider: range, value, and its name written on a gradient zone.
struct TSliderLook {
  // Serves both as the bar's object name and as the English text that is looked up for
  // translation.
  const char* Name;
  TQuickSettingsPanel::EImageSlider Kind;
  // Position is the start value; Reset repeats these values as literals, so the two must be
  // changed together.
  double Min, Max, Position;
  bool DarkToLight;  // the gradient runs from dark on the left
};
// The order matters: the constructor and PrepareToShow pair row i with entry i of their own arrays
// of bars (Contrast, Brightness, Saturation, Gamma).
constexpr TSliderLook kSliders[] = {
    {"Contrast", TQuickSettingsPanel::isContrast, 0.5, 1.5, 1.0, false},
    {"Brightness", TQuickSettingsPanel::isBrightness, -1.0, 1.0, 0.0, true},
    {"Saturation", TQuickSettingsPanel::isSaturation, 0.0, 2.0, 1.0, false},
    {"Gamma", TQuickSettingsPanel::isGamma, 0.01, 10.0, 1.0, true},
};

// Translates at the moment of the call; the returned string doesn't follow a later change of
// language.
QString Tr(const char* text) {
  return QString::fromStdString(TranslateInCodeString(text));
}

// A named caption, so that the localiser gives it the language in use.
QLabel* Caption(QWidget* parent, const char* name, const char* text) {
  auto* l = new QLabel(Tr(text), parent);
  l->setObjectName(name);
  return l;
}

}  // namespace

TQuickSettingsPanel::TQuickSettingsPanel(QWidget* parent) : QFrame(parent) {
  setObjectName("pnlQuickSettings");
  setFrameShape(QFrame::StyledPanel);
  setAutoFillBackground(true);
  auto* row = new QHBoxLayout(this);
  // A third of the font height, but at least 4 pixels: a height of 15 gives 5, a height of 9 would
  // give 3 and is raised to 4.
  const int pad = std::max(4, fontMetrics().height() / 3);
  row->setContentsMargins(pad, pad, pad, pad);
  row->setSpacing(pad);

  pnlPgSettings = new QGroupBox(Tr("Subtitles"), this);
  pnlPgSettings->setObjectName("pnlPgSettings");
  auto* form = new QFormLayout(pnlPgSettings);
  cbbFontName = new QFontComboBox(pnlPgSettings);  // each entry drawn in its own face
  cbbFontName->setObjectName("cbbFontName");
  cbbFontName->setWritingSystem(QFontDatabase::Any);
  clrbxFontColor = new TColorSelector(pnlPgSettings, Tr("Text color"));
  clrbxFontColor->setObjectName("clrbxFontColor");
  // A number box with its step buttons.
  auto stepped = [&](const char* box, const char* buttons, bool size) {
    auto* line = new QWidget(pnlPgSettings);
    auto* h = new QHBoxLayout(line);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(2);
    auto* edit = new QLineEdit(line);
    edit->setObjectName(box);
    // Five characters are enough for 65535, the largest margin that SetSubtitleMargin stores.
    edit->setMaxLength(5);
    h->addWidget(edit, 1);
    // Down is made first and so stands left of Up; the object names become, for example,
    // "spBtnFontSizeDown" and "spBtnFontSizeUp".
    for (const int delta : {-1, 1}) {
      auto* b = new QToolButton(line);
      b->setObjectName(QString::fromLatin1(buttons) + (delta > 0 ? "Up" : "Down"));
      b->setArrowType(delta > 0 ? Qt::UpArrow : Qt::DownArrow);
      b->setAutoRepeat(true);
      connect(b, &QToolButton::clicked, this, [this, edit, size, delta] {
        if (Step && TextSubtitleInUse()) Step(edit, size, delta);
        if (RepaintIfPaused) RepaintIfPaused();
      });
      h->addWidget(b);
    }
    form->addRow(Caption(pnlPgSettings, size ? "lblFontSize" : "lblFontMargin", size ? "Size:" : "Margin:"),
                 line);
    return edit;
  };
  form->addRow(Caption(pnlPgSettings, "lblFontName", "Name:"), cbbFontName);
  form->addRow(Caption(pnlPgSettings, "lblFontColor", "Color:"), clrbxFontColor);
  edtFontSize = stepped("edtFontSize", "spBtnFontSize", true);
  edtFontMargin = stepped("edtFontMargin", "spBtnFontMargin", false);
  btnMoreSttOptions = new QPushButton(Tr("More ..."), pnlPgSettings);
  btnMoreSttOptions->setObjectName("btnMoreSttOptions");
  form->addRow(btnMoreSttOptions);
  row->addWidget(pnlPgSettings);

  pnlMain = new QGroupBox(Tr("Image"), this);
  pnlMain->setObjectName("pnlMain");
  auto* image = new QVBoxLayout(pnlMain);
  // Addresses of the member pointers, so that the loop below can fill each member as it makes the
  // bar.
  TZelTrackBar** bars[] = {&Contrast, &Brightness, &Saturation, &Gamma};
  // The width follows the font: with a digit 7 pixels wide, the bar is 168 pixels wide.
  const int barWidth = fontMetrics().horizontalAdvance('0') * 24;
  for (size_t i = 0; i < std::size(kSliders); ++i) {
    const TSliderLook& look = kSliders[i];
    auto* bar = new TZelTrackBar(pnlMain);
    *bars[i] = bar;
    bar->setObjectName(look.Name);
    bar->SetAllowOverflow(false);
    bar->SetMin(look.Min);
    bar->SetMax(look.Max);
    // Set before OnPosChange is assigned, so the start value can't reach ImageChange.
    bar->SetPosition(look.Position);
    bar->CursorKind = ECursorKind::ckLine;
    bar->CursorSize = 14;
    bar->SetThickness(14);
    bar->Padding().SetLeft(5);
    bar->Padding().SetTop(2);
    bar->Padding().SetRight(5);
    bar->Padding().SetBottom(2);
    bar->Colors().SetBackGround(clBtnFace);
    bar->Colors().SetBorder(clBlack);
    bar->Colors().SetCursorInside(static_cast<TColor>(16628881));
    bar->Colors().SetCursorOutSide(clBlue);
    // A single zone over the bar's whole range carries the gradient and the name; PrepareToShow
    // later finds it as item 0.
    TZelTrackBarZone* zone = bar->TrackZones().Add();
    zone->SetKind(ETrckSectionKind::tskFree);
    zone->SetLeftBound(look.Min);
    zone->SetRightBound(look.Max);
    zone->SetDrawKind(EtrckSectionDrawKind::tsdkHorGradient);
    zone->SetColor(look.DarkToLight ? kSliderDark : clWhite);
    zone->EndColor = look.DarkToLight ? clWhite : kSliderDark;
    zone->SetText(TranslateInCodeString(look.Name));
    zone->SetShowText(true);
    zone->SetTextAlignment(TAlignment::taCenter);
    zone->SetFontColor(clBlack);
    zone->SetVisible(true);
    bar->setFixedSize(barWidth, fontMetrics().height() + 8);
    bar->OnPosChange = [this, kind = look.Kind](TZelTrackBar* b) {
      if (ImageChange) ImageChange(kind, b->Position());
    };
    image->addWidget(bar);
  }
  btnReset = new QPushButton(Tr("Reset"), pnlMain);
  btnReset->setObjectName("btnReset");
  image->addWidget(btnReset, 0, Qt::AlignRight);
  row->addWidget(pnlMain);

  connect(btnReset, &QPushButton::clicked, this, [this] { Reset(); });
  // textChanged also fires when code calls setText, which is why BoxEdited checks Writing() first.
  connect(edtFontMargin, &QLineEdit::textChanged, this,
          [this] { BoxEdited(edtFontMargin, kDefaultMargin, &TQuickSettingsPanel::SetSubtitleMargin); });
  connect(edtFontSize, &QLineEdit::textChanged, this,
          [this] { BoxEdited(edtFontSize, kDefaultSize, &TQuickSettingsPanel::SetSubtitleSize); });
  clrbxFontColor->OnChosen = [this] {
    if (!TextSubtitleInUse() || Writing()) return;
    const QColor c = clrbxFontColor->Color();
    ChangeStyle([&](TTypeSettingEntry& s) {
      TBGRA text = s.TextColor();  // the alpha stays
      text.Set_RGB(uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue()));
      s.SetTextColor(text);
    });
  };
  // textActivated reports only a choice made by the user, so selecting a font from code doesn't
  // change the style.
  connect(cbbFontName, &QFontComboBox::textActivated, this, [this](const QString& name) {
    if (!TextSubtitleInUse() || Writing()) return;
    ChangeStyle([&](TTypeSettingEntry& s) { s.Font()->Setname(name.toStdString()); });
  });
  // Hidden explicitly, since Qt would otherwise show the panel together with its parent.
  hide();
}

// True while this panel fills a box itself or while the owner reports that it is setting values;
// without a ValueChanging callback only the panel's own flag counts.
bool TQuickSettingsPanel::Writing() const {
  return FValueChanging || (ValueChanging && ValueChanging());
}

void TQuickSettingsPanel::Reset() {
  Contrast->SetPosition(1);
  Brightness->SetPosition(0);
  Gamma->SetPosition(1);
  Saturation->SetPosition(1);
}

// A missing callback, a null stream and a stream without an ass_track all count as no text
// subtitle.
bool TQuickSettingsPanel::TextSubtitleInUse() const {
  const IMultimediaStreamPtr s = PgStream ? PgStream() : nullptr;
  return s && s->ass_track();
}

// The subtitle group appears only when the track has exactly one style of its own; with none or
// with two it is hidden and its controls aren't refreshed. The size is adjusted last because it
// depends on which groups are visible.
void TQuickSettingsPanel::PrepareToShow() {
  const IMultimediaStreamPtr s = PgStream ? PgStream() : nullptr;
  const bool single = s && s->ass_track() && s->ass_track()->own_styles() == 1;
  pnlPgSettings->setVisible(single);
  // The sliders' names in the language in use (it may have changed since they were made).
  TZelTrackBar* const bars[] = {Contrast, Brightness, Saturation, Gamma};
  for (size_t i = 0; i < std::size(kSliders); ++i)
    if (bars[i] && bars[i]->TrackZones().Count() > 0)
      bars[i]->TrackZones().Items(0)->SetText(TranslateInCodeString(kSliders[i].Name));
  if (single && RefreshSubtitleControls) RefreshSubtitleControls();
  adjustSize();
}

// Does nothing, not even a repaint, unless both WorkingTs and SetWorkingTs are set. The edited
// style is a local, so SetWorkingTs must not keep a reference to it.
void TQuickSettingsPanel::ChangeStyle(const std::function<void(TTypeSettingEntry&)>& change) {
  if (!WorkingTs || !SetWorkingTs) return;
  TTypeSettingEntry style;
  // Copies the whole style first, so that the fields the change doesn't touch keep their values.
  style.Assign(*WorkingTs);
  change(style);
  SetWorkingTs(style);
  if (RepaintIfPaused) RepaintIfPaused();
}

// Text that isn't a whole number falls back to def: "12" applies 12, while an emptied box applies
// the default, which the setter then writes into the box.
void TQuickSettingsPanel::BoxEdited(QLineEdit* box, int def, void (TQuickSettingsPanel::*apply)(int)) {
  if (Writing() || !TextSubtitleInUse()) return;
  bool ok = false;
  const int v = box->text().toInt(&ok);
  (this->*apply)(ok ? v : def);
}

// The flag is up during setText because that call fires textChanged; without it, BoxEdited would
// call this setter again from within itself.
void TQuickSettingsPanel::SetSubtitleMargin(int value) {
  FValueChanging = true;
  edtFontMargin->setText(QString::number(value));
  FValueChanging = false;
  // Clamped before the narrowing cast: 70000 is stored as 65535, where the cast alone would wrap
  // it to 4464, and -5 is stored as 0.
  ChangeStyle([&](TTypeSettingEntry& s) { s.SetVertMargin(uint16_t(std::clamp(value, 0, 0xFFFF))); });
}

// Guards the box in the same way as SetSubtitleMargin. The box is rewritten from the number, so
// "007" becomes "7".
void TQuickSettingsPanel::SetSubtitleSize(int value) {
  FValueChanging = true;
  edtFontSize->setText(QString::number(value));
  FValueChanging = false;
  ChangeStyle([&](TTypeSettingEntry& s) { s.Font()->Setsize(value); });
}

}  // namespace zel
