#pragma once
// The media model: the interfaces through which the playback engine and the player reach a
// playable media (IMultimediaFile), its list of streams (IMultimediaStreamList), one elementary
// stream (IMultimediaStream) and one demultiplexed input file (IFFmpegInputFile); the two
// interfaces the engine implements to take part in stream operations (IMMStreamOperationNotify,
// IPreviewPostBox); the progress interface of a full file scan (ISectionParseNotify); and the
// records and enumerations that cross all of them.
//
// Ownership: media objects are reference counted. They are held by std::shared_ptr and live
// while any holder keeps one; asking an object for another interface is a dynamic_cast. The
// stream, the stream list and the input file also implement a "Ref" twin that gives back the
// implementing object. A stream keeps its media weakly, so a media and its streams do not keep
// each other alive.
// Threads: the interfaces carry no locking of their own; each implementation says which locks it
// takes. Reference counts are atomic, so interfaces pass between the user-interface thread and
// the engine's post thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ffmpeg/component_registry.h"
#include "ffmpeg/constants.h"
#include "ffmpeg/decoder.h"
#include "ffmpeg/ffmpeg_headers.h"
#include "ffmpeg/options.h"

namespace zel {

class IMultimediaStream;
class IMultimediaStreamList;
class IMultimediaFile;
class IFFmpegInputFile;
class IMMStreamOperationNotify;
class IPreviewPostBox;
class ISectionParseNotify;
class TMultimediaStream;
class TMultimediaStreamList;
class TFFmpegInputFile;
class TMonotonizer;
class TMonotonicSection;
class TFileCluster;
class TZelSectionCollection;
class TRefStorage;
class TStringList;
class Tass_track;
class TZelPictureBase;
class TAudioSampleBase;
struct TPreviewParam;

using IMultimediaStreamPtr = std::shared_ptr<IMultimediaStream>;
using IMultimediaStreamListPtr = std::shared_ptr<IMultimediaStreamList>;
using IMultimediaFilePtr = std::shared_ptr<IMultimediaFile>;
using IFFmpegInputFilePtr = std::shared_ptr<IFFmpegInputFile>;
using IMMStreamOperationNotifyPtr = std::shared_ptr<IMMStreamOperationNotify>;

// EDecoderStatus, the result of every decode step, is the decode adapter's (ffmpeg/decoder.h).

// Why playback stopped.
enum EStopReason { STOP_UNKNOWN, STOP_END, STOP_STOPPED, STOP_ERROR };

// How a stream list keeps its selection.
enum EAutoSelectMode {
  AUTOSELECT_NONE,
  AUTOSELECT_ALL,
  AUTOSELECT_PLAYBACK,
  AUTOSELECT_PLAYBACK_NOSTT,
  AUTOSELECT_PLAYBACK_AUDIO,
};

// Output channel layout asked of the engine.
enum EAudioChannelMode { ACM_SOURCE, ACM_MONO, ACM_STEREO, ACM_6CH, ACM_8CH, ACM_AC3 };

// Output sample format asked of the engine.
enum EAudioFormat { AF_PCM16, AF_FLT32 };

// Where a media made of files stands relative to its current keep section.
enum ESectionState { SS_ENTERING, SS_INSIDE, SS_EXITING };

// Codes of IMMStreamOperationNotify::notify_stream_operation.
enum EStreamOperation : int {
  STREAMOP_ATTACHED = 0,       // data: the stream's index; flag True, not read
  STREAMOP_SELECTED = 1,       // data: the stream's index; flag: the new value, may be changed
  STREAMOP_DETACHED = 2,       // data: the stream's index; flag False, not read
  STREAMOP_FEED_CHANGED = 3,   // data: the new AVStream; flag True, answered by store_packet
  STREAMOP_KEEP_COPY = 5,      // data: 0; flag: cache the packet
  STREAMOP_DECODE_PACKET = 6,  // data: 0; flag: decode the packet
};

// An FFmpeg stream with the input file that owns it (null for a stream no input file owns).
struct TExtAvStream {
  IFFmpegInputFilePtr owner;  // counted
  AVStream* St = nullptr;     // borrowed from the owner's format context

