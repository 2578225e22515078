#include "player/main_window/media_open_ahead.h"

#include <filesystem>

#include "ffmpeg/options.h"
#include "foundation/task_pool.h"
#include "media/ffmpeg_input_file.h"

namespace zel {

int DecoderThreadCount(bool useMultiProcessor) {
  return useMultiProcessor ? TaskPoolThreadCount() : 1;
}

TMediaOpenAhead::~TMediaOpenAhead() {
  if (FOpen.valid()) FOpen.wait();
}

void TMediaOpenAhead::Start(const std::string& path, int threads) {
  if (FOpen.valid()) FOpen.wait();
  FPath = path;
  FThreads = threads;
  FOpen = std::async(std::launch::async, [path, threads] {
    auto file = std::make_shared<TFFmpegInputFile>();
    TFFOptions options;
    options.add("threads=" + std::to_string(threads));
    file->Setoptions(options);
    file->Setfilename(path);
    const bool opened = file->open(0, {});
    return std::make_pair(file, opened);
  });
}

std::shared_ptr<TFFmpegInputFile> TMediaOpenAhead::Take(const std::string& path, int threads, bool& opened) {
  opened = false;
  if (!FOpen.valid()) return nullptr;
  std::error_code ec;
  const bool same = threads == FThreads && std::filesystem::equivalent(path, FPath, ec);
  auto open = std::move(FOpen);  // spent either way
  if (!same) return nullptr;     // dropped once its open ended; what it threw is not the caller's
  auto result = open.get();      // rethrows
  opened = result.second;
  return result.first;
}

}  // namespace zel
