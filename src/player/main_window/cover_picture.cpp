/*
 * Finds, reads and decodes a cover picture without holding up the window. Start drops the previous
 * request, then a detached thread tries the tag picture, falls back to the folder search and posts
 * the outcome through the dispatcher. Since that thread is never joined, Cancel reaches it through
 * the dropped flag of the request they share. The search itself narrows a sorted list by name and
 * then by size.
 */
#include "player/main_window/cover_picture.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <algorithm>
#include <filesystem>
#include <thread>

#include "foundation/file_utils.h"
#include "foundation/rtl/ui_dispatcher.h"
#include "foundation/rtl/unicode.h"

namespace zel {

namespace {

// Keeps the names holding word (upper case) when at least one does.
void PreferNamed(std::vector<std::string>& names, const char* word) {
  // Only the file name is searched, so a folder called Covers has no effect.
  std::vector<std::string> kept;
  for (const std::string& n : names)
    if (AsciiUpperCase(std::filesystem::path(n).filename().string()).find(word) != std::string::npos)
      kept.push_back(n);
  if (!kept.empty()) names = std::move(kept);
}

}  // namespace

std::string ChooseCoverPicture(std::vector<std::string> candidates,
                               const std::function<int64_t(const std::string&)>& sizeOf) {
  if (candidates.empty()) return {};
  PreferNamed(candidates, "COVER");
  if (candidates.size() > 1) PreferNamed(candidates, "FRONT");
  // The smaller of the first two goes, the first only when strictly smaller.
  while (candidates.size() > 1) {
    // Sizes 5, 9, 9 lose the 5, then the second 9: a tie keeps the earlier candidate. An unknown
    // size of -1 loses to a known one.
    const bool firstSmaller = sizeOf(candidates[0]) < sizeOf(candidates[1]);
    candidates.erase(candidates.begin() + (firstSmaller ? 0 : 1));
  }
  return candidates.front();
}

std::string FindCoverPicture(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  std::vector<std::filesystem::path> entries;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    if (e.is_regular_file(ec)) entries.push_back(e.path());
  // Directory order is unspecified; sorting makes ties between equal sizes end the same way each
  // time.
  std::sort(entries.begin(), entries.end());
  for (const char* ext : {".BMP", ".JPG", ".JPEG", ".PNG"})
    for (const auto& p : entries)
      if (AsciiUpperCase(p.extension().string()) == ext) found.push_back(p.string());
  return ChooseCoverPicture(std::move(found), GetFileSize64);
}

int64_t GetFileSize64(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? -1 : int64_t(size);
}

QImage LoadCoverPicture(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (!ReadBoundedFile(path, kMaxCoverPictureFile, bytes) || bytes.empty()) return {};
  // fromRawData copies nothing, so bytes must outlive data, buffer and reader.
  QByteArray data =
      QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAllocationLimit(kMaxCoverPictureMegabytes);
  QImage picture;
  if (!reader.read(&picture)) return {};
  return picture;
}

TCoverPictureLoader::TCoverPictureLoader(std::shared_ptr<IUiDispatcher> dispatcher)
    : FDispatcher(std::move(dispatcher)) {}

TCoverPictureLoader::~TCoverPictureLoader() {
  Cancel();
}

void TCoverPictureLoader::Cancel() {
  // The thread holds its own reference, so the request outlives this reset and the flag can still
  // be read.
  if (FRequest) FRequest->dropped = true;
  FRequest.reset();
}

void TCoverPictureLoader::Start(const std::string& folder, TOnLoaded onLoaded, TTagPicture tagPicture) {
  Cancel();
  // Without a dispatcher the old request is still dropped, and onLoaded is not called.
  if (!FDispatcher) return;
  auto request = std::make_shared<TRequest>();
  request->onLoaded = std::move(onLoaded);
  FRequest = request;
  // Left to end on its own: what it reads is bounded, and a file system that never answers
  // holds only this thread, never the window or its close.
  std::thread([request, folder, tagPicture = std::move(tagPicture), dispatcher = FDispatcher] {
    std::string path;
    QImage picture;
    if (tagPicture.Frame && !request->dropped) {
      picture = ReadTagImage(tagPicture.Path, *tagPicture.Frame);
      if (!picture.isNull()) path = tagPicture.Path;
    }
    if (picture.isNull()) {
      path = request->dropped ? std::string() : FindCoverPicture(folder);
      picture = path.empty() || request->dropped ? QImage() : LoadCoverPicture(path);
    }
    if (request->dropped) return;
    // The flag is tested again on the UI thread, where Cancel runs too, so a drop made after
    // posting still counts and cannot slip in between the test and the call.
    dispatcher->Post([request, picture = std::move(picture), path] {
      if (!request->dropped) request->onLoaded(picture, path);
    });
  }).detach();
}

}  // namespace zel
