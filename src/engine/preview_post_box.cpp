#include "engine/preview_post_box.h"

#include <cmath>

#include "media/multimedia_stream.h"
#include "media/stream_parameter_block.h"

namespace zel {

bool TPreviewPostBox::Post(AVStream* av_stream, void* data, IMultimediaStreamPtr& stream, bool Force,
                           int data_size, double Pts) {
  stream.reset();
  if (!FWindow.Enabled() || !FWindow.Running() || !FWindow.Accept(av_stream, stream) || !stream) return false;
  if (!stream->store_packet(av_stream, data, data_size, Pts)) return false;
  return FWindow.Post(stream, Force);
}

bool TPreviewPostBox::post_static(const TPreviewParam& PP, IMultimediaStreamPtr& stream) {
  stream.reset();
  if (!FWindow.Enabled() || !FWindow.Running()) return false;
  const IMultimediaStreamListPtr list = FWindow.streams();
  if (!list->items().empty()) {
    for (const auto& s : list->items())
      if (s->codec_type() == PP.codec_type && s->selected()) {
        stream = s;
        break;
      }
    if (!stream) return false;
    TPreviewParam* params = nullptr;
    stream->lock_params(params);
    if (params) *params = PP;
    stream->unlock_params();
  } else {
    stream = std::make_shared<TMultimediaStream>(PP);
    // Added to the window's list (which registers the window with it), then selected as the
    // first stream of its kind, as a media's attached stream is.
    FWindow.Accept(stream);
    TBasePreviewEngine* engine = PP.codec_type == AVMEDIA_TYPE_VIDEO   ? &FWindow.VideoEngine()
                                 : PP.codec_type == AVMEDIA_TYPE_AUDIO ? &FWindow.AudioEngine()
                                                                       : &FWindow.SubtitleEngine();
    if (!stream->selected() && !engine->playback_stream()) stream->Setselected(true);
    if (!FWindow.Accept(stream)) {
      stream.reset();
      FWindow.reset_streams();
      return false;
    }
  }
  // The unit's own time is its place on the time line, as a packet's is for a media's units
  // (the subtitle engine closes an open subtitle there).
  stream->Setzerobased_ts(PP.frame_ts());
  return FWindow.Post(stream, false);
}

TVideoGeometry VideoGeometryOf(TBaseZelPreviewWindow& window) {
  TVideoGeometry g;
  window.VideoEngine().GetBackBufferSize(g.bw, g.bh);
  window.VideoEngine().GetVideoSize(g.vw, g.vh);
  g.cw = window.display_width();
  g.ch = window.display_height();
  return g;
}

// Client and back-buffer coordinates scale by the back buffer's size over the client's (an
// engine may draw into a buffer larger than the window and have it shrunk on screen).
TPointF ClientToVideo(const TVideoGeometry& g, TIntPoint Pt) {
  if (g.bw <= 0 || g.bh <= 0 || g.vw <= 0 || g.vh <= 0 || g.cw <= 0 || g.ch <= 0) return {0.5, 0.5};
  const double x = double(Pt.x) * g.bw / g.cw - (g.bw - g.vw) / 2;
  const double y = double(Pt.y) * g.bh / g.ch - (g.bh - g.vh) / 2;
  return {x / g.vw, y / g.vh};
}

TIntPoint VideoToClient(const TVideoGeometry& g, TPointF P) {
  if (g.bw <= 0 || g.bh <= 0 || g.vw <= 0 || g.vh <= 0 || g.cw <= 0 || g.ch <= 0) return {};
  const int64_t x = ((g.bw - g.vw) / 2 + std::llround(g.vw * P.x)) * g.cw / g.bw;
  const int64_t y = ((g.bh - g.vh) / 2 + std::llround(g.vh * P.y)) * g.ch / g.bh;
  return {int(x), int(y)};
}

TIntPoint ClientToBackBuffer(const TVideoGeometry& g, TIntPoint Pt) {
  if (g.bw < 1 || g.bh < 1 || g.cw < 1 || g.ch < 1) return Pt;
  return {int(int64_t(Pt.x) * g.bw / g.cw), int(int64_t(Pt.y) * g.bh / g.ch)};
}

}  // namespace zel
