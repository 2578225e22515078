#include "player/playlist/load_state.h"

#include <gtest/gtest.h>

#include <initializer_list>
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
  state.OnServe = [&] { served.push_back(state.Take()); };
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

TLoadRequests Of(std::initializer_list<ELoadRequest> requests) {
  TLoadRequests set;
  for (const ELoadRequest r : requests) set.set(r);
  return set;
}

enum EUser { uStop, uPause, uClose };
const char* const kUserNames[] = {"Stop", "Pause", "Close"};

// The user's command as the window tells it.
void Tell(TLoadState& state, EUser user) {
  if (user == uClose)
    state.Defer(lrClose);
  else
    state.Halt(user == uStop);
}

// A stop, a pause or a close that comes while requests wait for the load's end supersedes what
// would move the player on by itself (the next item, the list's end and its action): the
// player stays as the user left it. A hand-over (files the user gave) still loads; a close goes
// first. The stop or the pause itself is handed on, so that the load's end starts nothing.
TEST(LoadState, TheUsersStopPauseOrCloseDuringALoadDropsWhatWouldMoveThePlayerOn) {
  struct TCase {
    TLoadRequests kept;
    TLoadRequests served[3];  // after Stop, Pause, Close
  };
  const TCase cases[] = {
      {Of({lrClipEnd}), {Of({lrStop}), Of({lrPause}), Of({lrClose})}},
      {Of({lrPlayError}), {Of({lrStop}), Of({lrPause}), Of({lrClose})}},
      {Of({lrStall}), {Of({lrStop}), Of({lrPause}), Of({lrClose})}},
      {Of({lrEndAction}), {Of({lrStop}), Of({lrPause}), Of({lrClose})}},
      {Of({lrClipEnd, lrEndAction}), {Of({lrStop}), Of({lrPause}), Of({lrClose})}},
      {Of({lrHandOver}), {Of({lrHandOver, lrStop}), Of({lrHandOver, lrPause}), Of({lrClose, lrHandOver})}},
      {Of({lrClipEnd, lrHandOver}),
       {Of({lrHandOver, lrStop}), Of({lrHandOver, lrPause}), Of({lrClose, lrHandOver})}},
      {Of({lrPlayError, lrStall, lrHandOver}),
       {Of({lrHandOver, lrStop}), Of({lrHandOver, lrPause}), Of({lrClose, lrHandOver})}},
  };
  for (const TCase& c : cases) {
    for (const EUser user : {uStop, uPause, uClose}) {
      SCOPED_TRACE(c.kept.to_string() + " then " + kUserNames[user]);
      TLoadState state;
      std::vector<TLoadRequests> served;
      state.OnServe = [&] { served.push_back(state.Take()); };
      {
        const TLoadRun run(state);
        for (int r = 0; r < lrCount; ++r)
          if (c.kept[r]) state.Defer(ELoadRequest(r));
        Tell(state, user);
      }
      if (c.served[user].none()) {
        EXPECT_TRUE(served.empty()) << "nothing is left to serve";
      } else {
        ASSERT_EQ(served.size(), 1u);
        EXPECT_EQ(served[0], c.served[user]);
      }
    }
  }
}

// The requests of a load that ended wait for the window's next pass to be served: a stop or a
// pause meanwhile drops what would move the player on, and so does a close during the next
// load (a list handed over is walked, then loaded, as two loads). After a close, a clip's end
// is not kept; after a stop or a pause, what comes later is kept as usual.
TEST(LoadState, RequestsHandedOnAndNotYetServedGiveWayToTheUserAsWell) {
  for (const EUser user : {uStop, uPause, uClose}) {
    SCOPED_TRACE(kUserNames[user]);
    TLoadState state;
    int told = 0;
    state.OnServe = [&] { ++told; };
    {
      const TLoadRun walk(state);
      state.Defer(lrClipEnd);
      state.Defer(lrHandOver);
    }
    ASSERT_EQ(told, 1);
    const TLoadRun load(state);
    Tell(state, user);
    EXPECT_TRUE(state.Defer(lrClipEnd));
    EXPECT_EQ(state.Take(), Of({lrHandOver})) << "the walk's requests";
    EXPECT_TRUE(state.Take().none()) << "taken once";
    const TLoadRequests kept[] = {Of({lrClipEnd, lrStop}), Of({lrClipEnd, lrPause}), Of({lrClose})};
    EXPECT_EQ(state.Kept(), kept[user]) << "the load's requests";
  }
  // Without a load that runs or requests that wait, a stop or a pause changes nothing.
  for (const bool stopped : {true, false}) {
    TLoadState state;
    state.Halt(stopped);
    EXPECT_FALSE(state.Runs());
    EXPECT_FALSE(state.UserHalted());
    EXPECT_TRUE(state.Take().none());
  }
}

// The user's stop or pause during a load holds at the load's end, where nothing then starts:
// while the load runs, once it ended until its requests are taken, and through the load that
// follows a list's walk, whose requests are taken while that load runs. The next load, once the
// stop or the pause is taken, starts afresh.
TEST(LoadState, TheUsersStopOrPauseHoldsAtTheLoadsEndAndAtTheEndOfTheLoadAfterAWalk) {
  for (const EUser user : {uStop, uPause}) {
    SCOPED_TRACE(kUserNames[user]);
    const TLoadRequests halt = Of({user == uStop ? lrStop : lrPause});
    TLoadState state;
    int told = 0;
    state.OnServe = [&] { ++told; };
    {
      const TLoadRun walk(state);
      EXPECT_FALSE(state.UserHalted());
      Tell(state, user);
      EXPECT_TRUE(state.UserHalted());
    }
    EXPECT_EQ(told, 1) << "the stop or the pause is handed on";
    EXPECT_TRUE(state.UserHalted()) << "ended, not yet taken";
    {
      const TLoadRun load(state);
      EXPECT_TRUE(state.UserHalted())
          << "the load that follows the walk, before the walk's requests are taken";
      EXPECT_EQ(state.Take(), halt);
      EXPECT_TRUE(state.UserHalted()) << "the load that follows the walk, once they are taken";
    }
    EXPECT_EQ(told, 2);
    EXPECT_EQ(state.Take(), halt);
    EXPECT_FALSE(state.UserHalted()) << "taken with no load running";
    const TLoadRun next(state);
    EXPECT_FALSE(state.UserHalted()) << "a later load";
  }
}

}  // namespace
}  // namespace zel
