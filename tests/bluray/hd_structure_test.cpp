// Structures found, loaded and saved from disc folders and ISO images made by our writers over
// ffmpeg's clips; images made by genisoimage and xorriso; results checked against libbluray.

#include "bluray/hd_structure.h"

#include <gtest/gtest.h>

#include <libbluray/bluray.h>
#include <libbluray/log_control.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <tuple>
#include <vector>

#include "bluray/hd_misc.h"
#include "bluray/hd_result.h"
#include "bluray/hd_vs_controller.h"
#include "bluray/vsc_hd_play_item.h"
#include "bluray/vsc_hd_playlist.h"
#include "bluray/vsc_stream.h"
#include "support/disc_maker.h"
#include "foundation/message_poster.h"
#include "foundation/persistent_text.h"
#include "foundation/rtl/date_time.h"
#include "foundation/rtl/owned_or_borrowed.h"
#include "foundation/rtl/ui_dispatcher.h"
#include "streams/image_tree.h"
#include "streams/zel_file_stream.h"
#include "streams/zel_istream.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

// Properties that name where a copy lies, not what it holds.
const std::vector<std::string> kPlaceProperties = {"PlaylistPath", "OriginalStructurePath",
                                                   "SourceClipInfPath", "SourceM2TSLocation"};
// And in a title model: those, the random identities and what is stamped with the time of building.
const std::vector<std::string> kModelPlaceProperties = {
    "PlaylistPath", "OriginalStructurePath", "SourceLocationPath", "ExternalPath", "GUID", "ClipGUID",
    "gotoGUID",     "RecordTimeAndDate",     "AVCHDName"};

class HdStructure : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bd_set_debug_mask(0);
    dir_ = new fs::path(fs::temp_directory_path() / "zel_hd_structure");
    fs::remove_all(*dir_);
    fs::create_directories(*dir_);
    clips_ = new std::vector<test::TClipFacts>();
    const struct {
      const char* name;
      int seconds;
      const char* language;
    } made[] = {{"00001", 2, "fra"}, {"00002", 1, "deu"}};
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

  // A disc folder below root: playlist 00000 plays both clips, 00001 the first; index and
  // movie objects. Stereo marks the index as holding 3-D content.
  static void MakeDisc(const fs::path& root, bool avchd = false, bool stereo = false) {
    const char* version = avchd ? "0100" : "0200";
    const std::string index = test::WriteDisc(root, *clips_, "00000", avchd);
    THdPlayList second;
    test::FillPlayList(second, {(*clips_)[0]}, version);
    ASSERT_EQ(second.Save(IndexToPlayListPath(index, "00001")), 0);
    THdIndex idx;
    idx.FTypeIndicator2 = version;
    if (stereo) idx.FblkAppInfoBDMV.FUnKn = 0x2000;
    if (avchd) {
      TblkIndexExtensionData* ext = idx.FIndexExtensionData.AddBlock();
      ext->blkUIAppInfoAVCHD.AVCHDName = "Holiday";
      ext->blkTableOfPlayLists.blkMovieTitlePlayListPair.AddInit("00000", 1, 0);
      ext->blkTableOfPlayLists.blkMovieTitlePlayListPair.AddInit("00001", 1, 1);
    }
    ASSERT_EQ(idx.Save(index), 0);
    TMovieObjectBDMV movie;
    movie.FTypeIndicator2 = version;
    ASSERT_EQ(movie.Save((root / "BDMV" / (avchd ? "MOVIEOBJ.BDM" : "MovieObject.bdmv")).string()), 0);
  }

  static std::string MakeImage(const std::string& command, const fs::path& folder, const fs::path& iso) {
    fs::create_directories(iso.parent_path());
    int status = 0;
    const std::string out = test::RunCommand(
        command + " -o " + test::Quote(iso.string()) + " " + test::Quote(folder.string()) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    return iso.string();
  }

  static std::unique_ptr<THdStructure> Open(const fs::path& path, int option, uint16_t& result,
                                            std::shared_ptr<TMessagePoster> poster = nullptr,
                                            THdStructure::TPump pump = {}) {
    std::unique_ptr<THdStructure> s = THdStructure::CreateSpecializedStructureHD(path.string(), poster, pump);
    if (s) result = s->Load(2, option);
    return s;
  }

  static fs::path* dir_;
  static std::vector<test::TClipFacts>* clips_;
};
fs::path* HdStructure::dir_ = nullptr;
std::vector<test::TClipFacts>* HdStructure::clips_ = nullptr;

int ItemCount(THdStructure& s, const std::string& playlist) {
  THdPlayList* pl = s.PlayLists().FindByPlaylistName(playlist);
  return pl ? pl->blkPlayList().PlayItems.Count() : -1;
}

bool Listed(const TStringList& list, const std::string& tail) {
  for (int i = 0; i < list.Count(); ++i)
    if (list[i].size() >= tail.size() &&
        list[i].compare(list[i].size() - tail.size(), tail.size(), tail) == 0)
      return true;
  return false;
}

std::string ListText(const TStringList& list) {
  std::string text;
  for (int i = 0; i < list.Count(); ++i) text += list[i] + "\n";
  return text;
}

