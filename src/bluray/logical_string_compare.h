#pragma once
// Names in the order a person expects: runs of digits compare by their value ("Playlist 2"
// before "Playlist 10"), letters without regard to ASCII case. Any thread.

#include <string_view>

namespace zel {

// Negative when a goes first, 0 when equal in this order, positive otherwise.
int LogicalStringCompare(std::string_view a, std::string_view b);

}  // namespace zel
