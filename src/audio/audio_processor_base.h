#pragma once
// The audio processor framework: a second, self-contained processing model beside the player's
// filter chain. A processor holds an input and an output channel set (TAudioIO) and one filter;
// data submitted to the input goes to the filter, which writes the output and announces it
// through the output's PostData, so processors chain by events. Filters are configured through
// "Class.property=value" lines built from their published properties, and created by class name
// from one locked factory that RegisterAudioProcessorFilters fills at start-up. Nothing in the
// player creates a processor.
//
// Threads: a processor and its channel sets belong to one thread at a time; the factory may be
// asked from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/rtl/collection.h"
#include "foundation/rtl/enum_info.h"
#include "foundation/rtl/persistent.h"

namespace zel {

enum AUDIO_DATA_FORMAT : uint8_t {
  AD_RAWDATA,
  AD_LINEAR08,
  AD_LINEAR16,
  AD_LINEAR24,
  AD_LINEAR32,
  AD_LINEAR32F,
  AD_PCM8S,
  AD_PCM8U,
  AD_PCM16LE,
  AD_PCM24LE,
  AD_PCM32LE,
  AD_PCM16BE,
  AD_PCM24BE,
  AD_PCM32BE,
  AD_PCM32F,
  AD_PCM64F,
  AD_PES,
  AD_SPDIF,
  AD_MPA,
  AD_AC3,
  AD_DTS,
  AD_AAC,
  AD_OGG,
};
ZEL_PUBLISHED_ENUM(AUDIO_DATA_FORMAT, AD_RAWDATA, AD_LINEAR08, AD_LINEAR16, AD_LINEAR24, AD_LINEAR32,
                   AD_LINEAR32F, AD_PCM8S, AD_PCM8U, AD_PCM16LE, AD_PCM24LE, AD_PCM32LE, AD_PCM16BE,
                   AD_PCM24BE, AD_PCM32BE, AD_PCM32F, AD_PCM64F, AD_PES, AD_SPDIF, AD_MPA, AD_AC3, AD_DTS,
                   AD_AAC, AD_OGG)

enum CHANNEL_RELATION : uint8_t { CHR_NONE, CHR_DOLBY, CHR_DOLBY2, CHR_SUMDIFF };
ZEL_PUBLISHED_ENUM(CHANNEL_RELATION, CHR_NONE, CHR_DOLBY, CHR_DOLBY2, CHR_SUMDIFF)

// Channel definitions (positions), 0 .. 30; 0 .. 17, 29 and 30 have the channel bit 2^d.
enum : uint8_t {
  CD_FL = 0,
  CD_FR = 1,
  CD_FC = 2,
  CD_LFE = 3,
  CD_BL = 4,
  CD_BR = 5,
  CD_FLC = 6,
  CD_FRC = 7,
  CD_BC = 8,
  CD_SL = 9,
  CD_SR = 10,
  CD_TC = 11,
  CD_TFL = 12,
  CD_TFC = 13,
  CD_TFR = 14,
  CD_TBL = 15,
  CD_TBC = 16,
  CD_TBR = 17,
  CD_DL = 29,
  CD_DR = 30,
  CHANNEL_DEFINITION_COUNT = 31,
};
// The position's name, empty for 18 .. 28.
std::string_view ChannelDefinitionName(int definition);
// The channel bit, 0 for 18 .. 28 and outside 0 .. 30.
uint32_t ChannelDefinitionBit(int definition);
bool IsPlanarFormat(AUDIO_DATA_FORMAT format);
int FormatSampleSize(AUDIO_DATA_FORMAT format);  // bytes per sample of one channel

class TAudioChannelBase : public TCollectionItem {
  ZEL_PERSISTENT(TAudioChannelBase, TCollectionItem)
  static void Publish(TPublisher<TAudioChannelBase>& p) {
    p.Prop("name", &TAudioChannelBase::fname).Prop("definition", &TAudioChannelBase::fdefinition);
  }

  TAudioChannelBase() = default;
  // Name and definition.
  void Assign(const TPersistent& source) override;

  uint8_t* sample(int index) const { return Fsample_buffer + static_cast<ptrdiff_t>(index) * Fsample_offset; }

