#pragma once
// FFmpeg reads our streams: an AVIOContext whose read, write and seek callbacks work on one of
// the system's streams (a file stream, a file cluster read as one stream, a file inside a disc
// image). File names are handed to FFmpeg as "zelutf:" followed by the UTF-8 path; such names,
// and the nested opens FFmpeg's demultiplexers make while reading an input (playlists,
// references), are opened with the system's file stream instead of FFmpeg's file protocol.
//
// Threads: an input and its I/O contexts belong to the thread that reads that input.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "ffmpeg/component_registry.h"
#include "ffmpeg/ffmpeg_headers.h"
#include "ffmpeg/options.h"
#include "ffmpeg/read_thread.h"
#include "foundation/rtl/stream.h"

namespace zel {

constexpr const char* kZelUtfPrefix = "zelutf:";
constexpr int kZelIOBufferSize = 32768;

// An AVIOContext over a stream; owns the stream, the context and its buffer.
class TZelIOContext {
 public:
  // Null when avformat is not loaded or memory runs out.
  static std::unique_ptr<TZelIOContext> Create(std::unique_ptr<TStream> stream, bool write,
                                               int buffer_size = kZelIOBufferSize);
  ~TZelIOContext();
  TZelIOContext(const TZelIOContext&) = delete;
  TZelIOContext& operator=(const TZelIOContext&) = delete;

  AVIOContext* pb() const { return FContext; }
  // While cb answers non-zero, reads fail with AVERROR_EXIT (none set: never). From then on the
  // stream is read on a thread of its own (TReadThread), so that a read that has not returned
  // answers the interrupt all the same. Before the first read.
  void SetInterrupt(const AVIOInterruptCB& cb);
  bool Interrupted() const;

  // The end of what a file holds yet: a reader inside a stretch of kZeroRunEnd zero bytes that
  // it has read through without a packet coming out (a download not yet whole leaves its
  // missing part as zeros; no container pads that much) is answered with the end of the file,
  // when nothing but zeros follows the stretch to the end of the file. A packet served starts
  // the stretch again: zeros that are media (silence, a raw picture of black) come out as
  // packets.
  static constexpr int64_t kZeroRunEnd = int64_t(32) << 20;
  // A stretch with data after it is damage (sectors that could not be read, zero-filled by the
  // copy; pieces missing from a download): the reading goes on where the data begins again, by
  // a seek, whatever the stretch's length, and the demultiplexer finds its way there as past
  // other damage. Where the data begins is found once per stretch with at most kDataLooks
  // blocks of kDataLookSize bytes, led by the file's map of holes where it has one: looks at
  // doubling distances past the stretch, then looks that halve the distance between the last
  // block of zeros and the first of data. The looks are reads like any other (on the read
  // thread, answering the interrupt).
  static constexpr int kDataLooks = 128;
  static constexpr int32_t kDataLookSize = 65536;
  // A packet came out of the reader.
  void PacketServed() {
    FZeroStart = FZeroEnd = -1;
    SeekDirect(false);
  }
  // Where the stretch of zeros that ended the reading begins (bytes), -1 when none did since the
  // reader last moved.
  int64_t ZerosFrom() const { return FZerosFrom; }
  // A stretch of zeros with data after it that the reader has read past: [from, to) in bytes,
  // once per stretch; false when there is none not yet taken.
  bool TakePassedZeros(int64_t& from, int64_t& to);

