#pragma once
// Settings kept in an XML file: a root element named after the file name without its
// extension, below it the element of the root path ("Settings"), one element per value or
// sub-path, values as element text (floats as the 20 hexadecimal digits of the extended
// value). Everything is text, so a read fails only when the text does not convert.

#include <memory>
#include <string>

#include "player/settings/settings_storage.h"

namespace pugi {
class xml_document;
class xml_node;
}  // namespace pugi

namespace zel {

class TXmlSettingsStorage : public ISettingsStorage {
 public:
  // Files above this size are refused rather than read.
  static constexpr int64_t kMaxFileSize = 16 << 20;

  // root: the element below the document's root that holds the settings.
  TXmlSettingsStorage(std::string fileName, std::string root);
  ~TXmlSettingsStorage() override;

  // Reads the file; false (and logged) when it is missing, too large or not well-formed.
  bool Load();
  // Writes the document through a temporary file renamed over the old one; raises EFileError.
  void Save() const;

  bool PathExists(const TSettingsPath& path) override;
  bool ValueExists(const TSettingsPath& path, const std::string& name) override;
  int64_t ReadInteger(const TSettingsPath& path, const std::string& name) override;
  std::string ReadString(const TSettingsPath& path, const std::string& name) override;
  TExtendedBytes ReadExtended(const TSettingsPath& path, const std::string& name) override;
  void WriteInteger(const TSettingsPath& path, const std::string& name, int64_t value, bool is64) override;
  void WriteString(const TSettingsPath& path, const std::string& name, const std::string& value) override;
  void WriteExtended(const TSettingsPath& path, const std::string& name,
                     const TExtendedBytes& value) override;
  void DeletePath(const TSettingsPath& path) override;

 private:
  pugi::xml_node Find(const TSettingsPath& path) const;
  pugi::xml_node Make(const TSettingsPath& path);
  std::string Text(const TSettingsPath& path, const std::string& name) const;

  std::string FFileName;
  std::string FRoot;
  std::unique_ptr<pugi::xml_document> FDoc;
};

}  // namespace zel
