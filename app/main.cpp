// Entry point of zel-media-player: runs the start-up sequence in its fixed order.

#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "audio/audio_processor_base.h"
#include "bluray/hd_structure_demuxer.h"
#include "build_info.h"
#include "dvd/title_set_reallocator.h"
#include "ffmpeg/loader.h"
#include "foundation/cpu_info.h"
#include "foundation/instruction_set.h"
#include "foundation/log_startup.h"
#include "foundation/rtl/log_base.h"
#include "media/cuda_gpus.h"
#include "media/own_components.h"
#include "player/tags/id3v2_tag.h"
#include "picture/thumb_cache.h"
#include "picture/zel_scaler.h"

namespace {

// Steps every later unit relies on: routine tables are chosen from these values.
void StartUp() {
  zel::CpuInfo();
  zel::InstructionSetLevel();
}

// "--log-stderr" shows the process log on the standard error until the log component exists.
class TStderrLog : public zel::ILogTarget {
 public:
  void AddLog(zel::TLog_Kind kind, const std::string& text) override {
    std::fprintf(stderr, "%.*s%s\n", static_cast<int>(zel::LogKindText(kind).size()),
                 zel::LogKindText(kind).data(), text.c_str());
  }
  void AddException(const std::exception& e) override { AddLog(zel::LK_ERROR, e.what()); }
};

}  // namespace

int main(int argc, char** argv) {
  StartUp();
  bool log_stderr = false;
  bool hold = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("Zel Media Player %s\n", ZEL_VERSION_TEXT);
      return 0;
    }
    if (std::strcmp(argv[i], "--log-stderr") == 0) log_stderr = true;
    // For the tests: keeps the process alive, its log open, until standard input ends.
    if (std::strcmp(argv[i], "--zel-test-hold") == 0) hold = true;
  }
  TStderrLog stderr_log;
  if (log_stderr) zel::SetProcessLog(&stderr_log);

  // FFmpeg: a missing library is logged and start-up goes on; media then fail to open.
  zel::load_ffmpeg(true, false);
  // The system's own demultiplexers, parsers and decoders join FFmpeg's in the lookups.
  zel::register_own_components({&zel::HdStructureDemuxerRecord()});
  // The tag block classes, in the order their blocks appear in a media's list.
  zel::RegisterId3TagClasses();
  // Hardware decoding can be switched on only when a test decoder opens on the fastest card.
  zel::cuda_decoding_probe();
  // The scaler front end learns which libraries it may use; the thumbnail values are read once.
  zel::ProbeScalerLibraries();
  zel::ThumbSettings();
  // The audio processor framework's filter classes, creatable by name.
  zel::RegisterAudioProcessorFilters();
  // The disc-image builder asks the DVD re-allocator where a dual-layer image may break.
  zel::RegisterTitleSetReAllocator();
  zel::ClearProcessLog(&stderr_log);

  auto log = zel::StartProcessLog();
  if (hold) {
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
  }
  zel::StopProcessLog(std::move(log));

  zel::unload_ffmpeg_libraries();
  return 0;
}
