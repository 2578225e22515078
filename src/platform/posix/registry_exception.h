#pragma once
// The error of the settings store: a key or value that cannot be read or written.

#include "foundation/rtl/exception.h"

namespace zel {

class ERegistryException : public EZelException {
 public:
  using EZelException::EZelException;
};

}  // namespace zel
