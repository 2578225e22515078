/*
 * Answers CPUID and XGETBV queries from fixed tables, so that code taking an ICpuidSource can be
 * tested without the real processor. A factory function passes a vendor string, rows of register
 * values and a brand string to TFixtureCpu, which derives leaf 0 and the three brand leaves and
 * adds them to the rows. Queries then search this one list. Each factory call returns a new
 * object, so a test can patch its copy without touching another.
 */
#pragma once
// Processors described by their CPUID answers, for identifying machines we do not run on.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/cpu_info.h"

namespace zel::testing {

// The answer to one leaf and subleaf pair. The tables fill it by position, so the registers must
// stay in the order eax, ebx, ecx, edx.
struct TLeafRow {
  uint32_t leaf;
  uint32_t subleaf;
  uint32_t eax, ebx, ecx, edx;
};

// Answers from a table; a leaf that is not listed reads as zeros.
class TFixtureCpu final : public ICpuidSource {
 public:
  TFixtureCpu(const char* vendor, std::vector<TLeafRow> rows, const char* brand = nullptr, uint64_t xcr0 = 0)
      : rows_(std::move(rows)), xcr0_(xcr0) {
    uint32_t max = 0;
    // The loop goes over rows_, since the parameter was moved from. The highest basic leaf found
    // becomes eax of leaf 0, while extended leaves from 0x80000000 up are left out. That is why
    // some tables hold a row of zeros for leaf 0x0D: it raises this maximum to 0x0D.
    for (const TLeafRow& r : rows_) {
      if (r.leaf < 0x80000000u && r.leaf > max) max = r.leaf;
    }
    uint32_t words[3];
    // Twelve bytes are copied without a length check, so the vendor string needs at least twelve
    // characters.
    std::memcpy(words, vendor, 12);
    // CPUID spreads the vendor text over ebx, edx, ecx in that order: Genu, ineI, ntel. The row
    // lists ecx before edx, hence the indexes 0, 2, 1.
    rows_.push_back({0, 0, max, words[0], words[2], words[1]});
    if (brand) {
      char text[48] = {};
      // A longer brand is cut at 48 bytes and a shorter one is padded with zeros. Without a brand
      // these leaves are not added and read as zeros.
      std::memcpy(text, brand, std::min(std::strlen(brand), sizeof text));
      uint32_t w[12];
      std::memcpy(w, text, 48);
      for (uint32_t i = 0; i < 3; ++i) {
        // Each leaf carries 16 characters in four registers; for i = 1, leaf 0x80000003 gets words
        // 4 to 7, which are characters 16 to 31.
        rows_.push_back({0x80000002u + i, 0, w[4 * i], w[4 * i + 1], w[4 * i + 2], w[4 * i + 3]});
      }
    }
  }

  // Reports the public flag alone; Cpuid keeps answering from the table even when the flag is
  // false.
  bool HasCpuid() const override { return hasCpuid; }
  TCpuidRegisters Cpuid(uint32_t leaf, uint32_t subleaf) const override {
    // The first match wins, so a row for leaf 0 in a table would hide the derived one. The subleaf
    // must match as well: a leaf listed only with subleaf 0 reads as zeros for subleaf 1.
    for (const TLeafRow& r : rows_) {
      if (r.leaf == leaf && r.subleaf == subleaf) return {r.eax, r.ebx, r.ecx, r.edx};
    }
    return {};
  }
  uint64_t Xgetbv(uint32_t index) const override {
    // Calls with another index are counted too.
    ++xgetbvCalls;
    return index == 0 ? xcr0_ : 0;
  }

  // Changes one register of a leaf (a fixture variant without a second table).
  void Patch(uint32_t leaf, uint32_t TLeafRow::*reg, uint32_t setBits, uint32_t clearBits) {
    // Bits are set first and cleared second, so a bit in both masks ends up clear. The change
    // reaches each subleaf of the leaf, and a leaf without a row stays absent. Clearing bit 28 of
    // ecx in leaf 1 of the Skylake table turns 0x7FFAFBBF into 0x6FFAFBBF.
    for (TLeafRow& r : rows_) {
      if (r.leaf == leaf) r.*reg = (r.*reg | setBits) & ~clearBits;
    }
  }
  void SetXcr0(uint64_t xcr0) { xcr0_ = xcr0; }

  bool hasCpuid = true;
  // Mutable because Xgetbv is const; a test can read it to see whether the register was queried at
  // all.
  mutable int xgetbvCalls = 0;

