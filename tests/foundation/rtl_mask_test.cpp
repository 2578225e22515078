#include <gtest/gtest.h>

#include "foundation/rtl/exception.h"
#include "foundation/rtl/mask.h"

namespace zel {
namespace {

TEST(Mask, MatchesWithoutRegardToAsciiCase) {
  const struct {
    const char* name;
    const char* mask;
    bool match;
  } cases[] = {
      {"VTS_01_1.VOB", "vts_??_?.vob", true},
      {"vts_01_1.vob", "VTS_*.VOB", true},
      {"Qar_France.ini", "Qar_*.ini", true},
      {"Qar_original.ini", "*_original.ini", true},
      {"Qar_France.ini.bak", "Qar_*.ini", false},
      {"abc", "*.*", false},  // a literal dot
      {"a.b.c", "*.c", true},
      {"aaab", "*a*b", true},
      {"aaaa", "*a*b", false},
      {"", "*", true},
      {"", "?", false},
      {"x", "", false},
      {"", "", true},
      {"CD2", "cd[0-9]", true},
      {"cdX", "CD[0-9]", false},
      {"CDx", "cd[!0-9]", true},
      {"Track7", "track[a-z0-9]", true},
      {"TRACKZ", "track[a-z]", true},  // sets ignore case too
      {"track_", "track[!a-z]", true},
      // UTF-8: "?" takes one character however many bytes it has; other letters are exact.
      {"\xC3\xA9t\xC3\xA9.mkv", "?t?.MKV", true},
      {"\xC3\xA9t\xC3\xA9.mkv", "\xC3\xA9*", true},
      {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9", false},  // no case folding beyond ASCII
      {"\xF0\x9F\x8E\xAC", "?", true},
      {"a\xFF"
       "b",
       "a?b", true},  // a broken byte is one character
  };
  for (const auto& c : cases) EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " / " << c.mask;
}

TEST(Mask, RejectsMasksItCannotRead) {
  for (const char* bad : {"[abc", "a[", "[]", "[!]", "x[z-a]"}) {
    EXPECT_THROW(TMask{bad}, EMaskException) << bad;
  }
  try {
    TMask m("ab[cd");
    FAIL();
  } catch (const EMaskException& e) {
    EXPECT_STREQ(e.what(), "'ab[cd' is an invalid mask at (3)");
  }
}

TEST(Mask, LongNamesDoNotExplode) {
  // Many stars and a near miss: the matcher backtracks only to the last star.
  const std::string name(5000, 'a');
  EXPECT_FALSE(MatchesMask(name, "*a*a*a*a*a*a*a*a*b"));
  EXPECT_TRUE(MatchesMask(name + "b", "*a*a*a*a*a*a*a*a*b"));
}

}  // namespace
}  // namespace zel
