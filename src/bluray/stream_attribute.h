#pragma once
// The coding type and attributes of a playlist's stream: six bytes in the file, the attribute
// class chosen by the coding type.

#include <cstdint>
#include <memory>

#include "bluray/hex_file_buffer.h"
#include "bluray/stream_attribute_type.h"
#include "foundation/rtl/persistent.h"

namespace zel {

class TStreamAttribute : public TPersistent {
  ZEL_PERSISTENT(TStreamAttribute, TPersistent)
  static void Publish(TPublisher<TStreamAttribute>& p) {
    p.Prop("StreamCodingType", &TStreamAttribute::StreamCodingType)
        .Prop("StreamAttributeDefinition", &TStreamAttribute::StreamAttributeDefinition);
  }

  TStreamAttribute() = default;

  uint8_t Length = 5;
  uint8_t StreamCodingType = 0;
  std::unique_ptr<TStreamAttributeType> StreamAttributeDefinition;  // owned; class by coding type

  // Sets the coding type and a fresh attribute object of its class (none outside the table).
  void SetCodingType(uint8_t codingType);
  // Reads the attribute and leaves the position after it (by its length). False for a coding
  // type outside the table.
  bool Read(THexFileBuffer& r, uint64_t end);
  void Write(THexFileBuffer& w) const;
  void Assign(const TPersistent& source) override;
};

}  // namespace zel
