#pragma once
// Wheel messages gathered into whole steps: high-resolution wheels and touchpads send small
// angle deltas, and a component steps once 120 units (one notch) are gathered. A turn of the
// direction drops what was gathered the other way. User-interface thread only.

#include <QWheelEvent>

namespace zel {

class TWheelSteps {
 public:
  static constexpr int kNotch = 120;  // angleDelta of one wheel notch

  // The whole steps of this message, signed (positive away from the user).
  int Take(const QWheelEvent& e) {
    const QPoint d = e.angleDelta();
    const int delta = d.y() != 0 ? d.y() : d.x();
    if ((delta > 0 && FSum < 0) || (delta < 0 && FSum > 0)) FSum = 0;
    FSum += delta;
    const int steps = FSum / kNotch;
    FSum -= steps * kNotch;
    return steps;
  }

 private:
  int FSum = 0;
};

}  // namespace zel
