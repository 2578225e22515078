/*
 * Moves audio samples from an input port through a named filter to an output port, and stores
 * object settings as text lines. Samples submitted to the input TAudioIO are copied into its own
 * memory or borrowed as a view, then posted; the processor forwards them to the output on bypass
 * and otherwise calls the filter. Channel list, format and ownership together decide the memory
 * layout, so Capacity and Rebind have to follow a change of these. Setting a filter name fetches a
 * filter from the factory, and Init must follow so that the filter learns its ports.
 */
#include "audio/audio_processor_base.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "audio/audio_sample_base.h"
#include "foundation/rtl/exception.h"
#include "foundation/rtl/format.h"
#include "foundation/rtl/text_utils.h"
#include "foundation/rtl/unicode.h"

namespace zel {

namespace {

// Weights of the reorders (definition: weight); definitions not listed weigh 255 when they
// have no channel bit, 254 otherwise ("others last").
int ReorderWeight(const uint8_t (&order)[20], uint8_t definition) {
  // Weights are list positions counted from 1. LFE weighs 4 in the AC3 list and 6 in the Ogg list,
  // so FL FR FC LFE BL BR becomes FL FC FR LFE BL BR in Ogg order.
  for (int i = 0; i < 20; ++i)
    if (order[i] == definition) return i + 1;
  return ChannelDefinitionBit(definition) != 0 ? 254 : 255;
}

constexpr uint8_t kAc3Order[20] = {CD_FL, CD_FR,  CD_FC,  CD_LFE, CD_SL,  CD_SR,  CD_BL,
                                   CD_BC, CD_BR,  CD_FLC, CD_FRC, CD_TFL, CD_TFR, CD_TFC,
                                   CD_TC, CD_TBL, CD_TBR, CD_TBC, CD_DL,  CD_DR};
constexpr uint8_t kOggOrder[20] = {CD_FL,  CD_FC,  CD_FR,  CD_SL,  CD_SR, CD_LFE, CD_BL,
                                   CD_BC,  CD_BR,  CD_FLC, CD_FRC, CD_TC, CD_TFL, CD_TFR,
                                   CD_TFC, CD_TBL, CD_TBR, CD_TBC, CD_DL, CD_DR};

// Floats as the shortest text that reads back to the same value (as a float when the value is
// one), so "0.7" written into a float property comes back as "0.7".
std::string FloatParameterText(double v) {
  // Infinities and NaN take the separate route; the code below handles finite values only.
  if (!std::isfinite(v)) return FloatToStrUS(v);
  char buf[64];
  const auto f = static_cast<float>(v);
  // The comparison tells whether the double came from a float. 1.0 / 3 changes when narrowed, so
  // it is written with the digits of a double.
  const auto r = static_cast<double>(f) == v ? std::to_chars(buf, buf + sizeof buf, f)
                                             : std::to_chars(buf, buf + sizeof buf, v);
  // std::to_chars writes no terminating zero, so the string has to be built from the returned end
  // pointer.
  return std::string(buf, r.ptr);
}

std::string ValueText(const TPersistent& obj, const TPropInfo& prop) {
  switch (prop.Kind()) {
    case TPropertyKind::pkInteger:
    case TPropertyKind::pkInt64:
      return std::to_string(GetOrdProp(obj, prop));
    case TPropertyKind::pkFloat:
      return FloatParameterText(GetFloatProp(obj, prop));
    case TPropertyKind::pkString:
      return GetStrProp(obj, prop);
    case TPropertyKind::pkBoolean:
    case TPropertyKind::pkEnumeration:
      return prop.EnumInfo()->Name(GetOrdProp(obj, prop));
    case TPropertyKind::pkSet: {
      const auto bits = static_cast<uint64_t>(GetOrdProp(obj, prop));
      std::string text;
      // Member i of the set is bit i of the ordinal value, so a value of 5 lists members 0 and 2,
      // separated by a comma. ReadValue splits the same form.
      for (int i = 0; i < prop.EnumInfo()->Count() && i < 64; ++i) {
        if ((bits >> i) & 1) {
          if (!text.empty()) text += ',';
          text += prop.EnumInfo()->Name(i);
        }
      }
      return text;
    }
    // Kinds without a text form give empty text, for which WriteLines writes no line.
    default:
      return {};
  }
}

struct TCaseInsensitiveHash {
  size_t operator()(const std::string& s) const {
    size_t h = 0;
    // Keys that compare equal must hash equal, so upper-case ASCII letters are folded here to
    // match the case-blind comparison. The cast keeps bytes above 127 from entering the hash as
    // negative numbers.
    for (char c : s) h = h * 131 + static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return h;
  }
};
struct TCaseInsensitiveEqual {
  bool operator()(const std::string& a, const std::string& b) const { return SameTextAscii(a, b); }
};
using TParameterMap =
    std::unordered_map<std::string, std::string, TCaseInsensitiveHash, TCaseInsensitiveEqual>;

// Reads one value text into prop; text that does not fit keeps the current value.
void ReadValue(TPersistent& obj, const TPropInfo& prop, const std::string& text) {
  try {
    switch (prop.Kind()) {
      case TPropertyKind::pkInteger:
      case TPropertyKind::pkInt64: {
        int64_t v = 0;
        // Text that is no number or lies outside the property's range is dropped without an error,
        // so the rest of the lines still load.
        if (TryStrToInt64(text, v) && v >= prop.MinValue() && v <= prop.MaxValue()) SetOrdProp(obj, prop, v);
        break;
      }
      case TPropertyKind::pkFloat: {
        double v = 0;
        if (TryStrToFloatUS(text, v)) SetFloatProp(obj, prop, v);
        break;
      }
      case TPropertyKind::pkString:
        SetStrProp(obj, prop, text);
        break;
      case TPropertyKind::pkBoolean:
      case TPropertyKind::pkEnumeration: {
        const int v = prop.EnumInfo()->Value(Trim(text));
        // A negative result stands for an unknown name, and then the property is not touched.
        if (v >= 0) SetOrdProp(obj, prop, v);
        break;
      }
      case TPropertyKind::pkSet: {
        // The bits are collected first and stored only after the last name is recognised, so the
        // property never holds half of a set.
        uint64_t bits = 0;
        std::string_view rest = text;
        while (!rest.empty()) {
          const size_t comma = rest.find(',');
          const std::string_view name = Trim(rest.substr(0, comma));
          // The rest is cut down on every pass, before an empty name can skip to the next one, so
          // the loop always ends. In "a, ,b" the middle name is empty after trimming and is
          // ignored.
          rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
          if (name.empty()) continue;
          const int v = prop.EnumInfo()->Value(name);
          if (v < 0) return;  // an unknown member keeps the whole value
          bits |= uint64_t{1} << v;
        }
        SetOrdProp(obj, prop, static_cast<int64_t>(bits));
        break;
      }
      default:
        ZEL_ASSERT(false, "Wrong case value");
    }
  } catch (const EPropertyError&) {
    // out of range for the property: the current value stays
  }
}

void WriteLines(const TPersistent& obj, const std::string& prefix, std::vector<std::string>& lines,
                int depth);
void ReadLines(TPersistent& obj, const std::string& prefix, const TParameterMap& values, int depth);

// Bounds the recursion through nested objects and collection items, which would not end if an
// object could be reached from itself. Writer and reader share the limit and so stop at the same
// level.
constexpr int kMaxDepth = 16;

void WriteLines(const TPersistent& obj, const std::string& prefix, std::vector<std::string>& lines,
                int depth) {
  if (depth > kMaxDepth) return;
  for (const TPropInfo& prop : obj.ClassInfo().Properties()) {
    if (prop.IsObject()) {
      // The key of a nested object uses its class name, not the property's name. ReadLines builds
      // the key the same way, so both must change together or stored lines no longer match.
      if (const TPersistent* nested = GetObjectProp(obj, prop))
        WriteLines(*nested, prefix + nested->ClassName() + ".", lines, depth + 1);
      continue;
    }
    std::string value = ValueText(obj, prop);
    if (!value.empty()) lines.push_back(prefix + prop.Name() + "=" + value);
  }
  if (const auto* collection = dynamic_cast<const TCollection*>(&obj)) {
    // A collection writes its item count and then each item under its number, starting at 1: after
    // "count=2" come keys beginning "1." and "2.", each behind the collection's own prefix.
    lines.push_back(prefix + "count=" + std::to_string(collection->Count()));
    for (int k = 0; k < collection->Count(); ++k)
      WriteLines(*collection->GetItem(k), prefix + std::to_string(k + 1) + ".", lines, depth + 1);
  }
}

void ReadLines(TPersistent& obj, const std::string& prefix, const TParameterMap& values, int depth) {
  if (depth > kMaxDepth) return;
  for (const TPropInfo& prop : obj.ClassInfo().Properties()) {
    if (prop.IsObject()) {
      if (TPersistent* nested = GetObjectProp(obj, prop))
        ReadLines(*nested, prefix + nested->ClassName() + ".", values, depth + 1);
      continue;
    }
    // Read-only properties are written out like the others, but their lines are skipped on
    // reading.
    if (prop.IsReadOnly()) continue;
    const auto it = values.find(prefix + prop.Name());
    if (it != values.end()) ReadValue(obj, prop, it->second);
  }
  if (auto* collection = dynamic_cast<TCollection*>(&obj)) {
    int count = 0;
    const auto it = values.find(prefix + "count");
    // A count beyond what the lines could describe is refused, so bad text cannot make
    // millions of items.
    if (it != values.end() &&
        (!TryStrToInt(it->second, count) || count < 0 || static_cast<size_t>(count) > values.size()))
      count = 0;
    collection->BeginUpdate();
    collection->Clear();
    // The items must exist before their values are read, because the recursion below fills
    // existing objects only. Old items are cleared first, so none of their values carry over.
    for (int k = 0; k < count; ++k) collection->Add();
    collection->EndUpdate();
    for (int k = 0; k < count; ++k)
      ReadLines(*collection->GetItem(k), prefix + std::to_string(k + 1) + ".", values, depth + 1);
  }
}

}  // namespace

std::string_view ChannelDefinitionName(int definition) {
  // The two downmix definitions lie outside the range covered by the ChannelNames table, so they
  // are answered before it is indexed. A definition that is neither gives an empty name.
  if (definition == CD_DL) return "stereo downmix left";
  if (definition == CD_DR) return "stereo downmix right";
  return definition >= 0 && definition <= CD_TBR ? ChannelNames[definition] : std::string_view{};
}

uint32_t ChannelDefinitionBit(int definition) {
  // An accepted definition d gives 1 << d, so 3 gives 8. Anything else gives 0, which adds nothing
  // to a mask.
  if ((definition >= 0 && definition <= CD_TBR) || definition == CD_DL || definition == CD_DR)
    return uint32_t{1} << definition;
  return 0;
}

bool IsPlanarFormat(AUDIO_DATA_FORMAT format) {
  // Relies on the enumeration order: the planar formats must stay in one unbroken run from
  // AD_LINEAR08 to AD_LINEAR32F.
  return format >= AD_LINEAR08 && format <= AD_LINEAR32F;
}

// Bytes of one sample of one channel; buffer sizes and strides are computed from it. 24-bit
// samples count as 3 packed bytes, not as 4.
int FormatSampleSize(AUDIO_DATA_FORMAT format) {
  switch (format) {
    case AD_LINEAR16:
    case AD_PCM16LE:
    case AD_PCM16BE:
      return 2;
    case AD_LINEAR24:
    case AD_PCM24LE:
    case AD_PCM24BE:
      return 3;
    case AD_LINEAR32:
    case AD_LINEAR32F:
    case AD_PCM32LE:
    case AD_PCM32BE:
    case AD_PCM32F:
      return 4;
    case AD_PCM64F:
      return 8;
    default:
      return 1;
  }
}

// --- Parameter lines

void WriteParameterLines(const TPersistent& obj, const std::string& prefix, std::vector<std::string>& lines) {
  WriteLines(obj, prefix, lines, 0);
}

void ReadParameterLines(TPersistent& obj, const std::string& prefix, const std::vector<std::string>& lines) {
  TParameterMap values;
  for (const std::string& line : lines) {
    // The line is split at its first equals sign, so a value may contain more of them: "a=b=c"
    // gives name "a" and value "b=c". A line without one is skipped.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    values.emplace(line.substr(0, eq), line.substr(eq + 1));  // the first line of a name counts
  }
  ReadLines(obj, prefix, values, 0);
}

// --- TAudioChannelBase

void TAudioChannelBase::Assign(const TPersistent& source) {
  if (const auto* src = dynamic_cast<const TAudioChannelBase*>(&source)) {
    // Only the name and the definition are copied. Sample pointers and plane memory stay with each
    // channel, since the TAudioIO that holds the channel sets them.
    fname = src->fname;
    fdefinition = src->fdefinition;
    return;
  }
  TCollectionItem::Assign(source);
}

// --- TAudioIO

TAudioIO::TAudioIO(TPersistent* aOwner) : TOwnedCollection(aOwner, TAudioChannelBase::StaticClassInfo()) {}

TAudioChannelBase* TAudioIO::channel_def(int definition) const {
  // With several channels of the same definition, the first one in the list is returned.
  for (int i = 0; i < Count(); ++i)
    if (channel(i)->fdefinition == definition) return channel(i);
  return nullptr;
}

TAudioChannelBase* TAudioIO::AddChannel(uint8_t definition) {
  // The cast depends on the constructor, which names TAudioChannelBase as the item class of this
  // collection.
  auto* ch = static_cast<TAudioChannelBase*>(Add());
  ch->fdefinition = definition;
  ch->fname = std::string(ChannelDefinitionName(definition));
  return ch;
}

void TAudioIO::RemoveChannel(int index) {
  Delete(index);
}

uint32_t TAudioIO::mask() const {
  uint32_t m = 0;
  // Channels of the same definition share one bit, and the list order is lost, so a mask describes
  // a set of channels rather than a layout.
  for (int i = 0; i < Count(); ++i) m |= ChannelDefinitionBit(channel(i)->fdefinition);
  return m;
}

void TAudioIO::Setmask(uint32_t value) {
  BeginUpdate();
  Clear();
  // The list is rebuilt in ascending bit order whatever order it had before. A value of 3 yields
  // the channels with definitions 0 and 1.
  for (int bit = 0; bit < CHANNEL_DEFINITION_COUNT; ++bit)
    if ((value >> bit) & 1) AddChannel(static_cast<uint8_t>(bit));
  EndUpdate();
}

namespace {
int CountDefinitions(const TAudioIO& io, std::initializer_list<int> defs) {
  int n = 0;
  // Counts the listed definitions that are present, not channels, so two channels of the same
  // definition count once.
  for (int d : defs) n += io.have_channel(d) ? 1 : 0;
  return n;
}
}  // namespace

int TAudioIO::front_channel_count() const {
  return CountDefinitions(*this, {CD_FL, CD_FR, CD_FC});
}
int TAudioIO::side_channel_count() const {
  return CountDefinitions(*this, {CD_SL, CD_SR});
}
int TAudioIO::back_channel_count() const {
  return CountDefinitions(*this, {CD_BL, CD_BR});
}
int TAudioIO::lfe_channel_count() const {
  return CountDefinitions(*this, {CD_LFE});
}

void TAudioIO::Setformat(AUDIO_DATA_FORMAT value) {
  if (value == Fformat) return;
  Fformat = value;
  if (Fown_buffer) {
    // The held samples mean nothing in the new format: the memory is released.
    Finterleaved_audio_data.clear();
    for (int i = 0; i < Count(); ++i) channel(i)->Fplane.clear();
    Fsample_count = 0;
    Capacity(0);
  }
}

void TAudioIO::Setown_buffer(bool value) {
  if (value == Fown_buffer) return;
  Fown_buffer = value;
  Capacity(value ? Fbuffer_size : 0);
}

void TAudioIO::Setbuffer_size(int32_t value) {
  // The size decides the ownership: a positive value makes the object hold its own memory, and 0
  // or less turns it into a view.
  Fown_buffer = value > 0;
  Capacity(value);
}

void TAudioIO::Capacity(int capacity) {
  // A view holds no memory of its own, so its capacity is forced to 0. Callers that want memory
  // must set Fown_buffer first, as Grow does.
  capacity = Fown_buffer ? std::max(capacity, 0) : 0;
  const size_t ss = static_cast<size_t>(sample_size());
  if (planar()) {
    Finterleaved_audio_data.clear();
    Finterleaved_audio_data.shrink_to_fit();
    // Room for 1024 frames of 16-bit stereo takes two planes of 2048 bytes, or one interleaved
    // block of 4096. Growing keeps the samples already held at the front, which the appending
    // methods depend on.
    for (int i = 0; i < Count(); ++i) channel(i)->Fplane.resize(static_cast<size_t>(capacity) * ss);
  } else {
    for (int i = 0; i < Count(); ++i) channel(i)->Fplane = {};
    Finterleaved_audio_data.resize(static_cast<size_t>(capacity) * ss * static_cast<size_t>(Count()));
  }
  Fbuffer_size = capacity;
  // Shrinking below the held samples drops those at the end.
  Fsample_count = std::min(Fsample_count, capacity);
  // Must come last, because resizing can move the memory and leave the channel pointers aimed at
  // the old place.
  Rebind();
}

void TAudioIO::Rebind() {
  // The channel pointers of a view belong to the last submission and cannot be derived from this
  // object's own memory.
  if (!Fown_buffer) return;
  const int ss = sample_size();
  for (int i = 0; i < Count(); ++i) {
    TAudioChannelBase* ch = channel(i);
    if (planar()) {
      ch->Fsample_buffer = ch->Fplane.empty() ? nullptr : ch->Fplane.data();
      ch->Fsample_offset = ss;
    } else {
      ch->Fsample_buffer = Finterleaved_audio_data.empty()
                               ? nullptr
                               : Finterleaved_audio_data.data() + static_cast<size_t>(i) * ss;
      // In interleaved memory a channel's index decides where its samples start. With 16-bit
      // stereo, channel 1 starts at byte 2 and steps 4 bytes per frame.
      ch->Fsample_offset = ss * Count();
    }
  }
}

void TAudioIO::Update(TCollectionItem* item) {
  // The channel count enters the size of the memory, so a change of the list is followed by laying
  // it out again at the same capacity.
  if (Fown_buffer) Capacity(Fbuffer_size);
}

void TAudioIO::Grow(int n) {
  // An owner grows only when n exceeds its capacity, while a view has to become an owner for any
  // positive n.
  if (Fown_buffer ? n > Fbuffer_size : n > 0) {
    if (!Fown_buffer) Fsample_count = 0;  // a view is replaced, never written into
    Fown_buffer = true;
    Capacity(std::max(n, Fbuffer_size));
  }
}

void TAudioIO::Assign(const TPersistent& source) {
  if (const auto* src = dynamic_cast<const TAudioIO*>(&source)) {
    BeginUpdate();
    TCollection::Assign(source);
    fname = src->fname;
    // The format is set directly, not through Setformat, so nothing is released here; for an owner
    // the Capacity call below lays out the memory for the new format and channels.
    Fformat = src->Fformat;
    Fsample_rate = src->Fsample_rate;
    Frelation = src->Frelation;
    EndUpdate();
    if (Fown_buffer)
      Capacity(src->Fbuffer_size);
    else
      Fbuffer_size = src->Fbuffer_size;
    Fsample_count = std::min(src->Fsample_count, Fown_buffer ? Fbuffer_size : src->Fsample_count);
    return;
  }
  TOwnedCollection::Assign(source);
}

void TAudioIO::AssignChannelMap(const TAudioIO& src) {
  // Calls the base version by name, so only the channels are taken over. This class's own Assign
  // would bring format, rate and buffer size along.
  TCollection::Assign(src);
}

void TAudioIO::TakeLayout(const TAudioIO& src, int capacity) {
  Fsample_rate = src.Fsample_rate;
  Frelation = src.Frelation;
  // The channels come before the sizing, because interleaved memory is sized by their count. The
  // format is not taken from src and stays as it is.
  AssignChannelMap(src);
  // The lower bound of 1 keeps the object an owner, as a size of 0 would make it a view.
  Setbuffer_size(std::max(capacity, 1));
}

int TAudioIO::Submit_buffer(TPersistent* sender, const void* audio_data, int n_samples) {
  if (n_samples <= 0) return 0;
  const auto* data = static_cast<const uint8_t*>(audio_data);
  const int ss = sample_size();
  if (Fown_buffer) {
    // Growing can move the memory, so sample() is asked for the destination only afterwards.
    Grow(Fsample_count + n_samples);
    if (planar()) {
      for (int i = 0; i < Count(); ++i)
        std::memcpy(channel(i)->sample(Fsample_count), data + static_cast<size_t>(i) * n_samples * ss,
                    static_cast<size_t>(n_samples) * ss);
    } else {
      // Channel 0 points at the start of a frame, so one copy through it moves whole frames with
      // all their channels.
      std::memcpy(channel(0)->sample(Fsample_count), data,
                  static_cast<size_t>(n_samples) * one_sample_bytesize());
    }
    Fsample_count += n_samples;
  } else {
    auto* view = const_cast<uint8_t*>(data);  // borrowed until the next submission
    for (int i = 0; i < Count(); ++i) {
      // Planar input is expected as whole planes one behind the other. For 1024 samples of 16
      // bits, the second plane starts at byte 2048.
      TAudioChannelBase* ch = channel(i);
      ch->Fsample_buffer =
          planar() ? view + static_cast<size_t>(i) * n_samples * ss : view + static_cast<size_t>(i) * ss;
      ch->Fsample_offset = planar() ? ss : ss * Count();
    }
    Fbuffer_size = n_samples;
    Fsample_count = n_samples;
  }
  // Posting comes after the counts are updated, because the handler reads them from this object.
  Post(sender);
  return n_samples;
}

void TAudioIO::Submit(TPersistent* sender, TAudioIO& src) {
  const int n = src.Fsample_count;
  const int ss = sample_size();
  if (Fown_buffer) {
    // The room asked for is rounded up to a multiple of 8 samples, 1001 to 1008, but only n
    // samples are counted as held below.
    Grow(Fsample_count + (n + 7) / 8 * 8);
    for (int i = 0; i < src.Count(); ++i) {
      const TAudioChannelBase* from = src.channel(i);
      // Channels are matched by definition, not by index, so both sides may order them
      // differently. A source channel without a partner here is dropped.
      TAudioChannelBase* to = channel_def(from->fdefinition);
      if (!to) continue;
      // One block copy is possible only where the samples of both channels lie next to each other.
      // Otherwise they go one at a time, which also carries them between planar and interleaved
      // layouts. Sample bytes are not converted, so both sides need the same format.
      if (from->Fsample_offset == ss && to->Fsample_offset == ss) {
        std::memcpy(to->sample(Fsample_count), from->sample(0), static_cast<size_t>(n) * ss);
      } else {
        for (int k = 0; k < n; ++k) std::memcpy(to->sample(Fsample_count + k), from->sample(k), ss);
      }
    }
    Fsample_count += n;
  } else {
    for (int i = 0; i < src.Count(); ++i) {
      const TAudioChannelBase* from = src.channel(i);
      if (TAudioChannelBase* to = channel_def(from->fdefinition)) {
        to->Fsample_buffer = from->Fsample_buffer;
        to->Fsample_offset = from->Fsample_offset;
      }
    }
    Fbuffer_size = n;
    Fsample_count = n;
  }
  // The source is marked empty before posting, since its samples now count as taken. In the view
  // case the pointers still lead into the source's memory and hold only until that memory is
  // reused.
  src.Fsample_count = 0;
  Post(sender);
}

int TAudioIO::FillSamples(int n_samples) {
  if (n_samples <= 0) return Fsample_count;
  Grow(Fsample_count + n_samples);
  const int ss = sample_size();
  for (int i = 0; i < Count(); ++i)
    for (int k = 0; k < n_samples; ++k) std::memset(channel(i)->sample(Fsample_count + k), 0, ss);
  Fsample_count += n_samples;
  return Fsample_count;
}

bool TAudioIO::SetConsumedSamples(int nsamples) {
  // Consuming nothing or more than is held is refused and changes nothing.
  if (nsamples <= 0 || nsamples > Fsample_count) return false;
  const int rest = Fsample_count - nsamples;
  const size_t ss = static_cast<size_t>(sample_size());
  if (Fown_buffer) {
    if (planar()) {
      for (int i = 0; i < Count(); ++i)
        std::memmove(channel(i)->sample(0), channel(i)->sample(nsamples), static_cast<size_t>(rest) * ss);
    } else if (Count() > 0) {
      std::memmove(channel(0)->sample(0), channel(0)->sample(nsamples),
                   static_cast<size_t>(rest) * one_sample_bytesize());
    }
  } else {
    // A view does not move the borrowed samples; its pointers advance past the consumed ones
    // instead.
    for (int i = 0; i < Count(); ++i) channel(i)->Fsample_buffer = channel(i)->sample(nsamples);
  }
  Fsample_count = rest;
  return true;
}

void TAudioIO::Post(TPersistent* sender) {
  if (PostData && Fsample_count > 0) PostData(sender, *this);
}

void TAudioIO::Sort(const TChannelCompare& compare) {
  std::vector<int> order(static_cast<size_t>(Count()));
  for (int i = 0; i < Count(); ++i) order[static_cast<size_t>(i)] = i;
  // The sort is stable, so channels of equal weight keep their order among themselves.
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return compare(*channel(a), *channel(b)) < 0; });
  std::vector<TAudioChannelBase*> sorted;
  // The channel pointers are gathered before any index is changed, as channel(i) could name a
  // different channel once the moves begin.
  for (int i : order) sorted.push_back(channel(i));
  BeginUpdate();
  for (int i = 0; i < static_cast<int>(sorted.size()); ++i) sorted[static_cast<size_t>(i)]->SetIndex(i);
  EndUpdate();
  Rebind();
}

