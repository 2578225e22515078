// Discs authored by dvdauthor from ffmpeg's clips (scripts/make-fixtures dvd-video): every IFO
// and BUP, read from the folder, from a lower-case copy and from the disc image, gives what
// libdvdread reads from the folder and what lsdvd lists.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <pugixml.hpp>

#include "dvd/ifo.h"
#include "foundation/rtl/format.h"
#include "ifo_test_support.h"
#include "streams/image_tree.h"
#include "streams/zel_file_stream.h"

extern "C" {
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
}

namespace zel {
namespace {

namespace fs = std::filesystem;

// Collects what the command prints and hands back its wait status, which has to be taken apart
// with WIFEXITED and WEXITSTATUS. The pipe is read to its end before pclose, so the command can
// write all of its output first.
std::string RunCommand(const std::string& command, int* status) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = ::pclose(p);
  return out;
}

// Changes the ASCII letters only and leaves the locale out of it, which is enough for the file
// names of a DVD.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

// Keeps libdvdread's messages out of the test output.
void Quiet(void*, dvd_logger_level_t, const char*, va_list) {}

// The four ways one file is reached. The values index kSourceNames, so both lists must keep the
// same order.
enum ESource { sFolder, sLowerCase, sImage, sImageStream };
const char* const kSourceNames[] = {"folder", "lower-case copy", "image file entry", "image stream"};

// Makes the discs once for the whole suite and keeps libdvdread's reader, the image tree and
// lsdvd's listing in static members, which the tests only read. SetUp turns a failed preparation
// into a skip or a failure of each test.
class OutsideDvd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Folder = (fs::temp_directory_path() / "zel-dvd-outside").string();
    int status = 0;
    Log = RunCommand("'" + std::string(ZEL_SOURCE_DIR) + "/scripts/make-fixtures' dvd-video '" + Folder + "' 2>&1", &status);
    // Exit code 0 means the discs are there, 77 that an outside program is missing. Anything else
    // leaves both flags false, and SetUp then fails with the script's output.
    Made = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    Missing = WIFEXITED(status) && WEXITSTATUS(status) == 77;
    // Leaves Dvd and Tree null; SetUp stops every test before one of them is used.
    if (!Made) return;
    static const dvd_logger_cb logger = {Quiet};
    Dvd = DVDOpen2(nullptr, &logger, (Folder + "/dvd").c_str());
    Tree = new TImageTree();
    ImageRead = Tree->ReadIso(Folder + "/dvd.iso");
    // The result is not looked at here: an unreadable listing has no lsdvd root, and SetUp asks
    // for that.
    Lsdvd.load_file((Folder + "/lsdvd.xml").c_str());
  }
  // Also runs when the preparation stopped early, hence the check on Dvd; deleting a null Tree
  // does nothing. The reader is closed before its files are removed.
  static void TearDownTestSuite() {
    if (Dvd) DVDClose(Dvd);
    Dvd = nullptr;
    delete Tree;
    Tree = nullptr;
    fs::remove_all(Folder);
  }
  void SetUp() override {
    // Has to come first, because Made is false as well when a tool is missing, and the test would
    // fail instead of being skipped.
    if (Missing) GTEST_SKIP() << "outside tools missing: " << Log;
    ASSERT_TRUE(Made) << Log;
    ASSERT_NE(Dvd, nullptr);
    ASSERT_TRUE(ImageRead) << Tree->LastError();
    ASSERT_TRUE(Lsdvd.child("lsdvd")) << "lsdvd.xml unreadable";
  }

  // Name as on the disc ("VTS_01_0.IFO").
  static std::unique_ptr<TIfo> Load(ESource Source, const std::string& Name) {
    // If the image lacks the entry, the object goes back without having loaded anything, and the
    // caller's check of GoodIFO reports it.
    auto ifo = std::make_unique<TIfo>();
    switch (Source) {
      case sFolder:
        ifo->LoadFromFile(Folder + "/dvd/VIDEO_TS/" + Name);
        break;
      case sLowerCase:
        ifo->LoadFromFile(Folder + "/lower/video_ts/" + Lower(Name));
        break;
      // Reads through the stream that the image's entry gives for this one file.
      case sImage: {
        TFileEntry* e = Tree->FindAnyFileEntry(Name);
        if (!e) return ifo;
        std::unique_ptr<TStream> s = e->GetMediaReadStream();
        if (s) ifo->LoadFromStream(*s);
        break;
      }
      // Reads from the image as a whole, placed on the file's first sector: sector 300 is byte
      // 614400. The size has to be passed along because this stream does not end where the file
      // ends.
      case sImageStream: {
        TFileEntry* e = Tree->FindAnyFileEntry(Name);
        if (!e) return ifo;
        auto s = TZelFileStream::Create_to_read(Folder + "/dvd.iso");
        s->Seek(int64_t{e->MediaStartLba()} * 2048, TSeekOrigin::soBeginning);
        ifo->LoadFromIsoImageStream(*s, static_cast<int32_t>(e->Size()));
        break;
      }
    }
    return ifo;
  }

  // Every source and every IFO and BUP of title set Ts (0 the video manager).
  static void ForEachCopy(int Ts, const std::function<void(TIfo&)>& Check) {
    // One digit is enough for the sets used here: 1 gives VTS_01_0.
    const std::string base = Ts == 0 ? "VIDEO_TS" : "VTS_0" + std::to_string(Ts) + "_0";
    // Eight loads for one set, four sources by two extensions, and Check sees each of them. If one
    // does not load, the ASSERT leaves this function and the copies after it are not visited.
    for (ESource source : {sFolder, sLowerCase, sImage, sImageStream}) {
      for (const char* ext : {".IFO", ".BUP"}) {
        SCOPED_TRACE(std::string(kSourceNames[source]) + " " + base + ext);
        std::unique_ptr<TIfo> ifo = Load(source, base + ext);
        ASSERT_TRUE(ifo->GoodIFO());
        // Only these two sources are loaded by a path with the set's number in it; the other two
        // hand over nothing but a stream.
        if (source == sFolder || source == sLowerCase) {
          EXPECT_EQ(ifo->TsIndex(), Ts);
        }
        Check(*ifo);
      }
    }
  }

  // Shared by all tests of the suite: filled in SetUpTestSuite, released in TearDownTestSuite.
  static inline std::string Folder, Log;
  static inline bool Made = false, Missing = false, ImageRead = false;
  static inline dvd_reader_t* Dvd = nullptr;
  static inline TImageTree* Tree = nullptr;
  static inline pugi::xml_document Lsdvd;
};

