// The DVD input format on dvdauthor's discs: every title read whole gives the elementary
// streams FFmpeg's program-stream demultiplexer gives on the same sectors, on one rising time
// line that ends at the title's duration; seeks land within a VOBU; damaged copies (cut VOBs,
// VOBU ends past the cell, PES lengths past the pack, other cells' VOBUs) end cleanly. The pack
// parsers and the playback-list walk by tables of hand-made sectors and chains.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <ostream>
#include <random>
#include <set>

#include "dvd/dvd_demuxer.h"
#include "dvd/dvd_vs_controller.h"
#include "dvd/pgc_table.h"
#include "support/dvd_title_fixture.h"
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
  std::vector<int64_t> dts;  // 90 kHz, of every packet (AV_NOPTS_VALUE when it has none)
  std::vector<int64_t> durations;  // 90 kHz, of every packet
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
    t.dts.push_back(pkt->dts);
    t.durations.push_back(pkt->duration);
    avcodec().av_packet_unref(pkt);
  }
  avcodec().av_packet_free(&pkt);
  avformat_close_input_stream(&ctx);
  return r;
}

// The title's cells' sectors laid end to end.
std::vector<uint8_t> CellSectors(const TVscDvdVtst& title, const std::string& vobFolderFile) {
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
  return bytes;
}

// FFmpeg's program-stream demultiplexer over the title's cells' sectors laid end to end.
std::map<int, TStreamTotal> ReadWithFfmpeg(const TVscDvdVtst& title, const std::string& vobFolderFile) {
  std::vector<uint8_t> bytes = CellSectors(title, vobFolderFile);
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

// What a sound stream declares or what its decoder gives: rate (Hz), channels, samples a frame.
struct TSound {
  int rate = 0, channels = 0, frame = 0;
  bool operator==(const TSound&) const = default;
};
std::ostream& operator<<(std::ostream& o, const TSound& s) {
  return o << s.rate << " Hz, " << s.channels << " channels, " << s.frame << " samples a frame";
}

std::map<int, TSound> DeclaredSound(const AVFormatContext* ctx) {
  std::map<int, TSound> out;
  for (const AVStream* st : streams_of(ctx))
    if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
      out[st->id] = {st->codecpar->sample_rate, st->codecpar->ch_layout.nb_channels,
                     st->codecpar->frame_size};
  return out;
}

// Video frames and audio samples decoded by FFmpeg's decoders from an opened input, by stream
// identifier (video, AC-3 and DTS only); sound gets each sound stream's first decoded frame.
std::map<int, int64_t> DecodeAll(AVFormatContext* ctx, std::map<int, TSound>* sound = nullptr) {
  std::map<int, int64_t> out;
  std::map<int, AVCodecContext*> decoders;  // by stream index; null: not decoded
  // FFmpeg's demultiplexer declares streams as it meets them: decoders open on first use.
  auto decoder = [&](int index) -> AVCodecContext* {
    if (auto it = decoders.find(index); it != decoders.end()) return it->second;
    AVStream* st = ctx->streams[index];
    const AVCodecID id = st->codecpar->codec_id;
    AVCodecContext* c = nullptr;
    if (id == AV_CODEC_ID_MPEG2VIDEO || id == AV_CODEC_ID_AC3 || id == AV_CODEC_ID_DTS) {
      c = avcodec().avcodec_alloc_context3(nullptr);
      avcodec().avcodec_parameters_to_context(c, st->codecpar);
      if (avcodec().avcodec_open2(c, avcodec().avcodec_find_decoder(id), nullptr) < 0) avcodec().avcodec_free_context(&c);
      if (c) out[st->id] = 0;
    }
    return decoders[index] = c;
  };
  AVPacket* pkt = avcodec().av_packet_alloc();
  AVFrame* frame = avutil().av_frame_alloc();
  auto drain = [&](int index) {
    AVCodecContext* c = decoders[index];
    while (avcodec().avcodec_receive_frame(c, frame) >= 0) {
      const int id = ctx->streams[index]->id;
      if (sound && c->codec_type == AVMEDIA_TYPE_AUDIO && !sound->count(id))
        (*sound)[id] = {frame->sample_rate, frame->ch_layout.nb_channels, frame->nb_samples};
      out[id] += c->codec_type == AVMEDIA_TYPE_VIDEO ? 1 : frame->nb_samples;
      avutil().av_frame_unref(frame);
    }
  };
  for (int guard = 0; guard < 1000000; ++guard) {
    const int r = read_input_packet(ctx, pkt);
    if (r == AVERROR(EPIPE)) continue;
    if (r < 0) break;
    if (AVCodecContext* c = decoder(pkt->stream_index)) {
      avcodec().avcodec_send_packet(c, pkt);
      drain(pkt->stream_index);
    }
    avcodec().av_packet_unref(pkt);
  }
  for (auto& [index, c] : decoders) {
    if (!c) continue;
    avcodec().avcodec_send_packet(c, nullptr);
    drain(index);
    avcodec().avcodec_free_context(&c);
  }
  avutil().av_frame_free(&frame);
  avcodec().av_packet_free(&pkt);
  return out;
}

class DvdDemuxer : public TDvdDiscs {
 protected:
  void SetUp() override {
    TDvdDiscs::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!LoadFfmpeg()) GTEST_SKIP() << "FFmpeg is not loaded";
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
      // Sound frames: a PES times only the first that starts in it; each lasts its 1536
      // samples at 48 kHz, so the ones after it are timed too.
      const TStreamTotal& sound = r.by_id.at(0x80);
      EXPECT_LT(sound.pts.size(), size_t(sound.packets)) << "the fixture's PES packets hold several frames";
      EXPECT_EQ(std::count(sound.durations.begin(), sound.durations.end(), 2880), sound.packets);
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
      // Decoding times: every picture has one, rising by whole frames, though a PES times
      // only the first picture that starts in it.
      const std::vector<int64_t>& dts = r.by_id.at(0x1E0).dts;
      ASSERT_EQ(dts.size(), size_t(r.by_id.at(0x1E0).packets));
      EXPECT_GT(dts.size(), pts.size()) << "the fixture's PES packets hold several pictures";
      for (size_t k = 0; k < dts.size(); ++k) {
        ASSERT_NE(dts[k], AV_NOPTS_VALUE) << k;
        if (k == 0) continue;
        EXPECT_GT(dts[k], dts[k - 1]) << k;
        EXPECT_EQ((dts[k] - dts[k - 1]) % frame, 0) << k;
      }
      const int64_t end = r.duration * 9 / 100 - lastStill;
      EXPECT_LE(std::abs(pts.back() - end), frame) << pts.back() << " vs " << end;
      EXPECT_EQ(r.duration, int64_t(std::llround(double(title.Duration()) * (title.Fps == 25 ? 1e6 / 25 : 1001e6 / 30000))));
    }
  }
}


