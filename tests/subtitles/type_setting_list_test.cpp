/*
 * Tests the style entries and their list through the public interface: naming, the default flag,
 * lookup, setter rules, change flags, persistence and the ASS style options that ToOptions writes.
 * Entries come mostly from TTypeSettingList::Add, since naming and the default flag depend on the
 * neighbours in the list; the setter rules and the font check use a lone entry. The two ToOptions
 * tests first call PrivateGlobalCache, because the font name written depends on what the font
 * cache knows.
 */
#include "subtitles/type_setting_list.h"

#include <algorithm>
#include <clocale>
#include <locale>

#include <gtest/gtest.h>

#include "font_fixture.h"
#include "foundation/persistent_text.h"

namespace zel {
namespace {

TEST(TypeSettingList, DefaultNamesCountTheListAndSkipTakenNamesWithoutCase) {
  TTypeSettingList list;
  EXPECT_EQ(list.Add()->Name(), "zel default");
  // Takes "#2" in capitals. The second entry must therefore become "#3", and the third, finding
  // that number used, "#4".
  list.GetSettings(0)->SetName("ZEL DEFAULT STYLE #2");
  EXPECT_EQ(list.Add()->Name(), "zel default style #3");
  TTypeSettingEntry* third = list.Add();
  EXPECT_EQ(third->Name(), "zel default style #4");
  // Names the entry again while it already holds "#4"; if its own name counted as taken, the
  // number would climb with each call.
  third->SetDefaults();
  EXPECT_EQ(third->Name(), "zel default style #4") << "only other styles block a name";
  TTypeSettingEntry lone;
  EXPECT_EQ(lone.Name(), "zel default");
}

TEST(TypeSettingList, DefaultStyleIsUniqueAndFoundByFlag) {
  TTypeSettingList list(TSU_VIDEO);
  // Asking for the default before any Add still answers an entry, and the list then holds exactly
  // that one.
  TTypeSettingEntry* first = list.GetDefaultSetting();
  ASSERT_EQ(list.Count(), 1);
  EXPECT_FALSE(first->Bitmap32Renderer()) << "only subtitle lists render to 32-bit bitmaps";
  list.Add();
  TTypeSettingEntry* third = list.Add();
  EXPECT_EQ(list.GetDefaultSetting(), first);
  third->SetDefault_style(true);
  EXPECT_EQ(list.GetDefaultSetting(), third);
  // Setting the flag on one entry takes it from the previous holder, so at most one entry is the
  // default.
  list.GetSettings(1)->SetDefault_style(true);
  EXPECT_FALSE(third->Default_style());
  list.GetSettings(1)->SetDefault_style(false);
  EXPECT_FALSE(third->Default_style()) << "clearing touches no other style";
  list.Setdefault_style_name(third->Name());
  EXPECT_EQ(list.default_style_name(), third->Name());
  // An unknown name is ignored; the default chosen by the line before stays.
  list.Setdefault_style_name("nobody");
  EXPECT_EQ(list.default_style_name(), third->Name());
  EXPECT_TRUE(TTypeSettingList().Add()->Bitmap32Renderer());
}

TEST(TypeSettingList, FindRunsFromTheLastAndHonoursCase) {
  TTypeSettingList list;
  list.Add()->SetName("Big");
  list.Add()->SetName("Big");
  list.Add()->SetName("small");
  int i = -1;
  ASSERT_TRUE(list.FindSettingIndex("Big", i));
  // Both entries 0 and 1 are called "Big"; the search from the end answers 1.
  EXPECT_EQ(i, 1);
  EXPECT_FALSE(list.FindSettingIndex("SMALL", i));
  EXPECT_EQ(list.GetSettingOf("none"), nullptr);
  list.Setcasesensitive(false);
  ASSERT_TRUE(list.FindSettingIndex("SMALL", i));
  EXPECT_EQ(i, 2);
}

TEST(TypeSettingEntry, OpacityCodePageAlignAndWrapRules) {
  TTypeSettingEntry s;
  s.SetTextOpacityPercent(100);
  EXPECT_EQ(s.TextColor().A, 255);
  EXPECT_FLOAT_EQ(s.TextOpacityPercent(), 100);
  s.SetTextOpacityPercent(50);
  // 50 % of 255 is 127.5, stored as 128. Reading it back gives 128 / 255 = 50.2 %, so a percentage
  // does not survive the round trip exactly.
  EXPECT_EQ(s.TextColor().A, 128);
  EXPECT_NEAR(s.TextOpacityPercent(), 50.2, 0.01);
  // A negative percentage is held at 0 instead of wrapping round in the alpha byte.
  s.SetShadowOpacityPercent(-5);
  EXPECT_EQ(s.ShadowColor().A, 0);

  // 1256 is the Arabic Windows code page and 1252 the Western one; the reading order follows the
  // code page in both directions.
  s.SetCodePage(1256);
  EXPECT_TRUE(s.RTLReadingOrder());
  s.SetCodePage(1252);
  EXPECT_FALSE(s.RTLReadingOrder());

  // Out-of-range values are treated differently: an unknown alignment ends as BOTTOM_CENTER, while
  // an unknown wrap style leaves the former one in place.
  s.SetAlign(static_cast<EAlignment>(12));
  EXPECT_EQ(s.GetAlign(), BOTTOM_CENTER);
  s.SetWrapStyle(WS_NO_WORDWRAP);
  s.SetWrapStyle(static_cast<E_Wrap_Style>(4));
  EXPECT_EQ(s.WrapStyle(), WS_NO_WORDWRAP);
}

TEST(TypeSettingEntry, ModifiedFlagsAndAssignment) {
  TTypeSettingList list;
  TTypeSettingEntry* a = list.Add();
  EXPECT_FALSE(a->Modified());
  a->Font()->Setname("DejaVu Sans");
  EXPECT_TRUE(a->Modified()) << "the font's change counts";
  a->ClearChangeFlag();
  EXPECT_TRUE(a->Modified()) << "the style's flag is cleared, not the font's";

  TTypeSettingEntry* b = list.Add();
  a->SetOutlineSize(7);
  a->SetRescale(2, 3);
  a->SetAssStyleName("Sign");
  // Assign copies the name as well, so the list may then hold two entries of the same name; only
  // generated names are kept apart.
  b->Assign(*a);
  EXPECT_EQ(b->Font()->name(), "DejaVu Sans");
  EXPECT_EQ(b->OutlineSize(), 7);
  EXPECT_EQ(b->Name(), a->Name());
  EXPECT_FLOAT_EQ(b->RescaleY(), 3);
  EXPECT_EQ(b->AssStyleName(), "Sign");
  EXPECT_FALSE(b->Modified()) << "the target's flag is left as it was";
}

TEST(TypeSettingEntry, PublishedPropertiesRoundTripThroughPersistentText) {
  TTypeSettingList list;
  TTypeSettingEntry* s = list.Add();
  s->SetTextColor(TBGRA(0x80102030u));
  // A fresh style is bold (the options test below expects "Bold" to be 1), so this set without
  // bold also shows that loading replaces the default styles and does not add to them.
  s->Font()->Setstyle(TFontStyles{fsItalic, fsUnderline});
  s->Font()->Setsize(22.5);
  s->SetAlign(TOP_RIGHT);
  const std::string text = PersistentToText(list);
  TTypeSettingList back;
  ASSERT_TRUE(PersistentFromText(back, text)) << text;
  ASSERT_EQ(back.Count(), 1);
  EXPECT_EQ(back.GetSettings(0)->TextColor(), TBGRA(0x80102030u));
  EXPECT_EQ(back.GetSettings(0)->Font()->style(), (TFontStyles{fsItalic, fsUnderline}));
  EXPECT_DOUBLE_EQ(back.GetSettings(0)->Font()->size(), 22.5);
  EXPECT_EQ(back.GetSettings(0)->GetAlign(), TOP_RIGHT);
}

// A decimal separator of "," in the process locale: the C++ one always, the C one when the
// machine has such a locale.
struct CommaLocale : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

TEST(TypeSettingEntry, ToOptionsWritesAssFieldsWithDotsInAnyLocale) {
  zel_test::PrivateGlobalCache();
  // The locale object owns the facet and deletes it. A locale mixed this way has no name, so the C
  // locale cannot be relied on to follow; LC_NUMERIC is set separately below.
  const std::locale saved = std::locale::global(std::locale(std::locale::classic(), new CommaLocale));
  // Copied into a string because later setlocale calls may overwrite the buffer it returns.
  const std::string savedC = std::setlocale(LC_NUMERIC, nullptr);
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "ru_RU.UTF-8"})
    if (std::setlocale(LC_NUMERIC, name)) break;

