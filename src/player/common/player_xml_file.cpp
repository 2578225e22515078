#include "player/common/player_xml_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/file_utils.h"
#include "foundation/special_path.h"
#include "platform/posix/atomic_file.h"
#include "player/common/extended_float.h"

namespace zel {

bool LoadPlayerXml(const std::string& path, pugi::xml_document& doc, std::string& err) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) {
    err = "cannot read \"" + path + "\": " + ec.message();
    return false;
  }
  if (size > kMaxPlayerXmlBytes) {
    err = "\"" + path + "\" is too large";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::string text(size, '\0');
  if (!in.read(text.data(), std::streamsize(size))) {
    err = "cannot read \"" + path + "\"";
    return false;
  }
  pugi::xml_parse_result r = doc.load_buffer(text.data(), text.size());
  if (!r) {
    err = "\"" + path + "\" is not valid XML: " + r.description() + " at offset " + std::to_string(r.offset);
    return false;
  }
  return true;
}

namespace {

// Whether folder is base or lies inside it (both as written; the data folders are absolute).
bool LiesBelow(const std::filesystem::path& folder, const std::string& base) {
  if (base.empty()) return false;
  const std::string f = folder.lexically_normal().string(),
                    b = std::filesystem::path(base).lexically_normal().string();
  return f == b || f.rfind(b.back() == '/' ? b : b + "/", 0) == 0;
}

}  // namespace

bool SavePlayerXml(const std::string& path, const pugi::xml_document& doc, std::string& err,
                   TFileAccess access) {
  std::error_code ec;
  const auto folder = std::filesystem::path(path).parent_path();
  // The player's own files (resume points, last files, states) hold paths: folders made below
  // its data folders are the user's alone. A playlist file elsewhere gets ordinary folders.
  if (!folder.empty()) {
    int error = 0;
    if (LiesBelow(folder, GetMakerAppDataDir()) || LiesBelow(folder, GetCommonAppDataDir()))
      ForcePrivateFolders(folder.string(), error);
    else
      std::filesystem::create_directories(folder, ec);
  }
  std::ostringstream os;
  doc.save(os, "  ", pugi::format_default, pugi::encoding_utf8);
  const char* step = "";
  if (int e = ReplaceFileAtomically(path, os.str(), &step, {}, access)) {
    err = "cannot write \"" + path + "\": " + step + " (" + std::strerror(e) + ")";
    return false;
  }
  return true;
}

std::string FloatToXmlHex(double value) {
  return ExtendedToHex(ExtendedFromDouble(value));
}

double FloatFromXmlHex(const std::string& text, double fallback) {
  TExtendedBytes bytes;
  return ExtendedFromHex(text, bytes) ? DoubleFromExtended(bytes) : fallback;
}

int IndexedCount(const pugi::xml_node& parent, std::string_view prefix) {
  int bound = 0;
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
    std::string_view name = c.name();
    if (c.type() != pugi::node_element || !name.starts_with(prefix)) continue;
    int index = 0;
    auto [p, ec] = std::from_chars(name.data() + prefix.size(), name.data() + name.size(), index);
    if (ec == std::errc() && p == name.data() + name.size() && index >= 0 && index < INT32_MAX)
      bound = std::max(bound, index + 1);
  }
  const char* s = parent.child_value("Count");
  long long v = 0;
  auto [p, ec] = std::from_chars(s, s + std::strlen(s), v);
  if (ec != std::errc() || v < 0) return 0;
  return v > bound ? bound : int(v);
}

}  // namespace zel