TEST_F(DvdDemuxer, EveryTitleDecodesToFfmpegsFramesAndSamples) {
  TDvdVsController c(VideoTs());
  ASSERT_EQ(c.ErrorStatus, 0);
  for (int i = 0; i < c.Playlists.Count(); ++i) {
    const TVscDvdVtst& title = *c.Playlists.Item(i);
    SCOPED_TRACE(title.ToString());
    auto copy = TVscDvdVtst::CreateVtstForDemuxer(title, true, hdcsUnknown);
    int open = 0;
    AVFormatContext* ours = Open(copy->DemuxerPath(), TitleOptions(copy), open);
    ASSERT_NE(ours, nullptr);
    const std::map<int, TSound> declared = DeclaredSound(ours);
    std::map<int, TSound> sound;
    const auto decoded = DecodeAll(ours, &sound);
    avformat_close_input_stream(&ours);
    // The sound is declared, from the information file, as the decoder then finds it.
    ASSERT_EQ(declared.size(), 2u);
    for (const auto& [id, d] : declared) {
      ASSERT_TRUE(sound.count(id)) << Format("stream %x", {id});
      EXPECT_EQ(d, sound.at(id)) << Format("stream %x", {id});
    }
    AVFormatContext* ff = nullptr;
    ASSERT_EQ(avformat_open_input_stream(&ff, "title.vob", TInputFormatRef{nullptr, avformat().av_find_input_format("mpeg")},
                                         nullptr, nullptr,
                                         std::make_unique<TMemoryStream>(CellSectors(title, copy->DemuxerPath()))),
              0);
    const auto reference = DecodeAll(ff);
    avformat_close_input_stream(&ff);
    ASSERT_EQ(decoded.size(), 3u);  // video and two AC-3 streams
    for (const auto& [id, n] : decoded) {
      EXPECT_GT(n, 0) << id;
      ASSERT_TRUE(reference.count(id)) << Format("stream %x", {id});
      EXPECT_EQ(n, reference.at(id)) << Format("stream %x", {id});
    }
    // Every frame of the title: its cells' frames.
    int64_t frames = 0;
    for (int k = 0; k < title.Cells.Count(); ++k) frames += title.Cells.Item(k)->PlayBackTime;
    EXPECT_EQ(decoded.at(0x1E0), frames);
  }
}

