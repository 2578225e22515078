// A time-based slide show on a disc our writers make: one clip of five stills two seconds apart,
// each a lone key frame with nothing after it until the next, played as the player plays a disc
// title (the structure generated for the title, through "hd_object") by the engine on a clock
// that moves only as the test moves it. Each still is painted at its own time.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "audio/gp_audio_filter.h"
#include "engine/mci_audio_preview_engine.h"
#include "platform/posix/capture_audio_device.h"
#include "support/engine_test_support.h"
#include "support/state_wait.h"
#include "bluray/hd_struct_generation.h"
#include "bluray/hd_structure.h"
#include "bluray/hd_structure_demuxer.h"
#include "bluray/hd_vs_controller.h"
#include "support/disc_table_maker.h"
#include "media/ffmpeg_input_file_cluster.h"
#include "media/own_components.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

constexpr int kStills = 5;
constexpr double kApart = 2.0;   // seconds from one still to the next
constexpr double kFrame = 0.04;  // a frame at the 25 per second the disc declares

// Five flat grey stills, still n of luma 40 + 40 n, in a 192-byte transport stream with the
// disc's PIDs: one picture every two seconds, each an intra picture; with sound, a mono AC-3 tone
// as long as the stills.
bool MakeSlides(const fs::path& out, bool sound = false) {
  int status = 0;
  const std::string seconds = std::to_string(int(kStills * kApart));
  test::RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i \"color=c=black:s=320x240:r=1/2:d=" + seconds +
                       ",format=yuv420p,geq=lum='40+40*N':cb=128:cr=128\" " +
                       (sound ? "-f lavfi -i sine=frequency=440:sample_rate=48000:d=" + seconds +
                                    " -c:a ac3 -ac 1 -b:a 96k -streamid 1:0x1100 "
                              : std::string()) +
                       "-c:v libx264 -preset ultrafast -g 1 -bf 0 -pix_fmt yuv420p -streamid 0:0x1011"
                       " -mpegts_pmt_start_pid 0x100 -mpegts_m2ts_mode 1 -f mpegts " +
                       test::Quote(out.string()) + " 2>&1",
                   &status);
  return status == 0 && fs::exists(out);
}

// Which still each paint showed (by its grey; -1 for anything else, as the stopped window's
// picture) and where the engine's clock stood.
class TSlideCanvas : public IVideoCanvas {
 public:
  explicit TSlideCanvas(TBaseZelPreviewWindow& w) : FWindow(w) {}
  struct TPaint {
    int still;
    double at;  // seconds on the title's time line
  };
  std::vector<TPaint> paints;

  void DrawPicture(const TZelPictureBase& p) override {
    // The middle pixel's green: the stills' greys after the conversion to full range.
    const uint8_t g = (p.data[0] + size_t(p.height / 2) * p.linesize[0] + size_t(p.width / 2) * 4)[1];
    const double n = (double(g) - 28.0) / 46.5;
    const int still =
        std::fabs(n - std::round(n)) < 0.25 && n > -0.5 && n < kStills - 0.5 ? int(std::round(n)) : -1;
    paints.push_back({still, FWindow.PlayPosition()});
  }
  // The clock when the still was first painted; NaN when it never was.
  double FirstShown(int still) const {
    for (const TPaint& p : paints)
      if (p.still == still) return p.at;
    return NAN;
  }

 private:
  TBaseZelPreviewWindow& FWindow;
};

