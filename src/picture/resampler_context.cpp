/*
 * Scales, copies or blends a rectangle of one picture into a rectangle of another, in bands that
 * may run on several threads. The constructors fix the rectangles, and the first Scale picks a
 * layout, builds the filter banks and cuts the lines into bands. Each scaled line goes through a
 * height pass into 16-bit samples, then a width pass into bytes, then, if asked for, a blend.
 * Later calls reuse this set-up, so the formats must stay the same. The line buffers belong to the
 * context, so two Scale calls on it must not overlap.
 */
#include "picture/resampler_context.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "foundation/rtl/exception.h"
#include "foundation/rtl/log_base.h"
#include "foundation/task_pool.h"
#include "picture/plane_procs.h"

namespace zel {

namespace {

// Bands per thread taking part in a picture: the threads that start first take the bands
// of one that starts late or is held up by another process.
constexpr int kBandsPerThread = 3;
// A band's own cost (its dispatch, the first touch of the filter banks; each band works out
// its lines from the source rows alone) stays small beside this many lines.
constexpr int kMinBandLines = 32;

int Round16(int64_t v) {
  // 16 stays 16 and 17 becomes 32.
  return static_cast<int>((v + 15) & ~int64_t{15});
}

// aligned_alloc wants a size that is a multiple of the alignment.
void* AlignedAlloc(int64_t size) {
  return std::aligned_alloc(64, static_cast<size_t>((size + 63) & ~int64_t{63}));
}

// Samples from one intermediate line of a band to the next: the line and the slack its
// vector routines read beyond it.
int VLineStride(int samples) {
  return Round16(samples) + 16;
}

int CeilShift(int v, int s) {
  return (v + (1 << s) - 1) >> s;
}

// Chroma coordinates of a luma rectangle; a partial block at the right or bottom counts.
TRect ChromaRect(const TRect& r, int xs, int ys) {
  // With both shifts 1, luma columns 3 to 7 (right end excluded) become chroma columns 1 to 4.
  return TRect{r.Left >> xs, r.Top >> ys, CeilShift(r.Right, xs), CeilShift(r.Bottom, ys)};
}

bool IsPacked4(EPixelFormat f) {
  return IsPackedBytes(PixelFormatInfo(f), 4);
}

bool IsPacked3(EPixelFormat f) {
  return IsPackedBytes(PixelFormatInfo(f), 3);
}

bool Is555(EPixelFormat f) {
  return IsPacked555LE(PixelFormatInfo(f));
}

bool Inside(const TRect& r, const TZelPictureBase& p) {
  // Right and Bottom lie one past the last pixel, so they may equal the width and height.
  return r.Left >= 0 && r.Top >= 0 && r.Right <= p.width && r.Bottom <= p.height;
}

}  // namespace

int BandCountFor(int lines, int min_lines) {
  const int threads = GlobalTaskPool().Getnb_thread();
  if (threads < 2) return 1;
  // With 4 threads and 32 lines as the minimum, 1080 lines allow 33 bands and are held to 12, 100
  // lines give 3, and 20 lines give 1.
  return std::clamp(lines / std::max(min_lines, 1), 1, kBandsPerThread * threads);
}

std::exception_ptr RunBands(int count, TSliceProc band) {
  return GlobalTaskPool().RunSlices(count, band);
}

// Turns the error of a run into a result. Failed assertions are passed on to the caller, lack of
// memory and the library's own exceptions are logged and give false, and an exception of another
// type leaves through the rethrow.
bool BandsSucceeded(std::exception_ptr error, const char* what) {
  if (!error) return true;
  try {
    std::rethrow_exception(error);
  } catch (const EAssertionFailed&) {
    throw;
  } catch (const std::bad_alloc&) {
    AddLogFormatted(LK_ERROR, "%s failed: out of memory", {what});
  } catch (const EZelException& e) {
    AddLogFormatted(LK_ERROR, "%s failed: %s", {what, e.what()});
  }
  return false;
}

namespace {

// Blends 15-bit pixels channel by channel (a byte-wise blend would mix the channels' bits).
void Blend555Line(const uint8_t* s, uint8_t* d, int count, uint8_t alpha) {
  if (alpha == 0) return;
  // Weights run to 256 so that alpha 255 replaces the destination exactly. Alpha 0 had to return
  // earlier, as its weight of 1 would still change pixels. At alpha 127 the weight is 128, and a
  // channel of 31 over 0 gives 15.
  const uint32_t w = alpha + 1u;
  for (int i = 0; i < count; ++i) {
    const uint32_t ps = s[2 * i] | (s[2 * i + 1] << 8);
    const uint32_t pd = d[2 * i] | (d[2 * i + 1] << 8);
    // The top bit is set in each pixel written, whatever the inputs held there.
    uint32_t out = 0x8000;
    for (int shift : {0, 5, 10}) {
      const uint32_t cs = (ps >> shift) & 31, cd = (pd >> shift) & 31;
      out |= ((cd * (256 - w) + cs * w) >> 8) << shift;
    }
    d[2 * i] = static_cast<uint8_t>(out);
    d[2 * i + 1] = static_cast<uint8_t>(out >> 8);
  }
}

}  // namespace

// --- Construction ------------------------------------------------------------------------

TResampler_Context::TResampler_Context(const TRect& Src_Rect, const TRect& Dst_Rect) {
  SetRects(Src_Rect, Dst_Rect);
}

TResampler_Context::TResampler_Context(const TRect& Src_Rect, const TRect& Dst_Rect, TZelKernelBase* Kernel)
    : TResampler_Context(Src_Rect, Dst_Rect, Kernel, Kernel) {}

TResampler_Context::TResampler_Context(const TRect& Src_Rect, const TRect& Dst_Rect, TZelKernelBase* L_Kernel,
                                       TZelKernelBase* C_Kernel)
    : FYAKernel(L_Kernel), FUVKernel(C_Kernel) {
  SetRects(Src_Rect, Dst_Rect);
}

TResampler_Context::TResampler_Context(const TRect& Src_Rect, const TRect& Src_Clip, const TRect& Dst_Rect,
                                       const TRect& Dst_Clip) {
  SetRects(Src_Rect, Src_Clip, Dst_Rect, Dst_Clip);
}

TResampler_Context::TResampler_Context(const TRect& Src_Rect, const TRect& Src_Clip, const TRect& Dst_Rect,
                                       const TRect& Dst_Clip, TZelKernelBase* Kernel)
    : TResampler_Context(Src_Rect, Src_Clip, Dst_Rect, Dst_Clip, Kernel, Kernel) {}

TResampler_Context::TResampler_Context(const TRect& Src_Rect, const TRect& Src_Clip, const TRect& Dst_Rect,
                                       const TRect& Dst_Clip, TZelKernelBase* L_Kernel,
                                       TZelKernelBase* C_Kernel)
    : FYAKernel(L_Kernel), FUVKernel(C_Kernel) {
  SetRects(Src_Rect, Src_Clip, Dst_Rect, Dst_Clip);
}

TResampler_Context::~TResampler_Context() {
  // Both blocks come from std::aligned_alloc, so they go back through std::free and not delete.
  std::free(FBuffer_mem);
  std::free(FSca_Plane);
}

void TResampler_Context::SetRects(const TRect& Src_Rect, const TRect& Dst_Rect) {
  Fsource_rect = Src_Rect;
  Fdest_rect = Dst_Rect;
  Fsource_width = Src_Rect.Width();
  Fsource_height = Src_Rect.Height();
  Fdest_width = Dst_Rect.Width();
  Fdest_height = Dst_Rect.Height();
  // A rectangle without area is no error here: the context is marked empty and Scale returns
  // false. Returning now also avoids dividing by a zero size.
  if (Fsource_width <= 0 || Fsource_height <= 0 || Fdest_width <= 0 || Fdest_height <= 0) {
    FEmpty = true;
    return;
  }
  Fscale_x = static_cast<float>(Fdest_width) / static_cast<float>(Fsource_width);
  Fscale_y = static_cast<float>(Fdest_height) / static_cast<float>(Fsource_height);
  Fno_scaling = Fdest_width == Fsource_width && Fdest_height == Fsource_height;
  // Kernels are needed when at least one dimension changes. A plain copy builds no filter banks,
  // so missing kernels may then stay null.
  if (!Fno_scaling && (!FYAKernel || !FUVKernel)) {
    FOwnKernel = std::make_unique<TZelFastLinearKernel>();
    if (!FYAKernel) FYAKernel = FOwnKernel.get();
    if (!FUVKernel) FUVKernel = FOwnKernel.get();
  }
}

void TResampler_Context::SetRects(const TRect& Src_Rect, const TRect& Src_Clip, const TRect& Dst_Rect,
                                  const TRect& Dst_Clip) {
  TRect s = Src_Rect, d = Dst_Rect;
  // Clipping works on copies of both rectangles, and the clipped pair is what the rest of the
  // set-up sees. When nothing is left, Scale returns false.
  if (!ClipScaledRects(s, d, Src_Clip, Dst_Clip)) {
    Fsource_rect = s;
    Fdest_rect = d;
    FEmpty = true;
    return;
  }
  SetRects(s, d);
}

bool TResampler_Context::CanRescale(EPixelFormat fmt) {
  return IsPlanarYuv8(fmt) || IsPacked4(fmt) || IsPacked3(fmt) || Is555(fmt);
}

// --- Set-up ------------------------------------------------------------------------------

bool TResampler_Context::BuildHeightBanks(const TZelPictureBase& Src) {
  constexpr uint8_t kFrac = kLineWeightBits;
  // Chroma has its own ratio because its rectangle is rounded outwards: 5 luma lines cover 3
  // chroma lines at a shift of 1, which is not exactly half.
  const float ssy = static_cast<float>(Fdest_ssheight) / static_cast<float>(Fsource_ssheight);
  // Entry y of a height bank holds the source rows and weights for destination line y. Rows are
  // stored as byte offsets, that is, multiplied by the line size, so the bank holds good for that
  // line size alone.
  if (!BuildFilterBank(Fsource_rect.Top, Fsource_rect.Bottom - 1, Fdest_height, Fscale_y, *FYAKernel,
                       Src.linesize[0], 1, FBank_Hy, kFrac))
    return false;
  FHv = nullptr;
  if (FLayout == TLayout::Planar) {
    if (!BuildFilterBank(Fsource_ssrect.Top, Fsource_ssrect.Bottom - 1, Fdest_ssheight, ssy, *FUVKernel,
                         Src.linesize[1], 1, FBank_Hu, kFrac))
      return false;
    // The offsets depend on the line size, so V can share U's bank when both planes have the same
    // one. FHv points to the bank in use, and the old V bank is released.
    if (Src.linesize[2] == Src.linesize[1]) {
      FBank_Hv.free();
      FHv = &FBank_Hu;
    } else {
      if (!BuildFilterBank(Fsource_ssrect.Top, Fsource_ssrect.Bottom - 1, Fdest_ssheight, ssy, *FUVKernel,
                           Src.linesize[2], 1, FBank_Hv, kFrac))
        return false;
      FHv = &FBank_Hv;
    }
  }
  // Scale compares these with the next source and rebuilds the height banks when they differ.
  FBankLinesize = Src.linesize;
  return true;
}

bool TResampler_Context::BuildBands(int vline_bytes, int blend_bytes, int alpha_bytes) {
  const int ys = (FLayout == TLayout::Planar || FLayout == TLayout::Copy)
                     ? PixelFormatInfo(FSrcFormat).y_chroma_shift
                     : 0;
  const int unit = 1 << ys;
  // Bands start on whole chroma lines and share them out evenly: no band is more than one
  // chroma line longer than another (the bands are taken in turn, so a long one left for last
  // would hold up the picture).
  const int units = (Fdest_height + unit - 1) / unit;
  auto start_of = [&](int m, int n) {
    return std::min(Fdest_height, static_cast<int>(int64_t{m} * units / n) * unit);
  };
  auto shortest = [&](int n) {
    int lines = Fdest_height;
    for (int m = 0; m < n; ++m) lines = std::min(lines, start_of(m + 1, n) - start_of(m, n));
    return lines;
  };
  // A count set in FBandCount replaces the one worked out from the threads, but neither may exceed
  // the number of whole chroma units, or a band would be left without lines.
  int nb = std::min(FBandCount > 0 ? FBandCount : BandCountFor(Fdest_height, kMinBandLines), units);
  const int min_lines = FBandCount > 0 ? 1 : kMinBandLines;
  while (nb > 1 && shortest(nb) < min_lines) --nb;
  nb = std::max(nb, 1);

  // Intermediate lines keep 32 bytes of slack: the vector routines read a little beyond.
  const int vlen = vline_bytes > 0 ? Round16(vline_bytes) + 32 : 0;
  const int blen = Round16(blend_bytes);
  const int alen = Round16(alpha_bytes);
  // Each band's buffers start on their own cache line: bands on different processors write
  // their lines without sharing one.
  const int64_t per_band = (int64_t{vlen} + blen + alen + 63) & ~int64_t{63};
  // Set-up may run again after a failed attempt, so an earlier buffer is released and the pointer
  // cleared before anything can return.
  std::free(FBuffer_mem);
  FBuffer_mem = nullptr;
  if (per_band > 0) {
    FBuffer_mem = static_cast<uint8_t*>(AlignedAlloc(per_band * nb));
    if (!FBuffer_mem) return false;
    std::memset(FBuffer_mem, 0, static_cast<size_t>(per_band * nb));
  }
  Fbuffers.assign(static_cast<size_t>(nb), TBufferContext{});
  for (int m = 0; m < nb; ++m) {
    TBufferContext& b = Fbuffers[m];
    b.start_line = start_of(m, nb);
    b.line_count = start_of(m + 1, nb) - b.start_line;
    b.ss_start_line = b.start_line >> ys;
    b.ss_line_count = (m < nb - 1 ? start_of(m + 1, nb) >> ys : Fdest_ssheight) - b.ss_start_line;
    b.bb_len = blen;
    uint8_t* base = FBuffer_mem ? FBuffer_mem + per_band * m : nullptr;
    // One block per band is split in this order: intermediate lines, blend line, chroma alpha. A
    // part of zero size gets a null pointer, so a band must not use it in that mode.
    b.VLine_Buffer = vlen ? reinterpret_cast<int16_t*>(base) : nullptr;
    b.Blend_Buffer = blen ? base + vlen : nullptr;
    b.SSAlpha_Buffer = alen ? base + vlen + blen : nullptr;
  }
  Fnb_slice = nb;
  return true;
}

// Prepares all that depends on the formats and line sizes. FInitialized is set as the last step of
// each successful path, so after a failure the next Scale starts over.
bool TResampler_Context::Initialize(const TZelPictureBase& Src, const TZelPictureBase& Dst) {
  constexpr uint8_t kFrac = kLineWeightBits;
  FProcs = FSimdUpto >= ESimdForm::AVX512 ? LineResampleProcs() : LineResampleProcsFor(FSimdUpto);
  FSrcFormat = Src.pixel_format;
  FDstFormat = Dst.pixel_format;
  const TPixelFormatInformation& info = Src.infos();
  const bool planar = IsPlanarYuv8(FSrcFormat);
  const int xs = planar ? info.x_chroma_shift : 0;
  const int ys = planar ? info.y_chroma_shift : 0;
  Fsource_ssrect = ChromaRect(Fsource_rect, xs, ys);
  Fdest_ssrect = ChromaRect(Fdest_rect, xs, ys);
  Fsource_sswidth = Fsource_ssrect.Width();
  Fsource_ssheight = Fsource_ssrect.Height();
  Fdest_sswidth = Fdest_ssrect.Width();
  Fdest_ssheight = Fdest_ssrect.Height();
  const bool src_alpha = Src.has_alpha_plane() && Src.linesize[3] != 0;
  // The clamps follow the destination format, and PlanarBand applies them after the width pass.
  // Packed layouts pass 0 and 255 instead.
  FLumaL = 0, FLumaH = 255, FChromaL = 0, FChromaH = 255;
  if (PixelFormatInfo(FDstFormat).color_space == CS_YUV) {
    FLumaL = 16, FLumaH = 235, FChromaL = 16, FChromaH = 239;
  }
  std::free(FSca_Plane);
  FSca_Plane = nullptr;

  // Equal sizes need no filter, so this path returns before any bank is built and CopyBand does
  // the work.
  if (Fno_scaling) {
    const bool copyable = planar || IsBytePacked(info);
    if (!copyable)
      RaiseAssertion(fmt::format("rescale of {} not implemented", info.name), __FILE__, __LINE__);
    FLayout = TLayout::Copy;
    const bool subsample = planar && src_alpha && (xs || ys);
    const int alpha_bytes = subsample ? Fdest_sswidth : 0;
    // A copy has no blend line: its buffer holds the alpha lines under one chroma line.
    const int block_bytes = subsample ? (Fdest_sswidth << xs) << ys : 0;
    if (!BuildBands(0, block_bytes, alpha_bytes)) return false;
    FInitialized = true;
    return true;
  }

  int vline = 0, blend = 0, alpha = 0;
  if (planar) {
    FLayout = TLayout::Planar;
    if (!BuildHeightBanks(Src)) return false;
    // At equal widths the luma and chroma width banks are not built. Horizontal sees an empty bank
    // and converts the samples without filtering.
    if (Fscale_x != 1.0f) {
      const float ssx = static_cast<float>(Fdest_sswidth) / static_cast<float>(Fsource_sswidth);
      if (!BuildFilterBank(0, Fsource_width - 1, Fdest_width, Fscale_x, *FYAKernel, 1, FProcs.Fpd_Planar,
                           FBank_Wy, kFrac) ||
          !BuildFilterBank(0, Fsource_sswidth - 1, Fdest_sswidth, ssx, *FUVKernel, 1, FProcs.Fpd_Planar,
                           FBank_Wu, kFrac))
        return false;
    }
    // Two intermediate lines: the height pass makes two lines at a time.
    vline = 2 * VLineStride(Fsource_width) * static_cast<int>(sizeof(int16_t));
    blend = Fdest_width;
    if (src_alpha) {
      // Wide enough for the whole chroma blocks that the reduction reads.
      FSca_LineSize = Round16(std::max(Fdest_width, Fdest_sswidth << xs));
      // One line more than the destination (rounded to whole chroma blocks) so the chroma
      // reduction of an odd last line reads scaled alpha.
      const int rows = CeilShift(Fdest_height, ys) << ys;
      FSca_Plane = static_cast<uint8_t*>(AlignedAlloc(int64_t{FSca_LineSize} * (rows + 1)));
      if (!FSca_Plane) return false;
      if (xs || ys) alpha = 2 * Fdest_sswidth;  // the chroma alpha of two lines
    }
  } else {
    FUnit = 1;
    if (IsPacked4(FSrcFormat)) {
      FLayout = TLayout::Packed4;
      FBpp = 4;
      // In packed 4:2:2 two pixels share 4 bytes, and that group is scaled as one unit. FBpp is
      // therefore the bytes of a unit, not of a pixel.
      FUnit = 1 << info.x_chroma_shift;
      Falpha_lsb = Packed32AlphaByte(info) == 0;
    } else if (IsPacked3(FSrcFormat)) {
      FLayout = TLayout::Packed3;
      FBpp = 3;
    } else if (Is555(FSrcFormat)) {
      FLayout = TLayout::RGB555;
      FBpp = 2;
    } else {
      RaiseAssertion(fmt::format("rescale of {} not implemented", info.name), __FILE__, __LINE__);
    }
    if (!BuildHeightBanks(Src)) return false;
    // FUnit is 1 or 2 here, so FUnit - 1 happens to be the matching shift, 0 or 1. A unit of 4
    // pixels would need another formula.
    const int su = CeilShift(Fsource_width, FUnit - 1), du = CeilShift(Fdest_width, FUnit - 1);
    if (su != du) {
      // Samples from one pixel to the next in the intermediate line: 15-bit pixels are split into
      // three channels there, like 3-byte pixels.
      const int samples = FLayout == TLayout::Packed4 ? 4 : 3;
      const int fpd = FLayout == TLayout::Packed4   ? FProcs.Fpd_Packed4
                      : FLayout == TLayout::Packed3 ? FProcs.Fpd_Packed3
                                                    : 1;
      if (!BuildFilterBank(0, su - 1, du, static_cast<float>(du) / static_cast<float>(su), *FYAKernel,
                           samples, fpd, FBank_Wy, kFrac))
        return false;
    }
    // Room for four 16-bit samples per source unit and four bytes per destination unit, which
    // covers the layouts with three channels as well.
    vline = 8 * su;
    blend = 4 * du;
  }
  if (!BuildBands(vline, blend, alpha)) return false;
  FInitialized = true;
  return true;
}

// --- Scaling -----------------------------------------------------------------------------

TResampler_Context::TBlend TResampler_Context::BlendOf(const TZelPictureBase& Src) const {
  // Settles how lines are laid down. Master blending at 255 would equal a copy and becomes None.
  // Alpha blending without any alpha in the source falls back to Master when main_alpha is below
  // 255, and to None otherwise.
  const bool planar_alpha =
      (FLayout == TLayout::Planar || (FLayout == TLayout::Copy && IsPlanarYuv8(FSrcFormat))) &&
      Src.has_alpha_plane();
  const bool pixel_alpha = (FLayout == TLayout::Packed4 || FLayout == TLayout::Copy) &&
                           Packed32AlphaByte(PixelFormatInfo(FSrcFormat)) >= 0;
  switch (Src.blend_mode) {
    case BM_ALPHAMASTER:
      return Src.main_alpha == 255 ? TBlend::None : TBlend::Master;
    case BM_ALPHAOVER:
      if (planar_alpha || pixel_alpha) return TBlend::Alpha;
      return Src.main_alpha < 255 ? TBlend::Master : TBlend::None;
    default:
      return TBlend::None;
  }
}

void TResampler_Context::Horizontal(const int16_t* vline, uint8_t* dst, int width, const TFilterBank& bank,
                                    int lo, int hi) const {
  // An empty bank means equal widths, so the routine that just rounds and packs the samples is
  // taken. The bank's filters pointer is still passed on.
  const bool copy = bank.empty();
  switch (FLayout) {
    case TLayout::Planar:
      (copy ? FProcs.VCopy_Planar : FProcs.VProc_Planar)(vline, dst, width, bank.filters, lo, hi);
      break;
    case TLayout::Packed4:
      (copy ? FProcs.VCopy_Packed4 : FProcs.VProc_Packed4)(vline, dst, width, bank.filters, lo, hi);
      break;
    case TLayout::Packed3:
      (copy ? FProcs.VCopy_Packed3 : FProcs.VProc_Packed3)(vline, dst, width, bank.filters, lo, hi);
      break;
    case TLayout::RGB555:
      (copy ? FProcs.VCopy_RGB555 : FProcs.VProc_RGB555)(vline, dst, width, bank.filters, lo, hi);
      break;
    default:
      ZEL_WRONG_CASE();
  }
}

// Works in three stages: the scaled alpha of the band when it serves as a mask, then luma with the
// destination alpha, then chroma. The intermediate lines are shared by all three, so a stage must
// have used up its lines before the next one fills them.
void TResampler_Context::PlanarBand(const TZelPictureBase& Src, const TZelPictureBase& Dst,
                                    TBufferContext& bc) {
  const TPlaneProcs& pp = PlaneProcs();
  const TBlend mode = BlendOf(Src);
  const uint8_t ma = Src.main_alpha;
  const bool src_alpha = Src.has_alpha_plane();
  const bool dst_alpha = Dst.has_alpha_plane();
  const int xs = PixelFormatInfo(FSrcFormat).x_chroma_shift, ys = PixelFormatInfo(FSrcFormat).y_chroma_shift;
  int16_t* vline = bc.VLine_Buffer;
  uint8_t* blend = bc.Blend_Buffer;
  const int y0 = bc.start_line, y1 = bc.start_line + bc.line_count;
  auto row = [](const TZelPictureBase& p, int n, int y, int x) {
    return p.data[n] + static_cast<ptrdiff_t>(y) * p.linesize[n] + x;
  };
  // The alpha plane's height pass uses the luma bank's positions, made for the luma line size.
  const bool alpha_rows_match = Src.linesize[3] == Src.linesize[0];
  auto scale_alpha_line = [&](int y, uint8_t* out) {
    if (alpha_rows_match) {
      FProcs.HProc_Planar(Src.data[3] + Fsource_rect.Left, vline, Fsource_width, &FBank_Hy.filters[y]);
    } else {
      // Positions are multiples of the luma line size: rebase them to alpha rows.
      const TFilterDescriptor& d = FBank_Hy.filters[y];
      for (int x = 0; x < Fsource_width; ++x) {
        int32_t sum = kLineHeightRound;
        // Position and weight alternate in pos_weight. An offset of 5760 with a luma line size of
        // 1920 is row 3, which in an alpha plane with a line size of 2048 starts at byte 6144.
        for (int t = 0; t < d.max_tap; ++t)
          sum += Src.data[3][static_cast<ptrdiff_t>(d.pos_weight[2 * t] / Src.linesize[0]) * Src.linesize[3] +
                             Fsource_rect.Left + x] *
                 d.pos_weight[2 * t + 1];
        // The sum is held to 16 bits because filters with negative weights can overshoot.
        vline[x] = static_cast<int16_t>(std::clamp(sum >> kLineHeightShift, -32768, 32767));
      }
    }
    Horizontal(vline, out, Fdest_width, FBank_Wy, 0, 255);
  };

  if (mode == TBlend::Alpha) {
    // The last column is repeated to the end of the chroma blocks, as the last line is below.
    const int mask_width = Fdest_sswidth << xs;
    // The band's alpha is complete before any blending, since luma reads it line by line and
    // chroma reads it again in blocks.
    for (int y = y0; y < y1; ++y) {
      uint8_t* m = FSca_Plane + static_cast<ptrdiff_t>(y) * FSca_LineSize;
      scale_alpha_line(y, m);
      if (mask_width > Fdest_width)
        std::memset(m + Fdest_width, m[Fdest_width - 1], static_cast<size_t>(mask_width - Fdest_width));
    }
    // The band that ends the picture adds the extra lines. Line y1 - 1 is its own, so it waits for
    // no other band.
    if (y1 == Fdest_height)
      for (int y = y1; y < (CeilShift(Fdest_height, ys) << ys) + 1; ++y)
        std::memcpy(FSca_Plane + static_cast<ptrdiff_t>(y) * FSca_LineSize,
                    FSca_Plane + static_cast<ptrdiff_t>(y1 - 1) * FSca_LineSize,
                    static_cast<size_t>(FSca_LineSize));
  }

  // The width pass of one line, laid onto the destination by the blending mode (mask: the
  // line's alpha, for TBlend::Alpha).
  auto put_line = [&](const int16_t* line, uint8_t* d, int width, const TFilterBank& bank, int lo, int hi,
                      const uint8_t* mask) {
    // Without blending the width pass writes straight into the destination. Otherwise it writes
    // the blend line first, because the old destination bytes are still needed.
    if (mode == TBlend::None) return Horizontal(line, d, width, bank, lo, hi);
    Horizontal(line, blend, width, bank, lo, hi);
    if (mode == TBlend::Master)
      pp.BlendBytesProc(blend, d, width, ma);
    else if (ma < 255)
      pp.MergeMaskMasterProc(blend, d, width, mask, ma);
    else
      pp.MergeMaskProc(blend, d, width, mask);
  };

  // Height passes two lines at a time (consecutive lines read mostly the same rows), into
  // vline and vline2; the alpha plane's passes use vline once its luma line is done.
  int16_t* const vline2 = vline + VLineStride(Fsource_width);
  auto height_pass = [&](int n, const TFilterBank& bank, int x0, int width, int y, int y_end) {
    // The last line of an odd count has no partner and takes the single-line routine, so the bank
    // is not read past the band's end.
    if (y + 1 < y_end)
      FProcs.HProc_Planar2(Src.data[n] + x0, vline, vline2, width, &bank.filters[y], &bank.filters[y + 1]);
    else
      FProcs.HProc_Planar(Src.data[n] + x0, vline, width, &bank.filters[y]);
  };
  for (int y = y0; y < y1; ++y) {
    const bool second = (y - y0) % 2 == 1;
    // On odd steps vline2 still holds the line made one step earlier. Code between the two steps
    // may overwrite vline but must leave vline2 alone.
    if (!second) height_pass(0, FBank_Hy, Fsource_rect.Left, Fsource_width, y, y1);
    const int16_t* line = second ? vline2 : vline;
    uint8_t* d = row(Dst, 0, Fdest_rect.Top + y, Fdest_rect.Left);
    const uint8_t* mask = FSca_Plane ? FSca_Plane + static_cast<ptrdiff_t>(y) * FSca_LineSize : nullptr;
    put_line(line, d, Fdest_width, FBank_Wy, FLumaL, FLumaH, mask);
    if (src_alpha && dst_alpha) {
      uint8_t* da = row(Dst, 3, Fdest_rect.Top + y, Fdest_rect.Left);
      switch (mode) {
        case TBlend::None:
          scale_alpha_line(y, da);
          break;
        case TBlend::Master:
          scale_alpha_line(y, blend);
          pp.BlendBytesProc(blend, da, Fdest_width, ma);
          break;
        case TBlend::Alpha:
          if (ma < 255)
            pp.MergeMaskMasterProc(mask, da, Fdest_width, mask, ma);
          else
            pp.MergeMaskProc(mask, da, Fdest_width, mask);
          break;
      }
    }
  }

  const int c0 = bc.ss_start_line, c1 = bc.ss_start_line + bc.ss_line_count;
  // Steps by two to match the paired height pass; lines is 1 at the end of an odd count.
  for (int yc = c0; yc < c1; yc += 2) {
    const int lines = std::min(2, c1 - yc);
    // The chroma alpha of each of the two lines.
    const uint8_t* cmask[2] = {nullptr, nullptr};
    if (mode == TBlend::Alpha) {
      for (int j = 0; j < lines; ++j) {
        const uint8_t* arow = FSca_Plane + static_cast<ptrdiff_t>((yc + j) << ys) * FSca_LineSize;
        if (xs || ys) {
          // The two reduced alpha lines lie one after the other in the buffer. They are made
          // before the plane loop because U and V both use them.
          uint8_t* out = bc.SSAlpha_Buffer + static_cast<ptrdiff_t>(j) * Fdest_sswidth;
          pp.SubSampleProc(arow, out, Fdest_sswidth, FSca_LineSize, xs, ys);
          cmask[j] = out;
        } else {
          cmask[j] = arow;
        }
      }
    }
    for (int n = 1; n <= 2; ++n) {
      height_pass(n, n == 1 ? FBank_Hu : *FHv, Fsource_ssrect.Left, Fsource_sswidth, yc, c1);
      for (int j = 0; j < lines; ++j) {
        const int16_t* line = j ? vline2 : vline;
        uint8_t* d = row(Dst, n, Fdest_ssrect.Top + yc + j, Fdest_ssrect.Left);
        put_line(line, d, Fdest_sswidth, FBank_Wu, FChromaL, FChromaH, cmask[j]);
      }
    }
  }
}

void TResampler_Context::PackedBand(const TZelPictureBase& Src, const TZelPictureBase& Dst,
                                    TBufferContext& bc) {
  const TPlaneProcs& pp = PlaneProcs();
  const TBlend mode = BlendOf(Src);
  const uint8_t ma = Src.main_alpha;
  const int su = CeilShift(Fsource_width, FUnit - 1), du = CeilShift(Fdest_width, FUnit - 1);
  const THLineProc hproc = FLayout == TLayout::Packed4   ? FProcs.HProc_Packed4
                           : FLayout == TLayout::Packed3 ? FProcs.HProc_Packed3
                                                         : FProcs.HProc_RGB555;
  // Left is counted in pixels: column 10 of a 4:2:2 picture is unit 5, at byte 20. The top line is
  // not added, since the height bank's row offsets already start from the rectangle's top.
  const uint8_t* src0 = Src.data[0] + static_cast<ptrdiff_t>(Fsource_rect.Left / FUnit) * FBpp;
  for (int y = bc.start_line; y < bc.start_line + bc.line_count; ++y) {
    hproc(src0, bc.VLine_Buffer, su, &FBank_Hy.filters[y]);
    uint8_t* d = Dst.data[0] + static_cast<ptrdiff_t>(Fdest_rect.Top + y) * Dst.linesize[0] +
                 static_cast<ptrdiff_t>(Fdest_rect.Left / FUnit) * FBpp;
    if (mode == TBlend::None) {
      Horizontal(bc.VLine_Buffer, d, du, FBank_Wy, 0, 255);
      continue;
    }
    // With a main alpha of 0 the line would change nothing, so the width pass is skipped as well.
    if (mode == TBlend::Alpha && ma == 0) continue;
    Horizontal(bc.VLine_Buffer, bc.Blend_Buffer, du, FBank_Wy, 0, 255);
    // Alpha blending occurs in the 4-byte layout alone, and Falpha_lsb tells whether alpha is the
    // first or the last byte. The other layouts reach this point in Master mode: 3-byte pixels are
    // blended as plain bytes, and 15-bit pixels go channel by channel.
    if (FLayout == TLayout::Packed4) {
      if (mode == TBlend::Master)
        pp.BlendConstProc(bc.Blend_Buffer, d, du, ma);
      else if (ma < 255)
        (Falpha_lsb ? pp.BlendLoAlphaMasterProc : pp.BlendHiAlphaMasterProc)(bc.Blend_Buffer, d, du, ma);
      else
        (Falpha_lsb ? pp.BlendLoAlphaProc : pp.BlendHiAlphaProc)(bc.Blend_Buffer, d, du);
    } else if (FLayout == TLayout::Packed3) {
      pp.BlendBytesProc(bc.Blend_Buffer, d, du * 3, ma);
    } else {
      Blend555Line(bc.Blend_Buffer, d, du, ma);
    }
  }
}

void TResampler_Context::CopyBand(const TZelPictureBase& Src, const TZelPictureBase& Dst,
                                  TBufferContext& bc) {
  const TPlaneProcs& pp = PlaneProcs();
  const TBlend mode = BlendOf(Src);
  const uint8_t ma = Src.main_alpha;
  const TPixelFormatInformation& info = PixelFormatInfo(FSrcFormat);
  const bool planar = IsPlanarYuv8(FSrcFormat);
  const int xs = planar ? info.x_chroma_shift : 0, ys = planar ? info.y_chroma_shift : 0;
  const bool src_alpha = Src.has_alpha_plane();
  // One line of any plane or packed format, laid down by the blending mode. The mask is read in
  // Alpha mode for planar pictures; packed pixels carry their own alpha, so null is passed for
  // them.
  auto line = [&](const uint8_t* s, uint8_t* d, int bytes, const uint8_t* mask) {
    switch (mode) {
      case TBlend::None:
        std::memcpy(d, s, static_cast<size_t>(bytes));
        break;
      case TBlend::Master:
        if (IsPacked555LE(info))
          Blend555Line(s, d, bytes / 2, ma);
        else if (info.bpp % 8 == 0 || planar)
          pp.BlendBytesProc(s, d, bytes, ma);
        else
          std::memcpy(d, s, static_cast<size_t>(bytes));
        break;
      case TBlend::Alpha:
        if (planar) {
          if (ma < 255)
            pp.MergeMaskMasterProc(s, d, bytes, mask, ma);
          else
            pp.MergeMaskProc(s, d, bytes, mask);
        } else if (ma > 0) {
          const bool lsb = Packed32AlphaByte(info) == 0;
          if (ma < 255)
            (lsb ? pp.BlendLoAlphaMasterProc : pp.BlendHiAlphaMasterProc)(s, d, bytes / 4, ma);
          else
            (lsb ? pp.BlendLoAlphaProc : pp.BlendHiAlphaProc)(s, d, bytes / 4);
        }
        break;
    }
  };
  const int sx = Fsource_rect.Left, sy = Fsource_rect.Top, dx = Fdest_rect.Left, dy = Fdest_rect.Top;
  if (!planar) {
    // Packed 4:2:2 moves whole macro-pixels of two pixels.
    const int unit_shift = info.x_chroma_shift ? 1 : 0;
    const int unit_bytes = (info.bpp / 8) << unit_shift;
    // A width of 5 in packed 4:2:2 makes 3 units of 4 bytes, so 12 bytes are moved and the
    // half-used pair at the end is included.
    const int bytes = CeilShift(Fdest_width, unit_shift) * unit_bytes;
    for (int y = bc.start_line; y < bc.start_line + bc.line_count; ++y)
      line(Src.data[0] + static_cast<ptrdiff_t>(sy + y) * Src.linesize[0] +
               static_cast<ptrdiff_t>(sx >> unit_shift) * unit_bytes,
           Dst.data[0] + static_cast<ptrdiff_t>(dy + y) * Dst.linesize[0] +
               static_cast<ptrdiff_t>(dx >> unit_shift) * unit_bytes,
           bytes, nullptr);
    return;
  }
  for (int y = bc.start_line; y < bc.start_line + bc.line_count; ++y) {
    const uint8_t* a =
        src_alpha ? Src.data[3] + static_cast<ptrdiff_t>(sy + y) * Src.linesize[3] + sx : nullptr;
    line(Src.data[0] + static_cast<ptrdiff_t>(sy + y) * Src.linesize[0] + sx,
         Dst.data[0] + static_cast<ptrdiff_t>(dy + y) * Dst.linesize[0] + dx, Fdest_width, a);
    if (src_alpha && Dst.has_alpha_plane()) {
      uint8_t* da = Dst.data[3] + static_cast<ptrdiff_t>(dy + y) * Dst.linesize[3] + dx;
      // In Alpha mode the alpha line is its own mask, as in PlanarBand.
      if (mode == TBlend::Alpha)
        line(a, da, Fdest_width, a);
      else
        line(a, da, Fdest_width, nullptr);
    }
  }
  // The alpha under a chroma line: (1 << ys) lines of (Fdest_sswidth << xs) samples. Where the
  // blocks run past the rectangle's last line or column, that line or column is repeated, so
  // nothing outside the rectangle is read.
  const int block_w = Fdest_sswidth << xs, block_h = 1 << ys;
  const int alpha_w = std::min(block_w, Fsource_width);
  auto alpha_row = [&](int ay) {
    return Src.data[3] + static_cast<ptrdiff_t>(sy + std::min(ay, Fsource_height - 1)) * Src.linesize[3] + sx;
  };
  for (int yc = bc.ss_start_line; yc < bc.ss_start_line + bc.ss_line_count; ++yc) {
    const uint8_t* cmask = nullptr;
    if (mode == TBlend::Alpha) {
      const int ay = yc << ys;
      if (!xs && !ys) {
        cmask = alpha_row(ay);
      } else if (ay + block_h <= Fsource_height && block_w <= Fsource_width) {
        pp.SubSampleProc(alpha_row(ay), bc.SSAlpha_Buffer, Fdest_sswidth, Src.linesize[3], xs, ys);
        cmask = bc.SSAlpha_Buffer;
      } else {
        uint8_t* block = bc.Blend_Buffer;
        for (int l = 0; l < block_h; ++l) {
          const uint8_t* s = alpha_row(ay + l);
          uint8_t* d = block + static_cast<ptrdiff_t>(l) * block_w;
          std::memcpy(d, s, static_cast<size_t>(alpha_w));
          std::memset(d + alpha_w, s[alpha_w - 1], static_cast<size_t>(block_w - alpha_w));
        }
        pp.SubSampleProc(block, bc.SSAlpha_Buffer, Fdest_sswidth, block_w, xs, ys);
        cmask = bc.SSAlpha_Buffer;
      }
    }
    for (int n = 1; n <= 2; ++n)
      line(Src.data[n] + static_cast<ptrdiff_t>(Fsource_ssrect.Top + yc) * Src.linesize[n] +
               Fsource_ssrect.Left,
           Dst.data[n] + static_cast<ptrdiff_t>(Fdest_ssrect.Top + yc) * Dst.linesize[n] + Fdest_ssrect.Left,
           Fdest_sswidth, cmask);
  }
}

// Bands differ in the entry of Fbuffers they use and in the lines they write, so several may run
// at once on the same two pictures.
void TResampler_Context::ScaleBand(const TZelPictureBase& Src, const TZelPictureBase& Dst, int m) {
  TBufferContext& bc = Fbuffers[m];
  switch (FLayout) {
    case TLayout::Copy:
      CopyBand(Src, Dst, bc);
      break;
    case TLayout::Planar:
      PlanarBand(Src, Dst, bc);
      break;
    case TLayout::Packed4:
    case TLayout::Packed3:
    case TLayout::RGB555:
      PackedBand(Src, Dst, bc);
      break;
    default:
      ZEL_WRONG_CASE();
  }
}

// Returns false when the rectangles are empty or leave a picture, when the layouts do not match,
// or when set-up or a band fails. The checks come before any set-up, so a refused call leaves the
// context as it was.
bool TResampler_Context::Scale(const TZelPictureBase& Src, const TZelPictureBase& Dst,
                               const TThreadSlotProc& ThreadSlot) {
  if (FEmpty) return false;
  if (Src.is_empty() || Dst.is_empty() || !Inside(Fsource_rect, Src) || !Inside(Fdest_rect, Dst))
    return false;
  // The context scales one format into itself (a YUV destination of the full-range twin, or
  // back, only changes the clamps).
  const TPixelFormatInformation& si = Src.infos();
  const TPixelFormatInformation& di = Dst.infos();
  const bool same_layout = Src.pixel_format == Dst.pixel_format ||
                           (IsPlanarYuv8(Src.pixel_format) && IsPlanarYuv8(Dst.pixel_format) &&
                            si.x_chroma_shift == di.x_chroma_shift && si.y_chroma_shift == di.y_chroma_shift);
  if (!same_layout) return false;
  if (IsPlanarYuv8(Src.pixel_format) && (!Src.data[1] || !Src.data[2] || !Dst.data[1] || !Dst.data[2]))
    return false;
  // The first successful set-up ties the context to its two formats, because the layout, clamps
  // and buffer sizes all follow from them.
  if (FInitialized && (Src.pixel_format != FSrcFormat || Dst.pixel_format != FDstFormat)) return false;
  if (!FInitialized) {
    // Width banks and bands depend on the formats and rectangles and are kept; a plain copy has no
    // height banks to renew.
    if (!Initialize(Src, Dst)) return false;
  } else if (FLayout != TLayout::Copy && FBankLinesize != Src.linesize) {
    // Height banks hold byte offsets of rows: new line sizes need new banks.
    if (!BuildHeightBanks(Src)) return false;
  }
  if (Fnb_slice > 1) {
    const int count = Fnb_slice;
    const auto band = [&](int id) {
      ScaleBand(Src, Dst, id);
      // Called from within the band once its lines are written, so with several bands it may run
      // on several threads at once and in any order. The start line is counted from the top of the
      // destination rectangle.
      if (ThreadSlot) ThreadSlot(id, count, Fbuffers[id].start_line, Fbuffers[id].line_count);
    };
    return BandsSucceeded(RunBands(count, band), "Picture scaling");
  }
  try {
    // A single band runs on the calling thread without the pool. Its exceptions go through
    // BandsSucceeded too, so errors are treated alike for one band and for many.
    ScaleBand(Src, Dst, 0);
    if (ThreadSlot) ThreadSlot(0, 1, Fbuffers[0].start_line, Fbuffers[0].line_count);
  } catch (...) {
    return BandsSucceeded(std::current_exception(), "Picture scaling");
  }
  return true;
}

}  // namespace zel
