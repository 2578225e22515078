// The multimedia stream on clips made by ffmpeg: every frame FFmpeg's own tools count is handed
// out (queued frames one per step, delayed ones drained at the end), every subtitle event
// reaches the stream's libass track, the packet cache keeps and trims reference-counted packets
// that stay readable wherever copies of them went, and the notifiers steer caching, decoding and
// selection, also when they call back into the stream.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>
#include <thread>

#include "foundation/rtl/string_list.h"
#include "media_model_support.h"
#include "subtitles/ass_track.h"

namespace zel {
namespace {

using namespace zel::test;

class MultimediaStreamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    EnsureMediaModel();
    MediaModelFixtures();
  }
};

// ---- Frames handed out -------------------------------------------------------------------------

TEST_F(MultimediaStreamTest, EveryFrameFfprobeCountsIsHandedOut) {
  if (!HaveFfprobe()) GTEST_SKIP() << "ffprobe is missing";
  for (const char* name : {"h264_aac.mp4", "mpeg2_ac3.mpg"}) {
    SCOPED_TRACE(name);
    TOpenInput in(MediaClip(name));
    ASSERT_GE(in.result, 0);
    auto list = in.list();
    const TDecodeRun run = DecodeInput(in, list, true, true);
    const auto expected = FfprobeFrameCounts(MediaClip(name));
    ASSERT_EQ(expected.size(), 2u);
    for (const auto& [index, count] : expected) {
      EXPECT_EQ(run.frames.count(index) ? run.frames.at(index) : 0, count) << "stream " << index;
      EXPECT_EQ(run.errors.count(index), 0u) << "stream " << index;
    }
    // Pictures come out in presentation order, B-frames included.
    const auto& video = run.times.at(0);
    EXPECT_TRUE(std::is_sorted(video.begin(), video.end()));
    EXPECT_EQ(std::adjacent_find(video.begin(), video.end()), video.end())
        << "a picture was handed out twice";
    for (const auto& s : list->items()) EXPECT_TRUE(s->close_decoders());
  }
}

TEST_F(MultimediaStreamTest, WithoutDrainingTheDelayedPicturesAreLost) {
  // H.264 with three B-frames holds pictures back: only draining at the end gives them out.
  TOpenInput in(MediaClip("h264_aac.mp4"));
  ASSERT_GE(in.result, 0);
  auto list = in.list();
  const TDecodeRun undrained = DecodeInput(in, list, true, false);
  IMultimediaStreamPtr video = list->getstream_by_type(AVMEDIA_TYPE_VIDEO, 0);
  AVStream* st = in.stream(0);
  int drained = 0;
  EDecoderStatus s;
  while ((s = video->drain(st)) == DECSTAT_DATA) ++drained;
  EXPECT_EQ(s, DECSTAT_END);
  EXPECT_GT(drained, 0);
  EXPECT_EQ(undrained.frames.at(0) + drained, 50);
  // A drained decoder takes no packet until it is flushed; after the flush it decodes again.
  EXPECT_EQ(video->drain(st), DECSTAT_END);
  video->flush_decoder(st);
  EXPECT_EQ(video->decode_queued(), DECSTAT_READY);
}

TEST_F(MultimediaStreamTest, FramesQueuedByOnePacketGoOutOneAStep) {
  // Two AC-3 frames in one packet: the decoder gives both; the second waits for decode_queued.
  TOpenInput in(MediaClip("mpeg2_ac3.mpg"));
  ASSERT_GE(in.result, 0);
  auto list = in.list();
  AVStream* audio_st = nullptr;
  for (AVStream* st : streams_of(in.ctx))
    if (st->codecpar->codec_id == AV_CODEC_ID_AC3) audio_st = st;
  ASSERT_NE(audio_st, nullptr);
  std::vector<std::vector<uint8_t>> frames;
  std::vector<double> times;
  AVPacket* pkt = avcodec().av_packet_alloc();
  while (read_input_packet(in.ctx, pkt) >= 0) {
    if (pkt->stream_index == audio_st->index) {
      frames.emplace_back(pkt->data, pkt->data + pkt->size);
      times.push_back(PacketSeconds(pkt, audio_st));
    }
    avcodec().av_packet_unref(pkt);
  }
  ASSERT_GE(frames.size(), 10u);
  IMultimediaStreamPtr s = list->Getstream_by_avstream(audio_st);
  int handed = 0, by_queue = 0;
  for (size_t i = 0; i + 1 < frames.size(); i += 2) {
    TAVPacket two;
    ASSERT_TRUE(two.av_alloc(int(frames[i].size() + frames[i + 1].size()), true));
    std::memcpy(two->data, frames[i].data(), frames[i].size());
    std::memcpy(two->data + frames[i].size(), frames[i + 1].data(), frames[i + 1].size());
    two->pts = two->dts = int64_t(times[i] / av_q2d(audio_st->time_base));
    s->Setzerobased_ts(times[i]);
    EXPECT_EQ(s->process(two.get(), audio_st), DECSTAT_DATA);
    ++handed;
    if (s->decode_queued() == DECSTAT_DATA) {
      ++handed;
      ++by_queue;
    }
    EXPECT_EQ(s->decode_queued(), DECSTAT_READY) << "a packet of two frames gave more than two";
  }
  EXPECT_EQ(handed, int(frames.size() / 2 * 2));
  EXPECT_EQ(by_queue, int(frames.size() / 2));
  EXPECT_EQ(Obj(s).nb_decoded_frames(), handed);
  avcodec().av_packet_free(&pkt);
}

