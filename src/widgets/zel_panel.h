#pragma once
// A panel that draws its own frame and an optional caption bar around its client area, can be
// collapsed to that bar and expanded again, moved by its caption and resized by chosen edges.
// The frame and bar are the panel's contents margins; children live in the contents rectangle.
// A styler (zel_panel_styler.h) may hold the settings of several panels: while a panel has one,
// its backgrounds are the styler's and the styler's changes reach it. User-interface thread only.

#include <QFont>
#include <QImage>
#include <QMetaObject>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "widgets/notifying_persistent.h"
#include "widgets/zel_alignment.h"
#include "widgets/zel_color.h"

namespace zel {

class TZELPanel;
class TZELPanelStyler;

enum class TBackgroundType { btImage, btSolid };
ZEL_PUBLISHED_ENUM(TBackgroundType, btImage, btSolid)

// Where a point of the panel counts, with the window system's hit codes.
enum EPanelHit {
  phClient = 1,
  phCaption = 2,
  phMinButton = 8,
  phLeft = 10,
  phRight = 11,
  phTop = 12,
  phBottom = 15
};

// The caption settings a panel's own caption and a styler's caption settings share. Each kind
// writes them its own way: a panel's caption redraws its panel, a styler's passes the value on
// to the panels that use the styler.
class TZELCustomCaption : public TNotifyingPersistent {
  ZEL_PERSISTENT(TZELCustomCaption, TNotifyingPersistent)
  static void Publish(TPublisher<TZELCustomCaption>& p);

  TAlignment Alignment() const { return FAlignment; }
  virtual TBackgroundType BackgroundType() const { return FBackgroundType; }
  virtual const QImage& BackgroundImage() const { return FBackgroundImage; }
  TColor ButtonColor() const { return FButtonColor; }
  TColor ButtonColorOnHover() const { return FButtonColorOnHover; }
  TColor Color() const { return FColor; }  // the bar while the panel has the focus
  TColor ColorCollapsed() const { return FColorCollapsed; }
  TColor ColorUnfocused() const { return FColorUnfocused; }
  const QFont& Font() const { return FFont; }
  int Height() const { return FHeight; }
  bool Visible() const { return FVisible; }

  virtual void SetAlignment(TAlignment v) = 0;
  virtual void SetBackgroundImage(const QImage& v) = 0;
  virtual void SetBackgroundType(TBackgroundType v) = 0;
  virtual void SetButtonColor(TColor v) = 0;
  virtual void SetButtonColorOnHover(TColor v) = 0;
  virtual void SetColor(TColor v) = 0;
  virtual void SetColorCollapsed(TColor v) = 0;
  virtual void SetColorUnfocused(TColor v) = 0;
  // A font of n points raises the height to at least 2n.
  virtual void SetFont(const QFont& v) = 0;
  virtual void SetHeight(int v) = 0;
  virtual void SetVisible(bool v) = 0;

  // The height a bar needs for a font: twice its point size (its pixel size when it has none).
  static int HeightForFont(const QFont& f);

 protected:
  // Runs after the font changed.
  virtual void FontChanged() = 0;

  TAlignment FAlignment = TAlignment::taLeftJustify;
  TBackgroundType FBackgroundType = TBackgroundType::btSolid;
  QImage FBackgroundImage;
  TColor FButtonColor = clBlack;
  TColor FButtonColorOnHover = clBlack;
  TColor FColor = clBlack;
  TColor FColorCollapsed = clBlack;
  TColor FColorUnfocused = clBlack;
  QFont FFont;
  int FHeight = 0;
  bool FVisible = false;
};

// A panel's own caption: every change redraws the panel (the bar's height and visibility lay
// out its client area anew). While the panel has a styler, the background writers do nothing
// and the background is the styler's.
class TZELPanelCaption final : public TZELCustomCaption {
  ZEL_PERSISTENT(TZELPanelCaption, TZELCustomCaption)
  static void Publish(TPublisher<TZELPanelCaption>& p);
  explicit TZELPanelCaption(TZELPanel* panel = nullptr) : FPanel(panel) {}

  const std::string& Text() const { return FText; }
  void SetText(const std::string& v) { Store(FText, v); }

  TBackgroundType BackgroundType() const override;
  const QImage& BackgroundImage() const override;
  void SetAlignment(TAlignment v) override { Store(FAlignment, v); }
  // An image selects btImage, a null image btSolid.
  void SetBackgroundImage(const QImage& v) override;
  void SetBackgroundType(TBackgroundType v) override;
  void SetButtonColor(TColor v) override { Store(FButtonColor, v); }
  void SetButtonColorOnHover(TColor v) override { Store(FButtonColorOnHover, v); }
  void SetColor(TColor v) override { Store(FColor, v); }
  void SetColorCollapsed(TColor v) override { Store(FColorCollapsed, v); }
  void SetColorUnfocused(TColor v) override { Store(FColorUnfocused, v); }
  void SetFont(const QFont& v) override;
  void SetHeight(int v) override { Store(FHeight, v); }
  void SetVisible(bool v) override { Store(FVisible, v); }

 protected:
  void FontChanged() override;

