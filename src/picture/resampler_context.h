#pragma once
// The two-pass resampler: scales a rectangle of one picture into a rectangle of another with
// the system's own kernels, a height pass into 16-bit intermediate lines then a width pass
// into clamped bytes. Handles planar 8-bit YUV with its chroma planes and an optional alpha
// plane, packed 32-, 24- and 15-bit pixels (and packed 4:2:2 by macro-pixels); composes the
// result over the destination by the source's blending mode and master alpha; cuts the
// destination into bands of at least 120 lines, one per pool worker at most, that the calling
// thread and the global task pool's workers share.
//
// Threads: Scale must not be called on one context from two threads at once; its bands run
// on the calling thread and pool workers, each band with its own buffers and destination
// lines. Kernels are locked while
// banks are built, so one kernel may serve several contexts.

#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "foundation/task_pool.h"
#include "picture/line_resampler.h"
#include "picture/resampling_kernels.h"
#include "picture/zel_picture_base.h"

namespace zel {

struct TBufferContext {
  int start_line = 0;     // first destination line of the band, relative to the destination rectangle
  int line_count = 0;     // lines of the band
  int ss_start_line = 0;  // the same in chroma lines
  int ss_line_count = 0;
  int bb_len = 0;                   // bytes of the blend line
  int16_t* VLine_Buffer = nullptr;  // intermediate lines (two for planes), borrowed from the context's block
  // One scaled line before composition; in a copy, the alpha lines under one chroma line.
  uint8_t* Blend_Buffer = nullptr;
  uint8_t* SSAlpha_Buffer = nullptr;  // alpha at chroma resolution: two lines for planes, else one
};

// Called after each band with (band index, band count, first destination line of the band
// relative to the destination rectangle, its line count); runs on the band's thread. Borrowed
// for the call to Scale.
using TThreadSlotProc = TBorrowedProc<void(int band, int count, int start_line, int line_count)>;

// Runs band(0) .. band(count - 1) on the calling thread and idle workers of the global pool
// (as many threads as it has workers), each taking the next band nobody has started (so a worker slow to wake
// holds up nothing), and returns once all have run, with the first exception a band raised.
// Allocates nothing; may be called from any thread, a pool worker included.
std::exception_ptr RunBands(int count, TSliceProc band);

// How many bands to cut `lines` lines into for RunBands: a few per thread taking part (the
// global pool's worker count, the caller included), so that threads that start first take
// the bands of one that starts late, none under min_lines lines; 1 with a pool of one.
int BandCountFor(int lines, int min_lines);

// What a picture routine makes of the error its bands raised: none gives true; running out
// of memory or another error of the system's own family (a failed conversion) is logged as
// "<what> failed: ..." and gives false, drawing nothing more; assertions ("Wrong case value",
// broken invariants) and errors from outside the family propagate to the caller.
bool BandsSucceeded(std::exception_ptr error, const char* what);

class TResampler_Context {
 public:
  // Without a kernel the context makes its own fast-bilinear kernel when it has to scale.
  TResampler_Context(const TRect& Src_Rect, const TRect& Dst_Rect);
  // Kernels stay the caller's and must outlive the context.
  TResampler_Context(const TRect& Src_Rect, const TRect& Dst_Rect, TZelKernelBase* Kernel);
  TResampler_Context(const TRect& Src_Rect, const TRect& Dst_Rect, TZelKernelBase* L_Kernel,
                     TZelKernelBase* C_Kernel);
  // The source rectangle is clipped to Src_Clip and the destination one to Dst_Clip keeping
  // the scale factors; when nothing is left the context is empty.
  TResampler_Context(const TRect& Src_Rect, const TRect& Src_Clip, const TRect& Dst_Rect,
                     const TRect& Dst_Clip);
  TResampler_Context(const TRect& Src_Rect, const TRect& Src_Clip, const TRect& Dst_Rect,
                     const TRect& Dst_Clip, TZelKernelBase* Kernel);
  TResampler_Context(const TRect& Src_Rect, const TRect& Src_Clip, const TRect& Dst_Rect,
                     const TRect& Dst_Clip, TZelKernelBase* L_Kernel, TZelKernelBase* C_Kernel);
  ~TResampler_Context();
  TResampler_Context(const TResampler_Context&) = delete;
  TResampler_Context& operator=(const TResampler_Context&) = delete;

  // Scales Src's source rectangle into Dst's destination rectangle. The first call builds
  // banks and buffers from the pictures' formats (a failure is tried again on the next call).
  // False when nothing was drawn: an empty context, rectangles outside the pictures, formats
  // that differ from the first call's, or banks or buffers that cannot be built. A source
  // format the resampler does not handle raises "rescale of %s not implemented". An error a
  // band or ThreadSlot raises is settled as BandsSucceeded says.
  bool Scale(const TZelPictureBase& Src, const TZelPictureBase& Dst, const TThreadSlotProc& ThreadSlot = {});

