// Structures generated from title models: what the demultiplexer opens for one title or play
// item, the edge cases of generation, and generated discs saved and listed by libbluray's
// bd_list_titles as the discs they came from.

#include "bluray/hd_struct_generation.h"

#include <gtest/gtest.h>

#include <libbluray/log_control.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bluray/dscr_hd_list.h"
#include "bluray/hd_structure.h"
#include "bluray/hd_vs_controller.h"
#include "bluray/vsc_hd_playlist.h"
#include "support/disc_table_maker.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using test::TPlaylistSpec;

// One clip is made for the whole suite, and each disc is written from it. Tests are kept apart
// only by their folder names under dir_, so a new test needs a name not yet taken.
class StructureGeneration : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Silences libbluray in this process only; bd_list_titles runs as a process of its own.
    bd_set_debug_mask(0);
    dir_ = new fs::path(fs::temp_directory_path() / "zel_hd_generation");
    // Clears what an earlier run left behind, for instance one with KEEP set, so that no old disc
    // file mixes with the new ones.
    fs::remove_all(*dir_);
    fs::create_directories(*dir_);
    const fs::path file = *dir_ / "clip.ts";
    // A failed ASSERT leaves this function at once, with clip_ still null; deleting it in
    // TearDownTestSuite is then harmless.
    ASSERT_TRUE(test::MakeClip(file, 1)) << "ffmpeg must be installed";
    clip_ = new test::TClipFacts(test::ProbeClip(file, "00001", "eng"));
  }
  static void TearDownTestSuite() {
    // Setting KEEP in the environment leaves the discs on disk for a look after the run.
    if (!getenv("KEEP")) fs::remove_all(*dir_);
    delete dir_;
    delete clip_;
  }

  // Writes the disc and fills model from it (appending to what the model holds).
  static void Load(const fs::path& folder, const std::vector<TPlaylistSpec>& playlists,
                   THdVsController& model, bool avchd = false) {
    test::WriteTableDisc(folder, *clip_, playlists, avchd);
    // The structure ends with this function, so the model must hold by itself whatever a later
    // generation takes from it, such as the path of the disc in OriginalStructurePath.
    std::unique_ptr<THdStructure> s = THdStructure::CreateSpecializedStructureHD(folder.string());
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->Load(2, 1), 0);
    s->AssignToController(model);
    // With an intro asked for, generation fails with hdgIntroMissing where the intro's clip is not
    // installed, as the last block of EdgeCases shows.
    model.IsAddIntro = false;
  }

  static std::string Listing(const fs::path& folder) {
    // Only the lines with a duration are kept, one for each title, so the listings of two folders
    // compare as plain strings. A tool that fails to start yields an empty string.
    std::istringstream all(
        test::RunCommand("bd_list_titles -a -l " + test::Quote(folder.string()) + " 2>/dev/null"));
    std::string line, out;
    while (std::getline(all, line))
      if (line.find("duration:") != std::string::npos) out += line + "\n";
    return out;
  }

  // Both are created in SetUpTestSuite and deleted in TearDownTestSuite; no test may replace or
  // free them.
  static fs::path* dir_;
  static test::TClipFacts* clip_;
};
fs::path* StructureGeneration::dir_ = nullptr;
test::TClipFacts* StructureGeneration::clip_ = nullptr;

// Three playlists with one, three and one play items. The first number of an item is its clip:
// clips 1 and 3 are each used by two playlists, so five play items need only three clips.
const std::vector<TPlaylistSpec> kMovie{
    {0, {{1, 600}}}, {1, {{2, 120}, {3, 60, 5}, {1, 30, 5}}}, {2, {{3, 45}}}};

