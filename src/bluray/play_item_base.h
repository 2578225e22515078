#pragma once
// What play items and sub play items share: the clip they play (name and codec), how they
// connect to the one before, their time-base sequence and their in and out times.

#include <cstdint>
#include <string>

#include "foundation/rtl/collection.h"

namespace zel {

class TPlayItemBase : public TCollectionItem {
  ZEL_PERSISTENT(TPlayItemBase, TCollectionItem)
  static void Publish(TPublisher<TPlayItemBase>& p) {
    using C = TPlayItemBase;
    p.Prop("ClipCodecIdentifier", &C::ClipCodecIdentifier)
        .Prop("ClipinformationFileName", &C::ClipinformationFileName)
        .Prop("ConnectionCondition", &C::ConnectionCondition)
        .Prop("InTime", &C::InTime)
        .Prop("OutTime", &C::OutTime)
        .Prop("RefToSTCID", &C::RefToSTCID)
        .Prop("FileSize", &C::FileSize)
        .Prop("Is3D", &C::Is3D)
        .Prop("OriginalStructurePath", &C::OriginalStructurePath);
  }

  TPlayItemBase() = default;

  std::string ClipCodecIdentifier = "M2TS";  // 4 characters
  std::string ClipinformationFileName;       // 5 digits
  uint16_t ConnectionCondition = 1;          // 4 bits
  uint32_t InTime = 0;                       // 45 kHz ticks
  uint32_t OutTime = 0;                      // 45 kHz ticks
  uint8_t RefToSTCID = 0;
  int64_t FileSize = 0;  // bytes of the stream file, filled by the structure
  bool Is3D = false;
  std::string OriginalStructurePath;

  void Assign(const TPersistent& source) override;
};

}  // namespace zel
