/*
 * Keeps shared body and caption settings and pushes changes out to the panels that use them. A
 * setter stores the value, asks Panels() for the current users, writes to those that differ and
 * then notifies its own listener. Backgrounds are the exception: panels read them from here, so
 * they are only told to repaint. ApplyStyle copies the settings to one panel and is called by the
 * panel when it takes the styler. Panels are found by searching the parent's widgets each time, so
 * there is no list to keep in step.
 */
#include "widgets/zel_panel_styler.h"

#include <algorithm>
#include <functional>

namespace zel {

// ---- Body ----------------------------------------------------------------------------------

void TZELBodyStyler::Publish(TPublisher<TZELBodyStyler>& p) {
  using C = TZELBodyStyler;
  // SizeableDirections comes with a getter alone, since that object is owned here and edited in
  // place. The cursor and the background picture have no entry.
  p.Prop("BackgroundType", &C::FBackgroundType, &C::SetBackgroundType)
      .Prop("BorderColor", &C::FBorderColor, &C::SetBorderColor)
      .Prop("BorderSize", &C::FBorderSize, &C::SetBorderSize)
      .Prop("CanCollaps", &C::FCanCollaps, &C::SetCanCollaps)
      .Prop("CanMove", &C::FCanMove, &C::SetCanMove)
      .Prop("CanSize", &C::FCanSize, &C::SetCanSize)
      .Prop("Color", &C::FColor, &C::SetColor)
      .Prop("Ctl3D", &C::FCtl3D, &C::SetCtl3D)
      .Prop("Enabled", &C::FEnabled, &C::SetEnabled)
      .Prop("ShowButton", &C::FShowButton, &C::SetShowButton)
      .Prop("SizeableDirections", &C::SizeableDirections);
}

TZELBodyStyler::TZELBodyStyler(TZELPanelStyler* styler)
    : FStyler(styler), FSizeable(std::make_unique<TZELSizeableDirection>()) {
  // Each panel has its own directions object, so values are copied and nothing is shared. Panels
  // whose four edges already match are passed over. A body built without a styler has no panels to
  // reach.
  FSizeable->FChangeEvent = [this] {
    if (!FStyler) return;
    for (TZELPanel* p : FStyler->Panels())
      if (!(p->SizeableDirections() == *FSizeable)) p->SizeableDirections().Assign(*FSizeable);
  };
}

// get and set are member pointers that std::invoke applies to each panel, which lets one routine
// serve settings of different types. The early return compares with the styler's own field, so
// repeating a value does not restore a panel that was changed by itself since.
template <class V, class Get, class Set>
void TZELBodyStyler::StoreAndPass(V& field, const V& value, Get get, Set set) {
  if (field == value) return;
  // Stored before the panels are written, so code that runs as a result of those writes already
  // reads the new value here.
  field = value;
  if (FStyler)
    for (TZELPanel* p : FStyler->Panels())
      if (std::invoke(get, *p) != value) std::invoke(set, *p, value);
  Changed();
}

void TZELBodyStyler::RepaintPanels() const {
  if (FStyler)
    for (TZELPanel* p : FStyler->Panels()) p->update();
}

void TZELBodyStyler::SetBackgroundType(TBackgroundType v) {
  if (v == FBackgroundType) return;
  FBackgroundType = v;
  // Styled panels hold no copy of the background, so there is nothing to pass on and a repaint is
  // enough.
  RepaintPanels();
  Changed();
}

// Leaves the background type alone, while the panel's own writer chooses it from the picture: an
// image set here shows only when the type is btImage. QImage compares contents, so an equal copy
// causes no repaint.
void TZELBodyStyler::SetBackgroundImage(const QImage& v) {
  if (v == FBackgroundImage) return;
  FBackgroundImage = v;
  RepaintPanels();
  Changed();
}

void TZELBodyStyler::SetBorderColor(TColor v) {
  StoreAndPass(FBorderColor, v, &TZELPanel::BorderColor, &TZELPanel::SetBorderColor);
}
void TZELBodyStyler::SetBorderSize(int v) {
  // The number is kept here as given and each panel rounds it to even: 5 is stored, and the panels
  // get a border of 4.
  StoreAndPass(FBorderSize, v, &TZELPanel::BorderSize, &TZELPanel::SetBorderSize);
}
void TZELBodyStyler::SetCanCollaps(bool v) {
  StoreAndPass(FCanCollaps, v, &TZELPanel::CanCollaps, &TZELPanel::SetCanCollaps);
}
void TZELBodyStyler::SetCanMove(bool v) {
  StoreAndPass(FCanMove, v, &TZELPanel::CanMove, &TZELPanel::SetCanMove);
}
void TZELBodyStyler::SetCanSize(bool v) {
  StoreAndPass(FCanSize, v, &TZELPanel::CanSize, &TZELPanel::SetCanSize);
}
void TZELBodyStyler::SetColor(TColor v) {
  StoreAndPass(FColor, v, &TZELPanel::Color, &TZELPanel::SetColor);
}
void TZELBodyStyler::SetCtl3D(bool v) {
  StoreAndPass(FCtl3D, v, &TZELPanel::Ctl3D, &TZELPanel::SetCtl3D);
}
void TZELBodyStyler::SetCursor(Qt::CursorShape v) {
  StoreAndPass(FCursor, v, &TZELPanel::Cursor, &TZELPanel::SetCursor);
}
void TZELBodyStyler::SetEnabled(bool v) {
  // These are members of QWidget, the panel's base; std::invoke accepts a panel for them too.
  StoreAndPass(FEnabled, v, &QWidget::isEnabled, &QWidget::setEnabled);
}
void TZELBodyStyler::SetShowButton(bool v) {
  StoreAndPass(FShowButton, v, &TZELPanel::ShowButton, &TZELPanel::SetShowButton);
}

// ---- Caption -------------------------------------------------------------------------------

template <class V, class Get, class Set>
void TZELCaptionStyler::StoreAndPass(V& field, const V& value, Get get, Set set) {
  if (field == value) return;
  field = value;
  if (FStyler)
    for (TZELPanel* p : FStyler->Panels())
      if (!(std::invoke(get, p->Caption()) == value)) std::invoke(set, p->Caption(), value);
  Changed();
}

void TZELCaptionStyler::RepaintPanels() const {
  if (FStyler)
    for (TZELPanel* p : FStyler->Panels()) p->update();
}

void TZELCaptionStyler::SetAlignment(TAlignment v) {
  StoreAndPass(FAlignment, v, &TZELPanelCaption::Alignment, &TZELPanelCaption::SetAlignment);
}
void TZELCaptionStyler::SetButtonColor(TColor v) {
  StoreAndPass(FButtonColor, v, &TZELPanelCaption::ButtonColor, &TZELPanelCaption::SetButtonColor);
}
void TZELCaptionStyler::SetButtonColorOnHover(TColor v) {
  StoreAndPass(FButtonColorOnHover, v, &TZELPanelCaption::ButtonColorOnHover,
               &TZELPanelCaption::SetButtonColorOnHover);
}
void TZELCaptionStyler::SetColor(TColor v) {
  StoreAndPass(FColor, v, &TZELPanelCaption::Color, &TZELPanelCaption::SetColor);
}
void TZELCaptionStyler::SetColorCollapsed(TColor v) {
  StoreAndPass(FColorCollapsed, v, &TZELPanelCaption::ColorCollapsed, &TZELPanelCaption::SetColorCollapsed);
}
void TZELCaptionStyler::SetColorUnfocused(TColor v) {
  StoreAndPass(FColorUnfocused, v, &TZELPanelCaption::ColorUnfocused, &TZELPanelCaption::SetColorUnfocused);
}
void TZELCaptionStyler::SetHeight(int v) {
  // Passed on as given, without a check against the font; only a font change raises the height.
  StoreAndPass(FHeight, v, &TZELPanelCaption::Height, &TZELPanelCaption::SetHeight);
}
void TZELCaptionStyler::SetVisible(bool v) {
  // Reaches the panels that use the styler at this moment. AssignTo leaves visibility out, so a
  // panel that takes the styler later keeps its own.
  StoreAndPass(FVisible, v, &TZELPanelCaption::Visible, &TZELPanelCaption::SetVisible);
}

void TZELCaptionStyler::SetBackgroundType(TBackgroundType v) {
  if (v == FBackgroundType) return;
  FBackgroundType = v;
  RepaintPanels();
  Changed();
}

void TZELCaptionStyler::SetBackgroundImage(const QImage& v) {
  if (v == FBackgroundImage) return;
  FBackgroundImage = v;
  RepaintPanels();
  Changed();
}

// The new font must be stored before FontChanged, which measures FFont. With height 20 and a
// 12-point font, the panels first receive height 24 and then the font, whose own minimum of 24
// changes nothing more.
void TZELCaptionStyler::SetFont(const QFont& v) {
  if (v == FFont) return;
  FFont = v;
  FontChanged();
  if (FStyler)
    for (TZELPanel* p : FStyler->Panels())
      if (!(p->Caption().Font() == v)) p->Caption().SetFont(v);
  Changed();
}

void TZELCaptionStyler::FontChanged() {
  // Going through SetHeight passes the raised height to the panels. It also notifies on its own,
  // so a font that raises the height notifies twice in all.
  SetHeight(std::max(FHeight, HeightForFont(FFont)));
}

void TZELCaptionStyler::AssignTo(TPersistent& dest) const {
  auto* d = dynamic_cast<TZELPanelCaption*>(&dest);
  // Only a panel's caption is handled here; other targets go to the base class.
  if (!d) return Inherited::AssignTo(dest);
  // Height goes before font because SetFont may still raise it: height 20 with a newly set
  // 12-point font ends at 24, and the reverse order would end at 20.
  d->SetHeight(FHeight);
  d->SetFont(FFont);
  d->SetBackgroundImage(FBackgroundImage);
  d->SetAlignment(FAlignment);
  d->SetColor(FColor);
  d->SetColorCollapsed(FColorCollapsed);
  d->SetColorUnfocused(FColorUnfocused);
  d->SetButtonColor(FButtonColor);
  d->SetButtonColorOnHover(FButtonColorOnHover);
  // Comes after the picture, whose writer picks a type by itself: a stored picture with btSolid
  // would otherwise leave btImage. Both background writers take effect only on a caption whose
  // panel has no styler.
  d->SetBackgroundType(FBackgroundType);
}

// ---- Styler --------------------------------------------------------------------------------

TZELPanelStyler::TZELPanelStyler(QObject* owner)
    : QObject(owner),
      FBody(std::make_unique<TZELBodyStyler>(this)),
      FCaption(std::make_unique<TZELCaptionStyler>(this)) {}

// The panels learn of the end through QObject::destroyed, after the settings are gone; they
// read nothing of the styler then.
TZELPanelStyler::~TZELPanelStyler() = default;

std::vector<TZELPanel*> TZELPanelStyler::Panels() const {
  std::vector<TZELPanel*> out;
  // A styler without a parent finds no panels, so later changes reach none, though ApplyStyle
  // still works on a panel handed to it.
  if (!parent()) return out;
  // The panel class has no meta-object of its own, so Qt's typed search would hand back every
  // widget; the C++ type decides.
  for (QWidget* w : parent()->findChildren<QWidget*>())
    if (auto* p = dynamic_cast<TZELPanel*>(w); p && p->Styler() == this) out.push_back(p);
  // The list is a snapshot of borrowed pointers, built by a walk through all descendants and
  // without the parent itself. Ask again for each change instead of keeping it, as panels can be
  // deleted or take another styler.
  return out;
}

void TZELPanelStyler::ApplyStyle(TZELPanel& dst) const {
  const TZELBodyStyler& b = *FBody;
  // The background writers do nothing on a panel that uses a styler: it reads them from there.
  dst.SetBackgroundImage(b.BackgroundImage());
  // Set after the picture for the same reason as in the caption: the image writer chooses a type
  // of its own.
  dst.SetBackgroundType(b.BackgroundType());
  dst.SetBorderColor(b.BorderColor());
  dst.SetBorderSize(b.BorderSize());
  dst.SetCanCollaps(b.CanCollaps());
  dst.SetCanMove(b.CanMove());
  dst.SetCanSize(b.CanSize());
  dst.SetColor(b.Color());
  dst.SetCtl3D(b.Ctl3D());
  dst.SetCursor(b.Cursor());
  dst.setEnabled(b.Enabled());
  dst.SetShowButton(b.ShowButton());
  // Copies the edges into the panel's own object, so later edits on the panel do not flow back to
  // the styler.
  dst.SizeableDirections().Assign(b.SizeableDirections());
  FCaption->AssignTo(dst.Caption());
}

}  // namespace zel