// The sound of dvdauthor's titles, AC-3 in one channel and DTS in two: each stream is declared
// with the rate and channels of its information file, which are what the decoder then finds,
// and each of its frames lasts the samples the decoder gives it, though a PES times only the
// first frame that starts in it.
TEST_F(DvdDemuxer, TitlesDeclareAndTimeTheirSoundAsTheDecoderFindsIt) {
  const test::TDvdTitleDiscs& discs = test::TDvdTitleDiscs::Get();
  if (discs.missing) GTEST_SKIP() << "outside tools missing: " << discs.log;
  ASSERT_TRUE(discs.made) << discs.log;
  std::set<AVCodecID> codecs;
  for (const std::string& source : {discs.folder + "/aspect/VIDEO_TS", discs.folder + "/aspect.iso"}) {
    TDvdVsController c(source);
    ASSERT_EQ(c.ErrorStatus, 0);
    ASSERT_EQ(c.Playlists.Count(), 2);
    for (int i = 0; i < c.Playlists.Count(); ++i) {
      auto copy = TVscDvdVtst::CreateVtstForDemuxer(*c.Playlists.Item(i), true, hdcsUnknown);
      SCOPED_TRACE(source + ": " + copy->ToString());
      const TRead read = ReadAll(copy->DemuxerPath(), TitleOptions(copy));
      int open = 0;
      AVFormatContext* ctx = Open(copy->DemuxerPath(), TitleOptions(copy), open);
      ASSERT_NE(ctx, nullptr);
      ASSERT_EQ(ctx->nb_streams, 2u);
      const AVCodecID codec = ctx->streams[1]->codecpar->codec_id;
      codecs.insert(codec);
      const std::map<int, TSound> declared = DeclaredSound(ctx);
      std::map<int, TSound> sound;
      DecodeAll(ctx, &sound);
      avformat_close_input_stream(&ctx);
      ASSERT_EQ(declared.size(), 1u);
      const auto& [id, d] = *declared.begin();
      ASSERT_TRUE(sound.count(id));
      const TSound& found = sound.at(id);
      EXPECT_EQ(d.rate, found.rate);
      EXPECT_EQ(d.channels, found.channels);
      EXPECT_EQ(d.channels, codec == AV_CODEC_ID_DTS ? 2 : 1);
      // DTS frames vary in length: the stream declares none, the cutter times each.
      EXPECT_EQ(d.frame, codec == AV_CODEC_ID_DTS ? 0 : found.frame);
      const TStreamTotal& packets = read.by_id.at(id);
      EXPECT_LT(packets.pts.size(), size_t(packets.packets));
      const int64_t ticks = int64_t{found.frame} * 90000 / found.rate;
      EXPECT_EQ(std::count(packets.durations.begin(), packets.durations.end(), ticks), packets.packets)
          << ticks << " ticks a frame";
    }
  }
  EXPECT_EQ(codecs, (std::set<AVCodecID>{AV_CODEC_ID_AC3, AV_CODEC_ID_DTS}));
}

}  // namespace
}  // namespace zel

