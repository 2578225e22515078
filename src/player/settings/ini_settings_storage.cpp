#include "player/settings/ini_settings_storage.h"

#include <fmt/format.h>

#include "foundation/rtl/exception_fwd.h"
#include "foundation/rtl/format.h"
#include "foundation/rtl/string_list.h"
#include "foundation/rtl/unicode.h"

namespace zel {

TIniSettingsStorage::TIniSettingsStorage(std::string fileName, std::string root)
    : FRoot(std::move(root)), FIni(std::move(fileName)) {}

std::string TIniSettingsStorage::Section(const TSettingsPath& path) const {
  std::string s = FRoot;
  for (const std::string& p : path) s += "\\" + p;
  return s;
}

bool TIniSettingsStorage::PathExists(const TSettingsPath& path) {
  // A sub-path holding only deeper sub-paths has no section of its own.
  const std::string prefix = AsciiLowerCase(Section(path));
  TStringList sections;
  FIni.ReadSections(sections);
  for (int i = 0; i < sections.Count(); ++i) {
    const std::string s = AsciiLowerCase(sections[i]);
    if (s == prefix || s.starts_with(prefix + "\\")) return true;
  }
  return false;
}

bool TIniSettingsStorage::ValueExists(const TSettingsPath& path, const std::string& name) {
  return FIni.ValueExists(Section(path), name);
}

std::string TIniSettingsStorage::Text(const TSettingsPath& path, const std::string& name) const {
  if (!FIni.ValueExists(Section(path), name)) Raise<EConvertError>(fmt::format("Value {} not found", name));
  return FIni.ReadString(Section(path), name, "");
}

int64_t TIniSettingsStorage::ReadInteger(const TSettingsPath& path, const std::string& name) {
  const std::string t = Text(path, name);
  int64_t v = 0;
  if (!TryStrToInt64(t, v)) Raise<EConvertError>(fmt::format("'{}' is not a valid integer value", t));
  return v;
}

std::string TIniSettingsStorage::ReadString(const TSettingsPath& path, const std::string& name) {
  return Text(path, name);
}

TExtendedBytes TIniSettingsStorage::ReadExtended(const TSettingsPath& path, const std::string& name) {
  const std::string t = Text(path, name);
  TExtendedBytes b;
  if (!ExtendedFromHex(t, b))
    Raise<EConvertError>(fmt::format("'{}' is not a valid floating point value", t));
  return b;
}

void TIniSettingsStorage::WriteInteger(const TSettingsPath& path, const std::string& name, int64_t value,
                                       bool) {
  FIni.WriteString(Section(path), name, std::to_string(value));
}

void TIniSettingsStorage::WriteString(const TSettingsPath& path, const std::string& name,
                                      const std::string& value) {
  FIni.WriteString(Section(path), name, value);
}

void TIniSettingsStorage::WriteExtended(const TSettingsPath& path, const std::string& name,
                                        const TExtendedBytes& value) {
  FIni.WriteString(Section(path), name, ExtendedToHex(value));
}

void TIniSettingsStorage::DeletePath(const TSettingsPath& path) {
  const std::string prefix = AsciiLowerCase(Section(path));
  TStringList sections;
  FIni.ReadSections(sections);
  for (int i = 0; i < sections.Count(); ++i) {
    const std::string s = AsciiLowerCase(sections[i]);
    if (s == prefix || s.starts_with(prefix + "\\")) FIni.EraseSection(sections[i]);
  }
}

}  // namespace zel
