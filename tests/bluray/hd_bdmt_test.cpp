/*
 * Loads disc library XML through THdBdmT and checks what is taken from where: the language from
 * the file name, the title and thumbnail references from the text. Unless a test passes its own
 * lookup function, references are resolved against real files in a temporary folder that the
 * fixture creates. Load tells whether something usable was found, while Corrupted separately marks
 * input that was refused.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bluray/hd_bdmt.h"
#include "foundation/rtl/stream.h"
#include "nav_file_bytes.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

// Text goes in unescaped, so a caller has to write &amp; itself. An empty title leaves out the
// title element altogether.
std::string Bdmt(const std::string& title, const std::vector<std::string>& thumbnails) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<disclib xmlns=\"urn:BDA:bdmv;disclib\" xmlns:di=\"urn:BDA:bdmv;discinfo\">\n"
      " <di:discinfo>\n  <di:date>2012-04-24</di:date>\n";
  if (!title.empty()) xml += "  <di:title><di:name>" + title + "</di:name></di:title>\n";
  xml += "  <di:description>\n";
  for (const std::string& t : thumbnails) xml += "   <di:thumbnail href=\"" + t + "\" size=\"416x240\"/>\n";
  xml += "  </di:description>\n </di:discinfo>\n</disclib>\n";
  return xml;
}

class BdmtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / "bdmt" / "BDMV" / "META" / "DL";
    fs::create_directories(dir);
    for (const char* name : {"thumb_a.jpg", "thumb_b.jpg"}) std::ofstream(dir / name) << "jpeg";
    // Lies one level above dir, so that ../outside.jpg names an existing file and is left out for
    // where it is, not for being absent.
    std::ofstream(dir.parent_path() / "outside.jpg") << "jpeg";
  }
  // Loads text as the file dir/name.
  bool Load(THdBdmT& entry, const std::string& name, const std::string& text) {
    // The XML itself is not written to disk; the path passed along supplies the language and the
    // folder for the thumbnails.
    TMemoryStream s(std::vector<uint8_t>(text.begin(), text.end()));
    return entry.Load(&s, (dir / name).string());
  }
  fs::path dir;
};

TEST_F(BdmtTest, LanguageTitleAndThumbnails) {
  THdBdmT e;
  EXPECT_TRUE(Load(e, "bdmt_fra.xml", Bdmt("Mon film", {"thumb_a.jpg", "thumb_b.jpg"})));
  EXPECT_EQ(e.Language(), "fra");
  EXPECT_EQ(e.Title(), "Mon film");
  EXPECT_FALSE(e.Corrupted());
  EXPECT_EQ(e.Thumbnails().ToVector(),
            (std::vector<std::string>{(dir / "thumb_a.jpg").string(), (dir / "thumb_b.jpg").string()}));
}

TEST_F(BdmtTest, LanguagesFromTheFileName) {
  struct Case {
    const char* file;
    const char* language;  // nullptr: corrupted
  };
  // A three-letter code is kept, so deu stays deu although de gives ger. An unknown two-letter
  // code yields und, a shortened name such as fren still finds fre, and an unknown longer name is
  // refused.
  const Case cases[] = {
      // A two-letter code and a name give the first row of their language, the bibliographic one.
      {"bdmt_eng.xml", "eng"},  {"bdmt_de.xml", "ger"},        {"BDMT_JPN.XML", "jpn"},
      {"bdmt_deu.xml", "deu"},  {"bdmt_xx.xml", "und"},        {"bdmt_french.xml", "fre"},
      {"bdmt_fren.xml", "fre"}, {"bdmt_klingon.xml", nullptr}, {"bdmt_.xml", ""},
  };
  for (const Case& c : cases) {
    THdBdmT e;
    const bool found = Load(e, c.file, Bdmt("Title", {}));
    if (c.language) {
      EXPECT_EQ(e.Language(), c.language) << c.file;
      EXPECT_FALSE(e.Corrupted()) << c.file;
      EXPECT_TRUE(found) << c.file;
      EXPECT_EQ(e.Title(), "Title") << c.file;
    } else {
      EXPECT_TRUE(e.Corrupted()) << c.file;
      EXPECT_FALSE(found) << c.file;
      EXPECT_EQ(e.Title(), "") << c.file;  // the title is not read
    }
  }
}

TEST_F(BdmtTest, MissingOrEscapingThumbnailsAreLeftOut) {
  THdBdmT e;
  // Of five references one survives. The absolute path is dropped too, although its file exists
  // inside dir.
  EXPECT_TRUE(Load(e, "bdmt_eng.xml",
                   Bdmt("Film", {"missing.jpg", "thumb_b.jpg", "../outside.jpg",
                                 (dir / "thumb_a.jpg").string(), "..\\outside.jpg"})));
  EXPECT_FALSE(e.Corrupted());  // the entry and its title stay
  EXPECT_EQ(e.Title(), "Film");
  EXPECT_EQ(e.Thumbnails().ToVector(), std::vector<std::string>{(dir / "thumb_b.jpg").string()});
}

TEST_F(BdmtTest, ThumbnailNamesAreMatchedWithoutCase) {
  fs::create_directories(dir / "Small");
  std::ofstream(dir / "Small" / "thumb_c.jpg") << "jpeg";
  THdBdmT e;
  // Kept paths carry the spelling found on disk, not the one in the XML, so small/THUMB_C.jpg
  // comes back as Small/thumb_c.jpg.
  EXPECT_TRUE(Load(e, "bdmt_eng.xml", Bdmt("Film", {"THUMB_A.JPG", "small/THUMB_C.jpg", "Small"})));
  // A folder is no thumbnail.
  EXPECT_EQ(e.Thumbnails().ToVector(), (std::vector<std::string>{(dir / "thumb_a.jpg").string(),
                                                                 (dir / "Small" / "thumb_c.jpg").string()}));
}

TEST_F(BdmtTest, ImagePathsKeepTheirSeparator) {
  THdBdmT e;
  std::string asked;
  const std::string xml = Bdmt("Film", {"sub/a.jpg"});
  TMemoryStream s(std::vector<uint8_t>(xml.begin(), xml.end()));
  EXPECT_TRUE(
      e.Load(&s, "\\BDMV\\META\\DL\\bdmt_eng.xml", [&](const std::string& folder, const std::string& name) {
        asked = folder + name;
        return asked;
      }));
  EXPECT_EQ(asked, "\\BDMV\\META\\DL\\sub\\a.jpg");
  EXPECT_EQ(e.Thumbnails().ToVector(), std::vector<std::string>{asked});
}

TEST_F(BdmtTest, NothingFoundAndNoStream) {
  THdBdmT e;
  // Well-formed input with nothing in it returns false without being corrupted, unlike a null
  // stream, which is both.
  EXPECT_FALSE(Load(e, "bdmt_eng.xml", Bdmt("", {})));
  EXPECT_FALSE(e.Corrupted());
  THdBdmT none;
  EXPECT_FALSE(none.Load(nullptr, "bdmt_eng.xml"));
  EXPECT_TRUE(none.Corrupted());
}

TEST_F(BdmtTest, Utf8TitlesAndEntities) {
  THdBdmT e;
  // The escape \xA9 may be followed by t or a space but not by a hexadecimal digit, which would
  // become part of it.
  EXPECT_TRUE(Load(e, "bdmt_fra.xml", Bdmt("L\xC3\xA9t\xC3\xA9 &amp; l'hiver", {})));
  EXPECT_EQ(e.Title(), "L\xC3\xA9t\xC3\xA9 & l'hiver");
}

TEST_F(BdmtTest, BrokenDocumentKeepsWhatCameBeforeTheBreak) {
  THdBdmT e;
  const std::string text = "<disclib><di:discinfo><di:title><di:name>Kept</di:name></di:title><di:descr";
  EXPECT_TRUE(Load(e, "bdmt_eng.xml", text));
  EXPECT_EQ(e.Title(), "Kept");
  THdBdmT garbage;
  // The length is given because the text begins with a zero byte, at which a plain C string would
  // end.
  EXPECT_FALSE(Load(garbage, "bdmt_eng.xml", std::string("\x00\xFF<<<>\"", 7)));
}

TEST_F(BdmtTest, OversizedFilesAreRefused) {
  test::TOversizedStream huge;
  THdBdmT e;
  EXPECT_FALSE(e.Load(&huge, (dir / "bdmt_eng.xml").string()));
  EXPECT_TRUE(e.Corrupted());
  // Refusal comes before the first read, so size alone decides.
  EXPECT_EQ(huge.reads, 0);
}

TEST_F(BdmtTest, CollectionFindsByLanguageAndCopies) {
  THDBdmTCollection list;
  for (const char* name : {"bdmt_eng.xml", "bdmt_fra.xml"})
    Load(*list.AddItem(), name, Bdmt(name, {"thumb_a.jpg"}));
  EXPECT_EQ(list.FindByLanguage("fra"), list.Items(1));
  EXPECT_EQ(list.FindByLanguage("FRA"), nullptr);  // exact
  EXPECT_EQ(list.Last(), list.Items(1));
  THDBdmTCollection copy;
  copy.Assign(list);
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.Items(1)->Title(), "bdmt_fra.xml");
  EXPECT_EQ(copy.Items(1)->Thumbnails().Count(), 1);
}

}  // namespace
}  // namespace zel