// Splits the 16-bit code into its two letters, high byte first, so 0x6465 is "de". Code 0 means no
// language and gives an empty string.
std::string LangOf(uint16_t code) {
  if (code == 0) return "";
  return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

// Puts libdvdread's four time bytes back into the big-endian word of the file, so it can be
// compared with a raw GetDWords: 4 seconds with frame_u 0x41 is 0x00000441.
uint32_t Time(const dvd_time_t& t) {
  return (uint32_t{t.hour} << 24) | (uint32_t{t.minute} << 16) | (uint32_t{t.second} << 8) | t.frame_u;
}

// Compares one program chain field by field. The counts are asserted first because they bound the
// loops below on both sides. Title, menu and first-play chains all go through here.
void ExpectSameChain(TPGC_Table& ours, const pgc_t& theirs) {
  ASSERT_EQ(ours.NumberOfPrograms(), theirs.nr_of_programs);
  ASSERT_EQ(ours.NumberOfCells(), theirs.nr_of_cells);
  // The playback time is read raw at byte 4 of the chain, so rate bits and packed decimal digits
  // are compared without any conversion.
  EXPECT_EQ(ours.GetDWords(4), Time(theirs.playback_time));
  EXPECT_EQ(ours.PGCStillTime(), theirs.still_time);
  EXPECT_EQ(ours.NextPGCN(), theirs.next_pgc_nr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(ours.ColorLookupTable(i), theirs.palette[i]) << "palette " << i;
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ours.AudioStreamControl(i), theirs.audio_control[i]);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(ours.SubStreamControl(i), theirs.subp_control[i]);
  for (int p = 0; p < theirs.nr_of_programs; ++p) EXPECT_EQ(ours.PmEntryCellNumber(p), theirs.program_map[p]);
  for (int c = 0; c < theirs.nr_of_cells; ++c) {
    SCOPED_TRACE("cell " + std::to_string(c));
    const cell_playback_t& cp = theirs.cell_playback[c];
    // Cell entries are 24 bytes long with the time at byte 4, so for cell 2 the word lies 2 * 24 +
    // 4 = 52 bytes into the table.
    EXPECT_EQ(ours.GetDWords(ours.OffsetToCellPlaybackInfoTable() + 24 * c + 4), Time(cp.playback_time));
    EXPECT_EQ(ours.CpiBlockType(c), cp.block_type);
    EXPECT_EQ(ours.CpiSeamlessPlayback(c), cp.seamless_play != 0);
    EXPECT_EQ(ours.CpiInterleaved(c), cp.interleaved != 0);
    EXPECT_EQ(ours.CpiScrDiscontinuity(c), cp.stc_discontinuity != 0);
    EXPECT_EQ(ours.CpiCellStillTime(c), cp.still_time);
    EXPECT_EQ(ours.CpiCellCommandNumber(c), cp.cell_cmd_nr);
    EXPECT_EQ(ours.CpiFirstVOBUStartSector(c), cp.first_sector);
    EXPECT_EQ(ours.CpiFirstILVUEndSector(c), cp.first_ilvu_end_sector);
    EXPECT_EQ(ours.CpiLastVOBUStartSector(c), cp.last_vobu_start_sector);
    EXPECT_EQ(ours.CpiLastVOBUEndSector(c), cp.last_sector);
    EXPECT_EQ(ours.CpoVobID(c), theirs.cell_position[c].vob_id_nr);
    EXPECT_EQ(ours.CpoCellID(c), theirs.cell_position[c].cell_nr);
    // The first and the last sector of a cell must lead to the same cell, which checks both edges
    // of the lookup.
    EXPECT_EQ(ours.CellIndexOfSector(cp.first_sector), ours.CellIndexOfSector(cp.last_sector));
  }
  // libdvdread has no command table when the chain has none, and our side then shows offset 0. The
  // commands themselves are compared for the pre and post lists, 8 bytes each; for the cell
  // commands only the number is.
  if (theirs.command_tbl) {
    EXPECT_EQ(ours.CtNumberOfPreCommands(), theirs.command_tbl->nr_of_pre);
    EXPECT_EQ(ours.CtNumberOfPostCommands(), theirs.command_tbl->nr_of_post);
    EXPECT_EQ(ours.CtNumberOfCellCommands(), theirs.command_tbl->nr_of_cell);
    for (int i = 0; i < theirs.command_tbl->nr_of_pre; ++i)
      EXPECT_EQ(std::memcmp(ours.CtPreCommandsbytes(i), theirs.command_tbl->pre_cmds[i].bytes, 8), 0);
    for (int i = 0; i < theirs.command_tbl->nr_of_post; ++i)
      EXPECT_EQ(std::memcmp(ours.CtPostCommandsbytes(i), theirs.command_tbl->post_cmds[i].bytes, 8), 0);
  } else {
    EXPECT_EQ(ours.OffsetToCommand(), 0);
  }
}

// An absent table is a null pointer on one side and Empty() on the other; both must agree before
// any entry is read.
void ExpectSameCells(const TCell_Address_Table& ours, const c_adt_t* theirs) {
  ASSERT_EQ(ours.Empty(), theirs == nullptr);
  if (!theirs) return;
  EXPECT_EQ(ours.NumberOfVOBs(), theirs->nr_of_vobs);
  // The table's header counts VOBs, not cells, so the number of cells follows from the length:
  // last_byte 43 means 44 bytes, less the 8 of the header is 36, and 12 an entry makes 3.
  const int64_t n = (theirs->last_byte + 1 - 8) / 12;
  ASSERT_EQ(ours.NumberOfCells(), n);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(ours.VOBIdn(i), theirs->cell_adr_table[i].vob_id);
    EXPECT_EQ(ours.CellIdn(i), theirs->cell_adr_table[i].cell_id);
    EXPECT_EQ(ours.StartingSectorWithinVOB(i), theirs->cell_adr_table[i].start_sector);
    EXPECT_EQ(ours.EndingSectorWithinVOB(i), theirs->cell_adr_table[i].last_sector);
  }
}

