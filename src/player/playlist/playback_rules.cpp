/*
 * Stateless decisions on plain values: one duration test is shared by the seek range and both
 * resume functions, and LengthTags collects texts in the form SeekRange takes as its fallback.
 */
#include "player/playlist/playback_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "player/tags/tagged_media.h"

namespace zel {

bool IsKnownDuration(double duration) {
  return std::isfinite(duration) && duration > 0;
}

double SeekRange(double duration, const std::vector<std::string>& lengthTagsMs) {
  if (IsKnownDuration(duration)) return duration;
  for (const std::string& text : lengthTagsMs) {
    char* end = nullptr;
    const double ms = std::strtod(text.c_str(), &end);
    // strtod leaves end at the start when it read no number; text behind a number is ignored, so
    // "215000 ms" gives 215 seconds.
    if (end != text.c_str() && IsKnownDuration(ms)) return ms / 1000;
  }
  return kUnknownSeekRange;
}

std::vector<std::string> LengthTags(const TTaggedMedia& tags) {
  std::vector<std::string> texts;
  for (auto e = tags.GetEnumerator(); e && e->MoveNext();)
    if (const auto frame = e->GetCurrent(); frame && frame->match("TLEN")) texts.push_back(frame->value());
  return texts;
}

bool AutoResumeApplies(EAutoResumeMode mode, EMediaKind kind) {
  switch (mode) {
    case armAll:
      return true;
    case armVideo:
      return kind == mkVideo;
    case armAudio:
      return kind == mkAudio;
    case armNone:
      return false;
  }
  return false;
}

std::optional<float> ResumePointAfterStop(double p, double d) {
  // Both limits are strict: with d = 200, p = 60 leaves no point and p = 61 leaves 57.
  if (!IsKnownDuration(d) || !(d - p > 60 && p > 60)) return std::nullopt;
  return float(std::max(p - 4, 0.0));
}

bool ResumePointUsable(float point, double duration) {
  return IsKnownDuration(duration) && point < duration;
}

}  // namespace zel
