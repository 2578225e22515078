/*
 * Tests a queue that carries callbacks to one thread, and the process-wide slot through which such
 * a dispatcher is found. What Post takes, or Send from another thread, waits until the UI thread
 * calls ProcessQueued, which returns how many callbacks it ran. The threaded tests call
 * WaitForQueued first, so the main thread acts on a callback known to be waiting. The last two
 * tests share the process-wide slot and leave it empty for whatever runs next.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/rtl/exception.h"
#include "foundation/rtl/ui_dispatcher.h"
#include "support/state_wait.h"

namespace zel {
namespace {

TEST(QueuedUiDispatcher, PostedCallbacksRunInOrderOnlyWhenProcessed) {
  TQueuedUiDispatcher ui;
  std::vector<int> ran;
  EXPECT_TRUE(ui.Post([&] { ran.push_back(1); }));
  EXPECT_TRUE(ui.Post([&] {
    ran.push_back(2);
    ui.Post([&] { ran.push_back(3); });  // waits for the next round
  }));
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(ui.QueuedCount(), 2u);
  // A round covers what was queued when it began, so the callback posted from inside it isn't
  // counted: 2 now, 1 in the next round.
  EXPECT_EQ(ui.ProcessQueued(), 2);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(ui.ProcessQueued(), 1);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(ui.ProcessQueued(), 0);
}

TEST(QueuedUiDispatcher, SendRunsAtOnceOnTheUiThreadAndWaitsElsewhere) {
  TQueuedUiDispatcher ui;
  bool direct = false;
  // The thread that makes the dispatcher is its UI thread at first, so Send can call straight
  // through without using the queue.
  EXPECT_TRUE(ui.Send([&] { direct = true; }));
  EXPECT_TRUE(direct);
  EXPECT_EQ(ui.QueuedCount(), 0u);

  const std::thread::id uiThread = std::this_thread::get_id();
  std::thread::id ranOn;
  // Atomic, as the main thread reads it while the worker may be writing; ranOn is read only after
  // the join.
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    EXPECT_FALSE(ui.IsUiThread());
    EXPECT_TRUE(ui.Send([&] { ranOn = std::this_thread::get_id(); }));
    returned = true;
  });
  // Once the callback is queued the worker is inside Send, so the check that it has not returned
  // can't pass just because the worker was slow to start.
  ASSERT_TRUE(ui.WaitForQueued(test::kStateDeadlineMs));
  EXPECT_FALSE(returned) << "Send returned before the UI thread ran the callback";
  EXPECT_EQ(ui.ProcessQueued(), 1);
  worker.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(ranOn, uiThread);
}

TEST(QueuedUiDispatcher, SendHandsTheCallbacksExceptionToItsSender) {
  TQueuedUiDispatcher ui;
  std::string caught;
  std::thread worker([&] {
    // Caught within the worker, since an exception that leaves a thread function ends the process.
    try {
      ui.Send([] { throw EZelException("boom"); });
    } catch (const EZelException& e) {
      caught = e.what();
    }
  });
  ASSERT_TRUE(ui.WaitForQueued(test::kStateDeadlineMs));
  EXPECT_EQ(ui.ProcessQueued(), 1);  // the UI thread itself is not disturbed
  worker.join();
  EXPECT_EQ(caught, "boom");
}

TEST(QueuedUiDispatcher, PostedCallbackThatRaisesLeavesTheRestQueued) {
  TQueuedUiDispatcher ui;
  std::vector<int> ran;
  ui.Post([&] { ran.push_back(1); });
  ui.Post([] { throw EZelException("posted failure"); });
  ui.Post([&] { ran.push_back(3); });
  // The failing callback has left the queue by the time its exception gets out, so the next round
  // runs just the third one and returns 1.
  EXPECT_THROW(ui.ProcessQueued(), EZelException);
  EXPECT_EQ(ran, (std::vector<int>{1}));
  EXPECT_EQ(ui.ProcessQueued(), 1);
  EXPECT_EQ(ran, (std::vector<int>{1, 3}));
}

TEST(QueuedUiDispatcher, ShutdownReleasesSendersAndFreesWhatCallbacksOwn) {
  auto ui = std::make_unique<TQueuedUiDispatcher>();
  auto payload = std::make_shared<int>(42);
  std::weak_ptr<int> watch = payload;
  // The move leaves the callback with the last strong reference, so watch expires when the
  // callback is destroyed.
  ui->Post([p = std::move(payload)] { (void)*p; });
  // Starts at -1 to tell a Send that gave no answer from one that returned false, stored as 0.
  std::atomic<int> sendResult{-1};
  std::thread sender([&] { sendResult = ui->Send([] {}) ? 1 : 0; });
  // This may be satisfied by the post alone; the loop after it waits for a count of 2, when the
  // sender's callback is queued as well.
  ASSERT_TRUE(ui->WaitForQueued(test::kStateDeadlineMs));
  while (ui->QueuedCount() < 2) std::this_thread::yield();
  ui->Shutdown();
  sender.join();
  EXPECT_EQ(sendResult, 0);
  EXPECT_TRUE(watch.expired()) << "a dropped callback must release what it owns";
  EXPECT_FALSE(ui->Post([] {}));
  EXPECT_FALSE(ui->Send([] {}));
  EXPECT_EQ(ui->ProcessQueued(), 0);
}

TEST(QueuedUiDispatcher, ProcessingOffTheUiThreadIsRefused) {
  TQueuedUiDispatcher ui;
  std::thread other([&] { EXPECT_THROW(ui.ProcessQueued(), EAssertionFailed); });
  other.join();
  std::thread adopted([&] {
    // The role belongs to the thread id given here and does not return when that thread ends, so
    // the main thread fails the last check.
    ui.SetUiThread(std::this_thread::get_id());
    EXPECT_EQ(ui.ProcessQueued(), 0);
  });
  adopted.join();
  EXPECT_FALSE(ui.IsUiThread());
}

TEST(UiDispatcher, ProcessWideDispatcherIsClearedOnlyByItsOwner) {
  auto first = std::make_shared<TQueuedUiDispatcher>();
  auto second = std::make_shared<TQueuedUiDispatcher>();
  SetUiDispatcher(first);
  EXPECT_EQ(UiDispatcher(), first);
  SetUiDispatcher(second);
  ClearUiDispatcher(first.get());  // stale owner: no effect
  EXPECT_EQ(UiDispatcher(), second);
  ClearUiDispatcher(second.get());
  EXPECT_EQ(UiDispatcher(), nullptr);
}

// Scopes put back what they replaced, nested or not, also a scope of no dispatcher; one that
// ends while a later install is still in place leaves that install alone.
TEST(UiDispatcher, ScopesPutBackWhatTheyReplaced) {
  auto outer = std::make_shared<TQueuedUiDispatcher>();
  auto inner = std::make_shared<TQueuedUiDispatcher>();
  auto later = std::make_shared<TQueuedUiDispatcher>();
  // Scopes restore what they found, so the expectations below hold only from an empty slot.
  ASSERT_EQ(UiDispatcher(), nullptr);
  {
    TUiDispatcherScope a(outer);
    EXPECT_EQ(UiDispatcher(), outer);
    {
      TUiDispatcherScope b(inner);
      EXPECT_EQ(UiDispatcher(), inner);
      {
        TUiDispatcherScope none(nullptr);
        EXPECT_EQ(UiDispatcher(), nullptr);
      }
      EXPECT_EQ(UiDispatcher(), inner);
    }
    EXPECT_EQ(UiDispatcher(), outer);
    {
      TUiDispatcherScope b(inner);
      // The slot no longer holds what b installed, so b must not put outer back when it ends; the
      // same then holds for a.
      SetUiDispatcher(later);
    }
    EXPECT_EQ(UiDispatcher(), later);
  }
  EXPECT_EQ(UiDispatcher(), later);
  // No scope owns this install, so it has to be cleared by hand.
  ClearUiDispatcher(later.get());
  {
    TUiDispatcherScope a(outer);
    // The move into the scope gives up the test's own reference, leaving the scope and the slot to
    // keep the dispatcher alive.
    std::weak_ptr<IUiDispatcher> gone = inner;
    { TUiDispatcherScope b(std::move(inner)); }
    EXPECT_TRUE(gone.expired());  // nothing keeps a finished scope's dispatcher alive
    EXPECT_EQ(UiDispatcher(), outer);
  }
  EXPECT_EQ(UiDispatcher(), nullptr);
}

}  // namespace
}  // namespace zel
