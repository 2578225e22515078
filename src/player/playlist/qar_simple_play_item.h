#pragma once
// The file playlist of the main window: one item per media file with its display name,
// length, kind, subtitle files and notes, and the collection holding them in playlist order.
// An existing file's tags are read when its path is set: they give the title, the length, the
// lyrics, the hint's details and the cover. UI thread.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "player/tags/tagged_media.h"

class QImage;

namespace zel {

enum EMediaKind : uint8_t { mkUnknown, mkVideo, mkAudio, mkDownloader, mkNone };

// "mkAudio" and back; false for an unknown name.
const char* MediaKindName(EMediaKind kind);
bool MediaKindFromName(std::string_view name, EMediaKind& kind);
// An extension (upper-cased, dot included) of the audio formats the player names itself.
bool IsAudioExtension(std::string_view path);

class TqarSimplePlayItem {
 public:
  std::string name;      // display name
  double Duration = -1;  // seconds; -1 unknown, -13 failed to play
  bool Corrupted = false;
  EMediaKind MediaKind = mkUnknown;
  std::vector<std::string> Lyrics, SttFiles, MergedFiles, AniMergedFiles, PrivateStr;
  std::string FailReason;  // why the file did not play, for the hint; not stored

  // ID3 picture types of the covers.
  static constexpr int kIconPicture = 0;        // 32x32 file icon
  static constexpr int kFrontCoverPicture = 3;  // cover (front)

  const std::string& FullPath() const { return FFullPath; }
  // Stores the path and reads the existing file's tags (replacing what earlier tags gave):
  // the title becomes the name, "TLEN" the length and "USLT" the lyrics. A file that cannot be
  // read, or a damaged tag block (read up to its damage), leaves one line in PrivateStr naming
  // the error. An existing file of an audio extension makes an unknown kind audio.
  void SetFullPath(const std::string& value);
  // Stores the path without looking at the file. Both setters store a local path cleaned of
  // "." and ".." steps and repeated slashes; other paths (URLs) stay as given.
  void SetFullPathOnly(const std::string& value);

  // "Artist - name", or the name without an artist.
  std::string GetToolTip() const;
  // The playlist's hint: prefix and name in bold, then the artist, album, track, the file
  // name when it differs from the name and why the file did not play; every text is escaped.
  std::string GetHtmlHint(const std::string& prefix) const;
  const TTaggedMedia& MediaTags() const;
  // The first attached picture of that ID3 type number, decoded; a null image when there is
  // none or it does not decode. The front cover falls back to the icon. A picture too large to
  // be held with the tags is read from the file: the window has MainPictureFrame read off its
  // thread.
  bool HasMainImage() const;
  bool HasIconImage() const;
  QImage GetMainImage() const;
  QImage GetIconImage() const;
  // The frame of the picture GetMainImage decodes; null when there is none.
  std::shared_ptr<ITagFrame> MainPictureFrame() const;
  // Copies kind, name, length, notes, path and subtitle files.
  void AssignTo(TqarSimplePlayItem& dest) const;

 private:
  void ReadTags();
  // Adds the line of a tag reading error to PrivateStr unless it is there.
  void NoteTagFault(const std::exception& e);

  std::string FFullPath;
  // Owned through a pointer so that items move (a moved-from item reads as untagged).
  std::unique_ptr<TTaggedMedia> FMediaTags = std::make_unique<TTaggedMedia>();
};

// Largest picture read for a cover (a scan of a whole booklet page at print quality stays
// well within it), from the tags or from a file of the folder, and the most its decoded pixels
// may take, in megabytes (a picture of 4096 by 4096 at 32 bits a pixel).
inline constexpr uint64_t kMaxCoverPictureFile = 32u << 20;
inline constexpr int kMaxCoverPictureMegabytes = 64;

// The picture of a frame with JPEG, PNG or BMP data held, decoded; a null image for other data
// or when it does not decode, or its pixels would take more than kMaxCoverPictureMegabytes.
QImage DecodeTagImage(const ITagFrame& frame);
// The same for a frame of the tags of the file at path, its data held or left in the file; a
// picture larger than kMaxCoverPictureFile is not read. Any thread.
QImage ReadTagImage(const std::string& path, const ITagFrame& frame);

class TqarSmplItmCollection {
 public:
  std::string Title;  // shown before the item names when not empty

  // The one list file (a text list, a playlist file) that gave exactly these items, in this
  // order, as loading it again gives them; empty for items of any other source. Any change to
  // the items forgets it (a path changed through GetItem excepted: only loaders set paths). The
  // last files then keep the list file for the next start instead of every item.
  const std::string& SourceList() const { return FSourceList; }
  void SetSourceList(std::string path) { FSourceList = std::move(path); }
  // A number that changes with every change to the items made through the collection, and
  // differs between collections: what is worked out from the items stays good while it stays.
  // Who changes an item through GetItem in a way that counts (its kind) calls Touch.
  uint64_t Revision() const { return FRevision; }
  void Touch() { FRevision = NextRevision(); }

  TqarSimplePlayItem& Add();
  TqarSimplePlayItem& Add(const std::string& iName, const std::string& iFullPath, double iDuration);
  TqarSimplePlayItem& FastAdd(const std::string& iName, const std::string& iFullPath, double iDuration);
  // Adds, sets the kind, then moves the item to index (clamped to the list).
  TqarSimplePlayItem& InsertItem(int index, const std::string& iName, EMediaKind iMediaKind, double iDuration,
                                 const std::string& iFullPath);
  TqarSimplePlayItem& GetItem(int index) const { return *FItems.at(size_t(index)); }
  TqarSimplePlayItem* Last() const { return FItems.empty() ? nullptr : FItems.back().get(); }
  int Count() const { return int(FItems.size()); }
  void Delete(int index) {
    FItems.erase(FItems.begin() + index);
    Changed();
  }
  // Deletes the items drop says so of, in one pass, the others keeping their order; the number
  // deleted. drop sees every item once, in order.
  template <class F>
  int DeleteWhere(F&& drop) {
    const int deleted =
        int(std::erase_if(FItems, [&](const std::unique_ptr<TqarSimplePlayItem>& i) { return drop(*i); }));
    if (deleted > 0) Changed();
    return deleted;
  }
  // Deletes the items from index on.
  void DeleteFrom(int index) {
    const size_t keep = std::clamp<size_t>(size_t(std::max(index, 0)), 0, FItems.size());
    if (keep == FItems.size()) return;
    FItems.resize(keep);
    Changed();
  }
  // The item at from goes to index to; the others keep their order.
  void Move(int from, int to);
  void Clear() {
    FItems.clear();
    Changed();
  }
  // A copy of every item, and of the list file they came from.
  void AssignTo(TqarSmplItmCollection& dest) const;

 private:
  static uint64_t NextRevision();
  // The items changed: the list file no longer stands for them.
  void Changed() {
    FSourceList.clear();
    Touch();
  }

  std::vector<std::unique_ptr<TqarSimplePlayItem>> FItems;
  std::string FSourceList;
  uint64_t FRevision = NextRevision();
};

}  // namespace zel
