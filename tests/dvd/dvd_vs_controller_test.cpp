// The DVD title model: loaded from dvdauthor's discs (folder, lower-case copy, image) it lists
// what libdvdread reads of every program chain; patched copies show the stream mapping, the
// 32 sub-picture entries and the fall-back when the video manager has no title table. The
// model's own rules (angle positions, durations, copies for the player) by tables.

#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>

#include <cstdarg>
#include <filesystem>

#include "dvd/dvd_vs_controller.h"
#include "dvd/ifo.h"
#include "dvd/pgc_table.h"
#include "support/dvd_title_fixture.h"
#include "foundation/rtl/exception.h"
#include "streams/image_tree.h"

namespace zel {
namespace {

using test::TDvdDiscs;

// Passed to libdvdread as its logger: it takes each message and prints nothing, so the test output
// keeps to the test's own lines.
void Quiet(void*, dvd_logger_level_t, const char*, va_list) {}

// Reads one packed decimal byte, the high nibble as tens: 0x59 gives 5 * 10 + 9 = 59.
int Bcd(uint8_t b) {
  return (b >> 4) * 10 + (b & 15);
}
// Turns a DVD time into a frame count. The top two bits of frame_u carry the rate (1 is 25,
// anything else counts as 30) and the low six the frame in packed decimal: 4 seconds with frame_u
// 0x41 gives 4 * 25 + 1 = 101.
int Frames(const dvd_time_t& t) {
  const int fps = (t.frame_u >> 6) == 1 ? 25 : 30;
  return ((Bcd(t.hour) * 60 + Bcd(t.minute)) * 60 + Bcd(t.second)) * fps + Bcd(t.frame_u & 0x3F);
}

class DvdTitleModel : public TDvdDiscs {};

// Every chain of every title set, as libdvdread reads the folder.
void ExpectLikeLibdvdread(const TDvdVsController& c, const std::string& folderOfDisc) {
  // Static because the reader gets only its address, so it must live as long as the reader.
  static const dvd_logger_cb logger = {Quiet};
  dvd_reader_t* dvd = DVDOpen2(nullptr, &logger, folderOfDisc.c_str());
  ASSERT_NE(dvd, nullptr);
  int title = 0;
  // The model keeps the chains of both title sets in one flat list, so title runs on from the
  // first set into the second instead of starting again at 0.
  for (int vts = 1; vts <= 2; ++vts) {
    ifo_handle_t* ifo = ifoOpen(dvd, vts);
    ASSERT_NE(ifo, nullptr);
    for (int p = 0; p < ifo->vts_pgcit->nr_of_pgci_srp; ++p, ++title) {
      SCOPED_TRACE("VTS " + std::to_string(vts) + " PGC " + std::to_string(p + 1));
      ASSERT_LT(title, c.Playlists.Count());
      const TVscDvdVtst& t = *c.Playlists.Item(title);
      const pgc_t& pgc = *ifo->vts_pgcit->pgci_srp[p].pgc;
      EXPECT_EQ(t.BigIndex, vts);
      EXPECT_EQ(t.LittleIndex, p + 1);
      EXPECT_EQ(t.Angle, 255);
      EXPECT_EQ(t.Order, -1);
      EXPECT_EQ(t.CategoryOrder, -1);
      // The entry byte goes to the top and the parental mask to the low 16 bits. Bits 16 to 23,
      // where libdvdread has the block mode and block type, are expected to be zero, which holds
      // only for chains outside a block.
      EXPECT_EQ(t.PgcCategory,
                ifo->vts_pgcit->pgci_srp[p].entry_id << 24 | ifo->vts_pgcit->pgci_srp[p].ptl_id_mask);
      EXPECT_EQ(t.Fps, (pgc.playback_time.frame_u >> 6) == 1 ? 25 : 30);
      EXPECT_EQ(t.ExpectedDuration, Frames(pgc.playback_time));
      EXPECT_EQ(t.VideoStream.Width, vts == 1 ? 720 : 720);
      EXPECT_EQ(t.VideoStream.Height, vts == 1 ? 576 : 480);
      EXPECT_EQ(t.VideoStream.Standard, ifo->vtsi_mat->vts_video_attr.video_format);
      EXPECT_EQ(t.VideoStream.AspectRatio, ifo->vtsi_mat->vts_video_attr.display_aspect_ratio);
      ASSERT_EQ(t.Cells.Count(), pgc.nr_of_cells);
      // Adds up what Duration() must return: the playing frames of each cell plus its still time,
      // which is in seconds and so is multiplied by the frame rate.
      int64_t frames = 0;
      for (int k = 0; k < pgc.nr_of_cells; ++k) {
        const cell_playback_t& cp = pgc.cell_playback[k];
        const TVscDvdCell& cell = *t.Cells.Item(k);
        EXPECT_EQ(cell.CellNumber, k + 1);
        EXPECT_EQ(uint32_t(cell.EntryVobuSector), cp.first_sector);
        EXPECT_EQ(uint32_t(cell.LastVobuEnd), cp.last_sector);
        EXPECT_EQ(uint32_t(cell.LastVobuStart), cp.last_vobu_start_sector);
        EXPECT_EQ(uint32_t(cell.FirstIlvuEnd), cp.first_ilvu_end_sector);
        EXPECT_EQ(cell.PlayBackTime, Frames(cp.playback_time));
        EXPECT_EQ(cell.StillTime, cp.still_time);
        EXPECT_EQ(cell.CommandNumber, cp.cell_cmd_nr);
        EXPECT_EQ(cell.BlockType, cp.block_type);
        // Both sides are only yes or no here: a cell has a position when it lies in a block of
        // type 1 with a mode other than 0. Which position it is gets checked in
        // AnglePositionsByCellType.
        EXPECT_EQ(cell.AnglePosition() != abpNone, cp.block_type == 1 && cp.block_mode != 0);
        EXPECT_EQ(cell.VobId, pgc.cell_position[k].vob_id_nr);
        EXPECT_EQ(cell.CellId, pgc.cell_position[k].cell_nr);
        frames += Frames(cp.playback_time) + cp.still_time * t.Fps;
      }
      EXPECT_EQ(t.Duration(), frames);
      ASSERT_EQ(t.ChaptersOverview.Count(), pgc.nr_of_programs);
      for (int k = 0; k < pgc.nr_of_programs; ++k) {
        EXPECT_EQ(t.ChaptersOverview.Item(k)->ProgramNumber, k + 1);
        EXPECT_EQ(t.ChaptersOverview.Item(k)->CellNumber, pgc.program_map[k]);
      }
      // Counts the streams the chain really has. The model leaves out entries without the 0x8000
      // bit and closes the gap, so with entries 0 and 2 set, entry 2 is list item 1 while its
      // attributes still stand at index 2.
      int audio = 0;
      for (int i = 0; i < 8; ++i) {
        if (!(pgc.audio_control[i] & 0x8000)) continue;
        ASSERT_LT(audio, t.AudioStreams.Count());
        const TVscDvdAudioStream& a = *t.AudioStreams.Item(audio++);
        const audio_attr_t& attr = ifo->vtsi_mat->vts_audio_attr[i];
        // The sub-stream number comes from bits 8 to 10 of the control word, not from the entry's
        // index: 0x8100 gives 0x81 whatever entry holds it.
        EXPECT_EQ(a.PID, 0x80 + ((pgc.audio_control[i] >> 8) & 7));  // AC-3 on these discs
        EXPECT_EQ(a.CodingMode, attr.audio_format);
        EXPECT_EQ(a.ChannelCount, attr.channels + 1);
        // The language code is two letters in one 16-bit value, the first in the high byte: 0x656E
        // is "en".
        EXPECT_EQ(a.Language, std::string({char(attr.lang_code >> 8), char(attr.lang_code & 0xFF)}));
      }
      EXPECT_EQ(t.AudioStreams.Count(), audio);
      int subs = 0;
      // All 32 entries are walked and those without the top bit passed over, as for audio. The
      // control word holds a stream number for each display form: 0x81020000 gives ForThirdsStream
      // 1 and WideStream 2.
      for (int i = 0; i < 32; ++i) {
        if (!(pgc.subp_control[i] & 0x80000000u)) continue;
        ASSERT_LT(subs, t.PGStreams.Count());
        const TVscDvdPgStream& s = *t.PGStreams.Item(subs++);
        const subp_attr_t& attr = ifo->vtsi_mat->vts_subp_attr[i];
        EXPECT_EQ(s.Language, std::string({char(attr.lang_code >> 8), char(attr.lang_code & 0xFF)}));
        EXPECT_EQ(s.ForThirdsStream, (pgc.subp_control[i] >> 24) & 0x1F);
        EXPECT_EQ(s.WideStream, (pgc.subp_control[i] >> 16) & 0x1F);
      }
      EXPECT_EQ(t.PGStreams.Count(), subs);
    }
    ifoClose(ifo);
  }
  // After the loops title is the number of chains libdvdread has, so a model that lists extra
  // titles at its end fails here.
  EXPECT_EQ(c.Playlists.Count(), title);
  DVDClose(dvd);
}

TEST_F(DvdTitleModel, FolderLowerCaseCopyAndImageListWhatLibdvdreadReads) {
  // The reference is the plain folder for all four sources, so each of them must give the same
  // list.
  const std::string disc = Folder + "/dvd";
  // The flag beside each path says whether it is an image, which decides IsIso, the image tree and
  // the form of the paths expected below.
  const std::vector<std::pair<std::string, bool>> sources = {{VideoTs() + "/VIDEO_TS.IFO", false},
                                                             {VideoTs(), false},
                                                             {Lower() + "/video_ts.ifo", false},
                                                             {Iso(), true}};
  for (const auto& [path, iso] : sources) {
    SCOPED_TRACE(path);
    TDvdVsController c(path);
    EXPECT_EQ(c.ErrorStatus, 0);
    EXPECT_EQ(c.IsIso, iso);
    EXPECT_EQ(c.ImageTree() != nullptr, iso);
    EXPECT_TRUE(c.SkippedTitleSets.empty());
    ExpectLikeLibdvdread(c, disc);
    // Three chains of title set 1 and two of title set 2.
    ASSERT_EQ(c.Playlists.Count(), 5);
    // The last title belongs to title set 2, so its path shows that the model names the title's
    // own information file and not the file it was opened with.
    const std::string physical = c.Playlists.Item(4)->PhysicalSourcePath;
    if (iso) {
      EXPECT_EQ(physical, "VTS_02_0.IFO");
    } else {
      // The parent of the folder path is the disc's folder, so VIDEO_TS has to be put back, while
      // the parent of an IFO path is already the right directory. In the lower-case copy the name
      // must come out as it is on the file system.
      EXPECT_EQ(physical, std::filesystem::path(path).parent_path().string() +
                              (path == VideoTs()                         ? "/VIDEO_TS/VTS_02_0.IFO"
                               : path.find("lower") != std::string::npos ? "/vts_02_0.ifo"
                                                                         : "/VTS_02_0.IFO"));
    }
    // For an image the demultiplexer is handed the image itself, since the bare name inside it
    // could not be opened as a file.
    EXPECT_EQ(c.Playlists.Item(0)->DemuxerPath(), iso ? Iso() : c.Playlists.Item(0)->PhysicalSourcePath);
  }
}

// lsdvd's listing: each title's length is its chain's declared time.
TEST_F(DvdTitleModel, TitleLengthsAreLsdvds) {
  TDvdVsController c(VideoTs());
  ASSERT_EQ(c.Playlists.Count(), 5);
  // lsdvd's tracks follow the video manager's titles: VTS 1 PGC 1..3, VTS 2 PGC 1..2.
  const std::string xml = [] {
    std::ifstream f(Folder + "/lsdvd.xml");
    return std::string(std::istreambuf_iterator<char>(f), {});
  }();
  size_t at = 0;
  for (int i = 0; i < 5; ++i) {
    // The search for the next track starts at the length found last, which lies inside the
    // previous track, so each round moves on by exactly one track.
    at = xml.find("<length>", xml.find("<track>", at));
    // Must come before the substr below: npos + 8 wraps round to 7, and the number would be read
    // from the start of the text.
    ASSERT_NE(at, std::string::npos);
    // Skips the eight characters of the tag; stod then stops by itself at the "<" of the closing
    // tag.
    const double lsdvd = std::stod(xml.substr(at + 8));
    const TVscDvdVtst& t = *c.Playlists.Item(i);
    EXPECT_NEAR(t.ExpectedDurationInSeconds(), lsdvd, 0.0011) << "track " << i + 1;
  }
}

TEST_F(DvdTitleModel, PatchedChainsMapStreamsByTheirEntryAndSubStream) {
  const std::string dir = CopyOfVideoTs("patched-streams");
  {
    TIfo ifo;
    ifo.LoadFromFile(dir + "/VTS_01_0.IFO");
    ASSERT_TRUE(ifo.GoodIFO());
    TPGC_Table& pgc = *ifo.VTS_PGCI_Table().VTS_PGC(0);
    // Stream 0 (English) plays sub-stream 1, stream 1 (French) sub-stream 0.
    pgc.SetAscSubStreamNumber(0, 1);
    // With the numbers crossed, the language must follow the entry and the PID the sub-stream
    // number: the English entry 0 ends up as 0x81 and the French entry 1 as 0x80.
    pgc.SetAscSubStreamNumber(1, 0);
    // Twelve sub-picture streams declared, beyond the eight of the old reading.
    for (int i = 0; i < 12; ++i) {
      // Sets the available bit and gives both display forms the number i, so for entry 11 the word
      // is 0x8B0B0000 and the PID expected below is 0x20 + 11.
      pgc.SetSubStreamControl(i, 0x80000000u | uint32_t(i) << 16 | uint32_t(i) << 24);
    }
    // The patched file has to be written before the controller below is made, because the
    // controller reads the directory and not this object.
    ifo.SaveToFile(dir + "/VTS_01_0.IFO");
  }
  TDvdVsController c(dir + "/VIDEO_TS.IFO");
  ASSERT_EQ(c.ErrorStatus, 0);
  const TVscDvdVtst& t = *c.Playlists.Item(0);
  ASSERT_EQ(t.AudioStreams.Count(), 2);
  EXPECT_EQ(t.AudioStreams.Item(0)->Language, "en");
  EXPECT_EQ(t.AudioStreams.Item(0)->PID, 0x81);
  EXPECT_EQ(t.AudioStreams.Item(0)->ChannelCount, 1);  // the English stream is the mono one
  EXPECT_EQ(t.AudioStreams.Item(1)->Language, "fr");
  EXPECT_EQ(t.AudioStreams.Item(1)->PID, 0x80);
  ASSERT_EQ(t.PGStreams.Count(), 12);
  EXPECT_EQ(t.PGStreams.Item(11)->PID, 0x20 + 11);  // 16:9: the wide number
  EXPECT_EQ(t.PGStreams.Item(0)->Language, "de");
}

TEST_F(DvdTitleModel, AManagerWithoutTitleTableFallsBackToTheTitleSetFiles) {
  const std::string dir = CopyOfVideoTs("no-title-table");
  {
    TIfo vmg;
    vmg.LoadFromFile(dir + "/VIDEO_TS.IFO");
    ASSERT_TRUE(vmg.GoodIFO());
    // Sector 0 stands for a table that is not there; the rest of the manager stays as it was and
    // still loads.
    vmg.SetVMG_TT_SRPT_Sector(0);
    vmg.SaveToFile(dir + "/VIDEO_TS.IFO");
    vmg.SaveToFile(dir + "/VIDEO_TS.BUP");  // the backup says no more
  }
  TDvdVsController c(dir + "/VIDEO_TS.IFO");
  EXPECT_EQ(c.ErrorStatus, 0);
  // The same five titles as with the table, now found through the title set files alone.
  EXPECT_EQ(c.Playlists.Count(), 5);

  // No manager at all, and a title set cut short with its backup: the good set stays, the
  // other is listed.
  std::filesystem::remove(dir + "/VIDEO_TS.IFO");
  std::filesystem::remove(dir + "/VIDEO_TS.BUP");
  // Information and backup file are both cut, to less than one 2048-byte sector, so the backup
  // cannot stand in for the set.
  for (const char* file : {"/VTS_02_0.IFO", "/VTS_02_0.BUP"}) {
    auto cut = ReadFile(dir + file);
    cut.resize(700);
    WriteFile(dir + file, cut);
  }
  TDvdVsController d(dir + "/VIDEO_TS.IFO");
  EXPECT_EQ(d.ErrorStatus, 0);
  // Only the three chains of title set 1 are left. One readable set is enough for status 0; the
  // other one is reported in SkippedTitleSets.
  EXPECT_EQ(d.Playlists.Count(), 3);
  ASSERT_EQ(d.SkippedTitleSets.size(), 1u);
  EXPECT_NE(d.SkippedTitleSets[0].find("VTS_02_0.IFO"), std::string::npos);

  // With no title set at all the constructor does not throw but leaves the reason in ErrorStatus.
  // The .iso path below takes the other way and throws.
  TDvdVsController empty(Folder + "/nothing-here/VIDEO_TS.IFO");
  EXPECT_EQ(empty.ErrorStatus, TDvdVsController::ERROR_NO_TITLE_SET);
  EXPECT_THROW(TDvdVsController(dir + "/VTS_01_1.iso"), EAssertionFailed);
}

// --- the model's own rules

TEST(DvdTitleModelRules, AnglePositionsByCellType) {
  struct {
    uint8_t type;
    EVscDvdAngleBlockPosition position;
  } const cases[] = {{0x50, abpFirst}, {0x90, abpMiddle}, {0xD0, abpLast},
                     {0x10, abpNone},  {0xC0, abpNone},   {0x00, abpNone}};
  for (const auto& k : cases) {
    TVscDvdCell c;
    c.CellType = k.type;
    EXPECT_EQ(c.AnglePosition(), k.position) << int(k.type);
  }
  // The setters may touch only their own bits. Clearing the position empties the high nibble (0x5F
  // to 0x0F), setting the last angle writes place and type together (0x0F to 0xDF), and the
  // discontinuity is bit 1 (0xDF to 0xDD).
  TVscDvdCell c;
  c.CellType = 0x5F;
  c.SetAnglePosition(abpNone);
  EXPECT_EQ(c.CellType, 0x0F);
  c.SetAnglePosition(abpLast);
  EXPECT_EQ(c.CellType, 0xDF);
  c.SetStcDiscontinuity(false);
  EXPECT_EQ(c.CellType, 0xDD);
}

TEST(DvdTitleModelRules, DurationsChaptersAndSize) {
  TVscDvdVtst t;
  t.Fps = 25;
  TVscDvdCell* a = t.Cells.Add();
  a->CellNumber = 1, a->PlayBackTime = 250, a->EntryVobuSector = 0, a->LastVobuEnd = 99;
  TVscDvdCell* b = t.Cells.Add();
  // The two seconds of still time count as 50 frames at 25 fps, so this cell lasts 150 frames and
  // the title 250 + 150 = 400, or 16 seconds.
  b->CellNumber = 2, b->PlayBackTime = 100, b->StillTime = 2, b->EntryVobuSector = 100, b->LastVobuEnd = 150;
  EXPECT_EQ(t.Duration(), 400);
  EXPECT_FLOAT_EQ(t.DurationInSeconds(), 16.0f);
  EXPECT_EQ(b->FullPlaybackTime(), 150);
  // A cell adds its last sector minus its first, without the one that would make the count
  // inclusive.
  EXPECT_EQ(t.Size(), 99 + 50);
  EXPECT_FLOAT_EQ(t.ChaptersOverview.Add(1, 1)->MarkTimeAsSeconds(), 0.0f);
  // A chapter starts where the cells before its own end: 250 frames at 25 fps are 10 seconds.
  EXPECT_FLOAT_EQ(t.ChaptersOverview.Add(2, 2)->MarkTimeAsSeconds(), 10.0f);
  EXPECT_NE(b->MuxMetaData().find("CellNumber=2, CellType=0, "), std::string::npos);
  EXPECT_NE(b->MuxMetaData().find("PlayBackTime=100"), std::string::npos);
  EXPECT_NE(b->MuxMetaData().find("Restricted=0"), std::string::npos);
}

TEST(DvdTitleModelRules, StreamListsMoveSortAndMerge) {
  TVscDvdVtst t;
  // Added out of order on purpose. The language is then set on 0x80, so the checks after Sort show
  // that the whole stream moves and not just its PID.
  for (uint16_t pid : {0x82, 0x80, 0x81}) t.AudioStreams.Add()->PID = pid;
  t.AudioStreams.Item(1)->Language = "fr";
  t.AudioStreams.Sort();
  EXPECT_EQ(t.AudioStreams.Item(0)->PID, 0x80);
  EXPECT_EQ(t.AudioStreams.Item(0)->Language, "fr");
  EXPECT_EQ(t.AudioStreams.Item(2)->PID, 0x82);
  // A stream cannot be moved into a list of another kind; the attempt throws.
  EXPECT_THROW(t.AudioStreams.MoveTo(0, t.PGStreams), EZelException);
  EXPECT_EQ(t.AudioStreams.GetItemByPid(0x81), t.AudioStreams.Item(1));
  EXPECT_EQ(t.AudioStreams.GetItemByPid(0x83), nullptr);

  // Found in the VOBs: 0x80 and 0x1C1; declared: 0x80 (English) and 0xC1 (MPEG, German).
  t.AudioStreams.Clear();
  t.AudioStreamsCandidates.Add()->PID = 0x80;
  t.AudioStreamsCandidates.Add()->PID = 0x1C1;
  t.AudioStreamsCandidates.Add()->PID = 0x85;
  TVscDvdAudioStream* en = t.AudioStreamsDiscarded.Add();
  en->PID = 0x80, en->Language = "en";
  TVscDvdAudioStream* de = t.AudioStreamsDiscarded.Add();
  de->PID = 0xC1, de->Language = "de";
  // The candidates decide which streams there are and under which PID; the declared ones only lend
  // their attributes. 0x1C1 gets its language from 0xC1, which has the same low byte, and 0x85
  // stays although nothing declares it. Both source lists are empty afterwards.
  t.MergeAudioStreams();
  ASSERT_EQ(t.AudioStreams.Count(), 3);
  EXPECT_EQ(t.AudioStreams.Item(0)->Language, "en");
  EXPECT_EQ(t.AudioStreams.Item(1)->PID, 0x1C1);
  EXPECT_EQ(t.AudioStreams.Item(1)->Language, "de");
  EXPECT_EQ(t.AudioStreams.Item(2)->PID, 0x85);
  EXPECT_EQ(t.AudioStreamsCandidates.Count(), 0);
  EXPECT_EQ(t.AudioStreamsDiscarded.Count(), 0);
}

TEST_F(DvdTitleModel, CopiesForThePlayerKeepOrSetTheStates) {
  for (const std::string& path : {VideoTs(), Iso()}) {
    TDvdVsController c(path);
    ASSERT_EQ(c.ErrorStatus, 0);
    TVscDvdVtst& t = *c.Playlists.Item(0);
    // Switches one stream off in the source title, so that a copy which keeps the states can be
    // told from one which sets them.
    t.AudioStreams.Item(1)->Enabled = hdcsNo;
    // hdcsUnknown means that each stream keeps its own state, and the second argument comes back
    // as FreeOnDemuxerClose.
    auto keep = TVscDvdVtst::CreateVtstForDemuxer(t, true, hdcsUnknown);
    EXPECT_EQ(keep->Project(), nullptr);
    EXPECT_EQ(keep->AudioStreams.Item(1)->Enabled, hdcsNo);
    EXPECT_EQ(keep->AudioStreams.Item(0)->Enabled, hdcsYes);
    EXPECT_TRUE(keep->FreeOnDemuxerClose);
    EXPECT_EQ(keep->IsIso(), c.IsIso);
    EXPECT_EQ(keep->ErrorStatus(), 0);
    EXPECT_EQ(keep->DemuxerPath(), t.DemuxerPath());
    EXPECT_EQ(keep->LocalImageTree() != nullptr, c.IsIso);
    if (c.IsIso) {
      // The copy has an image tree of its own, so it does not lean on the one that belongs to the
      // controller.
      EXPECT_NE(keep->LocalImageTree(), c.ImageTree());
    }
    EXPECT_EQ(keep->Cells.Count(), t.Cells.Count());
    EXPECT_EQ(keep->Duration(), t.Duration());
    // Any state other than hdcsUnknown would be a request to set it; here hdcsYes turns the stream
    // that was switched off on again.
    auto all = TVscDvdVtst::CreateVtstForDemuxer(t, false, hdcsYes);
    EXPECT_EQ(all->AudioStreams.Item(1)->Enabled, hdcsYes);
    EXPECT_FALSE(all->FreeOnDemuxerClose);
  }
}

}  // namespace
}  // namespace zel
