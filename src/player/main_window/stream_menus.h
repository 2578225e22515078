#pragma once
// What the stream menus of the main window hold, apart from the window: the entries made for a
// media's streams (each entry and its stream share a tag, counted from 19 per media), the
// choice of the streams to play by the preferred and backup languages, and the language
// pictures. User-interface thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "media/media_model.h"

namespace zel {

constexpr intptr_t kFirstStreamTag = 19;
constexpr uint16_t kNoStreamTag = 65535;  // no stream of the kind chosen

// Fixed entries before the stream entries: " Disable" in the video and audio menus; "Add
// Subtitle", a separator and " Disable" in the subtitle menu.
constexpr int kFixedVideoEntries = 1;
constexpr int kFixedAudioEntries = 1;
constexpr int kFixedSubtitleEntries = 3;

// The entry made for one stream.
struct TStreamMenuEntry {
  AVMediaType Kind = AVMEDIA_TYPE_UNKNOWN;  // video, audio or subtitle
  intptr_t Tag = 0;                         // also written into the stream
  std::string Caption;
  std::string Language;  // ISO 639-1 code of the stream, "" when unknown
  int Picture = -1;      // language picture (LanguagePictureIndex), -1 for video
  IMultimediaStreamPtr Stream;
};

// The streams chosen to play, by tag (kNoStreamTag: none).
struct TStreamChoice {
  uint16_t Video = kNoStreamTag;
  uint16_t Audio = kNoStreamTag;
  uint16_t Subtitle = kNoStreamTag;
};

// The language settings of the choice.
struct TStreamLanguages {
  std::string Audio, BackupAudio;        // two-letter codes, "" for none
  std::string Subtitle, BackupSubtitle;  // two-letter codes, "" for none
  bool Playlist = false;                 // the source is a playlist (not a disc)
};

struct TStreamMenus {
  std::vector<TStreamMenuEntry> Entries;  // in stream order
  TStreamChoice Choice;
  bool HasAttachment = false;  // the media carries an attachment stream
};

// Tags the streams from kFirstStreamTag in order, makes one entry per video, audio and subtitle
// stream, and chooses the first of each kind, then by the preferred languages, then by the
// backup ones; without subtitle languages outside a playlist no subtitle plays.
TStreamMenus BuildStreamEntries(const std::vector<IMultimediaStreamPtr>& streams,
                                const TStreamLanguages& langs);

// Entries for the subtitle streams a media gained while it plays (those without a tag yet,
// below kFirstStreamTag), tagged from nextTag on; subtitlesListed: the subtitle entries made
// before, which number the captions of streams without a language.
std::vector<TStreamMenuEntry> AddedSubtitleEntries(const std::vector<IMultimediaStreamPtr>& streams,
                                                   intptr_t nextTag, int subtitlesListed);

// SSA and ASS streams keep their own styles: FFmpeg reports ASS as AV_CODEC_ID_ASS, the older
// generation as AV_CODEC_ID_SSA; both count.
bool IsSsaCodec(AVCodecID id);

// The 39 languages with their own pictures, in picture order (picture i + 1).
const std::vector<std::string>& LanguagePictureCodes();
// 0 (the "UnKnown" picture) or the picture of a two-letter code, 1 to 39.
int LanguagePictureIndex(const std::string& iso639_1);
// The resource path of a picture: ":/player/lang/<code>.svg", ":/player/lang/unknown.svg".
std::string LanguagePicturePath(int index);

// The value of a step button: the box's text as a whole number (fallback when it is none)
// plus delta.
int StepBoxValue(const std::string& text, int fallback, int delta);

}  // namespace zel