  std::string fname;
  uint8_t fdefinition = 0;
  int32_t Fsample_offset = 0;         // bytes from one sample to the next
  uint8_t* Fsample_buffer = nullptr;  // first sample; owned by Fplane or the set's block, or borrowed
  std::vector<uint8_t> Fplane;        // planar and owning: this channel's samples
};

class TAudioIO;
// Raised when data is ready.
using TPostAudioDataEvent = std::function<void(TPersistent* sender, TAudioIO& data)>;

class TAudioIO : public TOwnedCollection {
  ZEL_PERSISTENT(TAudioIO, TOwnedCollection)
  static void Publish(TPublisher<TAudioIO>& p) {
    using T = TAudioIO;
    p.Items<TAudioChannelBase>()
        .Prop("name", &T::fname)
        .Prop("format", &T::Fformat, &T::Setformat, AD_RAWDATA)
        .Prop("sample_rate", &T::Fsample_rate)
        .Prop("relation", &T::Frelation)
        .Prop("own_buffer", &T::Fown_buffer, &T::Setown_buffer);
  }

  explicit TAudioIO(TPersistent* aOwner = nullptr);

  TAudioChannelBase* channel(int index) const { return static_cast<TAudioChannelBase*>(GetItem(index)); }
  // The channel of that definition, or nullptr.
  TAudioChannelBase* channel_def(int definition) const;
  bool have_channel(int definition) const { return channel_def(definition) != nullptr; }
  TAudioChannelBase* AddChannel(uint8_t definition);
  void RemoveChannel(int index);

  bool planar() const { return IsPlanarFormat(Fformat); }
  int sample_size() const { return FormatSampleSize(Fformat); }
  int one_sample_bytesize() const { return sample_size() * Count(); }
  int64_t sample_bytesize() const { return int64_t{one_sample_bytesize()} * Fsample_count; }
  int64_t buffer_bytesize() const { return int64_t{one_sample_bytesize()} * Fbuffer_size; }
  uint32_t mask() const;
  // One channel per set bit 0 .. 30, in bit order, named from the table.
  void Setmask(uint32_t value);
  int front_channel_count() const;
  int side_channel_count() const;
  int back_channel_count() const;
  int lfe_channel_count() const;

  void Setformat(AUDIO_DATA_FORMAT value);
  // Memory for value samples per channel, owned (none and not owning for 0).
  void Setbuffer_size(int32_t value);
  void Setown_buffer(bool value);
  int32_t buffer_size() const { return Fbuffer_size; }
  int32_t sample_count() const { return Fsample_count; }
  void Setsample_count(int32_t value) { Fsample_count = value; }
  // The interleaved block when owning and interleaved, else nullptr.
  uint8_t* interleaved_audio_data() {
    return Finterleaved_audio_data.empty() ? nullptr : Finterleaved_audio_data.data();
  }

  // Channels, name, format, rate, relation, buffer size and sample count; not the data.
  void Assign(const TPersistent& source) override;
  // The channels only.
  void AssignChannelMap(const TAudioIO& src);
  // A filter's output after src: its rate, relation and channels, owned memory for capacity
  // samples (at least one).
  void TakeLayout(const TAudioIO& src, int capacity);

  // Owning: appends n_samples (planar: each channel's n_samples one after another); not owning:
  // views audio_data. Then PostData. Returns n_samples.
  int Submit_buffer(TPersistent* sender, const void* audio_data, int n_samples);
  // Takes src's samples of every channel defined here (copies when owning, views otherwise);
  // src's count becomes 0; then Post.
  void Submit(TPersistent* sender, TAudioIO& src);
  // Appends zero samples; returns the new count.
  int FillSamples(int n_samples);
  // Drops the first nsamples; false (nothing changes) unless 0 < nsamples <= count.
  bool SetConsumedSamples(int nsamples);
  // Raises PostData when set and samples are held.
  void Post(TPersistent* sender);
  // Makes room for at least n samples when owning (keeping what is held).
  void Grow(int n);

  using TChannelCompare = std::function<int(const TAudioChannelBase&, const TAudioChannelBase&)>;
  void Sort(const TChannelCompare& compare);
  void MCI_Reorder();
  void AC3_Reorder();
  void OGG_Reorder();
  void DTS_Reorder() {}
  // Gives the channels these definitions in order.
  void Apply_Order(const std::vector<uint8_t>& definitions);

  TPostAudioDataEvent PostData;

