// Packed decimal, frame-coded times, palette entries and the in-place accessors of a part.
#include "dvd/ifo_error.h"
#include "dvd/ifo_part.h"
#include "foundation/rtl/exception.h"

#include <gtest/gtest.h>

#include <array>

#include "ifo_test_support.h"

namespace zel {
namespace {

using test::TOwned;

// Checks the byte-level conversions by hand-worked patterns, then the part that applies them
// inside a block of bytes. The conversion tests call free functions in both directions where a
// round trip is exact. The part tests write through an accessor and look at raw FBytes, which pins
// the byte order, or preset the bytes and read them back. A part also carries a frame rate that a
// frame read replaces and a frame write uses, so the order of those calls matters.
TEST(IfoPrimitives, PackedDecimal) {
  EXPECT_EQ(IntToBCD(59), 0x59);
  EXPECT_EQ(BCDToInt(0x59), 59);
  EXPECT_EQ(IntToBCD(0), 0x00);
  EXPECT_EQ(IntToBCD(99), 0x99);
  EXPECT_EQ(IntToBCD(123), 0xC3);  // kept to 8 bits: 3 + (12 shl 4)
  // Only 0 to 99 survive the round trip, since one byte holds two decimal digits.
  for (int v = 0; v < 100; ++v) EXPECT_EQ(BCDToInt(IntToBCD(v)), v);
}

TEST(IfoPrimitives, FrameCodedTimes) {
  struct Case {
    uint32_t frames;
    uint8_t fps;
    std::array<uint8_t, 4> bytes;
  };
  // The bytes are hours, minutes, seconds and frames in packed decimal, with the rate in the top
  // two bits of the last: 0x40 for 25, 0xC0 for 30. So 1512 frames at 25 are 60 s and 12 frames,
  // and 0x12 | 0x40 gives 0x52. At 30, 29 frames give 0x29 | 0xC0 = 0xE9.
  const Case cases[] = {
      {90061, 25, {0x01, 0x00, 0x02, 0x51}},  // 1 h 0 min 2 s 11 frames
      {90061, 30, {0x00, 0x50, 0x02, 0xC1}},
      {1512, 25, {0x00, 0x01, 0x00, 0x52}},
      {0, 25, {0x00, 0x00, 0x00, 0x40}},
      {0, 30, {0x00, 0x00, 0x00, 0xC0}},
      {29, 30, {0x00, 0x00, 0x00, 0xE9}},
  };
  for (const Case& c : cases) {
    std::array<uint8_t, 4> b{};
    FramesToBCDTime(b.data(), c.frames, c.fps);
    EXPECT_EQ(b, c.bytes) << c.frames << " at " << int(c.fps);
    // Starts at a value that is no rate, so the check below shows that the call stored one.
    uint8_t fps = 0;
    EXPECT_EQ(BCDTimeToFrames(c.bytes.data(), fps), c.frames);
    EXPECT_EQ(fps, c.fps);
  }
  // Every rate but 25 is written as 30; the flags 00 and 10 read as 30.
  std::array<uint8_t, 4> b{};
  // The split into seconds uses the rate passed in, so 24 frames at 24 make one full second and no
  // frames, while the flag can only say 30.
  FramesToBCDTime(b.data(), 24, 24);
  EXPECT_EQ(b, (std::array<uint8_t, 4>{0x00, 0x00, 0x01, 0xC0}));
  for (uint8_t flag : {0x00, 0x80}) {
    // One second at 30 plus 5 frames gives the 35 expected below.
    const uint8_t t[4] = {0, 0, 1, static_cast<uint8_t>(flag | 0x05)};
    uint8_t fps = 0;
    EXPECT_EQ(BCDTimeToFrames(t, fps), 35u);
    EXPECT_EQ(fps, 30);
  }
}

TEST(IfoPrimitives, PaletteEntries) {
  struct Case {
    uint32_t rgb;  // red in the low byte
    std::array<uint8_t, 4> entry;
  };
  // An entry is a zero byte, then Y, Cr and Cb. Red in the low byte makes 0x0000FF pure red, whose
  // high component is the Cr in the third byte.
  const Case cases[] = {
      {0xFFFFFF, {0, 235, 128, 128}},
      {0x000000, {0, 16, 128, 128}},
      {0x0000FF, {0, 82, 239, 90}},  // pure red: Cr clamped from 240
      {0xFF0000, {0, 41, 110, 239}},  // pure blue: Cb 240 clamped
      {0x00FF00, {0, 145, 34, 54}},
  };
  for (const Case& c : cases) {
    // The filler 9 differs from the expected first byte, so the conversion has to write that zero
    // itself.
    std::array<uint8_t, 4> e{9, 9, 9, 9};
    RGBToYCrCb(c.rgb, e.data());
    EXPECT_EQ(e, c.entry) << std::hex << c.rgb;
  }
  // These are not the exact inverse of the table above: 240 is accepted here, and rounding leaves
  // a green of 1 for red. In the last row red and blue run over 255 and are clamped, while green
  // lands in range at 125.
  const struct {
    std::array<uint8_t, 4> entry;
    std::array<uint8_t, 3> rgb;
  } back[] = {
      {{0, 235, 128, 128}, {255, 255, 255}},
      {{0, 16, 128, 128}, {0, 0, 0}},
      {{0, 82, 240, 90}, {255, 1, 0}},
      {{0, 41, 110, 240}, {0, 0, 255}},
      {{0, 255, 255, 255}, {255, 125, 255}},  // clamped
  };
  for (const auto& c : back) {
    std::array<uint8_t, 3> rgb{}, bgr{};
    YCrCbToRGB(c.entry.data(), rgb.data());
    YCrCbToBGR(c.entry.data(), bgr.data());
    EXPECT_EQ(rgb, c.rgb) << int(c.entry[1]) << " " << int(c.entry[2]) << " " << int(c.entry[3]);
    EXPECT_EQ(bgr, (std::array<uint8_t, 3>{c.rgb[2], c.rgb[1], c.rgb[0]}));
  }
}

TEST(IfoPart, BigEndianAccessorsWriteInPlace) {
  TOwned<TIfoPart> p({}, 16);
  p.SetWords(2, 0x1234);
  p.SetDWords(4, 0xA1B2C3D4);
  EXPECT_EQ(p.FBytes[2], 0x12);
  EXPECT_EQ(p.FBytes[3], 0x34);
  EXPECT_EQ(p.FBytes[4], 0xA1);
  EXPECT_EQ(p.FBytes[7], 0xD4);
  EXPECT_EQ(p.GetWords(2), 0x1234);
  EXPECT_EQ(p.GetDWords(4), 0xA1B2C3D4u);
  p.SetBits(8, 4, 2, 3);
  // Sets bits 7 and 0, which lie outside the field, so that the next read must mask them out and
  // the next write must preserve them.
  p.FBytes[8] |= 0x81;
  EXPECT_EQ(p.GetBits(8, 4, 2), 3);
  // Writing zero has to clear the old 3 first; merely OR-ing the new value in would leave it
  // there.
  p.SetBits(8, 4, 2, 0);
  EXPECT_EQ(p.FBytes[8], 0x81);  // the other bits kept
}

TEST(IfoPart, EveryIndexIsCheckedAgainstTheBlock) {
  TOwned<TIfoPart> p({}, 16);
  // The last offset that fits: four bytes from 12 end at byte 15 of 16, while from 13 they would
  // need byte 16.
  EXPECT_NO_THROW(p.GetDWords(12));
  EXPECT_THROW(p.GetDWords(13), EIfoError);
  EXPECT_THROW(p.GetWords(-1), EIfoError);
  EXPECT_THROW(p.SetBytes(16, 1), EIfoError);
  // The index must be checked in 64 bits, because 1 shl 40 cut to 32 bits is 0 and would pass.
  EXPECT_THROW(p.GetFrame(int64_t{1} << 40), EIfoError);
  TIfoPart empty(nullptr);
  EXPECT_TRUE(empty.Empty());
  EXPECT_THROW(empty.GetBytes(0), EIfoError);
}

TEST(IfoPart, FrameReadTakesTheTimesRate) {
  TOwned<TIfoPart> p({0x00, 0x01, 0x00, 0x52, 0x00, 0x00, 0x00, 0xC3});
  EXPECT_EQ(p.Fps(), 30);
  // Reading the time at 0 switches the part to 25, as its flag 0x40 says; the one at 4 carries
  // 0xC0 and switches it back to 30.
  EXPECT_EQ(p.GetFrame(0), 1512u);
  EXPECT_EQ(p.Fps(), 25);
  EXPECT_TRUE(p.IsPal());
  EXPECT_EQ(p.GetFrame(4), 3u);
  EXPECT_EQ(p.Fps(), 30);
  // SetFrame encodes with the part's current rate. Without this call the 30 left by the last read
  // would give 00 50 02 C1 instead of 01 00 02 51.
  p.SetFps(25);
  p.SetFrame(4, 90061);
  EXPECT_EQ(p.FBytes[4], 0x01);
  EXPECT_EQ(p.FBytes[7], 0x51);
}

TEST(IfoPart, FpsAcceptsOnly25And30) {
  TIfoPart p(nullptr);
  try {
    p.SetFps(24);
    FAIL() << "24 accepted";
  } catch (const EZelException& e) {
    EXPECT_STREQ(e.what(), "Invalid Frame Per Second value 24 - Only 25 or 30 allowed");
  }
  // The refused value leaves the earlier rate in place.
  EXPECT_EQ(p.Fps(), 30);
  p.SetFps(25);
  EXPECT_EQ(p.Fps(), 25);
}

TEST(IfoPart, LanguageCodes) {
  TOwned<TIfoPart> p({0, 0, 'e', 'n', ' ', 'x'});
  // Zero bytes read as no code, and a blank is dropped, so the pair ' ', 'x' reads as one letter.
  EXPECT_EQ(p.GetIso639LangCode(0), "");
  EXPECT_EQ(p.GetIso639LangCode(2), "en");
  EXPECT_EQ(p.GetIso639LangCode(4), "x");
  p.SetIso639LangCode(0, "EN");
  EXPECT_EQ(p.FBytes[0], 'e');
  EXPECT_EQ(p.FBytes[1], 'n');
  // A code that is not two letters long is stored as two zero bytes, replacing the old "en".
  p.SetIso639LangCode(2, "F");
  EXPECT_EQ(p.FBytes[2], 0);
  EXPECT_EQ(p.FBytes[3], 0);
}

TEST(IfoPart, SetTableAtOffset) {
  TOwned<TIfoPart> parent({}, 4096);
  parent.FBytes[2048] = 0x77;
  TIfoPart child(&parent);
  // The child's offset 0 is now the parent's 2048, which leaves 4096 - 2048 = 2048 bytes available
  // to it.
  EXPECT_TRUE(child.SetTableAtOffset(2048));
  EXPECT_EQ(child.GetBytes(0), 0x77);
  EXPECT_EQ(child.Available(), 2048u);
  EXPECT_FALSE(child.SetTableAtOffset(-2048));  // nothing changes
  EXPECT_EQ(child.GetBytes(0), 0x77);
  EXPECT_TRUE(child.SetTableAtOffset(0));  // an absent table
  EXPECT_TRUE(child.Empty());
  // At or past the end of the parent's block: a failed attachment.
  EXPECT_FALSE(child.SetTableAtOffset(4096));
  // The product is formed in 64 bits; in 32 bits it would wrap to 0xFFFFF800, which is -2048 when
  // signed.
  EXPECT_FALSE(child.SetTableAtOffset(int64_t{0xFFFFFFFF} * 2048));
  EXPECT_TRUE(child.Empty());
}

TEST(IfoPart, AllocTableKeepsTheOldBytesAndZeroesTheRest) {
  TOwned<TIfoPart> p({});
  ASSERT_TRUE(p.AllocTable(100));
  // A non-zero fill tells bytes that were kept from bytes that were zeroed.
  for (int i = 0; i < 100; ++i) p.SetBytes(i, 0xAA);
  ASSERT_TRUE(p.AllocTable(300));
  EXPECT_EQ(p.TableSize(), 300);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(p.GetBytes(i), 0xAA) << i;
  for (int i = 100; i < 300; ++i) ASSERT_EQ(p.GetBytes(i), 0) << i;
  // Shrinking and growing again zeroes what lay past the smaller table.
  ASSERT_TRUE(p.AllocTable(50));
  ASSERT_TRUE(p.AllocTable(100));
  // Byte 49 is the last one inside the table of 50, and byte 50 the first that was cut off and
  // must not come back as 0xAA.
  EXPECT_EQ(p.GetBytes(49), 0xAA);
  EXPECT_EQ(p.GetBytes(50), 0);
}

TEST(IfoPart, SaveWritesTheTable) {
  TOwned<TIfoPart> p({});
  p.AllocTable(6);
  p.SetDWords(0, 0x01020304);
  TMemoryStream out;
  EXPECT_EQ(p.SaveToStream(out), 6);
  // The two bytes never written are saved as zeroes, since a new table starts cleared.
  EXPECT_EQ(out.Data(), (std::vector<uint8_t>{1, 2, 3, 4, 0, 0}));
  TMemoryStream in(std::vector<uint8_t>{9, 8, 7, 6, 5, 4});
  EXPECT_EQ(p.LoadFromStream(in), 6);
  EXPECT_EQ(p.GetDWords(0), 0x09080706u);
}

}  // namespace
}  // namespace zel
