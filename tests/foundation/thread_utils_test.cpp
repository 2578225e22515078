/*
 * Exercises four building blocks: a store of references keyed by their type, a queue whose reader
 * can wait, a queue whose reader only polls, and a poster that carries messages to the UI thread.
 * The queue tests push known sequences, partly across threads, and check what comes out and in
 * which order. In the poster tests the test's own thread plays the UI thread: messages pile up in
 * a queued dispatcher until the test calls ProcessQueued, which runs the handlers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/message_poster.h"
#include "foundation/ref_storage.h"
#include "foundation/threaded_queue.h"
#include "support/state_wait.h"

namespace zel {
namespace {

struct TChapter {
  std::string name;
};
struct TZone {
  int id = 0;
};

// The pointer's static type is the key, so adding b takes the place of a together with a's
// callback. That is why the count stays 1 and NotifyChange reports only "new b".
TEST(RefStorage, OneEntryPerClassReplacedInPlace) {
  TRefStorage store;
  TChapter a{"a"}, b{"b"};
  std::vector<std::string> calls;
  store.AddRef(&a, [&](void*, void* ref) { calls.push_back("old " + static_cast<TChapter*>(ref)->name); });
  store.AddRef(&b, [&](void*, void* ref) { calls.push_back("new " + static_cast<TChapter*>(ref)->name); });
  EXPECT_EQ(store.Count(), 1);
  TChapter* found = nullptr;
  ASSERT_TRUE(store.findRef(found));
  EXPECT_EQ(found, &b);
  store.NotifyChange(nullptr);
  EXPECT_EQ(calls, (std::vector<std::string>{"new b"}));

  // A miss must leave the caller's pointer as it was. A null start value could not show this,
  // since a findRef that cleared the pointer would go unnoticed.
  TZone* zone = reinterpret_cast<TZone*>(0x1);  // must stay untouched
  EXPECT_FALSE(store.findRef(zone));
  EXPECT_EQ(zone, reinterpret_cast<TZone*>(0x1));
  store.RemoveRef<TZone>();  // nothing stored: nothing happens
  store.RemoveRef<TChapter>();
  EXPECT_FALSE(store.findRef(found));
  EXPECT_EQ(store.Count(), 0);
}

TEST(RefStorage, NotifyChangeCallsNewestFirstAndSkipsEntriesWithoutCallback) {
  TRefStorage store;
  TChapter chapter{"c"};
  TZone zone{7};
  int plain = 0;
  std::vector<std::string> calls;
  int sender = 0;
  store.AddRef(&chapter, [&](void* from, void* ref) {
    EXPECT_EQ(from, &sender);
    calls.push_back(static_cast<TChapter*>(ref)->name);
  });
  store.AddRef(&plain);  // no callback
  store.AddRef(&zone, [&](void* from, void* ref) {
    EXPECT_EQ(from, &sender);
    calls.push_back(std::to_string(static_cast<TZone*>(ref)->id));
  });
  store.NotifyChange(&sender);
  EXPECT_EQ(calls, (std::vector<std::string>{"7", "c"}));
}

TEST(RefStorage, CallbacksMayUseTheStoreAgain) {
  TRefStorage store;
  TChapter chapter{"c"};
  TZone zone{1};
  int calls = 0;
  // The newest entry removes the older one while the store is being notified: the removed
  // entry is not called any more.
  store.AddRef(&chapter, [&](void*, void*) { ++calls; });
  // Added last, so called first. It drops its own entry while it is still running, so NotifyChange
  // must cope with entries that vanish during its walk.
  store.AddRef(&zone, [&](void*, void*) {
    ++calls;
    store.RemoveRef<TChapter>();
    store.RemoveRef<TZone>();  // its own entry
  });
  store.NotifyChange(nullptr);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(store.Count(), 0);
}

TEST(ThreadedQueueLinkedList, EmptyQueueTimesOutAndNullItemsPassThrough) {
  TThreadedQueueLinkedList<std::shared_ptr<int>> queue;
  auto item = std::make_shared<int>(5);
  // A timeout of 0 only looks and returns. On wrTimeout the item keeps its former value, here 5.
  EXPECT_EQ(queue.Dequeue(item, 0), TWaitResult::wrTimeout);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(*item, 5);

  // A null pointer is an item like others, so a reader must tell an empty queue by the wait result
  // and not by the item.
  queue.Enqueue(nullptr);
  queue.Enqueue(std::make_shared<int>(6));
  EXPECT_EQ(queue.Dequeue(item, 0), TWaitResult::wrSignaled);
  EXPECT_EQ(item, nullptr);
  EXPECT_EQ(queue.Dequeue(item, 0), TWaitResult::wrSignaled);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(*item, 6);
  EXPECT_EQ(queue.Getcount(), 0);
}

TEST(ThreadedQueueLinkedList, ManyProducersAndConsumersLoseNothingAndKeepOrder) {
  constexpr int kProducers = 4, kConsumers = 3, kPerProducer = 2000;
  TThreadedQueueLinkedList<int> queue;
  std::vector<std::vector<int>> received(kConsumers);
  std::vector<std::thread> threads;
  for (int c = 0; c < kConsumers; ++c)
    threads.emplace_back([&, c] {
      for (;;) {
        int v = 0;
        ASSERT_EQ(queue.Dequeue(v, INFINITE_WAIT), TWaitResult::wrSignaled);
        if (v < 0) return;
        received[c].push_back(v);
      }
    });
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&, p] {
      // Each value is unique and names its producer: item 5 of producer 2 is 4005, and 4005 / 2000
      // gives 2 again. Values are never negative, which leaves -1 free as the end mark.
      for (int i = 0; i < kPerProducer; ++i) queue.Enqueue(p * kPerProducer + i);
    });
  // The end marks go in only after the producers are done, so they lie behind all the real items.
  // Each consumer leaves at its first mark, so one mark per consumer ends them all.
  for (auto& t : producers) t.join();
  for (int c = 0; c < kConsumers; ++c) queue.Enqueue(-1);
  for (auto& t : threads) t.join();

  std::vector<int> seen(kProducers * kPerProducer, 0);
  for (const auto& list : received) {
    // Starts at -1 because producer 0's first value is 0 and must still count as greater.
    std::vector<int> last(kProducers, -1);
    for (int v : list) {
      ++seen[v];
      // What one consumer takes from one producer comes in the producer's order.
      EXPECT_GT(v, last[v / kPerProducer]);
      last[v / kPerProducer] = v;
    }
  }
  for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], 1) << "item " << i;
}

struct TBlockTiming {
  int64_t start;     // samples
  int64_t duration;  // samples
  double clock;      // seconds
};

TEST(ThreadedQueueNoWait, CountPeekAndBothDequeues) {
  TThreadedQueueNoWait<TBlockTiming> queue;
  TBlockTiming item{-1, -1, -1};
  EXPECT_EQ(queue.Getcount(), 0);
  EXPECT_FALSE(queue.Dequeue(item));
  EXPECT_FALSE(queue.Peek(item));
  EXPECT_FALSE(queue.Dequeue());
  EXPECT_EQ(item.start, -1);

  // The entries start at 0, 100 and 200. Peek shows the first and leaves it, the plain Dequeue
  // drops it, the next hands out 100 with clock 0.5, and the third remains for Clear.
  for (int i = 0; i < 3; ++i) queue.Enqueue({i * 100, 100, i * 0.5});
  ASSERT_TRUE(queue.Peek(item));
  EXPECT_EQ(item.start, 0);
  EXPECT_EQ(queue.Getcount(), 3);
  EXPECT_TRUE(queue.Dequeue());
  EXPECT_EQ(queue.Getcount(), 2);
  ASSERT_TRUE(queue.Dequeue(item));
  EXPECT_EQ(item.start, 100);
  EXPECT_EQ(item.clock, 0.5);
  EXPECT_EQ(queue.Getcount(), 1);
  queue.Clear();
  EXPECT_EQ(queue.Getcount(), 0);
  EXPECT_FALSE(queue.Peek(item));
}

TEST(ThreadedQueueNoWait, ProducerAndConsumerOnDifferentThreads) {
  TThreadedQueueNoWait<int> queue;
  constexpr int kCount = 20000;
  std::thread producer([&] {
    for (int i = 0; i < kCount; ++i) queue.Enqueue(i);
  });
  int expected = 0;
  while (expected < kCount) {
    int v;
    // Dequeue does not wait, so the loop spins until an item is there. v is read only after a
    // success, and expected advances only then.
    if (queue.Dequeue(v)) {
      ASSERT_EQ(v, expected++);
    }
  }
  producer.join();
  EXPECT_EQ(queue.Getcount(), 0);
}

TEST(MessagePoster, PostedMessagesReachTheHandlerOnTheUiThreadWithTheirPayload) {
  auto ui = std::make_shared<TQueuedUiDispatcher>();
  TMessagePoster poster("preview_window", ui);
  EXPECT_EQ(poster.name(), "preview_window");
  std::vector<std::string> seen;
  poster.SetOnMessage([&](TMessagePoster& sender, TMessage& msg) {
    EXPECT_EQ(&sender, &poster);
    EXPECT_TRUE(ui->IsUiThread());
    // any_cast needs the exact type that was posted, a shared_ptr to string, and throws on
    // another.
    auto text = std::any_cast<std::shared_ptr<std::string>>(msg.Data);
    seen.push_back(std::to_string(msg.Msg) + "/" + std::to_string(static_cast<int64_t>(msg.WParam)) + "/" +
                   std::to_string(msg.LParam) + "/" + *text);
  });
  std::thread engine([&] {
    // WParam is unsigned: -3 travels as 2^64 - 3 and the handler's cast to int64_t brings it back.
    EXPECT_TRUE(poster.Post(1181, static_cast<uint64_t>(-3), 0, std::make_shared<std::string>("stopped")));
    EXPECT_TRUE(poster.Post(1181, 2, 9, std::make_shared<std::string>("seek")));
  });
  engine.join();
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(ui->ProcessQueued(), 2);
  EXPECT_EQ(seen, (std::vector<std::string>{"1181/-3/0/stopped", "1181/2/9/seek"}));
}

TEST(MessagePoster, SendReturnsTheResultTheHandlerSet) {
  auto ui = std::make_shared<TQueuedUiDispatcher>();
  TMessagePoster poster("p", ui);
  poster.SetOnMessage([&](TMessagePoster&, TMessage& msg) {
    EXPECT_TRUE(ui->IsUiThread());
    msg.Result = static_cast<int64_t>(msg.WParam) * 2;
  });
  EXPECT_EQ(poster.Send(1, 21), 42);  // on the UI thread: at once
  int64_t fromWorker = 0;
  std::thread worker([&] { fromWorker = poster.Send(1, 50); });
  // Send on the worker blocks until the handler has run here. The queue must therefore be
  // processed before the join, or both threads would wait for each other.
  ASSERT_TRUE(ui->WaitForQueued(test::kStateDeadlineMs));
  ui->ProcessQueued();
  worker.join();
  EXPECT_EQ(fromWorker, 100);
  poster.SetOnMessage(nullptr);
  EXPECT_EQ(poster.Send(1, 21), 0);  // no handler: nothing sets a result
}

TEST(MessagePoster, MessagesQueuedForADestroyedPosterAreDropped) {
  auto ui = std::make_shared<TQueuedUiDispatcher>();
  int handled = 0;
  auto payload = std::make_shared<int>(1);
  // After the move the message holds the only owner, so an expired watch proves that the dropped
  // message released its payload.
  std::weak_ptr<int> watch = payload;
  {
    TMessagePoster poster("gone", ui);
    poster.SetOnMessage([&](TMessagePoster&, TMessage&) { ++handled; });
    EXPECT_TRUE(poster.Post(5, 0, 0, std::move(payload)));
  }
  // The message still counts as processed, although its handler is not called.
  EXPECT_EQ(ui->ProcessQueued(), 1);
  EXPECT_EQ(handled, 0);
  EXPECT_TRUE(watch.expired());
}

TEST(MessagePoster, WithoutDispatcherNothingIsDelivered) {
  TMessagePoster poster("orphan", nullptr);
  EXPECT_FALSE(poster.HasDispatcher());
  int handled = 0;
  poster.SetOnMessage([&](TMessagePoster&, TMessage&) { ++handled; });
  EXPECT_FALSE(poster.Post(1));
  EXPECT_EQ(poster.Send(1), 0);
  EXPECT_EQ(handled, 0);

  // The process-wide dispatcher is the default.
  auto ui = std::make_shared<TQueuedUiDispatcher>();
  // The scope ends when the lambda returns, before Post is called. The poster therefore has to
  // take its dispatcher at construction.
  auto current = [&] {
    TUiDispatcherScope installed(ui);
    return std::make_unique<TMessagePoster>("current");
  }();
  current->SetOnMessage([&](TMessagePoster&, TMessage&) { ++handled; });
  EXPECT_TRUE(current->Post(1));
  EXPECT_EQ(ui->ProcessQueued(), 1);
  EXPECT_EQ(handled, 1);
}

}  // namespace
}  // namespace zel