namespace zel {
namespace {

// The first video presentation time read after a seek, in seconds; NaN when none came.
double FirstVideoTimeAfter(AVFormatContext* ctx, AVPacket* pkt) {
  for (int guard = 0; guard < 100000; ++guard) {
    const int res = read_input_packet(ctx, pkt);
    if (res == AVERROR(EPIPE)) continue;
    if (res < 0) return NAN;
    const bool video = pkt->stream_index == 0 && pkt->pts != AV_NOPTS_VALUE;
    const double t = double(pkt->pts) / 90000.0;
    avcodec().av_packet_unref(pkt);
    if (video) return t;
  }
  return NAN;
}

TEST_F(DvdDemuxer, SeeksLandWithinAVobu) {
  TDvdVsController c(VideoTs());
  ASSERT_EQ(c.ErrorStatus, 0);
  std::mt19937 random(7);
  for (int i : {0, 3}) {  // PAL with a still cell, NTSC
    const TVscDvdVtst& title = *c.Playlists.Item(i);
    SCOPED_TRACE(title.ToString());
    auto copy = TVscDvdVtst::CreateVtstForDemuxer(title, true, hdcsUnknown);
    int open = 0;
    AVFormatContext* ctx = Open(copy->DemuxerPath(), TitleOptions(copy), open);
    ASSERT_NE(ctx, nullptr);
    AVPacket* pkt = avcodec().av_packet_alloc();
    IZelDemuxer* d = own_demuxer(ctx);
    ASSERT_NE(d, nullptr);
    // Targets inside the cells' playing times (the last cell's still time shows no new frame).
    double playing = 0;
    for (int k = 0; k < title.Cells.Count(); ++k) playing += double(title.Cells.Item(k)->PlayBackTime) / title.Fps;
    const double duration = double(ctx->duration) / 1e6;
    for (int k = 0; k < 20; ++k) {
      const double target = std::uniform_real_distribution<double>(0.0, playing - 0.2)(random);
      ASSERT_EQ(d->read_seek(ctx, -1, int64_t(target * 1e6), 0), 0) << target;
      const double got = FirstVideoTimeAfter(ctx, pkt);
      ASSERT_FALSE(std::isnan(got)) << target;
      // A VOBU lasts at most one second; the first frame read may come a few frames early.
      EXPECT_LE(std::abs(got - target), 1.0 + 0.2) << "seek to " << target;
    }
    // Past the end, and the very end of the first cell (which belongs to it).
    EXPECT_EQ(d->read_seek(ctx, -1, int64_t((duration + 5) * 1e6), 0), AVERROR(EINVAL));
    EXPECT_EQ(d->read_seek(ctx, 0, 0, 0), 0);
    EXPECT_NEAR(FirstVideoTimeAfter(ctx, pkt), 1.0 / title.Fps, 0.01);
    avcodec().av_packet_free(&pkt);
    avformat_close_input_stream(&ctx);
  }
}

TEST_F(DvdDemuxer, PlainFilesAndImagesOpenTheFirstChain) {
  TDvdVsController c(VideoTs());
  const TRead model = ReadAll(VideoTs() + "/VTS_01_0.IFO", TitleOptions(TVscDvdVtst::CreateVtstForDemuxer(*c.Playlists.Item(0), true, hdcsUnknown)));
  ASSERT_EQ(model.open, 0);
  TFFOptions pgc3;
  pgc3.add("pgc=3");
  for (const std::string& path : {VideoTs() + "/VTS_01_0.IFO", VideoTs() + "/VTS_01_1.VOB", VideoTs() + "/VTS_01_0.BUP",
                                  Lower() + "/vts_01_1.vob", Iso()}) {
    SCOPED_TRACE(path);
    const TRead r = ReadAll(path, pgc3);
    ASSERT_EQ(r.open, 0);
    EXPECT_EQ(r.last, AVERROR_EOF);
    ASSERT_EQ(r.by_id.size(), model.by_id.size());
    for (const auto& [id, t] : model.by_id) EXPECT_EQ(r.by_id.at(id).bytes, t.bytes) << id;
    EXPECT_EQ(r.language.at(0x81), "fre");
  }
  int open = 0;
  EXPECT_EQ(Open(VideoTs() + "/VIDEO_TS.IFO", {}, open), nullptr);
  EXPECT_EQ(open, AVERROR(EIO));  // a manager without menu VOBs has nothing to play
  EXPECT_EQ(Open(Folder + "/missing/VTS_01_0.IFO", {}, open), nullptr);
  EXPECT_EQ(open, AVERROR(ENOENT));
}

TEST_F(DvdDemuxer, IfoNamesOfPlainFiles) {
  const std::string v = VideoTs();
  const struct {
    std::string name, ifo;
  } cases[] = {
      {v + "/VTS_02_1.VOB", v + "/VTS_02_0.IFO"},
      {"zelutf:" + v + "/VTS_01_0.IFO", v + "/VTS_01_0.IFO"},
      {"utf8:" + v + "/VTS_01_0.BUP", v + "/VTS_01_0.BUP"},
      {v + "/VIDEO_TS.VOB", v + "/VIDEO_TS.IFO"},
      {Lower() + "/vts_02_1.vob", Lower() + "/vts_02_0.ifo"},
      {v + "/VTS_01_1.MKV", ""},
      {v + "/VTS_07_1.VOB", ""},
  };
  for (const auto& k : cases) EXPECT_EQ(DvdIfoNameOf(k.name), k.ifo) << k.name;
  // Without its IFO a VOB falls back to the BUP.
  const std::string dir = CopyOfVideoTs("bup-only");
  std::filesystem::remove(dir + "/VTS_02_0.IFO");
  EXPECT_EQ(DvdIfoNameOf(dir + "/VTS_02_1.VOB"), dir + "/VTS_02_0.BUP");
}

TEST_F(DvdDemuxer, SwappedSubStreamsKeepTheirLanguages) {
  const std::string dir = CopyOfVideoTs("swapped");
  {
    TIfo ifo;
    ifo.LoadFromFile(dir + "/VTS_01_0.IFO");
    TPGC_Table& pgc = *ifo.VTS_PGCI_Table().VTS_PGC(0);
    pgc.SetAscSubStreamNumber(0, 1);
    pgc.SetAscSubStreamNumber(1, 0);
    ifo.SaveToFile(dir + "/VTS_01_0.IFO");
  }
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain file" : "title");
    TDvdVsController c(dir);
    auto copy = TVscDvdVtst::CreateVtstForDemuxer(*c.Playlists.Item(0), true, hdcsUnknown);
    const TRead r = ReadAll(dir + "/VTS_01_0.IFO", plain ? TFFOptions{} : TitleOptions(copy));
    ASSERT_EQ(r.open, 0);
    EXPECT_EQ(r.language.at(0x81), "eng");
    EXPECT_EQ(r.language.at(0x80), "fre");
    const auto ff = ReadWithFfmpeg(*copy, dir + "/VTS_01_0.IFO");
    EXPECT_EQ(r.by_id.at(0x81).bytes, ff.at(0x81).bytes);
    EXPECT_EQ(r.by_id.at(0x80).bytes, ff.at(0x80).bytes);
  }
}

// dvdauthor makes no angles: cells 2 to 4 of the first chain flagged as one angle block. The
// model shows the block; a plain file plays its first angle only (cells 1, 2 and 5), a title
// every cell it lists.
TEST_F(DvdDemuxer, AngleFlagsOnThreeCells) {
  const std::string dir = CopyOfVideoTs("angles");
  {
    TIfo ifo;
    ifo.LoadFromFile(dir + "/VTS_01_0.IFO");
    TPGC_Table& pgc = *ifo.VTS_PGCI_Table().VTS_PGC(0);
    ASSERT_EQ(pgc.NumberOfCells(), 5);
    const uint8_t types[] = {0x50, 0x90, 0xD0};
    for (int c = 1; c <= 3; ++c) pgc.SetCpiCellType(c, uint8_t((pgc.CpiCellType(c) & 0x0F) | types[c - 1]));
    ifo.SaveToFile(dir + "/VTS_01_0.IFO");
  }
  TDvdVsController c(dir);
  ASSERT_EQ(c.ErrorStatus, 0);
  const TVscDvdVtst& title = *c.Playlists.Item(0);
  const EVscDvdAngleBlockPosition positions[] = {abpNone, abpFirst, abpMiddle, abpLast, abpNone};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(title.Cells.Item(k)->AnglePosition(), positions[k]) << k;

  const TRead plain = ReadAll(dir + "/VTS_01_0.IFO", {});
  ASSERT_EQ(plain.open, 0);
  EXPECT_EQ(plain.chapters, 3);
  TVscDvdVtst firstAngle;
  firstAngle.Assign(title);
  firstAngle.Cells.Delete(3);
  firstAngle.Cells.Delete(2);
  const auto ff = ReadWithFfmpeg(firstAngle, dir + "/VTS_01_0.IFO");
  for (const auto& [id, t] : plain.by_id) EXPECT_EQ(t.bytes, ff.at(id).bytes) << id;

  auto copy = TVscDvdVtst::CreateVtstForDemuxer(title, true, hdcsUnknown);
  const TRead all = ReadAll(dir + "/VTS_01_0.IFO", TitleOptions(copy));
  ASSERT_EQ(all.open, 0);
  EXPECT_EQ(all.chapters, 5);
  EXPECT_GT(all.by_id.at(0x1E0).bytes, plain.by_id.at(0x1E0).bytes);
}

// Sector numbers and offsets of the navigation packs of a VOB file.
std::vector<size_t> NavPacks(const std::vector<uint8_t>& vob) {
  std::vector<size_t> at;
  for (size_t s = 0; s + 2048 <= vob.size(); s += 2048) {
    TDvdNavPack nav;
    if (ParseDvdNavPack(vob.data() + s, 2048, nav) && nav.complete()) at.push_back(s);
  }
  return at;
}

constexpr size_t kDsiVobuEnd = 1024 + 7 + 8;  // bytes into a navigation pack
constexpr size_t kDsiCellId = 1024 + 7 + 27;

TEST_F(DvdDemuxer, DamagedCopiesEndCleanly) {
  TDvdVsController c(VideoTs());
  auto title = [&](const std::string& dir, int i) {
    TDvdVsController m(dir);
    return TVscDvdVtst::CreateVtstForDemuxer(*m.Playlists.Item(i), true, hdcsUnknown);
  };
  const TRead whole = ReadAll(VideoTs() + "/VTS_02_0.IFO", TitleOptions(title(VideoTs(), 3)));
  ASSERT_EQ(whole.open, 0);
  const std::vector<uint8_t> vob = ReadFile(VideoTs() + "/VTS_02_1.VOB");
  const std::vector<size_t> navs = NavPacks(vob);
  ASSERT_GT(navs.size(), 4u);
  // The video payload of the second VOBU, and of its first video pack.
  int64_t videoInSecond = 0, firstVideoPayload = 0;
  for (size_t s = navs[1] + 2048; s < navs[2]; s += 2048) {
    TDvdPes pes;
    if (!ParseDvdPes(vob.data() + s, 2048, pes) || pes.start_code != 0x1E0) continue;
    if (videoInSecond == 0) firstVideoPayload = pes.payload_size;
    videoInSecond += pes.payload_size;
  }
  ASSERT_GT(videoInSecond, 0);
  const int64_t wholeVideo = whole.by_id.at(0x1E0).bytes;

  struct TCase {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> patch;
    int64_t videoBytes;  // expected; -1: fewer than whole, more than none
  } const cases[] = {
      {"VOBU of another cell", [&](std::vector<uint8_t>& b) { b[navs[1] + kDsiCellId] = 9; }, wholeVideo - videoInSecond},
      {"VOBU end past everything", [&](std::vector<uint8_t>& b) { test::PutBE(b, navs[1] + kDsiVobuEnd, 0xFFFFFFFF, 4); },
       wholeVideo},
      {"PES length past the pack",
       [&](std::vector<uint8_t>& b) {
         const uint8_t video[] = {0, 0, 1, 0xE0};
         for (size_t s = navs[1] + 2048;; s += 2048) {
           TDvdPes pes;
           if (ParseDvdPes(b.data() + s, 2048, pes) && pes.start_code == 0x1E0) {
             const auto at = std::search(b.begin() + long(s), b.begin() + long(s + 2048), video, video + 4);
             at[4] = 0xFF, at[5] = 0xFF;
             return;
           }
         }
       },
       wholeVideo - firstVideoPayload},
      {"VOB cut in the middle", [&](std::vector<uint8_t>& b) { b.resize(navs[navs.size() / 2] + 5000); }, -1},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string dir = CopyOfVideoTs("damaged");
    std::vector<uint8_t> bytes = vob;
    k.patch(bytes);
    WriteFile(dir + "/VTS_02_1.VOB", bytes);
    const TRead r = ReadAll(dir + "/VTS_02_0.IFO", TitleOptions(title(dir, 3)));
    ASSERT_EQ(r.open, 0);
    EXPECT_EQ(r.last, AVERROR_EOF);
    if (k.videoBytes >= 0) {
      EXPECT_EQ(r.by_id.at(0x1E0).bytes, k.videoBytes);
    } else {
      EXPECT_LT(r.by_id.at(0x1E0).bytes, wholeVideo);
      EXPECT_GT(r.by_id.at(0x1E0).bytes, 0);
    }
  }

  // A cut information file opens to a clear error.
  const std::string dir = CopyOfVideoTs("cut-ifo");
  std::vector<uint8_t> ifo = ReadFile(dir + "/VTS_02_0.IFO");
  ifo.resize(3000);
  WriteFile(dir + "/VTS_02_0.IFO", ifo);
  std::filesystem::remove(dir + "/VTS_02_0.BUP");
  EXPECT_EQ(ReadAll(dir + "/VTS_02_0.IFO", {}).open, AVERROR(EINVAL));
}

// --- hand-made sectors and chains

std::vector<uint8_t> PackHeader() {
  std::vector<uint8_t> b = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8};
  return b;
}

