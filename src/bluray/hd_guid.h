#pragma once
// A 128-bit identifier of the title model's objects (titles, play items, clip files, menus),
// random at creation, shown as "{00000000-0000-0000-0000-000000000000}" (that one is null).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zel {

struct TGuid {
  std::array<uint8_t, 16> Bytes{};

  // Random (version 4) from the system's random device.
  static TGuid NewGuid();
  static const TGuid& Null();
  bool IsNull() const;
  // Upper-case hexadecimal in braces.
  std::string ToString() const;
  // Braces optional, hexadecimal of either case; false (guid untouched) on anything else.
  static bool FromString(std::string_view text, TGuid& guid);

  bool operator==(const TGuid&) const = default;
};

}  // namespace zel
