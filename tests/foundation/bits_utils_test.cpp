/*
 * Checks a bit reader and a bit writer that count from the top bit of each byte, and a separate
 * function that fills bytes from the low bit. Reader and writer are bound to a buffer and a size
 * in bits by Init, and then move a position that stays between zero and that size. Fixed tables
 * cover the edges; random fields from fixed seeds, identical on each run, cover the combinations.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "foundation/bits_utils.h"

namespace zel {
namespace {

TEST(BitReader, ReadBitsTable) {
  struct TCase {
    const char* label;
    std::vector<uint8_t> data;
    // The limit is in bits and may end inside a byte; what lies beyond it in the data must not be
    // read.
    int32_t sizeBits;
    int skip;  // bits skipped first
    int n;
    uint32_t value;
    int32_t position;  // after the read
  };
  // In the second row 0xB3 0x5C is 10110011 01011100. Skipping 3 leaves 10011 from the first byte,
  // and 01 from the second completes 1001101, ending at bit 10. With 5 bits left, a read of 12
  // returns those 5 right-aligned, and the position stops at the size.
  const TCase cases[] = {
      {"within a byte", {0xB3}, 8, 1, 3, 0b011, 4},
      {"across bytes", {0xB3, 0x5C}, 16, 3, 7, 0b1001101, 10},
      {"32 aligned", {0x12, 0x34, 0x56, 0x78}, 32, 0, 32, 0x12345678, 32},
      {"32 unaligned", {0x01, 0x23, 0x45, 0x67, 0x89}, 40, 4, 32, 0x12345678, 36},
      {"12 with 5 left", {0xFF, 0xFF}, 14, 9, 12, 0x1F, 14},
      {"short value is not padded", {0x00, 0x05}, 16, 12, 12, 0x5, 16},
      {"size inside a byte", {0xFF}, 3, 0, 8, 0x7, 3},
      {"zero bits", {0xFF}, 8, 2, 0, 0, 2},
      {"at the end", {0xFF}, 8, 8, 5, 0, 8},
      {"more than 32 reads 32", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 40, 0, 40, 0xFFFFFFFF, 32},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    TBitReader r;
    r.Init(c.data.data(), c.sizeBits);
    EXPECT_TRUE(r.valid);
    r.SkipBits(c.skip);
    EXPECT_EQ(r.ReadBits(c.n), c.value);
    EXPECT_EQ(r.Position(), c.position);
  }
}

TEST(BitReader, SingleBitsBytesSkipsAndAlignment) {
  const uint8_t data[] = {0xAB, 0xCD, 0xEF};
  TBitReader r;
  // The 20 bits are 1010 1011 1100 1101 1110. After four of them the next bytes straddle the
  // boundaries and read as 0xBC and 0xDE.
  r.Init(data, 20);
  EXPECT_EQ(r.ReadBit(), 1u);
  EXPECT_EQ(r.ReadBit(), 0u);
  r.SkipBits(2);
  uint8_t out[3] = {0, 0, 0};
  EXPECT_EQ(r.ReadBytes(out, 3), 2);  // 16 bits remain: two bytes, then the end
  EXPECT_EQ(out[0], 0xBC);
  EXPECT_EQ(out[1], 0xDE);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(r.ReadBit(), 0u);  // at the end: zero, and the position stays
  EXPECT_EQ(r.Position(), 20);

  // Now 14 bits remain after the skip: one full byte and six bits, 110111. The short byte counts
  // in the result, which is therefore 2 again.
  r.Init(data, 18);
  r.SkipBits(4);
  EXPECT_EQ(r.ReadBytes(out, 3), 2);
  EXPECT_EQ(out[1], 0xDE >> 2);  // the last byte is short, right-aligned

  // Each row starts at from, makes one move and must land on to. Aligning from 13 would give 16
  // but stops at the size of 14, a huge skip must not overflow the 32-bit position, and a negative
  // skip stops at 0.
  struct TMove {
    int32_t size, from;
    void (*move)(TBitReader&);
    int32_t to;
  };
  const TMove moves[] = {
      {24, 8, [](TBitReader& b) { b.AlignToByte(); }, 8},
      {24, 0, [](TBitReader& b) { b.AlignToByte(); }, 0},
      {24, 9, [](TBitReader& b) { b.AlignToByte(); }, 16},
      {14, 13, [](TBitReader& b) { b.AlignToByte(); }, 14},
      {14, 13, [](TBitReader& b) { b.SkipBit(); }, 14},
      {14, 14, [](TBitReader& b) { b.SkipBit(); }, 14},
      {14, 3, [](TBitReader& b) { b.SkipBits(100); }, 14},
      {14, 3, [](TBitReader& b) { b.SkipBits(0x7FFFFFFF); }, 14},
      {14, 3, [](TBitReader& b) { b.SkipBits(-10); }, 0},
  };
  for (const TMove& m : moves) {
    r.Init(data, m.size);
    r.SkipBits(m.from);
    // A wrong start would make the result of the move meaningless, so the test ends here in that
    // case.
    ASSERT_EQ(r.Position(), m.from);
    m.move(r);
    EXPECT_EQ(r.Position(), m.to) << m.size << " " << m.from;
  }
}

TEST(BitReader, NoBufferHoldsNoBits) {
  TBitReader r;
  // The size of 64 is ignored when the pointer is null, so the reader behaves as if it were at its
  // end.
  r.Init(nullptr, 64);
  EXPECT_FALSE(r.valid);
  EXPECT_EQ(r.ReadBits(16), 0u);
  EXPECT_EQ(r.ReadBit(), 0u);
  // A value other than zero shows that the output byte is left untouched.
  uint8_t out = 0x55;
  EXPECT_EQ(r.ReadBytes(&out, 1), 0);
  EXPECT_EQ(out, 0x55);
  EXPECT_EQ(r.Position(), 0);

  TBitWriter w;
  w.Init(nullptr, 64);
  EXPECT_FALSE(w.valid);
  w.WriteBits(0xFF, 8);
  EXPECT_EQ(w.position, 0);
}

TEST(BitWriter, KeepsTheBitsAroundTheField) {
  // With fill 0x55 (01010101) the two low bits of byte 0 become 10, giving 0x56, and the top bit
  // of byte 1 becomes 1, giving 0xD5. Fill 0xFF shows that a zero bit in the value is written too
  // and not just skipped.
  struct TCase {
    uint8_t fill;
    uint8_t byte0, byte1;
  };
  // 101 at position 6: 1 at 6, 0 at 7 (the two low bits of byte 0), 1 at 8 (top of byte 1).
  const TCase cases[] = {{0x00, 0x02, 0x80}, {0xFF, 0xFE, 0xFF}, {0x55, 0x56, 0xD5}};
  for (const TCase& c : cases) {
    uint8_t data[2] = {c.fill, c.fill};
    TBitWriter w;
    w.Init(data, 16);
    w.position = 6;
    w.WriteBits(0b101, 3);
    EXPECT_EQ(data[0], c.byte0) << int(c.fill);
    EXPECT_EQ(data[1], c.byte1) << int(c.fill);
    EXPECT_EQ(w.position, 9);
  }
}

TEST(BitWriter, StopsAtTheSize) {
  uint8_t data[3] = {0, 0, 0};
  TBitWriter w;
  w.Init(data, 10);
  w.position = 6;
  // Four of the eight bits fit before the limit of 10: two at the low end of byte 0 and two at the
  // top of byte 1. The rest is dropped.
  w.WriteBits(0xFF, 8);
  EXPECT_EQ(w.position, 10);
  EXPECT_EQ(data[0], 0x03);
  EXPECT_EQ(data[1], 0xC0);
  EXPECT_EQ(data[2], 0x00);
}

TEST(BitWriter, WritesWhatTheReaderReadsBack) {
  std::mt19937 rnd(77);
  // 600 bytes are 4800 bits. The loop starts its last field below bit 4000 and a field has at most
  // 32 bits, so the limit is not reached.
  std::vector<uint8_t> data(600, 0);
  std::vector<std::pair<uint32_t, int>> fields;
  TBitWriter w;
  w.Init(data.data(), static_cast<int32_t>(data.size() * 8));
  while (w.position < 4000) {  // well past byte 255
    const int n = static_cast<int>(rnd() % 33);
    const uint32_t value = static_cast<uint32_t>(rnd());
    // Shifting a 32-bit value by 32 is undefined, so the full width is handled apart. For n = 0
    // the mask is 0, which matches a read of no bits.
    fields.emplace_back(n == 32 ? value : value & ((1u << n) - 1), n);
    w.WriteBits(value, n);  // bits above n are ignored
  }
  TBitReader r;
  r.Init(data.data(), w.position);
  for (const auto& [value, n] : fields) ASSERT_EQ(r.ReadBits(n), value) << n;
  EXPECT_EQ(r.Position(), w.position);
}

// Bit k is bit (k mod 8) of byte k div 8.
uint32_t ReadLsbFirst(const std::vector<uint8_t>& data, uint32_t offset, int n) {
  uint32_t value = 0;
  // Deliberately bit by bit, as a simple yardstick. For bytes 0xF0 0x01, offset 4 and n = 5 it
  // takes bits 4 to 7 of the first byte and bit 0 of the second: 0x1F. n must not exceed 32.
  for (int i = 0; i < n; ++i) value |= uint32_t((data[(offset + i) / 8] >> ((offset + i) % 8)) & 1u) << i;
  return value;
}

TEST(WriteBitsLsbFirst, FillsFromTheLowBit) {
  std::vector<uint8_t> data = {0x00, 0x00};
  WriteBitsLsbFirst(data.data(), 4, 0x1F, 5);
  EXPECT_EQ(data[0], 0xF0);
  EXPECT_EQ(data[1], 0x01);
  data = {0x0F, 0xFE};
  WriteBitsLsbFirst(data.data(), 4, 0x00, 5);  // clears exactly those five bits
  EXPECT_EQ(data[0], 0x0F);
  EXPECT_EQ(data[1], 0xFE);

  std::mt19937 rnd(5);
  for (int i = 0; i < 200; ++i) {
    std::vector<uint8_t> buffer(8);
    for (uint8_t& b : buffer) b = static_cast<uint8_t>(rnd());
    const std::vector<uint8_t> before = buffer;
    // The offset is at most 19 and the length at most 32, so a field ends by bit 51 of the 64 in
    // the buffer.
    const uint32_t offset = rnd() % 20;
    const int n = 1 + static_cast<int>(rnd() % 32);
    const uint32_t value = static_cast<uint32_t>(rnd());
    WriteBitsLsbFirst(buffer.data(), offset, value, n);
    EXPECT_EQ(ReadLsbFirst(buffer, offset, n), n == 32 ? value : value & ((1u << n) - 1));
    EXPECT_EQ(ReadLsbFirst(buffer, 0, offset), ReadLsbFirst(before, 0, offset));
    const uint32_t end = offset + n;
    // ReadLsbFirst returns at most 32 bits, so the comparison behind the field is capped there.
    // Since end is at most 51, the unsigned subtraction does not wrap.
    EXPECT_EQ(ReadLsbFirst(buffer, end, 64 - end > 32 ? 32 : 64 - end),
              ReadLsbFirst(before, end, 64 - end > 32 ? 32 : 64 - end));
  }
}

}  // namespace
}  // namespace zel
