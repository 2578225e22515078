/*
 * Checks how numeric stream codes and result sets turn into display texts, quality ranks and
 * attribute objects. Tables of cases run through loops, and a code without a text is expected to
 * throw EInvalidCast with an exact message, while the audio ranking takes such codes as zero and
 * logs them. Only the logging test touches shared state: it installs its own target as the process
 * log and takes it out again before checking.
 */
#include <gtest/gtest.h>

#include <memory>

#include "bluray/display_texts.h"
#include "bluray/stream_attribute_audio.h"
#include "bluray/stream_attribute_menu.h"
#include "bluray/stream_attribute_overlay_bitmap.h"
#include "bluray/stream_attribute_uk.h"
#include "bluray/stream_attribute_video.h"
#include "foundation/rtl/exception.h"
#include "foundation/rtl/log_base.h"

namespace zel {
namespace {

TEST(StreamAttributes, CodingTypesChooseTheirAttributeClass) {
  struct Case {
    uint8_t code;
    const char* text;
    const TClassInfo& cls;
  } cases[] = {
      {1, "MPEG1 video stream", TStreamAttributeVideo::StaticClassInfo()},
      {27, "H.264", TStreamAttributeVideo::StaticClassInfo()},
      {234, "VC1", TStreamAttributeVideo::StaticClassInfo()},
      {128, "LPCM", TStreamAttributeAudio::StaticClassInfo()},
      {130, "DTS", TStreamAttributeAudio::StaticClassInfo()},
      {138, "DTS", TStreamAttributeAudio::StaticClassInfo()},
      {162, "Secondary DTS HD", TStreamAttributeAudio::StaticClassInfo()},
      {144, "Presentation graphic stream", TStreamAttributeOverlayBitmap::StaticClassInfo()},
      {146, "Subtitle stream", TStreamAttributeOverlayBitmap::StaticClassInfo()},
      {145, "Interactive graphic stream", TStreamAttributeMenu::StaticClassInfo()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StreamCodingTypeText(c.code), c.text);
    // Classes are told apart by the address of their info object. The code is cast to int because
    // a uint8_t would be streamed as a character.
    EXPECT_EQ(&CreateStreamAttribute(c.code)->ClassInfo(), &c.cls) << int(c.code);
  }
  // Code 36 has no text, yet an attribute is still made for it, of the fallback class; asking for
  // its text throws instead.
  EXPECT_EQ(&CreateStreamAttribute(36)->ClassInfo(), &TStreamAttributeUK::StaticClassInfo());
  try {
    StreamCodingTypeText(36);
    ADD_FAILURE();
  } catch (const EInvalidCast& e) {
    // The code appears in hexadecimal, so 36 is reported as 24.
    EXPECT_STREQ(e.what(), "Unknown stream coding type: 24 !");
  }
}

TEST(StreamAttributes, CopiesStayWithinOneClass) {
  TStreamAttributeAudio a;
  a.AudioLanguageCode = "jpn";
  a.SamplingFrequency = 4;
  TStreamAttributeAudio b;
  b.Assign(a);
  EXPECT_EQ(b.AudioLanguageCode, "jpn");
  EXPECT_EQ(b.SamplingFrequency, 4);
  TStreamAttributeVideo v;
  EXPECT_THROW(v.Assign(a), EConvertError);
  TStreamAttributeUK raw;
  raw.Blob.fromString("abc");
  TStreamAttributeUK raw2;
  raw2.Assign(raw);
  EXPECT_EQ(raw2.Blob.ToString(), "abc");
}

TEST(DisplayTexts, CodeTextsAndTheirMessages) {
  TStreamAttributeVideo v;
  v.VideoFormat = 7;
  v.FrameRate = 4;
  v.AspectRatio = 3;
  v.CCFlag = 1;
  EXPECT_EQ(v.VideoFormatToString(), "576p");
  EXPECT_EQ(v.FrameRateToString(), "30000/1001 (29.97)");
  EXPECT_EQ(v.AspectRatioToString(), "16:9 (1.77)");
  EXPECT_EQ(v.CCFlagToString(), "1");
  TStreamAttributeAudio a;
  a.AudioPresentationType = 12;
  a.SamplingFrequency = 14;
  EXPECT_EQ(a.AudioPresentationTypeToString(), "Combo");
  EXPECT_EQ(a.SamplingFrequencyToString(), "Variable 48-96 kHz");

  struct Bad {
    // A plain function pointer lets one loop cover five functions, which works because they share
    // one signature.
    std::string (*text)(uint8_t);
    uint8_t code;
    const char* message;
  } bad[] = {
      {&FrameRateText, 5, "Unknown video frame rate: 5 !"},
      {&VideoFormatText, 0, "Unknown video format: 0 !"},
      {&AspectRatioText, 15, "Unknown video aspect ration: f !"},
      {&AudioPresentationTypeText, 2, "Unknown audio presentation type: 2 !"},
      {&SamplingFrequencyText, 0x0b, "Unknown audio sampling frequency: b !"},
  };
  for (const Bad& b : bad) {
    try {
      b.text(b.code);
      ADD_FAILURE() << b.message;
    } catch (const EInvalidCast& e) {
      // Codes print as lower-case hexadecimal without padding: 15 becomes f and 0x0b becomes b.
      EXPECT_STREQ(e.what(), b.message);
    }
  }
}

TEST(DisplayTexts, QualityRanks) {
  // Ranks do not follow the numeric order of the format codes: 7 ranks above 3 but below 4, so the
  // codes themselves must not be compared.
  EXPECT_GT(VideoQualityOf(7), VideoQualityOf(3));  // 576p above 480p
  EXPECT_LT(VideoQualityOf(7), VideoQualityOf(4));  // and below 1080i
  EXPECT_EQ(VideoQualityOf(6), 6);
  EXPECT_EQ(VideoQualityOf(9), 255);
  const rAudioQuality master = AudioQualityOf(134, 1, 6), lpcm = AudioQualityOf(128, 1, 6);
  EXPECT_EQ(master.codec, 12);
  // A positive result puts the first argument after the second. By that rule sampling code 4 comes
  // before 1, and presentation code 6 before 3, when the codec is equal.
  EXPECT_GT(CompareAudioQuality(master, lpcm), 0);  // LPCM sorts first
  EXPECT_LT(CompareAudioQuality(lpcm, master), 0);
  EXPECT_GT(CompareAudioQuality(AudioQualityOf(129, 1, 3), AudioQualityOf(129, 4, 3)), 0);
  EXPECT_GT(CompareAudioQuality(AudioQualityOf(129, 1, 3), AudioQualityOf(129, 1, 6)), 0);
  EXPECT_EQ(CompareAudioQuality(master, master), 0);
}

// Collects warnings, to see the unknown codes logged.
class CapturingLog : public ILogTarget {
 public:
  void AddLog(TLog_Kind kind, const std::string& text) override { lines.push_back(text); }
  void AddException(const std::exception&) override {}
  std::vector<std::string> lines;
};

TEST(DisplayTexts, UnknownAudioCodesRankZeroAndAreLogged) {
  CapturingLog log;
  // The process log now points at a local object, so it has to be cleared before log goes out of
  // scope.
  SetProcessLog(&log);
  const rAudioQuality q = AudioQualityOf(36, 9, 2);
  ClearProcessLog(&log);
  EXPECT_EQ(q.codec, 0);
  EXPECT_EQ(q.samplingFrequency, 0);
  EXPECT_EQ(q.Channels, 0);
  // One message per unknown code, in the order codec, sampling frequency, presentation type.
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{"Unknown audio codec: 24 !", "Unknown audio sampling frequency: 9 !",
                                      "Unknown audio presentation type: 2 !"}));
}