  std::string fname;
  AUDIO_DATA_FORMAT Fformat = AD_RAWDATA;
  int32_t Fsample_rate = 0;  // Hz
  CHANNEL_RELATION Frelation = CHR_NONE;

 protected:
  // Resizes the memory for capacity samples per channel (keeping the data) and rebinds; a set
  // that does not own its memory keeps none.
  virtual void Capacity(int capacity);
  // Channels added, removed or moved: memory resized for the new count, channels rebound.
  void Update(TCollectionItem* item) override;

 private:
  void Rebind();

  std::vector<uint8_t> Finterleaved_audio_data;  // owning and interleaved: buffer_size frames
  int32_t Fbuffer_size = 0;                      // samples per channel
  int32_t Fsample_count = 0;                     // samples per channel held
  bool Fown_buffer = false;
};

class TAudioProcessor;

// The base of the processor's filters. Parameters: "Class.property=value" lines.
class TAudioFilterBase : public TPersistent {
  ZEL_PERSISTENT(TAudioFilterBase, TPersistent)

  TAudioFilterBase() = default;

  virtual bool GetByPass() const { return FBypass; }
  virtual void SetByPass(bool value) { FBypass = value; }
  // Takes the processor's sets; true.
  virtual bool Init(TAudioProcessor& processor);
  virtual void Filter(TPersistent* sender) {}
  virtual void Flush(TPersistent* sender) {}
  virtual void UnInit() {}

  std::vector<std::string> GetParameters() const;
  void SetParameters(const std::vector<std::string>& lines);

 protected:
  TAudioIO* Fin_audio = nullptr;   // borrowed from the processor
  TAudioIO* Fout_audio = nullptr;  // borrowed from the processor
  bool FBypass = true;
};

// The published properties of obj as "prefix.name=value" lines (see the framework's header).
void WriteParameterLines(const TPersistent& obj, const std::string& prefix, std::vector<std::string>& lines);
// Reads them back; a value that is not a number keeps the current one.
void ReadParameterLines(TPersistent& obj, const std::string& prefix, const std::vector<std::string>& lines);

class TAudioProcessor : public TCollectionItem {
  ZEL_PERSISTENT(TAudioProcessor, TCollectionItem)
  static void Publish(TPublisher<TAudioProcessor>& p) {
    using T = TAudioProcessor;
    p.Prop("name", &T::Fname)
        .Prop("filter_name", &T::Getfilter_name, &T::Setfilter_name)
        .Prop("Audio_In", &T::FAudio_In)
        .Prop("Audio_Out", &T::FAudio_Out);
  }

  TAudioProcessor();
  ~TAudioProcessor() override;

  TAudioIO& Audio_In() { return *FAudio_In; }
  TAudioIO& Audio_Out() { return *FAudio_Out; }
  TAudioFilterBase* filter() const { return FFilter.get(); }
  virtual bool Getout_defined_by_in() const { return false; }
  std::string Getfilter_name() const;
  // Replaces the filter by a new one of that class from the factory (none when unknown).
  void Setfilter_name(const std::string& value);
  bool Init();
  bool Set_Input(const TAudioIO* value);
  bool Set_Output(const TAudioIO* value);

  std::string Fname;

 protected:
  virtual void InputData(TPersistent* sender, TAudioIO& data);

 private:
  std::unique_ptr<TAudioIO> FAudio_Out;
  std::unique_ptr<TAudioIO> FAudio_In;
  std::unique_ptr<TAudioFilterBase> FFilter;
};

// The filter classes of the processor framework, by name.
class TAudioFilterFactory {
 public:
  // Adds the class unless one of the same name is present.
  void Register(const TClassInfo& filterClass);
  template <class F>
  void Register() {
    Register(F::StaticClassInfo());
  }
  // Names compared ignoring case.
  bool have_filter(std::string_view name) const { return GetFilterclass(name) != nullptr; }
  std::unique_ptr<TAudioFilterBase> GetFilter(std::string_view name) const;
  const TClassInfo* GetFilterclass(std::string_view name) const;

 private:
  mutable std::mutex FLock;
  std::vector<const TClassInfo*> FClasses;
};

TAudioFilterFactory& AudioFilterFactory();
// Fills the factory with the framework's filters; start-up calls it once, again is harmless.
void RegisterAudioProcessorFilters();

}  // namespace zel
