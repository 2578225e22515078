/*
 * Draws a frame and an optional caption bar round a client area, and turns mouse input on them
 * into moving, sizing and collapsing. Setters store a value, then ask for a repaint or, when the
 * frame or bar changes size, go through Rebuild, which sets the margins that hit testing and
 * client coordinates start from. A press records what was hit and the geometry at that moment;
 * moves work from that record until the release. Collapsing is a resize to the minimum height,
 * with the former height kept for expanding. While a styler is set, both backgrounds are read from
 * it.
 */
#include "widgets/zel_panel.h"

#include <QFocusEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <algorithm>

#include "widgets/zel_panel_styler.h"

namespace zel {

namespace {
constexpr int kButtonSize = 12;
}

void TZELCustomCaption::Publish(TPublisher<TZELCustomCaption>& p) {
  using C = TZELCustomCaption;
  // The setters are pure virtual in this class, so a call through these member pointers reaches
  // the override of the concrete caption. The font and the background picture have no entry here.
  p.Prop("Alignment", &C::FAlignment, &C::SetAlignment)
      .Prop("BackgroundType", &C::FBackgroundType, &C::SetBackgroundType)
      .Prop("ButtonColor", &C::FButtonColor, &C::SetButtonColor)
      .Prop("ButtonColorOnHover", &C::FButtonColorOnHover, &C::SetButtonColorOnHover)
      .Prop("Color", &C::FColor, &C::SetColor)
      .Prop("ColorCollapsed", &C::FColorCollapsed, &C::SetColorCollapsed)
      .Prop("ColorUnfocused", &C::FColorUnfocused, &C::SetColorUnfocused)
      .Prop("Height", &C::FHeight, &C::SetHeight)
      .Prop("Visible", &C::FVisible, &C::SetVisible);
}

int TZELCustomCaption::HeightForFont(const QFont& f) {
  // QFont::pointSize() is -1 for a font sized in pixels, hence the fallback: 12 points give 24, 16
  // pixels give 32.
  return 2 * (f.pointSize() > 0 ? f.pointSize() : f.pixelSize());
}

void TZELPanelCaption::Publish(TPublisher<TZELPanelCaption>& p) {
  using C = TZELPanelCaption;
  p.Prop("Text", &C::FText, &C::SetText);
}

// A caption built without a panel has a null FPanel and counts as unstyled, so it uses its own
// background.
bool TZELPanelCaption::Styled() const {
  return FPanel && FPanel->Styler();
}

TBackgroundType TZELPanelCaption::BackgroundType() const {
  return Styled() ? FPanel->Styler()->CaptionSettings().BackgroundType() : FBackgroundType;
}

const QImage& TZELPanelCaption::BackgroundImage() const {
  return Styled() ? FPanel->Styler()->CaptionSettings().BackgroundImage() : FBackgroundImage;
}

void TZELPanelCaption::SetBackgroundImage(const QImage& v) {
  if (Styled()) return;
  FBackgroundImage = v;
  // The type follows the picture in the same step, so one notification covers both.
  FBackgroundType = v.isNull() ? TBackgroundType::btSolid : TBackgroundType::btImage;
  Changed();
}

void TZELPanelCaption::SetBackgroundType(TBackgroundType v) {
  if (!Styled()) Store(FBackgroundType, v);
}

// Writes the fields directly because SetStyler calls this with the styler already in place, when
// the public writers return early. It sends no notification; the caller repaints.
void TZELPanelCaption::ResetBackground() {
  FBackgroundImage = QImage();
  FBackgroundType = TBackgroundType::btSolid;
}

void TZELPanelCaption::SetFont(const QFont& v) {
  if (FFont == v) return;
  FFont = v;
  // Raises the height before Changed(), so the panel lays itself out once with the font and height
  // already in step.
  FontChanged();
  Changed();
}

void TZELPanelCaption::FontChanged() {
  // The bar only grows here: a 12-point font lifts a height of 20 to 24, while a 9-point font
  // leaves it at 20.
  FHeight = std::max(FHeight, HeightForFont(FFont));
}

void TZELSizeableDirection::Publish(TPublisher<TZELSizeableDirection>& p) {
  using C = TZELSizeableDirection;
  p.Prop("SdUp", &C::FUp, &C::SetSdUp)
      .Prop("SdDown", &C::FDown, &C::SetSdDown)
      .Prop("SdLeft", &C::FLeft, &C::SetSdLeft)
      .Prop("SdRight", &C::FRight, &C::SetSdRight);
}

void TZELSizeableDirection::Assign(const TPersistent& source) {
  const auto* s = dynamic_cast<const TZELSizeableDirection*>(&source);
  // A source of another type is left to the base class, and the edges stay as they are.
  if (!s) return Inherited::Assign(source);
  SetSdUp(s->FUp);
  SetSdDown(s->FDown);
  SetSdLeft(s->FLeft);
  SetSdRight(s->FRight);
}

TZELPanel::TZELPanel(QWidget* parent)
    : QWidget(parent),
      FCaption(std::make_unique<TZELPanelCaption>(this)),
      FSizeable(std::make_unique<TZELSizeableDirection>()) {
  // A caption change can alter the bar's height or visibility and so needs a new layout; the
  // sizing directions take no space and need only a repaint.
  FCaption->FChangeEvent = [this] { Rebuild(); };
  FSizeable->FChangeEvent = [this] { update(); };
  // Without tracking, Qt sends move events only while a button is held, and the hover colour and
  // sizing cursors would not follow the pointer.
  setMouseTracking(true);
  setFocusPolicy(Qt::ClickFocus);
  // Qt does not erase the widget before paintEvent with this attribute, so the painting code has
  // to supply the background itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  resize(250, 150);
  Rebuild();
}

TZELPanel::~TZELPanel() {
  // Qt would cut this connection only in the QObject base destructor, after the members of this
  // class are gone. A styler that is destroyed in between, as a child of the panel would be, must
  // not reach SetStyler.
  disconnect(FStylerWatch);
}

// Frame above and below plus the visible bar: border 2 and caption height 24 give 28. For sums up
// to 255 this equals the top and bottom margins set in Rebuild, so a panel of this height has no
// client area left.
int TZELPanel::MinimumPanelHeight() const {
  // An 8-bit sum, as the frame arithmetic always was.
  return (2 * FBorderSize + (FCaption->Visible() ? FCaption->Height() : 0)) & 0xFF;
}

void TZELPanel::SetBorderSize(int v) {
  // An even size lets paintEvent split the border into two equal bevels. Rounding comes before the
  // comparison, so 5 on a border of 4 changes nothing.
  v = v / 2 * 2;
  if (v == FBorderSize) return;
  FBorderSize = v;
  Rebuild();
}

void TZELPanel::SetBorderColor(TColor v) {
  if (v == FBorderColor) return;
  FBorderColor = v;
  update();
}

void TZELPanel::SetCtl3D(bool v) {
  if (v == FCtl3D) return;
  FCtl3D = v;
  update();
}

void TZELPanel::SetColor(TColor v) {
  if (v == FColor) return;
  FColor = v;
  update();
}

TBackgroundType TZELPanel::BackgroundType() const {
  return FStyler ? FStyler->BodySettings().BackgroundType() : FBackgroundType;
}

const QImage& TZELPanel::BackgroundImage() const {
  return FStyler ? FStyler->BodySettings().BackgroundImage() : FBackgroundImage;
}

void TZELPanel::SetBackgroundType(TBackgroundType v) {
  if (FStyler || v == FBackgroundType) return;
  FBackgroundType = v;
  update();
}

void TZELPanel::SetBackgroundImage(const QImage& image) {
  if (FStyler) return;
  FBackgroundImage = image;
  FBackgroundType = image.isNull() ? TBackgroundType::btSolid : TBackgroundType::btImage;
  update();
}

void TZELPanel::SetCanCollaps(bool v) {
  if (v == FCanCollaps) return;
  FCanCollaps = v;
  UpdateButtonRect();
  update();
}

void TZELPanel::SetShowButton(bool v) {
  if (v == FShowButton) return;
  FShowButton = v;
  UpdateButtonRect();
  update();
}

void TZELPanel::SetCursor(Qt::CursorShape v) {
  if (v == FCursor) return;
  FCursor = v;
  // Over a sizing edge the resize cursor stays; the next move to a point off the edges applies
  // FCursor.
  if (!isResizing) setCursor(v);
}

void TZELPanel::SetStyler(TZELPanelStyler* styler) {
  if (styler == FStyler) return;
  // Drops the watch on the previous styler, whose end must no longer clear the new one.
  disconnect(FStylerWatch);
  // Must precede ApplyStyle: with FStyler set, the background writers called there return early
  // and the panel keeps no copy of the styler's pictures.
  FStyler = styler;
  if (styler) {
    FBackgroundImage = QImage();
    FCaption->ResetBackground();
    styler->ApplyStyle(*this);
    // A styler that goes away leaves the panel as if it had none.
    FStylerWatch = connect(styler, &QObject::destroyed, this, [this] { SetStyler(nullptr); });
  } else {
    // Only the backgrounds go back to plain. Border, colours, caption height and the other values
    // copied from the styler stay on the panel.
    FBackgroundImage = QImage();
    FBackgroundType = TBackgroundType::btSolid;
    FCaption->ResetBackground();
  }
  update();
}

void TZELPanel::Rebuild() {
  const int top = FCaption->Visible() ? FCaption->Height() : 0;
  // With border 2 and a visible caption of 24 the margins are 2, 26, 2, 2. ToClient subtracts the
  // top left of this contents rectangle, so the bar lies at negative y in client coordinates.
  setContentsMargins(FBorderSize, FBorderSize + top, FBorderSize, FBorderSize);
  setMinimumHeight(MinimumPanelHeight());
  UpdateButtonRect();
  update();
}

void TZELPanel::UpdateButtonRect() {
  if (!FCaption->Visible() || !FShowButton || !FCanCollaps) {
    // An empty rectangle contains no point, which also switches off the button's hit test, hover
    // colour and triangle.
    rExpandButton = QRect();
    return;
  }
  const int B = FBorderSize;
  // Built in widget coordinates, then moved to client coordinates. Width 250, border 2 and caption
  // 24 give (236, 4) and then (234, -22). paintEvent computes the same place for the triangle, so
  // the two must change together.
  rExpandButton = QRect(width() - B - kButtonSize, B + 2, kButtonSize, kButtonSize)
                      .translated(-B, -FCaption->Height() - B);
}

void TZELPanel::SetCollapsed(bool v) {
  if (v == FCollapsed) return;
  FCollapsed = v;
  if (v) {
    // Read before the resize, which replaces the height. The resize event that follows sees
    // exactly the minimum height and so leaves both saveHeight and FCollapsed alone.
    saveHeight = height();
    resize(width(), MinimumPanelHeight());
  } else {
    resize(width(), saveHeight);
  }
  // Runs after collapsing as well as expanding; Collapsed() tells the callback which.
  if (OnExpand) OnExpand(this);
  update();
}

void TZELPanel::Show() {
  show();
  // The callback belongs to this wrapper: a direct QWidget::show() displays the panel without
  // running it.
  if (OnShow) OnShow(this);
}

void TZELPanel::Hide() {
  hide();
  if (OnHide) OnHide(this);
}

// The order of the tests decides overlaps. The button wins over everything, and the top and bottom
// edges come before the sides, so a corner sizes vertically. A top or bottom edge that may not be
// sized acts as caption if the panel can move, while such a side edge counts as client.
EPanelHit TZELPanel::HitTest(QPoint c) const {
  const int x = c.x(), y = c.y();
  const bool sizeUp = FCanSize && FSizeable->SdUp(), sizeDown = FCanSize && FSizeable->SdDown();
  const QRect client = contentsRect();
  if (rExpandButton.contains(c)) return phMinButton;
  if (y <= 0 && !FCaption->Visible() && sizeUp) return phTop;
  if (y <= -FCaption->Height()) return sizeUp ? phTop : FCanMove ? phCaption : phClient;
  if (y >= client.height()) return sizeDown ? phBottom : FCanMove ? phCaption : phClient;
  if (x <= 0) return FCanSize && FSizeable->SdLeft() ? phLeft : phClient;
  if (x >= client.width()) return FCanSize && FSizeable->SdRight() ? phRight : phClient;
  if (y < 0) return FCanMove ? phCaption : phClient;
  return phClient;
}

EPanelHit TZELPanel::TestAndRemember(QPoint client) {
  const EPanelHit hit = HitTest(client);
  isResizing = hit == phLeft || hit == phRight || hit == phTop || hit == phBottom;
  return hit;
}

void TZELPanel::resizeEvent(QResizeEvent*) {
  // Any height above the minimum means expanded, so dragging an edge of a collapsed panel also
  // ends the collapsed state, and the new height becomes the one to return to.
  if (height() > MinimumPanelHeight()) {
    FCollapsed = false;
    saveHeight = height();
  }
  UpdateButtonRect();
}

void TZELPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int B = FBorderSize, W = width();
  const QRect all = rect();
  if (FCtl3D) {
    // Two bevels, each half the border wide.
    const int half = B / 2;
    auto bevel = [&](QRect r, TColor light, TColor dark) {
      // Each pass draws one ring and shrinks the rectangle by a pixel on every side. Border 2
      // gives one ring per bevel, border 0 none. The dark lines come second and so own the two
      // shared corners.
      for (int i = 0; i < half; ++i, r.adjust(1, 1, -1, -1)) {
        p.setPen(ToQColor(light));
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.setPen(ToQColor(dark));
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomRight());
      }
    };
    bevel(all, clBtnFace, cl3DDkShadow);
    bevel(all.adjusted(half, half, -half, -half), clWindow, clBtnShadow);
  } else {
    // Fills the whole widget; the bar and client area are painted over it, leaving the border
    // visible.
    p.fillRect(all, ToQColor(FBorderColor));
  }
  const TZELPanelCaption& cap = *FCaption;
  if (cap.Visible()) {
    const QRect bar(B, B, W - 2 * B, cap.Height());
    if (cap.BackgroundType() == TBackgroundType::btImage) {
      if (!cap.BackgroundImage().isNull()) p.drawImage(bar, cap.BackgroundImage());
    } else {
      // Collapsed takes precedence over focus.
      const TColor c = FCollapsed               ? cap.ColorCollapsed()
                       : (hasFocus() || active) ? cap.Color()
                                                : cap.ColorUnfocused();
      p.fillRect(bar, ToQColor(c));
    }
    p.setFont(cap.Font());
    p.setPen(palette().color(QPalette::HighlightedText));
    // The right inset leaves room for the 12-pixel button and a gap of 3, whether or not the
    // button is shown. A panel 250 wide with border 2 has a bar of 246 and a text width of 227.
    const QRect textRect = bar.adjusted(4, B - 1, -15, 0);
    const Qt::Alignment a = cap.Alignment() == TAlignment::taLeftJustify    ? Qt::AlignLeft
                            : cap.Alignment() == TAlignment::taRightJustify ? Qt::AlignRight
                                                                            : Qt::AlignHCenter;
    p.drawText(
        textRect, a | Qt::AlignVCenter | Qt::TextSingleLine,
        p.fontMetrics().elidedText(QString::fromStdString(cap.Text()), Qt::ElideRight, textRect.width()));
    if (!rExpandButton.isEmpty()) {
      const int L = W - B - kButtonSize, T = B + 2;
      // The triangle points down when collapsed and up when expanded.
      const QPolygon tri = FCollapsed
                               ? QPolygon({QPoint(L + 2, T + 4), QPoint(L + 8, T + 4), QPoint(L + 5, T + 7)})
                               : QPolygon({QPoint(L + 2, T + 7), QPoint(L + 8, T + 7), QPoint(L + 5, T + 4)});
      p.setRenderHint(QPainter::Antialiasing);
      const QColor bc = ToQColor(isOverCollapsButton ? cap.ButtonColorOnHover() : cap.ButtonColor());
      p.setPen(bc);
      p.setBrush(bc);
      p.drawPolygon(tri);
      p.setRenderHint(QPainter::Antialiasing, false);
    }
  }
  const QRect client = contentsRect();
  // A collapsed panel has no client height, so nothing is drawn there.
  if (client.height() > 0) {
    if (BackgroundType() == TBackgroundType::btImage && !BackgroundImage().isNull())
      p.drawImage(client, BackgroundImage());
    else
      p.fillRect(client, ToQColor(FColor));
  }
}

