// Discs authored by dvdauthor (scripts/make-fixtures dvd-titles), each as a folder, a
// lower-case copy and an image, sorted by the DVD discriminator against a table of what a
// viewer should be offered; damaged and patched copies show what is dropped and why.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "bluray/hd_structure.h"
#include "dvd/dvd_demuxer.h"
#include "dvd/dvd_vs_controller.h"
#include "dvd/ifo.h"
#include "dvd/pgc_table.h"
#include "dvd/program_chain_tables.h"
#include "dvd/v2_dvd_discriminator.h"
#include "dvd/vsc_dvd_vtst.h"
#include "support/dvd_title_fixture.h"
#include "foundation/message_poster.h"
#include "foundation/rtl/ui_dispatcher.h"
#include "media/ffmpeg_input_file.h"
#include "media/own_components.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

class DvdDiscriminator : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (Made || Missing) return;
    const test::TDvdTitleDiscs& discs = test::TDvdTitleDiscs::Get();
    Folder = discs.folder, Log = discs.log, Made = discs.made, Missing = discs.missing;
  }
  void SetUp() override {
    if (Missing) GTEST_SKIP() << "outside tools missing: " << Log;
    ASSERT_TRUE(Made) << Log;
  }

  static std::string VideoTs(const std::string& disc) { return Folder + "/" + disc + "/VIDEO_TS"; }
  // A fresh copy of a disc's VIDEO_TS folder, for damaging or patching.
  static std::string CopyOf(const std::string& disc, const std::string& name) {
    const std::string to = Folder + "/copies/" + name + "/VIDEO_TS";
    fs::remove_all(to);
    fs::create_directories(to);
    fs::copy(VideoTs(disc), to, fs::copy_options::recursive);
    return to;
  }
  static std::string Image(const std::string& videoTs, const std::string& name) {
    const std::string iso = Folder + "/copies/" + name + ".iso";
    const std::string command =
        "genisoimage -quiet -udf -o '" + iso + "' '" + fs::path(videoTs).parent_path().string() + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return iso;
  }
  static void PatchChain(const std::string& ifoPath, int chain,
                         const std::function<void(TPGC_Table&)>& patch) {
    TIfo ifo;
    ifo.LoadFromFile(ifoPath);
    ASSERT_TRUE(ifo.GoodIFO()) << ifoPath;
    patch(*ifo.VTS_PGCI_Table().VTS_PGC(chain));
    ifo.SaveToFile(ifoPath);
  }

  static inline std::string Folder, Log;
  static inline bool Made = false, Missing = false;
};

// "set.chain", with "aN" for a title made for a further angle; a group as "[children]".
std::string NameOf(const TDscrDvdPlaylistWrapper& w) {
  if (w.isDummy()) {
    std::string out = "[";
    for (int c = 0; c < w.GetChildCount(); ++c) out += (c ? " " : "") + NameOf(*w.Children(c));
    return out + "]";
  }
  const TVscDvdVtst* t = w.Playlist();
  if (!t) return "?";
  std::string out = std::to_string(t->BigIndex) + "." + std::to_string(t->LittleIndex);
  if (t->Angle != 255) out += "a" + std::to_string(t->Angle);
  return out;
}

std::string Describe(const TDscrDvdList& list) {
  std::string out;
  for (int i = 0; i < list.Count(); ++i) out += (i ? " " : "") + NameOf(*list.Entries(i));
  return out;
}

// Every title the tree offers, groups walked into.
void Titles(const TDscrDvdList& list, std::vector<const TDscrDvdPlaylistWrapper*>& out) {
  for (int i = 0; i < list.Count(); ++i) {
    const TDscrDvdPlaylistWrapper* w = list.Entries(i);
    if (w->Playlist()) out.push_back(w);
    for (const TDscrDvdList* children : {w->Angles.get(), w->Versions.get(), w->Parts.get()})
      Titles(*children, out);
  }
}

std::string DefaultTitles(const TV2DvdDiscriminator& d) {
  std::string out;
  const TVscDvdVtstsCollection& titles = d.Controller()->Playlists;
  for (int i = 0; i < titles.Count(); ++i)
    if (titles.Item(i)->KindSet.Contains(v2pkDefault)) {
      TDscrDvdPlaylistWrapper w(0);
      w.AssignTitle(titles.Item(i));
      out += (out.empty() ? "" : " ") + NameOf(w);
    }
  return out;
}

