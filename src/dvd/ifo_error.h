#pragma once
// The error of a DVD information file's table.

#include "foundation/rtl/exception.h"

namespace zel {

// A table of an information file that does not fit its block, or a field read outside it.
class EIfoError : public EZelException {
 public:
  using EZelException::EZelException;
};

}  // namespace zel
