/*
 * Maps named properties onto fixed bits and bytes of one block and keeps no copies, so a setter's
 * change is seen by the next getter. Stream properties first turn their index into a byte offset
 * through Audio, Sub or Mce, which share one range check, and then use the bit, byte or word
 * accessors of TIfoPart. The part must be given a base before use, as access to an empty part
 * raises. Run CheckCounts before looping up to the stored stream counts.
 */
#pragma once
// The stream attributes block of an information file: video, up to 8 audio and 32
// sub-picture streams, and the multichannel extension of the audio streams. Every property
// decodes the block in place; indexes past the entry arrays raise EIfoError.

#include <string>

#include "dvd/ifo_part.h"

namespace zel {

// The layout is: video in bytes 0 and 1, the audio count at 2, audio entries at 4 to 67, the
// sub-picture count at 84, sub-picture entries at 86 to 277, and multichannel entries at 280 to
// 471. Bytes outside these ranges have no property here and keep their values.
class TIFOVideoAttributes : public TIfoPart {
 public:
  static constexpr int MAX_AUDIO_STREAMS = 8;
  static constexpr int MAX_SUB_STREAMS = 32;
  // Bytes of the block: up to the last multichannel extension entry.
  static constexpr int BLOCK_SIZE = 280 + 8 * 24;

  using TIfoPart::TIfoPart;

  // Video, bytes 0 and 1.
  uint8_t CodingMode() const { return GetBits(0, 6, 2); }
  // Several fields share byte 0, and each setter touches just its own bits, so they can be set in
  // any order. A byte of 0x5C reads as coding mode 1, standard 1, aspect ratio 3 and both disable
  // flags clear.
  void SetCodingMode(uint8_t v) { SetBits(0, 6, 2, v); }
  uint8_t Standard() const { return GetBits(0, 4, 2); }
  void SetStandard(uint8_t v) { SetBits(0, 4, 2, v); }
  uint8_t AspectRatio() const { return GetBits(0, 2, 2); }
  void SetAspectRatio(uint8_t v) { SetBits(0, 2, 2, v); }
  // The flag is negative: true means that the automatic conversion is switched off.
  bool DisableAutomaticPanScan() const { return GetBits(0, 1, 1); }
  void SetDisableAutomaticPanScan(bool v) { SetBits(0, 1, 1, v); }
  bool DisableAutomaticLetterBox() const { return GetBits(0, 0, 1); }
  void SetDisableAutomaticLetterBox(bool v) { SetBits(0, 0, 1, v); }
  bool CCForLine21_1() const { return GetBits(1, 7, 1); }
  void SetCCForLine21_1(bool v) { SetBits(1, 7, 1, v); }
  bool CCForLine21_2() const { return GetBits(1, 6, 1); }
  void SetCCForLine21_2(bool v) { SetBits(1, 6, 1, v); }
  bool CBR() const { return GetBits(1, 5, 1); }
  void SetCBR(bool v) { SetBits(1, 5, 1, v); }
  // A code from 0 to 3, not a size; Width and Height combine it with Standard to get pixels.
  uint8_t Resolution() const { return GetBits(1, 3, 2); }
  void SetResolution(uint8_t v) { SetBits(1, 3, 2, v); }
  bool LetterBoxed() const { return GetBits(1, 2, 1); }
  void SetLetterBoxed(bool v) { SetBits(1, 2, 1, v); }
  bool Film() const { return GetBits(1, 0, 1); }
  void SetFilm(bool v) { SetBits(1, 0, 1, v); }
  int Width() const;
  int Height() const;

  // The stored word is returned unclamped, so it may exceed MAX_AUDIO_STREAMS until CheckCounts
  // has passed.
  uint16_t NumberOfAudioStreams() const { return GetWords(2); }
  // Changes the count alone. Entries are neither cleared nor filled, and the entry accessors are
  // bounded by the array capacity, not by this count.
  void SetNumberOfAudioStreams(uint16_t v) { SetWords(2, v); }
  uint16_t NumberOfsubpicStreams() const { return GetWords(84); }
  void SetNumberOfsubpicStreams(uint16_t v) { SetWords(84, v); }