  TTypeSettingList list;
  TTypeSettingEntry* s = list.Add();
  s->Font()->Setsize(36.5);
  s->SetCharSpacing(1.25);
  s->SetAlign(MIDDLE_RIGHT);
  s->SetOpaqueBox(true);
  s->SetTextOpacityPercent(50);
  TStringList options;
  options.Add("FontName=Other");
  options.Add("Keep=1");
  s->ToOptions(options);
  std::setlocale(LC_NUMERIC, savedC.c_str());
  std::locale::global(saved);

  EXPECT_EQ(options.Values("FontName"), "Arial");
  EXPECT_EQ(options.Values("FontSize"), "36.5");
  EXPECT_EQ(options.Values("Spacing"), "1.25");
  EXPECT_EQ(options.Values("Bold"), "1");
  EXPECT_EQ(options.Values("Italic"), "0");
  // The older SSA numbering: 3 for right plus 8 for the middle row, not the keypad's 6.
  EXPECT_EQ(options.Values("Alignment"), "11");
  EXPECT_EQ(options.Values("BorderStyle"), "3");
  EXPECT_EQ(options.Values("Encoding"), "0") << "the ASS character set of code page 1252";
  // Alpha 128 is ASS transparency 127: 0x7FFFFFFF.
  EXPECT_EQ(options.Values("PrimaryColour"), "2147483647");
  EXPECT_EQ(options.Values("Keep"), "1");
  EXPECT_EQ(options.IndexOfName("FontName"), 0) << "an existing line is replaced in place";

