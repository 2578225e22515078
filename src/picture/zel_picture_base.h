#pragma once
// Picture processing: the one picture record of the system, passed between decoders,
// converters, scalers, filters and video output.
//
// A record either owns its planes (alloc, copy, CopyAvFrame), or is a view of memory that
// belongs to someone else (a decoder frame, a subtitle rectangle, an image, another record).
// Ownership only moves: a record cannot be copied, View() gives a non-owning record of the
// same planes, and freeing a view never releases memory. Views of decoder frames and subtitle
// rectangles are read-only: fills, copies and converters refuse to write into them.
//
// A record is used by one thread at a time and handed between threads by its users; the
// pixel-format table is read-only and shared.

#include <array>
#include <cstdint>
#include <string>

#include "picture/bgra.h"
#include "picture/pixel_format.h"
#include "foundation/rtl/rect.h"

struct AVFrame;
struct AVSubtitleRect;

namespace zel {

class TBgraImage;

enum EBlendingMode : int32_t {
  BM_ALPHAIGNORE,
  BM_ALPHAMASTER,
  BM_ALPHAOVER,
  BM_ALPHAIN,
  BM_ALPHAOUT,
  BM_ALPHATOP,
  BM_ALPHAXOR,
  BM_ALPHAPLUS,
};

enum EImageStructure : int32_t {
  IMAGESTRUCTURE_COMPLETE,
  IMAGESTRUCTURE_TOPFIELD,
  IMAGESTRUCTURE_BOTTOMFIELD
};

enum EDeinterlace : int32_t {
  DEINTERLACE_NONE,
  DEINTERLACE_FFMEG,
  DEINTERLACE_LINEAR,
  DEINTERLACE_CUBIC,
  DEINTERLACE_L5,
  DEINTERLACE_MEDIAN,
};

// Largest width or height a record allocates; blocks stay below 2 GiB as well.
constexpr int32_t MAX_PICTURE_SIDE = 32767;

class TZelPictureBase {
 public:
  std::array<uint8_t*, 4> data{};     // planes 0..2 (or index and palette), 3 = separate alpha
  std::array<int32_t, 4> linesize{};  // bytes from one line to the next; 0 = plane absent
  int32_t width = 0;                  // pixels
  int32_t height = 0;                 // lines
  uint8_t main_alpha = 0;             // 255 = opaque
  EBlendingMode blend_mode = BM_ALPHAIGNORE;
  EPixelFormat pixel_format = PFMT_NONE;
  int32_t buffer_size = 0;         // bytes of the block behind data[0], without the slack
  double sample_aspect_ratio = 0;  // pixel width / pixel height, 0 = unknown
  double timestamp = 0;            // seconds
  EImageStructure structure = IMAGESTRUCTURE_COMPLETE;
  bool read_only = false;  // a view of memory that others still read (decoder frames)

  TZelPictureBase() = default;
  ~TZelPictureBase() { free(true); }
  TZelPictureBase(const TZelPictureBase&) = delete;
  TZelPictureBase& operator=(const TZelPictureBase&) = delete;
  TZelPictureBase(TZelPictureBase&& o) noexcept;
  TZelPictureBase& operator=(TZelPictureBase&& o) noexcept;

  // A view of a decoded frame: planes, size, format, field order and aspect ratio; read-only.
  explicit TZelPictureBase(const AVFrame& frame);

  // A non-owning record of the same planes and fields.
  TZelPictureBase View() const;
  bool own_buffer() const { return FBlock != nullptr; }

  // Lifecycle.
  void init();
  bool alloc(int w, int h, EPixelFormat pix_fmt, bool alloc_alpha = false, bool NoAlign = false);
  bool alloc_buffer(int alinesize, int aheight);
  // Releases owned memory; with cleanup the whole record is cleared, otherwise only the
  // planes, line sizes and buffer size.
  void free(bool cleanup);

  // Deep copies.
  bool copy(const TZelPictureBase& src);
  void copy_extras(const TZelPictureBase& src);
  bool CopyAvFrame(const AVFrame& src);
  bool CopyAvPicture(const uint8_t* const src_data[4], const int src_linesize[4], int pix_fmt, int w, int h);
  bool copy_alphamap(const uint8_t* Map, int pix_inc);

