/*
 * Turns a media's streams into menu entries and picks the ones to play. BuildStreamEntries walks
 * the streams once, has MakeEntry tag and describe the video, audio and subtitle ones, then lets
 * the language settings override the first stream of a kind. AddedSubtitleEntries later lists
 * subtitle streams whose tag is still below kFirstStreamTag, so the tag written into a stream is
 * the state the two share. The rest maps language codes to pictures and works out step box values.
 */
#include "player/main_window/stream_menus.h"

#include <algorithm>
#include <charconv>

#include "foundation/localiser.h"
#include "foundation/various_utils.h"

namespace zel {

namespace {

// The language of a stream as the choice compares it: the two-letter code, lower case.
std::string LanguageOf(const IMultimediaStreamPtr& s) {
  std::string code = s->language_iso639_1();
  // Through unsigned char, since tolower is undefined for a negative char.
  std::transform(code.begin(), code.end(), code.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return code;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

// The first entry of a kind in a language, by tag; kNoStreamTag when none.
uint16_t FirstInLanguage(const std::vector<TStreamMenuEntry>& entries, AVMediaType kind,
                         const std::string& language) {
  // A stream of unknown language has an empty Language too; without this test an unset setting
  // would match it.
  if (language.empty()) return kNoStreamTag;
  for (const TStreamMenuEntry& e : entries)
    if (e.Kind == kind && e.Language == language) return uint16_t(e.Tag);
  return kNoStreamTag;
}

// The entry of a video, audio or subtitle stream, with its tag also given to the stream;
// number: the stream's place among the subtitle entries (from 1), which names a subtitle
// without a language.
TStreamMenuEntry MakeEntry(const IMultimediaStreamPtr& s, intptr_t tag, int number) {
  TStreamMenuEntry e;
  e.Kind = s->codec_type();
  e.Tag = tag;
  e.Stream = s;
  // Marks the stream as listed: AddedSubtitleEntries passes over it from now on.
  s->SetTag(tag);
  if (e.Kind == AVMEDIA_TYPE_VIDEO) {
    e.Caption = s->desc();
    return e;
  }
  e.Language = LanguageOf(s);
  e.Picture = LanguagePictureIndex(e.Language);
  if (e.Kind == AVMEDIA_TYPE_AUDIO) {
    e.Caption = s->desc();
    return e;
  }
  e.Caption = s->language();
  if (e.Caption.empty())
    e.Caption = FormatNamed(TranslateInCodeString("{nbr} Track #{nbr}"), {std::to_string(number)});
  return e;
}

}  // namespace

TStreamMenus BuildStreamEntries(const std::vector<IMultimediaStreamPtr>& streams,
                                const TStreamLanguages& langs) {
  TStreamMenus out;
  intptr_t tag = kFirstStreamTag;
  int subtitles = 0;
  for (const IMultimediaStreamPtr& s : streams) {
    if (!s) continue;
    const AVMediaType kind = s->codec_type();
    if (kind == AVMEDIA_TYPE_ATTACHMENT) {
      out.HasAttachment = true;
      continue;
    }
    if (kind != AVMEDIA_TYPE_VIDEO && kind != AVMEDIA_TYPE_AUDIO && kind != AVMEDIA_TYPE_SUBTITLE) continue;
    // Only an entry uses up a tag, and only a subtitle a number: video, audio and two subtitles
    // get tags 19 to 22, the subtitles numbers 1 and 2. The reference holds until the next entry
    // is added.
    const TStreamMenuEntry& e =
        out.Entries.emplace_back(MakeEntry(s, tag++, kind == AVMEDIA_TYPE_SUBTITLE ? ++subtitles : 0));
    // Starts at 65535, so the first tag of a kind, say 20, is taken and a later 21 is not below
    // it.
    uint16_t& chosen = kind == AVMEDIA_TYPE_VIDEO   ? out.Choice.Video
                       : kind == AVMEDIA_TYPE_AUDIO ? out.Choice.Audio
                                                    : out.Choice.Subtitle;
    // The first stream of each kind, unless a language chooses another below.
    if (e.Tag < chosen) chosen = uint16_t(e.Tag);
  }

  // Preferred languages, then the backup ones for the kinds still open.
  const uint16_t audio = FirstInLanguage(out.Entries, AVMEDIA_TYPE_AUDIO, Lower(langs.Audio));
  const uint16_t subtitle = FirstInLanguage(out.Entries, AVMEDIA_TYPE_SUBTITLE, Lower(langs.Subtitle));
  const uint16_t backupAudio =
      audio == kNoStreamTag ? FirstInLanguage(out.Entries, AVMEDIA_TYPE_AUDIO, Lower(langs.BackupAudio))
                            : audio;
  const uint16_t backupSubtitle =
      subtitle == kNoStreamTag
          ? FirstInLanguage(out.Entries, AVMEDIA_TYPE_SUBTITLE, Lower(langs.BackupSubtitle))
          : subtitle;
  // When neither language is found, the first stream of the kind stays chosen.
  if (backupAudio != kNoStreamTag) out.Choice.Audio = backupAudio;
  if (backupSubtitle != kNoStreamTag) out.Choice.Subtitle = backupSubtitle;
  // A subtitle language that is set but not found leaves the first subtitle chosen; only with both
  // unset is it cleared.
  if (langs.Subtitle.empty() && langs.BackupSubtitle.empty() && !langs.Playlist)
    out.Choice.Subtitle = kNoStreamTag;
  return out;
}

// Since MakeEntry tags what it lists, a second call does not list the same stream again. With two
// subtitles listed before, the first new one is number 3.
std::vector<TStreamMenuEntry> AddedSubtitleEntries(const std::vector<IMultimediaStreamPtr>& streams,
                                                   intptr_t nextTag, int subtitlesListed) {
  std::vector<TStreamMenuEntry> out;
  for (const IMultimediaStreamPtr& s : streams)
    if (s && s->codec_type() == AVMEDIA_TYPE_SUBTITLE && s->Tag() < kFirstStreamTag)
      out.push_back(MakeEntry(s, nextTag++, subtitlesListed + int(out.size()) + 1));
  return out;
}

bool IsSsaCodec(AVCodecID id) {
  return id == AV_CODEC_ID_ASS || id == AV_CODEC_ID_SSA;
}

// A code's place is its picture number, so a code put in the middle renumbers those after it. The
// order is not fully alphabetical (hu before hr): a binary search would not do.
const std::vector<std::string>& LanguagePictureCodes() {
  static const std::vector<std::string> codes = {"aa", "ar", "bg", "ca", "cs", "da", "de", "el", "en", "es",
                                                 "et", "fi", "fr", "he", "hi", "hu", "hr", "id", "is", "it",
                                                 "ja", "ko", "lt", "lv", "ms", "nl", "no", "pl", "pt", "ro",
                                                 "ru", "sk", "sl", "sr", "sv", "th", "tr", "uk", "zh"};
  return codes;
}

// "EN" is lowered to "en", the ninth code, and gives 9; an empty or unlisted code gives 0.
int LanguagePictureIndex(const std::string& iso639_1) {
  const std::string code = Lower(iso639_1);
  const auto& codes = LanguagePictureCodes();
  const auto it = std::find(codes.begin(), codes.end(), code);
  return it == codes.end() ? 0 : int(it - codes.begin()) + 1;
}

// Index 9 reads codes[8], "en"; an index outside the list gives the unknown picture.
std::string LanguagePicturePath(int index) {
  const auto& codes = LanguagePictureCodes();
  if (index < 1 || index > int(codes.size())) return ":/player/lang/unknown.svg";
  return ":/player/lang/" + codes[index - 1] + ".svg";
}

// The whole trimmed text must be a number: " 36 " with delta 1 gives 37, while "36px", an empty
// box or a number too large for int gives fallback + 1.
int StepBoxValue(const std::string& text, int fallback, int delta) {
  std::string t = text;
  t.erase(0, t.find_first_not_of(' '));
  t.erase(t.find_last_not_of(' ') + 1);
  int value = 0;
  const auto [end, err] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (t.empty() || err != std::errc() || end != t.data() + t.size()) value = fallback;
  return value + delta;
}

}  // namespace zel
