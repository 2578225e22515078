// The main window on discs written by our writers over a one-second ffmpeg clip (a movie with
// bonuses, episodes with a play-all, a playlist per angle), as folders and as genisoimage UDF
// images: the progress window during the load and its look at the feature search, the tree
// against bd_info, damaged copies, the disc's name and logo from its metadata, a close during
// a load, and the disc reloaded at the next start.

#include <gtest/gtest.h>

#include <QAction>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/disc_table_maker.h"
#include "support/look_reference.h"
#include "bluray/dscr_hd_playlist_wrapper.h"
#include "bluray/hd_vs_controller.h"
#include "bluray/v2_hd_discriminator.h"
#include "bluray/vsc_hd_playlist.h"
#include "disc_test_support.h"
#include "engine/base_zel_preview_window.h"
#include "player/discs/disc_tree_model.h"
#include "player/windows/frm_progress.h"
#include "player/common/player_xml_file.h"
#include "player/playlist/playlist_tree_view.h"
#include "widgets/zel_track_bar.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;
// Seconds of each playlist as libbluray's title lister gives them
// ("index: 1 duration: 01:40:00 ... (playlist: 00000.mpls)").
std::map<int, int> BdInfoSeconds(const std::string& folder) {
  std::map<int, int> out;
  const std::string text = RunCommand("bd_list_titles -a -s 0 " + Quote(folder) + " 2>/dev/null");
  const std::regex line(R"(duration: (\d+):(\d\d):(\d\d) .*\(playlist: (\d{5})\.mpls\))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
    out[std::stoi((*it)[4])] = std::stoi((*it)[1]) * 3600 + std::stoi((*it)[2]) * 60 + std::stoi((*it)[3]);
  EXPECT_FALSE(out.empty()) << text;
  return out;
}

// "1h40m00s" in seconds; -1 when the text is not a duration.
int DurationSeconds(const QString& text) {
  return ShownSeconds(text, std::regex(R"((\d+)h(\d+)m(\d+)s)"));
}

int PlaylistNumber(const TDscrBasePlaylistWrapper* w) {
  const auto* hd = dynamic_cast<const TDscrHdPlaylistWrapper*>(w);
  if (!hd || !hd->Playlist()) return -1;
  const std::string& path = hd->Playlist()->PlaylistPath;
  return std::stoi(path.substr(path.find_last_of("/\\") + 1, 5));
}

// The playlist whose length a title node shows: its own, or for a part of the episodes' play-all
// the episode's playlist, which plays the same clip (play item k of the play-all is episode k).
int ExpectedPlaylist(const TDscrBasePlaylistWrapper* w) {
  return w->KindSet.Contains(v2pkPart) ? w->PrivateOrder : PlaylistNumber(w);
}

TEST(FrmMainDiscs, DiscsLoadIntoTheTreeWithTheirNamesAndLibbluraysDurations) {
  FreshStore();
  TDiscs& discs = TDiscs::Get();
  struct TCase {
    const char* disc;
    int categories;
    const char* firstTitle;  // its text; a holder groups its children below it
    int firstTitleChildren;
  };
  const TCase cases[] = {
      {"movie", 2, "Main feature", 0},
      {"episodes", 1, nullptr, 4},
      {"angles", 1, nullptr, 2},
  };
  for (const TCase& c : cases) {
    const std::string folder = discs.Folder(c.disc, c.disc);
    const std::map<int, int> bdInfo = BdInfoSeconds(folder);
    for (const std::string& source : {folder, UdfImage(folder)}) {
      SCOPED_TRACE(source);
      bool shown = false;
      QImage look[2];
      TMainWindowStart start;
      start.OnDiscLoadPump = [&](TfrmMain& window) {
        TfrmProgress& p = window.ProgressWindow();
        shown = shown || p.isVisible();
        // The first feature-search step that moved the row.
        if (look[0].isNull() && p.StageStarted(3) && p.vtbSearchPrg->Position() > 300) {
          look[0] = RenderAtScale(p, 1);
          look[1] = RenderAtScale(p, 2);
        }
      };
      TWindow w(std::move(start));
      ASSERT_TRUE(LoadSource(w, source));
      EXPECT_TRUE(shown);
      EXPECT_FALSE(w->ProgressWindow().isVisible());
      EXPECT_TRUE(w->isEnabled());
      if (std::string(c.disc) == "movie" && source == folder) {
        ASSERT_FALSE(look[0].isNull());
        ExpectMatchesReferenceIn(look[0], QStringLiteral("player"), QStringLiteral("frmProgress@1x.png"));
        ExpectMatchesReferenceIn(look[1], QStringLiteral("player"), QStringLiteral("frmProgress@2x.png"));
      }
      ASSERT_EQ(w->GetPlayerMode(), vkHdStructure);
      ASSERT_NE(w->V2Sorter(), nullptr);
      TDiscTreeModel& m = *w->DiscModel();
      EXPECT_EQ(w->vtV2SorterResult()->model(), &m);

      const QModelIndex disc = m.index(0, 0);
      EXPECT_EQ(m.rowCount(), 1);
      EXPECT_EQ(NodeText(disc).toStdString(), w->V2Sorter()->name());
      EXPECT_NE(NodeText(disc), "Unknown");
      EXPECT_TRUE(w->windowTitle().endsWith(": " + NodeText(disc)));
      EXPECT_EQ(m.rowCount(disc), c.categories) << "empty categories are hidden";
      const QModelIndex category = m.index(0, 0, disc);
      EXPECT_EQ(NodeText(category).toStdString(), w->V2Sorter()->MainFeatures()->KindSetToText());
      for (const QModelIndex& i : {disc, category}) {
        EXPECT_FALSE(m.flags(i) & Qt::ItemIsSelectable);
        EXPECT_FALSE(m.IsPlayable(i));
        EXPECT_EQ(NodeText(i, 1), "");
      }

      const QModelIndex first = m.FirstTitle();
      ASSERT_TRUE(first.isValid());
      EXPECT_EQ(m.Level(first), 2);
      if (c.firstTitle) {
        EXPECT_EQ(NodeText(first), c.firstTitle);
        EXPECT_TRUE(m.IsPlayable(first));
        EXPECT_FALSE(m.data(first, Qt::DecorationRole).value<QIcon>().isNull());
      }
      EXPECT_EQ(m.rowCount(first), c.firstTitleChildren);
      for (int r = 0; r < m.rowCount(first); ++r) {
        // Angles and parts hang below their holder and take their title from it.
        const QModelIndex child = m.index(r, 0, first);
        EXPECT_EQ(m.Level(child), 3);
        EXPECT_EQ(m.Title(child), m.Title(first)->GetChild(r));
        EXPECT_TRUE(m.IsPlayable(child));
        EXPECT_TRUE(m.flags(child) & Qt::ItemIsSelectable);
      }
      if (c.firstTitleChildren > 0) {
        EXPECT_TRUE(m.Title(first)->isDummy());
        EXPECT_FALSE(m.IsPlayable(first));
        EXPECT_FALSE(m.flags(first) & Qt::ItemIsSelectable);
        EXPECT_EQ(NodeText(first, 1), "") << "a holder shows no length";
      }

      std::vector<QModelIndex> titles;
      PlayableTitles(m, {}, titles);
      ASSERT_FALSE(titles.empty());
      for (const QModelIndex& t : titles) {
        const int number = ExpectedPlaylist(m.Title(t));
        ASSERT_TRUE(bdInfo.count(number)) << number;
        EXPECT_NEAR(DurationSeconds(NodeText(t, 1)), bdInfo.at(number), 1) << NodeText(t, 1).toStdString();
      }

      // The node that plays is bold with the playing picture.
      const QModelIndex played = titles.front();
      m.SetPlayingNode(played);
      EXPECT_TRUE(m.data(played, Qt::FontRole).value<QFont>().bold());
      EXPECT_FALSE(m.data(disc, Qt::FontRole).value<QFont>().bold());
    }
  }
}

// The parts of a play-all and the episodes of a series are numbered, the first one too; a long
// entry is shortened in its middle and its hint holds the whole text. The tree of each disc is
// kept as a picture in the test's folder for a look.
TEST(FrmMainDiscs, PartsAndEpisodesAreNumberedAndLongEntriesShortenedInTheMiddle) {
  FreshStore();
  TDiscs& discs = TDiscs::Get();
  const struct {
    const char* disc;
    std::vector<std::string> titles;  // the texts of the title nodes in tree order
  } cases[] = {
      {"episodes", {"Part 1", "Part 2", "Part 3", "Part 4"}},
      {"series", {"Episode 1", "Episode 2", "Episode 3"}},
      {"angles", {"Main feature (default) angle", "Main feature angle 2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disc);
    TWindow w;
    ASSERT_TRUE(LoadSource(w, discs.Folder(c.disc, std::string("labels_") + c.disc)));
    TDiscTreeModel& m = *w->DiscModel();
    std::vector<std::string> shown;
    for (const QModelIndex& t : TitlesInTreeOrder(m)) shown.push_back(NodeText(t).toStdString());
    EXPECT_EQ(shown, c.titles);

    QTreeView& view = *w->vtV2SorterResult();
    EXPECT_EQ(view.textElideMode(), Qt::ElideMiddle);
    const QModelIndex category = m.index(0, 0, m.index(0, 0));
    const std::string whole = NodeText(category).toStdString();
    EXPECT_NE(w->SetHintText(category, "").find(whole), std::string::npos) << w->SetHintText(category, "");
    // Wide enough for the titles' texts at their depth, so that only a longer text is shortened.
    const QFontMetrics fm(view.font());
    int widest = 0;
    for (const std::string& t : c.titles)
      widest = std::max(widest, fm.horizontalAdvance(QString::fromStdString(t)));
    view.resize(
        view.header()->sectionSize(1) + 4 * view.indentation() + view.iconSize().width() + widest + 24, 220);
    const QString picture =
        QString::fromLocal8Bit(std::getenv("ZEL_TEST_ROOT")) + "/disc-tree-" + c.disc + ".png";
    EXPECT_TRUE(view.grab().save(picture)) << picture.toStdString();
    // And narrower, where the long texts lose their middles.
    view.resize(view.width() - widest / 2, 220);
    EXPECT_TRUE(view.grab().save(QString(picture).replace(".png", "-narrow.png")));
  }
  // Leaving the disc gives the playlist its usual ending dots back.
  TWindow w;
  ASSERT_TRUE(LoadSource(w, discs.Folder("movie", "labels_movie")));
  w->ClearDiscs();
  EXPECT_EQ(w->vtV2SorterResult()->textElideMode(), Qt::ElideRight);
}

TEST(FrmMainDiscs, ADamagedDiscLoadsWhatItCanAndOneNoticeNamesTheLostFilesEscaped) {
  FreshStore();
  TDiscs& discs = TDiscs::Get();
  struct TDamage {
    const char* name;
    const char* remove;    // below BDMV
    const char* truncate;  // below BDMV, cut to 40 bytes
    int failedRow;         // the progress row that turned red
    const char* rowText;
  };
  const TDamage cases[] = {
      {"stream <missing> & gone", "STREAM/00003.m2ts", nullptr, 1, "Error while checking source"},
      {"playlist cut", nullptr, "PLAYLIST/00002.mpls", 0, "Error while loading source media"},
  };
  for (const TDamage& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = discs.Folder("movie", c.name);
    const fs::path hurt = fs::path(folder) / "BDMV" / (c.remove ? c.remove : c.truncate);
    if (c.remove) fs::remove(hurt);
    if (c.truncate) fs::resize_file(hurt, 40);
    TLogCapture log;
    TWindow w;
    std::string notice;
    TDialogAnswer answer([&](TfrmGenericDialog& d) {
      notice = d.HtmlLabel()->text().toStdString();
      d.Button(TMsgDlgBtn::mbOK)->click();
    });
    ASSERT_TRUE(LoadSource(w, folder));
    EXPECT_EQ(answer.Shown, 1);
    ASSERT_EQ(w->GetPlayerMode(), vkHdStructure);
    const TStringList& lost = w->V2Sorter()->MissingFiles();
    ASSERT_GT(lost.Count(), 0);
    bool named = false;
    for (int i = 0; i < lost.Count(); ++i) {
      named = named || fs::path(lost[i]).filename() == hurt.filename();
      EXPECT_TRUE(log.Has("Left out of the disc: " + lost[i], LK_ERROR)) << lost[i];
      const std::string escaped = QString::fromStdString(lost[i]).toHtmlEscaped().toStdString();
      EXPECT_NE(notice.find(escaped), std::string::npos) << notice;
    }
    EXPECT_TRUE(named);
    EXPECT_NE(notice.find("Some files of this disc could not be read and were left out:"), std::string::npos);
    EXPECT_EQ(notice.find("<missing>"), std::string::npos) << "the path is escaped: " << notice;
    // The titles that loaded are there: the main feature and the surviving bonus.
    TDiscTreeModel& m = *w->DiscModel();
    EXPECT_EQ(NodeText(m.FirstTitle()), "Main feature");
    std::vector<QModelIndex> titles;
    PlayableTitles(m, {}, titles);
    for (const QModelIndex& t : titles) EXPECT_NE(PlaylistNumber(m.Title(t)), 2) << "a lost title is shown";
    EXPECT_GE(titles.size(), 2u);
    TfrmProgress& p = w->ProgressWindow();
    EXPECT_FALSE(p.StageOk(c.failedRow));
    EXPECT_EQ(p.Row(c.failedRow)->TrackZones().Items(0)->Color(), clRed);
    EXPECT_EQ(p.Row(c.failedRow)->TrackZones().Items(0)->Text(), c.rowText);
  }
}

TEST(FrmMainDiscs, TheDiscIsNamedInTheUsersLanguageWithTheLargestPictureAsLogo) {
  FreshStore();
  Store([](TqarSettings& s) {
    s.PreferedAudioLanguage = "en";
    s.BackupAudioLanguage = "";
    s.PreferedSttLanguage = "";
    s.BackupSttLanguage = "";
  });
  TDiscs& discs = TDiscs::Get();
  const fs::path folder = discs.Folder("movie", "named");
  const fs::path dl = folder / "BDMV" / "META" / "DL";
  WriteMetadata(folder, "fra", "Le film", {"fr.png"});
  WriteMetadata(folder, "eng", "The film", {"small.png", "large.png", "gone.png"});
  WritePicture(dl / "fr.png", 300);
  WritePicture(dl / "small.png", 40);
  WritePicture(dl / "large.png", 120);
  {
    TWindow w;
    ASSERT_TRUE(LoadSource(w, folder.string()));
    EXPECT_EQ(w->V2Sorter()->name(), "The film") << "the three-letter entry matches \"en\"";
    EXPECT_EQ(NodeText(w->DiscModel()->index(0, 0)), "The film");
    EXPECT_EQ(w->PW().logo().image().width(), 120);
  }
  // A largest picture that does not decode leaves the logo empty; the disc still loads.
  { std::ofstream(dl / "gone.png") << std::string(200000, 'x'); }
  Store([](TqarSettings& s) { s.PreferedAudioLanguage = "de"; });
  {
    TWindow w;
    ASSERT_TRUE(LoadSource(w, folder.string()));
    // No language matches: the first titled entry, in the order the metadata folder lists them.
    const THdBdmT* first = w->V2Sorter()->Controller()->HdInfo.Items(0);
    EXPECT_EQ(w->V2Sorter()->name(), first->Title());
    EXPECT_EQ(w->PW().logo().image().width(), first->Title() == "Le film" ? 300 : 0);
  }
  Store([](TqarSettings& s) { s.PreferedAudioLanguage = "eng"; });
  {
    TWindow w;
    ASSERT_TRUE(LoadSource(w, folder.string()));
    EXPECT_EQ(w->V2Sorter()->name(), "The film");
    EXPECT_EQ(w->PW().logo().image().width(), 0);
    // Clearing the playlist forgets the disc and its logo.
    w->ClearPlaylist();
    EXPECT_EQ(w->V2Sorter(), nullptr);
    EXPECT_EQ(w->DiscModel()->rowCount(), 0);
  }
}

TEST(FrmMainDiscs, ACloseDuringALoadAbortsItAndClosesOnceItEnds) {
  FreshStore();
  const std::string folder = TDiscs::Get().Folder("movie", "closing");
  TLogCapture log;
  int pumps = 0;
  TMainWindowStart start;
  start.OnDiscLoadPump = [&](TfrmMain& window) {
    if (++pumps == 2) window.close();
  };
  TWindow w(std::move(start));
  EXPECT_TRUE(LoadSource(w, folder));
  EXPECT_EQ(w->GetPlayerMode(), vkNone);
  EXPECT_EQ(w->V2Sorter(), nullptr);
  EXPECT_FALSE(w->ProgressWindow().isVisible());
  EXPECT_TRUE(WaitFor([&] { return !w->isVisible(); })) << "the close did not follow the load";
  EXPECT_FALSE(w->IsWorking());
}

TEST(FrmMainDiscs, ARememberedDiscIsLoadedAgainAtTheNextStart) {
  FreshStore();
  std::string source;
  const auto next = NextStartAfterLoading(TDiscs::Get().Folder("angles", "remembered"), source);
  TWindow& w = *next;
  ASSERT_TRUE(WaitFor([&] { return w->GetPlayerMode() == vkHdStructure && !w->IsWorking(); }));
  EXPECT_EQ(w->DiscSourcePath(), source);
  EXPECT_EQ(w->DiscModel()->rowCount(w->DiscModel()->index(0, 0)), 1);
}

TEST(FrmMainDiscs, ADiscLoadEndsRepeatAndShuffleAndTheHintsFollowTheMode) {
  FreshStore();
  const std::string folder = TDiscs::Get().Folder("movie", "modes");
  TMainWindowStart start;
  start.FakePlayFileNode = [](TfrmMain&, const QModelIndex&) { return psPlaying; };
  TWindow w(std::move(start));
  // Files of a playlist, with repeat one and shuffle on.
  const fs::path dir = fs::path(std::getenv("ZEL_TEST_ROOT")) / "modes_files";
  fs::create_directories(dir);
  std::vector<std::string> files;
  for (const char* n : {"a.mkv", "b.mkv"}) {
    std::ofstream(dir / n) << "not media";
    files.push_back((dir / n).string());
  }
  ASSERT_TRUE(LoadSource(w, files[0]));
  ASSERT_TRUE(w->PendingSource().ClassifySources({files[1]}) && w->ActLoadExecute());
  ASSERT_EQ(w->GetPlayerMode(), vkPlaylist);
  EXPECT_EQ(w->actToolBarPlay()->toolTip(), "Play/Pause");
  EXPECT_EQ(w->actDelete()->toolTip(), "Remove file");
  w->UpdateActions();
  w->actRepeatModeChange()->trigger();
  w->actRepeatModeChange()->trigger();
  w->ActToggleShuffle()->trigger();
  ASSERT_EQ(w->RepeatMode(), rmOne);
  ASSERT_TRUE(w->ShuffleMode());
  ASSERT_EQ(w->RandomList().Count(), 2);

  ASSERT_TRUE(LoadSource(w, folder));
  ASSERT_EQ(w->GetPlayerMode(), vkHdStructure);
  EXPECT_EQ(w->RepeatMode(), rmNone);
  EXPECT_FALSE(w->ShuffleMode());
  EXPECT_EQ(w->RandomList().Count(), 0);
  w->UpdateActions();
  EXPECT_EQ(w->btnPngRepeatModeChange()->toolTip(), "No repeat");
  EXPECT_FALSE(w->btnPngActToggleShuffle()->isChecked());
  EXPECT_FALSE(w->btnPngRepeatModeChange()->isEnabled());
  EXPECT_EQ(w->actOpenFile()->toolTip(), "Change media");
  EXPECT_EQ(w->actToolBarPlay()->toolTip(), "Play/Pause");
  EXPECT_EQ(w->actDelete()->text(), "Remove media form playlist");
  EXPECT_TRUE(w->vtV2SorterResult()->rootIsDecorated());
  EXPECT_EQ(w->vtV2SorterResult()->selectionMode(), QAbstractItemView::SingleSelection);

  // Emptied, the window offers to load files again.
  w->ClearPlaylist();
  EXPECT_EQ(w->GetPlayerMode(), vkNone);
  EXPECT_EQ(w->actOpenFile()->toolTip(), "Load files");
  EXPECT_EQ(w->actToolBarPlay()->toolTip(), "Load files");
  EXPECT_EQ(w->vtV2SorterResult()->selectionMode(), QAbstractItemView::ExtendedSelection);
}

TEST(FrmMainDiscs, AnImageDroppedOntoTheTreeLoadsTheDisc) {
  FreshStore();
  const std::string iso = UdfImage(TDiscs::Get().Folder("movie", "dropped"));
  TWindow w;
  auto* view = dynamic_cast<TPlaylistTreeView*>(w->vtV2SorterResult());
  ASSERT_NE(view, nullptr);
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(iso))});
  view->OnDrop(&data, dmNowhere, {}, Qt::CopyAction);
  ASSERT_TRUE(WaitFor([&] { return w->GetPlayerMode() == vkHdStructure && !w->IsWorking(); }));
  EXPECT_EQ(w->DiscSourcePath(), iso);
  EXPECT_EQ(NodeText(w->DiscModel()->FirstTitle()), "Main feature");
}

