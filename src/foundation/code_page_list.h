#pragma once
// The Windows code pages a text may be stored in, as the host's iconv knows them: each entry
// is a number and a display name "%.5d %s"; the first entry is always "00000 (No code page)".
// The list is built once, on first use; any thread may read it.

#include <cstdint>
#include <string>
#include <vector>

namespace zel {

struct TCodePageEntry {
  uint32_t Number;
  std::string Name;  // "01252 (ANSI - Latin I)"
};

// The code pages iconv opens as "CPnnnn", in number order, after the "no code page" entry.
const std::vector<TCodePageEntry>& CodePageList();
// The index of a code page in CodePageList, or -1.
int CodePageIndex(uint32_t number);

}  // namespace zel
