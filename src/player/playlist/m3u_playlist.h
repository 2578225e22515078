#pragma once
// M3U playlists, plain or extended ("#EXTM3U" with "#EXTINF:" lines). The reader tells local
// files from internet addresses, resolves entries written relative to the list against the
// list's folder (never the working folder) and drops local entries whose file is missing; a
// list of 8-bit text that is not UTF-8 (read as ISO-8859-1) may spell its names in the bytes of
// the system that wrote it, and such a name is tried where the decoded one is missing.
// Lists are written in UTF-8 without byte-order mark, lines ended by CR LF, paths below the
// list's folder written relative to it; a path whose line would not read back as the very
// path (bytes that are not UTF-8, a line break, a leading "#") is written as its
// percent-escaped "file://" address. One thread at a time.

#include <cstdint>
#include <string>
#include <vector>

#include "player/playlist/load_pump.h"

namespace zel {

struct TM3UEntry {
  std::string Path;  // absolute where it was resolved against the list's folder
  std::string Title;
  double Length = -1;  // seconds; -1 unknown

  // Local unless the path holds "HTTP://" in any letter case or starts with an address of
  // another scheme than "file://" ("https://", "ftp://"). The reader turns "file://" addresses
  // into their percent-decoded paths.
  bool IsLocal() const;
  // The path to write into a list in listFolder (ending with "/"): relative when the entry
  // lies below it (compared exactly), else as it is.
  std::string RelativePath(const std::string& listFolder) const;
};

class TM3U {
 public:
  explicit TM3U(std::string iPath = {}) : Path(std::move(iPath)) {}

  std::string Path;
  std::vector<TM3UEntry> Entries;

  // Appends an entry; an empty title becomes the file-name part of the path as one line of
  // text (bytes that are not UTF-8 read as ISO-8859-1, line breaks as spaces), as Save writes
  // every title.
  TM3UEntry& Add(const std::string& iFullPath, const std::string& iTitle, double iDuration);

  // Appends the entries of iPath (or Path); -1 when the file is missing, larger than
  // kMaxM3UBytes or not named ".m3u"; else the number of entries left after dropping the
  // local ones whose file cannot be found. pump runs for each line read, then for each entry
  // looked for (its steps count on from the lines); when it stops the load, Stopped is set,
  // nothing is appended and the result is -1.
  int Load(const std::string& iPath = {}, const TLoadPump& pump = {});
  bool Stopped = false;
  // Writes the entries to iPath (or Path), replacing the file atomically; Load reads back the
  // same absolute paths. Titles are written as one line of text, addresses that are no path
  // with the bytes a line of ASCII cannot hold percent-escaped. False when the name is not
  // ".m3u" or writing failed.
  bool Save(const std::string& iPath = {}) const;

  int LocalEntriesCount() const;
  int DistantEntriesCount() const;
  // The index-th local (distant) entry in file order, or nullptr.
  const TM3UEntry* GetLocalEntries(int index) const;
  const TM3UEntry* GetDistantEntries(int index) const;

  static constexpr uint64_t kMaxM3UBytes = 16ull << 20;
};

// Text of a list file as UTF-8: by its byte-order mark (UTF-8, UTF-16 in either order), else
// UTF-8 when it is valid UTF-8, else ISO-8859-1.
std::string M3UTextToUtf8(const std::string& bytes);
// Seconds rounded to whole ones, halves to even; -1 stays -1.
long long M3URoundLength(double seconds);

}  // namespace zel
