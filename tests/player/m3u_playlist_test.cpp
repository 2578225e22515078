#include "player/playlist/m3u_playlist.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <cmath>
#include <filesystem>

#include "foundation/rtl/unicode.h"
#include "temp_tree.h"

namespace zel {
namespace {

struct TRow {
  std::string path;
  std::string title;
  double length;
  bool operator==(const TRow&) const = default;
};

std::vector<TRow> Rows(const TM3U& list) {
  std::vector<TRow> rows;
  for (auto& e : list.Entries) rows.push_back({e.Path, e.Title, e.Length});
  return rows;
}

void PrintTo(const TRow& r, std::ostream* os) {
  *os << "{" << r.path << " | " << r.title << " | " << r.length << "}";
}

TEST(M3U, ReadingRows) {
  TTempTree t;
  const std::string a = t.File("a.mp3"), b = t.File("b.mp3"), c = t.File("sub/c.mp3");
  const std::string spaced = t.File("two words%.mp3");
  const std::string spacedUrl = "file://" + t.Dir() + "/two%20words%25.mp3";
  struct Case {
    const char* name;
    std::string text;
    std::vector<TRow> rows;
  } cases[] = {
      {"bare paths", a + "\n" + b + "\r\n" + c, {{a, "a.mp3", -1}, {b, "b.mp3", -1}, {c, "c.mp3", -1}}},
      {"title with a comma",
       "#EXTM3U\r\n#EXTINF:215,Band, The - Song\r\n" + a + "\r\n",
       {{a, "Band, The - Song", 215}}},
      {"fractional length", "#EXTINF:215.5,T\n" + a, {{a, "T", -1}}},
      {"no comma", "#EXTINF:215\n" + a, {{a, "#EXTINF:215", -1}}},
      {"negative and signed", "#extinf:-1,x\n" + a + "\n#EXTINF:+7,y\n" + b, {{a, "x", -1}, {b, "y", 7}}},
      {"beyond 32 bits", "#EXTINF:4294967296,x\n" + a, {{a, "x", -1}}},
      {"two directives", "#EXTINF:1,first\n#EXTINF:2,second\n" + a, {{a, "second", 2}}},
      {"directive last", a + "\n#EXTINF:3,end", {{a, "a.mp3", -1}}},
      {"blank lines, CR only", "\n\n#EXTM3U\r\r" + a + "\r\r\n", {{a, "a.mp3", -1}}},
      {"relative to the list", "sub/c.mp3\nmissing.mp3\n", {{c, "c.mp3", -1}}},
      {"file addresses are local paths, percent-decoded",
       "#EXTINF:5,spaced\n" + spacedUrl + "\nFILE://localhost" + a + "\nfile://" + t.Dir() + "/missing.mp3\n",
       {{spaced, "spaced", 5}, {a, "a.mp3", -1}}},
      {"a stray percent stays", "file://" + t.Dir() + "/two words%.mp3", {{spaced, "two words%.mp3", -1}}},
      {"other schemes are distant",
       "https://example.org/s.mp3\nftp://example.org/f.mp3\n",
       {{"https://example.org/s.mp3", "s.mp3", -1}, {"ftp://example.org/f.mp3", "f.mp3", -1}}},
      {"distant kept",
       "#EXTINF:10,radio\nHtTp://example.org/x.mp3\n" + a,
       {{"HtTp://example.org/x.mp3", "radio", 10}, {a, "a.mp3", -1}}},
  };
  for (const Case& k : cases) {
    t.File("list.M3U", k.text);
    TM3U list(t.Path("list.M3U"));
    EXPECT_EQ(list.Load(), int(k.rows.size())) << k.name;
    EXPECT_EQ(Rows(list), k.rows) << k.name;
  }
}

// A list names its files as the system that wrote it spelled them: in UTF-8, or in the
// ISO-8859-1 bytes of a list in that text, as old players wrote both. An entry whose file is on
// disk in either spelling is read, titled as the list's text reads; one in neither is dropped.
// In the lists, "@" stands for the list's folder.
TEST(M3U, EntriesAreFoundAsTheListSpellsTheirNames) {
  const std::string utf8 = "caf\xC3\xA9.mp3", latin1 = "caf\xE9.mp3", summer = "\xE9t\xE9/";
  struct Case {
    const char* name;
    std::vector<std::string> onDisk;  // in the list's folder
    std::string list;
    std::vector<TRow> rows;  // paths in the list's folder
  } cases[] = {
      {"UTF-8 list, UTF-8 name",
       {utf8, "plain.mp3"},
       utf8 + "\nplain.mp3\n",
       {{utf8, utf8, -1}, {"plain.mp3", "plain.mp3", -1}}},
      {"Latin-1 list, Latin-1 name",
       {latin1, "plain.mp3"},
       latin1 + "\nplain.mp3\n",
       {{latin1, utf8, -1}, {"plain.mp3", "plain.mp3", -1}}},
      {"Latin-1 list, UTF-8 name",
       {utf8, "plain.mp3"},
       latin1 + "\nplain.mp3\n",
       {{utf8, utf8, -1}, {"plain.mp3", "plain.mp3", -1}}},
      {"extended Latin-1 list, Latin-1 name",
       {latin1, "plain.mp3"},
       "#EXTM3U\r\n#EXTINF:215,Caf\xE9 au lait\r\n" + latin1 + "\r\n#EXTINF:3,plain\r\nplain.mp3\r\n",
       {{latin1, "Caf\xC3\xA9 au lait", 215}, {"plain.mp3", "plain", 3}}},
      {"Latin-1 folder, by full path and by address",
       {summer + latin1},
       "@/" + summer + latin1 + "\r\nfile://@/" + summer + latin1 + "\r\n",
       {{summer + latin1, utf8, -1}, {summer + latin1, utf8, -1}}},
      {"a name in neither spelling is dropped",
       {"plain.mp3"},
       latin1 + "\nplain.mp3\n" + summer + latin1,
       {{"plain.mp3", "plain.mp3", -1}}},
      {"UTF-8 list with its mark and a stray Latin-1 name",
       {latin1, utf8},
       "\xEF\xBB\xBF" + latin1 + "\n" + utf8 + "\n",
       {{latin1, "caf\xEF\xBF\xBD.mp3", -1}, {utf8, utf8, -1}}},
      // Big-endian UTF-16 by its mark, the list reads three Chinese characters; its bytes
      // would spell a name on disk.
      {"UTF-16 list: its names are its text alone",
       {"\xFE\xFF"
        "ab.mp3"},
       "\xFE\xFF"
       "ab.mp3",
       {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TTempTree t;
    for (const std::string& f : k.onDisk) t.File(f);
    std::string list = k.list;
    for (size_t at; (at = list.find('@')) != std::string::npos;) list.replace(at, 1, t.Dir());
    t.File("list.m3u", list);
    std::vector<TRow> rows = k.rows;
    for (TRow& r : rows) r.path = t.Path(r.path);
    TM3U read(t.Path("list.m3u"));
    EXPECT_EQ(read.Load(), int(rows.size()));
    EXPECT_EQ(Rows(read), rows);
  }
}

TEST(M3U, RelativeEntriesNeverResolveAgainstTheWorkingFolder) {
  TTempTree lists, cwd;
  cwd.File("sub/a.mp3");
  const std::string beside = lists.File("sub/b.mp3");
  lists.File("l.m3u", "sub/a.mp3\nsub/b.mp3\n");
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(cwd.Dir());
  TM3U list;
  const int n = list.Load(lists.Path("l.m3u"));
  std::filesystem::current_path(old);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(Rows(list), (std::vector<TRow>{{beside, "b.mp3", -1}}));
}

TEST(M3U, RefusalsAndCounts) {
  TTempTree t;
  const std::string a = t.File("a.mp3");
  t.File("list.txt", a);
  TM3U list;
  EXPECT_EQ(list.Load(t.Path("list.txt")), -1);
  EXPECT_EQ(list.Load(t.Path("none.m3u")), -1);
  t.File("empty.m3u", "");
  EXPECT_EQ(list.Load(t.Path("empty.m3u")), 0);
  t.File("l.m3u", "http://a/1\n" + a + "\nhttp://a/2\n");
  ASSERT_EQ(list.Load(t.Path("l.m3u")), 3);
  EXPECT_EQ(list.LocalEntriesCount(), 1);
  EXPECT_EQ(list.DistantEntriesCount(), 2);
  EXPECT_EQ(list.GetDistantEntries(1)->Path, "http://a/2");
  EXPECT_EQ(list.GetLocalEntries(0)->Path, a);
  EXPECT_EQ(list.GetLocalEntries(1), nullptr);
  EXPECT_FALSE(list.Save(t.Path("out.txt")));
  EXPECT_FALSE(std::filesystem::exists(t.Path("out.txt")));
}

TEST(M3U, TextEncodings) {
  EXPECT_EQ(M3UTextToUtf8("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(M3UTextToUtf8("caf\xE9"), "caf\xC3\xA9");  // not UTF-8: ISO-8859-1
  EXPECT_EQ(M3UTextToUtf8("\xEF\xBB\xBF"
                          "a"),
            "a");
  EXPECT_EQ(M3UTextToUtf8(std::string("\xFF\xFE"
                                      "a\0\xE9\0",
                                      6)),
            "a\xC3\xA9");
  EXPECT_EQ(M3UTextToUtf8(std::string("\xFE\xFF\0a\0\xE9", 6)), "a\xC3\xA9");
}

TEST(M3U, WritingRowsAndRounding) {
  TTempTree t;
  TM3U list;
  EXPECT_TRUE(list.Save(t.Path("empty.m3u")));
  EXPECT_EQ(ReadWhole(t.Path("empty.m3u")), "#EXTM3U\r\n");
  list.Add(t.Path("sub/a.mp3"), "", 2.5);
  list.Add("/elsewhere/b.mp3", "B, live", 3.5);
  list.Add(t.Dir() + "X/c.mp3", "c", -1);  // a sibling folder sharing the prefix
  list.Add("http://radio/s", "", 0.5);
  ASSERT_TRUE(list.Save(t.Path("l.m3u")));
  EXPECT_EQ(ReadWhole(t.Path("l.m3u")),
            "#EXTM3U\r\n#EXTINF:2,a.mp3\r\nsub/a.mp3\r\n#EXTINF:4,B, live\r\n/elsewhere/b.mp3\r\n"
            "#EXTINF:-1,c\r\n" +
                t.Dir() + "X/c.mp3\r\n#EXTINF:0,s\r\nhttp://radio/s\r\n");
  EXPECT_EQ(M3URoundLength(-1), -1);
  EXPECT_EQ(M3URoundLength(1.49), 1);
}

// A list the player saves reads back with the same entries whatever bytes its paths hold, and
// the file stays UTF-8 for other programs. Names are made in the list's folder, or in another
// folder when they start with "/".
TEST(M3U, SavedListsReadBackTheSameEntries) {
  TTempTree t, other;
  struct Case {
    const char* name;
    std::vector<std::string> files;
  } cases[] = {
      {"Latin-1 beside UTF-8 and plain", {"caf\xE9.mp3", "Bj\xC3\xB6rk.mp3", "plain.mp3"}},
      {"bytes that are never UTF-8", {"\xFF\xFE.mp3", "\xC3.mp3", "ok.mp3"}},
      {"Latin-1 folders, below and elsewhere",
       {"d\xE9mo/a.mp3", "/\xE9t\xE9/b.mp3", "/\xC3\xA9t\xC3\xA9/c.mp3"}},
      {"percent signs", {"100%.mp3", "%E9.mp3", "caf\xE9 %E9 100%.mp3", "/%41%.mp3"}},
      {"hashes", {"#1.mp3", "a#b.mp3", "#EXTINF:1,x.mp3", "\xE9#.mp3"}},
      {"line breaks", {"two\nlines.mp3", "cr\r.mp3", "\xE9\r\n.mp3"}},
      {"folders named like addresses", {"ftp://x.mp3", "file:///y.mp3"}},
  };
  for (const Case& k : cases) {
    TM3U list;
    double length = 1;
    for (const std::string& f : k.files)
      list.Add(f.starts_with('/') ? other.File(f.substr(1)) : t.File(f), "", length++);
    ASSERT_TRUE(list.Save(t.Path("saved.m3u"))) << k.name;
    const std::string text = ReadWhole(t.Path("saved.m3u"));
    EXPECT_EQ(ValidUtf8(text), text) << k.name;
    TM3U back;
    EXPECT_EQ(back.Load(t.Path("saved.m3u")), int(list.Entries.size())) << k.name;
    EXPECT_EQ(Rows(back), Rows(list)) << k.name;
  }
}

// A list of peers that names a Latin-1 file by a percent-escaped address beside UTF-8 names
// loads, saves and loads again whole; the names show as text.
TEST(M3U, LoadedListSavesAndLoadsAgainWhole) {
  TTempTree t;
  const std::string latin = t.File("caf\xE9.mp3"), bjork = t.File("Bj\xC3\xB6rk.mp3"),
                    plain = t.File("plain.mp3");
  t.File("list.m3u", "file://" + t.Dir() + "/caf%E9.mp3\nBj\xC3\xB6rk.mp3\nplain.mp3\n");
  TM3U list(t.Path("list.m3u"));
  ASSERT_EQ(list.Load(), 3);
  const std::vector<TRow> rows = {
      {latin, "caf\xC3\xA9.mp3", -1}, {bjork, "Bj\xC3\xB6rk.mp3", -1}, {plain, "plain.mp3", -1}};
  EXPECT_EQ(Rows(list), rows);
  ASSERT_TRUE(list.Save());
  TM3U back(t.Path("list.m3u"));
  EXPECT_EQ(back.Load(), 3);
  EXPECT_EQ(Rows(back), rows);
}

// What no line of text holds, in an address or a title given by the caller, is written so that
// the list stays UTF-8 and its other entries read back.
TEST(M3U, AddressesAndTitlesOfOtherBytesKeepTheListWhole) {
  TTempTree t;
  const std::string bjork = t.File("Bj\xC3\xB6rk.mp3");
  TM3U list;
  list.Add("http://radio.example/caf\xE9 live", "", 1);
  list.Add(bjork, "Bj\xF6rk\r\nLive", 2);
  ASSERT_TRUE(list.Save(t.Path("saved.m3u")));
  TM3U back;
  EXPECT_EQ(back.Load(t.Path("saved.m3u")), 2);
  EXPECT_EQ(Rows(back), (std::vector<TRow>{{"http://radio.example/caf%E9 live", "caf\xC3\xA9 live", 1},
                                           {bjork, "Bj\xC3\xB6rk  Live", 2}}));
}

// What we write, an outside M3U parser reads with the same paths, titles and lengths.
TEST(M3U, OutsideParserReadsOurList) {
  // Debian's interpreter, where scripts/install-deps puts python3-m3u8.
  ASSERT_EQ(std::system("/usr/bin/python3 -c 'import m3u8'"), 0) << "python3-m3u8 is missing";
  TTempTree t;
  TM3U list;
  list.Add(t.File("Musique d'été/01 — chanson.flac"), "Été, live", 215.4);
  list.Add(t.File("with blanks/a b.mp3"), "", 61);
  list.Add(t.File("日本/曲.ogg"), "曲", -1);
  ASSERT_TRUE(list.Save(t.Path("out.m3u")));
  const std::string script =
      "import m3u8,os,sys\n"
      "p=m3u8.load(sys.argv[1])\n"
      "for s in p.segments:\n"
      "  print(os.path.join(os.path.dirname(sys.argv[1]), s.uri)+'|'+(s.title or "
      "'')+'|'+str(int(s.duration)))\n";
  t.File("read.py", script);
  FILE* f =
      ::popen(("/usr/bin/python3 '" + t.Path("read.py") + "' '" + t.Path("out.m3u") + "'").c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  ASSERT_EQ(::pclose(f), 0);
  std::string expected;
  for (auto& e : list.Entries)
    expected += e.Path + "|" + e.Title + "|" + std::to_string(M3URoundLength(e.Length)) + "\n";
  EXPECT_EQ(out, expected);
  TM3U back;
  ASSERT_EQ(back.Load(t.Path("out.m3u")), 3);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(back.Entries[i].Path, list.Entries[i].Path);
}

}  // namespace
}  // namespace zel
