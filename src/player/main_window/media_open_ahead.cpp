#include "player/main_window/media_open_ahead.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "ffmpeg/options.h"
#include "foundation/log_file.h"
#include "foundation/rtl/unicode.h"
#include "foundation/task_pool.h"
#include "foundation/termination_request.h"
#include "media/ffmpeg_input_file.h"
#include "media/ffmpeg_input_file_cluster.h"
#include "player/playlist/sister_files.h"

namespace zel {

namespace {

// The video stream a play shows unless its stream menus choose another: the first one, when it
// is a moving picture (a cover picture of an audio file is not decoded ahead).
IMultimediaStreamPtr FirstMovingVideo(TFFmpegInputFileCluster& media) {
  for (const IMultimediaStreamPtr& s : media.streams()->items()) {
    if (s->codec_type() != AVMEDIA_TYPE_VIDEO) continue;
    for (const TExtAvStream& e : s->av_streams())
      if (!e.St || (e.St->disposition & AV_DISPOSITION_ATTACHED_PIC)) return nullptr;
    return s;
  }
  return nullptr;
}

}  // namespace

int DecoderThreadCount(bool useMultiProcessor) {
  return useMultiProcessor ? TaskPoolThreadCount() : 1;
}

namespace {

bool HoldsFirstPartMark(const std::string& path) {
  return AsciiUpperCase(std::filesystem::path(path).filename().string()).find("CD1") != std::string::npos;
}

void AddSisterParts(const std::string& path, std::vector<TMediaPart>& parts) {
  if (!HoldsFirstPartMark(path)) return;
  const std::vector<std::string> sisters = FindSisterParts(path);
  for (size_t i = 0; i < sisters.size(); ++i) parts.push_back({sisters[i], int(i) + 1});
}

}  // namespace

std::vector<TMediaPart> SubtitleParts(const std::string& path) {
  std::vector<TMediaPart> parts{{path, 0}};
  AddSisterParts(path, parts);
  return parts;
}

std::vector<TMediaPart> PlayedParts(const std::string& path, const std::vector<std::string>& sttFiles) {
  std::vector<TMediaPart> parts;
  AddSisterParts(path, parts);
  if (!sttFiles.empty()) {
    const std::vector<TMediaPart> subtitles = SubtitleParts(sttFiles.front());
    parts.insert(parts.end(), subtitles.begin(), subtitles.end());
  }
  return parts;
}

namespace {

// How often a wait with the window's events running looks at the open.
constexpr int kOpenPollMs = 10;

struct TOpened {
  std::shared_ptr<TFFmpegInputFile> file;
  std::shared_ptr<TFFmpegInputFileCluster> media;
  bool opened = false;
  bool regularFile = false;  // path names a regular file, as seen once it opened
  TPlayedFiles played;       // what plays with the file
};

// The files that play with the file at path: as given, or looked for beside it.
TPlayedFiles FilesPlayedWith(const std::string& path, const TPlayedWith& with) {
  TPlayedFiles played;
  if (!with.Find) {
    played.Parts = with.Parts;
    return played;
  }
  played.SttFiles = with.SttFiles.empty() ? FindSubtitleFiles(path) : with.SttFiles;
  played.Parts = PlayedParts(path, played.SttFiles);
  return played;
}

}  // namespace

namespace {

// The opens dropped before they returned, per folder. Never freed: such an open may end after
// the process's static destructors.
struct TLeftOpenCount {
  std::mutex lock;
  std::map<std::string, int> count;
};
TLeftOpenCount& LeftOpenCount() {
  static auto* count = new TLeftOpenCount;
  return *count;
}

void CountLeftOpen(const std::string& folder, int by) {
  TLeftOpenCount& c = LeftOpenCount();
  std::lock_guard g(c.lock);
  if ((c.count[folder] += by) <= 0) c.count.erase(folder);
}

// The file's folder as its path names it, made whole: nothing of the file is looked at.
std::string FolderKey(const std::string& path) {
  std::error_code ec;
  return std::filesystem::absolute(path, ec).lexically_normal().parent_path().string();
}

}  // namespace

int TMediaOpenAhead::LeftOpens(const std::string& folder) {
  TLeftOpenCount& c = LeftOpenCount();
  std::lock_guard g(c.lock);
  const auto it = c.count.find(folder);
  return it == c.count.end() ? 0 : it->second;
}

struct TMediaOpenAhead::TOpen {
  std::string Folder;  // the file's, as counted while dropped before it returned
  std::mutex Lock;
  std::condition_variable Ended;
  bool Left = false;         // under Lock: dropped before it returned, counted in Folder
  bool Done = false;         // under Lock
  TOpened Result;            // under Lock, once Done
  std::exception_ptr Error;  // under Lock, once Done: what the open threw

