#pragma once
// Where each play item of a title lies in the title's file cluster and on its time line: the
// HD structure demultiplexer finds the item of a byte position (to stamp packets) and of a title
// time (to seek) here. Entries are added in play order, so offsets and title times both grow.

#include <cstdint>
#include <vector>

namespace zel {

struct rOffsetTableEntry {
  int32_t clipIndex = 0;    // in the structure's clip-information collection
  int32_t entryIndex = 0;   // its own position in the table
  int64_t offset = 0;       // bytes: where the item's clip file begins in the cluster
  int64_t PTS = 0;          // 90 kHz: added to a clip timestamp to put it on the title time line
  int64_t rawPTS = 0;       // 90 kHz: title time at which the item begins
  int64_t plSrcInTime = 0;  // 90 kHz: the item's in time on the clip's time line
};

class TOffsetTable {
 public:
  // Appends an entry (its entryIndex is its position); answers 0.
  int Add(int64_t iOffset, int64_t iPts, int64_t iRawPTS, int64_t iPlSrcInTime, int32_t iClpiIndex);
  // The entry with the greatest key not above the sought one; the first for a key below every
  // entry. An empty table answers a zero entry with entryIndex -1.
  rOffsetTableEntry FindByOffset(int64_t key) const;
  rOffsetTableEntry FindByRawPTS(int64_t key) const;
  rOffsetTableEntry FindByPTS(int64_t key) const;
  int64_t FindPTS(int64_t offset) const { return FindByOffset(offset).PTS; }
  int64_t FindOffset(int64_t time) const { return FindByPTS(time).offset; }

  int Count() const { return static_cast<int>(Table.size()); }
  void Clear() { Table.clear(); }

  std::vector<rOffsetTableEntry> Table;

 private:
  rOffsetTableEntry Find(int64_t key, int64_t rOffsetTableEntry::*field) const;
};

}  // namespace zel
