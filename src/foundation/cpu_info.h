#pragma once
// The process-wide processor record: vendor, family and model, name, feature flags, caches,
// core counts, time-stamp counter frequency and the processors the process may use.
// Units with several forms of a hot routine pick their forms from its flags once, at their own
// initialisation. The record is filled once, on the first call of CpuInfo() (main calls it
// first thing, before any other thread exists) and is read-only afterwards: any thread may
// read it without a lock.
//
// Identification reads the processor only through ICpuidSource (CPUID and XGETBV) and
// ICpuEnvironment (counters and affinity), so that other processors can be described by
// register fixtures.

#include <cstdint>

namespace zel {

struct TCpuidRegisters {
  uint32_t eax = 0;
  uint32_t ebx = 0;
  uint32_t ecx = 0;
  uint32_t edx = 0;
};

// CPUID and XGETBV of one processor.
class ICpuidSource {
 public:
  virtual ~ICpuidSource() = default;
  virtual bool HasCpuid() const = 0;
  virtual TCpuidRegisters Cpuid(uint32_t leaf, uint32_t subleaf) const = 0;
  // Only asked when CPUID leaf 1 reports OSXSAVE.
  virtual uint64_t Xgetbv(uint32_t index) const = 0;
};

// What the frequency measurement and the affinity counts read besides CPUID.
struct TCpuAffinity {
  uint64_t ProcessMask = 0;   // the first 64 processors the process may run on
  uint64_t SystemMask = 0;    // the first 64 processors of the system
  uint32_t ProcessCount = 0;  // all processors the process may run on
  uint32_t SystemCount = 0;   // all online processors
};

class ICpuEnvironment {
 public:
  virtual ~ICpuEnvironment() = default;
  // Counts per second of Counter(); 0 when there is no usable counter.
  virtual int64_t CounterFrequency() = 0;
  virtual int64_t Counter() = 0;
  virtual uint64_t ReadTsc() = 0;
  virtual bool ReadAffinity(TCpuAffinity& affinity) = 0;
};

// The machine this process runs on: CPUID instruction, CLOCK_MONOTONIC in nanoseconds,
// RDTSC and sched_getaffinity.
const ICpuidSource& HostCpuidSource();
ICpuEnvironment& HostCpuEnvironment();

// Bits of TCpuInfo::SseSupport.
enum TSseFeature : uint8_t {
  sfSSE,
  sfSSE2,
  sfSSE3,
  sfSSSE3,
  sfSSE41,
  sfSSE42,
  sfSSE4A,
  sfSSE5,  // defined for the log; nothing sets it
  sfAVX,
  sfAVX2,
  sfBMI1,
  sfBMI2,
};
using TSseSupport = uint16_t;
constexpr TSseSupport SseBit(TSseFeature f) {
  return static_cast<TSseSupport>(1u << f);
}

enum TCpuType : uint8_t { ctUnknown, ctIntel, ctCyrix, ctAmd, ctTransmeta, ctVia };

struct TCpuFrequency {
  int64_t RawMHz = 0;         // measured cycles per microsecond, rounded
  int64_t NormalizedMHz = 0;  // RawMHz rounded to the nominal grid
  int64_t Cycles = 0;         // time-stamp counter cycles over all rounds
  int64_t Microseconds = 0;   // time over all rounds
};

// One CPUID answer as it was read.
struct TCpuidRecord {
  uint32_t leaf = 0;
  uint32_t subleaf = 0;
  TCpuidRegisters regs;
};

constexpr int CPU_KEPT_LEAVES = 40;

struct TCpuInfo {
  bool HasCpuid = false;
  bool HasAes = false;
  bool HasMmx = false;
  bool HasExtendedMmx = false;    // AMD
  bool Has3DNow = false;          // AMD, VIA
  bool HasExtended3DNow = false;  // AMD
  TSseSupport SseSupport = 0;     // bit n = TSseFeature n
  bool HasTbm = false;            // AMD
  bool HasXop = false;            // AMD
  bool HasFma = false;            // Intel
  bool HasFma4 = false;           // AMD
  bool FdivCorrect = false;
  bool Is64Bit = false;
  bool HasNx = false;
  bool HasCacheInfo = false;
  bool HasExtendedInfo = false;  // leaves 0x80000000 and up exist
  uint8_t ProcessorType = 0;
  uint8_t Family = 0;
  uint8_t ExtendedFamily = 0;
  uint8_t Model = 0;
  uint8_t ExtendedModel = 0;
  uint8_t Stepping = 0;
  uint32_t Features = 0;  // leaf 1 EDX
  TCpuFrequency Frequency;
  char VendorId[13] = {};           // 12 characters and a terminating zero
  char Manufacturer[10] = {};       // zero-terminated
  char CpuName[49] = {};            // 48 characters and a terminating zero
  uint32_t L1DataCacheSize = 0;     // KB
  uint8_t L1DataCacheLineSize = 0;  // bytes
  uint8_t L1DataCacheAssociativity = 0;
  uint32_t L1InstructionCacheSize = 0;  // KB
  uint8_t L1InstructionCacheLineSize = 0;
  uint8_t L1InstructionCacheAssociativity = 0;
  uint32_t L2CacheSize = 0;  // KB
  uint8_t L2CacheLineSize = 0;
  uint8_t L2CacheAssociativity = 0;
  uint32_t L3CacheSize = 0;  // KB
  uint8_t L3CacheLineSize = 0;
  uint8_t L3CacheAssociativity = 0;
  uint8_t L3LinesPerSector = 0;
  uint8_t LogicalCores = 1;   // per package
  uint8_t PhysicalCores = 1;  // per package
  bool HyperThreading = false;
  uint64_t ProcessAffinityMask = 0;  // the first 64 processors
  uint64_t SystemAffinityMask = 0;   // the first 64 processors
  uint32_t ProcessCpuCount = 0;      // not limited to the masks' 64 processors
  uint32_t SystemCpuCount = 0;
  uint64_t Xcr0 = 0;  // read only with AVX and OSXSAVE
  TCpuType CpuType = ctUnknown;

  // Vendor area: every CPUID answer read while filling, in reading order.
  uint32_t MaxStandardLeaf = 0;
  uint32_t MaxExtendedLeaf = 0;
  uint8_t KeptLeafCount = 0;
  TCpuidRecord KeptLeaves[CPU_KEPT_LEAVES];

  bool HasSse(TSseFeature f) const { return (SseSupport & SseBit(f)) != 0; }
  // The answer kept for a leaf, or nullptr when it was not read.
  const TCpuidRecord* KeptLeaf(uint32_t leaf, uint32_t subleaf = 0) const;
};

// Fills a record from the given processor: identification, then (with CPUID) the frequency
// measurement and the affinity counts from env.
void FillCpuInfo(TCpuInfo& info, const ICpuidSource& cpuid, ICpuEnvironment& env);

// The record of this process, filled from the host on first use.
const TCpuInfo& CpuInfo();

// FXSAVE/FXRSTOR present (Features bit 24).
bool CpuFeaturePresent(const TCpuInfo& info);

// Time-stamp counter rate against the environment's counter.
TCpuFrequency MeasureCpuFrequency(ICpuEnvironment& env);
// Rounds a frequency in MHz to the nominal grid (..00, 20, 33, 50, 60, 66, 80, 90).
int64_t RoundToNominalMHz(int64_t mhz);

}  // namespace zel
