/*
 * Tests a stream that presents scattered pieces of another stream as one continuous run, and the
 * overlap arithmetic of the fragments describing such pieces. A fragment gives a start sector, a
 * number of 2048-byte sectors and the bytes used in them; a second form takes byte ranges. Most
 * sources are patterned memory streams, so each byte read can be traced to its place in the
 * source.
 */
#include "streams/fragmented_stream.h"

#include <gtest/gtest.h>

#include "foundation/rtl/exception.h"
#include "streams/zel_file_stream.h"
#include "test_files.h"

namespace zel {
namespace {

using namespace testing_files;

TEST(FragmentedStream, ExtentsMapToSourceBytes) {
  TMemoryStream src(Pattern(110 * 2048));
  // The first extent owns two sectors, 4096 bytes, but uses only 3000; the unused rest is not part
  // of the stream, so the size is 3000 + 1000.
  TFragmented_stream s(&src, {{100, 2, 3000}, {50, 1, 1000}}, 0);
  EXPECT_EQ(s.GetSize(), 4000);
  uint8_t b[20];
  // Position 3000 lies in the second extent: source byte 50 * 2048 = 102,400.
  EXPECT_EQ(s.Seek(3000, TSeekOrigin::soBeginning), 3000);
  ASSERT_EQ(s.Read(b, 1), 1);
  EXPECT_EQ(b[0], src.Data()[102400]);
  // A read across the seam takes the end of one extent and the start of the next.
  s.Seek(2990, TSeekOrigin::soBeginning);
  ASSERT_EQ(s.Read(b, 20), 20);
  // Ten bytes are left in the first extent from position 2990; the other ten start at sector 50.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(b[i], src.Data()[100 * 2048 + 2990 + static_cast<size_t>(i)]) << i;
  for (int i = 10; i < 20; ++i) EXPECT_EQ(b[i], src.Data()[50 * 2048 + static_cast<size_t>(i) - 10]) << i;
  // The end and beyond.
  EXPECT_EQ(s.Seek(10, TSeekOrigin::soEnd), 4000);
  EXPECT_EQ(s.Read(b, 1), 0);
  // Seeking is held within 0 and the size, so going far back lands on 0, as going past the end
  // landed on 4000.
  EXPECT_EQ(s.Seek(-50000, TSeekOrigin::soCurrent), 0);
}

TEST(FragmentedStream, SourceLbaIsSubtractedAndShortSourcesEndTheRead) {
  TMemoryStream src(Pattern(3 * 2048));
  TFragmented_stream s(&src, {{12, 2, 5000}}, 10);  // sectors 2 and 3: only 2048 bytes exist
  std::vector<uint8_t> b(5000);
  // Sector 12 less the base of 10 is source sector 2, at byte 4096. The source ends at 6144, so
  // only 2048 of the 5000 bytes can be read.
  EXPECT_EQ(s.Read(b.data(), 5000), 2048);
  EXPECT_EQ(b[0], src.Data()[2 * 2048]);
  EXPECT_THROW(TFragmented_stream(&src, {{0, 1, -1}}, 0), EStreamError);
}

TEST(FragmentedStream, RangesFormAndWritesGoToTheSource) {
  TMemoryStream src(std::vector<uint8_t>(100, 0));
  TFragmented_stream s(&src, TRange_Array{{10, 19}, {50, 54}, {70, 60}});
  // Both ends of a range are included: 10 to 19 gives 10 bytes and 50 to 54 gives 5. The reversed
  // range 70 to 60 adds nothing.
  EXPECT_EQ(s.GetSize(), 15);
  const std::vector<uint8_t> data = Pattern(15, 1);
  EXPECT_EQ(s.Write(data.data(), 15), 15);
  EXPECT_EQ(src.Data()[10], 1);
  EXPECT_EQ(src.Data()[19], 10);
  // The first range takes ten bytes, so the eleventh goes to the start of the second, and byte 55
  // just behind it stays untouched.
  EXPECT_EQ(src.Data()[50], 11);
  EXPECT_EQ(src.Data()[54], 15);
  EXPECT_EQ(src.Data()[55], 0);
}

TEST(FragmentedStream, FileSourceIsReadThroughAClone) {
  TempFolder dir;
  WriteFile(dir / "img.bin", Pattern(4 * 2048));
  auto file = TZelFileStream::Create_to_read(dir / "img.bin");
  // An odd position that the fragmented stream has no reason to seek to, so any use of the
  // caller's reader would show at the end.
  file->Seek(123, TSeekOrigin::soBeginning);
  TFragmented_stream s(file.get(), {{2, 1, 100}}, 0);
  EXPECT_NE(s.Source_stream(), file.get());
  uint8_t b = 0;
  ASSERT_EQ(s.Read(&b, 1), 1);
  EXPECT_EQ(b, Pattern(4 * 2048)[2 * 2048]);
  EXPECT_EQ(file->GetPosition(), 123);  // the caller's reader did not move
}

TEST(FileFragment, OverlapTable) {
  struct Case {
    Tfile_fragment a, b;
    bool overlap;
    // Size and start are in sectors: 100 to 109 and 105 to 114 share five sectors from 105. The
    // result must be the same with the two swapped.
    uint32_t size;
    uint32_t lba;
  } cases[] = {
      {{100, 10, 0}, {105, 10, 0}, true, 5, 105},
      {{105, 10, 0}, {100, 10, 0}, true, 5, 105},
      {{100, 10, 0}, {110, 10, 0}, false, 0, 0},     // touching
      {{100, 100, 0}, {110, 10, 0}, true, 10, 110},  // one inside the other: its length, not the rest
      {{110, 10, 0}, {100, 100, 0}, true, 10, 110},
      {{100, 0, 0}, {100, 10, 0}, false, 0, 0},             // nothing allocated
      {{0xFFFFFFF0u, 0x20, 0}, {0, 0x10, 0}, false, 0, 0},  // no wrap-around
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.a.LBA << "+" << c.a.alloc_len << " / " << c.b.LBA << "+" << c.b.alloc_len);
    EXPECT_EQ(c.a.IsOverlaping(c.b), c.overlap);
    EXPECT_EQ(c.a.GetOverlapSize(c.b), c.size);
    // Filled with ones so that values left over from before cannot pass for a result.
    Tfile_fragment o{1, 1, 1};
    EXPECT_EQ(c.a.GetOverlaping(c.b, o), c.overlap);
    if (c.overlap) {
      EXPECT_EQ(o.LBA, c.lba);
      EXPECT_EQ(o.alloc_len, c.size);
      EXPECT_EQ(o.Len, int64_t{c.size} * 2048);
    }
  }
  // A fragment compared with itself does not count as overlapping.
  const Tfile_fragment f{5, 5, 0};
  EXPECT_FALSE(f.IsOverlaping(f));
  EXPECT_EQ(f.GetOverlapSize(f), 0u);
  const Tfile_fragments a{{0, 10, 0}, {50, 10, 0}}, b{{55, 10, 0}, {5, 2, 0}}, c{{20, 5, 0}};
  EXPECT_TRUE(FragmentsOverlap(a, b));
  // Every pair is added up: sectors 55 to 59 give 5, and 5 to 6 give 2.
  EXPECT_EQ(FragmentsOverlapSize(a, b), 7);
  EXPECT_FALSE(FragmentsOverlap(a, c));
}

}  // namespace
}  // namespace zel