void ExpectSameVobus(const TVOBU_Address_Map& ours, const vobu_admap_t* theirs) {
  ASSERT_EQ(ours.Empty(), theirs == nullptr);
  if (!theirs) return;
  // Here the header is only the 4-byte end address and each entry has 4 bytes: last_byte 23 gives
  // (24 - 4) / 4 = 5 entries.
  const int n = static_cast<int>((theirs->last_byte + 1 - 4) / 4);
  ASSERT_EQ(ours.Count(), n);
  // An empty map would make the last line read entry -1.
  ASSERT_GT(n, 0);
  for (int i = 0; i < n; ++i) EXPECT_EQ(ours.VOBUStartingSectorWithinVob(i), theirs->vobu_start_sectors[i]);
  // The lookup the other way round, tried on the last entry because a search that stops one too
  // early fails there.
  EXPECT_EQ(ours.IndexOf(theirs->vobu_start_sectors[n - 1]), n - 1);
}

// Walks the language units and the menus in each. The manager and the title sets use the same
// table type, so both tests call this for their menus.
void ExpectSameMenus(const TMenu_Program_Chain_Table& ours, const pgci_ut_t* theirs) {
  ASSERT_EQ(ours.Empty(), theirs == nullptr);
  if (!theirs) return;
  ASSERT_EQ(ours.NumberOfLanguageUnits(), theirs->nr_of_lus);
  for (int lu = 0; lu < theirs->nr_of_lus; ++lu) {
    EXPECT_EQ(ours.LanguageCode(lu), LangOf(theirs->lu[lu].lang_code));
    const pgcit_t& it = *theirs->lu[lu].pgcit;
    ASSERT_EQ(ours.NumberOfMenus(lu), it.nr_of_pgci_srp);
    for (int m = 0; m < it.nr_of_pgci_srp; ++m) {
      EXPECT_EQ(ours.VTSM_PGC_Category_menu_mask(lu, m), it.pgci_srp[m].entry_id);
      ExpectSameChain(*ours.VMGM_PGC(lu, m), *it.pgci_srp[m].pgc);
    }
  }
}

// libdvdread keeps one audio and one sub-picture entry of a menu domain: Entries limits the
// entries compared, the counts are compared whole.
void ExpectSameAttributes(const TIFOVideoAttributes& ours, const video_attr_t& video, int audioCount,
                          const audio_attr_t* audio, int subCount, const subp_attr_t* sub, int Entries = 32) {
  // The numeric codes are compared as they are in the file; their texts are checked in
  // TheAuthoredStructure.
  EXPECT_EQ(ours.CodingMode(), video.mpeg_version);
  EXPECT_EQ(ours.Standard(), video.video_format);
  EXPECT_EQ(ours.AspectRatio(), video.display_aspect_ratio);
  EXPECT_EQ(ours.Resolution(), video.picture_size);
  EXPECT_EQ(ours.LetterBoxed(), video.letterboxed != 0);
  EXPECT_EQ(ours.Film(), video.film_mode != 0);
  ASSERT_EQ(ours.NumberOfAudioStreams(), audioCount);
  for (int i = 0; i < std::min(audioCount, Entries); ++i) {
    EXPECT_EQ(ours.AudioCodingMode(i), audio[i].audio_format);
    EXPECT_EQ(ours.AudioMCEPresent(i), audio[i].multichannel_extension != 0);
    EXPECT_EQ(ours.AudioLangSpecified(i), audio[i].lang_type == 1);
    EXPECT_EQ(ours.AudioApplicationMode(i), audio[i].application_mode);
    EXPECT_EQ(ours.AudioQuantization(i), audio[i].quantization);
    EXPECT_EQ(ours.AudioSampleRate(i), audio[i].sample_frequency);
    // The file holds the number of channels less one, and libdvdread leaves it so, while ours
    // returns the real number: 1 there is 2 here.
    EXPECT_EQ(ours.AudioChannelcount(i), audio[i].channels + 1);
    // Without a language the expected value is the empty string for audio, but a single space for
    // sub-pictures below. Code that asks for a missing language has to know both.
    EXPECT_EQ(ours.AudioLanguage(i), audio[i].lang_type == 1 ? LangOf(audio[i].lang_code) : "");
    EXPECT_EQ(ours.AudioCodeExtension(i), audio[i].code_extension);
  }
  ASSERT_EQ(ours.NumberOfsubpicStreams(), subCount);
  for (int i = 0; i < std::min(subCount, Entries); ++i) {
    EXPECT_EQ(ours.SubCodingMode(i), sub[i].code_mode);
    EXPECT_EQ(ours.SubLangSpecified(i), sub[i].type);
    EXPECT_EQ(ours.SubLanguage(i), sub[i].type ? LangOf(sub[i].lang_code) : " ");
    EXPECT_EQ(ours.SubCodeExtension(i), sub[i].code_extension);
  }
}