  // The same option list is written again on each round, so every new "Encoding" must replace the
  // last. 65001 is UTF-8, which has no character set of its own and gets 1, the default set.
  for (auto [page, charset] : {std::pair{1251u, "204"}, {1256u, "178"}, {65001u, "1"}}) {
    s->SetCodePage(page);
    s->ToOptions(options);
    EXPECT_EQ(options.Values("Encoding"), charset) << page;
  }

  TStringList prefixed;
  s->SetAssStyleName("Default");
  s->ToOptions(prefixed);
  EXPECT_EQ(prefixed.Names(0), "Default.FontName");
  // rfind with position 0 can match only at the start, so this checks that every key has the
  // prefix.
  for (int i = 0; i < prefixed.Count(); ++i) EXPECT_EQ(prefixed.Names(i).rfind("Default.", 0), 0u);

  s->Font()->Setname("");
  s->ToOptions(prefixed);
  EXPECT_EQ(prefixed.IndexOfName("Default.FontName"), -1) << "an empty value removes its line";
}

TEST(TypeSettingEntry, ToOptionsFontCheckUsesTheFontCache) {
  TFont_Cache& cache = zel_test::PrivateGlobalCache();
  TTypeSettingEntry s;
  TStringList options;
  // Lower case on purpose: the family is found regardless of case, and the name is written as the
  // style spells it.
  s.Font()->Setname("dejavu sans");
  s.ToOptions(options);
  EXPECT_EQ(options.Values("FontName"), "dejavu sans") << "a cached family stays";

  s.Font()->Setname("Zel Missing Family");
  s.Font()->Setfile_name(zel_test::TempRoot() + "/no-such-font.ttf");
  s.ToOptions(options);
  EXPECT_EQ(options.Values("FontName"), "Arial");
  // ToOptions changes the style itself here: a font file that cannot be used is cleared from it.
  EXPECT_EQ(s.Font()->file_name(), "");

  // The style's own font file stands in for an installed font: the cache takes it.
  const std::string dir = zel_test::NewTempDir("style-font");
  zel_test::CopyFont("DejaVuSerifCondensed-Bold.ttf", dir);
  // Known already only when this test ran before in the same process (--gtest_repeat).
  const bool known = cache.has_family("DejaVu Serif Condensed");
  s.Font()->Setname("DejaVu Serif Condensed");
  s.Font()->Setfile_name(dir + "/DejaVuSerifCondensed-Bold.ttf");
  s.ToOptions(options);
  EXPECT_EQ(options.Values("FontName"), "DejaVu Serif Condensed");
  const auto files = cache.family_files("DejaVu Serif Condensed");
  // The file joins the cache only if the family was unknown before. On a repeated run the family
  // is already there, so the copy in the new folder is not added.
  EXPECT_EQ(std::find(files.begin(), files.end(), dir + "/DejaVuSerifCondensed-Bold.ttf") != files.end(),
            !known);
}

}  // namespace
}  // namespace zel
