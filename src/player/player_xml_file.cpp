/*
 * Loads and saves the player's XML files and converts single values in them. Loading and saving
 * report failure by false and a message in err, while the value readers fall back to a usable
 * value.
 */
#include "player/player_xml_file.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/posix/atomic_file.h"
#include "player/extended_float.h"

namespace zel {

bool LoadPlayerXml(const std::string& path, pugi::xml_document& doc, std::string& err) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) {
    err = "cannot read \"" + path + "\": " + ec.message();
    return false;
  }
  // Checked before the buffer is made, so an oversized file takes no memory.
  if (size > kMaxPlayerXmlBytes) {
    err = "\"" + path + "\" is too large";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::string text(size, '\0');
  // Fails too when the file has shrunk since its size was read.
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

bool SavePlayerXml(const std::string& path, const pugi::xml_document& doc, std::string& err) {
  std::error_code ec;
  const auto folder = std::filesystem::path(path).parent_path();
  // An error here is not reported; a folder still missing shows in the write below.
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  std::ostringstream os;
  doc.save(os, "  ", pugi::format_default, pugi::encoding_utf8);
  const char* step = "";
  // A result other than 0 is an errno value, and step names what failed.
  if (int e = ReplaceFileAtomically(path, os.str(), &step)) {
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

// With maxCount 100, "500" gives 100; "-3", an empty node or a number beyond long long gives 0.
int BoundedCount(const pugi::xml_node& node, int maxCount) {
  const char* s = node.child_value();
  long long v = 0;
  auto [p, ec] = std::from_chars(s, s + std::strlen(s), v);
  if (ec != std::errc() || v < 0) return 0;
  return v > maxCount ? maxCount : int(v);
}

}  // namespace zel
