/*
 * Builds the panel of picture sliders and subtitle style controls and carries each edit to its
 * target. A slider move goes through SliderChanged into the equaliser that the Equalizer callback
 * returns. A subtitle edit changes WorkingTs, and ApplyWorkingStyle then writes the whole style
 * into the stream's options. PrepareToShow decides whether the subtitle group is visible and fills
 * it, and FValueChanging keeps values written by the code from being taken for typing.
 */
#include "player/quick_settings_panel.h"

#include <QColorDialog>
#include <QComboBox>
#include <QFontComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "ffmpeg/options.h"
#include "foundation/localiser.h"
#include "foundation/rtl/string_list.h"
#include "picture/image_filters.h"
#include "subtitles/ass_lib.h"
#include "subtitles/ass_track.h"
#include "subtitles/type_setting_list.h"
#include "widgets/zel_track_bar.h"
#include "widgets/zel_track_bar_zones.h"

namespace zel {

namespace {

constexpr TColor kSliderDark = static_cast<TColor>(5987163);

// One picture slider: range, value, and its name written on a gradient zone.
struct TSliderLook {
  const char* Name;
  double Min, Max, Position;
  bool DarkToLight;  // the gradient runs from dark on the left
};
// The order must match the bars array in the constructor, which pairs sliders and entries by
// index. Name serves both as object name and, translated, as the label; Position repeats the
// values that Reset restores, so change them together.
constexpr TSliderLook kSliders[] = {
    {"Contrast", 0.5, 1.5, 1.0, false},
    {"Brightness", -1.0, 1.0, 0.0, true},
    {"Saturation", 0.0, 2.0, 1.0, false},
    {"Gamma", 0.01, 10.0, 1.0, true},
};

// The standard colours of the colour box, by their pretty names.
constexpr std::pair<const char*, QRgb> kStandardColors[] = {
    {"Black", 0x000000},       {"Maroon", 0x800000},   {"Green", 0x008000}, {"Olive", 0x808000},
    {"Navy", 0x000080},        {"Purple", 0x800080},   {"Teal", 0x008080},  {"Gray", 0x808080},
    {"Silver", 0xC0C0C0},      {"Red", 0xFF0000},      {"Lime", 0x00FF00},  {"Yellow", 0xFFFF00},
    {"Blue", 0x0000FF},        {"Fuchsia", 0xFF00FF},  {"Aqua", 0x00FFFF},  {"White", 0xFFFFFF},
    {"Money Green", 0xC0DCC0}, {"Sky Blue", 0xA6CAF0}, {"Cream", 0xFFFBF0}, {"Medium Gray", 0xA0A0A4},
};
// The constructor must add this entry first, and SelectColor starts its search just after it
// because the entry carries no colour.
constexpr int kCustomEntry = 0;  // "Custom..." opens the colour dialog

// The styles a track has of its own: the library gives every new track a fallback style.
int OwnStyleCount(Tass_track& track) {
  // Measured once on an empty track and kept for the rest of the run. If an empty track reports 1
  // style, a track reporting 2 has one of its own, the case in which the panel shows the subtitle
  // group.
  static const int builtin = [] {
    Tass_lib& lib = ass_get_lib();
    lib.init();
    return Tass_track(lib).nb_styles();
  }();
  return track.nb_styles() - builtin;
}

QIcon Swatch(const QColor& c, int edge) {
  QPixmap p(edge, edge);
  p.fill(c);
  return QIcon(p);
}

QString Tr(const char* text) {
  return QString::fromStdString(TranslateInCodeString(text));
}

}  // namespace

TQuickSettingsPanel::TQuickSettingsPanel(QWidget* parent) : QFrame(parent) {
  setObjectName("pnlQuickSettings");
  setFrameShape(QFrame::StyledPanel);
  setAutoFillBackground(true);
  auto* row = new QHBoxLayout(this);
  const int pad = std::max(4, fontMetrics().height() / 3);
  row->setContentsMargins(pad, pad, pad, pad);
  row->setSpacing(pad);

  pnlPgSettings = new QGroupBox(Tr("Subtitles"), this);
  pnlPgSettings->setObjectName("pnlPgSettings");
  auto* form = new QFormLayout(pnlPgSettings);
  cbbFontName = new QFontComboBox(pnlPgSettings);
  cbbFontName->setObjectName("cbbFontName");
  cbbFontName->setWritingSystem(QFontDatabase::Any);
  clrbxFontColor = new QComboBox(pnlPgSettings);
  clrbxFontColor->setObjectName("clrbxFontColor");
  // Slightly smaller than a text line, so the icon fits the row: a font 18 pixels high gives a 16
  // pixel square.
  const int swatch = fontMetrics().height() - 2;
  clrbxFontColor->addItem(Tr("Custom..."));
  // The colour is stored as item data as well as drawn, since SelectColor and ColorChosen read the
  // data and not the translated name.
  for (auto [name, rgb] : kStandardColors)
    clrbxFontColor->addItem(Swatch(QColor(rgb), swatch), Tr(name), QColor(rgb));
  edtFontSize = new QSpinBox(pnlPgSettings);
  edtFontSize->setObjectName("edtFontSize");
  edtFontSize->setRange(1, 400);
  edtFontMargin = new QSpinBox(pnlPgSettings);
  edtFontMargin->setObjectName("edtFontMargin");
  edtFontMargin->setRange(0, 2000);
  btnMoreSttOptions = new QPushButton(Tr("More ..."), pnlPgSettings);
  btnMoreSttOptions->setObjectName("btnMoreSttOptions");
  form->addRow(Tr("Name:"), cbbFontName);
  form->addRow(Tr("Color:"), clrbxFontColor);
  form->addRow(Tr("Size:"), edtFontSize);
  form->addRow(Tr("Margin:"), edtFontMargin);
  form->addRow(btnMoreSttOptions);
  row->addWidget(pnlPgSettings);

  pnlMain = new QGroupBox(Tr("Image"), this);
  pnlMain->setObjectName("pnlMain");
  auto* image = new QVBoxLayout(pnlMain);
  // Addresses of the member pointers, so the loop below can fill each member while it creates the
  // matching bar.
  TZelTrackBar** bars[] = {&Contrast, &Brightness, &Saturation, &Gamma};
  const int barWidth = fontMetrics().horizontalAdvance('0') * 24;
  for (size_t i = 0; i < std::size(kSliders); ++i) {
    const TSliderLook& look = kSliders[i];
    auto* bar = new TZelTrackBar(pnlMain);
    *bars[i] = bar;
    bar->setObjectName(look.Name);
    bar->SetAllowOverflow(false);
    bar->SetMin(look.Min);
    bar->SetMax(look.Max);
    // Set before OnPosChange is attached, so building the panel cannot reach the equaliser.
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
    TZelTrackBarZone* zone = bar->TrackZones().Add();
    zone->SetKind(ETrckSectionKind::tskFree);
    // A single zone covers the whole range, so its gradient and label fill the track.
    zone->SetLeftBound(look.Min);
    zone->SetRightBound(look.Max);
    zone->SetDrawKind(EtrckSectionDrawKind::tsdkHorGradient);
    // Brightness and Gamma run from dark to white, Contrast and Saturation from white to dark.
    zone->SetColor(look.DarkToLight ? kSliderDark : clWhite);
    zone->EndColor = look.DarkToLight ? clWhite : kSliderDark;
    zone->SetText(TranslateInCodeString(look.Name));
    zone->SetShowText(true);
    zone->SetTextAlignment(TAlignment::taCenter);
    zone->SetFontColor(clBlack);
    zone->SetVisible(true);
    bar->setFixedSize(barWidth, fontMetrics().height() + 8);
    // One handler serves the four bars and tells them apart by pointer.
    bar->OnPosChange = [this](TZelTrackBar* b) { SliderChanged(b); };
    image->addWidget(bar);
  }
  btnReset = new QPushButton(Tr("Reset"), pnlMain);
  btnReset->setObjectName("btnReset");
  image->addWidget(btnReset, 0, Qt::AlignRight);
  row->addWidget(pnlMain);

  connect(btnReset, &QPushButton::clicked, this, [this] { Reset(); });
  // The boxes' own line edits: an emptied box says so there, not through the spin box.
  connect(edtFontMargin->findChild<QLineEdit*>(), &QLineEdit::textChanged, this,
          [this] { BoxEdited(edtFontMargin, kDefaultMargin, &TQuickSettingsPanel::SetSubtitleMargin); });
  // textChanged also fires when the code sets the value, which is why BoxEdited checks
  // FValueChanging.
  connect(edtFontSize->findChild<QLineEdit*>(), &QLineEdit::textChanged, this,
          [this] { BoxEdited(edtFontSize, kDefaultSize, &TQuickSettingsPanel::SetSubtitleSize); });
  // activated comes only from a choice by the user, so setCurrentIndex in SelectColor does not
  // lead back here; the font box relies on the same rule.
  connect(clrbxFontColor, &QComboBox::activated, this, [this](int index) { ColorChosen(index); });
  connect(cbbFontName, &QFontComboBox::textActivated, this, [this](const QString& name) {
    if (!TextSubtitleInUse() || !WorkingTs) return;
    WorkingTs->Font()->Setname(name.toStdString());
    ApplyWorkingStyle();
  });
  // An explicit hide keeps the panel closed when the parent window is shown.
  hide();
}

void TQuickSettingsPanel::SliderChanged(TZelTrackBar* bar) {
  // While settings are copied into the sliders their moves are not edits and must not be written
  // to the equaliser.
  if (Initialising && Initialising()) return;
  Tequalizer_filter* eq = Equalizer ? Equalizer() : nullptr;
  // With no equaliser there is nothing to change, so the repaint is skipped too.
  if (!eq) return;
  const double v = bar->Position();
  if (bar == Contrast)
    eq->Setcontrast(v);
  else if (bar == Brightness)
    eq->Setbrightness(v);
  else if (bar == Saturation)
    eq->Setsaturation(v);
  else if (bar == Gamma)
    eq->Setgamma(v);
  if (RepaintIfPaused) RepaintIfPaused();
}

void TQuickSettingsPanel::Reset() {
  // Only the sliders are moved here; the equaliser is reached through their OnPosChange handler,
  // under the same checks as a move by hand.
  Contrast->SetPosition(1);
  Brightness->SetPosition(0);
  Gamma->SetPosition(1);
  Saturation->SetPosition(1);
}

bool TQuickSettingsPanel::TextSubtitleInUse() const {
  const IMultimediaStreamPtr s = PgStream ? PgStream() : nullptr;
  return s && s->ass_track();
}

void TQuickSettingsPanel::PrepareToShow() {
  const IMultimediaStreamPtr s = PgStream ? PgStream() : nullptr;
  // The panel edits one style, so a track with two or more of its own hides the group, as does a
  // stream without a text track.
  const bool single = s && s->ass_track() && OwnStyleCount(*s->ass_track()) == 1;
  pnlPgSettings->setVisible(single);
  if (single) RefreshSubtitleControls();
  // The group may just have come or gone, so the panel takes the size its visible content needs.
  adjustSize();
}

void TQuickSettingsPanel::RefreshSubtitleControls() {
  const IMultimediaStreamPtr s = PgStream ? PgStream() : nullptr;
  if (!WorkingTs || !s || !s->ass_track() || OwnStyleCount(*s->ass_track()) != 1) {
    pnlPgSettings->setEnabled(false);
    return;
  }
  // Raised while the boxes are filled: otherwise setValue would pass through BoxEdited and apply
  // the style when only half the controls match it. The early return above comes before it, so the
  // flag cannot stay set.
  FValueChanging = true;
  const QString font = QString::fromStdString(WorkingTs->Font()->name());
  const int at = cbbFontName->findText(font, Qt::MatchExactly | Qt::MatchCaseSensitive);
  // A font missing from the list leaves the box on its previous entry; the working style keeps its
  // own name.
  if (at >= 0) cbbFontName->setCurrentIndex(at);
  uint8_t r, g, b;
  WorkingTs->TextColor().Get_RGB(r, g, b);
  SelectColor(QColor(r, g, b));
  // The box holds whole numbers, so a size of 35.6 shows as 36; the style itself is not rounded
  // here.
  edtFontSize->setValue(int(std::lround(WorkingTs->Font()->size())));
  edtFontMargin->setValue(WorkingTs->VertMargin());
  FValueChanging = false;
}

void TQuickSettingsPanel::SelectColor(const QColor& color) {
  for (int i = kCustomEntry + 1; i < clrbxFontColor->count(); ++i)
    if (clrbxFontColor->itemData(i).value<QColor>().rgb() == color.rgb()) {
      clrbxFontColor->setCurrentIndex(i);
      return;
    }
  // The added entry is found by the search next time, so a colour chosen twice is listed once. Its
  // label is the hexadecimal name.
  clrbxFontColor->addItem(Swatch(color, fontMetrics().height() - 2), color.name(), color);
  clrbxFontColor->setCurrentIndex(clrbxFontColor->count() - 1);
}

void TQuickSettingsPanel::ColorChosen(int index) {
  if (!TextSubtitleInUse() || !WorkingTs) return;
  if (index == kCustomEntry) {
    uint8_t r, g, b;
    WorkingTs->TextColor().Get_RGB(r, g, b);
    const QColor chosen = QColorDialog::getColor(QColor(r, g, b), this);
    // A cancelled dialog returns an invalid colour, and the style stays as it was.
    if (!chosen.isValid()) return;
    // Moves the current entry from "Custom..." to the chosen colour, which the code below then
    // reads like a listed one.
    SelectColor(chosen);
  }
  const QColor c = clrbxFontColor->currentData().value<QColor>();
  TBGRA text = WorkingTs->TextColor();  // the alpha stays
  text.Set_RGB(uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue()));
  WorkingTs->SetTextColor(text);
  ApplyWorkingStyle();
}

