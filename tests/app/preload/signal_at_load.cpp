// Preloaded into the player by a test: its process is sent a termination signal while the
// program loads its libraries, before the player's main has run.
#include <signal.h>
#include <unistd.h>

[[gnu::constructor]] static void SignalWhileLoading() {
  kill(getpid(), SIGTERM);
}
