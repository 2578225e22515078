#pragma once
// The error of a resampling kernel's parameter.

#include "foundation/rtl/exception.h"

namespace zel {

// A parameter value a kernel refuses (a value that would make its filter undefined).
class EKernelParameterError : public EPropertyError {
 public:
  using EPropertyError::EPropertyError;
};

}  // namespace zel
