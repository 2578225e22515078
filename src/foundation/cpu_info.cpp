/*
 * Fills one processor record from CPUID answers, a timed run of the cycle counter and the
 * operating system's affinity data. FillCpuInfo reads leaf 0, picks a vendor routine by the
 * twelve-character id, then adds the divider test, the frequency and the processor counts. The
 * vendor routines read through TCpuidReader, which stores answers in the record itself; looking up
 * a leaf that was not read gives zeros, so the order of reads matters. CPUID, clocks and affinity
 * come through two interfaces, so the same steps can run on other sources than the host. CpuInfo
 * does this once and keeps the result.
 */
#include "foundation/cpu_info.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#define ZEL_X86 1
#endif

namespace zel {

namespace {

constexpr bool Bit(uint32_t value, int n) {
  return ((value >> n) & 1u) != 0;
}
// Both ends are inclusive: Bits(0x000306A9, 4, 7) is 0xA. The full 32-bit width has its own branch
// because shifting 1u by 32 is undefined.
constexpr uint32_t Bits(uint32_t value, int low, int high) {
  return (value >> low) & ((high - low >= 31) ? 0xFFFFFFFFu : ((1u << (high - low + 1)) - 1u));
}

// Longer text is cut to capacity - 1 characters. Zeroing the whole tail, not just one byte,
// terminates the text and leaves no remains of a longer earlier name. The capacity must be at
// least 1, or the subtraction wraps.
void SetText(char* dst, size_t capacity, const char* text) {
  const size_t n = strnlen(text, capacity - 1);
  std::memcpy(dst, text, n);
  std::memset(dst + n, 0, capacity - n);
}
template <size_t N>
void SetText(char (&dst)[N], const char* text) {
  SetText(dst, N, text);
}
template <size_t N>
void SetText(char (&dst)[N], const std::string& text) {
  SetText(dst, N, text.c_str());
}

// Twelve characters from three registers, as the vendor texts are laid out.
void RegisterText(char* dst, uint32_t a, uint32_t b, uint32_t c) {
  // Copies the registers as they lie in memory, so on x86 the lowest byte is the first character.
  // Writes exactly 12 bytes and no terminator; the caller provides that.
  std::memcpy(dst, &a, 4);
  std::memcpy(dst + 4, &b, 4);
  std::memcpy(dst + 8, &c, 4);
}

// Reads CPUID through the source and keeps every answer in the record's vendor area.
class TCpuidReader {
 public:
  // Both arguments are held by reference and must outlive the reader.
  TCpuidReader(TCpuInfo& info, const ICpuidSource& source) : info_(info), source_(source) {}

  // A leaf and sub-leaf already in the record is answered from there, so repeated reads cost
  // nothing and agree with each other. Once the table holds CPU_KEPT_LEAVES entries, new answers
  // are still returned but no longer stored, and Kept then gives zeros for them.
  TCpuidRegisters Read(uint32_t leaf, uint32_t subleaf = 0) {
    if (const TCpuidRecord* kept = info_.KeptLeaf(leaf, subleaf)) return kept->regs;
    TCpuidRegisters regs = source_.Cpuid(leaf, subleaf);
    if (info_.KeptLeafCount < CPU_KEPT_LEAVES) {
      info_.KeptLeaves[info_.KeptLeafCount++] = TCpuidRecord{leaf, subleaf, regs};
    }
    return regs;
  }
  // Registers of a leaf read before, zero when it was not.
  TCpuidRegisters Kept(uint32_t leaf) const {
    const TCpuidRecord* kept = info_.KeptLeaf(leaf);
    return kept ? kept->regs : TCpuidRegisters{};
  }
  // Not stored in the record. The instruction faults unless the operating system has enabled it,
  // so ReadAvx tests leaf 1 ECX bit 27 before calling.
  uint64_t Xgetbv(uint32_t index) const { return source_.Xgetbv(index); }

