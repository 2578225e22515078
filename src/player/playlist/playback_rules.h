#pragma once
// The main window's rules around one played media, kept apart from the window so that they
// read (and are tested) as the small decisions they are: whether a duration allows seeking,
// what the seek bar spans, when a resume point applies and what a stop leaves of it.

#include <optional>
#include <string>
#include <vector>

#include "player/settings/qar_settings.h"
#include "player/playlist/qar_simple_play_item.h"

namespace zel {

class TTaggedMedia;

// A duration (seconds) the engine knows: positive and finite (not 0, not the no-time-stamp
// value the engine may give for a stream without one).
bool IsKnownDuration(double duration);

// What the seek bar spans (seconds): the duration when known, else the first length tag
// ("TLEN", milliseconds) of any tag block that gives a positive number, else 90 minutes. Never 0.
inline constexpr double kUnknownSeekRange = 5400;
double SeekRange(double duration, const std::vector<std::string>& lengthTagsMs);
// The texts of every length frame of the tags, in block order.
std::vector<std::string> LengthTags(const TTaggedMedia& tags);

// Whether resume points are kept and used for what plays.
bool AutoResumeApplies(EAutoResumeMode mode, EMediaKind kind);

// The resume point a stop at position p of a media of duration d leaves (seconds): 4 seconds
// before p when more than a minute remains on both sides, else none (an older point goes).
std::optional<float> ResumePointAfterStop(double p, double d);

// Whether a stored point is sought at the start: the duration is known and the point lies
// before its end.
bool ResumePointUsable(float point, double duration);

}  // namespace zel
