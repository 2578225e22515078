/*
 * Decodes compressed video on a graphics card and hands it out as YUV420P frames. decode() gives a
 * packet to the driver's parser, which calls back during that call: on_sequence opens a decoder
 * for the stream's format, on_decode submits a picture, and on_display copies a finished one into
 * FPictures, from which output_picture converts one per call. Packet times wait in FFrameTimes and
 * are matched to pictures by display order. init() must succeed before decode() accepts anything,
 * and close() ends the parser before the decoder its callbacks use. The last part registers the
 * decoders with the component registry behind a process-wide switch.
 */
#include "media/cuda_video_decoder.h"

#include <algorithm>
#include <mutex>

#include "ffmpeg/avutil_hooks.h"
#include "ffmpeg/component_registry.h"
#include "ffmpeg/constants.h"
#include "ffmpeg/loader.h"
#include "ffmpeg/records.h"
#include "picture/yuv_to_yuv_converter.h"
#include "picture/zel_picture_base.h"

namespace zel {

namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
constexpr int kMinRevision = 10001;  // capability 1.1: the first with a video decoder

// A packet without a presentation time is ordered by its decoding time; output_picture uses the
// same rule for the best-effort timestamp.
int64_t SortKey(const TFrameTime& t) {
  return t.pts != AV_NOPTS_VALUE ? t.pts : t.dts;
}

std::unique_ptr<IZelDecoder> CreateCudaDecoder() {
  return std::make_unique<TCudaVideoDecoder>();
}

TZelCodec CudaRecord(const char* name, const char* long_name, AVCodecID id) {
  TZelCodec c;
  c.name = name;
  c.long_name = long_name;
  c.type = AVMEDIA_TYPE_VIDEO;
  c.id = id;
  c.create = CreateCudaDecoder;
  return c;
}

// The records live in a function-local static, so their addresses stay fixed and registering and
// unregistering see the same pointers. The order matters, since enable_cuda_decoders registers the
// first three; i must be 0 to 4.
const TZelCodec& Record(size_t i) {
  static const TZelCodec records[5] = {
      CudaRecord("h264_cuda", "H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10, Hardware (NVIDIA CUDA) decoder",
                 AV_CODEC_ID_H264),
      CudaRecord("vc-1_cuda", "Windows Media Video (VC-1), Hardware (NVIDIA CUDA) decoder", AV_CODEC_ID_VC1),
      CudaRecord("mpeg-4_cuda", "MPEG-4, Hardware (NVIDIA CUDA) decoder", AV_CODEC_ID_MPEG4),
      CudaRecord("mpeg-2_cuda", "MPEG-2, Hardware (NVIDIA CUDA) decoder", AV_CODEC_ID_MPEG2VIDEO),
      CudaRecord("mpeg-1_cuda", "MPEG-1, Hardware (NVIDIA CUDA) decoder", AV_CODEC_ID_MPEG1VIDEO),
  };
  return records[i];
}

std::mutex& SwitchLock() {
  static std::mutex m;
  return m;
}
bool g_enabled = false;  // under SwitchLock

}  // namespace

bool TFrameTimeComparer::operator()(const TFrameTime& a, const TFrameTime& b) const {
  return SortKey(a) < SortKey(b);
}

// NV12 is a full luma plane followed by a half-height plane of interleaved chroma, both with the
// same pitch. Pitch 2048 and height 1080 need 2,211,840 + 1,105,920 = 3,317,760 bytes.
TCudaPictData::TCudaPictData(int apitch, int awidth, int aheight)
    : NV12(size_t(apitch) * size_t(aheight) * 3 / 2), width(awidth), height(aheight), pitch(apitch) {}

// An id without a case gives -1, which init() turns into ENOSYS before a card is touched.
int CudaCodecType(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_MPEG2VIDEO:
      return CUDA_CODEC_MPEG2;
    case AV_CODEC_ID_MJPEG:
      return CUDA_CODEC_JPEG;
    case AV_CODEC_ID_MPEG4:
      return CUDA_CODEC_MPEG4;
    case AV_CODEC_ID_H264:
      return CUDA_CODEC_H264;
    case AV_CODEC_ID_VC1:
      return CUDA_CODEC_VC1;
    default:
      return -1;
  }
}

