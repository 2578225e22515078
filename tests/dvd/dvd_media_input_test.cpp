// A DVD title through the media input of the media model: the input file probes the DVD input
// format for a title set's files, reads every packet of the title with the title passed as the
// "dvd_playlist" object, and ends at the title's end with one rising time line.

#include <map>

#include "dvd/dvd_demuxer.h"
#include "dvd/dvd_vs_controller.h"
#include "support/dvd_title_fixture.h"
#include "ffmpeg/loader.h"
#include "ffmpeg/records.h"
#include "media/ffmpeg_input_file.h"
#include "media/own_components.h"

namespace zel {
namespace {

class DvdMediaInput : public test::TDvdDiscs {
 protected:
  void SetUp() override {
    TDvdDiscs::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!LoadFfmpeg()) GTEST_SKIP() << "FFmpeg is not loaded";
    register_own_components({&DvdDemuxerRecord()});
  }
};

TEST_F(DvdMediaInput, TitlesPlayThroughTheInputFile) {
  TDvdVsController c(VideoTs());
  ASSERT_EQ(c.ErrorStatus, 0);
  for (int i : {0, 3}) {
    const TVscDvdVtst& title = *c.Playlists.Item(i);
    SCOPED_TRACE(title.ToString());
    auto copy = TVscDvdVtst::CreateVtstForDemuxer(title, true, hdcsUnknown);
    TFFmpegInputFile f;
    f.Setfilename(copy->DemuxerPath());
    TFFOptions options;
    options.add("dvd_playlist", std::make_shared<TDvdPlaylistOption>(copy));
    f.Setoptions(options);
    const TInputFormatRef format = f.find_input_format();
    ASSERT_EQ(format.own, &DvdDemuxerRecord());
    ASSERT_TRUE(f.open(0, format));
    std::map<int, int> packets;
    double last = -1;
    TAVPacket pkt;
    AVStream* st = nullptr;
    IMultimediaStreamPtr stream;
    while (f.read_packet(pkt.get(), st, 0, stream)) {
      if (!st) continue;
      ++packets[st->id];
      if (st->id == 0x1E0 && pkt.get()->pts != AV_NOPTS_VALUE) last = std::max(last, double(pkt.get()->pts) / 90000);
    }
    EXPECT_TRUE(f.eof_reached());
    EXPECT_TRUE(f.read_error().empty()) << f.read_error();
    EXPECT_EQ(packets.size(), size_t(1 + title.AudioStreams.Count() + title.PGStreams.Count()));
    int64_t frames = 0;
    for (int k = 0; k < title.Cells.Count(); ++k) frames += title.Cells.Item(k)->PlayBackTime;
    EXPECT_GE(packets[0x1E0], frames);  // one packet a frame at least
    EXPECT_NEAR(last, double(frames) / title.Fps * (title.Fps == 30 ? 1.001 : 1.0), 0.05);
  }
}

}  // namespace
}  // namespace zel
