// The runner of work that may read a share that stopped answering: the caller's pump answers the
// work's calls. Asked to answer each, it sees every step the work tells, however quickly they
// come (a disc's progress window shows each report).

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "player/playlist/pumped_job.h"

namespace zel::test {
namespace {

// The steps of steps told that the caller's pump saw, each once, in order (a pump while the work
// tells nothing sees the last step again).
std::vector<int64_t> StepsSeen(int64_t steps) {
  std::vector<int64_t> seen;
  EXPECT_TRUE(RunWithPump(
      [steps](const TLoadPump& told) {
        for (int64_t i = 1; i <= steps; ++i) EXPECT_TRUE(told(i, steps));
      },
      [&](int64_t done, int64_t total) {
        if (total == steps && (seen.empty() || seen.back() != done)) seen.push_back(done);
        return true;
      },
      true));
  return seen;
}

TEST(PumpedJob, AskedToAnswerEachCallThePumpSeesEveryStepInOrder) {
  std::vector<int64_t> every(200);
  std::iota(every.begin(), every.end(), 1);
  EXPECT_EQ(StepsSeen(200), every);
}

}  // namespace
}  // namespace zel::test
