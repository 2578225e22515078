#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "bluray/hd_result.h"
#include "bluray/movie_object_bdmv.h"
#include "foundation/rtl/stream.h"
#include "nav_file_bytes.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using test::TNavBytes;

// A movie-object file of three objects: one with a command of every operand kind, one
// without commands, one playing a playlist; optionally with extension data.
std::vector<uint8_t> MovieObjectFile(const char* version, bool withExtension) {
  TNavBytes b;
  b.text("MOBJ").text(version).u32(0).zeros(28);
  const size_t lengthAt = b.size();
  b.u32(0).zeros(4).u16(3);
  b.u16(0x8000).u16(6);                               // resume intention, six commands
  b.u32(0x21810000).u32(1).u32(0);                    // jump title 1
  b.u32(0x51C00001).u32(0x8002C003).u32(0x80018002);  // set stream
  b.u32(0x40010000).u32(2).u32(0);                    // goto with registers
  b.u32(0x48400200).u32(0x80000004).u32(7);           // compare PSR4 with 7
  b.u32(0x51C00003).u32(0x80000005).u32(0x80000001);  // set button page
  b.u32(0x00000000).u32(0).u32(0);                    // nop
  b.u16(0x6000).u16(0);                               // menu-call and title-search masks, no commands
  b.u16(0x0000).u16(1);
  b.u32(0x22800000).u32(0).u32(0);  // play playlist 0
  b.patch32(lengthAt, static_cast<uint32_t>(b.size() - lengthAt - 4));
  if (withExtension) {
    b.patch32(8, static_cast<uint32_t>(b.size()));
    b.u32(6).bytes({1, 2, 3, 4, 5, 6});
  }
  return b.v;
}

uint16_t LoadBytes(TMovieObjectBDMV& m, std::vector<uint8_t> bytes) {
  TMemoryStream s(std::move(bytes));
  return m.Load(s);
}

TEST(MovieObjectFile, ReadsAndWritesBothFormsByteForByte) {
  for (const char* version : {"0200", "0100"}) {
    for (bool ext : {false, true}) {
      const std::vector<uint8_t> file = MovieObjectFile(version, ext);
      TMovieObjectBDMV m;
      ASSERT_EQ(LoadBytes(m, file), hdrOk) << version;
      EXPECT_EQ(m.FTypeIndicator2, version);
      const THDMovieObjectsCollection& objects = m.FblkMovieObjects.MovieObjects;
      ASSERT_EQ(objects.Count(), 3);
      EXPECT_EQ(objects.Items(0)->TerminalInfo.ResumeIntentionFlag, 1);
      EXPECT_EQ(objects.Items(1)->TerminalInfo.MenuCallMask, 1);
      EXPECT_EQ(objects.Items(1)->TerminalInfo.TitleSearchMask, 1);
      EXPECT_EQ(objects.Items(1)->NavigationCommand.Count(), 0);
      EXPECT_EQ(objects.Items(0)->NavigationCommand.Items(1)->CommandCode(), kCommandCodeSetStream);
      EXPECT_TRUE(objects.Items(2)->NavigationCommand.Items(0)->isPlayPlayListCommand());
      EXPECT_EQ(objects.Items(0)->NavigationCommand.Items(0)->MovieObject(), objects.Items(0));
      EXPECT_EQ(m.FMovieObjectExtensionData.Blob.Count(), ext ? 6 : 0);
      m.Build();
      EXPECT_EQ(m.Buffer().Data(), file) << version << " " << ext;

      // A copy writes the same file.
      TMovieObjectBDMV copy;
      copy.Assign(m);
      copy.Build();
      EXPECT_EQ(copy.Buffer().Data(), file);
    }
  }
}

