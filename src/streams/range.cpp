#include "streams/range.h"

#include <algorithm>

namespace zel {

bool TRange::Merge(const TRange& OtherRange, int32_t MagnetSize) {
  if (Empty()) {
    *this = OtherRange;
    return true;
  }
  if (OtherRange.Empty()) return true;
  const auto join = [&] {
    Start_Pos = std::min(Start_Pos, OtherRange.Start_Pos);
    End_Pos = std::max(End_Pos, OtherRange.End_Pos);
    return true;
  };
  if (Inside(OtherRange.Start_Pos) || OtherRange.Inside(Start_Pos)) return join();
  if (MagnetSize < 1) return false;
  const TRange& first = End_Pos < OtherRange.End_Pos ? *this : OtherRange;
  const TRange& last = &first == this ? OtherRange : *this;
  // 128-bit so that ranges near the ends of the 64-bit space cannot overflow the sum.
  const __int128 reach = static_cast<__int128>(first.End_Pos) + MagnetSize + 1;
  if (reach >= last.Start_Pos) return join();
  return false;
}

}  // namespace zel
