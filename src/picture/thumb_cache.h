#pragma once
// The thumbnail cache: the thumbnails of the most recently asked files, as 32-bit images of at
// most 96 pixels a side, the least recently used one recycled beyond MaxThumbs; and the three
// thumbnail settings read once at start-up from the registry store (HKCU "Software\zel").
// Thumbnails are made from the files themselves (JPEG pictures), as no desktop shell offers
// them here.
//
// Threads: every operation of the cache holds its lock; any thread may call.

#include <list>
#include <mutex>
#include <string>

#include "picture/bgra_image.h"

namespace zel {

struct TThumbSettings {
  std::string ThumbExt;   // ".JPG" when missing
  std::string ThumbPath;  // folder, ends with "/"; $XDG_DATA_HOME/zel/ThumbsCache/ when missing
  int32_t ThumbQuality;   // 92 when missing
};

// Reads the three values now (a value of another type counts as missing).
TThumbSettings ReadThumbSettings();
// The values read at the first call (start-up), kept for the life of the process.
const TThumbSettings& ThumbSettings();

class TZELthumbDBMenCache {
 public:
  static constexpr int kThumbSize = 96;  // pixels, the longer side of a thumbnail

  TZELthumbDBMenCache() = default;
  virtual ~TZELthumbDBMenCache() = default;
  TZELthumbDBMenCache(const TZELthumbDBMenCache&) = delete;
  TZELthumbDBMenCache& operator=(const TZELthumbDBMenCache&) = delete;

  void clear();
  // The thumbnail of filename (case ignored) copied into bitmap, the entry moved to the front.
  bool read(TBgraImage& bitmap, const std::string& filename);
  // As read; a file not cached yet is loaded (LoadThumbDBFile) into a new entry, or into the
  // least recently used one when MaxThumbs are held. False, and no entry, when it cannot load.
  bool push(TBgraImage& bitmap, const std::string& filename);
  // Stores a copy of a thumbnail the caller made; true.
  bool pushr(const TBgraImage& bitmap, const std::string& filename);
  // Makes the thumbnail of a file: its picture scaled to fit kThumbSize.
  virtual bool LoadThumbDBFile(TBgraImage& bitmap, const std::string& filename);

  int MaxThumbs() const { return FMaxThumbs; }
  void SetMaxThumbs(int v);
  int Count() const;

 private:
  struct TEntry {
    std::string name;
    TBgraImage bitmap;
  };
  std::list<TEntry>::iterator Find(const std::string& filename);

  mutable std::mutex FCrit;
  std::list<TEntry> thumbs;  // most recently used first
  int FMaxThumbs = 512;
};

// The process-wide cache.
TZELthumbDBMenCache& ThumbCache();

}  // namespace zel