 private:
  TCpuInfo& info_;
  const ICpuidSource& source_;
};

// Stores the raw fields; the extended family and model are not added to the base ones, and the
// name functions compare base values only. For 0x000306A9 the result is stepping 9, model 10,
// family 6 and extended model 3.
void SetSignature(TCpuInfo& info, uint32_t eax) {
  info.ProcessorType = static_cast<uint8_t>(Bits(eax, 12, 13));
  info.Family = static_cast<uint8_t>(Bits(eax, 8, 11));
  info.ExtendedFamily = static_cast<uint8_t>(Bits(eax, 20, 27));
  info.Model = static_cast<uint8_t>(Bits(eax, 4, 7));
  info.ExtendedModel = static_cast<uint8_t>(Bits(eax, 16, 19));
  info.Stepping = static_cast<uint8_t>(Bits(eax, 0, 3));
}

void SetHyperThreading(TCpuInfo& info, const TCpuidRegisters& leaf1) {
  info.HyperThreading = Bit(leaf1.edx, 28);
  // LogicalCores is written only when the flag is set; otherwise it keeps its earlier value. A
  // reported count of 0 is stored as 1.
  if (info.HyperThreading) {
    uint32_t logical = Bits(leaf1.ebx, 16, 23);
    info.LogicalCores = static_cast<uint8_t>(logical == 0 ? 1 : logical);
  }
}

// Leaf 1 signature and features, and leaf 2 when present.
void StandardReading(TCpuidReader& r, TCpuInfo& info, bool withHyperThreading) {
  if (info.MaxStandardLeaf < 1) return;
  TCpuidRegisters leaf1 = r.Read(1);
  SetSignature(info, leaf1.eax);
  info.Features = leaf1.edx;
  if (withHyperThreading) SetHyperThreading(info, leaf1);
  if (info.MaxStandardLeaf >= 2) {
    info.HasCacheInfo = true;
    // The answer is dropped here on purpose: reading stores it in the record, where IntelSteps
    // fetches it with Kept(2) to decode the descriptors.
    r.Read(2);
  }
}

// Highest extended leaf; a processor without extended leaves answers something that is not
// in the 0x8000xxxx range.
void ReadExtendedRange(TCpuidReader& r, TCpuInfo& info) {
  uint32_t max = r.Read(0x80000000).eax;
  // On any other answer MaxExtendedLeaf keeps its reset value, so the later comparisons with it
  // skip the extended leaves. An answer of exactly 0x80000000 also counts as no extended
  // information, since no leaf follows it.
  if ((max & 0xFFFF0000u) == 0x80000000u) info.MaxExtendedLeaf = max;
  info.HasExtendedInfo = info.MaxExtendedLeaf > 0x80000000u;
}

// The brand string of leaves 0x80000002-0x80000004 into CpuName; false when absent or empty.
bool ReadBrandString(TCpuidReader& r, TCpuInfo& info) {
  // The text is spread over three leaves, so the last of them must exist. On false CpuName is left
  // as it was, and most callers then build a name from family and model.
  if (info.MaxExtendedLeaf < 0x80000004u) return false;
  // Three leaves of 16 bytes make 48 characters; the extra zero byte terminates a text that fills
  // them all.
  char brand[49] = {};
  for (uint32_t i = 0; i < 3; ++i) {
    TCpuidRegisters regs = r.Read(0x80000002u + i);
    uint32_t words[4] = {regs.eax, regs.ebx, regs.ecx, regs.edx};
    std::memcpy(brand + 16 * i, words, 16);
  }
  if (brand[0] == '\0') return false;
  SetText(info.CpuName, brand);
  return true;
}

// L1 data and instruction caches from leaf 0x80000005, L2 (and, asked for, L3) from
// 0x80000006, in the layout AMD and VIA share.
void ReadExtendedCaches(TCpuidReader& r, TCpuInfo& info, bool withL3) {
  if (info.MaxExtendedLeaf >= 0x80000005u) {
    info.HasCacheInfo = true;
    TCpuidRegisters l5 = r.Read(0x80000005u);
    // Sizes are in KB. An ECX of 0x40020140 gives 64 KB (top byte 0x40), 2 ways and 64-byte lines;
    // bits 8 to 15 are not used.
    info.L1DataCacheSize = Bits(l5.ecx, 24, 31);
    info.L1DataCacheLineSize = static_cast<uint8_t>(Bits(l5.ecx, 0, 7));
    info.L1DataCacheAssociativity = static_cast<uint8_t>(Bits(l5.ecx, 16, 23));
    info.L1InstructionCacheSize = Bits(l5.edx, 24, 31);
    info.L1InstructionCacheLineSize = static_cast<uint8_t>(Bits(l5.edx, 0, 7));
    info.L1InstructionCacheAssociativity = static_cast<uint8_t>(Bits(l5.edx, 16, 23));
  }
  if (info.MaxExtendedLeaf >= 0x80000006u) {
    TCpuidRegisters l6 = r.Read(0x80000006u);
    info.L2CacheSize = Bits(l6.ecx, 16, 31);
    info.L2CacheLineSize = static_cast<uint8_t>(Bits(l6.ecx, 0, 7));
    // This is the register's 4-bit code stored unchanged, not a count of ways as for the
    // first-level caches above; 6, for example, stands for 8 ways.
    info.L2CacheAssociativity = static_cast<uint8_t>(Bits(l6.ecx, 12, 15));
    if (withL3) {
      // Bits 18-31 count 512 KB units.
      info.L3CacheSize = Bits(l6.edx, 18, 31) * 512;
      info.L3CacheLineSize = static_cast<uint8_t>(Bits(l6.edx, 0, 7));
      info.L3CacheAssociativity = static_cast<uint8_t>(Bits(l6.edx, 12, 15));
    }
  }
}

// The deterministic cache leaves (4 on Intel, 0x8000001D on AMD), one sub-leaf per cache
// until a null type: they describe the caches of processors whose older leaves say nothing
// (leaf 2 answering only "see leaf 4", 0x80000005 left zero). Fill only what is still unknown.
void ReadDeterministicCaches(TCpuidReader& r, TCpuInfo& info, uint32_t leaf) {
  // Ends the loop early once all four sizes are known. A processor without an L3 cache never
  // satisfies that and runs on to the null type.
  auto unknown = [&] {
    return info.L1DataCacheSize == 0 || info.L1InstructionCacheSize == 0 || info.L2CacheSize == 0 ||
           info.L3CacheSize == 0;
  };
  // The bound of 16 sub-leaves ends the loop even if the source never answers with a null type.
  for (uint32_t sub = 0; sub < 16 && unknown(); ++sub) {
    const TCpuidRegisters c = r.Read(leaf, sub);
    const uint32_t type = Bits(c.eax, 0, 4);  // 1 data, 2 instruction, 3 unified
    if (type == 0) break;
    const uint32_t level = Bits(c.eax, 5, 7);
    // The registers hold each quantity minus one. EBX 0x01C0003F with ECX 63 means 8 ways, 1
    // partition, 64-byte lines and 64 sets: 8 * 1 * 64 * 64 = 32768 bytes, stored as 32 KB.
    const uint64_t ways = Bits(c.ebx, 22, 31) + 1u;
    const uint64_t partitions = Bits(c.ebx, 12, 21) + 1u;
    const uint64_t line = Bits(c.ebx, 0, 11) + 1u;
    // Widened before the addition, so an ECX of 0xFFFFFFFF does not wrap to 0 sets.
    const uint64_t sets = uint64_t{c.ecx} + 1u;
    const auto kb = static_cast<uint32_t>(std::min<uint64_t>(ways * partitions * line * sets / 1024, UINT32_MAX));
    // Line size and ways go into one-byte fields, so larger values are held at 255 instead of
    // losing their high bits; 256 would otherwise become 0.
    const auto lineSize = static_cast<uint8_t>(std::min<uint64_t>(line, 255));
    const auto associativity = static_cast<uint8_t>(std::min<uint64_t>(ways, 255));
    // The size alone decides whether a cache is unknown. Line size and ways are replaced together
    // with it, so the three values of one cache come from the same leaf.
    auto fill = [&](uint32_t& size, uint8_t& lineOut, uint8_t& waysOut) {
      if (size != 0) return;
      size = kb;
      lineOut = lineSize;
      waysOut = associativity;
    };
    if (level == 1 && type == 1) {
      fill(info.L1DataCacheSize, info.L1DataCacheLineSize, info.L1DataCacheAssociativity);
    } else if (level == 1 && type == 2) {
      fill(info.L1InstructionCacheSize, info.L1InstructionCacheLineSize, info.L1InstructionCacheAssociativity);
    } else if (level == 2 && type != 2) {
      // Levels 2 and 3 take data and unified caches; a cache for instructions only is left out.
      fill(info.L2CacheSize, info.L2CacheLineSize, info.L2CacheAssociativity);
    } else if (level == 3 && type != 2) {
      fill(info.L3CacheSize, info.L3CacheLineSize, info.L3CacheAssociativity);
    }
    // Set for any cache that was reported, even one whose values were already known or whose level
    // has no field in the record.
    info.HasCacheInfo = true;
  }
}

// SSE to SSE4.2 from leaf 1; the bits are the same on every vendor that has them.
TSseSupport LeafOneSse(const TCpuidRegisters& leaf1) {
  // One feature flag: the register it is in (ECX or EDX), its bit there, and the member to set.
  struct TRow {
    bool inEcx;
    int bit;
    TSseFeature feature;
  };
  static constexpr TRow kRows[] = {
      {false, 25, sfSSE}, {false, 26, sfSSE2}, {true, 0, sfSSE3},
      {true, 9, sfSSSE3}, {true, 19, sfSSE41}, {true, 20, sfSSE42},
  };
  TSseSupport set = 0;
  for (const TRow& row : kRows) {
    if (Bit(row.inEcx ? leaf1.ecx : leaf1.edx, row.bit)) set |= SseBit(row.feature);
  }
  return set;
}

// AVX (only with the operating system saving the YMM state), AVX2, BMI1 and BMI2.
void ReadAvx(TCpuidReader& r, TCpuInfo& info, const TCpuidRegisters& leaf1, bool leaf7Present) {
  // Without the AVX bit the function ends here, so BMI1 and BMI2 are reported only on processors
  // that also announce AVX.
  if (!Bit(leaf1.ecx, 28)) return;
  // Bit 27 says the operating system has enabled XGETBV; running the instruction without it would
  // fault. If the bit is clear, Xcr0 keeps its reset value and AVX is not reported.
  if (Bit(leaf1.ecx, 27)) {
    info.Xcr0 = r.Xgetbv(0);
    // Both the SSE and the YMM state must be enabled, or AVX instructions fault.
    if ((info.Xcr0 & 6u) == 6u) info.SseSupport |= SseBit(sfAVX);
  }
  if (!leaf7Present) return;
  TCpuidRegisters leaf7 = r.Read(7, 0);
  // Depends on the AVX decision above: AVX2 uses the same YMM registers, so a processor that has
  // it still does not get the flag when the system does not save them.
  if (Bit(leaf7.ebx, 5) && info.HasSse(sfAVX)) info.SseSupport |= SseBit(sfAVX2);
  // The BMI instructions work on general registers and need no YMM state, so only the processor's
  // own bits count. BMI2 is reported only together with BMI1.
  if (Bit(leaf7.ebx, 3)) {
    info.SseSupport |= SseBit(sfBMI1);
    if (Bit(leaf7.ebx, 8)) info.SseSupport |= SseBit(sfBMI2);
  }
}

// Intel's leaf-2 cache and TLB descriptors.
enum TCacheKind : uint8_t {
  ckInstructionTlb,
  ckDataTlb,
  ckL1Instruction,
  ckL1Data,
  ckL2,
  ckSharedTlb,
  ckL3,
  ckTrace,
  ckNone,
};

struct TCacheDescriptor {
  uint8_t descriptor;
  TCacheKind kind;
  uint32_t size;          // KB for caches, entries for TLBs, K micro-ops for trace caches
  uint8_t associativity;  // ways, 0xFF fully associative
  uint8_t lineSize;       // bytes
  uint8_t linesPerSector;
};

constexpr uint8_t FULL = 0xFF;

// FindIntelDescriptor scans from the top and takes the first match, so the rows need no order, but
// a second row for the same descriptor byte would never be used.
constexpr TCacheDescriptor kIntelDescriptors[] = {
    {0x01, ckInstructionTlb, 32, 4, 0, 0},
    {0x02, ckInstructionTlb, 2, FULL, 0, 0},
    {0x03, ckDataTlb, 64, 4, 0, 0},
    {0x04, ckDataTlb, 8, 4, 0, 0},
    {0x05, ckDataTlb, 32, 4, 0, 0},
    {0x06, ckL1Instruction, 8, 4, 32, 0},
    {0x08, ckL1Instruction, 16, 4, 32, 0},
    {0x09, ckL1Instruction, 32, 4, 64, 0},
    {0x0A, ckL1Data, 8, 2, 32, 0},
    {0x0B, ckInstructionTlb, 4, 4, 0, 0},
    {0x0C, ckL1Data, 16, 4, 32, 0},
    {0x0D, ckL1Data, 16, 4, 64, 0},
    {0x0E, ckL1Data, 24, 6, 64, 0},
    {0x1D, ckL2, 128, 2, 64, 0},
    {0x21, ckL2, 256, 8, 64, 0},
    {0x22, ckL3, 512, 4, 64, 2},
    {0x23, ckL3, 1024, 8, 64, 2},
    {0x24, ckL2, 1024, 16, 64, 0},
    {0x25, ckL3, 2048, 8, 64, 2},
    {0x29, ckL3, 4096, 8, 64, 2},
    {0x2C, ckL1Data, 32, 8, 64, 0},
    {0x30, ckL1Instruction, 32, 8, 64, 0},
    {0x40, ckNone, 0, 0, 0, 0},
    {0x41, ckL2, 128, 4, 32, 0},
    {0x42, ckL2, 256, 4, 32, 0},
    {0x43, ckL2, 512, 4, 32, 0},
    {0x44, ckL2, 1024, 4, 32, 0},
    {0x45, ckL2, 2048, 4, 32, 0},
    {0x46, ckL3, 4096, 4, 64, 0},
    {0x47, ckL3, 8192, 8, 64, 0},
    {0x48, ckL2, 3072, 12, 64, 0},
    {0x49, ckL2, 4096, 16, 64, 0},
    {0x4A, ckL3, 6144, 12, 64, 0},
    {0x4B, ckL3, 8192, 16, 64, 0},
    {0x4C, ckL3, 12288, 12, 64, 0},
    {0x4D, ckL3, 16384, 16, 64, 0},
    {0x4E, ckL2, 6144, 24, 64, 0},
    {0x4F, ckInstructionTlb, 32, 0, 0, 0},
    {0x50, ckInstructionTlb, 64, 0, 0, 0},
    {0x51, ckInstructionTlb, 128, 0, 0, 0},
    {0x52, ckInstructionTlb, 256, 0, 0, 0},
    {0x55, ckInstructionTlb, 7, FULL, 0, 0},
    {0x56, ckDataTlb, 16, 4, 0, 0},
    {0x57, ckDataTlb, 16, 4, 0, 0},
    {0x59, ckDataTlb, 16, FULL, 0, 0},
    {0x5A, ckDataTlb, 32, 4, 0, 0},
    {0x5B, ckDataTlb, 64, 0, 0, 0},
    {0x5C, ckDataTlb, 128, 0, 0, 0},
    {0x5D, ckDataTlb, 256, 0, 0, 0},
    {0x60, ckL1Data, 16, 8, 64, 0},
    {0x61, ckInstructionTlb, 48, FULL, 0, 0},
    {0x63, ckDataTlb, 32, 4, 0, 0},
    {0x64, ckDataTlb, 512, 4, 0, 0},
    {0x66, ckL1Data, 8, 4, 64, 0},
    {0x67, ckL1Data, 16, 4, 64, 0},
    {0x68, ckL1Data, 32, 4, 64, 0},
    {0x6A, ckDataTlb, 64, 8, 0, 0},
    {0x6B, ckDataTlb, 256, 8, 0, 0},
    {0x6C, ckDataTlb, 128, 8, 0, 0},
    {0x6D, ckDataTlb, 16, FULL, 0, 0},
    {0x70, ckTrace, 12, 8, 0, 0},
    {0x71, ckTrace, 16, 8, 0, 0},
    {0x72, ckTrace, 32, 8, 0, 0},
    {0x76, ckInstructionTlb, 8, FULL, 0, 0},
    {0x78, ckL2, 1024, 4, 64, 0},
    {0x79, ckL2, 128, 8, 64, 2},
    {0x7A, ckL2, 256, 8, 64, 2},
    {0x7B, ckL2, 512, 8, 64, 2},
    {0x7C, ckL2, 1024, 8, 64, 2},
    {0x7D, ckL2, 2048, 8, 64, 0},
    {0x7F, ckL2, 512, 2, 64, 0},
    {0x80, ckL2, 512, 8, 64, 0},
    {0x82, ckL2, 256, 8, 32, 0},
    {0x83, ckL2, 512, 8, 32, 0},
    {0x84, ckL2, 1024, 8, 32, 0},
    {0x85, ckL2, 2048, 8, 32, 0},
    {0x86, ckL2, 512, 4, 64, 0},
    {0x87, ckL2, 1024, 8, 64, 0},
    {0xA0, ckDataTlb, 32, FULL, 0, 0},
    {0xB0, ckInstructionTlb, 128, 4, 0, 0},
    {0xB1, ckInstructionTlb, 8, 4, 0, 0},
    {0xB2, ckInstructionTlb, 64, 4, 0, 0},
    {0xB3, ckDataTlb, 128, 4, 0, 0},
    {0xB4, ckDataTlb, 256, 4, 0, 0},
    {0xB5, ckInstructionTlb, 64, 8, 0, 0},
    {0xB6, ckInstructionTlb, 128, 8, 0, 0},
    {0xBA, ckDataTlb, 64, 4, 0, 0},
    {0xC0, ckDataTlb, 8, 4, 0, 0},
    {0xC1, ckSharedTlb, 1024, 8, 0, 0},
    {0xC2, ckDataTlb, 16, 4, 0, 0},
    {0xC3, ckSharedTlb, 1536, 6, 0, 0},
    {0xC4, ckDataTlb, 32, 4, 0, 0},
    {0xCA, ckSharedTlb, 512, 4, 0, 0},
    {0xD0, ckL3, 512, 4, 64, 0},
    {0xD1, ckL3, 1024, 4, 64, 0},
    {0xD2, ckL3, 2048, 4, 64, 0},
    {0xD6, ckL3, 1024, 8, 64, 0},
    {0xD7, ckL3, 2048, 8, 64, 0},
    {0xD8, ckL3, 4096, 8, 64, 0},
    {0xDC, ckL3, 1536, 12, 64, 0},
    {0xDD, ckL3, 3072, 12, 64, 0},
    {0xDE, ckL3, 6144, 12, 64, 0},
    {0xE2, ckL3, 2048, 16, 64, 0},
    {0xE3, ckL3, 4096, 16, 64, 0},
    {0xE4, ckL3, 8192, 16, 64, 0},
    {0xEA, ckL3, 12288, 24, 64, 0},
    {0xEB, ckL3, 18432, 24, 64, 0},
    {0xEC, ckL3, 24576, 24, 64, 0},
    {0xF0, ckNone, 0, 0, 0, 0},
    {0xF1, ckNone, 0, 0, 0, 0},
    {0xFF, ckNone, 0, 0, 0, 0},
};

const TCacheDescriptor* FindIntelDescriptor(uint8_t descriptor) {
  for (const TCacheDescriptor& row : kIntelDescriptors) {
    if (row.descriptor == descriptor) return &row;
  }
  return nullptr;
}

// Adds up the sizes of descriptors of the same kind, while line size and ways come from the last
// one seen. An EAX of 0x2C307D01 skips the low byte 0x01, then 0x7D adds 2048 KB of L2, 0x30 adds
// 32 KB of L1 instruction cache and 0x2C adds 32 KB of L1 data cache. The sums start from what the
// record already holds, so a second call on the same record would double them.
void AddIntelDescriptors(TCpuInfo& info, const TCpuidRegisters& leaf2, bool l2FromDescriptors) {
  const uint32_t regs[4] = {leaf2.eax, leaf2.ebx, leaf2.ecx, leaf2.edx};
  for (int r = 0; r < 4; ++r) {
    // A register with bit 31 set holds no descriptors; the low byte of EAX is a repeat count.
    if (Bit(regs[r], 31)) continue;
    for (int b = (r == 0 ? 1 : 0); b < 4; ++b) {
      uint8_t byte = static_cast<uint8_t>(regs[r] >> (8 * b));
      if (byte == 0) continue;
      const TCacheDescriptor* d = FindIntelDescriptor(byte);
      // Bytes missing from the table are skipped, so a new descriptor costs only its own
      // information.
      if (!d) continue;
      switch (d->kind) {
        case ckL1Instruction:
          info.L1InstructionCacheSize += d->size;
          info.L1InstructionCacheLineSize = d->lineSize;
          info.L1InstructionCacheAssociativity = d->associativity;
          break;
        case ckL1Data:
          info.L1DataCacheSize += d->size;
          info.L1DataCacheLineSize = d->lineSize;
          info.L1DataCacheAssociativity = d->associativity;
          break;
        case ckL2:
          // False when leaf 0x80000006 has already given the L2 size; adding the descriptor would
          // count the same cache twice.
          if (l2FromDescriptors) {
            info.L2CacheSize += d->size;
            info.L2CacheLineSize = d->lineSize;
            info.L2CacheAssociativity = d->associativity;
          }
          break;
        case ckL3:
          info.L3CacheSize += d->size;
          info.L3CacheLineSize = d->lineSize;
          info.L3CacheAssociativity = d->associativity;
          info.L3LinesPerSector = d->linesPerSector;
          break;
        default:
          break;
      }
    }
  }
}

// The fallback name when the processor gives no brand string. It reads the L2 size in KB, so the
// cache fields must be filled before the call.
std::string IntelName(const TCpuInfo& info, uint8_t brandIndex) {
  const uint32_t l2 = info.L2CacheSize;
  switch (info.Family) {
    case 4:
      switch (info.Model) {
        case 1:
          return "Intel 486DX Processor";
        case 2:
          return "Intel 486SX Processor";
        case 3:
          return "Intel DX2 Processor";
        case 5:
          return "Intel SX2 Processor";
        case 7:
          return "Write-Back Enhanced Intel DX2 Processor";
        case 8:
          return "Intel DX4 Processor";
        default:
          return "Intel 486 Processor";
      }
    case 5:
      return "Pentium";
    case 6:
      switch (info.Model) {
        case 1:
          return "Pentium Pro";
        case 3:
          return "Pentium II";
        // Family 6 models 5 and 6 are told apart by L2 size: model 5 with 512 KB is a Pentium II,
        // with 2048 KB a Pentium II Xeon, and with none a Celeron.
        case 5:
          if (l2 == 1024 || l2 == 2048) return "Pentium II Xeon";
          return l2 == 0 ? "Celeron" : "Pentium II";
        case 6:
          return (l2 == 128 || l2 == 0) ? "Celeron" : "Pentium II";
        case 7:
          return (l2 == 1024 || l2 == 2048) ? "Pentium III Xeon" : "Pentium III";
        // Here the brand index, the low byte of leaf 1 EBX, decides instead of the cache size.
        case 8:
          if (brandIndex == 1) return "Celeron";
          return brandIndex == 3 ? "Pentium III Xeon" : "Pentium III";
        case 10:
          return "Pentium III Xeon";
        case 11:
          return "Pentium III";
        default:
          return fmt::format("P6 (Model {})", info.Model);
      }
    case 15:
      if (brandIndex == 1) return "Celeron";
      return brandIndex == 14 ? "Xeon" : "Pentium 4";
    default:
      return fmt::format("P{}", info.Family);
  }
}

std::string AmdName(const TCpuInfo& info) {
  switch (info.Family) {
    case 4:
      return "Am486(R) or Am5x86";
    case 5:
      // Models 4 and 5 lie between the two tested ranges and get the general form, such as "AMD
      // (Model 4)".
      if (info.Model <= 3) return fmt::format("AMD-K5 (Model {})", info.Model);
      if (info.Model >= 6 && info.Model <= 9) return "AMD-K6";
      return fmt::format("AMD (Model {})", info.Model);
    case 6:
      switch (info.Model) {
        case 3:
        case 7:
          return "AMD Duron";
        case 1:
        case 2:
        case 4:
        case 6:
        case 8:
        case 10:
          return "AMD Athlon";
        default:
          return fmt::format("AMD (Model {})", info.Model);
      }
    case 8:
      return "";
    default:
      return "Unknown AMD Chip";
  }
}

// The tests run from special to general: family 5 with a model other than 2 or 4 falls through to
// "5x86".
std::string CyrixName(const TCpuInfo& info) {
  if (info.Family == 4) return "Cyrix MediaGX";
  if (info.Family == 5 && info.Model == 2) return "Cyrix 6x86";
  if (info.Family == 5 && info.Model == 4) return "Cyrix GXm";
  if (info.Family == 6) return "6x86MX";
  return fmt::format("{}x86", info.Family);
}

// Cache data is gathered in order of preference: the L2 values of leaf 0x80000006, then the leaf 2
// descriptors, then leaf 4 for sizes still zero. The name comes after them because IntelName looks
// at the L2 size, and the feature flags come last, from leaves read earlier.
void IntelSteps(TCpuidReader& r, TCpuInfo& info) {
  info.CpuType = ctIntel;
  SetText(info.Manufacturer, "Intel");
  StandardReading(r, info, true);
  if (info.MaxStandardLeaf > 3) {
    // The field holds the highest core number, so 3 means 4 cores. The answer stays in the record,
    // and ReadDeterministicCaches gets sub-leaf 0 from there.
    info.PhysicalCores = static_cast<uint8_t>(Bits(r.Read(4, 0).eax, 26, 31) + 1);
  }
  if (info.MaxStandardLeaf > 5) r.Read(6);
  ReadExtendedRange(r, info);
  bool brand = false;
  // Stays 0 when the leaf does not exist, which lets the leaf 2 descriptors supply the L2 size.
  uint32_t l2Ecx = 0;
  if (info.HasExtendedInfo) {
    // Read now so that Kept(0x80000001) near the end of this function finds it; without this read,
    // Is64Bit and HasNx would come out false.
    r.Read(0x80000001u);
    brand = ReadBrandString(r, info);
    if (info.MaxExtendedLeaf >= 0x80000006u) {
      l2Ecx = r.Read(0x80000006u).ecx;
      info.L2CacheSize = Bits(l2Ecx, 16, 31);
      info.L2CacheLineSize = static_cast<uint8_t>(Bits(l2Ecx, 0, 7));
      info.L2CacheAssociativity = static_cast<uint8_t>(Bits(l2Ecx, 12, 15));
    }
    if (info.MaxExtendedLeaf >= 0x80000008u) r.Read(0x80000008u);
  }
  if (info.HasCacheInfo) AddIntelDescriptors(info, r.Kept(2), l2Ecx == 0);
  if (info.MaxStandardLeaf >= 4) ReadDeterministicCaches(r, info, 4);

  const TCpuidRegisters leaf1 = r.Kept(1);
  if (!brand) SetText(info.CpuName, IntelName(info, static_cast<uint8_t>(leaf1.ebx)));

  info.HasAes = Bit(leaf1.ecx, 25);
  info.HasMmx = Bit(leaf1.edx, 23);
  info.HasFma = Bit(leaf1.ecx, 12);
  // Assigns the whole set, so it must come before ReadAvx, which only adds members to it.
  info.SseSupport = LeafOneSse(leaf1);
  ReadAvx(r, info, leaf1, info.MaxStandardLeaf > 6);
  if (info.HasExtendedInfo) {
    const TCpuidRegisters ext1 = r.Kept(0x80000001u);
    info.Is64Bit = Bit(ext1.edx, 29);
    info.HasNx = Bit(ext1.edx, 20);
  }
}

// With extended leaves the signature comes from leaf 0x80000001; without them StandardReading
// takes it from leaf 1 and also reads leaf 2. Leaf 1 is read first in either case, because the
// features and the logical processor count come from it.
void AmdSteps(TCpuidReader& r, TCpuInfo& info) {
  info.CpuType = ctAmd;
  SetText(info.Manufacturer, "AMD");
  if (info.MaxStandardLeaf >= 1) {
    TCpuidRegisters leaf1 = r.Read(1);
    info.Features = leaf1.edx;
    SetHyperThreading(info, leaf1);
  }
  ReadExtendedRange(r, info);
  bool brand = false;
  if (info.HasExtendedInfo) {
    SetSignature(info, r.Read(0x80000001u).eax);
    brand = ReadBrandString(r, info);
    ReadExtendedCaches(r, info, true);
    // Cache topology extensions: the bit of leaf 0x80000001 ECX says leaf 0x8000001D exists.
    if (info.MaxExtendedLeaf >= 0x8000001Du && Bit(r.Kept(0x80000001u).ecx, 22))
      ReadDeterministicCaches(r, info, 0x8000001Du);
    if (info.MaxExtendedLeaf >= 0x80000007u) r.Read(0x80000007u);
    if (info.MaxExtendedLeaf >= 0x80000008u) {
      // The field holds the core count minus one, so 7 is stored as 8 cores.
      info.PhysicalCores = static_cast<uint8_t>(Bits(r.Read(0x80000008u).ecx, 0, 7) + 1);
    }
  } else {
    // Leaf 1 was read above and is answered from the record; what this adds is the signature and
    // leaf 2.
    StandardReading(r, info, true);
  }
  if (!brand) SetText(info.CpuName, AmdName(info));

  const TCpuidRegisters leaf1 = r.Kept(1);
  info.HasAes = Bit(leaf1.ecx, 25);
  info.HasMmx = Bit(leaf1.edx, 23);
  if (info.HasExtendedInfo) {
    const TCpuidRegisters ext1 = r.Kept(0x80000001u);
    info.HasExtendedMmx = Bit(ext1.edx, 22);
    info.Has3DNow = Bit(ext1.edx, 31);
    info.HasExtended3DNow = Bit(ext1.edx, 30);
    info.HasTbm = Bit(ext1.ecx, 21);
    info.HasXop = Bit(ext1.ecx, 11);
    info.HasFma4 = Bit(ext1.ecx, 16);
    info.Is64Bit = Bit(ext1.edx, 29);
    info.HasNx = Bit(ext1.edx, 20);
    // Starts the set afresh; SSE4A and the AVX group are added after it and would be lost if this
    // line came later.
    info.SseSupport = LeafOneSse(leaf1);
    if (Bit(ext1.ecx, 6)) info.SseSupport |= SseBit(sfSSE4A);
    ReadAvx(r, info, leaf1, true);
  } else {
    // On processors without extended leaves, members beyond SSE3 are masked out and ReadAvx is not
    // called.
    info.SseSupport = LeafOneSse(leaf1) & (SseBit(sfSSE) | SseBit(sfSSE2) | SseBit(sfSSE3));
  }
}

// Signature and features both come from leaf 0x80000001 when extended leaves exist, and leaf 1 is
// then not read at all. Only without them does StandardReading fill these fields from leaf 1.
void CyrixSteps(TCpuidReader& r, TCpuInfo& info) {
  info.CpuType = ctCyrix;
  SetText(info.Manufacturer, "Cyrix");
  ReadExtendedRange(r, info);
  bool brand = false;
  if (info.HasExtendedInfo) {
    TCpuidRegisters ext1 = r.Read(0x80000001u);
    info.ProcessorType = static_cast<uint8_t>(Bits(ext1.eax, 12, 15));
    info.Family = static_cast<uint8_t>(Bits(ext1.eax, 8, 11));
    info.Model = static_cast<uint8_t>(Bits(ext1.eax, 4, 7));
    info.Stepping = static_cast<uint8_t>(Bits(ext1.eax, 0, 3));
    info.Features = ext1.edx;
    brand = ReadBrandString(r, info);
    if (info.MaxExtendedLeaf >= 0x80000005u) {
      info.HasCacheInfo = true;
      // Only stored in the record: the registers are not decoded into the cache size fields here.
      r.Read(0x80000005u);
    }
  } else {
    StandardReading(r, info, false);
  }
  if (!brand) SetText(info.CpuName, CyrixName(info));
}

// The leaf 1 signature is stored first and then replaced by that of leaf 0x80000001 if the latter
// is not zero. ExtendedFamily and ExtendedModel are not replaced and remain those of leaf 1.
void ViaSteps(TCpuidReader& r, TCpuInfo& info) {
  info.CpuType = ctVia;
  SetText(info.Manufacturer, "Via");
  // Leaf 1 is read in every case: the feature flags come from it.
  StandardReading(r, info, false);
  ReadExtendedRange(r, info);
  bool brand = false;
  if (info.HasExtendedInfo) {
    // Later models leave the signature of leaf 0x80000001 empty.
    uint32_t eax = r.Read(0x80000001u).eax;
    if (eax != 0) {
      info.ProcessorType = static_cast<uint8_t>(Bits(eax, 12, 13));
      info.Family = static_cast<uint8_t>(Bits(eax, 8, 11));
      info.Model = static_cast<uint8_t>(Bits(eax, 4, 7));
      info.Stepping = static_cast<uint8_t>(Bits(eax, 0, 3));
    }
    brand = ReadBrandString(r, info);
    ReadExtendedCaches(r, info, false);
    // A separate leaf range of this vendor, tested like the extended one: the answer must itself
    // lie in 0xC000xxxx before the next leaf is read. Both answers are only stored.
    uint32_t maxCentaur = r.Read(0xC0000000u).eax;
    if ((maxCentaur & 0xFFFF0000u) == 0xC0000000u && maxCentaur >= 0xC0000001u) r.Read(0xC0000001u);
  }
  if (!brand) SetText(info.CpuName, "C3");

  const TCpuidRegisters leaf1 = r.Kept(1);
  info.HasMmx = Bit(leaf1.edx, 23);
  info.Has3DNow = Bit(leaf1.edx, 31);
  info.SseSupport = LeafOneSse(leaf1);
}

// CpuName is written in stages, each replacing the last: first the text in leaf 0x80000000, then
// the brand string if there is one, or "Crusoe" if there are no extended leaves.
void TransmetaSteps(TCpuidReader& r, TCpuInfo& info) {
  info.CpuType = ctTransmeta;
  SetText(info.Manufacturer, "Transmeta");
  StandardReading(r, info, false);
  TCpuidRegisters ext0 = r.Read(0x80000000u);
  // One byte more than RegisterText writes, zeroed, so the text is terminated.
  char text[13] = {};
  RegisterText(text, ext0.ebx, ext0.edx, ext0.ecx);
  SetText(info.CpuName, text);
  ReadExtendedRange(r, info);
  if (info.HasExtendedInfo) {
    r.Read(0x80000001u);
    ReadBrandString(r, info);
    ReadExtendedCaches(r, info, false);
  } else {
    SetText(info.CpuName, "Crusoe");
  }
  uint32_t maxTransmeta = r.Read(0x80860000u).eax;
  if ((maxTransmeta & 0xFFFF0000u) == 0x80860000u) {
    // Stops at the highest leaf the processor reports: a maximum of 0x80860003 reads three leaves.
    // The answers are only stored, and the next line needs the one of 0x80860001.
    for (uint32_t leaf = 0x80860001u; leaf <= 0x80860006u && leaf <= maxTransmeta; ++leaf) r.Read(leaf);
    if (maxTransmeta >= 0x80860007u && Bit(r.Kept(0x80860001u).edx, 1)) r.Read(0x80860007u);
  }
  info.HasMmx = Bit(r.Kept(1).edx, 23);
}

// x - (x / y) * y on the floating-point unit, which a flawed divider gets visibly wrong.
bool DivisionCorrect() {
  // Volatile makes the division happen at run time on this processor; with plain constants the
  // compiler could work out the result itself and the test would prove nothing.
  volatile long double x = 2658955.0L;
  volatile long double y = static_cast<long double>(3.141592653589793);
  long double rest = x - (x / y) * y;
  return rest < 1.0L;
}

#ifdef ZEL_X86
class THostCpuidSource final : public ICpuidSource {
 public:
  bool HasCpuid() const override {
#ifdef __x86_64__
    return true;  // every 64-bit processor has it
#else
    return __get_cpuid_max(0, nullptr) != 0;  // the EFLAGS.ID test
#endif
  }
  TCpuidRegisters Cpuid(uint32_t leaf, uint32_t subleaf) const override {
    TCpuidRegisters r;
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
  }
  uint64_t Xgetbv(uint32_t index) const override {
    uint32_t low = 0, high = 0;
    // The 64-bit result comes back split, the high half in EDX and the low half in EAX, with the
    // register index passed in ECX.
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(index));
    return (static_cast<uint64_t>(high) << 32) | low;
  }
};
#else
// On other processors HasCpuid is false, so FillCpuInfo returns before it would use the other two
// functions; their zeros only complete the interface.
class THostCpuidSource final : public ICpuidSource {
 public:
  bool HasCpuid() const override { return false; }
  TCpuidRegisters Cpuid(uint32_t, uint32_t) const override { return {}; }
  uint64_t Xgetbv(uint32_t) const override { return 0; }
};
#endif

class THostCpuEnvironment final : public ICpuEnvironment {
 public:
  // Counter returns nanoseconds, so the rate is 10^9 per second whatever the clock's resolution.
  // The clock_getres call only tests that the clock exists; 0 tells MeasureCpuFrequency not to
  // measure.
  int64_t CounterFrequency() override {
    timespec ts;
    return clock_getres(CLOCK_MONOTONIC, &ts) == 0 ? 1000000000 : 0;
  }
  int64_t Counter() override {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Widened before multiplying, so the product is computed in 64 bits even where time_t is
    // narrower.
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  }
  uint64_t ReadTsc() override {
#ifdef ZEL_X86
    return __rdtsc();
#else
    return 0;
#endif
  }
  bool ReadAffinity(TCpuAffinity& affinity) override {
    // The set grows until the kernel accepts its size, so machines with more processors than
    // a default cpu_set_t holds are counted in full.
    for (int cpus = CPU_SETSIZE; cpus <= (1 << 20); cpus *= 2) {
      cpu_set_t* set = CPU_ALLOC(cpus);
      if (!set) return false;
      const size_t bytes = CPU_ALLOC_SIZE(cpus);
      CPU_ZERO_S(bytes, set);
      // Process id 0 asks about the calling thread. The kernel answers EINVAL when the set is
      // smaller than its own mask; only that error leads to another round with a set twice as
      // large.
      if (sched_getaffinity(0, bytes, set) == 0) {
        affinity.ProcessCount = static_cast<uint32_t>(CPU_COUNT_S(bytes, set));
        affinity.ProcessMask = 0;
        // The mask has room for the first 64 processors only, while ProcessCount includes all of
        // them, so on larger machines the count can exceed the number of set bits.
        for (int i = 0; i < 64 && i < cpus; ++i) {
          if (CPU_ISSET_S(i, bytes, set)) affinity.ProcessMask |= uint64_t{1} << i;
        }
        CPU_FREE(set);
        long online = sysconf(_SC_NPROCESSORS_ONLN);
        affinity.SystemCount = online > 0 ? static_cast<uint32_t>(online) : affinity.ProcessCount;
        // Keeps the system count from falling below the number of processors this process may use.
        affinity.SystemCount = std::max(affinity.SystemCount, affinity.ProcessCount);
        // Derived from the count, not from processor numbers: 12 processors give 0xFFF. From 64 on
        // the mask is all ones, because a shift by 64 is undefined.
        affinity.SystemMask =
            affinity.SystemCount >= 64 ? ~uint64_t{0} : (uint64_t{1} << affinity.SystemCount) - 1;
        return true;
      }
      CPU_FREE(set);
      if (errno != EINVAL) return false;
    }
    return false;
  }
};

}  // namespace