void TQuickSettingsPanel::BoxEdited(QSpinBox* box, int def, void (TQuickSettingsPanel::*apply)(int)) {
  if (FValueChanging || !TextSubtitleInUse()) return;
  bool ok = false;
  const int v = box->text().toInt(&ok);
  (this->*apply)(ok ? v : def);
}

void TQuickSettingsPanel::SetSubtitleMargin(int value) {
  // Without the flag, setValue would fire textChanged and run this setter again through BoxEdited.
  FValueChanging = true;
  edtFontMargin->setValue(value);
  FValueChanging = false;
  // The box shows the value even when there is no style to receive it.
  if (!WorkingTs) return;
  // Limited before the narrowing, which would otherwise wrap: 65536 would turn into 0, and here
  // becomes 65535.
  WorkingTs->SetVertMargin(uint16_t(std::clamp(value, 0, 0xFFFF)));
  ApplyWorkingStyle();
}

void TQuickSettingsPanel::SetSubtitleSize(int value) {
  FValueChanging = true;
  edtFontSize->setValue(value);
  FValueChanging = false;
  if (!WorkingTs) return;
  WorkingTs->Font()->Setsize(value);
  ApplyWorkingStyle();
}

void TQuickSettingsPanel::ApplyWorkingStyle() {
  const IMultimediaStreamPtr s = PgStream ? PgStream() : nullptr;
  if (!s || !WorkingTs) return;
  TStringList lines;
  // The style is written out whole, not just the edited field, so changes made to WorkingTs
  // elsewhere go along.
  WorkingTs->ToOptions(lines);
  TFFOptions options;
  for (int i = 0; i < lines.Count(); ++i) options.add(lines[i]);
  s->Setoptions(&options);
  if (RepaintIfPaused) RepaintIfPaused();
}

}  // namespace zel