// ---- Opening and closing ----------------------------------------------------------------------

TCudaVideoDecoder::TCudaVideoDecoder() = default;

TCudaVideoDecoder::~TCudaVideoDecoder() {
  close();
}

// Declines when the switch is off or no card can open a test decoder of this size, and reports
// ENOSYS when the codec type or the parser is refused. The real decoder is not opened here but in
// on_sequence, once the parser has read the stream's true format.
int TCudaVideoDecoder::init(AVCodecContext* avctx) {
  if (!cuda_decoders_enabled()) return ZEL_DECODER_DECLINED;
  const int type = CudaCodecType(avctx->codec_id);
  if (type < 0) return AVERROR(ENOSYS);
  TCuda_card* card = TCudaGpus::Gpus().getfastest(kMinRevision);
  if (!card || !card->test_decoder(type, avctx->width, avctx->height)) return ZEL_DECODER_DECLINED;
  card->set_decoder_surfaces(kDecodeSurfaces);
  FCard = card;
  FContext = avctx;
  CUVIDPARSERPARAMS params{};
  params.CodecType = type;
  params.ulMaxNumDecodeSurfaces = kDecodeSurfaces;
  // The callbacks get this pointer back, so the object must stay at its address while the parser
  // exists.
  params.pUserData = this;
  params.pfnSequenceCallback = SequenceCallback;
  params.pfnDecodePicture = DecodeCallback;
  params.pfnDisplayPicture = DisplayCallback;
  if (cuda_api().cuvid.cuvidCreateVideoParser(&FParser, &params) != CUDA_SUCCESS) {
    FParser = nullptr;
    return AVERROR(ENOSYS);
  }
  FConverter = std::make_unique<TYUVtoYUVConverter>(PFMT_NV12, PFMT_YUV420P);
  FFrameTimes.clear();
  // Comes last because parsing the extradata can already run the callbacks, which need FContext
  // and FCard.
  feed_extradata();
  return 0;
}

void TCudaVideoDecoder::close() {
  const TCuvidApi& cuvid = cuda_api().cuvid;
  if (FParser) {
    // The end-of-stream packet makes the parser deliver the pictures it still holds; with this
    // flag set, on_display drops them without mapping.
    FClosing = true;
    parse(nullptr, 0, CUVID_PKT_ENDOFSTREAM);
    cuvid.cuvidDestroyVideoParser(FParser);
    FParser = nullptr;
  }
  // The parser is gone by now, so no callback can reach the decoder while it is destroyed.
  if (FDecoder && FCard) FCard->close_decoder(FDecoder);
  FDecoder = nullptr;
  // The lock handle belongs to the card, which may just have released it with its last decoder;
  // here it is only forgotten.
  FLock = nullptr;
  FConverter.reset();
  FPictures.clear();
  FFrameTimes.clear();
}

// Empties the parser and the queues but keeps parser and decoder open, then feeds the extradata
// again so that the parameter sets are known to the parser before the next packet. FClosing stays
// set until that is done, so no picture from before the flush gets out.
void TCudaVideoDecoder::flush() {
  if (!FParser) return;
  FClosing = true;
  parse(nullptr, 0, CUVID_PKT_ENDOFSTREAM);
  FPictures.clear();
  FFrameTimes.clear();
  feed_extradata();
  FClosing = false;
  FEndSent = false;
}

// ---- Feeding the parser -----------------------------------------------------------------------

bool TCudaVideoDecoder::parse(const uint8_t* data, size_t size, unsigned long flags) {
  // The packet's own timestamp stays 0 and unflagged, because times travel through FFrameTimes
  // instead. Null data of size 0 is passed only together with the end-of-stream flag.
  CUVIDSOURCEDATAPACKET packet{};
  packet.flags = flags;
  packet.payload_size = size;
  packet.payload = data;
  return cuda_api().cuvid.cuvidParseVideoData(FParser, &packet) == CUDA_SUCCESS;
}

