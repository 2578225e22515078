/*
 * Decodes the packets of one logical stream, which one or more FFmpeg streams may feed, and
 * publishes the latest result in a shared block, FPreviewParam. process() is the main path: it
 * switches to the packet's feed, caches a copy when wanted, asks the notifiers, then decodes
 * through that feed's own decoder, opened on first use. decode_queued() and drain() take out the
 * frames still held. Packets may be sent early with decode_ahead(), but process() must then
 * receive the same packets in the same order. FCs guards nearly all state and is locked again by
 * nested calls, so it has to be recursive.
 */
#include "media/multimedia_stream.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <string_view>
#include <thread>

#include <strings.h>

#include "ffmpeg/loader.h"
#include "ffmpeg/records.h"
#include "foundation/iso639.h"
#include "foundation/rtl/text_utils.h"
#include "media/stream_list.h"
#include "subtitles/ass_lib.h"

namespace zel {

namespace {

bool same_text_ci(const char* a, const std::string& b) {
  return a && strcasecmp(a, b.c_str()) == 0;
}

TStringList option_lines(const TFFOptions& options) {
  TStringList list;
  for (const auto& l : options.lines) list.Add(l.text);
  return list;
}

// The time of a packet for the block: pts without dts, dts without pts, else the later one.
int64_t subtitle_packet_time(const AVPacket* pkt) {
  if (!pkt) return AV_NOPTS_VALUE;
  if (pkt->dts == AV_NOPTS_VALUE) return pkt->pts;
  if (pkt->pts == AV_NOPTS_VALUE) return pkt->dts;
  return std::max(pkt->pts, pkt->dts);
}

// The text of a "Dialogue: Layer,Start,End,Text" line as the plain-text decoders write it.
bool plain_dialogue_text(std::string_view line, std::string_view& text) {
  if (!line.starts_with("Dialogue:")) return false;
  // Position 9 lies just past "Dialogue:". Only three commas are skipped, so commas in the spoken
  // text survive: "Dialogue: 0,0:00:01.00,0:00:02.00,Hi, you" gives "Hi, you". The result points
  // into line and lives no longer than it.
  size_t pos = 9;
  for (int commas = 0; commas < 3; ++commas) {
    pos = line.find(',', pos);
    if (pos == std::string_view::npos) return false;
    ++pos;
  }
  text = line.substr(pos);
  return true;
}

// A packet with timestamps but no data counts as empty as well; process() tells that case apart by
// looking at its times.
bool is_empty_packet(const AVPacket* pkt) {
  return !pkt || pkt->size <= 0 || !pkt->data;
}

// Frame threads hand out the first picture only once each thread has taken one: a delay of a
// picture per thread. Where a picture lasts a good part of a second (stills, slide shows) that is
// seconds in which nothing is shown, so such streams decode on slice threads, which hold nothing
// back.
constexpr double kMinFrameThreadRate = 5.0;  // pictures per second

bool slow_pictures(const AVStream& st) {
  if (st.disposition & AV_DISPOSITION_STILL_IMAGE) return true;
  const AVRational r =
      st.avg_frame_rate.num > 0 && st.avg_frame_rate.den > 0 ? st.avg_frame_rate : st.r_frame_rate;
  // Cross-multiplied to avoid a division: one picture in two seconds (1/2) is slow because 1 < 5 *
  // 2, while 25/1 and exactly 5/1 are not. An unknown rate answers false and keeps frame threads.
  return r.num > 0 && r.den > 0 && double(r.num) < kMinFrameThreadRate * double(r.den);
}

// Each frame thread also holds a picture of its own, beside those the stream refers to: a huge
// picture (8K and above) would be held as many times over. Such streams get as many frame
// threads as this many bytes of pictures, at least one.
constexpr int64_t kFrameThreadBytes = int64_t(256) << 20;

// The decoder's threads for a video stream, in the options it opens with.
void fit_video_threads(const AVStream& st, AVDictionary** dict) {
  const TAvutilApi& u = avutil();
  if (slow_pictures(st)) {
    u.av_dict_set(dict, "thread_type", "slice", 0);
    return;
  }
  const AVDictionaryEntry* e = u.av_dict_get(*dict, "threads", nullptr, 0);
  if (!e || !e->value) return;  // FFmpeg's default: one thread
  int64_t threads = std::strtol(e->value, nullptr, 10);
  if (threads <= 0) threads = std::max(1u, std::thread::hardware_concurrency());  // "auto", 0
  const AVCodecParameters& par = *st.codecpar;
  if (par.width <= 0 || par.height <= 0) return;
  int64_t bytes =
      par.format >= 0 ? u.av_image_get_buffer_size(AVPixelFormat(par.format), par.width, par.height, 1) : -1;
  if (bytes <= 0) bytes = int64_t(par.width) * par.height * 3 / 2;  // 8-bit 4:2:0
  // An 8-bit 4:2:0 picture of 7680x4320 takes 49766400 bytes, so 268435456 / 49766400 leaves 5
  // threads; at 3840x2160 it would be 21. The count is only ever lowered, so a smaller number in
  // the options stands.
  const int64_t fit = std::max<int64_t>(1, kFrameThreadBytes / bytes);
  if (fit < threads) u.av_dict_set(dict, "threads", std::to_string(fit).c_str(), 0);
}

}  // namespace

// ---- Creation ----------------------------------------------------------------------------------

TMultimediaStream::TMultimediaStream(const TExtAvStream& aStream) {
  FAVStreams.push_back({aStream, nullptr});
  FCurrent = aStream;
  FPreviewParam.Init(aStream.St);
  // A stream the demuxer already discards starts discarded in the block too; process() then
  // returns before decoding until Setselected(true) or SetDiscard() lifts it.
  if (aStream.St && aStream.St->discard >= AVDISCARD_ALL) FPreviewParam.Discard = AVDISCARD_ALL;
  create_common();
  // FMeta has to exist before create_ass_track() runs, because that function dereferences it to
  // pass it on to get_styles().
  FMeta = std::make_unique<TStringList>();
  if (aStream.St)
    for (const auto& line : build_stringlist(aStream.St->metadata)) FMeta->Add(line);
  create_ass_track(aStream.St);
}

TMultimediaStream::TMultimediaStream(AVStream* aStream) : TMultimediaStream(TExtAvStream{nullptr, aStream}) {}

// Starts with no feed and no metadata list: feeds arrive through add() or follow(), and metadata()
// builds the list on its first call.
TMultimediaStream::TMultimediaStream(const TPreviewParam& aParams) {
  FPreviewParam = aParams;
  create_common();
}

// The one frame allocated here is reused for every decoded picture or piece of sound; take_frame()
// empties it after each use and the destructor frees it.
void TMultimediaStream::create_common() {
  FFrame = avutil().av_frame_alloc();
}

// Gives text subtitles a track that decode_subtitle() fills later. Plain-text codecs get a
// prepared format of their own and set Fplain_text, while SSA and ASS take their styles from the
// codec's extradata. Other codecs, bitmap subtitles among them, leave Fass_track null, and the
// code that uses it tests for that.
void TMultimediaStream::create_ass_track(const AVStream* st) {
  if (!st || !st->codecpar) return;
  const AVCodecParameters* par = st->codecpar;
  switch (par->codec_id) {
    case AV_CODEC_ID_TEXT:
    case AV_CODEC_ID_MOV_TEXT:
    case AV_CODEC_ID_SUBRIP:
    case AV_CODEC_ID_SRT:
      // Plain text arrives as UTF-8 on this system.
      Fass_track = std::make_unique<Tass_track>(ass_get_lib());
      Fass_track->prepare_srt(0);
      Fplain_text = true;
      break;
    case AV_CODEC_ID_SSA:
    case AV_CODEC_ID_ASS:
      Fass_track = std::make_unique<Tass_track>(ass_get_lib());
      Fass_track->process_extradata(reinterpret_cast<const char*>(par->extradata), par->extradata_size);
      break;
    default:
      return;
  }
  Fass_track->get_styles(*FMeta, -1);
}

// All decoders are destroyed before the entries of FAVStreams, so none outlives the owner
// reference its entry holds. The cache and the block's own packet reference are both dropped,
// since either one alone would keep a packet alive.
TMultimediaStream::~TMultimediaStream() {
  Frelated_streams.reset();
  FCurrent = {};
  for (auto& f : FAVStreams) f.decoder.reset();
  FAVStreams.clear();
  Fpacket_cache.clear();
  FPreviewParam.cached_pkt.reset();
  FNotifiers.clear();
  FPreviewParam.frame_free();
  Fass_track.reset();
  if (FFrame) avutil().av_frame_free(&FFrame);
}

// Answers null instead of throwing when no shared pointer holds the object, as during construction
// or destruction; notifiers then receive that null.
IMultimediaStreamPtr TMultimediaStream::self() {
  return weak_from_this().lock();
}

// ---- Readers -----------------------------------------------------------------------------------

int TMultimediaStream::last_error() {
  std::lock_guard g(FCs);
  return Flast_error;
}
int TMultimediaStream::nb_submitted_packets() {
  std::lock_guard g(FCs);
  return Fnb_submit;
}
int TMultimediaStream::nb_decoded_frames() {
  std::lock_guard g(FCs);
  return Fnb_decoded;
}
int TMultimediaStream::cache_count() {
  std::lock_guard g(FCs);
  return int(Fpacket_cache.size());
}
int TMultimediaStream::frames_ahead() {
  std::lock_guard g(FCs);
  size_t n = 0;
  for (const auto& f : FAVStreams)
    if (f.decoder) n += f.decoder->queued();
  return int(n);
}
int TMultimediaStream::packets_ahead() {
  std::lock_guard g(FCs);
  return int(Fsent_ahead.size());
}

int TMultimediaStream::aud_service() {
  std::lock_guard g(FCs);
  return FPreviewParam.aud.service;
}
int TMultimediaStream::stream_id() {
  std::lock_guard g(FCs);
  return FPreviewParam.id;
}
int TMultimediaStream::stream_index() {
  std::lock_guard g(FCs);
  return FPreviewParam.index;
}
// The link has its own lock, and the file is held weakly, so the answer is null once the file is
// gone. cache_send() calls this while it holds FCs; code that holds FMediaLock must therefore not
// wait for FCs, or the two could deadlock.
IMultimediaFilePtr TMultimediaStream::media() {
  std::lock_guard g(FMediaLock);
  return FMedia.lock();
}
AVMediaType TMultimediaStream::codec_type() {
  std::lock_guard g(FCs);
  return FPreviewParam.codec_type;
}
std::string TMultimediaStream::desc() {
  std::lock_guard g(FCs);
  return FPreviewParam.desc();
}
bool TMultimediaStream::selected() {
  std::lock_guard g(FCs);
  return FSelected;
}

// This and the following aud_, stt_ and vid_ readers test the codec type first, so fields of
// another media type are not read as if they were valid. The pixel and sample formats answer -1
// instead of 0, because 0 is a real format in FFmpeg.
int TMultimediaStream::aud_channel_count() {
  std::lock_guard g(FCs);
  return FPreviewParam.codec_type == AVMEDIA_TYPE_AUDIO ? FPreviewParam.aud.channel_count : 0;
}
int64_t TMultimediaStream::aud_channel_layout() {
  std::lock_guard g(FCs);
  return FPreviewParam.codec_type == AVMEDIA_TYPE_AUDIO ? int64_t(FPreviewParam.aud.channel_layout) : 0;
}
int TMultimediaStream::aud_frame_size() {
  std::lock_guard g(FCs);
  return FPreviewParam.codec_type == AVMEDIA_TYPE_AUDIO ? FPreviewParam.aud.frame_size : 0;
}
int TMultimediaStream::aud_sample_format() {
  std::lock_guard g(FCs);
  return FPreviewParam.codec_type == AVMEDIA_TYPE_AUDIO ? FPreviewParam.aud.sample_format : -1;
}
int TMultimediaStream::aud_sample_rate() {
  std::lock_guard g(FCs);
  return FPreviewParam.codec_type == AVMEDIA_TYPE_AUDIO ? FPreviewParam.aud.sample_rate : 0;
}
int TMultimediaStream::stt_format() {
  std::lock_guard g(FCs);
  return FPreviewParam.codec_type == AVMEDIA_TYPE_SUBTITLE ? FPreviewParam.stt.sub.format : 0;
}
int TMultimediaStream::stt_height() {
  std::lock_guard g(FCs);
  return FPreviewParam.codec_type == AVMEDIA_TYPE_SUBTITLE ? FPreviewParam.stt.render_height : 0;
}
int TMultimediaStream::stt_width() {
  std::lock_guard g(FCs);
  return FPreviewParam.codec_type == AVMEDIA_TYPE_SUBTITLE ? FPreviewParam.stt.render_width : 0;
}
int TMultimediaStream::vid_height() {
  std::lock_guard g(FCs);
  return FPreviewParam.codec_type == AVMEDIA_TYPE_VIDEO ? FPreviewParam.pict.height : 0;
}
int TMultimediaStream::vid_pixel_format() {
  std::lock_guard g(FCs);
  return FPreviewParam.codec_type == AVMEDIA_TYPE_VIDEO ? FPreviewParam.pict.ff_pixfmt() : -1;
}
int TMultimediaStream::vid_width() {
  std::lock_guard g(FCs);
  return FPreviewParam.codec_type == AVMEDIA_TYPE_VIDEO ? FPreviewParam.pict.width : 0;
}
// Unlike its neighbours this reader does not look at the codec type; a block without a picture
// height answers 0.
double TMultimediaStream::vid_aspect_ratio() {
  std::lock_guard g(FCs);
  return FPreviewParam.pict.height == 0 ? 0 : FPreviewParam.pict.display_aspect_ratio();
}
bool TMultimediaStream::stream_changed() {
  std::lock_guard g(FCs);
  return FPreviewParam.changed;
}
// What counts as data depends on the type: a non-empty picture, at least one audio sample, at
// least one subtitle rectangle, or bytes in the data buffer. decode_internal() uses this to answer
// for a packet that is already decoded.
bool TMultimediaStream::have_data() {
  std::lock_guard g(FCs);
  const TPreviewParam& p = FPreviewParam;
  switch (p.codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      return !p.pict.is_empty();
    case AVMEDIA_TYPE_AUDIO:
      return p.aud.sample_count > 0;
    case AVMEDIA_TYPE_SUBTITLE:
      return p.stt.sub.num_rects > 0;
    case AVMEDIA_TYPE_DATA:
    case AVMEDIA_TYPE_ATTACHMENT:
      return p.dat_buffer_size > 0;
    default:
      return false;
  }
}
bool TMultimediaStream::discontinuous() {
  std::lock_guard g(FCs);
  return FPreviewParam.discontinuous;
}
double TMultimediaStream::offset_ts() {
  std::lock_guard g(FCs);
  return Foffset_ts;
}
AVCodecID TMultimediaStream::codec_id() {
  std::lock_guard g(FCs);
  return FPreviewParam.codec_id;
}

// Our language table has one Latin-script name per language, its English name; it serves both
// the display name and the Latin name.
std::string TMultimediaStream::language() {
  std::lock_guard g(FCs);
  return FPreviewParam.lang_rec ? std::string(FPreviewParam.lang_rec->EnglishName)
                                : FPreviewParam.lang_text();
}
std::string TMultimediaStream::language_latin() {
  return language();
}
std::string TMultimediaStream::language_iso639_1() {
  std::lock_guard g(FCs);
  return FPreviewParam.lang_rec ? std::string(FPreviewParam.lang_rec->Code2) : FPreviewParam.lang_text();
}
std::string TMultimediaStream::language_iso639_2() {
  std::lock_guard g(FCs);
  return FPreviewParam.lang_rec ? std::string(FPreviewParam.lang_rec->Code3) : FPreviewParam.lang_text();
}

intptr_t TMultimediaStream::Tag() {
  std::lock_guard g(FCs);
  return FPreviewParam.tag;
}
AVStream* TMultimediaStream::av_stream() {
  std::lock_guard g(FCs);
  return FCurrent.St;
}
int TMultimediaStream::av_stream_count() {
  std::lock_guard g(FCs);
  return int(FAVStreams.size());
}
TFFOptions TMultimediaStream::options() {
  std::lock_guard g(FCs);
  return FOptions;
}
// The list is built once and then kept, so streams added afterwards do not show up in it;
// read_metadata() asks the streams themselves. The reference is used by callers after the lock is
// released and stays valid as long as this object.
const TStringList& TMultimediaStream::metadata() {
  std::lock_guard g(FCs);
  if (!FMeta) {
    FMeta = std::make_unique<TStringList>();
    for (const auto& f : FAVStreams)
      if (f.ext.St)
        for (const auto& line : build_stringlist(f.ext.St->metadata)) FMeta->Add(line);
  }
  return *FMeta;
}
AVDiscard TMultimediaStream::Discard() {
  std::lock_guard g(FCs);
  return FPreviewParam.Discard;
}
int TMultimediaStream::bitrate() {
  std::lock_guard g(FCs);
  return FPreviewParam.bitrate;
}
int TMultimediaStream::profile() {
  std::lock_guard g(FCs);
  return FPreviewParam.profile;
}
// Tries the container's average rate, then the rate an open decoder reports, and last
// r_frame_rate, which FFmpeg merely guesses from the timestamps. A rate counts only with both
// parts above zero, which also rules out a division by zero; 0 means unknown.
double TMultimediaStream::vid_frame_rate() {
  std::lock_guard g(FCs);
  const AVStream* st = FCurrent.St;
  if (!st || !st->codecpar) return 0;
  if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0) return rational_to_double(st->avg_frame_rate);
  if (const TFeed* f = find_feed(st); f && f->decoder && f->decoder->is_open()) {
    const AVRational r = f->decoder->context()->framerate;
    if (r.num > 0 && r.den > 0) return rational_to_double(r);
  }
  if (st->r_frame_rate.num > 0 && st->r_frame_rate.den > 0) return rational_to_double(st->r_frame_rate);
  return 0;
}
bool TMultimediaStream::need_copy() {
  std::lock_guard g(FCs);
  return Fneed_copy;
}
bool TMultimediaStream::need_decode() {
  std::lock_guard g(FCs);
  return Fneed_decode;
}
double TMultimediaStream::cache_duration() {
  std::lock_guard g(FCs);
  return Fcache_duration;
}
double TMultimediaStream::zerobased_ts() {
  std::lock_guard g(FCs);
  return Fzerobased_ts;
}
// The pointer needs no lock: it is set during construction and released in the destructor. The
// caller borrows it and must not keep it longer than the stream.
Tass_track* TMultimediaStream::ass_track() {
  return Fass_track.get();
}
bool TMultimediaStream::seek_pending() {
  std::lock_guard g(FCs);
  return FSeek_pending;
}
bool TMultimediaStream::output_stream() {
  return true;
}
IMultimediaStreamListPtr TMultimediaStream::related_streams() {
  std::lock_guard g(FCs);
  if (!Frelated_streams) Frelated_streams = std::make_shared<TMultimediaStreamList>();
  return Frelated_streams;
}

