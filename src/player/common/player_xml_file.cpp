/*
 * Loads XML documents from disk, writes them back, and converts the values the files hold. Both
 * save functions end in SavePlayerXmlText, which prepares the folder and then replaces the file in
 * one step. Text built by hand goes through AppendXmlText first, and floats travel as the
 * hexadecimal form of their extended bytes. IndexedChildren turns numbered elements into an
 * ordered list without trusting the file's own count for the amount of work.
 */
#include "player/common/player_xml_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "foundation/file_utils.h"
#include "foundation/special_path.h"
#include "foundation/rtl/atomic_file.h"
#include "player/common/extended_float.h"

namespace zel {

bool LoadPlayerXml(const std::string& path, pugi::xml_document& doc, std::string& err) {
  std::error_code ec;
  // The size is checked before the buffer is allocated, so an oversized file costs no memory.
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
  // A file that shrank since its size was taken gives a short read and fails here. An empty file
  // passes, and pugixml then rejects it for having no document element.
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
  // Without this, b.back() below would be called on an empty string's path.
  if (base.empty()) return false;
  const std::string f = folder.lexically_normal().string(),
                    b = std::filesystem::path(base).lexically_normal().string();
  // The added slash keeps the match to whole folder names: "/data/zelda" does not lie below
  // "/data/zel", but "/data/zel/states" does.
  return f == b || f.rfind(b.back() == '/' ? b : b + "/", 0) == 0;
}

}  // namespace

bool SavePlayerXml(const std::string& path, const pugi::xml_document& doc, std::string& err,
                   TFileAccess access) {
  std::ostringstream os;
  doc.save(os, "  ", pugi::format_default, pugi::encoding_utf8);
  return SavePlayerXmlText(path, os.str(), err, access);
}

bool SavePlayerXmlText(const std::string& path, std::string_view text, std::string& err, TFileAccess access) {
  std::error_code ec;
  const auto folder = std::filesystem::path(path).parent_path();
  // The player's own files (resume points, last files, states) hold paths: folders made below
  // its data folders are the user's alone. A playlist file elsewhere gets ordinary folders.
  if (!folder.empty()) {
    int error = 0;
    if (LiesBelow(folder, GetMakerAppDataDir()) || LiesBelow(folder, GetCommonAppDataDir())) {
      // A link planted on the way would take the file elsewhere: nothing is written then.
      if (!ForcePrivateFolders(folder.string(), error)) {
        err = "cannot write \"" + path + "\": cannot make its folder (" + std::strerror(error) + ")";
        return false;
      }
    } else {
      // ec is not examined: if the folder could not be made, the write below fails and reports the
      // reason.
      std::filesystem::create_directories(folder, ec);
    }
  }
  // On failure step names the operation that failed and the return value is its errno code; both
  // go into the message.
  const char* step = "";
  if (int e = ReplaceFileAtomically(path, text, &step, {}, access)) {
    err = "cannot write \"" + path + "\": " + step + " (" + std::strerror(e) + ")";
    return false;
  }
  return true;
}

// Quotes are left as they are, so the result suits element content but not an attribute value.
void AppendXmlText(std::string& out, std::string_view value) {
  for (const char c : value) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        // The cast matters: where char is signed, the bytes of a UTF-8 character are negative and
        // would count as control characters. A carriage return becomes "&#13;", because an XML
        // reader turns a plain one into a line feed.
        if (static_cast<unsigned char>(c) < 32 && c != '\t' && c != '\n') {
          out += "&#";
          out += std::to_string(int(c));
          out += ';';
        } else {
          out += c;
        }
    }
  }
}

std::string FloatToXmlHex(double value) {
  return ExtendedToHex(ExtendedFromDouble(value));
}

double FloatFromXmlHex(const std::string& text, double fallback) {
  TExtendedBytes bytes;
  return ExtendedFromHex(text, bytes) ? DoubleFromExtended(bytes) : fallback;
}

std::vector<pugi::xml_node> IndexedChildren(const pugi::xml_node& parent, std::string_view prefix) {
  // pugixml gives an empty text for a missing child, on which from_chars fails, so no "Count"
  // means no elements.
  const char* s = parent.child_value("Count");
  long long count = 0;
  auto [end, ec] = std::from_chars(s, s + std::strlen(s), count);
  if (ec != std::errc() || count <= 0) return {};
  std::vector<std::pair<long long, pugi::xml_node>> found;
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
    std::string_view name = c.name();
    if (c.type() != pugi::node_element || !name.starts_with(prefix)) continue;
    const std::string_view digits = name.substr(prefix.size());
    // "Item01" or "Item-0" is not the element a reader of "Item1" or "Item0" asks for.
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0') || digits[0] < '0' || digits[0] > '9')
      continue;
    long long index = 0;
    auto [p, e] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    // The whole rest of the name must be digits, so "Item1x" is passed over, as is a number too
    // large for long long.
    if (e == std::errc() && p == digits.data() + digits.size() && index < count) found.emplace_back(index, c);
  }
  // Stable: the first of two elements with one index stays first and is kept.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<pugi::xml_node> nodes;
  nodes.reserve(found.size());
  // Equal indices are neighbours after the sort. With Count 3, the elements Item2, Item0, Item7,
  // Item0 give the first Item0 and then Item2; a position in the result is therefore not the
  // element's index.
  for (size_t i = 0; i < found.size(); ++i)
    if (i == 0 || found[i].first != found[i - 1].first) nodes.push_back(found[i].second);
  return nodes;
}

}  // namespace zel