TEST_F(HdStructure, WhatAUserOpensFindsTheStructure) {
  struct TCase {
    const char* name;
    // Makes the folders below base; answers what the user opens.
    std::function<fs::path(const fs::path& base)> make;
    int option;
    uint16_t result;
    int playlists;
    const char* srcTail;      // how the detected source ends
    const char* missingTail;  // "" when nothing is missing
    std::function<void(THdStructure&)> more;
  };
  const TCase cases[] = {
      {"a BACKUP path gives the main copy",
       [](const fs::path& base) {
         MakeDisc(base / "disc");
         const fs::path bdmv = base / "disc" / "BDMV";
         fs::create_directories(bdmv / "BACKUP" / "PLAYLIST");
         fs::copy_file(bdmv / "index.bdmv", bdmv / "BACKUP" / "index.bdmv");
         fs::copy_file(bdmv / "MovieObject.bdmv", bdmv / "BACKUP" / "MovieObject.bdmv");
         fs::copy_file(bdmv / "PLAYLIST" / "00001.mpls", bdmv / "BACKUP" / "PLAYLIST" / "00001.mpls");
         return bdmv / "BACKUP" / "index.bdmv";
       },
       0, hdlOk, 2, "disc/BDMV/index.bdmv", "", nullptr},
      {"copies in a recycle bin and a trash folder are ignored",
       [](const fs::path& base) {
         MakeDisc(base / "$RECYCLE.BIN" / "S-1-5" / "old");
         MakeDisc(base / ".Trash-1000" / "files" / "old");
         MakeDisc(base / "video");
         return base;
       },
       0, hdlOk, 2, "video/BDMV/index.bdmv", "", nullptr},
      {"a folder holding only an ISO loads the image",
       [](const fs::path& base) {
         MakeDisc(base / "made");
         MakeImage("genisoimage -quiet -udf", base / "made", base / "images" / "disc.iso");
         fs::remove_all(base / "made");
         return base / "images";
       },
       0, hdlOk, 2, "images/disc.iso", "", [](THdStructure& s) { EXPECT_EQ(s.SourceFileFormat(), sffISO); }},
      {"AACS beside BDMV is protected",
       [](const fs::path& base) {
         MakeDisc(base / "disc");
         fs::create_directories(base / "disc" / "AACS");
         return base / "disc";
       },
       0, hdlProtected, 0, "disc/BDMV/index.bdmv", "", [](THdStructure& s) { EXPECT_TRUE(s.IsProtected()); }},
      {"3-D without STREAM/SSIF is no structure",
       [](const fs::path& base) {
         MakeDisc(base / "disc", false, true);
         return base / "disc";
       },
       0, hdlNoStructure, 0, "disc/BDMV/index.bdmv", "", nullptr},
      {"3-D with STREAM/SSIF marks the clips that have one",
       [](const fs::path& base) {
         MakeDisc(base / "disc", false, true);
         fs::create_directories(base / "disc" / "BDMV" / "STREAM" / "SSIF");
         fs::copy_file(base / "disc" / "BDMV" / "STREAM" / "00001.m2ts",
                       base / "disc" / "BDMV" / "STREAM" / "SSIF" / "00001.ssif");
         return base / "disc";
       },
       0, hdlOk, 2, "disc/BDMV/index.bdmv", "",
       [](THdStructure& s) {
         EXPECT_EQ(s.Is3D(), tdYes);
         THdPlayList* pl = s.PlayLists().FindByPlaylistName("00000");
         ASSERT_NE(pl, nullptr);
         EXPECT_TRUE(pl->blkPlayList().PlayItems.Items(0)->Is3D);
         EXPECT_FALSE(pl->blkPlayList().PlayItems.Items(1)->Is3D);
       }},
      {"a missing stream removes its play item and is listed",
       [](const fs::path& base) {
         MakeDisc(base / "disc");
         fs::remove(base / "disc" / "BDMV" / "STREAM" / "00002.m2ts");
         return base / "disc";
       },
       1, hdlClipFilesMissing, 2, "disc/BDMV/index.bdmv", "BDMV/STREAM/00002.m2ts",
       [](THdStructure& s) {
         EXPECT_EQ(ItemCount(s, "00000"), 1);
         EXPECT_EQ(ItemCount(s, "00001"), 1);
         EXPECT_EQ(s.PlayLists()
                       .FindByPlaylistName("00000")
                       ->blkPlayList()
                       .PlayItems.Items(0)
                       ->ClipinformationFileName,
                   "00001");
       }},
      {"an AVCHD playlist the index names but the disc lacks is listed",
       [](const fs::path& base) {
         MakeDisc(base / "disc", true);
         fs::remove(base / "disc" / "BDMV" / "PLAYLIST" / "00001.MPL");
         return base / "disc";
       },
       0, hdlPlayListMissing, 1, "disc/BDMV/INDEX.BDM", "BDMV/PLAYLIST/00001.MPL",
       [](THdStructure& s) {
         EXPECT_NE(dynamic_cast<TAVCHD*>(&s), nullptr);
         EXPECT_EQ(ItemCount(s, "00000"), 2);
       }},
      {"a cut playlist is left out and named",
       [](const fs::path& base) {
         MakeDisc(base / "disc");
         fs::resize_file(base / "disc" / "BDMV" / "PLAYLIST" / "00000.mpls", 30);
         return base / "disc";
       },
       0, hdrMalformed, 1, "disc/BDMV/index.bdmv", "BDMV/PLAYLIST/00000.mpls",
       [](THdStructure& s) { EXPECT_EQ(ItemCount(s, "00001"), 1); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path base = *dir_ / "cases";
    fs::remove_all(base);
    fs::create_directories(base);
    const fs::path opened = c.make(base);
    uint16_t result = 0xffff;
    std::unique_ptr<THdStructure> s = Open(opened, c.option, result);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(s->PlayLists().Count(), c.playlists);
    const std::string src = s->src();
    EXPECT_TRUE(src.size() >= strlen(c.srcTail) &&
                src.compare(src.size() - strlen(c.srcTail), std::string::npos, c.srcTail) == 0)
        << src;
    if (*c.missingTail) {
      EXPECT_TRUE(Listed(s->MissingFilesList(), c.missingTail)) << ListText(s->MissingFilesList());
    } else {
      EXPECT_EQ(s->MissingFilesList().Count(), 0) << ListText(s->MissingFilesList());
    }
    if (c.more) c.more(*s);
  }
}

TEST_F(HdStructure, ProgressArrivesAsEventsAndThePumpMayAbort) {
  const fs::path root = *dir_ / "progress";
  MakeDisc(root);
  const TDateTime kFileTime = EncodeDateTime(2020, 1, 2, 3, 4, 5, 0);
  for (const char* name : {"00000.mpls", "00001.mpls"})
    fs::last_write_time(root / "BDMV" / "PLAYLIST" / name,
                        std::chrono::file_clock::from_sys(
                            std::chrono::sys_days{std::chrono::year{2020} / 1 / 2} + std::chrono::hours{3} +
                            std::chrono::minutes{4} + std::chrono::seconds{5}));
  auto dispatcher = std::make_shared<TQueuedUiDispatcher>();
  auto poster = std::make_shared<TMessagePoster>("structure", dispatcher);
  std::vector<std::tuple<uint32_t, int, int32_t, int64_t, int32_t, std::string>> seen;
  poster->SetOnMessage([&](TMessagePoster&, TMessage& m) {
    auto r = std::any_cast<std::shared_ptr<const rStructureProgressMessage>>(m.Data);
    EXPECT_GE(r->elapsed, 0);
    EXPECT_EQ(r->textLength, static_cast<int32_t>(r->text.size()) + 1);
    seen.emplace_back(m.Msg, r->type, r->step, r->total, r->state, r->text);
  });
  uint16_t result = 0xffff;
  std::unique_ptr<THdStructure> s = Open(root, 1, result, poster, [&] { dispatcher->ProcessQueued(); });
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(result, hdlOk);
  using E = std::tuple<uint32_t, int, int32_t, int64_t, int32_t, std::string>;
  // Both playlists, then each clip once among the three play items.
  const std::vector<E> expected = {E{1121, 1, 1, 2, 1, ""}, E{1121, 1, 2, 2, 1, ""},
                                   E{1121, 9, 1, 3, 1, "00001"}, E{1121, 9, 2, 3, 1, "00002"}};
  EXPECT_EQ(seen, expected);
  // Building the title model reports each title.
  seen.clear();
  THdVsController model;
  s->AssignToController(model);
  EXPECT_EQ(model.Playlists().Count(), 2);
  EXPECT_EQ(seen, (std::vector<E>{E{1121, 2, 1, 2, 1, "00000"}, E{1121, 2, 2, 2, 1, "00001"}}));

  // Playlists without recording data take their file's time.
  for (int i = 0; i < model.Playlists().Count(); ++i)
    EXPECT_NEAR(model.Playlists().Item(i)->PlaylistMeta.RecordTimeAndDate, kFileTime, 1.0 / 86400);

  // The pump is where the user interface runs: an abort there ends the load with 1.
  seen.clear();
  THdStructure* loading = nullptr;
  std::unique_ptr<THdStructure> aborted =
      THdStructure::CreateSpecializedStructureHD(root.string(), poster, [&] {
        dispatcher->ProcessQueued();
        loading->Abort();
      });
  ASSERT_NE(aborted, nullptr);
  loading = aborted.get();
  EXPECT_EQ(aborted->Load(2, 1), hdlAborted);
  EXPECT_EQ(seen.size(), 1u);

  // Nothing of the user-interface toolkit comes with it.
  const std::string libraries = test::RunCommand("ldd /proc/" + std::to_string(getpid()) + "/exe");
  EXPECT_NE(libraries.find("libc.so"), std::string::npos) << libraries;
  EXPECT_EQ(libraries.find("libQt6"), std::string::npos) << libraries;
}

// Every file and folder name lower-cased, as some copies come.
void CopyLowerCase(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const fs::directory_entry& e : fs::directory_iterator(from)) {
    std::string name = e.path().filename().string();
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (e.is_directory()) {
      CopyLowerCase(e.path(), to / name);
    } else {
      fs::copy_file(e.path(), to / name);
    }
  }
}

TEST_F(HdStructure, FolderCopiesAndImagesLoadAlike) {
  const fs::path root = *dir_ / "alike";
  MakeDisc(root / "disc");
  CopyLowerCase(root / "disc", root / "lower");
  const std::string udf = MakeImage("genisoimage -quiet -udf", root / "disc", root / "udf" / "disc.iso");
  const std::string joliet =
      MakeImage("xorriso -as mkisofs -quiet -J", root / "disc", root / "joliet" / "disc.iso");
  uint16_t result = 0xffff;
  std::unique_ptr<THdStructure> folder = Open(root / "disc", 2, result);
  ASSERT_NE(folder, nullptr);
  ASSERT_EQ(result, hdlOk);
  ASSERT_EQ(folder->PlayLists().Count(), 2);
  ASSERT_EQ(folder->ClipInf().Count(), 2);
  for (const fs::path& copy : {root / "lower", fs::path(udf), fs::path(joliet)}) {
    SCOPED_TRACE(copy.string());
    std::unique_ptr<THdStructure> other = Open(copy, 2, result);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(result, hdlOk);
    std::vector<TDiffEntry> diff;
    EXPECT_FALSE(PersistentDiff(&folder->PlayLists(), &other->PlayLists(), diff, false, kPlaceProperties))
        << diff.front().Text;
    diff.clear();
    EXPECT_FALSE(PersistentDiff(&folder->ClipInf(), &other->ClipInf(), diff, false, kPlaceProperties))
        << diff.front().Text;
    EXPECT_EQ(other->FileSize(), folder->FileSize());
  }
  // The title models built from them are equal too.
  THdVsController folderModel;
  folder->AssignToController(folderModel);
  ASSERT_EQ(folderModel.Playlists().Count(), 2);
  EXPECT_EQ(folderModel.sourceMediaType, pstBDMV);
  EXPECT_EQ(folderModel.Playlists().Item(0)->PlayItems.Count(), 2);
  for (const fs::path& copy : {root / "lower", fs::path(udf), fs::path(joliet)}) {
    SCOPED_TRACE(copy.string());
    std::unique_ptr<THdStructure> other = Open(copy, 2, result);
    ASSERT_NE(other, nullptr);
    THdVsController model;
    other->AssignToController(model);
    std::vector<TDiffEntry> diff;
    EXPECT_FALSE(PersistentDiff(&folderModel, &model, diff, false, kModelPlaceProperties))
        << diff.front().Text;
  }
  EXPECT_EQ(folder->FileSize(),
            static_cast<int64_t>(fs::file_size((*clips_)[0].file) + fs::file_size((*clips_)[1].file)));

  // libbluray sees the same playlists, clips, durations and chapters in the folder and the image.
  for (const std::string& source : {(root / "disc").string(), udf}) {
    SCOPED_TRACE(source);
    BLURAY* bd = bd_open(source.c_str(), nullptr);
    ASSERT_NE(bd, nullptr);
    for (int i = 0; i < folder->PlayLists().Count(); ++i) {
      THdPlayList* pl = folder->PlayLists().Item(i);
      BLURAY_TITLE_INFO* info =
          bd_get_playlist_info(bd, static_cast<uint32_t>(std::stoi(pl->PlaylistFileName())), 0);
      ASSERT_NE(info, nullptr);
      const THDPlayItemCollection& items = pl->blkPlayList().PlayItems;
      ASSERT_EQ(info->clip_count, static_cast<uint32_t>(items.Count()));
      const TVscHdPlayItemsCollection& titleItems = folderModel.Playlists().Item(i)->PlayItems;
      ASSERT_EQ(titleItems.Count(), items.Count());
      uint64_t duration = 0;
      for (int c = 0; c < items.Count(); ++c) {
        SCOPED_TRACE("play item " + std::to_string(c));
        const BLURAY_CLIP_INFO& clip = info->clips[c];
        EXPECT_EQ(std::string(clip.clip_id), items.Items(c)->ClipinformationFileName);
        duration += uint64_t{items.Items(c)->OutTime - items.Items(c)->InTime} * 2;
        ASSERT_EQ(clip.audio_stream_count, 1);
        const test::TClipFacts& facts =
            items.Items(c)->ClipinformationFileName == "00001" ? (*clips_)[0] : (*clips_)[1];
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(clip.audio_streams[0].lang)), facts.language);
        // The title's streams: the same PIDs, in the same order, and the same languages.
        const TVscHdPlayItem& title = *titleItems.Item(c);
        ASSERT_EQ(clip.video_stream_count, title.PrimaryVideoStreams.Count());
        for (int v = 0; v < clip.video_stream_count; ++v) {
          EXPECT_EQ(clip.video_streams[v].pid, title.PrimaryVideoStreams.Item(v)->PID);
          EXPECT_EQ(clip.video_streams[v].coding_type, title.PrimaryVideoStreams.Item(v)->StreamCodingType);
        }
        ASSERT_EQ(clip.audio_stream_count, title.PrimaryAudioStreams.Count());
        for (int a = 0; a < clip.audio_stream_count; ++a) {
          const TVscAudioStream& audio = *title.PrimaryAudioStreams.Item(a);
          EXPECT_EQ(clip.audio_streams[a].pid, audio.PID);
          EXPECT_EQ(clip.audio_streams[a].coding_type, audio.StreamCodingType);
          EXPECT_EQ(std::string(reinterpret_cast<const char*>(clip.audio_streams[a].lang)),
                    audio.StreamAttribute.AudioLanguageCode);
        }
        ASSERT_EQ(clip.pg_stream_count, title.PGStreams.Count());
        for (int g = 0; g < clip.pg_stream_count; ++g) {
          EXPECT_EQ(clip.pg_streams[g].pid, title.PGStreams.Item(g)->PID);
          EXPECT_EQ(std::string(reinterpret_cast<const char*>(clip.pg_streams[g].lang)),
                    title.PGStreams.Item(g)->StreamAttribute.OBLanguageCode);
        }
        EXPECT_EQ(clip.ig_stream_count, title.IGStreams.Count());
        EXPECT_EQ(clip.sec_audio_stream_count, title.SecondaryAudioStreams.Count());
        EXPECT_EQ(clip.sec_video_stream_count, title.SecondaryVideoStreams.Count());
      }
      EXPECT_EQ(info->duration, duration);
      // The title's duration in microseconds is libbluray's in 90 kHz ticks.
      EXPECT_EQ(folderModel.Playlists().Item(i)->Duration(), static_cast<int64_t>(info->duration * 100 / 9));
      EXPECT_EQ(info->chapter_count, static_cast<uint32_t>(pl->blkPlayListMarks().Count()));
      bd_free_title_info(info);
    }
    bd_close(bd);
  }
}