TEST(DisplayTexts, Durations) {
  // Rounding to whole seconds comes before the split into hours and minutes: 59.6 becomes 60 and
  // shows as one minute, not as 60 seconds. Halves go to the even neighbour, so 0.5 gives 0, 1.5
  // gives 2 and 3599.5 gives 3600, a full hour.
  struct Case {
    float seconds;
    const char* full;
    const char* brief;
  } cases[] = {
      {3930.4f, "1h05m30s", "1:05:30"}, {59.6f, "0h01m00s", "0:01:00"},      {60.6f, "0h01m01s", "0:01:01"},
      {0.0f, "0h00m00s", "0:00:00"},    {0.5f, "0h00m00s", "0:00:00"},       {1.5f, "0h00m02s", "0:00:02"},
      {3599.5f, "1h00m00s", "1:00:00"}, {36000.0f, "10h00m00s", "10:00:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SecondsToDurationString(c.seconds), c.full) << c.seconds;
    EXPECT_EQ(SecondsToShortDurationString(c.seconds), c.brief) << c.seconds;
  }
}

TEST(DisplayTexts, KindAndVerdictTexts) {
  // The wording has an order of its own, whatever order a row lists: 3D stands last in its row but
  // before the angle in the text. Part takes the place of the main feature wording instead of
  // adding to it.
  struct Kind {
    EV2PlaylistKindSet kinds;
    const char* text;
  } kinds[] = {
      {{v2pkMultiVersions, v2pkMainFeature}, "Versions of main feature"},
      {{v2pkMainFeature, v2pkVersion, v2pkDefault}, "Main feature (default) version"},
      {{v2pkBonus}, "Bonus"},
      {{v2pkEpisode, v2pkBonus}, "Episode bonus"},
      {{v2pkDefault}, ""},  // default only counts with a version or an angle
      {{v2pkMainFeature, v2pkAngle, v2pkDefault, v2pk3D}, "Main feature (default) 3D angle"},
      {{v2pkMainFeature, v2pkPart}, "Part"},
      {{v2pkMatroska}, "Matroska"},
      {{v2pkMainFeature, v2pkMatroska, v2pkNoNumber, v2pkMultiParts}, "Main feature matroska"},
      {{v2pkError, v2pkMainFeature}, "Error main feature"},
  };
  for (const Kind& k : kinds) EXPECT_EQ(PlaylistKindSetToText(k.kinds), k.text);
  // Versions come before angles and angles before bonuses, with the last item joined by "and". In
  // the AVCHD row the parts and disc error verdicts add no words.
  struct Verdict {
    EV2DiscriminatorTypeResultSet verdicts;
    const char* text;
  } verdicts[] = {
      {{v2dtrMainTitle, v2dtrMultiAngle, v2dtrBonus}, "Main title with multiple angles and bonuses"},
      {{v2dtrBonus}, "Bonuses"},
      {{v2dtrSeries, v2dtrMultiAngle, v2dtrMultiVersion}, "Series episodes with multiple versions and angles"},
      {{v2dtrAvchd, v2dtrMultiVersion, v2dtrParts, v2dtrDiscError}, "AVCHD structure with multiple versions"},
      {{v2dtrUK}, "Unknown media / Media not yet analysed"},
  };
  for (const Verdict& v : verdicts) EXPECT_EQ(DiscriminatorResultSetToText(v.verdicts), v.text);
}

}  // namespace
}  // namespace zel
