/*
 * Checks the text helpers one by one with small tables, including empty input and bytes above 127.
 * The two line readers hand each line to a callback, so the tests collect the calls into a vector
 * and compare that as a whole.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <string>
#include <utility>
#include <vector>

#include "foundation/rtl/text_utils.h"

namespace zel {
namespace {

TEST(TextUtils, TrimTakesOnlyTheCharactersItIsGiven) {
  // Each row gives one text and set of characters with the results of trimming both ends, the left
  // or the right. kBlanks leaves CR and LF alone, so a text ending in a line break keeps its whole
  // tail.
  struct Case {
    std::string_view text, chars, both, left, right;
  } cases[] = {
      {" \t a b \r\n", kWhiteSpace, "a b", "a b \r\n", " \t a b"},
      {" \t a b \r\n", kBlanks, "a b \r\n", "a b \r\n", " \t a b \r\n"},
      {"\r\n\t x\t\r", kBlanks, "\r\n\t x\t\r", "\r\n\t x\t\r", "\r\n\t x\t\r"},
      {"  x  ", " ", "x", "x  ", "  x"},
      {"\v x \f", kWhiteSpace, "\v x \f", "\v x \f", "\v x \f"},  // vertical tab and form feed stay
      {" \t\r\n", kWhiteSpace, "", "", ""},
      {"", kWhiteSpace, "", "", ""},
      {"abc", kWhiteSpace, "abc", "abc", "abc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Trim(c.text, c.chars), c.both) << '"' << c.text << '"';
    EXPECT_EQ(TrimLeft(c.text, c.chars), c.left) << '"' << c.text << '"';
    EXPECT_EQ(TrimRight(c.text, c.chars), c.right) << '"' << c.text << '"';
  }
  // The result views the argument: an all-blank text gives an empty view at its end.
  const std::string_view blanks = "   ";
  EXPECT_EQ(Trim(blanks).data(), blanks.data() + blanks.size());
}

TEST(TextUtils, TrimSpaceAndControlTakesEveryByteUpToSpace) {
  // The zero byte is added on its own, because a string built from a plain literal would stop at
  // it.
  const std::string controls = std::string(1, '\0') + "\x01\x1f\v\f\t ";
  EXPECT_EQ(TrimSpaceAndControl(controls + "a\x7f b" + controls), "a\x7f b");
  EXPECT_EQ(TrimSpaceAndControl(controls), "");
  // Bytes of UTF-8 sequences are above 127 and stay.
  EXPECT_EQ(TrimSpaceAndControl("\xC3\xA9 "), "\xC3\xA9");
}

TEST(TextUtils, EscapedControlCharactersKeepATextOnOneLine) {
  // The length 17 makes the string go past its zero byte. The literal is split after \x1B and \x7F
  // because the letters that follow are hex digits and would extend the escape. A backslash is not
  // escaped itself.
  const std::pair<std::string, std::string> cases[] = {
      {"plain text, caf\xC3\xA9 \\ kept", "plain text, caf\xC3\xA9 \\ kept"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {std::string("nul\0esc\x1B" "del\x7F" "bell\a", 17), "nul\\x00esc\\x1Bdel\\x7Fbell\\x07"},
      {"", ""},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(EscapeControlCharacters(text), escaped) << text;
}

TEST(TextUtils, HexDigitValueAgreesWithTheStandardParser) {
  for (int i = 0; i < 256; ++i) {
    const char c = static_cast<char>(i);
    int expected = -1;
    // In a string, not from &c: GCC 12 sees the parser's unrolled loop read past one char.
    const std::string text(1, c);
    // On a byte that is no hex digit from_chars leaves its output alone, so expected stays -1.
    std::from_chars(text.data(), text.data() + 1, expected, 16);
    EXPECT_EQ(HexDigitValue(c), expected) << "byte " << i;
  }
}

TEST(TextUtils, LinesEndAtAnyBreak) {
  auto lines = [](std::string_view text) {
    std::vector<std::string> out;
    ForEachLine(text, [&](std::string_view line) { out.emplace_back(line); });
    return out;
  };
  using Lines = std::vector<std::string>;
  const std::pair<std::string_view, Lines> cases[] = {
      {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
      {"a\n", {"a"}},  // a last break opens no line
      {"a\n\nb\r\n\r\n", {"a", "", "b", ""}},
      {"a\n\r", {"a", ""}},  // LF CR is two breaks
      {"\r\r\n", {"", ""}},
      {"", {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(lines(text), expected) << testing::PrintToString(text);
}

TEST(TextUtils, NameValueLinesKeepNamesAndValuesAsTheyStand) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  auto read = [](std::string_view text) {
    Pairs out;
    ForEachNameValueLine(text, [&](std::string_view n, std::string_view v) { out.emplace_back(n, v); });
    return out;
  };
  // Unlike ForEachLine, only LF ends a line here, so the CR stays in the value of C. Lines without
  // an equals sign are skipped, and the first one splits the rest.
  EXPECT_EQ(read("A=1\n#B=2\n\nno equals\nC=\"x=y\"\r\n  D = 4\nE="),
            (Pairs{{"A", "1"}, {"C", "\"x=y\"\r"}, {"  D ", " 4"}, {"E", ""}}));
  EXPECT_EQ(read(" #F=5\n=6\n"), (Pairs{{" #F", "5"}, {"", "6"}}));  // only a "#" in column one is a comment
  EXPECT_EQ(read(""), Pairs{});
  EXPECT_EQ(read("\n\n"), Pairs{});
}

}  // namespace
}  // namespace zel
