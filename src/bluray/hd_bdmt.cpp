/*
 * Turns one metadata file into a language, a title and a list of thumbnail paths. Load reads the
 * whole stream within the size limit, takes the language from the file name, and only then parses
 * the XML. Thumbnail names pass StaysInFolder before the locator sees them, whether that is the
 * caller's or the host look-up.
 */
#include "bluray/hd_bdmt.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <vector>

#include "bluray/hd_misc.h"
#include "foundation/file_utils.h"
#include "foundation/iso639.h"
#include "foundation/rtl/unicode.h"
#include "platform/posix/resolve_in_folder.h"

namespace zel {

namespace {

// The three-letter code for the language part of a file name, or null when none fits.
const TIso639Entry* LanguageRow(const std::string& text) {
  // Up to three characters are taken as a code, longer text as a language name. Names are tried
  // from strict to loose: the language look-up, then the first English name containing the text in
  // any case, then a match on part of a name.
  if (text.size() <= 3) return &Iso639EntryOfCode(text);  // unknown codes give the undetermined row
  const TIso639Entry* row = nullptr;
  if (FindIso639Language(text, row)) return row;
  const std::string wanted = AsciiLowerCase(text);
  for (const TIso639Entry& e : Iso639Table())
    if (e.EnglishName && AsciiLowerCase(e.EnglishName).find(wanted) != std::string::npos) return &e;
  return FindIso639LanguageByNamePart(text);
}

// A name that stays inside the metadata folder: relative, without "..".
bool StaysInFolder(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  if (name.size() >= 2 && name[1] == ':') return false;  // a drive letter
  size_t start = 0;
  // Compares whole path components, split at either separator: "a/../b" is refused, while "a..b"
  // passes. After the last component start becomes size + 1, which ends the loop.
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::string LocateBdmtThumbnailOnHost(const std::string& folder, const std::string& name) {
  if (name.find('/') == std::string::npos) return ResolveInFolder(folder, name);
  const std::string path = ResolveHdPath(folder + name);
  return !path.empty() && LongFileExists(path) ? path : std::string();
}

bool THdBdmT::Load(TStream* iStream, const std::string& fileName, const TBdmtThumbnailLocator& locate) {
  if (!iStream) {
    FIsCorrupted = true;
    return false;
  }
  const int64_t size = iStream->GetSize();
  if (size < 0 || size > kMaxBdmtFileSize) {
    FIsCorrupted = true;
    return false;
  }
  std::vector<char> text(static_cast<size_t>(size));
  iStream->SetPosition(0);
  size_t got = 0;
  // A stream may deliver less than asked for, so reading goes on until the buffer is full or
  // nothing more comes; the text is then cut to what arrived.
  while (got < text.size()) {
    const int32_t n = iStream->Read(text.data() + got, static_cast<int32_t>(text.size() - got));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(got);

  // For "/BDMV/META/DL/bdmt_eng.xml" the folder is "/BDMV/META/DL/", and the rest without its
  // first five characters and its extension is "eng". The prefix itself is not compared. A name
  // too short to hold a language leaves FLanguage as it was and does not mark the entry corrupted.
  const size_t slash = fileName.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
  const char separator = slash == std::string::npos ? '/' : fileName[slash];
  std::string language = fileName.substr(folder.size());
  language = language.size() > 5 ? language.substr(5) : std::string();
  if (const size_t dot = language.rfind('.'); dot != std::string::npos) language.resize(dot);
  if (!language.empty()) {
    if (const TIso639Entry* row = LanguageRow(language))
      FLanguage = row->Code3;
    else
      FIsCorrupted = true;
  }
  // The flag is not reset by Load, so an entry marked earlier stops here as well.
  if (FIsCorrupted) return false;

  // A broken document still gives what was read before the break.
  pugi::xml_document doc;
  doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_auto);
  bool found = false;
  const pugi::xml_node name =
      doc.find_node([](const pugi::xml_node& n) { return std::strcmp(n.name(), "di:name") == 0; });
  if (name) {
    FTitle = name.child_value();
    found = true;
  }

  // Loading again replaces the list; the early returns above leave it alone.
  FThumbnails.Clear();
  struct Collector : pugi::xml_tree_walker {
    std::vector<std::string> hrefs;
    bool for_each(pugi::xml_node& n) override {
      // An element without href gives an empty name, which StaysInFolder refuses later.
      if (std::strcmp(n.name(), "di:thumbnail") == 0) hrefs.emplace_back(n.attribute("href").value());
      return true;
    }
  } thumbnails;
  doc.traverse(thumbnails);
  const TBdmtThumbnailLocator& where = locate ? locate : TBdmtThumbnailLocator(LocateBdmtThumbnailOnHost);
  for (std::string href : thumbnails.hrefs) {
    // Set before the name is checked, so an element whose picture is refused or missing still
    // counts as found.
    found = true;
    if (!StaysInFolder(href)) continue;
    // The locator expects the folder's own separator: with a folder ending in "\", "pics/a.jpg"
    // becomes "pics\a.jpg".
    std::replace_if(
        href.begin(), href.end(), [](char c) { return c == '/' || c == '\\'; }, separator);
    const std::string path = where(folder, href);
    if (!path.empty()) FThumbnails.Add(path);
  }
  return found;
}

// Copies the fields directly, which also carries over the corrupted flag, published without a
// setter, and the thumbnails, which are not published.
void THdBdmT::AssignTo(TPersistent& dest) const {
  auto* d = dynamic_cast<THdBdmT*>(&dest);
  if (!d) return TCollectionItem::AssignTo(dest);
  d->FThumbnails.Assign(FThumbnails);
  d->FTitle = FTitle;
  d->FLanguage = FLanguage;
  d->FIsCorrupted = FIsCorrupted;
}

THdBdmT* THDBdmTCollection::FindByLanguage(const std::string& lang) const {
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->Language() == lang) return Items(i);
  return nullptr;
}

}  // namespace zel
