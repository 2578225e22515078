/*
 * Holds the scalar version of every row routine, builds the routine table and offers a few
 * whole-plane operations. The scalar functions fill a complete constant table; PlaneProcsFor
 * copies it and lets each supported instruction set overwrite entries, and PlaneProcs keeps the
 * best result for the life of the program. SplitPairsPlane and DeinterlacePlane walk the lines and
 * call through that table, while CopyPlaneRotated works without it. The blends all reduce to one
 * weighted mix, with opacity first scaled by the master value where there is one, then turned into
 * a weight.
 */
#include "picture/plane_procs.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "picture/simd_forms.h"

namespace zel {

namespace {

// Needs w in 0..256, since 256 - w is unsigned and would wrap beyond that. With d = 100, s = 200
// and w = 129 the sum is 38500, which gives 150; w = 256 returns s exactly.
inline uint8_t Mix(uint8_t d, uint8_t s, uint32_t w) {
  return static_cast<uint8_t>((d * (256 - w) + s * w) >> 8);
}
// Maps 255 to 256 so that full opacity replaces the destination completely, and keeps 0 at 0 so
// that transparent input leaves it unchanged.
inline uint32_t Weight(uint32_t a) {
  return a ? a + 1 : 0;
}
// Adding 1 to master makes 255 neutral: 255 * 256 >> 8 is 255 again. Master 0 turns every opacity
// into 0.
inline uint32_t Scaled(uint32_t a, uint8_t master) {
  return (a * (master + 1u)) >> 8;
}

// The alpha byte is mixed like a colour, not composited: source alpha 128 over destination alpha
// 255 leaves 191.
inline void MixPixel(const uint8_t* s, uint8_t* d, uint32_t w) {
  for (int c = 0; c < 4; ++c) d[c] = Mix(d[c], s[c], w);
}

void CopyPlain(const void* Src, void* Dst, int count) {
  // The count test also stops a negative count from becoming a huge size_t; memmove allows the two
  // ranges to overlap.
  if (count > 0) std::memmove(Dst, Src, static_cast<size_t>(count));
}

void Fill16Plain(void* Dst, int count, uint32_t value) {
  auto* d = static_cast<uint8_t*>(Dst);
  if (count <= 0) return;
  // With count 5, one pixel goes first and two 4-byte writes follow, 10 bytes in all. After the
  // odd pixel d may not be 4-byte aligned, hence memcpy.
  if (count & 1) {
    uint16_t lo = static_cast<uint16_t>(value);
    std::memcpy(d, &lo, 2);
    d += 2;
  }
  for (int i = 0; i < count / 2; ++i, d += 4) std::memcpy(d, &value, 4);
}

// Writes single bytes so that exactly 3 * count bytes change; a 4-byte store would run past the
// last pixel.
void Fill24Plain(void* Dst, int count, uint32_t value) {
  auto* d = static_cast<uint8_t*>(Dst);
  for (int i = 0; i < count; ++i, d += 3) {
    d[0] = static_cast<uint8_t>(value);
    d[1] = static_cast<uint8_t>(value >> 8);
    d[2] = static_cast<uint8_t>(value >> 16);
  }
}

void Fill32Plain(void* Dst, int count, uint32_t value) {
  auto* d = static_cast<uint8_t*>(Dst);
  for (int i = 0; i < count; ++i, d += 4) std::memcpy(d, &value, 4);
}

void SetAlphaPlain(void* Dst, int count, int offset, uint8_t value) {
  // Masking wraps the offset into 0..3, so the written byte stays inside its pixel.
  auto* d = static_cast<uint8_t*>(Dst) + (offset & 3);
  for (int i = 0; i < count; ++i) d[4 * i] = value;
}

// AlphaByte is a memory position, and byte 3 is bits 24..31 of a little-endian pixel. The colours
// are multiplied by the weight here, so the source must not be premultiplied.
template <int AlphaByte>
void BlendAlphaPlain(const void* Src, void* Dst, int count) {
  auto* s = static_cast<const uint8_t*>(Src);
  auto* d = static_cast<uint8_t*>(Dst);
  for (int i = 0; i < count; ++i, s += 4, d += 4) MixPixel(s, d, Weight(s[AlphaByte]));
}

void BlendConstPlain(const void* Src, void* Dst, int count, uint8_t alpha) {
  auto* s = static_cast<const uint8_t*>(Src);
  auto* d = static_cast<uint8_t*>(Dst);
  uint32_t w = Weight(alpha);
  // Mixing with weight 0 would return each destination byte unchanged, so the whole pass can be
  // skipped.
  if (w == 0) return;
  for (int i = 0; i < count; ++i, s += 4, d += 4) MixPixel(s, d, w);
}

template <int AlphaByte>
void BlendAlphaMasterPlain(const void* Src, void* Dst, int count, uint8_t master) {
  auto* s = static_cast<const uint8_t*>(Src);
  auto* d = static_cast<uint8_t*>(Dst);
  // Scaling must come before weighting. Alpha 1 with master 127 scales to 0 and leaves the pixel
  // alone, whereas weighting first would give 2 * 128 >> 8 = 1.
  for (int i = 0; i < count; ++i, s += 4, d += 4) MixPixel(s, d, Weight(Scaled(s[AlphaByte], master)));
}

void BlendColorMaskPlain(const uint8_t* Mask, void* Dst, int count, uint32_t color, uint8_t master) {
  auto* d = static_cast<uint8_t*>(Dst);
  // The forced alpha of 255 pulls the destination's alpha towards opaque wherever the mask covers
  // it.
  uint32_t c = color | 0xFF000000u;
  uint8_t s[4];
  std::memcpy(s, &c, 4);
  for (int i = 0; i < count; ++i, d += 4) MixPixel(s, d, Weight(Scaled(Mask[i], master)));
}

// Works on single bytes, so Mask must hold one entry per byte of the line, not one per 32-bit
// pixel.
void MergeMaskPlain(const uint8_t* Src, uint8_t* Dst, int count, const uint8_t* Mask) {
  for (int i = 0; i < count; ++i) Dst[i] = Mix(Dst[i], Src[i], Weight(Mask[i]));
}

void BlendBytesPlain(const uint8_t* Src, uint8_t* Dst, int count, uint8_t alpha) {
  uint32_t w = Weight(alpha);
  if (w == 0) return;
  for (int i = 0; i < count; ++i) Dst[i] = Mix(Dst[i], Src[i], w);
}

void MergeMaskMasterPlain(const uint8_t* Src, uint8_t* Dst, int count, const uint8_t* Mask, uint8_t master) {
  for (int i = 0; i < count; ++i) Dst[i] = Mix(Dst[i], Src[i], Weight(Scaled(Mask[i], master)));
}

// Here width counts output samples; with XShift 2 and YShift 2 each of them reads a 4x4 block, so
// four source lines of 4 * width bytes must be readable.
void SubSamplePlain(const uint8_t* Src, uint8_t* Dst, int width, int SrcStride, int XShift, int YShift) {
  const uint8_t* r0 = Src;
  const uint8_t* r1 = Src + SrcStride;
  // Both shifts are packed into one key: XShift 1 and YShift 1 give 5, the 2x2 average. r1 is read
  // only by the cases that average vertically.
  switch ((XShift & 3) * 4 + (YShift & 3)) {
    case 0:
      if (width > 0) std::memcpy(Dst, Src, static_cast<size_t>(width));
      break;
    case 1:
      for (int x = 0; x < width; ++x) Dst[x] = static_cast<uint8_t>((r0[x] + r1[x]) >> 1);
      break;
    case 4:
      for (int x = 0; x < width; ++x) Dst[x] = static_cast<uint8_t>((r0[2 * x] + r0[2 * x + 1]) >> 1);
      break;
    case 5:
      for (int x = 0; x < width; ++x)
        Dst[x] = static_cast<uint8_t>((r0[2 * x] + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1]) >> 2);
      break;
    case 8:
      for (int x = 0; x < width; ++x)
        Dst[x] = static_cast<uint8_t>((r0[4 * x] + r0[4 * x + 1] + r0[4 * x + 2] + r0[4 * x + 3]) >> 2);
      break;
    case 10:
      for (int x = 0; x < width; ++x) {
        int sum = 0;
        for (int y = 0; y < 4; ++y)
          for (int i = 0; i < 4; ++i) sum += Src[y * SrcStride + 4 * x + i];
        // Sixteen samples sum to at most 4080, so the result never exceeds 255.
        Dst[x] = static_cast<uint8_t>(sum >> 4);
      }
      break;
    default:
      break;
  }
}

void SplitPairsPlain(const uint8_t* Src, uint8_t* DstA, uint8_t* DstB, int count) {
  for (int i = 0; i < count; ++i) {
    DstA[i] = Src[2 * i];
    DstB[i] = Src[2 * i + 1];
  }
}

void DeinterlaceLinePlain(const uint8_t* L0, const uint8_t* L1, const uint8_t* L2, const uint8_t* L3,
                          const uint8_t* L4, uint8_t* Dst, int count, int Min, int Max) {
  for (int x = 0; x < count; ++x) {
    // The weights 4 + 2 + 4 - 1 - 1 add up to 8, so a flat area keeps its value: at 100 the sum is
    // 804, which gives 100. The negative outer taps can push v beyond the byte range on both
    // sides: the extremes are 319 and -64.
    int v = (4 + 4 * L1[x] + 2 * L2[x] + 4 * L3[x] - L0[x] - L4[x]) >> 3;
    v = std::min(std::max(v, Min), Max);
    // Needed when the caller's Min or Max lies outside 0..255, as the cast would otherwise wrap.
    Dst[x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
  }
}

// Entries are matched by position, so they must follow the member order of TPlaneProcs. Several
// neighbours have the same type, such as the two alpha-byte variants, and swapping them would
// still compile.
constexpr TPlaneProcs kPlain = {
    CopyPlain,
    Fill16Plain,
    Fill24Plain,
    Fill32Plain,
    SetAlphaPlain,
    BlendAlphaPlain<3>,
    BlendAlphaPlain<0>,
    BlendConstPlain,
    BlendAlphaMasterPlain<3>,
    BlendAlphaMasterPlain<0>,
    BlendColorMaskPlain,
    MergeMaskPlain,
    BlendBytesPlain,
    MergeMaskMasterPlain,
    SubSamplePlain,
    SplitPairsPlain,
    DeinterlaceLinePlain,
};

}  // namespace

const TPlaneProcs& PlainPlaneProcs() {
  return kPlain;
}

TPlaneProcs PlaneProcsFor(ESimdForm upto) {
  // Starting from the full plain table means that an entry no vector form replaces remains
  // callable.
  TPlaneProcs t = kPlain;
  // Later forms replace what earlier ones set.
  if (upto >= ESimdForm::SSE2 && SimdFormSupported(ESimdForm::SSE2)) ApplyPlaneProcsSSE2(t);
  if (upto >= ESimdForm::SSSE3 && SimdFormSupported(ESimdForm::SSSE3)) ApplyPlaneProcsSSSE3(t);
  if (upto >= ESimdForm::SSE41 && SimdFormSupported(ESimdForm::SSE41)) ApplyPlaneProcsSSE41(t);
  return t;
}

const TPlaneProcs& PlaneProcs() {
  // The language makes this first initialization run once even when several threads arrive
  // together; afterwards the table is only read.
  static const TPlaneProcs table = PlaneProcsFor(ESimdForm::SSE41);
  return table;
}

// Width and Lines describe the source. For quarter turns the destination has Width lines of Lines
// bytes, and DstStride must suit that. The planes must not overlap, as source bytes would be
// overwritten before they are read.
bool CopyPlaneRotated(const uint8_t* Src, uint8_t* Dst, int SrcStride, int DstStride, int Width, int Lines,
                      EImageRotation Rotation) {
  if (!Src || !Dst) return false;
  switch (Rotation) {
    case ROTATE_NONE:
      for (int y = 0; y < Lines; ++y)
        std::memcpy(Dst + static_cast<ptrdiff_t>(y) * DstStride, Src + static_cast<ptrdiff_t>(y) * SrcStride,
                    static_cast<size_t>(std::max(Width, 0)));
      break;
    case ROTATE_LEFT:
      for (int y = 0; y < Lines; ++y) {
        const uint8_t* s = Src + static_cast<ptrdiff_t>(y) * SrcStride;
        for (int x = 0; x < Width; ++x) Dst[static_cast<ptrdiff_t>(Width - 1 - x) * DstStride + y] = s[x];
      }
      break;
    case ROTATE_HALF:
      for (int y = 0; y < Lines; ++y) {
        const uint8_t* s = Src + static_cast<ptrdiff_t>(y) * SrcStride;
        uint8_t* d = Dst + static_cast<ptrdiff_t>(Lines - 1 - y) * DstStride;
        for (int x = 0; x < Width; ++x) d[Width - 1 - x] = s[x];
      }
      break;
    case ROTATE_RIGHT:
      for (int y = 0; y < Lines; ++y) {
        const uint8_t* s = Src + static_cast<ptrdiff_t>(y) * SrcStride;
        for (int x = 0; x < Width; ++x) Dst[static_cast<ptrdiff_t>(x) * DstStride + (Lines - 1 - y)] = s[x];
      }
      break;
    default:
      break;
  }
  return true;
}

// Count is in pairs, so each source line supplies 2 * Count bytes.
void SplitPairsPlane(const uint8_t* Src, int SrcStride, uint8_t* DstA, int DstAStride, uint8_t* DstB,
                     int DstBStride, int Count, int Lines) {
  TSplitPairsProc split = PlaneProcs().SplitPairsProc;
  for (int y = 0; y < Lines; ++y, Src += SrcStride, DstA += DstAStride, DstB += DstBStride)
    split(Src, DstA, DstB, Count);
}

void DeinterlacePlane(const uint8_t* Src, int SrcStride, uint8_t* Dst, int DstStride, int Width, int Lines,
                      int Min, int Max) {
  // Also protects the clamp in line(), whose upper bound Lines - 1 must not fall below 0.
  if (Lines <= 0 || Width <= 0) return;
  TDeinterlaceLineProc filter = PlaneProcs().DeinterlaceLineProc;
  auto line = [&](int y) { return Src + static_cast<ptrdiff_t>(std::clamp(y, 0, Lines - 1)) * SrcStride; };
  for (int y = 0; y < Lines; ++y) {
    uint8_t* d = Dst + static_cast<ptrdiff_t>(y) * DstStride;
    if ((y & 1) == 0)
      std::memcpy(d, line(y), static_cast<size_t>(Width));
    else
      filter(line(y - 2), line(y - 1), line(y), line(y + 1), line(y + 2), d, Width, Min, Max);
  }
}

}  // namespace zel
