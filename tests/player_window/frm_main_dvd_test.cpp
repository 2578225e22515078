// The main window on DVD-Video discs authored by dvdauthor (scripts/make-fixtures dvd-titles):
// folders, lower-case copies and images load into the tree with lsdvd's lengths, a copy that
// lost a title set's VOBs loads the rest with one notice, a disc that does not load is reported
// with its folder escaped, and a loaded DVD is loaded again at the next start.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "support/ffmpeg_test_support.h"
#include "disc_test_support.h"
#include "dvd/dscr_dvd_playlist_wrapper.h"
#include "dvd/v2_dvd_discriminator.h"
#include "dvd/vsc_dvd_vtst.h"
#include "player/discs/disc_tree_model.h"
#include "player/windows/frm_progress.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

// Seconds of each title by title set and title number in it, as lsdvd gives them.
std::map<std::pair<int, int>, double> LsdvdSeconds(const std::string& videoTs) {
  // The redirect keeps lsdvd's complaints about the disc out of the XML that is parsed below.
  const std::string xml = RunCommand("lsdvd -x -Ox " + Quote(videoTs) + " 2>/dev/null");
  std::map<std::pair<int, int>, double> out;
  // The lazy middle part runs over line breaks and stops at the nearest vts and ttn, so a length
  // is not paired with a later track's numbers. A track of length 60.5 with vts 1 and ttn 2
  // becomes out[{1, 2}] = 60.5; its ix is matched but not kept.
  const std::regex track(
      R"(<track>\s*<ix>\d+</ix>\s*<length>([\d.]+)</length>[\s\S]*?<vts>(\d+)</vts>\s*<ttn>(\d+)</ttn>)");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), track); it != std::sregex_iterator(); ++it)
    out[{std::stoi((*it)[2]), std::stoi((*it)[3])}] = std::stod((*it)[1]);
  // An EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value;
  // the caller still gets the empty map.
  EXPECT_FALSE(out.empty()) << xml;
  return out;
}

// "0:01:00", as a DVD title shows its length, in seconds; -1 when the text is not one.
int DurationSeconds(const QString& text) {
  return ShownSeconds(text, std::regex(R"((\d+):(\d\d):(\d\d))"));
}

TEST(FrmMainDvd, DiscsLoadIntoTheTreeWithLsdvdsLengths) {
  // Called once, ahead of the loop: the silenced disc warning has to carry over from the first
  // case to the later ones.
  FreshStore();
  const std::string root = DvdTitleDiscs();
  struct TCase {
    std::string source;
    std::string videoTs;  // for lsdvd
    int categories;
    int firstTitleChildren;  // a group holds its angles or versions
  };
  // The three film rows share one lsdvd folder, so the lower-case copy and the image must show the
  // same lengths as the folder they stand for. The versions disc has a single category, whose
  // first title is a group of two.
  const TCase cases[] = {
      {root + "/film/VIDEO_TS", root + "/film/VIDEO_TS", 2, 0},
      {root + "/lower/film/video_ts", root + "/film/VIDEO_TS", 2, 0},
      {root + "/film.iso", root + "/film/VIDEO_TS", 2, 0},
      {root + "/versions/VIDEO_TS", root + "/versions/VIDEO_TS", 1, 2},
  };
  bool firstLoad = true;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.source);
    const auto lsdvd = LsdvdSeconds(c.videoTs);
    TAllDialogs dialogs;
    // Sampled from inside the load, since the test gets control back only when LoadSource returns.
    // The flag is sticky, so one visible moment is enough, and it is declared before the window
    // because the callback holds a reference to it.
    bool shown = false;
    TMainWindowStart start;
    start.OnDiscLoadPump = [&](TfrmMain& window) { shown = shown || window.ProgressWindow().isVisible(); };
    TWindow w(std::move(start));
    ASSERT_TRUE(LoadSource(w, c.source));
    EXPECT_TRUE(shown);
    // The disc warning, which its ticked box silences after the first time.
    EXPECT_EQ(dialogs.Saw("This disc may be protected."), firstLoad);
    firstLoad = false;
    ASSERT_EQ(w->GetPlayerMode(), vkDvd);
    ASSERT_NE(w->DvdSorter(), nullptr);
    EXPECT_EQ(w->V2Sorter(), nullptr);
    TDiscTreeModel& m = *w->DiscModel();
    EXPECT_EQ(w->vtV2SorterResult()->model(), &m);
    const QModelIndex disc = m.index(0, 0);
    EXPECT_EQ(NodeText(disc).toStdString(), w->DvdSorter()->name());
    EXPECT_EQ(NodeText(disc), c.source.find("versions") != std::string::npos ? "versions" : "film");
    EXPECT_EQ(m.rowCount(disc), c.categories);
    const QModelIndex first = m.FirstTitle();
    EXPECT_EQ(m.rowCount(first), c.firstTitleChildren);
    if (c.firstTitleChildren == 0) {
      EXPECT_EQ(NodeText(first), "Main feature");
      EXPECT_TRUE(m.IsPlayable(first));
    } else {
      // A group is not played itself: its rows sit one level down and must be the very wrapper
      // objects that its GetChild returns, in the same order.
      EXPECT_FALSE(m.IsPlayable(first));
      for (int r = 0; r < m.rowCount(first); ++r) {
        const QModelIndex child = m.index(r, 0, first);
        EXPECT_EQ(m.Level(child), 3);
        EXPECT_EQ(m.Title(child), m.Title(first)->GetChild(r));
      }
    }
    std::vector<QModelIndex> titles;
    // The empty index stands for the root, so the playable titles of the whole tree are gathered.
    PlayableTitles(m, {}, titles);
    ASSERT_FALSE(titles.empty());
    for (const QModelIndex& t : titles) {
      const auto* w2 = dynamic_cast<const TDscrDvdPlaylistWrapper*>(m.Title(t));
      ASSERT_TRUE(w2 && w2->Playlist());
      // The same key as LsdvdSeconds builds: title set first, then the title's number in it.
      const auto key = std::make_pair(int(w2->Playlist()->BigIndex), int(w2->Playlist()->LittleIndex));
      // Asserted before the lookup below, because at() throws on a missing key.
      ASSERT_TRUE(lsdvd.count(key)) << key.first << "." << key.second;
      // The tree shows whole seconds while lsdvd gives fractions: "0:01:00" against 60.48 differs
      // by 0.48 and passes. A text that is no length gives -1, which fails against any length
      // above zero.
      EXPECT_NEAR(DurationSeconds(NodeText(t, 1)), lsdvd.at(key), 1) << NodeText(t, 1).toStdString();
    }
  }
}

