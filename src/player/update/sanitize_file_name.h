#pragma once
// The error of a file name taken from a download of which nothing is left once sanitised.

#include "foundation/rtl/exception.h"

namespace zel {

// Raised by SanitizeFileName when nothing is left of the name.
class ESanitizeFileName : public EZelException {
 public:
  using EZelException::EZelException;
};

}  // namespace zel
