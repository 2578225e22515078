#include "foundation/message_poster.h"

#include <mutex>

namespace zel {

// Outlives the poster as long as callbacks for it are queued; Owner is cleared when the
// poster goes, so a late callback finds nothing to call.
struct TMessagePoster::TState {
  std::recursive_mutex lock;  // the handler may use the poster again
  TMessagePoster* Owner;      // borrowed; null once the poster is destroyed
  TMessagePosterEvent FOnMessage;
};

TMessagePoster::TMessagePoster(std::string aName, std::shared_ptr<IUiDispatcher> dispatcher)
    : Fname(std::move(aName)), FDispatcher(std::move(dispatcher)), FState(std::make_shared<TState>()) {
  FState->Owner = this;
}

TMessagePoster::~TMessagePoster() {
  std::lock_guard g(FState->lock);  // waits for a handler running on another thread
  FState->Owner = nullptr;
  FState->FOnMessage = nullptr;
}

void TMessagePoster::SetOnMessage(TMessagePosterEvent handler) {
  std::lock_guard g(FState->lock);
  FState->FOnMessage = std::move(handler);
}

TMessagePosterEvent TMessagePoster::GetOnMessage() const {
  std::lock_guard g(FState->lock);
  return FState->FOnMessage;
}

void TMessagePoster::Deliver(const std::shared_ptr<TState>& state, TMessage& msg) {
  std::lock_guard g(state->lock);
  if (state->Owner) state->Owner->WndProc(msg);
}

void TMessagePoster::WndProc(TMessage& MsgRec) {
  TMessagePosterEvent handler;
  {
    std::lock_guard g(FState->lock);
    handler = FState->FOnMessage;  // a copy: the handler may replace itself
  }
  if (handler) handler(*this, MsgRec);
}

bool TMessagePoster::Post(uint32_t Msg, uint64_t WParam, int64_t LParam, std::any Data) {
  if (!FDispatcher) return false;
  auto msg = std::make_shared<TMessage>(TMessage{Msg, WParam, LParam, std::move(Data), 0});
  return FDispatcher->Post([state = FState, msg] { Deliver(state, *msg); });
}

int64_t TMessagePoster::Send(uint32_t Msg, uint64_t WParam, int64_t LParam, std::any Data) {
  if (!FDispatcher) return 0;
  auto msg = std::make_shared<TMessage>(TMessage{Msg, WParam, LParam, std::move(Data), 0});
  if (!FDispatcher->Send([state = FState, msg] { Deliver(state, *msg); })) return 0;
  return msg->Result;
}

}  // namespace zel
