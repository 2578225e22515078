#pragma once
// The main window playing for real: the clips of `make-fixtures player-clips`, the process log
// kept from every thread, and a window whose engine reports through the Qt event loop.

#include <gtest/gtest.h>

#include <QTreeView>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "../fixture_clips.h"
#include "engine/pulse_clock.h"
#include "media/own_components.h"
#include "platform/qt/qt_ui_dispatcher.h"
#include "window_test_support.h"

namespace zel::test {

// What real playing needs once per process: the application, the engine's reports through
// the Qt event loop, FFmpeg and the own components.
inline void PrepareRealPlaying() {
  TestApp();
  static auto dispatcher = std::make_shared<TQtUiDispatcher>();
  SetUiDispatcher(dispatcher);
  EnsureFFmpeg();
  register_own_components();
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
// (null: the monotonic clock).
struct TPlayerWindow {
  std::unique_ptr<TfrmMain> w;
  explicit TPlayerWindow(std::shared_ptr<IPulseClock> clock = nullptr) {
    TestApp();
    TMainWindowStart start;
    start.PulseClock = std::move(clock);
    w = std::make_unique<TfrmMain>(std::move(start));
    TestApp().SetExceptionHandler(
        [this](const std::string& sender, const std::exception& e) { w->AppEvtException(sender, e); });
    w->show();
    EXPECT_TRUE(WaitFor([this] { return !w->IsLanching(); }));
  }
  ~TPlayerWindow() {
    TestApp().SetExceptionHandler(nullptr);
    w.reset();
  }
  TfrmMain* operator->() const { return w.get(); }

  // The playlist's node of row.
  QModelIndex Node(int row) const { return w->vtV2SorterResult->model()->index(row, 0); }
  // Loads files as the load road does and plays the first unless the load already did.
  void Play(const std::vector<std::string>& files) {
    ASSERT_TRUE(w->LoadPlaylist(files));
    QTest::qWait(0);
    if (!w->CurrentNodePlayed().isValid()) w->PlayFileNode(Node(0));
  }
  const TqarSimplePlayItem& Item(int row) const { return w->Playlist()->GetItem(row); }
};

}  // namespace zel::test
