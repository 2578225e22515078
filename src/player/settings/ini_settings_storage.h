#pragma once
// Settings kept in a UTF-16LE INI file: the values of the root path ("Settings") in the
// section of that name, those of a sub-path in the section named by the whole path joined
// with "\" ("Settings\TypeSettings\Item0"). Values are text as in the XML file.

#include <memory>
#include <string>

#include "foundation/rtl/mem_ini_file.h"
#include "player/settings/text_settings_storage.h"

namespace zel {

class TIniSettingsStorage : public TTextSettingsStorage {
 public:
  // Reads the file when it exists; raises EFileError when it exists but cannot be read.
  TIniSettingsStorage(std::string fileName, std::string root);

  // Writes the file; raises EFileError.
  void Save() const { FIni.UpdateFile(); }

  bool PathExists(const TSettingsPath& path) override;
  bool ValueExists(const TSettingsPath& path, const std::string& name) override;
  void WriteString(const TSettingsPath& path, const std::string& name, const std::string& value) override;
  void DeletePath(const TSettingsPath& path) override;

 protected:
  std::string Text(const TSettingsPath& path, const std::string& name) const override;

 private:
  std::string Section(const TSettingsPath& path) const;

  std::string FRoot;
  TMemIniFile FIni;
};

}  // namespace zel
