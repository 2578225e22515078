// Entry point of zel-media-player: runs the start-up sequence in its fixed order.

#include <cstdio>
#include <cstring>

#include "build_info.h"
#include "foundation/cpu_info.h"
#include "foundation/instruction_set.h"

namespace {

// Steps every later unit relies on: routine tables are chosen from these values.
void StartUp() {
  zel::CpuInfo();
  zel::InstructionSetLevel();
}

}  // namespace

int main(int argc, char** argv) {
  StartUp();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("Zel Media Player %s\n", ZEL_VERSION_TEXT);
      return 0;
    }
  }
  return 0;
}