  bool operator==(const TExtAvStream& o) const { return owner == o.owner && St == o.St; }
  bool operator!=(const TExtAvStream& o) const { return !(*this == o); }
};

// A packet kept in a stream's cache, or waiting in a media's queue of re-inserted packets. The
// packet is one reference of FFmpeg's reference-counted packet data: every copy of the record
// takes its own reference, so dropping the cache entry never frees the data a queued copy still
// reads.
struct Tcached_AVpacket {
  AVPacket* av_pkt = nullptr;      // owned reference; null for an empty record
  AVStream* stream_ref = nullptr;  // the FFmpeg stream the packet belongs to, borrowed
  double timestamp = 0;            // the stream's zero-based time when cached, seconds
  int64_t cache_pos = 0;           // never set

  Tcached_AVpacket() = default;
  // A reference of src (its data is made reference counted first when it is not), marked as
  // coming from a cache.
  Tcached_AVpacket(const AVPacket& src, AVStream* stream, double ts);
  ~Tcached_AVpacket();
  Tcached_AVpacket(const Tcached_AVpacket& o);
  Tcached_AVpacket& operator=(const Tcached_AVpacket& o);
  Tcached_AVpacket(Tcached_AVpacket&& o) noexcept;
  Tcached_AVpacket& operator=(Tcached_AVpacket&& o) noexcept;

  // Whether a packet handed to a stream came out of a stream cache (so it is not cached again).
  static bool is_from_cache(const AVPacket& pkt);
};

using IMultiMediaStreamSelection = std::vector<IMultimediaStreamPtr>;

// Event types.
using TStreamNotifyEvent = std::function<void(void* Sender, const IMultimediaStreamPtr& Stream)>;
using TMediaNotifyEvent = std::function<void(void* Sender, const IMultimediaFilePtr& Media)>;
// The engine's picture and sample processing hooks.
using TVideoProcessEvent = std::function<void(const IMultimediaStreamPtr& Sender, const TZelPictureBase& src,
                                              TZelPictureBase& dst, bool& render_time)>;
using TAudioProcessEvent = std::function<void(const IMultimediaStreamPtr& Sender, const TAudioSampleBase* Src,
                                              TAudioSampleBase*& Dst, bool& render_time)>;
// Offered each cache entry; leaving remove True deletes the entry from the cache.
using TCachedEnumProc = std::function<void(const Tcached_AVpacket& pkt, bool& remove)>;
// Given each FFmpeg stream of an enumeration.
using TAvStreamEnumProc = std::function<void(const TExtAvStream& entry)>;

// Takes part in a stream's life: asked about every packet, told about selection and attachment.
class IMMStreamOperationNotify {
 public:
  virtual ~IMMStreamOperationNotify() = default;
  // operation: an EStreamOperation code; several notifiers are called in registration order,
  // each seeing the flag as the previous one left it.
  virtual void notify_stream_operation(const IMultimediaStreamPtr& stream, int operation, intptr_t data,
                                       bool& flag) = 0;
};

// One elementary stream: the video, one audio track, one subtitle track.
class IMultimediaStream {
 public:
  virtual ~IMultimediaStream() = default;