std::string FileText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// libbluray's library, its bd_list_titles and its bd_info on a saved tree agree with the
// structure it was saved from: each playlist's clips and duration.
void ExpectLibblurayListsTheSame(THdStructure& s, const fs::path& tree) {
  SCOPED_TRACE(tree.string());
  const std::string titles =
      test::RunCommand("bd_list_titles -a " + test::Quote(tree.string()) + " 2>/dev/null");
  BLURAY* bd = bd_open(tree.string().c_str(), nullptr);
  ASSERT_NE(bd, nullptr);
  for (int i = 0; i < s.PlayLists().Count(); ++i) {
    THdPlayList* pl = s.PlayLists().Item(i);
    SCOPED_TRACE(pl->PlaylistFileName());
    const THDPlayItemCollection& items = pl->blkPlayList().PlayItems;
    uint64_t ticks = 0;  // 90 kHz
    for (int c = 0; c < items.Count(); ++c)
      ticks += uint64_t{items.Items(c)->OutTime - items.Items(c)->InTime} * 2;
    BLURAY_TITLE_INFO* info =
        bd_get_playlist_info(bd, static_cast<uint32_t>(std::stoi(pl->PlaylistFileName())), 0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->duration, ticks);
    ASSERT_EQ(info->clip_count, static_cast<uint32_t>(items.Count()));
    for (int c = 0; c < items.Count(); ++c)
      EXPECT_EQ(std::string(info->clips[c].clip_id), items.Items(c)->ClipinformationFileName);
    bd_free_title_info(info);
    // bd_list_titles prints whole seconds, cut.
    const uint64_t seconds = ticks / 90000;
    char line[96];
    snprintf(line, sizeof line,
             "duration: %02u:%02u:%02u chapters: %3d angles:  1 clips: %3d (playlist: %s.mpls)",
             static_cast<unsigned>(seconds / 3600), static_cast<unsigned>(seconds / 60 % 60),
             static_cast<unsigned>(seconds % 60), pl->blkPlayListMarks().Count(), items.Count(),
             pl->PlaylistFileName().c_str());
    EXPECT_NE(titles.find(line), std::string::npos) << line << "\n" << titles;
  }
  bd_close(bd);
  const std::string disc = test::RunCommand("bd_info " + test::Quote(tree.string()) + " 2>/dev/null");
  EXPECT_NE(disc.find("BluRay detected     : yes"), std::string::npos) << disc;
}

