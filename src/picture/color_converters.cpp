/*
 * Finds a colour converter for a pair of pixel formats and runs it over a band of lines. One
 * process-wide list, guarded by a mutex, holds descriptors of the converter classes; a request
 * walks it in order and builds an object from the first class that claims the pair. The object's
 * Convert then clips the band and hands it to the routine stored in FConvert.
 */
#include "picture/color_converters.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "foundation/rtl/exception_fwd.h"
#include "picture/palette_to_yuv_converter.h"
#include "picture/rgb_to_rgb_converter.h"
#include "picture/rgb_to_yuv_table.h"
#include "picture/yuv_to_rgb_table.h"
#include "picture/yuv_to_yuv_converter.h"
#include "picture/zel_picture_base.h"

namespace zel {

namespace {

struct TRegistry {
  std::mutex lock;
  std::vector<const TColorConverterClass*> list;
  TRegistry() {
    // Registration order decides between classes whose claims overlap.
    list.push_back(&TYUVToRGBTable::Class());
    list.push_back(&TPaletteToYUVConverter::Class());
    list.push_back(&TRGBToYUVTable::Class());
    list.push_back(&TRGBtoRGBConverter::Class());
    list.push_back(&TYUVtoYUVConverter::Class());
  }
};

TRegistry& Registry() {
  // A function-local static is built once, at the first call, even when several threads arrive
  // together.
  static TRegistry registry;
  return registry;
}

}  // namespace

TColorConverterBase::TColorConverterBase(EPixelFormat src, EPixelFormat dst) : src_pix(src), dst_pix(dst) {
  const TPixelFormatInformation& s = PixelFormatInfo(src);
  const TPixelFormatInformation& d = PixelFormatInfo(dst);
  SrcXShift = s.x_chroma_shift;
  SrcYShift = s.y_chroma_shift;
  DstXShift = d.x_chroma_shift;
  DstYShift = d.y_chroma_shift;
}

void TColorConverterBase::Convert(const TZelPictureBase& src, const TZelPictureBase& dst, int StartLine,
                                  int StripeSize) const {
  // Without a routine nothing is written and nothing is reported, so callers need to test Ready()
  // first.
  if (!FConvert || StripeSize <= 0) return;
  if (dst.read_only) RaiseAssertion("picture is read-only", __FILE__, __LINE__);
  const int y0 = std::max(StartLine, 0);
  const int y1 =
      static_cast<int>(std::min<int64_t>({int64_t{StartLine} + StripeSize, src.height, dst.height}));
  const int width = std::min(src.width, dst.width);
  if (y0 >= y1 || width <= 0 || src.is_empty() || dst.is_empty()) return;
  FConvert(*this, src, dst, y0, y1, width);
}

// Only the address is kept, and it is also what identifies a duplicate, so the descriptor has to
// outlive its registration.
bool TColorConverters::RegisterConverter(const TColorConverterClass& c) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.lock);
  if (std::find(r.list.begin(), r.list.end(), &c) != r.list.end()) return false;
  r.list.push_back(&c);
  return true;
}

bool TColorConverters::UnRegisterConverter(const TColorConverterClass& c) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = std::find(r.list.begin(), r.list.end(), &c);
  if (it == r.list.end()) return false;
  r.list.erase(it);
  return true;
}

bool TColorConverters::CanConvert(EPixelFormat Src, EPixelFormat Dst) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.lock);
  return std::any_of(r.list.begin(), r.list.end(),
                     [&](const TColorConverterClass* c) { return c->CanConvert(Src, Dst); });
}

std::unique_ptr<TColorConverterBase> TColorConverters::Converter(EPixelFormat Src, EPixelFormat Dst) {
  const TColorConverterClass* found = nullptr;
  {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (const TColorConverterClass* c : r.list)
      if (c->CanConvert(Src, Dst)) {
        found = c;
        break;
      }
  }
  if (!found) return nullptr;
  // Create runs after the lock is released; the descriptor is still reached through its pointer.
  return found->Create(Src, Dst, 0.0f, 1.0f, 1.0f, YUVSTD_SMPTE_170M);
}

std::string ConversionNotSupportedText(EPixelFormat src, EPixelFormat dst) {
  return fmt::format("Conversion {} -> {} not supported", PixelFormatInfo(src).name,
                     PixelFormatInfo(dst).name);
}

}  // namespace zel
