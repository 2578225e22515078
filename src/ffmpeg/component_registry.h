#pragma once
// The component registry: in place of linking our components into FFmpeg's lists, the system's
// own demultiplexers, parsers and decoders are queued here (once each, in registration order)
// with a precedence flag, First. Lookups answer, in this order:
//   decoders and input formats: own ones with First (the latest registered first), then
//     FFmpeg's, then the other own ones (in registration order);
//   parsers: own ones with First, then the other own ones (the latest first), then FFmpeg's;
//     FFmpeg's parser whose first codec id equals that of an own parser with First is hidden.
// Probing asks every candidate in that order; the highest score wins and a tie goes to the
// earlier candidate, so a First component beats FFmpeg's of the same score.
//
// Threads: registration runs on the main or user-interface thread, lookups on any thread; the
// registry locks itself. The records registered must outlive the registry (static records).

#include <string>
#include <variant>
#include <vector>

#include "ffmpeg/components.h"

namespace zel {

enum EFFMPEG_REGISTER_TYPE { FFRT_INPUT_FORMAT, FFRT_PARSER, FFRT_CODEC, FFRT_OUTPUT_FORMAT };

// One own component; the pointer's type is its kind. There are no own output formats.
using TRegisteredComponent = std::variant<const TZelInputFormat*, const TZelCodecParser*, const TZelCodec*>;

struct TRegistrableItem {
  bool First = false;  // takes precedence over FFmpeg's component of the same kind
  TRegisteredComponent item;

  EFFMPEG_REGISTER_TYPE format_type() const;
};

// Queues the item unless it is queued already; a queued item keeps its place and only gains
// First when asked (unregistering is what takes it away). True when the item is queued
// afterwards; false for a null item.
bool register_ffmpeg_item(TRegisteredComponent item, bool First);
// Clears the First flag of a queued item (it stays queued); false for an item never queued.
bool unregister_ffmpeg_item(TRegisteredComponent item);

bool register_demuxer(const TZelInputFormat* format, bool First);
bool register_parser(const TZelCodecParser* parser, bool First);
bool register_decoder(const TZelCodec* codec, bool First);
bool unregister_decoder(const TZelCodec* codec);

std::vector<TRegistrableItem> registered_items();
// Empties the queue (process end, tests).
void clear_registered_items();

// A decoder found by a lookup: one of ours or one of FFmpeg's.
struct TDecoderRef {
  const TZelCodec* own = nullptr;
  const AVCodec* ff = nullptr;

  explicit operator bool() const { return own || ff; }
  bool operator==(const TDecoderRef& o) const { return own == o.own && ff == o.ff; }
  std::string name() const;
  AVCodecID id() const;
  AVMediaType type() const;
  bool support_samplefmt(AVSampleFormat fmt) const;
};

struct TInputFormatRef {
  const TZelInputFormat* own = nullptr;
  const AVInputFormat* ff = nullptr;

  explicit operator bool() const { return own || ff; }
  bool operator==(const TInputFormatRef& o) const { return own == o.own && ff == o.ff; }
  std::string name() const;
};

struct TParserRef {
  const TZelCodecParser* own = nullptr;
  const AVCodecParser* ff = nullptr;

  explicit operator bool() const { return own || ff; }
  bool operator==(const TParserRef& o) const { return own == o.own && ff == o.ff; }
};

// Every decoder of the id, in lookup order.
std::vector<TDecoderRef> decoders_in_order(AVCodecID id);
// The first decoder of the id; none when no decoder has it.
TDecoderRef find_decoder(AVCodecID id);
TDecoderRef find_decoder_by_name(const std::string& name);
// For audio: the first decoder of the id that supports the context's request_sample_fmt, else
// the first of the id; for other types find_decoder(codec_id).
TDecoderRef find_best_decoder(const AVCodecContext* ctx);
// The decoder after ref in lookup order with the same id (how an own decoder finds FFmpeg's).
TDecoderRef decoder_alternative(const TDecoderRef& ref);

TInputFormatRef find_input_format(const std::string& name);
// The best-scoring input format for the probe data (own read_probe, FFmpeg's
// av_probe_input_format3). *score receives the winning score; none when every score is 0.
TInputFormatRef probe_input_format(const AVProbeData* pd, bool is_opened, int* score);

TParserRef find_parser(AVCodecID id);

// Whether a word is in a comma-separated list, without case.
bool in_comma_list(const std::string& word, const std::string& list);
// Whether the file name's extension is in a comma-separated list (without case).
bool match_extension(const std::string& filename, const std::string& extensions);

}  // namespace zel
