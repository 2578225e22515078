#pragma once
// Texts the user sees for the streams and titles of a structure (the title tree and its
// hints), the quality ranks used to choose streams, and duration texts. None of the code texts
// is translated; the kind, verdict and duration templates are.

#include <cstdint>
#include <string>

#include "foundation/rtl/enum_info.h"

namespace zel {

// Kinds of a title.
enum EV2PlaylistKind : uint8_t {
  v2pkUK,
  v2pkMultiVersions,
  v2pkMultiAngles,
  v2pkMultiParts,
  v2pkMainFeature,
  v2pkEpisode,
  v2pkAvchdClip,
  v2pkSlideShow,
  v2pkDefault,
  v2pkExtended,
  v2pk3D,
  v2pkAngle,
  v2pkVersion,
  v2pkPart,
  v2pkBonus,
  v2pkExtracted,
  v2pkCommentedVersion,
  v2pkMatroska,
  v2pkTrash,
  v2pkNoNumber,
  v2pkError
};
ZEL_PUBLISHED_ENUM(EV2PlaylistKind, v2pkUK, v2pkMultiVersions, v2pkMultiAngles, v2pkMultiParts,
                   v2pkMainFeature, v2pkEpisode, v2pkAvchdClip, v2pkSlideShow, v2pkDefault, v2pkExtended,
                   v2pk3D, v2pkAngle, v2pkVersion, v2pkPart, v2pkBonus, v2pkExtracted, v2pkCommentedVersion,
                   v2pkMatroska, v2pkTrash, v2pkNoNumber, v2pkError)
using EV2PlaylistKindSet = TSet<EV2PlaylistKind>;

// Verdicts on a disc.
enum EV2DiscriminatorTypeResult : uint8_t {
  v2dtrUK,
  v2dtrMainTitle,
  v2dtrSeries,
  v2dtrAvchd,
  v2dtrMultiAngle,
  v2dtrMultiVersion,
  v2dtrParts,
  v2dtrBonus,
  v2dtrDiscError,
  v2dtrError
};
ZEL_PUBLISHED_ENUM(EV2DiscriminatorTypeResult, v2dtrUK, v2dtrMainTitle, v2dtrSeries, v2dtrAvchd,
                   v2dtrMultiAngle, v2dtrMultiVersion, v2dtrParts, v2dtrBonus, v2dtrDiscError, v2dtrError)
using EV2DiscriminatorTypeResultSet = TSet<EV2DiscriminatorTypeResult>;

// Code texts; a code outside its table raises EInvalidCast with the message
// "Unknown video format: %x !" (and the like) filled with the code in hexadecimal.
std::string VideoFormatText(uint8_t code);
std::string FrameRateText(uint8_t code);
std::string AspectRatioText(uint8_t code);
std::string AudioPresentationTypeText(uint8_t code);
std::string SamplingFrequencyText(uint8_t code);

// 0 (480i) .. 6 (1080p); 255 for an unknown video format.
uint8_t VideoQualityOf(uint8_t videoFormat);

// Ranks of an audio stream's properties, higher being better.
struct rAudioQuality {
  uint8_t codec = 0;
  uint8_t samplingFrequency = 0;
  uint8_t Channels = 0;
};
// An unknown codec, frequency or presentation code ranks 0 and is logged as a warning: one odd
// stream must not fail the classification of a whole disc.
rAudioQuality AudioQualityOf(uint8_t codec, uint8_t samplingFrequency, uint8_t presentationType);
// Positive when b is better (sorting with it puts the best audio first).
int CompareAudioQuality(const rAudioQuality& a, const rAudioQuality& b);

// "1h05m30s" and "1:05:30" through translatable named templates. Hours, minutes and seconds
// all come from the seconds rounded to the nearest whole (halves to even), so 59.6 gives
// 0h01m00s and 60.6 gives 0h01m01s.
std::string SecondsToDurationString(float seconds);
std::string SecondsToShortDurationString(float seconds);

std::string PlaylistKindSetToText(EV2PlaylistKindSet kinds);
std::string DiscriminatorResultSetToText(EV2DiscriminatorTypeResultSet verdicts);

}  // namespace zel
