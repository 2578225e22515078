#include "player/playlist/qar_auto_resume_list.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "player/playlist/qar_simple_play_item.h"
#include "temp_tree.h"
#include "xdg_tree.h"

namespace zel {
namespace {

TEST(QarAutoResumeList, AddAnswersReplacedEvictedAndAppended) {
  TqarAutoResumeList list;
  list.MaxCount = 2;
  EXPECT_EQ(list.Add("/m/a.mkv", 10), TqarAutoResumeList::kAppended);
  EXPECT_EQ(list.Add("/m/b.mkv", 20), TqarAutoResumeList::kAppended);
  EXPECT_EQ(list.Add("/m/a.mkv", 15), TqarAutoResumeList::kReplaced);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Add("/m/c.mkv", 30), TqarAutoResumeList::kEvicted);
  ASSERT_EQ(list.Count(), 2);
  // The oldest entry went, although a was touched later: order is by insertion.
  EXPECT_EQ(list.GetItem(0).FileName, "/m/b.mkv");
  EXPECT_EQ(list.GetItem(1).FileName, "/m/c.mkv");
  EXPECT_EQ(list.LastItem()->Position, 30);
  // Linux names are case-sensitive: another case is another file.
  EXPECT_EQ(list.Add("/m/C.MKV", 5), TqarAutoResumeList::kEvicted);
  EXPECT_EQ(list.GetItemByFileName("/m/c.mkv")->Position, 30);
  list.DeleteByName("/m/c.mkv");
  EXPECT_EQ(list.GetItemByFileName("/m/c.mkv"), nullptr);
  EXPECT_EQ(list.Count(), 1);
}

TEST(QarAutoResumeList, FileLayoutAndRoundTrip) {
  TTempTree t;
  TqarAutoResumeList list;
  list.Add("/films/été film.mkv", 100.0f);
  list.Add("/films/b.mkv", 0.5f);
  ASSERT_TRUE(list.SaveToIni(t.Dir()));
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(t.Path("autoresume.xml").c_str()));
  pugi::xml_node root = doc.child("AutoResume");
  EXPECT_STREQ(root.child_value("Count"), "2");
  EXPECT_STREQ(root.child("E0").child_value("FileName"), "/films/été film.mkv");
  EXPECT_STREQ(root.child("E0").child_value("Position"), "00000000000000C80540");

  TqarAutoResumeList back;
  ASSERT_TRUE(back.LoadFromIni(t.Dir()));
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back.GetItem(0).FileName, "/films/été film.mkv");
  EXPECT_EQ(back.GetItem(0).Position, 100.0f);
  EXPECT_EQ(back.GetItem(1).Position, 0.5f);
}

TEST(QarAutoResumeList, AnEmptiedListStaysEmptyAfterARestart) {
  TTempTree t;
  TqarAutoResumeList list;
  list.Add("/a.mkv", 12);
  ASSERT_TRUE(list.SaveToIni(t.Dir()));
  list.DeleteByName("/a.mkv");
  ASSERT_TRUE(list.SaveToIni(t.Dir()));
  TqarAutoResumeList next;
  EXPECT_TRUE(next.LoadFromIni(t.Dir()));
  EXPECT_EQ(next.Count(), 0);
}

TEST(QarAutoResumeList, ReadingIsBoundedAndToleratesDamage) {
  TTempTree t;
  struct Case {
    const char* text;
    int count;
    bool ok;
  } cases[] = {
      // A claimed count far beyond the elements present loads at once with what is there.
      {"<AutoResume><Count>2147483647</Count><E0><FileName>/a</FileName>"
       "<Position>00000000000000C80540</Position></E0><E1><FileName>/b</FileName></E1></AutoResume>",
       2, true},
      {"<AutoResume><Count>-4</Count><E0><FileName>/a</FileName></E0></AutoResume>", 0, true},
      {"<AutoResume><Count>x</Count></AutoResume>", 0, true},
      // A missing element is skipped: the work follows the elements present, and an empty
      // entry (position 0) would be dropped by the main window at once anyway.
      {"<AutoResume><Count>2</Count><E1><FileName>/b</FileName></E1></AutoResume>", 1, true},
      {"<AutoResume><Count>2147483647</Count><E1000000><FileName>/b</FileName></E1000000>"
       "<E0><FileName>/a</FileName></E0></AutoResume>",
       2, true},
      {"<AutoResume><Count>1</Count><E0>", 0, false},
  };
  for (const Case& c : cases) {
    t.File("autoresume.xml", c.text);
    TqarAutoResumeList list;
    EXPECT_EQ(list.LoadFromIni(t.Dir()), c.ok) << c.text;
    EXPECT_EQ(list.Count(), c.count) << c.text;
  }
  TqarAutoResumeList list;
  t.File("autoresume.xml", std::string(cases[0].text));
  ASSERT_TRUE(list.LoadFromIni(t.Dir()));
  EXPECT_EQ(list.GetItem(0).Position, 100.0f);
  EXPECT_EQ(list.GetItem(1).Position, 0.0f);
  list.DeleteZeroPositions();
  EXPECT_EQ(list.Count(), 1);
}