TEST_F(MultimediaStreamTest, EverySubtitleEventReachesItsTrack) {
  TOpenInput in(MediaClip("subs.mkv"));
  ASSERT_GE(in.result, 0);
  auto list = in.list();
  ASSERT_EQ(list->getcount_by_type(AVMEDIA_TYPE_SUBTITLE), 2);
  IMultimediaStreamPtr srt = list->getstream_by_type(AVMEDIA_TYPE_SUBTITLE, 0);
  IMultimediaStreamPtr ass = list->getstream_by_type(AVMEDIA_TYPE_SUBTITLE, 1);
  ASSERT_NE(srt->ass_track(), nullptr);
  ASSERT_NE(ass->ass_track(), nullptr);
  // The ASS script's styles are in the stream's metadata before anything is decoded.
  const std::string styles = ass->metadata().Text();
  EXPECT_NE(styles.find("Top"), std::string::npos) << styles;
  const TDecodeRun run = DecodeInput(in, list, true, true);
  EXPECT_EQ(run.frames.at(1), 3);
  EXPECT_EQ(run.frames.at(2), 4);

  struct TCase {
    IMultimediaStreamPtr stream;
    std::vector<std::pair<int64_t, std::string>> events;  // start ms, a part of the text
  };
  const TCase cases[] = {
      {srt, {{200, "First line"}, {1000, "line"}, {1600, "Third line"}}},
      {ass, {{100, "Alpha"}, {500, "Beta"}, {1300, "Gamma"}, {1400, "Delta"}}},
  };
  for (const auto& c : cases) {
    ASS_Track* t = c.stream->ass_track()->track();
    ASSERT_EQ(t->n_events, int(c.events.size())) << c.stream->desc();
    std::vector<std::pair<int64_t, std::string>> got;
    for (int i = 0; i < t->n_events; ++i) got.push_back({t->events[i].Start, t->events[i].Text});
    std::sort(got.begin(), got.end());
    for (size_t i = 0; i < c.events.size(); ++i) {
      EXPECT_EQ(got[i].first, c.events[i].first) << c.stream->desc();
      EXPECT_NE(got[i].second.find(c.events[i].second), std::string::npos) << got[i].second;
    }
  }
  EXPECT_EQ(srt->language_iso639_2(), "eng");
  EXPECT_EQ(ass->language(), "French");
}

