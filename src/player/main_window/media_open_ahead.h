#pragma once
// A media file opened and probed on a thread of its own: the command line's one while the main
// window builds, so that its first picture does not wait for that, and each file a play starts,
// so that the window answers while FFmpeg opens it. The files that play with it (its second
// parts, its subtitle file and that file's parts) are opened there too: the window waits for no
// open of its own. The thread also makes the media of the file
// and has the decoder of its video start on the first picture (a bounded read: up to the first
// picture ready, never the whole file). Its play takes the media made ahead instead of opening
// the file again; the packets read ahead wait there in order, those given to the decoder are
// not given again, and the pictures decoded come out first. A play of anything else (another
// file, another decoder thread count) drops what was made ahead.
//
// The open may sit in a library call that never returns (FFmpeg storing the tags of a file
// that holds hundreds of thousands of them): the window waits for it with its events running,
// so that its buttons, menus and close still answer, and an open dropped is told to stop and
// left to end on its own, never joined (see TLeftWork).
//
// Threads: the user-interface thread; the open and the first decode run on a thread of their
// own, which the play takes the media from once it ended.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zel {

class TFFmpegInputFile;
class TFFmpegInputFileCluster;

// The decoder's thread count of a play: the task pool's, or one when the settings say so.
int DecoderThreadCount(bool useMultiProcessor);

// A file that plays with the media's first one, in the media's block Block (0: beside the
// first file, as a subtitle file; n: the n-th part after it).
struct TMediaPart {
  std::string Path;
  int Block = 0;
  bool operator==(const TMediaPart&) const = default;
};

// The files that play with the media file at path: its second, third ... parts when its name
// holds "CD1", then the first of its subtitle files (sttFiles) and that file's own parts.
std::vector<TMediaPart> PlayedParts(const std::string& path, const std::vector<std::string>& sttFiles);
// A subtitle file and its own parts, as they join a media.
std::vector<TMediaPart> SubtitleParts(const std::string& path);

// The files an open takes with its media file: the parts given as they stand, or (Find) those
// found beside the file on the open's thread, never the caller's: the file's folder may lie on
// a share that does not answer. Found with SttFiles, the item's own subtitle files (none: those
// found beside the file).
struct TPlayedWith {
  bool Find = false;
  std::vector<std::string> SttFiles;  // with Find
  std::vector<TMediaPart> Parts;      // without Find
  TPlayedWith() = default;
  TPlayedWith(std::vector<TMediaPart> parts) : Parts(std::move(parts)) {}  // NOLINT: parts as given
  static TPlayedWith FoundBeside(std::vector<std::string> sttFiles) {
    TPlayedWith with;
    with.Find = true;
    with.SttFiles = std::move(sttFiles);
    return with;
  }
  bool operator==(const TPlayedWith&) const = default;
};

// What an open took with its file: the subtitle files it played with, and the parts.
struct TPlayedFiles {
  std::vector<std::string> SttFiles;
  std::vector<TMediaPart> Parts;
};

class TMediaOpenAhead {
 public:
  // Bounds of the decode ahead: the video packets given to the decoder, and the bytes read.
  static constexpr int kMaxPacketsAhead = 48;
  static constexpr size_t kMaxBytesAhead = size_t(8) << 20;
  // Opens dropped before they returned, per folder, past which a file of that folder is
  // refused at once ("cannot be reached") instead of given a thread that would wait as they do:
  // a list on a share whose every look waits goes to its end without a thread per item. Counted
  // per folder, not per mount, as the mount of a path cannot be told without looking at it (a
  // link may lead onto the share).
  static constexpr int kMaxLeftOpens = 4;
  // The opens dropped in folder (as the file's path names it) that have not returned yet.
  static int LeftOpens(const std::string& folder);

  TMediaOpenAhead() = default;
  TMediaOpenAhead(const TMediaOpenAhead&) = delete;
  TMediaOpenAhead& operator=(const TMediaOpenAhead&) = delete;
  ~TMediaOpenAhead();  // stops an open under way, and leaves it to end on its own

  // Opens path with the decoder's thread count, and its parts into the media made of it; an
  // open ahead not taken yet is dropped (stopped when still under way). The open and its reads
  // end early, failed, on a termination request. A part that cannot be opened is left out.
  // onlyFile: path is looked at first, on the open's thread, and opened only when it names a
  // regular file; else nothing is made, and Take gives null (the command line's one entry,
  // which may be a folder, a missing file, or a file on a share that does not answer).
  void Start(const std::string& path, int threads, TPlayedWith with = {}, bool onlyFile = false);
  // The file opened ahead when it is path (the same name, however written: compared without
  // looking at the file, which may lie on a share that does not answer) with threads and
  // with, else null: the caller starts the open. opened tells whether the
  // open succeeded (if not, the file's open_error says why, and media is null). media: the
  // media made of the opened file and its parts, with its streams bound and its first picture
  // decoding; the caller plays it: the file belongs to it. Rethrows what the open
  // threw. Once: a second call gives null. An open still under way is waited for: with abandon,
  // the thread's events run meanwhile, and once abandon answers true, or a call made from those
  // events drops or replaces the open, or the application quits, the open is dropped, null
  // given and *abandoned (when given) set: the caller does not open the file itself. Without
  // abandon, the wait blocks. *regularFile (when given): whether path names a regular file, looked
  // at on the open's thread once the file opened. *played (when given): the files the open took
  // with the file (found or given), once the open ended.
  std::shared_ptr<TFFmpegInputFile> Take(const std::string& path, int threads, bool& opened,
                                         std::shared_ptr<TFFmpegInputFileCluster>& media,
                                         const std::function<bool()>& abandon = {}, bool* abandoned = nullptr,
                                         const TPlayedWith& with = {}, bool* regularFile = nullptr,
                                         TPlayedFiles* played = nullptr);
  // Stops the open under way, if any, and leaves it to end on its own.
  void Drop();

 private:
  struct TOpen;  // an open's outcome, shared with its thread

  // Whether the open under way ended, waited for as Take says.
  bool WaitForOpen(const std::function<bool()>& abandon);

  std::string FPath;
  int FThreads = 0;
  TPlayedWith FWith;
  std::shared_ptr<std::atomic<bool>> FStop;  // the open under way's, shared with its thread
  std::shared_ptr<TOpen> FOpen;              // null once taken or dropped
};

}  // namespace zel