void TAudioIO::MCI_Reorder() {
  Sort([](const TAudioChannelBase& a, const TAudioChannelBase& b) {
    return int{a.fdefinition} - int{b.fdefinition};
  });
}

void TAudioIO::AC3_Reorder() {
  Sort([](const TAudioChannelBase& a, const TAudioChannelBase& b) {
    return ReorderWeight(kAc3Order, a.fdefinition) - ReorderWeight(kAc3Order, b.fdefinition);
  });
}

void TAudioIO::OGG_Reorder() {
  Sort([](const TAudioChannelBase& a, const TAudioChannelBase& b) {
    return ReorderWeight(kOggOrder, a.fdefinition) - ReorderWeight(kOggOrder, b.fdefinition);
  });
}

void TAudioIO::Apply_Order(const std::vector<uint8_t>& definitions) {
  // Relabels the channels in place without moving samples or list entries. Surplus channels keep
  // their definitions, and surplus definitions are ignored.
  for (int i = 0; i < Count() && i < static_cast<int>(definitions.size()); ++i) {
    channel(i)->fdefinition = definitions[static_cast<size_t>(i)];
    channel(i)->fname = std::string(ChannelDefinitionName(definitions[static_cast<size_t>(i)]));
  }
  Rebind();
}

// --- TAudioFilterBase

