#pragma once
// The multimedia stream: one elementary stream of what plays (the video, one audio track, one
// subtitle track). It owns its parameter block, the list of FFmpeg streams that feed it (one per
// input file or block of files, so a stream continues across the parts of a media), a decoder
// for each of them, a cache of recent packets that can be sent through the media again, the
// libass track of a text subtitle stream, and the notifiers through which the engine decides,
// packet by packet, whether to keep a copy and whether to decode.
//
// The road of a packet: the media reads a packet from an input file, which has already set
// zerobased_ts to the packet's place on the media's time line, and hands it to process; process
// caches, asks the notifiers, decodes under the lock and updates the block. DECSTAT_DATA says a
// frame is ready in the block. A packet may yield several frames: the others wait in the
// decoder and go out one per decode_queued call; at the end of a file drain gives out the
// delayed ones.
//
// Ownership: cache entries are shared references of FFmpeg's packet data (Tcached_AVpacket), so
// the media's queue of re-inserted packets and the block's cached_pkt stay valid whatever the
// cache drops. The stream is held by shared_ptr (create with std::make_shared).
// Threads: one lock (re-entrant: notification 1 is sent while it is held and may come back into
// the stream) guards the block, the cache and the decoders. The engine's post thread runs
// process, decode_internal, decode_queued and drain; other threads read the block with
// lock_params / unlock_params or read_params. Notifications 5 and 6 are sent before the lock is
// taken; a notifier must not wait for another thread that needs this stream's lock.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ffmpeg/decoder.h"
#include "ffmpeg/options.h"
#include "foundation/ref_storage.h"
#include "foundation/rtl/string_list.h"
#include "media/media_model.h"
#include "media/stream_parameter_block.h"
#include "subtitles/ass_track.h"