  // Readers.
  virtual int aud_service() = 0;
  virtual int stream_id() = 0;     // the FFmpeg stream id
  virtual int stream_index() = 0;  // the FFmpeg stream index
  virtual IMultimediaFilePtr media() = 0;
  virtual AVMediaType codec_type() = 0;
  virtual std::string desc() = 0;
  virtual bool selected() = 0;
  virtual int aud_channel_count() = 0;
  virtual int64_t aud_channel_layout() = 0;
  virtual int aud_frame_size() = 0;
  virtual int aud_sample_format() = 0;  // FFmpeg's numbering; -1 for other kinds
  virtual int aud_sample_rate() = 0;
  virtual int stt_format() = 0;
  virtual int stt_height() = 0;
  virtual int stt_width() = 0;
  virtual int vid_height() = 0;
  virtual int vid_pixel_format() = 0;  // FFmpeg's numbering; -1 for other kinds
  virtual int vid_width() = 0;
  virtual double vid_aspect_ratio() = 0;
  virtual bool stream_changed() = 0;
  virtual bool have_data() = 0;
  virtual bool discontinuous() = 0;
  virtual double offset_ts() = 0;  // seconds
  virtual AVCodecID codec_id() = 0;
  virtual std::string language() = 0;
  virtual std::string language_latin() = 0;
  virtual std::string language_iso639_1() = 0;
  virtual std::string language_iso639_2() = 0;
  virtual intptr_t Tag() = 0;
  virtual AVStream* av_stream() = 0;  // the FFmpeg stream of the latest packet
  virtual int av_stream_count() = 0;
  virtual TFFOptions options() = 0;  // name=value lines for the decoders
  virtual const TStringList& metadata() = 0;
  virtual AVDiscard Discard() = 0;
  virtual int bitrate() = 0;
  virtual int profile() = 0;
  virtual double vid_frame_rate() = 0;
  virtual bool need_copy() = 0;
  virtual bool need_decode() = 0;
  virtual double cache_duration() = 0;  // seconds
  virtual double zerobased_ts() = 0;    // seconds on the media's zero-based time line
  virtual Tass_track* ass_track() = 0;  // owned by the stream; null but for text subtitles
  virtual bool seek_pending() = 0;
  virtual bool output_stream() = 0;
  virtual IMultimediaStreamListPtr related_streams() = 0;

  // Writers.
  virtual void Setmedia(const IMultimediaFilePtr& value) = 0;
  virtual void Setneed_copy(bool value) = 0;
  virtual void Setneed_decode(bool value) = 0;
  virtual void Setselected(bool value) = 0;
  virtual void Setoffset_ts(double value) = 0;
  virtual void Setcodec_id(AVCodecID value) = 0;
  virtual void Setlanguage(const std::string& value) = 0;
  virtual void Setlanguage_latin(const std::string& value) = 0;
  virtual void Setlanguage_iso639_1(const std::string& value) = 0;
  virtual void Setlanguage_iso639_2(const std::string& value) = 0;
  virtual void SetTag(intptr_t value) = 0;
  virtual void Setdiscontinuous(bool value) = 0;
  virtual void Setoptions(const TFFOptions* value) = 0;  // null clears
  virtual void SetDiscard(AVDiscard value) = 0;
  virtual void Setcache_duration(double value) = 0;
  virtual void Setzerobased_ts(double value) = 0;

  // The FFmpeg streams that feed this stream.
  virtual bool add(const TExtAvStream& entry, AVstreamMatch level) = 0;
  virtual bool contains(const AVStream* st) = 0;
  virtual bool contains(const IFFmpegInputFile* file) = 0;
  virtual bool contains(const TExtAvStream& entry) = 0;
  virtual bool remove(const AVStream* st) = 0;
  virtual bool remove(const IFFmpegInputFile* file) = 0;
  virtual bool remove(const TExtAvStream& entry) = 0;
  virtual AVstreamMatch match(const TExtAvStream& entry) = 0;
  virtual AVstreamMatch match() = 0;
  virtual std::vector<TExtAvStream> av_streams() = 0;  // a snapshot, in order
  virtual void clear() = 0;

  // The parameter block: lock_params enters the stream's lock and gives the block, which stays
  // valid until unlock_params; read_params copies it under the lock.
  virtual void lock_params(TPreviewParam*& params) = 0;
  virtual void unlock_params() = 0;
  virtual void read_params(TPreviewParam& params) = 0;
  virtual void notify_seek_request() = 0;
  // A frame that did not come out of a decoder here (data: an AVFrame for video and audio, a
  // TAVSubtitle for subtitles, bytes for data streams). Answers the flag of notification 3.
  virtual bool store_packet(AVStream* st, void* data, int size, double pts) = 0;

