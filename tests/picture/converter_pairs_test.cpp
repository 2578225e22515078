#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "picture/palette_to_yuv_converter.h"
#include "picture/rgb_to_rgb_converter.h"
#include "picture/rgb_to_yuv_table.h"
#include "picture/yuv_to_yuv_converter.h"
#include "rgb_fixtures.h"

namespace zel {
namespace {

using test::Name;
using test::PlaneBytes;

bool OfThisFamily(const TColorConverterBase* c) {
  return dynamic_cast<const TRGBToYUVTable*>(c) || dynamic_cast<const TPaletteToYUVConverter*>(c) ||
         dynamic_cast<const TRGBtoRGBConverter*>(c) || dynamic_cast<const TYUVtoYUVConverter*>(c);
}

// Every pair the registry claims, on small pictures of odd sizes whose memory is noise:
// the converters of RGB sources and of YUV layouts are ready for every pair they claim, and
// every pixel of the destination is written (two different fills give the same picture).
// Run under AddressSanitizer, no routine reads or writes outside the pictures.
TEST(ConverterPairs, EveryClaimedPairConvertsOddPictures) {
  const int sizes[][2] = {{1, 1}, {3, 3}, {7, 5}, {18, 3}};
  std::mt19937 gen(1);
  for (int s = 1; s < PIXEL_FORMAT_COUNT; ++s)
    for (int d = 1; d < PIXEL_FORMAT_COUNT; ++d) {
      const EPixelFormat src_fmt = static_cast<EPixelFormat>(s), dst_fmt = static_cast<EPixelFormat>(d);
      if (!TColorConverters::CanConvert(src_fmt, dst_fmt)) continue;
      auto conv = TColorConverters::Converter(src_fmt, dst_fmt);
      ASSERT_NE(conv, nullptr) << Name(src_fmt) << " -> " << Name(dst_fmt);
      if (OfThisFamily(conv.get())) {
        EXPECT_TRUE(conv->Ready()) << Name(src_fmt) << " -> " << Name(dst_fmt);
      }
      if (!conv->Ready()) continue;
      for (auto [w, h] : sizes) {
        SCOPED_TRACE(::testing::Message()
                     << Name(src_fmt) << " -> " << Name(dst_fmt) << " " << w << "x" << h);
        TZelPictureBase src;
        ASSERT_TRUE(src.alloc(w, h, src_fmt));
        for (int i = 0; i < src.buffer_size; ++i) src.data[0][i] = static_cast<uint8_t>(gen());
        std::vector<uint8_t> first;
        for (uint8_t fill : {0x00, 0xFF}) {
          TZelPictureBase dst;
          ASSERT_TRUE(dst.alloc(w, h, dst_fmt));
          std::memset(dst.data[0], fill, static_cast<size_t>(dst.buffer_size));
          conv->Convert(src, dst, 0, h);
          if (fill == 0) {
            first = PlaneBytes(dst);
          } else if (OfThisFamily(conv.get()) && PixelFormatInfo(dst_fmt).pixel_type != PT_PALETTE) {
            EXPECT_EQ(PlaneBytes(dst), first) << "a pixel was left unwritten";
          }
        }
      }
    }
}

}  // namespace
}  // namespace zel
