#pragma once
// The picture shown for an audio file: the picture of its tags, or, without one, one of the
// pictures in the file's folder. Names holding "COVER" are preferred, then among them those
// holding "FRONT", then the largest file. The finding and reading functions run on any thread and read
// the folder on each call; TCoverPictureLoader runs them off the UI thread for the window.

#include <QImage>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "player/playlist/qar_simple_play_item.h"

namespace zel {

class IUiDispatcher;

// Picks among candidate paths (in the order they were found); sizeOf gives a file's size in
// bytes (-1 when unknown). Empty for no candidate.
std::string ChooseCoverPicture(std::vector<std::string> candidates,
                               const std::function<int64_t(const std::string&)>& sizeOf);

// The pictures of folder (not its sub-folders) by extension, ".bmp", ".jpg", ".jpeg" then
// ".png", letter case ignored, each group in name order; then the choice above. Empty when the
// folder holds none.
std::string FindCoverPicture(const std::string& folder);

// The file's size from the folder listing, -1 when it is not found.
int64_t GetFileSize64(const std::string& path);

// The picture in the file at path, its format told by its content: the file's kind and size
// are checked on the opened file before anything is read (a FIFO, a device or a file past
// kMaxCoverPictureFile is refused at once), and a picture whose pixels would take more than
// kMaxCoverPictureMegabytes is refused before they are allocated. Null when refused or
// unreadable.
QImage LoadCoverPicture(const std::string& path);

// Reads and decodes the picture of an item's tags, or finds, reads and decodes the cover
// picture of a folder, on a thread of its own, so that a slow or hostile file never holds the
// window, and hands the picture to the UI thread. Used on the UI thread; it never waits for its
// thread, which ends on its own once its bounded work is done (a request dropped meanwhile is
// answered to nobody).
class TCoverPictureLoader {
 public:
  // picture: null when neither the tags nor the folder give one that can be read; path: the
  // file chosen (the item's own for its tags' picture), empty when none was.
  using TOnLoaded = std::function<void(const QImage& picture, const std::string& path)>;

  // Answers through dispatcher (the UI thread's).
  explicit TCoverPictureLoader(std::shared_ptr<IUiDispatcher> dispatcher);
  ~TCoverPictureLoader();  // drops the request under way
  TCoverPictureLoader(const TCoverPictureLoader&) = delete;
  TCoverPictureLoader& operator=(const TCoverPictureLoader&) = delete;

  // The picture of the tags of the file at Path, in Frame (null: none).
  struct TTagPicture {
    std::string Path;
    std::shared_ptr<ITagFrame> Frame;
  };

  // Drops the request under way and starts one for folder: onLoaded runs once on the UI thread
  // with the result, unless the request was dropped before it came. A tag picture given is
  // tried first (path: its file's); the folder's only when it gives none.
  void Start(const std::string& folder, TOnLoaded onLoaded, TTagPicture tagPicture = {});
  // Drops the request under way: its result, whenever it comes, is not handed over.
  void Cancel();

 private:
  struct TRequest {
    std::atomic<bool> dropped{false};
    TOnLoaded onLoaded;  // called on the UI thread only
  };

  std::shared_ptr<IUiDispatcher> FDispatcher;
  std::shared_ptr<TRequest> FRequest;  // the one under way; shared with its thread
};

}  // namespace zel
