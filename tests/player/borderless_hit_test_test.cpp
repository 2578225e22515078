// The resize bands of the borderless main window: 20 pixels inside margins of 4 along each
// edge, corners where two bands meet, the window's own area elsewhere.

#include <gtest/gtest.h>

#include "player/main_window/borderless_hit_test.h"

namespace zel {
namespace {

TEST(BorderlessHitTest, BandsAndCornersOfAnEightHundredBy565Window) {
  const QSize client(800, 565);
  const QMargins m(4, 4, 4, 4);
  struct TCase {
    QPoint pos;
    Qt::Edges edges;
    Qt::CursorShape cursor;
  };
  const Qt::Edges none;
  const TCase cases[] = {
      {{10, 10}, Qt::LeftEdge | Qt::TopEdge, Qt::SizeFDiagCursor},  // 10 px inside the top-left corner
      {{400, 10}, Qt::TopEdge, Qt::SizeVerCursor},
      {{790, 10}, Qt::RightEdge | Qt::TopEdge, Qt::SizeBDiagCursor},
      {{10, 300}, Qt::LeftEdge, Qt::SizeHorCursor},
      {{790, 300}, Qt::RightEdge, Qt::SizeHorCursor},
      {{10, 555}, Qt::LeftEdge | Qt::BottomEdge, Qt::SizeBDiagCursor},
      {{400, 555}, Qt::BottomEdge, Qt::SizeVerCursor},
      {{790, 555}, Qt::RightEdge | Qt::BottomEdge, Qt::SizeFDiagCursor},
      {{400, 300}, none, Qt::ArrowCursor},
      // The band's inner limits: margin + 20 on the left and top, width - margin - 20 on the right.
      {{23, 300}, Qt::LeftEdge, Qt::SizeHorCursor},
      {{24, 300}, none, Qt::ArrowCursor},
      {{776, 300}, none, Qt::ArrowCursor},
      {{777, 300}, Qt::RightEdge, Qt::SizeHorCursor},
      {{400, 23}, Qt::TopEdge, Qt::SizeVerCursor},
      {{400, 24}, none, Qt::ArrowCursor},
      {{400, 541}, none, Qt::ArrowCursor},
      {{400, 542}, Qt::BottomEdge, Qt::SizeVerCursor},
      // Outside the client area (a press that the window still receives) counts as the band.
      {{-2, -2}, Qt::LeftEdge | Qt::TopEdge, Qt::SizeFDiagCursor},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pos.x() << "," << c.pos.y());
    const Qt::Edges edges = BorderlessResizeEdges(c.pos, client, m);
    EXPECT_EQ(edges, c.edges);
    EXPECT_EQ(ResizeCursor(edges), c.cursor);
  }
  // Wider margins move the bands inwards.
  EXPECT_EQ(BorderlessResizeEdges({30, 300}, client, QMargins(12, 0, 0, 0)), Qt::LeftEdge);
}

}  // namespace
}  // namespace zel
