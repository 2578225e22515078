#include "media/stream_info_probe.h"

#include <memory>
#include <vector>

#include "ffmpeg/avio_stream.h"
#include "ffmpeg/loader.h"
#include "ffmpeg/records.h"
#include "media/audio_header_reader.h"

namespace zel {

namespace {

bool untold(const AVStream* st) {
  const AVCodecParameters* par = st->codecpar;
  return st->discard == AVDISCARD_ALL && par->codec_type == AVMEDIA_TYPE_AUDIO &&
         par->codec_id != AV_CODEC_ID_NONE && (par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0);
}

}  // namespace

int probe_stream_info(AVFormatContext* ctx) {
  if (!ctx) return AVERROR(EINVAL);
  // A stream kept out is discarded (the demultiplexer reads past its packets) and shown to the
  // probe as data, whose parameters need no decoder. It stays discarded after it, until chosen.
  // The probe writes back a data stream's parameters without what a sound or picture stream has
  // (rate, channels, size): what the container told of it is kept aside and given back.
  struct TKeptOut {
    AVStream* st;
    AVCodecParameters* told;  // owned
  };
  const TAvcodecApi& c = avcodec();
  std::vector<TKeptOut> kept_out;
  int probed[AVMEDIA_TYPE_NB] = {};
  for (AVStream* st : streams_of(ctx)) {
    const AVMediaType type = st->codecpar->codec_type;
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE) continue;
    if (probed[type] < kMaxProbedStreams) {
      ++probed[type];
      continue;
    }
    AVCodecParameters* told = c.avcodec_parameters_alloc();
    if (!told || c.avcodec_parameters_copy(told, st->codecpar) < 0) {
      c.avcodec_parameters_free(&told);
      continue;  // probed after all
    }
    kept_out.push_back({st, told});
    st->discard = AVDISCARD_ALL;
    st->codecpar->codec_type = AVMEDIA_TYPE_DATA;
  }
  const int result = avformat().avformat_find_stream_info(ctx, nullptr);
  for (TKeptOut& k : kept_out) {
    c.avcodec_parameters_copy(k.st->codecpar, k.told);
    c.avcodec_parameters_free(&k.told);
  }
  return result;
}

bool kept_out_untold(const AVFormatContext* ctx) {
  if (!ctx) return false;
  for (unsigned i = 0; i < ctx->nb_streams; ++i)
    if (untold(ctx->streams[i])) return true;
  return false;
}

int read_untold_headers(AVFormatContext* ctx, AVFormatContext* look) {
  if (!ctx || !look || !look->pb) return 0;
  // The same file through the same demultiplexer has the same streams, in the same order.
  std::vector<std::unique_ptr<TAudioHeaderReader>> readers(look->nb_streams);
  int left = 0;
  for (unsigned i = 0; i < look->nb_streams; ++i) {
    AVStream* st = look->streams[i];
    const bool wanted = i < ctx->nb_streams && untold(ctx->streams[i]) &&
                        st->codecpar->codec_id == ctx->streams[i]->codecpar->codec_id;
    st->discard = wanted ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    if (!wanted) continue;
    readers[i] = std::make_unique<TAudioHeaderReader>(st->codecpar->codec_id);
    if (readers[i]->usable())
      ++left;
    else
      readers[i].reset();
  }
  const int64_t start = zel::avio_tell(look->pb);
  int filled = 0;
  TAVPacket pkt;
  while (left > 0 && zel::avio_tell(look->pb) - start < kSecondLookBytes &&
         avformat().av_read_frame(look, pkt.get()) >= 0) {
    const unsigned i = unsigned(pkt->stream_index);
    if (i < readers.size() && readers[i] && readers[i]->feed(pkt->data, pkt->size)) {
      readers[i]->apply(ctx->streams[i]->codecpar, true);
      readers[i].reset();
      --left;
      ++filled;
    }
    avcodec().av_packet_unref(pkt.get());
  }
  return filled;
}

}  // namespace zel