// Forgets the picture markers and passes the codec's global headers to the parser. For avcC data
// it also learns the size of the length prefixes, on which decode() depends to rewrite each
// packet.
void TCudaVideoDecoder::feed_extradata() {
  FDecoded = 0;
  FLastRef = FLastIntra = -1;
  const uint8_t* x = FContext->extradata;
  const size_t n = FContext->extradata ? size_t(std::max(FContext->extradata_size, 0)) : 0;
  if (n == 0) return;
  // An avcC record starts with version 1, start-code data with a zero byte.
  if (FContext->codec_id != AV_CODEC_ID_H264 || x[0] != 1) {
    // Other codecs, and H.264 whose extradata is already in start-code form.
    FNalLengthSize = 0;
    parse(x, n);
    return;
  }
  // "avcC": version, profile, compatibility, level, length size, then the parameter sets.
  if (n < 7) {
    av_log_text(FContext, AV_LOG_ERROR, "avcC extradata too short\n");
    return;
  }
  // The low two bits hold the size less one: 0xFF gives 4-byte prefixes.
  FNalLengthSize = (x[4] & 3) + 1;
  FUnits.clear();
  size_t at = 6;  // the first sequence set, after its count in byte 5
  auto take_sets = [&](int count) {
    for (int i = 0; i < count && at + 2 <= n; ++i) {
      // Each set has a 16-bit big-endian length, so bytes 00 19 mean 25 bytes. The length is cut
      // to what is left after the prefix, which keeps the copy inside the extradata.
      const size_t len = std::min<size_t>(size_t(x[at]) << 8 | x[at + 1], n - at - 2);
      at += 2;
      FUnits.insert(FUnits.end(), kStartCode, kStartCode + 4);
      FUnits.insert(FUnits.end(), x + at, x + at + len);
      at += len;
    }
  };
  // The count is in the low five bits, so 0xE1 means one sequence set. The picture sets that
  // follow have a whole byte for theirs.
  take_sets(x[5] & 0x1F);
  if (at < n) {
    const int picture_sets = x[at++];
    take_sets(picture_sets);
  }
  if (!FUnits.empty()) parse(FUnits.data(), FUnits.size());
}

int TCudaVideoDecoder::decode(AVCodecContext*, AVFrame* frame, int* got_frame, const AVPacket* pkt) {
  *got_frame = 0;
  // Also the answer after a failed init() or a close(), as both leave the parser null.
  if (!FParser) return AVERROR(EINVAL);
  if (pkt && pkt->size > 0) {
    // Queued before parsing, since on_display may run inside parse() and take a time from the
    // list.
    FFrameTimes.push_back(TFrameTime{pkt->pts, pkt->dts, pkt->pos});
    // The limit drops the entry that was added first, so packets that never yield a picture cannot
    // grow the list without end.
    if (FFrameTimes.size() > kMaxFrameTimes) FFrameTimes.erase(FFrameTimes.begin());
    bool accepted;
    if (FContext->codec_id == AV_CODEC_ID_H264 && FNalLengthSize > 0) {
      // Length-prefixed units become start-code units; a length past the packet is clamped.
      FUnits.clear();
      const uint8_t* p = pkt->data;
      size_t left = size_t(pkt->size);
      // Bytes at the end that are too few for a length prefix are ignored.
      while (left >= size_t(FNalLengthSize)) {
        size_t len = 0;
        // The prefix is big-endian: 00 00 01 02 gives a unit of 258 bytes.
        for (int i = 0; i < FNalLengthSize; ++i) len = len << 8 | p[i];
        p += FNalLengthSize;
        left -= size_t(FNalLengthSize);
        len = std::min(len, left);
        FUnits.insert(FUnits.end(), kStartCode, kStartCode + 4);
        FUnits.insert(FUnits.end(), p, p + len);
        p += len;
        left -= len;
      }
      // A packet too short for a single prefix leaves nothing to parse and counts as accepted.
      accepted = FUnits.empty() || parse(FUnits.data(), FUnits.size());
    } else {
      // Start-code streams (3- or 4-byte codes) and the other codecs pass as they are.
      accepted = parse(pkt->data, size_t(pkt->size));
    }
    if (!accepted) return AVERROR(EINVAL);
    // New data after a drain allows the end-of-stream packet to be sent again later.
    FEndSent = false;
  } else if (!FEndSent) {
    // Sent once per drain. It can release several pictures at once, and the following empty calls
    // fetch them one by one until EPIPE says that none is left.
    FEndSent = true;
    parse(nullptr, 0, CUVID_PKT_ENDOFSTREAM);
  }
  if (output_picture(frame)) {
    *got_frame = 1;
  } else if (!pkt || pkt->size <= 0) {
    return AVERROR(EPIPE);
  }
  // The whole packet counts as consumed even when no picture is ready yet.
  return pkt ? pkt->size : 0;
}

