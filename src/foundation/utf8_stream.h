#pragma once
// Strings in streams as a 4-byte little-endian byte count followed by the UTF-8 bytes. Both
// helpers return false on a short write or read, and leave S unchanged when reading fails.
// They use the stream only; the caller serialises access to it.

#include <string>

#include "foundation/rtl/stream.h"

namespace zel {

bool WriteUtf8String(TStream& Stream, const std::string& S);
bool ReadUtf8String(TStream& Stream, std::string& S);

}  // namespace zel