TEST_F(MultimediaStreamTest, BitmapSubtitlesTakeTheStreamsTimeAndTheFrameSize) {
  // Sub-pictures made by spumux and indexed by ffmpeg, read by our VobSub demultiplexer.
  const auto dir = TempDir("media_model_vobsub");
  RunCommand(Quote(std::string(ZEL_SOURCE_DIR) + "/scripts/make-fixtures") + " vobsub " +
             Quote(dir.string()) + " >/dev/null 2>&1");
  TOpenInput in((dir / "vobsub.idx").string());
  ASSERT_GE(in.result, 0);
  EXPECT_NE(own_demuxer(in.ctx), nullptr);
  auto list = in.list();
  ASSERT_EQ(list->Count(), 1);
  IMultimediaStreamPtr s = list->Getstream_by_index(0);
  EXPECT_EQ(s->codec_id(), AV_CODEC_ID_DVD_SUBTITLE);
  EXPECT_EQ(s->ass_track(), nullptr) << "bitmaps need no libass track";
  EXPECT_EQ(s->language_iso639_1(), "en");
  std::vector<double> times;
  AVPacket* pkt = avcodec().av_packet_alloc();
  while (read_input_packet(in.ctx, pkt) >= 0) {
    AVStream* st = in.stream(pkt->stream_index);
    s->Setzerobased_ts(PacketSeconds(pkt, st));
    if (s->process(pkt, st) == DECSTAT_DATA) {
      TPreviewParam* p = nullptr;
      s->lock_params(p);
      EXPECT_GE(p->stt.sub.num_rects, 1u);
      EXPECT_EQ(p->stt.sub.rects[0]->type, SUBTITLE_BITMAP);
      EXPECT_EQ(p->stt.render_width, 720);
      EXPECT_EQ(p->stt.render_height, 576);
      times.push_back(p->frame_ts());
      s->unlock_params();
      EXPECT_TRUE(s->have_data());
      EXPECT_EQ(s->stt_width(), 720);
    }
    avcodec().av_packet_unref(pkt);
  }
  avcodec().av_packet_free(&pkt);
  EXPECT_EQ(times, (std::vector<double>{1.0, 5.0, 80.0}));
}

// ---- The block ---------------------------------------------------------------------------------

TEST_F(MultimediaStreamTest, CopyOfTheBlockOutlivesTheDecoderAndTheStream) {
  TOpenInput in(MediaClip("h264_aac.mp4"));
  ASSERT_GE(in.result, 0);
  auto list = in.list();
  IMultimediaStreamPtr video = list->getstream_by_type(AVMEDIA_TYPE_VIDEO, 0);
  TPreviewParam copy;
  std::vector<uint8_t> first_line;
  AVPacket* pkt = avcodec().av_packet_alloc();
  int decoded = 0;
  while (decoded < 5 && read_input_packet(in.ctx, pkt) >= 0) {
    AVStream* st = in.stream(pkt->stream_index);
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && video->process(pkt, st) == DECSTAT_DATA) {
      if (++decoded == 1) {
        video->read_params(copy);
        first_line.assign(copy.pict.data[0], copy.pict.data[0] + copy.pict.width);
      }
    }
    avcodec().av_packet_unref(pkt);
  }
  avcodec().av_packet_free(&pkt);
  ASSERT_EQ(decoded, 5);
  EXPECT_TRUE(video->close_decoders());
  list->Clear();
  video.reset();
  // The copy still reads the first picture as it was when copied.
  ASSERT_FALSE(copy.pict.is_empty());
  EXPECT_EQ(copy.pict.width, 160);
  EXPECT_EQ(copy.pict.height, 120);
  EXPECT_EQ(std::vector<uint8_t>(copy.pict.data[0], copy.pict.data[0] + 160), first_line);
  EXPECT_GT(std::accumulate(first_line.begin(), first_line.end(), 0), 0);
  EXPECT_DOUBLE_EQ(copy.frame_ts(), 0.0);
}

TEST_F(MultimediaStreamTest, StoredFramesAndData) {
  TOpenInput in(MediaClip("h264_aac.mp4"));
  ASSERT_GE(in.result, 0);
  auto list = in.list();
  IMultimediaStreamPtr video = list->getstream_by_type(AVMEDIA_TYPE_VIDEO, 0);
  EXPECT_DOUBLE_EQ(video->vid_frame_rate(), 25.0);
  std::string lang;
  EXPECT_TRUE(video->read_metadata("language", lang));
  EXPECT_EQ(lang, "und");
  EXPECT_FALSE(video->read_metadata("no such key", lang));
  EXPECT_GE(video->metadata().IndexOf("language=und"), 0);
  auto notifier = std::make_shared<TRecordingNotifier>();
  video->register_notifier(notifier);
  AVFrame* f = avutil().av_frame_alloc();
  f->width = 32;
  f->height = 16;
  f->format = AV_PIX_FMT_YUV420P;
  ASSERT_GE(avutil().av_frame_get_buffer(f, 0), 0);
  f->best_effort_timestamp = AV_NOPTS_VALUE;
  f->pts = f->pkt_dts = AV_NOPTS_VALUE;
  video->notify_seek_request();
  EXPECT_TRUE(video->store_packet(in.stream(0), f, 0, NAN));
  EXPECT_TRUE(video->seek_pending()) << "a stored frame without a time leaves the seek pending";
  EXPECT_TRUE(video->store_packet(in.stream(0), f, 0, 3.5));
  EXPECT_FALSE(video->seek_pending());
  EXPECT_DOUBLE_EQ(video->zerobased_ts(), 3.5);
  EXPECT_EQ(video->vid_width(), 32);
  EXPECT_TRUE(video->have_data());
  avutil().av_frame_free(&f);
  EXPECT_EQ(notifier->count(STREAMOP_FEED_CHANGED), 0) << "the stream's own FFmpeg stream is no change";
  // A packet of another FFmpeg stream makes it the feeding one and says so.
  TOpenInput other(MediaClip("h264_aac.mp4"));
  EXPECT_TRUE(video->store_packet(other.stream(0), nullptr, 0, 4.0));
  EXPECT_EQ(notifier->count(STREAMOP_FEED_CHANGED), 1);
  EXPECT_EQ(video->av_stream(), other.stream(0));
  EXPECT_EQ(video->av_stream_count(), 2);
  video->revoke_notifier(notifier);
  EXPECT_TRUE(video->remove(other.stream(0)));
}