// Plays the title as the player does (the structure made for it from the disc's title model)
// and expects each still painted first within late seconds after its time. threads > 0: the
// decoders on that many threads, as the player opens a disc title. With sound, the sound plays
// on a capturing device by the test's clock and is the master clock, as in the player.
void PlayAndCheck(const std::string& index, const TPersistent* playlist, int threads = 0, bool sound = false,
                  double late = kFrame) {
  std::string origin;
  std::shared_ptr<THdStructure> title = CreateHdStructForDemuxer(playlist, origin, hdcsYes);
  ASSERT_NE(title, nullptr);
  auto media = std::make_shared<TFFmpegInputFileCluster>();
  TFFOptions options;
  options.add(kHdObjectOption, std::make_shared<THdStructureObject>(std::move(title)));
  if (threads > 0) options.add("threads=" + std::to_string(threads));
  media->Setoptions(options);
  media->Add_file(index, 0);

  test::TTestWindow t;
  TBaseZelPreviewWindow& w = *t.w;
  TSlideCanvas canvas(w);
  w.SetReal_time(true);
  w.Setvideo_engine(VIDEO_ENGINE_GDI);
  w.Setvideo_refresh_rate(25);
  w.SetDisplaySize(320, 240);
  w.RepaintCanvas = &canvas;
  TCaptureAudioDevice* dev = nullptr;
  TMCIAudioPreviewEngine* audio = nullptr;
  TGpAudioFilter chain;
  TAudioSampleBase view;
  if (sound) {
    w.SetAudioEngineFactory([&](TBaseZelPreviewWindow& win, TAudioEngine) {
      auto d = std::make_unique<TCaptureAudioDevice>([c = t.clock] { return c->Now(); },
                                                     TAudioDeviceCaps{2, true});
      dev = d.get();
      auto e = std::make_unique<TMCIAudioPreviewEngine>(win, std::move(d));
      audio = e.get();
      return e;
    });
    w.Setaudio_engine(AUDIO_ENGINE_MCI);
    // AC-3 decodes to planar float: the player's chain makes it interleaved, as in the player.
    chain.SetSampleRate(48000);
    chain.SetOutputChannels(2);
    w.OnAudioProcessing = [&](const IMultimediaStreamPtr&, const TAudioSampleBase* src,
                              TAudioSampleBase*& dst, bool& use) {
      view.map(*src, false);
      dst = chain.process(view);
      use = dst != nullptr;
    };
  }
  ASSERT_EQ(w.AddToPlayback(media), 0);
  ASSERT_EQ(audio != nullptr, sound);
  ASSERT_TRUE(w.Start());

  // The clock moves on by a millisecond at a time once the post thread has handed on all the
  // title holds or waits for room in an engine (real time, within the bound of a state wait)
  // and the sound device holds what there is for it, until the title's end and a little more.
  const auto idle = [&] {
    const bool waits = media->state() == DECSTAT_END || media->state() == DECSTAT_CRASH ||
                       !t.Gdi().PostAllow().IsSet() || (audio && !audio->PostAllow().IsSet());
    const bool fed =
        !audio || dev->QueuedBlocks() >= TMCIAudioPreviewEngine::kBlockSlots || !audio->FullBlockWaiting();
    return waits && fed;
  };
  for (double moved = 0; moved < kStills * kApart + 1.0 && !t.log.count(PBE_PLAYBACK_FINISHED);) {
    test::WaitUntil(idle, std::chrono::microseconds(500));
    ASSERT_TRUE(t.clock->Advance(0.001));
    moved += 0.001;
    if (dev) dev->Service();
    t.Process();
  }
  std::string shown;
  for (const TSlideCanvas::TPaint& p : canvas.paints) {
    char line[64];
    std::snprintf(line, sizeof line, "still %d at %.3f s\n", p.still, p.at);
    shown += line;
  }
  for (int n = 0; n < kStills; ++n) {
    const double at = canvas.FirstShown(n);
    EXPECT_GE(at, n * kApart - 0.001) << "still " << n << "\n" << shown;
    EXPECT_LE(at, n * kApart + late) << "still " << n << "\n" << shown;
  }
  w.Stop_Immediate();
  w.RemoveFromPlayback(nullptr);
}

