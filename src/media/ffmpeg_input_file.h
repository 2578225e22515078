#pragma once
// One demultiplexed input: a file, or files read as one byte stream (a file cluster), opened
// with the input format our probe chose (an own demultiplexer or one of FFmpeg's; either way the
// cluster's read stream is the I/O). It binds each FFmpeg stream of the file to a stream of the
// media's stream list, reads packets and moves their timestamps onto the media's zero-based time
// line through its monotonic section map, seeks, hands attached fonts to libass, and loads,
// builds and saves the sections file ("<file>.zelmsl" beside the first file, else in the zelmsl
// folder of the common application data).
//
// Ownership: the file owns its cluster, format context and section map; it is held by
// std::shared_ptr (create with std::make_shared), streams and media keep counted references.
// Threads: one thread reads a file at a time (the engine's post thread, or a full scan); bound
// streams are updated under their own locks.

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ref_storage.h"
#include "media/length_walk.h"
#include "media/media_model.h"
#include "media/monotonizer.h"
#include "streams/file_cluster.h"

namespace zel {

class TFFmpegInputFile : public IFFmpegInputFile,
                         public IFFmpegInputFileRef,
                         public std::enable_shared_from_this<TFFmpegInputFile> {
 public:
  TFFmpegInputFile();
  ~TFFmpegInputFile() override;
  TFFmpegInputFile(const TFFmpegInputFile&) = delete;
  TFFmpegInputFile& operator=(const TFFmpegInputFile&) = delete;

  TFFmpegInputFile* GetObject() override { return this; }

  // Readers.
  std::string filename() override;
  std::vector<std::string> AVstream_override() override { return FAVstream_Override; }
  TFileCluster& cluster() override { return *FCluster; }
  int play_index() override { return FPlay_index; }
  TInputFormatRef AVcontainer() override { return FContainer; }
  AVFormatContext* AVcontext() override { return Finput_context; }
  bool eof_reached() override { return Feof_reached; }
  int last_error() override { return Flast_error; }
  bool opened() override { return Fopened; }
  double duration() override { return FMonotonizer.ts_duration(); }
  double first_ts() override { return FMonotonizer.start_ts(); }
  double presentation_lead() override { return Fpresentation_lead; }
  double presentation_end() override { return Fpresentation_end; }
  TMonotonizer& monotonizer() override { return FMonotonizer; }
  double offset_ts() override { return Foffset_ts; }
  TFFOptions options() override { return FOptions; }
  double packet_ts() override { return Fpacket_ts; }
  double seek_diff() override { return Fseek_diff; }

  // Writers.
  void Setduration(double value) override { FMonotonizer.Setts_duration(value); }
  void Setoffset_ts(double value) override { Foffset_ts = value; }
  void Setoptions(const TFFOptions& value) override { FOptions = value; }
  void SetAVstream_override(const std::vector<std::string>& value) override { FAVstream_Override = value; }
  void Setcluster(const TFileCluster& value) override;
  // While closed: the cluster is rebuilt from this first file.
  void Setfilename(const std::string& value) override;
  // While closed only.
  void Setplay_index(int value);
  // The flag that, once set (from any thread), ends an open under way, and any read of the file
  // after it, as a termination request does: one the opener shares (the open ahead, which drops
  // the open by it), given before the open. Null: the file's own.
  void Setopen_stop(std::shared_ptr<std::atomic<bool>> value) {
    if (value) Fstop = std::move(value);
  }
  // The same flag, set and cleared by the playback that took the file.
  void stop_reads(bool stopped) override { Fstop->store(stopped); }

  bool avstream_readfield(const std::string& key, std::string& value) override;
  bool avstream_writefield(const std::string& key, const std::string& value) override;
  bool read_meta(const std::string& key, std::string& value) override;
  void Register_streamlist(const IMultimediaStreamListPtr& list) override;
  TRefStorage& instances() override { return FTagStorage; }
  bool load_sections(const std::string& file_name) override;
  bool save_sections(const std::string& file_name) override;
  // The sections file beside the first file, and the one in the common application data.
  std::string primary_sections_name();
  std::string fallback_sections_name();
  TInputFormatRef find_input_format() override;
  bool open(int play_index, TInputFormatRef format) override;
  bool close() override;
  int enum_avstream(const TAvStreamEnumProc& proc, int kind) override;
  std::vector<AVStream*> av_streams() override;
  bool parse_sections(ISectionParseNotify* notify) override;
  bool read_packet(AVPacket* pkt, AVStream*& st, double time_offset, IMultimediaStreamPtr& stream) override;
  bool seek(double time_offset, double position) override;

  // For playback: walks the input in the background when the length the container claims is
  // doubtful (claimed_length_doubtful), or once its clock is seen to jump, and takes the walk's
  // complete map on the reading thread (the next read or seek), so that the length and the
  // seeks follow the true time line soon after the start. Closing cancels the walk.
  void start_length_walk();
  // Opened, and the claimed length needs a walk to be trusted: the container keeps no index
  // (FFmpeg took the length from the first and last timestamps, or from the bit rate), claims
  // none, or claims a span far beyond what its size carries at its streams' bit rates.
  bool claimed_length_doubtful() const;

  // The media stream fed by the FFmpeg stream of that index, null when none.
  IMultimediaStreamPtr direct_stream(int index) const;
  // The text of the error that ended reading ("" at a plain end of file).
  const std::string& read_error() const { return Fread_error; }
  // The reading ended where the file holds only zeros (a download not yet whole) since the open.
  bool not_whole() const { return Fnot_whole; }
  // Why the last open failed, in the words of whoever refused the file (FFmpeg's message when
  // it gave one); empty after a successful open.
  const std::string& open_error() const { return Fopen_error; }
  // The last open was ended by the stop (see Setopen_stop) or a termination request: the file
  // was not refused.
  bool open_stopped() const { return Fopen_stopped; }
  // Why a file is refused while earlier reads of its file system have not returned.
  static constexpr const char* kCannotBeReached =
      "the file cannot be reached: earlier reads of its file system have not returned";
  // Refuses the file without opening it (its file system holds earlier work that has not
  // returned): why is the open's error, logged as an open of the file at path that failed.
  // Nothing of the file is looked at (a file name given looks at it).
  void refuse_open(const std::string& path, const std::string& why);

 private:
  // False for inputs whose file name does not name what they play (disc titles).
  bool keeps_sections() const;
  void bind_streams();
  void bind_stream(AVStream* st);
  void register_fonts();
  void grow_stream_arrays(size_t count);
  // Open, incomplete, a file of its own (not a disc's title) with a size: a walk can find its end.
  bool walkable() const;
  // Starts the walk when playback wants one and none ran.
  void start_walk();
  // Takes a finished walk's map in place of the one grown by reading.
  void adopt_walked_length();
  // Takes the end of a picture or sample the packet shows into presentation_end.
  void note_presentation_end(const AVPacket* pkt, AVStream* st, double ofs);
  // Moves the packet onto the zero-based line; answers false when it was dropped.
  bool repair_timestamps(AVPacket* pkt, AVStream* st, double ofs);
  // Gives a picture at least the while its stream's pictures keep between them.
  void note_picture_while(AVPacket* pkt, const AVStream* st);
  // Puts the demultiplexer at or before a time of the section's clock (seconds); the
  // av_seek_frame result.
  using TLand = std::function<int(TMonotonicSection* section, double t)>;
  // The byte position of the last key picture shown at or before file_ts (seconds of the
  // section's clock), found by landing before it and reading on, from further back each time it
  // was not met; -1 when the section holds none (or none within a minute before the target, or
  // none in the budget, the bytes every search of the seek may still read, less what this read).
  int64_t key_picture_before(TMonotonicSection* section, double file_ts, const TLand& land, int64_t& budget);
  // Reads on from where the demultiplexer stands to the target: the byte position of the last
  // key picture shown at or before it, -1 when none came. floor: the section's start; budget:
  // the bytes the reading may still cover, less what it covered; pictured: whether a picture of
  // the section came before the other streams passed the target.
  int64_t read_to_key_picture(AVStream* video, double file_ts, double floor, int64_t& budget, bool& pictured);
  // Lands at or before the time t (seconds) by the timestamps of stream (-1: FFmpeg's default
  // stream). Unless checked, checks the landing first: one far past t (the default stream ended
  // long before it) is taken again by a stream that has packets there, which stream then names.
  int land_by_time(double t, int& stream, bool& checked);

  std::unique_ptr<TFileCluster> FCluster;     // owned
  AVFormatContext* Finput_context = nullptr;  // owned while open
  TInputFormatRef FContainer;
  int FPlay_index = 0;
  int Flast_error = 0;  // the last FFmpeg result
  bool Feof_reached = false;
  bool Fnot_whole = false;  // see not_whole
  bool Fopened = false;
  double Fseek_diff = 0;  // seconds: largest lag of a served packet behind a seek, below 16
  double Fpresentation_lead = std::numeric_limits<double>::quiet_NaN();  // seconds: see presentation_lead
  double Fpresentation_end = std::numeric_limits<double>::quiet_NaN();   // seconds: see presentation_end
  double Fseek_target = 0;  // seconds: where the latest seek asked to land, as packet_ts counts
  double Foffset_ts = 0;    // seconds added to every packet time
  double Fpacket_ts = 0;    // seconds: zero-based time of the latest packet, or the sought position
  TMonotonizer FMonotonizer;
  std::vector<std::string> FAVstream_Override;  // name=value lines written into the context
  TFFOptions FOptions;
  TRefStorage FTagStorage;
  std::vector<bool> FSeek_pending;  // by FFmpeg stream index
  std::vector<bool> FSeek_landing;  // by index: sought and not served since (a stream found later is not)
  // A video stream's pictures: the least step between their presentation times, from the last
  // few in reading order (the order B-frames are decoded in).
  struct TPictureSteps {
    static constexpr int kKept = 8;
    int64_t shown[kKept] = {};  // presentation times, stream time base
    int kept = 0;               // since the opening or the latest seek, at most kKept
    int next = 0;               // the slot the next one takes
    int seen = 0;               // since the opening, up to kTrusted
    int64_t least = 0;          // shortest positive step, stream time base; 0 while none
  };
  std::vector<TPictureSteps> FPictureSteps;             // by FFmpeg stream index
  std::vector<IMultimediaStreamPtr> FDirectStreamList;  // by FFmpeg stream index
  IMultimediaStreamListPtr Fstreams;
  std::string Fread_error;
  std::string Fopen_error;
  bool Fopen_stopped = false;  // see open_stopped
  bool Fprobe_read = false;    // the last probe read the first file
  // Never null; its address is the input's (its reads look at it), so it is replaced only before the open.
  std::shared_ptr<std::atomic<bool>> Fstop = std::make_shared<std::atomic<bool>>(false);

  bool Fwalk_wanted = false;  // playback asked for the true length
  int64_t Flast_pos = -1;     // bytes: position of the latest packet read
  TLengthWalk FLengthWalk;    // declared last: its thread ends before the rest goes
};

}  // namespace zel
