#pragma once
// The media classes that Windows Media tools write into private ID3v2 frames, by GUID.

#include <span>

#include "player/tags/tag_interfaces.h"

namespace zel {

struct TWmClassDescription {
  TTagGuid guid;
  const char* description;  // UTF-8
};

std::span<const TWmClassDescription> WmPrimaryClasses();
std::span<const TWmClassDescription> WmSecondaryClasses();
// The description of the first entry with this GUID, or the GUID in braces.
std::string WmClassText(std::span<const TWmClassDescription> table, const TTagGuid& guid);

}  // namespace zel
