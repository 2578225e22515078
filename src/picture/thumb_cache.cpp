/*
 * Keeps thumbnails in a list ordered by last use and reads the thumbnail settings from the
 * registry store. A hit moves its entry to the front; a new entry takes a fresh node or, at the
 * limit, the one at the tail. Pixels are copied in and out under the lock, so callers never hold a
 * reference into the list. On a miss read just reports false, while push makes the thumbnail from
 * the file.
 */
#include "picture/thumb_cache.h"

#include <algorithm>
#include <cstring>

#include "foundation/rtl/exception.h"
#include "foundation/rtl/log_base.h"
#include "foundation/rtl/unicode.h"
#include "foundation/special_path.h"
#include "picture/image_loaders.h"
#include "picture/zel_scaler.h"
#include "platform/posix/registry.h"

namespace zel {

namespace {

void CopyImage(const TBgraImage& src, TBgraImage& dst) {
  dst.SetSize(src.Width(), src.Height());
  // Whole rows are copied in one block, padding included, which relies on equal sizes having equal
  // strides.
  if (!src.IsEmpty()) std::memcpy(dst.Bits(), src.Bits(), static_cast<size_t>(src.Stride()) * src.Height());
  dst.MasterAlpha = src.MasterAlpha;
  dst.DrawMode = src.DrawMode;
}

}  // namespace

TThumbSettings ReadThumbSettings() {
  // Defaults come first, so a missing value, a wrong type or an exception part-way leaves the
  // remaining fields usable.
  TThumbSettings s{".JPG", BuildSpecialPath(SP_APPDATA, "ZEL\\ThumbsCache\\", ""), 92};
  try {
    TRegistry reg(HKEY_CURRENT_USER);
    if (reg.OpenKeyReadOnly("Software\\zel")) {
      if (reg.ValueExists("ThumbExt") && reg.GetDataType("ThumbExt") == rdString)
        s.ThumbExt = reg.ReadString("ThumbExt");
      if (reg.ValueExists("ThumbPath") && reg.GetDataType("ThumbPath") == rdString)
        s.ThumbPath = reg.ReadString("ThumbPath");
      if (reg.ValueExists("ThumbQuality") && reg.GetDataType("ThumbQuality") == rdInteger)
        s.ThumbQuality = reg.ReadInteger("ThumbQuality");
    }
  } catch (const EZelException& e) {
    AddLogFormatted(LK_WARNING, "Thumbnail settings: %s", {e.what()});
  }
  if (s.ThumbPath.empty() || s.ThumbPath.back() != '/') s.ThumbPath += '/';
  return s;
}

const TThumbSettings& ThumbSettings() {
  static const TThumbSettings settings = ReadThumbSettings();
  return settings;
}

TZELthumbDBMenCache& ThumbCache() {
  static TZELthumbDBMenCache cache;
  return cache;
}

void TZELthumbDBMenCache::SetMaxThumbs(int v) {
  std::lock_guard g(FCrit);
  // At least one slot must remain: with a limit of 0, push and pushr would try to recycle the tail
  // of an empty list.
  FMaxThumbs = std::max(v, 1);
  while (static_cast<int>(thumbs.size()) > FMaxThumbs) thumbs.pop_back();
}

int TZELthumbDBMenCache::Count() const {
  std::lock_guard g(FCrit);
  return static_cast<int>(thumbs.size());
}

void TZELthumbDBMenCache::clear() {
  std::lock_guard g(FCrit);
  thumbs.clear();
}

// Linear search that takes no lock itself; the caller must hold FCrit for as long as it uses the
// iterator.
std::list<TZELthumbDBMenCache::TEntry>::iterator TZELthumbDBMenCache::Find(const std::string& filename) {
  const std::string key = AsciiLowerCase(filename);
  return std::find_if(thumbs.begin(), thumbs.end(),
                      [&](const TEntry& e) { return AsciiLowerCase(e.name) == key; });
}

bool TZELthumbDBMenCache::read(TBgraImage& bitmap, const std::string& filename) {
  std::lock_guard g(FCrit);
  auto it = Find(filename);
  if (it == thumbs.end()) return false;
  // Splicing relinks the node, so no pixels move and the iterator stays valid.
  thumbs.splice(thumbs.begin(), thumbs, it);
  CopyImage(thumbs.front().bitmap, bitmap);
  return true;
}

// The lock is held while the file is decoded, so other callers wait. FCrit is not recursive: an
// override of LoadThumbDBFile must not call the cache's locking methods.
bool TZELthumbDBMenCache::push(TBgraImage& bitmap, const std::string& filename) {
  std::lock_guard g(FCrit);
  auto it = Find(filename);
  if (it != thumbs.end()) {
    thumbs.splice(thumbs.begin(), thumbs, it);
    CopyImage(thumbs.front().bitmap, bitmap);
    return true;
  }
  if (static_cast<int>(thumbs.size()) < FMaxThumbs)
    thumbs.emplace_front();
  else
    thumbs.splice(thumbs.begin(), thumbs, std::prev(thumbs.end()));
  TEntry& front = thumbs.front();
  // A recycled node still has its old name, which must not stay on a bitmap the load may leave
  // half written.
  front.name.clear();
  if (!LoadThumbDBFile(front.bitmap, filename)) {
    // If the node was recycled, its former thumbnail is gone too and the count drops by one.
    thumbs.pop_front();
    return false;
  }
  front.name = filename;
  CopyImage(front.bitmap, bitmap);
  return true;
}

bool TZELthumbDBMenCache::pushr(const TBgraImage& bitmap, const std::string& filename) {
  std::lock_guard g(FCrit);
  auto it = Find(filename);
  if (it != thumbs.end()) {
    thumbs.splice(thumbs.begin(), thumbs, it);
  } else if (static_cast<int>(thumbs.size()) < FMaxThumbs) {
    thumbs.emplace_front();
  } else {
    thumbs.splice(thumbs.begin(), thumbs, std::prev(thumbs.end()));
  }
  // Replaces the name on a hit as well, so the entry takes the latest spelling.
  thumbs.front().name = filename;
  CopyImage(bitmap, thumbs.front().bitmap);
  return true;
}

bool TZELthumbDBMenCache::LoadThumbDBFile(TBgraImage& bitmap, const std::string& filename) {
  TZelPicture picture;
  std::string error;
  if (!LoadJpegFromFile(filename, picture, error)) return false;
  const int w = picture.width(), h = picture.height();
  // The cap of 1.0 keeps small pictures at their own size. 4000 x 3000 gives k = 0.024 and a 96 x
  // 72 thumbnail.
  const double k = std::min(1.0, static_cast<double>(kThumbSize) / std::max(w, h));
  // A very narrow picture would round to nothing: 1000 x 3 gives 0.288 for the height, raised to
  // 1.
  const int tw = std::max(1, static_cast<int>(w * k + 0.5)), th = std::max(1, static_cast<int>(h * k + 0.5));
  if (!bitmap.SetSize(tw, th)) return false;
  TZelPictureBase out;
  out.MapImage(bitmap);
  TZelScaler scaler(picture.FPicture, out, SCALER_ZEL_BOX);
  return scaler.Initialized() && scaler.scale(&picture.FPicture, &out);
}

}  // namespace zel
