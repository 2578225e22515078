#pragma once
// One set of body and caption settings for several collapsible panels. Every change written
// here reaches each panel of the styler's owner (its QObject parent, searched through all its
// descendants) whose Styler is this styler and whose own value differs; those panels read their
// backgrounds from here, so a background change makes them repaint. User-interface thread only.
//
// The body settings are those the panel has on this platform. The placement settings of a
// panel (alignment, anchors, margins) belong to the Qt layout that holds it, and Qt always
// double-buffers and repaints what changed, so the styler carries none of them.

#include <QImage>
#include <QObject>
#include <functional>
#include <memory>
#include <vector>

#include "widgets/zel_panel.h"

namespace zel {

class TZELPanelStyler;

class TZELBodyStyler : public TNotifyingPersistent {
  ZEL_PERSISTENT(TZELBodyStyler, TNotifyingPersistent)
  static void Publish(TPublisher<TZELBodyStyler>& p);
  explicit TZELBodyStyler(TZELPanelStyler* styler = nullptr);

  TBackgroundType BackgroundType() const { return FBackgroundType; }
  void SetBackgroundType(TBackgroundType v);
  const QImage& BackgroundImage() const { return FBackgroundImage; }
  void SetBackgroundImage(const QImage& v);
  TColor BorderColor() const { return FBorderColor; }
  void SetBorderColor(TColor v);
  int BorderSize() const { return FBorderSize; }
  void SetBorderSize(int v);
  bool CanCollaps() const { return FCanCollaps; }
  void SetCanCollaps(bool v);
  bool CanMove() const { return FCanMove; }
  void SetCanMove(bool v);
  bool CanSize() const { return FCanSize; }
  void SetCanSize(bool v);
  TColor Color() const { return FColor; }
  void SetColor(TColor v);
  bool Ctl3D() const { return FCtl3D; }
  void SetCtl3D(bool v);
  Qt::CursorShape Cursor() const { return FCursor; }
  void SetCursor(Qt::CursorShape v);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool v);
  bool ShowButton() const { return FShowButton; }
  void SetShowButton(bool v);
  // A change of any edge copies all four to the panels.
  TZELSizeableDirection& SizeableDirections() const { return *FSizeable; }

 private:
  // Stores a changed value and hands it to each panel of the styler whose value differs.
  template <class V, class Get, class Set>
  void StoreAndPass(V& field, const V& value, Get get, Set set);
  void RepaintPanels() const;

  TZELPanelStyler* FStyler;  // borrowed: the styler owns these settings
  std::unique_ptr<TZELSizeableDirection> FSizeable;
  TBackgroundType FBackgroundType = TBackgroundType::btSolid;
  QImage FBackgroundImage;
  TColor FBorderColor = clActiveCaption;
  int FBorderSize = 2;
  bool FCanCollaps = true;
  bool FCanMove = true;
  bool FCanSize = true;
  TColor FColor = clBtnFace;
  bool FCtl3D = true;
  Qt::CursorShape FCursor = Qt::ArrowCursor;
  bool FEnabled = true;
  bool FShowButton = true;
};

class TZELCaptionStyler final : public TZELCustomCaption {
  ZEL_PERSISTENT(TZELCaptionStyler, TZELCustomCaption)
  explicit TZELCaptionStyler(TZELPanelStyler* styler = nullptr) : FStyler(styler) {}

  void SetAlignment(TAlignment v) override;
  void SetBackgroundImage(const QImage& v) override;
  void SetBackgroundType(TBackgroundType v) override;
  void SetButtonColor(TColor v) override;
  void SetButtonColorOnHover(TColor v) override;
  void SetColor(TColor v) override;
  void SetColorCollapsed(TColor v) override;
  void SetColorUnfocused(TColor v) override;
  // Raises the height to at least twice the point size first.
  void SetFont(const QFont& v) override;
  void SetHeight(int v) override;
  void SetVisible(bool v) override;

  // Onto a panel's caption: height, font, background picture, alignment, the three bar
  // colours, the two button colours and the background type (not the visibility).
  void AssignTo(TPersistent& dest) const override;

 protected:
  void FontChanged() override;

 private:
  template <class V, class Get, class Set>
  void StoreAndPass(V& field, const V& value, Get get, Set set);
  void RepaintPanels() const;

  TZELPanelStyler* FStyler;  // borrowed: the styler owns these settings
};

class TZELPanelStyler : public QObject {
 public:
  // owner: the object whose panels the styler reaches (it also frees the styler).
  explicit TZELPanelStyler(QObject* owner = nullptr);
  ~TZELPanelStyler() override;

  TZELBodyStyler& BodySettings() const { return *FBody; }
  TZELCaptionStyler& CaptionSettings() const { return *FCaption; }

  // Copies every body setting and the caption settings to dst.
  void ApplyStyle(TZELPanel& dst) const;

  // The panels of the owner whose Styler is this styler.
  std::vector<TZELPanel*> Panels() const;

 private:
  std::unique_ptr<TZELBodyStyler> FBody;
  std::unique_ptr<TZELCaptionStyler> FCaption;
};

}  // namespace zel
