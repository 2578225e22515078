// Linked into every test program. A program started without a test tree of its own (straight
// from a shell, a debugger or an IDE, in any working folder) starts itself again through
// scripts/run-test, as ctest does: in a private HOME and XDG tree, with the source folder known,
// the sanitizers' options set and, for the suites that draw on a screen, a private X server.
// So a test program runs the same wherever and however it is started.
//
// The build defines ZEL_TEST_RUN_SCRIPT (the script's path) and ZEL_TEST_NEEDS_DISPLAY for this
// file only, so the other test objects stay independent of where the clone lies.

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace {

// Runs before every other initialiser of the program (priority 101 is the first one a program
// may use), so nothing has read the environment yet. glibc hands it the program's arguments.
__attribute__((constructor(101))) void RunInATestTree(int argc, char** argv, char**) {
  if (getenv("ZEL_TEST_ROOT")) return;  // started by scripts/run-test (ctest), or a child of it
  const char* script = ZEL_TEST_RUN_SCRIPT;
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0 || access(script, X_OK) != 0) {
    std::fprintf(stderr, "test environment: %s is missing; running in the caller's HOME and XDG tree\n",
                 script);
    return;
  }
  self[n] = '\0';
  std::vector<char*> args;
  args.push_back(const_cast<char*>(script));
  if (ZEL_TEST_NEEDS_DISPLAY) args.push_back(const_cast<char*>("--display"));
  args.push_back(self);
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  execv(script, args.data());
  std::perror("test environment: cannot start scripts/run-test");
}

}  // namespace
