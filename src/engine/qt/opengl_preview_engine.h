#pragma once
// The OpenGL video engine: the software engine's picture queue, Post and picking, but the
// picture due is drawn on the pulse thread itself. Its planes go up as textures and a shader
// converts them to RGB with the software conversion's matrix (limited-range video expanded to
// full range); the video and up to 14 blended pictures over it (the subtitle and the overlay
// layers) are drawn as quads straight into the back buffer of a native window embedded in the
// video widget, once for each new picture and again only when the size, the subtitle or a
// layer changed. Without a window the engine draws into a frame buffer of the display size.
//
// Threads: constructed, started, stopped and destroyed on the user-interface thread; Resize and
// SetSurface there too, under the engine lock that DoPulse holds while it draws (a buffer swap
// that blocks counts in the pulse's duration). The context is made on Start and taken over by
// the pulse thread on its first draw; the window's Stop joins the pulse thread before stopping
// the engines, so the context is released where no thread has it current. The first context
// is made with the engine instead: the one the probe of Unavailable made when it has the
// window's format, else one a thread of the engine's own makes; that thread builds its programs
// and has the rasteriser compile the video's, while the window builds and the media open; Start
// waits for the context, the pulse thread for that thread before it takes the context over.

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/gdi_preview_engine.h"

class QOpenGLContext;
class QOffscreenSurface;

namespace zel {

class TOpenGLVideoWindow;
class ISubtitleHolder;

// The video engine value that selects this engine (the slot of the platform's hardware engine).
constexpr TVideoEngine VIDEO_ENGINE_OPENGL = VIDEO_ENGINE_DIRECT3D;

class TOpenGLPreviewEngine : public TGdiPreviewEngine {
 public:
  // surface: where the picture is shown (borrowed; detach it with SetSurface before it goes);
  // null: off screen only.
  TOpenGLPreviewEngine(TBaseZelPreviewWindow& window, TOpenGLVideoWindow* surface);
  ~TOpenGLPreviewEngine() override;

  // Why OpenGL contexts cannot be used on the engine's threads in this process; empty when
  // they can. Probed once, on the first call: on the user-interface thread, or on a thread of
  // its own while nothing else uses OpenGL (a call meanwhile waits for the answer). The context
  // the probe made is kept for the first engine made (see WarmUp).
  static const std::string& Unavailable();
  // Whether the shader takes the pixel format (FFmpeg's numbering).
  static bool ShaderTakes(int ff_pixfmt);
  // Whether the engine draws pictures of the pixel format: through the shader, or converted to
  // BGRA by the software conversion first.
  static bool Draws(int ff_pixfmt);
  // Why the stream is refused (OpenGL unusable here, a pixel format the engine cannot draw);
  // empty when it is accepted.
  std::string Refusal(const IMultimediaStreamPtr& stream) const;

  bool Accept(const IMultimediaStreamPtr& stream) override;
  bool Start() override;
  bool Stop(bool Immediate) override;
  bool Paint(IVideoCanvas* canvas) override;
  void SafeCallback(int64_t) override {}
  void Resize(const TRect& bounds) override;
  bool DoPulse(ESyncSource& sync, double& ts) override;
  void GetBackBufferSize(int& width, int& height) override;

  void SetSurface(TOpenGLVideoWindow* surface);
  // The window came on the screen, or what covered part of it went: the picture at view is
  // drawn again on the pulse this wakes. User-interface thread.
  void WindowExposed();
  // Whether the engine holds a context made with it, its programs built, for its first start;
  // waits for the thread building them. False without a surface and once a start was stopped.
  bool ProgramsBuiltAhead();
  // Whether the engine's context is the one the probe made; for tests.
  bool ContextFromProbe();
  // Called on the pulse thread with every frame drawn, read back from the frame buffer as
  // PFMT_BGRA32 of the display size; for tests and measurements (reading back costs time).
  void SetOnFrame(std::function<void(const TZelPictureBase& bgra)> handler);

 private:
  struct TGL;  // the objects of one context
  // The context and its objects made ahead of the first Start; user-interface thread.
  void WarmUp();
  // On FWarmUp: c (its thread's) current on s, its objects made into FWarmGL and the rasteriser
  // made to compile the video's program; c is left without a thread.
  void BuildAhead(QOpenGLContext* c, QOffscreenSurface* s);
  // The objects FWarmUp made taken over, once it ended; under FCs.
  void JoinWarmUp();
  bool Draw(TThreadSafeImageHolder& holder);  // under FCs, on the pulse thread
  // The context current on this thread with its objects made; false when it cannot be.
  // Under FCs, on the pulse thread.
  bool MakeCurrent();
  // Makes the context's objects and has the rasteriser ready for the video before the first
  // picture comes; under FCs, on the pulse thread.
  void Prepare();
  // The subtitle and the layers over the video at view; under FCs, the context current.
  void DrawSubstreams(const TThreadSafeImageHolder& holder, const TRect& view);
  void Release();  // under FCs

  std::mutex FCs;                          // the context, its objects, the surface and the back-buffer size
  TOpenGLVideoWindow* FSurface = nullptr;  // borrowed
  std::unique_ptr<QOffscreenSurface> FOffscreen;    // when there is no window; the warm-up's
  std::unique_ptr<QOpenGLContext> FContext;         // from Start to Stop
  std::unique_ptr<TGL> FGL;                         // in FContext
  std::thread FWarmUp;                              // makes FContext (or takes the probe's), then FWarmGL
  std::future<void> FWarmContextMade;               // ready once FWarmUp made FContext, or failed to
  std::unique_ptr<TGL> FWarmGL;                     // FWarmUp's, taken into FGL once it ended
  bool FContextFromProbe = false;                   // FContext is the probe's
  int FBackWidth = 0, FBackHeight = 0;              // pixels, the display size
  bool FRedraw = false;                             // the size changed since the last draw
  std::atomic<bool> FRepaintAsked{false};           // the window asked for a repaint
  std::shared_ptr<ISubtitleHolder> FDrawnSubtitle;  // the subtitle of the last draw
  std::function<void(const TZelPictureBase&)> FOnFrame;
  TZelPicture FReadBack;  // pulse thread
};

// Chooses the OpenGL engine for a video stream when it takes it, otherwise the software engine,
// with one log record saying why. Returns the engine chosen. User-interface thread, stopped.
TVideoEngine ChooseVideoEngine(TBaseZelPreviewWindow& window, const IMultimediaStreamPtr& stream);

}  // namespace zel
