#pragma once
// Attributes of a video stream: the 4-bit codes of the navigation files.

#include <cstdint>
#include <string>

#include "bluray/stream_attribute_type.h"

namespace zel {

class TStreamAttributeVideo : public TStreamAttributeType {
  ZEL_PERSISTENT(TStreamAttributeVideo, TStreamAttributeType)
  static void Publish(TPublisher<TStreamAttributeVideo>& p) {
    using C = TStreamAttributeVideo;
    p.Prop("AspectRatio", &C::AspectRatio)
        .Prop("CCFlag", &C::CCFlag)
        .Prop("FrameRate", &C::FrameRate)
        .Prop("VideoFormat", &C::VideoFormat);
  }

  TStreamAttributeVideo() = default;

  uint8_t AspectRatio = 0;
  uint8_t CCFlag = 0;
  uint8_t FrameRate = 0;
  uint8_t VideoFormat = 0;

  // 0 (480i) to 6 (1080p), 255 for an unknown format.
  uint8_t VideoQuality() const;
  std::string VideoFormatToString() const;
  std::string FrameRateToString() const;
  std::string AspectRatioToString() const;
  std::string CCFlagToString() const { return std::to_string(CCFlag); }
};

}  // namespace zel