// ---- Writers -----------------------------------------------------------------------------------

void TMultimediaStream::Setmedia(const IMultimediaFilePtr& value) {
  std::lock_guard g(FMediaLock);
  FMedia = value;
}
void TMultimediaStream::Setneed_copy(bool value) {
  std::lock_guard g(FCs);
  Fneed_copy = value;
}
void TMultimediaStream::Setneed_decode(bool value) {
  std::lock_guard g(FCs);
  Fneed_decode = value;
}
void TMultimediaStream::Setselected(bool value) {
  std::lock_guard g(FCs);
  // An unchanged choice is not announced. This also ends the recursion when a notifier calls back
  // with the value that is already set.
  if (FSelected == value) return;
  FSelected = value;
  // A stream its file keeps discarded until chosen (one of hundreds) is read from now on.
  if (value && FPreviewParam.Discard == AVDISCARD_ALL) SetDiscard(AVDISCARD_DEFAULT);
  // The field itself is the flag: a notifier may overrule the choice, also by calling back.
  notify(STREAMOP_SELECTED, Findex, FSelected);
}
void TMultimediaStream::Setoffset_ts(double value) {
  std::lock_guard g(FCs);
  Foffset_ts = value;
}
void TMultimediaStream::Setcodec_id(AVCodecID value) {
  std::lock_guard g(FCs);
  FPreviewParam.codec_id = value;
}

