#pragma once
// The native window the OpenGL video engine draws into, embedded in the video widget through a
// window container. It records whether the window system has shown it, which the pulse thread
// reads before presenting, and says when it comes on the screen.
//
// Threads: made, shown and destroyed on the user-interface thread; Exposed from any thread.

#include <QWindow>
#include <atomic>
#include <functional>

namespace zel {

class TOpenGLVideoWindow : public QWindow {
 public:
  TOpenGLVideoWindow();
  bool Exposed() const { return FExposed.load(); }
  // Called on the user-interface thread each time the window comes on the screen.
  std::function<void()> OnExposed;

 protected:
  void exposeEvent(QExposeEvent* event) override;

 private:
  std::atomic<bool> FExposed{false};
};

}  // namespace zel
