/*
 * Checks conversion between UTF-8 and UTF-16 in both directions, the result for malformed input,
 * and case handling limited to ASCII letters. Inputs are written as byte escapes where the exact
 * encoding matters.
 */
#include <gtest/gtest.h>

#include "foundation/rtl/unicode.h"

namespace zel {
namespace {

TEST(Unicode, RoundTripsEveryPlane) {
  const std::string text = "Zel \xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xAC";  // été 日本 🎬
  const std::u16string wide = Utf8ToUtf16(text);
  EXPECT_EQ(wide, u"Zel été 日本 🎬");
  EXPECT_EQ(Utf16ToUtf8(wide), text);
}

TEST(Unicode, BrokenInputBecomesReplacementCharacters) {
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"a\xC3", u"a\uFFFD"},                   // truncated two-byte sequence
      {"\xC0\xAF", u"\uFFFD"},                 // overlong "/"
      {"\xED\xA0\x80x", u"\uFFFDx"},           // encoded surrogate
      {"\xFFz", u"\uFFFDz"},                   // byte that never starts a sequence
      {"\xE6\x97z", u"\uFFFDz"},               // sequence cut by an ASCII byte
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.in), c.out) << c.in;
  // A lone high surrogate has no UTF-8 form, so it becomes the three bytes of U+FFFD. The literal
  // is split because "\xBD" directly followed by "a" would be read as one longer hex escape.
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800)) + u"a"), "\xEF\xBF\xBD" "a");
}

TEST(Unicode, AsciiCaseFoldingLeavesOtherBytesAlone) {
  EXPECT_TRUE(SameTextAscii("video_ts/VTS_01_1.vob", "VIDEO_TS/vts_01_1.VOB"));
  EXPECT_FALSE(SameTextAscii("abc", "abd"));
  EXPECT_EQ(AsciiUpperCase("\xC3\xA9t\xC3\xA9"), "\xC3\xA9T\xC3\xA9");
}

}  // namespace
}  // namespace zel
