/*
 * Manages a record of up to four planes that either owns its memory or borrows it from a frame, a
 * subtitle or an image. Owned memory hangs on two block pointers kept apart from the plane
 * pointers, so planes can be shifted or borrowed without confusing what must be freed. The plane
 * size and pointer helpers turn the format description into geometry for copying, cropping and
 * deinterlacing. The colour fills meet in one RGB fill, which encodes an element per plane and
 * repeats it over the clipped rows. Fills and copies raise on records marked read-only, as mapped
 * FFmpeg data is.
 */
#include "picture/zel_picture_base.h"

#include "ffmpeg/constants.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "foundation/rtl/exception_fwd.h"
#include "picture/bgra_image.h"
#include "picture/pixel_layout.h"
#include "picture/plane_procs.h"
#include "picture/yuv_standard.h"

namespace zel {

namespace {

// Leaves room for the 16 spare bytes AllocBlock adds, so that sizes still fit the 32-bit
// buffer_size and line sizes.
constexpr int64_t kMaxBlock = INT32_MAX - 16;

// Rounds a non-negative x up to a multiple of n: Up(17, 16) is 32 and Up(16, 16) stays 16. n need
// not be a power of two.
int64_t Up(int64_t x, int64_t n) {
  return (x + n - 1) / n * n;
}
// Halves s times, rounding up, so that an odd last column or row still has its chroma sample:
// CeilShift(5, 1) is 3.
int CeilShift(int v, int s) {
  return (v + (1 << s) - 1) >> s;
}

// The result is null for a size out of range or when memory runs out, and is released with
// std::free. The contents are not cleared.
uint8_t* AllocBlock(int64_t bytes) {
  void* p = nullptr;
  if (bytes < 0 || bytes > kMaxBlock) return nullptr;
  // 16 bytes of slack let vector routines touch one register past the last pixel. Blocks start
  // on a cache line, as FFmpeg's frames do: planes whose lines are a multiple of 64 bytes then
  // never split a 32-byte load over two lines.
  if (posix_memalign(&p, 64, static_cast<size_t>(bytes) + 16) != 0) return nullptr;
  return static_cast<uint8_t*>(p);
}

// Unknown or unusable ratios become 0/1, as FFmpeg marks an unknown aspect ratio.
AVRational DoubleToRational(double d) {
  if (!std::isfinite(d) || d <= 0) return AVRational{0, 1};
  // The bound keeps numerator and denominator within the int fields of AVRational.
  return av_d2q(d, 0x7FFFFFFF);
}

EImageStructure StructureOf(const AVFrame& f) {
  if (!f.interlaced_frame) return IMAGESTRUCTURE_COMPLETE;
  return f.top_field_first ? IMAGESTRUCTURE_TOPFIELD : IMAGESTRUCTURE_BOTTOMFIELD;
}

double RatioOf(AVRational r) {
  // A zero on either side means the ratio is unknown and becomes 0.0, which also avoids the
  // division by zero.
  return (r.num != 0 && r.den != 0) ? static_cast<double>(r.num) / r.den : 0.0;
}

// Writes `count` copies of an element of e bytes.
void FillElements(uint8_t* row, int count, const uint8_t* elem, int e) {
  // Lets callers pass an empty or inverted range without checking it first.
  if (count <= 0) return;
  const TPlaneProcs& procs = PlaneProcs();
  uint32_t v = 0;
  // Reads at most the element's own bytes; for shorter elements the rest of v stays zero.
  std::memcpy(&v, elem, std::min(e, 4));
  switch (e) {
    case 1:
      std::memset(row, elem[0], static_cast<size_t>(count));
      break;
    case 2:
      // The 16-bit fill takes two elements in one 32-bit value: 0x1234 is passed as 0x12341234.
      procs.Fill16Proc(row, count, (v & 0xFFFF) | (v << 16));
      break;
    case 3:
      procs.Fill24Proc(row, count, v);
      break;
    case 4:
      procs.Fill32Proc(row, count, v);
      break;
    default:
      // Wider elements, the 6 and 8 bytes of 48- and 64-bit pixels, are copied one by one.
      for (int i = 0; i < count; ++i)
        std::memcpy(row + static_cast<size_t>(i) * e, elem, static_cast<size_t>(e));
  }
}

void PutSample(uint8_t* p, int bytes, uint32_t v, bool be) {
  if (bytes == 1) {
    p[0] = static_cast<uint8_t>(v);
  } else {
    // 0x1234 is stored as 12 34 when big-endian and as 34 12 otherwise. Any size but 1 is written
    // as two bytes.
    p[be ? 0 : 1] = static_cast<uint8_t>(v >> 8);
    p[be ? 1 : 0] = static_cast<uint8_t>(v);
  }
}

[[noreturn]] void Unsupported(int line) {
  // The line is the caller's, so the message points to the branch that could not handle the
  // format.
  RaiseAssertion("unsupported", __FILE__, line);
}

}  // namespace

TZelPictureBase::TZelPictureBase(TZelPictureBase&& o) noexcept {
  *this = std::move(o);
}

TZelPictureBase& TZelPictureBase::operator=(TZelPictureBase&& o) noexcept {
  // Without this test a self-move would free the pixels it is about to take over.
  if (this == &o) return *this;
  free(true);
  data = o.data;
  linesize = o.linesize;
  width = o.width;
  height = o.height;
  main_alpha = o.main_alpha;
  blend_mode = o.blend_mode;
  pixel_format = o.pixel_format;
  buffer_size = o.buffer_size;
  sample_aspect_ratio = o.sample_aspect_ratio;
  timestamp = o.timestamp;
  structure = o.structure;
  read_only = o.read_only;
  FBlock = o.FBlock;
  FAlphaBlock = o.FAlphaBlock;
  // The source must give up its blocks before init runs on it, since init frees whatever the
  // record still holds. The plane pointers taken above stay valid because the memory itself does
  // not move.
  o.FBlock = o.FAlphaBlock = nullptr;
  o.init();
  return *this;
}

TZelPictureBase::TZelPictureBase(const AVFrame& f) {
  // The frame's planes are borrowed, not referenced, so the frame must stay alive and unchanged in
  // layout while this record is used.
  for (int n = 0; n < 4; ++n) {
    data[n] = f.data[n];
    linesize[n] = f.linesize[n];
  }
  pixel_format = PixelFormatFromAv(f.format);
  width = f.width;
  height = f.height;
  main_alpha = 255;
  blend_mode = BM_ALPHAIGNORE;
  structure = StructureOf(f);
  sample_aspect_ratio = RatioOf(f.sample_aspect_ratio);
  read_only = true;
}

TZelPictureBase TZelPictureBase::View() const {
  // The block pointers are left out on purpose: the view frees nothing and is valid only while the
  // source keeps its memory. read_only is passed on, so a view of a writable picture can be
  // written through.
  TZelPictureBase v;
  v.data = data;
  v.linesize = linesize;
  v.width = width;
  v.height = height;
  v.main_alpha = main_alpha;
  v.blend_mode = blend_mode;
  v.pixel_format = pixel_format;
  v.buffer_size = buffer_size;
  v.sample_aspect_ratio = sample_aspect_ratio;
  v.timestamp = timestamp;
  v.structure = structure;
  v.read_only = read_only;
  return v;
}

void TZelPictureBase::init() {
  std::free(FBlock);
  std::free(FAlphaBlock);
  // Nulling the pointers makes a second call harmless. Borrowed planes are merely forgotten.
  FBlock = FAlphaBlock = nullptr;
  data = {};
  linesize = {};
  width = height = 0;
  // Opacity restarts at 0, not 255. A new allocation passes through here too, so whoever blends by
  // main_alpha has to set it afterwards.
  main_alpha = 0;
  blend_mode = BM_ALPHAIGNORE;
  pixel_format = PFMT_NONE;
  buffer_size = 0;
  sample_aspect_ratio = 0;
  timestamp = 0;
  structure = IMAGESTRUCTURE_COMPLETE;
  read_only = false;
}

void TZelPictureBase::free(bool cleanup) {
  std::free(FBlock);
  std::free(FAlphaBlock);
  FBlock = FAlphaBlock = nullptr;
  // A full cleanup also resets size, format, aspect, timing and blending. Without it only the
  // memory and what describes it go, and the caller overwrites the remaining fields, as
  // MapAvPicture does for size and format.
  if (cleanup) {
    init();
  } else {
    data = {};
    linesize = {};
    buffer_size = 0;
    read_only = false;
  }
}

bool TZelPictureBase::alloc(int w, int h, EPixelFormat pix_fmt, bool alloc_alpha, bool NoAlign) {
  // PFMT_NONE means keeping the record's current format.
  if (pix_fmt == PFMT_NONE) pix_fmt = pixel_format;
  // A zero size or unknown format counts as success but allocates nothing and leaves the record as
  // it was, so callers that need pixels test is_empty() as well.
  if (w == 0 || h == 0 || pix_fmt == PFMT_NONE) return true;
  if (w < 0 || h < 0 || w > MAX_PICTURE_SIDE || h > MAX_PICTURE_SIDE || pix_fmt >= PIXEL_FORMAT_COUNT)
    return false;
  // An owned block of the same size and format is kept, together with its old pixels and line
  // sizes.
  if (own_buffer() && width == w && height == h && pixel_format == pix_fmt) return true;
  init();  // releases an owned block instead of leaking it
  // Must come after init, which clears the format, and before infos(), which looks it up.
  pixel_format = pix_fmt;
  const TPixelFormatInformation& info = infos();
  // Lines are padded to 16 bytes unless the caller wants them tight: 50 BGRA pixels take 200
  // bytes, padded to 208.
  auto align = [&](int64_t x) { return NoAlign ? x : Up(x, 16); };
  const int bps = std::max(BytesPerSample(info), 1);
  const int xs = info.x_chroma_shift, ys = info.y_chroma_shift;
  // If a later step fails, the size and format set here remain while the plane pointers are null.
  width = w;
  height = h;
  int64_t total = 0;
  switch (info.pixel_type) {
    case PT_PLANAR: {
      if (info.nb_planes != 2 && info.nb_planes != 3) return false;
      const int64_t ls0 = align(int64_t{w} * bps);
      // The height is rounded to whole chroma rows. For 8-bit 4:2:0 at 50 x 5, luma lines take 64
      // bytes and H is 6, giving 384 bytes; chroma lines of 25 samples take 32 bytes over 3 rows,
      // 96 per plane. The total is 576.
      const int64_t H = Up(h, int64_t{1} << ys);
      const int64_t cw = CeilShift(w, xs);
      // Two-plane formats interleave both chroma components in plane 1.
      const int64_t ls1 = align(cw * bps * (info.nb_planes == 2 ? 2 : 1));
      const int64_t size0 = ls0 * H, size1 = (H >> ys) * ls1;
      total = size0 + size1 * (info.nb_planes - 1);
      if (total > kMaxBlock) return false;
      FBlock = AllocBlock(total);
      if (!FBlock) return false;
      data[0] = FBlock;
      linesize[0] = static_cast<int32_t>(ls0);
      linesize[1] = static_cast<int32_t>(ls1);
      if (info.nb_planes == 3) {
        // Plane 2 lies before plane 1 in the block: in a 50 x 5 picture with 4:2:0 chroma, at
        // offset 384 and plane 1 at 480. Code must go by the pointers and not assume that planes
        // follow each other by index.
        data[2] = FBlock + size0;
        data[1] = data[2] + size1;
        linesize[2] = static_cast<int32_t>(ls1);
      } else {
        data[1] = FBlock + size0;
      }
      break;
    }
    case PT_PACKED: {
      // The width is rounded up to a whole pixel group: 5 pixels of 16-bit 4:2:2 take 6 * 16 / 8 =
      // 12 bytes, 16 when aligned. An odd height gets one spare line.
      const int64_t ls0 = align((Up(w, int64_t{1} << xs) * info.bpp + 7) / 8);
      total = ls0 * Up(h, 2);
      if (total > kMaxBlock) return false;
      FBlock = AllocBlock(total);
      if (!FBlock) return false;
      data[0] = FBlock;
      linesize[0] = static_cast<int32_t>(ls0);
      break;
    }
    case PT_PALETTE: {
      const int64_t ls0 = align((int64_t{info.bpp} * w + 7) / 8);
      // Four bytes per palette entry: 8 index bits give 1 << 10 = 1024 bytes. The palette follows
      // the index lines in the same block, and its line size is its full length.
      const int64_t pal = int64_t{1} << (info.cbits + 2);
      total = ls0 * h + pal;
      if (total > kMaxBlock) return false;
      FBlock = AllocBlock(total);
      if (!FBlock) return false;
      data[0] = FBlock;
      data[1] = FBlock + ls0 * h;
      linesize[0] = static_cast<int32_t>(ls0);
      linesize[1] = static_cast<int32_t>(pal);
      break;
    }
    // Hardware surfaces have no memory that could be allocated here.
    case PT_HW:
      return false;
  }
  buffer_size = static_cast<int32_t>(total);
  // A separate alpha plane suits planar formats whose description puts alpha in plane 3, and
  // packed formats of up to three channels. Packed formats with four channels keep alpha inside
  // the pixel.
  const bool alphaFits = (info.pixel_type == PT_PLANAR && info.cpos[3] == 3) ||
                         (info.pixel_type == PT_PACKED && info.nb_channels >= 1 && info.nb_channels <= 3);
  if (alloc_alpha && alphaFits) {
    // Alpha lines are padded to 16 bytes even when NoAlign asks for tight colour lines.
    const int64_t ls3 = Up(int64_t{w} * bps, 16);
    FAlphaBlock = AllocBlock(ls3 * h);
    // Failing to get the alpha plane does not fail the call: the picture is usable without it, so
    // callers that need alpha check has_alpha_plane().
    if (FAlphaBlock) {
      data[3] = FAlphaBlock;
      linesize[3] = static_cast<int32_t>(ls3);
    }
  }
  return true;
}

bool TZelPictureBase::alloc_buffer(int alinesize, int aheight) {
  init();
  // The product is checked in 64 bits here, which keeps the plain int multiplication for
  // buffer_size below from overflowing.
  if (alinesize <= 0 || aheight <= 0 || int64_t{alinesize} * aheight > kMaxBlock) return false;
  FBlock = AllocBlock(int64_t{alinesize} * aheight);
  if (!FBlock) return false;
  // Only a raw block with a line size and height is set up; width stays 0 and the format
  // PFMT_NONE.
  data[0] = FBlock;
  linesize[0] = alinesize;
  buffer_size = alinesize * aheight;
  height = aheight;
  return true;
}

int TZelPictureBase::plane_width(int n) const {
  // An absent plane has width 0, and its height and byte count are 0 likewise, so loops over all
  // four planes pass it by.
  if (n < 0 || n > 3 || linesize[n] == 0 || !data[n]) return 0;
  const TPixelFormatInformation& info = infos();
  if (info.pixel_type == PT_PALETTE && n == 1) return 1 << info.cbits;  // palette entries
  // Counts chroma positions, not bytes: a 5 pixel wide NV12 line has 3 of them, each a pair of
  // samples.
  if ((n == 1 || n == 2) && info.pixel_type == PT_PLANAR) return CeilShift(width, info.x_chroma_shift);
  return width;
}

int TZelPictureBase::plane_height(int n) const {
  if (n < 0 || n > 3 || linesize[n] == 0 || !data[n]) return 0;
  const TPixelFormatInformation& info = infos();
  // The palette is treated as a single row of entries.
  if (info.pixel_type == PT_PALETTE && n == 1) return 1;
  if ((n == 1 || n == 2) && info.pixel_type == PT_PLANAR) return CeilShift(height, info.y_chroma_shift);
  return height;
}

int TZelPictureBase::plane_bytes(int n) const {
  int samples = plane_width(n);
  // Stops before the format is consulted when the plane does not exist.
  if (samples == 0) return 0;
  const TPixelFormatInformation& info = infos();
  const int bps = std::max(BytesPerSample(info), 1);
  int64_t bytes;
  if (n == 3)
    bytes = int64_t{samples} * bps;
  else if (info.pixel_type == PT_PALETTE)
    bytes = n == 0 ? samples : int64_t{samples} * 4;
  else if (info.pixel_type == PT_PACKED)
    bytes = (Up(samples, int64_t{1} << info.x_chroma_shift) * info.bpp + 7) / 8;
  else if (info.pixel_type == PT_PLANAR)
    bytes = int64_t{samples} * bps * ((n == 1 && info.nb_planes == 2) ? 2 : 1);
  else
    return 0;
  // Palette planes of mapped frames may state a short line size; the palette is one block.
  if (info.pixel_type == PT_PALETTE && n == 1) return static_cast<int>(bytes);
  // Never more than one line holds, whatever the format suggests. The line size may be negative
  // for pictures stored bottom-up, hence abs. Index planes are counted at one byte per pixel
  // above, and this limit shortens them when their lines are packed tighter.
  return static_cast<int>(std::min<int64_t>(bytes, std::abs(linesize[n])));
}

uint8_t* TZelPictureBase::plane_pointer(int n, int x, int y) const {
  // x and y are picture coordinates for all planes; chroma planes scale them down here. The
  // position is not checked against the picture's size.
  if (n < 0 || n > 3 || !data[n]) return nullptr;
  const TPixelFormatInformation& info = infos();
  const int bps = std::max(BytesPerSample(info), 1);
  // Pointer-sized arithmetic keeps y * ls from overflowing an int and works for negative line
  // sizes too.
  const ptrdiff_t ls = linesize[n];
  if (n == 0) {
    // For pixels smaller than a byte this is the byte that holds the pixel: at 4 bits per pixel, x
    // = 5 gives byte 2.
    if (info.nb_planes == 1 || info.pixel_type != PT_PLANAR)
      return data[0] + y * ls + static_cast<ptrdiff_t>(x) * info.bpp / 8;
    return data[0] + y * ls + static_cast<ptrdiff_t>(x) * bps;
  }
  if (n == 3) return data[3] + y * ls + static_cast<ptrdiff_t>(x) * bps;
  // With interleaved chroma each position is two samples wide. In NV12, (5, 3) leads to pair 2 of
  // chroma row 1, 4 bytes into that row.
  const int pairs = (info.pixel_type == PT_PLANAR && info.nb_planes == 2) ? 2 : 1;
  return data[n] + (y >> info.y_chroma_shift) * ls +
         static_cast<ptrdiff_t>(x >> info.x_chroma_shift) * bps * pairs;
}

TRect TZelPictureBase::UVRect(const TRect& r) const {
  const TPixelFormatInformation& info = infos();
  // All four edges round down, so with a shift of 1 the columns 1 to 5 become 0 to 2. FillRGB
  // works out its own chroma range, which rounds up at the picture's far edges.
  return TRect{r.Left >> info.x_chroma_shift, r.Top >> info.y_chroma_shift, r.Right >> info.x_chroma_shift,
               r.Bottom >> info.y_chroma_shift};
}

void TZelPictureBase::PixelOffset(int X, int Y) {
  const TPixelFormatInformation& info = infos();
  switch (info.pixel_type) {
    case PT_PLANAR:
      // Only the plane pointers move; the owned block keeps its start, so it can still be freed.
      // Offsets should be multiples of the chroma block: at X = 3 with a shift of 1, luma starts
      // at column 3 but chroma at sample 1, which belongs to columns 2 and 3.
      for (int n = 0; n < 3; ++n)
        if (data[n]) data[n] = plane_pointer(n, X, Y);
      break;
    case PT_PACKED:
    case PT_PALETTE:
      if (data[0])
        data[0] += static_cast<ptrdiff_t>(Y) * linesize[0] + static_cast<ptrdiff_t>(X) * info.bpp / 8;
      break;
    case PT_HW:
      // Returns at once, so plane 3 is not moved either.
      return;
  }
  if (data[3]) data[3] = plane_pointer(3, X, Y);
}

void TZelPictureBase::ShrinkToRect(const TRect& R) {
  TRect r = IntersectRect(R, BoundsRect());
  PixelOffset(r.Left, r.Top);
  width = std::min(width, r.Width());
  height = std::min(height, r.Height());
}

double TZelPictureBase::display_aspect_ratio() const {
  // 720 x 576 with a pixel aspect of 16/15 gives 768 / 576, or 4:3. An unknown pixel aspect of 0
  // yields 0.
  return height == 0 ? 0.0 : width * sample_aspect_ratio / height;
}

void TZelPictureBase::set_display_aspect_ratio(double aspect) {
  // The inverse of the method above: 4:3 on 720 x 576 stores 1.0667. A picture without size gets
  // 0, meaning unknown.
  sample_aspect_ratio = (width == 0 || height == 0) ? 0.0 : aspect * height / width;
}

std::string TZelPictureBase::ToString() const {
  std::string s = fmt::format("{}x{} - {}", width, height, infos().name);
  if (has_alpha_plane()) s += " + Alpha plane";
  return s;
}

void TZelPictureBase::CheckWritable() const {
  if (read_only) RaiseAssertion("picture is read-only", __FILE__, __LINE__);
}

void TZelPictureBase::copy_extras(const TZelPictureBase& src) {
  // Size, format, planes and read_only are left alone, so this can be applied after converting
  // into a different format.
  main_alpha = src.main_alpha;
  blend_mode = src.blend_mode;
  sample_aspect_ratio = src.sample_aspect_ratio;
  timestamp = src.timestamp;
  structure = src.structure;
}

bool TZelPictureBase::copy(const TZelPictureBase& src) {
  if (&src == this) return true;
  // A picture of another shape gets a new block, and releasing the old record clears read_only.
  // With a matching shape the pixels go into the present planes, borrowed ones included, and a
  // read-only record raises in the check below.
  if (is_different(src)) {
    free(true);
    if (!alloc(src.width, src.height, src.pixel_format, src.has_alpha_plane(), false)) return false;
  }
  CheckWritable();
  for (int n = 0; n < 4; ++n) {
    if (!data[n] || !src.data[n]) continue;
    // The two sides may have different line padding, so only the bytes that both lines hold are
    // copied.
    const int bytes = std::min(plane_bytes(n), src.plane_bytes(n));
    const int rows = std::min(plane_height(n), src.plane_height(n));
    for (int y = 0; y < rows; ++y)
      std::memcpy(data[n] + static_cast<ptrdiff_t>(y) * linesize[n],
                  src.data[n] + static_cast<ptrdiff_t>(y) * src.linesize[n], static_cast<size_t>(bytes));
  }
  copy_extras(src);
  return true;
}

bool TZelPictureBase::CopyAvPicture(const uint8_t* const src_data[4], const int src_linesize[4], int pix_fmt,
                                    int w, int h) {
  const EPixelFormat fmt = PixelFormatFromAv(pix_fmt);
  if (fmt == PFMT_NONE || w <= 0 || h <= 0) return false;
  // A plane 3 in the source asks for an alpha plane, which alloc grants only where the format can
  // have one. The test for emptiness is needed because alloc may succeed without allocating.
  if (!alloc(w, h, fmt, src_data[3] != nullptr, false) || is_empty()) return false;
  CheckWritable();
  const bool palette = infos().pixel_type == PT_PALETTE;
  for (int n = 0; n < 4; ++n) {
    if (!data[n] || !src_data[n]) continue;
    if (palette && n == 1) {
      // The palette is copied as one block of 4 bytes per entry, 1024 for 256 colours, regardless
      // of the line size the source states for it.
      std::memcpy(data[1], src_data[1], static_cast<size_t>(plane_bytes(1)));
      continue;
    }
    // The absolute value limits the count for bottom-up sources, while the signed line size below
    // still steps through their rows in the right order.
    const int bytes = std::min(plane_bytes(n), std::abs(src_linesize[n]));
    for (int y = 0; y < plane_height(n); ++y)
      std::memcpy(data[n] + static_cast<ptrdiff_t>(y) * linesize[n],
                  src_data[n] + static_cast<ptrdiff_t>(y) * src_linesize[n], static_cast<size_t>(bytes));
  }
  return true;
}

bool TZelPictureBase::CopyAvFrame(const AVFrame& src) {
  const uint8_t* planes[4] = {src.data[0], src.data[1], src.data[2], src.data[3]};
  if (!CopyAvPicture(planes, src.linesize, src.format, src.width, src.height)) return false;
  // Set explicitly because alloc resets these fields when it takes a new block but keeps the old
  // values when it reuses one.
  main_alpha = 255;
  blend_mode = BM_ALPHAIGNORE;
  structure = StructureOf(src);
  sample_aspect_ratio = RatioOf(src.sample_aspect_ratio);
  return true;
}

bool TZelPictureBase::copy_alphamap(const uint8_t* Map, int pix_inc) {
  // The map holds one value per pixel, pix_inc bytes apart, with no padding between rows; Map runs
  // on from one row to the next.
  if (!Map) return false;
  CheckWritable();
  const TPixelFormatInformation& info = infos();
  if (info.pixel_type == PT_PLANAR) {
    if (!data[3]) return false;
    for (int y = 0; y < height; ++y) {
      uint8_t* d = data[3] + static_cast<ptrdiff_t>(y) * linesize[3];
      if (pix_inc == 1) {
        // Adjacent values are copied a row at a time; wider steps pick out one byte per pixel,
        // such as the alpha of a 4-byte pixel when pix_inc is 4.
        std::memcpy(d, Map, static_cast<size_t>(width));
        Map += width;
      } else {
        for (int x = 0; x < width; ++x, Map += pix_inc) d[x] = *Map;
      }
    }
    return true;
  }
  if (info.pixel_type == PT_PACKED) {
    // Into the alpha component where the pixel has one, widened to its depth.
    const TPixelLayout& layout = PixelLayout(pixel_format);
    // Refuses pixels without an alpha component and those whose components do not sit on whole
    // bytes.
    if (!layout.has(3) || layout.bitstream()) return false;
    const int depth = layout.comp[3].depth;
    for (int y = 0; y < height; ++y) {
      uint8_t* d = data[0] + static_cast<ptrdiff_t>(y) * linesize[0];
      for (int x = 0; x < width; ++x, Map += pix_inc) WriteSample(layout, 3, d, x, NarrowFrom8(*Map, depth));
    }
    return true;
  }
  // Palette and hardware formats have no place to put per-pixel alpha.
  return false;
}

void TZelPictureBase::MapAvPicture(uint8_t* const src_data[4], const int src_linesize[4], int W, int H,
                                   EPixelFormat Pfmt) {
  // Memory owned so far is released. Timestamp, aspect and structure survive this call, so a
  // caller reusing a record sets them itself, as the subtitle mapping does.
  free(false);
  for (int n = 0; n < 4; ++n) {
    data[n] = src_data[n];
    linesize[n] = src_linesize[n];
  }
  width = W;
  height = H;
  pixel_format = Pfmt;
  main_alpha = 255;
  blend_mode = BM_ALPHAOVER;
  // Must follow the release above, which clears the flag. It makes later fills and copies into the
  // borrowed planes raise.
  read_only = true;
}

void TZelPictureBase::MapAvPicture(uint8_t* const src_data[4], const int src_linesize[4], int W, int H,
                                   int av_pix_fmt) {
  MapAvPicture(src_data, src_linesize, W, H, PixelFormatFromAv(av_pix_fmt));
}

bool TZelPictureBase::MapAvSubtitleRect(const AVSubtitleRect& r, double Ts) {
  if (r.type != SUBTITLE_BITMAP || r.w < 0 || r.h < 0 || r.w > MAX_PICTURE_SIDE || r.h > MAX_PICTURE_SIDE)
    return false;
  EPixelFormat fmt;
  // The colour count selects the index format. Other counts return before anything is mapped, so
  // the record is unchanged.
  switch (r.nb_colors) {
    case 4:
      fmt = PFMT_PAL2;
      break;
    case 16:
      fmt = PFMT_PAL4;
      break;
    case 256:
      fmt = PFMT_PAL8;
      break;
    default:
      return false;
  }
  MapAvPicture(r.data, r.linesize, r.w, r.h, fmt);
  // One byte per index, without line padding; the side limits were checked above.
  buffer_size = r.w * r.h;
  sample_aspect_ratio = 0;
  timestamp = Ts;
  structure = IMAGESTRUCTURE_COMPLETE;
  return true;
}

void TZelPictureBase::MapToAVFrame(AVFrame& Dst) const {
  // The frame only points at these planes and receives no buffer reference, so this record must
  // outlive its use.
  for (int n = 0; n < 4; ++n) {
    Dst.data[n] = data[n];
    Dst.linesize[n] = linesize[n];
  }
  Dst.format = ff_pixfmt();
  Dst.width = width;
  Dst.height = height;
  // Either field order counts as interlaced; the next line tells which field comes first.
  Dst.interlaced_frame = structure != IMAGESTRUCTURE_COMPLETE;
  Dst.top_field_first = structure == IMAGESTRUCTURE_TOPFIELD;
  Dst.sample_aspect_ratio = DoubleToRational(sample_aspect_ratio);
}

void TZelPictureBase::MapImage(TBgraImage& image) {
  free(true);
  // The record points into the image and is not marked read-only, so fills and conversions write
  // directly to its pixels. The image must outlive the mapping and keep its buffer.
  data[0] = image.Bits();
  linesize[0] = image.Stride();
  width = image.Width();
  height = image.Height();
  pixel_format = PFMT_BGRA32;
  main_alpha = image.MasterAlpha;
  // The image's draw mode decides how the record blends. RenderTo draws nothing for the
  // BM_ALPHAPLUS that dmCustom becomes.
  switch (image.DrawMode) {
    case dmBlend:
      blend_mode = BM_ALPHAOVER;
      break;
    case dmCustom:
      blend_mode = BM_ALPHAPLUS;
      break;
    case dmTransparent:
      blend_mode = BM_ALPHAMASTER;
      break;
    default:
      blend_mode = BM_ALPHAIGNORE;
  }
}

TBgraImage TZelPictureBase::ToImage() const {
  TBgraImage image;
  // Another format, an empty picture and a failed allocation all give an empty image; the caller
  // has to tell them apart.
  if (pixel_format != PFMT_BGRA32 || is_empty() || !image.SetSize(width, height)) return image;
  image.MasterAlpha = main_alpha;
  // Reverses the mapping in MapImage for two modes; all others, BM_ALPHAPLUS included, come out as
  // dmOpaque.
  image.DrawMode =
      blend_mode == BM_ALPHAMASTER ? dmTransparent : (blend_mode == BM_ALPHAOVER ? dmBlend : dmOpaque);
  for (int y = 0; y < height; ++y)
    std::memcpy(image.ScanLine(y), data[0] + static_cast<ptrdiff_t>(y) * linesize[0],
                static_cast<size_t>(width) * 4);
  return image;
}

// ---- fills ------------------------------------------------------------------------------

void TZelPictureBase::FillRGB(const TRect& fill_rect, uint8_t R, uint8_t G, uint8_t B, uint8_t A) {
  const TRect r = IntersectRect(fill_rect, BoundsRect());
  // Tested before the write check, so filling nothing on a read-only picture does not raise.
  if (r.IsEmpty() || is_empty()) return;
  CheckWritable();
  const TPixelFormatInformation& info = infos();
  const int bps = std::max(BytesPerSample(info), 1);
  const int xs = info.x_chroma_shift, ys = info.y_chroma_shift;

  // Rows of plane n inside a rectangle of that plane's samples, each filled with `elem`.
  auto fillRows = [&](int n, int x0, int x1, int y0, int y1, const uint8_t* elem, int e) {
    // Horizontal positions count elements of e bytes, not pixels: for 4:2:2 an element is a 4-byte
    // pair.
    for (int y = y0; y < y1; ++y)
      FillElements(data[n] + static_cast<ptrdiff_t>(y) * linesize[n] + static_cast<ptrdiff_t>(x0) * e,
                   x1 - x0, elem, e);
  };
  // Widens an 8-bit value to the plane's depth. At 16 bits, multiplying by 257 maps 255 to 65535;
  // at 10 bits, shifting by 2 turns 235 into 940.
  auto sampleElem = [&](uint8_t v8, uint8_t* elem) {
    uint32_t v =
        bps == 1 ? v8 : (info.cbits >= 16 ? v8 * 257u : static_cast<uint32_t>(v8) << (info.cbits - 8));
    PutSample(elem, bps, v, info.be);
  };
  // Chroma covers every block the rectangle touches at the picture's right and bottom edge.
  const int cx0 = r.Left >> xs, cx1 = r.Right == width ? CeilShift(width, xs) : (r.Right >> xs);
  const int cy0 = r.Top >> ys, cy1 = r.Bottom == height ? CeilShift(height, ys) : (r.Bottom >> ys);
  auto fillAlphaPlane = [&]() {
    if (!data[3]) return;
    uint8_t elem[2];
    sampleElem(A, elem);
    fillRows(3, r.Left, r.Right, r.Top, r.Bottom, elem, bps);
  };

  switch (info.color_space) {
    case CS_NONE:
      // Formats without a colour space are left unfilled and raise nothing.
      return;
    case CS_RGB: {
      if (info.pixel_type == PT_PLANAR) {  // GBRP: components by plane
        const uint8_t comp[3] = {R, G, B};
        for (int c = 0; c < 3; ++c) {
          uint8_t elem[2];
          sampleElem(comp[c], elem);
          // For planar formats cpos holds the plane index, whereas for packed ones below it is a
          // bit offset within the pixel.
          fillRows(info.cpos[c], r.Left, r.Right, r.Top, r.Bottom, elem, bps);
        }
        fillAlphaPlane();
        return;
      }
      if (info.pixel_type != PT_PACKED) Unsupported(__LINE__);
      // Formats of 16 bits or less are built from the component in the top bits down.
      const bool bgr = BlueAboveRed(pixel_format);
      // first is the component in the higher bits, so one formula serves both component orders.
      const uint8_t first = bgr ? B : R, last = bgr ? R : B;
      uint8_t elem[8] = {};
      int e = info.bpp / 8;
      if (info.bpp == 4 || (info.bpp == 8 && info.cbits == 2)) {
        // One bit, two bits of green, one bit: first = 255, G = 128, last = 0 gives 8 | 4 | 0 =
        // 12.
        const uint8_t v = static_cast<uint8_t>(((first >> 7) << 3) | ((G >> 6) << 1) | (last >> 7));
        if (info.bpp == 8) {
          elem[0] = v;
        } else {  // two pixels per byte: every byte that holds a pixel of the rectangle
          // Both halves of the byte get the same colour, so the order of the two pixels does not
          // matter. A neighbour sharing the first or last byte is painted too.
          const uint8_t both = static_cast<uint8_t>(v | (v << 4));
          for (int y = r.Top; y < r.Bottom; ++y)
            std::memset(data[0] + static_cast<ptrdiff_t>(y) * linesize[0] + r.Left / 2, both,
                        static_cast<size_t>((r.Right - 1) / 2 - r.Left / 2 + 1));
          fillAlphaPlane();
          return;
        }
      } else if (info.bpp == 8) {  // (msb) 2 bits of blue (BGR8) or red (RGB8), 3 of green, 3 of the other
        elem[0] = bgr ? static_cast<uint8_t>(((B >> 6) << 6) | ((G >> 5) << 3) | (R >> 5))
                      : static_cast<uint8_t>(((R >> 6) << 6) | ((G >> 5) << 3) | (B >> 5));
      } else if (info.bpp == 16) {
        // cbits tells the 16-bit layouts apart by their widest component. For 5-6-5, first = 255,
        // G = 128, last = 0 gives 0xF800 | 0x0400 = 0xFC00. Only the 4-bit layout stores alpha.
        uint32_t v;
        if (info.cbits == 6)
          v = ((first >> 3) << 11) | ((G >> 2) << 5) | (last >> 3);
        else if (info.cbits == 5)
          v = ((first >> 3) << 10) | ((G >> 3) << 5) | (last >> 3);
        else
          v = ((A >> 4) << 12) | ((first >> 4) << 8) | ((G >> 4) << 4) | (last >> 4);
        PutSample(elem, 2, v, info.be);
      } else if (info.bpp == 24 || info.bpp == 32 || info.bpp == 48 || info.bpp == 64) {
        const int cb = info.cbits / 8;  // bytes per component
        const uint8_t comp[4] = {R, G, B, A};
        for (int c = 0; c < 4; ++c) {
          // 255 marks a component the format lacks; its bytes, if any, stay 0 from the
          // initialiser.
          if (info.cpos[c] == 255) continue;
          PutSample(elem + info.cpos[c] / 8, cb, cb == 1 ? comp[c] : comp[c] * 257u, info.be);
        }
      } else {
        Unsupported(__LINE__);
      }
      fillRows(0, r.Left, r.Right, r.Top, r.Bottom, elem, e);
      fillAlphaPlane();
      return;
    }
    case CS_GRAY: {
      uint8_t Y, U, V;
      RGBToYUV(R, G, B, Y, U, V, false);
      // Luma in both bytes serves 16-bit gray in either byte order: 0x80 becomes 0x8080, which is
      // 0x80 * 257. With two channels the second byte is replaced by alpha.
      uint8_t elem[2] = {Y, Y};
      if (info.bpp == 8)
        fillRows(0, r.Left, r.Right, r.Top, r.Bottom, elem, 1);
      else if (info.bpp == 16 && info.nb_channels == 2)
        elem[1] = A, fillRows(0, r.Left, r.Right, r.Top, r.Bottom, elem, 2);
      else if (info.bpp == 16)
        fillRows(0, r.Left, r.Right, r.Top, r.Bottom, elem, 2);
      else
        Unsupported(__LINE__);
      fillAlphaPlane();
      return;
    }
    case CS_YUV:
    case CS_YUVJ: {
      uint8_t Y, U, V;
      RGBToYUV(R, G, B, Y, U, V, info.color_space == CS_YUVJ);
      if (info.pixel_type == PT_PLANAR && info.nb_planes == 3) {
        uint8_t ey[2], eu[2], ev[2];
        // Each plane gets its own element, widened to the format's depth; the chroma planes use
        // the reduced ranges worked out above.
        sampleElem(Y, ey), sampleElem(U, eu), sampleElem(V, ev);
        fillRows(0, r.Left, r.Right, r.Top, r.Bottom, ey, bps);
        fillRows(1, cx0, cx1, cy0, cy1, eu, bps);
        fillRows(2, cx0, cx1, cy0, cy1, ev, bps);
      } else if (info.pixel_type == PT_PLANAR && info.nb_planes == 2) {
        const bool vu = pixel_format == PFMT_NV21;
        uint8_t ey[1] = {Y}, euv[2] = {vu ? V : U, vu ? U : V};
        fillRows(0, r.Left, r.Right, r.Top, r.Bottom, ey, 1);
        fillRows(1, cx0, cx1, cy0, cy1, euv, 2);
      } else if (info.pixel_type == PT_PACKED && info.bpp == 32) {  // AYUV
        // Component 1 is V and component 2 is U in the cpos of packed YUV formats, hence the order
        // here.
        const uint8_t comp[4] = {Y, V, U, A};
        uint8_t elem[4];
        for (int c = 0; c < 4; ++c) elem[info.cpos[c] / 8] = comp[c];
        fillRows(0, r.Left, r.Right, r.Top, r.Bottom, elem, 4);
      } else if (info.pixel_type == PT_PACKED && info.bpp == 16) {  // 4:2:2 pairs of pixels
        uint8_t elem[4];
        elem[info.cpos[1] / 8] = V;
        elem[info.cpos[2] / 8] = U;
        elem[info.cpos[0] / 8] = Y;
        // The two lumas are two bytes apart, so flipping that bit finds the other one: byte 0
        // pairs with 2, byte 1 with 3.
        elem[(info.cpos[0] / 8) ^ 2] = Y;  // the pair's second luma
        // Horizontally this fills whole pairs, vertically single lines. A rectangle starting at
        // pixel 3 therefore also paints pixel 2, and an odd last column is covered by its complete
        // pair.
        fillRows(0, cx0, cx1, r.Top, r.Bottom, elem, 4);
      } else {
        Unsupported(__LINE__);
      }
      fillAlphaPlane();
      return;
    }
  }
}

void TZelPictureBase::FillColor(const TRect& fill_rect, TColor color, uint8_t A) {
  // ColorToRGB yields red in the lowest byte, the opposite order to TColor32, where red sits above
  // green and blue.
  const TColor c = ColorToRGB(color);
  FillRGB(fill_rect, c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, A);
}

void TZelPictureBase::FillColor32(const TRect& fill_rect, TColor32 c) {
  // Alpha is the top byte: 0x80FF0000 fills red with alpha 128.
  FillRGB(fill_rect, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, c >> 24);
}

void TZelPictureBase::FillYUV(const TRect& fill_rect, uint8_t Y, uint8_t U, uint8_t V, uint8_t A,
                              bool full_scale) {
  uint8_t R, G, B;
  // The colour passes through 8-bit RGB and is encoded again for the picture's own format. This
  // lets full-range values fill a studio-range picture, but stored YUV samples may differ a little
  // from the arguments.
  YUVToRGB(Y, U, V, R, G, B, full_scale);
  FillRGB(fill_rect, R, G, B, A);
}

void TZelPictureBase::FillAlpha(const TRect& fill_rect, uint8_t Alpha) {
  const TRect r = IntersectRect(fill_rect, BoundsRect());
  if (r.IsEmpty() || is_empty()) return;
  const TPixelFormatInformation& info = infos();
  if (info.pixel_type == PT_PACKED && info.bpp == 32) {
    CheckWritable();
    // In the two listed formats alpha is the last byte of the pixel; other 32-bit packed formats
    // are written at byte 0.
    const int offset = (pixel_format == PFMT_RGBA32 || pixel_format == PFMT_BGRA32) ? 3 : 0;
    for (int y = r.Top; y < r.Bottom; ++y)
      PlaneProcs().SetAlphaProc(plane_pointer(0, r.Left, y), r.Width(), offset, Alpha);
  } else if (data[3]) {
    // Checked within each branch, so a picture with nowhere to store alpha returns quietly even
    // when read-only.
    CheckWritable();
    const int bps = std::max(BytesPerSample(info), 1);
    for (int y = r.Top; y < r.Bottom; ++y)
      std::memset(plane_pointer(3, r.Left, y), Alpha, static_cast<size_t>(r.Width()) * bps);
  }
}

void TZelPictureBase::FillPaddingRGB(const TRect& pad_rect, uint8_t R, uint8_t G, uint8_t B, uint8_t A) {
  const TRect inner = IntersectRect(pad_rect, BoundsRect());
  // If the inner rectangle misses the picture, everything is padding.
  if (inner.IsEmpty()) {
    FillRGB(R, G, B, A);
    return;
  }
  FillRGB(TRect{0, 0, width, inner.Top}, R, G, B, A);
  FillRGB(TRect{0, inner.Bottom, width, height}, R, G, B, A);
  FillRGB(TRect{0, inner.Top, inner.Left, inner.Bottom}, R, G, B, A);
  FillRGB(TRect{inner.Right, inner.Top, width, inner.Bottom}, R, G, B, A);
}

void TZelPictureBase::FillPaddingColor(const TRect& pad_rect, TColor color, uint8_t A) {
  const TColor c = ColorToRGB(color);
  FillPaddingRGB(pad_rect, c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, A);
}

void TZelPictureBase::FillPaddingColor32(const TRect& pad_rect, TColor32 c) {
  FillPaddingRGB(pad_rect, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, c >> 24);
}

void TZelPictureBase::FillPaddingYUV(const TRect& pad_rect, uint8_t Y, uint8_t U, uint8_t V, uint8_t A,
                                     bool full_scale) {
  uint8_t R, G, B;
  // Converted once here, so all four bands get exactly the same colour.
  YUVToRGB(Y, U, V, R, G, B, full_scale);
  FillPaddingRGB(pad_rect, R, G, B, A);
}

bool DeinterlacePicture(const TZelPictureBase& Src, const TZelPictureBase& Dst) {
  const EPixelFormat f = Src.pixel_format;
  // These range tests depend on the order of the EPixelFormat values: a format inserted between
  // the named ends would be accepted as well.
  const bool accepted = (f >= PFMT_YUV420P && f <= PFMT_YUV440P) ||
                        (f >= PFMT_YUVJ420P && f <= PFMT_YUVJ440P) || f == PFMT_GRAY8;
  if (!accepted || Src.is_different(Dst) || Src.is_empty() || Dst.is_empty()) return false;
  // Dst is a const reference, but its planes are written through their pointers, so the flag has
  // to be checked by hand.
  if (Dst.read_only) RaiseAssertion("picture is read-only", __FILE__, __LINE__);
  const bool studio = Src.infos().color_space == CS_YUV;
  for (int n = 0; n < 4; ++n) {
    if (!Src.data[n] || !Dst.data[n]) continue;
    const bool chroma = n == 1 || n == 2;
    // Limits for the filter's output: in studio range 16 to 235 for luma and 16 to 239 for chroma,
    // otherwise the full 0 to 255. Gray counts as full range here.
    const int lo = studio ? 16 : 0, hi = studio ? (chroma ? 239 : 235) : 255;
    DeinterlacePlane(Src.data[n], Src.linesize[n], Dst.data[n], Dst.linesize[n], Src.plane_width(n),
                     Src.plane_height(n), lo, hi);
  }
  return true;
}

}  // namespace zel
