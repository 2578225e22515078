/*
 * Runs Format and the en-US number conversions through tables of input and expected text, so a new
 * rule is usually one more row. Rows that must succeed are compared as whole strings; rows that
 * must fail have to throw EConvertError, and its message is compared too. A seeded generator then
 * feeds random format strings, where success and EConvertError are both accepted and another
 * exception fails the test. The number tests go both ways and require each written text to read
 * back as the value it came from.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "foundation/rtl/exception.h"
#include "foundation/rtl/format.h"

namespace zel {
namespace {

// One table row. In the tables that must succeed, expected is the formatted text; in the rejection
// table it is the exact message of the exception.
struct FormatCase {
  const char* fmt;
  std::vector<TVarRec> args;
  const char* expected;
};

TEST(Format, WritesEverySpecifierInTheEnUsForm) {
  const std::string name = "list";
  // An index such as %0:s also moves the point where plain specifiers go on: "%1:s %0:s %s" takes
  // arguments 1, 0 and then 1 again, giving "b a b". A star takes its number from the arguments
  // ahead of the value, and a negative width taken this way aligns to the left.
  const FormatCase cases[] = {
      {"%s has %d items", {name, 3}, "list has 3 items"},
      {"[%5d|%-5d|%.3d|%5.3d]", {42, 42, 42, 42}, "[   42|42   |042|  042]"},
      {"%.3d", {-7}, "-007"},
      {"%d", {std::numeric_limits<int64_t>::min()}, "-9223372036854775808"},
      {"%d", {std::numeric_limits<uint64_t>::max()}, "18446744073709551615"},
      {"%u|%u", {-1, int64_t{-1}}, "4294967295|18446744073709551615"},
      {"%x|%.4x|%x|%X", {255, 255, -1, uint16_t{0xBEEF}}, "FF|00FF|FFFFFFFF|BEEF"},
      {"%e", {1234.5678}, "1.23456780000000E+003"},
      {"%.3e", {-0.00012345}, "-1.23E-004"},
      {"%e", {0.0}, "0.00000000000000E+000"},
      {"%f|%.0f|%.1f", {3.14159, 2.5, 0.25}, "3.14|3|0.3"},
      {"%.2f|%.3f", {-0.001, 1e-10}, "0.00|0.000"},
      {"%.2f", {99.999}, "100.00"},
      {"%g|%g|%g", {0.5, 1e20, 123456.0}, "0.5|1E+020|123456"},
      {"%g|%g", {0.0001, 0.00001}, "0.0001|1E-005"},
      {"%.3g|%g", {1234.0, 1.0 / 3}, "1.23E+003|0.333333333333333"},
      {"%n|%.0n|%n", {1234567.891, 999.5, -1234.5}, "1,234,567.89|1,000|-1,234.50"},
      {"%m|%m", {1234.5, -0.5}, "$1,234.50|-$0.50"},
      {"%f|%g|%e", {NAN, INFINITY, -INFINITY}, "NAN|INF|-INF"},
      {"%s|%5s|%-5s|%.2s|", {"abc", "abc", "abc", "abc"}, "abc|  abc|abc  |ab|"},
      // Widths and precisions count characters, not bytes, and never split one.
      {"%4s|%.1s|", {"\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC"}, "   \xC3\xA9|\xE6\x97\xA5|"},
      {"%1:s %0:s %s", {"a", "b"}, "b a b"},
      {"%0:s-%-3d|", {std::string_view("x"), 5}, "x-5  |"},
      {"%*d|%-*d|%.*f", {4, 7, 3, 7, 1, 2.25}, "   7|7  |2.3"},
      {"%*d|", {-3, 7}, "7  |"},
      {"100%% of %S%D", {"it", 1}, "100% of it1"},
      {"%s %s %d", {true, 'x', false}, "True x 0"},
      {"%p", {reinterpret_cast<void*>(uintptr_t{0x1234})}, "0000000000001234"},
      {"%s", {static_cast<const char*>(nullptr)}, ""},
      {"no specifiers", {}, "no specifiers"},
      {"%f", {1.5f}, "1.50"},
      {"%d|%u", {int8_t{-1}, uint8_t{200}}, "-1|200"},
      {"(%c)(%c)(%3c)", {'A', 0xE9, 'x'}, "(A)(\xC3\xA9)(  x)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Format(c.fmt, c.args), c.expected) << c.fmt;
}

// Here specifiers stand inside literal text. In %2.2d the precision already turns 7 into 07, so
// the width adds nothing. At two decimals -0.04 keeps its sign, because it does not round to zero.
TEST(Format, WritesTheFormatsTheSystemUses) {
  const FormatCase cases[] = {
      {"VTS_%.2d_%d.VOB", {3, 1}, "VTS_03_1.VOB"},
      {"%2.2d", {7}, "07"},
      {"%.5d %s", {1252, "(ANSI - Latin I)"}, "01252 (ANSI - Latin I)"},
      {"%s.%.3d", {"name", 1}, "name.001"},
      {"%.2x:%.2x:%.2x.%.2x / (%d fps)", {1, 2, 3, 4, 25}, "01:02:03.04 / (25 fps)"},
      {"Seek requested: %.2f sec., served: %.2f sec., diff %.2f Sec.",
       {10.0, 9.96, -0.04},
       "Seek requested: 10.00 sec., served: 9.96 sec., diff -0.04 Sec."},
      {"[%.8x", {0xDEAD}, "[0000DEAD"},
      {"Unknown subtitle segment type 0x%x, length %d",
       {0x17, 5},
       "Unknown subtitle segment type 0x17, length 5"},
      {" (Build %d: %s)", {7601, "Service Pack 1"}, " (Build 7601: Service Pack 1)"},
      {"ISO rule : char at position %d (%c) in \"%s\"",
       {4, '?', "A?B"},
       "ISO rule : char at position 4 (?) in \"A?B\""},
      {"GetVMG_PGC: Index (%d) is out of bound (%d) - LuIndex %d, PgcIndex %d",
       {9, 8, 0, 2},
       "GetVMG_PGC: Index (9) is out of bound (8) - LuIndex 0, PgcIndex 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(Format(c.fmt, c.args), c.expected) << c.fmt;
}

// Two messages are told apart: "No argument" when the index runs past the list, and "invalid or
// incompatible" for a bad specifier or the wrong kind of value. Integers and floating values are
// not converted into each other, so %f refuses 5 and %d refuses 1.5. For %c, 0x110000 is one past
// the last Unicode code point.
TEST(Format, RejectsBrokenFormatsAndWrongArguments) {
  const FormatCase cases[] = {
      {"%d", {"text"}, "Format '%d' invalid or incompatible with argument"},
      {"%s", {5}, "Format '%s' invalid or incompatible with argument"},
      {"%f", {5}, "Format '%f' invalid or incompatible with argument"},
      {"%d", {1.5}, "Format '%d' invalid or incompatible with argument"},
      {"%p", {1}, "Format '%p' invalid or incompatible with argument"},
      {"%c", {"x"}, "Format '%c' invalid or incompatible with argument"},
      {"%c", {0x110000}, "Format '%c' invalid or incompatible with argument"},
      {"%k", {1}, "Format '%k' invalid or incompatible with argument"},
      {"%d %d", {1}, "No argument for format '%d'"},
      {"%3:s", {"a"}, "No argument for format '%3:s'"},
      {"%*d", {}, "No argument for format '%*d'"},
      {"%*d", {"x", 1}, "Format '%*d' invalid or incompatible with argument"},
      {"abc%", {1}, "Format '%' invalid or incompatible with argument"},
      {"%5", {1}, "Format '%5' invalid or incompatible with argument"},
      {"%-", {1}, "Format '%-' invalid or incompatible with argument"},
      {"%99999999999999999999d", {1}, "Format '%99999' invalid or incompatible with argument"},
      {"%.*s", {1000000, "a"}, "Format '%.*s' invalid or incompatible with argument"},
  };
  for (const auto& c : cases) {
    try {
      Format(c.fmt, c.args);
      // Reached only when Format returned normally; without it, a row that wrongly succeeds would
      // pass unnoticed. The loop still goes on to the remaining rows.
      ADD_FAILURE() << c.fmt << " did not raise";
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), c.expected) << c.fmt;
    }
  }
}

// Format strings come from translators: whatever they hold, formatting either succeeds or
// raises EConvertError, and never reads past the arguments (the sanitizer build checks).
TEST(Format, SurvivesHostileFormatStrings) {
  // The percent sign fills three of the 30 places, so about one character in ten can start a
  // specifier.
  const std::string alphabet = "%%%*.-:0123456789dsfxgupenmXS ";
  // The fixed seed, and taking remainders instead of a library distribution, give the same strings
  // on every run and with every standard library.
  std::mt19937 rng(20240501);
  const std::string text = "text";
  const std::vector<TVarRec> args = {1, text, 2.5, -3, 'c'};
  int formatted = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string fmt;
    // Lengths run from 0 to 11, so the empty format is tried as well.
    const int len = static_cast<int>(rng() % 12);
    for (int i = 0; i < len; ++i) fmt.push_back(alphabet[rng() % alphabet.size()]);
    try {
      const std::string out = Format(fmt, args);
      EXPECT_LE(out.size(), fmt.size() + 10 * 65536u) << fmt;
      ++formatted;
    } catch (const EConvertError&) {
    }
  }
  EXPECT_GT(formatted, 0);  // the alphabet makes valid formats too
}

TEST(Format, NumberTextsReadAndWriteTheEnUsForm) {
  const struct {
    double value;
    const char* text;
  } floats[] = {{0.1, "0.1"}, {1234.5, "1234.5"}, {-2, "-2"}, {1e20, "1E20"}, {1e-5, "1E-5"}, {0, "0"}};
  for (const auto& c : floats) {
    EXPECT_EQ(FloatToStrUS(c.value), c.text);
    // No row holds -1, so a call that returned true without storing a result would be noticed.
    double back = -1;
    ASSERT_TRUE(TryStrToFloatUS(c.text, back)) << c.text;
    EXPECT_DOUBLE_EQ(back, c.value);
  }
  // Near the largest double, 15 digits would round past it: the text must still read back.
  for (double big : {DBL_MAX, -DBL_MAX, std::nextafter(DBL_MAX, 0.0), 1.7976931348623e308}) {
    // With 15 digits DBL_MAX would be written as 1.79769313486232E308, which is above the largest
    // double; 17 digits bring it back exactly.
    const std::string text = FloatToStrUS(big);
    double back = 0;
    ASSERT_TRUE(TryStrToFloatUS(text, back)) << text;
    EXPECT_EQ(back, big) << text;
  }
  EXPECT_EQ(FloatToStrUS(DBL_MAX), "1.7976931348623157E308");
  double v = 7;
  for (const char* bad : {"", "1,5", "1.5x", "abc", "++1"}) EXPECT_FALSE(TryStrToFloatUS(bad, v)) << bad;
  EXPECT_TRUE(TryStrToFloatUS(" +1.5E3 ", v));
  EXPECT_EQ(v, 1500);

  // Hexadecimal text is taken as a 32-bit pattern, so $FFFFFFFF reads as -1, while the decimal
  // 2147483648 is out of range and refused. Blanks are allowed around the number but not inside
  // it.
  const struct {
    const char* text;
    bool ok;
    int32_t value;
  } ints[] = {{"42", true, 42},         {" -17 ", true, -17},    {"$FF", true, 255},
              {"0x10", true, 16},       {"$FFFFFFFF", true, -1}, {"2147483647", true, 2147483647},
              {"2147483648", false, 0}, {"12a", false, 0},       {"", false, 0},
              {"-", false, 0},          {"$", false, 0},         {"1 2", false, 0}};
  for (const auto& c : ints) {
    int32_t got = 0;
    EXPECT_EQ(TryStrToInt(c.text, got), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(got, c.value) << c.text;
    }
  }
  EXPECT_EQ(StrToIntDef("x", -5), -5);
  int64_t big = 0;
  // The digits 9223372036854775808 fit an int64_t only with the minus sign, so the range check has
  // to take the sign into account.
  EXPECT_TRUE(TryStrToInt64("-9223372036854775808", big));
  EXPECT_EQ(big, std::numeric_limits<int64_t>::min());
  EXPECT_FALSE(TryStrToInt64("9223372036854775808", big));
}

}  // namespace
}  // namespace zel
