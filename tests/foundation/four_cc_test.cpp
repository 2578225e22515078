/*
 * Runs two tables of cases: one turns four-character codes into readable text, the other looks
 * RIFF info codes up. Both build their codes with MakeFourCC, and the lookup test labels a failing
 * case with the text routine that the first test checks.
 */
#include <gtest/gtest.h>

#include "foundation/four_cc.h"

namespace zel {
namespace {

TEST(FourCC, Texts) {
  struct TCase {
    uint8_t bytes[4];  // in memory order
    const char* text;
  };
  // The first byte lands in the lowest eight bits: 0x61, 0x76, 0x63, 0x31 give 0x31637661.
  // Printable runs are quoted, with 0x7F counted among them; the quote character itself is written
  // as #$22, like a control byte.
  const TCase cases[] = {
      {{'a', 'v', 'c', '1'}, "\"avc1\" (0x31637661)"},
      {{1, 0, 0, 0}, "#$01#$00#$00#$00 (0x00000001)"},
      {{0x80, 'A', 'B', 0x7F}, "#$80\"AB\x7F\" (0x7F424180)"},
      {{'a', 0, 'b', 'c'}, "\"a\"#$00\"bc\" (0x63620061)"},
      {{' ', 0x1F, 0xFF, ' '}, "\" \"#$1F#$FF\" \" (0x20FF1F20)"},
      {{'a', '"', 'b', ' '}, "\"a\"#$22\"b \" (0x20622261)"},
  };
  for (const TCase& c : cases) {
    const uint32_t fcc = MakeFourCC(static_cast<char>(c.bytes[0]), static_cast<char>(c.bytes[1]),
                                    static_cast<char>(c.bytes[2]), static_cast<char>(c.bytes[3]));
    EXPECT_EQ(FourCCToText(fcc), c.text);
  }
}

TEST(FourCC, RiffInfoNames) {
  struct TCase {
    uint32_t fcc;
    const char* id;  // nullptr: not in the table
  };
  // Letter case counts: "strn" has a name while "STRN" and "icmt" have none.
  const TCase cases[] = {
      {MakeFourCC("ICMT"), "comment"},
      {MakeFourCC("CMNT"), "comment"},
      {MakeFourCC("AGES"), "rated"},
      {MakeFourCC("IART"), "artist"},
      {MakeFourCC("INAM"), "title"},
      {MakeFourCC("TITL"), "title"},
      {MakeFourCC("TURL"), "URL"},
      {MakeFourCC("YEAR"), "year"},
      {MakeFourCC("strn"), "name"},
      {MakeFourCC("STRN"), nullptr},
      {MakeFourCC("icmt"), nullptr},
      {MakeFourCC("ABCD"), nullptr},
      {0, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(FourCCToText(c.fcc));
    // Filled beforehand, so a failed lookup that still writes a name is noticed.
    Triff_metadata_entry entry{0, "untouched"};
    EXPECT_EQ(FindRiffMetadataEntry(c.fcc, entry), c.id != nullptr);
    if (c.id) {
      EXPECT_EQ(entry.id, c.id);
      EXPECT_EQ(entry.fcc, c.fcc);
    } else {
      EXPECT_EQ(entry.id, "untouched");
    }
  }
}

}  // namespace
}  // namespace zel