bool TAudioFilterBase::Init(TAudioProcessor& processor) {
  // The filter keeps plain pointers to ports that the processor owns, so it must not use them
  // after the processor is gone.
  Fin_audio = &processor.Audio_In();
  Fout_audio = &processor.Audio_Out();
  return true;
}

std::vector<std::string> TAudioFilterBase::GetParameters() const {
  std::vector<std::string> lines;
  WriteParameterLines(*this, ClassName() + ".", lines);
  return lines;
}

void TAudioFilterBase::SetParameters(const std::vector<std::string>& lines) {
  ReadParameterLines(*this, ClassName() + ".", lines);
}

// --- TAudioProcessor

TAudioProcessor::TAudioProcessor()
    : FAudio_Out(std::make_unique<TAudioIO>(this)), FAudio_In(std::make_unique<TAudioIO>(this)) {
  // Each submission to the input port runs InputData within the same call. The handler captures
  // this, so the processor must stay at its address.
  FAudio_In->PostData = [this](TPersistent* sender, TAudioIO& data) { InputData(sender, data); };
}

TAudioProcessor::~TAudioProcessor() {
  // Runs in the destructor body, while both ports still exist, so the filter can still reach them
  // as it shuts down.
  if (FFilter) FFilter->UnInit();
}

void TAudioProcessor::InputData(TPersistent* sender, TAudioIO& data) {
  // Without a filter the samples are neither forwarded nor consumed.
  if (!FFilter) return;
  if (FFilter->GetByPass())
    FAudio_Out->Submit(this, *FAudio_In);
  else
    FFilter->Filter(this);
}

