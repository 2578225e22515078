#pragma once
// The playable media: an ordered list of blocks, each a set of input files played together (a
// video file with its external subtitle or audio files), the blocks played one after another
// (the parts "CD1", "CD2" ... of a film). Its streams form one list in which the streams of later
// blocks continue those of the first. Optional edit sections (keep and cut) restrict playback to
// the kept parts. The engine's post thread pulls frames with decode_packet: every frame a packet
// yields is handed out, one per call, and each file's decoders are drained at its end.
//
// Reading runs ahead of decoding: it stops once the packets read and not yet decoded span
// kReadAheadSeconds or hold kReadAheadBytes (each packet's record counted too; a file whose times
// are damaged is held by the bytes). A stream of pictures or sound that has nothing waiting is
// looked for further, up to kAwaitSeconds past its last packet and further by as much as its
// packets came behind the others since the last seek; one whose decoder holds pictures back for
// reordering, while no more than it holds wait, up to the bytes (its last pictures come out only
// when the file's end drains it, which must then be read in time for them): stills seconds
// apart, a file that puts a picture seconds
// behind the sound of its time, or FFmpeg's transport stream reader, which hands a picture out
// only once the next ones have begun, would otherwise have their picture decoded seconds after
// its time. A stream not met since the seek whose file tells where it starts is looked for up to
// the bytes: Matroska muxers write the sound of a slow encoder's stills as it comes, the first
// pictures up to minutes of sound later. The packets of the pictures and the sound wait
// compressed and are decoded in the order of their times: each stream's own in the order read,
// a stream's turn coming at the time of the picture its next packet hands out (a decoder that
// holds pictures back for reordering hands out the earliest it holds: a still behind B-frames
// comes out only once two later stills went in; decoded sooner, stills seconds apart would fill
// the queue of pictures while the sound ran out), a file's end after all read before it, the
// drain of a decoder whose packets are all decoded at the earliest picture it holds. A subtitle
// packet is decoded as soon as it is read. So a subtitle muxed behind the pictures it covers
// (DVD and transport streams put it up to a second and more behind them) is ready before they
// are due, with few decoded pictures waiting.
//
// Ownership: the media owns its blocks and their files' references; it is held by
// std::shared_ptr (create with std::make_shared) and keeps itself alive while playback is open.
// Threads: the block list's lock (re-entrant) guards the blocks, the current block and the
// section state against the user-interface thread (Add_file, seek, open, close, Clear) while the
// post thread runs decode_packet; the queue of re-inserted packets has its own lock; the playback
// flag, state and outstanding count are atomic.

#include <atomic>
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ffmpeg/records.h"
#include "foundation/ref_storage.h"
#include "foundation/section_collection.h"
#include "foundation/threaded_queue.h"
#include "media/media_model.h"

namespace zel {

// Input files played together; the one lagging behind in time is read next.
class TFFInputFileBlock {
 public:
  std::vector<IFFmpegInputFilePtr> files;
  double duration = 0;   // seconds: the longest of its files
  double seek_diff = 0;  // seconds: the largest of its files
  // Seconds on the block's zero-based line: where its first picture or sample is shown, and
  // where its last one ends (past duration when B-frames show after later decoding times). The
  // next block's first picture or sample follows at that end.
  double lead = 0;
  double end = 0;
  bool lead_known = false;  // a file told its lead (one without an index learns it only by reading)