// A sector with a pack header and one PES packet of code, flags, header bytes and payload.
std::vector<uint8_t> Sector(uint8_t code, uint8_t flags, std::vector<uint8_t> header, int payload,
                            int lengthOverride = -1) {
  std::vector<uint8_t> b = PackHeader();
  const int length = lengthOverride >= 0 ? lengthOverride : int(3 + header.size()) + payload;
  b.insert(b.end(), {0, 0, 1, code, uint8_t(length >> 8), uint8_t(length), flags, 0, uint8_t(header.size())});
  if (!header.empty()) b[b.size() - 2] = header.size() >= 10 ? 0xC0 : header.size() >= 5 ? 0x80 : 0;
  b.insert(b.end(), header.begin(), header.end());
  b.resize(b.size() + size_t(payload), 0xAB);
  b.resize(2048, 0xFF);
  return b;
}

std::vector<uint8_t> Pts(int64_t v, uint8_t marker) {
  return {uint8_t(marker | ((v >> 29) & 0x0E) | 1), uint8_t(v >> 22), uint8_t(((v >> 14) & 0xFE) | 1), uint8_t(v >> 7),
          uint8_t(((v << 1) & 0xFE) | 1)};
}

TEST(DvdPacks, PesPacketsOfASector) {
  std::vector<uint8_t> both = Pts(93600, 0x30);
  const std::vector<uint8_t> dts = Pts(90000, 0x10);
  both.insert(both.end(), dts.begin(), dts.end());
  struct {
    const char* name;
    std::vector<uint8_t> sector;
    bool found;
    int64_t pts, dts;
    int size;
  } const cases[] = {
      {"video with both times", Sector(0xE0, 0x81, both, 2000), true, 93600, 90000, 2000},
      {"audio with a time", Sector(0xC0, 0x81, Pts(93600, 0x20), 100), true, 93600, INT64_MIN, 100},
      {"private stream without times", Sector(0xBD, 0x81, {}, 50), true, INT64_MIN, INT64_MIN, 50},
      {"MPEG-1 style header", Sector(0xE0, 0x0F, {}, 50), false, 0, 0, 0},
      {"length past the pack", Sector(0xE0, 0x81, {}, 50, 65535), false, 0, 0, 0},
      {"header past its packet", Sector(0xE0, 0x81, {}, 0, 2), false, 0, 0, 0},
      {"an unserved stream", Sector(0xC8, 0x81, {}, 50), false, 0, 0, 0},
      {"no start code", std::vector<uint8_t>(2048, 0), false, 0, 0, 0},
  };
  for (const auto& k : cases) {
    TDvdPes pes;
    ASSERT_EQ(ParseDvdPes(k.sector.data(), 2048, pes), k.found) << k.name;
    if (!k.found) continue;
    EXPECT_EQ(pes.pts, k.pts) << k.name;
    EXPECT_EQ(pes.dts, k.dts) << k.name;
    EXPECT_EQ(pes.payload_size, k.size) << k.name;
    EXPECT_EQ(k.sector[size_t(pes.payload_offset)], 0xAB) << k.name;
  }
  // A padding packet first, then the video packet.
  std::vector<uint8_t> padded = PackHeader();
  padded.insert(padded.end(), {0, 0, 1, 0xBE, 0, 4, 0xFF, 0xFF, 0xFF, 0xFF});
  const std::vector<uint8_t> video = Sector(0xE0, 0x81, {}, 10);
  padded.insert(padded.end(), video.begin() + 14, video.begin() + 14 + 9 + 10);
  padded.resize(2048, 0);
  TDvdPes pes;
  ASSERT_TRUE(ParseDvdPes(padded.data(), 2048, pes));
  EXPECT_EQ(pes.payload_offset, 14 + 10 + 9);
}