TEST_F(OutsideDvd, VideoManagerReadsLikeLibdvdread) {
  ifo_handle_t* vmg = ifoOpen(Dvd, 0);
  ASSERT_NE(vmg, nullptr);
  // The reference is opened once from the folder, and each of the eight copies is held against it.
  ForEachCopy(0, [&](TIfo& ifo) {
    EXPECT_FALSE(ifo.VTS());
    // The length is given because the field is a fixed block of characters that need not end in a
    // zero. Ours must return exactly 15 characters.
    EXPECT_EQ(ifo.VMGProviderID(), std::string(vmg->vmgi_mat->provider_identifier, 15));
    EXPECT_EQ(ifo.VMGNumberOfTitleSets(), vmg->vmgi_mat->vmg_nr_of_title_sets);
    EXPECT_EQ(ifo.LastSector(), vmg->vmgi_mat->vmg_last_sector);
    EXPECT_EQ(ifo.LastIfoSector(), vmg->vmgi_mat->vmgi_last_sector);
    EXPECT_EQ(ifo.FP_PGC_Start(), vmg->vmgi_mat->first_play_pgc);
    EXPECT_EQ(ifo.Fps(), vmg->vmgi_mat->vmgm_video_attr.video_format == 1 ? 25 : 30);
    const tt_srpt_t& tt = *vmg->tt_srpt;
    TVMG_PTT_SRPT_Table& titles = ifo.VMG_PTT_SRPT();
    ASSERT_EQ(titles.NumberOfTitles(), tt.nr_of_srpts);
    // Also checked as a plain number, so the test cannot pass on a disc with fewer titles on both
    // sides.
    EXPECT_EQ(titles.NumberOfTitles(), 5);
    for (int i = 0; i < tt.nr_of_srpts; ++i) {
      EXPECT_EQ(titles.NumberOfAngles(i), tt.title[i].nr_of_angles);
      EXPECT_EQ(titles.NumberOfChapters(i), tt.title[i].nr_of_ptts);
      EXPECT_EQ(titles.ParentalManagementMask(i), tt.title[i].parental_id);
      EXPECT_EQ(titles.VideoTitleSetNumber(i), tt.title[i].title_set_nr);
      EXPECT_EQ(titles.TitleNumberWithinVTS(i), tt.title[i].vts_ttn);
      EXPECT_EQ(titles.TitleSetStartingSector(i), tt.title[i].title_set_sector);
    }
    // A chain must be there before ExpectSameChain reads its fields.
    ASSERT_FALSE(ifo.FP_PGC_Table().Empty());
    ExpectSameChain(ifo.FP_PGC_Table(), *vmg->first_play_pgc);
    ExpectSameMenus(ifo.VMGM_PGCI_UT_Table(), vmg->pgci_ut);
    ExpectSameCells(ifo.VMGM_C_ADT_Table(), vmg->menu_c_adt);
    ExpectSameVobus(ifo.VMGM_VOBU_ADMAP_Table(), vmg->menu_vobu_admap);
    ASSERT_NE(vmg->vts_atrt, nullptr);
    ASSERT_EQ(ifo.VMG_VTS_ATRT_Table().NumberOfTitleSets(), vmg->vts_atrt->nr_of_vtss);
    for (int i = 0; i < vmg->vts_atrt->nr_of_vtss; ++i) {
      EXPECT_EQ(ifo.VMG_VTS_ATRT_Table().VTS_ATRT_EndAddress(i), vmg->vts_atrt->vts[i].last_byte);
      EXPECT_EQ(ifo.VMG_VTS_ATRT_Table().VTS_CAT(i), vmg->vts_atrt->vts[i].vts_cat);
    }
    const vmgi_mat_t& m = *vmg->vmgi_mat;
    // The menu attributes are single structs whose address is passed as an array, so Entries must
    // be 1 here; a larger limit would read past them.
    ExpectSameAttributes(ifo.VMG_VOBS_Attributes(), m.vmgm_video_attr, m.nr_of_vmgm_audio_streams,
                         &m.vmgm_audio_attr, m.nr_of_vmgm_subp_streams, &m.vmgm_subp_attr, 1);
  });
  ifoClose(vmg);
}

TEST_F(OutsideDvd, TitleSetsReadLikeLibdvdread) {
  for (int ts = 1; ts <= 2; ++ts) {
    SCOPED_TRACE("title set " + std::to_string(ts));
    ifo_handle_t* vts = ifoOpen(Dvd, ts);
    ASSERT_NE(vts, nullptr);
    ForEachCopy(ts, [&](TIfo& ifo) {
      EXPECT_TRUE(ifo.VTS());
      // Title set 1 is PAL and title set 2 NTSC; the model counts NTSC in whole 30 frames.
      EXPECT_EQ(ifo.Fps(), ts == 1 ? 25 : 30);
      const vtsi_mat_t& m = *vts->vtsi_mat;
      EXPECT_EQ(ifo.LastSector(), m.vts_last_sector);
      EXPECT_EQ(ifo.StartSectorOfTitleVob(), m.vtstt_vobs);
      // The title domain has full arrays of attributes, so the default limit of 32 applies, unlike
      // the menu call after it.
      ExpectSameAttributes(ifo.VTS_VOBS_Attributes(), m.vts_video_attr, m.nr_of_vts_audio_streams, m.vts_audio_attr,
                           m.nr_of_vts_subp_streams, m.vts_subp_attr);
      ExpectSameAttributes(ifo.VTSM_VOBS_Attributes(), m.vtsm_video_attr, m.nr_of_vtsm_audio_streams,
                           &m.vtsm_audio_attr, m.nr_of_vtsm_subp_streams, &m.vtsm_subp_attr, 1);
      const pgcit_t& pgcit = *vts->vts_pgcit;
      ASSERT_EQ(ifo.VTS_PGCI_Table().Count(), pgcit.nr_of_pgci_srp);
      for (int i = 0; i < pgcit.nr_of_pgci_srp; ++i) {
        SCOPED_TRACE("chain " + std::to_string(i));
        // Only the entry byte is compared. The mask on our side drops the low 24 bits, which hold
        // the block bits and the parental mask.
        const uint32_t category = (uint32_t{pgcit.pgci_srp[i].entry_id} << 24);
        EXPECT_EQ(ifo.VTS_PGCI_Table().PGCCategory(i) & 0xFF000000u, category);
        ExpectSameChain(*ifo.VTS_PGCI_Table().VTS_PGC(i), *pgcit.pgci_srp[i].pgc);
      }
      // Chapters: our running index over every title's list.
      const vts_ptt_srpt_t& ptt = *vts->vts_ptt_srpt;
      ASSERT_EQ(ifo.VTS_PTT_SRPT().NumberOfTitles(), ptt.nr_of_srpts);
      // Runs on over the titles, as our table does: if the first title has two chapters, the first
      // chapter of the second is entry 2. At the end it must equal NumberOfParts().
      int k = 0;
      for (int t = 0; t < ptt.nr_of_srpts; ++t) {
        EXPECT_EQ(ifo.VTS_PTT_SRPT().OffsetToPTTForTitle(t), ptt.ttu_offset[t]);
        for (int c = 0; c < ptt.title[t].nr_of_ptts; ++c, ++k) {
          EXPECT_EQ(ifo.VTS_PTT_SRPT().PGCN(k), ptt.title[t].ptt[c].pgcn);
          EXPECT_EQ(ifo.VTS_PTT_SRPT().PGN(k), ptt.title[t].ptt[c].pgn);
        }
      }
      EXPECT_EQ(ifo.VTS_PTT_SRPT().NumberOfParts(), k);
      ExpectSameCells(ifo.VTS_C_ADT_Table(), vts->vts_c_adt);
      ExpectSameVobus(ifo.VTS_VOBU_ADMAP_Table(), vts->vts_vobu_admap);
      ExpectSameCells(ifo.VTSM_C_ADT_Table(), vts->menu_c_adt);
      ExpectSameVobus(ifo.VTSM_VOBU_ADMAP_Table(), vts->menu_vobu_admap);
      ExpectSameMenus(ifo.VTSM_PGCI_UT_Table(), vts->pgci_ut);
      // The time map is not optional here: each title set of this disc has to have one.
      ASSERT_NE(vts->vts_tmapt, nullptr);
      const TTime_Map& map = ifo.VTS_TMAPTI_Table();
      ASSERT_EQ(map.NumberOfProgramChains(), vts->vts_tmapt->nr_of_tmaps);
      for (int p = 0; p < vts->vts_tmapt->nr_of_tmaps; ++p) {
        const vts_tmap_t& tm = vts->vts_tmapt->tmap[p];
        EXPECT_EQ(map.TimeUnit(p), tm.tmu);
        ASSERT_EQ(map.NumberOfEntries(p), tm.nr_of_entries);
        for (int e = 0; e < tm.nr_of_entries; ++e) {
          // An entry has the discontinuity in its top bit and the sector in the other 31:
          // 0x80000123 is sector 0x123 with a discontinuity.
          EXPECT_EQ(map.SectorOffsetOfNearestVOBU(p, e), tm.map_ent[e] & 0x7FFFFFFF);
          EXPECT_EQ(map.Discontinuity(p, e), (tm.map_ent[e] >> 31) != 0);
        }
      }
    });
    ifoClose(vts);
  }
}

