#pragma once
// The attribute bytes of a coding type the system does not decode, kept raw.

#include "bluray/hd_byte_collection.h"
#include "bluray/stream_attribute_type.h"

namespace zel {

class TStreamAttributeUK : public TStreamAttributeType {
  ZEL_PERSISTENT(TStreamAttributeUK, TStreamAttributeType)
  static void Publish(TPublisher<TStreamAttributeUK>& p) { p.Prop("Blob", &TStreamAttributeUK::Blob); }

  TStreamAttributeUK() = default;

  THDByteCollection Blob;
};

}  // namespace zel