void TZELPanel::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  setFocus(Qt::MouseFocusReason);
  raise();
  const QPoint c = ToClient(e->position().toPoint());
  const EPanelHit hit = TestAndRemember(c);
  if (hit == phMinButton) {
    SetCollapsed(!FCollapsed);
    // Leaves before the drag is recorded, so moving with the button still held does not drag the
    // panel.
    return;
  }
  FDragHit = hit;
  // Global, because the panel moves under the pointer during a drag and local positions would
  // shift with it.
  FDragStart = e->globalPosition().toPoint();
  FDragGeometry = geometry();
}

void TZELPanel::mouseMoveEvent(QMouseEvent* e) {
  const QPoint c = ToClient(e->position().toPoint());
  if (e->buttons() & Qt::LeftButton && FDragHit != phClient) {
    const QPoint d = e->globalPosition().toPoint() - FDragStart;
    // Each move starts from the geometry at the press, so offsets do not add up. Pulling the left
    // edge 30 to the right turns left 100, width 250 into left 130, width 220; the right edge
    // stays put.
    QRect g = FDragGeometry;
    switch (FDragHit) {
      case phCaption:
        g.translate(d);
        break;
      case phLeft:
        g.setLeft(g.left() + d.x());
        break;
      case phRight:
        g.setRight(g.right() + d.x());
        break;
      case phTop:
        g.setTop(g.top() + d.y());
        break;
      case phBottom:
        g.setBottom(g.bottom() + d.y());
        break;
      default:
        break;
    }
    setGeometry(g);
    // Skips the hit test, so the cursor and isResizing keep their values from the press for the
    // whole drag.
    return;
  }
  const bool over = rExpandButton.contains(c);
  if (over != isOverCollapsButton) {
    isOverCollapsButton = over;
    update();
  }
  const EPanelHit hit = TestAndRemember(c);
  setCursor(hit == phLeft || hit == phRight   ? Qt::SizeHorCursor
            : hit == phTop || hit == phBottom ? Qt::SizeVerCursor
                                              : FCursor);
}

void TZELPanel::mouseReleaseEvent(QMouseEvent*) {
  // phClient doubles as the mark for no drag.
  FDragHit = phClient;
}

// Qt delivers the second press of a quick pair here instead of to mousePressEvent, so a fast
// second click on the button toggles the panel through this path. The contents rectangle is in
// widget coordinates, hence no ToClient.
void TZELPanel::mouseDoubleClickEvent(QMouseEvent* e) {
  if (contentsRect().contains(e->position().toPoint())) return;  // only the frame and bar
  setFocus(Qt::MouseFocusReason);
  raise();
  if (FCanCollaps) SetCollapsed(!FCollapsed);
}

// No move event follows once the pointer is outside, so the hover colour has to be cleared here.
void TZELPanel::leaveEvent(QEvent*) {
  if (isOverCollapsButton) {
    isOverCollapsButton = false;
    update();
  }
}

void TZELPanel::focusInEvent(QFocusEvent*) {
  // paintEvent picks the bar colour from this flag, so both focus handlers repaint.
  active = true;
  update();
}

void TZELPanel::focusOutEvent(QFocusEvent*) {
  active = false;
  update();
}

}  // namespace zel
