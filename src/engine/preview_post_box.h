#pragma once
// The preview window as the media model sees it: the post box through which a media posts units
// it decoded or packets it read straight to the window's streams and engines, and the window's
// coordinate conversions between its client area, its video and its engine's back buffer.

#include "engine/base_zel_preview_window.h"
#include "media/media_model.h"

namespace zel {

class TPreviewPostBox : public IPreviewPostBox {
 public:
  explicit TPreviewPostBox(TBaseZelPreviewWindow& window) : FWindow(window) {}

  IMultimediaStreamListPtr streams() override { return FWindow.streams(); }
  bool Enabled() override { return FWindow.Enabled(); }
  void SetEnabled(bool value) override { FWindow.SetEnabled(value); }
  bool GetSeekEnabled() override { return FWindow.GetSeekEnabled(); }
  void SetSeekEnabled(bool flag) override { FWindow.SetSeekEnabled(flag); }
  void SetPlayPosition(double value) override { FWindow.SetPlayPosition(value); }
  void SetPlayDuration(double value) override { FWindow.SetPlayDuration(value); }
  double PlayPosition() override { return FWindow.PlayPosition(); }
  double PlayDuration() override { return FWindow.PlayDuration(); }
  bool CanSeek() override { return FWindow.CanSeek(); }
  void SetPlayOffset(double value) override { FWindow.SetPlayOffset(value); }
  double PlayOffset() override { return FWindow.PlayOffset(); }
  void SetAudioChannelMode(EAudioChannelMode value) override { FWindow.SetAudioChannelMode(value); }
  EAudioChannelMode AudioChannelMode() override { return FWindow.AudioChannelMode(); }
  bool real_time() override { return FWindow.Real_time(); }
  void Setreal_time(bool value) override { FWindow.SetReal_time(value); }
  bool Accept(AVStream* av_stream, IMultimediaStreamPtr& stream) override {
    return FWindow.Accept(av_stream, stream);
  }
  bool Accept(const IMultimediaStreamPtr& stream) override { return FWindow.Accept(stream); }
  bool Post(const IMultimediaStreamPtr& stream, bool Force) override { return FWindow.Post(stream, Force); }
  bool Post(AVStream* av_stream, void* data, IMultimediaStreamPtr& stream, bool Force, int data_size,
            double Pts) override;
  bool post_static(const TPreviewParam& PP, IMultimediaStreamPtr& stream) override;
  void Flush(bool FlushSubtitleBuffer) override { FWindow.Flush(FlushSubtitleBuffer); }
  bool Start(bool Seek_reset) override { return FWindow.Start(Seek_reset); }
  bool Stop_Immediate() override { return FWindow.Stop_Immediate(); }
  void reset_streams() override { FWindow.reset_streams(); }

 private:
  TBaseZelPreviewWindow& FWindow;  // outlives the post box
};

struct TPointF {
  double x = 0, y = 0;
  bool operator==(const TPointF&) const = default;
};
struct TIntPoint {
  int x = 0, y = 0;
  bool operator==(const TIntPoint&) const = default;
};

// Sizes that place the video: the window's client area (its display size), the video engine's
// back buffer (GetBackBufferSize) and the video in it (GetVideoSize, centred).
struct TVideoGeometry {
  int cw = 0, ch = 0, bw = 0, bh = 0, vw = 0, vh = 0;
};
TVideoGeometry VideoGeometryOf(TBaseZelPreviewWindow& window);

// A client point as a place on the video, 0..1 across it; (0.5, 0.5) without sizes.
TPointF ClientToVideo(const TVideoGeometry& g, TIntPoint Pt);
// A place on the video as a client point; (0, 0) without sizes.
TIntPoint VideoToClient(const TVideoGeometry& g, TPointF P);
// A client point in back-buffer pixels; unchanged without sizes.
TIntPoint ClientToBackBuffer(const TVideoGeometry& g, TIntPoint Pt);

}  // namespace zel
