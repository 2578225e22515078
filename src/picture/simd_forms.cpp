#include "picture/simd_forms.h"

#include "foundation/cpu_info.h"

namespace zel {

const char* SimdFormName(ESimdForm form) {
  switch (form) {
    case ESimdForm::Plain:
      return "plain";
    case ESimdForm::SSE2:
      return "SSE2";
    case ESimdForm::SSSE3:
      return "SSSE3";
    case ESimdForm::SSE41:
      return "SSE4.1";
    case ESimdForm::AVX2:
      return "AVX2";
  }
  return "?";
}

bool SimdFormSupported(ESimdForm form) {
  const TCpuInfo& cpu = CpuInfo();
  switch (form) {
    case ESimdForm::Plain:
      return true;
    case ESimdForm::SSE2:
      return cpu.HasSse(sfSSE2);
    case ESimdForm::SSSE3:
      return cpu.HasSse(sfSSSE3);
    case ESimdForm::SSE41:
      return cpu.HasSse(sfSSE41);
    case ESimdForm::AVX2:
      return cpu.HasSse(sfAVX2);  // set only when the system saves the 256-bit registers
  }
  return false;
}

}  // namespace zel