  // Decoding.
  virtual bool open_decoders() = 0;
  virtual bool close_decoders() = 0;
  virtual EDecoderStatus process(const AVPacket* pkt, AVStream* st) = 0;
  virtual EDecoderStatus protected_decode(const AVPacket* pkt, AVStream* st) = 0;
  virtual EDecoderStatus decode_internal() = 0;
  // The next frame that an earlier packet left in the decoders (one per call; queued frames go
  // out before the next packet is read): DECSTAT_DATA, or DECSTAT_READY when none waits.
  virtual EDecoderStatus decode_queued() = 0;
  // At the end of st's file: the decoder of st gives up its delayed frames, one per call, then
  // DECSTAT_END. It then takes no packet until flushed.
  virtual EDecoderStatus drain(AVStream* st) = 0;
  // After a seek: drops what the decoder of st (every decoder for null) holds.
  virtual void flush_decoder(const AVStream* st) = 0;
  // The open decoder context of st, null when its decoder is not open.
  virtual const AVCodecContext* decoder_context(const AVStream* st) = 0;
  // Pictures that no other picture refers to are not decoded from the next packet on (true),
  // or are again (false): for the stretch before an accurate seek's target, never shown.
  virtual void Setskip_nonref(bool skip) = 0;

  // The packet cache.
  virtual int cache_send(double from) = 0;
  virtual int cache_get(const TCachedEnumProc& proc, double from) = 0;
  virtual void cache_clear() = 0;

  virtual bool read_metadata(const std::string& key, std::string& value) = 0;
  // Objects attached to the stream by class.
  virtual TRefStorage& instances() = 0;

  // Notifiers.
  virtual bool register_notifier(const IMMStreamOperationNotifyPtr& notifier) = 0;
  virtual bool revoke_notifier(const IMMStreamOperationNotifyPtr& notifier) = 0;
  virtual void notify(int operation, intptr_t data, bool& flag) = 0;
};

class IMultimediaStreamRef {
 public:
  virtual ~IMultimediaStreamRef() = default;
  virtual TMultimediaStream* GetObject() = 0;
};

// The streams of a media, or the streams an engine plays. "kind" is a codec type (-1: any).
class IMultimediaStreamList {
 public:
  virtual ~IMultimediaStreamList() = default;
  virtual int getcount_by_type(AVMediaType kind) = 0;
  virtual IMultimediaStreamPtr getstream_by_type(AVMediaType kind, int n) = 0;
  virtual IMultimediaStreamPtr Getstream_by_index(int index) = 0;
  virtual IMultimediaStreamPtr Getstream_by_avstream(const AVStream* st) = 0;
  virtual IMultimediaStreamPtr GetSelected(AVMediaType kind) = 0;
  virtual void SetSelected(AVMediaType kind, const IMultimediaStreamPtr& stream) = 0;
  virtual EAutoSelectMode autoselect_mode() = 0;
  virtual void Setautoselect_mode(EAutoSelectMode value) = 0;
  virtual int Count() = 0;
  virtual std::vector<IMultimediaStreamPtr> items() = 0;  // a snapshot, in order
  virtual int register_streamop_notifier(const IMMStreamOperationNotifyPtr& notifier) = 0;
  virtual int revoke_streamop_notifier(const IMMStreamOperationNotifyPtr& notifier) = 0;
  virtual void Clear() = 0;
  virtual int enum_avstream(const TAvStreamEnumProc& proc, int kind) = 0;
  virtual bool find_stream(intptr_t tag, IMultimediaStreamPtr& stream) = 0;
  virtual bool find_stream(const TExtAvStream& entry, IMultimediaStreamPtr& stream) = 0;
  virtual bool find_stream(const AVStream* st, IMultimediaStreamPtr& stream) = 0;
  virtual bool find_stream(const IMultimediaStreamPtr& stream, int& index) = 0;
  virtual bool FindOrAdd_stream(const IMultimediaStreamPtr& stream) = 0;
  virtual bool FindOrAdd_stream(AVStream* st, IMultimediaStreamPtr& stream) = 0;
  virtual bool FindOrAdd_stream(const TExtAvStream& entry, IMultimediaStreamPtr& stream) = 0;
  virtual bool FollowOrAdd_stream(const TExtAvStream& entry, AVstreamMatch level, int count,
                                  IMultimediaStreamPtr& stream) = 0;
  virtual void find_Matching(const TExtAvStream& entry, IMultiMediaStreamSelection& selection) = 0;
  virtual void Add_stream(const TPreviewParam& params, IMultimediaStreamPtr& stream) = 0;
  virtual int Add_stream(const IMultimediaStreamPtr& stream) = 0;
  virtual bool Remove_stream(int index) = 0;
  virtual int Remove_stream(const AVStream* st) = 0;
  virtual int Remove_stream(const IMultimediaStreamPtr& stream) = 0;
};

class IMultimediaStreamListRef : public IMultimediaStreamList {
 public:
  virtual TMultimediaStreamList* GetObject() = 0;
};

// One demultiplexed input: a file, or files read as one byte stream.
class IFFmpegInputFile {
 public:
  virtual ~IFFmpegInputFile() = default;

