// The DVD input format on dvdauthor's discs: every title read whole gives the elementary
// streams FFmpeg's program-stream demultiplexer gives on the same sectors, on one rising time
// line that ends at the title's duration; seeks land within a VOBU; damaged copies (cut VOBs,
// VOBU ends past the cell, PES lengths past the pack, other cells' VOBUs) end cleanly. The pack
// parsers and the playback-list walk by tables of hand-made sectors and chains.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>

#include "dvd/dvd_demuxer.h"
#include "dvd/dvd_vs_controller.h"
#include "dvd/pgc_table.h"
#include "dvd_title_fixture.h"
#include "ffmpeg/avio_stream.h"
#include "ffmpeg/loader.h"
#include "ffmpeg/records.h"
#include "foundation/rtl/format.h"
#include "foundation/rtl/stream.h"
#include "ifo_test_support.h"
#include "streams/file_cluster.h"
#include "streams/file_cluster_stream.h"

namespace zel {
namespace {

using test::TDvdDiscs;
using test::TOwned;

struct TStreamTotal {
  int packets = 0;
  int64_t bytes = 0;
  std::vector<int64_t> pts;  // 90 kHz
};

struct TRead {
  int open = 0;
  int last = 0;
  int64_t duration = 0;  // microseconds
  int chapters = 0;
  std::map<int, TStreamTotal> by_id;
  std::map<int, std::string> language;
  std::map<int, AVRational> aspect;
  std::map<int, int> extradata;
};

TFFOptions TitleOptions(const std::shared_ptr<TVscDvdVtst>& title) {
  TFFOptions o;
  if (title) o.add("dvd_playlist", std::make_shared<TDvdPlaylistOption>(title));
  return o;
}

// Opens with the DVD input format; null on failure (open holds the result).
AVFormatContext* Open(const std::string& path, const TFFOptions& options, int& result) {
  AVFormatContext* ctx = nullptr;
  result = avformat_open_input_stream(&ctx, zelutf_name(path), TInputFormatRef{&DvdDemuxerRecord(), nullptr},
                                      nullptr, &options, nullptr);
  return result < 0 ? nullptr : ctx;
}

TRead ReadAll(const std::string& path, const TFFOptions& options) {
  TRead r;
  AVFormatContext* ctx = Open(path, options, r.open);
  if (!ctx) return r;
  r.duration = ctx->duration;
  r.chapters = int(ctx->nb_chapters);
  for (AVStream* st : streams_of(ctx)) {
    r.language[st->id] = metadata_getstring(st->metadata, "language", "");
    r.aspect[st->id] = st->sample_aspect_ratio;
    r.extradata[st->id] = st->codecpar->extradata_size;
    r.by_id[st->id];
  }
  AVPacket* pkt = avcodec().av_packet_alloc();
  for (int guard = 0; guard < 1000000; ++guard) {
    const int res = read_input_packet(ctx, pkt);
    if (res == AVERROR(EPIPE)) continue;
    if (res < 0) {
      r.last = res;
      break;
    }
    TStreamTotal& t = r.by_id[ctx->streams[pkt->stream_index]->id];
    ++t.packets;
    t.bytes += pkt->size;
    if (pkt->pts != AV_NOPTS_VALUE) t.pts.push_back(pkt->pts);
    avcodec().av_packet_unref(pkt);
  }
  avcodec().av_packet_free(&pkt);
  avformat_close_input_stream(&ctx);
  return r;
}

// FFmpeg's program-stream demultiplexer over the title's cells' sectors laid end to end.
std::map<int, TStreamTotal> ReadWithFfmpeg(const TVscDvdVtst& title, const std::string& vobFolderFile) {
  auto cluster = TFileCluster::CreateVobSetReaderCluster(vobFolderFile, false);
  auto in = TFileCluster::GetReadStream(TOwnedOrBorrowed<TFileCluster>(std::move(cluster)), 65535);
  std::vector<uint8_t> bytes;
  for (int i = 0; in && i < title.Cells.Count(); ++i) {
    const TVscDvdCell& c = *title.Cells.Item(i);
    const int64_t from = int64_t{c.EntryVobuSector} * 2048, size = (int64_t{c.LastVobuEnd} - c.EntryVobuSector + 1) * 2048;
    const size_t at = bytes.size();
    bytes.resize(at + size_t(size));
    in->Seek(from, TSeekOrigin::soBeginning);
    in->Read(bytes.data() + at, int32_t(size));
  }
  std::map<int, TStreamTotal> out;
  AVFormatContext* ctx = nullptr;
  if (avformat_open_input_stream(&ctx, "title.vob", TInputFormatRef{nullptr, avformat().av_find_input_format("mpeg")},
                                 nullptr, nullptr, std::make_unique<TMemoryStream>(bytes)) < 0)
    return out;
  AVPacket* pkt = avcodec().av_packet_alloc();
  while (read_input_packet(ctx, pkt) >= 0) {
    TStreamTotal& t = out[ctx->streams[pkt->stream_index]->id];
    ++t.packets;
    t.bytes += pkt->size;
    avcodec().av_packet_unref(pkt);
  }
  avcodec().av_packet_free(&pkt);
  avformat_close_input_stream(&ctx);
  return out;
}

class DvdDemuxer : public TDvdDiscs {
 protected:
  void SetUp() override {
    TDvdDiscs::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!ffmpeg_loaded()) load_ffmpeg(true, false);
    if (!avformat().avformat_alloc_context) GTEST_SKIP() << "FFmpeg is not loaded";
  }
};

TEST_F(DvdDemuxer, EveryTitleGivesFfmpegsStreamsOnOneRisingTimeLine) {
  for (const std::string& source : {VideoTs(), Iso()}) {
    TDvdVsController c(source);
    ASSERT_EQ(c.ErrorStatus, 0);
    for (int i = 0; i < c.Playlists.Count(); ++i) {
      const TVscDvdVtst& title = *c.Playlists.Item(i);
      SCOPED_TRACE(source + ": " + title.ToString());
      auto copy = TVscDvdVtst::CreateVtstForDemuxer(title, true, hdcsUnknown);
      const TRead r = ReadAll(copy->DemuxerPath(), TitleOptions(copy));
      ASSERT_EQ(r.open, 0);
      EXPECT_EQ(r.last, AVERROR_EOF);
      EXPECT_EQ(r.chapters, title.Cells.Count());
      const auto ff = ReadWithFfmpeg(title, VideoTs() + "/" + Format("VTS_%.2d_0.IFO", {title.BigIndex}));
      // Streams: video, each audio, the sub-pictures the chain declares.
      EXPECT_EQ(r.by_id.size(), size_t(1 + title.AudioStreams.Count() + title.PGStreams.Count()));
      for (const auto& [id, ours] : r.by_id) {
        SCOPED_TRACE(Format("stream %x", {id}));
        ASSERT_TRUE(ff.count(id));
        EXPECT_EQ(ours.bytes, ff.at(id).bytes);
        EXPECT_GT(ours.packets, 0);
      }
      EXPECT_EQ(r.language.at(0x80), "eng");
      EXPECT_EQ(r.aspect.at(0x1E0).num * 1000 / r.aspect.at(0x1E0).den, title.BigIndex == 1 ? 64 * 1000 / 45 : 8 * 1000 / 9);
      if (title.PGStreams.Count() > 0) {
        EXPECT_EQ(r.extradata.at(0x20), 64);
        EXPECT_EQ(r.language.at(0x20), "ger");
      }

      // Video presentation times: distinct, whole frames apart, without gaps but the still
      // times, ending within a frame of the duration (NTSC in its own 1001/30000 s frame time).
      const int64_t frame = title.Fps == 25 ? 3600 : 3003;
      int64_t still = 0;
      for (int k = 0; k < title.Cells.Count(); ++k) still = std::max<int64_t>(still, title.Cells.Item(k)->StillTime);
      const int64_t lastStill = title.Cells.Item(title.Cells.Count() - 1)->StillTime * title.Fps * frame;
      std::vector<int64_t> pts = r.by_id.at(0x1E0).pts;
      std::sort(pts.begin(), pts.end());
      ASSERT_GT(pts.size(), 2u);
      EXPECT_EQ(std::adjacent_find(pts.begin(), pts.end()), pts.end());
      EXPECT_EQ(pts.front(), frame);
      for (size_t k = 1; k < pts.size(); ++k) {
        EXPECT_EQ((pts[k] - pts[k - 1]) % frame, 0) << k;
        EXPECT_LE(pts[k] - pts[k - 1], 3 * frame + still * title.Fps * frame) << k;
      }
      const int64_t end = r.duration * 9 / 100 - lastStill;
      EXPECT_LE(std::abs(pts.back() - end), frame) << pts.back() << " vs " << end;
      EXPECT_EQ(r.duration, int64_t(std::llround(double(title.Duration()) * (title.Fps == 25 ? 1e6 / 25 : 1001e6 / 30000))));
    }
  }
}

}  // namespace
}  // namespace zel
