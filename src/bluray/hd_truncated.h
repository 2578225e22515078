#pragma once
// The error of a read past the end of a Blu-ray navigation file's data.

#include "foundation/rtl/exception.h"

namespace zel {

// A read past the end of a navigation file's data.
class EHdTruncated : public EZelException {
 public:
  EHdTruncated() : EZelException("Navigation file ends before its data") {}
};

}  // namespace zel