// Stores the name as given and then looks for its language record, ignoring case. The search runs
// from the end of the table, so the last of several equal names wins. An unknown name leaves
// lang_rec null, and the language readers fall back to the stored text.
void TMultimediaStream::Setlanguage(const std::string& value) {
  std::lock_guard g(FCs);
  FPreviewParam.set_lang_name(value);
  FPreviewParam.lang_rec = nullptr;
  auto table = Iso639Table();
  for (size_t i = table.size(); i-- > 0;)
    if (same_text_ci(table[i].EnglishName, value)) {
      FPreviewParam.lang_rec = &table[i];
      break;
    }
}
void TMultimediaStream::Setlanguage_latin(const std::string& value) {
  Setlanguage(value);
}
void TMultimediaStream::Setlanguage_iso639_1(const std::string& value) {
  std::lock_guard g(FCs);
  FPreviewParam.set_lang_name(value);
  FPreviewParam.lang_rec = nullptr;
  // The length test makes the two-byte comparison below an exact one and keeps it from reading
  // past a shorter string. The name is stored already, so a value of another length still shows as
  // text.
  if (value.size() != 2) return;
  auto table = Iso639Table();
  // Entry 0 is not reachable by code, though Setlanguage() can find it by name: with three
  // entries, indexes 2 and 1 are compared and the loop ends. Case counts here, unlike in the
  // search by name.
  for (size_t i = table.size(); i-- > 1;)
    if (std::memcmp(table[i].Code2, value.data(), 2) == 0) {
      FPreviewParam.lang_rec = &table[i];
      break;
    }
}
void TMultimediaStream::Setlanguage_iso639_2(const std::string& value) {
  std::lock_guard g(FCs);
  FPreviewParam.set_lang_name(value);
  FPreviewParam.lang_rec = nullptr;
  // As with the two-letter code, a value of another length is kept as text without a record.
  if (value.size() != 3) return;
  auto table = Iso639Table();
  for (size_t i = table.size(); i-- > 1;)
    if (std::memcmp(table[i].Code3, value.data(), 3) == 0) {
      FPreviewParam.lang_rec = &table[i];
      break;
    }
}

