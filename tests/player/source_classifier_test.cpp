#include "player/playlist/source_classifier.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <iostream>

#include "foundation/termination_request.h"
#include "player/playlist/text_list_file.h"
#include "temp_tree.h"

namespace zel {
namespace {

// Makes an image of t's folder src with an outside tool; false when the tool failed.
bool MakeIso(const TTempTree& t, const std::string& tool, const std::string& src, const std::string& iso) {
  const std::string cmd =
      tool == "xorriso"
          ? "xorriso -as mkisofs -quiet -J -R -o '" + t.Path(iso) + "' '" + t.Path(src) + "' 2>/dev/null"
          : "genisoimage -quiet -J -o '" + t.Path(iso) + "' '" + t.Path(src) + "' 2>/dev/null";
  return std::system(cmd.c_str()) == 0;
}

void DvdTree(const TTempTree& t, const std::string& root, bool lower = false) {
  auto n = [&](std::string s) {
    if (lower)
      for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return root + "/" + s;
  };
  for (const char* f : {"VIDEO_TS/VIDEO_TS.IFO", "VIDEO_TS/VIDEO_TS.BUP", "VIDEO_TS/VTS_01_0.IFO",
                        "VIDEO_TS/VTS_01_0.BUP", "VIDEO_TS/VTS_01_1.VOB"})
    t.File(n(f));
}

struct TCase {
  const char* name;
  std::function<std::vector<std::string>(const TTempTree&)> setup;  // the dropped paths
  EVideoKind kind;
  std::vector<std::string> paths;  // relative to the tree
  const char* description;
};

TEST(SourceClassifier, Table) {
  const TCase cases[] = {
      {"a playlist file among media files",
       [](auto& t) {
         return std::vector{t.File("a.mp4"), t.File("b.QarPlaylist"), t.File("c.mp4")};
       },
       vkExtPlaylist,
       {"b.QarPlaylist"},
       "QAR Playlist"},
      {"an M3U list",
       [](auto& t) {
         return std::vector{t.File("a.mp4"), t.File("l.M3U")};
       },
       vkExtPlaylist,
       {"l.M3U"},
       "m3u Playlist"},
      {"a DVD folder",
       [](auto& t) {
         DvdTree(t, "dvd");
         return std::vector{t.Path("dvd")};
       },
       vkDvd,
       {"dvd/VIDEO_TS/VTS_01_0.IFO"},
       "DVD"},
      {"a lower-case DVD copy",
       [](auto& t) {
         DvdTree(t, "dvd", true);
         return std::vector{t.Path("dvd")};
       },
       vkDvd,
       {"dvd/video_ts/vts_01_0.ifo"},
       "DVD"},
      {"a media file dropped with a DVD folder: the structure wins",
       [](auto& t) {
         DvdTree(t, "dvd");
         return std::vector{t.File("film.mp4"), t.Path("dvd")};
       },
       vkDvd,
       {"dvd/VIDEO_TS/VTS_01_0.IFO"},
       "DVD"},
      {"VIDEO_TS.IFO as a second file: its own folder is searched",
       [](auto& t) {
         DvdTree(t, "dvd");
         return std::vector{t.File("other/film.mp4"), t.Path("dvd/VIDEO_TS/VIDEO_TS.IFO")};
       },
       vkDvd,
       {"dvd/VIDEO_TS/VTS_01_0.IFO"},
       "DVD"},
      {"a Blu-ray folder with its backup",
       [](auto& t) {
         for (const char* f : {"bd/BDMV/BACKUP/index.bdmv", "bd/BDMV/BACKUP/MovieObject.bdmv",
                               "bd/BDMV/index.bdmv", "bd/BDMV/MovieObject.bdmv", "bd/BDMV/STREAM/00000.m2ts"})
           t.File(f);
         return std::vector{t.Path("bd")};
       },
       vkHdStructure,
       {"bd/BDMV/index.bdmv"},
       "Blu-Ray or AVCHD"},
      {"only a backup index: the files are sorted, and the first .bdmv names the folder",
       [](auto& t) {
         t.File("bd/BDMV/BACKUP/index.bdmv");
         t.File("bd/BDMV/BACKUP/movieobject.bdmv");
         t.File("bd/A.m2ts");
         return std::vector{t.Path("bd")};
       },
       vkHdStructure,
       {"bd/BDMV/BACKUP/"},
       "Blu-Ray or AVCHD"},
      {"an AVCHD index without MOVIEOBJ.BDM is no structure",
       [](auto& t) {
         t.File("cam/PRIVATE/AVCHD/BDMV/STREAM/00000.MTS");
         t.File("cam/PRIVATE/AVCHD/BDMV/INDEX.BDM");
         t.File("cam/clip.mts");
         return std::vector{t.Path("cam")};
       },
       // Four folders searched: cam, PRIVATE, AVCHD, BDMV; STREAM is the fifth and not entered.
       vkHdStructure,
       {"cam/PRIVATE/AVCHD/BDMV/"},
       "Blu-Ray or AVCHD"},
      {"an AVCHD index with its lower-case movie-object file",
       [](auto& t) {
         t.File("cam/BDMV/INDEX.BDM");
         t.File("cam/BDMV/movieobj.bdm");
         return std::vector{t.Path("cam")};
       },
       vkHdStructure,
       {"cam/BDMV/INDEX.BDM"},
       "Blu-Ray or AVCHD"},
      {"file search limit 5: four folders",
       [](auto& t) {
         for (const char* f : {"m/0.mp4", "m/a/1.mp4", "m/a/b/2.mp4", "m/a/b/c/3.mp4", "m/a/b/c/d/4.mp4"})
           t.File(f);
         return std::vector{t.Path("m")};
       },
       vkPlaylist,
       {"m/0.mp4", "m/a/1.mp4", "m/a/b/2.mp4", "m/a/b/c/3.mp4"},
       "Multiple video/audio files"},
      {"structure search limit 100: the 99th folder is searched",
       [](auto& t) {
         for (int i = 0; i < 97; ++i) t.Folder("s/f" + std::string(i < 10 ? "0" : "") + std::to_string(i));
         t.File("s/z/VTS_01_0.IFO");
         return std::vector{t.Path("s")};
       },
       vkDvd,
       {"s/z/VTS_01_0.IFO"},
       "DVD"},
      {"structure search limit 100: the 100th folder is not",
       [](auto& t) {
         for (int i = 0; i < 98; ++i) t.Folder("s/f" + std::string(i < 10 ? "0" : "") + std::to_string(i));
         t.File("s/z/VTS_01_0.IFO");
         return std::vector{t.Path("s")};
       },
       vkNone,
       {},
       "Invalid file"},
      {"a mixed drop: files first, then the folder's files, missing paths ignored",
       [](auto& t) {
         t.File("more/x.mkv");
         return std::vector{t.Path("more"), t.File("a.mp4"), t.Path("gone.mp4"), t.File("a.srt")};
       },
       vkPlaylist,
       {"a.mp4", "a.srt", "more/x.mkv"},
       "Multiple video/audio files"},
      {"nested .TXTQAR lists",
       [](auto& t) {
         t.File("l2.TXTQAR", t.File("b.mp4") + "\n");
         return std::vector{t.File("l1.txtqar", t.File("a.mp4") + "\r\n" + t.Path("l2.TXTQAR") + "\r\n")};
       },
       vkPlaylist,
       {"b.mp4"},
       "Multiple video/audio files"},
      {"cyclic .TXTQAR lists stop",
       [](auto& t) {
         t.File("l4.txtqar", t.File("d.mp4") + "\n" + t.Path("l3.txtqar") + "\n" + t.Path("l4.txtqar"));
         return std::vector{t.File("l3.txtqar", t.File("c.mp4") + "\n" + t.Path("l4.txtqar") + "\n")};
       },
       vkPlaylist,
       {"d.mp4"},
       "Multiple video/audio files"},
      {"a text list's line naming a FIFO is left out",
       [](auto& t) {
         // Opened of the player's own accord, the FIFO would hold the window for a writer.
         EXPECT_EQ(mkfifo(t.Path("b.mp4").c_str(), 0600), 0);
         return std::vector{t.File("l.txtqar", t.Path("b.mp4") + "\n" + t.File("a.mp4") + "\n")};
       },
       vkPlaylist,
       {"a.mp4"},
       "Multiple video/audio files"},
      {"a subtitles-only drop",
       [](auto& t) {
         return std::vector{t.File("a.SRT"), t.File("b.ass")};
       },
       vkPlaylist,
       {"a.SRT", "b.ass"},
       "Multiple video/audio files"},
      {"a Blu-ray index file dropped",
       [](auto& t) { return std::vector{t.File("bd/BDMV/index.bdmv")}; },
       vkHdStructure,
       {"bd/BDMV/"},
       "Blu-Ray or AVCHD"},
      {"nothing usable",
       [](auto& t) {
         return std::vector{t.Path("none"), t.Folder("empty")};
       },
       vkNone,
       {},
       "Invalid file"},
      {"a DVD image made by genisoimage",
       [](auto& t) {
         DvdTree(t, "src/dvd");
         EXPECT_TRUE(MakeIso(t, "genisoimage", "src", "dvd.iso"));
         return std::vector{t.Path("dvd.iso")};
       },
       vkDvd,
       {"dvd.iso"},
       "DVD image"},
      {"a Blu-ray image made by xorriso",
       [](auto& t) {
         t.File("src/BDMV/index.bdmv");
         t.File("src/BDMV/MovieObject.bdmv");
         EXPECT_TRUE(MakeIso(t, "xorriso", "src", "bd.ISO"));
         return std::vector{t.Path("bd.ISO")};
       },
       vkHdStructure,
       {"bd.ISO"},
       "Blu-Ray or AVCHD image"},
      {"an image of plain files stays a media file",
       [](auto& t) {
         t.File("src/film.mkv");
         EXPECT_TRUE(MakeIso(t, "xorriso", "src", "plain.iso"));
         return std::vector{t.Path("plain.iso")};
       },
       vkPlaylist,
       {"plain.iso"},
       "Multiple video/audio files"},
  };
  for (const TCase& c : cases) {
    TTempTree t;
    TSourceClassifier s;
    const bool found = s.ClassifySources(c.setup(t));
    std::vector<std::string> expected;
    for (const std::string& p : c.paths) expected.push_back(t.Path(p));
    EXPECT_EQ(found, c.kind != vkNone) << c.name;
    EXPECT_EQ(s.FSrcFileFormat, c.kind) << c.name;
    EXPECT_EQ(s.FSrcPaths, expected) << c.name;
    EXPECT_EQ(s.Description, c.description) << c.name;
  }
}

// The text list that is the whole drop stands for its files; any other drop has no list.
TEST(SourceClassifier, OneTextListDroppedAloneIsTheSourceList) {
  struct TListCase {
    const char* name;
    std::function<std::vector<std::string>(const TTempTree&)> setup;
    const char* list;  // relative to the tree; empty for none
  } cases[] = {
      {"a text list alone", [](auto& t) { return std::vector{t.File("l.txtqar", t.File("a.mp4") + "\n")}; },
       "l.txtqar"},
      {"a text list naming another",
       [](auto& t) {
         t.File("l2.TXTQAR", t.File("b.mp4") + "\n");
         return std::vector{t.File("l1.TXTQAR", t.Path("l2.TXTQAR") + "\n")};
       },
       "l1.TXTQAR"},
      {"a text list with a file",
       [](auto& t) {
         return std::vector{t.File("a.mp4"), t.File("l.txtqar", t.File("b.mp4") + "\n")};
       },
       ""},
      {"a text list with a folder",
       [](auto& t) {
         t.File("more/x.mkv");
         return std::vector{t.File("l.txtqar", t.File("b.mp4") + "\n"), t.Path("more")};
       },
       ""},
      {"a text list naming a playlist file",
       [](auto& t) { return std::vector{t.File("l.txtqar", t.File("p.QarPlaylist") + "\n")}; }, ""},
      {"one media file", [](auto& t) { return std::vector{t.File("a.mp4")}; }, ""},
      {"a file named only by an extension is no list",
       [](auto& t) { return std::vector{t.File(".txtqar", t.File("b.mp4") + "\n")}; }, ""},
  };
  for (const TListCase& c : cases) {
    TTempTree t;
    TSourceClassifier s;
    // What an earlier classification left goes.
    s.FSrcList = "/earlier.txtqar";
    EXPECT_TRUE(s.ClassifySources(c.setup(t))) << c.name;
    EXPECT_EQ(s.FSrcList, *c.list ? t.Path(c.list) : "") << c.name;
  }
}

TEST(SourceClassifier, SubtitleDropsAndFailureReports) {
  EXPECT_TRUE(AllSourcesAreSubtitles({"/a.SRT", "/b.sub", "/c.idx", "/d.Ass", "/e.ssa"}));
  EXPECT_FALSE(AllSourcesAreSubtitles({"/a.srt", "/b.mkv"}));
  EXPECT_FALSE(AllSourcesAreSubtitles({}));
  // A failed Blu-ray source is reported as one, whatever was loaded before.
  EXPECT_EQ(FailedLoadReport(vkHdStructure, "/discs/bd/"),
            "No valid Blu-ray/AVCHD structure found in: <br>/discs/bd/");
  // The path goes into the dialog's HTML escaped.
  EXPECT_EQ(FailedLoadReport(vkHdStructure, "/discs/a<b>&c"),
            "No valid Blu-ray/AVCHD structure found in: <br>/discs/a&lt;b&gt;&amp;c");
  EXPECT_EQ(FailedLoadReport(vkDvd, "/discs/dvd"), "");
  EXPECT_EQ(FailedLoadReport(vkPlaylist, "/a.mp4"), "No playable media found in selection.");
  // A playlist file's reader tells why it refused the file.
  EXPECT_EQ(FailedLoadReport(vkExtPlaylist, "/a.m3u"), "");
}

// The first reason an input was refused is kept for the user, and forgotten by the next
// classification; a long walk lets its pump stop it as a termination request does.
TEST(SourceClassifier, TheReasonOfARefusalIsKeptAndAPumpCanStopALongWalk) {
  TTempTree t;
  const std::string big = t.File("big.txtqar", std::string(kMaxTextListBytes + 1, '\n'));
  const std::string gone = t.Path("gone.txtqar");
  TSourceClassifier c;
  EXPECT_FALSE(c.ClassifySources({big, gone}));
  EXPECT_EQ(c.Refusal, "Unable to find \"" + gone + "\", ignored.");
  EXPECT_FALSE(c.ClassifySources({big}));
  EXPECT_EQ(c.Refusal, "List not read, too large or unreadable: " + big);
  EXPECT_TRUE(c.ClassifySources({t.File("a.mkv")}));
  EXPECT_EQ(c.Refusal, "");

  std::string lines;
  for (int i = 0; i < 3000; ++i) lines += "a.mkv\n";
  const std::string list = t.File("long.txtqar", lines);
  std::vector<int64_t> seen;
  // The look at what the one input is runs the pump too when it takes a while (a busy
  // machine): those calls are of another total.
  c.Pump = [&](int64_t done, int64_t total) {
    if (total == 1) return true;
    seen.push_back(done);
    EXPECT_EQ(total, 3000);
    return seen.size() < 2;
  };
  EXPECT_FALSE(c.ClassifySources({list}));
  EXPECT_TRUE(c.StoppedEarly);
  EXPECT_EQ(seen, (std::vector<int64_t>{1024, 2048}));
  EXPECT_TRUE(c.FSrcPaths.empty());

  // The reading of a list of most of a million lines lets the pump run too (by the bytes read),
  // and stop it.
  std::string many;
  for (int i = 0; i < 20000; ++i) many += "a.mkv\n";
  const std::string manyList = t.File("many.txtqar", many);
  std::vector<std::pair<int64_t, int64_t>> reading;
  TSourceClassifier r;
  r.Pump = [&](int64_t done, int64_t total) {
    if (total == 1) return true;
    reading.emplace_back(done, total);
    return false;
  };
  EXPECT_FALSE(r.ClassifySources({manyList}));
  EXPECT_TRUE(r.StoppedEarly);
  EXPECT_TRUE(r.FSrcPaths.empty());
  ASSERT_EQ(reading.size(), 1u);
  EXPECT_EQ(reading[0], std::make_pair(int64_t(4096 * 6), int64_t(many.size())));
}

// A termination request stops the reading and the walk of a long list early: nothing is
// classified and the caller is told, so that it keeps the inputs as given. The request is
// process-wide and never taken back, so it is made in a child process of its own.
TEST(SourceClassifier, ATerminationRequestCutsALongListShort) {
  TTempTree t;
  t.File("a.mp4");
  std::string lines;
  for (int i = 0; i < 20000; ++i) lines += "a.mp4\n";
  const std::string list = t.File("many.txtqar", lines);
  // Without a request the whole list is classified.
  TSourceClassifier whole;
  ASSERT_TRUE(whole.ClassifySources({list}));
  EXPECT_FALSE(whole.StoppedEarly);
  EXPECT_EQ(whole.FSrcPaths.size(), 20000u);
  EXPECT_EQ(whole.FSrcList, list);

  EXPECT_EXIT(
      {
        NoteTerminationRequest();
        const size_t read = TextListPaths(lines, t.Path("")).size();
        TSourceClassifier s;
        s.FSrcList = "/earlier.txtqar";
        const bool found = s.ClassifySources({list});
        std::cerr << "read " << read << " found " << found << " stopped " << s.StoppedEarly << " paths "
                  << s.FSrcPaths.size() << " kind " << int(s.FSrcFileFormat) << " list '" << s.FSrcList
                  << "'";
        std::_Exit(0);  // no exit handlers: a leak check of the sanitizers would change the code
      },
      ::testing::ExitedWithCode(0), "read [0-9]{1,4} found 0 stopped 1 paths 0 kind 0 list ''");
}

}  // namespace
}  // namespace zel
