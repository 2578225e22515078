/*
 * Runs pictures through a chain of filters that convert the pixel format, crop, pad, scale,
 * rotate, deinterlace or map tones. For each picture, process calls configure, which skips it,
 * refuses it or prepares the output Fimg_out, and then run, which fills that output. Fimg_in
 * remembers the last input, so that buffers, converters and scalers are reused until geometry,
 * format or settings change. process holds FLock from configure to the end of run, and a setter
 * that takes the lock waits until the picture is done.
 */
#include "picture/image_filters.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "ffmpeg/ffmpeg_headers.h"
#include "foundation/rtl/log_base.h"
#include "foundation/rtl/unicode.h"

namespace zel {

namespace {

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int RoundUpTo(int v, int shift) {
  // Rounds up to a multiple of 1 << shift: v = 5 gives 6 for shift 1 and 8 for shift 2; shift 0
  // changes nothing.
  const int m = (1 << shift) - 1;
  return (v + m) & ~m;
}

// Rotates a plane of pixels of bpp bytes.
void RotatePixels(const uint8_t* Src, uint8_t* Dst, int SrcStride, int DstStride, int Width, int Lines,
                  int bpp, EImageRotation r) {
  // Each source pixel is sent to its place in Dst. With ROTATE_LEFT and a 4x2 plane, pixel (3, 0)
  // goes to (0, 0) and (0, 0) to (0, 3), so Dst needs 4 rows of 2 pixels.
  for (int y = 0; y < Lines; ++y) {
    const uint8_t* s = Src + static_cast<ptrdiff_t>(y) * SrcStride;
    for (int x = 0; x < Width; ++x) {
      int dx, dy;
      switch (r) {
        case ROTATE_LEFT:
          dx = y, dy = Width - 1 - x;
          break;
        case ROTATE_HALF:
          dx = Width - 1 - x, dy = Lines - 1 - y;
          break;
        case ROTATE_RIGHT:
          dx = Lines - 1 - y, dy = x;
          break;
        default:
          dx = x, dy = y;
          break;
      }
      std::memcpy(Dst + static_cast<ptrdiff_t>(dy) * DstStride + static_cast<ptrdiff_t>(dx) * bpp,
                  s + x * bpp, static_cast<size_t>(bpp));
    }
  }
}

}  // namespace

// --- Pool --------------------------------------------------------------------------------

Tfilter_pool& ImageFilterPool() {
  struct TImagePool {
    Tfilter_pool pool;
    TImagePool() {
      pool.register_filter<Tcopy_filter>();
      pool.register_filter<Tcrop_filter>();
      pool.register_filter<Tpad_filter>();
      pool.register_filter<Tpixelformat_filter>();
      pool.register_filter<Tscale_filter>();
      pool.register_filter<Trotate_filter>();
      pool.register_filter<Tdeinterlace_filter>();
      pool.register_filter<Tequalizer_filter>();
    }
  };
  static TImagePool images;
  return images.pool;
}

// --- Base --------------------------------------------------------------------------------

Timage_filter_base::~Timage_filter_base() = default;

Efilter_result Timage_filter_base::configure(TZelPictureBase& img, void*) {
  FChanged = Fimg_in.is_different(img);
  Fimg_in = img.View();
  return prOk;
}

Efilter_result Timage_filter_base::run(TZelPictureBase& img, void*) {
  return Fimg_out.copy(img) ? prOk : prError;
}

Efilter_result Timage_filter_base::process(TZelPictureBase& img_io, void* extradata) {
  std::lock_guard g(FLock);
  if (!FEnabled) return prDisabled;
  Efilter_result r;
  try {
    r = configure(img_io, extradata);
    if (r == prOk) {
      // Cleared only when configure has accepted the picture, so a refusal keeps the request to
      // rebuild for the next one.
      FDirty = false;
      const int64_t t0 = NowNs();
      // Extras go in before run, so that run can overwrite one of them, as scaling and rotation do
      // with sample_aspect_ratio.
      Fimg_out.copy_extras(img_io);
      r = run(img_io, extradata);
      // The caller's record switches to the output only on success; after prSkip or prError it
      // still describes the picture that came in.
      if (r == prOk) img_io = Fimg_out.View();
      FTicks += NowNs() - t0;
    }
  } catch (const std::exception& e) {
    // The engine's thread must go on with the picture it has.
    AddLogFormatted(LK_ERROR, "%s failed: %s", {ClassName(), e.what()});
    r = prError;
  }
  ++FStats[r];
  return r;
}

void Timage_filter_base::UnInit() {
  std::lock_guard g(FLock);
  Fimg_out.free(true);
  Fimg_in = TZelPictureBase();
}

Efilter_result Timage_filter_base::Reprepare(const TZelPictureBase& img, int w, int h, EPixelFormat fmt,
                                             bool& rebuilt) {
  // Keeps Fimg_out while input, size, format and alpha plane still match, otherwise allocates it
  // anew. FDirty is not looked at, so a setting that alters the output without altering its size
  // has to free Fimg_out or be handled by the filter itself. rebuilt tells the caller that nothing
  // painted earlier is left in the output.
  rebuilt = false;
  if (!Fimg_in.is_different(img) && !Fimg_out.is_empty() && Fimg_out.width == w && Fimg_out.height == h &&
      Fimg_out.pixel_format == fmt && Fimg_out.has_alpha_plane() == img.has_alpha_plane())
    return prOk;
  FChanged = true;
  Fimg_out.free(true);
  Fimg_in = img.View();
  if (w <= 0 || h <= 0 || !Fimg_out.alloc(w, h, fmt, img.has_alpha_plane())) {
    AddLogFormatted(LK_ERROR, "%s: no %dx%d %s picture", {ClassName(), w, h, PixelFormatInfo(fmt).name});
    return prError;
  }
  rebuilt = true;
  return prOk;
}

// --- Chain -------------------------------------------------------------------------------

Efilter_result Timage_filter_Chain::process(const TZelPictureBase& img_in, void* extradata,
                                            TZelPictureBase& result) {
  std::lock_guard g(ListLock());
  result = img_in.View();
  // Each filter gets the output of the one before. The value returned is that of the last filter
  // run: a conversion followed by a skipped deinterlacer yields prSkip although result was
  // converted. An error ends the walk and leaves in result what the earlier filters made.
  Efilter_result last = prOk;
  for (int i = 0; i < Count(); ++i) {
    auto* f = dynamic_cast<Timage_filter_base*>(getfilter(i));
    if (!f) continue;
    last = f->process(result, extradata);
    if (last == prError) break;
  }
  return last;
}

// --- Pixel format ------------------------------------------------------------------------

void Tpixelformat_filter::Setfmt(EPixelFormat v) {
  std::lock_guard g(FLock);
  Ffmt = v;
  if (Fimg_out.pixel_format != v) FDirty = true;
}

void Tpixelformat_filter::UnInit() {
  // The base method takes FLock again while it is held here, which works only with a recursive
  // lock.
  std::lock_guard g(FLock);
  FConverter.reset();
  FScaler.reset();
  FSourceAvFormat = -1;
  Timage_filter_base::UnInit();
}

// Tries a registered converter first and falls back to a scaler with equal source and target size,
// which then changes only the format. After success exactly one of FConverter and FScaler is set.
// When the input format is PFMT_NONE, a non-null extradata must point to an AVFrame.
Efilter_result Tpixelformat_filter::configure(TZelPictureBase& img, void* extradata) {
  if (img.pixel_format == Ffmt) return prSkip;
  // Formats without a row of ours all read PFMT_NONE: FFmpeg's number tells them apart, and a
  // scaler prepared for one would read the planes of another wrongly (past their end).
  const int av_format =
      img.pixel_format == PFMT_NONE && extradata ? static_cast<const AVFrame*>(extradata)->format : -1;
  if (!Fimg_in.is_different(img) && av_format == FSourceAvFormat && !FDirty && (FConverter || FScaler) &&
      !Fimg_out.is_empty())
    return prOk;
  FSourceAvFormat = av_format;
  // Both are dropped before either is chosen, so an unsupported pair leaves neither and the next
  // picture tries again.
  FConverter.reset();
  FScaler.reset();
  Fimg_out.free(true);
  Fimg_in = img.View();
  FChanged = true;
  FConverter = TColorConverters::Converter(img.pixel_format, Ffmt);
  if (!FConverter || !FConverter->Ready()) {
    FConverter.reset();
    // Pairs without an own converter (deeper formats, formats without a table row) go
    // through the scaler front end, which hands them to swscale.
    if (av_format >= 0) {
      FScaler = TZelScaler::FromAvFormat(img.width, img.height, av_format, img.width, img.height, Ffmt,
                                         SCALER_ZEL_FASTLINEAR);
    } else {
      FScaler = std::make_unique<TZelScaler>(img.width, img.height, img.pixel_format, img.width, img.height,
                                             Ffmt, SCALER_ZEL_FASTLINEAR);
    }
    if (!FScaler->Initialized()) {
      FScaler.reset();
      AddLogMessage(LK_ERROR, ConversionNotSupportedText(img.pixel_format, Ffmt));
      return prError;
    }
  }
  if (!Fimg_out.alloc(img.width, img.height, Ffmt, img.has_alpha_plane())) return prError;
  return prOk;
}

Efilter_result Tpixelformat_filter::run(TZelPictureBase& img, void*) {
  if (FConverter) {
    FConverter->Convert(img, Fimg_out, 0, img.height);
  } else if (!FScaler || !FScaler->scale(&img, &Fimg_out)) {
    return prError;
  }
  if (img.has_alpha_plane() && Fimg_out.has_alpha_plane())
    for (int y = 0; y < img.height; ++y)
      std::memcpy(Fimg_out.data[3] + static_cast<ptrdiff_t>(y) * Fimg_out.linesize[3],
                  img.data[3] + static_cast<ptrdiff_t>(y) * img.linesize[3], static_cast<size_t>(img.width));
  return prOk;
}

// --- Crop and pad ------------------------------------------------------------------------

void Tcrop_filter::Setleft(int32_t v) {
  std::lock_guard g(FLock);
  WriteSetting(Fleft, v);
  Fimg_out.free(true);
}
void Tcrop_filter::Settop(int32_t v) {
  std::lock_guard g(FLock);
  WriteSetting(Ftop, v);
  Fimg_out.free(true);
}
void Tcrop_filter::Setright(int32_t v) {
  std::lock_guard g(FLock);
  WriteSetting(Fright, v);
  Fimg_out.free(true);
}
void Tcrop_filter::Setbottom(int32_t v) {
  std::lock_guard g(FLock);
  WriteSetting(Fbottom, v);
  Fimg_out.free(true);
}

TRect Tcrop_filter::RoundedMargins(const TZelPictureBase& img) const {
  const TPixelFormatInformation& i = img.infos();
  // Margins grow to whole chroma samples: a left crop of 5 with x_chroma_shift 1 becomes 6, which
  // is three chroma columns. Otherwise luma and chroma would start at different places. Vertical
  // rounding applies to planar formats only.
  const int xs = i.x_chroma_shift, ys = i.pixel_type == PT_PLANAR ? i.y_chroma_shift : 0;
  return TRect{RoundUpTo(Fleft, xs), RoundUpTo(Ftop, ys), RoundUpTo(Fright, xs), RoundUpTo(Fbottom, ys)};
}

Efilter_result Tcrop_filter::configure(TZelPictureBase& img, void*) {
  if (Fleft == 0 && Ftop == 0 && Fright == 0 && Fbottom == 0) return prSkip;
  const TRect m = RoundedMargins(img);
  // 64-bit sums keep huge margins from wrapping round. A picture 100 pixels wide, cropped by 60 on
  // both sides, gives -20 and is refused.
  const int64_t w = int64_t{img.width} - m.Left - m.Right, h = int64_t{img.height} - m.Top - m.Bottom;
  if (m.Left < 0 || m.Top < 0 || m.Right < 0 || m.Bottom < 0 || w <= 0 || h <= 0) {
    AddLogFormatted(LK_ERROR, "Crop of %d, %d, %d, %d does not fit a %dx%d picture",
                    {Fleft, Ftop, Fright, Fbottom, img.width, img.height});
    return prError;
  }
  FRounded = m;
  bool rebuilt;
  return Reprepare(img, static_cast<int>(w), static_cast<int>(h), img.pixel_format, rebuilt);
}

Efilter_result Tcrop_filter::run(TZelPictureBase& img, void*) {
  bool copied = false;
  for (int n = 0; n < 4; ++n) {
    if (!img.data[n] || !Fimg_out.data[n]) continue;
    const int bytes = Fimg_out.plane_bytes(n), rows = Fimg_out.plane_height(n);
    const uint8_t* s = img.plane_pointer(n, FRounded.Left, FRounded.Top);
    for (int y = 0; y < rows; ++y)
      std::memcpy(Fimg_out.data[n] + static_cast<ptrdiff_t>(y) * Fimg_out.linesize[n],
                  s + static_cast<ptrdiff_t>(y) * img.linesize[n], static_cast<size_t>(bytes));
    copied = true;
  }
  // With no plane to copy the result is prSkip, and process leaves the input in place.
  return copied ? prOk : prSkip;
}

void Tpad_filter::Setcolor(uint32_t v) {
  std::lock_guard g(FLock);
  WriteSetting(Fcolor, v);
  FColorChanged = true;
}

Efilter_result Tpad_filter::configure(TZelPictureBase& img, void*) {
  if (Fleft == 0 && Ftop == 0 && Fright == 0 && Fbottom == 0) return prSkip;
  const TRect m = RoundedMargins(img);
  const int64_t w = int64_t{img.width} + m.Left + m.Right, h = int64_t{img.height} + m.Top + m.Bottom;
  if (m.Left < 0 || m.Top < 0 || m.Right < 0 || m.Bottom < 0 || w > MAX_PICTURE_SIDE ||
      h > MAX_PICTURE_SIDE) {
    AddLogFormatted(LK_ERROR, "Padding of %d, %d, %d, %d refused for a %dx%d picture",
                    {Fleft, Ftop, Fright, Fbottom, img.width, img.height});
    return prError;
  }
  FRounded = m;
  bool rebuilt;
  const Efilter_result r =
      Reprepare(img, static_cast<int>(w), static_cast<int>(h), img.pixel_format, rebuilt);
  // A new picture has no border yet, so the colour must be painted again even if it did not
  // change.
  if (rebuilt) FColorChanged = true;
  return r;
}

Efilter_result Tpad_filter::run(TZelPictureBase& img, void*) {
  if (FColorChanged) {
    Fimg_out.FillPaddingColor32(
        TRect{FRounded.Left, FRounded.Top, FRounded.Left + img.width, FRounded.Top + img.height}, Fcolor);
    FColorChanged = false;
  }
  bool copied = false;
  for (int n = 0; n < 4; ++n) {
    if (!img.data[n] || !Fimg_out.data[n]) continue;
    const int bytes = img.plane_bytes(n), rows = img.plane_height(n);
    uint8_t* d = Fimg_out.plane_pointer(n, FRounded.Left, FRounded.Top);
    for (int y = 0; y < rows; ++y)
      std::memcpy(d + static_cast<ptrdiff_t>(y) * Fimg_out.linesize[n],
                  img.data[n] + static_cast<ptrdiff_t>(y) * img.linesize[n], static_cast<size_t>(bytes));
    copied = true;
  }
  return copied ? prOk : prSkip;
}

// --- Scale -------------------------------------------------------------------------------

EScaler Tscale_filter::ScalerOfName(const std::string& name) {
  // The position of a name is cast to EScaler, so this order must match the enum. Unknown or empty
  // names fall to SCALER_ZEL_FASTLINEAR. The comparison is exact, and Setinterpolation stores
  // lower case to suit it.
  static constexpr const char* kNames[] = {"box",      "fastbox",  "linear", "fastlinear", "cosine",
                                           "spline",   "mitchell", "cubic",  "hermite",    "lanczos",
                                           "gaussian", "blackman", "hann",   "hamming",    "sinsh"};
  for (size_t i = 0; i < std::size(kNames); ++i)
    if (name == kNames[i]) return static_cast<EScaler>(i);
  return SCALER_ZEL_FASTLINEAR;
}

EScaler Tscale_filter::scaler_in_use() const {
  std::lock_guard g(FLock);
  return FScaler ? FScaler->Scaler() : ScalerOfName(Finterpolation);
}

void Tscale_filter::Setinterpolation(std::string v) {
  WriteSetting(Finterpolation, AsciiLowerCase(v));
}

void Tscale_filter::UnInit() {
  std::lock_guard g(FLock);
  FScaler.reset();
  Timage_filter_base::UnInit();
}

void Tscale_filter::Reset() {
  Timage_filter_base::Reset();
  RestorePropertyDefaults(*this);
}

Efilter_result Tscale_filter::configure(TZelPictureBase& img, void*) {
  const bool no_crop = Fcrop_left == 0 && Fcrop_top == 0 && Fcrop_right == 0 && Fcrop_bottom == 0;
  const bool no_pad = Fpad_left == 0 && Fpad_top == 0 && Fpad_right == 0 && Fpad_bottom == 0;
  // Equal size alone is not enough to skip: margins or a blend mode other than BM_ALPHAIGNORE
  // still send the picture through the scaler.
  if (img.width == Fwidth && img.height == Fheight && no_crop && no_pad && img.blend_mode == BM_ALPHAIGNORE)
    return prSkip;
  // The scaler is made for the input's geometry: a new size or format needs a new one.
  const bool same_input = !Fimg_in.is_different(img);
  // Stored after the comparison above; the other way round, each input would look unchanged.
  Fimg_in = img.View();
  // Margins, pad colour and interpolation are not compared here, so a change of one must set
  // FDirty or drop the scaler or the output.
  if (!FDirty && same_input && Fimg_out.width == Fwidth && Fimg_out.height == Fheight &&
      Fimg_out.pixel_format == img.pixel_format && FScaler)
    return prOk;
  FScaler.reset();
  Fimg_out.free(true);
  FChanged = true;
  Fout_rect = TRect{Fpad_left, Fpad_top, Fwidth - Fpad_right, Fheight - Fpad_bottom};
  Fin_rect = TRect{Fcrop_left, Fcrop_top, img.width - Fcrop_right, img.height - Fcrop_bottom};
  const bool margins_ok = Fcrop_left >= 0 && Fcrop_top >= 0 && Fcrop_right >= 0 && Fcrop_bottom >= 0 &&
                          Fpad_left >= 0 && Fpad_top >= 0 && Fpad_right >= 0 && Fpad_bottom >= 0;
  if (Fwidth <= 0 || Fheight <= 0 || !margins_ok || Fin_rect.IsEmpty() || Fout_rect.IsEmpty()) {
    AddLogFormatted(LK_ERROR, "Scaling %dx%d cropped by %d, %d, %d, %d into %dx%d padded by %d, %d, %d, %d refused",
                    {img.width, img.height, Fcrop_left, Fcrop_top, Fcrop_right, Fcrop_bottom, Fwidth, Fheight,
                     Fpad_left, Fpad_top, Fpad_right, Fpad_bottom});
    return prError;
  }
  // Factor that keeps the displayed shape when the scaling is uneven: 720x576 into 1024x576 gives
  // 0.703125, so pixels of aspect 64:45 become square.
  Faspect_mod = (static_cast<double>(Fin_rect.Width()) * Fout_rect.Height()) /
                (static_cast<double>(Fin_rect.Height()) * Fout_rect.Width());
  if (!Fimg_out.alloc(Fwidth, Fheight, img.pixel_format, img.has_alpha_plane())) return prError;
  // The scaler writes only inside Fout_rect: the pad colour painted here stays around it.
  if (!no_pad) Fimg_out.FillPaddingColor32(Fout_rect, Fpad_color);
  FScaler = std::make_unique<TZelScaler>(img, Fin_rect, Fimg_out, Fout_rect, ScalerOfName(Finterpolation));
  if (!FScaler->Initialized()) {
    FScaler.reset();
    AddLogFormatted(LK_ERROR, "No scaler for %s", {img.ToString()});
    return prError;
  }
  return prOk;
}

Efilter_result Tscale_filter::run(TZelPictureBase& img, void*) {
  if (!FScaler || !FScaler->Initialized() || !FScaler->scale(&img, &Fimg_out)) return prError;
  Fimg_out.sample_aspect_ratio = img.sample_aspect_ratio * Faspect_mod;
  return prOk;
}

// --- Rotate ------------------------------------------------------------------------------

void Trotate_filter::Setrotation(EImageRotation v) {
  std::lock_guard g(FLock);
  WriteSetting(Frotation, v);
  Fimg_out.free(true);
}

Efilter_result Trotate_filter::configure(TZelPictureBase& img, void*) {
  if (Frotation == ROTATE_NONE) return prSkip;
  const TPixelFormatInformation& i = img.infos();
  // Chroma planes rotate with their luma only when both directions are subsampled alike. Planes
  // of deeper samples (10-bit video of phones) rotate sample by sample.
  const bool deep = i.pixel_type == PT_PLANAR && BytesPerSample(i) == 2 && i.nb_planes != 2;
  // The test does not look at the angle, so unequally subsampled formats, 4:2:2 for example, are
  // refused for a half turn too.
  const bool ok = ((IsPlanarYuv8(i) || IsPlanarRgb8(i) || deep) && i.x_chroma_shift == i.y_chroma_shift) ||
                  img.pixel_format == PFMT_GRAY8 || (IsBytePacked(i) && i.x_chroma_shift == 0);
  if (!ok) {
    AddLogFormatted(LK_ERROR, "Rotation of %s not supported", {i.name});
    return prError;
  }
  const bool swap = Frotation == ROTATE_LEFT || Frotation == ROTATE_RIGHT;
  bool rebuilt;
  return Reprepare(img, swap ? img.height : img.width, swap ? img.width : img.height, img.pixel_format,
                   rebuilt);
}

Efilter_result Trotate_filter::run(TZelPictureBase& img, void*) {
  const TPixelFormatInformation& i = img.infos();
  bool copied = false;
  for (int n = 0; n < 4; ++n) {
    if (!img.data[n] || !Fimg_out.data[n]) continue;
    // The unit moved has to be a whole pixel or sample: bpp / 8 bytes for packed formats, 2 for
    // deep planes. Turning them byte by byte would tear the components apart.
    if (i.pixel_type == PT_PACKED && n == 0)
      RotatePixels(img.data[0], Fimg_out.data[0], img.linesize[0], Fimg_out.linesize[0], img.width,
                   img.height, i.bpp / 8, Frotation);
    else if (i.pixel_type == PT_PLANAR && BytesPerSample(i) == 2)
      RotatePixels(img.data[n], Fimg_out.data[n], img.linesize[n], Fimg_out.linesize[n], img.plane_width(n),
                   img.plane_height(n), 2, Frotation);
    else
      CopyPlaneRotated(img.data[n], Fimg_out.data[n], img.linesize[n], Fimg_out.linesize[n],
                       img.plane_width(n), img.plane_height(n), Frotation);
    copied = true;
  }
  // A quarter turn also turns the pixel shape, 4:3 into 3:4. A ratio of zero is left alone, which
  // avoids a division by zero.
  if (copied && (Frotation == ROTATE_LEFT || Frotation == ROTATE_RIGHT) && img.sample_aspect_ratio > 0)
    Fimg_out.sample_aspect_ratio = 1.0 / img.sample_aspect_ratio;
  return copied ? prOk : prSkip;
}

// --- Deinterlace -------------------------------------------------------------------------

Efilter_result Tdeinterlace_filter::configure(TZelPictureBase& img, void* extradata) {
  // Either the field structure or the frame flag is enough. A non-null extradata is read as an
  // AVFrame here too.
  Finterlaced = img.structure == IMAGESTRUCTURE_TOPFIELD || img.structure == IMAGESTRUCTURE_BOTTOMFIELD ||
                (extradata && static_cast<const AVFrame*>(extradata)->interlaced_frame);
  if (!Finterlaced || Fmode == DEINTERLACE_NONE) return prSkip;
  bool rebuilt;
  return Reprepare(img, img.width, img.height, img.pixel_format, rebuilt);
}

Efilter_result Tdeinterlace_filter::run(TZelPictureBase& img, void*) {
  if (!Finterlaced) return prSkip;
  if (!DeinterlacePicture(img, Fimg_out)) {
    AddLogFormatted(LK_ERROR, "Deinterlacing of %s not supported", {img.infos().name});
    return prError;
  }
  Fimg_out.copy_extras(img);
  // The output is progressive: a second deinterlacer must leave it alone.
  Fimg_out.structure = IMAGESTRUCTURE_COMPLETE;
  return prOk;
}

// --- Equaliser ---------------------------------------------------------------------------

void TEqualizerTable::Build() {
  // Contrast turns about the middle value, brightness shifts, and w mixes the gamma curve with the
  // straight line, so w = 0 switches gamma off. With c = 1.2, b = 0 and g = 1, entry 200 becomes
  // 0.8412 and is stored as 215. A gamma out of range or not finite counts as 1.
  double gg = (g < 0.001 || g > 1000 || !std::isfinite(g)) ? 1.0 : g;
  const double G = 1.0 / gg;
  for (int i = 0; i < 256; ++i) {
    const double v = (i / 255.0 - 0.5) * c + 0.5 + b;
    // Written as a negation so that NaN also ends here; pow then never gets a negative base.
    if (!(v > 0)) {
      lut[i] = 0;
      continue;
    }
    const double v2 = w * std::pow(v, G) + (1 - w) * v;
    // The cast truncates, and the factor 256 keeps neutral settings an identity: 128 / 255 * 256
    // is about 128.5 and gives 128. With 255, a tiny rounding error could lose a step.
    lut[i] = v2 >= 1 ? 255 : static_cast<uint8_t>(std::clamp(256.0 * v2, 0.0, 255.0));
  }
  lut_valid = true;
}

void Tequalizer_filter::set_defaults() {
  // The lock is held across the setters, which take it again, so it must be recursive. In return,
  // no picture is processed with half of the defaults in place.
  std::lock_guard g(FLock);
  for (TEqualizerTable& t : Fparam) {
    t.c = 1, t.b = 0, t.g = 1;
    t.lut_valid = false;
    t.bypass = true;
  }
  Setcontrast(1);
  Setbrightness(0);
  Setsaturation(1);
  Setgamma(1);
  Setgamma_weight(1);
  Setred_gamma(1);
  Setgreen_gamma(1);
  Setblue_gamma(1);
  UpdateTables();
}

void Tequalizer_filter::UpdateTables() {
  // Y takes gamma times green gamma. U and V take the square root of blue or red gamma relative to
  // green, so blue 1.44 with green 1 gives U a gamma of 1.2. A green gamma of zero gives 1 instead
  // of a division by zero.
  const double gy = Fgamma * Fgreen_gamma;
  const double gu = Fgreen_gamma != 0 ? std::sqrt(Fblue_gamma / Fgreen_gamma) : 1.0;
  const double gv = Fgreen_gamma != 0 ? std::sqrt(Fred_gamma / Fgreen_gamma) : 1.0;
  const double values[3][3] = {{Fcontrast, Fbrightness, gy}, {Fsaturation, 0, gu}, {Fsaturation, 0, gv}};
  for (int p = 0; p < 3; ++p) {
    TEqualizerTable& t = Fparam[p];
    // A plane whose values did not change keeps its built table; the others are only marked and
    // get built when next needed.
    if (t.c == values[p][0] && t.b == values[p][1] && t.g == values[p][2] && t.w == Fgamma_weight &&
        t.lut_valid)
      continue;
    t.c = values[p][0];
    t.b = values[p][1];
    t.g = std::isfinite(values[p][2]) ? values[p][2] : 1.0;
    t.w = Fgamma_weight;
    t.lut_valid = false;
    // The weight does not matter here: with gamma 1 both mixed parts are equal.
    t.bypass = t.c == 1 && t.b == 0 && t.g == 1;
  }
}

// Setting and table parameters change under one lock, so run does not meet one without the other.
#define ZEL_EQ_WRITER(NAME)                     \
  void Tequalizer_filter::Set##NAME(double v) { \
    std::lock_guard g(FLock);                   \
    WriteSetting(F##NAME, v);                   \
    UpdateTables();                             \
  }
ZEL_EQ_WRITER(contrast)
ZEL_EQ_WRITER(brightness)
ZEL_EQ_WRITER(saturation)
ZEL_EQ_WRITER(gamma)
ZEL_EQ_WRITER(gamma_weight)
ZEL_EQ_WRITER(red_gamma)
ZEL_EQ_WRITER(green_gamma)
ZEL_EQ_WRITER(blue_gamma)
#undef ZEL_EQ_WRITER

TEqualizerTable Tequalizer_filter::table(int plane) {
  std::lock_guard g(FLock);
  TEqualizerTable& t = Fparam[std::clamp(plane, 0, 2)];
  if (!t.lut_valid) t.Build();
  return t;
}

Efilter_result Tequalizer_filter::configure(TZelPictureBase& img, void*) {
  // Every table that maps values counts, the colour gammas' included.
  if (Fparam[0].bypass && Fparam[1].bypass && Fparam[2].bypass) return prSkip;
  const TPixelFormatInformation& i = img.infos();
  if (!IsPlanarYuv8(i) && img.pixel_format != PFMT_GRAY8)
    return prSkip;  // only planes of Y, U and V samples are mapped
  bool rebuilt;
  return Reprepare(img, img.width, img.height, img.pixel_format, rebuilt);
}

Efilter_result Tequalizer_filter::run(TZelPictureBase& img, void*) {
  bool handled = false;
  for (int n = 0; n < 3; ++n) {
    if (!img.data[n] || !Fimg_out.data[n]) continue;
    TEqualizerTable& t = Fparam[n];
    if (!t.bypass && !t.lut_valid) t.Build();
    const int w = img.plane_width(n), h = img.plane_height(n);
    for (int y = 0; y < h; ++y) {
      const uint8_t* s = img.data[n] + static_cast<ptrdiff_t>(y) * img.linesize[n];
      uint8_t* d = Fimg_out.data[n] + static_cast<ptrdiff_t>(y) * Fimg_out.linesize[n];
      // A neutral plane is still copied, since the output needs its planes complete even when only
      // one is altered.
      if (t.bypass) {
        std::memcpy(d, s, static_cast<size_t>(w));
        continue;
      }
      int x = 0;
      for (; x + 8 <= w; x += 8)
        for (int k = 0; k < 8; ++k) d[x + k] = t.lut[s[x + k]];
      for (; x < w; ++x) d[x] = t.lut[s[x]];
    }
    handled = true;
  }
  // The alpha plane passes through unchanged.
  if (handled && img.has_alpha_plane() && Fimg_out.has_alpha_plane())
    for (int y = 0; y < img.height; ++y)
      std::memcpy(Fimg_out.data[3] + static_cast<ptrdiff_t>(y) * Fimg_out.linesize[3],
                  img.data[3] + static_cast<ptrdiff_t>(y) * img.linesize[3], static_cast<size_t>(img.width));
  return handled ? prOk : prSkip;
}

// --- The player's chain ------------------------------------------------------------------

TZidoreDeImageFilter::TZidoreDeImageFilter() {
  // Conversion comes first because later filters accept only certain formats; the equaliser skips
  // anything but 8-bit planar YUV and grey. Each raw pointer is taken before the move, after which
  // get() would return null.
  auto yuv = std::make_unique<Tpixelformat_filter>();
  yuv->Setauto_config(true);
  Fyuvconvert = yuv.get();
  Add(std::move(yuv));
  // Deinterlacing has to precede rotation: a quarter turn would make columns of the field lines.
  auto di = std::make_unique<Tdeinterlace_filter>();
  Fdeinterlace = di.get();
  Add(std::move(di));
  auto ro = std::make_unique<Trotate_filter>();
  Frotate = ro.get();
  Add(std::move(ro));
  auto eq = std::make_unique<Tequalizer_filter>();
  Fequalize = eq.get();
  Add(std::move(eq));
}

}  // namespace zel
