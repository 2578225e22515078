/*
 * Checks how processor identification data becomes a TCpuInfo record, an instruction set level and
 * a clock rate. Recorded or hand-written CPUID leaves go through a TFixtureCpu, while
 * TFakeEnvironment supplies the counters and the affinity, so the results don't depend on the
 * machine. Fill joins the two for tests that need only the record; tests that also inspect the
 * environment call FillCpuInfo themselves. The level is computed from the leaves directly, not
 * from the record, and so is checked beside it. Only the last test reads the real host.
 */
#include <gtest/gtest.h>

#include <sched.h>

#include <cstdio>

#include <ostream>
#include <string>

#include "cpu_fixtures.h"
#include "foundation/cpu_info.h"
#include "foundation/instruction_set.h"

namespace zel {
namespace {

using testing::TFixtureCpu;
using testing::TLeafRow;

// Counters that advance by fixed steps per reading: a processor of a known rate.
class TFakeEnvironment final : public ICpuEnvironment {
 public:
  TFakeEnvironment(int64_t frequency, int64_t counterStep, uint64_t tscStep)
      : frequency_(frequency), counterStep_(counterStep), tscStep_(tscStep) {}
  // Ticks per second of Counter(). Zero stands for a system without a usable counter.
  int64_t CounterFrequency() override { return frequency_; }
  // The step is added before the value is returned, so the first reading is already one step past
  // zero. Time moves only when it is read, which makes a measurement take the same number of
  // readings on each run.
  int64_t Counter() override { return counter_ += counterStep_; }
  uint64_t ReadTsc() override {
    // Counted so that a test can show that the time-stamp counter was left alone, which a zero
    // rate by itself would not prove.
    ++tscReads;
    return tsc_ += tscStep_;
  }
  bool ReadAffinity(TCpuAffinity& affinity) override {
    // On failure the caller's structure stays as it was, so the code under test has to supply its
    // own fallback counts.
    if (!affinityWorks) return false;
    // Eight usable processors of sixteen, with masks to match: 0xFF has 8 bits set and 0xFFFF has
    // 16. The two counts differ so that swapping them would show.
    affinity = TCpuAffinity{0xFF, 0xFFFF, 8, 16};
    return true;
  }
  bool affinityWorks = true;
  int tscReads = 0;

