#pragma once
// The back ends that keep every value as text, the XML and the INI file: integers in decimal,
// floats as the 20 hexadecimal digits of the extended value, strings as they are. A back end
// gives the text of a value and writes text; the conversions, and their errors, are here once.

#include <cstdint>
#include <string>

#include "player/settings/settings_storage.h"

namespace zel {

class TTextSettingsStorage : public ISettingsStorage {
 public:
  // Raise EConvertError when the value is missing or its text does not convert.
  int64_t ReadInteger(const TSettingsPath& path, const std::string& name) final;
  std::string ReadString(const TSettingsPath& path, const std::string& name) final;
  TExtendedBytes ReadExtended(const TSettingsPath& path, const std::string& name) final;
  void WriteInteger(const TSettingsPath& path, const std::string& name, int64_t value, bool is64) final;
  void WriteExtended(const TSettingsPath& path, const std::string& name, const TExtendedBytes& value) final;

 protected:
  // The stored text of the value; raises EConvertError ("Value NAME not found") when there is none.
  virtual std::string Text(const TSettingsPath& path, const std::string& name) const = 0;
};

}  // namespace zel
