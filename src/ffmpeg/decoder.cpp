/*
 * Drives one stream's decoder, FFmpeg's or an own one, so that callers receive one frame per step
 * however many a packet yields. open picks the decoder and builds its context; decode and send
 * feed packets, the output frames land in FQueue, and hand_out gives them out oldest first. drain
 * ends the input, after which decode and send take no more packets until flush or a new open.
 * Subtitles bypass the queue. Decoder errors leave their code in FLastError, and exceptions thrown
 * inside a step become a status or false.
 */
#include "ffmpeg/decoder.h"

#include <algorithm>
#include <exception>

#include "ffmpeg/loader.h"

namespace zel {

TDecodeAdapter::~TDecodeAdapter() {
  close();
}

bool TDecodeAdapter::open(const AVCodecParameters* par, AVRational pkt_timebase, TDecoderRef decoder,
                          AVDictionary** options) {
  close();
  if (!par || !avcodec().avcodec_alloc_context3) {
    FLastError = AVERROR(ENOSYS);
    return false;
  }
  // The context comes before the choice, because find_best_decoder is given the context filled
  // with the stream's parameters.
  if (!make_context(par, pkt_timebase)) return false;
  FDecoder = decoder ? decoder : find_best_decoder(FContext);
  // An own decoder may decline the stream; the next decoder of the id (FFmpeg's) takes it over on
  // a fresh context, since the one that declined may have written into its own.
  int r = AVERROR_DECODER_NOT_FOUND;
  for (int hand_overs = 0; FDecoder && hand_overs <= kMaxHandOvers; ++hand_overs) {
    if (!FDecoder.own) {
      r = avcodec().avcodec_open2(FContext, FDecoder.ff, options);
      break;
    }
    FOwn = FDecoder.own->create ? FDecoder.own->create() : nullptr;
    r = FOwn ? FOwn->init(FContext) : AVERROR(ENOSYS);
    if (r != ZEL_DECODER_DECLINED) break;
    // The declining decoder is destroyed before make_context frees the context it was initialised
    // with.
    FOwn.reset();
    FDecoder = HandOverTarget(FDecoder);
    r = AVERROR_DECODER_NOT_FOUND;
    if (FDecoder && !make_context(par, pkt_timebase)) return false;
  }
  if (!FDecoder || r < 0) {
    // The code can be stored before close(), which leaves FLastError untouched.
    FLastError = r < 0 ? r : AVERROR_DECODER_NOT_FOUND;
    close();
    return false;
  }
  FLastError = 0;
  return true;
}

// A failure here closes the whole adapter, so open returns at once with the code already stored.
bool TDecodeAdapter::make_context(const AVCodecParameters* par, AVRational pkt_timebase) {
  const TAvcodecApi& c = avcodec();
  if (FContext) c.avcodec_free_context(&FContext);
  FContext = c.avcodec_alloc_context3(nullptr);
  if (!FContext) {
    FLastError = AVERROR(ENOMEM);
    close();
    return false;
  }
  const int r = c.avcodec_parameters_to_context(FContext, par);
  if (r < 0) {
    FLastError = r;
    close();
    return false;
  }
  FContext->pkt_timebase = pkt_timebase;
  return true;
}

TDecoderRef TDecodeAdapter::HandOverTarget(const TDecoderRef& declined) {
  if (TDecoderRef next = decoder_alternative(declined)) return next;
  // A demoted own decoder comes after FFmpeg's in the lookup order: take FFmpeg's first one.
  for (const TDecoderRef& d : decoders_in_order(declined.id()))
    if (d.ff) return d;
  return {};
}

// May be called repeatedly or with nothing open: library routines are reached only for a queued
// frame or a live context.
void TDecodeAdapter::close() {
  for (AVFrame* f : FQueue) avutil().av_frame_free(&f);
  FQueue.clear();
  FOwn.reset();
  if (FContext) avcodec().avcodec_free_context(&FContext);
  FDecoder = {};
  FDraining = false;
}

bool TDecodeAdapter::pull_frames() {
  const TAvcodecApi& c = avcodec();
  for (;;) {
    AVFrame* f = avutil().av_frame_alloc();
    if (!f) {
      FLastError = AVERROR(ENOMEM);
      return false;
    }
    int r = c.avcodec_receive_frame(FContext, f);
    if (r < 0) {
      avutil().av_frame_free(&f);
      // EAGAIN (more input needed) and EOF (fully drained) are the normal ends of the loop. On
      // another error the frames queued so far stay.
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      FLastError = r;
      return false;
    }
    FQueue.push_back(f);
  }
}

// Our decoders take a packet in several calls, each consuming bytes and maybe giving a frame.
int TDecodeAdapter::send_own(const AVPacket* pkt) {
  const TAvutilApi& u = avutil();
  AVPacket view{};
  if (pkt) {
    // A shallow copy, so data and size can advance without touching the caller's packet. It owns
    // no buffer reference and must not be unreferenced.
    view = *pkt;
  } else {
    view.pts = view.dts = AV_NOPTS_VALUE;
    view.pos = -1;
  }
  // A null packet asks for delayed frames until the decoder gives none; a packet is fed until
  // its bytes are used up or the decoder makes no progress.
  const bool flushing = pkt == nullptr;
  for (int guard = 0; guard < 1 << 16; ++guard) {
    AVFrame* f = u.av_frame_alloc();
    if (!f) return AVERROR(ENOMEM);
    int got = 0;
    int used = FOwn->decode(FContext, f, &got, flushing ? nullptr : &view);
    if (got) {
      FQueue.push_back(f);
    } else {
      u.av_frame_free(&f);
    }
    if (used < 0) return used;
    if (flushing) {
      if (!got) return 0;
      continue;
    }
    // A decoder that takes 400 of 1000 bytes leaves 600 for the next call. The cap keeps size from
    // going below 0.
    used = std::min(used, view.size);
    view.data += used;
    view.size -= used;
    if (view.size <= 0 || (used == 0 && !got)) return 0;
  }
  return 0;
}

EDecoderStatus TDecodeAdapter::hand_out(AVFrame* frame) {
  if (FQueue.empty()) return FDraining ? DECSTAT_END : DECSTAT_READY;
  AVFrame* f = FQueue.front();
  FQueue.pop_front();
  // av_frame_move_ref overwrites its target without releasing it, so the caller's old buffers are
  // dropped first.
  avutil().av_frame_unref(frame);
  avutil().av_frame_move_ref(frame, f);
  avutil().av_frame_free(&f);
  return DECSTAT_DATA;
}

// If the queue was empty and a packet yields three frames, this call returns the first and two
// calls with a null pkt return the others; the next null call gives DECSTAT_READY.
EDecoderStatus TDecodeAdapter::decode(const AVPacket* pkt, AVFrame* frame) {
  if (!FContext) return DECSTAT_CLOSED;
  try {
    if (pkt && !FDraining) {
      if (FOwn) {
        int r = send_own(pkt);
        if (r < 0) {
          FLastError = r;
          return DECSTAT_ERROR;
        }
      } else {
        const TAvcodecApi& c = avcodec();
        int r = c.avcodec_send_packet(FContext, pkt);
        if (r == AVERROR(EAGAIN)) {
          // The decoder holds output we have not taken: take it, then the packet fits.
          if (!pull_frames()) return DECSTAT_ERROR;
          r = c.avcodec_send_packet(FContext, pkt);
        }
        if (r < 0 && r != AVERROR(EAGAIN)) {
          // Frames already decoded go out before the error is reported: the step then answers
          // DECSTAT_DATA and the error shows only in FLastError.
          FLastError = r;
          pull_frames();
          return FQueue.empty() ? DECSTAT_ERROR : hand_out(frame);
        }
        if (!pull_frames() && FQueue.empty()) return DECSTAT_ERROR;
      }
    }
    return hand_out(frame);
  } catch (const std::exception&) {
    return DECSTAT_CRASH;
  }
}

// Nothing is handed out here, so frames from before a failure stay queued and decode with a null
// pkt can still take them.
bool TDecodeAdapter::send(const AVPacket* pkt) {
  if (!FContext || !pkt || FDraining) return false;
  try {
    if (FOwn) {
      const int r = send_own(pkt);
      if (r < 0) FLastError = r;
      return r >= 0;
    }
    const TAvcodecApi& c = avcodec();
    int r = c.avcodec_send_packet(FContext, pkt);
    if (r == AVERROR(EAGAIN)) {
      if (!pull_frames()) return false;
      r = c.avcodec_send_packet(FContext, pkt);
    }
    if (r < 0 && r != AVERROR(EAGAIN)) {
      FLastError = r;
      pull_frames();
      return false;
    }
    return pull_frames();
  } catch (const std::exception&) {
    return false;
  }
}

EDecoderStatus TDecodeAdapter::drain(AVFrame* frame) {
  if (!FContext) return DECSTAT_CLOSED;
  try {
    if (!FDraining) {
      // The null packet is sent only once; later calls just empty the queue. A decoder error is
      // recorded but does not hold back the frames already gathered.
      FDraining = true;
      if (FOwn) {
        int r = send_own(nullptr);
        if (r < 0) FLastError = r;
      } else {
        int r = avcodec().avcodec_send_packet(FContext, nullptr);
        if (r < 0 && r != AVERROR_EOF) FLastError = r;
        pull_frames();
      }
    }
    return hand_out(frame);
  } catch (const std::exception&) {
    return DECSTAT_CRASH;
  }
}

EDecoderStatus TDecodeAdapter::decode_subtitle(const AVPacket* pkt, TAVSubtitle& sub) {
  if (!FContext) return DECSTAT_CLOSED;
  if (!pkt) return DECSTAT_END;
  try {
    int got = 0;
    int r;
    // sub may still hold the previous subtitle, whose rectangles must be released before the
    // decoder fills it again.
    sub.free_rect();
    if (FOwn) {
      r = FOwn->decode_subtitle(FContext, &sub, &got, pkt);
    } else {
      r = avcodec().avcodec_decode_subtitle2(FContext, &sub.sub, &got, const_cast<AVPacket*>(pkt));
    }
    if (r < 0) {
      FLastError = r;
      return DECSTAT_ERROR;
    }
    return got ? DECSTAT_DATA : DECSTAT_READY;
  } catch (const std::exception&) {
    return DECSTAT_CRASH;
  }
}

void TDecodeAdapter::flush() {
  for (AVFrame* f : FQueue) avutil().av_frame_free(&f);
  FQueue.clear();
  // Leaving the draining state lets packets in again; unlike close, this keeps the context and the
  // decoder open.
  FDraining = false;
  if (!FContext) return;
  if (FOwn) {
    FOwn->flush();
  } else {
    avcodec().avcodec_flush_buffers(FContext);
  }
}

}  // namespace zel
