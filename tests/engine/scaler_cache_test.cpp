// The pictures a playing engine draws are scaled on the pool's workers in bands that are each
// worth waking a worker for: a player window's picture in one band, a full-screen one in
// several, and the same picture either way.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/image_holder.h"
#include "foundation/task_pool.h"
#include "picture/resampler_context.h"
#include "picture/zel_scaler.h"

namespace zel {
namespace {

TZelPictureBase Pattern420(int w, int h) {
  TZelPictureBase p;
  EXPECT_TRUE(p.alloc(w, h, PFMT_YUV420P));
  for (int n = 0; n < 3; ++n)
    for (int y = 0; y < p.plane_height(n); ++y)
      for (int x = 0; x < p.plane_bytes(n); ++x)
        p.data[n][y * p.linesize[n] + x] =
            static_cast<uint8_t>((x * 7 + y * 13 + n * 50 + (x * y) % 31) & 0xFF);
  return p;
}

std::vector<uint8_t> Pixels(const TZelPictureBase& p) {
  std::vector<uint8_t> out;
  for (int y = 0; y < p.height; ++y)
    out.insert(out.end(), p.data[0] + y * p.linesize[0], p.data[0] + y * p.linesize[0] + p.width * 4);
  return out;
}

TEST(ScalerCache, BandsHoldEnoughPixelsToBeWorthAWorker) {
  // The pool is left as the machine gives it (other tests of this program may still have work
  // on it): three bands a worker at most, one band on a pool of one.
  const int workers = GlobalTaskPool().Getnb_thread();
  const auto most = [&](int bands) { return workers < 2 ? 1 : std::min(bands, 3 * workers); };
  struct TCase {
    int sw, sh, dw, dh, bands;
  };
  // 256 Ki pixels a band at least: 328 lines of 800, 137 of 1920, 69 of 3840.
  const TCase cases[] = {{1280, 720, 800, 450, 1},
                         {1920, 1080, 800, 450, 1},
                         {1280, 720, 1920, 1080, most(7)},
                         {640, 360, 3840, 2160, most(31)}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh << ", " << workers
                                    << " workers");
    const TZelPictureBase src = Pattern420(c.sw, c.sh);
    TZelPictureBase dst, one;
    ASSERT_TRUE(dst.alloc(c.dw, c.dh, PFMT_BGRA32));
    ASSERT_TRUE(one.alloc(c.dw, c.dh, PFMT_BGRA32));
    TScalerCache cache;
    ASSERT_TRUE(cache.Scale(src, src.BoundsRect(), dst, dst.BoundsRect()));
    EXPECT_EQ(cache.Bands(), c.bands);
    // Drawn again with the same geometry: the same scaler, the same bands.
    ASSERT_TRUE(cache.Scale(src, src.BoundsRect(), dst, dst.BoundsRect()));
    EXPECT_EQ(cache.Bands(), c.bands);
    TZelScaler single(src, src.BoundsRect(), one, one.BoundsRect(), SCALER_ZEL_FASTLINEAR);
    ASSERT_TRUE(single.Init());
    ASSERT_NE(single.ResamplerContext(), nullptr);
    single.ResamplerContext()->SetBandCount(1);
    ASSERT_TRUE(single.scale(&src, &one));
    EXPECT_TRUE(Pixels(dst) == Pixels(one)) << "the bands' edges show";
  }
}

}  // namespace
}  // namespace zel
