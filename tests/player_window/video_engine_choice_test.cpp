// The OpenGL driver probed ahead, on a thread of its own while the start goes on: only when the
// stored settings ask for the OpenGL engine, and the look at them writes nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "player/main_window/video_engine_choice.h"
#include "window_test_support.h"

namespace zel::test {
namespace {

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(VideoEngineChoice, OpenGLIsProbedAheadOnlyWhenTheStoredSettingsAskForIt) {
  TestApp();
  struct TCase {
    const char* what;
    std::function<void()> store;
    bool probed;
  };
  const TCase cases[] = {
      {"nothing stored: the software engine by default", [] { FreshStore(); }, false},
      {"the software engine stored",
       [] {
         FreshStore();
         Store([](TqarSettings& s) { s.UseGdi = true; });
       },
       false},
      {"the OpenGL engine stored",
       [] {
         FreshStore();
         Store([](TqarSettings& s) { s.UseGdi = false; });
       },
       true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    c.store();
    const bool existed = std::filesystem::exists(RegistryFile());
    const std::string before = existed ? FileText(RegistryFile()) : std::string();
    std::jthread probe = ProbeOpenGLAhead();
    EXPECT_EQ(probe.joinable(), c.probed);
    if (probe.joinable()) probe.join();
    EXPECT_EQ(std::filesystem::exists(RegistryFile()), existed) << "the look wrote the settings";
    if (existed) {
      EXPECT_EQ(FileText(RegistryFile()), before);
    }
  }
}

}  // namespace
}  // namespace zel::test
