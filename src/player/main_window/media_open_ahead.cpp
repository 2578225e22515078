#include "player/main_window/media_open_ahead.h"

#include <exception>
#include <filesystem>

#include "ffmpeg/options.h"
#include "foundation/task_pool.h"
#include "media/ffmpeg_input_file.h"
#include "media/ffmpeg_input_file_cluster.h"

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

TMediaOpenAhead::~TMediaOpenAhead() {
  Drop();
}

void TMediaOpenAhead::Drop() {
  if (!FOpen.valid()) return;
  FStop->store(true);
  FOpen.wait();
}

void TMediaOpenAhead::Start(const std::string& path, int threads) {
  Drop();
  FPath = path;
  FThreads = threads;
  FStop = std::make_shared<std::atomic<bool>>(false);
  FOpen = std::async(std::launch::async, [path, threads, stop = FStop] {
    TOpened result;
    result.file = std::make_shared<TFFmpegInputFile>();
    TFFOptions options;
    options.add("threads=" + std::to_string(threads));
    result.file->Setoptions(options);
    // A file that holds FFmpeg's open (a tag of endless frames) is let go when the object
    // goes or the program is asked to end: the window waits on this open.
    result.file->Setopen_stop(stop);
    result.file->Setfilename(path);
    result.opened = result.file->open(0, {});
    if (!result.opened) return result;
    // The media a play would make of the file, and its first picture under way. What fails
    // here leaves the play to open the file itself, as if nothing had been done ahead.
    try {
      auto media = std::make_shared<TFFmpegInputFileCluster>();
      media->Setoptions(options);
      media->Add_file(result.file, 0);
      if (media->open() < 1) return TOpened{};
      if (const IMultimediaStreamPtr video = FirstMovingVideo(*media))
        media->decode_ahead(video, kMaxPacketsAhead, kMaxBytesAhead);
      result.media = std::move(media);
    } catch (const std::exception&) {
      return TOpened{};
    }
    return result;
  });
}

std::shared_ptr<TFFmpegInputFile> TMediaOpenAhead::Take(const std::string& path, int threads, bool& opened,
                                                        std::shared_ptr<TFFmpegInputFileCluster>& media) {
  opened = false;
  media.reset();
  if (!FOpen.valid()) return nullptr;
  std::error_code ec;
  const bool same = threads == FThreads && std::filesystem::equivalent(path, FPath, ec);
  auto open = std::move(FOpen);  // spent either way
  if (!same) return nullptr;     // dropped once its open ended; what it threw is not the caller's
  TOpened result = open.get();   // rethrows
  opened = result.opened;
  media = std::move(result.media);
  return std::move(result.file);
}

}  // namespace zel
