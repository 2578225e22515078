/*
 * Reduces the answers of CPUID to one level on an ordered scale. The vendor string picks a table
 * of bit tests, the registers they need are gathered into one array, and the rows are run over it;
 * a vendor without a table gets islPlain. The level of the host processor is computed once and
 * kept.
 */
#include "foundation/instruction_set.h"

#include <cstring>

namespace zel {

namespace {

// The values index regs in ComputeInstructionSetLevel, so that array must grow with this list.
enum TRegister : uint8_t { rLeaf1Edx, rLeaf1Ecx, rExtEdx, rExtEcx };

// One test of the scale: when the bit is set the level becomes the row's value; the rows
// run in order, so the last passing one decides.
struct TLevelTest {
  TRegister reg;
  uint8_t bit;
  TInstructionSetLevel level;
};

constexpr TLevelTest kIntelTests[] = {
    {rLeaf1Edx, 23, islMMX},  {rLeaf1Edx, 25, islSSE},   {rLeaf1Edx, 26, islSSE2},  {rLeaf1Ecx, 0, islSSE3},
    {rLeaf1Ecx, 9, islSSSE3}, {rLeaf1Ecx, 19, islSSE41}, {rLeaf1Ecx, 20, islSSE42},
};
// The SSE rows follow the 3DNow rows, so a processor with both ends at islSSE or above.
constexpr TLevelTest kAmdTests[] = {
    {rLeaf1Edx, 23, islMMX}, {rExtEdx, 31, isl3DNow},  {rExtEdx, 30, islExtended3DNow},
    {rLeaf1Edx, 25, islSSE}, {rLeaf1Edx, 26, islSSE2}, {rLeaf1Ecx, 0, islSSE3},
    {rExtEcx, 6, islSSE4A},  {rExtEcx, 11, islXOP},
};
constexpr TLevelTest kCentaurTests[] = {
    {rLeaf1Edx, 23, islMMX},
    {rLeaf1Edx, 31, isl3DNow},
    {rLeaf1Edx, 25, islSSE},
};
constexpr TLevelTest kTransmetaTests[] = {
    {rLeaf1Edx, 23, islMMX},
};

struct TVendorTests {
  const char* id;
  const TLevelTest* tests;
  size_t count;
  bool readsExtended;
};

template <size_t N>
constexpr TVendorTests Vendor(const char* id, const TLevelTest (&tests)[N], bool ext) {
  return {id, tests, N, ext};
}

constexpr TVendorTests kVendors[] = {
    Vendor("GenuineIntel", kIntelTests, false),
    Vendor("AuthenticAMD", kAmdTests, true),
    Vendor("CentaurHauls", kCentaurTests, false),
    Vendor("GenuineTMx86", kTransmetaTests, false),
};

}  // namespace

TInstructionSetLevel ComputeInstructionSetLevel(const ICpuidSource& cpuid) {
  if (!cpuid.HasCpuid()) return islPlain;
  const TCpuidRegisters leaf0 = cpuid.Cpuid(0, 0);
  // Twelve bytes without a terminator, hence memcmp below. For Intel ebx, edx and ecx hold "Genu",
  // "ineI" and "ntel".
  char vendor[12];
  std::memcpy(vendor, &leaf0.ebx, 4);
  std::memcpy(vendor + 4, &leaf0.edx, 4);
  std::memcpy(vendor + 8, &leaf0.ecx, 4);

  const TVendorTests* tests = nullptr;
  for (const TVendorTests& v : kVendors) {
    if (std::memcmp(vendor, v.id, 12) == 0) tests = &v;
  }
  if (!tests) return islPlain;  // Cyrix and unknown vendors

  // Registers that are not read count as zero.
  uint32_t regs[4] = {0, 0, 0, 0};
  if (leaf0.eax >= 1) {
    const TCpuidRegisters leaf1 = cpuid.Cpuid(1, 0);
    regs[rLeaf1Edx] = leaf1.edx;
    regs[rLeaf1Ecx] = leaf1.ecx;
  } else if (!tests->readsExtended) {
    return islPlain;
  }
  // Leaf 0x80000000 reports the highest extended leaf, so the next one is read only where it
  // exists.
  if (tests->readsExtended && cpuid.Cpuid(0x80000000u, 0).eax >= 0x80000001u) {
    const TCpuidRegisters ext1 = cpuid.Cpuid(0x80000001u, 0);
    regs[rExtEdx] = ext1.edx;
    regs[rExtEcx] = ext1.ecx;
  }

  TInstructionSetLevel level = islPlain;
  for (size_t i = 0; i < tests->count; ++i) {
    const TLevelTest& t = tests->tests[i];
    // An Intel processor with just edx bits 23, 25 and 26 passes through islMMX and islSSE and
    // stays at islSSE2.
    if ((regs[t.reg] >> t.bit) & 1u) level = t.level;
  }
  return level;
}

TInstructionSetLevel InstructionSetLevel() {
  // A function-local static is initialised once, even when several threads call first.
  static const TInstructionSetLevel level = ComputeInstructionSetLevel(HostCpuidSource());
  return level;
}

}  // namespace zel
