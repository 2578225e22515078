#pragma once
// What the preview window shows besides the video: overlay layers (pictures with an alignment,
// a scale mode, margins and an opacity, shown while playing, while stopped or both) and the
// logo shown while no video is shown. Every placement goes through AlignScaleRect. Layers are
// drawn by the video engine into its picture while playing, and by the window into its stopped
// picture otherwise. Pictures are the core's BGRA pictures; Qt images are converted in
// engine/qt.
//
// Threads: properties are written on the user-interface thread. A layer guards its state with
// its own lock, so a video engine may read and draw it from the pulse thread; its cached
// drawing picture is rebuilt by whichever thread draws first after a change. The logo is used
// on the user-interface thread only. The collection hands out shared layers, so a drawing
// thread keeps the layers it took while the collection changes.

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/engine_types.h"
#include "foundation/rtl/rect.h"
#include "picture/bgra.h"
#include "picture/zel_picture.h"

namespace zel {

class TBaseZelPreviewWindow;

// The window's system background colour, resolved by ColorToRGB.
constexpr TColor kDefaultFillColor = static_cast<TColor>(0xFF00000Fu);

// Four margin sizes, in pixels, inside the area a layer or the logo is placed in.
class TZelMargin {
 public:
  explicit TZelMargin(TBaseZelPreviewWindow* control = nullptr) : Fcontrol(control) {}
  TZelMargin(const TZelMargin&) = delete;
  TZelMargin& operator=(const TZelMargin&) = delete;

  int left() const { return Fleft.load(); }
  int top() const { return Ftop.load(); }
  int right() const { return Fright.load(); }
  int bottom() const { return Fbottom.load(); }
  // A different value is stored and the control invalidated.
  void Setleft(int v) { Set(Fleft, v); }
  void Settop(int v) { Set(Ftop, v); }
  void Setright(int v) { Set(Fright, v); }
  void Setbottom(int v) { Set(Fbottom, v); }
  // (Left + left, Top + top, Right - right, Bottom - bottom).
  TRect Apply(const TRect& rect) const;
  void Assign(const TZelMargin& source);

 private:
  void Set(std::atomic<int>& field, int v);
  TBaseZelPreviewWindow* Fcontrol;  // borrowed; null: nothing to invalidate
  std::atomic<int> Fright{0}, Fbottom{0}, Ftop{0}, Fleft{0};
};

// The picture shown while the window shows no video.
class TLogo {
 public:
  explicit TLogo(TBaseZelPreviewWindow* parent = nullptr) : Fparent(parent), Fmargin(parent) {}
  TLogo(const TLogo&) = delete;
  TLogo& operator=(const TLogo&) = delete;

  const TZelPicture& image() const { return FImage; }
  // Copies the picture (any pixel format the converters take); an empty one clears the logo.
  void Setimage(const TZelPicture& picture);
  // Shows a PFMT_BGRA32 picture without copying its pixels: it must stay unchanged for as long
  // as the logo shows it (until the next Setimage or Shareimage). Other formats are copied.
  void Shareimage(const TZelPicture& picture);
  bool show_on_stop() const { return Fshow_on_stop; }
  bool show_on_end() const { return Fshow_on_end; }
  bool show_on_error() const { return Fshow_on_error; }
  void Setshow_on_stop(bool v) { Set(Fshow_on_stop, v); }
  void Setshow_on_end(bool v) { Set(Fshow_on_end, v); }
  void Setshow_on_error(bool v) { Set(Fshow_on_error, v); }
  TAlignMode Align_Mode() const { return FAlign_Mode; }
  void SetAlign_Mode(TAlignMode v) { Set(FAlign_Mode, v); }
  TScaleMode Scale_Mode() const { return FScale_Mode; }
  void SetScale_Mode(TScaleMode v) { Set(FScale_Mode, v); }
  TColor fill_color() const { return FFill_color; }
  void Setfill_color(TColor v) { Set(FFill_color, v); }
  double aspect_ratio() const { return Faspect_ratio; }  // 0: the image's own
  void Setaspect_ratio(double v) { Set(Faspect_ratio, v); }
  int left() const { return Fleft; }  // offsets of amCustom, pixels
  int top() const { return Ftop; }
  void Setleft(int v) { Set(Fleft, v); }
  void Settop(int v) { Set(Ftop, v); }
  TZelMargin& margin() { return Fmargin; }
  const TZelMargin& margin() const { return Fmargin; }
  // Where the image was drawn last.
  TRect logo_Rect() const { return Flogo_Rect; }

