#pragma once
// Byte ranges: the zones of a zone stream and the extents of a fragmented file. Positions are
// signed 64-bit byte counts; End_Pos is inclusive, so a range with End_Pos < Start_Pos is empty.

#include <cstdint>
#include <vector>

namespace zel {

struct TRange {
  int64_t Start_Pos = 0;  // first byte
  int64_t End_Pos = -1;   // last byte, inclusive

  bool Before(int64_t APos) const { return APos < Start_Pos; }
  bool After(int64_t APos) const { return APos > End_Pos; }
  bool Inside(int64_t APos) const { return Start_Pos <= APos && APos <= End_Pos; }
  bool Empty() const { return End_Pos < Start_Pos; }
  // Makes this range cover OtherRange too when the two share a byte, or when at most
  // MagnetSize bytes lie between them (MagnetSize >= 1). False leaves this range unchanged.
  bool Merge(const TRange& OtherRange, int32_t MagnetSize);

  friend bool operator==(const TRange&, const TRange&) = default;
};
using PRange = TRange*;
using TRange_Array = std::vector<TRange>;

// The same bytes in a source stream (Org) and in the stream built from it (Dst).
struct TRange_Shift {
  TRange Org;
  TRange Dst;
};
using PRange_Shift = TRange_Shift*;
using TRange_Shift_Array = std::vector<TRange_Shift>;

}  // namespace zel