namespace zel {

class TMultimediaStream : public IMultimediaStream,
                          public IMultimediaStreamRef,
                          public std::enable_shared_from_this<TMultimediaStream> {
 public:
  explicit TMultimediaStream(const TExtAvStream& aStream);
  explicit TMultimediaStream(AVStream* aStream);
  // A stream described by a block built elsewhere: no FFmpeg stream, no libass track.
  explicit TMultimediaStream(const TPreviewParam& aParams);
  ~TMultimediaStream() override;
  TMultimediaStream(const TMultimediaStream&) = delete;
  TMultimediaStream& operator=(const TMultimediaStream&) = delete;

  TMultimediaStream* GetObject() override { return this; }

  // Passed as the data of notifications 0, 1 and 2.
  int index() const { return Findex; }
  void Setindex(int value) { Findex = value; }
  int last_error();
  int nb_submitted_packets();
  int nb_decoded_frames();
  int cache_count();  // entries in the packet cache

  // Ahead of the play, before an engine takes the stream: gives a packet of st to its decoder
  // (opened on demand) and keeps the frames it yields waiting there, for decode_queued to hand
  // out. When that packet later comes through process in its turn it is counted and cached as
  // any other but not given again; any other packet of the stream coming first (the reading
  // went elsewhere) drops what was decoded ahead, and so do a seek's flush and a stream that is
  // not decoded. False when no decoder takes the packet.
  bool decode_ahead(const AVPacket* pkt, AVStream* st);
  int frames_ahead();   // frames waiting in the decoders
  int packets_ahead();  // packets given ahead that have not come through process yet

  // IMultimediaStream readers.
  int aud_service() override;
  int stream_id() override;
  int stream_index() override;
  IMultimediaFilePtr media() override;
  AVMediaType codec_type() override;
  std::string desc() override;
  bool selected() override;
  int aud_channel_count() override;
  int64_t aud_channel_layout() override;
  int aud_frame_size() override;
  int aud_sample_format() override;
  int aud_sample_rate() override;
  int stt_format() override;
  int stt_height() override;
  int stt_width() override;
  int vid_height() override;
  int vid_pixel_format() override;
  int vid_width() override;
  double vid_aspect_ratio() override;
  bool stream_changed() override;
  bool have_data() override;
  bool discontinuous() override;
  double offset_ts() override;
  AVCodecID codec_id() override;
  std::string language() override;
  std::string language_latin() override;
  std::string language_iso639_1() override;
  std::string language_iso639_2() override;
  intptr_t Tag() override;
  AVStream* av_stream() override;
  int av_stream_count() override;
  TFFOptions options() override;
  const TStringList& metadata() override;
  AVDiscard Discard() override;
  int bitrate() override;
  int profile() override;
  double vid_frame_rate() override;
  bool need_copy() override;
  bool need_decode() override;
  double cache_duration() override;
  double zerobased_ts() override;
  Tass_track* ass_track() override;
  bool seek_pending() override;
  bool output_stream() override;
  IMultimediaStreamListPtr related_streams() override;

  // Writers.
  void Setmedia(const IMultimediaFilePtr& value) override;
  void Setneed_copy(bool value) override;
  void Setneed_decode(bool value) override;
  void Setselected(bool value) override;
  void Setoffset_ts(double value) override;
  void Setcodec_id(AVCodecID value) override;
  void Setlanguage(const std::string& value) override;
  void Setlanguage_latin(const std::string& value) override;
  void Setlanguage_iso639_1(const std::string& value) override;
  void Setlanguage_iso639_2(const std::string& value) override;
  void SetTag(intptr_t value) override;
  void Setdiscontinuous(bool value) override;
  void Setoptions(const TFFOptions* value) override;
  void SetDiscard(AVDiscard value) override;
  void Setcache_duration(double value) override;
  void Setzerobased_ts(double value) override;

  // Feeding FFmpeg streams.
  bool add(const TExtAvStream& entry, AVstreamMatch level) override;
  bool contains(const AVStream* st) override;
  bool contains(const IFFmpegInputFile* file) override;
  bool contains(const TExtAvStream& entry) override;
  bool remove(const AVStream* st) override;
  bool remove(const IFFmpegInputFile* file) override;
  bool remove(const TExtAvStream& entry) override;
  AVstreamMatch match(const TExtAvStream& entry) override;
  AVstreamMatch match() override;
  std::vector<TExtAvStream> av_streams() override;
  void clear() override;

  void lock_params(TPreviewParam*& params) override;
  void unlock_params() override;
  void read_params(TPreviewParam& params) override;
  void notify_seek_request() override;
  bool store_packet(AVStream* st, void* data, int size, double pts) override;

  bool open_decoders() override;
  bool close_decoders() override;
  EDecoderStatus process(const AVPacket* pkt, AVStream* st) override;
  EDecoderStatus protected_decode(const AVPacket* pkt, AVStream* st) override;
  EDecoderStatus decode_internal() override;
  EDecoderStatus decode_queued() override;
  EDecoderStatus drain(AVStream* st) override;
  void flush_decoder(const AVStream* st) override;
  const AVCodecContext* decoder_context(const AVStream* st) override;
  void Setskip_nonref(bool skip) override;

  int cache_send(double from) override;
  int cache_get(const TCachedEnumProc& proc, double from) override;
  void cache_clear() override;

  bool read_metadata(const std::string& key, std::string& value) override;
  TRefStorage& instances() override { return Finstance_storage; }

  bool register_notifier(const IMMStreamOperationNotifyPtr& notifier) override;
  bool revoke_notifier(const IMMStreamOperationNotifyPtr& notifier) override;
  void notify(int operation, intptr_t data, bool& flag) override;

 private:
  // One FFmpeg stream that feeds this stream, with its decoder.
  struct TFeed {
    TExtAvStream ext;
    std::unique_ptr<TDecodeAdapter> decoder;  // opened on demand
  };

  void create_common();
  void create_ass_track(const AVStream* st);
  TFeed* find_feed(const AVStream* st);
  template <class Pred>
  bool remove_first(Pred pred);
  // Makes st the current FFmpeg stream; sends notification 3 when it changed. Answers the flag.
  bool follow(AVStream* st);
  bool open_decoder(TFeed& feed);
  // Hands the frame of one decode step to the block; DECSTAT_DATA counts it.
  EDecoderStatus take_frame(EDecoderStatus status, const AVStream* st, const AVCodecContext* ctx);
  EDecoderStatus decode_subtitle(TFeed& feed, const AVPacket* pkt);
  void drop_cache_entry_front();
  // Whether pkt is the next packet given ahead (then taken off the list); another packet drops
  // what was decoded ahead. Under FCs.
  bool take_sent_ahead(const AVPacket* pkt, const AVStream* st);
  IMultimediaStreamPtr self();

  std::recursive_mutex FCs;  // the parameter and decoding lock
  int Findex = 0;
  // Under a lock of its own, not FCs: the pulse thread asks a stream its media on every pulse,
  // and must not wait while the post thread decodes or processes a picture under FCs.
  mutable std::mutex FMediaLock;
  std::weak_ptr<IMultimediaFile> FMedia;
  std::vector<IMMStreamOperationNotifyPtr> FNotifiers;
  TPreviewParam FPreviewParam;
  bool Fneed_copy = false;
  bool Fneed_decode = true;
  bool FSelected = false;
  double Foffset_ts = 0;               // seconds
  std::unique_ptr<TStringList> FMeta;  // created on first read when not made at creation
  TFFOptions FOptions;
  int Flast_error = 0;
  int Fnb_submit = 0;
  int Fnb_decoded = 0;
  std::vector<TFeed> FAVStreams;
  TExtAvStream FCurrent;
  std::deque<std::shared_ptr<const Tcached_AVpacket>> Fpacket_cache;  // oldest first
  TRefStorage Finstance_storage;
  double Fcache_duration = 0;  // seconds
  double Fzerobased_ts = 0;    // seconds
  std::unique_ptr<Tass_track> Fass_track;
  bool Fplain_text = false;  // the track takes plain-text events (text codecs)
  bool FSeek_pending = false;
  IMultimediaStreamListPtr Frelated_streams;
  AVFrame* FFrame = nullptr;  // decode target, owned
  // The packets given ahead (decode_ahead), oldest first, known by their place and times.
  struct TSentAhead {
    const AVStream* st;
    int64_t pos, dts, pts;
    int size;
  };
  std::deque<TSentAhead> Fsent_ahead;
};

}  // namespace zel
