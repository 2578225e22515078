#pragma once
// Keeping a window's frame within the room a screen leaves for windows (its available area).

#include <QPoint>
#include <QRect>
#include <QSize>
#include <algorithm>

namespace zel {

// Where a frame of size outer goes when it is wanted at wanted: moved into room, and to the
// room's left or top edge when it is larger than the room that way.
inline QPoint PlaceWithinRoom(QPoint wanted, QSize outer, const QRect& room) {
  return {std::clamp(wanted.x(), room.left(), std::max(room.left(), room.right() + 1 - outer.width())),
          std::clamp(wanted.y(), room.top(), std::max(room.top(), room.bottom() + 1 - outer.height()))};
}

}  // namespace zel