// ---- Packets: empty ones, need_decode, the cache -----------------------------------------------

// The audio packets of the MP4 clip, copied.
std::vector<std::vector<uint8_t>> AudioPackets(TOpenInput& in, AVStream*& st) {
  std::vector<std::vector<uint8_t>> out;
  AVPacket* pkt = avcodec().av_packet_alloc();
  while (read_input_packet(in.ctx, pkt) >= 0) {
    if (in.stream(pkt->stream_index)->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      st = in.stream(pkt->stream_index);
      out.emplace_back(pkt->data, pkt->data + pkt->size);
    }
    avcodec().av_packet_unref(pkt);
  }
  avcodec().av_packet_free(&pkt);
  return out;
}

// The MP4 clip's audio stream in a list, with copies of its packets.
struct TAudioClip {
  TAudioClip() : in(MediaClip("h264_aac.mp4")) {
    if (in.result < 0) return;
    list = in.list();
    packets = AudioPackets(in, st);
    audio = list->Getstream_by_avstream(st);
  }
  bool ok() const { return audio && packets.size() > 40; }
  TOpenInput in;
  IMultimediaStreamListPtr list;
  AVStream* st = nullptr;
  std::vector<std::vector<uint8_t>> packets;
  IMultimediaStreamPtr audio;
};

// A packet with its own (not reference-counted) copy of the bytes, as a demultiplexer's.
struct TOwnPacket {
  explicit TOwnPacket(const std::vector<uint8_t>& bytes, int64_t ts = AV_NOPTS_VALUE) {
    pkt.av_alloc(int(bytes.size()), true);
    if (!bytes.empty()) std::memcpy(pkt->data, bytes.data(), bytes.size());
    pkt->pts = pkt->dts = ts;
  }
  TAVPacket pkt;
};

