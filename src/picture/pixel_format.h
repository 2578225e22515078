#pragma once
// Pixel formats the picture code knows: one constant information row per format and the
// translation from FFmpeg's pixel-format numbers. The table is read-only; any thread may read it.

#include <array>
#include <cstdint>
#include <string_view>

namespace zel {

enum EColorSpace : int32_t { CS_RGB, CS_GRAY, CS_YUV, CS_YUVJ, CS_NONE };
enum EPixelType : int32_t { PT_PLANAR, PT_PACKED, PT_PALETTE, PT_HW };

enum EPixelFormat : int32_t {
  PFMT_NONE,
  PFMT_YUV420P,
  PFMT_YUV422P,
  PFMT_YUV444P,
  PFMT_YUV410P,
  PFMT_YUV411P,
  PFMT_YUV440P,
  PFMT_NV12,
  PFMT_NV21,
  PFMT_YUYV422,
  PFMT_UYVY422,
  PFMT_UYYVYY411,
  PFMT_AYUV,
  PFMT_YUV420P9BE,
  PFMT_YUV420P9LE,
  PFMT_YUV420P10BE,
  PFMT_YUV420P10LE,
  PFMT_YUV420P16BE,
  PFMT_YUV420P16LE,
  PFMT_YUV422P9BE,
  PFMT_YUV422P9LE,
  PFMT_YUV422P10BE,
  PFMT_YUV422P10LE,
  PFMT_YUV422P16BE,
  PFMT_YUV422P16LE,
  PFMT_YUV444P9BE,
  PFMT_YUV444P9LE,
  PFMT_YUV444P10BE,
  PFMT_YUV444P10LE,
  PFMT_YUV444P16BE,
  PFMT_YUV444P16LE,
  PFMT_YUVJ420P,
  PFMT_YUVJ422P,
  PFMT_YUVJ444P,
  PFMT_YUVJ411P,
  PFMT_YUVJ440P,
  PFMT_YUVJ422P16BE,
  PFMT_YUVJ422P16LE,
  PFMT_YUVJ411P16BE,
  PFMT_YUVJ411P16LE,
  PFMT_RGB4,
  PFMT_BGR4,
  PFMT_RGB4_BYTE,
  PFMT_BGR4_BYTE,
  PFMT_RGB8,
  PFMT_BGR8,
  PFMT_RGB555BE,
  PFMT_RGB555LE,
  PFMT_BGR555BE,
  PFMT_BGR555LE,
  PFMT_RGB565BE,
  PFMT_RGB565LE,
  PFMT_BGR565BE,
  PFMT_BGR565LE,
  PFMT_ARGB444BE,
  PFMT_ARGB444LE,
  PFMT_ABGR444BE,
  PFMT_ABGR444LE,
  PFMT_RGB24,
  PFMT_BGR24,
  PFMT_GBRP,
  PFMT_ARGB32,
  PFMT_ABGR32,
  PFMT_RGBA32,
  PFMT_BGRA32,
  PFMT_RGB48BE,
  PFMT_RGB48LE,
  PFMT_BGR48BE,
  PFMT_BGR48LE,
  PFMT_ARGB64BE,
  PFMT_ARGB64LE,
  PFMT_RGBA64BE,
  PFMT_RGBA64LE,
  PFMT_BGRA64BE,
  PFMT_BGRA64LE,
  PFMT_MONOWHITE,
  PFMT_MONOBLACK,
  PFMT_GRAY8,
  PFMT_GRAY8A,
  PFMT_GRAY16BE,
  PFMT_GRAY16LE,
  PFMT_PAL2,
  PFMT_PAL4,
  PFMT_PAL8,
  PFMT_YUVPAL2,
  PFMT_YUVPAL4,
  PFMT_YUVPAL8,
  PFMT_DXVA2_VLD,
  PFMT_HW
};
constexpr int PIXEL_FORMAT_COUNT = PFMT_HW + 1;

struct TPixelFormatInformation {
  std::string_view name;  // short name used in texts
  std::string_view desc;
  int32_t ff_pixfmt;    // FFmpeg 5.1 AVPixelFormat number, -1 = none
  uint8_t bpp;          // bits per pixel over all planes (planar: the rounded average)
  uint8_t nb_channels;  // components per pixel, alpha included
  uint8_t nb_planes;    // a palette counts as a plane
  uint8_t cbits;        // bits per component; palette formats: index bits
  // Per component (R, G, B, A for RGB; Y, Cr, Cb, A for packed YUV; Y, U, V, A for planar):
  // planar formats the plane index, packed formats the bit position in the pixel; 255 = absent.
  std::array<uint8_t, 4> cpos;
  uint8_t x_chroma_shift;  // log2 of the horizontal chroma subsampling
  uint8_t y_chroma_shift;  // log2 of the vertical chroma subsampling
  EColorSpace color_space;
  EPixelType pixel_type;
  bool be;  // components wider than a byte are big-endian
};
using PPixelFormatInformation = const TPixelFormatInformation*;

// Row of a format; an out-of-range value gives the PFMT_NONE row.
const TPixelFormatInformation& PixelFormatInfo(EPixelFormat fmt);

// FFmpeg pixel-format number to ours; PFMT_NONE for every number without a row.
EPixelFormat PixelFormatFromAv(int ff);

// Bytes per sample of a planar plane and of the alpha plane (1 up to 8 bits, 2 above).
inline int BytesPerSample(const TPixelFormatInformation& info) {
  return (info.cbits + 7) / 8;
}

// Families of formats, read from the rows. Every routine that asks "is this 8-bit planar YUV"
// and the like asks here, so a new row joins the routines that can take it.

// Studio- or full-range YUV.
inline bool IsYuv(const TPixelFormatInformation& i) {
  return i.color_space == CS_YUV || i.color_space == CS_YUVJ;
}
// Three 8-bit planes of Y, U and V (4:2:0, 4:2:2, 4:4:4, 4:1:0, 4:1:1, 4:4:0).
inline bool IsPlanarYuv8(const TPixelFormatInformation& i) {
  return i.pixel_type == PT_PLANAR && i.nb_planes == 3 && i.cbits == 8 && IsYuv(i);
}
// An 8-bit luma plane and one plane of interleaved chroma pairs (NV12, NV21).
inline bool IsSemiPlanarYuv8(const TPixelFormatInformation& i) {
  return i.pixel_type == PT_PLANAR && i.nb_planes == 2 && i.cbits == 8 && IsYuv(i);
}
// Three 8-bit planes of G, B and R.
inline bool IsPlanarRgb8(const TPixelFormatInformation& i) {
  return i.pixel_type == PT_PLANAR && i.nb_planes == 3 && i.cbits == 8 && i.color_space == CS_RGB;
}
// Packed pixels of whole bytes, so that a line is moved by a plain copy.
inline bool IsBytePacked(const TPixelFormatInformation& i) {
  return i.pixel_type == PT_PACKED && i.bpp > 0 && i.bpp % 8 == 0;
}
// Bytes of the smallest run of packed pixels that starts on a byte and shares its chroma
// (4 for 32-bit pixels and for packed 4:2:2, 6 for packed 4:1:1); 0 for formats that pack
// several pixels into a byte and for planar formats.
inline int PackedUnitBytes(const TPixelFormatInformation& i) {
  if (i.pixel_type != PT_PACKED) return 0;
  const int bits = i.bpp << i.x_chroma_shift;
  return bits > 0 && bits % 8 == 0 ? bits / 8 : 0;
}
// Packed units of `bytes` bytes, each byte one 8-bit component.
inline bool IsPackedBytes(const TPixelFormatInformation& i, int bytes) {
  return i.cbits == 8 && PackedUnitBytes(i) == bytes;
}
// 15-bit RGB in little-endian 16-bit words (RGB555LE, BGR555LE).
inline bool IsPacked555LE(const TPixelFormatInformation& i) {
  return i.pixel_type == PT_PACKED && i.bpp == 16 && i.cbits == 5 && !i.be;
}
// Byte of the alpha component in a 32-bit pixel of four 8-bit components; -1 for every other
// format.
inline int Packed32AlphaByte(const TPixelFormatInformation& i) {
  if (i.pixel_type != PT_PACKED || i.bpp != 32 || i.cbits != 8 || i.nb_channels != 4 || i.cpos[3] == 255)
    return -1;
  return i.cpos[3] / 8;
}

inline bool IsYuv(EPixelFormat f) {
  return IsYuv(PixelFormatInfo(f));
}
inline bool IsPlanarYuv8(EPixelFormat f) {
  return IsPlanarYuv8(PixelFormatInfo(f));
}

}  // namespace zel