TEST(MovieObjectFile, ShortFormsOfObjectsAndCommands) {
  TMovieObjectBDMV m;
  TMovieObject* empty = m.FblkMovieObjects.MovieObjects.AddItem();
  EXPECT_EQ(empty->CalcLength(), 4u);  // terminal info and a zero count
  TMovieObject* one = m.FblkMovieObjects.MovieObjects.AddItem();
  // A count of 1 with a source given: the source is dropped and written as zero.
  one->NavigationCommand.AddCommand(1, 0, 1, 1, 0, 1, 0, 0, NewImmediateOperand(2), NewImmediateOperand(9));
  m.Build();
  const std::vector<uint8_t>& d = m.Buffer().Data();
  ASSERT_EQ(d.size(), 50u + 4 + 4 + 12);
  EXPECT_EQ(d[43], 6 + 4 + 16);  // block length
  EXPECT_EQ(std::vector<uint8_t>(d.begin() + 50, d.begin() + 54), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(std::vector<uint8_t>(d.end() - 4, d.end()), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(d[d.size() - 5], 2);
}

TEST(MovieObjectFile, MissingOrForeignFiles) {
  TMovieObjectBDMV m;
  EXPECT_EQ(m.Load((fs::temp_directory_path() / "no_such" / "MovieObject.bdmv").string()),
            hdrMovieObjectMissing);
  std::vector<uint8_t> foreign = MovieObjectFile("0200", false);
  foreign[0] = 'X';
  TMovieObjectBDMV f;
  EXPECT_EQ(LoadBytes(f, foreign), hdrMovieObjectMissing);
}

TEST(MovieObjectFile, EveryCutEndsInAResultCode) {
  const std::vector<uint8_t> file = MovieObjectFile("0200", true);
  for (size_t n = 0; n < file.size(); ++n) {
    TMovieObjectBDMV m;
    const uint16_t result = LoadBytes(m, std::vector<uint8_t>(file.begin(), file.begin() + n));
    EXPECT_EQ(result, hdrMalformed) << n;
  }
}

TEST(MovieObjectFile, MalformedLengthsAndCounts) {
  struct Case {
    const char* what;
    size_t at;       // offset of a 32-bit field to change
    uint32_t value;  // its new value
  };
  const std::vector<uint8_t> file = MovieObjectFile("0200", true);
  const uint32_t extensionAt = static_cast<uint32_t>(file.size() - 10);
  const Case cases[] = {
      {"block length near 2^32", 40, 0xFFFFFFF0u},
      {"block longer than the file", 40, static_cast<uint32_t>(file.size())},
      {"extension inside the block", 8, 60},
      {"extension past the end", 8, 0xFFFFFFFCu},
      {"extension length near 2^32", extensionAt, 0xFFFFFFFEu},
      {"object count far above the bytes", 46, 0x0000FFFFu},  // count in the low half
      {"command count far above the bytes", 50, 0x8000FFFFu},
  };
  for (const Case& c : cases) {
    TNavBytes b;
    b.v = file;
    b.patch32(c.at, c.value);
    TMovieObjectBDMV m;
    EXPECT_EQ(LoadBytes(m, b.v), hdrMalformed) << c.what;
  }
}

TEST(MovieObjectFile, OversizedFilesAreRefused) {
  test::TOversizedStream huge;
  TMovieObjectBDMV m;
  EXPECT_EQ(m.Load(huge), hdrMalformed);
  EXPECT_EQ(huge.reads, 0);
}

TEST(MovieObjectFile, ObjectsRunningIntoTheExtensionOverlapIt) {
  // The block length says one command less than the objects hold; the extension follows the
  // length's end, so the last command overlaps it.
  TNavBytes b;
  b.v = MovieObjectFile("0200", false);
  const uint32_t length = (uint32_t{b.v[42]} << 8 | b.v[43]) - 12;
  b.patch32(40, length);
  b.patch32(8, 44 + length);
  b.u32(0);
  TMovieObjectBDMV m;
  EXPECT_EQ(LoadBytes(m, b.v), hdrMalformed);
  EXPECT_EQ(m.FblkMovieObjects.MovieObjects.Count(), 3);  // objects read before the stop stay
}

TEST(MovieObjectFile, SavedFilesLoadBack) {
  const fs::path dir = fs::temp_directory_path() / "mobj_save";
  fs::create_directories(dir);
  for (const char* name : {"MovieObject.bdmv", "MOVIEOBJ.BDM"}) {
    TMovieObjectBDMV m;
    ASSERT_EQ(LoadBytes(m, MovieObjectFile("0100", true)), hdrOk);
    const std::string path = (dir / name).string();
    ASSERT_EQ(m.Save(path), 0);
    EXPECT_EQ(test::ReadFileBytes(path), MovieObjectFile("0100", true));
    TMovieObjectBDMV back;
    EXPECT_EQ(back.Load(path), hdrOk);
    EXPECT_EQ(back.FblkMovieObjects.MovieObjects.Count(), 3);
  }
}

}  // namespace
}  // namespace zel
