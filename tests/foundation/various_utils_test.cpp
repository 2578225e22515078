/*
 * Tests free helper functions for text, paths, files, raw bytes, versions, durations, dates and
 * EBML integers, mostly by tables of inputs and expected results run in a loop. Two fixtures guard
 * state outside the tests: one gives a test its own folder and deletes it afterwards, the other
 * sets the time zone of the process and then restores the former one. The log test likewise
 * installs its target for the whole process and takes it out again before checking what arrived.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "foundation/rtl/exception.h"
#include "foundation/rtl/stream.h"
#include "foundation/rtl/string_list.h"
#include "foundation/various_utils.h"

#include "foundation/rtl/log_base.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

// Puts the entries into one string, so a single comparison checks their number, order and inner
// blanks.
std::string Joined(const TStringList& l) {
  std::string out;
  for (int i = 0; i < l.Count(); ++i) out += (i ? "|" : "") + l[i];
  return out;
}

class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dir = (fs::path(::testing::TempDir()) / "utils_XXXXXX").string();
    // mkdtemp replaces the six X in place, which is why it gets the writable buffer, and makes a
    // folder whose name no other run shares.
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    FDir = dir;
  }
  // remove_all deletes a symbolic link without following it, so a link back to the folder itself
  // is harmless here.
  void TearDown() override { fs::remove_all(FDir); }
  // Makes missing parent folders, so a name like sub1/deeper/e.txt works. The stream is a
  // temporary that closes at the end of its statement, so the file is complete when the path is
  // returned.
  std::string Put(const std::string& name, const std::string& bytes) {
    const fs::path p = FDir / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  fs::path FDir;
};

TEST(VariousUtils, SafeFormatNeverRaises) {
  EXPECT_EQ(SafeFormat("%d files", {3}), "3 files");
  // When a value has the wrong type or is missing, the format text comes back unfilled.
  EXPECT_EQ(SafeFormat("%d files", {"three"}), "%d files");
  EXPECT_EQ(SafeFormat("%s and %s", {"one"}), "%s and %s");
}

// Text before the opening delimiter is skipped, and pos ends just after the closing one: in
// {a,b}{a} the first close is at index 4, so pos becomes 5. Without a close the rest is taken and
// pos becomes the length of the text. A start past the end, 9 in a text of 3, is brought back to
// 3.
TEST(VariousUtils, ExtractDelimitedConsumesWhatItReads) {
  const struct {
    const char* text;
    size_t pos;
    const char* result;
    size_t after;
  } cases[] = {
      {"{a,b}{a}", 0, "a,b", 5}, {"x{a}", 0, "a", 4}, {"{a}{b}", 3, "b", 6}, {"no brace", 0, "", 8},
      {"{open", 0, "open", 5},   {"{}", 0, "", 2},    {"{a}", 9, "", 3},
  };
  for (const auto& c : cases) {
    size_t pos = c.pos;
    EXPECT_EQ(ExtractDelimited(c.text, pos, '{', '}'), c.result) << c.text;
    EXPECT_EQ(pos, c.after) << c.text;
  }
}

// The first braced group names the values by position and is dropped along with any text before
// it: {a,b}{b}-{a} with 1 and 2 gives 2-1, and x{a}{a} gives 1. Text after the list is kept, even
// a single blank. Commas or blanks separate names, and quotes hold a name with a blank together.
// An empty or unclosed list leaves the whole template as it was.
TEST(VariousUtils, FormatNamedFillsNamedPlacesInOnePass) {
  const struct {
    const char* tmpl;
    std::vector<std::string> values;
    const char* expected;
  } cases[] = {
      {"{a,b}{b}-{a}", {"1", "2"}, "2-1"},
      {"{a,b}{a}", {"1"}, "1"},
      {"x{a}{a}", {"1"}, "1"},
      {"{a,b}[{b}]", {"1"}, "[]"},  // fewer values: empty
      {"{appName, fileName} {appName} - {fileName}", {"Zel", "film.mkv"}, " Zel - film.mkv"},
      {"{\"first name\" last}{last}, {first name}", {"Ada", "Lovelace"}, "Lovelace, Ada"},
      {"{h,m,s}{h}:{m}:{s}", {"1", "02", "05"}, "1:02:05"},
      {"no template", {"1"}, "no template"},
      {"{}{a}", {"1"}, "{}{a}"},
      {"{a, b: no end", {"1"}, "{a, b: no end"},   // the list never closes: nothing to fill
      {"{a}{b} {{a}} {A}", {"1"}, "{b} {1} {A}"},  // unknown names and case stay as text
      // Values are never read again: a value that looks like a place stays as it is.
      {"{a,b}{a}/{b}", {"{b}", "x"}, "{b}/x"},
      {"{a,b}{b}/{a}", {"x", "{a}"}, "{a}/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatNamed(c.tmpl, c.values), c.expected) << c.tmpl;

  // Translations come from language files: a long list of names over many places, and many
  // braces that never close, take time in proportion to the text (with a search of the list
  // or of the rest at every brace, these would run for hours).
  std::string list = "{";
  for (int i = 0; i < 1000000; ++i) list += "n,";
  list += "v}";
  std::string places;
  for (int i = 0; i < 1000000; ++i) places += "{w}";  // no such name: stays as text
  // One value for each of the million equal names and one for v, so the x at the end belongs to v.
  std::vector<std::string> values(1000001);
  values.back() = "x";
  EXPECT_EQ(FormatNamed(list + places + "{v}", values), places + "x");
  EXPECT_EQ(FormatNamed("{a}" + std::string(8000000, '{'), {"1"}), std::string(8000000, '{'));
}

// The cut is at the last dot after the last slash: a.b.c becomes a.b, while the dot in /v1.0/log
// stays. A leading dot counts too, so .bashrc becomes empty.
TEST(VariousUtils, RemoveExtensionLooksAtTheFileNameOnly) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"film.mkv", "film"},       {"film", "film"},           {".bashrc", ""},         {"a.b.c", "a.b"},
      {"/v1.0/log", "/v1.0/log"}, {"/v1.0/x.log", "/v1.0/x"}, {"dir/.hidden", "dir/"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RemoveExtension(c.in), c.out) << c.in;
  EXPECT_EQ(AnsiLowerChar('Q'), 'q');
  // Only ASCII letters change case. Bytes from 0x80 up may be parts of a UTF-8 character, and
  // changing one alone would break it.
  EXPECT_EQ(AnsiLowerChar('\xC9'), '\xC9');
  std::string s = "abc\xC3\xA9z";
  AnsiUpperInPlace(s);
  EXPECT_EQ(s, "ABC\xC3\xA9Z");
}

TEST_F(TempFolder, CompareFilesTellsEqualShorterAndDifferent) {
  std::string big(70000, 'x');
  const std::string a = Put("a.bin", big);
  const std::string same = Put("same.bin", big);
  const std::string longer = Put("longer.bin", big + "tail");
  // Same length, and the one difference is in the very last byte, so comparing sizes or just the
  // first blocks would miss it.
  std::string changed = big;
  changed[69999] = 'y';  // in the third block
  const std::string diff = Put("diff.bin", changed);
  const std::string empty = Put("empty.bin", "");
  // 0 means equal, 1 that the first file ends early, 2 that the second does, and 3 that bytes
  // differ or a path can't be read as a file, as with a missing file or a folder.
  const struct {
    std::string a, b;
    int result;
  } cases[] = {
      {a, same, 0},          {a, longer, 1}, {longer, a, 2},
      {a, diff, 3},          {empty, a, 1},  {a, (FDir / "missing").string(), 3},
      {FDir.string(), a, 3},
  };
  for (const auto& c : cases) EXPECT_EQ(CompareFiles(c.a, c.b), c.result) << c.a << " / " << c.b;
}

TEST(VariousUtils, StreamStringsRoundTripAndRefuseShortData) {
  TMemoryStream m;
  const std::string texts[] = {"", "plain", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xAC"};
  for (const auto& t : texts) ASSERT_TRUE(WriteStreamString(m, t));
  // "é" is one UTF-16 unit: count 1, then E9 00.
  const std::vector<uint8_t> head(m.Data().begin() + 4 + 4 + 10, m.Data().begin() + 4 + 4 + 10 + 6);
  // The empty text takes 4 bytes, its count, and "plain" takes 4 + 5 * 2 = 14, so the third record
  // starts at byte 18. The six bytes from there are its count and its first unit.
  EXPECT_EQ(head, (std::vector<uint8_t>{6, 0, 0, 0, 0xE9, 0}));  // 6 units: the emoji takes two
  // Reading starts at the stream's current position, which the writes left at the end.
  m.SetPosition(0);
  for (const auto& t : texts) {
    // A preset value shows that reading the empty text really clears the target.
    std::string got = "old";
    ASSERT_TRUE(ReadStreamString(m, got));
    EXPECT_EQ(got, t);
  }
  std::string kept = "kept";
  EXPECT_FALSE(ReadStreamString(m, kept));  // at the end: no count

  // The count is four bytes, lowest first, in units of two bytes: the first row promises 3 units,
  // so 6 bytes, but holds 3. Each failure must leave the target unchanged.
  const struct {
    std::vector<uint8_t> bytes;
  } bad[] = {
      {{3, 0, 0, 0, 'a', 0, 'b'}},         // cut inside the characters
      {{0xFF, 0xFF, 0xFF, 0x7F, 'a', 0}},  // a forged count far beyond the data
      {{0, 0, 0, 0x80}},                   // a negative count
      {{1, 0}},                            // cut inside the count
  };
  for (const auto& b : bad) {
    TMemoryStream s(b.bytes);
    EXPECT_FALSE(ReadStreamString(s, kept));
    EXPECT_EQ(kept, "kept");
  }
}

TEST(VariousUtils, BytesAlignmentAndOrder) {
  uint8_t a[16] = {}, b[16] = {};
  // Only the last byte differs, so a length of 16 sees it and 15 does not.
  b[15] = 1;
  EXPECT_FALSE(SameBytes(a, b, 16));
  EXPECT_TRUE(SameBytes(a, b, 15));
  EXPECT_TRUE(SameBytes(a, b, 0));
  uint8_t z[8] = {0, 0, 0, 0, 5, 0, 0, 0};
  EXPECT_TRUE(IsZeroBuffer(z, 4));
  EXPECT_FALSE(IsZeroBuffer(z, 5));
  // With a length of zero or less nothing is looked at, so the 5 at this address does not matter.
  EXPECT_TRUE(IsZeroBuffer(z + 4, 0));
  EXPECT_TRUE(IsZeroBuffer(z + 4, -3));
  // The upper bound is excluded: 5 lies in the range from 5 to 6, but 6 does not.
  EXPECT_TRUE(InRangeU(5, 5, 6));
  EXPECT_FALSE(InRangeU(6, 5, 6));
  EXPECT_EQ(AlignUp(13, 8), 16u);
  EXPECT_EQ(AlignUp(16, 8), 16u);
  // The value needs more than 32 bits, so a narrower calculation would lose its top bit.
  EXPECT_EQ(AlignUp64((uint64_t{1} << 33) + 1, 4096), (uint64_t{1} << 33) + 4096);
  EXPECT_EQ(ShiftRightArith(-16, 2), -4);
  // C++ leaves a shift of a 32-bit value by 34 undefined, so the helper has to reduce the count
  // itself: 34 becomes 2.
  EXPECT_EQ(ShiftRightArith(-16, 34), -4);  // count mod 32
  EXPECT_EQ(Swap32(0x11223344u), 0x44332211u);
  EXPECT_EQ(Swap16(0xA1B2), 0xB2A1);
  const uint8_t src[6] = {1, 2, 3, 4, 5, 6};
  uint8_t dst[6] = {};
  // The length counts 16-bit words, so 3 covers all six bytes.
  SwapWords16(src, dst, 3);
  EXPECT_EQ(std::memcmp(dst, "\x02\x01\x04\x03\x06\x05", 6), 0);
  SwapWords16(dst, dst, 3);  // in place
  EXPECT_EQ(std::memcmp(dst, src, 6), 0);
}

TEST(VariousUtils, VersionAndSizeTexts) {
  // The fields are 8, 8, 6 and 10 bits wide from the top. The low half 0x0401 splits into 1 and 1,
  // and 0xFFFF into 63 and 1023.
  EXPECT_EQ(VersionToStr(0x01000401), "1.0.1.1");
  EXPECT_EQ(VersionToStr(0xFFFFFFFF), "255.255.63.1023");
  // The result is the difference of the first parts that differ, not just a sign: 2.0 against 10.0
  // gives 2 - 10 = -8. Missing parts count as 0, and characters other than digits and dots are
  // skipped, so "1 2.3" reads as 12.3.
  const struct {
    const char* a;
    const char* b;
    int result;
  } versions[] = {
      {"1.2", "1.2.0", 0},     {"1.10", "1.9", 1},      {"2.0", "10.0", -8}, {"1.2", "1.3", -1},
      {"1 2.3", "12.3", 0},    {"v1.2 beta", "1.2", 0}, {"", "0.0", 0},      {"1.0.1.427", "1.0.1.426", 1},
      {"99999999999", "0", 0},  // too large to be a number: 0
  };
  for (const auto& v : versions) EXPECT_EQ(CompareVersionStrings(v.a, v.b), v.result) << v.a << " / " << v.b;

  // One Mb. is 1048576 bytes, shown with up to two decimals and no trailing zeros: 1000000 /
  // 1048576 is about 0.954 and gives 0.95.
  const struct {
    uint64_t bytes;
    const char* text;
  } sizes[] = {
      {524288, "0.5 Mb."}, {uint64_t{3} << 30, "3072 Mb."}, {0, "0 Mb."}, {1000000, "0.95 Mb."},
      {1048576, "1 Mb."},
  };
  for (const auto& s : sizes) EXPECT_EQ(FormatSizeMb(s.bytes), s.text) << s.bytes;
}

TEST(VariousUtils, DurationTexts) {
  // Rounding to whole seconds comes before the split into fields, so 59.6 becomes a full minute
  // and never shows 60 seconds. 3725.4 becomes 3725, which is 1:02:05 or, with the hours folded
  // into the minutes, 62:05.
  const struct {
    double seconds;
    const char* hms;
    const char* ms;
  } cases[] = {
      {3725.4, "1:02:05", "62:05"}, {3930.0, "1:05:30", "65:30"}, {4500, "1:15:00", "75:00"},
      {59.6, "0:01:00", "1:00"},    {0, "0:00:00", "0:00"},       {std::nan(""), "0:00:00", "0:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SecondsToHMS(c.seconds), c.hms) << c.seconds;
    EXPECT_EQ(SecondsToMS(c.seconds), c.ms) << c.seconds;
  }
}

TEST_F(TempFolder, FindFilesRecursiveWalksInNameOrder) {
  for (const char* f : {"a.txt", "B.TXT", "c.log", ".hidden.txt", "sub1/d.txt", "sub1/deeper/e.txt",
                        ".git/f.txt", "sub2/g.txt", "sub2/h.dat"})
    Put(f, "x");
  // The link points at its own parent, so a walk that followed it would come round again and
  // again.
  fs::create_directory_symlink(FDir, FDir / "loop");  // never followed
  const std::string root = FDir.string() + "/";
  // Checks that each result starts with the root and then strips it, which keeps the expected
  // lists independent of the random folder name.
  auto find = [&](const char* mask, int maxFolders, bool recursive, int mode, std::string filter) {
    TStringList list;
    int counter = 0;
    FindFilesRecursive(list, FDir.string(), mask, maxFolders, recursive, mode, filter, counter);
    std::string out;
    for (int i = 0; i < list.Count(); ++i) {
      EXPECT_EQ(list[i].compare(0, root.size(), root), 0) << list[i];
      out += (i ? "|" : "") + list[i].substr(root.size());
    }
    return out;
  };
  // The files of a folder come before those of its subfolders, in byte order, so B sorts before a
  // although the mask ignores case. Hidden files are listed, but the hidden folder .git is not
  // entered.
  EXPECT_EQ(find("*.txt", 0, true, 0, ""), ".hidden.txt|B.TXT|a.txt|sub1/d.txt|sub1/deeper/e.txt|sub2/g.txt");
  EXPECT_EQ(find("*.*", 0, false, 0, ""), ".hidden.txt|B.TXT|a.txt|c.log");
  EXPECT_EQ(find("?.*", 0, false, 0, ""), "B.TXT|a.txt|c.log");
  // A limit of 0 sets no bound. With 3 the walk ends after the files directly in sub1, and neither
  // sub1/deeper nor sub2 adds one.
  EXPECT_EQ(find("*.txt", 3, true, 0, ""), ".hidden.txt|B.TXT|a.txt|sub1/d.txt");
  // The filter selects by folder: here mode 2 accepts SUB1 for sub1 and what lies below it, so
  // case does not count. Below, mode 0 gets a full folder path and mode 1 a piece of one with its
  // slashes.
  EXPECT_EQ(find("*", 0, true, 2, "SUB1"), "sub1/d.txt|sub1/deeper/e.txt");
  EXPECT_EQ(find("*", 0, true, 0, root + "sub2"), "sub2/g.txt|sub2/h.dat");
  EXPECT_EQ(find("*", 0, true, 1, "/deeper/"), "sub1/deeper/e.txt");

  TStringList list;
  int counter = 0;
  FindFilesRecursive(list, root + "missing", "*", 0, true, 0, "", counter);
  EXPECT_EQ(list.Count(), 0);
  // A folder that can't be opened raises nothing but still counts as one visited.
  EXPECT_EQ(counter, 1);
}

class TimeZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("TZ");
    // An unset TZ and an empty one mean different things to the C library, so this is remembered
    // apart from the text.
    FHad = old != nullptr;
    // Copied right away, since the setenv below may invalidate the pointer from getenv.
    if (FHad) FOld = old;
    // Central Europe: UTC+1, UTC+2 from the last Sunday of March to the last of October.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    // Makes the C library take up the new TZ before any conversion runs.
    tzset();
  }
  void TearDown() override {
    if (FHad) {
      setenv("TZ", FOld.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  bool FHad = false;
  std::string FOld;
};

TEST_F(TimeZone, EachDateUsesItsOwnOffset) {
  // The offset must come from the date converted, not from today: noon is 11:00 UTC in January but
  // 10:00 in July. The New Year row also has to carry the change into the previous year.
  const struct {
    TDateTime local, utc;
  } cases[] = {
      {EncodeDateTime(2024, 1, 15, 12, 0, 0, 250), EncodeDateTime(2024, 1, 15, 11, 0, 0, 250)},
      {EncodeDateTime(2024, 7, 15, 12, 0, 0, 0), EncodeDateTime(2024, 7, 15, 10, 0, 0, 0)},
      {EncodeDateTime(2024, 1, 1, 0, 30, 0, 0), EncodeDateTime(2023, 12, 31, 23, 30, 0, 0)},
      {EncodeDateTime(2024, 3, 31, 3, 30, 0, 0),
       EncodeDateTime(2024, 3, 31, 1, 30, 0, 0)},  // just after the change
      {EncodeDateTime(1850, 1, 15, 12, 0, 0, 0),
       EncodeDateTime(1850, 1, 15, 11, 0, 0, 0)},  // before the epoch
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(LocalToUtc(c.local), c.utc, 1e-9) << FormatDateTime("yyyy-mm-dd hh:nn", c.local);
    EXPECT_NEAR(UtcToLocal(c.utc), c.local, 1e-9) << FormatDateTime("yyyy-mm-dd hh:nn", c.utc);
  }
  // Zero comes back as exactly zero in both directions instead of being shifted by the offset.
  EXPECT_EQ(LocalToUtc(0), 0);
  EXPECT_EQ(UtcToLocal(0), 0);
  EXPECT_TRUE(std::isnan(UtcToLocal(std::nan(""))));

  // The precise system clock on both sides: time() reads a coarse clock that may lag behind.
  const auto seconds = [] {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  const double before = seconds();
  const TDateTime now = NowUtc();
  const double after = seconds();
  // UnixToDateTime is given whole seconds, so the bounds are widened to the full seconds around
  // both readings.
  EXPECT_GE(now, UnixToDateTime(time_t(std::floor(before))));
  EXPECT_LE(now, UnixToDateTime(time_t(std::ceil(after))));
}

TEST(VariousUtils, PathsRelativeAndAbsolute) {
  // A path that is not below the base comes back unchanged. /ab/c begins with the characters of /a
  // but is no child of it, so a match has to end at a separator.
  const struct {
    const char* base;
    const char* path;
    const char* result;
  } relative[] = {
      {"/home/u/Music", "/home/u/Music/a/b.mp3", "a/b.mp3"},
      {"/home/u/Music/", "/home/u/music/x.mp3", "/home/u/music/x.mp3"},  // case counts
      {"/a", "/ab/c", "/ab/c"},
      {"C:\\base", "C:\\base\\x\\y", "x/y"},
  };
  for (const auto& c : relative) EXPECT_EQ(MakeRelativePath(c.base, c.path), c.result) << c.path;

  // Steps above the root are dropped, so ../../a from / gives /a, and a drive such as C: survives
  // them too. A path that is already absolute ignores the base, an empty one stays empty, and a
  // relative base gives a relative result.
  const struct {
    const char* base;
    const char* path;
    const char* result;
  } absolute[] = {
      {"C:\\base", "..\\x\\.\\y", "C:/x/y"},
      {"/home/u", "../v/./w", "/home/v/w"},
      {"/home/u", "/etc/x", "/etc/x"},
      {"/", "../../a", "/a"},
      {"C:\\", "..\\..\\x", "C:/x"},
      {"/home/u", "a/b/", "/home/u/a/b/"},
      {"/home/u", "D:/x/../y", "D:/y"},
      {"rel", "x", "rel/x"},
      {"/b", "", ""},
  };
  for (const auto& c : absolute)
    EXPECT_EQ(MakeAbsolutePath(c.base, c.path), c.result) << c.base << " + " << c.path;
}

TEST(VariousUtils, SplitNameListAndDebugOutput) {
  TStringList list;
  list.Add("old");
  // Commas and bars both separate, and empty pieces are dropped, which leaves 4. Names become
  // lower case but keep their blanks, so the last entry is a single blank. The earlier content of
  // the list is replaced.
  EXPECT_EQ(SplitNameList(list, " Foo,Bar|,baZ ,| "), 4);
  EXPECT_EQ(Joined(list), " foo|bar|baz | ");
  EXPECT_EQ(SplitNameList(list, ",|"), 0);

  // Debug lines reach the log at debug level, and nothing reaches the terminal.
  struct Lines : ILogTarget {
    std::vector<std::pair<TLog_Kind, std::string>> got;
    void AddLog(TLog_Kind kind, const std::string& text) override { got.emplace_back(kind, text); }
    void AddException(const std::exception&) override {}
  } log;
  SetProcessLog(&log);
  ::testing::internal::CaptureStderr();
  DebugOut("plain line");
  DebugOutFmt("Search of \"%s\" can't complete", {"/media/x"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The target is a local object, so it must leave the process-wide slot before it goes out of
  // scope.
  ClearProcessLog(&log);
  EXPECT_EQ(log.got, (std::vector<std::pair<TLog_Kind, std::string>>{
                         {LK_DBG_1, "plain line"}, {LK_DBG_1, "Search of \"/media/x\" can't complete"}}));
  // Unlike SafeFormat, this raises when a value does not fit the format.
  EXPECT_THROW(DebugOutFmt("%d", {"x"}), EConvertError);
}

TEST(VariousUtils, EbmlVariableSizeIntegers) {
  // The zero bits before the first set bit of the first byte, plus one, give the length, and that
  // set bit is removed from the value: 0x21 has two, so three bytes are read and 0x01 remains on
  // top. A first byte of 0 means nine bytes with all of the value in the last eight.
  const struct {
    std::vector<uint8_t> bytes;
    bool ok;
    uint64_t value;
    int length;
  } cases[] = {
      {{0x81}, true, 1, 1},
      {{0xFE, 0x99}, true, 0x7E, 1},
      {{0x40, 0x02}, true, 2, 2},
      {{0x7F, 0xFF}, true, 0x3FFF, 2},
      {{0x21, 0x02, 0x03}, true, 0x010203, 3},
      {{0x10, 0, 0, 7}, true, 7, 4},
      {{0x0F, 1, 2, 3, 4}, true, 0x0701020304, 5},
      {{0x01, 1, 2, 3, 4, 5, 6, 7}, true, 0x01020304050607, 8},
      {{0x00, 1, 2, 3, 4, 5, 6, 7, 8}, true, 0x0102030405060708, 9},
      {{0xFF}, false, 0, 1},  // reserved
      {{0x40}, false, 0, 2},  // ends inside the integer
      {{0x01, 1, 2, 3, 4, 5, 6}, false, 0, 8},
      {{}, false, 0, 0},
  };
  for (const auto& c : cases) {
    // A copy of exactly the bytes, so that the sanitizer sees any read past them.
    std::vector<uint8_t> exact(c.bytes);
    uint64_t value = 99;
    // Preset to a length no row expects, because it must be set on failure too: a lone 0x40
    // reports the 2 bytes it would need, and empty input reports 0.
    int length = -1;
    EXPECT_EQ(ReadEbmlVarInt(exact.data(), exact.data() + exact.size(), value, length), c.ok)
        << int(c.bytes.size());
    EXPECT_EQ(length, c.length);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
  }
}

}  // namespace
}  // namespace zel
