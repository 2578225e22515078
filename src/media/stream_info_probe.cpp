#include "media/stream_info_probe.h"

#include <vector>

#include "ffmpeg/loader.h"
#include "ffmpeg/records.h"

namespace zel {

int probe_stream_info(AVFormatContext* ctx) {
  if (!ctx) return AVERROR(EINVAL);
  // A stream kept out is discarded (the demultiplexer reads past its packets) and shown to the
  // probe as data, whose parameters need no decoder. It stays discarded after it, until chosen.
  struct TKeptOut {
    AVStream* st;
    AVMediaType type;
  };
  std::vector<TKeptOut> kept_out;
  int probed[AVMEDIA_TYPE_NB] = {};
  for (AVStream* st : streams_of(ctx)) {
    const AVMediaType type = st->codecpar->codec_type;
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE) continue;
    if (probed[type] < kMaxProbedStreams) {
      ++probed[type];
      continue;
    }
    kept_out.push_back({st, type});
    st->discard = AVDISCARD_ALL;
    st->codecpar->codec_type = AVMEDIA_TYPE_DATA;
  }
  const int result = avformat().avformat_find_stream_info(ctx, nullptr);
  for (const TKeptOut& k : kept_out) k.st->codecpar->codec_type = k.type;
  return result;
}

}  // namespace zel