  // Copies image, scale mode, alignment, the three show flags, fill colour, top and left.
  void Assign(const TLogo& source);
  // Paints into rect of a PFMT_BGRA32 canvas: the image where AlignScaleRect puts it inside
  // the margins, the bands around it in fill_color. Without an image rect is filled and the
  // result is false.
  bool PaintLogo(TZelPictureBase& canvas, const TRect& rect);

 private:
  template <class T>
  void Set(T& field, T v) {
    if (field == v) return;
    field = v;
    Changed();
  }
  void Changed();

  TBaseZelPreviewWindow* Fparent;  // borrowed; null: nothing to invalidate
  TZelPicture FImage;              // PFMT_BGRA32 with alpha, or empty; owned or a view
  TScaleMode FScale_Mode = smStretch;
  TAlignMode FAlign_Mode = amCentered;
  bool Fshow_on_end = false, Fshow_on_stop = false, Fshow_on_error = false;
  TColor FFill_color = kDefaultFillColor;
  int32_t Ftop = 0, Fleft = 0;
  double Faspect_ratio = 0;
  TRect Flogo_Rect;
  TZelMargin Fmargin;
};

// Whatever a video engine keeps for a layer (a texture); the layer owns it and drops it with
// itself.
class ILayerStorage {
 public:
  virtual ~ILayerStorage() = default;
};
using ILayerStoragePtr = std::shared_ptr<ILayerStorage>;

// A layer's state for an engine that draws it itself. viewport and video are given by the
// engine; the rest is filled by GetInformations.
struct TLayerInformation {
  TRect viewport;                  // in: the bounds of the engine's target, pixels
  TRect video;                     // in: where the video lies in the target
  TRect position;                  // where the layer lands in the target (the software engine's placement)
  TRect source;                    // the part of the image shown there (the rest is cut by the target)
  int32_t width = 0, height = 0;   // the image's size, pixels
  uint8_t master_alpha = 255;      // Main_Alpha, laid over the image's own alpha
  bool show_when_idle = false;     // Show_When_Stopped
  bool show_when_running = false;  // Show_When_Playing
  bool image_changed = false;      // the drawing picture must be fetched again (RenderToTexture)
};

class TZelPreviewLayer {
 public:
  explicit TZelPreviewLayer(TBaseZelPreviewWindow* window = nullptr);
  ~TZelPreviewLayer();
  TZelPreviewLayer(const TZelPreviewLayer&) = delete;
  TZelPreviewLayer& operator=(const TZelPreviewLayer&) = delete;

  // ---- Properties; a different value is stored and the window invalidated.
  int Tag() const;
  void SetTag(int v);
  // Copies the picture and drops the cached drawing picture; an empty one clears the image.
  void SetImage(const TZelPicture& picture);
  bool ImageEmpty() const;
  int ImageWidth() const;
  int ImageHeight() const;
  TAlignMode Align_Mode() const;
  void SetAlign_Mode(TAlignMode v);
  TScaleMode Scale_Mode() const;
  void SetScale_Mode(TScaleMode v);
  bool Show_When_Playing() const;
  void SetShow_When_Playing(bool v);
  bool Show_When_Stopped() const;
  void SetShow_When_Stopped(bool v);
  uint8_t Main_Alpha() const;
  void SetMain_Alpha(uint8_t v);
  TRect Align_Rect() const;
  // A different rectangle also switches to amCustom and moves the relative position to its
  // centre in the window.
  void SetAlign_Rect(const TRect& v);
  int left() const;  // offsets of amCustom, pixels
  int top() const;
  void Setleft(int v);
  void Settop(int v);
  TZelMargin& margin() { return Fmargin; }
  const TZelMargin& margin() const { return Fmargin; }
  double aspect_ratio() const;  // 0: the image's own
  void Setaspect_ratio(double v);
  bool Align_On_Video() const;
  void SetAlign_On_Video(bool v);
  float Relative_Position_X() const;
  float Relative_Position_Y() const;
  TBaseZelPreviewWindow* PreviewWindow() const { return FWindow; }
  ILayerStoragePtr Layer_storage() const;
  void SetLayer_storage(ILayerStoragePtr storage);
  // Size of the picture last drawn into by RenderToZelPicture.
  int CurPW() const;
  int CurPH() const;
  // The layer has been drawn since the last ResetLayerImages.
  bool Preview_Started() const;
  void ResetPreviewStarted();

  // Copies Image, Scale_Mode, Align_Mode, Align_Rect, Show_When_Playing, Show_When_Stopped.
  void Assign(const TZelPreviewLayer& source);

