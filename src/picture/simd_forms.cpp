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
    case ESimdForm::AVX512:
      return "AVX-512";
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
    case ESimdForm::AVX512: {
      // F (leaf 7 EBX bit 16), BW (30), VL (31) and VNNI (ECX bit 11), and the system saving
      // the SSE, AVX, opmask and both upper ZMM states (XCR0 bits 1, 2, 5, 6, 7).
      const TCpuidRecord* leaf7 = cpu.KeptLeaf(7, 0);
      constexpr uint32_t kEbx = (1u << 16) | (1u << 30) | (1u << 31);
      return cpu.HasSse(sfAVX2) && leaf7 && (leaf7->regs.ebx & kEbx) == kEbx &&
             (leaf7->regs.ecx >> 11 & 1u) && (cpu.Xcr0 & 0xE6u) == 0xE6u;
    }
  }
  return false;
}

}  // namespace zel