TEST(FrmMainDvd, ACopyWithoutATitleSetsVobsLoadsTheRestWithOneNotice) {
  FreshStore();
  const fs::path copy = fs::path(DvdTitleDiscs()) / "copies" / "no bonus & <vobs>" / "VIDEO_TS";
  // A copy left by an earlier run has to go first, as fs::copy without an overwrite option fails
  // on files that exist.
  fs::remove_all(copy);
  fs::create_directories(copy);
  fs::copy(fs::path(DvdTitleDiscs()) / "film" / "VIDEO_TS", copy, fs::copy_options::recursive);
  // VTS_02_1.VOB goes but VTS_02_0.IFO stays, so the second title set is still described while its
  // content is gone.
  for (const auto& e : fs::directory_iterator(copy))
    if (e.path().filename().string().rfind("VTS_02_", 0) == 0 && e.path().extension() == ".VOB")
      fs::remove(e.path());
  TLogCapture log;
  TAllDialogs dialogs;
  TWindow w;
  ASSERT_TRUE(LoadSource(w, copy.string()));
  ASSERT_EQ(w->GetPlayerMode(), vkDvd);
  const auto& lost = w->DvdSorter()->LostTitleSets();
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].TitleSet, 2);
  int notices = 0;
  for (const std::string& t : dialogs.texts) {
    if (t.find("Some files of this disc could not be read and were left out:") == std::string::npos) continue;
    ++notices;
    // The dialog holds the name HTML-escaped, so the expected name is escaped before the search;
    // the log line checked further down has it as it is.
    EXPECT_NE(t.find(QString::fromStdString(lost[0].Name).toHtmlEscaped().toStdString()), std::string::npos)
        << t;
    EXPECT_EQ(t.find("<vobs>"), std::string::npos) << "escaped: " << t;
  }
  EXPECT_EQ(notices, 1);
  bool logged = false;
  for (const auto& [kind, text] : log.lines)
    logged = logged || (kind == LK_ERROR && text.rfind("Left out of the disc: " + lost[0].Name, 0) == 0);
  EXPECT_TRUE(logged);
  TDiscTreeModel& m = *w->DiscModel();
  // The full film disc has two categories, as the first test expects.
  EXPECT_EQ(m.rowCount(m.index(0, 0)), 1) << "the bonus went with its title set";
  EXPECT_EQ(NodeText(m.FirstTitle()), "Main feature");
}