std::unique_ptr<TV2DvdDiscriminator> Sorted(const std::string& path, bool expectDistribute = true) {
  auto d = std::make_unique<TV2DvdDiscriminator>(path, TDscrProgressTarget{}, false, true);
  EXPECT_EQ(d->ErrorCode(), 0) << path << ": " << d->ErrorText();
  if (d->ErrorCode() == 0) {
    EXPECT_EQ(d->Distribute(true, true, true), expectDistribute) << path;
  }
  return d;
}

// Plays an offered title through the DVD demultiplexer to its end: the time of its last
// picture in seconds, -1 when it does not open or reads with an error.
double PlayedSeconds(const TDscrDvdPlaylistWrapper& w) {
  if (!ffmpeg_loaded()) load_ffmpeg(true, false);
  if (!avformat().avformat_alloc_context) return -1;
  register_own_components({&DvdDemuxerRecord()});
  auto copy = TVscDvdVtst::CreateVtstForDemuxer(*w.Playlist(), true, hdcsUnknown);
  TFFmpegInputFile f;
  f.Setfilename(copy->DemuxerPath());
  TFFOptions options;
  options.add("dvd_playlist", std::make_shared<TDvdPlaylistOption>(copy));
  f.Setoptions(options);
  if (!f.open(0, f.find_input_format())) return -1;
  double last = -1;
  TAVPacket pkt;
  AVStream* st = nullptr;
  IMultimediaStreamPtr stream;
  while (f.read_packet(pkt.get(), st, 0, stream))
    if (st && st->id == 0x1E0 && pkt.get()->pts != AV_NOPTS_VALUE)
      last = std::max(last, double(pkt.get()->pts) / 90000);
  return f.eof_reached() && f.read_error().empty() ? last : -1;
}

struct TDiscCase {
  const char* disc;
  const char* main;
  const char* bonuses;
  EV2DiscriminatorTypeResultSet verdict;
  const char* defaults;  // titles marked as the default
};

const TDiscCase kDiscs[] = {
    // The 10 s clip is too short; 35 s is below 64 % of the film.
    {"film", "1.1", "2.1", {v2dtrMainTitle, v2dtrBonus}, "1.1"},
    // The play-all chain is made of its episodes' cells: it goes, they stay as a series.
    {"episodes", "1.1 1.2 1.3", "", {v2dtrSeries}, ""},
    // Two features of one length: the 16:9 one is the film.
    {"aspect", "1.1", "2.1", {v2dtrMainTitle, v2dtrBonus}, "1.1"},
    // 40 s and 40.8 s (2 % apart) sharing a cell are angles; 40 s and 41.2 s (2.9 %) are not.
    {"angles", "[1.1 1.2] 2.1 2.2", "", {v2dtrSeries}, "1.1"},
    // Cuts sharing their first and last cells: versions of one film, the shorter the default.
    {"versions", "[1.1 1.2]", "", {v2dtrMainTitle}, "1.1"},
    // Nothing lasts 30 s: the short titles are all the disc has, so they stay, longest first.
    {"shorts", "1.2", "1.1", {v2dtrMainTitle, v2dtrBonus}, "1.2"},
};

