#pragma once
// The instruction-set level: the processor reduced to one ordered number by which the colour
// converters choose their routines (a consumer asks whether the level is at least a value).
// Computed once on first use from its own CPUID reading; read-only afterwards, any thread.

#include <cstdint>

#include "foundation/cpu_info.h"

namespace zel {

enum TInstructionSetLevel : uint8_t {
  islPlain,
  islMMX,
  isl3DNow,
  islExtended3DNow,
  islSSE,
  islSSE2,
  islSSE3,
  islSSSE3,
  islSSE4A,
  islSSE41,
  islSSE42,
  islXOP,
};

TInstructionSetLevel ComputeInstructionSetLevel(const ICpuidSource& cpuid);

// The level of this process's processor.
TInstructionSetLevel InstructionSetLevel();

}  // namespace zel
