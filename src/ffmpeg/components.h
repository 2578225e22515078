#pragma once
// The system's own demultiplexers, parsers and decoders. FFmpeg 5.1 takes no outside
// components, so ours are described by the records below and kept in the component registry
// (component_registry.h); the media input finds them through the registry's lookups, which
// answer FFmpeg's components too. An own component is created by its factory for one input or
// one stream and is used by one thread at a time.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "ffmpeg/ffmpeg_headers.h"

namespace zel {

class TAVSubtitle;
struct TFFOptions;

// ---- Demultiplexers ---------------------------------------------------------------------------

// One opened input of an own demultiplexer. It fills the AVFormatContext shell it is given
// (streams through avformat_new_stream, their codecpar and time bases, metadata, duration), so
// that the media input treats every input alike. Results are 0 or a negative AVERROR code.
class IZelDemuxer {
 public:
  virtual ~IZelDemuxer() = default;
  // Reads the headers from s->pb and declares the streams. options: the open options, with
  // their objects (a disc structure travels as a typed shared pointer, see options.h).
  virtual int read_header(AVFormatContext* s, const TFFOptions& options) = 0;
  // The next packet, its stream_index set; AVERROR_EOF at the end.
  virtual int read_packet(AVFormatContext* s, AVPacket* pkt) = 0;
  // Seeks stream_index (or the default stream for -1) to timestamp in its time base.
  virtual int read_seek(AVFormatContext* s, int stream_index, int64_t timestamp, int flags) {
    return AVERROR(ENOSYS);
  }
};

struct TZelInputFormat {
  std::string name;  // as FFmpeg's input formats are named ("SUBIDX")
  std::string long_name;
  int flags = 0;           // AVFMT_* flags
  std::string extensions;  // comma-separated, may be empty
  // Probe score 0..AVPROBE_SCORE_MAX for the probe data; null: found by name or extension only.
  int (*read_probe)(const AVProbeData* p) = nullptr;
  std::unique_ptr<IZelDemuxer> (*create)() = nullptr;
};

// ---- Parsers ----------------------------------------------------------------------------------

// Splits an elementary stream into frames, filling the codec context from frame headers.
class IZelParser {
 public:
  virtual ~IZelParser() = default;
  // As av_parser_parse2: consumes input, answers the number of bytes consumed and, when a whole
  // frame is ready, points *out at it (inside buf or the parser's own buffer) with *out_size.
  virtual int parse(AVCodecContext* avctx, const uint8_t** out, int* out_size, const uint8_t* buf,
                    int buf_size, int64_t pts, int64_t dts, int64_t pos) = 0;
};

struct TZelCodecParser {
  std::string name;
  std::array<AVCodecID, 5> codec_ids = {AV_CODEC_ID_NONE, AV_CODEC_ID_NONE, AV_CODEC_ID_NONE,
                                        AV_CODEC_ID_NONE, AV_CODEC_ID_NONE};
  std::unique_ptr<IZelParser> (*create)() = nullptr;
  bool handles(AVCodecID id) const;
};

// ---- Decoders ---------------------------------------------------------------------------------

// See IZelDecoder::init.
constexpr int ZEL_DECODER_DECLINED = FFERRTAG('Z', 'D', 'C', 'L');

// One opened own decoder for one stream, in the classic one-call-per-packet form: each call
// consumes bytes of the packet and may yield one frame or subtitle. The decode adapter
// (decoder.h) turns it into the same steps as FFmpeg's decoders.
class IZelDecoder {
 public:
  virtual ~IZelDecoder() = default;
  // 0 when ready, a negative AVERROR on failure, or ZEL_DECODER_DECLINED when this decoder cannot
  // serve the stream on this machine (the hardware it needs is absent or switched off): the
  // decode adapter then opens the next decoder of the same id, FFmpeg's, on the same stream.
  virtual int init(AVCodecContext* avctx) = 0;
  // Video and audio: bytes consumed (or a negative AVERROR), *got_frame set when frame holds
  // output. A null or empty packet asks for delayed frames at the end of the stream.
  virtual int decode(AVCodecContext* avctx, AVFrame* frame, int* got_frame, const AVPacket* pkt) {
    return AVERROR(ENOSYS);
  }
  // Subtitles: bytes consumed, *got_subtitle set when sub holds a subtitle.
  virtual int decode_subtitle(AVCodecContext* avctx, TAVSubtitle* sub, int* got_subtitle,
                              const AVPacket* pkt) {
    return AVERROR(ENOSYS);
  }
  virtual void flush() {}
};

struct TZelCodec {
  std::string name;
  std::string long_name;
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  AVCodecID id = AV_CODEC_ID_NONE;
  std::vector<AVSampleFormat> sample_fmts;  // empty: not declared
  std::vector<AVPixelFormat> pix_fmts;      // empty: not declared
  std::unique_ptr<IZelDecoder> (*create)() = nullptr;

  // True for AV_SAMPLE_FMT_NONE; otherwise whether the declared list holds fmt (false without one).
  bool support_samplefmt(AVSampleFormat fmt) const;
  // Whether the declared list holds fmt; true without a list.
  bool support_pixfmt(AVPixelFormat fmt) const;
};

}  // namespace zel