TEST_F(MultimediaStreamTest, EmptyPacketsAndPacketsNotDecoded) {
  TAudioClip clip;
  ASSERT_TRUE(clip.ok());
  AVStream* st = clip.st;
  const auto& packets = clip.packets;
  IMultimediaStreamPtr audio = clip.audio;
  TMultimediaStream& obj = Obj(audio);
  audio->Setcache_duration(10);
  auto notifier = std::make_shared<TRecordingNotifier>();
  audio->register_notifier(notifier);

  // An empty packet without times does nothing at all.
  TOwnPacket empty({});
  EXPECT_EQ(audio->process(empty.pkt.get(), st), DECSTAT_READY);
  EXPECT_EQ(obj.nb_submitted_packets(), 0);
  EXPECT_EQ(obj.cache_count(), 0);
  EXPECT_EQ(notifier->count(STREAMOP_DECODE_PACKET), 0);
  // With a time it passes the steps (not cached: it has no data) and reaches the decoder.
  TOwnPacket timed({}, 0);
  EXPECT_EQ(audio->process(timed.pkt.get(), st), DECSTAT_READY);
  EXPECT_EQ(notifier->count(STREAMOP_DECODE_PACKET), 1);
  EXPECT_EQ(notifier->count(STREAMOP_KEEP_COPY), 0);
  EXPECT_EQ(obj.cache_count(), 0);

  // need_decode off: every packet is data at zerobased_ts, not decoded, waiting in the cache.
  audio->Setneed_decode(false);
  for (int i = 0; i < 3; ++i) {
    TOwnPacket p(packets[size_t(i)]);
    audio->Setzerobased_ts(0.5 * i);
    EXPECT_EQ(audio->process(p.pkt.get(), st), DECSTAT_DATA);
    TPreviewParam block;
    audio->read_params(block);
    EXPECT_FALSE(block.pkt_decoded);
    EXPECT_DOUBLE_EQ(block.frame_ts(), 0.5 * i);
    ASSERT_TRUE(block.cached_pkt);
    EXPECT_EQ(block.cached_pkt->av_pkt->size, int(packets[size_t(i)].size()));
  }
  EXPECT_EQ(obj.nb_decoded_frames(), 0);
  // decode_internal decodes the last cached packet once; asked again it answers from the block.
  const EDecoderStatus s = audio->decode_internal();
  EXPECT_EQ(s, DECSTAT_DATA);
  EXPECT_EQ(obj.nb_decoded_frames(), 1);
  TPreviewParam block;
  audio->read_params(block);
  EXPECT_TRUE(block.pkt_decoded);
  EXPECT_EQ(block.aud.sample_count, 1024);
  EXPECT_EQ(audio->decode_internal(), DECSTAT_DATA);
  EXPECT_EQ(obj.nb_decoded_frames(), 1);
  // A notifier can ask for decoding packet by packet.
  notifier->action = [](const IMultimediaStreamPtr&, int op, bool& flag) {
    if (op == STREAMOP_DECODE_PACKET) flag = true;
  };
  int data = 0;
  for (size_t i = 3; i < 10; ++i) {
    TOwnPacket p(packets[i]);
    data += audio->process(p.pkt.get(), st) == DECSTAT_DATA;
  }
  EXPECT_GE(data, 6);
  EXPECT_GE(obj.nb_decoded_frames(), 6);
  audio->revoke_notifier(notifier);
}

TEST_F(MultimediaStreamTest, CacheKeepsTheLastSecondsAsked) {
  TAudioClip clip;
  ASSERT_TRUE(clip.ok());
  AVStream* st = clip.st;
  const auto& packets = clip.packets;
  IMultimediaStreamPtr audio = clip.audio;
  audio->Setneed_decode(false);
  struct TCase {
    double cache_duration;
    double last;
    std::vector<double> kept;
  };
  const TCase cases[] = {
      {2.0, 5.0, {3.0, 3.5, 4.0, 4.5, 5.0}},
      {0.5, 2.0, {1.5, 2.0}},
      {0.0, 1.0, {}},
  };
  for (const auto& c : cases) {
    audio->cache_clear();
    audio->Setcache_duration(c.cache_duration);
    for (int i = 0; 0.5 * i <= c.last; ++i) {
      TOwnPacket p(packets[size_t(i)]);
      audio->Setzerobased_ts(0.5 * i);
      audio->process(p.pkt.get(), st);
    }
    std::vector<double> kept;
    EXPECT_EQ(audio->cache_get(
                  [&](const Tcached_AVpacket& e, bool& remove) {
                    kept.push_back(e.timestamp);
                    remove = false;
                  },
                  -1),
              int(c.kept.size()));
    EXPECT_EQ(kept, c.kept) << "cache_duration " << c.cache_duration;
  }
  // need_copy keeps packets even without a duration... until the next packet trims them.
  audio->cache_clear();
  audio->Setneed_copy(true);
  for (int i = 0; i < 3; ++i) {
    TOwnPacket p(packets[size_t(i)]);
    audio->Setzerobased_ts(i);
    audio->process(p.pkt.get(), st);
  }
  EXPECT_EQ(Obj(audio).cache_count(), 1);
  // cache_get removes what the callee leaves marked, from the time asked.
  audio->Setcache_duration(10);
  for (int i = 3; i < 8; ++i) {
    TOwnPacket p(packets[size_t(i)]);
    audio->Setzerobased_ts(i);
    audio->process(p.pkt.get(), st);
  }
  EXPECT_EQ(audio->cache_get([](const Tcached_AVpacket& e, bool& remove) { remove = e.timestamp >= 6; }, 5),
            3);
  EXPECT_EQ(Obj(audio).cache_count(), 4);
}

