// Disc folders made by our writers over ffmpeg's transport streams, read by libbluray (the
// library and its bd_info and bd_list_titles tools): playlists, clips, times, marks, streams
// and entry-point maps must be what we wrote, and the maps what ffprobe finds.

#include <gtest/gtest.h>

#include <libbluray/bluray.h>
#include <libbluray/clpi_data.h>
#include <libbluray/log_control.h>

#include <filesystem>
#include <fstream>

#include "support/disc_maker.h"
#include "streams/image_tree.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

class LibblurayReads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bd_set_debug_mask(0);  // its notes on the missing index and menus are expected here
    dir_ = new fs::path(fs::temp_directory_path() / "zel_bluray_outside");
    fs::remove_all(*dir_);
    fs::create_directories(*dir_);
    clips_ = new std::vector<test::TClipFacts>();
    const struct {
      const char* name;
      int seconds;
      const char* language;
    } made[] = {{"00001", 3, "fra"}, {"00002", 2, "deu"}};
    for (const auto& m : made) {
      const fs::path file = *dir_ / (std::string(m.name) + ".ts");
      ASSERT_TRUE(test::MakeClip(file, m.seconds)) << "ffmpeg must be installed";
      clips_->push_back(test::ProbeClip(file, m.name, m.language));
    }
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
    delete clips_;
  }
  static fs::path* dir_;
  static std::vector<test::TClipFacts>* clips_;
};
fs::path* LibblurayReads::dir_ = nullptr;
std::vector<test::TClipFacts>* LibblurayReads::clips_ = nullptr;

TEST_F(LibblurayReads, PlaylistsOfBothForms) {
  for (bool avchd : {false, true}) {
    const fs::path root = *dir_ / (avchd ? "avchd" : "bluray");
    const std::string index = test::WriteDisc(root, *clips_, "00000", avchd);
    // libbluray takes a folder for AVCHD when its short index name is there; the index's
    // content is not what this test is about, so an empty file stands in for it.
    if (avchd) std::ofstream(index).put('\0');
    BLURAY* bd = bd_open(root.c_str(), nullptr);
    ASSERT_NE(bd, nullptr) << root;
    const uint32_t titles = bd_get_titles(bd, TITLES_ALL, 0);
    EXPECT_EQ(titles, 1u);
    BLURAY_TITLE_INFO* info = bd_get_playlist_info(bd, 0, 0);
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->clip_count, clips_->size());
    uint64_t duration = 0;
    for (size_t i = 0; i < clips_->size(); ++i) {
      const test::TClipFacts& f = (*clips_)[i];
      const BLURAY_CLIP_INFO& c = info->clips[i];
      EXPECT_STREQ(c.clip_id, f.name.c_str());
      EXPECT_EQ(c.in_time, static_cast<uint64_t>(f.firstPts / 2 * 2));
      EXPECT_EQ(c.out_time, static_cast<uint64_t>(f.endPts / 2 * 2));
      ASSERT_EQ(c.video_stream_count, 1);
      EXPECT_EQ(c.video_streams[0].pid, test::kVideoPid);
      EXPECT_EQ(c.video_streams[0].coding_type, 0x1B);
      ASSERT_EQ(c.audio_stream_count, 1);
      EXPECT_EQ(c.audio_streams[0].pid, test::kAudioPid);
      EXPECT_EQ(c.audio_streams[0].coding_type, 0x81);
      EXPECT_STREQ(reinterpret_cast<const char*>(c.audio_streams[0].lang), f.language.c_str());
      duration += c.out_time - c.in_time;
    }
    EXPECT_EQ(info->duration, duration);
    ASSERT_EQ(info->chapter_count, clips_->size());
    EXPECT_EQ(info->chapters[1].start, info->clips[1].start_time);
    EXPECT_EQ(info->mark_count, clips_->size());
    bd_free_title_info(info);
    bd_close(bd);
  }
}

TEST_F(LibblurayReads, EntryPointMapsAreTheKeyFrames) {
  const fs::path root = *dir_ / "maps";
  const std::string index = test::WriteDisc(root, *clips_, "00000", false);
  for (const test::TClipFacts& f : *clips_) {
    CLPI_CL* cl = bd_read_clpi(IndexToClipInfPath(index, f.name).c_str());
    ASSERT_NE(cl, nullptr);
    EXPECT_EQ(cl->clip.num_source_packets, f.packets);
    ASSERT_EQ(cl->sequence.num_atc_seq, 1);
    EXPECT_EQ(cl->sequence.atc_seq[0].stc_seq[0].presentation_start_time, f.firstPts / 2);
    ASSERT_EQ(cl->program.num_prog, 1);
    ASSERT_EQ(cl->program.progs[0].num_streams, 2);
    EXPECT_STREQ(cl->program.progs[0].streams[1].lang, f.language.c_str());
    ASSERT_EQ(cl->cpi.num_stream_pid, 1);
    const CLPI_EP_MAP_ENTRY& e = cl->cpi.entry[0];
    EXPECT_EQ(e.pid, test::kVideoPid);
    ASSERT_EQ(e.num_ep_fine, static_cast<int>(f.keys.size()));
    // Entry for entry: libbluray's coarse and fine tables give the key frames' packets and times.
    int coarse = 0;
    for (int i = 0; i < e.num_ep_fine; ++i) {
      while (coarse + 1 < e.num_ep_coarse && e.coarse[coarse + 1].ref_ep_fine_id <= i) ++coarse;
      const int64_t pts = int64_t{e.coarse[coarse].pts_ep} << 19 | int64_t{e.fine[i].pts_ep} << 9;
      const uint32_t spn = (e.coarse[coarse].spn_ep & ~0x1FFFFu) | static_cast<uint32_t>(e.fine[i].spn_ep);
      EXPECT_EQ(pts, f.keys[static_cast<size_t>(i)].pts & ~int64_t{511}) << i;
      EXPECT_EQ(spn, f.keys[static_cast<size_t>(i)].spn) << i;
    }
    bd_free_clpi(cl);
  }
}

