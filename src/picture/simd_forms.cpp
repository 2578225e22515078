#include "picture/simd_forms.h"

namespace zel {

bool SimdFormSupported(ESimdForm form) {
  switch (form) {
    case ESimdForm::Plain:
    case ESimdForm::SSE2:
      return true;  // part of x86-64
    case ESimdForm::SSSE3:
      return __builtin_cpu_supports("ssse3");
    case ESimdForm::SSE41:
      return __builtin_cpu_supports("sse4.1");
  }
  return false;
}

}  // namespace zel