 private:
  std::vector<TLeafRow> rows_;
  uint64_t xcr0_;
};

// Intel Core i7-6700K (Skylake, 4 cores, 8 threads).
inline TFixtureCpu IntelSkylake() {
  return TFixtureCpu("GenuineIntel",
                     {
                         {0x16, 0, 0x00000FA0, 0x00000FA0, 0x00000064, 0},
                         {1, 0, 0x000506E3, 0x02100800, 0x7FFAFBBF, 0xBFEBFBFF},
                         {2, 0, 0x76036301, 0x00F0B5FF, 0x00000000, 0x00C30000},
                         {4, 0, 0x1C004121, 0x01C0003F, 0x0000003F, 0x00000000},
                         {6, 0, 0x000027F7, 0x00000002, 0x00000009, 0x00000000},
                         {7, 0, 0x00000000, 0x029C6FBF, 0x00000000, 0x9C000000},
                         {0x80000000u, 0, 0x80000008, 0, 0, 0},
                         {0x80000001u, 0, 0x00000000, 0x00000000, 0x00000121, 0x2C100800},
                         {0x80000006u, 0, 0x00000000, 0x00000000, 0x01006040, 0x00000000},
                         {0x80000008u, 0, 0x00003027, 0x00000000, 0x00000000, 0x00000000},
                     },
                     "Intel(R) Core(TM) i7-6700K CPU @ 4.00GHz", 0x1F);
}

// Intel Core Ultra 5 245K (Arrow Lake-S), its first performance core. Leaf 2 holds only the
// descriptors 0xFF ("see leaf 4") and 0xFE ("see leaf 0x18"), and 0x80000005 is zero: the
// caches (48 KB L1 data, 64 KB L1 instruction, 3 MB L2, 24 MB L3) are described by leaf 4.
inline TFixtureCpu IntelArrowLake() {
  // Leaf 4 gives ways, line size and sets, each less one. Subleaf 0 has 12 ways in the top ten
  // bits of ebx, 64-byte lines and 0x3F + 1 = 64 sets: 12 * 64 * 64 = 48 KB. Subleaf 4 is not
  // listed and reads as zeros, which marks the end of the cache list.
  return TFixtureCpu("GenuineIntel",
                     {
                         {1, 0, 0x000C0662, 0x00800800, 0x7FFAFBFF, 0xBFEBFBFF},
                         {2, 0, 0x00FEFF01, 0x000000F0, 0x00000000, 0x00000000},
                         {4, 0, 0xFC004121, 0x02C0003F, 0x0000003F, 0x00000000},
                         {4, 1, 0xFC004122, 0x03C0003F, 0x0000003F, 0x00000000},
                         {4, 2, 0xFC01C143, 0x02C0003F, 0x00000FFF, 0x00000000},
                         {4, 3, 0xFC1FC163, 0x02C0003F, 0x00007FFF, 0x00000004},
                         {6, 0, 0x00880075, 0x00000002, 0x00000401, 0x00000003},
                         {7, 0, 0x00000002, 0x239CA7EB, 0x994027AC, 0xFC18C430},
                         {0x16, 0, 0x00001068, 0x00001450, 0x00000064, 0x00000000},
                         {0x80000000u, 0, 0x80000008, 0, 0, 0},
                         {0x80000001u, 0, 0x00000000, 0x00000000, 0x00000121, 0x2C100000},
                         {0x80000005u, 0, 0x00000000, 0x00000000, 0x00000000, 0x00000000},
                         {0x80000006u, 0, 0x00000000, 0x00000000, 0x0C007040, 0x00000000},
                         {0x80000008u, 0, 0x0000302E, 0x00000200, 0x00000000, 0x00000000},
                     },
                     "Intel(R) Core(TM) Ultra 5 245K", 0x207);
}

// Intel Core 2 Duo E8400 (Wolfdale): caches described by leaf-2 descriptors.
inline TFixtureCpu IntelWolfdale() {
  // No xcr0 is passed, so Xgetbv answers 0 here. Leaf 7 lies below the reported maximum of 0x0D
  // but has no row, so it shows no features.
  return TFixtureCpu("GenuineIntel",
                     {
                         {0x0D, 0, 0, 0, 0, 0},
                         {1, 0, 0x0001067A, 0x00020800, 0x0408E3FD, 0xBFEBFBFF},
                         {2, 0, 0x05B0B101, 0x005657F0, 0x00000000, 0x2CB4304E},
                         {4, 0, 0x04000121, 0x01C0003F, 0x0000003F, 0x00000001},
                         {6, 0, 0x00000003, 0x00000002, 0x00000003, 0x00000000},
                         {0x80000000u, 0, 0x80000008, 0, 0, 0},
                         {0x80000001u, 0, 0x00000000, 0x00000000, 0x00000001, 0x20100800},
                         {0x80000006u, 0, 0x00000000, 0x00000000, 0x18008040, 0x00000000},
                         {0x80000008u, 0, 0x00003024, 0x00000000, 0x00000000, 0x00000000},
                     },
                     "Intel(R) Core(TM)2 Duo CPU     E8400  @ 3.00GHz");
}

// AMD Ryzen 7 1700 (Zen, 8 cores, 16 threads).
inline TFixtureCpu AmdZen() {
  // The low byte of ecx in leaf 0x80000008 is the thread count less one: 0x0F stands for the 16
  // threads.
  return TFixtureCpu("AuthenticAMD",
                     {
                         {0x0D, 0, 0, 0, 0, 0},
                         {1, 0, 0x00800F11, 0x00100800, 0x7ED8320B, 0x178BFBFF},
                         {7, 0, 0x00000000, 0x209C01A9, 0x00000000, 0x00000000},
                         {0x80000000u, 0, 0x8000001F, 0x68747541, 0x444D4163, 0x69746E65},
                         {0x80000001u, 0, 0x00800F11, 0x20000000, 0x35C233FF, 0x2FD3FBFF},
                         {0x80000005u, 0, 0xFF40FF40, 0xFF40FF40, 0x20080140, 0x40040140},
                         {0x80000006u, 0, 0x26006400, 0x66006400, 0x02006140, 0x00809140},
                         {0x80000007u, 0, 0x00000000, 0x0000001B, 0x00000000, 0x00006799},
                         {0x80000008u, 0, 0x00003030, 0x00000007, 0x0000400F, 0x00000000},
                     },
                     "AMD Ryzen 7 1700 Eight-Core Processor          ", 0x7);
}

// AMD FX-8350 (Piledriver): XOP, FMA4 and TBM, no AVX2.
inline TFixtureCpu AmdPiledriver() {
  // In ecx of leaf 0x80000001 bits 11, 16 and 21 are set for XOP, FMA4 and TBM. Leaf 7 has bit 5
  // of ebx clear, so AVX2 is absent although the leaf exists.
  return TFixtureCpu("AuthenticAMD",
                     {
                         {0x0D, 0, 0, 0, 0, 0},
                         {1, 0, 0x00600F20, 0x00080800, 0x3E98320B, 0x178BFBFF},
                         {7, 0, 0x00000000, 0x00000008, 0x00000000, 0x00000000},
                         {0x80000000u, 0, 0x8000001E, 0, 0, 0},
                         {0x80000001u, 0, 0x00600F20, 0x10000000, 0x01EBBFFF, 0x2FD3FBFF},
                         {0x80000005u, 0, 0xFF20FF18, 0xFF20FF30, 0x10040140, 0x40020140},
                         {0x80000006u, 0, 0x64000000, 0x64004200, 0x08008140, 0x0040D140},
                         {0x80000008u, 0, 0x00003030, 0x00000000, 0x00004007, 0x00000000},
                     },
                     "AMD FX(tm)-8350 Eight-Core Processor           ", 0x7);
}

// AMD Athlon XP 2600+ (Thoroughbred): MMX, 3DNow!, extended 3DNow!, SSE, no SSE2.
inline TFixtureCpu AmdAthlonXp() {
  // Leaf 1 is the highest basic leaf here. Its edx has bit 25 (SSE) set and bit 26 (SSE2) clear;
  // bits 31 and 30 of edx in leaf 0x80000001 announce 3DNow! and its extension.
  return TFixtureCpu("AuthenticAMD",
                     {
                         {1, 0, 0x00000681, 0x00000000, 0x00000000, 0x0383FBFF},
                         {0x80000000u, 0, 0x80000008, 0, 0, 0},
                         {0x80000001u, 0, 0x00000781, 0x00000000, 0x00000000, 0xC1C3FBFF},
                         {0x80000005u, 0, 0x0408FF08, 0xFF20FF10, 0x40020140, 0x40020140},
                         {0x80000006u, 0, 0x00000000, 0x41004100, 0x01008140, 0x00000000},
                         {0x80000007u, 0, 0x00000000, 0x00000000, 0x00000000, 0x00000001},
                         {0x80000008u, 0, 0x00002022, 0x00000000, 0x00000000, 0x00000000},
                     },
                     "AMD Athlon(tm) XP 2600+");
}

// VIA C7-M (Esther): Centaur leaves and PadLock.
inline TFixtureCpu ViaEsther() {
  // The rows from 0xC0000000 up form a range with its own maximum. They do not raise the basic
  // maximum, which stays 1.
  return TFixtureCpu("CentaurHauls",
                     {
                         {1, 0, 0x000006D0, 0x00010800, 0x00004181, 0xA7C9BBFF},
                         {0x80000000u, 0, 0x80000006, 0, 0, 0},
                         {0x80000001u, 0, 0x00000000, 0x00000000, 0x00000000, 0x00100000},
                         {0x80000005u, 0, 0x08800880, 0x20102010, 0x40040140, 0x40040140},
                         {0x80000006u, 0, 0x00000000, 0x00000000, 0x0080A040, 0x00000000},
                         {0xC0000000u, 0, 0xC0000002, 0, 0, 0},
                         {0xC0000001u, 0, 0x00000000, 0x00000000, 0x00000000, 0x00003FCC},
                     },
                     "VIA Esther processor 1500MHz");
}

// Hygon Dhyana: a vendor string the record does not know.
inline TFixtureCpu HygonDhyana() {
  // Leaf 1 has the same feature words as the AMD Zen table, but xcr0 stays 0. The processor thus
  // announces AVX while no register state is reported as enabled. Extended leaves without a row
  // read as zeros, although the maximum given is 0x8000001F.
  return TFixtureCpu("HygonGenuine",
                     {
                         {0x0D, 0, 0, 0, 0, 0},
                         {1, 0, 0x00900F01, 0x00100800, 0x7ED8320B, 0x178BFBFF},
                         {0x80000000u, 0, 0x8000001F, 0, 0, 0},
                     },
                     "Hygon C86 3185  8-core Processor");
}

}  // namespace zel::testing
