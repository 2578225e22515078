/*
 * Builds UDF descriptors into zeroed 2048-byte blocks and checks them from two sides: raw bytes at
 * fixed offsets, and the values the matching decoders give back. The offset checks pin the layout
 * on disc, which a round trip alone would miss if builder and decoder shared a mistake. Tables of
 * cases carry the differences between revisions, and the last test damages a valid file entry to
 * see what the decoder refuses. The tests share no state beyond two small readers of little-endian
 * numbers.
 */
#include "streams/image_error.h"
#include "streams/udf_descriptors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace zel {
namespace {

// Puts the number together byte by byte, low byte first, so it depends on neither the host's byte
// order nor alignment: C3 31 gives 0x31C3.
uint16_t Word(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
// The low word comes first; the cast before the shift keeps a high word of 0x8000 or more out of
// the sign bit of int.
uint32_t Dword(const uint8_t* p) {
  return Word(p) | (static_cast<uint32_t>(Word(p + 2)) << 16);
}

// 0x31C3 is the published check value of this CRC for the digits 1 to 9. The covered length is the
// descriptor's size less its 16-byte tag, capped at 496: 40 gives 24, while 600 would give 584 and
// is cut to 496.
TEST(UdfDescriptors, TagCrcIsTheCcittCrcAndCoversAtMost496Bytes) {
  EXPECT_EQ(UdfTagCrc("123456789", 9), 0x31C3);
  const struct {
    uint32_t Size;
    uint16_t CrcLength;
  } cases[] = {{600, 496}, {40, 24}, {348, 332}, {510, 494}, {16, 0}};
  for (const auto& c : cases) {
    std::vector<uint8_t> d(2048, 0);
    for (size_t i = 16; i < d.size(); ++i) d[i] = static_cast<uint8_t>(i);
    BuildDescriptorTag(d.data(), UDF_102, UDF_TAG_FID, c.Size, 77);
    EXPECT_EQ(Word(d.data() + 10), c.CrcLength) << c.Size;
    EXPECT_EQ(Word(d.data() + 8), UdfTagCrc(d.data() + 16, c.CrcLength));
    EXPECT_EQ(Dword(d.data() + 12), 77u);
    EXPECT_TRUE(CheckDescriptorTag(d.data(), d.size()));
    // Flips one bit in the middle of the covered bytes, for example byte 28 when 24 are covered.
    // With nothing covered this line changes nothing and the next one alters the tag itself.
    d[16 + c.CrcLength / 2] ^= c.CrcLength ? 1 : 0;
    d[0] ^= c.CrcLength ? 0 : 1;  // without a CRC the checksum still catches a change
    EXPECT_FALSE(CheckDescriptorTag(d.data(), d.size())) << c.Size;
  }
}

// The integrity descriptor's revision words lag behind the suffix in two cases: 2.01 writes 0x0200
// and 2.60 writes 0x0250. CRC lengths 430 and 494 stand for 446 and 510 described bytes once the
// tag is added back.
TEST(UdfDescriptors, RevisionWordsInSuffixesTagsAndIntegrity) {
  const struct {
    TUDF_Revision Revision;
    uint16_t Suffix, Integrity, Version, Serial;
    uint32_t LvdCrcLength;
    uint32_t Maps;
  } cases[] = {
      {UDF_102, 0x0102, 0x0102, 2, 0, 430, 1}, {UDF_150, 0x0150, 0x0150, 2, 0, 430, 1},
      {UDF_200, 0x0200, 0x0200, 2, 0, 494, 1}, {UDF_201, 0x0201, 0x0200, 2, 0, 494, 1},
      {UDF_250, 0x0250, 0x0250, 3, 1, 494, 2}, {UDF_260, 0x0260, 0x0250, 3, 1, 494, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Revision));
    std::vector<uint8_t> lvd(2048, 0), lvid(2048, 0);
    BuildLogicalVolumeDescriptor(lvd.data(), c.Revision, 35, 3, "V", 0, 1, 64, 5, 9);
    EXPECT_EQ(Word(lvd.data() + 216 + 24), c.Suffix);  // domain identifier
    EXPECT_EQ(Word(lvd.data() + 2), c.Version);
    EXPECT_EQ(Word(lvd.data() + 6), c.Serial);
    EXPECT_EQ(Word(lvd.data() + 10), c.LvdCrcLength);
    EXPECT_EQ(Dword(lvd.data() + 268), c.Maps);
    if (c.Maps == 2) {
      // The second map starts at byte 446, after 440 fixed bytes and a first map of 6, and its
      // identifier text lies 5 bytes in. The builder's last two arguments, 5 and 9, land 40 and 44
      // bytes into that map.
      EXPECT_EQ(std::string(reinterpret_cast<char*>(lvd.data() + 451), 23), "*UDF Metadata Partition");
      EXPECT_EQ(Dword(lvd.data() + 486), 5u);
      EXPECT_EQ(Dword(lvd.data() + 490), 9u);
    }
    BuildIntegrityDescriptor(lvid.data(), c.Revision, 64, 45000, 0, 16, {100}, 3, 2);
    // The fixed part takes 80 bytes; the single partition then adds 4 bytes of free space and 4 of
    // size. A second partition would move this area 8 bytes further.
    const uint8_t* iu = lvid.data() + 80 + 8;
    EXPECT_EQ(Dword(iu + 32), 3u);
    EXPECT_EQ(Dword(iu + 36), 2u);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(Word(iu + 40 + 2 * k), c.Integrity);
  }
}

// A leading compression byte counts towards the length: "café" takes 1 + 4 bytes, and "price €"
// takes 1 + 7 * 2 because one wide character widens them all. Empty text has no compression byte
// either.
TEST(UdfDescriptors, Cs0UsesOneByteUpTo255AndSixteenBitsAbove) {
  const struct {
    const char* Text;
    uint8_t Compression;
    int Length;
  } cases[] = {{"plain", 8, 6}, {"café", 8, 5}, {"price €", 16, 15}, {"", 0, 0}};
  for (const auto& c : cases) {
    uint8_t field[64] = {};
    EXPECT_EQ(EncodeCs0(field, sizeof field, c.Text), c.Length) << c.Text;
    EXPECT_EQ(Cs0Length(c.Text), c.Length);
    EXPECT_EQ(field[0], c.Compression);
    EXPECT_EQ(DecodeCs0(field, static_cast<size_t>(c.Length)), c.Text);
  }
  uint8_t ds[32] = {};
  EncodeDString(ds, 32, "VOLUME");
  // The field's last byte holds the used length, compression byte included: 1 + 6.
  EXPECT_EQ(ds[31], 7);
  EXPECT_EQ(DecodeDString(ds, 32), "VOLUME");
  // The extension is kept whole and the base gives way: ".docx" takes 5 of the 8 characters,
  // leaving "Rep".
  EXPECT_EQ(ShortenKeepingExtension(std::string("Report.docx"), 8), "Rep.docx");
  EXPECT_EQ(ShortenKeepingExtension(std::string("noextension"), 4), "noex");
}

// One byte holds the encoded name's length, so 255 is the limit: 254 narrow characters or 127 wide
// ones, plus the compression byte.
TEST(UdfDescriptors, LongIdentifierNamesAreCutToFitTheirLengthByte) {
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "€";
  for (const std::string& name : {std::string(300, 'a') + ".vob", wide + ".txt"}) {
    std::vector<uint8_t> fid(2048, 0);
    const uint32_t size = BuildFileIdentifier(fid.data(), UDF_102, 3, false, false, name, 7, 1);
    ASSERT_LE(fid[19], 255);
    EXPECT_GE(fid[19], 254);
    // The 38 fixed bytes and the name are padded to a multiple of 4: 38 + 255 = 293 becomes 296.
    EXPECT_EQ(size, (38u + fid[19] + 3) / 4 * 4);
    TUdfFileIdentifier back;
    ASSERT_TRUE(DecodeFileIdentifier(fid.data(), size, back));
    EXPECT_TRUE(back.Name.ends_with(name.substr(name.rfind('.')))) << back.Name.substr(0, 20);
    EXPECT_TRUE(CheckDescriptorTag(fid.data(), size));
  }
}

// The time passed in is UTC and the fields hold local time: 15:30 at -300 minutes is stored as
// 10:30. The first word keeps the type in its top 4 bits and the signed zone in the lower 12.
TEST(UdfDescriptors, TimestampsKeepTheZoneAndConvertToUtc) {
  uint8_t f[12];
  EncodeUdfTimestamp(f, -300, true, EncodeDateTime(2021, 3, 4, 15, 30, 20, 0));
  EXPECT_EQ(Word(f) >> 12, 1);
  EXPECT_EQ(Word(f + 2), 2021);
  EXPECT_EQ(f[6], 10);  // local hour
  int32_t offset = 0;
  EXPECT_DOUBLE_EQ(DecodeUdfTimestamp(f, offset), EncodeDateTime(2021, 3, 4, 15, 30, 20, 0));
  EXPECT_EQ(offset, -300);
  // No zone (-2047) and type 0 come back as stored.
  for (uint16_t zone : {static_cast<uint16_t>(0x1000 | (static_cast<uint16_t>(-2047) & 0xFFF)), uint16_t{0x0078}}) {
    // Only the zone word is replaced, so the stored 10:30:20 stays and must come back without a
    // shift.
    f[0] = static_cast<uint8_t>(zone);
    f[1] = static_cast<uint8_t>(zone >> 8);
    EXPECT_DOUBLE_EQ(DecodeUdfTimestamp(f, offset), EncodeDateTime(2021, 3, 4, 10, 30, 20, 0)) << zone;
  }
  f[5] = 31;  // 31 March exists; 31 April does not
  f[4] = 4;
  EXPECT_EQ(DecodeUdfTimestamp(f, offset), 0);
  // Time 0 means no time, and is written as twelve zero bytes even though a zone is given.
  EncodeUdfTimestamp(f, 60, true, 0);
  EXPECT_TRUE(std::all_of(f, f + 12, [](uint8_t b) { return b == 0; }));
}

// Each extent adds 8 bytes to the entry: 232 without extents becomes 256 with three and 264 with
// four. The 2.50 entry is 8 bytes larger for the same three extents.
TEST(UdfDescriptors, FileEntriesRoundTripThroughTheReader) {
  TOn_Media_File_Time t;
  t.Biais = 120;
  t.Access_time = 45000.25;
  t.modification_time = 45000.5;
  t.attributes_time = 45000.5;
  t.Creation_time = 44000;
  const struct {
    TUDF_Revision Revision;
    bool Ea;
    int64_t Length;
    size_t Extents;
    uint32_t Size;
  } cases[] = {
      {UDF_102, true, 1000, 1, 348},         {UDF_102, false, 0, 0, 232},
      {UDF_201, false, 5LL << 29, 3, 256},   {UDF_250, false, 5LL << 29, 3, 264},
      {UDF_201, false, 3LL << 30, 4, 264},  // 3 GiB needs four extents of at most 2^30 - 2048
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Length);
    std::vector<uint8_t> fe(2048, 0);
    EXPECT_EQ(BuildFileEntry(fe.data(), c.Revision, 9, c.Ea, 33, 1, UDF_FT_REALTIME, t, c.Length, 100), c.Size);
    int64_t length = 0;
    TOn_Media_File_Time back;
    Tfile_fragments ff;
    uint32_t uid = 0;
    uint16_t links = 0;
    // Starts as true so that the false expected below must come from the reader.
    bool dir = true;
    ReadFileEntry(fe.data(), fe.size(), length, back, ff, uid, links, dir);
    EXPECT_EQ(length, c.Length);
    EXPECT_EQ(uid, 33u);
    EXPECT_FALSE(dir);
    EXPECT_DOUBLE_EQ(back.Creation_time, 44000);
    EXPECT_DOUBLE_EQ(back.modification_time, 45000.5);
    EXPECT_EQ(back.Biais, 120);
    ASSERT_EQ(ff.size(), c.Extents);
    uint32_t block = 100;
    for (const auto& f : ff) {
      EXPECT_EQ(f.LBA, block);
      EXPECT_LE(f.Len, 0x3FFFF800);
      // Extents must follow one another without gaps from block 100. The division drops a partial
      // block, which matters only after the last extent.
      block += static_cast<uint32_t>(f.Len / 2048);
    }
  }
}

