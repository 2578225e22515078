/*
 * Offers those code pages of a fixed table that the host's iconv can convert to UTF-8. The first
 * call to CodePageList probes each table row and builds the list. CodePageIndex searches that same
 * list, so its results index it directly and a call may trigger the build.
 */
#include "foundation/code_page_list.h"

#include <iconv.h>

#include <cstdio>

namespace zel {

namespace {

struct TKnownCodePage {
  uint32_t Number;
  const char* Description;
};

// The Windows code pages that text files and subtitle styles name; only those the host's
// iconv converts are offered.
constexpr TKnownCodePage kKnown[] = {
    {437, "(OEM - United States)"},
    {737, "(OEM - Greek 437G)"},
    {775, "(OEM - Baltic)"},
    {850, "(OEM - Multilingual Latin I)"},
    {852, "(OEM - Latin II)"},
    {855, "(OEM - Cyrillic)"},
    {857, "(OEM - Turkish)"},
    {860, "(OEM - Portuguese)"},
    {861, "(OEM - Icelandic)"},
    {862, "(OEM - Hebrew)"},
    {863, "(OEM - Canadian French)"},
    {864, "(OEM - Arabic)"},
    {865, "(OEM - Nordic)"},
    {866, "(OEM - Russian)"},
    {869, "(OEM - Modern Greek)"},
    {874, "(ANSI/OEM - Thai)"},
    {932, "(ANSI/OEM - Japanese Shift-JIS)"},
    {936, "(ANSI/OEM - Simplified Chinese GBK)"},
    {949, "(ANSI/OEM - Korean)"},
    {950, "(ANSI/OEM - Traditional Chinese Big5)"},
    {1250, "(ANSI - Central Europe)"},
    {1251, "(ANSI - Cyrillic)"},
    {1252, "(ANSI - Latin I)"},
    {1253, "(ANSI - Greek)"},
    {1254, "(ANSI - Turkish)"},
    {1255, "(ANSI - Hebrew)"},
    {1256, "(ANSI - Arabic)"},
    {1257, "(ANSI - Baltic)"},
    {1258, "(ANSI/OEM - Vietnamese)"},
    {1361, "(Korean - Johab)"},
};

bool IconvOpens(uint32_t number) {
  const std::string name = "CP" + std::to_string(number);
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  // iconv_open reports failure with the value -1, not null; a descriptor that did open served only
  // as the probe and is closed at once.
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(cd);
  return true;
}

std::string EntryName(uint32_t number, const char* description) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "%.5u %s", number, description);
  return buf;
}

}  // namespace

const std::vector<TCodePageEntry>& CodePageList() {
  // The initialiser of a function-local static runs once even when several threads arrive
  // together, and the list is not changed afterwards.
  static const std::vector<TCodePageEntry> list = [] {
    std::vector<TCodePageEntry> l{{0, EntryName(0, "(No code page)")}};
    for (const TKnownCodePage& k : kKnown)
      if (IconvOpens(k.Number)) l.push_back({k.Number, EntryName(k.Number, k.Description)});
    return l;
  }();
  return list;
}

// A number from the table that iconv refused gives -1 just like an unlisted one; 0 gives index 0.
int CodePageIndex(uint32_t number) {
  const auto& l = CodePageList();
  for (size_t i = 0; i < l.size(); ++i)
    if (l[i].Number == number) return int(i);
  return -1;
}

}  // namespace zel
