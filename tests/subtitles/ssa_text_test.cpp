/*
 * Checks the text helpers for SSA scripts: writing a time, reading one back, and splitting a
 * script into lines, fields and name lists. The readers move a cursor past what they consume, up
 * to a given end pointer, so each call starts where the one before it stopped. The order of the
 * calls in the last test therefore matters as much as their results.
 */
#include "subtitles/ssa_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace zel {
namespace {

TEST(SsaText, WritesTimesInCentisecondsWithAFullStop) {
  struct Case {
    double seconds;
    const char* text;
  };
  // Rounding to the centisecond carries upwards: 59.999 gives 0:01:00.00, not 60.00 seconds. A
  // negative time is written as zero.
  const Case cases[] = {{0, "0:00:00.00"},      {62.03, "0:01:02.03"}, {3723.456, "1:02:03.46"},
                        {59.999, "0:01:00.00"}, {-5, "0:00:00.00"},    {36000, "10:00:00.00"},
                        {0.004, "0:00:00.00"},  {0.005, "0:00:00.01"}, {62.035, "0:01:02.04"}};
  for (const Case& c : cases) EXPECT_EQ(ssa_time_to_text(c.seconds), c.text) << c.seconds;
  // A locale with a decimal comma changes nothing (when the system has one).
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") || std::setlocale(LC_ALL, "fr_FR.UTF-8")) {
    EXPECT_EQ(ssa_time_to_text(3723.456), "1:02:03.46");
    std::setlocale(LC_ALL, "C");
  }
}

TEST(SsaText, ReadsTimesAndTellsMalformedFromOutOfRange) {
  struct Case {
    const char* text;
    int32_t value;
    const char* rest;
  };
  // Values are centiseconds, an hour being 360000, so 1:00:00.50 is 360050. -1 means malformed,
  // with the cursor left on the first character that does not fit; -2 means a number out of range.
  const Case cases[] = {
      {"0:01:02.03,Default", 6203, ",Default"},
      {" 1 : 00 : 00 . 50", 360050, ""},
      {"9:59:59.99", 9 * 360000 + 59 * 6000 + 59 * 100 + 99, ""},
      {"10:00:00.00", -2, ""},
      {"0:60:00.00", -2, ""},
      {"0:00:00.100", -2, ""},
      {"99999999999:00:00.00", -2, ""},  // a long number neither overflows nor wraps into range
      {"0:01.02:03", -1, ".02:03"},
      {"0:00:01.5x", -1, "x"},
      {"0:00:01:02", -1, ":02"},
      {"", -1, ""},
      {",", -1, ","},
  };
  for (const Case& c : cases) {
    const std::string text = c.text;
    const char* cursor = text.data();
    EXPECT_EQ(ssa_read_time(cursor, text.data() + text.size()), c.value) << c.text;
    EXPECT_EQ(std::string(cursor, text.data() + text.size()), c.rest) << c.text;
  }
}

TEST(SsaText, ReadsLinesFieldsAndFormatLists) {
  const std::string text =
      "  \r\n; a comment line\n\t;another\r\n"
      "Format: Name, Fontname,, Fontsize ,\r\n"
      "Dialogue: 0 , 0:00:01.00,x\n\r"
      "last";
  const char* p = text.data();
  const char* end = text.data() + text.size();
  ssa_skip_blanks(p, end);
  EXPECT_EQ(std::string(p, 7), "Format:");
  p += 7;
  Tssa_format_list list;
  ssa_read_format_list(p, end, list);
  EXPECT_EQ(list, (Tssa_format_list{"Name", "Fontname", "Fontsize"}));
  EXPECT_EQ(ssa_read_field(p, end), "Dialogue: 0");
  // A field ends before its comma, which the caller must step over itself.
  ASSERT_EQ(*p, ',');
  ++p;
  EXPECT_EQ(ssa_read_time(p, end), 100);
  ASSERT_EQ(*p, ',');
  ++p;
  EXPECT_EQ(ssa_read_field(p, end), "x");  // its LF CR pair consumed
  EXPECT_EQ(ssa_read_line(p, end), "last");
  EXPECT_EQ(p, end);

  // CR LF is one break, but LF LF or CR CR is two, so an empty line follows both "two" and
  // "three".
  const std::string lines = "one\r\ntwo\n\nthree\r\r";
  p = lines.data();
  end = lines.data() + lines.size();
  EXPECT_EQ(ssa_read_line(p, end), "one");
  EXPECT_EQ(ssa_read_line(p, end), "two");
  EXPECT_EQ(ssa_read_line(p, end), "");
  EXPECT_EQ(ssa_read_line(p, end), "three");
  EXPECT_EQ(ssa_read_line(p, end), "");
  EXPECT_EQ(p, end);
}

}  // namespace
}  // namespace zel