TEST_F(MultimediaStreamTest, CachedPacketsStayReadableWhereverTheirCopiesWent) {
  TAudioClip clip;
  ASSERT_TRUE(clip.ok());
  AVStream* st = clip.st;
  const auto& packets = clip.packets;
  IMultimediaStreamPtr audio = clip.audio;
  auto media = std::make_shared<TQueueMedia>();
  audio->Setmedia(media);
  audio->Setcache_duration(1.0);
  audio->Setneed_decode(false);
  for (int i = 0; i < 20; ++i) {
    TOwnPacket p(packets[size_t(i)]);
    audio->Setzerobased_ts(0.1 * i);
    audio->process(p.pkt.get(), st);
  }
  TPreviewParam before;
  audio->read_params(before);
  ASSERT_TRUE(before.cached_pkt);

  // The engine takes this track for playback: the cached packets from 1.2 s on go back into the
  // media's queue, then a seek clears every cache and later packets trim it again.
  const int sent = audio->cache_send(1.2);
  EXPECT_EQ(sent, 8);
  EXPECT_EQ(media->queue.Getcount(), sent);
  audio->cache_clear();
  TPreviewParam cleared;
  audio->read_params(cleared);
  EXPECT_FALSE(cleared.cached_pkt) << "the block must not point into a cleared cache";
  EXPECT_EQ(audio->decode_internal(), DECSTAT_READY);
  for (int i = 20; i < 40; ++i) {
    TOwnPacket p(packets[size_t(i)]);
    audio->Setzerobased_ts(0.1 * i);
    audio->process(p.pkt.get(), st);
  }
  // The copy taken before still reads its packet's bytes.
  EXPECT_EQ(std::vector<uint8_t>(before.cached_pkt->av_pkt->data,
                                 before.cached_pkt->av_pkt->data + before.cached_pkt->av_pkt->size),
            packets[19]);

  // The queued packets are whole, in order, and are not cached a second time when they come back.
  audio->Setneed_decode(true);
  const int cached = Obj(audio).cache_count();
  Tcached_AVpacket q;
  int n = 0, decoded = 0;
  while (media->queue.Dequeue(q)) {
    ASSERT_NE(q.av_pkt, nullptr);
    EXPECT_TRUE(Tcached_AVpacket::is_from_cache(*q.av_pkt));
    EXPECT_EQ(q.stream_ref, st);
    EXPECT_DOUBLE_EQ(q.timestamp, 0.1 * (12 + n));
    EXPECT_EQ(std::vector<uint8_t>(q.av_pkt->data, q.av_pkt->data + q.av_pkt->size), packets[size_t(12 + n)]);
    decoded += audio->process(q.av_pkt, q.stream_ref) == DECSTAT_DATA;
    ++n;
  }
  EXPECT_EQ(n, sent);
  EXPECT_GE(decoded, sent - 2);
  EXPECT_EQ(Obj(audio).cache_count(), cached);
  // A stream without a media sends nothing.
  audio->Setmedia(nullptr);
  EXPECT_EQ(audio->cache_send(0), 0);
}

TEST_F(MultimediaStreamTest, DecodersOpenWithTheStreamsOptionsAndReopenAfterClosing) {
  TOpenInput in(MediaClip("h264_aac.mp4"));
  ASSERT_GE(in.result, 0);
  auto list = in.list();
  IMultimediaStreamPtr video = list->getstream_by_type(AVMEDIA_TYPE_VIDEO, 0);
  AVStream* vst = in.stream(0);
  TFFOptions options;
  options.add("threads=3");
  options.add("filter.brightness=10");  // our filters' lines never reach FFmpeg
  video->Setoptions(&options);
  EXPECT_EQ(video->options().lines.size(), 2u);
  EXPECT_EQ(video->decoder_context(vst), nullptr);
  EXPECT_TRUE(video->open_decoders());
  ASSERT_NE(video->decoder_context(vst), nullptr);
  EXPECT_EQ(video->decoder_context(vst)->thread_count, 3);
  EXPECT_TRUE(video->open_decoders()) << "every decoder open already";
  EXPECT_TRUE(video->close_decoders());
  EXPECT_EQ(video->decoder_context(vst), nullptr);
  EXPECT_TRUE(video->close_decoders()) << "nothing open";
  video->Setoptions(nullptr);
  EXPECT_TRUE(video->options().empty());
  // The next packet to decode opens the decoder again, now without the option.
  AVPacket* pkt = avcodec().av_packet_alloc();
  while (read_input_packet(in.ctx, pkt) >= 0 && pkt->stream_index != 0) avcodec().av_packet_unref(pkt);
  EXPECT_GT(pkt->size, 0);
  video->process(pkt, vst);
  avcodec().av_packet_free(&pkt);
  ASSERT_NE(video->decoder_context(vst), nullptr);
  EXPECT_NE(video->decoder_context(vst)->thread_count, 3);
}

