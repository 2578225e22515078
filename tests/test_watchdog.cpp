// Linked into every test program. A test that runs far longer than any test does has hung (a
// modal dialog nobody answers, a thread waiting for ever): the watchdog names it on the error
// output, has gdb print every thread's stack when gdb is installed, and aborts the program.
// Without it the hang would hold the whole run until the suite's time limit and end it with
// no name. ZEL_TEST_WATCHDOG_SECONDS sets the limit (0 turns the watchdog off); unset, it is
// 300 s, or 1200 s in the sanitizers' builds, which run tests several times slower.
//
// It is an alarm signal, not a thread: tests that fork expect a process of one thread, and an
// alarm does not outlive a fork.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr unsigned kDefaultSeconds = 1200;
#else
constexpr unsigned kDefaultSeconds = 300;
#endif

unsigned LimitSeconds() {
  const char* value = std::getenv("ZEL_TEST_WATCHDOG_SECONDS");
  if (!value || !*value) return kDefaultSeconds;
  char* end = nullptr;
  const long seconds = std::strtol(value, &end, 10);
  return *end == '\0' && seconds >= 0 && seconds <= 86400 ? static_cast<unsigned>(seconds) : kDefaultSeconds;
}

// Written before each test, read by the signal handler, which may only make system calls.
char gMessage[640];
char gStacksCommand[160];
volatile sig_atomic_t gFired = 0;

void OnAlarm(int) {
  // A second alarm while the stacks are being printed: gdb hangs too, end now.
  if (gFired) std::abort();
  gFired = 1;
  (void)!write(STDERR_FILENO, gMessage, std::strlen(gMessage));
  alarm(60);
  const pid_t child = fork();
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", gStacksCommand, static_cast<char*>(nullptr));
    _exit(127);
  }
  if (child > 0) waitpid(child, nullptr, 0);
  std::abort();
}

class TWatchdog : public testing::EmptyTestEventListener {
 public:
  explicit TWatchdog(unsigned seconds) : FSeconds(seconds) {}

  void OnTestProgramStart(const testing::UnitTest&) override {
    // gdb attaches from a child process, which the kernel's ptrace rules may refuse unless
    // this process allows it.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    std::snprintf(gStacksCommand, sizeof gStacksCommand,
                  "command -v gdb >/dev/null && gdb -p %d -batch -nx -ex 'thread apply all bt 25' "
                  "</dev/null 1>&2 2>/dev/null",
                  static_cast<int>(getpid()));
    struct sigaction action = {};
    action.sa_handler = OnAlarm;
    action.sa_flags = SA_NODEFER;  // a second alarm reaches a handler stuck on the first
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
  }
  void OnTestStart(const testing::TestInfo& test) override {
    std::snprintf(gMessage, sizeof gMessage, "\ntest watchdog: %s.%s has run for %u s; ending the program\n",
                  test.test_suite_name(), test.name(), FSeconds);
    alarm(FSeconds);
  }
  void OnTestEnd(const testing::TestInfo&) override { alarm(0); }

 private:
  const unsigned FSeconds;
};

// Registered before the program's main runs GoogleTest, which owns and deletes it.
[[maybe_unused]] const bool kRegistered = [] {
  const unsigned seconds = LimitSeconds();
  if (seconds > 0) testing::UnitTest::GetInstance()->listeners().Append(new TWatchdog(seconds));
  return true;
}();

}  // namespace
