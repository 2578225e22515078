#pragma once
// The file playlist of the main window: one item per media file with its display name,
// length, kind, subtitle files and notes, and the collection holding them in playlist order.
// An existing file's tags give the title, the length, the lyrics, the hint's details and the
// cover: they are read off the window's thread (ReadItemTags, see item_tag_reader.h), since the
// file may lie on a share that answers late or never, and handed to the item that still waits
// for them (ApplyTags). UI thread, but for ReadItemTags and ReadTagImage.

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

// What the tags of a file give its item, read on any thread but the window's.
struct TItemTags {
  std::shared_ptr<const TTaggedMedia> Media;  // null when the path named no regular file
  std::vector<std::string> Faults;            // the notes of the reading errors, in order
};

// Reads the tags of the file at path: a stat, an open and reads of the file. A file that cannot
// be read, or a damaged tag block (read up to its damage), gives a note naming the error.
TItemTags ReadItemTags(const std::string& path);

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
  // Stores the path, drops what earlier tags gave, and makes the file's tags due: TagTicket
  // names them until ApplyTags. Nothing of the file is looked at: an audio extension makes an
  // unknown kind audio at once.
  void SetFullPath(const std::string& value);
  // Stores the path without looking at the file; no tags are due. Both setters store a local
  // path cleaned of "." and ".." steps and repeated slashes; other paths (URLs) stay as given.
  void SetFullPathOnly(const std::string& value);
  // The number of the tags due since the last SetFullPath, unique in the process; 0 when none
  // are due.
  uint64_t TagTicket() const { return FDue.Ticket; }
  // The ticket of the tags due, once: later calls give 0 until the path is set again. What
  // reads the tags takes it.
  uint64_t TakeTagRequest() { return std::exchange(FDue.Request, 0); }
  // The item whose tags due are numbered ticket, or null (it is gone, its path was set again,
  // or its tags came).
  static TqarSimplePlayItem* WithTagTicket(uint64_t ticket);
  // Takes the tags read from FullPath() and ends what was due: the title becomes the name,
  // "TLEN" the length and "USLT" the lyrics, unless the field was set since the path (a list
  // read back keeps its stored name; a play's length stays); each note joins PrivateStr once.
  void ApplyTags(TItemTags tags);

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
  // Copies kind, name, length, lyrics, notes, path, subtitle files and the tags: those read
  // are shared, those due are due for the copy too.
  void AssignTo(TqarSimplePlayItem& dest) const;

 private:
  // Makes the tags due under a new ticket, or none due.
  void SetTagsDue(bool due);

  std::string FFullPath;
  std::shared_ptr<const TTaggedMedia> FMediaTags;  // null: untagged; read-only once read
  // The number of the tags due, under which the item is found while they are due. An item
  // moved is not copied: its tags are no longer due (nor those of the item moved from).
  struct TDue {
    uint64_t Ticket = 0;
    uint64_t Request = 0;  // Ticket until taken
    TDue() = default;
    TDue(TDue&& other) noexcept { other.Clear(); }
    TDue& operator=(TDue&& other) noexcept {
      Clear();
      other.Clear();
      return *this;
    }
    ~TDue() { Clear(); }
    void Clear();
  } FDue;
  // The fields as the path left them: the tags fill those that were not set since.
  std::string FNameAtPath;
  double FDurationAtPath = -1;
  std::vector<std::string> FLyricsAtPath;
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
