/*
 * Exercises saving and opening of playlists, both the player's XML format and M3U, and touches the
 * XML lists of last files and resume points. A typical test writes small media files and a list
 * into a TTempTree, opens the list, then compares the returned TPlaylistLoad: whether it was read,
 * the items, the added paths and the messages for the user. Media files have to exist before a
 * list naming them is opened, because entries whose file is missing are dropped. The tests share
 * only the constant application identity and the XML builder; each makes its own folder tree.
 */
#include "player/playlist/qar_playlist_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include <pugixml.hpp>

#include "player/common/shown_text.h"
#include "player/playlist/qar_auto_resume_list.h"
#include "support/state_wait.h"
#include "temp_tree.h"

namespace zel {
namespace {

// The title here is what the AppName of a playlist is matched against on reading, and what is
// written as AppName on saving.
const TPlaylistApp kApp{"Zel Media Player", "3.1.0.12"};

// Joins its arguments into the XML unescaped, so callers pass text that is already valid markup.
// The items argument holds the raw children of Playlist, including Count if the test wants one;
// left empty, it gives a playlist without items that can still be read.
std::string PlaylistText(const std::string& name, const std::string& version, const std::string& items = "") {
  return "<Zel_Media_Player><AppName>" + name + "</AppName><AppVersion>" + version +
         "</AppVersion><AppMinVersion>0.2.1.391</AppMinVersion><Playlist>" + items +
         "</Playlist></Zel_Media_Player>";
}

TEST(QarPlaylistFile, WrittenThenReadBack) {
  TTempTree t;
  TqarSmplItmCollection list;
  // This reference is used again after the second insertion, so the test relies on items staying
  // at their address while the list grows.
  TqarSimplePlayItem& a = list.InsertItem(0, "Song one", mkAudio, 100.0, t.File("music/été 1.flac"));
  a.Corrupted = true;
  a.SttFiles = {"/subs/a.srt", "/subs/a b.ass"};
  a.PrivateStr = {"note"};
  // A duration of -1 stands for a length that is not known, and has to survive the round trip as
  // well.
  list.InsertItem(1, "Film", mkVideo, -1, t.File("film.mkv"));
  std::string err;
  const std::string path = t.Path("My list.QarPlaylist");
  ASSERT_TRUE(SaveQarPlaylist(path, list, kApp, err)) << err;
  // The title was never set above: saving takes it from the file name, without folder and
  // extension, and stores it in the list passed in.
  EXPECT_EQ(list.Title, "My list");

  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(path.c_str()));
  pugi::xml_node root = doc.child("Zel_Media_Player");
  EXPECT_STREQ(root.child_value("AppName"), "Zel Media Player");
  EXPECT_STREQ(root.child_value("AppMinVersion"), "0.2.1.391");
  pugi::xml_node item0 = root.child("Playlist").child("Item0");
  // The length is stored as twenty hexadecimal digits, not as decimal text. The exact text is
  // pinned because a writer and a reader that changed together would still pass the round trip
  // below.
  EXPECT_STREQ(item0.child_value("Duration"), "00000000000000C80540");
  EXPECT_STREQ(item0.child_value("Corrupted"), "TRUE");
  EXPECT_STREQ(item0.child_value("MediaKind"), "mkAudio");
  // Lists nested in an item carry a Count of their own, like the playlist itself.
  EXPECT_STREQ(item0.child("SttFiles").child_value("Count"), "2");
  EXPECT_STREQ(root.child("Playlist").child_value("Title"), "My list");