TEST(DvdPacks, NavigationPackAndTimeCodes) {
  std::vector<uint8_t> s = PackHeader();
  s.resize(2048, 0);
  // System header, PCI at 0x26, DSI at 0x400, as DVD navigation packs lay them out.
  const uint8_t system[] = {0, 0, 1, 0xBB, 0, 18};
  std::memcpy(&s[14], system, 6);
  const uint8_t pci[] = {0, 0, 1, 0xBF, 0x03, 0xD4, 0};
  std::memcpy(&s[0x26], pci, 7);
  test::PutBE(s, 0x26 + 7 + 12, 90000, 4);
  test::PutBE(s, 0x26 + 7 + 16, 126000, 4);
  const uint8_t time[] = {0x01, 0x02, 0x03, 0x40 | 0x12};  // 1:02:03 and 12 frames at 25
  std::memcpy(&s[0x26 + 7 + 24], time, 4);
  const uint8_t dsi[] = {0, 0, 1, 0xBF, 0x03, 0xFA, 1};
  std::memcpy(&s[0x400], dsi, 7);
  test::PutBE(s, kDsiVobuEnd, 123, 4);
  test::PutBE(s, 0x400 + 7 + 24, 2, 2);
  s[kDsiCellId] = 5;
  TDvdNavPack nav;
  ASSERT_TRUE(ParseDvdNavPack(s.data(), 2048, nav));
  EXPECT_TRUE(nav.complete());
  EXPECT_EQ(nav.start_presentation_time, 90000u);
  EXPECT_EQ(nav.end_presentation_time, 126000u);
  EXPECT_EQ(nav.fps, 25);
  EXPECT_EQ(nav.cell_elapsed_time, uint32_t((3600 + 2 * 60 + 3) * 25 + 12));
  EXPECT_EQ(nav.vobu_end, 123u);
  EXPECT_EQ(nav.vob_id, 2);
  EXPECT_EQ(nav.cell_id, 5);
  // A PCI too short to be one, and a DSI whose length runs past the sector.
  std::vector<uint8_t> bad = s;
  bad[0x26 + 5] = 0x10;
  TDvdNavPack partial;
  ParseDvdNavPack(bad.data(), 2048, partial);
  EXPECT_FALSE(partial.complete());
  bad = s;
  bad[0x400 + 4] = 0xFF;
  TDvdNavPack noDsi;
  ParseDvdNavPack(bad.data(), 2048, noDsi);
  EXPECT_FALSE(noDsi.has_dsi);
  uint8_t fps = 0;
  const uint8_t ntsc[] = {0x00, 0x00, 0x10, 0xC5};
  EXPECT_EQ(DvdTimeCodeToFrames(ntsc, fps), 10u * 30 + 5);
  EXPECT_EQ(fps, 30);
}

