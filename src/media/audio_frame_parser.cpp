#include "media/audio_frame_parser.h"

#include <algorithm>

#include "ffmpeg/loader.h"

namespace zel {

void ApplyAudioHeader(AVCodecContext* avctx, const TAudioFrameHeader& h) {
  if (!avctx) return;
  if (h.codec_id != AV_CODEC_ID_NONE) avctx->codec_id = h.codec_id;
  if (h.sample_rate > 0) avctx->sample_rate = h.sample_rate;
  if (h.channels > 0 && (avctx->ch_layout.nb_channels != h.channels ||
                         (h.channel_layout && (avctx->ch_layout.order != AV_CHANNEL_ORDER_NATIVE ||
                                               avctx->ch_layout.u.mask != h.channel_layout)))) {
    if (avutil().av_channel_layout_uninit) avutil().av_channel_layout_uninit(&avctx->ch_layout);
    if (h.channel_layout) {
      avctx->ch_layout.order = AV_CHANNEL_ORDER_NATIVE;
      avctx->ch_layout.nb_channels = h.channels;
      avctx->ch_layout.u.mask = h.channel_layout;
    } else if (avutil().av_channel_layout_default) {
      avutil().av_channel_layout_default(&avctx->ch_layout, h.channels);
    } else {
      avctx->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
      avctx->ch_layout.nb_channels = h.channels;
    }
  }
  if (h.samples > 0) avctx->frame_size = h.samples;
  if (h.bit_rate > 0) avctx->bit_rate = h.bit_rate;
  if (h.bits_per_raw_sample > 0) avctx->bits_per_raw_sample = h.bits_per_raw_sample;
  if (h.sample_fmt != AV_SAMPLE_FMT_NONE) avctx->sample_fmt = h.sample_fmt;
}

void TAudioFrameParser::reset_assembly() {
  FBuf.clear();
  FNeed = 0;
}

void TAudioFrameParser::finish(AVCodecContext* avctx, const TAudioFrameHeader& h, const uint8_t* frame,
                               const uint8_t** out, int* out_size) {
  FHeader = h;
  frame_accepted(h);
  if (h.skip) return;
  ApplyAudioHeader(avctx, h);
  *out = frame;
  *out_size = h.frame_size;
}

void TAudioFrameParser::finish_assembly(AVCodecContext* avctx, const uint8_t** out, int* out_size) {
  FNeed = 0;
  FEndFrame.swap(FBuf);  // the frame stays readable until the next call
  FBuf.clear();
  finish(avctx, FPending, FEndFrame.data(), out, out_size);
}

void TAudioFrameParser::start_assembly(const TAudioFrameHeader& h, const uint8_t* p, int n) {
  if (h.frame_size > FMaxFrame) {  // too large to keep: dropped, the search goes on after it
    reset_assembly();
    return;
  }
  FPending = h;
  FNeed = h.frame_size;
  FBuf.assign(p, p + n);
}

int TAudioFrameParser::parse(AVCodecContext* avctx, const uint8_t** out, int* out_size, const uint8_t* buf,
                             int buf_size, int64_t, int64_t, int64_t) {
  *out = nullptr;
  *out_size = 0;
  if (FPassThrough) return std::max(buf_size, 0);
  if (!buf || buf_size <= 0) {
    TAudioFrameHeader h;
    if (FNeed == 0 && !FBuf.empty() && frame_at_end(FBuf.data(), static_cast<int>(FBuf.size()), h)) {
      h.frame_size = static_cast<int>(FBuf.size());
      FEndFrame.swap(FBuf);  // stays readable until the next call
      FBuf.clear();
      finish(avctx, h, FEndFrame.data(), out, out_size);
    }
    return 0;
  }

  // A frame being assembled takes what it misses.
  if (FNeed > 0) {
    const int n = std::min<int>(FNeed - static_cast<int>(FBuf.size()), buf_size);
    FBuf.insert(FBuf.end(), buf, buf + n);
    if (static_cast<int>(FBuf.size()) == FNeed) finish_assembly(avctx, out, out_size);
    return n;
  }

  TAudioFrameHeader h;
  // A header window carried over from the last call: the positions in it are tried with the
  // start of this input behind them.
  if (!FBuf.empty()) {
    const int orig = static_cast<int>(FBuf.size());
    const int add = std::min(buf_size, max_header_bytes());
    FBuf.insert(FBuf.end(), buf, buf + add);
    const int total = static_cast<int>(FBuf.size());
    for (int j = 0; j < orig; ++j) {
      const EHeaderCheck c = check_header(FBuf.data() + j, total - j, h);
      if (c == HC_MORE) {  // still undecided: keep the window from here
        FBuf.erase(FBuf.begin(), FBuf.begin() + j);
        return add;
      }
      if (c == HC_FRAME && j + h.frame_size <= total) {
        // A short frame wholly in the window and the input bytes added to it.
        FEndFrame.assign(FBuf.begin() + j, FBuf.begin() + j + h.frame_size);
        const int used = std::max(0, j + h.frame_size - orig);
        FBuf.erase(FBuf.begin(), FBuf.begin() + std::min(orig, j + h.frame_size));
        FBuf.resize(std::max(0, orig - (j + h.frame_size)));
        finish(avctx, h, FEndFrame.data(), out, out_size);
        return used;
      }
      if (c == HC_FRAME) {
        // The frame starts in the window; take the rest from the input.
        std::vector<uint8_t> head(FBuf.begin() + j, FBuf.begin() + orig);
        start_assembly(h, head.data(), static_cast<int>(head.size()));
        if (FNeed == 0) return 0;
        const int n = std::min<int>(FNeed - static_cast<int>(FBuf.size()), buf_size);
        FBuf.insert(FBuf.end(), buf, buf + n);
        if (static_cast<int>(FBuf.size()) == FNeed) finish_assembly(avctx, out, out_size);
        return n;
      }
    }
    FBuf.clear();  // no header begins in the window; search the input itself
  }

  for (int i = 0; i < buf_size; ++i) {
    if (FPassThrough) return buf_size;
    const EHeaderCheck c = check_header(buf + i, buf_size - i, h);
    if (c == HC_NONE) continue;
    if (c == HC_MORE) {
      FBuf.assign(buf + i, buf + buf_size);
      return buf_size;
    }
    if (h.frame_size <= buf_size - i) {
      finish(avctx, h, buf + i, out, out_size);
      return i + h.frame_size;
    }
    start_assembly(h, buf + i, buf_size - i);
    return buf_size;
  }
  return buf_size;
}

}  // namespace zel
