#pragma once
// Four-character codes as readable texts (log lines of the demultiplexers and the engine), and
// the RIFF INFO chunk codes with their metadata names. Read-only tables; any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace zel {

// The code of four characters, the first in the lowest byte (as they lie in a file).
constexpr uint32_t MakeFourCC(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
         static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}
constexpr uint32_t MakeFourCC(const char (&text)[5]) {
  return MakeFourCC(text[0], text[1], text[2], text[3]);
}

// Printable bytes in double quotes (runs share one pair), others as #$XX, then the value:
// "avc1" (0x31637661).
std::string FourCCToText(uint32_t fcc);

struct Triff_metadata_entry {
  uint32_t fcc;         // chunk code, first character in the lowest byte
  std::string_view id;  // metadata name
};

// The first row of the RIFF INFO table with this code; false when there is none.
bool FindRiffMetadataEntry(uint32_t fcc, Triff_metadata_entry& entry);

}  // namespace zel