TEST(DvdPlaybackList, VobuChoiceAndCellLookup) {
  TPlaybackList list;
  dvd_title::TPlaybackEntry a;
  a.start_time = 0, a.playback_time = 2500, a.first_sector = 0, a.last_sector = 9999;
  for (uint32_t i = 0; i < 200; ++i) a.vobu_sectors.push_back(i * 50);
  dvd_title::TPlaybackEntry b;
  b.start_time = 2500, b.playback_time = 100, b.first_sector = 10000, b.last_sector = 10010;  // no VOBU
  list.cells = {a, b};
  int cell = -1;
  uint32_t sector = 0;
  ASSERT_TRUE(list.find(45 * 25, cell, sector));  // 45 s into 100 s of 200 VOBUs: VOBU 90
  EXPECT_EQ(cell, 0);
  EXPECT_EQ(sector, 90u * 50);
  ASSERT_TRUE(list.find(2500, cell, sector));  // the exact end of a cell belongs to it
  EXPECT_EQ(cell, 0);
  EXPECT_EQ(sector, 199u * 50);
  ASSERT_TRUE(list.find(2550, cell, sector));  // a cell without VOBUs: its first sector
  EXPECT_EQ(cell, 1);
  EXPECT_EQ(sector, 10000u);
  EXPECT_FALSE(list.find(2601, cell, sector));
  EXPECT_FALSE(list.find(-1, cell, sector));
  // Large times and counts do not overflow.
  dvd_title::TPlaybackEntry big;
  big.playback_time = 0xFFFFFFF0u;
  big.vobu_sectors.assign(100000, 7);
  big.vobu_sectors.back() = 9;
  EXPECT_EQ(big.GetStartSectorOfVobuAt(int64_t{0xFFFFFFF0u}), 9u);
}