  // Mapping (never copies).
  void MapAvPicture(uint8_t* const src_data[4], const int src_linesize[4], int W, int H, EPixelFormat Pfmt);
  void MapAvPicture(uint8_t* const src_data[4], const int src_linesize[4], int W, int H, int av_pix_fmt);
  bool MapAvSubtitleRect(const AVSubtitleRect& stt_rect, double Ts);
  void MapToAVFrame(AVFrame& Dst) const;
  void MapImage(TBgraImage& image);  // a writable view of the image as PFMT_BGRA32
  // A new image with this picture's pixels; only for PFMT_BGRA32 (else an empty image).
  TBgraImage ToImage() const;

  std::string ToString() const;  // "640x480 - YUV420P + Alpha plane"

  // Queries and geometry.
  bool is_empty() const { return width == 0 || height == 0 || !data[0] || linesize[0] == 0; }
  bool is_equivalent(const TZelPictureBase& s) const {
    return width == s.width && height == s.height && pixel_format == s.pixel_format;
  }
  bool is_different(const TZelPictureBase& s) const { return !is_equivalent(s); }
  bool has_alpha_plane() const { return data[3] != nullptr; }
  const TPixelFormatInformation& infos() const { return PixelFormatInfo(pixel_format); }
  int ff_pixfmt() const { return infos().ff_pixfmt; }
  void set_ff_pixfmt(int value) { pixel_format = PixelFormatFromAv(value); }
  double display_aspect_ratio() const;
  void set_display_aspect_ratio(double aspect);
  TRect BoundsRect() const { return TRect{0, 0, width, height}; }
  // Samples per line and lines of a plane; partial chroma blocks count as whole samples.
  int plane_width(int n) const;
  int plane_height(int n) const;
  // Bytes of one line of a plane that hold pixels.
  int plane_bytes(int n) const;
  uint8_t* plane_pointer(int n, int x, int y) const;
  TRect UVRect(const TRect& YRect) const;
  void PixelOffset(int X, int Y);
  void ShrinkToRect(const TRect& R);

  // Fills over the whole picture or the part of fill_rect inside it.
  void FillRGB(uint8_t R, uint8_t G, uint8_t B, uint8_t A) { FillRGB(BoundsRect(), R, G, B, A); }
  void FillRGB(const TRect& fill_rect, uint8_t R, uint8_t G, uint8_t B, uint8_t A);
  void FillColor(TColor color, uint8_t A) { FillColor(BoundsRect(), color, A); }
  void FillColor(const TRect& fill_rect, TColor color, uint8_t A);
  void FillColor32(TColor32 color) { FillColor32(BoundsRect(), color); }
  void FillColor32(const TRect& fill_rect, TColor32 color);
  void FillYUV(uint8_t Y, uint8_t U, uint8_t V, uint8_t A, bool full_scale) {
    FillYUV(BoundsRect(), Y, U, V, A, full_scale);
  }
  void FillYUV(const TRect& fill_rect, uint8_t Y, uint8_t U, uint8_t V, uint8_t A, bool full_scale);
  void FillAlpha(uint8_t Alpha) { FillAlpha(BoundsRect(), Alpha); }
  void FillAlpha(const TRect& fill_rect, uint8_t Alpha);
  // Fill everything outside pad_rect.
  void FillPaddingRGB(const TRect& pad_rect, uint8_t R, uint8_t G, uint8_t B, uint8_t A);
  void FillPaddingColor(const TRect& pad_rect, TColor color, uint8_t A);
  void FillPaddingColor32(const TRect& pad_rect, TColor32 color);
  void FillPaddingYUV(const TRect& pad_rect, uint8_t Y, uint8_t U, uint8_t V, uint8_t A, bool full_scale);
  void FillPaddingAplha(const TRect&, uint8_t) {}

  // Writes the picture as a 32-bit BMP through the converter to PFMT_BGRA32. False, with an
  // error in the log, when no converter exists or the file cannot be written.
  [[nodiscard]] bool SaveToFile(const std::string& Path) const;

 private:
  void CheckWritable() const;

  uint8_t* FBlock = nullptr;       // owned block behind planes 0..2
  uint8_t* FAlphaBlock = nullptr;  // owned alpha plane block
};

// Deinterlaces every plane of an 8-bit planar YUV or gray picture into a destination of the
// same size and format; false for other formats or a mismatched destination.
bool DeinterlacePicture(const TZelPictureBase& Src, const TZelPictureBase& Dst);

}  // namespace zel
