#pragma once
// Innermost byte loops of the picture code: streaming copy, fills, alpha setting, blends of
// 32-bit pixels and byte lines, chroma subsampling, pair splitting and the deinterlace filter.
// Callers go through the routine table, filled once from the processor's instruction sets
// (plain, SSE2, SSSE3, SSE4.1); every vector form writes the same bytes as the plain one.
// All routines are reentrant; the table is read-only after its first use, from any thread.
//
// Blends give each channel d' = (d * (256 - w) + s * w) >> 8 with a weight w of 0..256; a
// zero opacity gives w = 0 (destination untouched), an opacity a > 0 gives w = a + 1.

#include <cstdint>

namespace zel {

enum EImageRotation : int32_t { ROTATE_NONE, ROTATE_LEFT, ROTATE_HALF, ROTATE_RIGHT };

using TCopyProc = void (*)(const void* Src, void* Dst, int count);   // bytes
using TFill16Proc = void (*)(void* Dst, int count, uint32_t value);  // value: two equal pixels
using TFill24Proc = void (*)(void* Dst, int count, uint32_t value);  // low 3 bytes, memory order
using TFill32Proc = void (*)(void* Dst, int count, uint32_t value);
using TSetAlphaProc = void (*)(void* Dst, int count, int offset, uint8_t value);  // byte 0..3
using TBlendProc = void (*)(const void* Src, void* Dst, int count);               // 32-bit pixels
using TBlendConstProc = void (*)(const void* Src, void* Dst, int count, uint8_t alpha);
using TBlendMasterProc = void (*)(const void* Src, void* Dst, int count, uint8_t master);
using TBlendColorMaskProc = void (*)(const uint8_t* Mask, void* Dst, int count, uint32_t color,
                                     uint8_t master);
using TMergeMaskProc = void (*)(const uint8_t* Src, uint8_t* Dst, int count, const uint8_t* Mask);
using TBlendBytesProc = void (*)(const uint8_t* Src, uint8_t* Dst, int count, uint8_t alpha);
using TMergeMaskMasterProc = void (*)(const uint8_t* Src, uint8_t* Dst, int count, const uint8_t* Mask,
                                      uint8_t master);
using TSubSampleProc = void (*)(const uint8_t* Src, uint8_t* Dst, int width, int SrcStride, int XShift,
                                int YShift);
using TSplitPairsProc = void (*)(const uint8_t* Src, uint8_t* DstA, uint8_t* DstB, int count);
using TDeinterlaceLineProc = void (*)(const uint8_t* L0, const uint8_t* L1, const uint8_t* L2,
                                      const uint8_t* L3, const uint8_t* L4, uint8_t* Dst, int count, int Min,
                                      int Max);

struct TPlaneProcs {
  TCopyProc CopyProc;
  TFill16Proc Fill16Proc;  // odd count: one pixel from the low half first
  TFill24Proc Fill24Proc;
  TFill32Proc Fill32Proc;
  TSetAlphaProc SetAlphaProc;
  TBlendProc BlendHiAlphaProc;  // source alpha in bits 24..31
  TBlendProc BlendLoAlphaProc;  // source alpha in bits 0..7
  TBlendConstProc BlendConstProc;
  TBlendMasterProc BlendHiAlphaMasterProc;  // alpha scaled by (master + 1) >> 8
  TBlendMasterProc BlendLoAlphaMasterProc;
  TBlendColorMaskProc BlendColorMaskProc;  // colour (low 24 bits, alpha 255) through a coverage mask
  TMergeMaskProc MergeMaskProc;
  TBlendBytesProc BlendBytesProc;
  TMergeMaskMasterProc MergeMaskMasterProc;
  // Averages (truncating) by XShift * 4 + YShift: 0 copy, 1 vertical 2:1, 4 horizontal 2:1,
  // 5 2x2, 8 horizontal 4:1, 10 4x4; other combinations write nothing.
  TSubSampleProc SubSampleProc;
  TSplitPairsProc SplitPairsProc;
  // (4 + 4 L1 + 2 L2 + 4 L3 - L0 - L4) >> 3 clamped to Min..Max.
  TDeinterlaceLineProc DeinterlaceLineProc;
};

// AVX512: AVX-512 F, BW, VL and VNNI, with the system saving their registers (forms that use
// them may keep to 256-bit registers).
enum class ESimdForm { Plain, SSE2, SSSE3, SSE41, AVX2, AVX512 };

// The table chosen for this processor.
const TPlaneProcs& PlaneProcs();
// The table as it is filled for a processor whose best instruction set is `upto`; used to
// compare the forms. Only forms the processor runs may be called.
TPlaneProcs PlaneProcsFor(ESimdForm upto);
// Whether this processor runs a form.
bool SimdFormSupported(ESimdForm form);
// The form's name as logs and reports show it ("plain", "SSE2", "SSSE3", "SSE4.1", "AVX2",
// "AVX-512").
const char* SimdFormName(ESimdForm form);

// Plane-level routines (one byte per sample).
bool CopyPlaneRotated(const uint8_t* Src, uint8_t* Dst, int SrcStride, int DstStride, int Width, int Lines,
                      EImageRotation Rotation);
void SplitPairsPlane(const uint8_t* Src, int SrcStride, uint8_t* DstA, int DstAStride, uint8_t* DstB,
                     int DstBStride, int Count, int Lines);
// Even lines are copied, odd lines filtered from the five lines around them; lines above
// the first and below the last repeat the edge line.
void DeinterlacePlane(const uint8_t* Src, int SrcStride, uint8_t* Dst, int DstStride, int Width, int Lines,
                      int Min, int Max);

}  // namespace zel