// A chain of n cells of 100 frames with the given cell types and cell commands.
class TChain : public TOwned<TPGC_Table> {
 public:
  TChain(std::vector<uint8_t> types, std::vector<std::pair<int, uint64_t>> commands)
      : TOwned<TPGC_Table>(std::vector<uint8_t>(2048, 0)) {
    SetFps(25);
    LayOut(1, uint8_t(types.size()), uint8_t(commands.size()));
    SetCtNumberOfCellCommands(uint16_t(commands.size()));
    SetPmEntryCellNumber(0, 1);
    for (size_t c = 0; c < types.size(); ++c) {
      SetCpiCellType(int(c), types[c]);
      SetCpiCellPlaybackTime(int(c), 100);
      SetCpiFirstVOBUStartSector(int(c), uint32_t(c * 10));
      SetCpiLastVOBUEndSector(int(c), uint32_t(c * 10 + 9));
      SetCpoCellID(int(c), uint8_t(c + 1));
    }
    for (size_t k = 0; k < commands.size(); ++k) {
      SetCtCellCommands(int(k), commands[k].second);
      SetCpiCellCommandNumber(commands[k].first, uint8_t(k + 1));
    }
  }
};

std::vector<int> Cells(const TPlaybackList& list) {
  std::vector<int> ids;
  for (const dvd_title::TPlaybackEntry& e : list.cells) ids.push_back(e.cell_id);
  return ids;
}

// A link command to cell n (bytes 20 00 00 00 00 00 00 n), as the chain stores it.
uint64_t LinkTo(uint8_t n) {
  const uint8_t b[8] = {0x20, 0, 0, 0, 0, 0, 0, n};
  uint64_t v;
  std::memcpy(&v, b, 8);
  return v;
}

TEST(DvdPlaybackList, ChainWalks) {
  const uint64_t toCell1 = LinkTo(1);
  const struct {
    const char* name;
    std::vector<uint8_t> types;
    std::vector<std::pair<int, uint64_t>> commands;
    std::vector<int> cells;
  } cases[] = {
      {"plain", {0, 0, 0}, {}, {1, 2, 3}},
      {"angle block of three, first angle", {0, 0x50, 0x90, 0xD0, 0}, {}, {1, 2, 5}},
      {"link back to cell 1 on cell 3 of 4", {0, 0, 0, 0}, {{2, toCell1}}, {1, 2, 3, 1, 2}},
      {"a skipped angle cell linking to itself", {0, 0x50, 0x90}, {{2, LinkTo(3)}}, {1, 2}},
      {"link to itself", {0, 0}, {{0, toCell1}}, {1, 1, 1}},
      {"link beyond the chain is no link", {0, 0}, {{0, LinkTo(9)}}, {1, 2}},
  };
  for (const auto& k : cases) {
    TChain chain(k.types, k.commands);
    TPlaybackList list;
    list.used_angle = 1;
    BuildPlaybackList(chain, nullptr, list);
    EXPECT_EQ(Cells(list), k.cells) << k.name;
    EXPECT_EQ(list.total_time, int64_t(100) * int64_t(k.cells.size())) << k.name;
    ASSERT_FALSE(list.cells.empty());
    EXPECT_EQ(list.cells.back().start_time, 100 * int64_t(k.cells.size() - 1)) << k.name;
  }
}

}  // namespace
}  // namespace zel
