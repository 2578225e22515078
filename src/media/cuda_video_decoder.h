#pragma once
// Hardware video decoders: the graphics driver's video parser and decoder wrapped as own decoders
// for H.264, VC-1 and MPEG-4 part 2 (and records for MPEG-2 and MPEG-1 that are never announced).
// Pictures are copied from the mapped NV12 surface, converted to YUV 4:2:0 and handed out as
// ordinary frames. enable_cuda_decoders puts the H.264, VC-1 and MPEG-4 decoders ahead of
// FFmpeg's or demotes them again. A decoder asked to open while hardware decoding is switched off,
// or whose card cannot open the stream, declines it, and the decode adapter hands the stream to
// FFmpeg's decoder of the same id.
//
// Threads: the parser calls back on the thread that calls decode; every decoder call on the card
// runs under the card's context lock. The switch is flipped on the user-interface thread.

#include <cstdint>
#include <memory>
#include <vector>

#include "ffmpeg/components.h"
#include "media/cuda_gpus.h"

namespace zel {

class TYUVtoYUVConverter;

// The packet times of one fed packet.
struct TFrameTime {
  int64_t pts = AV_NOPTS_VALUE;
  int64_t dts = AV_NOPTS_VALUE;
  int64_t pos = -1;  // bytes
};

// Orders pending frame times: by pts, by dts where a pts is missing.
struct TFrameTimeComparer {
  bool operator()(const TFrameTime& a, const TFrameTime& b) const;
};

// One decoded picture copied from the graphics processor.
struct TCudaPictData {
  TCudaPictData(int apitch, int awidth, int aheight);

  int picture_index = 0;
  int progressive_frame = 0;
  int top_field_first = 0;
  int repeat_first_field = 0;
  int64_t timestamp = 0;      // 90 kHz
  std::vector<uint8_t> NV12;  // pitch x height luma, then pitch x height / 2 interleaved chroma
  int width = 0, height = 0, pitch = 0;
  bool ref = false, intra = false;
  TFrameTime frame_timestamp;
};

// The parser's codec type for an FFmpeg id; -1 for an id the hardware decoders refuse.
int CudaCodecType(AVCodecID id);

class TCudaVideoDecoder : public IZelDecoder {
 public:
  static constexpr size_t kMaxFrameTimes = 20;
  static constexpr int kDecodeSurfaces = 20;

  TCudaVideoDecoder();
  ~TCudaVideoDecoder() override;

  int init(AVCodecContext* avctx) override;
  int decode(AVCodecContext* avctx, AVFrame* frame, int* got_frame, const AVPacket* pkt) override;
  void flush() override;

  int decoded_pictures() const { return FDecoded; }
  int failed_pictures() const { return FFailed; }
  size_t pending_frame_times() const { return FFrameTimes.size(); }

 private:
  static int SequenceCallback(void* user, CUVIDEOFORMAT* format);
  static int DecodeCallback(void* user, CUVIDPICPARAMS* params);
  static int DisplayCallback(void* user, CUVIDPARSERDISPINFO* info);
  int on_sequence(const CUVIDEOFORMAT& format);
  int on_decode(CUVIDPICPARAMS& params);
  int on_display(const CUVIDPARSERDISPINFO& info);

  // Passes bytes to the parser; false when it refuses them.
  bool parse(const uint8_t* data, size_t size, unsigned long flags = 0);
  void feed_extradata();
  void apply_format();                  // the codec context from the current format
  TFrameTime take_earliest_time();      // the earliest pending frame time, removed
  bool output_picture(AVFrame* frame);  // hands out the first picture of the list
  void close();

  AVCodecContext* FContext = nullptr;  // borrowed: the stream's codec context
  CUvideoparser FParser = nullptr;
  TCuda_card* FCard = nullptr;  // borrowed from the card list
  CUvideoctxlock FLock = nullptr;
  CUvideodecoder FDecoder = nullptr;
  CUVIDEOFORMAT FFormat{};
  bool FClosing = false;        // no more pictures are taken
  bool FFormatChanged = false;  // the codec context takes the format at the next picture
  bool FEndSent = false;        // the end of the stream was passed to the parser
  int FNalLengthSize = 0;       // H.264: 0 = start codes, 1 to 4 = "avcC" length fields
  int FDecoded = 0, FFailed = 0;
  int FOutputCount = 0;                                   // pictures handed out
  std::vector<std::unique_ptr<TCudaPictData>> FPictures;  // decoded, in display order
  std::unique_ptr<TYUVtoYUVConverter> FConverter;
  int FLastRef = -1, FLastIntra = -1;   // picture indexes, -1 = none
  std::vector<TFrameTime> FFrameTimes;  // of the packets fed, oldest first
  std::vector<uint8_t> FUnits;          // start-code units of one packet (reused)
};

// The five records: "h264_cuda", "vc-1_cuda", "mpeg-4_cuda", "mpeg-2_cuda", "mpeg-1_cuda".
const std::vector<const TZelCodec*>& CudaDecoderRecords();

// Announces the H.264, VC-1 and MPEG-4 hardware decoders ahead of FFmpeg's (on) or demotes all
// five (off). Nothing happens when hardware decoding is not available or the state is already
// the wanted one. Returns CudaDecodingAvailable.
bool enable_cuda_decoders(bool on);
// Whether the hardware decoders are switched on.
bool cuda_decoders_enabled();

}  // namespace zel