  // ---- Drawing
  // The software engine, while playing: into its PFMT_BGRA32 back buffer, placed in the video
  // rectangle (Align_On_Video) or the whole buffer, margins applied, blended by the image's
  // alpha and Main_Alpha. False when the image has no size.
  bool RenderToZelPicture(TZelPictureBase& back_buffer, const TRect& video);
  // The window, while stopped: the same placement in video (Align_On_Video) or viewport.
  bool RenderToCanvas(TZelPictureBase& canvas, const TRect& viewport, const TRect& video);
  // An engine's substream of the image's size: PFMT_BGRA32 gets the drawing picture's lines
  // as they are (Main_Alpha goes with the engine's blending); PFMT_AYUV gets them converted,
  // Main_Alpha folded into each alpha. Other formats, or no image: false.
  bool RenderToTexture(uint8_t* bits, int pitch, EPixelFormat format);
  // Fills info for an engine that draws the layer itself; false when the image is empty.
  bool GetInformations(TLayerInformation& info);
  // Puts the image's point named by cursor_align (corner, edge centre or centre) at the mouse
  // position (x, y, window client coordinates) through Align_Rect; amCustom moves nothing.
  // True when Align_Rect lies inside the window.
  bool AlignOnMouse(TAlignMode cursor_align, int x, int y);

 private:
  // Where the image lands in area, and the part of it shown there; under FCs.
  bool Place(const TRect& area, TRect& source, TRect& target) const;
  // Rebuilds the cached drawing picture when missing or changed; under FCs.
  bool EnsureLayerImage();
  bool Draw(TZelPictureBase& target, const TRect& area);
  void Changed();
  void WindowSize(int& width, int& height) const;

  TBaseZelPreviewWindow* FWindow;  // borrowed: the collection's owner
  mutable std::recursive_mutex FCs;
  TZelPicture FImage;  // as given
  TScaleMode FScale_Mode = smNone;
  TAlignMode FAlign_Mode = amCentered;
  std::unique_ptr<TZelPicture>
      FLayerImage;  // PFMT_BGRA32, alpha-over (a view of a BGRA FImage); null until drawn
  TRect FAlign_Rect;
  uint8_t FMain_Alpha = 255;
  float FRelative_Position_X = 0.5f, FRelative_Position_Y = 0.5f;
  bool FShow_When_Stopped = true, FShow_When_Playing = true;
  int FCurPW = 0, FCurPH = 0;
  int FTag = 0;
  ILayerStoragePtr Flayer_storage;
  int Fviewport_width = 0, Fviewport_height = 0;  // window size when Align_Rect was written
  bool FAlign_On_Video = false, FPreview_Started = false, FImageChanged = false;
  int32_t Fleft = 0, Ftop = 0;
  TZelMargin Fmargin;
  double Faspect_ratio = 0;
};

using TZelPreviewLayerPtr = std::shared_ptr<TZelPreviewLayer>;

// The window's layers, drawn in order (later ones on top).
class TZelPreviewLayers {
 public:
  explicit TZelPreviewLayers(TBaseZelPreviewWindow* owner = nullptr) : FOwner(owner) {}
  TZelPreviewLayers(const TZelPreviewLayers&) = delete;
  TZelPreviewLayers& operator=(const TZelPreviewLayers&) = delete;

  int Count() const;
  TZelPreviewLayer& Add();
  void Delete(int index);
  void Clear();
  // Null for an index out of range.
  TZelPreviewLayerPtr layer(int index) const;
  // Copies value into the item at index.
  void Setlayer(int index, const TZelPreviewLayer& value);
  // Makes as many items as source has and copies each.
  void Assign(const TZelPreviewLayers& source);
  // Brackets several changes: the layers' changes repaint nothing until the last EndUpdate,
  // which repaints once. User-interface thread.
  void BeginUpdate() { ++FUpdating; }
  void EndUpdate();
  bool Updating() const { return FUpdating.load() > 0; }
  // The layers at this moment, for a drawing thread.
  std::vector<TZelPreviewLayerPtr> Items() const;
  // Clears every layer's started marker (a picture starts a new sequence).
  void ResetLayerImages();
  // The software engine: every layer shown while playing, into its back buffer.
  void RenderToZelPicture(TZelPictureBase& back_buffer, const TRect& video);
  // The window while stopped: every layer shown while stopped (on the logo's rectangle when
  // aligned on the video).
  void RenderToCanvas(TZelPictureBase& canvas, const TRect& viewport, const TRect& video);

 private:
  TBaseZelPreviewWindow* FOwner;  // borrowed
  mutable std::mutex FLock;
  std::vector<TZelPreviewLayerPtr> FItems;
  std::atomic<int> FUpdating{0};
};

}  // namespace zel