  // Readers.
  virtual std::string filename() = 0;
  virtual std::vector<std::string> AVstream_override() = 0;  // name=value lines
  virtual TFileCluster& cluster() = 0;
  virtual int play_index() = 0;
  virtual TInputFormatRef AVcontainer() = 0;  // own or FFmpeg's
  virtual AVFormatContext* AVcontext() = 0;
  virtual bool eof_reached() = 0;
  virtual int last_error() = 0;
  virtual bool opened() = 0;
  virtual double duration() = 0;  // seconds
  virtual double first_ts() = 0;  // seconds
  // Seconds on the file's zero-based line: where its first picture or sample is shown (after the
  // decoding lead of B-frames), and where the last one read so far ends. NaN when not known (a
  // file of neither, or one without an index, whose first decoding time only its reading finds).
  virtual double presentation_lead() = 0;
  virtual double presentation_end() = 0;
  virtual TMonotonizer& monotonizer() = 0;
  virtual double offset_ts() = 0;  // seconds
  virtual TFFOptions options() = 0;
  virtual double packet_ts() = 0;  // seconds
  virtual double seek_diff() = 0;  // seconds

  // Writers.
  virtual void Setduration(double value) = 0;
  virtual void Setoffset_ts(double value) = 0;
  virtual void Setoptions(const TFFOptions& value) = 0;
  virtual void SetAVstream_override(const std::vector<std::string>& value) = 0;
  virtual void Setcluster(const TFileCluster& value) = 0;
  virtual void Setfilename(const std::string& value) = 0;

  // Operations.
  virtual bool avstream_readfield(const std::string& key, std::string& value) = 0;
  virtual bool avstream_writefield(const std::string& key, const std::string& value) = 0;
  virtual bool read_meta(const std::string& key, std::string& value) = 0;
  virtual void Register_streamlist(const IMultimediaStreamListPtr& list) = 0;
  virtual TRefStorage& instances() = 0;
  virtual bool load_sections(const std::string& file_name) = 0;
  virtual bool save_sections(const std::string& file_name) = 0;
  virtual TInputFormatRef find_input_format() = 0;
  virtual bool open(int play_index, TInputFormatRef format) = 0;  // none: probed
  virtual bool close() = 0;
  virtual int enum_avstream(const TAvStreamEnumProc& proc, int kind) = 0;
  virtual std::vector<AVStream*> av_streams() = 0;
  virtual bool parse_sections(ISectionParseNotify* notify) = 0;
  virtual bool read_packet(AVPacket* pkt, AVStream*& st, double time_offset,
                           IMultimediaStreamPtr& stream) = 0;
  virtual bool seek(double time_offset, double position) = 0;
  // Ends the read under way and every read after it at once (a read may take minutes: a
  // missing stretch of a file searched through), or lets reads run again. Any thread.
  virtual void stop_reads(bool stopped) = 0;
};

class IFFmpegInputFileRef {
 public:
  virtual ~IFFmpegInputFileRef() = default;
  virtual TFFmpegInputFile* GetObject() = 0;
};

// A playable media: blocks of input files played one after another.
class IMultimediaFile {
 public:
  virtual ~IMultimediaFile() = default;

  // Readers.
  virtual TZelSectionCollection& sections() = 0;
  virtual IMultimediaStreamListPtr streams() = 0;
  virtual double aspect_ratio() = 0;
  virtual double demux_ts() = 0;
  virtual double duration() = 0;
  virtual double frame_rate() = 0;
  virtual EDecoderStatus state() = 0;
  virtual bool unsafe_duration() = 0;
  virtual int play_index() = 0;
  virtual int outstanding_count() = 0;
  virtual bool seek_accurate() = 0;
  virtual TFFOptions options() = 0;
  virtual double video_advance() = 0;

