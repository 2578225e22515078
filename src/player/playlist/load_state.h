#pragma once
// Whether a load of the playlist runs, and what waits for its end. A load is one TLoadRun,
// alive for the load's length whichever way the load ends (done, refused, stopped by a close,
// left by an exception). The requests that come while it runs and would change the playlist
// or what plays (a clip's end, a stall, a playing error, a hand-over, the end action, a close)
// are kept, each once however often it came, and handed to the owner when the load ends. What
// would move the player on by itself gives way to the user's stop, pause or close; the user's
// stop or pause is kept itself, so that the load's end starts nothing either. UI thread.

#include <bitset>
#include <cstdint>
#include <functional>

namespace zel {

// lrStop, lrPause: the user stopped or paused the player; the load's end starts no item.
enum ELoadRequest : uint8_t {
  lrClose,
  lrHandOver,
  lrPlayError,
  lrClipEnd,
  lrStall,
  lrEndAction,
  lrStop,
  lrPause,
  lrCount
};
using TLoadRequests = std::bitset<lrCount>;

// The requests that would move the player on by itself: the next item, or the list's end and
// its action.
inline constexpr TLoadRequests kMovesOn{(1u << lrPlayError) | (1u << lrClipEnd) | (1u << lrStall) |
                                        (1u << lrEndAction)};
// The user's commands that hold the player where it stands at the load's end.
inline constexpr TLoadRequests kUserHalts{(1u << lrStop) | (1u << lrPause)};

class TLoadState {
 public:
  // Told as a load starts (true) and as it ends (false), before the kept requests are handed on.
  std::function<void(bool running)> OnRunsChanged;
  // Told once a load has ended with requests kept; the owner takes them with Take when it serves
  // them. Not told when none were kept.
  std::function<void()> OnServe;

  bool Runs() const { return FRuns; }
  // Keeps request for the load's end and answers true while a load runs; false when none runs:
  // the caller serves the request at once. A close goes before everything: what would move the
  // player on, kept or ended and not yet taken, is dropped, and none is kept after it.
  bool Defer(ELoadRequest request);
  // The user's stop (stopped) or pause, told as it comes (the player stops or pauses at once):
  // the player stays as the user left it. What would move it on by itself, kept for a load's
  // end or ended and not yet taken, is dropped; the stop or the pause is kept for the load's
  // end.
  void Halt(bool stopped);
  // Whether the user stopped or paused the player during the load that runs, or during one
  // that ended and whose requests are not yet taken (a list handed over is walked, then loaded,
  // as two loads): the load's end then starts no item, even where nothing plays.
  bool UserHalted() const;
  // The requests of the loads that have ended, each once: none when taken already. A stop or
  // a pause among them taken while a load runs again is kept for that load's end too.
  TLoadRequests Take();
  // The requests the load that runs has kept so far.
  const TLoadRequests& Kept() const { return FKept; }

 private:
  friend class TLoadRun;
  bool FRuns = false;
  TLoadRequests FKept;   // by the load that runs
  TLoadRequests FEnded;  // by the loads that ended, until taken
};

// One load: it runs from construction to destruction, unless another load ran already (then
// it is refused and changes nothing).
class TLoadRun {
 public:
  explicit TLoadRun(TLoadState& state);
  ~TLoadRun();
  TLoadRun(const TLoadRun&) = delete;
  TLoadRun& operator=(const TLoadRun&) = delete;

  bool Started() const { return FState != nullptr; }

 private:
  TLoadState* FState;  // null when refused
};

}  // namespace zel
