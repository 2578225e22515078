#include "picture/yuv_block_writer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <vector>

#include "picture/pixel_layout.h"
#include "picture/zel_picture_base.h"

namespace zel {

TYuvCoefficients YuvCoefficients(TYUVStandard Standard, bool FullScale) {
  if (Standard < 0 || Standard >= YUV_STANDARD_COUNT) Standard = YUVSTD_SMPTE_170M;
  const float* m = RGBToYUVMatrices[FullScale ? 1 : 0][Standard];
  TYuvCoefficients k{};
  int32_t* rows[3] = {k.Y, k.U, k.V};
  for (int r = 0; r < 3; ++r) {
    double sum = 0;
    int32_t isum = 0;
    for (int c = 0; c < 3; ++c) {
      rows[r][c] = static_cast<int32_t>(std::lround(double{m[3 * r + c]} * (1 << kYuvFixedBits)));
      sum += m[3 * r + c];
      isum += rows[r][c];
    }
    // Put the rounding of the coefficients on the largest one, so the row sums exactly.
    const int big =
        static_cast<int>(std::max_element(rows[r], rows[r] + 3,
                                          [](int32_t a, int32_t b) { return std::abs(a) < std::abs(b); }) -
                         rows[r]);
    rows[r][big] += static_cast<int32_t>(std::lround(sum * (1 << kYuvFixedBits))) - isum;
  }
  k.YOffset = FullScale ? 0 : 16;
  return k;
}

TYUVBlockWriter::TYUVBlockWriter(EPixelFormat dst, TYUVStandard Standard) : FFormat(dst) {
  const TPixelFormatInformation& info = PixelFormatInfo(dst);
  if (!IsYuv(info) || info.cbits != 8) return;
  FFullScale = info.color_space == CS_YUVJ;
  FCoef = YuvCoefficients(Standard, FFullScale);
  FXShift = info.x_chroma_shift;
  FYShift = info.y_chroma_shift;
  if (info.pixel_type == PT_PLANAR) {
    FKind = IsPlanarYuv8(info)                    ? EKind::Planar
            : ChromaPairsUFirst(PixelLayout(dst)) ? EKind::NV12
                                                  : EKind::NV21;
  } else if (info.pixel_type == PT_PACKED && PackedYUVGroup(dst)) {
    FKind = EKind::Packed;
    FYShift = 0;
  } else {
    return;
  }
  FBlockW = 1 << FXShift;
  FBlockH = 1 << FYShift;
}

namespace {

inline uint8_t Clamp255(int64_t v) {
  return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
}

// 128 + the mean of n contributions, rounded once.
inline uint8_t Chroma(int64_t sum, int n) {
  const int64_t num = sum + int64_t{n} * ((int64_t{128} << kYuvFixedBits) + (1 << (kYuvFixedBits - 1)));
  return Clamp255(std::max<int64_t>(num, 0) / (int64_t{n} << kYuvFixedBits));
}

inline uint8_t Blend(int old, int now, int w) {
  if (w <= 0) return static_cast<uint8_t>(old);
  if (w >= 255) return static_cast<uint8_t>(now);
  return static_cast<uint8_t>((w * now + (256 - w) * old) >> 8);
}

}  // namespace

void TYUVBlockWriter::Convert(const IYUVLineSource& src, const IYUV420Rows* rows, const TZelPictureBase& dst,
                              int y0, int y1, int bottom, int width, bool blend, uint8_t main_alpha) const {
  if (!Valid() || width <= 0 || y0 >= y1) return;
  if (blend && main_alpha == 0) return;
  const int bw = FBlockW, bh = FBlockH;
  const int cw = (width + bw - 1) >> FXShift;
  const int w = width;
  // Working lines of this thread, grown to the widest picture seen: bands allocate nothing
  // once the thread has converted a picture as wide. Every entry is written before it is read.
  thread_local struct TScratch {
    std::vector<int32_t> Yf, Uf, Vf, Us, Vs;
    std::vector<uint8_t> Y8, A8, U8, V8;
    std::vector<uint16_t> Wt;
  } scratch;
  auto& [Yf, Uf, Vf, Us, Vs, Y8, A8, U8, V8, Wt] = scratch;
  for (auto* v : {&Yf, &Uf, &Vf}) v->resize(static_cast<size_t>(w));
  for (auto* v : {&Us, &Vs}) v->resize(static_cast<size_t>(cw));
  for (auto* v : {&Y8, &A8}) v->resize(static_cast<size_t>(bh) * w);
  for (auto* v : {&U8, &V8}) v->resize(static_cast<size_t>(cw));
  if (blend) Wt.resize(static_cast<size_t>(bh) * w);
  const TPackedYUVGroup* group = PackedYUVGroup(FFormat);
  const int off = FCoef.YOffset;
  const int half = 1 << (kYuvFixedBits - 1);

  for (int by = (y0 + bh - 1) / bh * bh; by < y1; by += bh) {
    const int lines = std::min(bh, y1 - by);
    // A block row cut by the end of the band belongs to the band that holds all of it,
    // unless the picture ends there.
    if (lines < bh && y1 < bottom) break;
    const bool direct = !blend && !dst.data[3];

    // Vector rows first, where the pair has them.
    int xs = 0;
    if (rows && Planar420() && lines == 2) {
      int done;
      if (direct) {
        done = rows->Rows(by, dst.data[0] + static_cast<std::ptrdiff_t>(by) * dst.linesize[0],
                          dst.data[0] + static_cast<std::ptrdiff_t>(by + 1) * dst.linesize[0],
                          dst.data[1] + static_cast<std::ptrdiff_t>(by >> 1) * dst.linesize[1],
                          dst.data[2] + static_cast<std::ptrdiff_t>(by >> 1) * dst.linesize[2], w / 2);
      } else {
        done = rows->Rows(by, Y8.data(), Y8.data() + w, U8.data(), V8.data(), w / 2);
        src.Alpha(by, 0, 2 * done, A8.data());
        src.Alpha(by + 1, 0, 2 * done, A8.data() + w);
      }
      xs = 2 * done;
    }

    // The rest in plain code: luma rounded per pixel, chroma summed per block.
    const int cx0 = xs >> FXShift;
    std::fill(Us.begin() + cx0, Us.end(), 0);
    std::fill(Vs.begin() + cx0, Vs.end(), 0);
    for (int l = 0; l < lines; ++l) {
      if (xs >= w) break;
      uint8_t* yl = Y8.data() + static_cast<size_t>(l) * w;
      src.Line(by + l, xs, w, Yf.data() + xs, Uf.data() + xs, Vf.data() + xs,
               A8.data() + static_cast<size_t>(l) * w + xs);
      for (int x = xs; x < w; ++x) {
        yl[x] = Clamp255(((Yf[x] + half) >> kYuvFixedBits) + off);
        Us[x >> FXShift] += Uf[x];
        Vs[x >> FXShift] += Vf[x];
      }
    }
    for (int cx = cx0; cx < cw; ++cx) {
      const int n = (std::min(w, (cx + 1) * bw) - cx * bw) * lines;
      U8[cx] = Chroma(Us[cx], n);
      V8[cx] = Chroma(Vs[cx], n);
    }

    // Store or lay over the destination.
    const int xe = direct ? xs : 0;
    const int ce = xe >> FXShift;
    if (blend)
      for (int l = 0; l < lines; ++l)
        for (int x = xe; x < w; ++x)
          Wt[static_cast<size_t>(l) * w + x] =
              static_cast<uint16_t>(((main_alpha + 1) * A8[static_cast<size_t>(l) * w + x]) >> 8);
    // Weight of a chroma block: the mean of its pixels' weights.
    auto blockWeight = [&](int cx) {
      const int x0 = cx * bw, x1 = std::min(w, x0 + bw);
      int sum = 0;
      // Through scratch: clang 14 cannot capture a structured binding.
      for (int l = 0; l < lines; ++l)
        for (int x = x0; x < x1; ++x) sum += scratch.Wt[static_cast<size_t>(l) * w + x];
      return sum / ((x1 - x0) * lines);
    };

    switch (FKind) {
      case EKind::Planar:
      case EKind::NV12:
      case EKind::NV21: {
        for (int l = 0; l < lines; ++l) {
          uint8_t* d = dst.data[0] + static_cast<std::ptrdiff_t>(by + l) * dst.linesize[0];
          const uint8_t* s = Y8.data() + static_cast<size_t>(l) * w;
          if (blend) {
            const uint16_t* wt = Wt.data() + static_cast<size_t>(l) * w;
            for (int x = xe; x < w; ++x) d[x] = Blend(d[x], s[x], wt[x]);
          } else {
            std::copy(s + xe, s + w, d + xe);
          }
        }
        const int row = by >> FYShift;
        uint8_t *du, *dv;
        int step;
        if (FKind == EKind::Planar) {
          du = dst.data[1] + static_cast<std::ptrdiff_t>(row) * dst.linesize[1];
          dv = dst.data[2] + static_cast<std::ptrdiff_t>(row) * dst.linesize[2];
          step = 1;
        } else {
          uint8_t* p = dst.data[1] + static_cast<std::ptrdiff_t>(row) * dst.linesize[1];
          du = p + (FKind == EKind::NV12 ? 0 : 1);
          dv = p + (FKind == EKind::NV12 ? 1 : 0);
          step = 2;
        }
        for (int cx = ce; cx < cw; ++cx) {
          if (blend) {
            const int wc = blockWeight(cx);
            du[cx * step] = Blend(du[cx * step], U8[cx], wc);
            dv[cx * step] = Blend(dv[cx * step], V8[cx], wc);
          } else {
            du[cx * step] = U8[cx];
            dv[cx * step] = V8[cx];
          }
        }
        break;
      }
      case EKind::Packed: {
        uint8_t* row = dst.data[0] + static_cast<std::ptrdiff_t>(by) * dst.linesize[0];
        const int P = group->pixels;
        for (int g = ce; g < cw; ++g) {
          uint8_t* p = row + static_cast<std::ptrdiff_t>(g) * group->bytes;
          // A last group past the picture's edge repeats its last pixel.
          for (int i = 0; i < P; ++i) {
            const int x = std::min(g * P + i, w - 1);
            p[group->luma[i]] = blend ? Blend(p[group->luma[i]], Y8[x], Wt[x]) : Y8[x];
          }
          if (blend) {
            const int wc = blockWeight(g);
            p[group->u] = Blend(p[group->u], U8[g], wc);
            p[group->v] = Blend(p[group->v], V8[g], wc);
            if (group->alpha >= 0) p[group->alpha] = Blend(p[group->alpha], 255, wc);
          } else {
            p[group->u] = U8[g];
            p[group->v] = V8[g];
            if (group->alpha >= 0) p[group->alpha] = A8[g * P];
          }
        }
        break;
      }
      case EKind::None:
        break;
    }

    // A separate alpha plane gets the source's alpha, or alpha laid over alpha.
    if (dst.data[3])
      for (int l = 0; l < lines; ++l) {
        uint8_t* a = dst.data[3] + static_cast<std::ptrdiff_t>(by + l) * dst.linesize[3];
        const uint8_t* s = A8.data() + static_cast<size_t>(l) * w;
        if (blend) {
          const uint16_t* wt = Wt.data() + static_cast<size_t>(l) * w;
          for (int x = xe; x < w; ++x) a[x] = Blend(a[x], 255, wt[x]);
        } else {
          std::copy(s + xe, s + w, a + xe);
        }
      }
  }
}

}  // namespace zel