TEST_F(DvdDiscriminator, DiscsAsFoldersLowerCaseCopiesAndImages) {
  for (const TDiscCase& k : kDiscs) {
    const std::string disc = k.disc;
    const std::string forms[] = {VideoTs(disc) + "/VIDEO_TS.IFO", Folder + "/lower/" + disc,
                                 Folder + "/" + disc + ".iso"};
    for (const std::string& path : forms) {
      SCOPED_TRACE(path);
      auto d = Sorted(path);
      EXPECT_EQ(Describe(*d->MainFeatures()), k.main);
      EXPECT_EQ(Describe(*d->Bonuses()), k.bonuses);
      EXPECT_EQ(d->ResultType(), k.verdict) << DiscriminatorResultSetToText(d->ResultType());
      EXPECT_EQ(DefaultTitles(*d), k.defaults);
      EXPECT_EQ(d->name(), disc);
      EXPECT_TRUE(d->LostTitleSets().empty());
      // Only what is offered stays in the model.
      for (const TDscrDvdList* list : {d->UnKnown(), d->Trash(), d->SplittedFeatures()})
        EXPECT_EQ(list->Count(), 0);
      std::vector<const TDscrDvdPlaylistWrapper*> offered;
      Titles(*d->MainFeatures(), offered);
      Titles(*d->Bonuses(), offered);
      EXPECT_EQ(int(offered.size()), d->Controller()->Playlists.Count());
      // One running order over main features, then bonuses.
      std::vector<int> orders;
      for (const auto* w : offered) orders.push_back(w->Playlist()->Order);
      std::sort(orders.begin(), orders.end());
      for (size_t i = 0; i < orders.size(); ++i) EXPECT_EQ(orders[i], int(i));
      // Each title keeps one entry per stream its VOBs carry.
      for (const auto* w : offered) EXPECT_EQ(w->GetAudioStreamCount(), 1) << NameOf(*w);
    }
  }
}

TEST_F(DvdDiscriminator, KindsAndTheirTexts) {
  auto film = Sorted(VideoTs("film"));
  const TDscrDvdPlaylistWrapper* main = film->MainFeatures()->Entries(0);
  EXPECT_EQ(main->KindSet, (EV2PlaylistKindSet{v2pkMainFeature, v2pkDefault}));
  EXPECT_EQ(main->KindSetToText, PlaylistKindSetToText({v2pkMainFeature, v2pkDefault}));
  const TDscrDvdPlaylistWrapper* bonus = film->Bonuses()->Entries(0);
  EXPECT_EQ(bonus->KindSet, EV2PlaylistKindSet{v2pkBonus});
  EXPECT_EQ(bonus->KindSetToText, PlaylistKindSetToText({v2pkBonus}) + " 1");
  EXPECT_EQ(film->MainFeatures()->KindSetToText(), DiscriminatorResultSetToText({v2dtrMainTitle}));
  EXPECT_EQ(film->Bonuses()->KindSetToText(), DiscriminatorResultSetToText({v2dtrBonus}));
  EXPECT_NEAR(film->TotalEnabledDuration(), 95, 0.01);
  EXPECT_EQ(film->GetEnabled(), hdcsYes);
  film->Bonuses()->Entries(0)->SetEnabled(hdcsNo);
  EXPECT_EQ(film->GetEnabled(), hdcsChilds);
  film->SetEnabled(hdcsNo);
  EXPECT_EQ(film->GetEnabled(), hdcsNo);

  auto episodes = Sorted(VideoTs("episodes"));
  for (int i = 0; i < 3; ++i) {
    const TDscrDvdPlaylistWrapper* e = episodes->MainFeatures()->Entries(i);
    EXPECT_EQ(e->KindSet, EV2PlaylistKindSet{v2pkEpisode}) << i;
    EXPECT_EQ(e->KindSetToText, PlaylistKindSetToText({v2pkEpisode}) + " " + std::to_string(i + 1));
  }

  auto versions = Sorted(VideoTs("versions"));
  const TDscrDvdPlaylistWrapper* group = versions->MainFeatures()->Entries(0);
  ASSERT_TRUE(group->isDummy());
  EXPECT_EQ(group->KindSet, (EV2PlaylistKindSet{v2pkMultiVersions, v2pkMainFeature}));
  EXPECT_EQ(group->Versions->Entries(0)->KindSet,
            (EV2PlaylistKindSet{v2pkVersion, v2pkMainFeature, v2pkDefault}));
  EXPECT_FLOAT_EQ(group->Versions->Entries(0)->Duration, 60);
  EXPECT_FLOAT_EQ(group->Versions->Entries(1)->Duration, 70);
}

// What a copy carried over survives a second classification of the same model.
TEST_F(DvdDiscriminator, AnAssignedCopyHoldsItsOwnModel) {
  auto film = Sorted(Folder + "/film.iso");
  TV2DvdDiscriminator copy;
  copy.Assign(*film);
  film.reset();
  EXPECT_EQ(Describe(*copy.MainFeatures()), "1.1");
  EXPECT_EQ(Describe(*copy.Bonuses()), "2.1");
  EXPECT_EQ(copy.name(), "film");
  EXPECT_EQ(copy.ResultType(), (EV2DiscriminatorTypeResultSet{v2dtrMainTitle, v2dtrBonus}));
  EXPECT_EQ(copy.MainFeatures()->Entries(0)->Playlist()->Project(), copy.Controller());
}

