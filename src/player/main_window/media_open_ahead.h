#pragma once
// The one media file of the command line opened and probed on a thread of its own while the
// main window builds, so that its first picture does not wait for that: the thread also makes
// the media of the file and has the decoder of its video start on the first picture (a bounded
// read: up to the first picture ready, never the whole file). Its play takes the media made
// ahead instead of opening the file again; the packets read ahead wait there in order, those
// given to the decoder are not given again, and the pictures decoded come out first. Anything
// else played (another file, another decoder thread count) opens its own file, and what was
// made ahead is dropped.
//
// Threads: the user-interface thread; the open and the first decode run on a thread of their
// own, which ends before the play takes the media (or the object goes).

#include <atomic>
#include <cstddef>
#include <future>
#include <memory>
#include <string>

namespace zel {

class TFFmpegInputFile;
class TFFmpegInputFileCluster;

// The decoder's thread count of a play: the task pool's, or one when the settings say so.
int DecoderThreadCount(bool useMultiProcessor);

class TMediaOpenAhead {
 public:
  // Bounds of the decode ahead: the video packets given to the decoder, and the bytes read.
  static constexpr int kMaxPacketsAhead = 48;
  static constexpr size_t kMaxBytesAhead = size_t(8) << 20;

  TMediaOpenAhead() = default;
  TMediaOpenAhead(const TMediaOpenAhead&) = delete;
  TMediaOpenAhead& operator=(const TMediaOpenAhead&) = delete;
  ~TMediaOpenAhead();  // stops an open under way and waits for its end

  // Opens path with the decoder's thread count; an open ahead not taken yet is dropped (stopped
  // when still under way). The open ends early, failed, on a termination request.
  void Start(const std::string& path, int threads);
  // The file opened ahead when it is path (the same file, however named) with threads, else null:
  // the caller opens it itself. opened tells whether the open succeeded (if not, the file's
  // open_error says why, and media is null). media: the media made of the opened file, with its
  // streams bound and its first picture decoding; the caller plays it (adding the files played
  // with it) in place of a media of its own: the file belongs to it. Rethrows what the open
  // threw. Once: a second call gives null.
  std::shared_ptr<TFFmpegInputFile> Take(const std::string& path, int threads, bool& opened,
                                         std::shared_ptr<TFFmpegInputFileCluster>& media);

 private:
  struct TOpened {
    std::shared_ptr<TFFmpegInputFile> file;
    std::shared_ptr<TFFmpegInputFileCluster> media;
    bool opened = false;
  };

  // Stops the open under way, if any, and waits for its end.
  void Drop();

  std::string FPath;
  int FThreads = 0;
  std::shared_ptr<std::atomic<bool>> FStop;  // the open under way's, shared with its thread
  std::future<TOpened> FOpen;
};

}  // namespace zel