// What the authoring asked for is what the files say.
TEST_F(OutsideDvd, TheAuthoredStructure) {
  // The expected values below are written out by hand, so this test still catches a mistake that
  // our reading and libdvdread's would share.
  std::unique_ptr<TIfo> pal = Load(sFolder, "VTS_01_0.IFO");
  std::unique_ptr<TIfo> ntsc = Load(sFolder, "VTS_02_0.IFO");
  const TIFOVideoAttributes& pa = pal->VTS_VOBS_Attributes();
  EXPECT_EQ(pa.StandardAsString(), "PAL");
  EXPECT_EQ(pa.AspectRatioAsString(), "16:9");
  EXPECT_EQ(pa.ResolutionAsString(), "720x576 (PAL)");
  ASSERT_EQ(pa.NumberOfAudioStreams(), 2);
  EXPECT_EQ(pa.AudioCodingModeAsText(0), "Dolby AC3");
  EXPECT_EQ(pa.AudioLanguage(0), "en");
  EXPECT_EQ(pa.AudioLanguage(1), "fr");
  EXPECT_EQ(pa.AudioChannelcount(0), 1);
  EXPECT_EQ(pa.AudioChannelcount(1), 2);
  EXPECT_EQ(pa.AudioSampleRateAsText(1), "48Ksps");
  ASSERT_EQ(pa.NumberOfsubpicStreams(), 1);
  EXPECT_EQ(pa.SubLanguage(0), "de");
  const TIFOVideoAttributes& na = ntsc->VTS_VOBS_Attributes();
  EXPECT_EQ(na.ResolutionAsString(), "720x480 (NTSC)");
  EXPECT_EQ(na.AspectRatioAsString(), "4:3");
  EXPECT_EQ(na.AudioLanguage(1), "es");
  // Title set 1: three chains, the first with a still cell of 3 s, the third playing the
  // first's clip again (same sectors).
  TTitle_Program_Chain_Table& chains = pal->VTS_PGCI_Table();
  ASSERT_EQ(chains.Count(), 3);
  TPGC_Table& first = *chains.VTS_PGC(0);
  TPGC_Table& third = *chains.VTS_PGC(2);
  EXPECT_EQ(first.NumberOfPrograms(), 2);
  // Looks the still cell up instead of naming its index, since the author program decides how the
  // cells are laid out. The value -1 means there is none, and the ASSERT stops before it is used
  // as an index.
  int still = -1;
  for (int c = 0; c < first.NumberOfCells(); ++c)
    if (first.CpiCellStillTime(c) != 0) still = c;
  ASSERT_GE(still, 0);
  EXPECT_EQ(first.CpiCellStillTime(still), 3);
  ASSERT_EQ(third.NumberOfCells(), 2);
  // The same first and last sector show that the third chain points at the first one's video and
  // has no copy of its own.
  EXPECT_EQ(third.CpiFirstVOBUStartSector(0), first.CpiFirstVOBUStartSector(0));
  EXPECT_EQ(third.CpiLastVOBUEndSector(1), first.CpiLastVOBUEndSector(1));
  // Four seconds and one frame, 101 frames at 25 a second.
  EXPECT_EQ(first.PlaybackTimeAsText(), "00:00:04.01 / (25 fps)");
  // The sub-picture palette spumux wrote.
  EXPECT_EQ(first.ColorLookupTable(0), 0x0052F05Au);
  // Red is in the low byte of the result. The entry above holds Y 82, Cr 240 and Cb 90, and with
  // the usual BT.601 factors red is 1.164 * 66 + 1.596 * 112, just over 255, green about 0.6 and
  // blue about 0.1.
  EXPECT_EQ(first.CLUTAsRGB(0), 0x0001FFu);  // red, with green 1 from the rounding of the table's factors
  EXPECT_EQ(first.CLUTAsRGB(1), 0xFFFFFFu);
  ASSERT_EQ(ntsc->VTS_PGCI_Table().Count(), 2);
  EXPECT_EQ(ntsc->VTS_PGCI_Table().VTS_PGC(0)->Fps(), 30);
  EXPECT_FALSE(pal->VTSM_PGCI_UT_Table().Empty());
}

