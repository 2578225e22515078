#pragma once
// The error of a disc image whose structures cannot be read.

#include "foundation/rtl/exception.h"

namespace zel {

// A disc image or disc whose structures cannot be read as what they claim to be.
class EImageError : public EZelException {
 public:
  using EZelException::EZelException;
};

}  // namespace zel