  TPlaylistLoad r = OpenPlaylistFile(path, kApp);
  ASSERT_TRUE(r.Read);
  EXPECT_TRUE(r.Messages.empty());
  ASSERT_EQ(r.Playlist->Count(), 2);
  EXPECT_EQ(r.AddedFiles, (std::vector<std::string>{a.FullPath(), list.GetItem(1).FullPath()}));
  const TqarSimplePlayItem& b = r.Playlist->GetItem(0);
  EXPECT_EQ(b.name, "Song one");
  EXPECT_EQ(b.Duration, 100.0);
  EXPECT_TRUE(b.Corrupted);
  EXPECT_EQ(b.MediaKind, mkAudio);
  EXPECT_EQ(b.SttFiles, a.SttFiles);
  EXPECT_EQ(b.PrivateStr, a.PrivateStr);
  EXPECT_EQ(r.Playlist->GetItem(1).MediaKind, mkVideo);
  EXPECT_EQ(r.Playlist->GetItem(1).Duration, -1);
}

// A playlist read from a file names it as its source list until its items change in any way;
// a file refused names nothing.
TEST(QarPlaylistFile, WhatAFileGaveNamesItUntilItsItemsChange) {
  TTempTree t;
  const std::string a = t.File("a.mkv"), b = t.File("b.mkv");
  // The names are relative, so both items load only if they are looked up from the list's own
  // folder.
  const std::string m3u = t.File("l.m3u", "a.mkv\nb.mkv\n");
  const std::string qar = t.Path("l.QarPlaylist");
  {
    TqarSmplItmCollection list;
    list.FastAdd("a", a, -1);
    list.FastAdd("b", b, -1);
    std::string err;
    ASSERT_TRUE(SaveQarPlaylist(qar, list, kApp, err)) << err;
  }
  const std::string old = t.File("old.QarPlaylist", PlaylistText("Zel Media Player", "0.2.1.390"));
  EXPECT_EQ(OpenPlaylistFile(old, kApp).Playlist, nullptr);
  // Each change has to be valid on a list of exactly the two items a and b: Delete(1) removes b,
  // Move(1, 0) swaps them. The entry "nothing" is the control that shows opening alone does not
  // clear the source.
  const std::pair<const char*, std::function<void(TqarSmplItmCollection&)>> changes[] = {
      {"nothing", [](TqarSmplItmCollection&) {}},
      {"Add", [](TqarSmplItmCollection& l) { l.Add(); }},
      {"Add with a path", [&](TqarSmplItmCollection& l) { l.Add("c", a, -1); }},
      {"FastAdd", [&](TqarSmplItmCollection& l) { l.FastAdd("c", a, -1); }},
      {"InsertItem", [&](TqarSmplItmCollection& l) { l.InsertItem(0, "c", mkVideo, -1, a); }},
      {"Delete", [](TqarSmplItmCollection& l) { l.Delete(1); }},
      {"DeleteWhere", [&](TqarSmplItmCollection& l) { l.DeleteWhere([&](auto& i) { return i.FullPath() == b; }); }},
      {"DeleteFrom", [](TqarSmplItmCollection& l) { l.DeleteFrom(1); }},
      {"Move", [](TqarSmplItmCollection& l) { l.Move(1, 0); }},
      {"Clear", [](TqarSmplItmCollection& l) { l.Clear(); }},
  };
  for (const std::string& file : {m3u, qar}) {
    for (const auto& [name, change] : changes) {
      SCOPED_TRACE(file + ": " + name);
      // Opened afresh for each change, since the change before it has already cleared the source
      // of its list.
      TPlaylistLoad r = OpenPlaylistFile(file, kApp);
      ASSERT_TRUE(r.Read);
      ASSERT_EQ(r.Playlist->Count(), 2);
      EXPECT_EQ(r.Playlist->SourceList(), file);
      // A copy takes the source along. It is made before the change, while the original still has
      // a source to hand over.
      TqarSmplItmCollection copy;
      r.Playlist->AssignTo(copy);
      EXPECT_EQ(copy.SourceList(), file);
      change(*r.Playlist);
      EXPECT_EQ(r.Playlist->SourceList(), std::string(name) == "nothing" ? file : "");
    }
  }
  // Changes that change nothing keep it.
  TPlaylistLoad r = OpenPlaylistFile(m3u, kApp);
  // Moving an item onto itself, deleting from index 2 of a two-item list and a condition that
  // matches no item all leave the items as they were.
  r.Playlist->Move(1, 1);
  r.Playlist->DeleteFrom(2);
  r.Playlist->DeleteWhere([](auto&) { return false; });
  EXPECT_EQ(r.Playlist->SourceList(), m3u);
}

TEST(QarPlaylistFile, GatesAndTheirTexts) {
  TTempTree t;
  const std::string path = t.Path("l.QarPlaylist");
  // The files refused for their name claim version 9.0, so the version cannot be the cause. An
  // empty name is refused although it is, strictly, contained in any title. Version 0.3 passes
  // with only two parts, as its 3 already exceeds the 2 of 0.2.1.391.
  struct Case {
    std::string name, version;
    bool read;
    std::string message;
  } cases[] = {
      {"Zel Media Player", "0.2.1.390", false, "Playlist: " + path + " is from an older version"},
      {"Zel Media Player", "0.2.1.391", true, ""},
      {"Zel Media Player", "0.3", true, ""},
      {"zel media player Pro", "1.0", true, ""},  // contains the title, any case
      {"Zel Media", "1.0", true, ""},             // contained in the title
      {"Other Player", "9.0", false, "Invalid playlist: " + path},
      {"", "9.0", false, "Invalid playlist: " + path},
  };
  for (const Case& c : cases) {
    t.File("l.QarPlaylist", PlaylistText(c.name, c.version));
    TPlaylistLoad r = LoadXmlPlaylist(path, kApp);
    EXPECT_EQ(r.Read, c.read) << c.name << " " << c.version;
    // An empty message in the table means that no message at all is expected, not one empty
    // string.
    EXPECT_EQ(r.Messages,
              c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message})
        << c.name << " " << c.version;
  }
}

