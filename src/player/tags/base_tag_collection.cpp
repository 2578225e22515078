/*
 * Walks and searches a tag block's frames over snapshots, so changes to the list do not disturb a
 * walk under way. An enumerator starts before the first frame and needs MoveNext before
 * GetCurrent.
 */
#include "player/tags/base_tag_collection.h"

namespace zel {

std::shared_ptr<ITagFrame> TTagFrameEnum::GetCurrent() const {
  if (FIndex < 0 || FIndex >= static_cast<int>(FList.size())) return nullptr;
  return FList[static_cast<size_t>(FIndex)];
}

bool TTagFrameEnum::MoveNext() {
  if (FIndex + 1 >= static_cast<int>(FList.size())) {
    // Parked past the end, GetCurrent gives null.
    FIndex = static_cast<int>(FList.size());
    return false;
  }
  ++FIndex;
  return true;
}

std::unique_ptr<ITagFrameEnumerator> TBaseTagCollection::GetEnumerator() const {
  return std::make_unique<TTagFrameEnum>(Flist.Snapshot());
}

bool TBaseTagCollection::find(std::string_view aName, std::shared_ptr<ITagFrame>& IFrame) const {
  IFrame.reset();
  for (auto& f : Flist.Snapshot()) {
    if (f->match(aName)) {
      IFrame = f;
      return true;
    }
  }
  return false;
}

}  // namespace zel
