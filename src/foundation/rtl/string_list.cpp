/*
 * Keeps strings with their attached objects and deleters in one vector, and searches, sorts,
 * parses and joins them. Adding goes through AddImpl, which finds the place by binary search in a
 * sorted list; the text readers clear the list and add item by item the same way, so the
 * duplicates rule applies to parsed text too. CompareStrings is the one ordering behind sorting
 * and string lookups, so the items must be sorted again when its case rule changes. Delete, Clear
 * and object replacement hand items to Release, which deletes an object only when the list owns
 * it.
 */
#include "foundation/rtl/string_list.h"

#include <algorithm>

#include "foundation/rtl/exception_fwd.h"
#include "foundation/rtl/text_utils.h"
#include "foundation/rtl/unicode.h"

namespace zel {

TStringList::~TStringList() {
  Clear();
}

TStringList::TStringList(TStringList&& other) noexcept {
  *this = std::move(other);
}

TStringList& TStringList::operator=(TStringList&& other) noexcept {
  if (this != &other) {
    // Must run before FOwnsObjects is overwritten, so that the old objects are released under this
    // list's own setting.
    Clear();
    FItems = std::move(other.FItems);
    other.FItems.clear();
    FOwnsObjects = other.FOwnsObjects;
    FSorted = other.FSorted;
    FCaseSensitive = other.FCaseSensitive;
    FDuplicates = other.FDuplicates;
    FNameValueSeparator = other.FNameValueSeparator;
    FDelimiter = other.FDelimiter;
    FQuoteChar = other.FQuoteChar;
    FStrictDelimiter = other.FStrictDelimiter;
    FLineBreak = other.FLineBreak;
  }
  return *this;
}

void TStringList::CheckIndex(int index) const {
  if (index < 0 || index >= Count())
    Raise<EStringListError>("List index out of bounds (" + std::to_string(index) + ")");
}

void TStringList::CheckUnsorted() const {
  if (FSorted) Raise<EStringListError>("Operation not allowed on sorted list");
}

void TStringList::Release(TItem& item) {
  void* obj = item.Object;
  TDeleter deleter = item.Deleter;
  // The item forgets its object before the deleter runs, so releasing the same item again does
  // nothing.
  item.Object = nullptr;
  item.Deleter = nullptr;
  if (FOwnsObjects && obj && deleter) deleter(obj);
}

const std::string& TStringList::Get(int index) const {
  CheckIndex(index);
  return FItems[index].S;
}

void TStringList::Put(int index, std::string_view s) {
  CheckUnsorted();
  CheckIndex(index);
  FItems[index].S.assign(s);
}

void* TStringList::GetObject(int index) const {
  CheckIndex(index);
  return FItems[index].Object;
}

void TStringList::PutObjectImpl(int index, void* obj, TDeleter deleter) {
  CheckIndex(index);
  TItem& item = FItems[index];
  // Putting the same object back only refreshes its deleter; going on to Release would delete the
  // object the list still holds.
  if (item.Object == obj) {
    item.Deleter = deleter;
    return;
  }
  TItem old{std::string(), item.Object, item.Deleter};
  // The new object is in place before the old one is deleted, so a deleter that looks at the list
  // doesn't find the dying pointer here.
  item.Object = obj;
  item.Deleter = deleter;
  Release(old);
}

int TStringList::CompareStrings(std::string_view a, std::string_view b) const {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Compared as unsigned bytes, so non-ASCII UTF-8 bytes sort after ASCII whether or not plain
    // char is signed.
    auto ca = static_cast<unsigned char>(a[i]);
    auto cb = static_cast<unsigned char>(b[i]);
    if (!FCaseSensitive) {
      ca = static_cast<unsigned char>(AsciiLower(static_cast<char>(ca)));
      cb = static_cast<unsigned char>(AsciiLower(static_cast<char>(cb)));
    }
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  // With an equal common part the shorter string comes first: "ab" against "ABC" gives -1 when
  // case is ignored.
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool TStringList::Find(std::string_view s, int& index) const {
  int lo = 0;
  int hi = Count();
  while (lo < hi) {  // first place whose string is not below s
    // Items before lo are below s and items from hi on are not. In a, c, c, e a search for "c"
    // tries 2, 1 and 0 and ends at 1, the first of the equals; "d" ends at 3 and is not found.
    const int mid = lo + (hi - lo) / 2;
    if (CompareStrings(FItems[mid].S, s) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  index = lo;
  return lo < Count() && CompareStrings(FItems[lo].S, s) == 0;
}

int TStringList::AddImpl(std::string_view s, void* obj, TDeleter deleter) {
  // An unsorted list appends without looking at duplicates. In a sorted one Find sets index to the
  // insertion place even when it returns false.
  int index = Count();
  if (FSorted) {
    if (Find(s, index)) {
      // Nothing is stored here, so obj stays the caller's to delete.
      if (FDuplicates == dupIgnore) return index;
      if (FDuplicates == dupError) Raise<EStringListError>("String list does not allow duplicates");
      while (index < Count() && CompareStrings(FItems[index].S, s) == 0) ++index;  // after its equals
    }
  }
  FItems.insert(FItems.begin() + index, TItem{std::string(s), obj, deleter});
  return index;
}

void TStringList::InsertImpl(int index, std::string_view s, void* obj, TDeleter deleter) {
  CheckUnsorted();
  if (index < 0 || index > Count())
    Raise<EStringListError>("List index out of bounds (" + std::to_string(index) + ")");
  FItems.insert(FItems.begin() + index, TItem{std::string(s), obj, deleter});
}

void TStringList::Delete(int index) {
  CheckIndex(index);
  // The item leaves the list before its object is deleted, so a deleter that looks at the list no
  // longer sees it.
  TItem item = std::move(FItems[index]);
  FItems.erase(FItems.begin() + index);
  Release(item);
}

void* TStringList::Extract(int index) {
  CheckIndex(index);
  // The deleter goes away with the item, so from here on the caller answers for the object.
  void* obj = FItems[index].Object;
  FItems.erase(FItems.begin() + index);
  return obj;
}

void TStringList::Clear() {
  std::vector<TItem> items;
  items.swap(FItems);  // deleters may look at the list; it is empty by then
  for (TItem& item : items) Release(item);
}

void TStringList::Exchange(int a, int b) {
  CheckUnsorted();
  CheckIndex(a);
  CheckIndex(b);
  std::swap(FItems[a], FItems[b]);
}

void TStringList::Move(int from, int to) {
  CheckUnsorted();
  CheckIndex(from);
  CheckIndex(to);
  TItem item = std::move(FItems[from]);
  FItems.erase(FItems.begin() + from);
  // The target counts positions after the removal: moving 0 to 2 in A, B, C, D gives B, C, A, D.
  // The last index stays valid, since it then equals the shortened count and appends.
  FItems.insert(FItems.begin() + to, std::move(item));
}

void TStringList::AddStrings(const TStringList& other) {
  if (&other == this) {
    // Adding can reallocate FItems, so the list can't be walked while it grows. Only the strings
    // are doubled, not the objects.
    const std::vector<std::string> copy = ToVector();
    for (const auto& s : copy) Add(s);
    return;
  }
  // The null deleter keeps this list from deleting objects it merely refers to, even when
  // OwnsObjects is set.
  for (const TItem& item : other.FItems) AddImpl(item.S, item.Object, nullptr);
}

void TStringList::Assign(const TStringList& other) {
  if (&other == this) return;
  Clear();
  for (const TItem& item : other.FItems) AddImpl(item.S, item.Object, nullptr);
}

std::vector<std::string> TStringList::ToVector() const {
  std::vector<std::string> out;
  out.reserve(FItems.size());
  for (const TItem& item : FItems) out.push_back(item.S);
  return out;
}

int TStringList::IndexOf(std::string_view s) const {
  if (FSorted) {
    int index = 0;
    return Find(s, index) ? index : -1;
  }
  for (int i = 0; i < Count(); ++i)
    if (CompareStrings(FItems[i].S, s) == 0) return i;
  return -1;
}

int TStringList::IndexOfObject(const void* obj) const {
  for (int i = 0; i < Count(); ++i)
    if (FItems[i].Object == obj) return i;
  return -1;
}

int TStringList::IndexOfName(std::string_view name) const {
  // Scans even a sorted list, because lines are ordered as a whole and not by name: "a-b=1" sorts
  // before "a=1". The first match wins.
  for (int i = 0; i < Count(); ++i) {
    const std::string& s = FItems[i].S;
    const size_t sep = s.find(FNameValueSeparator);
    if (sep != std::string::npos && CompareStrings(std::string_view(s).substr(0, sep), name) == 0) return i;
  }
  return -1;
}

void TStringList::Sort() {
  // Stable, so strings that compare equal, such as "B" and "b" without case, keep their relative
  // order.
  std::stable_sort(FItems.begin(), FItems.end(),
                   [this](const TItem& a, const TItem& b) { return CompareStrings(a.S, b.S) < 0; });
}

void TStringList::SetSorted(bool value) {
  // Sorting comes with the switch, since Find relies on the order from then on. Duplicates already
  // in the list stay.
  if (value && !FSorted) Sort();
  FSorted = value;
}

void TStringList::SetCaseSensitive(bool value) {
  if (value == FCaseSensitive) return;
  FCaseSensitive = value;
  // The order depends on the case rule: a, B becomes B, a once case counts, and a binary search
  // over the old order would miss items.
  if (FSorted) Sort();
}

std::string TStringList::Names(int index) const {
  const std::string& s = Get(index);
  const size_t sep = s.find(FNameValueSeparator);
  return sep == std::string::npos ? std::string() : s.substr(0, sep);
}

std::string TStringList::ValueFromIndex(int index) const {
  const std::string& s = Get(index);
  const size_t sep = s.find(FNameValueSeparator);
  // The line is split at the first separator, so "a=b=c" has the value "b=c", and "a=" has an
  // empty one.
  return sep == std::string::npos ? std::string() : s.substr(sep + 1);
}

std::string TStringList::Values(std::string_view name) const {
  const int i = IndexOfName(name);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStringList::SetValue(std::string_view name, std::string_view value) {
  const int i = IndexOfName(name);
  if (value.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  std::string line(name);
  line.push_back(FNameValueSeparator);
  line.append(value);
  if (i < 0) {
    Add(line);
  } else if (FSorted) {  // the new line may belong elsewhere
    TItem item = std::move(FItems[i]);
    FItems.erase(FItems.begin() + i);
    AddImpl(line, item.Object, item.Deleter);
  } else {
    FItems[i].S = std::move(line);
  }
}

std::string TStringList::DelimitedText() const {
  return JoinDelimited(FDelimiter, FQuoteChar, FStrictDelimiter);
}
void TStringList::SetDelimitedText(std::string_view text) {
  SplitDelimited(text, FDelimiter, FQuoteChar, FStrictDelimiter);
}
std::string TStringList::CommaText() const {
  return JoinDelimited(',', '"', false);
}
void TStringList::SetCommaText(std::string_view text) {
  SplitDelimited(text, ',', '"', false);
}

std::string TStringList::JoinDelimited(char delimiter, char quoteChar, bool strict) const {
  std::string out;
  for (int i = 0; i < Count(); ++i) {
    if (i > 0) out.push_back(delimiter);
    const std::string& s = FItems[i].S;
    // An empty item is written as a pair of quotes so that it reads back as an item.
    bool quote = s.empty();
    for (char c : s) {
      const auto u = static_cast<unsigned char>(c);
      if (c == quoteChar || c == delimiter || (!strict && u <= ' ') || u < ' ') quote = true;
    }
    if (!quote) {
      out += s;
      continue;
    }
    out.push_back(quoteChar);
    for (char c : s) {
      // Quotes inside are doubled: the items a b and say "hi" become "a b","say ""hi""" as comma
      // text.
      if (c == quoteChar) out.push_back(quoteChar);
      out.push_back(c);
    }
    out.push_back(quoteChar);
  }
  return out;
}

void TStringList::SplitDelimited(std::string_view text, char delimiter, char quoteChar, bool strict) {
  // The old strings are freed before parsing, so text must not be a view into one of them.
  Clear();
  size_t p = 0;
  const size_t n = text.size();
  auto isBlank = [&](size_t i) {
    const auto u = static_cast<unsigned char>(text[i]);
    // A zero byte is not a blank, so it stays part of an item.
    return u >= 1 && u <= ' ';
  };
  auto skipBlanks = [&] {
    if (!strict)
      while (p < n && isBlank(p)) ++p;
  };
  skipBlanks();
  // Without strict mode, the text a, "b,c" d, gives four items: a, then b,c, then d split off by
  // the blank, then an empty one after the last comma. Two delimiters in a row give an empty item
  // between them.
  while (p < n) {
    std::string item;
    if (text[p] == quoteChar) {
      ++p;
      while (p < n) {
        if (text[p] == quoteChar) {
          // A doubled quote stands for one quote character and a single one closes the item. An
          // unclosed item runs to the end of the text.
          if (p + 1 < n && text[p + 1] == quoteChar) {
            item.push_back(quoteChar);
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        item.push_back(text[p++]);
      }
    } else {
      const size_t start = p;
      while (p < n && text[p] != delimiter && (strict || !isBlank(p))) ++p;
      item.assign(text.substr(start, p - start));
    }
    Add(item);
    skipBlanks();
    if (p < n && text[p] == delimiter) {
      if (p + 1 == n) Add("");  // a trailing delimiter ends with an empty item
      ++p;
      skipBlanks();
    }
  }
}

std::string TStringList::Text() const {
  std::string out;
  for (const TItem& item : FItems) {
    out += item.S;
    out += FLineBreak;
  }
  return out;
}

void TStringList::SetText(std::string_view text) {
  Clear();
  // Lines go through Add, so a sorted list under dupIgnore turns the lines b, a, b into a, b.
  ForEachLine(text, [this](std::string_view line) { Add(line); });
}

}  // namespace zel
