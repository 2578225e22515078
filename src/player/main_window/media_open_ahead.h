#pragma once
// The one media file of the command line opened and probed on a thread of its own while the
// main window builds, so that its first picture does not wait for that: its play takes the file
// opened ahead instead of opening it again. Anything else played (another file, another
// decoder thread count) opens its own file, and the one opened ahead is dropped.
//
// Threads: the user-interface thread; the open runs on a thread of its own.

#include <future>
#include <memory>
#include <string>
#include <utility>

namespace zel {

class TFFmpegInputFile;

// The decoder's thread count of a play: the task pool's, or one when the settings say so.
int DecoderThreadCount(bool useMultiProcessor);

class TMediaOpenAhead {
 public:
  TMediaOpenAhead() = default;
  TMediaOpenAhead(const TMediaOpenAhead&) = delete;
  TMediaOpenAhead& operator=(const TMediaOpenAhead&) = delete;
  ~TMediaOpenAhead();  // waits for an open under way

  // Opens path with the decoder's thread count; an open ahead not taken yet is dropped.
  void Start(const std::string& path, int threads);
  // The file opened ahead when it is path (the same file, however named) with threads, else null:
  // the caller opens it itself. opened tells whether the open succeeded (if not, the file's
  // open_error says why). Rethrows what the open threw. Once: a second call gives null.
  std::shared_ptr<TFFmpegInputFile> Take(const std::string& path, int threads, bool& opened);

 private:
  std::string FPath;
  int FThreads = 0;
  std::future<std::pair<std::shared_ptr<TFFmpegInputFile>, bool>> FOpen;
};

}  // namespace zel
