#pragma once
// Hands typed messages from any thread to a handler on the user-interface thread, through
// the UI dispatcher. The playback engine makes one on the UI thread and posts its
// notifications to it.
//
// Threads: Post and Send from any thread; the handler runs on the dispatcher's UI thread.
// Create, change the handler of and destroy a poster on the UI thread. Messages queued for
// a poster that is destroyed first are dropped.

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/rtl/ui_dispatcher.h"

namespace zel {

struct TMessage {
  uint32_t Msg = 0;
  uint64_t WParam = 0;
  int64_t LParam = 0;
  std::any Data;       // owned payload (a value or a shared pointer), never a raw address
  int64_t Result = 0;  // set by the handler; what Send returns
};

class TMessagePoster;
using TMessagePosterEvent = std::function<void(TMessagePoster& sender, TMessage& Msg)>;

class TMessagePoster {
 public:
  // Uses the process-wide dispatcher when none is given; a poster without a dispatcher
  // refuses every message.
  explicit TMessagePoster(std::string aName, std::shared_ptr<IUiDispatcher> dispatcher = UiDispatcher());
  ~TMessagePoster();
  TMessagePoster(const TMessagePoster&) = delete;
  TMessagePoster& operator=(const TMessagePoster&) = delete;

  const std::string& name() const { return Fname; }
  void SetOnMessage(TMessagePosterEvent handler);
  TMessagePosterEvent GetOnMessage() const;
  bool HasDispatcher() const { return FDispatcher != nullptr; }

  // Queues the message for the handler and returns at once; false without a dispatcher or
  // when the dispatcher refuses it.
  bool Post(uint32_t Msg, uint64_t WParam = 0, int64_t LParam = 0, std::any Data = {});
  // Runs the handler on the UI thread and returns the message's Result (0 when the message
  // could not be delivered).
  int64_t Send(uint32_t Msg, uint64_t WParam = 0, int64_t LParam = 0, std::any Data = {});

  // Gives the message to the handler; nothing when no handler is set.
  void WndProc(TMessage& MsgRec);

 private:
  struct TState;
  static void Deliver(const std::shared_ptr<TState>& state, TMessage& msg);

  std::string Fname;
  std::shared_ptr<IUiDispatcher> FDispatcher;
  std::shared_ptr<TState> FState;  // shared with the queued callbacks
};

}  // namespace zel
