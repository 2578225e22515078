/*
 * Derives the quality rank and the display texts of a video stream from its stored codes, using
 * the lookups of display_texts.h; nothing is cached.
 */
#include "bluray/stream_attribute_video.h"

#include "bluray/display_texts.h"

namespace zel {

uint8_t TStreamAttributeVideo::VideoQuality() const {
  return VideoQualityOf(VideoFormat);
}
std::string TStreamAttributeVideo::VideoFormatToString() const {
  return VideoFormatText(VideoFormat);
}
std::string TStreamAttributeVideo::FrameRateToString() const {
  return FrameRateText(FrameRate);
}
std::string TStreamAttributeVideo::AspectRatioToString() const {
  return AspectRatioText(AspectRatio);
}

}  // namespace zel
