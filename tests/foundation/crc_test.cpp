/*
 * Compares the CRC engine with four independent references: catalogue check values, a bit-by-bit
 * calculation, libavutil, and its own tables against the processor's CRC instruction. A context is
 * set up first and then turns one register into the next, so a buffer may be fed in pieces. For
 * normal CRCs the register is not the CRC value, so ToRegister and ToValue convert on the way in
 * and out. Random data comes from TRandom with a fixed seed.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/crc.h>
}

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "foundation/cpu_info.h"
#include "foundation/crc.h"
#include "foundation/rtl/exception.h"

namespace zel {
namespace {

// Single characters instead of a string literal, so that sizeof gives 9 and no terminator enters
// the CRC.
const uint8_t kCheck[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

// One bit at a time, straight from the definition; works on CRC values (not registers).
uint32_t BitwiseCrc(uint32_t width, uint32_t polynomial, bool reflected, uint32_t value, const uint8_t* data,
                    size_t length) {
  // Shifting a 32-bit number by 32 is undefined, so the full width needs its own case. Width 5
  // gives 0x1F.
  const uint32_t mask = width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
  for (size_t i = 0; i < length; ++i) {
    for (int b = 0; b < 8; ++b) {
      if (reflected) {
        // Reflected CRCs take the low bit of each byte first and shift towards the low end, so
        // nothing can grow past the width.
        const bool feedback = ((value ^ (data[i] >> b)) & 1u) != 0;
        value >>= 1;
        if (feedback) value ^= polynomial;
      } else {
        const bool feedback = (((value >> (width - 1)) ^ (data[i] >> (7 - b))) & 1u) != 0;
        // The shift moves a bit past the width; without the mask it would stay in the value for
        // widths below 32.
        value = (value << 1) & mask;
        if (feedback) value ^= polynomial;
      }
    }
  }
  return value;
}

// A reflected register is the value itself. A normal one is laid out differently: for width 8 the
// CRC 0xF4 is found in the top byte only after a byte swap, as CheckValuesOfStandardCrcs shows.
uint32_t ToRegister(const TCrcContext& c, uint32_t value) {
  return c.reflected ? value : CrcNormalRegister(c.width, value);
}
uint32_t ToValue(const TCrcContext& c, uint32_t reg) {
  return c.reflected ? reg : CrcNormalValue(c.width, reg);
}

// The register after the buffer is cut into blocks at the given points.
uint32_t Chained(const TCrcContext& c, const std::vector<uint8_t>& data, std::vector<size_t> cuts,
                 uint32_t reg) {
  size_t at = 0;
  // Adds the end of the data as the last cut; the list is a copy, so the caller's stays unchanged.
  // Cuts must ascend, or the unsigned length would wrap. Equal cuts give empty blocks: 7 bytes cut
  // at 0, 3 and 3 are fed as 0, 3, 0 and 4 bytes.
  cuts.push_back(data.size());
  for (size_t cut : cuts) {
    reg = c.Update(data.data() + at, cut - at, reg);
    at = cut;
  }
  return reg;
}

struct TVectorCase {
  const char* name;
  // Written in the bit order that the row uses: CRC-32 has 0xEDB88320 where CRC-32/BZIP2 has the
  // same polynomial as 0x04C11DB7. Init and check are CRC values, not registers.
  uint32_t width, polynomial;
  bool reflected;
  uint32_t init, xorOut, check;
};

// The catalogue check values of "123456789".
const TVectorCase kVectors[] = {
    {"CRC-32", 32, 0xEDB88320, true, 0xFFFFFFFF, 0xFFFFFFFF, 0xCBF43926},
    {"CRC-32C", 32, 0x82F63B78, true, 0xFFFFFFFF, 0xFFFFFFFF, 0xE3069283},
    {"CRC-8 0x07", 8, 0x07, false, 0, 0, 0xF4},
    {"CRC-32/BZIP2", 32, 0x04C11DB7, false, 0xFFFFFFFF, 0xFFFFFFFF, 0xFC891918},
    {"CRC-16/ARC", 16, 0xA001, true, 0, 0, 0xBB3D},
    {"CRC-16/XMODEM", 16, 0x1021, false, 0, 0, 0x31C3},
    {"CRC-24/OPENPGP", 24, 0x864CFB, false, 0xB704CE, 0, 0x21CF02},
    {"CRC-5/USB", 5, 0x14, true, 0x1F, 0x1F, 0x19},
    {"CRC-7/MMC", 7, 0x09, false, 0, 0, 0x75},
    {"CRC-8/MAXIM", 8, 0x8C, true, 0, 0, 0xA1},
    {"CRC-10/ATM", 10, 0x233, false, 0, 0, 0x199},
    {"CRC-15/CAN", 15, 0x4599, false, 0, 0, 0x059E},
    {"CRC-30/CDMA", 30, 0x2030B9C7, false, 0x3FFFFFFF, 0x3FFFFFFF, 0x04C34ABF},
};

TEST(Crc, CheckValuesOfStandardCrcs) {
  for (const TVectorCase& v : kVectors) {
    SCOPED_TRACE(v.name);
    for (bool tables : {false, true}) {
      // A new context for each round, because setting up the same values again would keep the
      // routine already chosen and the second round would test nothing new.
      TCrcContext c;
      ASSERT_TRUE(tables ? CrcInitTables(c, v.width, v.polynomial, v.reflected)
                         : CrcInit(c, v.width, v.polynomial, v.reflected));
      const uint32_t reg = c.Update(kCheck, sizeof kCheck, ToRegister(c, v.init));
      EXPECT_EQ(ToValue(c, reg) ^ v.xorOut, v.check) << std::hex << ToValue(c, reg);
    }
  }
  // Width 8, 0x07 normal: the CRC is the top byte of the byte-swapped register.
  TCrcContext c;
  ASSERT_TRUE(CrcInit(c, 8, 0x07, false));
  EXPECT_EQ(CrcByteSwap(c.Update(kCheck, sizeof kCheck, 0)) >> 24, 0xF4u);
}

TEST(Crc, RejectsUnusableWidthsAndPolynomials) {
  struct TCase {
    uint32_t width, polynomial;
  };
  const TCase cases[] = {{33, 1}, {0, 0}, {0, 1}, {8, 0x1FF}, {1, 2}, {31, 0x80000000u}};
  for (const TCase& bad : cases) {
    TCrcContext c;
    // Starts from a working context, so the checks below show that a failed setup also invalidates
    // what was there before and doesn't leave the old CRC in use.
    ASSERT_TRUE(CrcInit(c, 8, 0x07, false));
    EXPECT_FALSE(CrcInit(c, bad.width, bad.polynomial, false)) << bad.width;
    EXPECT_FALSE(c.valid);
    EXPECT_THROW(c.Update(kCheck, 1, 0), EAssertionFailed);
  }
  // Rows 27 and 28 exist but are refused in both bit orders, being wider than 32 bits; -1 and
  // CRC_PRESET_COUNT lie just outside the table on either side.
  for (int row : {27, 28, -1, CRC_PRESET_COUNT}) {
    TCrcContext c;
    EXPECT_FALSE(CrcInitPreset(c, row, true)) << row;
    EXPECT_FALSE(CrcInitPreset(c, row, false)) << row;
    EXPECT_FALSE(c.valid);
  }
  TCrcContext c;
  ASSERT_TRUE(CrcInit(c, 32, 0xFFFFFFFF, false));  // any polynomial fits 32 bits
  CrcClear(c);
  EXPECT_FALSE(c.valid);
  EXPECT_EQ(c.width, 0u);
}

TEST(Crc, SetUpAgainWithOtherValuesRebuilds) {
  TCrcContext c;
  ASSERT_TRUE(CrcInit(c, 16, 0x1021, false));
  ASSERT_TRUE(CrcInit(c, 16, 0x1021, false));
  EXPECT_EQ(CrcNormalValue(16, c.Update(kCheck, sizeof kCheck, 0)), 0x31C3u);
  // Width stays at 16 while polynomial and bit order change, so a comparison of the width alone
  // would wrongly keep the old tables.
  ASSERT_TRUE(CrcInit(c, 16, 0xA001, true));
  EXPECT_EQ(c.Update(kCheck, sizeof kCheck, 0), 0xBB3Du);
}

struct TRandom {
  std::mt19937 engine{20240611};
  std::vector<uint8_t> Buffer(size_t n) {
    std::vector<uint8_t> data(n);
    for (uint8_t& b : data) b = static_cast<uint8_t>(engine());
    return data;
  }
  std::vector<size_t> Cuts(size_t n, int count) {
    std::vector<size_t> cuts;
    // Both ends are included and values may repeat, so empty blocks occur. Sorting gives Chained
    // the ascending order it needs.
    for (int i = 0; i < count; ++i) cuts.push_back(std::uniform_int_distribution<size_t>(0, n)(engine));
    std::sort(cuts.begin(), cuts.end());
    return cuts;
  }
};

TEST(Crc, EveryPresetRowAgreesWithTheBitwiseDefinition) {
  TRandom rnd;
  for (int row = 0; row < CRC_PRESET_COUNT; ++row) {
    const TCrcPreset& p = CRC_PRESETS[row];
    if (p.width > 32) continue;
    for (bool reflected : {false, true}) {
      SCOPED_TRACE(::testing::Message() << p.standard << (reflected ? " reflected" : " normal"));
      TCrcContext c;
      ASSERT_TRUE(CrcInitPreset(c, row, reflected));
      const uint32_t poly = static_cast<uint32_t>(reflected ? p.reflected : p.normal);
      const uint32_t mask = p.width == 32 ? 0xFFFFFFFFu : (1u << p.width) - 1;
      for (size_t length : {0, 1, 3, 4, 7, 64, 1000}) {
        const std::vector<uint8_t> data = rnd.Buffer(length);
        // BitwiseCrc expects a value within the width, so the surplus random bits are cut off.
        const uint32_t start = static_cast<uint32_t>(rnd.engine()) & mask;
        const uint32_t expected = BitwiseCrc(p.width, poly, reflected, start, data.data(), data.size());
        const uint32_t whole = c.Update(data.data(), data.size(), ToRegister(c, start));
        EXPECT_EQ(ToValue(c, whole), expected) << length;
        // Compares whole registers and not just values, since it is the register that is handed
        // from one block to the next.
        EXPECT_EQ(Chained(c, data, rnd.Cuts(length, 3), ToRegister(c, start)), whole) << length;
      }
    }
  }
}

TEST(Crc, AgreesWithLibavutil) {
  TRandom rnd;
  // 1024 entries make av_crc_init build its larger set of tables; it accepts only that size or
  // 257.
  std::vector<AVCRC> av(1024);
  for (int row = 0; row < CRC_PRESET_COUNT; ++row) {
    const TCrcPreset& p = CRC_PRESETS[row];
    if (p.width < 8 || p.width > 32) continue;  // libavutil builds 8 to 32 bits
    for (bool reflected : {false, true}) {
      SCOPED_TRACE(::testing::Message() << p.standard << (reflected ? " reflected" : " normal"));
      const uint32_t poly = static_cast<uint32_t>(reflected ? p.reflected : p.normal);
      ASSERT_EQ(av_crc_init(av.data(), reflected, static_cast<int>(p.width), poly,
                            static_cast<int>(av.size() * sizeof(AVCRC))),
                0);
      TCrcContext c;
      ASSERT_TRUE(CrcInitPreset(c, row, reflected));
      for (size_t length : {5, 333, 4096}) {
        const std::vector<uint8_t> data = rnd.Buffer(length);
        // Not masked to the width, unlike in the bitwise test, and given to both engines as it is.
        const uint32_t reg = static_cast<uint32_t>(rnd.engine());
        const uint32_t expected = av_crc(av.data(), reg, data.data(), data.size());
        // Both engines carry the bits above the width the same way; the CRC values must agree.
        EXPECT_EQ(ToValue(c, Chained(c, data, rnd.Cuts(length, 4), reg)), ToValue(c, expected)) << length;
      }
    }
  }
}

TEST(Crc, PresetRowsAreLibavutilsNamedCrcs) {
  struct TCase {
    int row;
    bool reflected;
    AVCRCId id;
  };
  const TCase cases[] = {
      {9, false, AV_CRC_8_EBU},      {15, false, AV_CRC_16_ANSI}, {15, true, AV_CRC_16_ANSI_LE},
      {16, false, AV_CRC_16_CCITT},  {21, false, AV_CRC_24_IEEE}, {23, false, AV_CRC_32_IEEE},
      {23, true, AV_CRC_32_IEEE_LE},
  };
  TRandom rnd;
  const std::vector<uint8_t> data = rnd.Buffer(777);
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.row);
    TCrcContext c;
    ASSERT_TRUE(CrcInitPreset(c, k.row, k.reflected));
    // Zero is the same as a register and as a value, and a reflected register needs no conversion,
    // so both starts can be passed directly.
    const uint32_t start = k.reflected ? 0xFFFFFFFFu : 0u;
    EXPECT_EQ(c.Update(data.data(), data.size(), start),
              av_crc(av_crc_get_table(k.id), start, data.data(), data.size()));
  }
}

TEST(Crc, HardwareAndTablesGiveTheSameCrc32c) {
  if (!CpuInfo().HasSse(sfSSE42)) GTEST_SKIP() << "this processor has no SSE4.2";
  TCrcContext hw, sw;
  ASSERT_TRUE(CrcInitPreset(hw, CRC_ROW_CRC32C, true));
  ASSERT_TRUE(CrcInitTables(sw, 32, 0x82F63B78, true));
  // Without this the comparison could pass by running the tables against themselves.
  ASSERT_TRUE(CrcUsesHardware(hw));
  ASSERT_FALSE(CrcUsesHardware(sw));
  EXPECT_EQ(hw.Update(kCheck, sizeof kCheck, 0xFFFFFFFF) ^ 0xFFFFFFFF, 0xE3069283u);

  TRandom rnd;
  const std::vector<uint8_t> data = rnd.Buffer(5000);
  // Offsets 0 to 8 go once around an 8-byte word. The longest read ends at 8 + 4000, well within
  // the 5000 bytes.
  for (size_t offset = 0; offset < 9; ++offset) {  // every alignment of the wide loads
    for (size_t length : {0, 1, 3, 4, 7, 8, 15, 16, 17, 100, 4000}) {
      const uint32_t start = static_cast<uint32_t>(rnd.engine());
      EXPECT_EQ(hw.Update(data.data() + offset, length, start),
                sw.Update(data.data() + offset, length, start))
          << offset << " " << length;
    }
  }
  const uint32_t whole = sw.Update(data.data(), data.size(), 0);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Chained(hw, data, rnd.Cuts(data.size(), 5), 0), whole);

  // Setting up the same values again keeps the routine it has.
  ASSERT_TRUE(CrcInit(sw, 32, 0x82F63B78, true));
  EXPECT_FALSE(CrcUsesHardware(sw));
  // The request for tables is the exception to keeping the routine: it must replace the hardware
  // one even though the values are the same.
  ASSERT_TRUE(CrcInitTables(hw, 32, 0x82F63B78, true));
  EXPECT_FALSE(CrcUsesHardware(hw));
}

// The SSE4.2 instruction has the reflected CRC-32C polynomial built in, so any other bit order or
// polynomial needs tables. This holds on processors without SSE4.2 too, so nothing is skipped.
TEST(Crc, OnlyReflectedCrc32cTakesTheHardwareRoutine) {
  TCrcContext c;
  ASSERT_TRUE(CrcInitPreset(c, CRC_ROW_CRC32C, false));
  EXPECT_FALSE(CrcUsesHardware(c));
  ASSERT_TRUE(CrcInitPreset(c, CRC_ROW_CRC32, true));
  EXPECT_FALSE(CrcUsesHardware(c));
}

}  // namespace
}  // namespace zel
