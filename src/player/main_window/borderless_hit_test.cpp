/*
 * Maps a pointer position to the window edges it touches, and those edges to a matching cursor
 * shape.
 */
#include "player/main_window/borderless_hit_test.h"

namespace zel {

Qt::Edges BorderlessResizeEdges(const QPoint& pos, const QSize& client, const QMargins& margins, int band) {
  Qt::Edges edges;
  // At width 800, no margins and band 20, x up to 19 is left and x from 781 is right; left is
  // tested first, so it wins where the bands overlap.
  if (pos.x() < margins.left() + band)
    edges |= Qt::LeftEdge;
  else if (pos.x() > client.width() - margins.right() - band)
    edges |= Qt::RightEdge;
  if (pos.y() < margins.top() + band)
    edges |= Qt::TopEdge;
  else if (pos.y() > client.height() - margins.bottom() - band)
    edges |= Qt::BottomEdge;
  return edges;
}

Qt::CursorShape ResizeCursor(Qt::Edges edges) {
  const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
  const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
  if (horizontal && vertical)
    return (edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge))
               ? Qt::SizeFDiagCursor
               : Qt::SizeBDiagCursor;
  if (horizontal) return Qt::SizeHorCursor;
  if (vertical) return Qt::SizeVerCursor;
  return Qt::ArrowCursor;
}

}  // namespace zel
