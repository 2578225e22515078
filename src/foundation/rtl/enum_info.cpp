/*
 * Splits a comma-separated list of identifiers into a name table indexed by ordinal, and looks
 * names up in it both ways.
 */
#include "foundation/rtl/enum_info.h"

#include "foundation/rtl/text_utils.h"
#include "foundation/rtl/unicode.h"

namespace zel {

TEnumInfo::TEnumInfo(std::string_view typeName, std::string_view members) : FTypeName(typeName) {
  while (!members.empty()) {
    const size_t comma = members.find(',');
    // Without a comma left, substr takes the whole rest, so the last name is stored before the
    // loop ends.
    FNames.emplace_back(Trim(members.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    members.remove_prefix(comma + 1);
  }
}

const std::string& TEnumInfo::Name(int64_t ordinal) const {
  // Static because the caller gets a reference, which must outlive the call.
  static const std::string kNone;
  return ordinal >= 0 && ordinal < Count() ? FNames[static_cast<size_t>(ordinal)] : kNone;
}

int TEnumInfo::Value(std::string_view name) const {
  for (size_t i = 0; i < FNames.size(); ++i)
    if (SameTextAscii(FNames[i], name)) return static_cast<int>(i);
  return -1;
}

const TEnumInfo& BooleanEnumInfo() {
  static const TEnumInfo info("Boolean", "False, True");
  return info;
}

}  // namespace zel