void TMultimediaStream::SetTag(intptr_t value) {
  std::lock_guard g(FCs);
  FPreviewParam.tag = value;
}
void TMultimediaStream::Setdiscontinuous(bool) {
  // Only the block's creation from an input file says whether a stream is discontinuous.
}
// Null clears the options. Decoders read them only while opening, so one that is already open
// keeps its old settings until it is closed and opened again; the subtitle track takes its
// overrides at once.
void TMultimediaStream::Setoptions(const TFFOptions* value) {
  std::lock_guard g(FCs);
  if (value)
    FOptions = *value;
  else
    FOptions.clear();
  if (Fass_track) {
    TStringList lines = option_lines(FOptions);
    Fass_track->apply_overrides(&lines);
  }
}
// The value goes to the FFmpeg streams as well as the block, so that the demuxer can skip their
// packets before they are ever read.
void TMultimediaStream::SetDiscard(AVDiscard value) {
  std::lock_guard g(FCs);
  FPreviewParam.Discard = value;
  for (auto& f : FAVStreams)
    if (f.ext.St) f.ext.St->discard = value;
}
void TMultimediaStream::Setcache_duration(double value) {
  std::lock_guard g(FCs);
  Fcache_duration = value;
}
void TMultimediaStream::Setzerobased_ts(double value) {
  std::lock_guard g(FCs);
  Fzerobased_ts = value;
}

// ---- Feeding FFmpeg streams --------------------------------------------------------------------

TMultimediaStream::TFeed* TMultimediaStream::find_feed(const AVStream* st) {
  // The caller must hold FCs. The answer points into FAVStreams and may go stale as soon as an
  // entry is added or removed, so it has to be looked up again after follow(), add() or a round of
  // notifiers.
  if (!st) return nullptr;
  for (auto& f : FAVStreams)
    if (f.ext.St == st) return &f;
  return nullptr;
}

bool TMultimediaStream::add(const TExtAvStream& entry, AVstreamMatch level) {
  std::lock_guard g(FCs);
  // level is the worst match still accepted, which relies on the enum being ordered from better to
  // worse. The value incompatible switches the test off, and the first entry fits at any level
  // because match() answers perfect_match for an empty list.
  if (level != incompatible && match(entry) > level) return false;
  FAVStreams.push_back({entry, nullptr});
  return true;
}

bool TMultimediaStream::contains(const AVStream* st) {
  std::lock_guard g(FCs);
  return std::any_of(FAVStreams.begin(), FAVStreams.end(), [&](const TFeed& f) { return f.ext.St == st; });
}
bool TMultimediaStream::contains(const IFFmpegInputFile* file) {
  std::lock_guard g(FCs);
  return std::any_of(FAVStreams.begin(), FAVStreams.end(),
                     [&](const TFeed& f) { return f.ext.owner.get() == file; });
}
bool TMultimediaStream::contains(const TExtAvStream& entry) {
  std::lock_guard g(FCs);
  return std::any_of(FAVStreams.begin(), FAVStreams.end(), [&](const TFeed& f) { return f.ext == entry; });
}

// Removes the first feed that pred accepts, together with its decoder, and empties FCurrent if
// that was the current one, so that it does not name a stream no longer listed. One call removes
// one feed: a file that feeds several streams needs remove() repeated until it answers false.
template <class Pred>
bool TMultimediaStream::remove_first(Pred pred) {
  std::lock_guard g(FCs);
  auto it = std::find_if(FAVStreams.begin(), FAVStreams.end(), pred);
  if (it == FAVStreams.end()) return false;
  if (FCurrent == it->ext) FCurrent = {};
  FAVStreams.erase(it);
  return true;
}

bool TMultimediaStream::remove(const AVStream* st) {
  return remove_first([&](const TFeed& f) { return f.ext.St == st; });
}
bool TMultimediaStream::remove(const IFFmpegInputFile* file) {
  return remove_first([&](const TFeed& f) { return f.ext.owner.get() == file; });
}
bool TMultimediaStream::remove(const TExtAvStream& entry) {
  return remove_first([&](const TFeed& f) { return f.ext == entry; });
}