TEST(SlideShowPlay, EachStillIsPaintedAtItsOwnTime) {
  test::EnsureFFmpeg();
  register_own_components({&HdStructureDemuxerRecord()});
  const fs::path dir = test::TempDir("slide_show_play");
  const fs::path clipFile = dir / "slides.ts";
  ASSERT_TRUE(MakeSlides(clipFile)) << "ffmpeg must be installed";
  const test::TClipFacts facts = test::ProbeClip(clipFile, "00001", "und");
  ASSERT_EQ(facts.keys.size(), size_t(kStills));

  // Two playlists of the slide show, without sound: one play item of the whole clip, and one
  // play item per still.
  const fs::path root = dir / "disc";
  fs::remove_all(root);
  const std::string index = test::WriteTableDisc(root, facts, {{0, {{1, kStills * kApart}}, false}}, false);
  {
    std::vector<test::TClipFacts> items(kStills, facts);
    THdPlayList pl;
    test::FillPlayList(pl, items, "0200");
    for (int i = 0; i < kStills; ++i) {
      TPlayItem* item = pl.blkPlayList().PlayItems.Items(i);
      item->InTime = uint32_t(facts.keys[size_t(i)].pts / 2);
      item->OutTime = uint32_t((facts.keys[size_t(i)].pts + 180000) / 2);
      item->blkSTNTable.PrimaryAudioStreamEntries.Clear();
      pl.blkPlayListMarks().Items(i)->MarkTimeStamp = item->InTime;
    }
    pl.SetKeepAngles(true);
    ASSERT_EQ(pl.Save(IndexToPlayListPath(index, "00001")), 0);
  }
  {
    THdClipInformationFile info;
    test::FillClipInformation(info, facts, "0200");
    info.blkClipInfo().ApplicationType = 2;  // a time-based slide show
    ASSERT_EQ(info.save(IndexToClipInfPath(index, "00001")), 0);
  }

  std::shared_ptr<THdStructure> disc = THdStructure::CreateSpecializedStructureHD(index);
  ASSERT_NE(disc, nullptr);
  ASSERT_EQ(disc->Load(2, 1), hdlOk);
  THdVsController model;
  disc->AssignToController(model);
  model.IsAddIntro = false;
  ASSERT_EQ(model.Playlists().Count(), 2);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(std::to_string(model.Playlists().Item(i)->PlayItems.Count()) + " play item(s)");
    PlayAndCheck(index, model.Playlists().Item(i));
  }
}

// A slide show with its sound, decoded on eight threads as the player decodes a disc title
// (the disc declares 25 pictures a second; its clip says slide show): each still is painted
// within half a second of its time on the clock the sound runs. Frame threads would hold the
// first stills back until the end of the title.
TEST(SlideShowPlay, StillsOverSoundOnEightDecoderThreadsArePaintedAtTheirTime) {
  test::EnsureFFmpeg();
  register_own_components({&HdStructureDemuxerRecord()});
  const fs::path dir = test::TempDir("slide_show_sound");
  const fs::path clipFile = dir / "slides.ts";
  ASSERT_TRUE(MakeSlides(clipFile, true)) << "ffmpeg must be installed";
  const test::TClipFacts facts = test::ProbeClip(clipFile, "00001", "und");
  ASSERT_EQ(facts.keys.size(), size_t(kStills));
  const fs::path root = dir / "disc";
  fs::remove_all(root);
  const std::string index = test::WriteTableDisc(root, facts, {{0, {{1, kStills * kApart}}, true}}, false);
  {
    THdClipInformationFile info;
    test::FillClipInformation(info, facts, "0200");
    info.blkClipInfo().ApplicationType = 2;  // a time-based slide show
    ASSERT_EQ(info.save(IndexToClipInfPath(index, "00001")), 0);
  }
  std::shared_ptr<THdStructure> disc = THdStructure::CreateSpecializedStructureHD(index);
  ASSERT_NE(disc, nullptr);
  ASSERT_EQ(disc->Load(2, 1), hdlOk);
  THdVsController model;
  disc->AssignToController(model);
  model.IsAddIntro = false;
  ASSERT_EQ(model.Playlists().Count(), 1);
  PlayAndCheck(index, model.Playlists().Item(0), 8, true, 0.5);
}

}  // namespace
}  // namespace zel
