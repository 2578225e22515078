/*
 * Checks that a memory stream moves its position with each read, write and seek, and that
 * ReadBuffer throws where Read returns a short count.
 */
#include <gtest/gtest.h>

#include "foundation/rtl/exception.h"
#include "foundation/rtl/stream.h"

namespace zel {
namespace {

TEST(MemoryStream, ReadsWritesSeeksAndFailsShortReads) {
  TMemoryStream s;
  s.WriteBuffer("abcdef", 6);
  EXPECT_EQ(s.GetSize(), 6);
  EXPECT_EQ(s.Seek(-2, TSeekOrigin::soEnd), 4);
  char two[3] = {};
  s.ReadBuffer(two, 2);
  EXPECT_STREQ(two, "ef");
  EXPECT_EQ(s.Read(two, 2), 0);
  EXPECT_THROW(s.ReadBuffer(two, 1), EReadError);
  EXPECT_EQ(s.Seek(-1, TSeekOrigin::soBeginning), -1);
  s.SetPosition(8);  // writing past the end fills the gap with zeros
  s.WriteBuffer("z", 1);
  ASSERT_EQ(s.GetSize(), 9);
  EXPECT_EQ(s.Data()[6], 0);
  EXPECT_EQ(s.Data()[8], 'z');

  TMemoryStream copy;
  // A count of 0 copies the whole source from its start, although s stands at its end.
  EXPECT_EQ(copy.CopyFrom(s, 0), 9);
  EXPECT_EQ(copy.Data(), s.Data());
}

}  // namespace
}  // namespace zel
