#pragma once
// Attributes of a presentation-graphics or text-subtitle stream: its language.

#include <string>

#include "bluray/stream_attribute_type.h"

namespace zel {

class TStreamAttributeOverlayBitmap : public TStreamAttributeType {
  ZEL_PERSISTENT(TStreamAttributeOverlayBitmap, TStreamAttributeType)
  static void Publish(TPublisher<TStreamAttributeOverlayBitmap>& p) {
    p.Prop("OBLanguageCode", &TStreamAttributeOverlayBitmap::OBLanguageCode);
  }

  TStreamAttributeOverlayBitmap() = default;

  std::string OBLanguageCode;
};

}  // namespace zel