TEST(QarPlaylistFile, MissingFilesAreDroppedWithTheirMessage) {
  TTempTree t;
  const std::string kept = t.File("kept.mp3");
  const std::string gone = t.Path("gone.mp3");
  // The first item names a file that was never made; the second exists but has a length that is no
  // number. The Count goes far beyond both.
  t.File("l.QarPlaylist", PlaylistText("Zel Media Player", "1.0",
                                       "<Item0><FullPath>" + gone +
                                           "</FullPath><name>g</name></Item0><Item1><FullPath>" + kept +
                                           "</FullPath><name>k</name><Duration>nonsense</Duration></Item1>"
                                           "<Count>2147483647</Count>"));
  TPlaylistLoad r = LoadXmlPlaylist(t.Path("l.QarPlaylist"), kApp);
  ASSERT_TRUE(r.Read);
  // A dropped item leaves no gap: the file's Item1 becomes index 0. The playlist still counts as
  // read, with the loss told only in the messages.
  ASSERT_EQ(r.Playlist->Count(), 1);
  EXPECT_EQ(r.Playlist->GetItem(0).name, "k");
  // An unreadable length falls back to -1 and does not cost the item.
  EXPECT_EQ(r.Playlist->GetItem(0).Duration, -1);
  EXPECT_EQ(r.AddedFiles, std::vector<std::string>{kept});
  EXPECT_EQ(r.Messages, std::vector<std::string>{"File not found: " + gone});
}

TEST(QarPlaylistFile, BrokenFilesAreRefusedWithAClearMessage) {
  TTempTree t;
  // Sixty characters end inside the opening AppVersion tag: 18 for the root tag, 35 for the whole
  // AppName element, then 7 more. An M3U with nothing but its header has no items and is refused
  // too.
  struct Case {
    std::string file, text, message;
  } cases[] = {
      {"cut.QarPlaylist", PlaylistText("Zel Media Player", "1.0").substr(0, 60),
       "Unexpected error while loading playlist: " + t.Path("cut.QarPlaylist")},
      {"none.QarPlaylist", "", "Playlist not found: " + t.Path("none.QarPlaylist")},
      {"list.txt", "x", "Invalid playlist: " + t.Path("list.txt")},
      {"empty.m3u", "#EXTM3U\r\n", "Invalid playlist: " + t.Path("empty.m3u")},
  };
  for (const Case& c : cases) {
    // An empty text means the file is not created, which makes the case of a missing playlist.
    if (!c.text.empty()) t.File(c.file, c.text);
    TPlaylistLoad r = OpenPlaylistFile(t.Path(c.file), kApp);
    EXPECT_FALSE(r.Read) << c.file;
    EXPECT_EQ(r.Playlist, nullptr) << c.file;  // nothing to replace the current playlist with
    EXPECT_EQ(r.Messages, std::vector<std::string>{c.message}) << c.file;
  }
}

