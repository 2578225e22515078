/*
 * Checks the shared cache of scaling contexts: what makes two requests the same entry, what
 * happens when no context can be made, and which entry leaves when the cache is full. The fixture
 * clears the cache around each test, because the size checks count from zero.
 */
#include <gtest/gtest.h>

#include "ffmpeg/rescaler_cache.h"
#include "support/ffmpeg_test_support.h"

namespace zel {
namespace {

class RescalerCache : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureFFmpeg();
    cache = rescaler_cache();
    ASSERT_NE(cache, nullptr);
    cache->clear();
  }
  void TearDown() override { cache->clear(); }
  TRescaler_Cache* cache = nullptr;
};

TEST_F(RescalerCache, EntriesAreKeyedByTheWholeParameterSet) {
  auto* a = cache->Get_Cached_rescaler(48, 64, AV_PIX_FMT_YUV420P, 96, 128, AV_PIX_FMT_BGRA, SWS_BILINEAR);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->sws_context(), nullptr);
  EXPECT_EQ(cache->Get_Cached_rescaler(48, 64, AV_PIX_FMT_YUV420P, 96, 128, AV_PIX_FMT_BGRA, SWS_BILINEAR),
            a);
  // Swapping width and height, or source and destination sizes, keeps any xor of them equal:
  // each is still a key of its own.
  auto* b = cache->Get_Cached_rescaler(64, 48, AV_PIX_FMT_YUV420P, 128, 96, AV_PIX_FMT_BGRA, SWS_BILINEAR);
  // Source and destination sizes trade places while formats and flags stay as in a.
  auto* c = cache->Get_Cached_rescaler(96, 128, AV_PIX_FMT_YUV420P, 48, 64, AV_PIX_FMT_BGRA, SWS_BILINEAR);
  auto* d = cache->Get_Cached_rescaler(48, 64, AV_PIX_FMT_YUV420P, 96, 128, AV_PIX_FMT_BGRA, SWS_BICUBIC);
  EXPECT_NE(b, a);
  EXPECT_NE(c, a);
  EXPECT_NE(c, b);
  EXPECT_NE(d, a);
  EXPECT_EQ(cache->size(), 4u);
}

TEST_F(RescalerCache, AFailedContextIsNotCached) {
  EXPECT_THROW(cache->Get_Cached_rescaler(0, 64, AV_PIX_FMT_YUV420P, 96, 128, AV_PIX_FMT_BGRA, SWS_BILINEAR),
               ERescalerError);
  EXPECT_EQ(cache->size(), 0u);
  try {
    // The same call is made again to read the text. The first argument appears as SrcH, so heights
    // come before widths; formats are printed as decimal numbers and flags as eight hex digits.
    cache->Get_Cached_rescaler(0, 64, AV_PIX_FMT_YUV420P, 96, 128, AV_PIX_FMT_BGRA, SWS_BILINEAR);
  } catch (const ERescalerError& e) {
    EXPECT_STREQ(e.what(),
                 "Impossible to init rescaler for SrcH=0, srcW=64, SrcF=0, DstH=96, DstW=128, DstF=28, "
                 "Flags=00000002");
  }
}

TEST_F(RescalerCache, TheLeastUsedEntryGoesFirst) {
  const size_t n = TRescaler_Cache::kMaxRescalers;
  // The destination width makes each key unique: entry 7 has width 23 and entry 300 has width 316.
  // The limit must exceed 300 for the second one to exist.
  for (size_t i = 0; i < n; ++i) {
    auto* e = cache->Get_Cached_rescaler(16, 16, AV_PIX_FMT_GRAY8, 16, 16 + static_cast<int>(i),
                                         AV_PIX_FMT_GRAY8, SWS_POINT);
    // Every entry is used twice but two, which are used once; the first of those goes.
    e->sws_context();
    if (i != 7 && i != 300) e->sws_context();
  }
  ASSERT_EQ(cache->size(), n);
  // Height 32 occurs in no earlier key, so this is a new entry and one old entry has to leave.
  cache->Get_Cached_rescaler(16, 16, AV_PIX_FMT_GRAY8, 32, 32, AV_PIX_FMT_GRAY8, SWS_POINT);
  EXPECT_EQ(cache->size(), n);
  auto key = [](int dstW) {
    // The record takes the destination width before the height, the reverse of the argument order
    // of Get_Cached_rescaler.
    return TRescaler_cache_record{16, 16, AV_PIX_FMT_GRAY8, dstW, 16, AV_PIX_FMT_GRAY8, SWS_POINT};
  };
  // Entries 7 and 300 tie at one use, and the one added earlier goes.
  EXPECT_EQ(cache->find(key(16 + 7)), nullptr);
  EXPECT_NE(cache->find(key(16 + 300)), nullptr);
  EXPECT_NE(cache->find(key(16 + 8)), nullptr);
}

}  // namespace
}  // namespace zel