TEST_F(DvdDiscriminator, ADamagedCopyLoadsWhatItCanAndListsTheLostTitleSet) {
  const std::string noVobs = CopyOf("film", "no-vobs");
  fs::remove(noVobs + "/VTS_02_1.VOB");
  const std::string cutIfo = CopyOf("film", "cut-ifo");
  for (const char* file : {"VTS_02_0.IFO", "VTS_02_0.BUP"}) {  // the backup as damaged as the file
    auto bytes = test::ReadBytes(cutIfo + "/" + file);
    bytes.resize(700);
    test::WriteBytes(cutIfo + "/" + file, bytes);
  }
  const std::string noSet = CopyOf("film", "no-set");
  for (const char* f : {"VTS_02_0.IFO", "VTS_02_0.BUP", "VTS_02_1.VOB"}) fs::remove(noSet + "/" + f);
  const std::pair<std::string, const char*> cases[] = {{noVobs, "VOB"},
                                                       {Image(noVobs, "no-vobs"), "VOB"},
                                                       {cutIfo, "information file"},
                                                       {noSet, "video manager lists it"},
                                                       {Image(noSet, "no-set"), "video manager lists it"}};
  for (const auto& [path, reason] : cases) {
    SCOPED_TRACE(path);
    auto d = Sorted(path);
    EXPECT_EQ(Describe(*d->MainFeatures()), "1.1");
    EXPECT_EQ(Describe(*d->Bonuses()), "");
    EXPECT_EQ(d->ResultType(), (EV2DiscriminatorTypeResultSet{v2dtrMainTitle}));
    ASSERT_EQ(d->LostTitleSets().size(), 1u);
    const TDvdLostTitleSet& lost = d->LostTitleSets()[0];
    EXPECT_EQ(lost.TitleSet, 2);
    EXPECT_EQ(fs::path(lost.Name).filename(), "VTS_02_0.IFO");
    EXPECT_NE(lost.Reason.find(reason), std::string::npos) << lost.Reason;
  }
}

// An information file that does not read is replaced by its backup copy: the disc offers what
// the whole disc offers, and the feature plays.
TEST_F(DvdDiscriminator, ADamagedInformationFileIsReadFromItsBackup) {
  for (const char* file : {"VTS_01_0.IFO", "VIDEO_TS.IFO"}) {
    SCOPED_TRACE(file);
    const std::string name = std::string("bup-") + file;
    const std::string dir = CopyOf("film", name);
    auto bytes = test::ReadBytes(dir + "/" + file);
    std::copy_n("JUNKJUNKJUNK", 12, bytes.begin());  // no header any more
    test::WriteBytes(dir + "/" + file, bytes);
    for (const std::string& path : {dir + "/VIDEO_TS.IFO", Image(dir, name)}) {
      SCOPED_TRACE(path);
      auto d = Sorted(path);
      EXPECT_EQ(Describe(*d->MainFeatures()), "1.1");
      EXPECT_EQ(Describe(*d->Bonuses()), "2.1");
      EXPECT_TRUE(d->LostTitleSets().empty());
      ASSERT_EQ(d->MainFeatures()->Count(), 1);
      EXPECT_NEAR(PlayedSeconds(*d->MainFeatures()->Entries(0)), 60, 0.5);
    }
  }
}

// Short titles offered because nothing longer is there play like any other.
TEST_F(DvdDiscriminator, AShortTitleOfferedPlays) {
  for (const std::string& path : {VideoTs("shorts"), Folder + "/shorts.iso"}) {
    SCOPED_TRACE(path);
    auto d = Sorted(path);
    ASSERT_EQ(Describe(*d->MainFeatures()), "1.2");
    const TDscrDvdPlaylistWrapper& teaser = *d->MainFeatures()->Entries(0);
    EXPECT_NEAR(teaser.Duration, 20, 0.1);
    EXPECT_EQ(teaser.Playlist()->ChaptersOverview.Count(), 4);
    EXPECT_NEAR(PlayedSeconds(teaser), 20, 0.5);
  }
}

