/*
 * Fills, converts and draws a picture through the single plane record it holds. When source and
 * target share a format, pixels are copied line by line; otherwise a converter from the registry
 * does the work, with BGRA images wrapped as records so that one call serves both directions.
 * Drawing first brings the picture to BGRA32 or BGR24, then gathers each target line by nearest
 * sampling and hands it to a copy or blend routine. A missing converter raises an assertion,
 * except when saving to a file, which logs the reason and returns false.
 */
#include "picture/zel_picture.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "foundation/rtl/exception_fwd.h"
#include "foundation/rtl/log_base.h"
#include "picture/color_converters.h"
#include "picture/plane_procs.h"

namespace zel {

namespace {

// Converts all lines of src into dst (same size) through the registry.
void ConvertWhole(const TZelPictureBase& src, const TZelPictureBase& dst, const std::string& failure) {
  auto converter = TColorConverters::Converter(src.pixel_format, dst.pixel_format);
  // Both a missing converter and one that is not ready end here with the caller's text, so code
  // after a call may rely on the conversion having been started.
  if (!converter || !converter->Ready()) RaiseAssertion(failure, __FILE__, __LINE__);
  converter->Convert(src, dst, 0, dst.height);
}

}  // namespace

TZelPicture::TZelPicture(const TBgraImage& Bmp, EPixelFormat pix_fmt, bool with_alpha) {
  Assign(Bmp, pix_fmt, with_alpha);
}

TZelPicture::TZelPicture(int aWidth, int aHeight, EPixelFormat pix_fmt, bool With_Alpha) {
  FPicture.alloc(aWidth, aHeight, pix_fmt, With_Alpha, false);
}

TZelPicture::TZelPicture(const AVSubtitleRect& Rect, EPixelFormat pix_fmt) {
  AssignAvSubtitleRect(Rect, pix_fmt);
}

TZelPicture TZelPicture::CreateRef(uint8_t* const data[4], const int linesize[4], int aWidth, int aHeight,
                                   EPixelFormat pix_fmt) {
  TZelPicture p;
  for (int n = 0; n < 4; ++n) {
    // Only pointers and line sizes are stored; the record gets no block of its own, so releasing
    // the result leaves the planes alone.
    p.FPicture.data[n] = data[n];
    p.FPicture.linesize[n] = linesize[n];
  }
  p.FPicture.width = aWidth;
  p.FPicture.height = aHeight;
  p.FPicture.pixel_format = pix_fmt;
  return p;
}

bool TZelPicture::alloc(int w, int h, EPixelFormat pix_fmt, bool Alloc_Alpha, bool NoAlign) {
  // Clearing the whole record first defeats the reuse shortcut in the record's alloc, so the block
  // is new and its pixels are undefined. It also forgets the old format: passing PFMT_NONE gives
  // an empty picture and still returns true.
  FPicture.free(true);
  return FPicture.alloc(w, h, pix_fmt, Alloc_Alpha, NoAlign);
}

void TZelPicture::Assign(const TBgraImage& Src, EPixelFormat pix_fmt, bool copy_Alpha) {
  FPicture.main_alpha = Src.MasterAlpha;
  const bool wantAlpha = copy_Alpha || Src.DrawMode != dmOpaque;
  if (Src.Width() != width() || Src.Height() != height() || pix_fmt != pixel_format() ||
      copy_Alpha != FPicture.has_alpha_plane() || !own_buffer()) {
    alloc(Src.Width(), Src.Height(), pix_fmt, wantAlpha, false);
    // A new allocation resets the whole record, main_alpha included, so the opacity set above has
    // to be set again.
    FPicture.main_alpha = Src.MasterAlpha;
  }
  // Covers both an image without pixels and a failed allocation.
  if (FPicture.is_empty()) return;
  // Lines are copied one at a time because the image's stride and the record's line size may
  // differ.
  if (pix_fmt == PFMT_BGRA32) {
    for (int y = 0; y < Src.Height(); ++y)
      std::memcpy(FPicture.data[0] + static_cast<ptrdiff_t>(y) * FPicture.linesize[0], Src.ScanLine(y),
                  static_cast<size_t>(Src.Width()) * 4);
    return;
  }
  TZelPictureBase mapped;
  // MapImage wants a writable image, hence the cast; the flag set next marks the wrapped source as
  // not to be written.
  mapped.MapImage(const_cast<TBgraImage&>(Src));
  mapped.read_only = true;
  mapped.blend_mode = BM_ALPHAIGNORE;
  ConvertWhole(mapped, FPicture, fmt::format("Conversion BGRA32 (BMP32) -> {} not supported", infos().name));
}

void TZelPicture::Assign(const TZelPicture& Src, EPixelFormat pix_fmt, bool copy_Alpha) {
  // Self-assignment does nothing, even when another format is asked for: the allocation below
  // would release the very pixels to be read.
  if (&Src == this) return;
  const TZelPictureBase& s = Src.FPicture;
  if (s.width != width() || s.height != height() || pix_fmt != pixel_format() || !own_buffer())
    alloc(s.width, s.height, pix_fmt, copy_Alpha, false);
  FPicture.main_alpha = s.main_alpha;
  if (FPicture.is_empty() || s.is_empty()) return;
  if (pix_fmt == s.pixel_format) {
    for (int n = 0; n < 4; ++n) {
      // A plane missing on either side is skipped, so alpha is carried over only when both
      // pictures have plane 3.
      if (!s.data[n] || !FPicture.data[n]) continue;
      const int bytes = std::min(s.plane_bytes(n), FPicture.plane_bytes(n));
      for (int y = 0; y < s.plane_height(n); ++y)
        std::memcpy(FPicture.data[n] + static_cast<ptrdiff_t>(y) * FPicture.linesize[n],
                    s.data[n] + static_cast<ptrdiff_t>(y) * s.linesize[n], static_cast<size_t>(bytes));
    }
    return;
  }
  ConvertWhole(s, FPicture, ConversionNotSupportedText(s.pixel_format, pix_fmt));
}

bool TZelPicture::AssignAvSubtitleRect(const AVSubtitleRect& Rect, EPixelFormat pix_fmt) {
  TZelPictureBase mapped;
  // A refused rectangle leaves this picture untouched; past this point the old contents are gone,
  // even if the allocation then fails.
  if (!mapped.MapAvSubtitleRect(Rect, 0)) return false;
  const TPixelFormatInformation& info = PixelFormatInfo(pix_fmt);
  // The size is rounded up to whole chroma blocks. With both shifts 1, a block is 2 x 2 and a 5 x
  // 3 rectangle gives a 6 x 4 picture.
  const int bw = 1 << info.x_chroma_shift, bh = 1 << info.y_chroma_shift;
  const int w = (Rect.w + bw - 1) / bw * bw, h = (Rect.h + bh - 1) / bh * bh;
  FPicture.free(true);
  if (!FPicture.alloc(w, h, pix_fmt, true, false) || FPicture.is_empty()) return false;
  ConvertWhole(mapped, FPicture, ConversionNotSupportedText(mapped.pixel_format, pix_fmt));
  return true;
}

void TZelPicture::AssignTo(TBgraImage& Dst) const {
  if (!Dst.SetSize(width(), height()) || Dst.IsEmpty()) return;
  if (pixel_format() == PFMT_BGRA32) {
    for (int y = 0; y < height(); ++y)
      std::memcpy(Dst.ScanLine(y), FPicture.data[0] + static_cast<ptrdiff_t>(y) * FPicture.linesize[0],
                  static_cast<size_t>(width()) * 4);
    return;
  }
  TZelPictureBase target;
  target.MapImage(Dst);
  ConvertWhole(FPicture, target, ConversionNotSupportedText(pixel_format(), PFMT_BGRA32));
}

void TZelPicture::Map(TBgraImage& Src) {
  FPicture.MapImage(Src);
}

void TZelPicture::Map(TZelPicture& Src) {
  if (&Src == this) return;
  // The view carries pointers without ownership, while the assignment releases this picture's own
  // block; Src must keep its pixels for as long as this object uses them.
  FPicture = Src.FPicture.View();
}

void TZelPicture::RenderTo(TBgraImage& Target, int XOrg, int YOrg) const {
  RenderTo(Target, BoundsRect(), TRect{XOrg, YOrg, XOrg + width(), YOrg + height()});
}

void TZelPicture::RenderTo(TBgraImage& Target, const TRect& Dest) const {
  RenderTo(Target, BoundsRect(), Dest);
}

void TZelPicture::RenderTo(TBgraImage& Target, const TRect& Src, const TRect& Dest) const {
  const EBlendingMode mode = FPicture.blend_mode;
  if (mode != BM_ALPHAIGNORE && mode != BM_ALPHAMASTER && mode != BM_ALPHAOVER) return;
  if (FPicture.is_empty() || Src.IsEmpty() || Dest.IsEmpty() || Target.IsEmpty()) return;
  // Other formats are converted whole into a temporary BGRA32 picture. copy_extras hands it the
  // blending mode and main_alpha, which a fresh allocation has reset, and the nested call goes
  // straight to the drawing loop.
  if (pixel_format() != PFMT_BGRA32 && pixel_format() != PFMT_BGR24) {
    TZelPicture temp(width(), height(), PFMT_BGRA32, false);
    ConvertWhole(FPicture, temp.FPicture, ConversionNotSupportedText(pixel_format(), PFMT_BGRA32));
    temp.FPicture.copy_extras(FPicture);
    temp.RenderTo(Target, Src, Dest);
    return;
  }
  // Only the loop bounds are clipped. Scaling below still counts from the unclipped Dest, so a
  // picture partly off the target is cut, not shifted or squeezed.
  const TRect dst = IntersectRect(Dest, TRect{0, 0, Target.Width(), Target.Height()});
  if (dst.IsEmpty()) return;
  const bool bgr24 = pixel_format() == PFMT_BGR24;
  const TPlaneProcs& procs = PlaneProcs();
  std::vector<uint8_t> line(static_cast<size_t>(dst.Width()) * 4 + 16);
  for (int y = dst.Top; y < dst.Bottom; ++y) {
    // Nearest source pixel of each target pixel.
    const int sy = Src.Top + static_cast<int>(int64_t{y - Dest.Top} * Src.Height() / Dest.Height());
    if (sy < 0 || sy >= height()) continue;
    int n = 0, first = -1;
    for (int x = dst.Left; x < dst.Right; ++x) {
      const int sx = Src.Left + static_cast<int>(int64_t{x - Dest.Left} * Src.Width() / Dest.Width());
      if (sx < 0 || sx >= width()) {
        // sx never decreases as x grows, so once the run has started, leaving the picture ends it.
        // The pixels gathered are therefore adjacent, and first and n describe them fully.
        if (first >= 0) break;
        continue;
      }
      if (first < 0) first = x;
      const uint8_t* p = FPicture.plane_pointer(0, sx, sy);
      uint8_t* q = line.data() + 4 * n++;
      // BGR24 has three bytes per pixel, so alpha is filled in as opaque and p[3] is not read.
      q[0] = p[0], q[1] = p[1], q[2] = p[2], q[3] = bgr24 ? 255 : p[3];
    }
    if (n == 0) continue;
    uint8_t* t = Target.ScanLine(y) + 4 * first;
    // BGR24 under BM_ALPHAOVER takes the constant blend, as it has no alpha of its own to scale by
    // main_alpha.
    if (mode == BM_ALPHAIGNORE)
      std::memcpy(t, line.data(), static_cast<size_t>(n) * 4);
    else if (mode == BM_ALPHAOVER && !bgr24)
      procs.BlendHiAlphaMasterProc(line.data(), t, n, FPicture.main_alpha);
    else
      procs.BlendConstProc(line.data(), t, n, FPicture.main_alpha);
  }
}

bool TZelPictureBase::SaveToFile(const std::string& Path) const {
  TBgraImage image;
  if (pixel_format == PFMT_BGRA32) {
    image = ToImage();
  } else {
    auto converter = TColorConverters::Converter(pixel_format, PFMT_BGRA32);
    if (!converter || !converter->Ready()) {
      AddLogFormatted(LK_ERROR, "Cannot save \"%s\": %s", {Path, ConversionNotSupportedText(pixel_format, PFMT_BGRA32)});
      return false;
    }
    // A failed SetSize is not reported here; the image stays empty and the check below tells it
    // apart from a picture that had no pixels to begin with.
    if (image.SetSize(width, height) && !image.IsEmpty()) {
      TZelPictureBase target;
      target.MapImage(image);
      converter->Convert(*this, target, 0, height);
    }
  }
  if (image.IsEmpty() && !is_empty()) {
    AddLogFormatted(LK_ERROR, "Cannot save \"%s\": no memory for %s", {Path, ToString()});
    return false;
  }
  if (!image.SaveToFile(Path)) {
    AddLogFormatted(LK_ERROR, "Cannot write the picture file \"%s\"", {Path});
    return false;
  }
  return true;
}

}  // namespace zel