// A folder given on the command line or chosen by "Open Blu-ray/DVD": a disc in it or below
// opens the disc, media files in it play as a drop of the folder does, and a folder of
// nothing playable says so.
TEST(FrmMainDiscs, AFolderOpensItsDiscOrPlaysItsFilesOrSaysNothingIsPlayable) {
  const fs::path root = fs::path(std::getenv("ZEL_TEST_ROOT")) / "folders";
  fs::create_directories(root / "two clips");
  for (const char* name : {"one.ts", "two.ts"})
    fs::copy_file(TDiscs::Get().root / "clip.ts", root / "two clips" / name,
                  fs::copy_options::overwrite_existing);
  fs::create_directories(root / "empty");
  const std::string bluray = TDiscs::Get().Folder("movie", "folder_bd");
  const std::string dvd = DvdTitleDiscs() + "/film";
  constexpr auto kNothing = "No playable media found in selection.";
  struct TCase {
    std::string folder;
    EVideoKind mode;
    int items;  // playlist items; discs have none
  };
  const TCase cases[] = {
      {bluray, vkHdStructure, 0},
      {dvd + "/VIDEO_TS", vkDvd, 0},
      {dvd, vkDvd, 0},
      {(root / "two clips").string(), vkPlaylist, 2},
      {(root / "empty").string(), vkNone, 0},
  };
  for (const bool chosen : {false, true}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE((chosen ? "chosen: " : "command line: ") + c.folder);
      FreshStore();
      TAllDialogs dialogs;  // a disc's notices are answered
      std::unique_ptr<TWindow> w;
      if (chosen) {
        w = std::make_unique<TWindow>();
        (*w)->actLoadFolderExecute(
            [&](QWidget*, const QString&) { return QString::fromStdString(c.folder); });
      } else {
        w = std::make_unique<TWindow>(std::vector<std::string>{c.folder});
      }
      TWindow& win = *w;
      if (c.mode == vkNone) {
        EXPECT_TRUE(WaitFor([&] { return win->lblD3DInfo()->text() == kNothing; }))
            << win->lblD3DInfo()->text().toStdString();
        EXPECT_EQ(win->GetPlayerMode(), vkNone);
        continue;
      }
      ASSERT_TRUE(WaitFor([&] { return win->GetPlayerMode() == c.mode && !win->IsWorking(); }))
          << (dialogs.texts.empty() ? std::string() : dialogs.texts.back());
      if (c.mode == vkPlaylist) {
        ASSERT_NE(win->Playlist(), nullptr);
        EXPECT_EQ(win->Playlist()->Count(), c.items);
        EXPECT_TRUE(WaitFor([&] { return win->CurrentNodePlayed().isValid(); }));
      } else {
        EXPECT_GT(win->DiscModel()->rowCount(), 0);
      }
    }
  }
}

}  // namespace
}  // namespace zel::test