// An image cut off inside the first title set's VOBs: its second cell does not read.
TEST_F(DvdDiscriminator, AReadErrorEndsInADiscErrorWithEveryListEmpty) {
  auto bytes = test::ReadBytes(Folder + "/film.iso");
  const uint8_t pack[] = {0, 0, 1, 0xBA};
  const auto vob = std::search(bytes.begin(), bytes.end(), std::begin(pack), std::end(pack));
  ASSERT_NE(vob, bytes.end());
  bytes.resize(size_t(vob - bytes.begin()) + 200'000);  // about 15 s of the first 20 s cell
  const std::string iso = Folder + "/copies/cut.iso";
  fs::create_directories(Folder + "/copies");
  test::WriteBytes(iso, bytes);

  std::vector<std::string> events;
  auto d = std::make_unique<TV2DvdDiscriminator>(iso, TDscrProgressTarget{}, false, true);
  ASSERT_EQ(d->ErrorCode(), 0);
  d->SetOnProgress([&](TV2BaseDiscriminator&, int32_t state, int32_t, int32_t, const std::string& text) {
    events.push_back(std::to_string(state) + " " + text);
  });
  EXPECT_FALSE(d->Distribute(true, true, true));
  EXPECT_EQ(d->ResultType(), EV2DiscriminatorTypeResultSet{v2dtrDiscError});
  EXPECT_TRUE(d->ReadErrorDetected());
  for (const TDscrDvdList* list :
       {d->MainFeatures(), d->Bonuses(), d->UnKnown(), d->Trash(), d->SplittedFeatures()})
    EXPECT_EQ(list->Count(), 0);
  EXPECT_EQ(d->Controller()->Playlists.Count(), 0);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "0 DVD content analyser step 4: Disc error");
}

TEST_F(DvdDiscriminator, ProgressReachesTheEventAndThePoster) {
  auto dispatcher = std::make_shared<TQueuedUiDispatcher>();
  auto poster = std::make_shared<TMessagePoster>("progress", dispatcher);
  using E = std::tuple<int, int32_t, int32_t, int64_t>;  // stage, state, step, total
  std::vector<E> posted;
  poster->SetOnMessage([&](TMessagePoster&, TMessage& m) {
    EXPECT_EQ(m.Msg, uint32_t(WM_STRUCTURE_PROGRESS));
    auto r = std::any_cast<std::shared_ptr<const rStructureProgressMessage>>(m.Data);
    EXPECT_EQ(r->text, "");
    EXPECT_EQ(r->textLength, 1);
    posted.emplace_back(r->type, r->state, r->step, r->total);
  });
  int pumps = 0;
  TV2DvdDiscriminator d(VideoTs("film"),
                        {poster,
                         [&] {
                           ++pumps;
                           dispatcher->ProcessQueued();
                         }},
                        false, true);
  ASSERT_EQ(d.ErrorCode(), 0);
  std::vector<std::pair<int32_t, std::string>> events;
  d.SetOnProgress(
      [&](TV2BaseDiscriminator& sender, int32_t state, int32_t step, int32_t total, const std::string& text) {
        EXPECT_EQ(&sender, &d);
        EXPECT_EQ(state, 1);
        EXPECT_EQ(total, 80);
        events.emplace_back(step, text);
      });
  ASSERT_TRUE(d.Distribute(true, true, true));
  const std::vector<std::pair<int32_t, std::string>> expected = {
      {10, "DVD content analyser step 1"}, {20, "DVD content analyser step 2"},
      {30, "DVD content analyser step 3"}, {40, "DVD content analyser step 4"},
      {50, "DVD content analyser step 5"}, {60, "DVD content analyser step 6"},
      {70, "DVD content analyser step 7"}, {80, "DVD content analyser step 7"}};
  EXPECT_EQ(events, expected);
  EXPECT_EQ(pumps, int(posted.size()));
  // Between steps 3 and 4 the cell check reports each kept cell of the film (three) and of
  // the bonus (one) on the source-check stage, and each title as it is done.
  const auto from = std::find(posted.begin(), posted.end(), E{20, 1, 30, 80});
  const auto to = std::find(posted.begin(), posted.end(), E{20, 1, 40, 80});
  ASSERT_LT(from, to);
  const std::vector<E> check(from + 1, to);
  const std::vector<E> cells = {E{9, 1, 1, 3},    E{9, 1, 2, 3}, E{9, 1, 3, 3},
                                E{20, 1, 50, 80}, E{9, 1, 1, 1}, E{20, 1, 55, 80}};
  EXPECT_EQ(check, cells);
  ASSERT_FALSE(posted.empty());
  EXPECT_EQ(posted.back(), (E{20, 1, 80, 80}));
}