// Compares with the feed added last, not with all of them, since a new stream is meant to continue
// where that one ended.
AVstreamMatch TMultimediaStream::match(const TExtAvStream& entry) {
  std::lock_guard g(FCs);
  if (FAVStreams.empty()) return perfect_match;
  return AVStream_Match(FAVStreams.back().ext.St, entry.St);
}

// Summarises how well neighbouring feeds fit together. One incompatible pair decides at once;
// otherwise the differences add up, so one pair that differs in language and another that is
// merely compatible give compatible_lang_differ. With one feed or none there is no pair, and the
// answer is perfect_match.
AVstreamMatch TMultimediaStream::match() {
  std::lock_guard g(FCs);
  bool lang = false, compat = false;
  for (size_t i = 1; i < FAVStreams.size(); ++i) {
    switch (AVStream_Match(FAVStreams[i - 1].ext.St, FAVStreams[i].ext.St)) {
      case incompatible:
        return incompatible;
      case compatible_lang_differ:
        lang = compat = true;
        break;
      case lang_differ:
        lang = true;
        break;
      case compatible:
        compat = true;
        break;
      case perfect_match:
        break;
    }
  }
  if (lang && compat) return compatible_lang_differ;
  if (lang) return lang_differ;
  if (compat) return compatible;
  return perfect_match;
}

std::vector<TExtAvStream> TMultimediaStream::av_streams() {
  std::lock_guard g(FCs);
  std::vector<TExtAvStream> out;
  for (const auto& f : FAVStreams) out.push_back(f.ext);
  return out;
}

// The decoders go with their entries; the block and the packet cache stay as they are.
void TMultimediaStream::clear() {
  std::lock_guard g(FCs);
  FAVStreams.clear();
  FCurrent = {};
}

// Makes st the current feed and answers the flag the notifiers may have changed. A null stream
// leaves the current one in place and answers true.
bool TMultimediaStream::follow(AVStream* st) {
  if (!st) return true;
  bool changed;
  {
    std::lock_guard g(FCs);
    if (TFeed* f = find_feed(st)) {
      changed = f->ext.owner != FCurrent.owner || f->ext.St != FCurrent.St;
      FCurrent = f->ext;
    } else {
      // A stream not listed yet is taken in without an owner, so remove() and contains() by file
      // will not find it.
      FAVStreams.push_back({TExtAvStream{nullptr, st}, nullptr});
      FCurrent = FAVStreams.back().ext;
      changed = true;
    }
  }
  bool flag = true;
  // Called after the inner lock is released, so that a notifier can wait for other locks without
  // this function holding FCs against another thread.
  if (changed) notify(STREAMOP_FEED_CHANGED, reinterpret_cast<intptr_t>(st), flag);
  return flag;
}

// ---- The block ---------------------------------------------------------------------------------

void TMultimediaStream::lock_params(TPreviewParam*& params) {
  // The lock stays held on return. The caller must call unlock_params() from the same thread and
  // use the pointer only until then; other threads wait in nearly every method meanwhile.
  FCs.lock();
  params = &FPreviewParam;
}
void TMultimediaStream::unlock_params() {
  FCs.unlock();
}
void TMultimediaStream::read_params(TPreviewParam& params) {
  std::lock_guard g(FCs);
  params = FPreviewParam;
}
// The flag stays set until something new reaches the block: a decoded frame or subtitle, or a
// store_packet() call with a known time.
void TMultimediaStream::notify_seek_request() {
  std::lock_guard g(FCs);
  FSeek_pending = true;
}

// Puts data decoded elsewhere into the block, bypassing the decoders here. The block's codec type
// decides how data is read: it must point to an AVFrame for video and audio, to a TAVSubtitle for
// subtitles and to plain bytes otherwise. The answer is the notifiers' flag from follow().
bool TMultimediaStream::store_packet(AVStream* st, void* data, int size, double pts) {
  const bool flag = follow(st);
  std::lock_guard g(FCs);
  Fzerobased_ts = pts;
  // A NaN time does not show that the new position was reached, so a pending seek stays pending.
  FSeek_pending = FSeek_pending && std::isnan(pts);
  FPreviewParam.buf_alloc = 0;
  const AVCodecContext* ctx = decoder_context(st);
  switch (FPreviewParam.codec_type) {
    case AVMEDIA_TYPE_VIDEO:
    case AVMEDIA_TYPE_AUDIO:
      FPreviewParam.Update(st, ctx, static_cast<const AVFrame*>(data), true, AV_NOPTS_VALUE);
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      FPreviewParam.Update(st, ctx, static_cast<const TAVSubtitle*>(data), size > 0, AV_NOPTS_VALUE);
      break;
    default:
      // Only the pointer is stored: the bytes must stay valid for as long as the block is read.
      // Null data sets the size to 0, so have_data() answers false.
      FPreviewParam.dat_buffer = static_cast<const uint8_t*>(data);
      FPreviewParam.dat_buffer_size = data ? size : 0;
      break;
  }
  return flag;
}

// ---- Decoders ----------------------------------------------------------------------------------

bool TMultimediaStream::open_decoder(TFeed& feed) {
  if (feed.decoder && feed.decoder->is_open()) return true;
  if (!feed.ext.St || !feed.ext.St->codecpar) return false;
  const AVCodecParameters* par = feed.ext.St->codecpar;
  if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO &&
      par->codec_type != AVMEDIA_TYPE_SUBTITLE)
    return false;
  AVDictionary* dict = dictionary_from_strings(FOptions);
  // Float samples are what the audio chain works in; decoders that can give them do.
  if (par->codec_type == AVMEDIA_TYPE_AUDIO) avutil().av_dict_set(&dict, "request_sample_fmt", "flt", 16);
  if (par->codec_type == AVMEDIA_TYPE_VIDEO) fit_video_threads(*feed.ext.St, &dict);
  if (!feed.decoder) feed.decoder = std::make_unique<TDecodeAdapter>();
  bool ok = false;
  try {
    ok = feed.decoder->open(par, feed.ext.St->time_base, {}, &dict);
  } catch (const std::exception&) {
    ok = false;
  }
  if (dict) avutil().av_dict_free(&dict);
  // The error must be read before a failed decoder is dropped in the next step. Dropping it lets
  // the next attempt start with a new one.
  Flast_error = feed.decoder->last_error();
  if (!ok) feed.decoder.reset();
  return ok;
}

