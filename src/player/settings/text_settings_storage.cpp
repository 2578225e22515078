/*
 * Converts integers and floats to and from text for back ends that store only text. Reads get
 * their text from the derived class through Text, writes hand theirs to its WriteString, and a
 * text that does not convert raises EConvertError with the text quoted.
 */
#include "player/settings/text_settings_storage.h"

#include <fmt/format.h>

#include "foundation/rtl/exception_fwd.h"
#include "foundation/rtl/format.h"

namespace zel {

int64_t TTextSettingsStorage::ReadInteger(const TSettingsPath& path, const std::string& name) {
  const std::string t = Text(path, name);
  int64_t v = 0;
  if (!TryStrToInt64(t, v)) Raise<EConvertError>(fmt::format("'{}' is not a valid integer value", t));
  return v;
}

std::string TTextSettingsStorage::ReadString(const TSettingsPath& path, const std::string& name) {
  return Text(path, name);
}

TExtendedBytes TTextSettingsStorage::ReadExtended(const TSettingsPath& path, const std::string& name) {
  const std::string t = Text(path, name);
  TExtendedBytes b;
  if (!ExtendedFromHex(t, b))
    Raise<EConvertError>(fmt::format("'{}' is not a valid floating point value", t));
  return b;
}

// The width flag is ignored: decimal text holds either size, and the reader parses 64 bits in both
// cases.
void TTextSettingsStorage::WriteInteger(const TSettingsPath& path, const std::string& name, int64_t value,
                                        bool) {
  WriteString(path, name, std::to_string(value));
}

void TTextSettingsStorage::WriteExtended(const TSettingsPath& path, const std::string& name,
                                         const TExtendedBytes& value) {
  WriteString(path, name, ExtendedToHex(value));
}

}  // namespace zel