// dvdauthor makes no angles: the film's three cells flagged as one angle block (its title set 2
// removed, so that the film stays alone).
TEST_F(DvdDiscriminator, AnAngleBlockBecomesAGroupOfAngles) {
  const std::string dir = CopyOf("film", "angle-block");
  for (const char* f : {"VTS_02_0.IFO", "VTS_02_0.BUP", "VTS_02_1.VOB"}) fs::remove(dir + "/" + f);
  PatchChain(dir + "/VTS_01_0.IFO", 0, [](TPGC_Table& pgc) {
    ASSERT_EQ(pgc.NumberOfCells(), 3);
    const uint8_t types[] = {0x50, 0x90, 0xD0};
    for (int c = 0; c < 3; ++c) pgc.SetCpiCellType(c, uint8_t((pgc.CpiCellType(c) & 0x0F) | types[c]));
  });
  TDvdVsController plain(dir);
  ASSERT_EQ(plain.Playlists.Item(0)->Cells.Count(), 3);
  auto d = Sorted(dir);
  EXPECT_EQ(d->LostTitleSets().size(), 1u);  // the set removed
  EXPECT_EQ(Describe(*d->MainFeatures()), "[1.1a0 1.1a1 1.1a2]");
  EXPECT_EQ(d->ResultType(), (EV2DiscriminatorTypeResultSet{v2dtrMainTitle, v2dtrMultiAngle}));
  EXPECT_EQ(DefaultTitles(*d), "1.1a0");
  const TDscrDvdPlaylistWrapper* group = d->MainFeatures()->Entries(0);
  EXPECT_EQ(group->KindSet, (EV2PlaylistKindSet{v2pkMultiAngles, v2pkMainFeature}));
  for (int k = 0; k < 3; ++k) {
    const TVscDvdVtst* t = group->Angles->Entries(k)->Playlist();
    ASSERT_EQ(t->Cells.Count(), 1);
    // Angle k plays the block's cell k, as a plain cell.
    EXPECT_EQ(t->Cells.Item(0)->CellId, plain.Playlists.Item(0)->Cells.Item(k)->CellId);
    EXPECT_EQ(t->Cells.Item(0)->EntryVobuSector, plain.Playlists.Item(0)->Cells.Item(k)->EntryVobuSector);
    EXPECT_EQ(t->Cells.Item(0)->AnglePosition(), abpNone);
    EXPECT_NEAR(t->DurationInSeconds(), 20, 1);  // chapter points fall on whole groups of pictures
    EXPECT_TRUE(t->KindSet.Contains(v2pkAngle));
  }
}

// The film's chain declares less time than its cells last: at half, the film is set aside and
// the bonus is the main title; a chain that declares no time is kept.
TEST_F(DvdDiscriminator, DeclaredTimeAgainstTheCells) {
  const struct {
    uint32_t declaredFrames;
    const char* main;
    const char* bonuses;
  } cases[] = {{60 * 25, "1.1", "2.1"},
               {30 * 25, "2.1", ""},
               {0, "1.1", "2.1"},
               {41 * 25, "1.1", "2.1"},
               {39 * 25, "2.1", ""}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.declaredFrames);
    const std::string dir = CopyOf("film", "declared-" + std::to_string(k.declaredFrames));
    PatchChain(dir + "/VTS_01_0.IFO", 0, [&](TPGC_Table& pgc) { pgc.SetPlaybackTime(k.declaredFrames); });
    auto d = Sorted(dir);
    EXPECT_EQ(Describe(*d->MainFeatures()), k.main);
    EXPECT_EQ(Describe(*d->Bonuses()), k.bonuses);
  }
}

