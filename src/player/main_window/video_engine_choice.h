#pragma once
// The one place where the main window's video engine is chosen and its widget made.
// User-interface thread.

#include <QWidget>

namespace zel {

class TBaseZelPreviewWindow;

// Sets the preview window's video engine and returns the widget that shows it, owned by
// parent. UseGdi asks for the software engine; otherwise the OpenGL engine is chosen when
// OpenGL can draw on the engine's threads, else the software engine (and a warning logged).
QWidget* CreateVideoEngine(TBaseZelPreviewWindow& Window, bool UseGdi, QWidget* Parent);

}  // namespace zel