// Eight decoder threads asked for, as the player asks. Ordinary pictures decode on eight frame
// threads. Stills decode on slice threads: frame threads would hold a picture per thread back
// before the first comes out, seconds at one picture in two seconds. A huge picture gets as many
// frame threads as fit in 256 MiB of its pictures: each frame thread holds a picture of its own,
// and eight of 8192 x 8192 held the player at 1.8 GB.
TEST_F(MultimediaStreamTest, DecoderThreadsFitHowLongAndHowLargeThePicturesAre) {
  struct TCase {
    const char* name;
    const char* source;
    int threads;
    int type;
  } cases[] = {
      {"ordinary.mkv", "color=black:s=320x180:r=25:d=1", 8, FF_THREAD_FRAME},
      {"stills.mkv", "color=black:s=320x180:r=1/2:d=6", 8, FF_THREAD_SLICE},
      {"stills.ts", "color=black:s=320x180:r=1/2:d=6", 8, FF_THREAD_SLICE},
      {"huge.mkv", "color=black:s=8192x8192:r=25:d=0.08", 2, FF_THREAD_FRAME},
  };
  const std::filesystem::path dir = TempDir("decoder_threads");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = dir / c.name;
    ASSERT_TRUE(
        MakeWithFfmpeg(std::string("-f lavfi -i ") + c.source +
                           " -c:v libx264 -preset ultrafast -x264-params log-level=error -pix_fmt yuv420p",
                       path));
    TOpenInput in(path.string());
    ASSERT_GE(in.result, 0);
    auto list = in.list();
    IMultimediaStreamPtr video = list->getstream_by_type(AVMEDIA_TYPE_VIDEO, 0);
    ASSERT_NE(video, nullptr);
    TFFOptions options;
    options.add("threads=8");
    video->Setoptions(&options);
    ASSERT_TRUE(video->open_decoders());
    const AVCodecContext* ctx = video->decoder_context(in.stream(0));
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->thread_count, c.threads);
    EXPECT_EQ(ctx->active_thread_type, c.type);
  }
}

TEST_F(MultimediaStreamTest, BlockReadWhileAnotherThreadDecodes) {
  // The post thread decodes while the user-interface thread copies the block and changes the
  // selection: every copy is a whole picture of the clip's size, readable after the decoder moved on.
  TOpenInput in(MediaClip("h264_aac.mp4"));
  ASSERT_GE(in.result, 0);
  auto list = in.list();
  IMultimediaStreamPtr video = list->getstream_by_type(AVMEDIA_TYPE_VIDEO, 0);
  std::atomic<bool> done{false};
  std::thread post([&] {
    DecodeInput(in, list, true, true);
    done = true;
  });
  int copies = 0;
  std::vector<TPreviewParam> kept;
  std::vector<std::vector<uint8_t>> first_lines;
  do {
    TPreviewParam p;
    video->read_params(p);
    ++copies;
    if (!p.pict.is_empty()) {
      EXPECT_EQ(p.pict.width, 160);
      EXPECT_EQ(p.pict.height, 120);
      if (kept.size() < 8) {
        first_lines.emplace_back(p.pict.data[0], p.pict.data[0] + 160);
        kept.push_back(p);
      }
    }
    video->Setselected(copies % 2 == 0);
  } while (!done);
  post.join();
  // The copies keep their pictures after the decoders are gone.
  for (const auto& s : list->items()) s->close_decoders();
  list->Clear();
  for (size_t i = 0; i < kept.size(); ++i)
    EXPECT_EQ(std::vector<uint8_t>(kept[i].pict.data[0], kept[i].pict.data[0] + 160), first_lines[i]);
}

TEST_F(MultimediaStreamTest, DiscardAllKeepsPacketsFromTheDecoder) {
  TAudioClip clip;
  ASSERT_TRUE(clip.ok());
  AVStream* st = clip.st;
  const auto& packets = clip.packets;
  IMultimediaStreamPtr audio = clip.audio;
  audio->SetDiscard(AVDISCARD_ALL);
  EXPECT_EQ(st->discard, AVDISCARD_ALL);
  for (int i = 0; i < 5; ++i) {
    TOwnPacket p(packets[size_t(i)]);
    EXPECT_EQ(audio->process(p.pkt.get(), st), DECSTAT_READY);
  }
  EXPECT_EQ(Obj(audio).nb_submitted_packets(), 5);
  EXPECT_EQ(Obj(audio).nb_decoded_frames(), 0);
  EXPECT_EQ(audio->decoder_context(st), nullptr);
}