// Titles shorter than 30 s are thrown away: the bonus's cell made to last 29.96 s and 30 s.
TEST_F(DvdDiscriminator, TheShortestTitleKept) {
  for (const auto& [frames, bonuses] : {std::pair{749u, ""}, std::pair{750u, "2.1"}}) {
    SCOPED_TRACE(frames);
    const std::string dir = CopyOf("film", "short-" + std::to_string(frames));
    PatchChain(dir + "/VTS_02_0.IFO", 0, [&](TPGC_Table& pgc) { pgc.SetCpiCellPlaybackTime(0, frames); });
    auto d = Sorted(dir);
    EXPECT_EQ(Describe(*d->MainFeatures()), "1.1");
    EXPECT_EQ(Describe(*d->Bonuses()), bonuses);
  }
}

// A play-all chain whose parts are not all entry chains is a title of its own: the parts go.
TEST_F(DvdDiscriminator, APlayAllOverPartsThatAreNoTitlesStays) {
  const std::string dir = CopyOf("episodes", "not-entries");
  {
    TIfo ifo;
    ifo.LoadFromFile(dir + "/VTS_01_0.IFO");
    ASSERT_TRUE(ifo.GoodIFO());
    TTitle_Program_Chain_Table& chains = ifo.VTS_PGCI_Table();
    ASSERT_TRUE(chains.PGCCategory(0) & 0x80000000u);
    chains.SetPGCCategory(0, chains.PGCCategory(0) & ~0x80000000u);
    ifo.SaveToFile(dir + "/VTS_01_0.IFO");
  }
  auto d = Sorted(dir);
  EXPECT_EQ(Describe(*d->MainFeatures()), "1.4");
  EXPECT_EQ(Describe(*d->Bonuses()), "");
  EXPECT_EQ(d->ResultType(), EV2DiscriminatorTypeResultSet{v2dtrMainTitle});
  // It holds no parts any more, so it is not marked as a holder of some.
  EXPECT_EQ(d->MainFeatures()->Entries(0)->KindSet, (EV2PlaylistKindSet{v2pkMainFeature, v2pkDefault}));
  EXPECT_EQ(d->Controller()->Playlists.Count(), 1);
}

// The 4:3 feature carries DTS (sub-stream 0x88). Declared, it stays one stream; with its
// declaration taken out of the chain, the stream found in the VOBs is added as DTS.
TEST_F(DvdDiscriminator, AudioFoundInTheVobsAgainstTheChainsDeclaration) {
  const std::string dir = CopyOf("aspect", "undeclared-dts");
  PatchChain(dir + "/VTS_02_0.IFO", 0, [](TPGC_Table& pgc) { pgc.SetAscStreamAvailable(0, false); });
  for (const std::string& path : {VideoTs("aspect"), dir}) {
    SCOPED_TRACE(path);
    auto d = Sorted(path);
    ASSERT_EQ(Describe(*d->Bonuses()), "2.1");
    const TVscDvdVtst* narrow = d->Bonuses()->Entries(0)->Playlist();
    ASSERT_EQ(narrow->AudioStreams.Count(), 1);
    EXPECT_EQ(narrow->AudioStreams.Item(0)->PID, 0x88);
    EXPECT_EQ(narrow->AudioStreams.Item(0)->CodingMode, 6);
    EXPECT_EQ(narrow->AudioStreams.Item(0)->CodingModeToString(), "DTS");
  }
}

// A cell that points where the VOBs hold no navigation pack is not kept; the film, 40 s then,
// no longer outlasts the 35 s bonus by enough: both are episodes.
TEST_F(DvdDiscriminator, CellsTheVobsDoNotBackAreDropped) {
  const std::string dir = CopyOf("film", "bad-cell");
  TDvdVsController plain(dir);
  const int64_t lastCell = plain.Playlists.Item(0)->Cells.Item(2)->FullPlaybackTime();
  PatchChain(dir + "/VTS_01_0.IFO", 0, [](TPGC_Table& pgc) {
    pgc.SetCpiFirstVOBUStartSector(1, 0x7FFFFF);  // far beyond the VOBs
  });
  auto d = Sorted(dir);
  ASSERT_EQ(Describe(*d->MainFeatures()), "1.1 2.1");
  EXPECT_EQ(d->ResultType(), EV2DiscriminatorTypeResultSet{v2dtrSeries});
  const TDscrDvdPlaylistWrapper* film = d->MainFeatures()->Entries(0);
  ASSERT_EQ(film->Playlist()->Cells.Count(), 2);
  EXPECT_EQ(film->Playlist()->Cells.Item(1)->FullPlaybackTime(), lastCell);
  // The entry follows the cells that stayed.
  EXPECT_FLOAT_EQ(film->Duration, film->Playlist()->DurationInSeconds());
  EXPECT_LT(film->Duration, 41);
}

