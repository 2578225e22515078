#pragma once
// The decode adapter: one stream's decoder (FFmpeg's or one of ours) driven in single steps.
// FFmpeg 5.1 decodes through avcodec_send_packet / avcodec_receive_frame, where one packet may
// give no frame or several; the adapter keeps the frames a packet yields in a queue, so that
// each step hands out exactly one unit, and drains the decoder with a null packet at the end of
// the stream. Steps answer EDecoderStatus; FFmpeg's error codes are kept as the last error.
//
// Threads: one adapter belongs to the thread that decodes its stream.

#include <deque>
#include <memory>

#include "ffmpeg/component_registry.h"
#include "ffmpeg/ffmpeg_headers.h"
#include "ffmpeg/records.h"

namespace zel {

// The result of every decode step.
enum EDecoderStatus {
  DECSTAT_CLOSED = 0,  // nothing open
  DECSTAT_CRASH = 1,   // the decoder raised an exception
  DECSTAT_END = 2,     // end of the stream: drained and nothing left
  DECSTAT_ERROR = 3,   // the decoder returned an error (see last_error)
  DECSTAT_READY = 4,   // ready for more input, no unit this time
  DECSTAT_DATA = 5,    // a unit is ready
};

class TDecodeAdapter {
 public:
  TDecodeAdapter() = default;
  ~TDecodeAdapter();
  TDecodeAdapter(const TDecodeAdapter&) = delete;
  TDecodeAdapter& operator=(const TDecodeAdapter&) = delete;

  // Opens a decoder for the stream parameters: the one given, or find_best_decoder's choice.
  // An own decoder that declines the stream (ZEL_DECODER_DECLINED) hands it to the next decoder
  // of the id, FFmpeg's. False when none fits or opening fails (last_error holds FFmpeg's code).
  bool open(const AVCodecParameters* par, AVRational pkt_timebase, TDecoderRef decoder = {},
            AVDictionary** options = nullptr);
  void close();
  bool is_open() const { return FContext != nullptr; }

  // One step: gives the packet to the decoder (when pkt is not null) and hands out the next
  // queued frame. DECSTAT_DATA with frame filled (the caller unreferences it), DECSTAT_READY
  // when the decoder needs more input, DECSTAT_ERROR on a broken packet (decoding goes on with
  // the next one). With pkt null only queued frames are handed out.
  EDecoderStatus decode(const AVPacket* pkt, AVFrame* frame);
  // Gives the packet to the decoder and keeps every frame it yields queued, to be handed out by
  // the following steps; false on a decoder error (see last_error) or when nothing is open.
  bool send(const AVPacket* pkt);
  // End of the stream: the decoder gives up its delayed frames (a null packet); each following
  // call hands out one of them and DECSTAT_END once none is left.
  EDecoderStatus drain(AVFrame* frame);
  // Subtitles: one packet, one step (DECSTAT_DATA with sub filled, else DECSTAT_READY).
  EDecoderStatus decode_subtitle(const AVPacket* pkt, TAVSubtitle& sub);
  // Drops queued frames and the decoder's state (after a seek).
  void flush();

  size_t queued() const { return FQueue.size(); }
  int last_error() const { return FLastError; }
  AVCodecContext* context() const { return FContext; }
  const TDecoderRef& decoder() const { return FDecoder; }

 private:
  static constexpr int kMaxHandOvers = 4;
  // A context holding the stream parameters, in place of the one there was; false (closed) on
  // failure.
  bool make_context(const AVCodecParameters* par, AVRational pkt_timebase);
  // The decoder that takes over a stream an own decoder declined; none when there is no other.
  static TDecoderRef HandOverTarget(const TDecoderRef& declined);
  // Moves every frame the decoder has ready into the queue; false on a decoder error.
  bool pull_frames();
  int send_own(const AVPacket* pkt);
  EDecoderStatus hand_out(AVFrame* frame);

  AVCodecContext* FContext = nullptr;  // owned
  TDecoderRef FDecoder;
  std::unique_ptr<IZelDecoder> FOwn;  // our decoder, when the choice is ours
  std::deque<AVFrame*> FQueue;        // owned frames waiting to be handed out
  bool FDraining = false;
  int FLastError = 0;
};

}  // namespace zel
