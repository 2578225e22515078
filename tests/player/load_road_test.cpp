/*
 * Drives the load action against a fake main window that logs every request as a short string, so
 * a whole load is checked as one ordered list of calls. The fake also follows its own load state
 * through a callback, which lets it mark a loader that was called before the load was announced.
 * The later tests leave the fake aside and check the functions that insert files into a playlist,
 * move the playing index and word the result for the user.
 */
#include "player/playlist/load_road.h"

#include <gtest/gtest.h>

#include "temp_tree.h"

namespace zel {
namespace {

// Records what the load action asks of the main window.
class TFakeHost : public ILoadRoadHost {
 public:
  EVideoKind Mode = vkNone;
  bool Playing = false;
  // What every loader of the fake returns, since all four go through Load; false plays the part of
  // a source that fails to load.
  bool LoaderAnswer = true;
  std::vector<std::string> Calls;
  std::string SourceList;  // as the last playlist load was given it
  bool Running = false;    // as the load state last told it
  TLoadState State;

  TFakeHost() {
    // The callback captures this and State lives in the same object, so a host must stay where it
    // was built and not be copied.
    State.OnRunsChanged = [this](bool running) { Running = running; };
  }

  EVideoKind GetPlayerMode() const override { return Mode; }
  bool IsNodePlaying() const override { return Playing; }
  bool AddSubtitleFile(const std::string& p) override {
    Calls.push_back("subtitle " + p);
    return true;
  }
  void ClearPlaylist() override {
    Calls.push_back("clear");
    // Clearing also resets the mode, so code that asks for it after the clear sees an empty
    // player.
    Mode = vkNone;
  }
  void EnableStepButtons(bool e) override { Calls.push_back(e ? "enable" : "disable"); }
  TLoadState& LoadState() override { return State; }
  bool LoadHdStructure(const std::vector<std::string>& p) override { return Load("bd", p); }
  bool LoadDvd(const std::vector<std::string>& p) override { return Load("dvd", p); }
  bool LoadPlaylist(const std::vector<std::string>& p, const std::string& list) override {
    SourceList = list;
    return Load("files", p);
  }
  bool OpenPlaylistFile(const std::string& p) override { return Load("list", {p}); }
  void FadeIn() override { Calls.push_back("fade in"); }
  // The kind is dropped here; the expected calls check only the text.
  void ReportLoadFailure(EVideoKind, const std::string& text) override { Calls.push_back("report " + text); }

