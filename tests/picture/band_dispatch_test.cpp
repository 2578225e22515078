// The own provider's frames after the first allocate nothing: bands go to the task pool's
// fixed slots, its workers stay alive, and every buffer is made when the first frame sets up.
#include <gtest/gtest.h>

#include <cstring>

#include "support/allocation_counter.h"
#include "foundation/task_pool.h"
#include "picture/zel_scaler.h"

namespace zel {
namespace {

TEST(BandDispatch, OwnScalerFramesAllocateNothingAfterTheFirst) {
  struct TCase {
    const char* what;
    int dw, dh;
    EPixelFormat dst;
  };
  const TCase cases[] = {{"conversion", 1920, 1080, PFMT_BGRA32},
                         {"scale", 1280, 720, PFMT_YUV420P},
                         {"scale, then conversion band by band", 1280, 720, PFMT_BGRA32},
                         {"copy", 1920, 1080, PFMT_YUV420P}};
  TZelPictureBase src;
  ASSERT_TRUE(src.alloc(1920, 1080, PFMT_YUV420P));
  for (int i = 0; i < src.buffer_size; ++i) src.data[0][i] = static_cast<uint8_t>(i * 7 + (i >> 11));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TZelPictureBase dst;
    ASSERT_TRUE(dst.alloc(c.dw, c.dh, c.dst));
    TZelScaler scaler(src, dst, SCALER_ZEL_CUBIC);
    ASSERT_TRUE(scaler.Initialized());
    ASSERT_EQ(scaler.Provider(), SCALER_PROVIDER_ZEL);
    ASSERT_TRUE(scaler.scale(&src, &dst));
    std::vector<uint8_t> first(dst.data[0], dst.data[0] + dst.buffer_size);
    std::memset(dst.data[0], 0, static_cast<size_t>(dst.buffer_size));
    const long before = zel_test::AllocationCount();
    for (int frame = 0; frame < 4; ++frame) ASSERT_TRUE(scaler.scale(&src, &dst));
    EXPECT_EQ(zel_test::AllocationCount() - before, 0);
    EXPECT_EQ(std::vector<uint8_t>(dst.data[0], dst.data[0] + dst.buffer_size), first);
  }
  // More than one band went to the pool wherever it has more than one worker.
  if (GlobalTaskPool().Getnb_thread() > 1) {
    TZelPictureBase dst;
    ASSERT_TRUE(dst.alloc(1280, 720, PFMT_YUV420P));
    TZelScaler scaler(src, dst, SCALER_ZEL_CUBIC);
    ASSERT_TRUE(scaler.scale(&src, &dst));
    ASSERT_NE(scaler.ResamplerContext(), nullptr);
    EXPECT_GT(scaler.ResamplerContext()->nb_slice(), 1);
  }
}

}  // namespace
}  // namespace zel