 private:
  TZelIOContext() = default;
  // FFmpeg's callbacks; opaque is the context.
  static int ReadPacket(void* opaque, uint8_t* buf, int size);
  static int WritePacket(void* opaque, uint8_t* buf, int size);  // FFmpeg 5.1: a non-const buffer
  static int64_t SeekStream(void* opaque, int64_t offset, int whence);
  // The stream once no read runs on it; null when the interrupt answered first.
  TStream* IdleStream();
  // The stream's Read, or AVERROR_EXIT when the interrupt answered first.
  int32_t ReadStream(uint8_t* buf, int32_t size);
  // The first byte other than zero at or past from, -1 when only zeros follow; false when the
  // interrupt answered first. Moves the stream's position.
  bool FindData(int64_t from, int64_t& data);
  // The reader, at `at` inside a stretch judged, goes on at data: FFmpeg's position moves with
  // the stream's, so that its buffer, which holds zeros, stands just before data.
  void JumpTo(int64_t at, int64_t data);
  // FFmpeg seeks by the stream inside a long stretch (see ReadPacket).
  void SeekDirect(bool direct);
  std::unique_ptr<TStream> FStream;     // until an interrupt is set
  std::unique_ptr<TReadThread> FReads;  // from then on
  AVIOContext* FContext = nullptr;
  AVIOInterruptCB FInterrupt{};
  // Bytes: the stretch of zeros searched through since the last packet, [start, end); -1: none.
  int64_t FZeroStart = -1, FZeroEnd = -1;
  // Bytes: the run of zeros read through, packets served or not, [start, end); -1: none.
  int64_t FRunStart = -1, FRunEnd = -1;
  int64_t FZerosFrom = -1;  // bytes: see ZerosFrom
  // Bytes: where the last stretch judged begins (-1: none), with its verdict, and the stretch
  // whose passing over was last told (TakePassedZeros). The reader may come back to a stretch
  // after a seek: it is neither judged nor told twice.
  int64_t FJudgedFrom = -1;
  int64_t FDataAt = -1;     // bytes: where data begins again after it; -1: only zeros follow
  bool FDirectSet = false;  // SeekDirect(true) is in force
  int FDirectWas = 0;       // FFmpeg's direct flag before it
  int64_t FToldFrom = -1;
  int64_t FPassedFrom = -1, FPassedTo = -1;  // bytes: the stretch passed, not yet taken
};

// "zelutf:" + path.
inline std::string zelutf_name(const std::string& path) {
  return kZelUtfPrefix + path;
}
bool is_zelutf_name(const std::string& url);

// The protocol's open: reading opens an existing file, writing opens or creates one without
// cutting it. *error: 0, AVERROR(ENOENT) (-2) when the file is missing or no stream could be
// made, -1 when opening raised.
std::unique_ptr<TStream> open_zelutf_stream(const std::string& url, bool write, int* error);

// Opens an input. ctx may hold a context made by avformat_alloc_context or be null (one is
// made). With a stream, FFmpeg reads it through a 32 KB I/O context; without one, a "zelutf:"
// name is opened with the system's file stream and any other name by FFmpeg. The options given
// become FFmpeg's options dictionary; options_left (when given) receives those nobody took.
// fmt: the input format to use (null: probe). An own input format is opened through its
// demultiplexer (stored with the context, see own_demuxer). Answers FFmpeg's result: 0, or
// -12 (out of memory), -5 (the I/O context could not be made) and the like; on failure *ctx is
// null and everything is freed.
// The input is interruptible, its open and every read after it: a termination request or stop
// (when given, borrowed, set from any thread, outliving the input) ends what FFmpeg waits on or
// loops over at its next read or open of a file, with AVERROR_EXIT; avformat_find_stream_info
// and av_read_frame answer it too. Once the stop has answered, the open and read_input_packet
// fail with AVERROR_EXIT whatever the demultiplexer made of its reads cut short (no index found,
// damage), and a packet cut short is not served.
int avformat_open_input_stream(AVFormatContext** ctx, const std::string& file_name, TInputFormatRef fmt,
                               TFFOptions* options_left, const TFFOptions* options_given,
                               std::unique_ptr<TStream> stream, const std::atomic<bool>* stop = nullptr);
// Closes an input opened by avformat_open_input_stream and frees its I/O contexts.
void avformat_close_input_stream(AVFormatContext** ctx);
// The own demultiplexer serving an input opened with an own input format, else null.
IZelDemuxer* own_demuxer(const AVFormatContext* ctx);
// A video stream whose pixel format the open left unknown learns it from its first picture,
// decoded by FFmpeg's decoder, and its size with it when the headers gave none: what an own
// demultiplexer's headers do not say (MPEG-4 in AVI, H.264 of a disc), and what FFmpeg's stream
// information gave up on within its analysis time (H.264 slide shows in Matroska, whose
// encoder's delay put the first picture after seconds, or minutes, of small sound packets).
// Called after avformat_find_stream_info for FFmpeg's demultiplexers. What is read for that, at
// most kPictureFormatPackets packets and kPictureFormatBytes bytes, is served first by
// read_input_packet, until a seek of the input (own_demuxer's read_seek, seek_input_frame).
// Answers the number of streams whose format was learnt.
constexpr int kPictureFormatPackets = 50000;
constexpr int64_t kPictureFormatBytes = 8 << 20;
int find_picture_formats(AVFormatContext* ctx);
// av_seek_frame for an input of FFmpeg's demultiplexers opened by avformat_open_input_stream:
// the packets read ahead of the reader belong to the place left and are dropped when it moves.
int seek_input_frame(AVFormatContext* ctx, int stream_index, int64_t timestamp, int flags);
// The next packet of an input, whichever demultiplexer serves it.
int read_input_packet(AVFormatContext* ctx, AVPacket* pkt);
// Where the input's reading was ended by a run of zeros (TZelIOContext::kZeroRunEnd), the byte
// the run began at; -1 when it was not.
int64_t input_zeros_from(const AVFormatContext* ctx);
// A run of zeros with data after it that the input's reading has passed over, [from, to) in
// bytes, each once; false when there is none to tell.
bool input_zeros_passed(AVFormatContext* ctx, int64_t& from, int64_t& to);

// The current position of an I/O context.
int64_t avio_tell(AVIOContext* pb);

}  // namespace zel