TEST_F(DvdDiscriminator, ALoadThatFindsNoTitleSetFails) {
  const std::string empty = Folder + "/copies/empty/VIDEO_TS";
  fs::create_directories(empty);
  const std::string notAnImage = Folder + "/copies/not-a-disc.iso";
  test::WriteBytes(notAnImage, std::vector<uint8_t>(4096, 0));
  for (const std::string& path : {empty, notAnImage}) {
    TV2DvdDiscriminator d(path, {}, false, false);
    EXPECT_EQ(d.ErrorCode(), TV2DvdDiscriminator::ERROR_NO_TITLE_SET) << path;
    EXPECT_FALSE(d.ErrorText().empty());
    EXPECT_FALSE(d.Distribute(true, true, true));
    EXPECT_EQ(d.ResultType(), EV2DiscriminatorTypeResultSet{v2dtrError});
  }
}

TEST(DvdDiscName, FromTheSourcePath) {
  const struct {
    const char* path;
    bool iso;
    const char* name;
  } cases[] = {
      {"/films/Movie/DVD/VIDEO_TS/VIDEO_TS.IFO", false, "Movie"},
      {"/films/Movie/VIDEO_TS/VIDEO_TS.IFO", false, "Movie"},
      {"E:\\Films\\Movie\\DVD\\VIDEO_TS\\VIDEO_TS.IFO", false, "Movie"},
      {"/films/Movie/video_ts/video_ts.ifo", false, "Movie"},
      {"/rip/Movie/VTS_01_0.IFO", false, "Movie"},
      {"/DVD/VIDEO_TS/VIDEO_TS.IFO", false, "DVD"},
      {"/VIDEO_TS/VIDEO_TS.IFO", false, "DVD"},  // the root's mount folder has no name
      {"/films/film.iso", true, "film"},
      {"/films/my.disc.ISO", true, "my.disc"},
  };
  for (const auto& k : cases) EXPECT_EQ(TV2DvdDiscriminator::DiscName(k.path, k.iso), k.name) << k.path;
}

// However the path to a disc is written, the disc has one name.
TEST_F(DvdDiscriminator, TheNameDoesNotDependOnHowThePathIsWritten) {
  const fs::path before = fs::current_path();
  fs::current_path(Folder);
  const char* const paths[] = {"film/VIDEO_TS/VIDEO_TS.IFO",
                               "film/VIDEO_TS/VTS_01_0.IFO",
                               "film/VIDEO_TS",
                               "./film/VIDEO_TS/../VIDEO_TS/VIDEO_TS.IFO",
                               "film",
                               "film.iso",
                               "./film.iso"};
  std::vector<std::string> sources(std::begin(paths), std::end(paths));
  sources.push_back(VideoTs("film") + "/VIDEO_TS.IFO");
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    auto d = Sorted(source);
    EXPECT_EQ(d->name(), "film");
    EXPECT_EQ(TV2DvdDiscriminator::DiscName(source, source.find(".iso") != std::string::npos), "film");
  }
  fs::current_path(before);
}

// A VIDEO_TS folder at the root of a file system is named after the folder it is mounted on.
TEST(DvdDiscName, AtTheRootOfAMountTheMountFolder) {
  struct stat root {
  }, proc{};
  if (::stat("/", &root) != 0 || ::stat("/proc", &proc) != 0 || root.st_dev == proc.st_dev)
    GTEST_SKIP() << "/proc is not a mount of its own here";
  const fs::path before = fs::current_path();
  fs::current_path("/proc");
  const std::string name = TV2DvdDiscriminator::DiscName("VIDEO_TS/VIDEO_TS.IFO", false);
  fs::current_path(before);
  EXPECT_EQ(name, "proc");
}

}  // namespace
}  // namespace zel