  // Opens the files not yet open with the list, and gives a file opened before (the probe of a
  // player, handed over) the list; answers how many of its files are open.
  int open(const IMultimediaStreamListPtr& list, int index);
  // Closes every file; answers how many were open.
  int close();
  // The open file not at its end with the lowest packet time (a file not yet read first; on a
  // tie the later file); also refreshes duration and seek_diff. False when every file ended.
  bool select_for_read(IFFmpegInputFilePtr& file);
  // Seeks every open file to position (clamped to the block) with that time offset; true when
  // all succeeded.
  bool perform_seek(double time_offset, double position);
  // Takes lead and end from the open files.
  void note_presentation();
};

class TFFmpegInputFileCluster : public IMultimediaFile,
                                public std::enable_shared_from_this<TFFmpegInputFileCluster> {
 public:
  static constexpr double kReadAheadSeconds = 2.0;             // span of the packets' times
  static constexpr size_t kReadAheadBytes = size_t(16) << 20;  // their data and records
  static constexpr size_t kReadAheadRecordBytes = 256;         // counted for each packet's record
  static constexpr double kAwaitSeconds = 10.0;  // a stream with nothing waiting is looked for this far

  TFFmpegInputFileCluster();
  ~TFFmpegInputFileCluster() override;
  TFFmpegInputFileCluster(const TFFmpegInputFileCluster&) = delete;
  TFFmpegInputFileCluster& operator=(const TFFmpegInputFileCluster&) = delete;

  // Readers.
  TZelSectionCollection& sections() override { return *FSections; }
  IMultimediaStreamListPtr streams() override { return FStreams; }
  double aspect_ratio() override;
  double demux_ts() override { return Fpacket_Ts; }
  double duration() override;
  double frame_rate() override;
  EDecoderStatus state() override { return Fstate; }
  bool unsafe_duration() override { return false; }
  int play_index() override;
  int outstanding_count() override { return Foutstanding_count; }
  bool seek_accurate() override { return Fseek_accurate; }
  TFFOptions options() override { return Foptions; }
  double video_advance() override;

  // Writers.
  void Setoptions(const TFFOptions& value) override { Foptions = value; }
  void Setseek_accurate(bool value) override { Fseek_accurate = value; }
  void Setsections(const TZelSectionCollection& value) override { FSections->Assign(value); }

  int Add_file(const IFFmpegInputFilePtr& file, int play_index) override;
  int Add_file(const std::string& file_name, int play_index) override;
  int Remove_file(const IFFmpegInputFilePtr&) override { return -1; }
  void Clear() override;
  bool open_playback() override;
  bool close_playback() override;
  EDecoderStatus seek(double position) override;
  bool insert_packet(const Tcached_AVpacket& pkt) override;
  EDecoderStatus decode_packet(IMultimediaStreamPtr& stream) override;
  void cache_clear() override;
  int open() override;
  int close() override;
  TRefStorage& instances() override { return Finstance_storage; }
  int inc_outstanding() override { return ++Foutstanding_count; }
  int dec_outstanding() override { return --Foutstanding_count; }
  void stop_reads(bool stopped) override;

  int open_decoders();
  int close_decoders();
  // Before the play, on the thread that opened the media: reads on and gives the packets of
  // video to its decoder as they are read (TMultimediaStream::decode_ahead), until the decoder
  // has a picture ready, max_packets of them were given, the packets read hold max_bytes or the
  // reading bounds are reached. What was read waits in the read-ahead queue, subtitle packets
  // among the others, for the play to take in order. Answers the pictures ready; a decoder that
  // refuses a packet is closed again, and the play decodes as if nothing had been.
  int decode_ahead(const IMultimediaStreamPtr& video, int max_packets, size_t max_bytes);
  int block_count();
  // The packets read and not yet decoded, and their bytes as kReadAheadBytes counts them.
  int read_ahead_count();
  size_t read_ahead_bytes();
  // The decoders a file's end read ahead will drain, not drained yet.
  int drains_waiting();
  // The streams whose reading since the last seek is kept, each weighed at every packet taken.
  int stream_readings();
  // Where block index's zero-based line starts on the media's: each block's first picture or
  // sample follows the end of the block before it.
  double time_ofs(int index);

 private:
  enum class EReadResult { packet, queued, file_ended, none };
  // Playing, a file whose claimed length is doubtful has its true length found meanwhile.
  static void start_length_walk(const IFFmpegInputFilePtr& file);
  // A decoder whose file ended and still gives up delayed frames.
  struct TDrain {
    IMultimediaStreamPtr stream;
    AVStream* st;
  };

  // A packet read from the files, or the end of a file whose decoders are drained once the
  // packets read before it are decoded.
  struct TReadAhead {
    std::unique_ptr<TAVPacket> packet;  // null at a file's end
    AVStream* st = nullptr;             // borrowed from the file
    IMultimediaStreamPtr stream;
    double zerobased_ts = 0;  // the stream's time as reading the packet set it
    double read_ts = 0;       // seconds: the media's reading position after the packet
    std::vector<TDrain> drains;
  };

  EReadResult read_packet(TAVPacket& pkt, AVStream*& st, IMultimediaStreamPtr& stream);
  // The next packet to decode: a re-inserted one, a subtitle packet just read, or the oldest
  // read ahead (after reading on up to the bounds); file_ended after a file's end was passed
  // (its drains are queued), none when the block has nothing left.
  EReadResult next_packet(TAVPacket& pkt, AVStream*& st, IMultimediaStreamPtr& stream);
  // One packet read into the read-ahead queue (queued; also a file's end or a packet of no
  // stream), or, a subtitle packet unless hold_subtitles, handed back in pkt (packet); none once
  // nothing is left to read. Under FPlayListLock.
  EReadResult read_ahead_step(TAVPacket& pkt, AVStream*& st, IMultimediaStreamPtr& stream,
                              bool hold_subtitles);
  bool read_ahead_full() const;  // under FPlayListLock
  void clear_read_ahead();       // under FPlayListLock
  // A stream of pictures or sound with nothing read ahead whose next packet is still looked for.
  bool awaiting_stream() const;  // under FPlayListLock
  // The read-ahead entry to decode next: the oldest of the stream whose turn is earliest, none
  // past a file's end; the oldest entry when times cannot tell. A stream's turn is the time of
  // the picture its next packet hands out. drain: kWholeEntry, or the index of the one drain of
  // the file's end returned whose turn came first. Under FPlayListLock.
  static constexpr size_t kWholeEntry = size_t(-1);
  std::deque<TReadAhead>::iterator next_read_ahead(size_t& drain);
  // Reading of one stream since the last seek: its packets waiting, its last one's time, how
  // far behind the others its packets came, and the times of the pictures its decoder holds back
  // for reordering as the count it holds tells (the latest of those given to it, up to that many).
  struct TStreamReading {
    const IMultimediaStream* stream = nullptr;  // borrowed
    int waiting = 0;
    double last_ts = 0;              // seconds: read_ts of its last packet read
    double lag = 0;                  // seconds: the most a packet of it lay behind the latest read before it
    std::vector<double> held_times;  // seconds on the media's time line
  };
  TStreamReading& reading_of(const IMultimediaStream* stream);  // under FPlayListLock
  // The stream's reading when it was read since the last seek, else null. Under FPlayListLock.
  TStreamReading* find_reading(const IMultimediaStream* stream);
  const TStreamReading* find_reading(const IMultimediaStream* stream) const {
    return const_cast<TFFmpegInputFileCluster*>(this)->find_reading(stream);
  }
  // The time of the picture handed out once the packets that show at next (in the order read)
  // are given to a decoder that holds held pictures back: a stream's turn to decode. earliest:
  // the earliest of all its packets waiting, the answer when next are too few to tell.
  static double reorder_turn(TStreamReading& reading, int held, const std::vector<double>& next,
                             double earliest);
  // A frame waiting in some decoder, or one a drained decoder gives up.
  bool next_queued(IMultimediaStreamPtr& stream);
  // Queues the end of the file (just read to its end) for the decoders of its video and sound to
  // be drained; false when it has none.
  bool queue_drains(const IFFmpegInputFilePtr& file);
  // Whether a decoded frame is handed out; false passes it over. May move to the next keep
  // section or end the media (*end).
  bool keep_frame(const IMultimediaStreamPtr& stream, bool& end);
  // A picture before an accurate seek's target that is still shown there (its while reaches
  // past the target, as a slide show's still does) is shown from the target for the rest of its
  // while; true when it was so moved. Under FPlayListLock.
  bool show_from_target(const IMultimediaStreamPtr& stream);

  std::recursive_mutex FPlayListLock;
  std::vector<std::unique_ptr<TFFInputFileBlock>> FPlayList;  // owned, in play order
  // Every file of FPlayList again, for stop_reads: a read holds FPlayListLock as long as it takes.
  std::mutex FReadersLock;
  std::vector<IFFmpegInputFilePtr> FReaders;  // under FReadersLock
  IMultimediaStreamListPtr FStreams;
  TFFOptions Foptions;  // given to every file added by name
  std::unique_ptr<TZelSectionCollection> FSections;
  int FFiles_opened = 0;
  std::atomic<int> Fplayback_opened{0};
  std::atomic<EDecoderStatus> Fstate{DECSTAT_CLOSED};
  std::atomic<int> Foutstanding_count{0};
  TThreadedQueueNoWait<Tcached_AVpacket> FPostQueue;  // re-inserted packets, read first
  TRefStorage Finstance_storage;
  int Fcurrent_Block = -1;   // index into FPlayList, -1: none
  double Fpacket_Ts = 0;     // seconds: packet_ts of the last packet read from a file
  double Fseek_request = 0;  // seconds on the media's time line
  bool Fseek_accurate = true;
  TZelSection* FCurrentSection = nullptr;  // borrowed from FSections
  ESectionState FSectionState = SS_ENTERING;
  std::shared_ptr<IMultimediaFile> FSelf;  // while playback is open
  std::vector<TDrain> FDrains;
  std::deque<TReadAhead> FReadAhead;                             // oldest first; under FPlayListLock
  size_t FReadAheadBytes = 0;                                    // under FPlayListLock
  std::vector<TStreamReading> FStreamReading;                    // under FPlayListLock
  double FReadStart = std::numeric_limits<double>::quiet_NaN();  // seconds: read_ts of the first packet read
                                                                 // since the last seek
  double FReadFront = std::numeric_limits<double>::quiet_NaN();  // seconds: the latest read_ts since it
  bool FReadEnded = false;                                       // the current block has nothing left to read
  std::vector<std::unique_ptr<TAVPacket>> FSparePackets;         // records of packets decoded, reused
  std::vector<std::pair<IMultimediaStreamPtr, double>> FTimesBeforeRead;  // reused
  // Made at the first read: a media made before FFmpeg was loaded gets its packet once it is.
  std::unique_ptr<TAVPacket> FPacket;
};

}  // namespace zel