 private:
  friend class TZELPanel;
  bool Styled() const;
  // Back to a solid bar without a picture of its own.
  void ResetBackground();

  TZELPanel* FPanel;  // borrowed: the panel owns this caption
  std::string FText;
};

class TZELSizeableDirection : public TNotifyingPersistent {
  ZEL_PERSISTENT(TZELSizeableDirection, TNotifyingPersistent)
  static void Publish(TPublisher<TZELSizeableDirection>& p);
  bool SdUp() const { return FUp; }
  bool SdDown() const { return FDown; }
  bool SdLeft() const { return FLeft; }
  bool SdRight() const { return FRight; }
  void SetSdUp(bool v) { Store(FUp, v); }
  void SetSdDown(bool v) { Store(FDown, v); }
  void SetSdLeft(bool v) { Store(FLeft, v); }
  void SetSdRight(bool v) { Store(FRight, v); }
  bool operator==(const TZELSizeableDirection& o) const {
    return FUp == o.FUp && FDown == o.FDown && FLeft == o.FLeft && FRight == o.FRight;
  }
  // Copies the four edges from another TZELSizeableDirection, each through its writer.
  void Assign(const TPersistent& source) override;

 private:
  bool FUp = false, FDown = false, FLeft = false, FRight = false;
};

class TZELPanel : public QWidget {
 public:
  explicit TZELPanel(QWidget* parent = nullptr);
  ~TZELPanel() override;

  int BorderSize() const { return FBorderSize; }
  void SetBorderSize(int v);  // rounded toward zero to an even number
  TColor BorderColor() const { return FBorderColor; }
  void SetBorderColor(TColor v);
  bool Ctl3D() const { return FCtl3D; }
  void SetCtl3D(bool v);
  TColor Color() const { return FColor; }  // the client area with btSolid
  void SetColor(TColor v);
  // The styler's while one is set; the writers then do nothing.
  TBackgroundType BackgroundType() const;
  void SetBackgroundType(TBackgroundType v);
  const QImage& BackgroundImage() const;
  void SetBackgroundImage(const QImage& image);  // a null image selects btSolid
  bool CanCollaps() const { return FCanCollaps; }
  void SetCanCollaps(bool v);
  bool CanMove() const { return FCanMove; }
  void SetCanMove(bool v) { FCanMove = v; }
  bool CanSize() const { return FCanSize; }
  void SetCanSize(bool v) { FCanSize = v; }
  bool ShowButton() const { return FShowButton; }
  void SetShowButton(bool v);
  // The pointer over the panel where no edge sizes it.
  Qt::CursorShape Cursor() const { return FCursor; }
  void SetCursor(Qt::CursorShape v);
  TZELPanelCaption& Caption() const { return *FCaption; }
  TZELSizeableDirection& SizeableDirections() const { return *FSizeable; }

  // The styler whose settings the panel takes (borrowed; none: the panel's own). Setting one
  // drops the panel's own backgrounds and applies the styler's settings; setting none, or the
  // styler's end, leaves solid backgrounds without pictures.
  TZELPanelStyler* Styler() const { return FStyler; }
  void SetStyler(TZELPanelStyler* styler);

  bool Collapsed() const { return FCollapsed; }
  void SetCollapsed(bool v);
  void Show();
  void Hide();
  std::function<void(TZELPanel*)> OnExpand, OnHide, OnShow;

  // The collapse button in client coordinates; empty without one.
  QRect ExpandButtonRect() const { return rExpandButton; }
  // Where a point in client coordinates counts.
  EPanelHit HitTest(QPoint client) const;
  bool IsResizing() const { return isResizing; }
  int MinimumPanelHeight() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void leaveEvent(QEvent*) override;
  void focusInEvent(QFocusEvent*) override;
  void focusOutEvent(QFocusEvent*) override;

 private:
  void Rebuild();  // the frame and bar changed size
  void UpdateButtonRect();
  QPoint ToClient(QPoint widget) const { return widget - contentsRect().topLeft(); }
  EPanelHit TestAndRemember(QPoint client);

  std::unique_ptr<TZELPanelCaption> FCaption;
  std::unique_ptr<TZELSizeableDirection> FSizeable;
  int FBorderSize = 2;
  TColor FBorderColor = clActiveCaption;
  bool FCtl3D = false;
  TColor FColor = clBtnFace;
  TBackgroundType FBackgroundType = TBackgroundType::btSolid;
  QImage FBackgroundImage;
  bool FCanCollaps = true;
  bool FCanMove = true;
  bool FCanSize = true;
  bool FShowButton = true;
  Qt::CursorShape FCursor = Qt::ArrowCursor;
  TZELPanelStyler* FStyler = nullptr;
  QMetaObject::Connection FStylerWatch;  // the styler's end
  bool FCollapsed = false;
  int saveHeight = 0;
  bool active = false;
  bool isOverCollapsButton = false;
  bool isResizing = false;
  QRect rExpandButton;
  // A drag of the caption or of a sizing edge in progress.
  EPanelHit FDragHit = phClient;
  QPoint FDragStart;  // global
  QRect FDragGeometry;
};

}  // namespace zel
