/*
 * Turns the coded fields of the attributes block into picture sizes, language codes and short
 * texts, and holds the index check behind the header's per-stream accessors. Multi-valued codes
 * are read through their accessor and looked up by TextOf in a constant table where the position
 * is the code, so the order of table entries is data. A bad stream index raises from Entry before
 * the block is read, while a code without a text gives an empty or fallback string and does not
 * raise.
 */
#include "dvd/ifo_video_attributes.h"

#include <array>
#include <string_view>

#include "dvd/ifo_part.h"
#include "foundation/rtl/format.h"

namespace zel {

namespace {
// The text of Value in Texts, or Otherwise past its end or for an empty entry.
std::string TextOf(unsigned Value, std::span<const std::string_view> Texts, std::string_view Otherwise = {}) {
  // The size check is needed because a field can hold more codes than its table: Standard has two
  // bits, so 2 or 3 falls past the two entries of kStandards and gives Otherwise.
  if (Value < Texts.size() && !Texts[Value].empty()) return std::string(Texts[Value]);
  return std::string(Otherwise);
}

constexpr std::array<std::string_view, 2> kCodingModes{"Mpeg-1", "Mpeg-2"};
constexpr std::array<std::string_view, 2> kStandards{"NTSC", "PAL"};
constexpr std::array<std::string_view, 4> kAspectRatios{"4:3", "not specified", "reserved", "16:9"};
constexpr std::array<std::string_view, 3> kApplicationModes{"unspecified", "karakoe", "surround"};
// Eight entries cover the full range of the three-bit field; code 4, for example, reads as "Linear
// PCM".
constexpr std::array<std::string_view, 8> kAudioCodings{"Dolby AC3", "unused",     "MPEG-1", "MPEG-2ext",
                                                        "Linear PCM", "MLPCM", "DTS",    "SDDS"};
constexpr std::array<std::string_view, 4> kQuantizations{"16bps", "20bps", "24bps", "DRC"};
constexpr std::array<std::string_view, 2> kSampleRates{"48Ksps", "96Ksps"};
// The code is a whole byte, so 5 to 255 fall past the table and read as an empty string.
constexpr std::array<std::string_view, 5> kAudioExtensions{"unspecified", "normal", "for visually impaired",
                                                           "director's comments", "alternate director's comments"};
// Empty entries are the unused codes.
constexpr std::array<std::string_view, 16> kSubExtensions{"unspecified caption",
                                                          "normal caption",
                                                          "large caption",
                                                          "children caption",
                                                          "",
                                                          "normal closed caption",
                                                          "large closed caption",
                                                          "childrens closed caption",
                                                          "",
                                                          "forced caption",
                                                          "",
                                                          "",
                                                          "",
                                                          "director comments caption",
                                                          "large director comments caption",
                                                          "director comments for children caption"};
}  // namespace

int64_t TIFOVideoAttributes::Entry(int Index, int Count, int64_t First, int64_t Width, const char* What) {
  // At alone would not catch a bad index, because the result may still lie inside the block: audio
  // index 10 would give 4 + 10 * 8 = 84, the sub-picture count.
  if (Index < 0 || Index >= Count)
    Raise<EIfoError>(Format("Attributes: %s %d is outside the %d entries", {What, Index, Count}));
  return First + Index * Width;
}

// The counts are 16-bit words taken from the file, so they can reach 65535. Checking them once
// lets later loops run up to the count without Entry raising halfway.
void TIFOVideoAttributes::CheckCounts(const char* Table) const {
  Require(NumberOfAudioStreams() <= MAX_AUDIO_STREAMS, Table,
          Format("%d audio streams, more than %d", {NumberOfAudioStreams(), MAX_AUDIO_STREAMS}));
  Require(NumberOfsubpicStreams() <= MAX_SUB_STREAMS, Table,
          Format("%d sub-picture streams, more than %d", {NumberOfsubpicStreams(), MAX_SUB_STREAMS}));
}

int TIFOVideoAttributes::Width() const {
  // Standards 2 and 3 have no known picture size; 0 tells the caller so.
  if (Standard() >= 2) return 0;
  // Resolution has two bits, so it cannot index past the four widths. The width does not depend on
  // the standard, unlike the height.
  static constexpr int widths[4] = {720, 704, 352, 352};
  return widths[Resolution()];
}

int TIFOVideoAttributes::Height() const {
  const uint8_t standard = Standard();
  if (standard >= 2) return 0;
  const int full = standard == 0 ? 480 : 576;
  // Only code 3 halves the height: PAL gives 352x288 for code 3 but 352x576 for code 2.
  return Resolution() == 3 ? full / 2 : full;
}

std::string TIFOVideoAttributes::AudioLanguage(int Index) const {
  // The letters are bytes 2 and 3 of the entry. They are ignored while the flag is clear, whatever
  // they hold.
  return AudioLangSpecified(Index) ? GetIso639LangCode(Audio(Index) + 2) : std::string();
}

std::string TIFOVideoAttributes::SubLanguage(int Index) const {
  // Any nonzero type counts as specified. The fallback is a blank, so a test with empty() does not
  // detect a missing language here, though it does for AudioLanguage.
  return SubLangSpecified(Index) != 0 ? GetIso639LangCode(Sub(Index) + 2) : std::string(" ");
}

std::string TIFOVideoAttributes::CodingModeAsString() const { return TextOf(CodingMode(), kCodingModes); }
std::string TIFOVideoAttributes::StandardAsString() const { return TextOf(Standard(), kStandards); }
std::string TIFOVideoAttributes::AspectRatioAsString() const { return TextOf(AspectRatio(), kAspectRatios); }
std::string TIFOVideoAttributes::FilmAsString() const { return Film() ? "Film" : "Camera"; }
std::string TIFOVideoAttributes::LetterBoxedAsString() const {
  return LetterBoxed() ? "Top and bottom cropped" : "";
}
std::string TIFOVideoAttributes::CBRAsString() const { return CBR() ? "CBR" : "VBR"; }
std::string TIFOVideoAttributes::ResolutionAsString() const {
  // An unknown standard yields "0x0 ()", since both sizes are 0 and its text is empty; standard 1
  // with resolution 0 yields "720x576 (PAL)".
  return Format("%dx%d (%s)", {Width(), Height(), StandardAsString()});
}
std::string TIFOVideoAttributes::AudioApplicationModeAsText(int Index) const {
  return TextOf(AudioApplicationMode(Index), kApplicationModes);
}
std::string TIFOVideoAttributes::AudioCodingModeAsText(int Index) const {
  return TextOf(AudioCodingMode(Index), kAudioCodings);
}
std::string TIFOVideoAttributes::AudioQuantizationAsText(int Index) const {
  return TextOf(AudioQuantization(Index), kQuantizations);
}
std::string TIFOVideoAttributes::AudioSampleRateAsText(int Index) const {
  return TextOf(AudioSampleRate(Index), kSampleRates);
}
std::string TIFOVideoAttributes::AudioCodeExtensionAsText(int Index) const {
  return TextOf(AudioCodeExtension(Index), kAudioExtensions);
}
std::string TIFOVideoAttributes::SubCodeExtensionAsText(int Index) const {
  // Both the empty entries, such as code 4, and codes from 16 up read as "unused".
  return TextOf(SubCodeExtension(Index), kSubExtensions, "unused");
}

}  // namespace zel