// ---- Parser callbacks -------------------------------------------------------------------------

int TCudaVideoDecoder::SequenceCallback(void* user, CUVIDEOFORMAT* format) {
  return static_cast<TCudaVideoDecoder*>(user)->on_sequence(*format);
}
int TCudaVideoDecoder::DecodeCallback(void* user, CUVIDPICPARAMS* params) {
  return static_cast<TCudaVideoDecoder*>(user)->on_decode(*params);
}
int TCudaVideoDecoder::DisplayCallback(void* user, CUVIDPARSERDISPINFO* info) {
  return static_cast<TCudaVideoDecoder*>(user)->on_display(*info);
}

int TCudaVideoDecoder::on_sequence(const CUVIDEOFORMAT& f) {
  // A repeated header with the same codec, coded size and chroma format keeps the decoder and its
  // reference pictures.
  const bool differs = !FDecoder || f.codec != FFormat.codec || f.coded_width != FFormat.coded_width ||
                       f.coded_height != FFormat.coded_height || f.chroma_format != FFormat.chroma_format;
  if (differs) {
    if (!FCard) FCard = TCudaGpus::Gpus().getfastest(kMinRevision);
    if (!FCard) return 0;
    // Closed before the new one is opened, so that its memory is free for the check in
    // open_decoder. The lock handle must be fetched anew, as closing the card's last decoder
    // destroys it.
    if (FDecoder) FCard->close_decoder(FDecoder);
    FDecoder = nullptr;
    FLock = nullptr;
    const TCuRect16 display{short(f.display_area.left), short(f.display_area.top),
                            short(f.display_area.right), short(f.display_area.bottom)};
    if (!FCard->open_decoder(f.codec, int(f.coded_width), &FLock, &FDecoder, display, int(f.coded_height))) {
      FDecoder = nullptr;
      return 0;
    }
    // Copied only after the open succeeded, so FFormat describes the decoder in FDecoder. The
    // context's remaining fields follow in apply_format, when the next picture is displayed.
    FFormat = f;
    FFormatChanged = true;
    // The markers are surface indexes of the old decoder and mean nothing for the new one.
    FLastRef = FLastIntra = -1;
  }
  FContext->coded_width = int(f.coded_width);
  FContext->coded_height = int(f.coded_height);
  FContext->width = f.display_area.right - f.display_area.left;
  FContext->height = f.display_area.bottom - f.display_area.top;
  return 1;
}

// Submits one picture under the card's context lock. Returning 0 tells the parser that the step
// failed, and driver failures are counted in FFailed.
int TCudaVideoDecoder::on_decode(CUVIDPICPARAMS& params) {
  if (!FDecoder) return 0;
  TCudaContextLock lock(FLock);
  if (!lock.locked() || cuda_api().cuvid.cuvidDecodePicture(FDecoder, &params) != CUDA_SUCCESS) {
    ++FFailed;
    return 0;
  }
  ++FDecoded;
  // CurrPicIdx is the decode surface; on_display compares it with picture_index to recognise the
  // picture when it is shown.
  if (params.ref_pic_flag) FLastRef = params.CurrPicIdx;
  if (params.intra_pic_flag) FLastIntra = params.CurrPicIdx;
  return 1;
}

