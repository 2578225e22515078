/*
 * Draws still images over or in place of the video: margins that shrink a rectangle, a logo that
 * fills the area it does not cover, and a list of layers blended onto a picture. A setter stores
 * its value and invalidates the window, and the next paint does the drawing. A layer keeps the
 * image it was given and builds from it, on first use, a BGRA drawing picture that later paints
 * reuse until the image changes. Each layer guards its fields with its own re-entrant lock; the
 * list has a separate lock, held only while the list is read or changed, so drawing runs on a copy
 * of the list.
 */
#include "engine/preview_layers.h"

#include <cstring>

#include "engine/align_scale_rect.h"
#include "engine/base_zel_preview_window.h"
#include "picture/zel_scaler.h"

namespace zel {

namespace {
// A null window is accepted, so a margin, a logo or a layer list can exist without an owner.
void Invalidate(TBaseZelPreviewWindow* window) {
  if (window) window->Invalidate();
}

// A copy of picture as PFMT_BGRA32 with its alpha; empty for an empty picture.
void CopyAsBgra(const TZelPicture& picture, TZelPicture& out) {
  if (picture.FPicture.is_empty()) {
    out.unalloc();
  } else if (picture.pixel_format() == PFMT_BGRA32) {
    out.FPicture.copy(picture.FPicture);
  } else {
    out.Assign(picture, PFMT_BGRA32, true);
  }
}

// Scales the part source of picture into target of canvas, blending by the picture's alpha
// and master alpha.
bool ScaleBlend(const TZelPictureBase& picture, const TRect& source, TZelPictureBase& canvas,
                const TRect& target) {
  // An empty rectangle on either side leaves the canvas untouched and returns false, before a
  // scaler is built.
  if (source.IsEmpty() || target.IsEmpty()) return false;
  TZelScaler scaler(picture, source, canvas, target, SCALER_ZEL_FASTLINEAR);
  return scaler.Init() && scaler.scale(&picture, &canvas);
}

// Fills rect of a BGRA canvas with a colour, opaque.
void Fill(TZelPictureBase& canvas, const TRect& rect, TColor color) {
  canvas.FillColor(rect, color, 255);
}
}  // namespace

// ---- TZelMargin --------------------------------------------------------------------------------

void TZelMargin::Set(std::atomic<int>& field, int v) {
  // The exchange stores the value and returns the old one in one step, so setting the same value
  // again causes no repaint.
  if (field.exchange(v) != v) Invalidate(Fcontrol);
}

TRect TZelMargin::Apply(const TRect& rect) const {
  // Nothing is clamped: a rectangle from 0 to 100 with left and right margins of 60 becomes Left
  // 60, Right 40. PaintLogo and Place therefore test the placed rectangle for emptiness before
  // they draw.
  return TRect{rect.Left + left(), rect.Top + top(), rect.Right - right(), rect.Bottom - bottom()};
}

void TZelMargin::Assign(const TZelMargin& source) {
  Setleft(source.left());
  Settop(source.top());
  Setright(source.right());
  Setbottom(source.bottom());
}

// ---- TLogo -------------------------------------------------------------------------------------

void TLogo::Changed() {
  Invalidate(Fparent);
}

void TLogo::Setimage(const TZelPicture& picture) {
  // Its own image must be turned away here: if it is a shared view, the next line would release it
  // before it could be copied.
  if (&picture == &FImage) return;
  if (!FImage.own_buffer()) FImage.unalloc();  // never written through a shared picture
  CopyAsBgra(picture, FImage);
  // Set after the copy, so the logo is blended by its own alpha at full strength whatever mode the
  // source picture carried.
  FImage.FPicture.blend_mode = BM_ALPHAOVER;
  FImage.FPicture.main_alpha = 255;
  Changed();
}

void TLogo::Shareimage(const TZelPicture& picture) {
  // Only a non-empty BGRA32 picture can be drawn as it stands; another format or an empty picture
  // goes through Setimage, which converts or clears.
  if (picture.pixel_format() != PFMT_BGRA32 || picture.FPicture.is_empty()) {
    Setimage(picture);
    return;
  }
  FImage.unalloc();
  // The view refers to the pixels of the given picture instead of copying them. Setimage
  // recognises such an image by own_buffer and detaches it before writing.
  FImage.FPicture = picture.FPicture.View();
  FImage.FPicture.blend_mode = BM_ALPHAOVER;
  FImage.FPicture.main_alpha = 255;
  Changed();
}

void TLogo::Assign(const TLogo& source) {
  if (&source == this) return;
  // Setimage copies the pixels, so this logo owns its image even when the source only shares one.
  Setimage(source.FImage);
  FScale_Mode = source.FScale_Mode;
  FAlign_Mode = source.FAlign_Mode;
  Fshow_on_stop = source.Fshow_on_stop;
  Fshow_on_end = source.Fshow_on_end;
  Fshow_on_error = source.Fshow_on_error;
  FFill_color = source.FFill_color;
  Ftop = source.Ftop;
  Fleft = source.Fleft;
  Changed();
}

// Returns false only when there is no image; the whole rect is then filled. With an image it
// returns true, even if the placed rectangle is empty and only the fill colour shows. Flogo_Rect
// keeps the last placement, or an empty rectangle without an image.
bool TLogo::PaintLogo(TZelPictureBase& canvas, const TRect& rect) {
  if (FImage.FPicture.is_empty()) {
    Flogo_Rect = TRect{};
    Fill(canvas, rect, FFill_color);
    return false;
  }
  TRect source = FImage.BoundsRect();
  AlignScaleRect(source, Fmargin.Apply(rect), FScale_Mode, Faspect_ratio, FAlign_Mode, Fleft, Ftop,
                 Flogo_Rect);
  const TRect& l = Flogo_Rect;
  if (l.IsEmpty()) {
    Fill(canvas, rect, FFill_color);
    return true;
  }
  // The bands left, right, above and below the logo.
  Fill(canvas, TRect{rect.Left, rect.Top, l.Left, rect.Bottom}, FFill_color);
  // The side bands take the full height and the other two only the logo's width, so no band
  // overlaps another. With rect 0,0,100,100 and a logo at 20,30,80,70, the sides cover x 0 to 20
  // and 80 to 100, and the bands above and below cover x 20 to 80.
  Fill(canvas, TRect{l.Right, rect.Top, rect.Right, rect.Bottom}, FFill_color);
  Fill(canvas, TRect{l.Left, rect.Top, l.Right, l.Top}, FFill_color);
  Fill(canvas, TRect{l.Left, l.Bottom, l.Right, rect.Bottom}, FFill_color);
  // Under the image too, so that its transparent parts show the fill colour and not the
  // picture painted before.
  Fill(canvas, l, FFill_color);
  ScaleBlend(FImage.FPicture, source, canvas, l);
  return true;
}

// ---- TZelPreviewLayer --------------------------------------------------------------------------

TZelPreviewLayer::TZelPreviewLayer(TBaseZelPreviewWindow* window) : FWindow(window), Fmargin(window) {}

TZelPreviewLayer::~TZelPreviewLayer() = default;

void TZelPreviewLayer::Changed() {
  // While the window's layer list is updating no repaint is asked for; EndUpdate asks for one when
  // its count reaches zero.
  if (FWindow && !FWindow->layers().Updating()) FWindow->Invalidate();
}

void TZelPreviewLayer::WindowSize(int& width, int& height) const {
  width = FWindow ? FWindow->display_width() : 0;
  height = FWindow ? FWindow->display_height() : 0;
}

// Returns a copy taken under the lock. The field argument may be an expression, as in ImageWidth,
// and is then evaluated under the lock too.
#define ZEL_LAYER_GETTER(type, name, field) \
  type TZelPreviewLayer::name() const {     \
    std::lock_guard g(FCs);                 \
    return field;                           \
  }
// An unchanged value returns without a repaint. The inner block ends the lock before Changed, so
// the setter itself does not hold the layer while it calls into the window.
#define ZEL_LAYER_SETTER(type, name, field) \
  void TZelPreviewLayer::name(type v) {     \
    {                                       \
      std::lock_guard g(FCs);               \
      if (field == v) return;               \
      field = v;                            \
    }                                       \
    Changed();                              \
  }
ZEL_LAYER_GETTER(int, Tag, FTag)
ZEL_LAYER_SETTER(int, SetTag, FTag)
ZEL_LAYER_GETTER(TAlignMode, Align_Mode, FAlign_Mode)
ZEL_LAYER_SETTER(TAlignMode, SetAlign_Mode, FAlign_Mode)
ZEL_LAYER_GETTER(TScaleMode, Scale_Mode, FScale_Mode)
ZEL_LAYER_SETTER(TScaleMode, SetScale_Mode, FScale_Mode)
ZEL_LAYER_GETTER(bool, Show_When_Playing, FShow_When_Playing)
ZEL_LAYER_SETTER(bool, SetShow_When_Playing, FShow_When_Playing)
ZEL_LAYER_GETTER(bool, Show_When_Stopped, FShow_When_Stopped)
ZEL_LAYER_SETTER(bool, SetShow_When_Stopped, FShow_When_Stopped)
ZEL_LAYER_GETTER(uint8_t, Main_Alpha, FMain_Alpha)
ZEL_LAYER_SETTER(uint8_t, SetMain_Alpha, FMain_Alpha)
ZEL_LAYER_GETTER(TRect, Align_Rect, FAlign_Rect)
ZEL_LAYER_GETTER(int, left, Fleft)
ZEL_LAYER_SETTER(int, Setleft, Fleft)
ZEL_LAYER_GETTER(int, top, Ftop)
ZEL_LAYER_SETTER(int, Settop, Ftop)
ZEL_LAYER_GETTER(double, aspect_ratio, Faspect_ratio)
ZEL_LAYER_SETTER(double, Setaspect_ratio, Faspect_ratio)
ZEL_LAYER_GETTER(bool, Align_On_Video, FAlign_On_Video)
ZEL_LAYER_SETTER(bool, SetAlign_On_Video, FAlign_On_Video)
ZEL_LAYER_GETTER(float, Relative_Position_X, FRelative_Position_X)
ZEL_LAYER_GETTER(float, Relative_Position_Y, FRelative_Position_Y)
ZEL_LAYER_GETTER(ILayerStoragePtr, Layer_storage, Flayer_storage)
ZEL_LAYER_GETTER(int, CurPW, FCurPW)
ZEL_LAYER_GETTER(int, CurPH, FCurPH)
ZEL_LAYER_GETTER(bool, Preview_Started, FPreview_Started)
ZEL_LAYER_GETTER(int, ImageWidth, FImage.FPicture.is_empty() ? 0 : FImage.width())
ZEL_LAYER_GETTER(int, ImageHeight, FImage.FPicture.is_empty() ? 0 : FImage.height())
ZEL_LAYER_GETTER(bool, ImageEmpty, FImage.FPicture.is_empty())
#undef ZEL_LAYER_GETTER
#undef ZEL_LAYER_SETTER

void TZelPreviewLayer::SetLayer_storage(ILayerStoragePtr storage) {
  std::lock_guard g(FCs);
  Flayer_storage = std::move(storage);
}

void TZelPreviewLayer::ResetPreviewStarted() {
  // The flag stays false until Draw next finds an image to draw.
  std::lock_guard g(FCs);
  FPreview_Started = false;
}

void TZelPreviewLayer::SetImage(const TZelPicture& picture) {
  {
    std::lock_guard g(FCs);
    if (picture.FPicture.is_empty())
      FImage.unalloc();
    else
      FImage.FPicture.copy(picture.FPicture);
    // The drawing picture may be a view into the buffer of FImage, so it must not outlive this
    // change. EnsureLayerImage builds a new one at the next use.
    FLayerImage.reset();
    FImageChanged = true;
  }
  Changed();
}

void TZelPreviewLayer::SetAlign_Rect(const TRect& v) {
  int w, h;
  // The window is asked for its size before the layer's lock is taken here.
  WindowSize(w, h);
  {
    std::lock_guard g(FCs);
    if (FAlign_Rect == v) return;
    FAlign_Rect = v;
    FAlign_Mode = amCustom;
    // The relative position is the centre of the rectangle as a fraction of the window: Left 100
    // and Right 300 in a window 800 wide give 400 / 1600 = 0.25. Without a window size it falls
    // back to the middle, 0.5.
    FRelative_Position_X = w > 0 ? float(double(v.Left + v.Right) / (2.0 * w)) : 0.5f;
    FRelative_Position_Y = h > 0 ? float(double(v.Top + v.Bottom) / (2.0 * h)) : 0.5f;
    Fviewport_width = w;
    Fviewport_height = h;
  }
  Changed();
}

void TZelPreviewLayer::Assign(const TZelPreviewLayer& source) {
  if (&source == this) return;
  TZelPicture image;
  TScaleMode scale;
  TAlignMode align;
  TRect align_rect;
  bool playing, stopped;
  {
    // The source is copied to locals under its lock, which is released before the setters below
    // lock this layer. The two locks are not nested here, so two layers assigned to each other at
    // once cannot block one another.
    std::lock_guard g(source.FCs);
    image.FPicture.copy(source.FImage.FPicture);
    scale = source.FScale_Mode;
    align = source.FAlign_Mode;
    align_rect = source.FAlign_Rect;
    playing = source.FShow_When_Playing;
    stopped = source.FShow_When_Stopped;
  }
  SetImage(image);
  SetScale_Mode(scale);
  SetAlign_Rect(align_rect);
  SetAlign_Mode(align);  // after Align_Rect, which switches to amCustom
  SetShow_When_Playing(playing);
  SetShow_When_Stopped(stopped);
}

// Call with the layer's lock held. Returns false if there is no image or its conversion gave
// nothing; otherwise FLayerImage is ready to draw.
bool TZelPreviewLayer::EnsureLayerImage() {
  if (FImage.FPicture.is_empty()) return false;
  if (!FLayerImage || FImageChanged) {
    auto picture = std::make_unique<TZelPicture>();
    // A BGRA image is drawn through a view of it: SetImage drops the view before it changes
    // the image, under the same lock.
    if (FImage.pixel_format() == PFMT_BGRA32)
      picture->FPicture = FImage.FPicture.View();
    else
      CopyAsBgra(FImage, *picture);
    if (picture->FPicture.is_empty()) return false;
    picture->FPicture.blend_mode = BM_ALPHAOVER;
    FLayerImage = std::move(picture);
    FImageChanged = false;
  }
  // Set on every call, not only after a rebuild, so a new Main_Alpha takes effect without
  // converting the image again.
  FLayerImage->FPicture.main_alpha = FMain_Alpha;
  return true;
}

// Starts from the full image bounds and fits them into the area less the margins. False means
// there is nothing to draw there; source and target are written either way.
bool TZelPreviewLayer::Place(const TRect& area, TRect& source, TRect& target) const {
  source = FImage.BoundsRect();
  AlignScaleRect(source, Fmargin.Apply(area), FScale_Mode, Faspect_ratio, FAlign_Mode, Fleft, Ftop, target);
  return !target.IsEmpty() && !source.IsEmpty();
}

// The result tells whether the layer has an image, not whether pixels changed: an empty placement
// still returns true and marks the preview as started. The caller holds the lock.
bool TZelPreviewLayer::Draw(TZelPictureBase& target, const TRect& area) {
  if (!EnsureLayerImage()) return false;
  TRect source, place;
  if (Place(area, source, place)) ScaleBlend(FLayerImage->FPicture, source, target, place);
  FPreview_Started = true;
  return true;
}

bool TZelPreviewLayer::RenderToZelPicture(TZelPictureBase& back_buffer, const TRect& video) {
  std::lock_guard g(FCs);
  if (!Draw(back_buffer, FAlign_On_Video ? video : back_buffer.BoundsRect())) return false;
  // The size of the last buffer drawn to, recorded only when the layer had an image.
  FCurPW = back_buffer.width;
  FCurPH = back_buffer.height;
  return true;
}

bool TZelPreviewLayer::RenderToCanvas(TZelPictureBase& canvas, const TRect& viewport, const TRect& video) {
  std::lock_guard g(FCs);
  return Draw(canvas, FAlign_On_Video ? video : viewport);
}

// Writes the image at its own size, unscaled and without placement, so bits must have room for
// ImageHeight rows of pitch bytes. Returns false for null bits, no image, a pitch too small or a
// format other than BGRA32 and AYUV.
bool TZelPreviewLayer::RenderToTexture(uint8_t* bits, int pitch, EPixelFormat format) {
  std::lock_guard g(FCs);
  if (!bits || !EnsureLayerImage()) return false;
  const TZelPictureBase& p = FLayerImage->FPicture;
  const int w = p.width, h = p.height;
  if (pitch < w * 4) return false;
  auto copy_lines = [&](const TZelPictureBase& from) {
    // Copied row by row because the pitch of the target may differ from the line size of the
    // picture. Both formats take 4 bytes a pixel, so one routine serves them.
    for (int y = 0; y < h; ++y)
      std::memcpy(bits + ptrdiff_t(y) * pitch, from.data[0] + ptrdiff_t(y) * from.linesize[0], size_t(w) * 4);
  };
  switch (format) {
    case PFMT_BGRA32:
      copy_lines(p);
      return true;
    case PFMT_AYUV: {
      // Converted as a plain copy: the drawing picture's alpha-over mode would blend it.
      TZelPicture plain = TZelPicture::CreateRef(p.data.data(), p.linesize.data(), w, h, PFMT_BGRA32);
      plain.FPicture.main_alpha = 255;
      TZelPicture ayuv;
      ayuv.Assign(plain, PFMT_AYUV, true);
      if (ayuv.FPicture.is_empty()) return false;
      copy_lines(ayuv.FPicture);
      const int a = Packed32AlphaByte(PixelFormatInfo(PFMT_AYUV));
      if (FMain_Alpha < 255 && a >= 0)
        for (int y = 0; y < h; ++y) {
          uint8_t* px = bits + ptrdiff_t(y) * pitch + a;
          // Adding 1 lets the shift by 8 stand in for a division by 255: alpha 200 with a master
          // alpha of 127 gives 200 * 128 >> 8 = 100, and a master alpha of 0 gives 0. At 255 the
          // factor would be 256 / 256, so the loop is skipped.
          for (int x = 0; x < w; ++x, px += 4) *px = uint8_t((*px * (FMain_Alpha + 1)) >> 8);
        }
      return true;
    }
    default:
      return false;
  }
}

// The caller fills in info.viewport and info.video first, since the placement reads one of them.
// An empty image gives zero sizes and false.
bool TZelPreviewLayer::GetInformations(TLayerInformation& info) {
  std::lock_guard g(FCs);
  info.master_alpha = FMain_Alpha;
  info.show_when_idle = FShow_When_Stopped;
  info.show_when_running = FShow_When_Playing;
  // Stays true until EnsureLayerImage has built the drawing picture, so asking for the information
  // does not clear it.
  info.image_changed = !FLayerImage || FImageChanged;
  if (FImage.FPicture.is_empty()) {
    info.width = info.height = 0;
    info.position = info.source = TRect{};
    return false;
  }
  info.width = FImage.width();
  info.height = FImage.height();
  // Placed as the software engine places it, so both engines show a layer at one spot.
  Place(FAlign_On_Video ? info.video : info.viewport, info.source, info.position);
  return true;
}

bool TZelPreviewLayer::AlignOnMouse(TAlignMode cursor_align, int x, int y) {
  int ww, wh;
  WindowSize(ww, wh);
  std::lock_guard g(FCs);
  if (cursor_align != amCustom && !FImage.FPicture.is_empty()) {
    const int w = FImage.width(), h = FImage.height();
    // The alignment value is read as a cell of a 3 by 3 grid, counted row by row: value 5 is
    // column 2, row 1. That cell names the point of the image put at the cursor, so a 100 wide
    // image in column 1 with x = 200 spans 150 to 250.
    const int column = int(cursor_align) % 3, row = int(cursor_align) / 3;
    const int left = x - (column == 0 ? 0 : column == 1 ? w / 2 : w);
    const int top = y - (row == 0 ? 0 : row == 1 ? h / 2 : h);
    SetAlign_Rect(TRect{left, top, left + w, top + h});  // the lock is re-entrant
  }
  const TRect& r = FAlign_Rect;
  // True if the layer's rectangle lies inside the window, its right and bottom edges strictly so.
  // With amCustom or no image nothing moves and the present rectangle is tested.
  return r.Left >= 0 && r.Top >= 0 && r.Right < ww && r.Bottom < wh;
}

// ---- TZelPreviewLayers -------------------------------------------------------------------------

int TZelPreviewLayers::Count() const {
  std::lock_guard g(FLock);
  return int(FItems.size());
}

// The reference stays valid while the layer is in the list; to keep it beyond a Delete or Clear,
// hold the pointer that layer returns.
TZelPreviewLayer& TZelPreviewLayers::Add() {
  auto item = std::make_shared<TZelPreviewLayer>(FOwner);
  {
    std::lock_guard g(FLock);
    FItems.push_back(item);
  }
  Invalidate(FOwner);
  return *item;
}

void TZelPreviewLayers::Delete(int index) {
  {
    std::lock_guard g(FLock);
    if (index < 0 || index >= int(FItems.size())) return;
    // This drops only the list's share: a drawing pass that already took its copy through Items
    // keeps the layer alive until it is done.
    FItems.erase(FItems.begin() + index);
  }
  Invalidate(FOwner);
}

void TZelPreviewLayers::Clear() {
  {
    std::lock_guard g(FLock);
    FItems.clear();
  }
  Invalidate(FOwner);
}

// An index out of range gives null, which Setlayer relies on to ignore it.
TZelPreviewLayerPtr TZelPreviewLayers::layer(int index) const {
  std::lock_guard g(FLock);
  if (index < 0 || index >= int(FItems.size())) return nullptr;
  return FItems[size_t(index)];
}

void TZelPreviewLayers::Setlayer(int index, const TZelPreviewLayer& value) {
  if (auto item = layer(index)) item->Assign(value);
}

void TZelPreviewLayers::Assign(const TZelPreviewLayers& source) {
  if (&source == this) return;
  // The copied list keeps the source layers alive while they are read, with neither list locked.
  // New layers are made for this list's owner, so pointers to its former layers no longer refer to
  // members.
  const auto items = source.Items();
  Clear();
  for (const auto& item : items) Add().Assign(*item);
}

void TZelPreviewLayers::EndUpdate() {
  // Only the call that brings the count to zero repaints, making up for the repaints Changed held
  // back; a call at zero does nothing.
  if (FUpdating.load() > 0 && --FUpdating == 0) Invalidate(FOwner);
}

std::vector<TZelPreviewLayerPtr> TZelPreviewLayers::Items() const {
  std::lock_guard g(FLock);
  return FItems;
}

void TZelPreviewLayers::ResetLayerImages() {
  // Clears only the started flags; images and drawing pictures stay.
  for (const auto& item : Items()) item->ResetPreviewStarted();
}

// Layers are drawn in list order, so a later one covers an earlier one. This pass takes the layers
// shown while playing, RenderToCanvas those shown while stopped.
void TZelPreviewLayers::RenderToZelPicture(TZelPictureBase& back_buffer, const TRect& video) {
  for (const auto& item : Items())
    if (item->Show_When_Playing()) item->RenderToZelPicture(back_buffer, video);
}

void TZelPreviewLayers::RenderToCanvas(TZelPictureBase& canvas, const TRect& viewport, const TRect& video) {
  for (const auto& item : Items())
    if (item->Show_When_Stopped()) item->RenderToCanvas(canvas, viewport, video);
}

}  // namespace zel