std::string TAudioProcessor::Getfilter_name() const {
  return FFilter ? FFilter->ClassName() : std::string{};
}

void TAudioProcessor::Setfilter_name(const std::string& value) {
  if (FFilter) FFilter->UnInit();
  // An unknown name leaves no filter, after which Init returns false. A new filter is not
  // connected here, so Init has to be called again after a change of name.
  FFilter = AudioFilterFactory().GetFilter(value);
}

bool TAudioProcessor::Init() {
  return FFilter ? FFilter->Init(*this) : false;
}

bool TAudioProcessor::Set_Input(const TAudioIO* value) {
  if (!value) return false;
  FAudio_In->Assign(*value);
  return true;
}

bool TAudioProcessor::Set_Output(const TAudioIO* value) {
  if (!value) return false;
  FAudio_Out->Assign(*value);
  return true;
}

// --- TAudioFilterFactory

void TAudioFilterFactory::Register(const TClassInfo& filterClass) {
  std::lock_guard g(FLock);
  for (const TClassInfo* c : FClasses)
    if (SameTextAscii(c->Name(), filterClass.Name())) return;
  // Only the address is kept, so the class information must outlive the factory.
  FClasses.push_back(&filterClass);
}

const TClassInfo* TAudioFilterFactory::GetFilterclass(std::string_view name) const {
  std::lock_guard g(FLock);
  for (const TClassInfo* c : FClasses)
    if (SameTextAscii(c->Name(), name)) return c;
  return nullptr;
}

std::unique_ptr<TAudioFilterBase> TAudioFilterFactory::GetFilter(std::string_view name) const {
  // The lookup takes the lock itself and has released it on return, so the object is created
  // without holding it.
  const TClassInfo* c = GetFilterclass(name);
  if (!c) return nullptr;
  std::unique_ptr<TPersistent> obj = c->Create();
  if (auto* filter = dynamic_cast<TAudioFilterBase*>(obj.get())) {
    // Ownership passes to the typed pointer only after the cast has succeeded. An object of a
    // class that is no filter stays with obj and is destroyed on return.
    obj.release();
    return std::unique_ptr<TAudioFilterBase>(filter);
  }
  return nullptr;
}

TAudioFilterFactory& AudioFilterFactory() {
  // Built on the first call, so code that registers classes during static initialisation finds it
  // ready whatever the order of the files.
  static TAudioFilterFactory factory;
  return factory;
}

}  // namespace zel
