#pragma once
// The native window the OpenGL video engine draws into, embedded in the video widget through a
// window container. It only records what the window system did with it, which the pulse thread
// reads before presenting: whether it is on the screen now, and whether it has not been since it
// was last shown (made or shown, and its first expose still to come), which a start waits for.
// A window that was on the screen and is covered or minimized is not unseen.
//
// Threads: made, shown and destroyed on the user-interface thread; read from any thread.

#include <QWindow>
#include <atomic>

namespace zel {

class TOpenGLVideoWindow : public QWindow {
 public:
  TOpenGLVideoWindow();
  bool Exposed() const { return FExposed.load(); }
  bool Unseen() const { return FUnseen.load(); }

 protected:
  void exposeEvent(QExposeEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  std::atomic<bool> FExposed{false};
  std::atomic<bool> FUnseen{true};
};

}  // namespace zel