TEST(QarAutoResumeList, OlderPlaceAndUnknownFolder) {
  TTempTree t;
  TqarAutoResumeList list;
  EXPECT_FALSE(list.LoadFromIni(t.Path("data/3")));
  t.File("data/autoresume.xml",
         "<AutoResume><Count>1</Count><E0><FileName>/old</FileName></E0></AutoResume>");
  ASSERT_TRUE(list.LoadFromIni(t.Path("data/3")));
  EXPECT_EQ(list.GetItem(0).FileName, "/old");
  // Without a data folder nothing is written to the working folder.
  EXPECT_FALSE(list.SaveToIni(""));
  EXPECT_FALSE(SaveLastFiles("", {"/a"}));
  EXPECT_FALSE(std::filesystem::exists("autoresume.xml"));
}

TEST(LastFiles, LayoutAndRoundTrip) {
  TTempTree t;
  EXPECT_TRUE(LoadLastFiles(t.Dir()).empty());
  // Characters that markup and control characters stand for read back as they were.
  const std::vector<std::string> paths = {"/m/a b.mp4", "/m/ü.mkv", "/m/<b>&amp; \"x\" 'y'.mkv",
                                          "/m/tab\tcr\rbell\x07.mkv", "/m/]]>.mkv"};
  ASSERT_TRUE(SaveLastFiles(t.Dir(), paths));
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(t.Path("lastFiles.xml").c_str()));
  pugi::xml_node list = doc.child("lastFiles").child("LastPlayedFiles");
  EXPECT_STREQ(list.child_value("Item1"), "/m/ü.mkv");
  EXPECT_STREQ(list.last_child().name(), "Count");
  EXPECT_STREQ(list.child_value("Count"), "5");
  EXPECT_EQ(LoadLastFiles(t.Dir()), paths);
  t.File(
      "lastFiles.xml",
      "<lastFiles><LastPlayedFiles><Item0>/x</Item0><Count>99999999</Count></LastPlayedFiles></lastFiles>");
  EXPECT_EQ(LoadLastFiles(t.Dir()), std::vector<std::string>{"/x"});
}

// A folder of the player's own replaced by a link to another folder of the user: the last files
// are not saved, and nothing lands where the link leads.
class LastFilesBehindALink : public TXdgTree {};

TEST_F(LastFilesBehindALink, AreNotWrittenWhereAPlantedFolderLinkLeads) {
  namespace fs = std::filesystem;
  const fs::path victims = fs::path(Data).parent_path() / "victims";
  fs::create_directories(victims);
  fs::create_directories(Data + "/zel/ZelMediaPlayer");
  fs::create_directory_symlink(victims, Data + "/zel/ZelMediaPlayer/0");
  TKeptLog log;
  EXPECT_FALSE(SaveLastFiles(Data + "/zel/ZelMediaPlayer/0", {"/m/a.mp4"}));
  EXPECT_TRUE(fs::is_empty(victims));
  ASSERT_EQ(log.Texts(LK_ERROR).size(), 1u);
  EXPECT_NE(log.Texts(LK_ERROR)[0].find("cannot make its folder"), std::string::npos) << log.Texts(LK_ERROR)[0];
}

TEST(QarSimplePlayItem, KindNamesHintAndInsertion) {
  TTempTree t;
  TqarSmplItmCollection list;
  // A path of an audio extension becomes audio by itself, at once: nothing of the file is looked
  // at (its tags are read apart); a path stored alone stays as it was.
  EXPECT_EQ(list.Add("a", t.File("a.FLAC"), -1).MediaKind, mkAudio);
  EXPECT_EQ(list.Add("b", t.File("b.ogg"), -1).MediaKind, mkUnknown);
  EXPECT_EQ(list.Add("c", t.Path("missing.mp3"), 12).MediaKind, mkAudio);
  EXPECT_EQ(list.FastAdd("d", t.File("d.mp3"), -1).MediaKind, mkUnknown);
  TqarSimplePlayItem& ins = list.InsertItem(1, "v", mkVideo, -1, t.File("v.mp3"));
  EXPECT_EQ(ins.MediaKind, mkVideo);
  EXPECT_EQ(&list.GetItem(1), &ins);
  TqarSimplePlayItem& z = list.InsertItem(99, "z", mkNone, -1, "/z");
  EXPECT_EQ(&z, list.Last());

  EXPECT_EQ(ins.GetHtmlHint("1. "), "<B><FONT size=\"10\">1. v</FONT></B><HR><BR>File name: v.mp3");
  TqarSimplePlayItem same;
  same.name = "v.mp3";
  same.SetFullPathOnly("/m/v.mp3");
  EXPECT_EQ(same.GetHtmlHint(""), "<B><FONT size=\"10\">v.mp3</FONT></B>");
  EXPECT_EQ(same.GetToolTip(), "v.mp3");

  for (EMediaKind k : {mkUnknown, mkVideo, mkAudio, mkDownloader, mkNone}) {
    EMediaKind back = mkNone;
    ASSERT_TRUE(MediaKindFromName(MediaKindName(k), back));
    EXPECT_EQ(back, k);
  }
  EMediaKind k = mkVideo;
  EXPECT_FALSE(MediaKindFromName("mkaudio", k));

  TqarSmplItmCollection copy;
  copy.FastAdd("old", "/old", 1);
  list.AssignTo(copy);
  ASSERT_EQ(copy.Count(), list.Count());
  EXPECT_EQ(copy.GetItem(1).MediaKind, mkVideo);
  EXPECT_EQ(copy.GetItem(2).Duration, -1);
  EXPECT_EQ(copy.GetItem(3).Duration, 12);
}

}  // namespace
}  // namespace zel
