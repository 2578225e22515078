#pragma once
// The attributes of one elementary stream of a clip or playlist, by its coding type (the
// navigation files' codes: 27 H.264, 129 AC-3, 144 presentation graphics ...). The coding-type
// table here is the one the clip-information and playlist readers, the writers and the texts
// all use.

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/rtl/persistent.h"

namespace zel {

enum class TStreamAttributeKind : uint8_t { sakUnknown, sakVideo, sakAudio, sakOverlayBitmap, sakMenu };

// The kind of attribute layout a coding type has; sakUnknown outside the table.
TStreamAttributeKind StreamAttributeKindOf(uint8_t codingType);
// "H.264", "DTS" ...; raises EInvalidCast "Unknown stream coding type: %x !" outside the table.
std::string StreamCodingTypeText(uint8_t codingType);

class TStreamAttributeType : public TPersistent {
  ZEL_PERSISTENT(TStreamAttributeType, TPersistent)

  TStreamAttributeType() = default;
  // Copies the fields of an attribute of the same class; another class raises EConvertError.
  void Assign(const TPersistent& source) override;
};

// A new attribute object of the class that matches the coding type (the raw-bytes class
// outside the table).
std::unique_ptr<TStreamAttributeType> CreateStreamAttribute(uint8_t codingType);

}  // namespace zel
