#include "picture/yuv_to_rgb_table.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "foundation/cpu_info.h"
#include "picture/pixel_layout.h"
#include "picture/range_tables.h"
#include "picture/zel_picture_base.h"

namespace zel {

namespace {

enum ESrcKind { SK_NONE, SK_PLANAR, SK_NV12, SK_NV21, SK_PACKED };
enum EDstKind { DK_NONE, DK_32, DK_24, DK_16, DK_8, DK_GBRP };

ESrcKind SourceKind(EPixelFormat f) {
  const TPixelFormatInformation& s = PixelFormatInfo(f);
  if (IsPlanarYuv8(s)) return SK_PLANAR;
  if (IsSemiPlanarYuv8(s)) return ChromaPairsUFirst(PixelLayout(f)) ? SK_NV12 : SK_NV21;
  if (s.pixel_type == PT_PACKED && IsYuv(s) && PackedYUVGroup(f)) return SK_PACKED;
  return SK_NONE;
}

EDstKind DestinationKind(EPixelFormat f) {
  const TPixelFormatInformation& d = PixelFormatInfo(f);
  if (d.color_space != CS_RGB) return DK_NONE;
  if (d.pixel_type == PT_PLANAR) return IsPlanarRgb8(d) ? DK_GBRP : DK_NONE;
  if (d.pixel_type != PT_PACKED) return DK_NONE;
  switch (d.bpp) {
    case 32:
      return DK_32;
    case 24:
      return DK_24;
    case 16:
      return DK_16;
    case 8:
      return DK_8;
    default:
      return DK_NONE;  // 4-bit formats and 16-bit components
  }
}

// Bit of component c in the pixel's 16-bit value (the word as the format's byte order reads
// it), from the layout: a byte-wide field of a big-endian word lies in the byte after its
// offset.
int WordBit(const TPixelLayout& l, int c) {
  const TComponentLayout& d = l.comp[c];
  if (d.shift + d.depth > 8) return d.shift;
  const int byte = d.offset + (l.be() ? 1 : 0);
  return (l.be() ? 1 - byte : byte) * 8 + d.shift;
}

// A packed field: value >> (8 - bits) placed at shift.
struct TField {
  int shift, bits;
};
struct TPacking16 {
  TField r, g, b;
  uint16_t fixed;  // bits always set (the spare nibble of the 4:4:4 formats, written opaque)
};

TPacking16 Packing16(EPixelFormat f) {
  const TPixelLayout& l = PixelLayout(f);
  TPacking16 p{};
  TField* fields[3] = {&p.r, &p.g, &p.b};
  uint32_t covered = 0;
  for (int c = 0; c < 3; ++c) {
    *fields[c] = {WordBit(l, c), l.comp[c].depth};
    covered |= ((1u << l.comp[c].depth) - 1) << fields[c]->shift;
  }
  if (PixelFormatInfo(f).cbits == 4) p.fixed = static_cast<uint16_t>(~covered);
  return p;
}

// 8-bit formats as FFmpeg lays them out: RGB8 is (msb) 2R 3G 3B, BGR8 (msb) 2B 3G 3R;
// 1:2:1 for the 4-bit-in-a-byte ones. The 3:3:2 formats divide the value into equal steps
// (the dither matrices are made for them); the 1:2:1 ones keep the top bits.
uint8_t Pack8(EPixelFormat f, int channel, int v) {
  const TComponentLayout& c = PixelLayout(f).comp[channel];
  const int q = PixelFormatInfo(f).cbits == 3 ? v / (255 / ((1 << c.depth) - 1)) : v >> (8 - c.depth);
  return static_cast<uint8_t>(q << c.shift);
}

// The vector forms' byte orders of 32-bit pixels: the bytes of R, G, B and A.
constexpr std::array<std::array<uint8_t, 4>, 4> kSimdOrders = {{
    {2, 1, 0, 3},  // B G R A
    {0, 1, 2, 3},  // R G B A
    {1, 2, 3, 0},  // A R G B
    {3, 2, 1, 0},  // A B G R
}};

int SimdOrder(EPixelFormat f) {
  const TPixelFormatInformation& d = PixelFormatInfo(f);
  if (d.color_space != CS_RGB || !IsPackedBytes(d, 4) || Packed32AlphaByte(d) < 0) return -1;
  const TPixelLayout& l = PixelLayout(f);
  for (size_t o = 0; o < kSimdOrders.size(); ++o) {
    bool same = true;
    for (int c = 0; c < 4; ++c) same = same && l.comp[c].offset == kSimdOrders[o][c];
    if (same) return static_cast<int>(o);
  }
  return -1;
}

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

constexpr int kChunk = 256;
constexpr int kDitherReach = 73;  // largest dither value plus one

struct TLine {
  uint8_t Y[kChunk], U[kChunk], V[kChunk];
};

// Y, U, V of pixels x0 .. x0 + n - 1 of line y; partial chroma blocks reuse their sample.
void DecodeLine(ESrcKind kind, const TZelPictureBase& src, int y, int x0, int n, TLine& b) {
  const TPixelFormatInformation& info = src.infos();
  const uint8_t* row = src.data[0] + static_cast<ptrdiff_t>(y) * src.linesize[0];
  switch (kind) {
    case SK_PLANAR: {
      const int xs = info.x_chroma_shift;
      const uint8_t* u = src.data[1] + static_cast<ptrdiff_t>(y >> info.y_chroma_shift) * src.linesize[1];
      const uint8_t* v = src.data[2] + static_cast<ptrdiff_t>(y >> info.y_chroma_shift) * src.linesize[2];
      for (int i = 0; i < n; ++i) {
        const int x = x0 + i;
        b.Y[i] = row[x];
        b.U[i] = u[x >> xs];
        b.V[i] = v[x >> xs];
      }
      break;
    }
    case SK_NV12:
    case SK_NV21: {
      const uint8_t* uv = src.data[1] + static_cast<ptrdiff_t>(y >> 1) * src.linesize[1];
      const int ui = kind == SK_NV12 ? 0 : 1;
      for (int i = 0; i < n; ++i) {
        const int x = x0 + i;
        b.Y[i] = row[x];
        b.U[i] = uv[2 * (x >> 1) + ui];
        b.V[i] = uv[2 * (x >> 1) + (ui ^ 1)];
      }
      break;
    }
    case SK_PACKED: {
      const TPackedYUVGroup& g = *PackedYUVGroup(src.pixel_format);
      for (int i = 0; i < n; ++i) {
        const int x = x0 + i;
        const uint8_t* p = row + (x / g.pixels) * g.bytes;
        b.Y[i] = p[g.luma[x % g.pixels]];
        b.U[i] = p[g.u];
        b.V[i] = p[g.v];
      }
      break;
    }
    case SK_NONE:
      break;
  }
}

// A converted picture is read once, later, after the decoder and the other threads have
// passed through the caches: one larger than the private cache of the core that writes it
// goes straight to memory, which also spares reading every line into the cache before
// writing it. (The shared cache is no measure: the processor record gives the whole
// package's, which on processors of several core complexes is many times what one core
// shares.)
int64_t DefaultStreamThreshold() {
  const uint32_t kb = CpuInfo().L2CacheSize;
  return kb ? int64_t{kb} * 1024 : int64_t{1} << 20;
}

const TColorConverterClass kClass = {
    "TYUVToRGBTable",
    TYUVToRGBTable::CanConvert,
    [](EPixelFormat s, EPixelFormat d, float brightness, float contrast, float saturation,
       TYUVStandard standard) -> std::unique_ptr<TColorConverterBase> {
      return std::make_unique<TYUVToRGBTable>(s, d, brightness, contrast, saturation, standard);
    },
};

}  // namespace

bool TYUVToRGBTable::CanConvert(EPixelFormat src, EPixelFormat dst) {
  const TPixelFormatInformation& s = PixelFormatInfo(src);
  const TPixelFormatInformation& d = PixelFormatInfo(dst);
  return IsYuv(s) && d.color_space == CS_RGB && d.pixel_type != PT_PALETTE;
}

const TColorConverterClass& TYUVToRGBTable::Class() {
  return kClass;
}

TYUVToRGBTable::TYUVToRGBTable(EPixelFormat src_pix_fmt, EPixelFormat dst_pix_fmt, float brightness,
                               float contrast, float saturation, TYUVStandard Standard, ESimdForm upto)
    : TColorConverterBase(src_pix_fmt, dst_pix_fmt) {
  const TPixelFormatInformation& s = PixelFormatInfo(src_pix_fmt);
  FSrcKind = SourceKind(src_pix_fmt);
  FDstKind = DestinationKind(dst_pix_fmt);
  if (FSrcKind == SK_NONE || FDstKind == DK_NONE) return;
  if (Standard < 0 || Standard >= YUV_STANDARD_COUNT) Standard = YUVSTD_SMPTE_170M;

  // Coefficients in double precision, then the integer model both forms share.
  const bool full = s.color_space == CS_YUVJ;
  const TYUVToRGBCoefficients& k = YUVToRGBCoefficients[full ? 1 : 0][Standard];
  double cy = full ? 1.0 : 255.0 / 219.0, oy = full ? 0.0 : 16.0;
  cy *= contrast;
  const double cs = static_cast<double>(contrast) * saturation;
  const double cR = k.cR * cs, cB = k.cB * cs, cGU = -(k.cGU * cs), cGV = -(k.cGV * cs);
  oy -= brightness;
  if (!(cy > 0)) cy = 1.0 / 2048;
  auto factor = [&](double c) {
    return static_cast<int16_t>(std::clamp(std::lround(c / cy * 512), -32767L, 32767L));
  };
  FFixed.AR = factor(cR);
  FFixed.AB = factor(cB);
  FFixed.AGU = factor(cGU);
  FFixed.AGV = factor(cGV);
  FFixed.CYM = static_cast<int16_t>(std::clamp(std::lround(cy * 2048), 1L, 32767L));
  const double oyFloor = std::floor(oy);
  FFixed.OYI = static_cast<int16_t>(std::clamp(oyFloor, -1024.0, 1024.0));
  FFixed.F = static_cast<int16_t>(std::lround((FFixed.OYI - oy) * 16));

  int offR[256], offB[256], offGU[256], offGV[256];
  for (int c = 0; c < 256; ++c) {
    offR[c] = ChromaOffset(c - 128, FFixed.AR);
    offB[c] = ChromaOffset(c - 128, FFixed.AB);
    offGU[c] = ChromaOffset(c - 128, FFixed.AGU);
    offGV[c] = ChromaOffset(c - 128, FFixed.AGV);
  }
  auto [rMin, rMax] = std::minmax_element(offR, offR + 256);
  auto [bMin, bMax] = std::minmax_element(offB, offB + 256);
  auto [guMin, guMax] = std::minmax_element(offGU, offGU + 256);
  auto [gvMin, gvMax] = std::minmax_element(offGV, offGV + 256);
  const int offLo = std::min({0, *rMin, *bMin, *guMin + *gvMin});
  const int offHi = std::max({0, *rMax, *bMax, *guMax + *gvMax});
  const int iLo = offLo - FFixed.OYI;
  const int iHi = 255 + offHi - FFixed.OYI + kDitherReach;
  const int count = iHi - iLo + 1;
  // The vector lines hold ((Y - OYI + offset) * 16 + F) * m and each offset * 16m in 16-bit
  // lanes (m = 4 for SSE2, 1 for the others), and the offsets with the luma offset folded in.
  // Plain copies: a lambda may not capture structured bindings on every compiler.
  const int guLo = *guMin, guHi = *guMax, gvLo = *gvMin, gvHi = *gvMax;
  auto fits = [&](int m) {
    const int lo = (iLo * 16 + FFixed.F) * m, hi = ((iHi - kDitherReach) * 16 + FFixed.F) * m;
    const int offs = 16 * m * std::max({-offLo, offHi, -guLo, guHi, -gvLo, gvHi});
    const int base = FFixed.F * m - FFixed.OYI * 16 * m;
    const bool folded =
        (offLo * 16 * m + base) >= -32768 && (offHi * 16 * m + base) <= 32767 && std::abs(base) <= 32767;
    return lo >= -32768 && hi <= 32767 && offs <= 32767 && folded && FFixed.F >= -16 && FFixed.F <= 0;
  };
  FFixed.vector_ok = fits(4);
  FFixed.vector16_ok = fits(1);

  const TPixelFormatInformation& d = PixelFormatInfo(dst_pix_fmt);
  FEntry = FDstKind == DK_32 ? 4 : FDstKind == DK_16 ? 2 : 1;
  const bool shared = FDstKind == DK_24 || FDstKind == DK_GBRP;  // one table of channel values
  table_base.assign(static_cast<size_t>(count) * FEntry * (shared ? 1 : 3), 0);
  uint8_t* R = table_base.data();
  uint8_t* G = shared ? R : R + static_cast<size_t>(count) * FEntry;
  uint8_t* B = shared ? R : G + static_cast<size_t>(count) * FEntry;
  for (int t = 0; t < count; ++t) {
    const int v = LumaValue(iLo + t, FFixed);
    switch (FDstKind) {
      case DK_32: {
        const uint32_t rv = (static_cast<uint32_t>(v) << d.cpos[0]) | (0xFFu << d.cpos[3]);
        const uint32_t gv = static_cast<uint32_t>(v) << d.cpos[1], bv = static_cast<uint32_t>(v) << d.cpos[2];
        std::memcpy(R + 4 * t, &rv, 4);
        std::memcpy(G + 4 * t, &gv, 4);
        std::memcpy(B + 4 * t, &bv, 4);
        break;
      }
      case DK_16: {
        const TPacking16 p = Packing16(dst_pix_fmt);
        uint16_t e[3] = {static_cast<uint16_t>(((v >> (8 - p.r.bits)) << p.r.shift) | p.fixed),
                         static_cast<uint16_t>((v >> (8 - p.g.bits)) << p.g.shift),
                         static_cast<uint16_t>((v >> (8 - p.b.bits)) << p.b.shift)};
        if (d.be)
          for (uint16_t& x : e) x = static_cast<uint16_t>((x >> 8) | (x << 8));
        std::memcpy(R + 2 * t, &e[0], 2);
        std::memcpy(G + 2 * t, &e[1], 2);
        std::memcpy(B + 2 * t, &e[2], 2);
        break;
      }
      case DK_8:
        R[t] = Pack8(dst_pix_fmt, 0, v);
        G[t] = Pack8(dst_pix_fmt, 1, v);
        B[t] = Pack8(dst_pix_fmt, 2, v);
        break;
      default:
        R[t] = static_cast<uint8_t>(v);
        break;
    }
  }
  for (int c = 0; c < 256; ++c) {
    FrV[c] = R + static_cast<ptrdiff_t>(offR[c] - FFixed.OYI - iLo) * FEntry;
    FgU[c] = G + static_cast<ptrdiff_t>(offGU[c] - FFixed.OYI - iLo) * FEntry;
    FbU[c] = B + static_cast<ptrdiff_t>(offB[c] - FFixed.OYI - iLo) * FEntry;
    FgV[c] = offGV[c] * FEntry;
  }
  FAlpha_lsb = FDstKind == DK_32 && d.cpos[3] == 0;

  const int order = SimdOrder(dst_pix_fmt);
  if (FSrcKind == SK_PLANAR && order >= 0 && s.x_chroma_shift <= 1 && s.y_chroma_shift <= 1 &&
      FFixed.vector16_ok) {
    using TSelect = TYuvRgbLineProc (*)(int, int, bool);
    TSelect select = nullptr;
    if (upto >= ESimdForm::AVX2 && SimdFormSupported(ESimdForm::AVX2)) {
      select = YuvRgbLineAVX2;
      FForm = ESimdForm::AVX2;
    } else if (upto >= ESimdForm::SSE41 && SimdFormSupported(ESimdForm::SSE41)) {
      select = YuvRgbLineSSE41;
      FForm = ESimdForm::SSE41;
    } else if (upto >= ESimdForm::SSE2 && SimdFormSupported(ESimdForm::SSE2) && FFixed.vector_ok) {
      select = YuvRgbLineSSE2;
      FForm = ESimdForm::SSE2;
    }
    if (select) {
      FLine = select(s.x_chroma_shift, order, false);
      FLineStream = select(s.x_chroma_shift, order, true);
    }
  }
  FStreamBytes = DefaultStreamThreshold();
  FConvert = ConvertLines;
}

void TYUVToRGBTable::ConvertLines(const TColorConverterBase& self, const TZelPictureBase& src,
                                  const TZelPictureBase& dst, int y0, int y1, int width) {
  const auto& me = static_cast<const TYUVToRGBTable&>(self);
  const TPixelFormatInformation& si = src.infos();
  const TPixelFormatInformation& di = dst.infos();
  const auto kind = static_cast<ESrcKind>(me.FSrcKind);
  const int ys = si.y_chroma_shift;

  auto plainLine = [&](int y, int x0) {
    TLine b;
    for (int x = x0; x < width; x += kChunk) {
      const int n = std::min(kChunk, width - x);
      DecodeLine(kind, src, y, x, n, b);
      switch (me.FDstKind) {
        case DK_32: {
          uint8_t* d = dst.plane_pointer(0, x, y);
          for (int i = 0; i < n; ++i) {
            const uint8_t Y = b.Y[i], U = b.U[i], V = b.V[i];
            const uint32_t p =
                Load32(me.FrV[V] + 4 * Y) | Load32(me.FgU[U] + me.FgV[V] + 4 * Y) | Load32(me.FbU[U] + 4 * Y);
            std::memcpy(d + 4 * i, &p, 4);
          }
          break;
        }
        case DK_24: {
          uint8_t* d = dst.plane_pointer(0, x, y);
          const int ro = di.cpos[0] / 8, go = di.cpos[1] / 8, bo = di.cpos[2] / 8;
          for (int i = 0; i < n; ++i) {
            const uint8_t Y = b.Y[i], U = b.U[i], V = b.V[i];
            d[3 * i + ro] = me.FrV[V][Y];
            d[3 * i + go] = (me.FgU[U] + me.FgV[V])[Y];
            d[3 * i + bo] = me.FbU[U][Y];
          }
          break;
        }
        case DK_GBRP: {
          uint8_t* pr = dst.plane_pointer(di.cpos[0], x, y);
          uint8_t* pg = dst.plane_pointer(di.cpos[1], x, y);
          uint8_t* pb = dst.plane_pointer(di.cpos[2], x, y);
          for (int i = 0; i < n; ++i) {
            const uint8_t Y = b.Y[i], U = b.U[i], V = b.V[i];
            pr[i] = me.FrV[V][Y];
            pg[i] = (me.FgU[U] + me.FgV[V])[Y];
            pb[i] = me.FbU[U][Y];
          }
          break;
        }
        case DK_16: {
          uint8_t* d = dst.plane_pointer(0, x, y);
          for (int i = 0; i < n; ++i) {
            const uint8_t Y = b.Y[i], U = b.U[i], V = b.V[i];
            const uint16_t p =
                static_cast<uint16_t>(Load16(me.FrV[V] + 2 * Y) | Load16(me.FgU[U] + me.FgV[V] + 2 * Y) |
                                      Load16(me.FbU[U] + 2 * Y));
            std::memcpy(d + 2 * i, &p, 2);
          }
          break;
        }
        case DK_8: {
          // Ordered dither: per pair of pixels the column advances by 10 modulo 16, the odd
          // line of a pair is offset by 8; indexes wrap inside each 8 x 8 matrix.
          uint8_t* d = dst.plane_pointer(0, x, y);
          const bool red2 = PixelLayout(dst.pixel_format).comp[0].depth == 2;
          for (int i = 0; i < n; ++i) {
            const int px = (x + i) >> 1, j = (x + i) & 1;
            int c = (10 * px) & 15;
            if (y & 1) c = (c + 8) & 15;
            const int idx = (8 * (px & 7) + c + j) & 63;
            // The 3-bit channels take the fine matrix, the 2-bit one (red in RGB8, blue in
            // BGR8) the coarse one.
            const int d3 = DitherMatrices[idx], d2 = DitherMatrices[64 + idx];
            const int dr = red2 ? d2 : d3, db = red2 ? d3 : d2;
            const uint8_t Y = b.Y[i], U = b.U[i], V = b.V[i];
            d[i] =
                static_cast<uint8_t>(me.FrV[V][Y + dr] | (me.FgU[U] + me.FgV[V])[Y + d3] | me.FbU[U][Y + db]);
          }
          break;
        }
        default:
          break;
      }
    }
  };

  // Alpha of the source, when it has one, into the 32-bit pixels' alpha byte.
  const TPackedYUVGroup* group = kind == SK_PACKED ? PackedYUVGroup(src.pixel_format) : nullptr;
  const bool packed_alpha = group && group->alpha >= 0;
  auto alphaLine = [&](int y) {
    if (me.FDstKind != DK_32) return;
    uint8_t* d = dst.plane_pointer(0, 0, y) + (di.cpos[3] / 8);
    if (packed_alpha) {  // one pixel per group
      const uint8_t* s = src.plane_pointer(0, 0, y) + group->alpha;
      for (int x = 0; x < width; ++x) d[4 * x] = s[group->bytes * x];
    } else if (kind == SK_PLANAR && src.data[3]) {
      AlphaScatter(src.plane_pointer(3, 0, y), d, width);
    }
  };

  // The source's alpha is copied only when it has one; otherwise every pixel is already opaque.
  const bool has_alpha = me.FDstKind == DK_32 && (packed_alpha || (kind == SK_PLANAR && src.data[3]));
  if (!me.FLine) {
    for (int y = y0; y < y1; ++y) {
      plainLine(y, 0);
      if (has_alpha) alphaLine(y);
    }
    return;
  }

  // Vector lines: rows addressed from the plane bases once; 4:2:0 pairs of lines share
  // their chroma terms, a band starting or ending inside a pair converts that line alone.
  // The picture's size, not the band's, decides how the lines are stored.
  const int64_t dst_bytes = std::abs(int64_t{dst.linesize[0]}) * dst.height;
  const bool streamed = dst_bytes > me.FStreamBytes;
  const TYuvRgbLineProc line = streamed ? me.FLineStream : me.FLine;
  const ptrdiff_t ls0 = src.linesize[0], ls1 = src.linesize[1], ls2 = src.linesize[2], dls = dst.linesize[0];
  for (int y = y0; y < y1;) {
    const bool pair = ys == 1 && (y & 1) == 0 && y + 1 < y1;
    const uint8_t* yrow = src.data[0] + y * ls0;
    uint8_t* drow = dst.data[0] + y * dls;
    const int lines = pair ? 2 : 1;
    // The rows of the next call, into the next band at the band's end.
    const int ny = y + lines;
    TYuvRowsAhead ahead{};
    if (ny < src.height) {
      const bool next_pair = ys == 1 && ny + 1 < src.height;
      ahead = TYuvRowsAhead{src.data[0] + ny * ls0, next_pair ? src.data[0] + (ny + 1) * ls0 : nullptr,
                            src.data[1] + (ny >> ys) * ls1, src.data[2] + (ny >> ys) * ls2};
      // Destination rows only inside the picture (the source may be taller than it).
      if (streamed && ny < dst.height) {
        ahead.d0 = dst.data[0] + ny * dls;
        if (next_pair && ny + 1 < dst.height) ahead.d1 = ahead.d0 + dls;
      }
    }
    const int done = line(me.FFixed, yrow, pair ? yrow + ls0 : nullptr, src.data[1] + (y >> ys) * ls1,
                          src.data[2] + (y >> ys) * ls2, drow, pair ? drow + dls : nullptr, width,
                          ny < src.height ? &ahead : nullptr);
    for (int l = y; l < y + lines; ++l) {
      if (done < width) plainLine(l, done);
      if (has_alpha) alphaLine(l);
    }
    y += lines;
  }
  if (streamed) StreamFence();
}

}  // namespace zel
