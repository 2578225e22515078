#pragma once
// Included into every test file by the build. Folders of the source tree are found at run
// time (scripts/run-test exports them), so test objects do not depend on where the clone
// lies and a fresh clone's build reuses the compiler cache.

#include <cstdlib>
#include <string>

namespace zel_test {
inline std::string SourceDir() {
  const char* dir = std::getenv("ZEL_SOURCE_DIR");
  return dir ? dir : ".";
}
inline std::string TestDataDir() { return SourceDir() + "/tests/data"; }
}  // namespace zel_test

#define ZEL_TEST_DATA (::zel_test::TestDataDir())
#define ZEL_SOURCE_DIR (::zel_test::SourceDir())
