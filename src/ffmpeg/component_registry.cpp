/*
 * Keeps one locked list of the system's own components and merges it with FFmpeg's at lookup time.
 * Registration adds an entry or raises its First flag; lookups copy the matching entries out
 * through OwnItems, place them around what FFmpeg's functions yield, and pick from the result. The
 * merged order is not cached, so a lookup sees registrations and flag changes made before it. When
 * an FFmpeg function is not loaded, its pointer is null and the lookup goes by the own components
 * alone.
 */
#include "ffmpeg/component_registry.h"

#include <algorithm>
#include <mutex>

#include "ffmpeg/loader.h"
#include "foundation/rtl/unicode.h"

namespace zel {

bool TZelCodecParser::handles(AVCodecID id) const {
  return id != AV_CODEC_ID_NONE && std::find(codec_ids.begin(), codec_ids.end(), id) != codec_ids.end();
}

// AV_SAMPLE_FMT_NONE means no wish and suits any codec. An empty list supports no actual format
// here, unlike in support_pixfmt, where an empty list accepts whatever is asked.
bool TZelCodec::support_samplefmt(AVSampleFormat fmt) const {
  if (fmt == AV_SAMPLE_FMT_NONE) return true;
  return std::find(sample_fmts.begin(), sample_fmts.end(), fmt) != sample_fmts.end();
}

bool TZelCodec::support_pixfmt(AVPixelFormat fmt) const {
  return pix_fmts.empty() || std::find(pix_fmts.begin(), pix_fmts.end(), fmt) != pix_fmts.end();
}

namespace {

struct TRegistry {
  std::mutex lock;
  std::vector<TRegistrableItem> items;
};

TRegistry& Registry() {
  // Built at first use, so components may register while other static objects are still being
  // constructed.
  static TRegistry r;
  return r;
}

// The own items of a kind in lookup order: First ones latest first, or the others.
template <typename T>
std::vector<const T*> OwnItems(bool first, bool latest_first) {
  TRegistry& r = Registry();
  // The lock covers just the copying. Callers walk the returned vector, and run probe functions,
  // without it, so a probe may itself call the registry; the mutex is not recursive and could not
  // be taken twice on one thread.
  std::lock_guard g(r.lock);
  std::vector<const T*> out;
  for (const auto& it : r.items)
    if (const auto* item = std::get_if<const T*>(&it.item); item && it.First == first) out.push_back(*item);
  if (latest_first) std::reverse(out.begin(), out.end());
  return out;
}

bool FFSupportsSampleFmt(const AVCodec* c, AVSampleFormat fmt) {
  if (fmt == AV_SAMPLE_FMT_NONE) return true;
  // A decoder that publishes no list counts as not supporting the format, so find_best_decoder
  // prefers one that names it.
  if (!c->sample_fmts) return false;
  for (const AVSampleFormat* p = c->sample_fmts; *p != AV_SAMPLE_FMT_NONE; ++p)
    if (*p == fmt) return true;
  return false;
}

// Every decoder in lookup order, optionally only those of one id.
std::vector<TDecoderRef> AllDecoders(bool by_id, AVCodecID id) {
  std::vector<TDecoderRef> out;
  for (const TZelCodec* c : OwnItems<TZelCodec>(true, true))
    if (!by_id || c->id == id) out.push_back({c, nullptr});
  const TAvcodecApi& api = avcodec();
  if (api.av_codec_iterate) {
    void* it = nullptr;
    // The iterator yields encoders too, which share codec ids with decoders and must be left out.
    while (const AVCodec* c = api.av_codec_iterate(&it))
      if (api.av_codec_is_decoder(c) && (!by_id || c->id == id)) out.push_back({nullptr, c});
  }
  for (const TZelCodec* c : OwnItems<TZelCodec>(false, false))
    if (!by_id || c->id == id) out.push_back({c, nullptr});
  return out;
}

std::vector<TInputFormatRef> AllInputFormats() {
  std::vector<TInputFormatRef> out;
  for (const TZelInputFormat* f : OwnItems<TZelInputFormat>(true, true)) out.push_back({f, nullptr});
  const TAvformatApi& api = avformat();
  if (api.av_demuxer_iterate) {
    void* it = nullptr;
    while (const AVInputFormat* f = api.av_demuxer_iterate(&it)) out.push_back({nullptr, f});
  }
  for (const TZelInputFormat* f : OwnItems<TZelInputFormat>(false, false)) out.push_back({f, nullptr});
  return out;
}

// A matching extension lifts a weak probe but adds nothing to a strong one: with
// AVPROBE_SCORE_EXTENSION at 50, a probe of 10 gives 50 and one of 80 stays 80. A format without
// read_probe can thus still win by its extension. The clamp keeps own scores within FFmpeg's
// range, so that the two can be compared.
int OwnProbeScore(const TZelInputFormat& f, const AVProbeData* pd) {
  int score = f.read_probe ? f.read_probe(pd) : 0;
  if (pd->filename && !f.extensions.empty() && match_extension(pd->filename, f.extensions))
    score = std::max(score, AVPROBE_SCORE_EXTENSION);
  return std::clamp(score, 0, AVPROBE_SCORE_MAX);
}

}  // namespace

EFFMPEG_REGISTER_TYPE TRegistrableItem::format_type() const {
  struct TKind {
    EFFMPEG_REGISTER_TYPE operator()(const TZelInputFormat*) const { return FFRT_INPUT_FORMAT; }
    EFFMPEG_REGISTER_TYPE operator()(const TZelCodecParser*) const { return FFRT_PARSER; }
    EFFMPEG_REGISTER_TYPE operator()(const TZelCodec*) const { return FFRT_CODEC; }
  };
  return std::visit(TKind{}, item);
}

// Items are the same when kind and pointer match, whatever their names. Raising First later does
// not make an item the latest: with A and B queued in that order, both with First, A registered
// again still comes after B in lookups.
bool register_ffmpeg_item(TRegisteredComponent item, bool First) {
  if (std::visit([](const auto* p) { return p == nullptr; }, item)) return false;
  TRegistry& r = Registry();
  std::lock_guard g(r.lock);
  for (auto& it : r.items)
    if (it.item == item) {
      // Announcing again with precedence restores what unregistering took (a switch flipped on,
      // off and on); announcing again without it changes nothing.
      it.First = it.First || First;
      return true;
    }
  r.items.push_back({First, item});
  return true;
}

bool unregister_ffmpeg_item(TRegisteredComponent item) {
  TRegistry& r = Registry();
  std::lock_guard g(r.lock);
  for (auto& it : r.items)
    if (it.item == item) {
      // The entry stays, so a decoder or input format moves behind FFmpeg's instead of
      // disappearing.
      it.First = false;
      return true;
    }
  return false;
}

bool register_demuxer(const TZelInputFormat* format, bool First) {
  return register_ffmpeg_item(format, First);
}
bool register_parser(const TZelCodecParser* parser, bool First) {
  return register_ffmpeg_item(parser, First);
}
bool register_decoder(const TZelCodec* codec, bool First) {
  return register_ffmpeg_item(codec, First);
}
bool unregister_decoder(const TZelCodec* codec) {
  return unregister_ffmpeg_item(codec);
}

std::vector<TRegistrableItem> registered_items() {
  TRegistry& r = Registry();
  std::lock_guard g(r.lock);
  return r.items;
}

// The list does not own what it points to: the records are not freed, and references handed out
// earlier still point at them.
void clear_registered_items() {
  TRegistry& r = Registry();
  std::lock_guard g(r.lock);
  r.items.clear();
}

std::string TDecoderRef::name() const {
  return own ? own->name : ff ? ff->name : "";
}
AVCodecID TDecoderRef::id() const {
  return own ? own->id : ff ? ff->id : AV_CODEC_ID_NONE;
}
AVMediaType TDecoderRef::type() const {
  return own ? own->type : ff ? ff->type : AVMEDIA_TYPE_UNKNOWN;
}
bool TDecoderRef::support_samplefmt(AVSampleFormat fmt) const {
  if (own) return own->support_samplefmt(fmt);
  return ff && FFSupportsSampleFmt(ff, fmt);
}

std::string TInputFormatRef::name() const {
  return own ? own->name : ff ? ff->name : "";
}

std::vector<TDecoderRef> decoders_in_order(AVCodecID id) {
  return AllDecoders(true, id);
}

TDecoderRef find_decoder(AVCodecID id) {
  auto all = AllDecoders(true, id);
  return all.empty() ? TDecoderRef{} : all.front();
}

TDecoderRef find_decoder_by_name(const std::string& name) {
  for (const TDecoderRef& d : AllDecoders(false, AV_CODEC_ID_NONE))
    if (d.name() == name) return d;
  return {};
}

TDecoderRef find_best_decoder(const AVCodecContext* ctx) {
  if (!ctx) return {};
  if (ctx->codec_type != AVMEDIA_TYPE_AUDIO) return find_decoder(ctx->codec_id);
  TDecoderRef choice;
  for (const TDecoderRef& d : AllDecoders(true, ctx->codec_id)) {
    // The first decoder is taken as a fallback and replaced once a later one supports the format.
    // With A (S16), B (FLTP) and C (FLTP) and a request for FLTP, A is taken, B replaces it and
    // the loop ends. Without a request, A suits at once.
    if (!choice || d.support_samplefmt(ctx->request_sample_fmt)) choice = d;
    if (choice.support_samplefmt(ctx->request_sample_fmt)) break;
  }
  return choice;
}

TDecoderRef decoder_alternative(const TDecoderRef& ref) {
  if (!ref) return {};
  auto all = AllDecoders(true, ref.id());
  auto it = std::find(all.begin(), all.end(), ref);
  // Nothing follows a decoder that is last or not in the list. An own decoder without First stands
  // behind FFmpeg's, so it cannot reach them this way.
  if (it == all.end() || ++it == all.end()) return {};
  return *it;
}

TInputFormatRef find_input_format(const std::string& name) {
  for (const TInputFormatRef& f : AllInputFormats()) {
    // An own name must match whole and in its case, while FFmpeg's names are compared entry by
    // entry without case.
    if (f.own && f.own->name == name) return f;
    // FFmpeg's names may list aliases: "mov,mp4,m4a,3gp,3g2,mj2".
    if (f.ff && in_comma_list(name, f.ff->name)) return f;
  }
  return {};
}

TInputFormatRef probe_input_format(const AVProbeData* pd, bool is_opened, int* score) {
  TInputFormatRef best;
  int best_score = 0;
  auto consider = [&](TInputFormatRef f, int s) {
    // Strictly greater, starting from 0: a later equal score does not displace the earlier format,
    // and a score of 0 is not accepted.
    if (s > best_score) {
      best = f;
      best_score = s;
    }
  };
  if (pd) {
    for (const TZelInputFormat* f : OwnItems<TZelInputFormat>(true, true))
      consider({f, nullptr}, OwnProbeScore(*f, pd));
    const TAvformatApi& api = avformat();
    if (api.av_probe_input_format3) {
      int s = 0;
      // FFmpeg probes its formats itself and enters here as one candidate, its best. is_opened
      // matters to this call alone; own formats are asked either way.
      if (const AVInputFormat* f = api.av_probe_input_format3(pd, is_opened ? 1 : 0, &s))
        consider({nullptr, f}, s);
    }
    for (const TZelInputFormat* f : OwnItems<TZelInputFormat>(false, false))
      consider({f, nullptr}, OwnProbeScore(*f, pd));
  }
  if (score) *score = best_score;
  return best;
}

TParserRef find_parser(AVCodecID id) {
  // Unused entries of an FFmpeg parser's codec_ids hold AV_CODEC_ID_NONE, so a search for it would
  // match a parser with a free entry.
  if (id == AV_CODEC_ID_NONE) return {};
  auto first = OwnItems<TZelCodecParser>(true, true);
  for (const TZelCodecParser* p : first)
    if (p->handles(id)) return {p, nullptr};
  for (const TZelCodecParser* p : OwnItems<TZelCodecParser>(false, true))
    if (p->handles(id)) return {p, nullptr};
  const TAvcodecApi& api = avcodec();
  if (!api.av_parser_iterate) return {};
  void* it = nullptr;
  while (const AVCodecParser* p = api.av_parser_iterate(&it)) {
    // Just the first ids are compared, and a match hides the FFmpeg parser for its other ids as
    // well: an own First parser for X hides an FFmpeg parser for X and Y, even when Y is looked
    // up.
    bool replaced = std::any_of(first.begin(), first.end(),
                                [&](const TZelCodecParser* o) { return o->codec_ids[0] == p->codec_ids[0]; });
    if (replaced) continue;
    for (int cid : p->codec_ids)
      if (cid == id) return {nullptr, p};
  }
  return {};
}

bool in_comma_list(const std::string& word, const std::string& list) {
  size_t start = 0;
  // For "mov,mp4" start goes 0, 4, 8 and the loop ends past the size of 7. Empty entries, as after
  // a trailing comma, match nothing, so an empty word is not found.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string_view one(list.data() + start, comma - start);
    if (!one.empty() && SameTextAscii(one, word)) return true;
    start = comma + 1;
  }
  return false;
}

bool match_extension(const std::string& filename, const std::string& extensions) {
  // Only what follows the last dot counts: "a.tar.GZ" looks up "GZ". A name without a dot has no
  // extension and matches no list.
  size_t dot = filename.rfind('.');
  if (dot == std::string::npos) return false;
  return in_comma_list(filename.substr(dot + 1), extensions);
}

}  // namespace zel
