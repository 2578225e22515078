#pragma once
// The common frame assembly of the system's own audio parsers (MPEG audio, AC-3/E-AC-3, DTS,
// MLP/TrueHD). The demultiplexing layer feeds arbitrary slices of an elementary stream; the
// parser finds a valid frame header, hands back one whole frame at a time (in place when the
// slice holds all of it, else from its assembly buffer) and fills the codec context from the
// header. Each parser only says what a header at a position is.
//
// Threads: one parser belongs to one stream and is used by one thread at a time.

#include <cstdint>
#include <vector>

#include "ffmpeg/components.h"

namespace zel {

// What a frame header tells the codec context.
struct TAudioFrameHeader {
  int frame_size = 0;  // bytes of the frame in the stream
  bool skip = false;   // consumed but not handed out (DTS-HD extension substreams)
  AVCodecID codec_id = AV_CODEC_ID_NONE;
  int sample_rate = 0;  // Hz
  int channels = 0;
  uint64_t channel_layout = 0;                     // FFmpeg channel mask, 0 = default order for the count
  int samples = 0;                                 // per frame
  int64_t bit_rate = 0;                            // bits per second, 0 = unknown
  int bits_per_raw_sample = 0;                     // 0 = not set
  AVSampleFormat sample_fmt = AV_SAMPLE_FMT_NONE;  // NONE = not set
};

class TAudioFrameParser : public IZelParser {
 public:
  int parse(AVCodecContext* avctx, const uint8_t** out, int* out_size, const uint8_t* buf, int buf_size,
            int64_t pts, int64_t dts, int64_t pos) override;

  // The header of the last frame handed out or skipped.
  const TAudioFrameHeader& header() const { return FHeader; }

 protected:
  enum EHeaderCheck { HC_NONE, HC_MORE, HC_FRAME };
  // Whether a frame starts at p, with avail bytes available from p. HC_MORE: the bytes so far
  // may start a header but more are needed to tell (only while avail < max_header_bytes()).
  // On HC_FRAME h is filled; frame_size is at least 1.
  virtual EHeaderCheck check_header(const uint8_t* p, int avail, TAudioFrameHeader& h) = 0;
  // The most bytes check_header asks for before it can answer.
  virtual int max_header_bytes() const = 0;
  // At the end of the stream (a call without input): whether the n bytes kept at p are a whole
  // frame after all (a free-format MPEG audio frame has no size of its own).
  virtual bool frame_at_end(const uint8_t* p, int n, TAudioFrameHeader& h) { return false; }
  // Called when a frame is handed out or skipped (counters, locks of the parser).
  virtual void frame_accepted(const TAudioFrameHeader& h) {}
  // Input once the parser decided not to parse any more: consumed whole, no frame.
  bool FPassThrough = false;
  // The largest frame the parser assembles; a larger one is dropped.
  int FMaxFrame = 1 << 20;

  // Forgets any partial frame or header window.
  void reset_assembly();

 private:
  // Hands out the frame (or skips it); fills the codec context.
  void finish(AVCodecContext* avctx, const TAudioFrameHeader& h, const uint8_t* frame, const uint8_t** out,
              int* out_size);
  // Hands out the assembled frame and empties the assembly buffer.
  void finish_assembly(AVCodecContext* avctx, const uint8_t** out, int* out_size);
  // Starts assembling the frame whose first n bytes are at p.
  void start_assembly(const TAudioFrameHeader& h, const uint8_t* p, int n);

  std::vector<uint8_t> FBuf;       // assembly buffer, or the header window while FNeed is 0
  std::vector<uint8_t> FEndFrame;  // a frame handed out from a copy (short frames, end of stream)
  int FNeed = 0;                   // size of the frame being assembled, 0 = none
  TAudioFrameHeader FPending;      // the header of the frame being assembled
  TAudioFrameHeader FHeader;
};

// Fills the codec context's fields from a header.
void ApplyAudioHeader(AVCodecContext* avctx, const TAudioFrameHeader& h);

}  // namespace zel
