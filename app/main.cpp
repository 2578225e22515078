// Entry point of zel-media-player: runs the start-up sequence in its fixed order.

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "build_info.h"
#include "foundation/cpu_info.h"
#include "foundation/instruction_set.h"
#include "foundation/log_startup.h"

namespace {

// Steps every later unit relies on: routine tables are chosen from these values.
void StartUp() {
  zel::CpuInfo();
  zel::InstructionSetLevel();
}

}  // namespace

int main(int argc, char** argv) {
  StartUp();
  bool hold = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("Zel Media Player %s\n", ZEL_VERSION_TEXT);
      return 0;
    }
    // For the tests: keeps the process alive, its log open, until standard input ends.
    if (std::strcmp(argv[i], "--zel-test-hold") == 0) hold = true;
  }
  auto log = zel::StartProcessLog();
  if (hold) {
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
  }
  zel::StopProcessLog(std::move(log));
  return 0;
}