TEST_F(LibblurayReads, AnglesOfAPlayItem) {
  const fs::path root = *dir_ / "angles";
  const std::string index = test::WriteDisc(root, *clips_, "00000", false);
  // A second playlist: the first clip with the second one as its other angle.
  THdPlayList pl;
  test::FillPlayList(pl, {(*clips_)[0]}, "0200");
  pl.SetKeepAngles(true);
  pl.blkPlayList().PlayItems.Items(0)->AngleCollection.AddAngle((*clips_)[1].name, "M2TS", 0);
  ASSERT_EQ(pl.Save(IndexToPlayListPath(index, "00001")), 0);
  BLURAY* bd = bd_open(root.c_str(), nullptr);
  ASSERT_NE(bd, nullptr);
  BLURAY_TITLE_INFO* first = bd_get_playlist_info(bd, 1, 0);
  BLURAY_TITLE_INFO* second = bd_get_playlist_info(bd, 1, 1);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->angle_count, 2);
  ASSERT_EQ(first->clip_count, 1u);
  ASSERT_EQ(second->clip_count, 1u);
  // Each angle plays its own clip to its end: the packets of that clip's file.
  EXPECT_EQ(first->clips[0].pkt_count, (*clips_)[0].packets);
  EXPECT_EQ(second->clips[0].pkt_count, (*clips_)[1].packets);
  for (BLURAY_TITLE_INFO* info : {first, second}) bd_free_title_info(info);
  bd_close(bd);
}

// The same folder put into an ISO image by genisoimage: our readers take the files inside it
// through the image tree, at the paths the builders give for an image.
TEST_F(LibblurayReads, OurReadersTakeTheFilesInsideAnImage) {
  const fs::path root = *dir_ / "image";
  test::WriteDisc(root, *clips_, "00000", false);
  const std::string iso = (*dir_ / "disc.iso").string();
  int status = 0;
  test::RunCommand(
      "genisoimage -quiet -R -J -o " + test::Quote(iso) + " " + test::Quote(root.string()) + " 2>&1",
      &status);
  ASSERT_EQ(status, 0) << "genisoimage must be installed";
  TImageTree tree;
  ASSERT_TRUE(tree.ReadIso(iso)) << tree.LastError();
  for (const test::TClipFacts& f : *clips_) {
    TFileEntry* entry = tree.FindMediaFile(SourceToClipInfPath(iso, f.name, "clpi"));
    ASSERT_NE(entry, nullptr) << SourceToClipInfPath(iso, f.name, "clpi");
    std::unique_ptr<TStream> stream = entry->GetMediaReadStream();
    ASSERT_NE(stream, nullptr);
    THdClipInformationFile clip;
    ASSERT_EQ(clip.Load(*stream, true), hdrOk);
    ASSERT_EQ(clip.blkCPI().Count(), 1);
    const THDEntryPointsCollection& points = clip.blkCPI().Items(0)->EntryPointsCollection;
    ASSERT_EQ(points.Count(), static_cast<int>(f.keys.size()));
    for (size_t i = 0; i < f.keys.size(); ++i) {
      EXPECT_EQ(points.GetItem(static_cast<int>(i)).SPNEPStart, f.keys[i].spn);
      // Seeking to a key frame's time finds that key frame.
      EXPECT_EQ(points.GetByPTS(f.keys[i].pts), static_cast<int>(i));
    }
  }
  TFileEntry* list = tree.FindMediaFile(SourceToPlayListPath(iso, "00000", "mpls"));
  ASSERT_NE(list, nullptr);
  std::unique_ptr<TStream> stream = list->GetMediaReadStream();
  THdPlayList pl;
  ASSERT_EQ(pl.Load(*stream), hdrOk);
  EXPECT_EQ(pl.blkPlayList().PlayItems.Count(), static_cast<int>(clips_->size()));
}

TEST_F(LibblurayReads, ToolsListTheTitle) {
  for (bool avchd : {false, true}) {
    const fs::path root = *dir_ / (avchd ? "avchd_tools" : "bluray_tools");
    const std::string index = test::WriteDisc(root, *clips_, "00000", avchd);
    if (avchd) std::ofstream(index).put('\0');
    const std::string titles =
        test::RunCommand("bd_list_titles -a -l " + test::Quote(root.string()) + " 2>/dev/null");
    EXPECT_NE(titles.find(
                  "index:   1 duration: 00:00:05 chapters:   2 angles:  1 clips:   2 (playlist: 00000.mpls) "
                  "V:1 A:1  PG:0  IG:0  SV:0 SA:0"),
              std::string::npos)
        << titles;
    EXPECT_NE(titles.find("AUD: fra"), std::string::npos) << titles;
    const std::string disc = test::RunCommand("bd_info " + test::Quote(root.string()) + " 2>/dev/null");
    EXPECT_NE(disc.find("BluRay detected     : yes"), std::string::npos) << disc;
  }
}

}  // namespace
}  // namespace zel
