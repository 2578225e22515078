#pragma once
// The entry points of one stream of a clip: which source packet to read for a presentation
// time. The demultiplexer seeks through them, so the searches are logarithmic. Kept in one
// array of small records (a long clip holds thousands).

#include <cstdint>
#include <vector>

#include "foundation/rtl/persistent.h"

namespace zel {

struct TEntryPoint {
  int64_t PTSEPStart = 0;   // 90 kHz presentation time, 33 bits
  uint32_t SPNEPStart = 0;  // source packet number
  uint8_t isAngleChangePoint = 0;
  uint8_t IEndPositionOffset = 0;  // 3 bits
  bool operator==(const TEntryPoint&) const = default;
};

class THDEntryPointsCollection : public TPersistent {
  ZEL_PERSISTENT(THDEntryPointsCollection, TPersistent)

  THDEntryPointsCollection() = default;

  int Count() const { return static_cast<int>(FItems.size()); }
  const TEntryPoint& GetItem(int index) const { return FItems.at(static_cast<size_t>(index)); }
  const TEntryPoint* Last() const { return FItems.empty() ? nullptr : &FItems.back(); }
  void addInit(uint8_t isAngleChangePoint, uint8_t IEndPositionOffset, int64_t PTSEPStart,
               uint32_t SPNEPStart);
  void Clear() { FItems.clear(); }
  const std::vector<TEntryPoint>& Items() const { return FItems; }

  // The last entry at or before the target (one floor search, so a target equal to the last
  // entry's gives that entry). A target below the first entry gives the first, above the last
  // the last, each with a "PTS to low" or "PTS to high" line of debug output. -1 when empty.
  int GetByPTS(int64_t target) const;
  // The same on source packet numbers, without the debug output.
  int GetBySPN(uint32_t target) const;
  const TEntryPoint* fetchByPTS(int64_t target) const;
  const TEntryPoint* fetchBySPN(uint32_t target) const;

  void Assign(const TPersistent& source) override;

 private:
  std::vector<TEntryPoint> FItems;
};

}  // namespace zel