TEST_F(HdStructure, SavedTreesReadBackOverStaleFiles) {
  struct TCase {
    const char* name;
    bool avchd;
    const char* top;          // folder the save makes
    const char* index;        // index file name written
    const char* streamExt;    // stream extension written
    const char* playlistExt;  // playlist extension written
  };
  const TCase cases[] = {{"Blu-ray", false, "ROOT", "index.bdmv", ".m2ts", ".mpls"},
                         {"AVCHD 8.3", true, "AVCHD", "INDEX.BDM", ".MTS", ".MPL"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = *dir_ / (std::string("save_") + c.top);
    fs::remove_all(root);
    MakeDisc(root / "disc", c.avchd);
    uint16_t result = 0xffff;
    std::unique_ptr<THdStructure> s = Open(root / "disc", 2, result);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(result, hdlOk);
    EXPECT_EQ(s->OutExtSize(), c.avchd ? otLegacy83 : otBDMVCompliant);
    // Longer files of the same names from an earlier save.
    const fs::path out = root / "out";
    const fs::path bdmv = out / c.top / "BDMV";
    fs::create_directories(bdmv / "STREAM");
    fs::create_directories(bdmv / "PLAYLIST");
    const std::string stale(3 << 20, 'x');
    std::ofstream(bdmv / c.index) << stale;
    std::ofstream(bdmv / "STREAM" / (std::string("00001") + c.streamExt)) << stale;
    std::ofstream(bdmv / "PLAYLIST" / (std::string("00000") + c.playlistExt)) << stale;

    ASSERT_EQ(s->Save(fs::relative(out).string()), hdlOk);

    for (const test::TClipFacts& f : *clips_) {
      const fs::path copy = bdmv / "STREAM" / (f.name + c.streamExt);
      EXPECT_EQ(fs::file_size(copy), fs::file_size(f.file)) << f.name;
      EXPECT_TRUE(FileText(copy) == FileText(f.file)) << f.name;
    }
    EXPECT_LT(fs::file_size(bdmv / c.index), 1000u);
    EXPECT_TRUE(FileText(bdmv / c.index) == FileText(bdmv / "BACKUP" / c.index));
    for (const char* name : {"00000", "00001"}) {
      const std::string file = std::string(name) + c.playlistExt;
      EXPECT_LT(fs::file_size(bdmv / "PLAYLIST" / file), 1000u) << file;
      EXPECT_TRUE(FileText(bdmv / "PLAYLIST" / file) == FileText(bdmv / "BACKUP" / "PLAYLIST" / file))
          << file;
    }

    std::unique_ptr<THdStructure> back = Open(out / c.top, 2, result);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(result, hdlOk);
    std::vector<TDiffEntry> diff;
    EXPECT_FALSE(PersistentDiff(&s->PlayLists(), &back->PlayLists(), diff, false, kPlaceProperties))
        << diff.front().Text;
    diff.clear();
    EXPECT_FALSE(PersistentDiff(&s->ClipInf(), &back->ClipInf(), diff, false, kPlaceProperties))
        << diff.front().Text;

    // libbluray reads both trees (the AVCHD one through its 8.3 names, which it lists under the
    // long ones): the same titles, clips and durations.
    ExpectLibblurayListsTheSame(*s, out / c.top);
  }
}

TEST_F(HdStructure, SaveProgressArrivesInOrderAndThePumpMayAbort) {
  const fs::path root = *dir_ / "save_progress";
  fs::remove_all(root);
  MakeDisc(root / "disc");
  // A stream of just over 100 copy chunks of 61440 bytes reports every chunk; the other clip
  // is copied without progress records.
  const fs::path big = root / "disc" / "BDMV" / "STREAM" / "00001.m2ts";
  constexpr int64_t kBigSize = 100 * 61440 + 5 * 192;
  fs::resize_file(big, kBigSize);

  using E = std::tuple<uint32_t, int, int32_t, int64_t, int32_t,
                       std::string>;  // message, type, step, total, state, text
  auto dispatcher = std::make_shared<TQueuedUiDispatcher>();
  auto poster = std::make_shared<TMessagePoster>("save", dispatcher);
  std::vector<E> seen;
  std::function<void(const E&)> onRecord;
  poster->SetOnMessage([&](TMessagePoster&, TMessage& m) {
    auto r = std::any_cast<std::shared_ptr<const rStructureProgressMessage>>(m.Data);
    EXPECT_GE(r->elapsed, 0);
    EXPECT_EQ(r->textLength, static_cast<int32_t>(r->text.size()) + 1);
    seen.emplace_back(m.Msg, r->type, r->step, r->total, r->state, r->text);
    if (onRecord) onRecord(seen.back());
  });
  uint16_t result = 0xffff;
  std::unique_ptr<THdStructure> s =
      Open(root / "disc", 2, result, poster, [&] { dispatcher->ProcessQueued(); });
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(result, hdlOk);
  ASSERT_EQ(s->ClipInf().Count(), 2);

  // What a whole save reports, in order.
  const fs::path out = fs::absolute(root / "out");
  const fs::path bdmv = out / "ROOT" / "BDMV";
  std::vector<E> expected;
  auto navigation = [&](const fs::path& folder) {
    expected.push_back(E{1037, 0, 0, 0, 0, (folder / "index.bdmv").string()});
    expected.push_back(E{1037, 0, 0, 0, 1, (folder / "MovieObject.bdmv").string()});
  };
  auto playlists = [&] {
    for (int i = 0; i < 2; ++i)
      expected.push_back(E{1037, 3, i + 1, 2, 1, s->PlayLists().Item(i)->PlaylistFileName()});
  };
  auto clipInfs = [&] {
    for (int i = 0; i < 2; ++i)
      expected.push_back(E{1037, 7, i + 1, 2, 1, s->ClipInf().GetItem(i)->SourceM2TSLocation()});
  };
  navigation(bdmv);
  playlists();
  clipInfs();
  for (int i = 0; i < 2; ++i) {
    THdClipInformationFile* clip = s->ClipInf().GetItem(i);
    expected.push_back(E{1037, 10, i + 1, 0, 1, clip->SourceM2TSLocation()});
    if (clip->ClipInfFileName() == "00001") {
      ASSERT_EQ(clip->FileSize(), kBigSize);
      for (int32_t chunk = 0; chunk <= 100; ++chunk)
        expected.push_back(E{1037, 11, 1, std::min<int64_t>((chunk + 1) * 61440, kBigSize), chunk, ""});
    }
    expected.push_back(E{1037, 12, i + 1, clip->FileSize(), 1, clip->SourceM2TSLocation()});
  }
  navigation(bdmv / "BACKUP");
  clipInfs();
  playlists();

  seen.clear();
  ASSERT_EQ(s->Save(out.string()), hdlOk);
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(FileText(bdmv / "STREAM" / "00001.m2ts") == FileText(big));

  // An abort from the pump answers 1 and leaves no file that passes for a finished one.
  const struct {
    const char* name;
    int type;  // the abort comes with the first record of this type
    std::vector<const char*> written, absent;
  } aborts[] = {
      {"while a stream is copied",
       11,
       {"index.bdmv", "PLAYLIST/00000.mpls", "CLIPINF/00002.clpi"},
       {"STREAM/00001.m2ts", "STREAM/00002.m2ts", "BACKUP/index.bdmv"}},
      {"after a playlist",
       3,
       {"index.bdmv", "MovieObject.bdmv"},
       {"CLIPINF/00001.clpi", "STREAM/00001.m2ts"}},
  };
  for (const auto& a : aborts) {
    SCOPED_TRACE(a.name);
    fs::remove_all(out);
    seen.clear();
    bool aborted = false;
    onRecord = [&](const E& e) {
      if (!aborted && std::get<1>(e) == a.type) {
        aborted = true;
        s->Abort();
      }
    };
    EXPECT_EQ(s->Save(out.string()), hdlAborted);
    EXPECT_TRUE(aborted);
    // No copy is reported finished.
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const E& e) { return std::get<1>(e) == 12; }), 0);
    for (const char* f : a.written) EXPECT_TRUE(fs::exists(bdmv / f)) << f;
    for (const char* f : a.absent) EXPECT_FALSE(fs::exists(bdmv / f)) << f;
  }
  // The next save is not aborted by the last one's abort.
  onRecord = nullptr;
  seen.clear();
  EXPECT_EQ(s->Save(out.string()), hdlOk);
  EXPECT_EQ(seen, expected);
}

