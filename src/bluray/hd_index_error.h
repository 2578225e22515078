#pragma once
// The error of a Blu-ray index whose objects contradict themselves.

#include "foundation/rtl/exception.h"

namespace zel {

// A top-menu object whose playback type contradicts its object type.
class EHdIndexError : public EZelException {
 public:
  using EZelException::EZelException;
};

}  // namespace zel
