/*
 * Covers translated strings: the hash behind their keys, the quoted form they are written in, the
 * status of a translation, and saving and loading them through ini sections. The parts build on
 * each other, as a validation key is the hash of the translation, and the sections hold texts in
 * quoted form. Collections look strings up by their text or component path, so the strings must
 * already be present before a language is loaded into them.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/rtl/mem_ini_file.h"
#include "foundation/stored_string.h"
#include "foundation/string_parser.h"

namespace zel {
namespace {

TEST(StringKeyHash, MatchesValuesWorkedOutFromTheAlgorithm) {
  // Expected values computed by a separate implementation of the same steps.
  struct Case {
    const char* text;
    uint32_t seed;
    uint32_t hash;
  };
  for (const Case& c :
       {Case{"a", 0, 0x10039713}, Case{"abcdef", 0, 0x73E9AC53}, Case{"abcdefg", 7, 0x7D1C2DA7},
        Case{"Fichier %s", 84 ^ 0xDEADBEEF, 0xC7A23D7C}, Case{"\xC3\xA9", 1, 0xFA603658}})
    EXPECT_EQ(StringKeyHash(c.text, c.seed), c.hash) << c.text;
  // Empty text hashes to 0 for each of these seeds, so the seed has no effect on it.
  for (uint32_t seed : {0u, 1u, 0xDEADBEEFu}) EXPECT_EQ(StringKeyHash("", seed), 0u);
}

TEST(QuotedStrings, RoundTripAndTheirWrittenForm) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  // Control characters leave the quotes as # and a decimal code, and a quote is doubled. A leading
  // tab is preceded by an empty pair of quotes, and bytes beyond ASCII stay as they are.
  for (const Case& c : {Case{"", "''"}, Case{"it's", "'it''s'"}, Case{"a\r\n", "'a'#13#10'"},
                        Case{"\tx", "''#9'x'"}, Case{"caf\xC3\xA9", "'caf\xC3\xA9'"}}) {
    EXPECT_EQ(QuoteString(c.text), c.quoted);
    EXPECT_EQ(UnquoteString(c.quoted), c.text);
  }
  struct Read {
    const char* in;
    std::string out;
  };
  // Reading accepts more than writing produces: bare text, pieces joined by a plus sign, and hex
  // or decimal codes. Two surrogate codes combine into one four-byte character. Reading stops at
  // the first unexpected text after a quoted part, so 'b' is lost in the last row.
  for (const Read& r :
       {Read{"plain", "plain"}, Read{"'a' + 'b'", "ab"}, Read{"#$41#66", "AB"}, Read{"'x'#$E9", "x\xC3\xA9"},
        Read{"#$D83D#$DE00", "\xF0\x9F\x98\x80"}, Read{"'open", "open"}, Read{"'a'junk'b'", "a"}})
    EXPECT_EQ(UnquoteString(r.in), r.out) << r.in;
}

TEST(StoredStrings, StatusFollowsRevisionsKeysAndFormatLetters) {
  Tin_code_strings strings;
  auto* s = static_cast<Tin_code_string*>(strings.Find_or_add("File %s"));
  s->Frevision = 84;
  struct Case {
    std::string locale;
    int32_t locale_rev;
    bool obsolete;
    TStored_string_status status;
  };
  // With the source at 84, a translation revision of 0 means new, 80 needs an update and 90 asks
  // for a check. Format letters must match in kind, but case and precision may differ, so "%.2S"
  // fits "%s".
  for (const Case& c :
       {Case{"Fichier %s", 84, false, STS_UP_TO_DATE}, Case{"Fichier %d", 84, false, STS_INVALID},
        Case{"Fichier", 84, false, STS_INVALID}, Case{"Fichier %.2S", 84, false, STS_UP_TO_DATE},
        Case{"Fichier %s", 0, false, STS_NEW_STRING}, Case{"Fichier %s", 80, false, STS_NEED_UPDATE},
        Case{"Fichier %s", 90, false, STS_CHECK_UPDATE}, Case{"Fichier %s", 84, true, STS_OBSOLETE}}) {
    s->Setlocale(c.locale);
    s->Setlocale_rev(c.locale_rev);
    s->Fobsolete = c.obsolete;
    EXPECT_EQ(s->status(), c.status) << c.locale << " rev " << c.locale_rev;
    EXPECT_EQ(s->update_locale(false), c.status == STS_UP_TO_DATE);
  }
  s->Fobsolete = false;
  s->Setlocale("Fichier %s");
  s->Setlocale_rev(84);
  s->SetValidationRequired(true);
  EXPECT_EQ(s->status(), STS_NEED_KEY);
  s->Setkey("not hex");
  EXPECT_EQ(s->status(), STS_NEED_KEY);
  s->Setkey(s->BuildKey());
  // This is the hash from the table at the top, taken over the translation with revision 84 mixed
  // into the seed and written as eight hex digits.
  EXPECT_EQ(s->BuildKey(), "C7A23D7C");
  EXPECT_EQ(s->status(), STS_UP_TO_DATE);
  EXPECT_EQ(strings.Getstatus_count(STS_UP_TO_DATE), 1);
}

TEST(StoredStrings, ComponentKeysSplitAndReindex) {
  Tin_comps_strings strings;
  auto* s = static_cast<Tin_comp_string*>(strings.Find_or_add("frmMain.ActLoad.Caption"));
  // The last part of the path is the property name. If that part is a number it becomes the index
  // and the property name is the part before it; -1 means no index.
  EXPECT_EQ(s->Getname(), "frmMain.ActLoad");
  EXPECT_EQ(s->Getprop_name(), "Caption");
  EXPECT_EQ(s->Getprop_index(), -1);
  s->Setprop_name("Items");
  // Changing either part moves the string to its new key in the collection, and the old key stops
  // finding it.
  s->Setprop_index(2);
  EXPECT_EQ(s->StringForSorting(), "frmMain.ActLoad.Items.2");
  EXPECT_EQ(strings.Find("frmMain.ActLoad.Items.2"), s);
  EXPECT_EQ(strings.Find("frmMain.ActLoad.Caption"), nullptr);
  auto* t = static_cast<Tin_comp_string*>(strings.direct_add("frmAbout.lblName.Lines.0"));
  EXPECT_EQ(t->Getname(), "frmAbout.lblName");
  EXPECT_EQ(t->Getprop_index(), 0);
  EXPECT_TRUE(strings.find_component("FRMMAIN.actload"));
  t->Fobsolete = true;
  EXPECT_EQ(strings.remove_obsolete(), 1);
  EXPECT_EQ(strings.Find("frmAbout.lblName.Lines.0"), nullptr);
  EXPECT_EQ(strings.Count(), 1);
}

TEST(StoredStrings, LanguageSectionsRoundTripAndUnknownTextsAreSkipped) {
  Tin_code_strings source;
  auto* a = static_cast<Tin_code_string*>(source.Find_or_add("Line one\r\nline two"));
  a->Ftag = "Main_Form";
  a->Setlocale("Ligne un\r\nligne deux");
  a->Setlocale_rev(1);
  TMemIniFile ini("");
  source.Save(ini, true);
  EXPECT_EQ(ini.ReadInteger("Global", "Tin_code_string_count", -1), 1);
  // Line breaks are written as codes, which keeps a text of several lines on a single ini line.
  EXPECT_EQ(ini.ReadString("0000_INCODE", "original", ""), "'Line one'#13#10'line two'");

  Tin_code_strings target;
  // Loading fills in strings that are already there and adds none, so the text has to be
  // registered first.
  target.Find_or_add("Line one\r\nline two");
  target.Find_or_add("Untouched");
  target.Load(ini);
  EXPECT_EQ(target.Item(0)->locale(), "Ligne un\r\nligne deux");
  EXPECT_EQ(target.Item(0)->locale_rev(), 1);
  EXPECT_EQ(target.Item(1)->locale(), "");

  // A count beyond the sections the file holds reads only what is there.
  ini.WriteInteger("Global", "Tin_code_string_count", 2000000000);
  Tin_code_strings other;
  other.Find_or_add("Elsewhere");
  other.Load(ini);
  EXPECT_EQ(other.Count(), 1);
  EXPECT_EQ(other.Item(0)->locale(), "");
}

}  // namespace
}  // namespace zel
