#include "player/playlist/item_tag_reader.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <deque>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "foundation/log_file.h"
#include "foundation/termination_request.h"

namespace zel {

struct TItemTagReader::TShared {
  struct TRequest {
    uint64_t Ticket;
    std::string Path;
  };
  struct TOutcome {
    uint64_t Ticket;
    TItemTags Tags;
  };

  std::shared_ptr<IUiDispatcher> Dispatcher;
  TTagsCame TagsCame;  // the UI thread's alone: gone with the reader

  std::mutex Lock;
  std::deque<TRequest> Requests;  // under Lock
  std::deque<TOutcome> Read;      // under Lock: read, not handed back yet
  bool Running = false;           // under Lock: the thread takes requests
  bool Closed = false;            // under Lock: the reader is gone
};

TItemTagReader::TItemTagReader(std::shared_ptr<IUiDispatcher> dispatcher, TTagsCame tagsCame)
    : F(std::make_shared<TShared>()) {
  F->Dispatcher = std::move(dispatcher);
  F->TagsCame = std::move(tagsCame);
}

TItemTagReader::~TItemTagReader() {
  F->TagsCame = nullptr;
  std::deque<TShared::TRequest> dropped;
  std::deque<TShared::TOutcome> read;  // its tags are freed out of the lock
  std::lock_guard lock(F->Lock);
  F->Closed = true;
  dropped.swap(F->Requests);
  read.swap(F->Read);
}

void TItemTagReader::Request(TqarSmplItmCollection& list) {
  if (!F->Dispatcher) return;
  std::deque<TShared::TRequest> requests;
  for (int i = 0; i < list.Count(); ++i) {
    TqarSimplePlayItem& item = list.GetItem(i);
    if (const uint64_t ticket = item.TakeTagRequest()) requests.push_back({ticket, item.FullPath()});
  }
  if (requests.empty()) return;
  {
    std::lock_guard lock(F->Lock);
    for (auto& r : requests) F->Requests.push_back(std::move(r));
    if (std::exchange(F->Running, true)) return;
  }
  std::thread([shared = F]() mutable {
    // Counted while it runs: the close does not wait past its bound for a read on a share that
    // does not answer, and then ends the process without the destructors the read may use.
    // Made before the shared state is let go, so that it is freed after it.
    const TLeftWork left;
    InstallCrashStack();
    std::unique_lock lock(shared->Lock);
    while (!shared->Closed && !shared->Requests.empty()) {
      TShared::TRequest request = std::move(shared->Requests.front());
      shared->Requests.pop_front();
      lock.unlock();
      TItemTags tags = ReadItemTags(request.Path);
      lock.lock();
      if (shared->Closed) break;
      const bool first = shared->Read.empty();
      shared->Read.push_back({request.Ticket, std::move(tags)});
      if (first) {
        // One callback at a time hands back what is read (see Deliver).
        lock.unlock();
        PostDelivery(shared);
        lock.lock();
      }
    }
    shared->Running = false;
    lock.unlock();
    shared.reset();  // a reader gone is freed here, while counted
  }).detach();
}

void TItemTagReader::PostDelivery(const std::shared_ptr<TShared>& shared) {
  shared->Dispatcher->Post([weak = std::weak_ptr<TShared>(shared)] { NextPass(weak); });
}

void TItemTagReader::NextPass(const std::weak_ptr<TShared>& weak) {
  // The dispatcher runs the callbacks queued while it runs callbacks in the same event: a batch
  // goes behind what came to the window's loop meanwhile (input, bus calls) as a Qt event.
  const auto deliver = [weak] {
    if (const std::shared_ptr<TShared> s = weak.lock()) Deliver(s);
  };
  if (!QCoreApplication::instance() ||
      !QMetaObject::invokeMethod(QCoreApplication::instance(), deliver, Qt::QueuedConnection))
    deliver();
}

void TItemTagReader::Deliver(const std::shared_ptr<TShared>& shared) {
  std::vector<TShared::TOutcome> read;
  bool more;
  {
    std::lock_guard lock(shared->Lock);
    if (shared->Closed) return;
    const size_t n = std::min(shared->Read.size(), kDeliveryBatch);
    read.assign(std::make_move_iterator(shared->Read.begin()),
                std::make_move_iterator(shared->Read.begin() + ptrdiff_t(n)));
    shared->Read.erase(shared->Read.begin(), shared->Read.begin() + ptrdiff_t(n));
    more = !shared->Read.empty();
  }
  // The rest waits for the window's next pass: what the user does meanwhile is answered first.
  if (more) NextPass(shared);
  std::vector<TqarSimplePlayItem*> items;
  for (TShared::TOutcome& o : read) {
    if (TqarSimplePlayItem* item = TqarSimplePlayItem::WithTagTicket(o.Ticket)) {
      item->ApplyTags(std::move(o.Tags));
      items.push_back(item);
    }
  }
  if (!items.empty() && shared->TagsCame) shared->TagsCame(items);
}

}  // namespace zel