TEST(UdfDescriptors, DecoderRefusesLengthsThatLeaveTheBlock) {
  TOn_Media_File_Time t;
  std::vector<uint8_t> fe(2048, 0);
  BuildFileEntry(fe.data(), UDF_102, 9, false, 1, 1, UDF_FT_FILE, t, 5000, 10);
  TUdfFileEntry e;
  std::vector<uint8_t> broken = fe;
  // The length field spans bytes 172 to 175 and held 8 for one extent; it now reads 0x7F0000F0,
  // far past the 2048 bytes given.
  broken[172] = 0xF0;  // allocation descriptors of 0x...F0 bytes
  broken[175] = 0x7F;
  EXPECT_THROW(DecodeFileEntry(broken.data(), broken.size(), 0, e), EImageError);
  EXPECT_THROW(DecodeFileEntry(fe.data(), 100, 0, e), EImageError);
  broken = fe;
  broken[0] = 0x06;  // tag 262: no file entry
  EXPECT_THROW(DecodeFileEntry(broken.data(), broken.size(), 0, e), EImageError);
  // Data embedded in the entry.
  broken = fe;
  // The low bits of this flag byte say how the allocation area is used, and 3 means it holds the
  // file's data. The 8 bytes that described one extent are then returned as contents. The tag is
  // not rebuilt, so decoding does not depend on its CRC.
  broken[34] = 3;
  DecodeFileEntry(broken.data(), broken.size(), 0, e);
  EXPECT_TRUE(e.Embedded);
  EXPECT_EQ(e.Data.size(), 8u);
}

}  // namespace
}  // namespace zel
