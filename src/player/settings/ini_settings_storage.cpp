/*
 * Maps settings paths to sections of an INI file and stores values there as text. Section builds
 * the name that the other methods use, and Save hands the changes to UpdateFile.
 */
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
  // An empty path yields the root section itself.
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
    // The added backslash keeps "Item1" from matching "Item10"; case is ignored for ASCII letters.
    if (s == prefix || s.starts_with(prefix + "\\")) return true;
  }
  return false;
}

bool TIniSettingsStorage::ValueExists(const TSettingsPath& path, const std::string& name) {
  return FIni.ValueExists(Section(path), name);
}

std::string TIniSettingsStorage::Text(const TSettingsPath& path, const std::string& name) const {
  // Raising tells a missing value from one stored as empty text.
  if (!FIni.ValueExists(Section(path), name)) Raise<EConvertError>(fmt::format("Value {} not found", name));
  return FIni.ReadString(Section(path), name, "");
}

void TIniSettingsStorage::WriteString(const TSettingsPath& path, const std::string& name,
                                      const std::string& value) {
  FIni.WriteString(Section(path), name, value);
}

void TIniSettingsStorage::DeletePath(const TSettingsPath& path) {
  const std::string prefix = AsciiLowerCase(Section(path));
  TStringList sections;
  FIni.ReadSections(sections);
  for (int i = 0; i < sections.Count(); ++i) {
    const std::string s = AsciiLowerCase(sections[i]);
    // Removes the path's section and those below it. The names were copied into a list first, so
    // erasing does not disturb the loop.
    if (s == prefix || s.starts_with(prefix + "\\")) FIni.EraseSection(sections[i]);
  }
}

}  // namespace zel