  // Audio stream entries, Index 0..7.
  uint8_t AudioCodingMode(int Index) const { return GetBits(Audio(Index), 5, 3); }
  void SetAudioCodingMode(int Index, uint8_t v) { SetBits(Audio(Index), 5, 3, v); }
  bool AudioMCEPresent(int Index) const { return GetBits(Audio(Index), 4, 1); }
  void SetAudioMCEPresent(int Index, bool v) { SetBits(Audio(Index), 4, 1, v); }
  bool AudioLangSpecified(int Index) const { return GetBits(Audio(Index), 2, 1); }
  void SetAudioLangSpecified(int Index, uint8_t LanguageType) { SetBits(Audio(Index), 2, 2, LanguageType); }
  uint8_t AudioApplicationMode(int Index) const { return GetBits(Audio(Index), 0, 2); }
  void SetAudioApplicationMode(int Index, uint8_t v) { SetBits(Audio(Index), 0, 2, v); }
  uint8_t AudioQuantization(int Index) const { return GetBits(Audio(Index) + 1, 6, 2); }
  void SetAudioQuantization(int Index, uint8_t v) { SetBits(Audio(Index) + 1, 6, 2, v); }
  uint8_t AudioSampleRate(int Index) const { return GetBits(Audio(Index) + 1, 4, 2); }
  void SetAudioSampleRate(int Index, uint8_t v) { SetBits(Audio(Index) + 1, 4, 2, v); }
  // The field stores the count minus one in three bits: a stored 5 means 6 channels, and the
  // result is always 1 to 8.
  int AudioChannelcount(int Index) const { return GetBits(Audio(Index) + 1, 0, 3) + 1; }
  // v must be 1 to 8, the range that v - 1 can express in three bits.
  void SetAudioChannelcount(int Index, int v) { SetBits(Audio(Index) + 1, 0, 3, static_cast<uint32_t>(v - 1)); }
  // The two letters when the language is specified, else "".
  std::string AudioLanguage(int Index) const;
  // Writes the letters without touching the language flag. Unless SetAudioLangSpecified is also
  // called with 1, AudioLanguage keeps returning an empty string.
  void SetAudioLanguage(int Index, const std::string& v) { SetIso639LangCode(Audio(Index) + 2, v); }
  uint8_t AudioCodeExtension(int Index) const { return GetBytes(Audio(Index) + 5); }
  void SetAudioCodeExtension(int Index, uint8_t v) { SetBytes(Audio(Index) + 5, v); }
  uint8_t AudioSurroundMode(int Index) const { return GetBytes(Audio(Index) + 7); }
  void SetAudioSurroundMode(int Index, uint8_t v) { SetBytes(Audio(Index) + 7, v); }
  // Checks that all eight bytes of the entry lie in the block. The pointer refers to the block
  // itself, so it must not be kept once the owner resizes or replaces that block.
  uint8_t* AudioAttributesPtr(int Index) const { return At(Audio(Index), 8); }

  // Sub-picture stream entries, Index 0..31.
  uint8_t SubCodingMode(int Index) const { return GetBits(Sub(Index), 5, 3); }
  void SetSubCodingMode(int Index, uint8_t v) { SetBits(Sub(Index), 5, 3, v); }
  // A two-bit type, not a plain flag; SubLanguage treats every value but 0 as specified.
  uint8_t SubLangSpecified(int Index) const { return GetBits(Sub(Index), 0, 2); }
  void SetSubLangSpecified(int Index, uint8_t v) { SetBits(Sub(Index), 0, 2, v); }
  // The two letters when the language is specified, else one blank.
  std::string SubLanguage(int Index) const;
  // As with audio, the type is a separate field and must be set for the letters to be reported.
  void SetSubLanguage(int Index, const std::string& v) { SetIso639LangCode(Sub(Index) + 2, v); }
  uint8_t SubLanguageCodeExtension(int Index) const { return GetBytes(Sub(Index) + 4); }
  void SetSubLanguageCodeExtension(int Index, uint8_t v) { SetBytes(Sub(Index) + 4, v); }
  // Byte 5 of the entry, next to the language code extension in byte 4; this is the one that
  // SubCodeExtensionAsText decodes.
  uint8_t SubCodeExtension(int Index) const { return GetBytes(Sub(Index) + 5); }
  void SetSubCodeExtension(int Index, uint8_t v) { SetBytes(Sub(Index) + 5, v); }
  uint8_t* SubTAttributesPtr(int Index) const { return At(Sub(Index), 6); }

