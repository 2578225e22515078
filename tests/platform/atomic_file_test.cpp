#include "platform/posix/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace zel {
namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Sets the process's umask for a scope.
struct TUmask {
  mode_t old;
  explicit TUmask(mode_t m) : old(::umask(m)) {}
  ~TUmask() { ::umask(old); }
};

// Documents the user saves get the mode the umask gives a new file, and keep a replaced
// file's mode; the player's private files are the user's alone, whatever came before. A stale
// temporary file of another mode changes nothing.
TEST(AtomicFile, ModesFollowWhoTheFileIsFor) {
  const fs::path dir = fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / "atomic_modes";
  fs::remove_all(dir);
  fs::create_directories(dir);
  struct Case {
    const char* what;
    TFileAccess access;
    mode_t umask;
    mode_t existing;  // 0: no file before
    mode_t expected;
  } cases[] = {
      {"new document, umask 022", faDocument, 022, 0, 0644},
      {"new document, umask 077", faDocument, 077, 0, 0600},
      {"new document, umask 002", faDocument, 002, 0, 0664},
      {"replaced document keeps its mode", faDocument, 022, 0640, 0640},
      {"replaced private document stays private", faDocument, 022, 0600, 0600},
      {"new private file", faPrivate, 022, 0, 0600},
      {"replaced shared file becomes private", faPrivate, 022, 0644, 0600},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = (dir / ("f" + std::to_string(n++))).string();
    if (c.existing) {
      std::ofstream(name) << "old";
      ::chmod(name.c_str(), c.existing);
    }
    std::ofstream(name + ".tmp") << "stale";
    ::chmod((name + ".tmp").c_str(), 0777);
    {
      TUmask mask(c.umask);
      ASSERT_EQ(ReplaceFileAtomically(name, "new", nullptr, {}, c.access), 0);
    }
    EXPECT_EQ(ModeOf(name), c.expected) << std::oct << ModeOf(name);
    std::ifstream in(name);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "new");
    EXPECT_FALSE(fs::exists(name + ".tmp"));
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zel
