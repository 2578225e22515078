#pragma once
// A panel that draws its own frame and an optional caption bar around its client area, can be
// collapsed to that bar and expanded again, moved by its caption and resized by chosen edges.
// The frame and bar are the panel's contents margins; children live in the contents rectangle.

#include <QFont>
#include <QImage>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "widgets/notifying_persistent.h"
#include "widgets/zel_alignment.h"
#include "widgets/zel_color.h"

namespace zel {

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

class TZELPanelCaption : public TNotifyingPersistent {
  ZEL_PERSISTENT(TZELPanelCaption, TNotifyingPersistent)
  static void Publish(TPublisher<TZELPanelCaption>& p);

  const std::string& Text() const { return FText; }
  void SetText(const std::string& v) { Store(FText, v); }
  int Height() const { return FHeight; }
  void SetHeight(int v) { Store(FHeight, v); }
  bool Visible() const { return FVisible; }
  void SetVisible(bool v) { Store(FVisible, v); }
  // A font of n points raises the height to at least 2n.
  const QFont& Font() const { return FFont; }
  void SetFont(const QFont& f);

  TAlignment Alignment = TAlignment::taLeftJustify;
  TColor Color = clBlack;  // bar while the panel has the focus
  TColor ColorUnfocused = clBlack;
  TColor ColorCollapsed = clBlack;
  TColor ButtonColor = clBlack;
  TColor ButtonColorOnHover = clBlack;

 private:
  std::string FText;
  int FHeight = 0;
  bool FVisible = false;
  QFont FFont;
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

 private:
  bool FUp = false, FDown = false, FLeft = false, FRight = false;
};

class TZELPanel : public QWidget {
 public:
  explicit TZELPanel(QWidget* parent = nullptr);

  int BorderSize() const { return FBorderSize; }
  void SetBorderSize(int v);  // rounded toward zero to an even number
  TColor BorderColor() const { return FBorderColor; }
  void SetBorderColor(TColor v);
  bool Ctl3D() const { return FCtl3D; }
  void SetCtl3D(bool v);
  TColor Color = clBtnFace;
  TBackgroundType BackgroundType = TBackgroundType::btSolid;
  QImage BackgroundImage;
  void SetBackgroundImage(const QImage& image);  // a null image selects btSolid
  bool CanCollaps = true;
  bool CanMove = true;
  bool CanSize = true;
  bool ShowButton = true;
  TZELPanelCaption& Caption() const { return *FCaption; }
  TZELSizeableDirection& SizeableDirections() const { return *FSizeable; }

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
