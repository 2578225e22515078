#pragma once
// Whether a load of the playlist runs, and what waits for its end. A load is one TLoadRun,
// alive for the load's length whichever way the load ends (done, refused, stopped by a close,
// left by an exception). The requests that come while it runs and would change the playlist
// or what plays (a clip's end, a stall, a playing error, a hand-over, the end action, a close)
// are kept, each once however often it came, and handed to the owner together when the load
// ends. UI thread.

#include <bitset>
#include <cstdint>
#include <functional>

namespace zel {

enum ELoadRequest : uint8_t { lrClose, lrHandOver, lrPlayError, lrClipEnd, lrStall, lrEndAction, lrCount };
using TLoadRequests = std::bitset<lrCount>;

class TLoadState {
 public:
  // Told as a load starts (true) and as it ends (false), before the kept requests are handed on.
  std::function<void(bool running)> OnRunsChanged;
  // Given the requests kept during a load, once it has ended; not called when none were kept.
  std::function<void(const TLoadRequests& kept)> OnServe;

  bool Runs() const { return FRuns; }
  // Keeps request for the load's end and answers true while a load runs; false when none runs:
  // the caller serves the request at once.
  bool Defer(ELoadRequest request);
  // The requests kept so far.
  const TLoadRequests& Kept() const { return FKept; }

 private:
  friend class TLoadRun;
  bool FRuns = false;
  TLoadRequests FKept;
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
