#include "player/playlist/load_state.h"

#include <exception>
#include <utility>

#include "foundation/rtl/log_base.h"

namespace zel {

bool TLoadState::Defer(ELoadRequest request) {
  if (!FRuns) return false;
  if (request == lrClose) {
    FKept &= ~kMovesOn;
    FEnded &= ~kMovesOn;
  } else if (FKept[lrClose] && kMovesOn[request]) {
    return true;  // the window closes: nothing more plays
  }
  FKept.set(request);
  return true;
}

void TLoadState::Halt(bool stopped) {
  FKept &= ~kMovesOn;
  FEnded &= ~kMovesOn;
  Defer(stopped ? lrStop : lrPause);
}

bool TLoadState::UserHalted() const {
  return ((FKept | FEnded) & kUserHalts).any();
}

TLoadRequests TLoadState::Take() {
  // The user's stop or pause holds for a load that runs again: a list's walk is followed by
  // its load.
  if (FRuns) FKept |= FEnded & kUserHalts;
  return std::exchange(FEnded, {});
}

TLoadRun::TLoadRun(TLoadState& state) : FState(state.FRuns ? nullptr : &state) {
  if (!FState) return;
  FState->FRuns = true;
  if (FState->OnRunsChanged) FState->OnRunsChanged(true);
}

TLoadRun::~TLoadRun() {
  if (!FState) return;
  FState->FRuns = false;
  const TLoadRequests kept = std::exchange(FState->FKept, {});
  FState->FEnded |= kept;
  // The load may end by an exception: what its end tells must not raise another.
  try {
    if (FState->OnRunsChanged) FState->OnRunsChanged(false);
    if (kept.any() && FState->OnServe) FState->OnServe();
  } catch (const std::exception& e) {
    AddLogException(e);
  }
}

}  // namespace zel