// The pointer leads into this record, so it is good only while the record lives and is not filled
// again. Null means the leaf was not read or did not fit in the table.
const TCpuidRecord* TCpuInfo::KeptLeaf(uint32_t leaf, uint32_t subleaf) const {
  for (int i = 0; i < KeptLeafCount; ++i) {
    if (KeptLeaves[i].leaf == leaf && KeptLeaves[i].subleaf == subleaf) return &KeptLeaves[i];
  }
  return nullptr;
}

const ICpuidSource& HostCpuidSource() {
  static const THostCpuidSource source;
  return source;
}

ICpuEnvironment& HostCpuEnvironment() {
  static THostCpuEnvironment environment;
  return environment;
}

// Moves the last two digits to the nearest grid value, with ties going up. 2667 has remainder 67,
// which is 1 above 66 and 13 below 80, so the result is 2666; 2395 lies midway between 90 and 100
// and becomes 2400.
int64_t RoundToNominalMHz(int64_t mhz) {
  // 0 and 100 are included so that each remainder from 0 to 99 has a neighbour on both sides.
  static constexpr int64_t kGrid[] = {0, 20, 33, 50, 60, 66, 80, 90, 100};
  const int64_t r = mhz % 100;
  for (size_t i = 1; i < std::size(kGrid); ++i) {
    const int64_t g = kGrid[i];
    if (r < g) {
      const int64_t p = kGrid[i - 1];
      return (r - p < g - r) ? mhz - (r - p) : mhz + (g - r);
    }
  }
  return mhz;
}