void TCudaVideoDecoder::apply_format() {
  AVCodecContext* c = FContext;
  const CUVIDEOFORMAT& f = FFormat;
  const int w = f.display_area.right - f.display_area.left;
  const int h = f.display_area.bottom - f.display_area.top;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->bit_rate = f.bitrate;
  c->coded_width = int(f.coded_width);
  c->coded_height = int(f.coded_height);
  c->width = w;
  c->height = h;
  // The time base is the inverse of the frame rate: 30000/1001 frames per second gives 1001/30000.
  // With a zero on either side the old value stays.
  if (f.frame_rate.numerator && f.frame_rate.denominator)
    c->time_base = AVRational{int(f.frame_rate.denominator), int(f.frame_rate.numerator)};
  // The display aspect ratio gives the sample's: (x * height) / (y * width); none is unknown.
  int num = 0, den = 1;
  // For a 16:9 display of 1440 x 1080 this is 17280 / 12960, reduced to 4:3 samples. The last
  // argument limits both numbers to 256.
  if (f.display_aspect_ratio.x > 0 && f.display_aspect_ratio.y > 0 && w > 0 && h > 0)
    av_reduce(num, den, int64_t(f.display_aspect_ratio.x) * h, int64_t(f.display_aspect_ratio.y) * w, 256);
  c->sample_aspect_ratio = AVRational{num, den};
}

// Packets arrive in decoding order but pictures are shown in display order, so the smallest time
// belongs to the next picture: queued times 0, 120, 40, 80 are handed out as 0, 40, 80, 120.
TFrameTime TCudaVideoDecoder::take_earliest_time() {
  if (FFrameTimes.empty()) return TFrameTime{};
  auto it = std::min_element(FFrameTimes.begin(), FFrameTimes.end(), TFrameTimeComparer{});
  const TFrameTime t = *it;
  FFrameTimes.erase(it);
  return t;
}

int TCudaVideoDecoder::on_display(const CUVIDPARSERDISPINFO& info) {
  if (FFormatChanged) {
    apply_format();
    FFormatChanged = false;
  }
  // Reports success so that the parser carries on draining; the format above has been applied even
  // so.
  if (FClosing) return 1;
  if (!FDecoder) return 0;
  const TCudaApi& api = cuda_api();
  const int w = FFormat.display_area.right - FFormat.display_area.left;
  const int h = FFormat.display_area.bottom - FFormat.display_area.top;
  if (w <= 0 || h <= 0) return 0;
  // Held over mapping, copying and unmapping, which all need the card's context.
  TCudaContextLock lock(FLock);
  if (!lock.locked()) return 0;
  CUVIDPROCPARAMS proc{};
  proc.progressive_frame = info.progressive_frame;
  proc.top_field_first = info.top_field_first;
  CUdeviceptr surface = 0;
  unsigned pitch = 0;
  if (api.cuvid.cuvidMapVideoFrame(FDecoder, info.picture_index, &surface, &pitch, &proc) != CUDA_SUCCESS)
    return 0;
  bool copied = false;
  // A pitch below the width could not hold a row; such a surface is not copied, but it is still
  // unmapped below.
  if (pitch >= unsigned(w)) {
    auto pict = std::make_unique<TCudaPictData>(int(pitch), w, h);
    // Taken before the copy, so a picture whose copy fails still uses up its time and the later
    // ones keep theirs.
    pict->frame_timestamp = take_earliest_time();
    copied = api.cu.cuMemcpyDtoH(pict->NV12.data(), surface, pict->NV12.size()) == CUDA_SUCCESS;
    pict->picture_index = info.picture_index;
    pict->progressive_frame = info.progressive_frame;
    pict->top_field_first = info.top_field_first;
    pict->repeat_first_field = info.repeat_first_field;
    // Converts 10 MHz units to 90 kHz: 10,000,000 becomes 90,000.
    pict->timestamp = info.timestamp * 9 / 1000;
    // A marker is consumed once its picture is shown.
    if (info.picture_index == FLastRef) {
      pict->ref = true;
      // Surfaces are reused, so a marker left standing would wrongly mark a later picture in the
      // same surface.
      FLastRef = -1;
    }
    if (info.picture_index == FLastIntra) {
      pict->intra = true;
      FLastIntra = -1;
    }
    if (copied) FPictures.push_back(std::move(pict));
  }
  // Reached after a failed copy too, since the decoder has a single output surface and the next
  // map needs it back.
  api.cuvid.cuvidUnmapVideoFrame(FDecoder, surface);
  return copied ? 1 : 0;
}