TEST(QarPlaylistFile, M3UListsAndSaveNames) {
  TTempTree t;
  const std::string a = t.File("a b.mp3");
  t.File("l.m3u", "#EXTM3U\nhttp://radio.example/live\n#EXTINF:61,Song\n" + a + "\n");
  TPlaylistLoad r = OpenPlaylistFile(t.Path("l.m3u"), kApp);
  ASSERT_TRUE(r.Read);
  // The network entry is passed over, without a message being required here; only the local file
  // becomes an item, with the name and length of the #EXTINF line before it.
  ASSERT_EQ(r.Playlist->Count(), 1);
  EXPECT_EQ(r.Playlist->GetItem(0).name, "Song");
  EXPECT_EQ(r.Playlist->GetItem(0).Duration, 61);
  EXPECT_EQ(r.Playlist->GetItem(0).MediaKind, mkAudio);
  EXPECT_EQ(r.AddedFiles, std::vector<std::string>{a});

  std::string err;
  ASSERT_TRUE(SavePlaylistFile(t.Path("out.M3U"), *r.Playlist, kApp, err)) << err;
  // The capital extension still selects M3U. Lines end in CR LF, and the item, lying in the same
  // folder as the list, is written by its bare name instead of its full path.
  EXPECT_EQ(ReadWhole(t.Path("out.M3U")), "#EXTM3U\r\n#EXTINF:61,Song\r\na b.mp3\r\n");

  // An extension that is not a playlist's is kept and the player's own is added after it; a known
  // one is left as typed, whatever its case.
  EXPECT_EQ(PlaylistSaveName("/d/list.txt"), "/d/list.txt.QarPlaylist");
  EXPECT_EQ(PlaylistSaveName("/d/list"), "/d/list.QarPlaylist");
  EXPECT_EQ(PlaylistSaveName("/d/list.QARPLAYLIST"), "/d/list.QARPLAYLIST");
  EXPECT_EQ(PlaylistSaveName("/d/list.M3u"), "/d/list.M3u");
}

// A list beside a folder link ("link -> ../real/deep") names "link/../x.mp3": the file the
// shell and every other program open there is real/x.mp3, and so is the item's; a list naming
// it whole, step up and all, means the same file.
TEST(QarPlaylistFile, AStepUpFromALinkedFolderInAListLeavesTheFolderItLeadsTo) {
  TTempTree t;
  const std::string x = t.File("real/x.mp3");
  t.File("real/deep/y.mp3");
  // Nothing reads this file; making it creates the folder "here", which must exist before the link
  // is placed in it.
  t.File("here/beside.mp3");
  std::filesystem::create_directory_symlink("../real/deep", t.Path("here/link"));
  // Shortening "link/../x.mp3" as mere text would give here/x.mp3, which does not exist, so the
  // first two entries would be lost as missing.
  t.File("here/l.m3u", "link/../x.mp3\n" + t.Path("here/link/../x.mp3") + "\nlink/./y.mp3\n");
  TPlaylistLoad r = OpenPlaylistFile(t.Path("here/l.m3u"), kApp);
  ASSERT_TRUE(r.Read);
  ASSERT_EQ(r.Playlist->Count(), 3);
  // Canonical, because the temporary folder may itself be reached through a link, and resolving
  // the step up resolves that as well.
  const std::string real = std::filesystem::canonical(x).string();
  EXPECT_EQ(r.Playlist->GetItem(0).FullPath(), real);
  EXPECT_EQ(r.Playlist->GetItem(1).FullPath(), real);
  EXPECT_EQ(r.Playlist->GetItem(2).FullPath(), t.Path("here/link/y.mp3"));  // no step up: the link's name stays
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::filesystem::exists(r.Playlist->GetItem(i).FullPath())) << i;
}

