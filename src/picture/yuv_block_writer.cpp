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

// Working lines of a thread, grown to the widest picture seen: bands allocate nothing once the
// thread has converted a picture as wide. Every entry is written before it is read.
struct TYUVBlockWriter::TBlockRow {
  std::vector<int32_t> Yf, Uf, Vf, Us, Vs;  // luma and chroma contributions, chroma block sums
  std::vector<uint8_t> Y8, A8, U8, V8;      // the block row's samples and alpha, 8-bit
  std::vector<uint16_t> Wt;                 // blend weight per pixel
  int By = 0, Lines = 0;                    // first line and line count of the block row
  int W = 0, Cw = 0;                        // width in pixels and in chroma blocks
  int Xs = 0;                               // first pixel the vector rows left to the plain code
  int Xe = 0, Ce = 0;                       // first pixel and chroma block still to store
  bool Blend = false, Direct = false;       // laid over; stored straight by the vector rows

  // Weight of a chroma block: the mean of its pixels' weights.
  int BlockWeight(int cx, int bw) const {
    const int x0 = cx * bw, x1 = std::min(W, x0 + bw);
    int sum = 0;
    for (int l = 0; l < Lines; ++l)
      for (int x = x0; x < x1; ++x) sum += Wt[static_cast<size_t>(l) * W + x];
    return sum / ((x1 - x0) * Lines);
  }
};

void TYUVBlockWriter::Convert(const IYUVLineSource& src, const IYUV420Rows* rows, const TZelPictureBase& dst,
                              int y0, int y1, int bottom, int width, bool blend, uint8_t main_alpha) const {
  if (!Valid() || width <= 0 || y0 >= y1) return;
  if (blend && main_alpha == 0) return;
  const int bh = FBlockH;
  thread_local TBlockRow scratch;
  TBlockRow& r = scratch;
  r.W = width;
  r.Cw = (width + FBlockW - 1) >> FXShift;
  r.Blend = blend;
  for (auto* v : {&r.Yf, &r.Uf, &r.Vf}) v->resize(static_cast<size_t>(r.W));
  for (auto* v : {&r.Us, &r.Vs}) v->resize(static_cast<size_t>(r.Cw));
  for (auto* v : {&r.Y8, &r.A8}) v->resize(static_cast<size_t>(bh) * r.W);
  for (auto* v : {&r.U8, &r.V8}) v->resize(static_cast<size_t>(r.Cw));
  if (blend) r.Wt.resize(static_cast<size_t>(bh) * r.W);

  for (r.By = (y0 + bh - 1) / bh * bh; r.By < y1; r.By += bh) {
    r.Lines = std::min(bh, y1 - r.By);
    // A block row cut by the end of the band belongs to the band that holds all of it,
    // unless the picture ends there.
    if (r.Lines < bh && y1 < bottom) break;
    r.Direct = !blend && !dst.data[3];
    ReadBlockRow(src, rows, dst, r);
    // Store or lay over the destination.
    r.Xe = r.Direct ? r.Xs : 0;
    r.Ce = r.Xe >> FXShift;
    if (blend) WriteWeights(r, main_alpha);
    switch (FKind) {
      case EKind::Planar:
      case EKind::NV12:
      case EKind::NV21:
        StorePlanar(dst, r);
        break;
      case EKind::Packed:
        StorePacked(dst, r);
        break;
      case EKind::None:
        break;
    }
    // A separate alpha plane gets the source's alpha, or alpha laid over alpha.
    if (dst.data[3]) StoreAlpha(dst, r);
  }
}

void TYUVBlockWriter::ReadBlockRow(const IYUVLineSource& src, const IYUV420Rows* rows,
                                   const TZelPictureBase& dst, TBlockRow& r) const {
  const int w = r.W, by = r.By;
  // Vector rows first, where the pair has them.
  r.Xs = 0;
  if (rows && Planar420() && r.Lines == 2) {
    int done;
    if (r.Direct) {
      done = rows->Rows(by, dst.data[0] + static_cast<std::ptrdiff_t>(by) * dst.linesize[0],
                        dst.data[0] + static_cast<std::ptrdiff_t>(by + 1) * dst.linesize[0],
                        dst.data[1] + static_cast<std::ptrdiff_t>(by >> 1) * dst.linesize[1],
                        dst.data[2] + static_cast<std::ptrdiff_t>(by >> 1) * dst.linesize[2], w / 2);
    } else {
      done = rows->Rows(by, r.Y8.data(), r.Y8.data() + w, r.U8.data(), r.V8.data(), w / 2);
      src.Alpha(by, 0, 2 * done, r.A8.data());
      src.Alpha(by + 1, 0, 2 * done, r.A8.data() + w);
    }
    r.Xs = 2 * done;
  }

  // The rest in plain code: luma rounded per pixel, chroma summed per block.
  const int xs = r.Xs, off = FCoef.YOffset, half = 1 << (kYuvFixedBits - 1);
  const int cx0 = xs >> FXShift;
  std::fill(r.Us.begin() + cx0, r.Us.end(), 0);
  std::fill(r.Vs.begin() + cx0, r.Vs.end(), 0);
  for (int l = 0; l < r.Lines; ++l) {
    if (xs >= w) break;
    uint8_t* yl = r.Y8.data() + static_cast<size_t>(l) * w;
    src.Line(by + l, xs, w, r.Yf.data() + xs, r.Uf.data() + xs, r.Vf.data() + xs,
             r.A8.data() + static_cast<size_t>(l) * w + xs);
    for (int x = xs; x < w; ++x) {
      yl[x] = Clamp255(((r.Yf[x] + half) >> kYuvFixedBits) + off);
      r.Us[x >> FXShift] += r.Uf[x];
      r.Vs[x >> FXShift] += r.Vf[x];
    }
  }
  for (int cx = cx0; cx < r.Cw; ++cx) {
    const int n = (std::min(w, (cx + 1) * FBlockW) - cx * FBlockW) * r.Lines;
    r.U8[cx] = Chroma(r.Us[cx], n);
    r.V8[cx] = Chroma(r.Vs[cx], n);
  }
}