// ---- Notifiers, selection, languages -----------------------------------------------------------

TEST_F(MultimediaStreamTest, SelectionNotifiesAndANotifierMayOverruleFromInside) {
  TOpenInput in(MediaClip("h264_aac.mp4"));
  ASSERT_GE(in.result, 0);
  auto list = in.list();
  IMultimediaStreamPtr audio = list->getstream_by_type(AVMEDIA_TYPE_AUDIO, 0);
  Obj(audio).Setindex(7);
  auto first = std::make_shared<TRecordingNotifier>();
  auto second = std::make_shared<TRecordingNotifier>();
  EXPECT_TRUE(audio->register_notifier(first));
  EXPECT_FALSE(audio->register_notifier(first));
  EXPECT_FALSE(audio->register_notifier(nullptr));
  EXPECT_TRUE(audio->register_notifier(second));
  ASSERT_EQ(first->calls.size(), 1u);
  EXPECT_EQ(first->calls[0].op, STREAMOP_ATTACHED);
  EXPECT_EQ(first->calls[0].data, 7);
  EXPECT_EQ(first->calls[0].stream, audio.get());

  audio->Setselected(false);
  EXPECT_EQ(first->count(STREAMOP_SELECTED), 0) << "no change, no notification";
  audio->Setselected(true);
  EXPECT_TRUE(audio->selected());
  EXPECT_EQ(second->count(STREAMOP_SELECTED), 1);

  // The first notifier refuses deselection by calling back into the stream while its lock is
  // held; the second sees the flag as the first left it.
  first->action = [](const IMultimediaStreamPtr& s, int op, bool& flag) {
    if (op == STREAMOP_SELECTED && !flag) {
      EXPECT_FALSE(s->selected());
      s->Setselected(true);
      EXPECT_TRUE(flag) << "the flag is the stream's own selection";
    }
  };
  audio->Setselected(false);
  EXPECT_TRUE(audio->selected());
  EXPECT_TRUE(second->calls.back().flag_in);

  // The calls that came back into the stream left its lock free: another thread gets it.
  std::thread reader([&] {
    TPreviewParam p;
    audio->read_params(p);
  });
  reader.join();

  EXPECT_TRUE(audio->revoke_notifier(first));
  EXPECT_FALSE(audio->revoke_notifier(first));
  EXPECT_EQ(first->calls.back().op, STREAMOP_DETACHED);
  EXPECT_FALSE(first->calls.back().flag_in);
  audio->revoke_notifier(second);
}

TEST_F(MultimediaStreamTest, LanguageWritersAndReaders) {
  TOpenInput in(MediaClip("audio_eng.mka"));
  ASSERT_GE(in.result, 0);
  auto list = in.list();
  IMultimediaStreamPtr s = list->Getstream_by_index(0);
  EXPECT_EQ(s->language(), "English");
  struct TCase {
    void (IMultimediaStream::*writer)(const std::string&);
    std::string value;
    bool in_table;
    std::string name, code2, code3;
  };
  const TCase cases[] = {
      {&IMultimediaStream::Setlanguage_iso639_1, "fr", true, "French", "fr", "fra"},  // the last row of two
      {&IMultimediaStream::Setlanguage_iso639_1, "fre", false, "fre", "fre", "fre"},
      {&IMultimediaStream::Setlanguage_iso639_2, "deu", true, "German", "de", "deu"},
      {&IMultimediaStream::Setlanguage_iso639_2, "de", false, "de", "de", "de"},
      {&IMultimediaStream::Setlanguage, "spanish", true, "Spanish", "es", "spa"},
      {&IMultimediaStream::Setlanguage_latin, "GERMAN", true, "German", "de", "deu"},
      {&IMultimediaStream::Setlanguage, "Klingon of the far north, very long text", false,
       "Klingon of the far north, v", "Klingon of the far north, v", "Klingon of the far north, v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ((*s).*c.writer)(c.value);
    TPreviewParam p;
    s->read_params(p);
    EXPECT_EQ(p.lang_rec != nullptr, c.in_table);
    EXPECT_EQ(s->language(), c.name);
    EXPECT_EQ(s->language_iso639_1(), c.code2);
    EXPECT_EQ(s->language_iso639_2(), c.code3);
    EXPECT_NE(s->desc().find("[" + c.name + "]"), std::string::npos) << s->desc();
  }
}

}  // namespace
}  // namespace zel
