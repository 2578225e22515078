/*
 * Pins down the language table's lookups by code, name, part of a name, code page and locale. Two
 * kinds of miss are told apart: the Find functions report one with false or a null pointer, while
 * Iso639EntryOfCode answers with the "und" entry. The second test also fixes the order in which
 * languages are offered.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/iso639.h"

namespace zel {
namespace {

TEST(Iso639, LookupsByCodeAndName) {
  const TIso639Entry* row = nullptr;
  struct Find {
    const char* text;
    const char* code3;  // nullptr: no match
  };
  // Names match in either case, also beyond ASCII: the bytes C3 87 are the capital of C3 A7. That
  // literal is split after \x87 because the "a" that follows would be read as another hex digit.
  for (const Find& f : {Find{"FR", nullptr}, Find{"fr", "fre"}, Find{"deu", "deu"}, Find{"french", "fre"},
                        Find{"GERMAN", "ger"},
                        Find{"fran\xC3\x87"
                             "ais",
                             "fre"},
                        Find{"\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9", "rus"},
                        Find{"x", nullptr}, Find{"klingon", nullptr}}) {
    // row keeps its value between rounds, so a miss must set it back to null: "x" comes right
    // after the hit on Russian.
    const bool found = FindIso639Language(f.text, row);
    EXPECT_EQ(found, f.code3 != nullptr) << f.text;
    if (f.code3 && row) {
      EXPECT_STREQ(row->Code3, f.code3) << f.text;
    }
    if (!f.code3) {
      EXPECT_EQ(row, nullptr);
    }
  }
  struct Code {
    const char* code;
    const char* code3;
    const char* letters;
  };
  // Unlike in the search above, a code in capitals is found here, while a name such as "english"
  // is no code and gives "und" without letters.
  for (const Code& c : {Code{"FR", "fre", "fre"}, Code{"xx", "und", ""}, Code{"", "und", ""},
                        Code{"Deu", "deu", "deu"}, Code{"english", "und", ""}})
    EXPECT_EQ(std::make_pair(std::string(Iso639EntryOfCode(c.code).Code3), Iso639CodeLetters(c.code)),
              std::make_pair(std::string(c.code3), std::string(c.letters)))
        << c.code;
  const TIso639Entry* byPart = FindIso639LanguageByNamePart("French (France)");
  ASSERT_NE(byPart, nullptr);
  EXPECT_EQ(byPart->Locale, 0x040Cu);
  EXPECT_STREQ(byPart->NativeName,
               "Fran\xC3\xA7"
               "ais");
  EXPECT_EQ(FindIso639LanguageByNamePart("nothing known"), nullptr);
}

TEST(Iso639, RightToLeftCodePagesAndChoiceOrder) {
  for (uint32_t cp : {708u, 862u, 1255u, 1256u, 28596u, 38598u}) EXPECT_EQ(CharsetOfCodePage(cp), 1) << cp;
  for (uint32_t cp : {1251u, 1252u, 65001u, 0u}) EXPECT_EQ(CharsetOfCodePage(cp), 0) << cp;

  const auto list = LanguageChoiceList();
  ASSERT_GE(list.size(), 4u);
  EXPECT_STREQ(list[0]->Code3, "und");
  EXPECT_STREQ(list[1]->Code3, "eng");
  EXPECT_STREQ(list[2]->Code3, "ger");  // equal weights keep the table's order; "deu" is a repeat
  EXPECT_STREQ(list[3]->Code3, "fre");
  for (size_t i = 1; i < list.size(); ++i) EXPECT_GE(list[i - 1]->Weight, list[i]->Weight);

  EXPECT_STREQ(LanguageOfLocaleName("pt_BR.UTF-8").Code3, "por");
  EXPECT_STREQ(LanguageOfLocaleName("C").Code3, "eng");
  // The low ten bits of 0x0C07 hold the primary language, here 0x07.
  EXPECT_STREQ(Iso639EntryOfLocale(0x0C07).Code2, "de");  // German of Austria: its primary language
}

}  // namespace
}  // namespace zel