// Counts processor cycles over short spans of a clock of known rate, for at most 20 rounds, and
// stops early once three rounds in a row agree. The result is the average over all rounds,
// including those before the agreement. A missing or stalled counter gives a default
// TCpuFrequency.
TCpuFrequency MeasureCpuFrequency(ICpuEnvironment& env) {
  TCpuFrequency result;
  const int64_t frequency = env.CounterFrequency();
  if (frequency <= 0) return result;
  // A settling wait and a measuring span of 5 and 100 microseconds (50 and 1000 ticks of a
  // 10 MHz counter); a finer counter counts more ticks for the same spans.
  const int64_t settleTicks = std::max<int64_t>(50, frequency / 200000);
  // For the host's counter of 10^9 ticks per second this is 100000 ticks, with 5000 to settle; the
  // fixed minimum applies to counters slower than 10 MHz.
  const int64_t spanTicks = std::max<int64_t>(1000, frequency / 10000);
  // A counter that stops advancing ends the measurement instead of hanging start-up.
  constexpr int64_t kMaxSpins = 10000000;

  double totalCycles = 0;
  double totalMicroseconds = 0;
  int64_t totalTicks = 0;
  int64_t last[3] = {0, 0, 0};
  for (int round = 0; round < 20; ++round) {
    int64_t start = env.Counter();
    int64_t now = start;
    uint64_t tscStart = 0;
    // Shared by both waits of a round and started again for the next one.
    int64_t spins = 0;
    do {
      // Both waits read the clock first and the cycle counter right after it, so the small delay
      // between the two readings is about the same at both ends of the span and largely cancels
      // out.
      now = env.Counter();
      tscStart = env.ReadTsc();
    } while (now - start < settleTicks && ++spins < kMaxSpins);
    // The span starts at the clock reading that belongs to tscStart, not at the beginning of the
    // settling wait, so ticks and cycles cover the same time.
    start = now;
    uint64_t tscEnd = tscStart;
    do {
      now = env.Counter();
      tscEnd = env.ReadTsc();
    } while (now - start < spanTicks && ++spins < kMaxSpins);
    // Drops the totals of earlier rounds too, so a stalled counter gives no partial result.
    if (spins >= kMaxSpins) return TCpuFrequency{};

    const int64_t ticks = now - start;
    // The unsigned subtraction stays correct if the cycle counter wraps once between the readings.
    const double cycles = static_cast<double>(tscEnd - tscStart);
    const double microseconds = static_cast<double>(ticks) * 1e6 / static_cast<double>(frequency);
    const int64_t mhz = microseconds > 0 ? std::llround(cycles / microseconds) : INT64_MAX;
    totalCycles += cycles;
    totalMicroseconds += microseconds;
    totalTicks += ticks;
    last[0] = last[1];
    last[1] = last[2];
    last[2] = mhz;
    // Before the third round the window still holds initial zeros.
    if (round >= 2) {
      const int64_t sum = last[0] + last[1] + last[2];
      // Comparing 3 * v with the sum tests that each value is within 1 MHz of the mean without
      // dividing. 2399, 2400 and 2401 sum to 7200 and differ by at most 3, so they pass; 2399,
      // 2400 and 2402 sum to 7201, and 7206 is 5 away, so another round follows.
      if (mhz != INT64_MAX && std::all_of(std::begin(last), std::end(last),
                                          [sum](int64_t v) { return std::llabs(3 * v - sum) <= 3; })) {
        break;
      }
    }
  }

  result.Cycles = static_cast<int64_t>(totalCycles);
  result.Microseconds = std::llround(static_cast<double>(totalTicks) * 1e6 / static_cast<double>(frequency));
  if (totalMicroseconds <= 0) {
    result.RawMHz = INT64_MAX;
    result.NormalizedMHz = INT64_MAX;
    return result;
  }
  const double rate = totalCycles / totalMicroseconds;
  result.RawMHz = std::llround(rate);
  int64_t tenths = std::llround(10 * rate);
  const int64_t hundredths = std::llround(100 * rate);
  if (hundredths - 10 * tenths >= 6) ++tenths;
  int64_t normalized = result.RawMHz;
  if (tenths - 10 * result.RawMHz >= 6) ++normalized;
  // RawMHz keeps the measured value and only this one goes to the grid: an average of 2396.2 gives
  // a raw 2396 and, with 96 nearer to 100 than to 90, a normalized 2400.
  result.NormalizedMHz = RoundToNominalMHz(normalized);
  return result;
}