 private:
  // Logs the loader and the number of paths, not the paths: two files give "files 2". A loader
  // called outside a load gives "files 2 unannounced", which matches no expected list.
  bool Load(const std::string& what, const std::vector<std::string>& p) {
    // A loader runs only once the window knows a load runs.
    Calls.push_back(what + " " + std::to_string(p.size()) + (Running ? "" : " unannounced"));
    return LoaderAnswer;
  }
};

// Fills the classifier by hand instead of through ClassifySources, so a case can pair a kind with
// paths without making files on disk.
TSourceClassifier Pending(EVideoKind kind, std::vector<std::string> paths) {
  TSourceClassifier s;
  s.FSrcFileFormat = kind;
  s.FSrcPaths = std::move(paths);
  return s;
}

TEST(LoadRoad, ActLoadExecuteByKindAndState) {
  using V = std::vector<std::string>;
  // The mode, playing and answer fields set up the window; kind and paths are the pending source;
  // calls is the complete log in order. In the cases below, a load that succeeds ends with "fade
  // in" and leaves the step buttons to others, while one that fails ends with "enable". Subtitles
  // that join a playing item touch no buttons at all.
  struct Case {
    const char* name;
    EVideoKind mode;
    bool playing, answer;
    EVideoKind kind;
    V paths;
    V calls;
  } cases[] = {
      {"files appended to a playlist",
       vkPlaylist,
       true,
       true,
       vkPlaylist,
       {"/a.mp4"},
       {"disable", "files 1", "fade in"}},
      {"files replace a structure",
       vkDvd,
       true,
       true,
       vkPlaylist,
       {"/a.mp4"},
       {"disable", "clear", "files 1", "fade in"}},
      {"a structure replaces a playlist",
       vkPlaylist,
       false,
       true,
       vkHdStructure,
       {"/bd/BDMV/index.bdmv"},
       {"disable", "clear", "bd 1", "fade in"}},
      {"files of no media kind leave a playing structure alone",
       vkDvd,
       true,
       true,
       vkPlaylist,
       {"/folder/readme.txt", "/folder/.directory"},
       {"disable", "report No playable media found in selection.", "enable"}},
      {"subtitles join the playing item",
       vkPlaylist,
       true,
       true,
       vkPlaylist,
       {"/a.srt", "/b.ASS"},
       {"subtitle /a.srt", "subtitle /b.ASS"}},
      {"subtitles with nothing playing load as files",
       vkPlaylist,
       false,
       true,
       vkPlaylist,
       {"/a.srt"},
       {"disable", "files 1", "fade in"}},
      {"a failed Blu-ray gives the Blu-ray text",
       vkPlaylist,
       false,
       false,
       vkHdStructure,
       {"/bd/"},
       {"disable", "clear", "bd 1", "report No valid Blu-ray/AVCHD structure found in: <br>/bd/", "enable"}},
      {"a failed DVD is reported by its loader",
       vkNone,
       false,
       false,
       vkDvd,
       {"/d/VTS_01_0.IFO"},
       {"disable", "clear", "dvd 1", "enable"}},
      {"nothing found",
       vkNone,
       false,
       true,
       vkNone,
       {},
       {"disable", "report No playable media found in selection.", "enable"}},
      {"a playlist file",
       vkHdStructure,
       true,
       false,
       vkExtPlaylist,
       {"/l.m3u"},
       {"disable", "list 1", "enable"}},
  };
  for (const Case& c : cases) {
    TFakeHost host;
    host.Mode = c.mode;
    host.Playing = c.playing;
    host.LoaderAnswer = c.answer;
    TSourceClassifier pending = Pending(c.kind, c.paths);
    ActLoadExecute(host, pending);
    EXPECT_EQ(host.Calls, c.calls) << c.name;
    // However the case went, the load must be over, the window told so, and the pending paths used
    // up, so that a failed source is not tried again by the next load.
    EXPECT_FALSE(host.State.Runs()) << c.name;
    EXPECT_FALSE(host.Running) << c.name;
    EXPECT_TRUE(pending.FSrcPaths.empty()) << c.name;
  }
}

TEST(LoadRoad, RefusedWhileWorkingKeepsThePendingSource) {
  TFakeHost host;
  TSourceClassifier pending = Pending(vkPlaylist, {"/a.mp4"});
  // Holds the host's load state for the rest of the test, as if another load were running. It
  // needs a name: a temporary would end its run at once.
  const TLoadRun other(host.State);
  EXPECT_FALSE(ActLoadExecute(host, pending));
  EXPECT_TRUE(host.Calls.empty());
  // The refused call must not end the run that belongs to the other load.
  EXPECT_TRUE(host.State.Runs());
  EXPECT_EQ(pending.FSrcPaths, std::vector<std::string>{"/a.mp4"});
}

// The text list a load's files came from goes with them to the loader once: a later load of
// other paths is not taken for the list.
TEST(LoadRoad, TheSourceListGoesWithItsFilesOnce) {
  TTempTree t;
  // The inner calls create the two media files and return their full paths, which become the lines
  // of the list; hence "files 2" below.
  const std::string list = t.File("l.txtqar", t.File("a.mp4") + "\n" + t.File("b.mp4") + "\n");
  TFakeHost host;
  TSourceClassifier pending;
  ASSERT_TRUE(pending.ClassifySources({list}));
  EXPECT_TRUE(ActLoadExecute(host, pending));
  EXPECT_EQ(host.Calls, (std::vector<std::string>{"disable", "files 2", "fade in"}));
  EXPECT_EQ(host.SourceList, list);
  EXPECT_TRUE(pending.FSrcList.empty());
  // The same classifier is used again with paths set by hand, so a list left over from the first
  // load would show up as the source of the second.
  pending.FSrcPaths = {t.Path("a.mp4")};
  pending.FSrcFileFormat = vkPlaylist;
  EXPECT_TRUE(ActLoadExecute(host, pending));
  EXPECT_EQ(host.SourceList, "");
}

TEST(LoadRoad, AddFilesToPlayListByTypeWithProgress) {
  TTempTree t;
  TqarSmplItmCollection list;
  list.FastAdd("first", "/first.mkv", 1);
  list.FastAdd("last", "/last.mkv", 1);
  std::vector<std::string> files = {t.File("a.mkv"), t.File("notes.xyz"), t.File("b.mp3")};
  const std::vector<std::string> given = files;
  std::vector<std::pair<int, int>> steps;
  std::vector<std::string> kept;
  // Inserting at 1 puts the new items between "first" and "last". The unknown type is skipped, so
  // 2 of the 3 files are added and counted.
  EXPECT_EQ(AddFilesToPlayList(
                list, files, 1,
                [&](int s, int n) {
                  // Progress counts the files looked at, not those added: the skipped notes.xyz
                  // still gives the step {2, 3}.
                  steps.emplace_back(s, n);
                  return true;
                },
                &kept),
            2);
  EXPECT_EQ(steps, (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
  EXPECT_EQ(kept, (std::vector<std::string>{t.Path("a.mkv"), t.Path("b.mp3")}));
  // The caller's vector must come back unchanged; the accepted paths are handed out through kept
  // instead.
  EXPECT_EQ(files, given);
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list.GetItem(0).name, "first");
  EXPECT_EQ(list.GetItem(1).name, "a.mkv");
  EXPECT_EQ(list.GetItem(1).MediaKind, mkVideo);
  EXPECT_EQ(list.GetItem(2).name, "b.mp3");
  EXPECT_EQ(list.GetItem(2).MediaKind, mkAudio);
  EXPECT_EQ(list.GetItem(3).name, "last");
  std::vector<std::string> none = {t.File("x.xyz")};
  // An empty progress function is accepted. The kept list still holds two paths from the call
  // above, so this also shows that it is emptied first.
  EXPECT_EQ(AddFilesToPlayList(list, none, -1, {}, &kept), 0);
  EXPECT_TRUE(kept.empty());
}

TEST(LoadRoad, PlayingItemAndInformationAfterAdding) {
  // Three files dropped before item 2 while item 5 plays: the same item stays current.
  EXPECT_EQ(PlayingIndexAfterAdd(5, 2, 3), 8);
  EXPECT_EQ(PlayingIndexAfterAdd(5, 5, 3), 8);   // in front of it, at its place
  EXPECT_EQ(PlayingIndexAfterAdd(5, 6, 3), 5);   // after it
  EXPECT_EQ(PlayingIndexAfterAdd(5, -1, 3), 5);  // appended
  // With nothing playing the index stays -1, even for an insert at the very front.
  EXPECT_EQ(PlayingIndexAfterAdd(-1, 0, 3), -1);
  EXPECT_EQ(AddedFilesText({}), "");
  EXPECT_EQ(AddedFilesText({"/m/a b.mp3"}), "Added file: /m/a b.mp3");
  // Several files are summed up by their number and the folder of the first one, though the others
  // lie elsewhere.
  EXPECT_EQ(AddedFilesText({"/m/a.mp3", "/n/b.mp3", "/c.mp3"}), "Added 3 files from: /m");
}

}  // namespace
}  // namespace zel
