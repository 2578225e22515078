#pragma once
// The main window playing for real: the clips of `make-fixtures player-clips`, the process log
// kept from every thread, and a window whose engine reports through the Qt event loop.

#include <gtest/gtest.h>

#include <QImage>
#include <QTreeView>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/fixture_clips.h"
#include "engine/pulse_clock.h"
#include "foundation/rtl/ui_dispatcher.h"
#include "media/own_components.h"
#include "platform/qt/qt_ui_dispatcher.h"
#include "window_test_support.h"

namespace zel::test {

// What real playing needs once per process: the application, FFmpeg and the own components.
// The engine's reports go through a Qt dispatcher that a TPlayerWindow, or a suite, installs
// for its own life only.
inline void PrepareRealPlaying() {
  TestApp();
  EnsureFFmpeg();
  register_own_components();
}

// A dispatcher that hands the engine's reports to the Qt event loop; made after the
// application, on whose thread it lives. Installed through a TUiDispatcherScope.
inline std::shared_ptr<IUiDispatcher> NewQtDispatcher() {
  TestApp();
  return std::make_shared<TQtUiDispatcher>();
}

// The process log, kept from every thread.
struct TLockedLog : ILogTarget {
  TLockedLog() { SetProcessLog(this); }
  ~TLockedLog() override { ClearProcessLog(this); }
  void AddLog(TLog_Kind kind, const std::string& text) override {
    std::lock_guard g(lock);
    lines.emplace_back(kind, text);
  }
  void AddException(const std::exception& e) override { AddLog(LK_ERROR, e.what()); }
  int Count(const std::string& text, TLog_Kind kind) {
    std::lock_guard g(lock);
    int n = 0;
    for (const auto& [k, t] : lines) n += k == kind && t == text;
    return n;
  }
  bool Has(const std::string& text, TLog_Kind kind) { return Count(text, kind) > 0; }
  std::mutex lock;
  std::vector<std::pair<TLog_Kind, std::string>> lines;
};

// A main window whose engine reports through the Qt event loop; clock: the engine's time
// (null: the monotonic clock). The Qt dispatcher is installed for the window's life only, so
// windows of later tests whose engine must not report (their state is set by hand) get none.
// A seek has landed once the engine is ready for the next one: a request made while an
// earlier seek is still carried out is dropped, as a user's next move would be.
inline bool SeekLandedAt(TfrmMain& w, double at) {
  return std::abs(w.PW().PlayPosition() - at) < 1.5 && w.PW().SeekState() == ssArmed;
}

struct TPlayerWindow {
  TUiDispatcherScope dispatcher{NewQtDispatcher()};
  std::unique_ptr<TfrmMain> w;
  explicit TPlayerWindow(std::shared_ptr<IPulseClock> clock = nullptr)
      : TPlayerWindow(TMainWindowStart{}, clock) {}
  explicit TPlayerWindow(TMainWindowStart start, std::shared_ptr<IPulseClock> clock = nullptr) {
    if (clock) start.PulseClock = std::move(clock);
    w = std::make_unique<TfrmMain>(std::move(start));
    TestApp().SetExceptionHandler(
        [this](const std::string& sender, const std::exception& e) { w->AppEvtException(sender, e); });
    w->show();
    EXPECT_TRUE(WaitFor([this] { return !w->IsLaunching(); }));
  }
  ~TPlayerWindow() {
    TestApp().SetExceptionHandler(nullptr);
    w.reset();
  }
  TfrmMain* operator->() const { return w.get(); }

  // The playlist's node of row.
  QModelIndex Node(int row) const { return w->vtV2SorterResult()->model()->index(row, 0); }
  // Loads files as the load road does and plays the first unless the load already did.
  void Play(const std::vector<std::string>& files) {
    ASSERT_TRUE(w->LoadPlaylist(files));
    QTest::qWait(0);
    if (!w->CurrentNodePlayed().isValid()) w->PlayFileNode(Node(0));
  }
  const TqarSimplePlayItem& Item(int row) const { return w->Playlist()->GetItem(row); }
};

// Tests that read the picture shown: the software engine paints into the widget, where a grab
// reads it. A suite sets further settings of its own in Adjust.
class TPaintedPictureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { PrepareRealPlaying(); }
  void SetUp() override {
    FreshStore();
    Store([this](TqarSettings& s) {
      s.RememberLastOpenedFiles = false;
      s.UseGdi = true;
      Adjust(s);
    });
  }
  virtual void Adjust(TqarSettings&) {}
};

// The colour at the centre of the picture the window shows.
inline QRgb ShownCentre(TPlayerWindow& w) {
  const QImage shown = w->VideoWidget()->grab().toImage();
  return shown.pixel(shown.width() / 2, shown.height() / 2);
}

}  // namespace zel::test
