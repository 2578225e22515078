#pragma once
// The per-user list of default applications ($XDG_CONFIG_HOME/mimeapps.list): groups of
// "type=app.desktop;other.desktop;" lines. The player changes only the lines of the types it
// associates; every other line, comment and group is written back exactly as read.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

class TMimeAppsList {
 public:
  // Larger files are refused unread: the list is a few kilobytes on any desktop.
  static constexpr size_t kMaxFileSize = 1 << 20;
  static constexpr size_t kMaxLineLength = 64 * 1024;
  static constexpr const char* kDefaultGroup = "Default Applications";

  // False, leaving the list empty, for text that is too large or holds a NUL byte, a line too
  // long, or a key line before the first group header.
  bool Parse(std::string_view text);
  std::string Text() const;

  // False when the file is missing (the list is then empty) or refused by Parse.
  bool LoadFromFile(const std::string& fileName);
  // Written beside the target, flushed to disc and renamed over it; false on any failure, the
  // old file then stays whole.
  bool SaveToFile(const std::string& fileName) const;

  // The whole value of the type's line in [Default Applications], or empty.
  std::string DefaultValue(std::string_view mimeType) const;
  // The first application of that value, or empty.
  std::string DefaultApplication(std::string_view mimeType) const;
  // Replaces the value of the type's line, adding the line (and the group) when missing.
  void SetDefaultValue(std::string_view mimeType, std::string_view value);
  void RemoveDefault(std::string_view mimeType);

  struct TLine {
    std::string Raw;  // as read, without the line break
    std::string Key;  // empty for blank lines, comments and headers
    std::string Value;
  };
  struct TGroup {
    std::string Name;  // empty for what precedes the first header
    std::vector<TLine> Lines;
  };
  const std::vector<TGroup>& Groups() const { return FGroups; }

 private:
  TGroup* FindGroup(std::string_view name);
  const TGroup* FindGroup(std::string_view name) const;

  std::vector<TGroup> FGroups;
};

// The first entry of a "a.desktop;b.desktop;" list, blanks trimmed.
std::string FirstApplication(std::string_view value);

}  // namespace zel
