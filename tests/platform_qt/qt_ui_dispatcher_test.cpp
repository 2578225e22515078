#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/rtl/exception.h"
#include "platform/qt/qt_ui_dispatcher.h"
#include "support/state_wait.h"
#include "test_app.h"

namespace zel {
namespace {

// Runs the event loop's queued work until done(), within the bound of a state wait.
template <class F>
bool PumpUntil(F done) {
  return test::WaitUntil(
      [&] {
        if (done()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return false;
      },
      std::chrono::microseconds(0));
}

TEST(QtUiDispatcher, SendFromAnotherThreadRunsOnTheUiThreadAndWaits) {
  App();
  TQtUiDispatcher d;
  EXPECT_TRUE(d.IsUiThread());
  QThread* ui = QThread::currentThread();
  std::atomic<int> stage{0};
  QThread* ranOn = nullptr;
  std::thread worker([&] {
    EXPECT_FALSE(d.IsUiThread());
    EXPECT_TRUE(d.Send([&] {
      ranOn = QThread::currentThread();
      stage = 1;
    }));
    EXPECT_EQ(stage.load(), 1);  // returned only after the callback ran
    try {
      d.Send([] { throw EZelException("from the UI thread"); });
      ADD_FAILURE() << "no exception";
    } catch (const EZelException& e) {
      EXPECT_STREQ(e.what(), "from the UI thread");
    }
    stage = 2;
  });
  EXPECT_TRUE(PumpUntil([&] { return stage.load() == 2; }));
  worker.join();
  EXPECT_EQ(ranOn, ui);

  // Posted callbacks run later, in order; on the UI thread Send runs at once.
  std::vector<int> order;
  d.Post([&] { order.push_back(1); });
  d.Post([&] { throw EZelException("logged, not fatal"); });
  d.Post([&] { order.push_back(2); });
  EXPECT_TRUE(d.Send([&] { order.push_back(0); }));
  EXPECT_TRUE(PumpUntil([&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(QtUiDispatcher, ShutdownReleasesAWaitingSender) {
  App();
  TQtUiDispatcher d;
  std::atomic<int> result{-1};
  std::atomic<bool> ran{false};
  std::thread worker([&] { result = d.Send([&] { ran = true; }) ? 1 : 0; });
  // Nobody pumps the loop: the sender waits until the shut-down releases it.
  ASSERT_TRUE(test::WaitUntil([&] { return d.WaitingSenders() == 1; }));
  d.Shutdown();
  worker.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_FALSE(d.Post([] {}));
  EXPECT_FALSE(d.Send([&] { ran = true; }));  // refused on the UI thread too
  EXPECT_FALSE(ran.load());
}

}  // namespace
}  // namespace zel
