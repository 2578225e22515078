#include "dvd/ifo_part.h"
#include <gtest/gtest.h>
TEST(IfoPart, Placeholder) { EXPECT_EQ(zel::IntToBCD(59), 0x59); }
