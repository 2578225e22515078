#pragma once
// The error of a name that breaks an ISO 9660 character set.

#include "foundation/rtl/exception.h"

namespace zel {

class EIsoCharsetError : public EZelException {
 public:
  using EZelException::EZelException;
};

}  // namespace zel
