#pragma once
// The one place where the main window's video engine is chosen and its widget made.
// User-interface thread.

#include <QWidget>
#include <thread>

namespace zel {

class TBaseZelPreviewWindow;

// The widget that shows the preview window's video, owned by parent; it brings the OpenGL
// engine's factory and surface. No engine is chosen yet: SetStartVideoEngine does that.
QWidget* CreateVideoWidget(TBaseZelPreviewWindow& Window, QWidget* Parent);

// Sets the preview window's video engine, once its widget is made. UseGdi asks for the software
// engine; otherwise the OpenGL engine is chosen when OpenGL can draw on the engine's threads,
// else the software engine (and a warning logged). Asking whether OpenGL can draw waits for the
// probe ahead: the window calls this at the end of its build, so that the build goes on
// meanwhile.
void SetStartVideoEngine(TBaseZelPreviewWindow& Window, bool UseGdi);

// When the stored settings ask for the OpenGL engine, probes on a thread of its own whether
// OpenGL can draw on the engine's threads (the probe loads the OpenGL driver: tens of
// milliseconds), so that the window's build, which asks, finds the answer made or waits for
// it. Nothing may use OpenGL before the answer is asked for. Call with the application made;
// returns that thread (an empty one when nothing is probed).
std::jthread ProbeOpenGLAhead();

}  // namespace zel
