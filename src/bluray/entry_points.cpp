/*
 * Answers floor searches over a clip's entry points, by presentation time or by source packet
 * number. Entries stay in the order they were added and are not sorted here, so both keys must
 * arrive ascending for the binary searches to hold. The fetch functions build on the index
 * searches.
 */
#include "bluray/entry_points.h"

#include <algorithm>

#include "foundation/various_utils.h"

namespace zel {

void THDEntryPointsCollection::addInit(uint8_t isAngleChangePoint, uint8_t IEndPositionOffset,
                                       int64_t PTSEPStart, uint32_t SPNEPStart) {
  FItems.push_back({PTSEPStart, SPNEPStart, isAngleChangePoint, IEndPositionOffset});
}

int THDEntryPointsCollection::GetByPTS(int64_t target) const {
  if (FItems.empty()) return -1;
  // Strict, so a target equal to the last time goes on to the search and prints nothing.
  if (FItems.back().PTSEPStart < target) {
    DebugOutFmt("PTS to high. You asked %d, max is %d", {target, FItems.back().PTSEPStart});
    return Count() - 1;
  }
  if (target < FItems.front().PTSEPStart) {
    DebugOutFmt("PTS to low. You asked %d, min is %d", {target, FItems.front().PTSEPStart});
    return 0;
  }
  // Finds the first entry past the target and steps back one: with times 100, 200 and 300, target
  // 250 stops at index 2 and gives 1. Of equal times the last wins.
  const auto it = std::upper_bound(FItems.begin(), FItems.end(), target,
                                   [](int64_t t, const TEntryPoint& e) { return t < e.PTSEPStart; });
  return static_cast<int>(it - FItems.begin()) - 1;
}

int THDEntryPointsCollection::GetBySPN(uint32_t target) const {
  if (FItems.empty()) return -1;
  // Without this the search would stop at index 0 and give -1, the answer for an empty collection.
  if (target < FItems.front().SPNEPStart) return 0;
  const auto it = std::upper_bound(FItems.begin(), FItems.end(), target,
                                   [](uint32_t t, const TEntryPoint& e) { return t < e.SPNEPStart; });
  return static_cast<int>(it - FItems.begin()) - 1;
}

// The pointer leads into the array, so adding, clearing or assigning entries can invalidate it.
const TEntryPoint* THDEntryPointsCollection::fetchByPTS(int64_t target) const {
  const int i = GetByPTS(target);
  return i < 0 ? nullptr : &FItems[static_cast<size_t>(i)];
}

const TEntryPoint* THDEntryPointsCollection::fetchBySPN(uint32_t target) const {
  const int i = GetBySPN(target);
  return i < 0 ? nullptr : &FItems[static_cast<size_t>(i)];
}

void THDEntryPointsCollection::Assign(const TPersistent& source) {
  if (const auto* src = dynamic_cast<const THDEntryPointsCollection*>(&source))
    FItems = src->FItems;
  else
    TPersistent::Assign(source);
}

}  // namespace zel
