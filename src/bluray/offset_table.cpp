/*
 * Collects play items and finds them by binary search on whichever field the caller names, so one
 * private routine serves all three public lookups. The search relies on that field never falling
 * from entry to entry; nothing here sorts or checks it.
 */
#include "bluray/offset_table.h"

#include <cstddef>

namespace zel {

int TOffsetTable::Add(int64_t iOffset, int64_t iPts, int64_t iRawPTS, int64_t iPlSrcInTime,
                      int32_t iClpiIndex) {
  rOffsetTableEntry e;
  e.clipIndex = iClpiIndex;
  e.entryIndex = Count();
  e.offset = iOffset;
  e.PTS = iPts;
  e.rawPTS = iRawPTS;
  e.plSrcInTime = iPlSrcInTime;
  Table.push_back(e);
  return 0;
}

rOffsetTableEntry TOffsetTable::Find(int64_t key, int64_t rOffsetTableEntry::*field) const {
  if (Table.empty()) {
    rOffsetTableEntry none;
    none.entryIndex = -1;
    return none;
  }
  // These two exits establish the invariant below, and a one-entry table always leaves here. With
  // keys 0, 100 and 250, key 180 goes on to the loop and ends at 100.
  if (key >= Table.back().*field) return Table.back();
  if (key <= Table.front().*field) return Table.front();
  // Invariant: Table[lo] <= key < Table[hi].
  std::size_t lo = 0, hi = Table.size() - 1;
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (Table[mid].*field <= key)
      lo = mid;
    else
      hi = mid;
  }
  return Table[lo];
}

rOffsetTableEntry TOffsetTable::FindByOffset(int64_t key) const {
  return Find(key, &rOffsetTableEntry::offset);
}
rOffsetTableEntry TOffsetTable::FindByRawPTS(int64_t key) const {
  return Find(key, &rOffsetTableEntry::rawPTS);
}
rOffsetTableEntry TOffsetTable::FindByPTS(int64_t key) const {
  return Find(key, &rOffsetTableEntry::PTS);
}

}  // namespace zel
