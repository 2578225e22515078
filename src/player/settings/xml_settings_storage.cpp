/*
 * Keeps settings as a tree of XML elements in memory. Load replaces the tree from the file, reads
 * and writes work on the tree alone, and Save puts it back on disk, so changes not followed by
 * Save are lost with the object. Find looks a path up without changing anything, while Make
 * creates the missing elements for writes.
 */
#include "player/settings/xml_settings_storage.h"

#include <fmt/format.h>
#include <pugixml.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/rtl/exception_fwd.h"
#include "foundation/rtl/format.h"
#include "foundation/rtl/log_base.h"
#include "foundation/rtl/atomic_file.h"

namespace zel {

namespace fs = std::filesystem;

// Builds the two outer elements at once, so the object can be written to without a Load:
// "player.xml" with root "Settings" starts as player/Settings.
TXmlSettingsStorage::TXmlSettingsStorage(std::string fileName, std::string root)
    : FFileName(std::move(fileName)), FRoot(std::move(root)), FDoc(std::make_unique<pugi::xml_document>()) {
  FDoc->append_child(fs::path(FFileName).stem().string().c_str()).append_child(FRoot.c_str());
}

TXmlSettingsStorage::~TXmlSettingsStorage() = default;

bool TXmlSettingsStorage::Load() {
  std::error_code ec;
  const auto size = fs::file_size(FFileName, ec);
  if (ec) return false;
  // A file of exactly 16777216 bytes is still accepted. The test comes before parsing, so an
  // oversized file is never loaded into memory.
  if (size > static_cast<uintmax_t>(kMaxFileSize)) {
    AddLogFormatted(LK_ERROR, "Settings file %s is too large (%d bytes)", {FFileName, size});
    return false;
  }
  // Parsed into a separate document, so a file that fails to parse leaves the present settings as
  // they were.
  auto doc = std::make_unique<pugi::xml_document>();
  const pugi::xml_parse_result r = doc->load_file(FFileName.c_str());
  if (!r) {
    AddLogFormatted(LK_ERROR, "Settings file %s not read: %s", {FFileName, std::string(r.description())});
    return false;
  }
  if (!doc->document_element()) doc->append_child(fs::path(FFileName).stem().string().c_str());
  FDoc = std::move(doc);
  return true;
}

void TXmlSettingsStorage::Save() const {
  std::ostringstream out;
  // The whole text is built in memory before the file is touched.
  FDoc->save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  // The temporary file is made anew, so a link planted in its place is never written through.
  const char* step = "";
  if (ReplaceFileAtomically(FFileName, out.str(), &step) != 0)
    Raise<EFileError>(fmt::format("Cannot write settings file {}: {}", FFileName, step));
}

// Returns a null node as soon as one step is missing; an empty path gives the root path's element.
// The document element is taken whatever its name, so a renamed file still finds its settings.
pugi::xml_node TXmlSettingsStorage::Find(const TSettingsPath& path) const {
  pugi::xml_node n = FDoc->document_element().child(FRoot.c_str());
  for (const std::string& p : path) {
    if (!n) break;
    n = n.child(p.c_str());
  }
  return n;
}

pugi::xml_node TXmlSettingsStorage::Make(const TSettingsPath& path) {
  pugi::xml_node n = FDoc->document_element();
  auto step = [&n](const std::string& name) {
    pugi::xml_node c = n.child(name.c_str());
    // Reusing an existing element keeps one per name, which matters because lookups see only the
    // first.
    n = c ? c : n.append_child(name.c_str());
  };
  step(FRoot);
  for (const std::string& p : path) step(p);
  return n;
}

bool TXmlSettingsStorage::PathExists(const TSettingsPath& path) {
  return static_cast<bool>(Find(path));
}

bool TXmlSettingsStorage::ValueExists(const TSettingsPath& path, const std::string& name) {
  pugi::xml_node n = Find(path);
  // Values and sub-paths are both child elements, so this is also true for the name of a sub-path.
  return n && n.child(name.c_str());
}

std::string TXmlSettingsStorage::Text(const TSettingsPath& path, const std::string& name) const {
  pugi::xml_node n = Find(path);
  pugi::xml_node v = n ? n.child(name.c_str()) : pugi::xml_node();
  if (!v) Raise<EConvertError>(fmt::format("Value {} not found", name));
  // An element without text gives an empty string, so an empty setting differs from a missing one,
  // which raises above.
  return v.text().get();
}

void TXmlSettingsStorage::WriteString(const TSettingsPath& path, const std::string& name,
                                      const std::string& value) {
  pugi::xml_node n = Make(path);
  pugi::xml_node v = n.child(name.c_str());
  if (!v) v = n.append_child(name.c_str());
  v.text().set(value.c_str());
}

void TXmlSettingsStorage::DeletePath(const TSettingsPath& path) {
  // An empty path removes nothing, so the element that holds all settings stays.
  if (pugi::xml_node n = Find(path); n && !path.empty()) n.parent().remove_child(n);
}

}  // namespace zel
