// The attribute block's bit fields and texts.
#include "dvd/ifo_error.h"
#include "dvd/ifo_video_attributes.h"

#include <gtest/gtest.h>

#include "ifo_test_support.h"

namespace zel {
namespace {

using test::TOwned;
using TAttributes = TOwned<TIFOVideoAttributes>;

// In byte 0 the coding mode sits in bits 7-6, the standard in bits 5-4 and the aspect ratio in
// bits 3-2. The resolution code in byte 1 starts at bit 3. So 0x4C is 01 00 11 00, which gives
// coding 1 (Mpeg-2), standard 0 (NTSC) and aspect 3 (16:9), and 0x18 is resolution 3. A code
// without a name gives an empty text, and an unknown standard also gives a size of 0x0.
TEST(IfoAttributes, VideoBits) {
  struct Case {
    uint8_t b0, b1;
    const char* coding;
    const char* standard;
    const char* aspect;
    int width, height;
    const char* resolution;
  };
  const Case cases[] = {
      {0x4C, 0x00, "Mpeg-2", "NTSC", "16:9", 720, 480, "720x480 (NTSC)"},
      {0x10, 0x18, "Mpeg-1", "PAL", "4:3", 352, 288, "352x288 (PAL)"},
      {0x50, 0x08, "Mpeg-2", "PAL", "4:3", 704, 576, "704x576 (PAL)"},
      {0x44, 0x10, "Mpeg-2", "NTSC", "not specified", 352, 480, "352x480 (NTSC)"},
      {0x28, 0x00, "Mpeg-1", "", "reserved", 0, 0, "0x0 ()"},  // Standard 2
      {0xC0, 0x00, "", "NTSC", "4:3", 720, 480, "720x480 (NTSC)"},
  };
  for (const Case& c : cases) {
    TAttributes a({c.b0, c.b1}, TIFOVideoAttributes::BLOCK_SIZE);
    EXPECT_EQ(a.CodingModeAsString(), c.coding);
    EXPECT_EQ(a.StandardAsString(), c.standard);
    EXPECT_EQ(a.AspectRatioAsString(), c.aspect);
    EXPECT_EQ(a.Width(), c.width);
    EXPECT_EQ(a.Height(), c.height);
    EXPECT_EQ(a.ResolutionAsString(), c.resolution);
  }
}

// The flags share byte 1 with the resolution code, so each step compares the whole byte to show
// that a writer touches nothing but its own bit.
TEST(IfoAttributes, FlagWritersKeepTheOtherBits) {
  TAttributes a({0x4C, 0x00}, TIFOVideoAttributes::BLOCK_SIZE);
  a.SetCBR(true);
  EXPECT_EQ(a.FBytes[1], 0x20);
  EXPECT_EQ(a.CBRAsString(), "CBR");
  a.SetCCForLine21_1(true);
  a.SetCCForLine21_2(true);
  a.SetFilm(true);
  a.SetLetterBoxed(true);
  // The two caption flags add 0x80 and 0x40, CBR is still 0x20, and film and letterbox together
  // add 0x05.
  EXPECT_EQ(a.FBytes[1], 0xE5);
  a.SetCBR(false);
  EXPECT_EQ(a.FBytes[1], 0xC5);
  a.SetCCForLine21_1(false);
  a.SetCCForLine21_2(false);
  EXPECT_EQ(a.FBytes[1], 0x05);
  EXPECT_EQ(a.FBytes[0], 0x4C);
  EXPECT_EQ(a.CBRAsString(), "VBR");
  EXPECT_EQ(a.FilmAsString(), "Film");
  EXPECT_EQ(a.LetterBoxedAsString(), "Top and bottom cropped");
  a.SetFilm(false);
  a.SetLetterBoxed(false);
  EXPECT_EQ(a.FilmAsString(), "Camera");
  EXPECT_EQ(a.LetterBoxedAsString(), "");
  a.SetResolution(3);
  a.SetStandard(1);
  a.SetDisableAutomaticPanScan(true);
  // 0x4C gains 0x10 for standard 1 and 0x02 for the disabled pan-scan, while the coding and aspect
  // bits stay as they were.
  EXPECT_EQ(a.FBytes[0], 0x5E);
  EXPECT_EQ(a.FBytes[1], 0x18);
}

// Audio entries are 8 bytes each and start at byte 4, so stream 1 begins at byte 12. Within an
// entry the language letters are at +2 and +3 and the code extension at +5.
TEST(IfoAttributes, AudioEntries) {
  std::vector<uint8_t> b(TIFOVideoAttributes::BLOCK_SIZE, 0);
  b[4] = 0x04;
  b[5] = 0x01;
  b[6] = 'e';
  b[7] = 'n';
  b[12] = 0xC1;  // stream 1: coding 6 (DTS), language not specified, karaoke
  // 0x95 is 10 01 0 101: quantization 2, sample rate 1 and a channel field of 5, which reads as 6
  // because the field holds the count less one.
  b[13] = 0x95;  // 24 bits, 96 kHz, 6 channels
  b[14] = 'f';
  b[15] = 'r';
  b[17] = 3;
  TAttributes a(b);
  EXPECT_EQ(a.AudioCodingModeAsText(0), "Dolby AC3");
  EXPECT_TRUE(a.AudioLangSpecified(0));
  EXPECT_EQ(a.AudioChannelcount(0), 2);
  EXPECT_EQ(a.AudioSampleRateAsText(0), "48Ksps");
  EXPECT_EQ(a.AudioQuantizationAsText(0), "16bps");
  EXPECT_EQ(a.AudioLanguage(0), "en");
  EXPECT_EQ(a.AudioApplicationModeAsText(0), "unspecified");
  EXPECT_EQ(a.AudioCodingModeAsText(1), "DTS");
  EXPECT_EQ(a.AudioApplicationModeAsText(1), "karakoe");
  EXPECT_EQ(a.AudioQuantizationAsText(1), "24bps");
  EXPECT_EQ(a.AudioSampleRateAsText(1), "96Ksps");
  EXPECT_EQ(a.AudioChannelcount(1), 6);
  EXPECT_EQ(a.AudioLanguage(1), "");  // not specified: letters not shown
  EXPECT_EQ(a.AudioCodeExtensionAsText(1), "director's comments");
  // The letters were in the block all along; the language type alone decides whether they are
  // shown, and clearing it below hides "en" again.
  a.SetAudioLangSpecified(1, 1);
  EXPECT_EQ(a.AudioLanguage(1), "fr");
  a.FBytes[4] = 0x00;
  EXPECT_EQ(a.AudioLanguage(0), "");
  a.SetAudioChannelcount(0, 6);
  EXPECT_EQ(a.FBytes[5] & 7, 5);
  EXPECT_EQ(a.AudioChannelcount(0), 6);
  a.SetAudioApplicationMode(0, 3);
  // Codes without a name give an empty text rather than an error; only a stream index outside 0 to
  // 7 throws.
  EXPECT_EQ(a.AudioApplicationModeAsText(0), "");
  a.SetAudioSampleRate(0, 2);
  EXPECT_EQ(a.AudioSampleRateAsText(0), "");
  a.SetAudioCodeExtension(0, 5);
  EXPECT_EQ(a.AudioCodeExtensionAsText(0), "");
  EXPECT_EQ(a.AudioAttributesPtr(1), a.TableBase() + 12);
  EXPECT_NO_THROW(a.AudioCodingMode(7));
  EXPECT_THROW(a.AudioCodingMode(8), EIfoError);
  EXPECT_THROW(a.AudioLanguage(-1), EIfoError);
}

// Sub-picture entries are 6 bytes each from byte 86, so entry 1 starts at byte 92, with its
// letters at +2 and +3 and the code extension at +5.
TEST(IfoAttributes, SubPictureEntries) {
  std::vector<uint8_t> b(TIFOVideoAttributes::BLOCK_SIZE, 0);
  b[86] = 0x01;
  b[88] = 'd';
  b[89] = 'e';
  b[91] = 9;
  b[92] = 0x00;  // entry 1: language type 0
  b[94] = 'e';
  b[95] = 's';
  TAttributes a(b);
  EXPECT_EQ(a.SubLanguage(0), "de");
  EXPECT_EQ(a.SubCodeExtensionAsText(0), "forced caption");
  // An unspecified sub-picture language reads as one space, whereas the audio counterpart gives an
  // empty text.
  EXPECT_EQ(a.SubLanguage(1), " ");
  const struct {
    uint8_t code;
    const char* text;
  } texts[] = {{0, "unspecified caption"}, {3, "children caption"},  {4, "unused"},
               {7, "childrens closed caption"}, {8, "unused"}, {10, "unused"}, {12, "unused"},
               {13, "director comments caption"}, {15, "director comments for children caption"},
               {16, "unused"}, {200, "unused"}};
  for (const auto& t : texts) {
    a.SetSubCodeExtension(1, t.code);
    EXPECT_EQ(a.SubCodeExtensionAsText(1), t.text) << int(t.code);
  }
  EXPECT_NO_THROW(a.SubLanguage(31));
  EXPECT_THROW(a.SubLanguage(32), EIfoError);
}

TEST(IfoAttributes, MultichannelFlagsAndCounts) {
  std::vector<uint8_t> b(TIFOVideoAttributes::BLOCK_SIZE, 0);
  // The multichannel entries start at byte 280 and take 24 bytes each. 0x0A sets bits 3 and 1, so
  // the vocal 2 flag must stay false.
  b[280 + 24 + 2] = 0x0A;  // entry 1: vocal 1 and melody 1
  b[280 + 7 * 24 + 4] = 0x01;
  TAttributes a(b);
  EXPECT_TRUE(a.ACH2GuideVocal1exists(1));
  EXPECT_FALSE(a.ACH2GuideVocal2exists(1));
  EXPECT_TRUE(a.ACH2GuideMelody1exists(1));
  EXPECT_TRUE(a.ACH4SoundEffectBexists(7));
  EXPECT_THROW(a.ACH0GuideMelodyExists(8), EIfoError);
  a.SetNumberOfAudioStreams(8);
  a.SetNumberOfsubpicStreams(32);
  EXPECT_NO_THROW(a.CheckCounts("t"));
  a.SetNumberOfAudioStreams(9);
  EXPECT_THROW(a.CheckCounts("t"), EIfoError);
  // The audio count goes back into range first, so that the sub-picture count alone causes the
  // next error.
  a.SetNumberOfAudioStreams(2);
  a.SetNumberOfsubpicStreams(33);
  EXPECT_THROW(a.CheckCounts("t"), EIfoError);
}

}  // namespace
}  // namespace zel
