#include "streams/layer_break_finder.h"

#include <mutex>

namespace zel {

namespace {
std::mutex& MakerLock() {
  static std::mutex m;
  return m;
}
TLayerBreakFinderMaker& Maker() {
  static TLayerBreakFinderMaker maker;
  return maker;
}
}  // namespace

void RegisterLayerBreakFinderMaker(TLayerBreakFinderMaker NewMaker) {
  const std::lock_guard lock(MakerLock());
  Maker() = std::move(NewMaker);
}

std::unique_ptr<ILayerBreakFinder> CreateLayerBreakFinder(const std::string& Path) {
  TLayerBreakFinderMaker maker;
  {
    const std::lock_guard lock(MakerLock());
    maker = Maker();
  }
  return maker ? maker(Path) : nullptr;
}

}  // namespace zel