// Every title lsdvd lists, with its attributes, chapters, cells, streams and palette.
TEST_F(OutsideDvd, TitlesAreWhatLsdvdLists) {
  for (ESource source : {sFolder, sLowerCase, sImage}) {
    SCOPED_TRACE(kSourceNames[source]);
    std::unique_ptr<TIfo> vmg = Load(source, "VIDEO_TS.IFO");
    ASSERT_TRUE(vmg->GoodIFO());
    // The first place stays empty so that the title set number from the manager can be the index.
    // The ASSERT on ts below keeps that null from being used.
    std::unique_ptr<TIfo> sets[3] = {nullptr, Load(source, "VTS_01_0.IFO"), Load(source, "VTS_02_0.IFO")};
    // Counts lsdvd's tracks, which come in the order of the manager's titles, so it is also the
    // zero-based title index.
    int index = 0;
    for (pugi::xml_node track : Lsdvd.child("lsdvd").children("track")) {
      SCOPED_TRACE("track " + std::to_string(index + 1));
      ASSERT_LT(index, vmg->VMG_PTT_SRPT().NumberOfTitles());
      const int ts = vmg->VMG_PTT_SRPT().VideoTitleSetNumber(index);
      const int ttn = vmg->VMG_PTT_SRPT().TitleNumberWithinVTS(index);
      EXPECT_EQ(ts, track.child("vts").text().as_int());
      EXPECT_EQ(ttn, track.child("ttn").text().as_int());
      EXPECT_EQ(vmg->VMG_PTT_SRPT().NumberOfAngles(index), track.child("angles").text().as_int());
      ASSERT_TRUE(ts == 1 || ts == 2);
      TIfo& vts = *sets[ts];
      const TIFOVideoAttributes& a = vts.VTS_VOBS_Attributes();
      EXPECT_EQ(a.StandardAsString(), track.child_value("format"));
      // lsdvd gives the true NTSC rate, so the text is chosen by the standard; Fps() would say 30.
      EXPECT_EQ(std::string(track.child_value("fps")), a.Standard() == 1 ? "25.00" : "29.97");
      EXPECT_EQ(a.Width(), track.child("width").text().as_int());
      EXPECT_EQ(a.Height(), track.child("height").text().as_int());
      EXPECT_EQ(std::string(track.child_value("aspect")), a.AspectRatio() == 3 ? "16/9" : "4/3");
      // The title's chain: the first chapter's.
      int k = 0;
      // Finds the title's first entry in the set's running chapter list by adding the chapters of
      // the titles before it. This needs the titles of a set to follow each other in the manager:
      // for index 4 with ttn 2 it adds the chapters of title index 3.
      for (int t = 0; t < ttn - 1; ++t) k += vmg->VMG_PTT_SRPT().NumberOfChapters(index - (ttn - 1) + t);
      // Chain numbers in the file start at 1, the table's index at 0.
      TPGC_Table& pgc = *vts.VTS_PGCI_Table().VTS_PGC(vts.VTS_PTT_SRPT().PGCN(k) - 1);
      const double tolerance = 0.002;  // lsdvd counts NTSC frames at 29.97
      // PlaybackTimeAsTime() is a fraction of a day, so 86400 makes seconds of it.
      EXPECT_NEAR(pgc.PlaybackTimeAsTime() * 86400, track.child("length").text().as_double(), tolerance);
      int palette = 0;
      for (pugi::xml_node color : track.child("palette").children("color"))
        EXPECT_EQ(pgc.ColorLookupTable(palette++), std::stoul(color.text().get(), nullptr, 16));
      // Fails when lsdvd lists fewer colours than the 16 of a chain, which the loop above would
      // not notice.
      EXPECT_EQ(palette, 16);
      int audio = 0;
      for (pugi::xml_node n : track.children("audio")) {
        EXPECT_EQ(a.AudioLanguage(audio), n.child_value("langcode"));
        // The other branch gives a word lsdvd does not use for a format here, so a stream that is
        // not AC-3 makes the check fail.
        EXPECT_EQ(a.AudioCodingMode(audio) == 0 ? "ac3" : "other", std::string(n.child_value("format")));
        EXPECT_EQ(a.AudioSampleRate(audio) == 0 ? 48000 : 96000, n.child("frequency").text().as_int());
        EXPECT_EQ(a.AudioQuantizationAsText(audio), a.AudioQuantization(audio) == 3 ? "DRC" : "?");
        EXPECT_EQ(std::string(n.child_value("quantization")), "drc");
        EXPECT_EQ(a.AudioChannelcount(audio), n.child("channels").text().as_int());
        ++audio;
      }
      EXPECT_EQ(audio, a.NumberOfAudioStreams());
      // lsdvd lists the sub-picture streams that the chain makes available.
      std::vector<std::string> subs, listed;
      // The set declares streams that a chain may leave out, so ours are filtered by the chain
      // before the two lists are compared, in order and in length.
      for (int i = 0; i < a.NumberOfsubpicStreams(); ++i)
        if (pgc.SscStreamAvailable(i)) subs.push_back(a.SubLanguage(i));
      for (pugi::xml_node n : track.children("subp")) listed.push_back(n.child_value("langcode"));
      EXPECT_EQ(subs, listed);
      int chapter = 0;
      for (pugi::xml_node n : track.children("chapter")) {
        const int entry = pgc.PmEntryCellNumber(chapter);
        EXPECT_EQ(entry, n.child("startcell").text().as_int());
        // Cell numbers start at 1. The last chapter has no successor, so it ends one past the last
        // cell: with entries 1 and 3 in a chain of four cells, the chapters span 1 to 3 and 3 to
        // 5. CellStartTimeAsAvTimeStamp must therefore accept the number of cells as an index and
        // give the chain's end.
        const int next = chapter + 1 < pgc.NumberOfPrograms() ? pgc.PmEntryCellNumber(chapter + 1) : pgc.NumberOfCells() + 1;
        // The time stamps are in microseconds; the difference of two cell starts, divided by 1e6,
        // is the chapter's length.
        const double seconds =
            (pgc.CellStartTimeAsAvTimeStamp(next - 1) - pgc.CellStartTimeAsAvTimeStamp(entry - 1)) / 1e6;
        EXPECT_NEAR(seconds, n.child("length").text().as_double(), tolerance) << "chapter " << chapter;
        ++chapter;
      }
      EXPECT_EQ(chapter, pgc.NumberOfPrograms());
      int cell = 0;
      for (pugi::xml_node n : track.children("cell")) {
        EXPECT_NEAR(pgc.CellPlaybackTimeAsAVTimeStamp(cell) / 1e6, n.child("length").text().as_double(), tolerance);
        ++cell;
      }
      EXPECT_EQ(cell, pgc.NumberOfCells());
      ++index;
    }
    // The loop follows lsdvd's list, so this is what catches titles that only our side has.
    EXPECT_EQ(index, vmg->VMG_PTT_SRPT().NumberOfTitles());
  }
}