// ---- Output -----------------------------------------------------------------------------------

bool TCudaVideoDecoder::output_picture(AVFrame* frame) {
  if (FPictures.empty()) return false;
  // Leaves the queue before the frame is filled, so a failed buffer allocation loses this picture
  // instead of blocking the ones behind it.
  std::unique_ptr<TCudaPictData> p = std::move(FPictures.front());
  FPictures.erase(FPictures.begin());
  const TAvutilApi& u = avutil();
  // Drops whatever the caller's frame still refers to, before the format is set and a new buffer
  // allocated.
  u.av_frame_unref(frame);
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = p->width;
  frame->height = p->height;
  if (u.av_frame_get_buffer(frame, 0) < 0) return false;
  // FFmpeg 5.1 frames carry no packet pts: the packet's time is the frame's.
  const TFrameTime& t = p->frame_timestamp;
  frame->pts = t.pts;
  frame->pkt_dts = t.dts;
  frame->best_effort_timestamp = SortKey(t);
  frame->pkt_pos = t.pos;
  frame->coded_picture_number = frame->display_picture_number = FOutputCount++;
  frame->interlaced_frame = !p->progressive_frame;
  frame->top_field_first = p->top_field_first;
  frame->repeat_pict = p->repeat_first_field;
  // Intra outranks reference, and a picture with neither marker is reported as B.
  frame->pict_type = p->intra ? AV_PICTURE_TYPE_I : p->ref ? AV_PICTURE_TYPE_P : AV_PICTURE_TYPE_B;
  frame->key_frame = p->intra;
  frame->sample_aspect_ratio = FContext->sample_aspect_ratio;

  // The chroma plane starts right after pitch x height bytes of luma, at 2,211,840 for pitch 2048
  // and height 1080.
  uint8_t* src_data[4] = {p->NV12.data(), p->NV12.data() + size_t(p->pitch) * size_t(p->height), nullptr,
                          nullptr};
  const int src_lines[4] = {p->pitch, p->pitch, 0, 0};
  TZelPictureBase src;
  src.MapAvPicture(src_data, src_lines, p->width, p->height, PFMT_NV12);
  TZelPictureBase dst;
  dst.MapAvPicture(frame->data, frame->linesize, p->width, p->height, PFMT_YUV420P);
  dst.read_only = false;  // the frame's new buffer is ours to fill
  FConverter->Convert(src, dst, 0, p->height);
  return true;
}

// ---- Records and the switch -------------------------------------------------------------------

const std::vector<const TZelCodec*>& CudaDecoderRecords() {
  static const std::vector<const TZelCodec*> all = {&Record(0), &Record(1), &Record(2), &Record(3),
                                                    &Record(4)};
  return all;
}

// Returns whether the hardware can decode, not whether the switch changed. Without a successful
// probe nothing is switched, and asking for the present state registers nothing twice.
bool enable_cuda_decoders(bool on) {
  const bool available = CudaDecodingAvailable();
  std::lock_guard<std::mutex> guard(SwitchLock());
  if (!available || on == g_enabled) return available;
  g_enabled = on;
  const std::vector<const TZelCodec*>& records = CudaDecoderRecords();
  if (on) {
    // H.264, VC-1 and MPEG-4; the MPEG-2 and MPEG-1 records are never announced.
    for (size_t i = 0; i < 3; ++i) register_decoder(records[i], true);
  } else {
    for (const TZelCodec* r : records) unregister_decoder(r);
  }
  return available;
}

// Consulted by init() only, so decoders that are already open keep working after the switch is
// turned off.
bool cuda_decoders_enabled() {
  std::lock_guard<std::mutex> guard(SwitchLock());
  return g_enabled;
}

}  // namespace zel
