#pragma once
// The reader of the tags of a window's playlist items. A file's tags are read on the reader's
// own thread, never the window's: the file may lie on a share that answers late or never. The
// items show their names meanwhile; each takes its tags on the window's thread when they come,
// unless it is gone or its path was set again by then. A read that does not return holds the
// reader's thread alone: the files queued after it wait behind it, the window answers. The
// thread is never joined: a read under way when the reader goes is left to end on its own,
// counted as work left running (TLeftWork), and its outcome is dropped.
//
// Threads: the UI thread; the reads run on the reader's thread, which hands what it read back
// through the dispatcher.

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/rtl/ui_dispatcher.h"
#include "player/playlist/qar_simple_play_item.h"

namespace zel {

class TItemTagReader {
 public:
  // tagsCame runs on the UI thread with the items that took their tags, each alive then.
  using TTagsCame = std::function<void(const std::vector<TqarSimplePlayItem*>& items)>;

  TItemTagReader(std::shared_ptr<IUiDispatcher> dispatcher, TTagsCame tagsCame);
  ~TItemTagReader();  // drops what is queued; a read under way is left to end on its own
  TItemTagReader(const TItemTagReader&) = delete;
  TItemTagReader& operator=(const TItemTagReader&) = delete;

  // Queues the reading of the tags due of every item of list not queued yet (see
  // TakeTagRequest), in list order.
  void Request(TqarSmplItmCollection& list);

 private:
  struct TShared;  // the queue and what was read, shared with the thread and the posted callbacks

  // The most items one delivery hands their tags: a long list's tags come in many passes of the
  // window's loop, not in one that holds it.
  static constexpr size_t kDeliveryBatch = 256;

  // Has Deliver run on the UI thread, in a later pass of the window's loop (NextPass).
  static void PostDelivery(const std::shared_ptr<TShared>& shared);
  // On the UI thread: has Deliver run in the loop's next pass.
  static void NextPass(const std::weak_ptr<TShared>& weak);
  // Hands what was read first, up to kDeliveryBatch outcomes, to the items still waiting for
  // it, in the order read; posts itself again for the rest.
  static void Deliver(const std::shared_ptr<TShared>& shared);

  std::shared_ptr<TShared> F;
};

}  // namespace zel
