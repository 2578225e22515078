#pragma once
// The large button in the middle of the video while nothing plays: overlay layer 0 of the
// preview window, showing one of five pictures by the pointer's state, and the rectangle in
// which it answers the mouse. The play/pause feedback picture is layer 1.
//
// Threads: the user-interface thread.

#include <QPoint>
#include <QRect>
#include <QSize>
#include <array>
#include <cstdint>

#include "picture/zel_picture.h"

namespace zel {

class TBaseZelPreviewWindow;

enum EImageState : uint8_t { isNormal, isDisabled, isHover, isPressed, isOther };

// What the button's rectangle depends on, in logical pixels.
struct TCentralButtonFrame {
  QSize Window;  // the main window's outer size
  bool FullScreen = false;
  int SidePanelWidth = 0;  // 0 while the side bar is hidden
  int TopBarHeight = 0;
  int ControlBarHeight = 0;
};

// The rectangle, in the video's client coordinates, with right and bottom exclusive: 256
// pixels square around the window's centre; windowed, moved left by half a shown side bar,
// its top raised by twice the top bar and its bottom by the control bar.
struct TCentralButtonRect {
  int Left, Top, Right, Bottom;
  bool Contains(QPoint p) const { return p.x() >= Left && p.x() < Right && p.y() >= Top && p.y() < Bottom; }
};
TCentralButtonRect CentralButtonRect(const TCentralButtonFrame& frame);

// The player's logo, which the video area shows, letter-boxed on black, once something has
// stopped, ended or failed; made once.
const TZelPicture& PlayerLogoPicture();
// True for a picture with the logo's size and pixels.
bool IsPlayerLogo(const TZelPicture& picture);

class TCentralButton {
 public:
  static constexpr int kLayer = 0;
  static constexpr int kFeedbackLayer = 1;
  static constexpr int kEdge = 256;  // the picture's edge, pixels

  // Makes layers 0 and 1 when missing: the button shown while stopped (normal picture), the
  // feedback picture transparent and never shown while playing until switched on.
  explicit TCentralButton(TBaseZelPreviewWindow& window);

  EImageState State() const { return FState; }
  // Layer 0 takes the picture of the state, inside one update of the layers.
  void SetState(EImageState state);
  // A state's picture is drawn the first time the button takes the state, and kept.
  bool HasPicture(EImageState state) const { return !FImages[state].FPicture.is_empty(); }
  // The button shows while nothing plays.
  bool ShowsWhenStopped() const;
  void SetShowWhenStopped(bool show);

 private:
  // The picture of a state, drawn from its SVG file when first asked for.
  const TZelPicture& Picture(EImageState state);

  TBaseZelPreviewWindow& FWindow;
  std::array<TZelPicture, 5> FImages;  // by EImageState; empty until the state is first taken
  EImageState FState = isNormal;
};

}  // namespace zel
