#pragma once
// The file types the player knows: every extension with its description, the kinds of content
// it may hold and the group it is shown in. From the table come the filters of the open
// dialogs ("All supported files", one entry per group or per extension, "Any file") and the
// answer whether a file name has a known extension of a given kind. Descriptions are kept in
// English and translated each time a filter is built, so filters follow the language in use.
//
// Threads: the process-wide table is built on first use and not changed by this code
// afterwards; any thread may read it. Toggling Enabled or Included is the caller's business
// (UI thread).

#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

// Kinds of content, numbers 0 to 255.
constexpr uint8_t EXT_STILL_PICTURE = 1;
constexpr uint8_t EXT_VIDEO = 2;
constexpr uint8_t EXT_AUDIO = 3;
constexpr uint8_t EXT_SUBTITLES = 5;
constexpr uint8_t EXT_CHAPTERS = 8;
constexpr uint8_t EXT_PLAYLIST = 9;

class TExtensionTypes {
 public:
  TExtensionTypes() = default;
  TExtensionTypes(std::initializer_list<uint8_t> kinds) {
    for (uint8_t k : kinds) FBits.set(k);
  }
  bool Empty() const { return FBits.none(); }
  bool Contains(uint8_t kind) const { return FBits.test(kind); }
  bool Intersects(const TExtensionTypes& other) const { return (FBits & other.FBits).any(); }
  void Include(uint8_t kind) { FBits.set(kind); }
  bool operator==(const TExtensionTypes&) const = default;

 private:
  std::bitset<256> FBits;
};

enum TFilterSortType : uint8_t { fstNone, fstBoth, fstDescription, fstExtension };
enum TFilterOption : uint8_t { foIncludeAll, foIncludeAnyFiles, foCompactByGroup, foIncludeExtension };
using TFilterOptions = uint8_t;  // bit n = option n
constexpr TFilterOptions FilterOption(TFilterOption o) {
  return static_cast<TFilterOptions>(1u << o);
}
constexpr TFilterOptions kAllFilterOptions = 0x0F;

class TExtensiongroup {
 public:
  std::string Description;       // English; translated when shown
  int Count = 0;                 // entries registered in the group
  const void* Opaque = nullptr;  // a caller's key; null for the built-in groups
};

class TExtensionEntry {
 public:
  std::string Extension;    // without the dot; may hold "*" and "?"
  std::string Description;  // English; translated when shown
  TExtensionTypes ExtensionTypes;
  TExtensiongroup* Extensiongroup = nullptr;  // borrowed from the filter; null without a group
  bool Included = true;
  bool Enabled = true;  // only enabled entries match
};
using TExtensionEntryList = std::vector<TExtensionEntry*>;

// One entry of an open dialog's type list.
struct TFileTypeItem {
  std::string DisplayName;
  std::string Mask;  // "*.mkv; *.webm"
};

class TExtensionFilter {
 public:
  TExtensionFilter() = default;
  virtual ~TExtensionFilter() = default;
  TExtensionFilter(const TExtensionFilter&) = delete;
  TExtensionFilter& operator=(const TExtensionFilter&) = delete;

  std::string AllFilesString = "All supported files";
  std::string AnyFilesString = "Any files";

  int group_count() const { return static_cast<int>(FExtensiongroup.size()); }
  int ext_count() const { return static_cast<int>(FExtensionList.size()); }
  void Clear();

  // 0 when a and b are equal without regard to case.
  virtual int CompareNames(std::string_view a, std::string_view b) const;

  TExtensiongroup* RegisterExtensiongroup(const std::string& description, const void* opaque);
  TExtensiongroup* FindExtensiongroup(const void* opaque) const;
  TExtensiongroup* FindExtensiongroup(std::string_view description) const;
  void UnregisterExtensiongroup(const void* opaque);
  void UnregisterExtensiongroup(const TExtensiongroup* group);
  void UnregisterExtensiongroup(std::string_view description);

  void RegisterExtension(const std::string& extension, const std::string& description, TExtensionTypes types,
                         TExtensiongroup* group, bool replaceExisting);
  void UnregisterExtension(std::string_view extension);
  TExtensionEntry* FindExtensionEntry(std::string_view extension) const;
  // Raise EListError outside the lists.
  TExtensionEntry* GetExtensionEntry(int index) const;
  TExtensiongroup* GetExtensiongroup(int index) const;
  // The entries of group index in order, or every entry when index is no group's.
  TExtensionEntryList GetGroupList(int index) const;

  TExtensionTypes GetExtensionTypes(std::string_view fileName) const;
  bool Matches(std::string_view fileName) const;
  bool Matches(std::string_view fileName, const void* groupOpaque) const;
  bool Matches(std::string_view fileName, TExtensionTypes types, const void* groupOpaque) const;

  // The open-dialog filter text: "name|mask|name|mask...".
  std::string BuildExtFilter(TExtensionTypes types, TFilterSortType sort, TFilterOptions options,
                             const void* groupOpaque) const;
  // The same entries as items, for dialogs that take a list.
  std::vector<TFileTypeItem> BuildExtFilterItems(TExtensionTypes types, TFilterSortType sort,
                                                 TFilterOptions options, const void* groupOpaque) const;

 private:
  const TExtensionEntry* FirstMatch(std::string_view fileName, const TExtensionTypes* types,
                                    const void* groupOpaque, bool anyGroup) const;

  std::vector<std::unique_ptr<TExtensiongroup>> FExtensiongroup;  // registration order; owned
  std::vector<std::unique_ptr<TExtensionEntry>> FExtensionList;   // registration order; owned
};

// Whether extension pattern (with "*" and "?") matches the text after the last "." of
// fileName, case ignored.
bool ExtensionMatches(std::string_view pattern, std::string_view fileName);

// The player's table: 21 groups, 86 extensions.
void build_default_extension_filter(TExtensionFilter& filter);
TExtensionFilter& default_extension_filter();

}  // namespace zel