void TYUVBlockWriter::WriteWeights(TBlockRow& r, uint8_t main_alpha) const {
  const int w = r.W, xe = r.Xe;
  for (int l = 0; l < r.Lines; ++l) {
    uint16_t* wt = r.Wt.data() + static_cast<size_t>(l) * w;
    const uint8_t* a = r.A8.data() + static_cast<size_t>(l) * w;
    for (int x = xe; x < w; ++x) wt[x] = static_cast<uint16_t>(((main_alpha + 1) * a[x]) >> 8);
  }
}

void TYUVBlockWriter::StorePlanar(const TZelPictureBase& dst, const TBlockRow& r) const {
  const int w = r.W, xe = r.Xe;
  for (int l = 0; l < r.Lines; ++l) {
    uint8_t* d = dst.data[0] + static_cast<std::ptrdiff_t>(r.By + l) * dst.linesize[0];
    const uint8_t* s = r.Y8.data() + static_cast<size_t>(l) * w;
    if (r.Blend) {
      const uint16_t* wt = r.Wt.data() + static_cast<size_t>(l) * w;
      for (int x = xe; x < w; ++x) d[x] = Blend(d[x], s[x], wt[x]);
    } else {
      std::copy(s + xe, s + w, d + xe);
    }
  }
  const int row = r.By >> FYShift;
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
  for (int cx = r.Ce; cx < r.Cw; ++cx) {
    if (r.Blend) {
      const int wc = r.BlockWeight(cx, FBlockW);
      du[cx * step] = Blend(du[cx * step], r.U8[cx], wc);
      dv[cx * step] = Blend(dv[cx * step], r.V8[cx], wc);
    } else {
      du[cx * step] = r.U8[cx];
      dv[cx * step] = r.V8[cx];
    }
  }
}

void TYUVBlockWriter::StorePacked(const TZelPictureBase& dst, const TBlockRow& r) const {
  const TPackedYUVGroup* group = PackedYUVGroup(FFormat);
  uint8_t* row = dst.data[0] + static_cast<std::ptrdiff_t>(r.By) * dst.linesize[0];
  const int P = group->pixels, w = r.W, cw = r.Cw;
  for (int g = r.Ce; g < cw; ++g) {
    uint8_t* p = row + static_cast<std::ptrdiff_t>(g) * group->bytes;
    // A last group past the picture's edge repeats its last pixel.
    for (int i = 0; i < P; ++i) {
      const int x = std::min(g * P + i, w - 1);
      p[group->luma[i]] = r.Blend ? Blend(p[group->luma[i]], r.Y8[x], r.Wt[x]) : r.Y8[x];
    }
    if (r.Blend) {
      const int wc = r.BlockWeight(g, FBlockW);
      p[group->u] = Blend(p[group->u], r.U8[g], wc);
      p[group->v] = Blend(p[group->v], r.V8[g], wc);
      if (group->alpha >= 0) p[group->alpha] = Blend(p[group->alpha], 255, wc);
    } else {
      p[group->u] = r.U8[g];
      p[group->v] = r.V8[g];
      if (group->alpha >= 0) p[group->alpha] = r.A8[g * P];
    }
  }
}

void TYUVBlockWriter::StoreAlpha(const TZelPictureBase& dst, const TBlockRow& r) const {
  const int w = r.W, xe = r.Xe;
  for (int l = 0; l < r.Lines; ++l) {
    uint8_t* a = dst.data[3] + static_cast<std::ptrdiff_t>(r.By + l) * dst.linesize[3];
    const uint8_t* s = r.A8.data() + static_cast<size_t>(l) * w;
    if (r.Blend) {
      const uint16_t* wt = r.Wt.data() + static_cast<size_t>(l) * w;
      for (int x = xe; x < w; ++x) a[x] = Blend(a[x], 255, wt[x]);
    } else {
      std::copy(s + xe, s + w, a + xe);
    }
  }
}

}  // namespace zel
