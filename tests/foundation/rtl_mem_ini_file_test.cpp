/*
 * Exercises TMemIniFile in a temporary folder that is made for each test and removed after it. The
 * file tests write entries, save them with UpdateFile, and then compare the raw bytes or open a
 * new object on the same path to read them back. The parsing and typed-value tests pass their text
 * to SetText instead, so no file has to be prepared. The remaining tests cover refusals: entries
 * that would not read back as written, saves that cannot complete, and paths that cannot be
 * loaded.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "foundation/rtl/exception.h"
#include "foundation/rtl/mem_ini_file.h"
#include "foundation/rtl/string_list.h"
#include "foundation/rtl/unicode.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

class MemIniFile : public ::testing::Test {
 protected:
  // mkdtemp replaces the six X characters in place, which is why the path is built in a writable
  // string. FDir is set only once the folder exists.
  void SetUp() override {
    std::string dir = (fs::path(::testing::TempDir()) / "ini_XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    FDir = dir;
  }
  void TearDown() override { fs::remove_all(FDir); }

  std::string Path(const char* name) const { return (FDir / name).string(); }
  // The stream is a temporary, so it is flushed and closed at the end of the statement and the
  // file is complete for the next reader. Binary mode keeps line breaks as given.
  static void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Builds the expected bytes apart from the class under test, low byte first: U+00E9 becomes E9
  // 00. A character beyond U+FFFF arrives as two units and so takes four bytes.
  static std::string Utf16Le(std::string_view utf8, bool bom) {
    std::string out = bom ? "\xFF\xFE" : "";
    for (char16_t c : Utf8ToUtf16(utf8)) {
      out.push_back(static_cast<char>(c & 0xFF));
      out.push_back(static_cast<char>(c >> 8));
    }
    return out;
  }

  fs::path FDir;
};

// Mixes UTF-8 sequences of two, three and four bytes; the four-byte one needs a surrogate pair in
// UTF-16.
const char* const kFrench =
    "Fichier \xC2\xAB%s\xC2\xBB introuvable \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xAC";

TEST_F(MemIniFile, NonAsciiTextAndOrderSurviveARoundTrip) {
  const std::string path = Path("Qar_France.ini");
  {
    TMemIniFile ini(path);
    ini.WriteString("Locale", "Ident", "ZEL Unicode localisation file");
    ini.WriteInteger("Locale", "version", 1);
    ini.WriteString("Global", "Tin_code_string_count", "2");
    ini.WriteString("0001_INCODE", "original", "'File %s not found'");
    ini.WriteString("0001_INCODE", "locale", kFrench);
    ini.WriteString("0000_INCODE", "original", "'Open'");
    ini.WriteString("0000_INCODE", "locale", "'Ouvrir'");
    ini.WriteString("0001_INCODE", "revision", "3");  // a later key of an earlier section
    ini.UpdateFile();
  }
  const std::string bytes = ReadBytes(path);
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  // Sections stay in the order of their first write and keys in the order they were added, so
  // revision lands in 0001_INCODE although 0000_INCODE was written in between. A blank line
  // follows each section, the last one too.
  EXPECT_EQ(bytes, Utf16Le("[Locale]\r\nIdent=ZEL Unicode localisation file\r\nversion=1\r\n\r\n"
                           "[Global]\r\nTin_code_string_count=2\r\n\r\n"
                           "[0001_INCODE]\r\noriginal='File %s not found'\r\nlocale=" +
                               std::string(kFrench) +
                               "\r\nrevision=3\r\n\r\n"
                               "[0000_INCODE]\r\noriginal='Open'\r\nlocale='Ouvrir'\r\n\r\n",
                           true));

  TMemIniFile back(path);
  // Lookups ignore case, while the names listed below come back spelled as they were written.
  EXPECT_EQ(back.ReadString("0001_incode", "LOCALE", ""), kFrench);
  EXPECT_EQ(back.ReadInteger("locale", "Version", 0), 1);
  TStringList names;
  back.ReadSections(names);
  EXPECT_EQ(names.CommaText(), "Locale,Global,0001_INCODE,0000_INCODE");
  // The list is used again without clearing: each read replaces what it held.
  back.ReadSection("0001_INCODE", names);
  EXPECT_EQ(names.CommaText(), "original,locale,revision");
  back.ReadSectionValues("0000_INCODE", names);
  EXPECT_EQ(names.Text(), "original='Open'\nlocale='Ouvrir'\n");
}

TEST_F(MemIniFile, ReadsEveryEncodingAlike) {
  const std::string text =
      "[Locale]\r\neng_name=French (France)\r\nloc_name=Fran\xC3\xA7"
      "ais (France)\r\n";
  std::string be = "\xFE\xFF";
  for (char16_t c : Utf8ToUtf16(text)) {
    be.push_back(static_cast<char>(c >> 8));
    be.push_back(static_cast<char>(c & 0xFF));
  }
  // The same text with and without a byte order mark. Without one the bytes are read as UTF-8, and
  // the last entry also has bare LF breaks and no break at its end.
  const struct {
    const char* name;
    std::string bytes;
  } files[] = {
      {"utf16le.ini", Utf16Le(text, true)},
      {"utf16be.ini", be},
      {"utf8bom.ini", "\xEF\xBB\xBF" + text},
      {"utf8.ini", text},
      {"utf8lf.ini",
       "[Locale]\neng_name=French (France)\nloc_name=Fran\xC3\xA7"
       "ais (France)"},
  };
  for (const auto& f : files) {
    WriteBytes(Path(f.name), f.bytes);
    TMemIniFile ini(Path(f.name));
    EXPECT_EQ(ini.ReadString("Locale", "eng_name", "?"), "French (France)") << f.name;
    EXPECT_EQ(ini.ReadString("Locale", "loc_name", "?"),
              "Fran\xC3\xA7"
              "ais (France)")
        << f.name;
  }
}

// Blanks around section names, keys and values are dropped, but those inside a value stay. Only
// the first equals sign splits a line, so url=a=b has the value a=b. A line without one is not
// listed as a key.
TEST_F(MemIniFile, ParsesLikeTheClassLibrary) {
  TMemIniFile ini(Path("none.ini"));
  ini.SetText(
      "stray=outside any section\n"
      "; a comment\n"
      "  [ First ]  \n"
      "  key  =  value with inner  blanks  \n"
      "no separator here\n"
      "KEY=second of the same key\n"
      "empty=\n"
      "url=a=b\n"
      "[Second]\n"
      "x=1\n"
      "[first]\n"
      "added=later\n");
  EXPECT_EQ(ini.ReadString("first", "key", "?"), "value with inner  blanks");
  EXPECT_EQ(ini.ReadString("FIRST", "empty", "?"), "");
  EXPECT_EQ(ini.ReadString("First", "url", "?"), "a=b");
  EXPECT_EQ(ini.ReadString("First", "added", "?"), "later");  // a repeated section joins the first
  EXPECT_EQ(ini.ReadString("First", "stray", "?"), "?");
  EXPECT_EQ(ini.ReadString("Missing", "key", "fallback"), "fallback");
  TStringList keys;
  ini.ReadSection("First", keys);
  EXPECT_EQ(keys.CommaText(), "key,KEY,empty,url,added");  // nothing read is dropped
  ini.WriteString("first", "Key", "changed");              // the first of equal keys
  EXPECT_EQ(ini.ReadString("First", "key", "?"), "changed");
  EXPECT_TRUE(ini.ValueExists("second", "X"));
  EXPECT_FALSE(ini.ValueExists("second", "y"));
  // Deleting the last key leaves an empty section that still exists; EraseSection below removes
  // the section itself.
  ini.DeleteKey("Second", "x");
  EXPECT_TRUE(ini.SectionExists("Second"));
  EXPECT_FALSE(ini.ValueExists("second", "x"));
  ini.EraseSection("FIRST");
  EXPECT_FALSE(ini.SectionExists("First"));
  ini.WriteString("Third", "a", "1");
  TStringList sections;
  ini.ReadSections(sections);
  EXPECT_EQ(sections.CommaText(), "Second,Third");
}

TEST_F(MemIniFile, TypedValuesUseTheEnUsForm) {
  TMemIniFile ini(Path("typed.ini"));
  ini.SetText(
      "[T]\nhex=$1F\nneg=-12\nbad=12x\nbig=9000000000\nyes=TRUE\nno=0\nmaybe=perhaps\n"
      "f=1.5\nfc=1,5\nwhen=3/5/2024 2:07:09 PM\n");
  // The default 7 matches no stored number, so it shows that reading fell back: 12x is no number,
  // and 9000000000 is beyond 32 bits, though ReadInt64 accepts it.
  const struct {
    const char* key;
    int32_t expected;
  } ints[] = {{"hex", 31}, {"neg", -12}, {"bad", 7}, {"big", 7}, {"missing", 7}};
  for (const auto& c : ints) EXPECT_EQ(ini.ReadInteger("T", c.key, 7), c.expected) << c.key;
  EXPECT_EQ(ini.ReadInt64("T", "big", 0), 9000000000);
  // Each default is the opposite of the expected result, so the answer must come from the entry.
  // $1F counts as true because it is not zero. Only "perhaps" is neither a word nor a number and
  // yields its default.
  EXPECT_TRUE(ini.ReadBool("T", "yes", false));
  EXPECT_TRUE(ini.ReadBool("T", "hex", false));
  EXPECT_FALSE(ini.ReadBool("T", "no", true));
  EXPECT_TRUE(ini.ReadBool("T", "maybe", true));
  EXPECT_EQ(ini.ReadFloat("T", "f", 0), 1.5);
  EXPECT_EQ(ini.ReadFloat("T", "fc", -1), -1);  // a decimal comma is no en-US number
  // The month comes first, so 3/5/2024 is the fifth of March, and 2 PM becomes hour 14.
  EXPECT_EQ(ini.ReadDateTime("T", "when", 0), EncodeDateTime(2024, 3, 5, 14, 7, 9, 0));

  ini.WriteFloat("T", "f", 0.25);
  ini.WriteBool("T", "yes", false);
  ini.WriteDateTime("T", "when", EncodeDate(2024, 7, 4));
  EXPECT_EQ(ini.ReadString("T", "f", ""), "0.25");
  EXPECT_EQ(ini.ReadString("T", "yes", ""), "0");
  // A value with no time of day is written as the date alone.
  EXPECT_EQ(ini.ReadString("T", "when", ""), "7/4/2024");
}

// Each bad row would be read back as something else: a line break starts a new line, an equals
// sign in the key moves the split, a leading bracket or semicolon turns the entry into a section
// or a comment, and a closing bracket ends the section name early.
TEST_F(MemIniFile, RefusesEntriesThatWouldBreakTheFile) {
  TMemIniFile ini(Path("x.ini"));
  ini.WriteString("S", "k", "v");
  const struct {
    const char* section;
    const char* key;
    const char* value;
  } bad[] = {
      {"S", "k", "two\r\nlines"}, {"S", "k", "cr\r"}, {"S\n", "k", "v"}, {"S", "a=b", "v"},
      {"S", "[x", "v"},           {"S", ";x", "v"},   {"S]", "k", "v"},
  };
  for (const auto& b : bad)
    EXPECT_THROW(ini.WriteString(b.section, b.key, b.value), EIniFileException) << b.key << b.value;
  // The first two rows aim at the existing key, so the unchanged text shows that the check comes
  // before any change.
  EXPECT_EQ(ini.GetText(), "[S]\r\nk=v\r\n\r\n");
}

TEST_F(MemIniFile, AFailedWriteLeavesNoTraceAndReports) {
  const std::string path = Path("target.ini");
  TMemIniFile ini(path);
  ini.WriteString("S", "k", "v");
  fs::create_directory(path);  // the rename cannot replace a folder
  EXPECT_THROW(ini.UpdateFile(), EFileError);
  EXPECT_TRUE(fs::is_directory(path));
  TMemIniFile elsewhere(Path("missing_folder/a.ini"));
  elsewhere.WriteString("S", "k", "v");
  EXPECT_THROW(elsewhere.UpdateFile(), EFileError);
  // The one entry left is the folder target.ini; missing_folder was not created either.
  EXPECT_EQ(std::distance(fs::directory_iterator(FDir), fs::directory_iterator()), 1);  // no temporary left

  // An existing file is replaced whole.
  const std::string kept = Path("kept.ini");
  WriteBytes(kept, "[Old]\nk=old\n");
  TMemIniFile update(kept);
  update.WriteString("Old", "k", "new");
  update.UpdateFile();
  EXPECT_EQ(TMemIniFile(kept).ReadString("Old", "k", ""), "new");
}

TEST_F(MemIniFile, RefusesOversizedAndUnreadableFiles) {
  const std::string big = Path("big.ini");
  WriteBytes(big, "");
  // Grows the file to one byte past the limit without writing the contents.
  fs::resize_file(big, TMemIniFile::kMaxFileSize + 1);
  // Braces are needed: with parentheses the statement would declare a variable named big instead
  // of opening the file.
  EXPECT_THROW(TMemIniFile{big}, EFileError);
  EXPECT_THROW(TMemIniFile{FDir.string()}, EFileError);  // a folder
}

}  // namespace
}  // namespace zel