TEST_F(StructureGeneration, GeneratedDiscsAreListedAsTheirSources) {
  for (bool avchd : {false, true}) {
    SCOPED_TRACE(avchd ? "AVCHD" : "Blu-ray");
    // The extra folder level gives each variant a parent of its own, where the generated disc and
    // the Blu-ray copy are placed beside the source.
    const fs::path source = *dir_ / (avchd ? "listed_avchd" : "listed") / "source";
    THdVsController model;
    Load(source, kMovie, model, avchd);
    TAVCHD generated("");
    ASSERT_EQ(GenerateHdStructure(model, generated), 0);
    ASSERT_EQ(generated.PlayLists().Count(), 3);
    // A clip shared by several play items must be generated once, not once for each use.
    EXPECT_EQ(generated.ClipInf().Count(), 3);
    const fs::path out = source.parent_path() / "generated";
    generated.SetOutExtSize(otBDMVCompliant);
    ASSERT_EQ(generated.Save(out.string()), 0);
    const fs::path root = out / "ROOT";  // the saved tree's disc root
    if (avchd) {
      // The generated tree is a Blu-ray one: its listing is the Blu-ray copy's.
      const fs::path bluray = source.parent_path() / "bluray";
      test::WriteTableDisc(bluray, *clip_, kMovie, false);
      EXPECT_EQ(Listing(root), Listing(bluray));
    } else {
      EXPECT_EQ(Listing(root), Listing(source));
    }
    // Two empty listings would also be equal, so this makes sure that the tool really listed the
    // title of three play items.
    EXPECT_NE(Listing(root).find("clips:   3"), std::string::npos) << Listing(root);
    // And it loads again as the same titles.
    std::unique_ptr<THdStructure> again = THdStructure::CreateSpecializedStructureHD(root.string());
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(again->Load(2, 1), 0);
    THdVsController reloaded;
    again->AssignToController(reloaded);
    ASSERT_EQ(reloaded.Playlists().Count(), 3);
    for (int i = 0; i < 3; ++i) {
      // Durations and item counts are compared with the model the disc was generated from, which
      // closes the circle from model to disc and back.
      EXPECT_EQ(reloaded.Playlists().Item(i)->Duration(), model.Playlists().Item(i)->Duration());
      EXPECT_EQ(reloaded.Playlists().Item(i)->PlayItems.Count(),
                model.Playlists().Item(i)->PlayItems.Count());
    }
  }
}

// CreateHdStructForDemuxer cuts one title or one play item out of a model. The second title is
// used because its clips come in another order than the model's, which shows whether clip names
// follow the model or the title.
TEST_F(StructureGeneration, TheDemuxerGetsOneTitleOrOnePlayItem) {
  THdVsController model;
  Load(*dir_ / "demux", kMovie, model);
  const TVscHdPlaylist* title = model.Playlists().Item(1);
  std::string origin;
  std::shared_ptr<THdStructure> s = CreateHdStructForDemuxer(title, origin);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->PlayLists().Count(), 1);
  const THDPlayItemCollection& items = s->PlayLists().Item(0)->blkPlayList().PlayItems;
  ASSERT_EQ(items.Count(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(items.Items(i)->InTime, title->PlayItems.Item(i)->inTime);
    EXPECT_EQ(items.Items(i)->OutTime, title->PlayItems.Item(i)->outTime);
  }
  // Its three clips, named in the model's order of clips (the first title's clip first).
  ASSERT_EQ(s->ClipInf().Count(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s->ClipInf().GetItem(i)->ClipInfFileName(), test::Number5(i));
  // The model's clips are numbered from 0 in the order 1, 2, 3. This title plays 2, 3, 1, so its
  // items refer to 00001, 00002 and 00000.
  EXPECT_EQ(items.Items(0)->ClipinformationFileName, "00001");
  EXPECT_EQ(items.Items(2)->ClipinformationFileName, "00000");
  // The origin handed back is the disc path of the title's first play item.
  EXPECT_EQ(origin, title->PlayItems.Item(0)->OriginalStructurePath);
  EXPECT_FALSE(origin.empty());
  // The source model is left as it was.
  EXPECT_EQ(model.Playlists().Count(), 3);
  // The structure holds the second title alone, yet the first must not have been switched off in
  // the caller's model to get there.
  EXPECT_EQ(model.Playlists().Item(0)->GetEnabled(), hdcsYes);

  // One play item of it.
  s = CreateHdStructForDemuxer(title->PlayItems.Item(1), origin);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->PlayLists().Count(), 1);
  ASSERT_EQ(s->PlayLists().Item(0)->blkPlayList().PlayItems.Count(), 1);
  EXPECT_EQ(s->PlayLists().Item(0)->blkPlayList().PlayItems.Items(0)->InTime,
            title->PlayItems.Item(1)->inTime);
  // Clips that the chosen play item does not use are left out.
  EXPECT_EQ(s->ClipInf().Count(), 1);

  // A disabled title is played when asked to be.
  model.Playlists().Item(2)->SetEnabled(hdcsNo);
  // Without the third argument the title's own state counts, and a disabled one gives null;
  // hdcsYes overrides that state.
  EXPECT_EQ(CreateHdStructForDemuxer(model.Playlists().Item(2), origin), nullptr);
  EXPECT_NE(CreateHdStructForDemuxer(model.Playlists().Item(2), origin, hdcsYes), nullptr);
  // Nothing to play: other objects and holders.
  EXPECT_EQ(CreateHdStructForDemuxer(&model, origin), nullptr);
  // A chapter lies below a play item and cannot be played alone, so it gives null just as the
  // whole model does.
  EXPECT_EQ(CreateHdStructForDemuxer(title->PlayItems.Item(0)->Chapters.Item(0), origin), nullptr);
  TDscrHdPlaylistWrapper holder(0);
  holder.MakeHolder();
  EXPECT_EQ(CreateHdStructForDemuxer(&holder, origin), nullptr);
}