// A list's "Count" and the indices of its elements are the file's word: a reader that went
// through every index up to them would spin for good on a few hundred bytes. Both lists load
// with what is there, in the reader's own thread, while this one waits for them.
TEST(QarPlaylistFile, AHugeClaimedCountAndIndexLoadAtOnce) {
  TTempTree t;
  const std::string video = t.File("v.mp4");
  // Index 2147483646 is the last one below the claimed Count of 2147483647, so the item is within
  // the list and has to be loaded.
  t.File("l.QarPlaylist", PlaylistText("Zel Media Player", "1.0",
                                       "<Count>2147483647</Count><Item2147483646><FullPath>" + video +
                                           "</FullPath></Item2147483646><Title>t</Title>"));
  t.File("lastFiles.xml",
         "<lastFiles><LastPlayedFiles><Count>2147483647</Count><Item2147483646>/x</Item2147483646>"
         "</LastPlayedFiles></lastFiles>");
  // Shared ownership keeps the results alive for a reader that is still running after the test has
  // returned.
  struct TLoads {
    TPlaylistLoad playlist;
    std::vector<std::string> lastFiles;
    std::atomic<bool> done{false};
  };
  auto loads = std::make_shared<TLoads>();
  // The paths are copied into the thread, since the tree is gone once a failed test returns.
  std::thread reader([loads, path = t.Path("l.QarPlaylist"), dir = t.Dir()] {
    loads->playlist = LoadXmlPlaylist(path, kApp);
    loads->lastFiles = LoadLastFiles(dir);
    // Set last: the waiting thread takes it as the sign that both results are complete.
    loads->done = true;
  });
  if (!test::WaitUntil([&] { return loads->done.load(); })) {
    // Destroying a std::thread that is neither joined nor detached would terminate the process
    // before the failure is reported.
    reader.detach();  // still spinning: the process ends with the failure
    FAIL() << "the lists were still loading after " << test::kStateDeadline.count() << " s";
  }
  reader.join();
  ASSERT_TRUE(loads->playlist.Read);
  ASSERT_EQ(loads->playlist.Playlist->Count(), 1);
  EXPECT_EQ(loads->playlist.Playlist->GetItem(0).FullPath(), video);
  EXPECT_EQ(loads->lastFiles, std::vector<std::string>{"/x"});
}

// Items come in index order whatever their order in the file; a missing index is skipped, also
// inside an item's lists, and only the first of two elements of one name counts.
TEST(QarPlaylistFile, ItemsInIndexOrderGapsSkipped) {
  TTempTree t;
  const std::string a = t.File("a.mp3"), b = t.File("b.mp3"), c = t.File("c.mp3");
  auto item = [](int i, const std::string& path, const std::string& name, const std::string& inner = "") {
    const std::string tag = "Item" + std::to_string(i);
    return "<" + tag + "><FullPath>" + path + "</FullPath><name>" + name + "</name>" + inner + "</" + tag + ">";
  };
  // Both Item0 and Item1000000 lie below the Count of 2000000 and are taken in index order.
  // "Item01" is not the name of index 1, so its path must not appear.
  const std::string subs =
      "<SttFiles><Item1000000>/s/late.srt</Item1000000><Item0>/s/first.srt</Item0><Item01>/s/no.srt</Item01>"
      "<Count>2000000</Count></SttFiles>";
  // With a Count of 9 the valid indices are 0 to 8, so Item9 is left out although its file exists.
  // The second Item0 is ignored in favour of the first.
  t.File("l.QarPlaylist",
         PlaylistText("Zel Media Player", "1.0",
                      item(7, c, "seven") + item(0, a, "zero", subs) + item(0, b, "second zero") +
                          item(3, b, "three") + item(9, c, "beyond the count") + "<Count>9</Count>"));
  TPlaylistLoad r = LoadXmlPlaylist(t.Path("l.QarPlaylist"), kApp);
  ASSERT_TRUE(r.Read);
  std::vector<std::string> names;
  for (int i = 0; i < r.Playlist->Count(); ++i) names.push_back(r.Playlist->GetItem(i).name);
  EXPECT_EQ(names, (std::vector<std::string>{"zero", "three", "seven"}));
  // Here b comes from Item3 alone; had the second Item0 been taken, it would appear twice or in
  // place of a.
  EXPECT_EQ(r.AddedFiles, (std::vector<std::string>{a, b, c}));
  EXPECT_EQ(r.Playlist->GetItem(0).SttFiles, (std::vector<std::string>{"/s/first.srt", "/s/late.srt"}));
}

