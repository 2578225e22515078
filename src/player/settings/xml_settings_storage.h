#pragma once
// Settings kept in an XML file: a root element named after the file name without its
// extension, below it the element of the root path ("Settings"), one element per value or
// sub-path, values as element text (floats as the 20 hexadecimal digits of the extended
// value). Everything is text, so a read fails only when the text does not convert.

#include <memory>
#include <string>

#include "player/settings/text_settings_storage.h"

namespace pugi {
class xml_document;
class xml_node;
}  // namespace pugi

namespace zel {

class TXmlSettingsStorage : public TTextSettingsStorage {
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
  void WriteString(const TSettingsPath& path, const std::string& name, const std::string& value) override;
  void DeletePath(const TSettingsPath& path) override;

 protected:
  std::string Text(const TSettingsPath& path, const std::string& name) const override;

 private:
  pugi::xml_node Find(const TSettingsPath& path) const;
  pugi::xml_node Make(const TSettingsPath& path);

  std::string FFileName;
  std::string FRoot;
  std::unique_ptr<pugi::xml_document> FDoc;
};

}  // namespace zel
