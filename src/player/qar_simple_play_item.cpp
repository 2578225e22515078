/*
 * Holds playlist entries and the collection that owns them, with the helpers that turn media kinds
 * into names and back and recognise audio files by extension. Setting a full path can also settle
 * the kind of an item, so the order in which kind and path are assigned matters in AssignTo and
 * InsertItem.
 */
#include "player/qar_simple_play_item.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>

namespace zel {
namespace {

// Indexed by the value of EMediaKind, so the order must match the enumeration; MediaKindFromName
// turns the position back into a kind.
constexpr std::array<const char*, 5> kKindNames = {"mkUnknown", "mkVideo", "mkAudio", "mkDownloader",
                                                   "mkNone"};
constexpr std::array<std::string_view, 15> kAudioExtensions = {".MP3",  ".FLAC", ".M4A", ".MP1", ".MP2",
                                                               ".MPGA", ".MPA",  ".AAC", ".WAV", ".WAVE",
                                                               ".WMA",  ".AC3",  ".DTS", ".APE", ".MKA"};

std::string FileNameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

const char* MediaKindName(EMediaKind kind) {
  // The cast makes a negative value huge, so any value out of range yields "mkUnknown" and no read
  // past the array.
  return size_t(kind) < kKindNames.size() ? kKindNames[kind] : kKindNames[mkUnknown];
}

bool MediaKindFromName(std::string_view name, EMediaKind& kind) {
  for (size_t i = 0; i < kKindNames.size(); ++i)
    if (name == kKindNames[i]) {
      kind = EMediaKind(i);
      return true;
    }
  // The match is exact and case sensitive; on failure kind keeps the value the caller gave it.
  return false;
}

bool IsAudioExtension(std::string_view path) {
  // "song.flac" gives ".FLAC" and matches, while a file named just ".mp3" has no extension by the
  // library's rules and does not.
  std::string ext = std::filesystem::path(path).extension().string();
  // toupper is undefined for negative values, which bytes above 127 can be in a plain char.
  for (char& c : ext) c = char(std::toupper(static_cast<unsigned char>(c)));
  return std::find(kAudioExtensions.begin(), kAudioExtensions.end(), ext) != kAudioExtensions.end();
}

void TqarSimplePlayItem::SetFullPath(const std::string& value) {
  FFullPath = value;
  std::error_code ec;
  // The path is kept even if nothing is there; only the guess of the kind needs an existing
  // regular file. The error code overload reports a failed lookup without throwing.
  if (!std::filesystem::is_regular_file(value, ec)) return;
  // A kind already known is never replaced.
  if (MediaKind == mkUnknown && IsAudioExtension(value)) MediaKind = mkAudio;
}

std::string TqarSimplePlayItem::GetToolTip() const {
  return name;
}

std::string TqarSimplePlayItem::GetHtmlHint(const std::string& prefix) const {
  std::string head = "<B><FONT size=\"10\">" + prefix + name + "</FONT></B>";
  const std::string file = FileNameOf(FFullPath);
  // The file line is left out when it would repeat the title or when the path ends in a slash.
  if (file == name || file.empty()) return head;
  return head + "<HR><BR>" + "File name: " + file;
}

void TqarSimplePlayItem::AssignTo(TqarSimplePlayItem& dest) const {
  dest.Corrupted = Corrupted;
  dest.MediaKind = MediaKind;
  dest.name = name;
  dest.Duration = Duration;
  dest.PrivateStr = PrivateStr;
  // Comes after MediaKind, so a known kind survives; an unknown one may become audio in the copy.
  dest.SetFullPath(FFullPath);
  dest.SttFiles = SttFiles;
}

TqarSimplePlayItem& TqarSmplItmCollection::Add() {
  FItems.push_back(std::make_unique<TqarSimplePlayItem>());
  return *FItems.back();
}

TqarSimplePlayItem& TqarSmplItmCollection::Add(const std::string& iName, const std::string& iFullPath,
                                               double iDuration) {
  TqarSimplePlayItem& item = Add();
  item.name = iName;
  item.Duration = iDuration;
  item.SetFullPath(iFullPath);
  return item;
}

TqarSimplePlayItem& TqarSmplItmCollection::FastAdd(const std::string& iName, const std::string& iFullPath,
                                                   double iDuration) {
  TqarSimplePlayItem& item = Add();
  item.name = iName;
  item.Duration = iDuration;
  item.SetFullPathOnly(iFullPath);
  return item;
}

TqarSimplePlayItem& TqarSmplItmCollection::InsertItem(int index, const std::string& iName,
                                                      EMediaKind iMediaKind, double iDuration,
                                                      const std::string& iFullPath) {
  // The given kind is written last and so overrides the one guessed from the path, even with
  // mkUnknown.
  Add(iName, iFullPath, iDuration).MediaKind = iMediaKind;
  auto item = std::move(FItems.back());
  FItems.pop_back();
  // Clamped after the new item is taken off the end: with 3 others, 99 becomes 3 and appends, and
  // -1 becomes 0.
  index = std::clamp(index, 0, Count());
  FItems.insert(FItems.begin() + index, std::move(item));
  return *FItems[size_t(index)];
}

void TqarSmplItmCollection::AssignTo(TqarSmplItmCollection& dest) const {
  // Clearing the destination would destroy the source if both were the same.
  if (&dest == this) return;
  dest.Clear();
  for (auto& item : FItems) item->AssignTo(dest.Add());
}

}  // namespace zel