  // Multichannel extension entries, Index 0..7: byte Byte (0..4), bit Bit of entry Index.
  bool MultichannelFlag(int Index, int Byte, int Bit) const { return GetBits(Mce(Index) + Byte, Bit, 1); }
  // Entry checks Index alone. Byte must stay inside the 24-byte entry, since an offset of 24 is
  // already the first byte of the next one.
  void SetMultichannelFlag(int Index, int Byte, int Bit, bool v) { SetBits(Mce(Index) + Byte, Bit, 1, v); }
  // Channels 0 and 1 have a single flag each, in bit 0 of bytes 0 and 1; channels 2 to 4 use bits
  // 3 to 0 of their own byte.
  bool ACH0GuideMelodyExists(int i) const { return MultichannelFlag(i, 0, 0); }
  bool ACH1GuideMelodyExists(int i) const { return MultichannelFlag(i, 1, 0); }
  bool ACH2GuideVocal1exists(int i) const { return MultichannelFlag(i, 2, 3); }
  bool ACH2GuideVocal2exists(int i) const { return MultichannelFlag(i, 2, 2); }
  bool ACH2GuideMelody1exists(int i) const { return MultichannelFlag(i, 2, 1); }
  bool ACH2GuideMelody2exists(int i) const { return MultichannelFlag(i, 2, 0); }
  bool ACH3GuideVocal1exists(int i) const { return MultichannelFlag(i, 3, 3); }
  bool ACH3GuideVocal2exists(int i) const { return MultichannelFlag(i, 3, 2); }
  // Bits 1 and 0 change meaning by channel: in byte 2 both are guide melodies, while in bytes 3
  // and 4 bit 0 marks a sound effect.
  bool ACH3GuideMelodyAexists(int i) const { return MultichannelFlag(i, 3, 1); }
  bool ACH3SoundEffectAexists(int i) const { return MultichannelFlag(i, 3, 0); }
  bool ACH4GuideVocal1exists(int i) const { return MultichannelFlag(i, 4, 3); }
  bool ACH4GuideVocal2exists(int i) const { return MultichannelFlag(i, 4, 2); }
  bool ACH4GuideMelodyBexists(int i) const { return MultichannelFlag(i, 4, 1); }
  bool ACH4SoundEffectBexists(int i) const { return MultichannelFlag(i, 4, 0); }

  // Short English texts of the codes.
  std::string CodingModeAsString() const;
  std::string StandardAsString() const;
  std::string AspectRatioAsString() const;
  std::string FilmAsString() const;
  std::string LetterBoxedAsString() const;
  std::string CBRAsString() const;
  std::string ResolutionAsString() const;
  std::string AudioApplicationModeAsText(int Index) const;
  std::string AudioCodingModeAsText(int Index) const;
  std::string AudioQuantizationAsText(int Index) const;
  std::string AudioSampleRateAsText(int Index) const;
  std::string AudioCodeExtensionAsText(int Index) const;
  std::string SubCodeExtensionAsText(int Index) const;

  // Raises EIfoError when the stream counts exceed the entry arrays.
  void CheckCounts(const char* Table) const;

 private:
  // First is the offset of entry 0 and Count the capacity of the array; What serves the error text
  // alone. The result is just an offset, so whether it lies in the block is settled later by the
  // accessor that uses it.
  static int64_t Entry(int Index, int Count, int64_t First, int64_t Width, const char* What);
  static int64_t Audio(int Index) { return Entry(Index, MAX_AUDIO_STREAMS, 4, 8, "audio stream"); }
  // The last entry, 31, starts at 86 + 31 * 6 = 272 and ends at 277, just short of the
  // multichannel entries.
  static int64_t Sub(int Index) { return Entry(Index, MAX_SUB_STREAMS, 86, 6, "sub-picture stream"); }
  // Bounded by the audio count because there is one extension entry per audio stream. Entry 7
  // starts at 280 + 7 * 24 = 448 and ends at 471, the last byte of BLOCK_SIZE.
  static int64_t Mce(int Index) { return Entry(Index, MAX_AUDIO_STREAMS, 280, 24, "multichannel entry"); }
};

}  // namespace zel