  bool IsDone() {
    std::lock_guard lock(Lock);
    return Done;
  }
};

namespace {

bool NamesRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

TOpened OpenAndDecodeAhead(const std::string& path, int threads, const TPlayedWith& with, bool onlyFile,
                           const std::shared_ptr<std::atomic<bool>>& stop) {
  TOpened result;
  if (onlyFile && !NamesRegularFile(path)) return result;
  result.played = FilesPlayedWith(path, with);
  const std::vector<TMediaPart>& parts = result.played.Parts;
  result.file = std::make_shared<TFFmpegInputFile>();
  TFFOptions options;
  options.add("threads=" + std::to_string(threads));
  result.file->Setoptions(options);
  // A file that holds FFmpeg's open or its reads (a tag of endless frames, tables repeated
  // without end) is let go when the open is dropped or the program is asked to end.
  result.file->Setopen_stop(stop);
  result.file->Setfilename(path);
  result.opened = result.file->open(0, {});
  if (!result.opened) return result;
  // Looked at here, while its file system answers: a close later reads nothing of it.
  result.regularFile = NamesRegularFile(path);
  // The media a play would make of the file, with its parts, and its first picture under
  // way. What throws here is thrown to the play.
  auto media = std::make_shared<TFFmpegInputFileCluster>();
  media->Setoptions(options);
  media->Add_file(result.file, 0);
  for (const TMediaPart& part : parts) {
    auto file = std::make_shared<TFFmpegInputFile>();
    file->Setoptions(options);
    // A part holds its open as the first file may: the same flag lets it go.
    file->Setopen_stop(stop);
    file->Setfilename(part.Path);
    media->Add_file(file, part.Block);
  }
  media->open();  // the first file is open: the media holds at least that
  if (const IMultimediaStreamPtr video = FirstMovingVideo(*media))
    media->decode_ahead(video, TMediaOpenAhead::kMaxPacketsAhead, TMediaOpenAhead::kMaxBytesAhead);
  result.media = std::move(media);
  return result;
}

}  // namespace

TMediaOpenAhead::~TMediaOpenAhead() {
  Drop();
}

void TMediaOpenAhead::Drop() {
  if (!FOpen) return;
  FStop->store(true);
  {
    std::lock_guard lock(FOpen->Lock);
    if (!FOpen->Done) {
      FOpen->Left = true;
      CountLeftOpen(FOpen->Folder, 1);
    }
  }
  // Not waited for: the thread frees what it made once it ends.
  FOpen.reset();
  FStop.reset();
}

void TMediaOpenAhead::Start(const std::string& path, int threads, TPlayedWith with, bool onlyFile) {
  Drop();
  FPath = path;
  FThreads = threads;
  FWith = with;
  FStop = std::make_shared<std::atomic<bool>>(false);
  FOpen = std::make_shared<TOpen>();
  FOpen->Folder = FolderKey(path);
  if (LeftOpens(FOpen->Folder) >= kMaxLeftOpens) {
    // Its folder holds opens that have not returned: this one would wait as they do.
    FOpen->Result.file = std::make_shared<TFFmpegInputFile>();
    FOpen->Result.file->refuse_open(path, TFFmpegInputFile::kCannotBeReached);
    FOpen->Done = true;
    return;
  }
  std::thread([open = FOpen, stop = FStop, path, threads, with = std::move(with), onlyFile]() mutable {
    // Counted until everything the open made is freed: the process ends without waiting for
    // an open that never returns, and waits a while for one that ends.
    const TLeftWork left;
    InstallCrashStack();
    TOpened result;
    std::exception_ptr error;
    try {
      result = OpenAndDecodeAhead(path, threads, with, onlyFile, stop);
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard lock(open->Lock);
      open->Result = std::move(result);
      open->Error = error;
      open->Done = true;
      if (open->Left) CountLeftOpen(open->Folder, -1);
    }
    open->Ended.notify_all();
    // A dropped open's file and media go here, on this thread.
    open.reset();
    stop.reset();
  }).detach();
}

bool TMediaOpenAhead::WaitForOpen(const std::function<bool()>& abandon) {
  const std::shared_ptr<TOpen> open = FOpen;
  if (!abandon) {
    std::unique_lock lock(open->Lock);
    open->Ended.wait(lock, [&] { return open->Done; });
    return true;
  }
  // The window's events run while the open does; they may drop or replace it. The timer wakes
  // the wait to look at the open.
  QTimer poll;
  poll.start(kOpenPollMs);
  while (FOpen == open && !open->IsDone() && !abandon())
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  return FOpen == open && open->IsDone() && !abandon();
}

std::shared_ptr<TFFmpegInputFile> TMediaOpenAhead::Take(const std::string& path, int threads, bool& opened,
                                                        std::shared_ptr<TFFmpegInputFileCluster>& media,
                                                        const std::function<bool()>& abandon, bool* abandoned,
                                                        const TPlayedWith& with, bool* regularFile,
                                                        TPlayedFiles* played) {
  opened = false;
  if (regularFile) *regularFile = false;
  if (played) *played = {};
  media.reset();
  if (abandoned) *abandoned = false;
  if (!FOpen) return nullptr;
  // Names only: a look at the file here would wait on its share.
  const auto whole = [](const std::string& p) {
    std::error_code ec;
    return std::filesystem::absolute(p, ec).lexically_normal();
  };
  const bool same = threads == FThreads && with == FWith && (path == FPath || whole(path) == whole(FPath));
  if (!same) {
    Drop();  // what it made, or threw, is not the caller's
    return nullptr;
  }
  const std::shared_ptr<TOpen> mine = FOpen;
  if (!WaitForOpen(abandon)) {
    if (FOpen == mine) Drop();  // else dropped or replaced meanwhile
    if (abandoned) *abandoned = true;
    return nullptr;
  }
  const std::shared_ptr<TOpen> open = std::move(FOpen);  // spent either way
  FStop.reset();
  std::lock_guard lock(open->Lock);
  if (open->Error) std::rethrow_exception(open->Error);
  opened = open->Result.opened;
  if (regularFile) *regularFile = open->Result.regularFile;
  if (played) *played = std::move(open->Result.played);
  media = std::move(open->Result.media);
  return std::move(open->Result.file);
}

}  // namespace zel
