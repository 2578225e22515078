#pragma once
// Base of the track bar's settings objects: a persistent object whose writers store a changed
// value and then tell the owner (the slider repaints). User-interface thread only.

#include <functional>
#include <utility>

#include "foundation/rtl/persistent.h"

namespace zel {

class TNotifyingPersistent : public TPersistent {
  ZEL_PERSISTENT(TNotifyingPersistent, TPersistent)

  // Set by the owner when it creates the object.
  std::function<void()> FChangeEvent;

 protected:
  void Changed() {
    if (FChangeEvent) FChangeEvent();
  }
  // Stores value in field and notifies when it differs (doubles compared exactly).
  template <class V>
  void Store(V& field, const V& value) {
    if (field == value) return;
    field = value;
    Changed();
  }
};

}  // namespace zel
