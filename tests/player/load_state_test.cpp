#include "player/playlist/load_state.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace zel {
namespace {

// The requests that come during a load are kept once each and handed on together when it
// ends, whichever way it ends; a second load while one runs is refused and ends nothing.
TEST(LoadState, RequestsWaitForTheLoadsEndAndAreHandedOnOnceEach) {
  TLoadState state;
  std::vector<bool> told;
  std::vector<TLoadRequests> served;
  state.OnRunsChanged = [&](bool running) { told.push_back(running); };
  state.OnServe = [&](const TLoadRequests& kept) { served.push_back(kept); };
  EXPECT_FALSE(state.Defer(lrClipEnd)) << "no load runs: the caller serves it at once";
  {
    const TLoadRun run(state);
    ASSERT_TRUE(run.Started());
    {
      const TLoadRun second(state);
      EXPECT_FALSE(second.Started());
    }
    EXPECT_TRUE(state.Runs()) << "the refused load ended the one that runs";
    EXPECT_TRUE(state.Defer(lrClipEnd));
    EXPECT_TRUE(state.Defer(lrClipEnd));
    EXPECT_TRUE(state.Defer(lrHandOver));
    EXPECT_TRUE(served.empty());
  }
  EXPECT_FALSE(state.Runs());
  EXPECT_EQ(told, (std::vector<bool>{true, false}));
  ASSERT_EQ(served.size(), 1u);
  EXPECT_EQ(served[0], TLoadRequests().set(lrClipEnd).set(lrHandOver));
  EXPECT_TRUE(state.Kept().none());

  // Left by an exception, the load ends as well and hands on what it kept.
  try {
    const TLoadRun run(state);
    state.Defer(lrStall);
    throw std::runtime_error("the loader fell over");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(state.Runs());
  ASSERT_EQ(served.size(), 2u);
  EXPECT_EQ(served[1], TLoadRequests().set(lrStall));
  // A load that kept nothing hands nothing on; the next one starts afresh.
  { const TLoadRun run(state); }
  EXPECT_EQ(served.size(), 2u);
  EXPECT_EQ(told.size(), 6u);
}

}  // namespace
}  // namespace zel
