#pragma once
// Where a press on the borderless main window resizes it: bands of 20 pixels inside the
// margins along each edge, corners where two bands meet. Pure; the window asks the platform to
// resize along the edges found (QWindow::startSystemResize).

#include <QMargins>
#include <QPoint>
#include <QSize>

namespace zel {

// The edges that a press at pos (client coordinates) resizes; none: the press is the window's own.
Qt::Edges BorderlessResizeEdges(const QPoint& pos, const QSize& client, const QMargins& margins,
                                int band = 20);

// The cursor that tells the user what a press there does.
Qt::CursorShape ResizeCursor(Qt::Edges edges);

}  // namespace zel
