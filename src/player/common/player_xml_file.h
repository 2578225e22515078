#pragma once
// Reading and writing the player's own XML files (resume points, last files, playlists):
// reads are bounded in size, writes replace the file atomically so a crash mid-write leaves
// the old file whole. UI thread (or any thread, one writer per file).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "foundation/rtl/atomic_file.h"

namespace zel {

// Files larger than this are refused: none of ours comes near it.
constexpr uint64_t kMaxPlayerXmlBytes = 64ull << 20;

// False with a reason in err when the file is missing, too large or not well-formed XML.
bool LoadPlayerXml(const std::string& path, pugi::xml_document& doc, std::string& err);
// Creates the folder when missing; false with a reason in err when the file cannot be written.
// The player's own files are private; a document the user saves takes the umask's mode.
bool SavePlayerXml(const std::string& path, const pugi::xml_document& doc, std::string& err,
                   TFileAccess access = faPrivate);
// The same for a document already written out as text (a long list written straight into one
// buffer, without a node per entry).
bool SavePlayerXmlText(const std::string& path, std::string_view text, std::string& err,
                       TFileAccess access = faPrivate);
// Appends value to out as the text of an element, escaped as the documents above write it
// (control characters as character references, so that they read back as they were).
void AppendXmlText(std::string& out, std::string_view value);

// A float as the files keep it: 20 hexadecimal digits of its 80-bit extended value.
std::string FloatToXmlHex(double value);
// fallback when the text is not 20 hexadecimal digits.
double FloatFromXmlHex(const std::string& text, double fallback);

// The elements prefix + "0", prefix + "1", ... of parent, in index order, for the indices
// below its "Count" child (none when "Count" is missing, negative or not a whole number).
// One pass over the children: the work follows the elements present, never the count a file
// claims. A missing index is skipped; of two elements of one name the first counts, and only
// names as we write them (no sign, no leading zero) count.
std::vector<pugi::xml_node> IndexedChildren(const pugi::xml_node& parent, std::string_view prefix);

}  // namespace zel