 private:
  int64_t frequency_, counterStep_;
  uint64_t tscStep_;
  int64_t counter_ = 0;
  uint64_t tsc_ = 0;
};

// Builds the expected mask by OR, so neither the order of the features nor a repeated one changes
// it.
TSseSupport Sse(std::initializer_list<TSseFeature> features) {
  TSseSupport set = 0;
  for (TSseFeature f : features) set |= SseBit(f);
  return set;
}

// Each call gets a new environment, so the counters start from zero each time. A reading moves the
// clock by 1000 ticks of 1 GHz, which is one microsecond, and the time-stamp counter by 3000
// cycles, hence 3000 MHz.
TCpuInfo Fill(const ICpuidSource& cpu) {
  TFakeEnvironment env(1000000000, 1000, 3000);
  TCpuInfo info;
  FillCpuInfo(info, cpu, env);
  return info;
}

struct TProcessorCase {
  const char* label;
  // A function rather than a finished fixture, so the processor is built inside the running test
  // and not while the table is initialized.
  TFixtureCpu (*make)();
  TCpuType type;
  const char* manufacturer;
  const char* name;
  // The raw signature fields, not combined: Skylake's model 0x5E stands here as model 0xE with
  // extended model 5, and Zen's family 0x17 as 0xF with extended family 8.
  uint8_t family, model, extendedFamily, extendedModel, stepping;
  TSseSupport sse;
  TInstructionSetLevel level;
  // MMX, extended MMX, 3DNow!, extended 3DNow!, AES, FMA, FMA4, XOP, TBM, 64-bit, NX
  const char* flags;
  // Data comes before instruction here, while the leaf 2 table further down has them the other way
  // round. Zero means that no leaf gave the size.
  uint32_t l1d, l1i, l2, l3;  // KB
  uint8_t logical, physical;
};

// Turns the flags into one string so that a mismatch shows all of them at once. The order has to
// stay that of the list above TProcessorCase::flags. Skylake's "10001100011" reads as MMX, AES,
// FMA, 64-bit and NX.
std::string FlagText(const TCpuInfo& i) {
  const bool flags[] = {i.HasMmx,  i.HasExtendedMmx, i.Has3DNow, i.HasExtended3DNow, i.HasAes, i.HasFma,
                        i.HasFma4, i.HasXop,         i.HasTbm,   i.Is64Bit,          i.HasNx};
  std::string text;
  for (bool f : flags) text += f ? '1' : '0';
  return text;
}

// Trailing and doubled spaces in the names belong to the brand strings and are compared exactly.
// The level is a single value per processor, not a summary of the SSE set: Piledriver has AVX but
// ends at islXOP, and Esther has SSE3 but ends at islSSE.
const TProcessorCase kProcessors[] = {
    {"Skylake", testing::IntelSkylake, ctIntel, "Intel", "Intel(R) Core(TM) i7-6700K CPU @ 4.00GHz", 6, 0xE,
     0, 5, 3, Sse({sfSSE, sfSSE2, sfSSE3, sfSSSE3, sfSSE41, sfSSE42, sfAVX, sfAVX2, sfBMI1, sfBMI2}),
     islSSE42, "10001100011",
     // The leaf-2 descriptor 0xFF sends readers to leaf 4; this fixture holds only its first
     // sub-leaf (the L1 data cache), so the other caches stay unknown but for leaf 0x80000006's L2.
     32, 0, 256, 0, 16, 8},
    {"Wolfdale", testing::IntelWolfdale, ctIntel, "Intel", "Intel(R) Core(TM)2 Duo CPU     E8400  @ 3.00GHz",
     6, 7, 0, 1, 0xA, Sse({sfSSE, sfSSE2, sfSSE3, sfSSSE3, sfSSE41}), islSSE41, "10000000011", 32, 32, 6144,
     0, 2, 2},
    {"Zen", testing::AmdZen, ctAmd, "AMD", "AMD Ryzen 7 1700 Eight-Core Processor          ", 0xF, 1, 8, 0, 1,
     Sse({sfSSE, sfSSE2, sfSSE3, sfSSSE3, sfSSE41, sfSSE42, sfSSE4A, sfAVX, sfAVX2, sfBMI1, sfBMI2}),
     islSSE4A, "11001000011", 32, 64, 512, 16384, 16, 16},
    {"Piledriver", testing::AmdPiledriver, ctAmd, "AMD", "AMD FX(tm)-8350 Eight-Core Processor           ",
     0xF, 2, 6, 0, 0, Sse({sfSSE, sfSSE2, sfSSE3, sfSSSE3, sfSSE41, sfSSE42, sfSSE4A, sfAVX, sfBMI1}), islXOP,
     "11001011111", 16, 64, 2048, 8192, 8, 8},
    {"AthlonXp", testing::AmdAthlonXp, ctAmd, "AMD", "AMD Athlon(tm) XP 2600+", 7, 8, 0, 0, 1, Sse({sfSSE}),
     islSSE, "11110000000", 64, 64, 256, 0, 1, 1},
    {"Esther", testing::ViaEsther, ctVia, "Via", "VIA Esther processor 1500MHz", 6, 0xD, 0, 0, 0,
     Sse({sfSSE, sfSSE2, sfSSE3}), islSSE, "10100000000", 64, 64, 128, 0, 1, 1},
};

class ProcessorFixture : public ::testing::TestWithParam<TProcessorCase> {};

TEST_P(ProcessorFixture, GivesFlagsNamesCachesAndLevel) {
  const TProcessorCase& c = GetParam();
  const TFixtureCpu cpu = c.make();
  const TCpuInfo info = Fill(cpu);
  EXPECT_TRUE(info.HasCpuid);
  EXPECT_EQ(info.CpuType, c.type);
  EXPECT_STREQ(info.Manufacturer, c.manufacturer);
  EXPECT_STREQ(info.CpuName, c.name);
  EXPECT_EQ(info.Family, c.family);
  EXPECT_EQ(info.Model, c.model);
  EXPECT_EQ(info.ExtendedFamily, c.extendedFamily);
  EXPECT_EQ(info.ExtendedModel, c.extendedModel);
  EXPECT_EQ(info.Stepping, c.stepping);
  EXPECT_EQ(info.SseSupport, c.sse) << std::hex << info.SseSupport;
  // Takes the processor itself and not the record, so it would catch the two ways of reading the
  // leaves drifting apart.
  EXPECT_EQ(ComputeInstructionSetLevel(cpu), c.level);
  EXPECT_EQ(FlagText(info), c.flags);
  EXPECT_EQ(info.L1DataCacheSize, c.l1d);
  EXPECT_EQ(info.L1InstructionCacheSize, c.l1i);
  EXPECT_EQ(info.L2CacheSize, c.l2);
  EXPECT_EQ(info.L3CacheSize, c.l3);
  EXPECT_EQ(info.LogicalCores, c.logical);
  EXPECT_EQ(info.PhysicalCores, c.physical);
  EXPECT_TRUE(info.HasCacheInfo);
  EXPECT_TRUE(info.HasExtendedInfo);
  EXPECT_TRUE(info.FdivCorrect);
  EXPECT_TRUE(CpuFeaturePresent(info));  // every one of them has FXSAVE
  // The left side takes exactly 12 characters, the right side stops at the first null. They agree
  // only if the vendor text fills all 12 places and a terminator follows directly.
  EXPECT_EQ(std::string(info.VendorId, 12), std::string(info.VendorId));
  // The time-stamp counter runs at 3 cycles per nanosecond in the fake environment.
  EXPECT_EQ(info.Frequency.RawMHz, 3000);
  // These counts come from the environment's affinity and not from the fixture's own core numbers,
  // so they are the same for each processor in the table.
  EXPECT_EQ(info.ProcessCpuCount, 8u);
  EXPECT_EQ(info.SystemCpuCount, 16u);
}

// GoogleTest finds this function by its name and argument type. Without it a failing case would be
// printed as the raw bytes of the structure.
void PrintTo(const TProcessorCase& c, std::ostream* os) {
  *os << c.label;
}

INSTANTIATE_TEST_SUITE_P(Vendors, ProcessorFixture, ::testing::ValuesIn(kProcessors),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(CpuInfo, CacheDetailsAndVendorAreaOfRealProcessors) {
  const TFixtureCpu wolfdale = testing::IntelWolfdale();
  const TCpuInfo intel = Fill(wolfdale);
  EXPECT_EQ(intel.L1DataCacheLineSize, 64);
  EXPECT_EQ(intel.L1DataCacheAssociativity, 8);
  EXPECT_EQ(intel.L2CacheLineSize, 64);
  EXPECT_EQ(intel.L2CacheAssociativity, 8);  // leaf 0x80000006's code, kept as read
  // ASSERT rather than EXPECT, because the next line goes through the pointer and a missing leaf
  // has to end the test first.
  ASSERT_NE(intel.KeptLeaf(2), nullptr);
  // Four one-byte descriptors share the register. The top one, 0x2C, is the row that the
  // descriptor test below lists as a 32 KB L1 data cache with 8 ways and 64-byte lines, in
  // agreement with the values above.
  EXPECT_EQ(intel.KeptLeaf(2)->regs.edx, 0x2CB4304Eu);
  EXPECT_EQ(intel.MaxStandardLeaf, 0x0Du);
  EXPECT_EQ(intel.MaxExtendedLeaf, 0x80000008u);

  const TFixtureCpu zen = testing::AmdZen();
  const TCpuInfo amd = Fill(zen);
  EXPECT_EQ(amd.L1DataCacheAssociativity, 8);
  EXPECT_EQ(amd.L1InstructionCacheAssociativity, 4);
  EXPECT_EQ(amd.L3CacheLineSize, 64);
  // Bits 0 to 2 are set: x87, SSE and YMM state are all saved by the operating system, which is
  // what AVX needs.
  EXPECT_EQ(amd.Xcr0, 7u);
  EXPECT_NE(amd.KeptLeaf(0x80000007u), nullptr);

  const TFixtureCpu esther = testing::ViaEsther();
  const TCpuInfo via = Fill(esther);
  ASSERT_NE(via.KeptLeaf(0xC0000001u), nullptr);  // the PadLock flags
  EXPECT_EQ(via.KeptLeaf(0xC0000001u)->regs.edx, 0x3FCCu);
  EXPECT_EQ(via.Features, 0xA7C9BBFFu);
}

// Current processors describe their caches only in the deterministic cache leaves.
TEST(CpuInfo, DeterministicCacheLeavesGiveWhatOlderLeavesLeaveOut) {
  const TFixtureCpu arrow = testing::IntelArrowLake();
  const TCpuInfo intel = Fill(arrow);
  EXPECT_EQ(intel.CpuType, ctIntel);
  EXPECT_STREQ(intel.CpuName, "Intel(R) Core(TM) Ultra 5 245K");
  EXPECT_EQ(intel.Family, 6);
  // Extended model 0xC and model 6 together are model 0xC6; the record keeps the two parts
  // separate.
  EXPECT_EQ(intel.ExtendedModel, 0xC);
  EXPECT_EQ(intel.Model, 6);
  EXPECT_TRUE(intel.HasCacheInfo);
  EXPECT_EQ(intel.L1DataCacheSize, 48u);
  EXPECT_EQ(intel.L1DataCacheLineSize, 64);
  EXPECT_EQ(intel.L1DataCacheAssociativity, 12);
  EXPECT_EQ(intel.L1InstructionCacheSize, 64u);
  EXPECT_EQ(intel.L1InstructionCacheAssociativity, 16);
  EXPECT_EQ(intel.L2CacheSize, 3072u);  // leaf 0x80000006 agrees with leaf 4
  EXPECT_EQ(intel.L3CacheSize, 24576u);
  EXPECT_EQ(intel.L3CacheLineSize, 64);
  EXPECT_EQ(intel.L3CacheAssociativity, 12);
  EXPECT_EQ(intel.KeptLeaf(4, 4), nullptr) << "the walk stops at the first null type";
  // Together with the line above this fixes the end of the walk: sub-leaf 3, the last real cache,
  // is kept and sub-leaf 4 is not.
  ASSERT_NE(intel.KeptLeaf(4, 3), nullptr);

  // An AMD processor whose leaves 0x80000005 and 0x80000006 read zero, with cache topology
  // extensions (0x80000001 ECX bit 22): 32 KB L1 data, 64 KB L1 instruction, 512 KB L2, 8 MB L3.
  const TFixtureCpu topo("AuthenticAMD", {
                                             {1, 0, 0x00800F11, 0x00100800, 0x7ED8320B, 0x178BFBFF},
                                             {0x80000000u, 0, 0x8000001F, 0, 0, 0},
                                             {0x80000001u, 0, 0x00800F11, 0, 0x00400000, 0x2FD3FBFF},
                                             {0x8000001Du, 0, 0x00004121, 0x01C0003F, 0x0000003F, 0},
                                             {0x8000001Du, 1, 0x00004122, 0x00C0003F, 0x000000FF, 0},
                                             {0x8000001Du, 2, 0x00004143, 0x01C0003F, 0x000003FF, 2},
                                             {0x8000001Du, 3, 0x0001C163, 0x03C0003F, 0x00001FFF, 1},
                                         });
  // Size is ways times line size times sets, each stored less one. For sub-leaf 0, EBX 0x01C0003F
  // gives 7 + 1 ways and 63 + 1 bytes, and ECX 0x3F gives 64 sets: 8 * 64 * 64 is 32 KB. Sub-leaf
  // 3 has 16 ways, 64 bytes and 8192 sets, which is 8 MB. The low bits of EAX tell type and level:
  // 0x22 is an instruction cache of level 1, 0x63 a unified one of level 3.
  const TCpuInfo amd = Fill(topo);
  EXPECT_EQ(amd.CpuType, ctAmd);
  EXPECT_EQ(amd.L1DataCacheSize, 32u);
  EXPECT_EQ(amd.L1InstructionCacheSize, 64u);
  EXPECT_EQ(amd.L1InstructionCacheAssociativity, 4);
  EXPECT_EQ(amd.L2CacheSize, 512u);
  EXPECT_EQ(amd.L3CacheSize, 8192u);
  EXPECT_EQ(amd.L3CacheAssociativity, 16);
  // Without the extension bit the leaf is not asked.
  TFixtureCpu plain = topo;
  // Clears bit 22 in a copy. The rows of leaf 0x8000001D are still there, so a zero size below
  // shows that the bit is respected and not that data is lacking.
  plain.Patch(0x80000001u, &testing::TLeafRow::ecx, 0, 0x00400000);
  const TCpuInfo old = Fill(plain);
  EXPECT_EQ(old.L1DataCacheSize, 0u);
  EXPECT_EQ(old.KeptLeaf(0x8000001Du), nullptr);
}

// An unknown vendor still gets its vendor text, signature fields and feature word. The SSE set
// stays empty although bits 25 and 26, SSE and SSE2, are set in Features, because having the bits
// is not enough without a known vendor.
TEST(CpuInfo, UnknownVendorKeepsLeafOneOnly) {
  const TFixtureCpu cpu = testing::HygonDhyana();
  const TCpuInfo info = Fill(cpu);
  EXPECT_EQ(info.CpuType, ctUnknown);
  EXPECT_STREQ(info.Manufacturer, "Unknown");
  EXPECT_STREQ(info.CpuName, "Unknown");
  EXPECT_STREQ(info.VendorId, "HygonGenuine");
  EXPECT_EQ(info.Features, 0x178BFBFFu);
  EXPECT_EQ(info.Family, 0xF);
  EXPECT_EQ(info.ExtendedFamily, 9);
  EXPECT_EQ(info.Model, 0);
  EXPECT_EQ(info.SseSupport, 0);
  EXPECT_EQ(ComputeInstructionSetLevel(cpu), islPlain);
}

TEST(CpuInfo, WithoutCpuidOnlyTheDivisionTestRuns) {
  TFixtureCpu cpu = testing::IntelSkylake();
  // The Skylake leaves stay in the fixture, so anything taken from them despite the missing
  // instruction would show up in the checks below.
  cpu.hasCpuid = false;
  TFakeEnvironment env(1000000000, 1000, 3000);
  TCpuInfo info;
  FillCpuInfo(info, cpu, env);
  EXPECT_FALSE(info.HasCpuid);
  // The family reported when there is no CPUID to ask; it doesn't come from the fixture, whose
  // family is 6.
  EXPECT_EQ(info.Family, 4);
  EXPECT_STREQ(info.Manufacturer, "Unknown");
  EXPECT_STREQ(info.CpuName, "Unknown");
  EXPECT_TRUE(info.FdivCorrect);
  EXPECT_EQ(info.Frequency.RawMHz, 0);
  // Zero here means never asked. A failed affinity query gives one instead, as
  // AffinityFailureCountsOneProcessor shows.
  EXPECT_EQ(info.ProcessCpuCount, 0u);
  EXPECT_EQ(env.tscReads, 0);
  EXPECT_EQ(ComputeInstructionSetLevel(cpu), islPlain);
}

// AVX needs both bit 1 (SSE state) and bit 2 (YMM state) of XCR0. 0x7 has both, 0x3 lacks bit 2,
// 0x5 lacks bit 1 and 0x1 lacks both, so a test for just one of the bits would fail on one of
// these rows.
TEST(CpuInfo, AvxNeedsTheOperatingSystemToSaveTheYmmState) {
  struct TCase {
    const char* label;
    bool osxsave;
    uint64_t xcr0;
    bool avx;
  };
  const TCase cases[] = {
      {"enabled", true, 0x7, true},        {"ymm state off", true, 0x3, false},
      {"sse state off", true, 0x5, false}, {"nothing saved", true, 0x1, false},
      {"no osxsave", false, 0x7, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    TFixtureCpu cpu = testing::IntelSkylake();
    cpu.SetXcr0(c.xcr0);
    // Bit 27 of leaf 1 ECX is OSXSAVE, the sign that the operating system has enabled XGETBV.
    if (!c.osxsave) cpu.Patch(1, &TLeafRow::ecx, 0, 1u << 27);
    const TCpuInfo info = Fill(cpu);
    EXPECT_EQ(info.HasSse(sfAVX), c.avx);
    // AVX2 without the YMM state would fault just the same.
    EXPECT_EQ(info.HasSse(sfAVX2), c.avx);
    // The BMI instructions work on general registers, so they don't depend on the saved vector
    // state and must survive when AVX is taken away.
    EXPECT_TRUE(info.HasSse(sfBMI1));
    EXPECT_TRUE(info.HasSse(sfBMI2));
    // XGETBV raises an invalid opcode exception where OSXSAVE is off, so it may not be tried at
    // all in that case. XCR0 then stays zero in the record although the fixture holds 0x7.
    EXPECT_EQ(cpu.xgetbvCalls, c.osxsave ? 1 : 0);
    EXPECT_EQ(info.Xcr0, c.osxsave ? c.xcr0 : 0u);
  }
}

// An Intel processor of before the brand string: leaf 2 descriptors and the name table.
TFixtureCpu OldIntel(uint32_t signature, uint32_t leaf1Ebx, uint32_t descriptors) {
  // There are no extended leaves, so neither a brand string nor leaf 0x80000006 can fill in for
  // leaf 2. The 1 in the low byte of leaf 2's EAX is a read count and must not be taken for a
  // descriptor.
  return TFixtureCpu("GenuineIntel", {
                                         {1, 0, signature, leaf1Ebx, 0, 0x0383FBFF},
                                         {2, 0, 0x00000001, descriptors, 0, 0},
                                     });
}

// EBX holds up to four descriptors, one in each byte. 0x2C0A is 0x0A with 8 KB and 0x2C with 32
// KB: the sizes add up to 40, while line size and ways are those of 0x2C, the higher byte.
TEST(CpuInfo, LeafTwoDescriptorsFillTheCaches) {
  struct TCase {
    uint32_t descriptors;  // leaf 2 EBX
    uint32_t l1i, l1d, l2, l3;
    uint8_t lineSize, ways, linesPerSector;  // of the cache the row names
  };
  const TCase cases[] = {
      {0x06, 8, 0, 0, 0, 32, 4, 0},      {0x0A, 0, 8, 0, 0, 32, 2, 0},
      {0x22, 0, 0, 0, 512, 64, 4, 2},    {0x2C, 0, 32, 0, 0, 64, 8, 0},
      {0x7C, 0, 0, 1024, 0, 64, 8, 2},   {0xEC, 0, 0, 0, 24576, 64, 24, 0},
      {0x40, 0, 0, 0, 0, 0, 0, 0},       {0xF0F1FF, 0, 0, 0, 0, 0, 0, 0},
      {0x2C0A, 0, 40, 0, 0, 64, 8, 0},    // two L1 data rows add up
      {0x8000002C, 0, 0, 0, 0, 0, 0, 0},  // bit 31: the register holds no descriptors
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.descriptors);
    const TFixtureCpu cpu = OldIntel(0x00000672, 0, c.descriptors);
    const TCpuInfo info = Fill(cpu);
    // True even for the rows whose sizes all stay zero, so this flag does not promise that any
    // size is known.
    EXPECT_TRUE(info.HasCacheInfo);
    EXPECT_FALSE(info.HasExtendedInfo);
    EXPECT_EQ(info.L1InstructionCacheSize, c.l1i);
    EXPECT_EQ(info.L1DataCacheSize, c.l1d);
    EXPECT_EQ(info.L2CacheSize, c.l2);
    EXPECT_EQ(info.L3CacheSize, c.l3);
    // Line size and ways belong to the cache that the row names, so they are compared only where
    // that cache has a size.
    if (c.l1i) {
      EXPECT_EQ(info.L1InstructionCacheLineSize, c.lineSize);
      EXPECT_EQ(info.L1InstructionCacheAssociativity, c.ways);
    }
    if (c.l1d) {
      EXPECT_EQ(info.L1DataCacheLineSize, c.lineSize);
      EXPECT_EQ(info.L1DataCacheAssociativity, c.ways);
    }
    if (c.l2) {
      EXPECT_EQ(info.L2CacheLineSize, c.lineSize);
      EXPECT_EQ(info.L2CacheAssociativity, c.ways);
    }
    if (c.l3) {
      EXPECT_EQ(info.L3CacheLineSize, c.lineSize);
      EXPECT_EQ(info.L3CacheAssociativity, c.ways);
      EXPECT_EQ(info.L3LinesPerSector, c.linesPerSector);
    }
  }
}

// With no brand string the name comes from vendor, family and model, and for some Intel models
// from more. Signature 0x0652 is family 6, model 5, and its three rows differ only in the L2
// descriptor. The 0x0683 rows share descriptor 0x82 and differ only in the brand index. Model
// numbers in names are decimal: 0x06D6 gives "Model 13".
TEST(CpuInfo, NameTablesWithoutBrandString) {
  struct TCase {
    const char* vendor;
    uint32_t signature;
    uint32_t leaf1Ebx;     // brand index in the low byte
    uint32_t descriptors;  // leaf 2 EBX (sets the L2 size)
    const char* name;
  };
  const TCase cases[] = {
      {"GenuineIntel", 0x0480, 0, 0, "Intel DX4 Processor"},
      {"GenuineIntel", 0x0490, 0, 0, "Intel 486 Processor"},
      {"GenuineIntel", 0x0543, 0, 0, "Pentium"},
      {"GenuineIntel", 0x0652, 0, 0x44, "Pentium II Xeon"},
      {"GenuineIntel", 0x0652, 0, 0x40, "Celeron"},
      {"GenuineIntel", 0x0652, 0, 0x43, "Pentium II"},
      {"GenuineIntel", 0x0660, 0, 0x41, "Celeron"},
      {"GenuineIntel", 0x0672, 0, 0x43, "Pentium III"},
      {"GenuineIntel", 0x0672, 0, 0x45, "Pentium III Xeon"},
      {"GenuineIntel", 0x0683, 1, 0x82, "Celeron"},
      {"GenuineIntel", 0x0683, 3, 0x82, "Pentium III Xeon"},
      {"GenuineIntel", 0x06D6, 0, 0, "P6 (Model 13)"},
      {"GenuineIntel", 0x0F29, 14, 0, "Xeon"},
      {"GenuineIntel", 0x0F29, 9, 0, "Pentium 4"},
      {"GenuineIntel", 0x0710, 0, 0, "P7"},
      {"AuthenticAMD", 0x0480, 0, 0, "Am486(R) or Am5x86"},
      {"AuthenticAMD", 0x0521, 0, 0, "AMD-K5 (Model 2)"},
      {"AuthenticAMD", 0x0580, 0, 0, "AMD-K6"},
      {"AuthenticAMD", 0x0540, 0, 0, "AMD (Model 4)"},
      {"AuthenticAMD", 0x0630, 0, 0, "AMD Duron"},
      {"AuthenticAMD", 0x0620, 0, 0, "AMD Athlon"},
      {"AuthenticAMD", 0x0650, 0, 0, "AMD (Model 5)"},
      {"AuthenticAMD", 0x0800, 0, 0, ""},
      {"AuthenticAMD", 0x0F00, 0, 0, "Unknown AMD Chip"},
      {"CyrixInstead", 0x0440, 0, 0, "Cyrix MediaGX"},
      {"CyrixInstead", 0x0520, 0, 0, "Cyrix 6x86"},
      {"CyrixInstead", 0x0540, 0, 0, "Cyrix GXm"},
      {"CyrixInstead", 0x0600, 0, 0, "6x86MX"},
      {"CyrixInstead", 0x0500, 0, 0, "5x86"},
      {"CentaurHauls", 0x0670, 0, 0, "C3"},
      {"GenuineTMx86", 0x0543, 0, 0, "Crusoe"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.vendor << " " << std::hex << c.signature);
    const TFixtureCpu cpu(c.vendor, {
                                        {1, 0, c.signature, c.leaf1Ebx, 0, 0x00800011},
                                        {2, 0, 0x00000001, c.descriptors, 0, 0},
                                    });
    EXPECT_STREQ(Fill(cpu).CpuName, c.name);
  }
}

TEST(CpuInfo, BrandStringWinsOverNameTables) {
  // A family the AMD table names "AMD-K5 (Model 0)".
  const TFixtureCpu cpu("AuthenticAMD",
                        {
                            {1, 0, 0x00000500, 0, 0, 0x00800011},
                            {0x80000000u, 0, 0x80000004u, 0, 0, 0},
                            {0x80000001u, 0, 0x00000500, 0, 0, 0},
                        },
                        "AMD-K5(tm) Processor");
  // The highest extended leaf, 0x80000004, is the last of the three that hold the brand string, so
  // the processor's own text is available and is preferred.
  EXPECT_STREQ(Fill(cpu).CpuName, "AMD-K5(tm) Processor");
}

TEST(CpuInfo, TransmetaNamesAndKeptLeaves) {
  const TFixtureCpu cpu("GenuineTMx86",
                        {
                            {1, 0, 0x00000543, 0, 0, 0x0080803F},
                            {0x80000000u, 0, 0x80000006u, 0x756E6547, 0x4D547865, 0x3638784D},
                            {0x80000001u, 0, 0x00000543, 0, 0, 0x0080803F},
                            {0x80000005u, 0, 0, 0, 0x40020120, 0x40040120},
                            {0x80000006u, 0, 0, 0, 0x01004120, 0},
                            {0x80860000u, 0, 0x80860007u, 0, 0, 0},
                            {0x80860001u, 0, 0x00000543, 0x01010100, 0x00000000, 0x00000002},
                            {0x80860007u, 0, 0x00000258, 0, 0, 0},
                        },
                        "Transmeta(tm) Crusoe(tm) Processor TM5800");
  const TCpuInfo info = Fill(cpu);
  EXPECT_EQ(info.CpuType, ctTransmeta);
  EXPECT_STREQ(info.Manufacturer, "Transmeta");
  EXPECT_STREQ(info.CpuName, "Transmeta(tm) Crusoe(tm) Processor TM5800");
  // The size is the top byte of leaf 0x80000005 ECX, 0x40 or 64 KB. The L2 size below is the upper
  // half of leaf 0x80000006 ECX, 0x0100 or 256 KB.
  EXPECT_EQ(info.L1DataCacheSize, 64u);
  EXPECT_EQ(info.L2CacheSize, 256u);
  EXPECT_TRUE(info.HasMmx);
  EXPECT_NE(info.KeptLeaf(0x80860007u), nullptr);  // EDX bit 1 of 0x80860001 asks for it
  EXPECT_EQ(ComputeInstructionSetLevel(cpu), islMMX);
}

// A later test overrides an earlier one and doesn't require it: the AMD row with only the XOP bit
// reaches islXOP without MMX or SSE. SSE is tested after 3DNow!, so an AMD processor with both is
// islSSE. Each vendor has its own scale, which is why MMX alone leaves CyrixInstead at islPlain
// and GenuineTMx86 stays at islMMX even with SSE.
TEST(InstructionSetLevel, LastPassingTestDecides) {
  struct TCase {
    const char* vendor;
    uint32_t leaf1Ecx, leaf1Edx, extEcx, extEdx;
    TInstructionSetLevel level;
  };
  // Bits 31 and 30 of the extended leaf's EDX are 3DNow! and extended 3DNow!. The first
  // CentaurHauls row sets bit 31 in leaf 1 EDX instead and still gets isl3DNow.
  constexpr uint32_t MMX = 1u << 23, SSE = 1u << 25, SSE2 = 1u << 26, BIT31 = 1u << 31, BIT30 = 1u << 30;
  const TCase cases[] = {
      {"GenuineIntel", 0, 0, 0, 0, islPlain},
      {"GenuineIntel", 0, MMX, 0, 0, islMMX},
      {"GenuineIntel", 1u << 20, MMX | SSE | SSE2, 0, 0, islSSE42},
      {"GenuineIntel", 1u << 9, MMX | SSE | SSE2, 0, 0, islSSSE3},
      // Intel's scale never holds the AMD values, whatever the extended leaf says.
      {"GenuineIntel", 1u << 0, MMX | SSE | SSE2, 1u << 11 | 1u << 6, BIT31 | BIT30, islSSE3},
      {"AuthenticAMD", 0, MMX | SSE, 0, BIT31 | BIT30, islSSE},
      {"AuthenticAMD", 1u << 0, MMX | SSE | SSE2, 0, BIT31 | BIT30, islSSE3},
      {"AuthenticAMD", 0, MMX, 0, BIT31, isl3DNow},
      {"AuthenticAMD", 0, MMX, 0, BIT31 | BIT30, islExtended3DNow},
      {"AuthenticAMD", 0, 0, 1u << 11, 0, islXOP},
      {"AuthenticAMD", 1u << 20, MMX | SSE | SSE2, 1u << 6, 0, islSSE4A},
      {"CentaurHauls", 0, MMX | BIT31, 0, 0, isl3DNow},
      {"CentaurHauls", 1u << 0, MMX | SSE | SSE2, 0, 0, islSSE},
      {"CyrixInstead", 0, MMX, 0, 0, islPlain},
      {"GenuineTMx86", 0, MMX | SSE, 0, 0, islMMX},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.vendor << " expecting " << int(c.level));
    const TFixtureCpu cpu(c.vendor, {
                                        {1, 0, 0x0600, 0, c.leaf1Ecx, c.leaf1Edx},
                                        {0x80000000u, 0, 0x80000001u, 0, 0, 0},
                                        {0x80000001u, 0, 0x0600, 0, c.extEcx, c.extEdx},
                                    });
    EXPECT_EQ(ComputeInstructionSetLevel(cpu), c.level);
  }
}

TEST(InstructionSetLevel, WithoutLeafOne) {
  // Highest standard leaf 0: Intel stops, AMD still reads its extended leaf.
  const TFixtureCpu intel("GenuineIntel", {{0x80000001u, 0, 0, 0, 1u << 11, 0}});
  // The XOP bit is set in both fixtures, so the different results come from the vendor's rule and
  // not from the data.
  EXPECT_EQ(ComputeInstructionSetLevel(intel), islPlain);
  const TFixtureCpu amd("AuthenticAMD",
                        {{0x80000000u, 0, 0x80000001u, 0, 0, 0}, {0x80000001u, 0, 0, 0, 1u << 11, 0}});
  EXPECT_EQ(ComputeInstructionSetLevel(amd), islXOP);
}

// The steps are uneven: 1720, 1733, 1750 and 1760 are neighbours here, and thirds are cut off, as
// in 1666 and 2333. 1741 is 8 from 1733 and 9 from 1750, so it becomes 1733. 1755 is 5 from both
// 1750 and 1760 and goes up.
TEST(CpuFrequency, NominalGrid) {
  const std::pair<int64_t, int64_t> cases[] = {
      {1998, 2000}, {1666, 1666}, {2670, 2666}, {3000, 3000}, {2333, 2333}, {1741, 1733},
      {1745, 1750}, {1755, 1760}, {1725, 1720}, {1795, 1800}, {2009, 2000}, {2010, 2020},  // a tie goes up
  };
  for (auto [in, out] : cases) EXPECT_EQ(RoundToNominalMHz(in), out) << in;
}

TEST(CpuFrequency, MeasuresTheCounterRate) {
  // 1.9976 cycles per nanosecond: 1998 MHz raw, 2000 MHz on the grid. Three equal rounds
  // of 100 microseconds settle it.
  TFakeEnvironment env(1000000000, 10000, 19976);
  const TCpuFrequency f = MeasureCpuFrequency(env);
  EXPECT_EQ(f.RawMHz, 1998);
  EXPECT_EQ(f.NormalizedMHz, 2000);
  EXPECT_EQ(f.Microseconds, 300);
  // One reading is 10 microseconds, so ten of them make a round of 100 microseconds and 10 * 19976
  // cycles. Over three rounds 599280 cycles in 300 microseconds are 1997.6 MHz, which rounds to
  // 1998.
  EXPECT_EQ(f.Cycles, 3 * 199760);

  // A 10 MHz counter as other systems have: the same spans in its own ticks.
  TFakeEnvironment coarse(10000000, 10, 2670);
  const TCpuFrequency g = MeasureCpuFrequency(coarse);
  EXPECT_EQ(g.RawMHz, 2670);
  EXPECT_EQ(g.NormalizedMHz, 2666);
}

TEST(CpuFrequency, StaysZeroWithoutCounterOrTsc) {
  // A frequency of zero can't turn ticks into time, so the measurement has to give up before its
  // first look at the time-stamp counter.
  TFakeEnvironment noCounter(0, 1000, 3000);
  EXPECT_EQ(MeasureCpuFrequency(noCounter).RawMHz, 0);
  EXPECT_EQ(noCounter.tscReads, 0);

  TFixtureCpu cpu = testing::IntelSkylake();
  // Clears the time-stamp counter flag in leaf 1 EDX. The environment could still deliver values,
  // so the zero count of reads shows that the flag is what decides.
  cpu.Patch(1, &TLeafRow::edx, 0, 1u << 4);
  TFakeEnvironment env(1000000000, 1000, 3000);
  TCpuInfo info;
  FillCpuInfo(info, cpu, env);
  EXPECT_EQ(info.Frequency.RawMHz, 0);
  EXPECT_EQ(info.Frequency.NormalizedMHz, 0);
  EXPECT_EQ(info.Frequency.Cycles, 0);
  EXPECT_EQ(info.Frequency.Microseconds, 0);
  EXPECT_EQ(env.tscReads, 0);
}

TEST(CpuFrequency, StoppedCounterEndsTheMeasurement) {
  // Time stands still while cycles go on. A loop that waited for the interval to pass would never
  // return, so this test also guards against a hang.
  TFakeEnvironment env(1000000000, 0, 3000);
  EXPECT_EQ(MeasureCpuFrequency(env).RawMHz, 0);
}

TEST(CpuInfo, AffinityFailureCountsOneProcessor) {
  const TFixtureCpu cpu = testing::AmdZen();
  TFakeEnvironment env(1000000000, 1000, 3000);
  env.affinityWorks = false;
  TCpuInfo info;
  FillCpuInfo(info, cpu, env);
  EXPECT_EQ(info.ProcessCpuCount, 1u);
  EXPECT_EQ(info.SystemCpuCount, 1u);
  // The masks stay empty while the counts are one, so the count can't be taken as the number of
  // bits in the mask.
  EXPECT_EQ(info.ProcessAffinityMask, 0u);
  EXPECT_EQ(info.SystemAffinityMask, 0u);
}

TEST(CpuInfo, HostRecord) {
  const TCpuInfo& info = CpuInfo();
  // Both calls must give the same object, so callers may hold on to the reference.
  EXPECT_EQ(&info, &CpuInfo());
  ASSERT_TRUE(info.HasCpuid);
  EXPECT_TRUE(info.Is64Bit);
  EXPECT_TRUE(info.HasSse(sfSSE2));
  EXPECT_TRUE(info.FdivCorrect);

  cpu_set_t set;
  // Asks for the calling thread's mask directly. The comparison assumes that the affinity has not
  // changed since the record was filled.
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_EQ(info.ProcessCpuCount, static_cast<uint32_t>(CPU_COUNT(&set)));
  EXPECT_GE(info.SystemCpuCount, info.ProcessCpuCount);
  if (info.Features & (1u << 4)) {
    EXPECT_GT(info.Frequency.RawMHz, 0);
    // A wide bound that no real clock comes near; it catches a rate in the wrong unit, such as
    // kHz.
    EXPECT_LT(info.Frequency.RawMHz, 100000);
  }
  // Limited to these vendors because others have a scale that ends lower: Esther has SSE2 and
  // still gets islSSE.
  if (info.CpuType == ctIntel || info.CpuType == ctAmd) {
    EXPECT_GE(InstructionSetLevel(), islSSE2);
  }
  std::printf("%s, %u logical processors usable, %lld MHz, level %d\n", info.CpuName, info.ProcessCpuCount,
              static_cast<long long>(info.Frequency.NormalizedMHz), int(InstructionSetLevel()));
}

}  // namespace
}  // namespace zel