// True means that all decoders were open already or that this call opened at least one. It does
// not vouch for a particular feed, and it is false when some were open and the rest failed, so
// callers test the decoder they need afterwards.
bool TMultimediaStream::open_decoders() {
  std::lock_guard g(FCs);
  bool all_open = !FAVStreams.empty();
  for (const auto& f : FAVStreams) all_open = all_open && f.decoder && f.decoder->is_open();
  if (all_open) return true;
  bool result = false;
  for (auto& f : FAVStreams) {
    if (f.decoder && f.decoder->is_open()) continue;
    result = open_decoder(f) || result;
  }
  return result;
}

bool TMultimediaStream::close_decoders() {
  std::lock_guard g(FCs);
  // Packets sent ahead are lost with their decoders; a record left here would make process()
  // expect frames that no longer exist.
  Fsent_ahead.clear();
  bool any = false;
  for (const auto& f : FAVStreams) any = any || (f.decoder && f.decoder->is_open());
  if (!any) return true;
  if (FPreviewParam.codec_type == AVMEDIA_TYPE_SUBTITLE) FPreviewParam.stt.free_rect();
  bool result = true;
  for (auto& f : FAVStreams) {
    // The exception is caught inside the loop so that one failing decoder does not keep the others
    // from being closed.
    try {
      if (f.decoder) f.decoder->close();
    } catch (const std::exception&) {
      result = false;
    }
    f.decoder.reset();
  }
  return result;
}

// Null unless st is listed and its decoder is open. The context belongs to the decoder, so the
// pointer ends with close_decoders() or the removal of the feed.
const AVCodecContext* TMultimediaStream::decoder_context(const AVStream* st) {
  std::lock_guard g(FCs);
  TFeed* f = find_feed(st);
  return f && f->decoder && f->decoder->is_open() ? f->decoder->context() : nullptr;
}

// Reaches only decoders that are open now; one opened or reopened later starts without this
// setting, and the call has to be repeated.
void TMultimediaStream::Setskip_nonref(bool skip) {
  std::lock_guard g(FCs);
  for (auto& f : FAVStreams)
    if (f.decoder && f.decoder->is_open())
      f.decoder->context()->skip_frame = skip ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
}

// A null stream flushes every feed. The records of packets sent ahead go for the same streams,
// because the decoder has just forgotten those packets.
void TMultimediaStream::flush_decoder(const AVStream* st) {
  std::lock_guard g(FCs);
  for (auto& f : FAVStreams)
    if ((!st || f.ext.St == st) && f.decoder) f.decoder->flush();
  std::erase_if(Fsent_ahead, [st](const TSentAhead& a) { return !st || a.st == st; });
}

// Gives a packet to the decoder before its turn, so decoding can run while earlier packets are
// still being handled. Nothing is counted, cached or published here; process() does that when the
// same packet comes round. False means the decoder did not take it, and process() will then decode
// it in the ordinary way.
bool TMultimediaStream::decode_ahead(const AVPacket* pkt, AVStream* st) {
  std::lock_guard g(FCs);
  TFeed* feed = find_feed(st);
  if (!feed || is_empty_packet(pkt)) return false;
  if (!(feed->decoder && feed->decoder->is_open())) {
    open_decoders();
    if (!(feed->decoder && feed->decoder->is_open())) return false;
  }
  if (!feed->decoder->send(pkt)) {
    Flast_error = feed->decoder->last_error();
    return false;
  }
  // Recorded only after the decoder took the packet. These fields are how take_sent_ahead()
  // recognises it later, as the packet object itself may be another by then.
  Fsent_ahead.push_back({st, pkt->pos, pkt->dts, pkt->pts, pkt->size});
  return true;
}

// Only the oldest record is compared, so order matters. After A and B were sent ahead, process(A)
// and then process(B) both match; a C in place of A flushes all decoders, forgets both records and
// is decoded as a new packet. The caller holds FCs.
bool TMultimediaStream::take_sent_ahead(const AVPacket* pkt, const AVStream* st) {
  if (Fsent_ahead.empty()) return false;
  const TSentAhead& a = Fsent_ahead.front();
  if (a.st == st && a.pos == pkt->pos && a.dts == pkt->dts && a.pts == pkt->pts && a.size == pkt->size) {
    Fsent_ahead.pop_front();
    return true;
  }
  // The decoder holds the start of another reading: it starts afresh with this packet.
  flush_decoder(nullptr);
  return false;
}

// ---- Decoding ----------------------------------------------------------------------------------

void TMultimediaStream::drop_cache_entry_front() {
  // The block may hold the same entry; without this reset it would keep the packet alive after it
  // left the cache. The cache must not be empty here.
  if (FPreviewParam.cached_pkt == Fpacket_cache.front()) FPreviewParam.cached_pkt.reset();
  Fpacket_cache.pop_front();
}

EDecoderStatus TMultimediaStream::process(const AVPacket* pkt, AVStream* st) {
  const bool has_data = !is_empty_packet(pkt);
  // A packet without data still goes on if it has a time: it takes out a frame the decoder holds.
  // Without data and time there is nothing to do.
  if (!has_data && (!pkt || (pkt->pts == AV_NOPTS_VALUE && pkt->dts == AV_NOPTS_VALUE))) return DECSTAT_READY;
  bool sent = false;  // given to the decoder ahead: counted and cached here, decoded already
  if (has_data) {
    std::lock_guard g(FCs);
    ++Fnb_submit;
    sent = take_sent_ahead(pkt, st);
  }
  // Called without FCs held, since it may run notifiers.
  follow(st);

  bool keep = false;
  // A packet that came out of the cache is not cached again, or each cache_send() would add
  // another copy of it.
  if (has_data && !Tcached_AVpacket::is_from_cache(*pkt)) {
    {
      std::lock_guard g(FCs);
      keep = Fneed_copy || Fcache_duration > 0;
    }
    notify(STREAMOP_KEEP_COPY, 0, keep);
  }
  AVStream* current;
  {
    std::lock_guard g(FCs);
    // At time 12.0 with a cache duration of 5.0, entries before 7.0 leave. When the current time
    // is NaN the comparison is false and nothing is dropped.
    while (!Fpacket_cache.empty() && Fpacket_cache.front()->timestamp < Fzerobased_ts - Fcache_duration)
      drop_cache_entry_front();
    current = FCurrent.St;
    if (keep) {
      auto entry = std::make_shared<const Tcached_AVpacket>(*pkt, current, Fzerobased_ts);
      // An entry whose packet copy could not be made is not kept, so the cache holds only usable
      // packets.
      if (entry->av_pkt) {
        Fpacket_cache.push_back(entry);
        FPreviewParam.cached_pkt = entry;
      }
    }
    // Tested after the caching, so a discarded stream still fills its cache when one is wanted.
    if (FPreviewParam.Discard == AVDISCARD_ALL) {
      if (sent) close_decoders();  // what was decoded ahead is not wanted
      return DECSTAT_READY;
    }
  }

  // The setting is copied under the lock and offered to the notifiers without it; they can turn
  // decoding on or off for this one packet.
  bool decode;
  {
    std::lock_guard g(FCs);
    decode = Fneed_decode;
  }
  notify(STREAMOP_DECODE_PACKET, 0, decode);

  std::lock_guard g(FCs);
  if (!decode) {
    if (sent) close_decoders();  // what was decoded ahead is not wanted
    // DECSTAT_DATA without decoded data: the block shows the packet's time and says it is
    // undecoded. decode_internal() can decode it later, provided a copy was cached.
    FPreviewParam.pkt_decoded = false;
    FPreviewParam.Setframe_ts(Fzerobased_ts);
    return DECSTAT_DATA;
  }
  // Looked up only now, because the notifiers ran in between and may have removed the feed or
  // closed its decoder.
  TFeed* feed = find_feed(current);
  if (!feed) return DECSTAT_READY;
  if (!(feed->decoder && feed->decoder->is_open())) {
    open_decoders();
    if (!(feed->decoder && feed->decoder->is_open())) return DECSTAT_READY;
  }
  // A packet given ahead hands out what waits in the decoder, as the packet's own step would have.
  const EDecoderStatus result = protected_decode(sent ? nullptr : pkt, current);
  if (result == DECSTAT_DATA) FSeek_pending = false;
  return result;
}