  // Source formats Scale handles when the sizes differ (any format copies at equal sizes).
  static bool CanRescale(EPixelFormat fmt);

  // Runs the line routines of the vector forms up to `upto` only (the processor caps them as
  // well), to compare the forms through whole pictures. Call before the first Scale.
  void LimitSimdForm(ESimdForm upto) { FSimdUpto = upto; }
  // The line routines in use, once the first Scale has built the context.
  const TLineResampleProcs& LineProcs() const { return FProcs; }

  bool Empty() const { return FEmpty; }
  bool Initialized() const { return FInitialized; }
  bool no_scaling() const { return Fno_scaling; }
  const TRect& source_rect() const { return Fsource_rect; }
  const TRect& dest_rect() const { return Fdest_rect; }
  float scale_x() const { return Fscale_x; }
  float scale_y() const { return Fscale_y; }
  int nb_slice() const { return Fnb_slice; }
  // Fixes the number of bands (at most one per chroma line pair) for the pictures scaled
  // after the first call; 0, the default, gives BandCountFor's, none under 32 lines.
  // Set before the first picture; used to compare with libraries given a thread count.
  void SetBandCount(int n) { FBandCount = n > 0 ? n : 0; }
  const std::vector<TBufferContext>& buffers() const { return Fbuffers; }

 private:
  enum class TLayout { None, Copy, Planar, Packed4, Packed3, RGB555 };
  enum class TBlend { None, Master, Alpha };

  void SetRects(const TRect& Src_Rect, const TRect& Dst_Rect);
  void SetRects(const TRect& Src_Rect, const TRect& Src_Clip, const TRect& Dst_Rect, const TRect& Dst_Clip);
  bool Initialize(const TZelPictureBase& Src, const TZelPictureBase& Dst);
  bool BuildHeightBanks(const TZelPictureBase& Src);
  bool BuildBands(int vline_bytes, int blend_bytes, int alpha_bytes);
  TBlend BlendOf(const TZelPictureBase& Src) const;
  void ScaleBand(const TZelPictureBase& Src, const TZelPictureBase& Dst, int m);
  void PlanarBand(const TZelPictureBase& Src, const TZelPictureBase& Dst, TBufferContext& bc);
  void PackedBand(const TZelPictureBase& Src, const TZelPictureBase& Dst, TBufferContext& bc);
  void CopyBand(const TZelPictureBase& Src, const TZelPictureBase& Dst, TBufferContext& bc);
  // Width pass or copy of one intermediate line.
  void Horizontal(const int16_t* vline, uint8_t* dst, int width, const TFilterBank& bank, int lo,
                  int hi) const;

  TRect Fsource_rect, Fdest_rect;  // rectangles actually scaled
  int Fsource_width = 0, Fsource_height = 0, Fdest_width = 0, Fdest_height = 0;
  TRect Fsource_ssrect, Fdest_ssrect;  // in chroma-plane coordinates, partial blocks counted
  int Fsource_sswidth = 0, Fsource_ssheight = 0, Fdest_sswidth = 0, Fdest_ssheight = 0;
  float Fscale_x = 0, Fscale_y = 0;
  bool Fno_scaling = false;
  std::unique_ptr<TZelKernelBase> FOwnKernel;
  TZelKernelBase* FYAKernel = nullptr;  // luma, alpha and packed pixels; borrowed unless own
  TZelKernelBase* FUVKernel = nullptr;  // chroma
  uint8_t* FSca_Plane = nullptr;        // destination-sized scaled source alpha, owned
  int FSca_LineSize = 0;                // bytes, a multiple of 16
  TFilterBank FBank_Hy, FBank_Hu, FBank_Hv, FBank_Wy, FBank_Wu;
  const TFilterBank* FHv = nullptr;  // FBank_Hv, or FBank_Hu when the V plane has the U plane's line size
  uint8_t* FBuffer_mem = nullptr;    // owned block of every band's buffers
  std::vector<TBufferContext> Fbuffers;
  bool FEmpty = false;
  bool FInitialized = false;
  bool Falpha_lsb = false;  // packed 32-bit format whose alpha is its first byte
  TLayout FLayout = TLayout::None;
  TLineResampleProcs FProcs{};
  ESimdForm FSimdUpto = ESimdForm::AVX512;  // the best form the line routines may use
  EPixelFormat FSrcFormat = PFMT_NONE;      // formats of the first call
  EPixelFormat FDstFormat = PFMT_NONE;
  std::array<int32_t, 4> FBankLinesize{};  // source line sizes the height banks were built with
  int FUnit = 1;                           // pixels per packed unit (2 for packed 4:2:2)
  int FBpp = 0;                            // bytes per packed unit
  int FLumaL = 0, FLumaH = 255, FChromaL = 0, FChromaH = 255;
  int Fnb_slice = 0;
  int FBandCount = 0;  // bands asked for, 0 when the pool's workers decide
};

}  // namespace zel