TEST_F(StructureGeneration, EdgeCases) {
  {
    SCOPED_TRACE("a disabled play item is left out");
    THdVsController model;
    Load(*dir_ / "edge_item", kMovie, model);
    model.Playlists().Item(0)->SetEnabled(hdcsNo);
    model.Playlists().Item(2)->SetEnabled(hdcsNo);
    // Of the three titles only the second stays enabled, and it loses its middle item.
    model.Playlists().Item(1)->PlayItems.Item(1)->SetEnabled(hdcsNo);
    TAVCHD s("");
    ASSERT_EQ(GenerateHdStructure(model, s), 0);
    ASSERT_EQ(s.PlayLists().Count(), 1);
    EXPECT_EQ(s.PlayLists().Item(0)->blkPlayList().PlayItems.Count(), 2);
    // The mark of the dropped item must go with it, or it would refer to an item that is no longer
    // there.
    EXPECT_EQ(s.PlayLists().Item(0)->blkPlayListMarks().Count(), 2);
  }
  {
    SCOPED_TRACE("clips of two discs are grouped by their disc");
    THdVsController model;
    Load(*dir_ / "b_second", {{0, {{7, 60}}}}, model);
    // Loaded second on purpose: generation reorders the model's own clip collection, so the two
    // clips of a_first come before the one of b_second.
    Load(*dir_ / "a_first", {{0, {{1, 60}, {2, 60, 5}}}}, model);
    ASSERT_EQ(model.ClipFilesCollection().Count(), 3);
    TAVCHD s("");
    ASSERT_EQ(GenerateHdStructure(model, s), 0);
    EXPECT_NE(model.ClipFilesCollection().Item(0)->OriginalStructurePath.find("a_first"), std::string::npos);
    EXPECT_NE(model.ClipFilesCollection().Item(2)->OriginalStructurePath.find("b_second"), std::string::npos);
    ASSERT_EQ(s.PlayLists().Count(), 2);
    // Playlists keep the order of loading while clip names follow the sorted clips. The first
    // playlist, from b_second, therefore refers to 00002, and the second to 00000 and 00001.
    EXPECT_EQ(s.PlayLists().Item(0)->blkPlayList().PlayItems.Items(0)->ClipinformationFileName, "00002");
    EXPECT_EQ(s.PlayLists().Item(1)->blkPlayList().PlayItems.Items(0)->ClipinformationFileName, "00000");
    EXPECT_EQ(s.PlayLists().Item(1)->blkPlayList().PlayItems.Items(1)->ClipinformationFileName, "00001");
    ASSERT_EQ(s.ClipInf().Count(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s.ClipInf().GetItem(i)->ClipInfFileName(), test::Number5(i));
  }
  {
    SCOPED_TRACE("long names, no intro, no top menu");
    THdVsController model;
    Load(*dir_ / "edge_name", kMovie, model);
    model.AVCHDName = std::string(300, 'n');
    TAVCHD s("");
    ASSERT_EQ(GenerateHdStructure(model, s), 0);
    const TblkIndexExtensionData* ext = s.IndexBDMV().FIndexExtensionData.blkindexExtensionData.Items(0);
    // The name field has 255 bytes and a length of one byte, so the other 45 characters are cut
    // off.
    EXPECT_EQ(ext->blkUIAppInfoAVCHD.AVCHDName, std::string(255, 'n'));
    // With no intro and no top menu these two lists stay empty, while each title still gets its
    // pair.
    EXPECT_EQ(ext->blkTableOfPlayLists.blkFirstPlayBackTitlePlayLists.PlayListsFileNames().Count(), 0);
    EXPECT_EQ(ext->blkTableOfPlayLists.blkMenuTitlePlayLists.PlayListsFileNames().Count(), 0);
    EXPECT_EQ(ext->blkTableOfPlayLists.blkMovieTitlePlayListPair.Count(), 3);
    const THDMovieObjectsCollection& objects = s.MovieObject().FblkMovieObjects.MovieObjects;
    ASSERT_EQ(objects.Count(), 5);  // first playback, three titles, top menu
    const TNavigationCommand* first =
        static_cast<const TNavigationCommand*>(objects.Items(0)->NavigationCommand.GetItem(0));
    EXPECT_EQ(first->DstWord(), 13u);
    EXPECT_EQ(first->SrcWord(), 65535u);
    // A Move of the immediate 65535 into GPR13.
    EXPECT_EQ(first->FCommandGroup, 2);
    EXPECT_EQ(first->FSetOption, 1);
    EXPECT_EQ(first->FIFlagForOperand2, 1);
    // Title 1's object plays playlist 1.
    const TNavigationCommand* play =
        static_cast<const TNavigationCommand*>(objects.Items(2)->NavigationCommand.GetItem(1));
    EXPECT_TRUE(play->isPlayPlayListCommand());
    EXPECT_EQ(play->DstWord(), 1u);
    EXPECT_EQ(s.IndexBDMV().FblkIndexes.MovieTitle.Count(), 3);
  }
  {
    SCOPED_TRACE("an intro without its installed clip fails the generation");
    THdVsController model;
    Load(*dir_ / "edge_intro", kMovie, model);
    model.IsAddIntro = true;
    TAVCHD s("");
    EXPECT_EQ(GenerateHdStructure(model, s), hdgIntroMissing);
  }
}

TEST_F(StructureGeneration, StreamsOfUnknownCodingAreLeftOut) {
  const fs::path folder = *dir_ / "unknown";
  THdVsController model;
  Load(folder, {{0, {{1, 60}}}}, model);
  // The clip's audio entry becomes a coding type outside the tables (a second view, 0x20).
  const fs::path clpi = folder / "BDMV" / "CLIPINF" / "00001.clpi";
  std::string bytes;
  {
    std::ifstream in(clpi, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The audio PID 0x1100 as stored. The explicit length is needed because the second byte is zero
  // and would end a plain C string.
  const std::string entry{"\x11\x00", 2};
  size_t at = bytes.find(entry);
  // These two bytes may also occur elsewhere in the file, so a match counts only if the coding
  // type three bytes on is 0x81. The cast matters where char is signed, as 0x81 would then be
  // negative.
  while (at != std::string::npos && static_cast<unsigned char>(bytes[at + 3]) != 0x81)
    at = bytes.find(entry, at + 1);
  ASSERT_NE(at, std::string::npos);
  bytes[at + 3] = 0x20;
  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before generation opens it.
  std::ofstream(clpi, std::ios::binary | std::ios::trunc) << bytes;
  // And one stream of a play item is of such a type too.
  TVscVideoStream* odd = model.Playlists().Item(0)->PlayItems.Item(0)->PrimaryVideoStreams.Add();
  odd->PID = 0x1012;
  odd->StreamCodingType = 0x20;
  std::string origin;
  std::shared_ptr<THdStructure> s = CreateHdStructForDemuxer(model.Playlists().Item(0), origin);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->ClipInf().Count(), 1);
  TblkProgramInfo& program = s->ClipInf().GetItem(0)->blkProgramInfo();
  // Of the clip's two streams only the video one, of type 27, is left.
  ASSERT_EQ(program.Count(), 1);
  EXPECT_EQ(static_cast<TblkStreamCodingInfo*>(program.GetItem(0))->StreamCodingType, 27);
  const TblkSTNTable& stn = s->PlayLists().Item(0)->blkPlayList().PlayItems.Items(0)->blkSTNTable;
  EXPECT_EQ(stn.PrimaryVideoStreamEntries.Count(), 1);
  // The play item still lists its audio: only the clip's own entry was changed, and the two tables
  // are filtered separately.
  EXPECT_EQ(stn.PrimaryAudioStreamEntries.Count(), 1);
}

}  // namespace
}  // namespace zel