TEST_F(OutsideDvd, VobsOfTheSetInEitherCase) {
  for (ESource source : {sFolder, sLowerCase}) {
    SCOPED_TRACE(kSourceNames[source]);
    const std::string dir = source == sFolder ? Folder + "/dvd/VIDEO_TS/" : Folder + "/lower/video_ts/";
    // Gives the name in the spelling the directory uses, which matters on a file system that tells
    // the cases apart.
    const auto name = [&](const std::string& n) { return dir + (source == sFolder ? n : Lower(n)); };
    std::unique_ptr<TIfo> ifo = Load(source, "VTS_01_0.IFO");
    // The menu VOB and the one title VOB of the set.
    const int64_t vobs = fs::file_size(name("VTS_01_0.VOB")) + fs::file_size(name("VTS_01_1.VOB"));
    // The information file counts twice, once for itself and once for its backup of the same size.
    EXPECT_EQ(ifo->TotalDomainSectorSize(dir), vobs / 2048 + 2 * fs::file_size(name("VTS_01_0.IFO")) / 2048);
    // The second cell's first sector read through the set's title VOBs.
    TPGC_Table& pgc = *ifo->VTS_PGCI_Table().VTS_PGC(0);
    // A sector counted from the start of the title VOBs, so in VTS_01_1.VOB it lies at sector *
    // 2048. The menu VOB is not part of the count.
    const uint32_t sector = pgc.CpiFirstVOBUStartSector(1);
    std::vector<uint8_t> ours(2048), file(2048);
    ASSERT_EQ(ifo->ReadVOB(static_cast<int32_t>(sector), ours.data(), 2048), 2048);
    // Reads the same sector straight from the file, without any of our code, as the value to
    // compare with.
    std::ifstream(name("VTS_01_1.VOB"), std::ios::binary)
        .seekg(int64_t{sector} * 2048)
        .read(reinterpret_cast<char*>(file.data()), 2048);
    EXPECT_EQ(ours, file);
    EXPECT_EQ(ours[3], 0xBA);  // a pack header
    // The VOBU at a time: the map entry of index trunc(t / 0.48).
    const TVOBU_Address_Map& map = ifo->VTS_VOBU_ADMAP_Table();
    // Times are fractions of a day, so this asks for second 1: 1 / 0.48 is 2.08, which is entry 2.
    // The minimum keeps the index valid in a map of fewer than three entries.
    EXPECT_EQ(ifo->VobuSectorAtTime(false, 1.0 / 86400), map.VOBUStartingSectorWithinVob(std::min(2, map.Count() - 1)));
    // The estimate takes each VOBU as 0.48 seconds long, so 10 of them would be 4.8 seconds.
    EXPECT_NEAR(ifo->RoughtDuration() * 86400, map.Count() * 0.48, 1e-9);
  }
}

// Damaged copies of every information file of the disc. Each ends refused with one error
// record and no read outside the file (the sanitizer build checks that), except the end
// addresses of the program-chain tables, which may be smaller than their chains: those are
// kept and the file loads.
struct TTablePlace {
  const char* name;
  // Refers into the TIfo given to Places, so that object has to outlive the list.
  TIfoPart& part;
  int64_t endAt;    // of the end address in the table, -1 for none
  int64_t countAt;  // of the 16-bit count that sizes the table, -1 for none
  // Whether the file still loads when the end address is set to 0, as it does for the
  // program-chain tables.
  bool smallEndKept;
};

// Lists the tables of the file's own kind with the places to damage. Most have their count at byte
// 0 and the end address at byte 4. The VOBU maps begin with the end address, and the first-play
// chain has neither. The cell tables get -1 as count place because their number of VOBs does not
// give their size.
std::vector<TTablePlace> Places(TIfo& ifo) {
  if (ifo.VTS())
    return {{"VTS_PTT_SRPT", ifo.VTS_PTT_SRPT(), 4, 0, false},
            {"VTS_PGCI", ifo.VTS_PGCI_Table(), 4, 0, true},
            {"VTSM_PGCI_UT", ifo.VTSM_PGCI_UT_Table(), 4, 0, true},
            {"VTS_TMAPTI", ifo.VTS_TMAPTI_Table(), 4, 0, false},
            {"VTSM_C_ADT", ifo.VTSM_C_ADT_Table(), 4, -1, false},
            {"VTSM_VOBU_ADMAP", ifo.VTSM_VOBU_ADMAP_Table(), 0, -1, false},
            {"VTS_C_ADT", ifo.VTS_C_ADT_Table(), 4, -1, false},
            {"VTS_VOBU_ADMAP", ifo.VTS_VOBU_ADMAP_Table(), 0, -1, false}};
  return {{"VMG_PTT_SRPT", ifo.VMG_PTT_SRPT(), 4, 0, false},
          {"FP_PGC", ifo.FP_PGC_Table(), -1, -1, false},
          {"VMGM_PGCI_UT", ifo.VMGM_PGCI_UT_Table(), 4, 0, true},
          {"VMG_VTS_ATRT", ifo.VMG_VTS_ATRT_Table(), 4, 0, false},
          {"VMGM_C_ADT", ifo.VMGM_C_ADT_Table(), 4, -1, false},
          {"VMGM_VOBU_ADMAP", ifo.VMGM_VOBU_ADMAP_Table(), 0, -1, false}};
}

// One damaged file: what was done to it, its bytes, and whether it is still expected to load.
struct TDamage {
  std::string what;
  std::vector<uint8_t> bytes;
  bool loads = false;
};

