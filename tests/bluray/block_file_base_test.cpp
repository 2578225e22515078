/*
 * Tests the building blocks under the Blu-ray file classes: bit fields, BCD dates, the big-endian
 * file buffer, the extension directory, path builders and size texts. The buffer is the common
 * ground: the extension tests write into one THexFileBuffer, hand its bytes to a second and read
 * the directory back from there. Expected values are spelled out as bytes or offsets, so a change
 * of layout shows up here first. Malformed input is made by changing single bytes of valid data.
 * Only the path resolving test touches the disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "bluray/binary_number.h"
#include "bluray/extension_data.h"
#include "bluray/hd_byte_collection.h"
#include "bluray/hd_misc.h"
#include "bluray/hd_truncated.h"
#include "bluray/hex_file_buffer.h"
#include "foundation/rtl/date_time.h"
#include "foundation/rtl/exception.h"
#include "foundation/rtl/stream.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

// Fields are given by their first and last bit distance, both included, with distance 0 as the
// most significant bit.
TEST(BinaryNumber, PacksAndUnpacksFieldsMostSignificantFirst) {
  TBinaryNumber n;
  n.SetNumber(0, 1, 1);
  n.SetNumber(2, 31, 0);
  EXPECT_EQ(n.GetNumber(0, 31), 1073741824u);  // object type 1 in the top two bits
  for (uint32_t v : {0xDEADBEEFu, 0x80000001u, 0x7FFFFFFFu, 0u}) {
    n.Reset();
    n.SetNumber(0, 31, v);
    EXPECT_EQ(n.GetNumber(0, 31), v);
    // Parts of a number written as a whole must agree with plain shifts: 0xDEADBEEF starts with
    // the bits 1101, so the first two read 3 and the next two read 1.
    EXPECT_EQ(n.GetNumber(0, 1), v >> 30);
    EXPECT_EQ(n.GetNumber(2, 3), (v >> 28) & 3);
  }
  n.Reset();
  EXPECT_EQ(n.GetNumber(0, 31), 0u);  // cells keep their bits, but read as the fill value
  // A range that ends before it starts holds no bits and reads as 0.
  EXPECT_EQ(n.GetNumber(5, 4), 0u);
  TBinaryNumber ones(1);
  ones.SetNumber(0, 3, 0);
  EXPECT_EQ(ones.GetNumber(0, 7), 0x0Fu);  // cells past Size read as the fill value
  // Setting distance 9 while Size is 4 grows the number to ten bits, so distances 4 to 8 come into
  // being without having been set.
  ones.SetBinArrayBitAsBoolean(9, true);
  EXPECT_EQ(ones.Size(), 10);
  EXPECT_EQ(ones.GetNumber(4, 9), 0x3Fu);  // the gap was filled with the fill value
  ones.SetNumber(32767, 40000, 1);         // cells outside the array are never written
  // The range above runs beyond the array; Size stops at the capacity.
  EXPECT_EQ(ones.Size(), TBinaryNumber::kCells);
  EXPECT_EQ(ones.GetBitString(0, 7), "0 0001 111");  // a blank after distances 0 and 4
}

// A date takes seven bytes of two decimal digits each, from century to second: 2012 becomes 0x20,
// 0x12.
TEST(HDByteCollection, DatesRoundTripAsBcdAndBadDigitsRaise) {
  THDByteCollection c;
  const TDateTime when = EncodeDateTime(2012, 4, 24, 13, 5, 9, 0);
  c.fromDate(when);
  EXPECT_EQ(c.Bytes(), (std::vector<uint8_t>{0x20, 0x12, 0x04, 0x24, 0x13, 0x05, 0x09}));
  // TDateTime is a floating-point number, so the comparison allows for rounding in the last
  // places.
  EXPECT_DOUBLE_EQ(c.toDate(), when);
  c.fromDate(EncodeDateTime(1999, 12, 31, 23, 59, 59, 0));  // appends, never empties
  EXPECT_EQ(c.Count(), 14);

  // Each row spoils a single field and leaves the others valid, so a missing exception points to
  // one check.
  const std::vector<std::vector<uint8_t>> bad = {
      {0x20, 0x1A, 0x04, 0x24, 0x13, 0x05, 0x09},  // a nibble above 9
      {0x20, 0x12, 0x13, 0x24, 0x13, 0x05, 0x09},  // month 13
      {0x20, 0x13, 0x02, 0x29, 0x00, 0x00, 0x00},  // 29 February 2013
      {0x20, 0x12, 0x04, 0x24, 0x24, 0x00, 0x00},  // hour 24
  };
  for (const auto& bytes : bad) {
    THDByteCollection b;
    b.Bytes() = bytes;
    // Both kinds of error, a nibble that is no decimal digit and a date or time that does not
    // exist, must end in the same exception type.
    EXPECT_THROW(b.toDate(), EConvertError);
  }
}

TEST(HDByteCollection, TextsAndCopies) {
  THDByteCollection c;
  c.fromString("AB\x01");
  // Every byte is written in decimal with a blank before it, the first one included.
  EXPECT_EQ(c.toNumericString(), " 65 66 1");
  EXPECT_EQ(c.ToString(), "AB\x01");
  THDByteCollection d;
  d.Assign(c);
  EXPECT_EQ(d.Bytes(), c.Bytes());
  THDByteCollection wide;
  // Eighteen values are just enough to have a byte on each side of the break: 0x10 is at index 16,
  // 0x11 at index 17.
  for (int i = 0; i < 18; ++i) wide.add(static_cast<uint8_t>(i));
  const std::string hex = wide.toHexaNumericString(2);
  EXPECT_NE(hex.find(" 10\r       11"), std::string::npos) << hex;  // break after index 16
}

// The first half fixes the byte order by comparing whole contents; the second reads the same bytes
// back in the same order and then tries to go past the end.
TEST(HexFileBuffer, WritesBigEndianAndReadsBackWithoutPassingTheEnd) {
  THexFileBuffer w;
  w.BeginWrite();
  w.WriteText("INDX");
  w.WriteWord(0x0102);
  w.WriteLongWord(0xA1B2C3D4);
  // The count is in bits: 24 append three zero bytes.
  w.WriteZeroBits(24);
  w.WriteZeroBits(4);  // less than a byte appends nothing
  // Reserves four bytes for a value not known yet and returns their offset, here 4 + 2 + 4 + 3 =
  // 13.
  const uint32_t at = w.WritePlaceholder();
  w.WriteByte(7);
  // Patching overwrites the reserved bytes and leaves the write end alone, so the 7 written before
  // it stays last.
  w.PatchLongWord(at, 0x11223344);
  EXPECT_EQ(w.Data(), (std::vector<uint8_t>{73, 78, 68, 88, 1, 2, 0xA1, 0xB2, 0xC3, 0xD4, 0, 0, 0, 0x11, 0x22,
                                            0x33, 0x44, 7}));

  THexFileBuffer r;
  r.SetData(w.Data());
  EXPECT_EQ(r.ReadText(4), "INDX");
  EXPECT_EQ(r.ReadWord(), 0x0102);
  EXPECT_EQ(r.ReadLongWord(), 0xA1B2C3D4u);
  r.SkipBits(24);
  EXPECT_EQ(r.ReadLongWord(), 0x11223344u);
  EXPECT_EQ(r.ReadByte(), 7);
  EXPECT_THROW(r.ReadByte(), EHdTruncated);
  EXPECT_EQ(r.Position(), r.Size());  // a refused read moves nothing

  // Lengths near 2^32 and positions far away never wrap past the checks.
  r.SetPosition(2);
  // In 32 bits 2 + 0xFFFFFFFF would wrap to 1 and seem to fit into the 18 bytes.
  EXPECT_FALSE(r.Fits(2, 0xFFFFFFFFull));
  // The same trap in 64 bits: this sum wraps to 16, which is below the size of 18.
  EXPECT_FALSE(r.Fits(0xFFFFFFFFFFFFFFF0ull, 0x20));
  EXPECT_THROW(r.ReadText(0xFFFFFFFFll), EHdTruncated);
  EXPECT_THROW(r.Need(0xFFFFFFFFull, 8), EHdTruncated);
  EXPECT_NO_THROW(r.Need(4, 4));
  // The position itself is accepted; the read must refuse it, although adding four bytes wraps to
  // 0.
  r.SetPosition(0xFFFFFFFFFFFFFFFCull);
  EXPECT_THROW(r.ReadLongWord(), EHdTruncated);
}

TEST(HexFileBuffer, RefusesStreamsAboveSixtyFourMebibytes) {
  TMemoryStream big;
  // One byte above the limit, made by setting the size without writing any content.
  big.SetSize(static_cast<int64_t>(THexFileBuffer::kMaxFileSize) + 1);
  THexFileBuffer r;
  EXPECT_FALSE(r.LoadFrom(big));
  // A refused stream leaves the buffer empty, and the same buffer can then load another stream.
  EXPECT_EQ(r.Size(), 0u);
  TMemoryStream ok(std::vector<uint8_t>{1, 2, 3});
  ok.Seek(2, TSeekOrigin::soBeginning);  // read whole from position 0 wherever the stream stands
  ASSERT_TRUE(r.LoadFrom(ok));
  EXPECT_EQ(r.Data(), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(ExtensionData, ForeignEntryIsKeptWholeAndOwnEntriesRoundTrip) {
  // One entry of type 4096, version 257: not ours.
  THexFileBuffer w;
  w.BeginWrite();
  // Four bytes in front make the extension start at 4, so offsets mistaken for file positions
  // would show.
  w.WriteText("pad!");
  // The length does not count its own four bytes: 4 for the address, 3 + 1 for padding and count,
  // 12 for the entry and 4 for the data make 24.
  for (uint32_t v : {24u, 16u}) w.WriteLongWord(v);
  w.WriteZeroBits(24);
  w.WriteByte(1);
  w.WriteWord(0x1000);
  w.WriteWord(0x0101);
  w.WriteLongWord(16);
  w.WriteLongWord(4);
  w.WriteText("XXXX");
  THexFileBuffer r;
  r.SetData(w.Data());
  TExtensionData ext;
  EXPECT_EQ(ext.ReadDirectory(r, 4), TExtensionData::TReadState::rsForeign);
  // The blob takes in the length field too, 4 + 24 bytes, and so reaches the last X.
  EXPECT_EQ(ext.Blob().Count(), 28);
  EXPECT_EQ(ext.Blob().Items(27), 'X');
  EXPECT_EQ(ext.ExtDataEntries().Count(), 0);
}

// An extension with two blocks of given lengths, written by the base.
class TwoBlockExtension : public TExtensionData {
 public:
  // Six is no multiple of 4, which forces two bytes of padding before the second block.
  uint32_t BlockLength(int index) const override { return index == 0 ? 6 : 8; }
  void WriteBlock(THexFileBuffer& w, int index) override {
    w.WriteText("TEST");
    // The indicator uses four bytes of the block; zeros fill it up, so the bytes written agree
    // with BlockLength.
    w.WriteZeroBits(8 * (BlockLength(index) - 4));
  }
};

TEST(ExtensionData, BlocksAreAlignedAndTheLengthCountsThePadding) {
  TwoBlockExtension ext;
  // Address and length are added as 0; Write works them out and stores them in the entries.
  ext.ExtDataEntries().AddInit(kExtDataTypeOwn, kExtDataVersionOwn, 0, 0);
  ext.ExtDataEntries().AddInit(kExtDataTypeOwn, kExtDataVersionOwn, 0, 0);
  THexFileBuffer w;
  w.BeginWrite();
  w.WriteByte(0xEE);  // the extension starts off a multiple of 4 in the file
  ext.Write(w);
  // header 12 + directory 24 = 36; block 0 at 36 (6 bytes), block 1 at 44 (8 bytes) -> 52
  EXPECT_EQ(ext.FDataBlockStartAddress, 36u);
  EXPECT_EQ(ext.ExtDataEntries().Items(0)->FExtDataStartAddress, 36u);
  // Block 0 ends at 42 and the next multiple of 4 is 44. Offsets count from the start of the
  // extension, not of the file.
  EXPECT_EQ(ext.ExtDataEntries().Items(1)->FExtDataStartAddress, 44u);
  // 52 bytes less the four of the length field itself; the file has one more byte in front, hence
  // 53.
  EXPECT_EQ(ext.FLength, 48u);
  EXPECT_EQ(w.Size(), 53u);

  THexFileBuffer r;
  r.SetData(w.Data());
  TExtensionData back;
  ASSERT_EQ(back.ReadDirectory(r, 1), TExtensionData::TReadState::rsEntries);
  ASSERT_EQ(back.ExtDataEntries().Count(), 2);
  EXPECT_EQ(back.ExtDataEntries().Items(1)->FExtDataLength, 8u);
  // The arguments after the buffer are the extension's start, the entry index and the four
  // characters the block has to begin with.
  EXPECT_TRUE(back.OpenBlock(r, 1, 1, "TEST"));
  EXPECT_FALSE(back.OpenBlock(r, 1, 0, "PLEX"));  // another indicator: kept whole
  // A mismatch keeps the whole extension, 48 + 4 bytes, not just the block that was opened.
  EXPECT_EQ(back.Blob().Count(), 52);

  // Blocks that overlap, or leave the extension, are malformed.
  std::vector<uint8_t> overlap = w.Data();
  // One byte in front, the 12-byte header, the first entry, then type and version lead to the
  // start address; + 3 picks its lowest byte. Block 0 covers 36 to 41, so 38 lies inside it.
  overlap[1 + 12 + 12 + 4 + 3] = 38;  // block 1 starts inside block 0
  r.SetData(overlap);
  TExtensionData o;
  EXPECT_EQ(o.ReadDirectory(r, 1), TExtensionData::TReadState::rsMalformed);
  std::vector<uint8_t> outside = w.Data();
  // Four bytes further on is the length: 44 + 9 = 53, while the extension ends at 52.
  outside[1 + 12 + 12 + 8 + 3] = 9;  // block 1 runs one byte past the end
  r.SetData(outside);
  TExtensionData o2;
  EXPECT_EQ(o2.ReadDirectory(r, 1), TExtensionData::TReadState::rsMalformed);
}

// The ending of the given path tells the two forms apart: clpi, mpls and bdmv lead to long
// lower-case endings, while CPI, MPL and BDM lead to short upper-case ones, even from a lower-case
// index.bdm. Backslashes or slashes are taken over from the input.
TEST(HdMisc, PathBuildersKeepTheFormAndTheSeparator) {
  struct Case {
    std::string got, expected;
  } cases[] = {
      {ClipInfToStreamPath("D:\\Disc\\BDMV\\CLIPINF\\00001.clpi"), "D:\\Disc\\BDMV\\STREAM\\00001.m2ts"},
      {ClipInfToStreamPath("E:\\AVCHD\\BDMV\\CLIPINF\\00001.CPI"), "E:\\AVCHD\\BDMV\\STREAM\\00001.MTS"},
      {ClipInfToStreamPath("/media/d/BDMV/CLIPINF/00001.clpi"), "/media/d/BDMV/STREAM/00001.m2ts"},
      {ClipInfToStreamPath("/media/d/bdmv/clipinf/00001.cpi"), "/media/d/bdmv/STREAM/00001.MTS"},
      {StreamToClipInfPath("/d/BDMV/STREAM/00002.m2ts"), "/d/BDMV/CLIPINF/00002.clpi"},
      {StreamToClipInfPath("/d/AVCHD/BDMV/STREAM/00002.MTS"), "/d/AVCHD/BDMV/CLIPINF/00002.CPI"},
      {StreamToSsifPath("/d/BDMV/STREAM/00002.m2ts"), "/d/BDMV/STREAM/SSIF/00002.ssif"},
      {StreamToSsifPath("\\BDMV\\STREAM\\00002.MTS"), "\\BDMV\\STREAM\\SSIF\\00002.SSF"},
      {SsifToClipInfPath("/d/BDMV/STREAM/SSIF/00003.ssif"), "/d/BDMV/CLIPINF/00003.clpi"},
      {SsifToClipInfPath("/d/BDMV/STREAM/SSIF/00003.SSF"), "/d/BDMV/CLIPINF/00003.SSF"},
      {PlayListToClipInfPath("/d/BDMV/PLAYLIST/00000.mpls", "00007"), "/d/BDMV/CLIPINF/00007.clpi"},
      {PlayListToClipInfPath("E:\\AVCHD\\BDMV\\PLAYLIST\\00000.MPL", "00007"),
       "E:\\AVCHD\\BDMV\\CLIPINF\\00007.CPI"},
      {IndexToSsifPath("D:\\Disc\\BDMV\\index.bdmv", "00001"), "D:\\Disc\\BDMV\\STREAM\\SSIF\\00001.ssif"},
      {IndexToPlayListPath("/d/AVCHD/BDMV/INDEX.BDM", "00000"), "/d/AVCHD/BDMV/PLAYLIST/00000.MPL"},
      {IndexToClipInfPath("/d/BDMV/index.bdmv", "00000"), "/d/BDMV/CLIPINF/00000.clpi"},
      {IndexToStreamPath("/d/bdmv/index.bdm", "00000"), "/d/bdmv/STREAM/00000.MTS"},
      {GetIndexFilePath("E:\\AVCHD\\BDMV\\PLAYLIST\\00000.MPL"), "E:\\AVCHD\\BDMV\\INDEX.BDM"},
      {GetIndexFilePath("/d/BDMV/CLIPINF/00001.clpi"), "/d/BDMV/index.bdmv"},
      {GetIndexFilePath("/d/bdmv/clipinf/00001.clpi"), "/d/bdmv/index.bdmv"},
      {SourceToPlayListPath("/d/film.iso", "00001", "mpls"), "\\BDMV\\PLAYLIST\\00001.mpls"},
      {SourceToSsifPath("/d/film.ISO", "00001", "ssif"), "\\BDMV\\STREAM\\SSIF\\00001.ssif"},
      {SourceToStreamPath("/d/BDMV/index.bdmv", "00001", "m2ts"), "/d/BDMV/STREAM/00001.m2ts"},
      {SourceToClipInfPath("/d/BDMV/INDEX.BDM", "00001", "clpi"), "/d/BDMV/CLIPINF/00001.CPI"},
  };
  // For a disc image the results are paths inside the image, so they start at \BDMV and use
  // backslashes whatever the image's own path looks like.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(HdMisc, BuiltPathsResolveOnALowerCaseCopy) {
  const fs::path dir = fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / "hd_resolve";
  // Clears what an interrupted earlier run may have left, since extra files would change what is
  // found.
  fs::remove_all(dir);
  // Folders are in lower case while the builders write BDMV and STREAM; the stream file's ending
  // differs in case too.
  fs::create_directories(dir / "bdmv" / "stream");
  fs::create_directories(dir / "bdmv" / "clipinf");
  std::ofstream(dir / "bdmv" / "stream" / "00001.M2TS") << "x";
  std::ofstream(dir / "bdmv" / "clipinf" / "00001.clpi") << "HDMV0200";
  std::ofstream(dir / "bdmv" / "clipinf" / "00002.clpi") << "HDMV02a0";
  std::ofstream(dir / "bdmv" / "clipinf" / "00003.clpi") << "HDMV";
  // No index file is created: the builder works on the text of the path alone.
  const std::string index = (dir / "BDMV" / "index.bdmv").string();
  const std::string stream = IndexToStreamPath(index, "00001");
  // The answer carries the names as they are spelled on the disk, not as they were asked for.
  EXPECT_EQ(ResolveHdPath(stream), (dir / "bdmv" / "stream" / "00001.M2TS").string());
  // A missing file and a missing folder both give an empty text, not an exception.
  EXPECT_EQ(ResolveHdPath((dir / "BDMV" / "STREAM" / "00009.m2ts").string()), "");
  EXPECT_EQ(ResolveHdPath((dir / "nothing" / "x").string()), "");
  const std::string clip = ResolveHdPath(StreamToClipInfPath(stream));
  EXPECT_EQ(clip, (dir / "bdmv" / "clipinf" / "00001.clpi").string());
  EXPECT_TRUE(IsClipInfFile(clip));
  EXPECT_FALSE(IsClipInfFile((dir / "bdmv" / "clipinf" / "00002.clpi").string()));  // "02a0" is no version
  EXPECT_FALSE(IsClipInfFile((dir / "bdmv" / "clipinf" / "00003.clpi").string()));  // short file
  EXPECT_FALSE(IsClipInfFile((dir / "bdmv" / "clipinf" / "00004.clpi").string()));  // missing
  fs::remove_all(dir);
}

// A unit begins one byte after its round value: 1024 is still shown in bytes, 1025 as 1 KB. Zeros
// at the end of the fraction are dropped, and GB is the largest unit, so three times 2^40 bytes
// read 3072 GB.
TEST(HdMisc, SizeTexts) {
  struct Case {
    int64_t bytes;
    const char* text;
  } cases[] = {{0, "0 bytes"},
               {1, "1 bytes"},
               {1024, "1024 bytes"},
               {1025, "1 KB"},
               {1536, "1.5 KB"},
               {1048576, "1024 KB"},
               {1048577, "1 MB"},
               {5767168, "5.5 MB"},
               {1073741825, "1 GB"},
               {2415919104, "2.25 GB"},
               {1099511627776LL * 3, "3072 GB"}};
  for (const Case& c : cases) EXPECT_EQ(BytesToSizeText(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace zel