// Publishes the frame in FFrame when status is DECSTAT_DATA and hands every status back unchanged.
// The order counts: the block has to take its own reference before FFrame is emptied, and
// Fzerobased_ts then follows the time the block worked out for the frame.
EDecoderStatus TMultimediaStream::take_frame(EDecoderStatus status, const AVStream* st,
                                             const AVCodecContext* ctx) {
  switch (status) {
    case DECSTAT_DATA:
      FPreviewParam.Update(st, ctx, FFrame, true, AV_NOPTS_VALUE);
      avutil().av_frame_unref(FFrame);  // the block holds its own reference
      ++Fnb_decoded;
      Fzerobased_ts = FPreviewParam.frame_ts();
      FSeek_pending = false;
      break;
    case DECSTAT_ERROR:
    case DECSTAT_CRASH:
      break;
    default:
      break;
  }
  return status;
}

// Decodes one packet, or with null only takes out what the decoder holds. Exceptions from the
// decoder end here as DECSTAT_CRASH, so the reading loop does not have to catch them.
EDecoderStatus TMultimediaStream::protected_decode(const AVPacket* pkt, AVStream* st) {
  std::lock_guard g(FCs);
  TFeed* feed = find_feed(st);
  if (!feed || !feed->decoder || !feed->decoder->is_open() || !st->codecpar) return DECSTAT_READY;
  TDecodeAdapter& dec = *feed->decoder;
  const AVCodecContext* ctx = dec.context();
  try {
    switch (st->codecpar->codec_type) {
      case AVMEDIA_TYPE_VIDEO:
      case AVMEDIA_TYPE_AUDIO: {
        // An empty packet only hands out what the decoder holds: for FFmpeg's decoders an empty
        // packet means the end of the stream, after which they take nothing until flushed.
        const EDecoderStatus s = dec.decode(is_empty_packet(pkt) ? nullptr : pkt, FFrame);
        if (s == DECSTAT_ERROR) Flast_error = dec.last_error();
        // Audio that has given no sound yet still updates the block, with a null frame and the
        // packet's dts, or its pts when dts is missing. Video does not, so the last picture stays
        // in the block until a new one is ready.
        if (s == DECSTAT_READY && pkt) {
          const bool is_video = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
          const int64_t t = is_video || pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
          if (!is_video) FPreviewParam.Update(st, ctx, static_cast<const AVFrame*>(nullptr), false, t);
        }
        return take_frame(s, st, ctx);
      }
      case AVMEDIA_TYPE_SUBTITLE:
        return decode_subtitle(*feed, pkt);
      default:
        return DECSTAT_READY;
    }
  } catch (const std::exception&) {
    return DECSTAT_CRASH;
  }
}

EDecoderStatus TMultimediaStream::decode_subtitle(TFeed& feed, const AVPacket* pkt) {
  if (is_empty_packet(pkt)) return DECSTAT_READY;
  TDecodeAdapter& dec = *feed.decoder;
  AVStream* st = feed.ext.St;
  TAVSubtitle& sub = FPreviewParam.stt;
  // The old rectangles must be released before the decoder writes new ones into the same record.
  // After a packet that yields no subtitle the block therefore has no rectangles.
  sub.free_rect();
  const EDecoderStatus s = dec.decode_subtitle(pkt, sub);
  if (s == DECSTAT_ERROR) Flast_error = dec.last_error();
  if (s != DECSTAT_DATA) return s;
  ++Fnb_decoded;
  const AVCodecContext* ctx = dec.context();
  bool bitmap = false;
  // The track counts in milliseconds on the zero-based line: a packet at 12.5 s with a display
  // delay of 200 ms starts at 12700.
  const int32_t start_ms = int32_t(std::nearbyint(Fzerobased_ts * 1000.0 + sub.sub.start_display_time));
  // A subtitle shown until the next one has no end of its own and is passed on with duration 0.
  const int32_t duration_ms =
      sub.sub.end_display_time == TAVSubtitle::kUntilNext ? 0 : int32_t(sub.sub.end_display_time);
  for (AVSubtitleRect* r : sub.rects()) {
    if (!r) continue;
    std::string_view text;
    if (r->type == SUBTITLE_BITMAP) {
      bitmap = true;
    } else if (Fass_track && r->type == SUBTITLE_TEXT && r->text) {
      Fass_track->process_text(r->text, start_ms, duration_ms);
    } else if (Fass_track && r->type == SUBTITLE_ASS && r->ass) {
      // A track set up for plain text has its own event format: it takes the line's text.
      if (Fplain_text && plain_dialogue_text(r->ass, text))
        Fass_track->process_text(text, start_ms, duration_ms);
      else
        Fass_track->process_data(r->ass);
    }
  }
  // Bitmap rectangles are placed in pixels, so the size of the canvas they were made for goes with
  // them. Text is drawn through the track and does not need it.
  if (bitmap) {
    sub.timestamp = Fzerobased_ts;
    sub.render_width = ctx->width;
    sub.render_height = ctx->height;
  }
  FPreviewParam.Update(st, ctx, &sub, true, subtitle_packet_time(pkt));
  Fzerobased_ts = FPreviewParam.frame_ts();
  FSeek_pending = false;
  return DECSTAT_DATA;
}