// A name of a megabyte in a playlist stays a name of a megabyte, but the hint and tool tip the
// player shows from it hold a line of it, cut between characters and ended by an ellipsis.
TEST(QarPlaylistFile, AHugeNameIsShownShortened) {
  TTempTree t;
  const std::string video = t.File("v.mp4");
  const std::string huge = "\xC3\xA9" + std::string(1 << 20, 'n');  // starts with a two-byte character
  t.File("l.QarPlaylist", PlaylistText("Zel Media Player", "1.0",
                                       "<Item0><FullPath>" + video + "</FullPath><name>" + huge +
                                           "</name></Item0><Count>1</Count>"));
  TPlaylistLoad r = LoadXmlPlaylist(t.Path("l.QarPlaylist"), kApp);
  ASSERT_TRUE(r.Read);
  ASSERT_EQ(r.Playlist->Count(), 1);
  const TqarSimplePlayItem& item = r.Playlist->GetItem(0);
  EXPECT_EQ(item.name, huge);
  // One accented character, kMaxShownChars - 2 letters and the ellipsis make exactly
  // kMaxShownChars characters: the ellipsis counts towards the limit.
  const std::string shown = "\xC3\xA9" + std::string(kMaxShownChars - 2, 'n') + "\u2026";
  const std::string tip = item.GetToolTip();
  // Compared through EXPECT_TRUE so that a failure prints a short piece, not up to a megabyte of
  // name.
  EXPECT_TRUE(tip == shown) << tip.size() << " bytes: " << tip.substr(0, 40) << "...";
  const std::string hint = item.GetHtmlHint("Next title: ");
  EXPECT_LT(hint.size(), 2 * kMaxShownChars + 200) << hint.substr(0, 300);
  // The prefix is not counted in the limit: the shortened name follows it in full.
  EXPECT_NE(hint.find("Next title: " + shown + "</FONT>"), std::string::npos) << hint.substr(0, 300);

  // The limit counts characters, not bytes. In the fourth case characters of two, three and four
  // bytes and an x make four, one too many for 3, so the first two stay whole and the ellipsis
  // takes the third place.
  struct Case {
    std::string text;
    size_t max;
    std::string shown;
  } cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "ab\u2026"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 3, "\xC3\xA9\xC3\xA9\xC3\xA9"},  // three characters in six bytes
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5x", 3, "\xC3\xA9\xE2\x82\xAC\u2026"},
      {"", 3, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ShortenedForDisplay(c.text, c.max), c.shown) << c.text;
}

// A playlist the user saves is a document: 0644 under the usual umask, as any file the user
// makes; the player's own resume list stays private.
TEST(QarPlaylistFile, SavedPlaylistsAreDocumentsAndTheResumeListIsPrivate) {
  TTempTree t;
  TqarSmplItmCollection list;
  list.InsertItem(0, "a", mkAudio, 3, t.File("a.mp3"));
  // The umask belongs to the whole process, so it is fixed here to make the modes predictable and
  // put back before the first assertion that could leave the test. The results are kept in
  // variables until then.
  const mode_t old = ::umask(022);
  std::string err;
  const bool xml = SavePlaylistFile(t.Path("l.QarPlaylist"), list, kApp, err);
  const bool m3u = SavePlaylistFile(t.Path("l.m3u"), list, kApp, err);
  TqarAutoResumeList resume;
  resume.Add(t.Path("a.mp3"), 100);
  const bool points = resume.SaveToIni(t.Dir());
  ::umask(old);
  ASSERT_TRUE(xml && m3u && points) << err;
  const auto mode = [](const std::string& p) {
    struct stat st {};
    // A file that cannot be examined gives 0, which matches none of the expected modes.
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  };
  EXPECT_EQ(mode(t.Path("l.QarPlaylist")), 0644u);
  EXPECT_EQ(mode(t.Path("l.m3u")), 0644u);
  // A umask of 022 alone would turn the usual 0666 into 0644, so 0600 shows that the resume list
  // is given its narrower mode explicitly.
  EXPECT_EQ(mode(AutoResumeFileName(t.Dir())), 0600u);
}

}  // namespace
}  // namespace zel
