#pragma once
// The native window the software video engine's pictures go to on an X11 display, embedded in
// the video widget while that engine plays. A picture goes from shared memory to the window in
// one request for its changed area, and the server tells by an event when it has read the
// memory. Qt's backing store instead copies each picture into its own memory and, before the
// next paint, asks the server for a reply to learn the same: two wake-ups of the server a
// picture, and the widget machinery around them. The pointer's input passes through the window
// to the widgets under it.
//
// Threads: user-interface thread only.

#include <QAbstractNativeEventFilter>
#include <QRect>
#include <QWindow>
#include <cstdint>
#include <functional>

#include "picture/zel_picture_base.h"

struct xcb_connection_t;

namespace zel {

class TX11VideoWindow : public QWindow, private QAbstractNativeEventFilter {
 public:
  // Whether pictures can go this way on the application's display: X11 with shared memory, and
  // 32-bit pixels in the machine's byte order. Asked of the server once.
  static bool Supported();

  TX11VideoWindow();
  ~TX11VideoWindow() override;

  // Memory shared with the server for the next picture, width x height BGRX pixels, lines
  // linesize bytes apart, once the server has read the last picture out of it: a picture drawn
  // there goes to the window without a copy. nullptr when the window cannot take pictures
  // this way (see Present).
  uint8_t* PictureMemory(int width, int height, int& linesize);
  // Sends area (the whole window when empty) of a PFMT_BGRA32 picture laid out as the window,
  // clipped to both; copied into the shared memory first unless it lies there. False when it
  // cannot (the window's pixels are of another kind, or the server refused the shared memory):
  // the caller paints another way from then on.
  bool Present(const TZelPictureBase& bgra, const QRect& area);
  // Returns once the server has put the last picture sent into the window: without a
  // compositing manager, it is on the screen then. One round trip to the server.
  void WaitShown() { WaitForTheServer(); }
  bool Exposed() const { return FExposed; }
  // Called each time the window comes on the screen: what it shows is to be presented again.
  std::function<void()> OnExposed;

 protected:
  void exposeEvent(QExposeEvent* event) override;

 private:
  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
  bool CheckWindow();
  bool EnsureSegment(int width, int height);
  void ReleaseSegment();
  void WaitForTheServer();

  xcb_connection_t* FConnection = nullptr;
  bool FExposed = false;
  int FChecked = 0;         // 0 not yet, 1 the window's pixels are 32-bit BGRX, -1 they are not
  uint8_t FCompletion = 0;  // the type of the server's event that a put is done
  uint32_t FGc = 0;
  uint32_t FSegment = 0;  // the server's name of the shared memory; 0 none
  uint8_t* FMemory = nullptr;
  int FWidth = 0, FHeight = 0;
  bool FPending = false;  // the server may still read FMemory
};

}  // namespace zel