// The order is fixed by what each step needs: the reset comes before the reader starts storing
// leaves, leaf 0 before the vendor is chosen, and the vendor routine before the frequency, which
// depends on Features. Earlier contents of the record are lost.
void FillCpuInfo(TCpuInfo& info, const ICpuidSource& cpuid, ICpuEnvironment& env) {
  info = TCpuInfo{};
  info.HasCpuid = cpuid.HasCpuid();
  if (!info.HasCpuid) {
    // Without CPUID only the family, the names and the divider test are filled; frequency, masks
    // and processor counts keep their reset values.
    info.Family = 4;
    SetText(info.Manufacturer, "Unknown");
    SetText(info.CpuName, "Unknown");
    info.FdivCorrect = DivisionCorrect();
    return;
  }

  TCpuidReader r(info, cpuid);
  const TCpuidRegisters leaf0 = r.Read(0);
  info.MaxStandardLeaf = leaf0.eax;
  // The id is laid out in the order EBX, EDX, ECX: "Genu", "ineI", "ntel".
  RegisterText(info.VendorId, leaf0.ebx, leaf0.edx, leaf0.ecx);

  struct TVendor {
    const char* id;
    void (*steps)(TCpuidReader&, TCpuInfo&);
  };
  static constexpr TVendor kVendors[] = {
      {"GenuineIntel", IntelSteps}, {"AuthenticAMD", AmdSteps},       {"CyrixInstead", CyrixSteps},
      {"CentaurHauls", ViaSteps},   {"GenuineTMx86", TransmetaSteps},
  };
  const TVendor* vendor = nullptr;
  for (const TVendor& v : kVendors) {
    // Compares exactly 12 bytes, so the result does not depend on a terminator in VendorId.
    if (std::memcmp(info.VendorId, v.id, 12) == 0) vendor = &v;
  }
  if (vendor) {
    vendor->steps(r, info);
  } else {
    // An unknown vendor still gets its signature and features from leaf 1, so the frequency can be
    // measured below.
    StandardReading(r, info, false);
    SetText(info.Manufacturer, "Unknown");
    SetText(info.CpuName, "Unknown");
  }

  info.FdivCorrect = DivisionCorrect();
  // Bit 4 announces the time-stamp counter; without it reading the counter would fault.
  if (Bit(info.Features, 4)) info.Frequency = MeasureCpuFrequency(env);
  TCpuAffinity affinity;
  if (env.ReadAffinity(affinity)) {
    info.ProcessAffinityMask = affinity.ProcessMask;
    info.SystemAffinityMask = affinity.SystemMask;
    info.ProcessCpuCount = affinity.ProcessCount;
    info.SystemCpuCount = affinity.SystemCount;
  } else {
    // If the affinity cannot be read, one processor is assumed and both masks keep their reset
    // values.
    info.ProcessCpuCount = 1;
    info.SystemCpuCount = 1;
  }
}

const TCpuInfo& CpuInfo() {
  // The first call carries the whole cost, including the timed frequency rounds, and concurrent
  // first callers wait for it. Later calls return the same record, so changes of affinity or clock
  // rate after that are not seen.
  static const TCpuInfo info = [] {
    TCpuInfo filled;
    FillCpuInfo(filled, HostCpuidSource(), HostCpuEnvironment());
    return filled;
  }();
  return info;
}

bool CpuFeaturePresent(const TCpuInfo& info) {
  // Features normally holds EDX of leaf 1, but on the Cyrix path with extended leaves it holds EDX
  // of leaf 0x80000001. In a record filled without CPUID it is still at its reset value.
  return Bit(info.Features, 24);
}

}  // namespace zel
