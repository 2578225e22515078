/*
 * Builds Blu-ray and AVCHD index files byte by byte, loads them into THdIndex and checks both the
 * fields read and the result code. BlurayIndex and AvchdIndex make whole files with matching
 * offsets and lengths; tests that need damage overwrite bytes at places a TIndexLayout reports.
 * Where a file is understood, Build must give back exactly the input bytes, so a field that was
 * read but not kept shows up as a difference. Other tests start from an index filled in code, from
 * cut files, or from a file saved to disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "bluray/hd_index.h"
#include "bluray/hd_index_error.h"
#include "bluray/hd_result.h"
#include "foundation/rtl/stream.h"
#include "nav_file_bytes.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using test::TNavBytes;

// The id is written for type 1 only; Object ignores it for the other types, so tests pass 0 there.
struct TTitleSpec {
  uint8_t type;    // 1 HDMV, 2 BD-J, other: unknown
  uint8_t access;  // bits 29-28
  uint16_t id;     // movie object (HDMV)
};

// Byte offsets from the start of the file. BlurayIndex sets indexesAt alone and leaves the other
// two as they were, while AvchdIndex replaces all three.
struct TIndexLayout {
  size_t indexesAt = 0;
  size_t extensionAt = 0;
  size_t blockAt = 0;  // the IDEX block
};

// The 12 bytes of one index object.
void Object(TNavBytes& b, uint8_t type, uint8_t access, uint8_t playback, uint16_t id, const char* bdjo) {
  // The type takes the top two bits and the access type the two below: type 2 with access 2 gives
  // 0xA0000000. Each branch adds 8 bytes to these 4, as the block lengths count 12 bytes for an
  // object of whatever type.
  b.u32(uint32_t{type} << 30 | uint32_t{access} << 28);
  if (type == 1)
    b.u16(uint32_t{playback} << 14).u16(id).zeros(4);
  else if (type == 2)
    b.u16(uint32_t{playback} << 14).text(bdjo).zeros(1);
  else
    b.zeros(8);
}

// A Blu-ray index: BD-J first playback and top menu, titles as given; no extension.
std::vector<uint8_t> BlurayIndex(const std::vector<TTitleSpec>& titles, TIndexLayout* layout = nullptr) {
  TNavBytes b;
  // The zero words at offsets 8 and 12 are the addresses of the Indexes block and of the
  // extension. The first is patched once the block's place is known; the second stays 0, which
  // means no extension.
  b.text("INDX").text("0200").u32(0).u32(0).zeros(24);
  b.u32(34).u16(0x2000);
  for (int i = 0; i < 32; ++i) b.u8(i * 7);
  const size_t indexesAt = b.size();
  b.patch32(8, static_cast<uint32_t>(indexesAt));
  // The length leaves out its own 4 bytes: two objects of 12, a title count of 2, and 12 for each
  // title.
  b.u32(26 + 12 * static_cast<uint32_t>(titles.size()));
  Object(b, 2, 0, 2, 0, "00000");
  Object(b, 2, 0, 3, 0, "00001");
  b.u16(static_cast<uint32_t>(titles.size()));
  for (const TTitleSpec& t : titles) Object(b, t.type, t.access, t.type == 2 ? 2 : 0, t.id, "00002");
  if (layout) layout->indexesAt = indexesAt;
  return b.v;
}

// An AVCHD index as recorders write it: HDMV objects and one IDEX block with the disc name,
// the recording date, the playlists of the first playback, the menu and each title, and the
// maker's private data.
std::vector<uint8_t> AvchdIndex(const std::string& name, const std::string& rffu, bool makerData,
                                TIndexLayout* layout = nullptr) {
  TNavBytes b;
  b.text("INDX").text("0100").u32(0).u32(0).zeros(24);
  b.u32(34).u16(0).zeros(32);
  const size_t indexesAt = b.size();
  b.patch32(8, static_cast<uint32_t>(indexesAt));
  b.u32(26 + 24);
  Object(b, 1, 0, 0, 0, nullptr);
  Object(b, 1, 0, 1, 1, nullptr);
  b.u16(2);
  Object(b, 1, 0, 0, 2, nullptr);
  Object(b, 1, 1, 0, 3, nullptr);

  const size_t ext = b.size();
  b.patch32(12, static_cast<uint32_t>(ext));
  // Both words of 24 equal the distance from the extension's first byte to the IDEX block: 12
  // bytes on this line and 12 for the entry below.
  b.u32(0).u32(24).zeros(3).u8(1);
  b.u16(0x1000).u16(0x0100).u32(24).u32(0);
  const size_t block = b.size();
  b.text("IDEX").zeros(4).u32(0).u32(0).zeros(24);
  // 310 is the fixed part after this word, up to and including the length of the reserved bytes:
  // 2+2+32+2+2+1+7+1+1+1+255+4. The reserved bytes come on top.
  b.u32(310 + static_cast<uint32_t>(rffu.size()));
  b.u16(0x0103).u16(0x2001);
  for (int i = 0; i < 32; ++i) b.u8(0xA0 + i);
  b.u16(1).u16(0xFFFF).u8(0x12);
  // Binary-coded decimal, two digits a byte: 2012-04-24 13:05:09.
  b.bytes({0x20, 0x12, 0x04, 0x24, 0x13, 0x05, 0x09});
  // The name must be at most 255 bytes: its length is one byte, and the unsigned padding count
  // would wrap for a longer one.
  b.zeros(1).u8(1).u8(static_cast<uint32_t>(name.size())).text(name).zeros(255 - name.size());
  b.u32(static_cast<uint32_t>(rffu.size())).text(rffu);
  // Offsets inside the IDEX block count from its own first byte; with 3 reserved bytes the table
  // starts at 357.
  b.patch32(block + 8, static_cast<uint32_t>(b.size() - block));
  // Two blocks of 8 bytes, 10 for their length words and the title count, and 20 for the two title
  // entries.
  b.u32(8 + 8 + 10 + 20);
  b.u32(8).u16(1).text("00000").zeros(1);
  b.u32(8).u16(1).text("00001").zeros(1);
  b.u16(2);
  b.text("00002").u8(1).zeros(2).u16(0);
  b.text("00003").u8(0).zeros(2).u16(1);
  if (makerData) {
    // Without maker data this offset stays 0 and the block ends with the table.
    b.patch32(block + 12, static_cast<uint32_t>(b.size() - block));
    b.u32(8 + 5).u32(0x0C).zeros(3).u8(1).bytes({9, 8, 7, 6, 5});
  }
  b.patch32(ext + 20, static_cast<uint32_t>(b.size() - block));  // the entry's length
  // Unlike the entry's length, which covers the whole IDEX block, this one excludes its own 4
  // bytes.
  b.patch32(ext, static_cast<uint32_t>(b.size() - ext - 4));
  if (layout) *layout = {indexesAt, ext, block};
  return b.v;
}

// The stream ends with this call, so whatever a test reads from the index afterwards must have
// been taken over by Load.
uint16_t LoadBytes(THdIndex& index, std::vector<uint8_t> bytes) {
  TMemoryStream s(std::move(bytes));
  return index.Load(s);
}

// A missing extension has its own result code but is no failure: the fields are filled and Build
// works. The mix of titles makes the loader choose the object class from each entry's type.
TEST(HdIndex, BlurayIndexWithoutExtension) {
  const std::vector<uint8_t> file = BlurayIndex({{1, 0, 0}, {2, 2, 0}, {1, 1, 5}});
  THdIndex index;
  ASSERT_EQ(LoadBytes(index, file), hdrIndexNoExtension);
  EXPECT_FALSE(index.FknownIsExtensionData);
  EXPECT_EQ(index.FTypeIndicator2, "0200");
  EXPECT_EQ(index.FblkAppInfoBDMV.ContentProviderUserData.Count(), 32);
  auto* first = dynamic_cast<TFirstPlayBackTitleType2*>(index.FblkIndexes.FirstPlayBackTitle.get());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->FirstPlayBackBDJOFileName, "00000");
  auto* top = dynamic_cast<TTopMenuObjectType2*>(index.FblkIndexes.TopMenuObject.get());
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->TopMenuBDJOFileName, "00001");
  const THDMovieTitleCollection& titles = index.FblkIndexes.MovieTitle;
  ASSERT_EQ(titles.Count(), 3);
  EXPECT_EQ(titles.Items(1)->TitleAccessType, 2);
  EXPECT_EQ(dynamic_cast<TTItleObjectType2*>(titles.Items(1)->TitleObject.get())->TitleBDJOFileName, "00002");
  EXPECT_EQ(dynamic_cast<TTItleObjectType1*>(titles.Items(2)->TitleObject.get())->TitleMObjIDRef, 5);
  index.Build();
  EXPECT_EQ(index.Buffer().Data(), file);
  EXPECT_EQ(file[78 + 3], 62);  // three titles: an Indexes length of 62
}

TEST(HdIndex, AvchdIndexWithItsTableOfPlayLists) {
  for (bool maker : {false, true}) {
    TIndexLayout at;
    const std::vector<uint8_t> file = AvchdIndex("Holiday 12", "", maker, &at);
    THdIndex index;
    ASSERT_EQ(LoadBytes(index, file), hdrOk);
    EXPECT_TRUE(index.FknownIsExtensionData);
    EXPECT_EQ(index.FTypeIndicator2, "0100");
    ASSERT_EQ(index.FIndexExtensionData.blkindexExtensionData.Count(), 1);
    const TblkIndexExtensionData* idex = index.FIndexExtensionData.blkindexExtensionData.Items(0);
    const TblkUIAppInfoAVCHD& ui = idex->blkUIAppInfoAVCHD;
    EXPECT_EQ(ui.AVCHDName, "Holiday 12");
    EXPECT_EQ(ui.FLength, 310u);
    EXPECT_EQ(ui.MakerID, 0x0103);
    EXPECT_EQ(ui.TimeZone, 0x12);
    EXPECT_EQ(ui.RecordTimeAndDate.toDate(), EncodeDateTime(2012, 4, 24, 13, 5, 9, 0));
    const TblkTableOfPlayLists& table = idex->blkTableOfPlayLists;
    EXPECT_EQ(table.blkFirstPlayBackTitlePlayLists.PlayListsFileNames().ToVector(),
              std::vector<std::string>{"00000"});
    EXPECT_EQ(table.blkMenuTitlePlayLists.PlayListsFileNames().ToVector(), std::vector<std::string>{"00001"});
    ASSERT_EQ(table.blkMovieTitlePlayListPair.Count(), 2);
    EXPECT_EQ(table.blkMovieTitlePlayListPair.Items(1)->PlayListFileName, "00003");
    EXPECT_EQ(table.blkMovieTitlePlayListPair.Items(1)->RefToTitleID, 1);
    EXPECT_EQ(idex->blkIndexMakersPrivateData.FBlob.Count(), maker ? 5 : 0);
    auto* top = dynamic_cast<TTopMenuObjectType1*>(index.FblkIndexes.TopMenuObject.get());
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->TopMenuMObjIdRef, 1);
    index.Build();
    EXPECT_EQ(index.Buffer().Data(), file) << maker;

    THdIndex copy;
    // Assign must carry over everything Build writes, the extension included, or these bytes would
    // differ.
    copy.Assign(index);
    copy.Build();
    EXPECT_EQ(copy.Buffer().Data(), file) << maker;
  }
}

TEST(HdIndex, NameAndReservedBytesOfTheAvchdBlock) {
  TIndexLayout at;
  // The name field starts at offset 95 of the block and is padded to 255 bytes, so the word after
  // it lies at 350 whatever the name's length.
  const std::vector<uint8_t> file = AvchdIndex("ABCDEFGHIJ", "xyz", false, &at);
  // The reserved bytes' length lies at offset 350 of the block.
  EXPECT_EQ(file[at.blockAt + 350 + 3], 3);
  THdIndex index;
  ASSERT_EQ(LoadBytes(index, file), hdrOk);
  const TblkUIAppInfoAVCHD& ui = index.FIndexExtensionData.blkindexExtensionData.Items(0)->blkUIAppInfoAVCHD;
  EXPECT_EQ(ui.AVCHDName, "ABCDEFGHIJ");
  EXPECT_EQ(ui.RFFU, "xyz");
  EXPECT_EQ(ui.CalcLength(), 313u);
  index.Build();
  EXPECT_EQ(index.Buffer().Data(), file);
}

// Starts from an empty index, so Build has to work out each length and address itself instead of
// repeating those of a loaded file.
TEST(HdIndex, AuthoredIndexesHaveTheDocumentedLengths) {
  THdIndex index;
  index.FTypeIndicator2 = "0100";
  index.FblkIndexes.FirstPlayBackTitle = std::make_unique<TFirstPlayBackTitleType1>();
  index.FblkIndexes.TopMenuObject = std::make_unique<TTopMenuObjectType1>();
  for (int i = 0; i < 3; ++i) {
    TMovieTitle* t = index.FblkIndexes.MovieTitle.AddItem();
    t->TitleObject = std::make_unique<TTItleObjectType1>();
  }
  TblkIndexExtensionData* idex = index.FIndexExtensionData.AddBlock();
  idex->blkUIAppInfoAVCHD.AVCHDName = "Disc";
  idex->blkTableOfPlayLists.blkMovieTitlePlayListPair.AddInit("00000", 1, 0);
  index.Build();
  const std::vector<uint8_t>& d = index.Buffer().Data();
  EXPECT_EQ(d[78 + 3], 62);  // Indexes length
  // This comes to 144, which fits one byte, so checking the last byte of the address word at
  // offset 12 is enough.
  const size_t ext = 78 + 4 + 62;
  EXPECT_EQ(d[15], ext);
  const size_t block = ext + 24;
  ASSERT_GT(d.size(), block + 44);
  EXPECT_EQ(std::string(d.begin() + block, d.begin() + block + 4), "IDEX");
  EXPECT_EQ(uint32_t{d[block + 42]} << 8 | d[block + 43], 310u);  // UIAppInfoAVCHD length
  // The IDEX block is the last thing in the file, so its computed length must reach exactly to the
  // end.
  EXPECT_EQ(d.size(), block + idex->CalcLength());

  THdIndex back;
  TMemoryStream s(d);
  ASSERT_EQ(back.Load(s), hdrOk);
  EXPECT_EQ(back.FIndexExtensionData.blkindexExtensionData.Items(0)->blkUIAppInfoAVCHD.AVCHDName, "Disc");
  back.Build();
  EXPECT_EQ(back.Buffer().Data(), d);
}

TEST(HdIndex, EmptyExtensionStaysAvchd) {
  TNavBytes b;
  b.v = BlurayIndex({{1, 0, 0}});
  // The size is taken before the zero word is appended, so the address points at that word. An
  // extension of length 0 thus differs from an address of 0, and the round trip must keep the
  // difference.
  b.patch32(12, static_cast<uint32_t>(b.size()));
  b.u32(0);
  THdIndex index;
  ASSERT_EQ(LoadBytes(index, b.v), hdrOk);
  EXPECT_TRUE(index.FknownIsExtensionData);
  index.Build();
  EXPECT_EQ(index.Buffer().Data(), b.v);
}

TEST(HdIndex, ExtensionOfAnotherKindIsKeptWhole) {
  TIndexLayout at;
  std::vector<uint8_t> file = AvchdIndex("x", "", false, &at);
  file[at.extensionAt + 14] = 0x02;  // version 512
  THdIndex index;
  EXPECT_EQ(LoadBytes(index, file), hdrIndexOtherExtension);
  EXPECT_FALSE(index.FknownIsExtensionData);
  // A foreign extension is held as raw bytes, from its length word to the end of the file.
  EXPECT_EQ(index.FIndexExtensionData.FBlob.Bytes(),
            std::vector<uint8_t>(file.begin() + static_cast<long>(at.extensionAt), file.end()));

  std::vector<uint8_t> other = AvchdIndex("x", "", false, &at);
  other[at.blockAt] = 'J';  // another block indicator
  THdIndex index2;
  EXPECT_EQ(LoadBytes(index2, other), hdrIndexOtherExtension);
  EXPECT_FALSE(index2.FknownIsExtensionData);

  // Neither a foreign extension nor one running past its length is written back.
  std::vector<uint8_t> past = AvchdIndex("x", "", false, &at);
  past[at.extensionAt + 16] = 0x7F;  // the entry starts far beyond the extension
  THdIndex index3;
  EXPECT_EQ(LoadBytes(index3, past), hdrIndexOtherExtension);
  for (THdIndex* i : {&index, &index2, &index3}) {
    i->Build();
    const std::vector<uint8_t>& d = i->Buffer().Data();
    // The extension address is 0 again and the file stops where the extension began. One layout
    // serves all three, as their files were built from the same arguments.
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + 12, d.begin() + 16), std::vector<uint8_t>(4, 0));
    EXPECT_EQ(d.size(), at.extensionAt);
  }
}

// Type 3 has no object class, so the title keeps its type number and a null TitleObject. The
// second title shows that reading went on at the right place, 12 bytes later.
TEST(HdIndex, TitleOfAnUnknownObjectType) {
  const std::vector<uint8_t> file = BlurayIndex({{3, 0, 0}, {1, 0, 7}});
  THdIndex index;
  ASSERT_EQ(LoadBytes(index, file), hdrIndexNoExtension);
  ASSERT_EQ(index.FblkIndexes.MovieTitle.Count(), 2);
  EXPECT_EQ(index.FblkIndexes.MovieTitle.Items(0)->TitleObject, nullptr);
  EXPECT_EQ(index.FblkIndexes.MovieTitle.Items(0)->TitleObjectType, 3);
  EXPECT_EQ(dynamic_cast<TTItleObjectType1*>(index.FblkIndexes.MovieTitle.Items(1)->TitleObject.get())
                ->TitleMObjIDRef,
            7);
  index.Build();
  EXPECT_EQ(index.Buffer().Data(), file);  // its type word and 8 zero bytes are kept
}

// This fault leaves Load as an exception, unlike the damage in MalformedFilesEndInResultCodes,
// which is answered with a code.
TEST(HdIndex, TopMenuPlaybackTypeMustMatchItsObjectType) {
  TIndexLayout at;
  std::vector<uint8_t> bdj = BlurayIndex({}, &at);
  // Skips the Indexes length, the first playback object and the top menu's type word to reach the
  // byte whose top two bits are the playback type. BlurayIndex writes 3 there.
  bdj[at.indexesAt + 4 + 12 + 4] = 0x40;  // BD-J top menu with playback type 1
  THdIndex a;
  try {
    LoadBytes(a, bdj);
    FAIL() << "no error";
  } catch (const EHdIndexError& e) {
    EXPECT_STREQ(e.what(), "Wrong value for OneOne");
  }
  std::vector<uint8_t> hdmv = AvchdIndex("x", "", false, &at);
  hdmv[at.indexesAt + 4 + 12 + 4] = 0x00;  // HDMV top menu with playback type 0
  THdIndex b;
  EXPECT_THROW(LoadBytes(b, hdmv), EHdIndexError);
}

TEST(HdIndex, MalformedFilesEndInResultCodes) {
  TIndexLayout bd, avchd;
  const std::vector<uint8_t> bluray = BlurayIndex({{1, 0, 0}, {1, 0, 1}}, &bd);
  const std::vector<uint8_t> avchdFile = AvchdIndex("Name", "r", true, &avchd);
  // One damaged word: value replaces the 4 bytes at offset at in a copy of file, and Load must
  // answer result.
  struct Case {
    const char* what;
    const std::vector<uint8_t>* file;
    size_t at;
    uint32_t value;
    uint16_t result;
  };
  // Values near 2^32 test sums that would wrap in 32 bits: an Indexes length of 0xFFFFFFF8 at 78
  // would seem to end at 74. A bad extension length or entry counts as a foreign extension, while
  // damage inside a recognised IDEX block is malformed. In the titles case the length has room for
  // one title, but the count says two.
  const Case cases[] = {
      {"not INDX", &bluray, 0, 0x494E4459, hdrIndexMissing},
      {"app info length near 2^32", &bluray, 40, 0xFFFFFFFE, hdrMalformed},
      {"indexes inside app info", &bluray, 8, 60, hdrMalformed},
      {"indexes past the end", &bluray, 8, 0xFFFFFFF0, hdrMalformed},
      {"indexes length near 2^32", &bluray, bd.indexesAt, 0xFFFFFFF8, hdrMalformed},
      {"titles past the indexes block", &bluray, bd.indexesAt, 26 + 12, hdrIndexTitlesPastEnd},
      {"extension inside the indexes", &avchdFile, 12, static_cast<uint32_t>(avchd.indexesAt + 8),
       hdrMalformed},
      {"extension length near 2^32", &avchdFile, avchd.extensionAt, 0xFFFFFFFC, hdrIndexOtherExtension},
      {"entry past the extension", &avchdFile, avchd.extensionAt + 16, 0x7FFFFFF0, hdrIndexOtherExtension},
      {"table past the block", &avchdFile, avchd.blockAt + 8, 0x00FFFFFF, hdrMalformed},
      {"maker data past the file", &avchdFile, avchd.blockAt + 12, 0xFFFFFFF0, hdrMalformed},
      {"reserved length near 2^32", &avchdFile, avchd.blockAt + 350, 0xFFFFFFFF, hdrMalformed},
  };
  for (const Case& c : cases) {
    TNavBytes b;
    b.v = *c.file;
    b.patch32(c.at, c.value);
    THdIndex index;
    EXPECT_EQ(LoadBytes(index, b.v), c.result) << c.what;
  }
}

TEST(HdIndex, OversizedFilesAreRefused) {
  test::TOversizedStream huge;
  THdIndex index;
  EXPECT_EQ(index.Load(huge), hdrMalformed);
  // The refusal must come before anything is read from the stream.
  EXPECT_EQ(huge.reads, 0);
}

// Tries each proper prefix, the empty one included. Neither hdrOk nor hdrIndexNoExtension may come
// out, as both would pass a cut file off as a complete one.
TEST(HdIndex, EveryCutEndsInAResultCode) {
  for (const std::vector<uint8_t>& file :
       {BlurayIndex({{1, 0, 0}, {2, 0, 0}}), AvchdIndex("Name", "rr", true)}) {
    for (size_t n = 0; n < file.size(); ++n) {
      THdIndex index;
      const uint16_t result = LoadBytes(index, std::vector<uint8_t>(file.begin(), file.begin() + n));
      EXPECT_TRUE(result == hdrMalformed || result == hdrIndexOtherExtension) << n << ": " << result;
    }
  }
}

TEST(HdIndex, SavedFilesLoadBack) {
  const fs::path dir = fs::temp_directory_path() / "index_save";
  fs::create_directories(dir);
  THdIndex missing;
  // A path that does not exist gives the same code as a file that does not begin with INDX.
  EXPECT_EQ(missing.Load((dir / "none.bdmv").string()), hdrIndexMissing);
  const std::vector<uint8_t> avchd = AvchdIndex("Name", "", true);
  THdIndex index;
  ASSERT_EQ(LoadBytes(index, avchd), hdrOk);
  const std::string path = (dir / "INDEX.BDM").string();
  ASSERT_EQ(index.Save(path), 0);
  EXPECT_EQ(test::ReadFileBytes(path), avchd);
  THdIndex back;
  EXPECT_EQ(back.Load(path), hdrOk);
}

}  // namespace
}  // namespace zel