  // Writers.
  virtual void Setoptions(const TFFOptions& value) = 0;
  virtual void Setseek_accurate(bool value) = 0;
  virtual void Setsections(const TZelSectionCollection& value) = 0;

  // Operations.
  virtual int Add_file(const IFFmpegInputFilePtr& file, int play_index) = 0;
  virtual int Add_file(const std::string& file_name, int play_index) = 0;
  virtual int Remove_file(const IFFmpegInputFilePtr& file) = 0;
  virtual void Clear() = 0;
  virtual bool open_playback() = 0;
  virtual bool close_playback() = 0;
  virtual EDecoderStatus seek(double position) = 0;
  // Queues a copy of the record (its own reference of the packet) ahead of the input files.
  virtual bool insert_packet(const Tcached_AVpacket& pkt) = 0;
  virtual EDecoderStatus decode_packet(IMultimediaStreamPtr& stream) = 0;
  virtual void cache_clear() = 0;
  virtual int open() = 0;
  virtual int close() = 0;
  virtual TRefStorage& instances() = 0;
  virtual int inc_outstanding() = 0;
  virtual int dec_outstanding() = 0;
  // Ends the reads of every file of it, the one under way too, or lets them run again (see
  // IFFmpegInputFile::stop_reads). Any thread, at once: never behind the lock that a read holds.
  virtual void stop_reads(bool stopped) = 0;
};

// Implemented for the preview window (engine/preview_post_box.h); its playback engine
// specifies the behaviour.
class IPreviewPostBox {
 public:
  virtual ~IPreviewPostBox() = default;
  virtual IMultimediaStreamListPtr streams() = 0;
  virtual bool Enabled() = 0;
  virtual void SetEnabled(bool value) = 0;
  virtual bool GetSeekEnabled() = 0;
  virtual void SetSeekEnabled(bool flag) = 0;
  virtual void SetPlayPosition(double value) = 0;
  virtual void SetPlayDuration(double value) = 0;
  virtual double PlayPosition() = 0;
  virtual double PlayDuration() = 0;
  virtual bool CanSeek() = 0;
  virtual void SetPlayOffset(double value) = 0;
  virtual double PlayOffset() = 0;
  virtual void SetAudioChannelMode(EAudioChannelMode value) = 0;
  virtual EAudioChannelMode AudioChannelMode() = 0;
  virtual bool real_time() = 0;
  virtual void Setreal_time(bool value) = 0;
  virtual bool Accept(AVStream* av_stream, IMultimediaStreamPtr& stream) = 0;
  virtual bool Accept(const IMultimediaStreamPtr& stream) = 0;
  virtual bool Post(const IMultimediaStreamPtr& stream, bool Force) = 0;
  // Stores one packet in the window's stream of av_stream (pts in seconds), then posts it.
  virtual bool Post(AVStream* av_stream, void* data, IMultimediaStreamPtr& stream, bool Force, int data_size,
                    double Pts) = 0;
  // Posts a unit decoded elsewhere: PP goes into the window's stream of its kind.
  virtual bool post_static(const TPreviewParam& PP, IMultimediaStreamPtr& stream) = 0;
  virtual void Flush(bool FlushSubtitleBuffer) = 0;
  virtual bool Start(bool Seek_reset) = 0;
  virtual bool Stop_Immediate() = 0;
  virtual void reset_streams() = 0;
};

// Progress of a full scan of an input file, called on the scanning thread.
class ISectionParseNotify {
 public:
  virtual ~ISectionParseNotify() = default;
  // After every packet; setting cancel ends the scan.
  virtual void parse_progress(IFFmpegInputFile& file, bool& cancel, double packet_ts, double duration,
                              int64_t position, int64_t size) = 0;
  // When the current section has just received its first timestamp.
  virtual void parse_new_section(IFFmpegInputFile& file, TMonotonizer& monotonizer,
                                 TMonotonicSection& section) = 0;
  // Once at the end; completed decides whether the sections file is written.
  virtual void parse_done(IFFmpegInputFile& file, TMonotonizer& monotonizer, bool& completed) = 0;
};

}  // namespace zel