// Decodes the packet process() left undecoded, for a caller who finds out later that the content
// is needed. If the block is decoded already, it only reports whether there is data. Without a
// cached copy the answer is DECSTAT_READY.
EDecoderStatus TMultimediaStream::decode_internal() {
  std::lock_guard g(FCs);
  if (FPreviewParam.pkt_decoded) return have_data() ? DECSTAT_DATA : DECSTAT_READY;
  // This local reference keeps the packet alive through the decoding, even if the block lets go of
  // its own meanwhile.
  const std::shared_ptr<const Tcached_AVpacket> cached = FPreviewParam.cached_pkt;
  if (!cached || !cached->av_pkt) return DECSTAT_READY;
  TFeed* feed = find_feed(cached->stream_ref);
  if (!feed) return DECSTAT_READY;
  if (!(feed->decoder && feed->decoder->is_open()) && !open_decoder(*feed)) return DECSTAT_READY;
  return protected_decode(cached->av_pkt, cached->stream_ref);
}

EDecoderStatus TMultimediaStream::decode_queued() {
  std::lock_guard g(FCs);
  // The current FFmpeg stream first, then the others in order. Asked of every stream at every
  // step of the reading, so nothing is allocated: a file of hundreds of tracks asks hundreds.
  const auto waiting = [](const TFeed& f) {
    return f.decoder && f.decoder->is_open() && f.decoder->queued() > 0;
  };
  TFeed* next = find_feed(FCurrent.St);
  if (next && !waiting(*next)) next = nullptr;
  for (auto it = FAVStreams.begin(); !next && it != FAVStreams.end(); ++it)
    if (waiting(*it)) next = &*it;
  if (!next) return DECSTAT_READY;
  // A null packet feeds nothing and only takes a waiting frame. FCurrent stays where it is even if
  // another feed supplied the frame, unlike in drain().
  const EDecoderStatus s = next->decoder->decode(nullptr, FFrame);
  return take_frame(s, next->ext.St, next->decoder->context());
}

// Takes one held frame after the end of the input, so the caller repeats it until DECSTAT_END. A
// stream that is unknown, not open, or neither video nor audio answers DECSTAT_END at once, which
// ends such a loop. A drained FFmpeg decoder accepts no new packets until flush_decoder().
EDecoderStatus TMultimediaStream::drain(AVStream* st) {
  std::lock_guard g(FCs);
  TFeed* feed = find_feed(st);
  if (!feed || !feed->decoder || !feed->decoder->is_open() || !st->codecpar) return DECSTAT_END;
  const AVMediaType type = st->codecpar->codec_type;
  if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) return DECSTAT_END;
  const EDecoderStatus s = feed->decoder->drain(FFrame);
  // The feed becomes current directly, without the STREAMOP_FEED_CHANGED notice that follow()
  // sends.
  if (s == DECSTAT_DATA) FCurrent = feed->ext;
  return take_frame(s, st, feed->decoder->context());
}

// ---- The packet cache --------------------------------------------------------------------------

int TMultimediaStream::cache_send(double from) {
  // Offers the cached packets from that time on to the file again, oldest first, and counts those
  // it accepted. The entries stay in the cache. An entry whose time is NaN fails the comparison
  // and is skipped.
  std::lock_guard g(FCs);
  IMultimediaFilePtr m = media();
  if (!m) return 0;
  int n = 0;
  for (const auto& e : Fpacket_cache)
    if (e->timestamp >= from && m->insert_packet(*e)) ++n;
  return n;
}

// Passes the entries from that time on to proc and answers how many it saw. proc runs under FCs in
// the middle of the loop, so it must not change the cache itself; cache_clear() from there would
// invalidate the iterator.
int TMultimediaStream::cache_get(const TCachedEnumProc& proc, double from) {
  std::lock_guard g(FCs);
  int n = 0;
  for (auto it = Fpacket_cache.begin(); it != Fpacket_cache.end();) {
    if ((*it)->timestamp < from) {
      ++it;
      continue;
    }
    // Removal is the default: proc has to set the flag to false to keep an entry.
    bool remove_it = true;
    proc(**it, remove_it);
    ++n;
    if (remove_it) {
      if (FPreviewParam.cached_pkt == *it) FPreviewParam.cached_pkt.reset();
      it = Fpacket_cache.erase(it);
    } else {
      ++it;
    }
  }
  return n;
}

void TMultimediaStream::cache_clear() {
  std::lock_guard g(FCs);
  Fpacket_cache.clear();
  // The block's reference goes too, so decode_internal() finds no packet afterwards.
  FPreviewParam.cached_pkt.reset();
}

// The first feed in list order that has the key wins, and value is taken from the stream itself,
// not from the list metadata() keeps.
bool TMultimediaStream::read_metadata(const std::string& key, std::string& value) {
  std::lock_guard g(FCs);
  for (const auto& f : FAVStreams)
    if (f.ext.St && metadata_get(f.ext.St->metadata, key, value)) return true;
  return false;
}

// ---- Notifiers ---------------------------------------------------------------------------------

bool TMultimediaStream::register_notifier(const IMMStreamOperationNotifyPtr& notifier) {
  if (!notifier) return false;
  std::lock_guard g(FCs);
  // A second registration is refused, so a notifier is called once per event and one
  // revoke_notifier() removes it entirely.
  if (std::find(FNotifiers.begin(), FNotifiers.end(), notifier) != FNotifiers.end()) return false;
  FNotifiers.push_back(notifier);
  bool flag = true;
  // Only the new notifier hears of this, with FCs held; what it writes to flag is ignored.
  notifier->notify_stream_operation(self(), STREAMOP_ATTACHED, Findex, flag);
  return true;
}

bool TMultimediaStream::revoke_notifier(const IMMStreamOperationNotifyPtr& notifier) {
  std::lock_guard g(FCs);
  auto it = std::find(FNotifiers.begin(), FNotifiers.end(), notifier);
  if (it == FNotifiers.end()) return false;
  // Removed before it is told, so events raised from its own callback no longer reach it.
  FNotifiers.erase(it);
  bool flag = false;
  notifier->notify_stream_operation(self(), STREAMOP_DETACHED, Findex, flag);
  return true;
}

// Calls each notifier in the order of registration with the same flag, so each sees what the one
// before left there and the last change counts.
void TMultimediaStream::notify(int operation, intptr_t data, bool& flag) {
  std::vector<IMMStreamOperationNotifyPtr> list;
  {
    std::lock_guard g(FCs);
    // The loop runs over a copy, so a notifier can register or revoke during the call without
    // disturbing it. One revoked midway is still called in this round, and the copy keeps it alive
    // until then.
    list = FNotifiers;
  }
  const IMultimediaStreamPtr me = self();
  for (const auto& n : list) n->notify_stream_operation(me, operation, data, flag);
}

}  // namespace zel