// Writes the low width bytes of v in big-endian order, as the format has them: 0x00200001 over 4
// bytes is 00 20 00 01. It does not check the range, so at + width must lie inside the buffer.
void Put(std::vector<uint8_t>& b, int64_t at, uint32_t v, int width) {
  for (int i = 0; i < width; ++i) b[static_cast<size_t>(at + i)] = static_cast<uint8_t>(v >> (8 * (width - 1 - i)));
}

// Loads the good file once to learn where its tables are, then makes each case from a fresh copy,
// so that a file carries exactly one damage.
std::vector<TDamage> DamagedCopies(const std::vector<uint8_t>& good) {
  TMemoryStream s(good);
  TIfo ifo;
  ifo.LoadFromStream(s);
  std::vector<TDamage> out;
  // Runs the damage before it returns, which is why the callers' lambdas may capture their loop
  // variables by reference.
  const auto add = [&](std::string what, const std::function<void(std::vector<uint8_t>&)>& damage, bool loads = false) {
    TDamage d{std::move(what), good, loads};
    damage(d.bytes);
    out.push_back(std::move(d));
  };
  // The file's size is the first byte offset outside it, and divided by 2048 the first sector
  // outside.
  const uint32_t past = static_cast<uint32_t>(good.size());
  add("cut at 1024", [](auto& b) { b.resize(1024); });
  // Sector pointers, and the first-play chain's byte offset.
  const std::vector<int64_t> pointers = ifo.VTS() ? std::vector<int64_t>{0xC8, 0xCC, 0xD0, 0xD4, 0xD8, 0xDC, 0xE0, 0xE4}
                                                  : std::vector<int64_t>{0x84, 0xC4, 0xC8, 0xCC, 0xD0, 0xD4, 0xD8, 0xDC};
  // Three values for each pointer. 0x00200001 * 2048 is 0x100000800, which 32-bit arithmetic would
  // cut to 0x800, a place inside the file. The third is just past the end, in bytes for the
  // first-play chain at 0x84 and in sectors for the others.
  for (int64_t at : pointers)
    for (uint32_t v : {0xFFFFFFFFu, 0x00200001u, at == 0x84 ? past : past / 2048})
      add(Format("pointer at 0x%x set to %.8x", {at, v}), [&](auto& b) { Put(b, at, v, 4); });
  // The stream counts of the attribute blocks.
  for (int64_t at : ifo.VTS() ? std::vector<int64_t>{0x102, 0x154, 0x202, 0x254} : std::vector<int64_t>{0x102, 0x154})
    for (uint32_t v : {0xFFFFu, 33u})
      add(Format("stream count at 0x%x set to %d", {at, v}), [&](auto& b) { Put(b, at, v, 2); });
  for (const TTablePlace& t : Places(ifo)) {
    // A table the disc does not have offers no place to damage.
    if (t.part.Empty()) continue;
    // The table's offset in the file, which is where it lies in the copies as well.
    const int64_t base = t.part.TableBase() - ifo.TableBase();
    // The end address is that of the last byte, hence the 1. The first-play chain has none, so 236
    // bytes are taken and the cut in the middle falls 118 bytes into it.
    const int64_t used = t.endAt >= 0 ? int64_t{t.part.GetDWords(t.endAt)} + 1 : 236;
    // Leaves at most the header, so the table announces entries that the file no longer has.
    add(Format("%s cut after 8 bytes", {t.name}), [&](auto& b) { b.resize(static_cast<size_t>(base + 8)); });
    add(Format("%s cut in its middle", {t.name}), [&](auto& b) { b.resize(static_cast<size_t>(base + used / 2)); });
    // Both counts have the top bit set: far too many entries when read as unsigned, negative (-1
    // and -32767) when read as signed.
    if (t.countAt >= 0)
      for (uint32_t v : {0xFFFFu, 0x8001u})
        add(Format("%s count set to %d", {t.name, v}), [&](auto& b) { Put(b, base + t.countAt, v, 2); });
    if (t.endAt >= 0) {
      // 0xFFFFFFFF is the value whose length, one more, wraps to 0 in 32 bits; the other two point
      // past the end of the table's data.
      for (uint32_t v : {0xFFFFFFFFu, 0x00200001u, past})
        add(Format("%s end address set to %.8x", {t.name, v}), [&](auto& b) { Put(b, base + t.endAt, v, 4); });
      add(Format("%s end address set to 0", {t.name}), [&](auto& b) { Put(b, base + t.endAt, 0, 4); },
          t.smallEndKept);
    }
  }
  return out;
}

TEST_F(OutsideDvd, DamagedCopiesAreRefusedWithOneRecord) {
  int cases = 0;
  for (const char* name : {"VIDEO_TS.IFO", "VIDEO_TS.BUP", "VTS_01_0.IFO", "VTS_01_0.BUP", "VTS_02_0.IFO"}) {
    std::ifstream in(Folder + "/dvd/VIDEO_TS/" + name, std::ios::binary);
    const std::vector<uint8_t> good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const TDamage& d : DamagedCopies(good)) {
      SCOPED_TRACE(std::string(name) + ": " + d.what);
      // A new capture for each case, so the single record asserted below can only come from this
      // load.
      test::TLogCapture log;
      TMemoryStream s(d.bytes);
      TIfo ifo;
      const int32_t result = ifo.LoadFromStream(s);
      ++cases;
      // The copies that are kept must load without a word in the log, and the checks for a refusal
      // do not apply to them.
      if (d.loads) {
        EXPECT_TRUE(ifo.GoodIFO());
        EXPECT_TRUE(log.Records.empty());
        continue;
      }
      EXPECT_FALSE(ifo.GoodIFO());
      // Exactly one record: neither a silent refusal nor a trail of follow-up errors from the
      // tables behind the damaged one.
      ASSERT_EQ(log.Records.size(), 1u);
      EXPECT_EQ(log.Records[0].first, LK_ERROR);
      EXPECT_NE(log.Records[0].second.find("refused"), std::string::npos) << log.Records[0].second;
      if (ifo.DummyIfo()) {
        EXPECT_EQ(result, 0);
      }
    }
  }
  // Guards the generator: if the tables came out empty, few cases would be made and the loop would
  // pass having tested little.
  EXPECT_GT(cases, 200);
}

}  // namespace
}  // namespace zel
