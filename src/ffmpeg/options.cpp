/*
 * Turns text into FFmpeg settings and back, along three paths. Lists of "name=value" lines become
 * an AVDictionary. Dotted field paths are cut one segment at a time and resolved through static
 * offset tables, one per record type; a name the table lacks is tried as an AVOption where the
 * record has a class, then as a metadata key where it has metadata. AVOption values are described,
 * compared, printed and set straight in the object's memory at the option's offset, while types
 * with no reader here go to FFmpeg's own av_opt_get and av_opt_set. Those calls use the run-time
 * table of the loader, whose entries are null until libavutil is loaded.
 */
#include "ffmpeg/options.h"

#include "foundation/expression_evaluator.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <span>

#include <fmt/format.h>

#include "ffmpeg/avutil_hooks.h"
#include "ffmpeg/constants.h"
#include "ffmpeg/loader.h"
#include "ffmpeg/records.h"
#include "foundation/rtl/text_utils.h"
#include "foundation/rtl/unicode.h"

namespace zel {

// The first '=' splits the line, and the name is trimmed on both sides: " threads = 4" gives
// "threads". A line without '=' is all name.
std::string TFFOptionLine::name() const {
  size_t eq = text.find('=');
  return std::string(Trim(eq == std::string::npos ? text : text.substr(0, eq)));
}

// Not trimmed, and later '=' signs stay in: "a=b=c" gives "b=c", and "a= b" keeps its leading
// blank. A line without '=' gives the same empty value as "a=".
std::string TFFOptionLine::value() const {
  size_t eq = text.find('=');
  return eq == std::string::npos ? "" : text.substr(eq + 1);
}

// The caller owns the result and frees it with av_dict_free. It is null when there are no options,
// when libavutil is not loaded and when every line was skipped, so null does not mean failure.
AVDictionary* dictionary_from_strings(const TFFOptions& options) {
  if (options.empty() || !avutil().av_dict_set) return nullptr;
  AVDictionary* dict = nullptr;
  for (const auto& line : options.lines) {
    // Lines whose text starts with "filter." in any letter case stay out of the dictionary, and so
    // do lines that carry an object.
    if (line.text.size() >= 7 && SameTextAscii(std::string_view(line.text).substr(0, 7), "filter.")) continue;
    if (line.object) continue;
    std::string name = line.name();
    if (name.empty()) continue;
    // FFmpeg copies both strings, so the temporaries may die after the call. With flags 0 an
    // existing entry of that name is replaced, so the last of several duplicate lines counts.
    avutil().av_dict_set(&dict, name.c_str(), line.value().c_str(), 0);
  }
  return dict;
}

// Cuts the first segment off path and leaves the rest in it, so callers walk a path by calling
// again. "streams[2].codecpar.width" gives name "streams", index 2 and path "codecpar.width"; the
// last segment leaves path empty. Without a number in brackets index stays -1.
void split_field_path(std::string& path, int& index, std::string& name) {
  index = -1;
  name.clear();
  size_t i = 0;
  bool in_index = false, after_index = false;
  while (i < path.size()) {
    char c = path[i];
    // Tested before the bracket state, so a dot ends the segment even when its bracket was not
    // closed. The dot itself is consumed.
    if (c == '.') {
      ++i;
      break;
    }
    bool word = std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    if (in_index) {
      if (c == ']') {
        in_index = false;
        after_index = true;
      } else if (c >= '0' && c <= '9') {
        // The first digit replaces the -1 marker by 0 before it is added, so "[12]" goes -1, 1,
        // 12. Other characters within the brackets are skipped.
        index = (index < 0 ? 0 : index) * 10 + (c - '0');
        // The cap is applied after each digit, so the next step is at most 1000000 * 10 + 9, which
        // fits an int however long the number is.
        if (index > 1000000) index = 1000000;  // far beyond any count
      }
      ++i;
      continue;
    }
    // A letter right after the bracket starts the next segment without a dot: "streams[0]id" reads
    // as "streams[0].id". The letter is not consumed.
    if (after_index && std::isalpha(static_cast<unsigned char>(c))) break;
    if (c == '[') {
      in_index = true;
    } else if (word && !after_index) {
      // Characters that are neither word characters, dots nor brackets are dropped, so "bit rate"
      // gives "bitrate".
      name += c;
    }
    ++i;
  }
  path.erase(0, i);
}

// ---- Field tables -----------------------------------------------------------------------------

namespace {

// Says how the bytes at a field's offset are to be read and written; AccessField has one branch
// for each way. A wrong kind in a table would read or write the wrong width, as nothing checks it
// at run time.
enum class TFieldKind { I32, U32, I64, Enum, Rational, CharPtr, RecordPtr, PtrArray, Dict };

struct TEnumName {
  const char* name;
  int value;
};

// Declared ahead because the two types refer to each other: a field points to the type of its
// sub-record, and a type holds its fields.
struct TRecordType;

// One reachable field: its name in a path, and where and how it is stored. The members after
// offset matter just for the kinds named beside them.
struct TFieldDef {
  const char* name;
  TFieldKind kind;
  size_t offset;
  const TRecordType* sub = nullptr;       // RecordPtr, PtrArray: the element type
  std::span<const TEnumName> names = {};  // Enum
  size_t count_offset = 0;                // PtrArray: the 32-bit count beside it
};

// The start of a lookup in one kind of FFmpeg record. Both has_class and metadata_offset decide
// what happens to a name that is not among the fields.
struct TRecordType {
  const char* name;
  std::span<const TFieldDef> fields;
  bool has_class;             // its first field is an AVClass pointer: AVOptions apply
  ptrdiff_t metadata_offset;  // -1 without metadata
};

// The name tables serve both directions: reading turns the number into its name, and writing
// accepts the name in any letter case.
constexpr TEnumName kDiscardNames[] = {{"AVDISCARD_NONE", AVDISCARD_NONE},
                                       {"AVDISCARD_DEFAULT", AVDISCARD_DEFAULT},
                                       {"AVDISCARD_NONREF", AVDISCARD_NONREF},
                                       {"AVDISCARD_BIDIR", AVDISCARD_BIDIR},
                                       {"AVDISCARD_NONINTRA", AVDISCARD_NONINTRA},
                                       {"AVDISCARD_NONKEY", AVDISCARD_NONKEY},
                                       {"AVDISCARD_ALL", AVDISCARD_ALL}};

constexpr TEnumName kMediaTypeNames[] = {
    {"AVMEDIA_TYPE_UNKNOWN", AVMEDIA_TYPE_UNKNOWN},   {"AVMEDIA_TYPE_VIDEO", AVMEDIA_TYPE_VIDEO},
    {"AVMEDIA_TYPE_AUDIO", AVMEDIA_TYPE_AUDIO},       {"AVMEDIA_TYPE_DATA", AVMEDIA_TYPE_DATA},
    {"AVMEDIA_TYPE_SUBTITLE", AVMEDIA_TYPE_SUBTITLE}, {"AVMEDIA_TYPE_ATTACHMENT", AVMEDIA_TYPE_ATTACHMENT}};

constexpr TEnumName kPictureTypeNames[] = {
    {"AV_PICTURE_TYPE_NONE", AV_PICTURE_TYPE_NONE}, {"AV_PICTURE_TYPE_I", AV_PICTURE_TYPE_I},
    {"AV_PICTURE_TYPE_P", AV_PICTURE_TYPE_P},       {"AV_PICTURE_TYPE_B", AV_PICTURE_TYPE_B},
    {"AV_PICTURE_TYPE_S", AV_PICTURE_TYPE_S},       {"AV_PICTURE_TYPE_SI", AV_PICTURE_TYPE_SI},
    {"AV_PICTURE_TYPE_SP", AV_PICTURE_TYPE_SP},     {"AV_PICTURE_TYPE_BI", AV_PICTURE_TYPE_BI}};

// Takes the path name and the offset from the same token, so they cannot drift apart. The kind
// must still be chosen to match the width of the member in FFmpeg's header.
#define ZEL_F(T, field, kind)                    \
  TFieldDef {                                    \
#field, TFieldKind::kind, offsetof(T, field) \
  }

const TFieldDef kInputFormatFields[] = {
    ZEL_F(AVInputFormat, name, CharPtr), ZEL_F(AVInputFormat, long_name, CharPtr),
    ZEL_F(AVInputFormat, flags, I32), ZEL_F(AVInputFormat, extensions, CharPtr)};
constexpr TRecordType kInputFormatType = {"AVInputFormat", kInputFormatFields, false, -1};

// The offsets come from the headers at build time, so they hold only for a library of the same
// major version. Enum members without a name table, such as codec_id, are read as plain 32-bit
// numbers.
const TFieldDef kCodecParFields[] = {
    {"codec_type", TFieldKind::Enum, offsetof(AVCodecParameters, codec_type), nullptr, kMediaTypeNames},
    ZEL_F(AVCodecParameters, codec_id, I32),
    ZEL_F(AVCodecParameters, codec_tag, U32),
    ZEL_F(AVCodecParameters, extradata_size, I32),
    ZEL_F(AVCodecParameters, format, I32),
    ZEL_F(AVCodecParameters, bit_rate, I64),
    ZEL_F(AVCodecParameters, bits_per_coded_sample, I32),
    ZEL_F(AVCodecParameters, bits_per_raw_sample, I32),
    ZEL_F(AVCodecParameters, profile, I32),
    ZEL_F(AVCodecParameters, level, I32),
    ZEL_F(AVCodecParameters, width, I32),
    ZEL_F(AVCodecParameters, height, I32),
    ZEL_F(AVCodecParameters, sample_aspect_ratio, Rational),
    ZEL_F(AVCodecParameters, video_delay, I32),
    ZEL_F(AVCodecParameters, sample_rate, I32),
    ZEL_F(AVCodecParameters, block_align, I32),
    ZEL_F(AVCodecParameters, frame_size, I32),
    ZEL_F(AVCodecParameters, initial_padding, I32),
    ZEL_F(AVCodecParameters, trailing_padding, I32),
    ZEL_F(AVCodecParameters, seek_preroll, I32)};
constexpr TRecordType kCodecParType = {"AVCodecParameters", kCodecParFields, false, -1};

const TFieldDef kStreamFields[] = {
    ZEL_F(AVStream, index, I32),
    ZEL_F(AVStream, id, I32),
    {"codecpar", TFieldKind::RecordPtr, offsetof(AVStream, codecpar), &kCodecParType},
    // Settings texts written for older FFmpeg name the codec parameters "codec".
    {"codec", TFieldKind::RecordPtr, offsetof(AVStream, codecpar), &kCodecParType},
    ZEL_F(AVStream, time_base, Rational),
    ZEL_F(AVStream, start_time, I64),
    ZEL_F(AVStream, duration, I64),
    ZEL_F(AVStream, nb_frames, I64),
    ZEL_F(AVStream, disposition, I32),
    {"discard", TFieldKind::Enum, offsetof(AVStream, discard), nullptr, kDiscardNames},
    ZEL_F(AVStream, sample_aspect_ratio, Rational),
    ZEL_F(AVStream, avg_frame_rate, Rational),
    ZEL_F(AVStream, r_frame_rate, Rational),
    ZEL_F(AVStream, pts_wrap_bits, I32)};
constexpr TRecordType kStreamType = {"AVStream", kStreamFields, false, offsetof(AVStream, metadata)};

// The array entry names nb_streams as its count, which bounds the index. Names missing here can
// still reach the context's options and its metadata.
const TFieldDef kFormatContextFields[] = {
    {"iformat", TFieldKind::RecordPtr, offsetof(AVFormatContext, iformat), &kInputFormatType},
    ZEL_F(AVFormatContext, ctx_flags, I32),
    ZEL_F(AVFormatContext, nb_streams, U32),
    {"streams",
     TFieldKind::PtrArray,
     offsetof(AVFormatContext, streams),
     &kStreamType,
     {},
     offsetof(AVFormatContext, nb_streams)},
    ZEL_F(AVFormatContext, url, CharPtr),
    ZEL_F(AVFormatContext, start_time, I64),
    ZEL_F(AVFormatContext, duration, I64),
    ZEL_F(AVFormatContext, bit_rate, I64),
    ZEL_F(AVFormatContext, packet_size, U32),
    ZEL_F(AVFormatContext, max_delay, I32),
    ZEL_F(AVFormatContext, flags, I32),
    ZEL_F(AVFormatContext, probesize, I64),
    ZEL_F(AVFormatContext, max_analyze_duration, I64),
    ZEL_F(AVFormatContext, nb_programs, U32),
    ZEL_F(AVFormatContext, nb_chapters, U32)};
constexpr TRecordType kFormatContextType = {"AVFormatContext", kFormatContextFields, true,
                                            offsetof(AVFormatContext, metadata)};

const TFieldDef kFrameFields[] = {
    ZEL_F(AVFrame, width, I32),
    ZEL_F(AVFrame, height, I32),
    ZEL_F(AVFrame, nb_samples, I32),
    ZEL_F(AVFrame, format, I32),
    ZEL_F(AVFrame, key_frame, I32),
    {"pict_type", TFieldKind::Enum, offsetof(AVFrame, pict_type), nullptr, kPictureTypeNames},
    ZEL_F(AVFrame, sample_aspect_ratio, Rational),
    ZEL_F(AVFrame, pts, I64),
    ZEL_F(AVFrame, pkt_dts, I64),
    ZEL_F(AVFrame, repeat_pict, I32),
    ZEL_F(AVFrame, interlaced_frame, I32),
    ZEL_F(AVFrame, top_field_first, I32),
    ZEL_F(AVFrame, sample_rate, I32),
    ZEL_F(AVFrame, best_effort_timestamp, I64)};
constexpr TRecordType kFrameType = {"AVFrame", kFrameFields, false, offsetof(AVFrame, metadata)};

#undef ZEL_F

// Exact match, letter case included. A field found here hides a metadata key of the same name,
// because metadata is tried only after this returns null.
const TFieldDef* FindField(const TRecordType& type, const std::string& name) {
  for (const auto& f : type.fields)
    if (name == f.name) return &f;
  return nullptr;
}

template <typename T>
T& At(void* rec, size_t offset) {
  return *reinterpret_cast<T*>(static_cast<uint8_t*>(rec) + offset);
}

// Reads a number as an expression and rounds it to the nearest integer, so "2.9" gives 3. Text
// that gives no number and values outside lo..hi are refused, not clamped, and out is then left
// alone. The value passes through a double, so integers beyond 2^53 may lose their low digits.
bool StoreInteger(const std::string& text, double lo, double hi, int64_t& out) {
  double d = EvalFloat(text, std::nan(""));
  if (std::isnan(d)) return false;
  d = std::nearbyint(d);
  if (d < lo || d > hi) return false;
  out = static_cast<int64_t>(d);
  return true;
}

// Resolves the path and reads (text_in null) or writes the field.
bool AccessField(void* rec, const TRecordType& type, std::string path, std::string* text_out,
                 const std::string* text_in) {
  // Also catches a null pointer met on the way down, for instance a stream without codec
  // parameters, since nested records come through here again.
  if (!rec) return false;
  int index;
  std::string name;
  split_field_path(path, index, name);
  if (name.empty()) return false;
  const TFieldDef* f = FindField(type, name);
  if (!f) {
    // Options and metadata keys have no parts and no index, so only a plain last segment may go on
    // to them.
    if (!path.empty() || index >= 0) return false;
    // Once an option of this name is found its outcome is final: a refused value returns false and
    // does not end up as a metadata entry.
    if (type.has_class && avutil().av_opt_find) {
      // The context's own options and those of its demultiplexer.
      if (avutil().av_opt_find(rec, name.c_str(), nullptr, 0, AV_OPT_SEARCH_CHILDREN)) {
        if (text_in)
          return avutil().av_opt_set(rec, name.c_str(), text_in->c_str(), AV_OPT_SEARCH_CHILDREN) >= 0;
        uint8_t* out = nullptr;
        // FFmpeg allocates the text it returns, so it is copied to the string first and then
        // released with av_free.
        if (avutil().av_opt_get(rec, name.c_str(), AV_OPT_SEARCH_CHILDREN, &out) < 0) return false;
        *text_out = out ? reinterpret_cast<char*>(out) : "";
        avutil().av_free(out);
        return true;
      }
    }
    if (type.metadata_offset < 0) return false;
    // A reference to the pointer inside the record, not a copy of it, so that a dictionary created
    // while setting the first key is kept by the record.
    AVDictionary*& dict = At<AVDictionary*>(rec, static_cast<size_t>(type.metadata_offset));
    if (text_in) return metadata_set_or_create(&dict, name, *text_in);
    // Emptied first, so that text from an earlier call does not remain when the key is absent.
    text_out->clear();
    return metadata_get(dict, name, *text_out);
  }
  // "width[0]" is refused here instead of being taken as "width".
  if (index >= 0 && f->kind != TFieldKind::PtrArray) return false;
  switch (f->kind) {
    case TFieldKind::I32:
    case TFieldKind::U32:
    case TFieldKind::I64: {
      if (!path.empty()) return false;
      if (!text_in) {
        *text_out = f->kind == TFieldKind::I32   ? std::to_string(At<int32_t>(rec, f->offset))
                    : f->kind == TFieldKind::U32 ? std::to_string(At<uint32_t>(rec, f->offset))
                                                 : std::to_string(At<int64_t>(rec, f->offset));
        return true;
      }
      int64_t v;
      if (f->kind == TFieldKind::I32) {
        if (!StoreInteger(*text_in, INT32_MIN, INT32_MAX, v)) return false;
        At<int32_t>(rec, f->offset) = static_cast<int32_t>(v);
      } else if (f->kind == TFieldKind::U32) {
        // The range check comes before the cast, so "-1" is refused and does not wrap round to
        // 4294967295.
        if (!StoreInteger(*text_in, 0, UINT32_MAX, v)) return false;
        At<uint32_t>(rec, f->offset) = static_cast<uint32_t>(v);
      } else {
        // The upper bound is the largest double below 2^63. INT64_MAX itself would round up to
        // 2^63 as a double, and casting that back to int64_t is undefined.
        if (!StoreInteger(*text_in, -9.2233720368547758e18, 9.2233720368547748e18, v)) return false;
        At<int64_t>(rec, f->offset) = v;
      }
      return true;
    }
    case TFieldKind::Enum: {
      if (!path.empty()) return false;
      int32_t& field = At<int32_t>(rec, f->offset);
      if (!text_in) {
        // A value without a name is given as its number, so reading an enum field succeeds
        // whatever it holds.
        for (const auto& n : f->names)
          if (n.value == field) {
            *text_out = n.name;
            return true;
          }
        *text_out = std::to_string(field);
        return true;
      }
      // Names are tried before numbers. Negative values such as AVDISCARD_NONE can be set by name
      // only, because the number branch below takes nothing under zero.
      for (const auto& n : f->names)
        if (SameTextAscii(n.name, Trim(*text_in))) {
          field = n.value;
          return true;
        }
      int64_t v;
      char* end = nullptr;
      std::string t(Trim(*text_in));
      v = std::strtoll(t.c_str(), &end, 10);
      // The whole text must be one decimal number: "8x" stops at the 'x' and is refused. A number
      // too large for strtoll comes back as its maximum and fails the INT32_MAX test.
      if (t.empty() || *end != 0 || v < 0 || v > INT32_MAX) return false;
      field = static_cast<int32_t>(v);
      return true;
    }
    case TFieldKind::Rational: {
      if (!path.empty()) return false;
      AVRational& r = At<AVRational>(rec, f->offset);
      if (!text_in) {
        *text_out = rational_to_text(r);
        return true;
      }
      // Parsed into a local first, so text that yields an empty rational leaves the field as it
      // was.
      AVRational v = rational_from_text(*text_in);
      if (rational_empty(v)) return false;
      r = v;
      return true;
    }
    case TFieldKind::CharPtr: {
      if (!path.empty()) return false;
      char*& p = At<char*>(rec, f->offset);
      if (!text_in) {
        *text_out = p ? p : "";
        return true;
      }
      // Strings of FFmpeg's records are FFmpeg's memory: replaced through the allocation slots.
      char* copy = text_in->empty() ? nullptr : zel_av_strdup(text_in->c_str());
      // The copy is made before the old string is released, so a failed allocation leaves the
      // field unchanged. Empty text stores a null pointer, which reads back as "".
      if (!text_in->empty() && !copy) return false;
      zel_av_freep(&p);
      p = copy;
      return true;
    }
    case TFieldKind::RecordPtr: {
      // A record has no text of its own, so the path must go on to one of its fields:
      // "streams[0].codecpar" alone fails.
      if (path.empty()) return false;
      void* sub = At<void*>(rec, f->offset);
      return AccessField(sub, *f->sub, path, text_out, text_in);
    }
    case TFieldKind::PtrArray: {
      if (path.empty() || index < 0) return false;
      // The count is read from the record at each access, so the bound follows streams added
      // later. With two streams, "streams[2].id" fails because 2 >= 2.
      uint32_t count = At<uint32_t>(rec, f->count_offset);
      void** arr = At<void**>(rec, f->offset);
      // The cast is sound because a negative index was refused above.
      if (!arr || static_cast<uint32_t>(index) >= count) return false;
      return AccessField(arr[index], *f->sub, path, text_out, text_in);
    }
    case TFieldKind::Dict:
      return false;
  }
  return false;
}

}  // namespace

// Casts const away because reading and writing share AccessField; the null text_in selects the
// reading branches, which store nothing in the fields. The overloads differ only in the table the
// walk starts from. False means that the path is empty or leads to nothing readable.
bool GetField(const AVFormatContext* ctx, const std::string& key, std::string& value) {
  return !key.empty() &&
         AccessField(const_cast<AVFormatContext*>(ctx), kFormatContextType, key, &value, nullptr);
}
// False leaves the addressed field as it was; the final null and the value pointer select the
// writing branches.
bool SetField(AVFormatContext* ctx, const std::string& key, const std::string& value) {
  return !key.empty() && AccessField(ctx, kFormatContextType, key, nullptr, &value);
}
bool GetField(const AVStream* st, const std::string& key, std::string& value) {
  return !key.empty() && AccessField(const_cast<AVStream*>(st), kStreamType, key, &value, nullptr);
}
bool SetField(AVStream* st, const std::string& key, const std::string& value) {
  return !key.empty() && AccessField(st, kStreamType, key, nullptr, &value);
}
bool GetField(const AVFrame* frame, const std::string& key, std::string& value) {
  return !key.empty() && AccessField(const_cast<AVFrame*>(frame), kFrameType, key, &value, nullptr);
}
bool SetField(AVFrame* frame, const std::string& key, const std::string& value) {
  return !key.empty() && AccessField(frame, kFrameType, key, nullptr, &value);
}

// ---- AVOption texts ---------------------------------------------------------------------------

namespace {

// Option offsets count in bytes from the start of the object, whose first member is its AVClass
// pointer.
const uint8_t* Storage(const AVOption* o, const void* obj) {
  return static_cast<const uint8_t*>(obj) + o->offset;
}

// The types IntValue can read. Is64 splits them further by width, so a 64-bit type added here must
// be added there too.
bool IsIntegerType(AVOptionType t) {
  switch (t) {
    case AV_OPT_TYPE_FLAGS:
    case AV_OPT_TYPE_INT:
    case AV_OPT_TYPE_BOOL:
    case AV_OPT_TYPE_PIXEL_FMT:
    case AV_OPT_TYPE_SAMPLE_FMT:
    case AV_OPT_TYPE_INT64:
    case AV_OPT_TYPE_UINT64:
    case AV_OPT_TYPE_DURATION:
    case AV_OPT_TYPE_CHANNEL_LAYOUT:
      return true;
    default:
      return false;
  }
}

bool Is64(AVOptionType t) {
  return t == AV_OPT_TYPE_INT64 || t == AV_OPT_TYPE_UINT64 || t == AV_OPT_TYPE_DURATION ||
         t == AV_OPT_TYPE_CHANNEL_LAYOUT;
}

// Copies the bytes with memcpy, so it needs no alignment or aliasing rule for the field. A 32-bit
// field is sign-extended: flags with bit 31 set come back negative.
int64_t IntValue(const AVOption* o, const void* obj) {
  const uint8_t* p = Storage(o, obj);
  if (Is64(o->type)) {
    int64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

double NumValue(const AVOption* o, const void* obj) {
  const uint8_t* p = Storage(o, obj);
  switch (o->type) {
    case AV_OPT_TYPE_DOUBLE: {
      double v;
      std::memcpy(&v, p, sizeof v);
      return v;
    }
    case AV_OPT_TYPE_FLOAT: {
      float v;
      std::memcpy(&v, p, sizeof v);
      return v;
    }
    case AV_OPT_TYPE_RATIONAL:
    case AV_OPT_TYPE_VIDEO_RATE: {
      AVRational q;
      std::memcpy(&q, p, sizeof q);
      // A zero denominator gives NaN, which compares false with everything, so such a value counts
      // as neither default, minimum nor maximum.
      return q.den ? static_cast<double>(q.num) / q.den : std::nan("");
    }
    default:
      return static_cast<double>(IntValue(o, obj));
  }
}

// The pointer still belongs to the object and may be null; it is good only until the option is set
// again.
const char* StringValue(const AVOption* o, const void* obj) {
  const char* s;
  std::memcpy(&s, Storage(o, obj), sizeof s);
  return s;
}

// The named constants of the option's unit, in table order.
std::vector<const AVOption*> UnitConstants(const AVOption* o, const void* obj) {
  std::vector<const AVOption*> out;
  // The object must start with its AVClass pointer, as FFmpeg requires of objects with options.
  // Only that class's own table is searched, so the option should come from the same class.
  if (!o->unit || !obj) return out;
  const AVClass* cls = *static_cast<const AVClass* const*>(obj);
  if (!cls || !cls->option) return out;
  for (const AVOption* c = cls->option; c->name; ++c)
    if (c->type == AV_OPT_TYPE_CONST && c->unit && std::strcmp(c->unit, o->unit) == 0) out.push_back(c);
  return out;
}

// Compares the stored value with a number or a string, as the option's type asks. Types with no
// case here, such as binary, dictionary and video rate, compare false and are therefore never
// reported as default.
bool CompareWith(const AVOption* o, const void* obj, double target_num, const char* target_str,
                 bool use_str) {
  // Offset zero is where the class pointer sits, and named constants have no storage, so neither
  // may be read as a value.
  if (!o || !obj || o->offset <= 0 || o->type == AV_OPT_TYPE_CONST) return false;
  switch (o->type) {
    case AV_OPT_TYPE_STRING: {
      if (!use_str) return false;
      const char* v = StringValue(o, obj);
      // A null target stands for no text and matches both a null pointer and an empty string.
      if (!target_str) return !v || !*v;
      return v && std::strcmp(v, target_str) == 0;
    }
    case AV_OPT_TYPE_FLOAT:
      // The target is a double but the field holds a float: 0.1 stored as a float is off by about
      // 1.5e-9, so an exact test would fail. The tolerance is absolute, not relative to the value.
      return std::fabs(NumValue(o, obj) - target_num) <= 1.5e-8;
    case AV_OPT_TYPE_RATIONAL:
      return std::fabs(NumValue(o, obj) - target_num) <= 1.5e-8;
    case AV_OPT_TYPE_DOUBLE:
      return NumValue(o, obj) == target_num;
    default:
      if (IsIntegerType(o->type)) return static_cast<double>(IntValue(o, obj)) == target_num;
      return false;
  }
}

// default_val is a union, so the member must be picked by type. A rational option keeps its
// default as a double, not as a fraction.
double DefaultNum(const AVOption* o) {
  switch (o->type) {
    case AV_OPT_TYPE_DOUBLE:
    case AV_OPT_TYPE_FLOAT:
    case AV_OPT_TYPE_RATIONAL:
      return o->default_val.dbl;
    default:
      return static_cast<double>(o->default_val.i64);
  }
}

const char* TypeTag(AVOptionType t) {
  switch (t) {
    case AV_OPT_TYPE_FLAGS:
      return "<flags>";
    case AV_OPT_TYPE_INT:
      return "<integer>";
    case AV_OPT_TYPE_INT64:
      return "<int64>";
    case AV_OPT_TYPE_DOUBLE:
      return "<double>";
    case AV_OPT_TYPE_FLOAT:
      return "<float>";
    case AV_OPT_TYPE_STRING:
      return "<string>";
    case AV_OPT_TYPE_RATIONAL:
      return "<avrationnal>";
    case AV_OPT_TYPE_BINARY:
      return "<binary>";
    case AV_OPT_TYPE_DICT:
      return "<dictionary>";
    case AV_OPT_TYPE_UINT64:
      return "<uint64>";
    case AV_OPT_TYPE_IMAGE_SIZE:
      return "<image_size>";
    case AV_OPT_TYPE_PIXEL_FMT:
      return "<pix_fmt>";
    case AV_OPT_TYPE_SAMPLE_FMT:
      return "<sample_fmt>";
    case AV_OPT_TYPE_VIDEO_RATE:
      return "<video_rate>";
    case AV_OPT_TYPE_DURATION:
      return "<duration>";
    case AV_OPT_TYPE_COLOR:
      return "<color>";
    case AV_OPT_TYPE_CHANNEL_LAYOUT:
      return "<channel_layout>";
    case AV_OPT_TYPE_BOOL:
      return "<boolean>";
    case AV_OPT_TYPE_CHLAYOUT:
      return "<channel_layout>";
    default:
      return "<unknown>";
  }
}

// Six significant digits at most, so 1000000 prints as "1e+06".
std::string NumberText(double v) {
  return fmt::format("{:g}", v);
}

}  // namespace

// A range that covers the whole type counts as no limit, which keeps it out of the description.
// For 64-bit options the bounds are compared as doubles, since min and max are stored as doubles.
// Types without a case report no limit.
bool AVOption_has_limit(const AVOption* o) {
  if (!o) return false;
  switch (o->type) {
    case AV_OPT_TYPE_INT:
    case AV_OPT_TYPE_FLAGS:
    case AV_OPT_TYPE_RATIONAL:
      return !(o->min == INT_MIN && o->max == INT_MAX);
    case AV_OPT_TYPE_INT64:
      return !(o->min == static_cast<double>(INT64_MIN) && o->max == static_cast<double>(INT64_MAX));
    case AV_OPT_TYPE_DOUBLE:
      return !(o->min == -DBL_MAX && o->max == DBL_MAX);
    case AV_OPT_TYPE_FLOAT:
      return !(o->min == -FLT_MAX && o->max == FLT_MAX);
    default:
      return false;
  }
}

// Builds one line from type, default, range, help and flags. An integer option "level" with
// default 3, range 0 to 10, help "depth" and flags 18 gives "'level' <integer>=3 [0..10] - depth
// {.D..V.}".
std::string AVOption_getdescription(const AVOption* o) {
  if (!o || !o->name) return "";
  std::string s = fmt::format("'{}' ", o->name);
  switch (o->type) {
    case AV_OPT_TYPE_FLAGS:
      s += "<flags>";
      if (o->default_val.i64 != 0) s += fmt::format("=0x{:08X}", static_cast<uint32_t>(o->default_val.i64));
      break;
    case AV_OPT_TYPE_INT:
    case AV_OPT_TYPE_INT64:
    case AV_OPT_TYPE_BOOL:
    case AV_OPT_TYPE_UINT64:
    case AV_OPT_TYPE_DURATION:
      s += TypeTag(o->type);
      s += "=" + std::to_string(o->default_val.i64);
      break;
    case AV_OPT_TYPE_DOUBLE:
    case AV_OPT_TYPE_FLOAT:
      s += TypeTag(o->type);
      s += "=" + NumberText(o->default_val.dbl);
      break;
    case AV_OPT_TYPE_STRING:
      s += "<string>";
      if (o->default_val.str && *o->default_val.str) s += fmt::format("=\"{}\"", o->default_val.str);
      break;
    case AV_OPT_TYPE_RATIONAL: {
      // Turns the double into a fraction for display: a default of 0.5 prints as 1/2.
      AVRational q = zel::av_d2q(o->default_val.dbl, 0x7FFFFFFF);
      s += "<avrationnal>=" + std::to_string(q.num) + "/" + std::to_string(q.den);
      break;
    }
    case AV_OPT_TYPE_CONST:
      // A named constant keeps its own value in default_val, so what is printed is the value, not
      // a default.
      s += fmt::format("<flag of {}>=0x{:08X}", o->unit ? o->unit : "",
                       static_cast<uint32_t>(o->default_val.i64));
      break;
    default:
      s += TypeTag(o->type);
      break;
  }
  if (AVOption_has_limit(o)) {
    if (o->type == AV_OPT_TYPE_DOUBLE || o->type == AV_OPT_TYPE_FLOAT || o->type == AV_OPT_TYPE_RATIONAL)
      s += " [" + NumberText(o->min) + ".." + NumberText(o->max) + "]";
    else
      s += fmt::format(" [{}..{}]", static_cast<int64_t>(o->min), static_cast<int64_t>(o->max));
  }
  if (o->help && *o->help) s += std::string(" - ") + o->help;
  static constexpr struct {
    int flag;
    char c;
  } kFlags[] = {{1, 'E'}, {2, 'D'}, {4, 'M'}, {8, 'A'}, {16, 'V'}, {32, 'S'}};
  s += " {";
  // Every flag keeps its column, with a dot when it is clear: 18 is 2 + 16, which sets D and V.
  for (const auto& f : kFlags) s += (o->flags & f.flag) ? f.c : '.';
  s += "}";
  return s;
}

bool AVOption_is_default(const AVOption* o, const void* obj) {
  if (!o) return false;
  // Both views of the default_val union are passed, and CompareWith uses the string only for
  // string options and the number only for numeric ones. The unused view may hold meaningless
  // bits.
  return CompareWith(o, obj, DefaultNum(o), o->default_val.str, true);
}
bool AVOption_is_min(const AVOption* o, const void* obj) {
  return o && CompareWith(o, obj, o->min, nullptr, false);
}
bool AVOption_is_max(const AVOption* o, const void* obj) {
  return o && CompareWith(o, obj, o->max, nullptr, false);
}

// An empty result can mean a default left out, an unset string or an option that cannot be read.
// Named constants are preferred over numbers, and the words "max" and "min" over the bounds
// themselves.
std::string AVOption_get_value(const AVOption* o, const void* obj, bool include_default) {
  if (!o || !obj || o->offset <= 0 || o->type == AV_OPT_TYPE_CONST) return "";
  if (!include_default && AVOption_is_default(o, obj)) return "";
  auto consts = UnitConstants(o, obj);
  if (!consts.empty() && IsIntegerType(o->type)) {
    const int64_t v = IntValue(o, obj);
    if (o->type == AV_OPT_TYPE_FLAGS) {
      const int64_t def = o->default_val.i64;
      std::string s;
      for (const AVOption* c : consts) {
        const int64_t bits = c->default_val.i64;
        // Lists only the constants whose bits differ from the default. With a=1, b=2, c=4, default
        // 3 and value 6 the text is "-a+c"; b is unchanged and left out. Such text gives 6 again
        // only when applied to a field that holds the default.
        if (!include_default && (v & bits) == (def & bits)) continue;
        s += ((v & bits) == bits ? "+" : "-");
        s += c->name;
      }
      return s;
    }
    // The first constant in table order wins when several share the value.
    for (const AVOption* c : consts)
      if (c->default_val.i64 == v) return c->name;
  }
  switch (o->type) {
    case AV_OPT_TYPE_FLAGS:
      return fmt::format("0x{:08X}", static_cast<uint32_t>(IntValue(o, obj)));
    case AV_OPT_TYPE_DOUBLE:
    case AV_OPT_TYPE_FLOAT: {
      double v = NumValue(o, obj);
      // The maximum is tested first, so an option whose bounds are equal reads "max". Other values
      // are cut to three decimals: 0.0004 gives "0.000".
      if (v == o->max) return "max";
      if (v == o->min) return "min";
      return fmt::format("{:.3f}", v);
    }
    case AV_OPT_TYPE_STRING: {
      const char* s = StringValue(o, obj);
      return s ? s : "";
    }
    case AV_OPT_TYPE_RATIONAL:
    case AV_OPT_TYPE_VIDEO_RATE: {
      AVRational q;
      std::memcpy(&q, Storage(o, obj), sizeof q);
      return std::to_string(q.num) + "/" + std::to_string(q.den);
    }
    case AV_OPT_TYPE_BINARY: {
      const uint8_t* bin;
      int len;
      std::memcpy(&bin, Storage(o, obj), sizeof bin);
      // A binary option is stored as a pointer with its int length directly behind it; SetBinary
      // writes the same layout.
      std::memcpy(&len, Storage(o, obj) + sizeof bin, sizeof len);
      std::string s;
      for (int i = 0; bin && i < len; ++i) s += fmt::format("{:02X}", bin[i]);
      return s;
    }
    default:
      if (IsIntegerType(o->type)) {
        int64_t v = IntValue(o, obj);
        if (static_cast<double>(v) == o->max) return "max";
        if (static_cast<double>(v) == o->min) return "min";
        return std::to_string(v);
      }
      // Sizes, colours, layouts, dictionaries: FFmpeg's own text.
      uint8_t* out = nullptr;
      // This av_opt_get takes no search flag, so it looks at obj alone. The text it allocates is
      // released below, after the copy.
      if (!avutil().av_opt_get || avutil().av_opt_get(const_cast<void*>(obj), o->name, 0, &out) < 0)
        return "";
      std::string s = out ? reinterpret_cast<char*>(out) : "";
      avutil().av_free(out);
      return s;
  }
}

std::string AVOption_get_option(const AVOption* o, const void* obj, bool include_default) {
  std::string v = AVOption_get_value(o, obj, include_default);
  // No value means no line at all, not "name=". This also covers a null option, so its name is not
  // touched below.
  if (v.empty()) return "";
  return std::string(o->name) + "=" + v;
}

namespace {

// The types whose text is read term by term here; the others (sizes, colours, layouts, ...)
// keep FFmpeg's own parser.
bool ReadsTerms(AVOptionType t) {
  switch (t) {
    case AV_OPT_TYPE_FLAGS:
    case AV_OPT_TYPE_INT:
    case AV_OPT_TYPE_INT64:
    case AV_OPT_TYPE_DOUBLE:
    case AV_OPT_TYPE_FLOAT:
    case AV_OPT_TYPE_RATIONAL:
      return true;
    default:
      return false;
  }
}

// A sign ends a term as well as starting the next, so "5-2" is read as "5" and then "-2".
bool IsTermEnd(char c) {
  return c == ' ' || c == '\t' || c == '+' || c == '-' || c == ';';
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// The value of one term: a named constant of the option's unit, default, min, max, none, all,
// or an expression (the option's default when it cannot be read).
double TermValue(const AVOption* o, const void* obj, const std::string& term) {
  // Constants come before the fixed words, so a constant named "none" or "default" in the unit
  // takes precedence. Letter case counts.
  for (const AVOption* c : UnitConstants(o, obj))
    if (term == c->name) return static_cast<double>(c->default_val.i64);
  if (term == "default") return DefaultNum(o);
  if (term == "min") return o->min;
  if (term == "max") return o->max;
  if (term == "none") return 0;
  // -1 has all bits set in two's complement, so "all" turns on every flag and "-all" clears them.
  if (term == "all") return -1;
  return EvalFloat(term, DefaultNum(o));
}

// Stores v into the option's field. Integers take the truncated value, held within the
// field's own range.
void StoreNumber(const AVOption* o, void* obj, double v) {
  // Every branch writes exactly the width of its type, and the default branch writes four bytes.
  // Another 64-bit type sent here would need a case of its own.
  uint8_t* p = static_cast<uint8_t*>(obj) + o->offset;
  switch (o->type) {
    case AV_OPT_TYPE_DOUBLE:
      std::memcpy(p, &v, sizeof v);
      return;
    case AV_OPT_TYPE_FLOAT: {
      const float f = static_cast<float>(v);
      std::memcpy(p, &f, sizeof f);
      return;
    }
    case AV_OPT_TYPE_RATIONAL: {
      const AVRational q = zel::av_d2q(v, 0x7FFFFFFF);
      std::memcpy(p, &q, sizeof q);
      return;
    }
    case AV_OPT_TYPE_INT64: {
      const int64_t i =
          static_cast<int64_t>(std::clamp(std::trunc(v), -9.2233720368547758e18, 9.2233720368547748e18));
      std::memcpy(p, &i, sizeof i);
      return;
    }
    default: {  // flags and integers
      const int32_t i = static_cast<int32_t>(std::clamp(std::trunc(v), double(INT32_MIN), double(INT32_MAX)));
      std::memcpy(p, &i, sizeof i);
      return;
    }
  }
}

// Reads the sequence of terms: "+term" adds (sets bits of flags), "-term" subtracts (clears
// bits), a bare term replaces; ";" or the end stops. True when a term was stored.
bool SetTerms(const AVOption* o, void* obj, const std::string& t) {
  enum { kReplace, kAdd, kSubtract };
  bool stored = false;
  size_t i = 0;
  while (i < t.size()) {
    int mode = kReplace;
    bool signed_term = false;
    // Folds a run of signs into one mode: "--" adds, while "+-" and "-+" both subtract. A plus
    // counts only as the first sign, so it does not undo a minus before it.
    for (; i < t.size() && (t[i] == '+' || t[i] == '-'); ++i) {
      if (t[i] == '+') {
        if (!signed_term) mode = kAdd;
      } else {
        mode = mode == kSubtract ? kAdd : kSubtract;
      }
      signed_term = true;
    }
    while (i < t.size() && IsBlank(t[i])) ++i;
    const size_t start = i;
    while (i < t.size() && !IsTermEnd(t[i])) ++i;
    // Also reached at a ';' where a term should start. Leaving here is what keeps the loop from
    // standing still, since nothing was consumed.
    if (i == start) break;  // a sign with nothing after it
    const double v = TermValue(o, obj, t.substr(start, i - start));
    if (std::isnan(v)) break;
    if (o->type == AV_OPT_TYPE_FLAGS) {
      const int64_t bits = static_cast<int64_t>(std::clamp(std::trunc(v), -9.2e18, 9.2e18));
      int64_t cur = IntValue(o, obj);
      cur = mode == kAdd ? (cur | bits) : mode == kSubtract ? (cur & ~bits) : bits;
      // The cast to int32_t keeps bit 31. As a plain double 0x80000000 would be above INT32_MAX,
      // and StoreNumber would clamp it to 0x7FFFFFFF; as a negative number it fits.
      StoreNumber(o, obj, static_cast<double>(static_cast<int32_t>(cur)));
    } else if (o->type == AV_OPT_TYPE_INT || o->type == AV_OPT_TYPE_INT64) {
      // The term is cut to an integer before the sum. StoreNumber clamps after every term, so
      // "2147483647+1-1" on a 32-bit option ends at 2147483646.
      const double term = std::trunc(v);
      const double cur = static_cast<double>(IntValue(o, obj));
      StoreNumber(o, obj, mode == kAdd ? cur + term : mode == kSubtract ? cur - term : term);
    } else {
      const double cur = NumValue(o, obj);
      StoreNumber(o, obj, mode == kAdd ? cur + v : mode == kSubtract ? cur - v : v);
    }
    stored = true;
    while (i < t.size() && IsBlank(t[i])) ++i;
    if (i < t.size() && t[i] == ';') break;
  }
  return stored;
}

// Hexadecimal pairs into a buffer from the allocation slots, stored with its length.
bool SetBinary(const AVOption* o, void* obj, const std::string& t) {
  std::vector<uint8_t> bytes;
  // Stops at the first pair that is not hexadecimal and ignores an odd last digit: "0AFF1" gives
  // the two bytes 0A and FF. If no pair could be read the old value stays.
  for (size_t i = 0; i + 1 < t.size(); i += 2) {
    const int hi = HexDigitValue(t[i]), lo = HexDigitValue(t[i + 1]);
    if (hi < 0 || lo < 0) break;
    bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  if (bytes.empty()) return false;
  // The new buffer is ready before the old one is released, so a failed allocation changes
  // nothing. The object owns the buffer afterwards.
  uint8_t* buf = static_cast<uint8_t*>(zel_av_malloc(bytes.size()));
  if (!buf) return false;
  std::memcpy(buf, bytes.data(), bytes.size());
  uint8_t* p = static_cast<uint8_t*>(obj) + o->offset;
  uint8_t* old;
  std::memcpy(&old, p, sizeof old);
  zel_av_free(old);
  const int len = static_cast<int>(bytes.size());
  std::memcpy(p, &buf, sizeof buf);
  std::memcpy(p + sizeof buf, &len, sizeof len);
  return true;
}

}  // namespace

// Cleans up the text, then picks a reader by type: terms for numbers and flags, a copy for
// strings, hexadecimal for binary, and FFmpeg's parser for the rest. True means that something was
// stored.
bool AVOption_set_value(const AVOption* o, void* obj, const std::string& text) {
  if (!o || !obj || o->offset <= 0 || o->type == AV_OPT_TYPE_CONST) return false;
  std::string t(Trim(text));
  if (!t.empty() && t[0] == '"') {
    size_t close = t.find('"', 1);
    // Takes what lies between the first two quotes and drops anything after them; without a
    // closing quote the rest of the text is used. The scan starts at 1, so close - 1 is the
    // length. The inside is trimmed too.
    t = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
  }
  // Empty text, also from an empty pair of quotes, is refused for every type, so a string option
  // cannot be emptied this way.
  if (t.empty()) return false;
  if (ReadsTerms(o->type)) return SetTerms(o, obj, t);
  if (o->type == AV_OPT_TYPE_STRING) {
    // Copied before the old string is freed, so the option keeps its value when memory runs out.
    char* copy = zel_av_strdup(t.c_str());
    if (!copy) return false;
    char** field = reinterpret_cast<char**>(static_cast<uint8_t*>(obj) + o->offset);
    zel_av_freep(field);
    *field = copy;
    return true;
  }
  if (o->type == AV_OPT_TYPE_BINARY) return SetBinary(o, obj, t);
  return avutil().av_opt_set && avutil().av_opt_set(obj, o->name, t.c_str(), 0) >= 0;
}

// Takes the "name=value" form that AVOption_get_option writes. The name is trimmed and must match
// exactly; only the first '=' splits, so the value may contain others. False for another option's
// text lets a caller try the options in turn.
bool AVOption_set_option(const AVOption* o, void* obj, const std::string& text) {
  if (!o || !o->name) return false;
  size_t eq = text.find('=');
  if (eq == std::string::npos || Trim(text.substr(0, eq)) != o->name) return false;
  return AVOption_set_value(o, obj, text.substr(eq + 1));
}

}  // namespace zel
