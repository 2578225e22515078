/*
 * Turns stream codes, title kinds and disc verdicts into display texts, and stream properties into
 * ranks that can be compared. The code texts and audio ranks are looked up in small tables, but an
 * unknown code raises an error for a text and only logs a warning for a rank. The kind and verdict
 * texts are built up step by step in one string, where some steps replace what is there and others
 * append, so the order of the steps decides the result.
 */
#include "bluray/display_texts.h"

#include <fmt/format.h>

#include <cmath>
#include <initializer_list>
#include <utility>

#include "foundation/localiser.h"
#include "foundation/rtl/exception_fwd.h"
#include "foundation/rtl/log_base.h"
#include "foundation/various_utils.h"

namespace zel {

namespace {

struct TCodeText {
  uint8_t code;
  const char* text;
};

// Searches from the front, so the first matching entry wins.
std::string TextOf(std::initializer_list<TCodeText> table, uint8_t code, const char* message) {
  for (const TCodeText& e : table)
    if (e.code == code) return e.text;
  // The message is a parameter and not a constant, hence fmt::runtime. The code fills its {:x}, so
  // 10 shows as a. Raise has to leave the function, as no return follows it.
  Raise<EInvalidCast>(fmt::format(fmt::runtime(message), code));
}

struct TCodeRank {
  uint8_t code;
  uint8_t rank;
};

uint8_t RankOf(std::initializer_list<TCodeRank> table, uint8_t code, const char* message) {
  for (const TCodeRank& e : table)
    if (e.code == code) return e.rank;
  AddLogMessage(LK_WARNING, fmt::format(fmt::runtime(message), code));
  // An unknown code thus ranks level with code 0, which the tables list so that it gives no
  // warning.
  return 0;
}

std::string DurationText(float seconds, std::string_view tmpl) {
  // 2.5 becomes 2 and 3.5 becomes 4. Rounding before the split keeps the seconds below 60.
  const double r = std::nearbyint(static_cast<double>(seconds));  // halves to even
  const int64_t whole = static_cast<int64_t>(r);
  // 7384 seconds give h = 2, m = 123 - 120 = 3 and s = 7384 - 7200 - 180 = 4, shown as 2, 03 and
  // 04. Hours are not padded and can pass 24.
  const int64_t h = whole / 3600;
  const int64_t m = whole / 60 - 60 * h;
  const int64_t s = whole - 3600 * h - 60 * m;
  return FormatNamed(TranslateInCodeString(tmpl),
                     {fmt::format("{:01d}", h), fmt::format("{:02d}", m), fmt::format("{:02d}", s)});
}

// Appends the lower-case words to a text that already holds something, else sets the
// capitalised ones.
void AddOrSet(std::string& text, const char* words, const char* capitalised) {
  if (text.empty())
    text = TranslateInCodeString(capitalised);
  else
    text += TranslateInCodeString(words);
}

}  // namespace

std::string VideoFormatText(uint8_t code) {
  return TextOf({{1, "480i"}, {2, "576i"}, {3, "480p"}, {4, "1080i"}, {5, "720p"}, {6, "1080p"}, {7, "576p"}},
                code, "Unknown video format: {:x} !");
}

std::string FrameRateText(uint8_t code) {
  // There is no entry for 5, so that code raises like any other unknown one.
  return TextOf({{1, "24000/1001 (23.98)"},
                 {2, "24"},
                 {3, "25"},
                 {4, "30000/1001 (29.97)"},
                 {6, "50"},
                 {7, "60000/1001 (59.94)"}},
                code, "Unknown video frame rate: {:x} !");
}

std::string AspectRatioText(uint8_t code) {
  return TextOf({{2, "4:3 (1.33)"}, {3, "16:9 (1.77)"}}, code, "Unknown video aspect ration: {:x} !");
}

std::string AudioPresentationTypeText(uint8_t code) {
  return TextOf({{1, "Mono"}, {3, "Stereo"}, {6, "Multi"}, {12, "Combo"}}, code,
                "Unknown audio presentation type: {:x} !");
}

std::string SamplingFrequencyText(uint8_t code) {
  return TextOf(
      {{1, "48 kHz"}, {4, "96 kHz"}, {5, "192 kHz"}, {12, "Variable 48-192 kHz"}, {14, "Variable 48-96 kHz"}},
      code, "Unknown audio sampling frequency: {:x} !");
}

uint8_t VideoQualityOf(uint8_t videoFormat) {
  // Indexed by the format code. Code 7 (576p) ranks 3, between 480p and 1080i, so the codes
  // themselves can't be compared for quality. Code 0 is unknown and gets 255, which is above every
  // real rank; callers must test for it.
  static constexpr uint8_t kRank[8] = {255, 0, 1, 2, 4, 5, 6, 3};
  return videoFormat < 8 ? kRank[videoFormat] : 255;
}

rAudioQuality AudioQualityOf(uint8_t codec, uint8_t samplingFrequency, uint8_t presentationType) {
  rAudioQuality q;
  // Codes 130 and 138 share rank 8, so two such streams are told apart by sampling frequency and
  // then channels.
  q.codec = RankOf({{0, 0},
                    {3, 2},
                    {4, 3},
                    {162, 4},
                    {161, 5},
                    {129, 6},
                    {135, 7},
                    {130, 8},
                    {138, 8},
                    {132, 9},
                    {133, 10},
                    {131, 11},
                    {134, 12},
                    {128, 13}},
                   codec, "Unknown audio codec: {:x} !");
  // The variable rates rank below the fixed 96 kHz and 192 kHz, whatever their upper limit.
  q.samplingFrequency = RankOf({{0, 0}, {1, 1}, {14, 2}, {12, 3}, {4, 4}, {5, 5}}, samplingFrequency,
                               "Unknown audio sampling frequency: {:x} !");
  // Combo (12) ranks below Multi (6), although its code is higher.
  q.Channels = RankOf({{0, 0}, {1, 1}, {3, 2}, {12, 3}, {6, 4}}, presentationType,
                      "Unknown audio presentation type: {:x} !");
  return q;
}

int CompareAudioQuality(const rAudioQuality& a, const rAudioQuality& b) {
  // The first property that differs decides. Codec 3 against codec 128 gives 13 - 2 = 11, so b
  // goes first even if a has more channels. The bytes are widened to int, so the difference can be
  // negative.
  if (a.codec != b.codec) return b.codec - a.codec;
  if (a.samplingFrequency != b.samplingFrequency) return b.samplingFrequency - a.samplingFrequency;
  return b.Channels - a.Channels;
}

std::string SecondsToDurationString(float seconds) {
  return DurationText(seconds, "{h,m,s}{h}h{m}m{s}s");
}

std::string SecondsToShortDurationString(float seconds) {
  return DurationText(seconds, "{h,m,s}{h}:{m}:{s}");
}

// Walks the kinds in a fixed order that is not the order of the enum. An empty set gives an empty
// text, as does one holding only v2pkMultiParts or v2pkNoNumber.
std::string PlaylistKindSetToText(EV2PlaylistKindSet kinds) {
  std::string text;
  // Replaces everything gathered so far, so of several such kinds the last one tested wins.
  const auto set = [&](EV2PlaylistKind k, const char* words) {
    if (kinds.Contains(k)) text = TranslateInCodeString(words);
  };
  const auto add = [&](EV2PlaylistKind k, const char* words) {
    if (kinds.Contains(k)) text += TranslateInCodeString(words);
  };
  const auto addOrSet = [&](EV2PlaylistKind k, const char* words, const char* capitalised) {
    if (kinds.Contains(k)) AddOrSet(text, words, capitalised);
  };
  set(v2pkError, "Error");
  set(v2pkUK, "Unknown");
  set(v2pkMultiAngles, "Angles of");
  set(v2pkMultiVersions, "Versions of");
  // The leading space joins the words to an earlier text: angles with a main feature give "Angles
  // of main feature", and a main feature alone gives "Main feature".
  addOrSet(v2pkMainFeature, " main feature", "Main feature");
  addOrSet(v2pkEpisode, " episode", "Episode");
  set(v2pkAvchdClip, "Title");
  set(v2pkTrash, "Trash");
  set(v2pkSlideShow, "Slideshow");
  addOrSet(v2pkBonus, " bonus", "Bonus");
  // The default mark shows only beside a version or an angle. It comes before those words, as in
  // "Main feature (default) version".
  if (kinds.Contains(v2pkDefault) && (kinds.Contains(v2pkVersion) || kinds.Contains(v2pkAngle)))
    text += TranslateInCodeString(" (default)");
  add(v2pkExtended, " extended");
  add(v2pk3D, " 3D");
  add(v2pkVersion, " version");
  add(v2pkAngle, " angle");
  add(v2pkExtracted, " extracted from");
  set(v2pkPart, "Part");
  // "Part" has just replaced any earlier text, so only this mark and the matroska one can follow
  // it.
  add(v2pkCommentedVersion, " (commented version)");
  addOrSet(v2pkMatroska, " matroska", "Matroska");
  return text;
}

std::string DiscriminatorResultSetToText(EV2DiscriminatorTypeResultSet verdicts) {
  std::string text;
  const auto set = [&](EV2DiscriminatorTypeResult v, const char* words) {
    if (verdicts.Contains(v)) text = TranslateInCodeString(words);
  };
  set(v2dtrError, "Error");
  set(v2dtrUK, "Unknown media / Media not yet analysed");
  set(v2dtrMainTitle, "Main title");
  set(v2dtrSeries, "Series episodes");
  set(v2dtrAvchd, "AVCHD structure");
  // Both are fetched first because having the two together has its own wording, not the two single
  // texts in a row.
  const bool versions = verdicts.Contains(v2dtrMultiVersion), angles = verdicts.Contains(v2dtrMultiAngle);
  if (versions && angles)
    text += TranslateInCodeString(" with multiple versions and angles");
  else if (versions)
    text += TranslateInCodeString(" with multiple versions");
  else if (angles)
    text += TranslateInCodeString(" with multiple angles");
  // Comes last so that bonuses close the sentence: "Series episodes and bonuses", or just
  // "Bonuses" when nothing came before.
  if (verdicts.Contains(v2dtrBonus)) AddOrSet(text, " and bonuses", "Bonuses");
  return text;
}

}  // namespace zel