// A read stream on a whole file, as a caller hands an image it opened itself.
std::shared_ptr<IStream> StreamOn(const std::string& path) {
  std::unique_ptr<TStream> file = TZelFileStream::Create_to_read(path);
  return std::make_shared<TZelIStream>(Owning(std::move(file)));
}

TEST_F(HdStructure, ImagesThroughAStreamOrTheCallersTreeLoadAndSaveAlike) {
  const fs::path root = *dir_ / "trees";
  fs::remove_all(root);
  MakeDisc(root / "bluray");
  MakeDisc(root / "avchd", true);
  const std::string blurayIso =
      MakeImage("genisoimage -quiet -udf", root / "bluray", root / "iso" / "bluray.iso");
  const std::string avchdIso =
      MakeImage("genisoimage -quiet -udf", root / "avchd", root / "iso" / "avchd.iso");
  fs::create_directories(root / "nothing" / "DATA");
  const std::string emptyIso =
      MakeImage("genisoimage -quiet -udf", root / "nothing", root / "iso" / "nothing.iso");
  uint16_t result = 0xffff;
  std::unique_ptr<THdStructure> bluray = Open(root / "bluray", 2, result);
  ASSERT_EQ(result, hdlOk);
  std::unique_ptr<THdStructure> avchd = Open(root / "avchd", 2, result);
  ASSERT_EQ(result, hdlOk);

  // Trees the caller read and keeps.
  TImageTree blurayTree, avchdTree, emptyTree;
  ASSERT_TRUE(blurayTree.ReadIso(blurayIso));
  ASSERT_TRUE(avchdTree.ReadIso(avchdIso));
  ASSERT_TRUE(emptyTree.ReadIso(emptyIso));

  struct TCase {
    const char* name;
    std::function<std::unique_ptr<THdStructure>()> make;
    ESourceFileFormat format;
    THdStructure* like;  // the same disc loaded from its folder
    const char* top;     // folder a save makes
    const char* streamExt;
  };
  const TCase cases[] = {
      {"a Blu-ray image through a stream", [&] { return std::make_unique<TBDMV>(StreamOn(blurayIso)); },
       sffStream, bluray.get(), "ROOT", ".m2ts"},
      {"a Blu-ray image in the caller's tree", [&] { return std::make_unique<TBDMV>(blurayTree); },
       sffImageTree, bluray.get(), "ROOT", ".m2ts"},
      {"an AVCHD image through a stream", [&] { return std::make_unique<TAVCHD>(StreamOn(avchdIso)); },
       sffStream, avchd.get(), "AVCHD", ".MTS"},
      {"an AVCHD image in the caller's tree", [&] { return std::make_unique<TAVCHD>(avchdTree); },
       sffImageTree, avchd.get(), "AVCHD", ".MTS"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<THdStructure> s = c.make();
    EXPECT_EQ(s->ErrorStatus(), hdlOk);
    EXPECT_EQ(s->SourceFileFormat(), c.format);
    ASSERT_EQ(s->Load(2, 2), hdlOk);
    std::vector<TDiffEntry> diff;
    EXPECT_FALSE(PersistentDiff(&c.like->PlayLists(), &s->PlayLists(), diff, false, kPlaceProperties))
        << diff.front().Text;
    diff.clear();
    EXPECT_FALSE(PersistentDiff(&c.like->ClipInf(), &s->ClipInf(), diff, false, kPlaceProperties))
        << diff.front().Text;
    EXPECT_EQ(s->FileSize(), c.like->FileSize());
    // The title model reads its clips through the tree the load kept.
    THdVsController expected, model;
    c.like->AssignToController(expected);
    s->AssignToController(model);
    diff.clear();
    EXPECT_FALSE(PersistentDiff(&expected, &model, diff, false, kModelPlaceProperties)) << diff.front().Text;
    // Saving copies the streams out of the image.
    const fs::path out = root / "out";
    fs::remove_all(out);
    ASSERT_EQ(s->Save(out.string()), hdlOk);
    for (const test::TClipFacts& f : *clips_)
      EXPECT_TRUE(FileText(out / c.top / "BDMV" / "STREAM" / (f.name + c.streamExt)) == FileText(f.file))
          << f.name;
  }
  // The caller's trees are still whole.
  EXPECT_NE(blurayTree.FindAnyFileEntry("index.bdmv"), nullptr);
  EXPECT_NE(avchdTree.FindAnyFileEntry("index.bdm"), nullptr);

  // No structure: an image without one, a stream that is no image.
  const struct {
    const char* name;
    std::function<std::unique_ptr<THdStructure>()> make;
  } none[] = {
      {"an image without a structure through a stream",
       [&] { return std::make_unique<TBDMV>(StreamOn(emptyIso)); }},
      {"an image without a structure in the caller's tree",
       [&] { return std::make_unique<TBDMV>(emptyTree); }},
      {"a transport stream", [&] { return std::make_unique<TBDMV>(StreamOn((*clips_)[0].file.string())); }},
  };
  for (const auto& n : none) {
    SCOPED_TRACE(n.name);
    std::unique_ptr<THdStructure> s = n.make();
    EXPECT_EQ(s->ErrorStatus(), hdlNoStructure);
    EXPECT_EQ(s->Load(2, 2), hdlNoStructure);
    EXPECT_EQ(s->PlayLists().Count(), 0);
  }
}

// Every persistent part of two structures is equal, property by property.
void ExpectSameParts(THdStructure& a, THdStructure& b) {
  const std::pair<const TPersistent*, const TPersistent*> parts[] = {{&a.IndexBDMV(), &b.IndexBDMV()},
                                                                     {&a.MovieObject(), &b.MovieObject()},
                                                                     {&a.PlayLists(), &b.PlayLists()},
                                                                     {&a.ClipInf(), &b.ClipInf()},
                                                                     {&a.HdInfo(), &b.HdInfo()}};
  for (const auto& [x, y] : parts) {
    std::vector<TDiffEntry> diff;
    EXPECT_FALSE(PersistentDiff(x, y, diff, false)) << diff.front().Text;
  }
}

TEST_F(HdStructure, ACopyIsDeepAndWholeAndOutlivesItsSource) {
  const fs::path root = *dir_ / "copy";
  fs::remove_all(root);
  // A 3-D disc: the copy keeps which clips have SSIF files.
  MakeDisc(root / "disc", false, true);
  fs::create_directories(root / "disc" / "BDMV" / "STREAM" / "SSIF");
  fs::copy_file(root / "disc" / "BDMV" / "STREAM" / "00001.m2ts",
                root / "disc" / "BDMV" / "STREAM" / "SSIF" / "00001.ssif");
  uint16_t result = 0xffff;
  std::unique_ptr<THdStructure> s = Open(root / "disc", 2, result);
  ASSERT_EQ(result, hdlOk);
  ASSERT_EQ(s->Is3D(), tdYes);

  TBDMV copy("");
  s->AssignTo(copy);
  ExpectSameParts(*s, copy);
  EXPECT_EQ(copy.src(), s->src());
  EXPECT_EQ(copy.SourceFileFormat(), sffNormal);
  EXPECT_EQ(copy.InExtSize(), s->InExtSize());
  EXPECT_EQ(copy.OutExtSize(), s->OutExtSize());
  EXPECT_EQ(copy.Is3D(), tdYes);
  EXPECT_EQ(ListText(copy.ThreeDFiles()), "00001\n");
  EXPECT_EQ(copy.SrcType(), dynamic_cast<TBDMV&>(*s).SrcType());
  EXPECT_TRUE(copy.IsClip3D("00001.clpi"));
  EXPECT_EQ(copy.FileSize(), s->FileSize());

  // Its title model is the source's, recording dates from the playlist files included.
  THdVsController expected, model;
  s->AssignToController(expected);
  copy.AssignToController(model);
  std::vector<TDiffEntry> diff;
  const std::vector<std::string> identities = {"GUID", "ClipGUID", "gotoGUID", "RecordTimeAndDate"};
  EXPECT_FALSE(PersistentDiff(&expected, &model, diff, false, identities)) << diff.front().Text;
  ASSERT_EQ(model.Playlists().Count(), 2);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(model.Playlists().Item(i)->PlaylistMeta.RecordTimeAndDate,
              expected.Playlists().Item(i)->PlaylistMeta.RecordTimeAndDate);

  // Deep: changing the copy leaves the source alone.
  copy.PlayLists().Delete(0);
  copy.ClipInf().GetItem(0)->SetClipInfFileName("09999");
  copy.IndexBDMV().FTypeIndicator2 = "0100";
  EXPECT_EQ(s->PlayLists().Count(), 2);
  EXPECT_EQ(s->ClipInf().GetItem(0)->ClipInfFileName() == "09999", false);
  EXPECT_EQ(s->IndexBDMV().FTypeIndicator2, "0200");

  // A copy of a structure over a stream reads the image after its source is gone.
  const std::string iso = MakeImage("genisoimage -quiet -udf", root / "disc", root / "iso" / "disc.iso");
  auto overStream = std::make_unique<TBDMV>(StreamOn(iso));
  ASSERT_EQ(overStream->Load(2, 2), hdlOk);
  TBDMV streamCopy("");
  overStream->AssignTo(streamCopy);
  overStream.reset();
  EXPECT_EQ(streamCopy.SourceFileFormat(), sffStream);
  ASSERT_EQ(streamCopy.Save((root / "out").string()), hdlOk);
  for (const test::TClipFacts& f : *clips_)
    EXPECT_TRUE(FileText(root / "out" / "ROOT" / "BDMV" / "STREAM" / (f.name + ".m2ts")) == FileText(f.file))
        << f.name;
}

TEST_F(HdStructure, StreamsOfTitlesFromTwoDiscsAreCopiedFromEach) {
  const fs::path root = *dir_ / "two_discs";
  fs::remove_all(root);
  MakeDisc(root / "first");
  // The second disc's clips have names the first lacks, so each stream is found only on its disc.
  std::vector<test::TClipFacts> others = *clips_;
  others[0].name = "00003";
  others[1].name = "00004";
  const std::string index = test::WriteDisc(root / "second", others, "00002", false);
  ASSERT_EQ(THdIndex().Save(index), 0);
  ASSERT_EQ(TMovieObjectBDMV().Save((root / "second" / "BDMV" / "MovieObject.bdmv").string()), 0);

  uint16_t result = 0xffff;
  std::unique_ptr<THdStructure> first = Open(root / "first", 2, result);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(result, hdlOk);
  std::unique_ptr<THdStructure> second = Open(root / "second", 2, result);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(result, hdlOk);
  for (int i = 0; i < second->PlayLists().Count(); ++i)
    first->PlayLists().add()->Assign(*second->PlayLists().Item(i));
  for (int i = 0; i < second->ClipInf().Count(); ++i)
    first->ClipInf().add()->Assign(*second->ClipInf().GetItem(i));

  ASSERT_EQ(first->Save((root / "out").string()), hdlOk);
  const fs::path stream = root / "out" / "ROOT" / "BDMV" / "STREAM";
  for (const char* name : {"00001", "00003"})
    EXPECT_TRUE(FileText(stream / (std::string(name) + ".m2ts")) == FileText((*clips_)[0].file)) << name;
  for (const char* name : {"00002", "00004"})
    EXPECT_TRUE(FileText(stream / (std::string(name) + ".m2ts")) == FileText((*clips_)[1].file)) << name;
  std::unique_ptr<THdStructure> back = Open(root / "out" / "ROOT", 2, result);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(result, hdlOk);
  EXPECT_EQ(back->PlayLists().Count(), 3);
  EXPECT_EQ(back->ClipInf().Count(), 4);
}

}  // namespace
}  // namespace zel
