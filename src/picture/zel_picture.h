#pragma once
// A picture object that owns one picture record and connects it to 32-bit BGRA images:
// created from sizes, images or bitmap subtitle rectangles, converted between pixel formats
// through the converter registry, copied into images and drawn onto a BGRA target image with
// or without alpha blending. Used by one thread at a time.

#include "picture/bgra_image.h"
#include "picture/zel_picture_base.h"

namespace zel {

class TZelPicture {
 public:
  TZelPictureBase FPicture;

  TZelPicture() = default;
  TZelPicture(const TBgraImage& Bmp, EPixelFormat pix_fmt, bool with_alpha);
  TZelPicture(int aWidth, int aHeight, EPixelFormat pix_fmt, bool With_Alpha);
  TZelPicture(const AVSubtitleRect& Rect, EPixelFormat pix_fmt);
  // A view of planes that belong to someone else; they must outlive the object.
  static TZelPicture CreateRef(uint8_t* const data[4], const int linesize[4], int aWidth, int aHeight,
                               EPixelFormat pix_fmt);
  TZelPicture(TZelPicture&&) noexcept = default;
  TZelPicture& operator=(TZelPicture&&) noexcept = default;

  TZelPictureBase* picture() { return &FPicture; }
  const TZelPictureBase* picture() const { return &FPicture; }
  const TPixelFormatInformation& infos() const { return FPicture.infos(); }
  TRect BoundsRect() const { return FPicture.BoundsRect(); }
  EPixelFormat pixel_format() const { return FPicture.pixel_format; }
  int width() const { return FPicture.width; }
  int height() const { return FPicture.height; }
  uint8_t main_alpha() const { return FPicture.main_alpha; }
  bool own_buffer() const { return FPicture.own_buffer(); }

  bool alloc(int w, int h, EPixelFormat pix_fmt, bool Alloc_Alpha, bool NoAlign);
  void unalloc() { FPicture.free(true); }
  void Clear(TColor32 Color) { FPicture.FillColor32(Color); }

  // Take another picture or an image, converted to pix_fmt; a missing converter raises
  // "Conversion %s -> %s not supported".
  void Assign(const TZelPicture& Src, EPixelFormat pix_fmt, bool copy_Alpha);
  void Assign(const TBgraImage& Src, EPixelFormat pix_fmt, bool copy_Alpha);
  // A bitmap subtitle rectangle (4, 16 or 256 colours) converted to pix_fmt; false for other
  // colour counts or a failed allocation.
  bool AssignAvSubtitleRect(const AVSubtitleRect& Rect, EPixelFormat pix_fmt);
  // Copies the picture into an image (resized to the picture), converted to BGRA32.
  void AssignTo(TBgraImage& Dst) const;
  // Becomes a view of an image or of another picture without copying pixels.
  void Map(TBgraImage& Src);
  void Map(TZelPicture& Src);

  // Draws at natural size at an origin, stretched into Dest, or the part Src stretched into
  // Dest, by the blending mode: copy (BM_ALPHAIGNORE), constant opacity main_alpha
  // (BM_ALPHAMASTER), per-pixel alpha scaled by main_alpha (BM_ALPHAOVER); other modes draw
  // nothing.
  void RenderTo(TBgraImage& Target, int XOrg, int YOrg) const;
  void RenderTo(TBgraImage& Target, const TRect& Dest) const;
  void RenderTo(TBgraImage& Target, const TRect& Src, const TRect& Dest) const;
};

}  // namespace zel