TEST(FrmMainDvd, ADiscThatDoesNotLoadIsReportedWithItsFolderEscaped) {
  FreshStore();
  const fs::path videoTs = fs::path(DvdTitleDiscs()) / "copies" / "a<b>&c" / "VIDEO_TS";
  fs::remove_all(videoTs);
  fs::create_directories(videoTs);
  // The names are those of a DVD-Video folder and only the contents are wrong, so the failure
  // comes from reading the files.
  std::ofstream(videoTs / "VIDEO_TS.IFO") << "not an information file";
  std::ofstream(videoTs / "VTS_01_0.IFO") << "not an information file";
  TLogCapture log;
  TAllDialogs dialogs;
  TWindow w;
  EXPECT_FALSE(LoadSource(w, videoTs.string()));
  EXPECT_EQ(w->GetPlayerMode(), vkNone);
  EXPECT_EQ(w->DvdSorter(), nullptr);
  // A failed load must also leave the window usable: progress put away and input enabled again.
  EXPECT_FALSE(w->ProgressWindow().isVisible());
  EXPECT_TRUE(w->isEnabled());
  EXPECT_TRUE(dialogs.Saw("a&lt;b&gt;&amp;c/VIDEO_TS")) << (dialogs.texts.empty() ? "" : dialogs.texts[0]);
  // Unescaped, the b in angle brackets would be taken for a bold tag and vanish from the message.
  EXPECT_FALSE(dialogs.Saw("a<b>"));
  bool logged = false;
  for (const auto& [kind, text] : log.lines)
    logged = logged || (kind == LK_ERROR && text.find("a<b>&c") != std::string::npos);
  EXPECT_TRUE(logged);
}

// An image that does not load is named itself, not the folder that holds it.
TEST(FrmMainDvd, AnImageThatDoesNotLoadIsReportedByItsName) {
  FreshStore();
  const fs::path folder = fs::path(DvdTitleDiscs()) / "copies" / "broken image";
  fs::remove_all(folder);
  fs::create_directories(folder / "VIDEO_TS");
  std::ofstream(folder / "VIDEO_TS" / "VIDEO_TS.IFO") << "not an information file";
  std::ofstream(folder / "VIDEO_TS" / "VTS_01_0.IFO") << "not an information file";
  // The image is made from the folder above VIDEO_TS, so that VIDEO_TS lies at its top level.
  const fs::path iso = UdfImage(folder.string());
  TAllDialogs dialogs;
  TWindow w;
  EXPECT_FALSE(LoadSource(w, iso.string()));
  EXPECT_EQ(w->DvdSorter(), nullptr);
  // Stops the test here when no dialog came, since the next line's message reads the first text.
  ASSERT_FALSE(dialogs.texts.empty());
  EXPECT_TRUE(dialogs.Saw(iso.string())) << dialogs.texts[0];
}

// The episodes of a series are numbered, the first one too.
TEST(FrmMainDvd, EpisodesAreNumbered) {
  FreshStore();
  TAllDialogs dialogs;
  TWindow w;
  ASSERT_TRUE(LoadSource(w, DvdTitleDiscs() + "/episodes/VIDEO_TS"));
  std::vector<std::string> shown;
  for (const QModelIndex& t : TitlesInTreeOrder(*w->DiscModel())) shown.push_back(NodeText(t).toStdString());
  EXPECT_EQ(shown, (std::vector<std::string>{"Episode 1", "Episode 2", "Episode 3"}));
}

TEST(FrmMainDvd, ARememberedDvdIsLoadedAgainAtTheNextStart) {
  FreshStore();
  TAllDialogs dialogs;
  std::string remembered;
  // The window belongs to next, which must outlive the reference taken from it; remembered is
  // filled in by the call.
  const auto next = NextStartAfterLoading(DvdTitleDiscs() + "/film.iso", remembered);
  TWindow& w = *next;
  // This start loads the disc by itself, so the test waits for both the DVD mode and the end of
  // the work before looking at the tree.
  ASSERT_TRUE(WaitFor([&] { return w->GetPlayerMode() == vkDvd && !w->IsWorking(); }));
  EXPECT_EQ(w->DiscSourcePath(), remembered);
  EXPECT_EQ(NodeText(w->DiscModel()->index(0, 0)), "film");
}

}  // namespace
}  // namespace zel::test
