#pragma once
// The main window under test: one player application for the executable, a fresh settings
// store per test, the process log captured with its kinds, and helpers that answer the
// generic dialog once it is on screen.

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/rtl/log_base.h"
#include "platform/posix/registry.h"
#include "player/desktop/zel_application.h"
#include "player/main_window/frm_main.h"
#include "player/playlist/playlist_tree_model.h"
#include "player/settings/qar_settings.h"
#include "player/tags/id3v2_tag.h"
#include "support/state_wait.h"
#include "widgets/generic_dialog.h"

namespace zel::test {

inline TZelApplication& TestApp() {
  static int argc = 1;
  static char name[] = "test_player_window";
  static char* argv[] = {name, nullptr};
  // Never destroyed: Qt's caches outlive a static application's destructor (sanitizer leaks).
  static TZelApplication* app = new TZelApplication(argc, argv);
  return *app;
}

inline std::string RegistryFile() {
  return std::string(std::getenv("XDG_CONFIG_HOME")) + "/zel/registry.xml";
}
// No settings file, and the process's store made afresh from the missing file.
inline void FreshStore() {
  std::filesystem::remove(RegistryFile());
  SetRegistryStore(HKEY_CURRENT_USER, nullptr);
}

// Changes stored settings the way a previous run would have left them.
inline void Store(const std::function<void(TqarSettings&)>& change) {
  TqarSettings s;
  s.LoadFromRegistry();
  change(s);
  ASSERT_TRUE(s.SaveToRegistry());
}
inline std::unique_ptr<TqarSettings> Stored() {
  auto s = std::make_unique<TqarSettings>();
  s->LoadFromRegistry();
  return s;
}

struct TLogCapture : ILogTarget {
  std::vector<std::pair<TLog_Kind, std::string>> lines;
  TLogCapture() { SetProcessLog(this); }
  ~TLogCapture() override { ClearProcessLog(this); }
  void AddLog(TLog_Kind kind, const std::string& text) override { lines.emplace_back(kind, text); }
  void AddException(const std::exception& e) override { lines.emplace_back(LK_ERROR, e.what()); }
  bool Has(const std::string& text, TLog_Kind kind) const {
    for (const auto& [k, t] : lines)
      if (k == kind && t == text) return true;
    return false;
  }
  int Count(const std::string& text) const {
    int n = 0;
    for (const auto& l : lines) n += l.second == text;
    return n;
  }
};

// Runs Qt's events until done() holds; false when the bound of a state wait passed first. A
// shorter bound is only for a check that something does not happen within it.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = kStateDeadline) {
  return WaitUntil(
      [&] {
        if (done()) return true;
        QTest::qWait(5);
        return false;
      },
      std::chrono::microseconds(0), bound);
}

// Runs action on the generic dialog once it shows; the poll stops with the object.
class TDialogAnswer {
 public:
  explicit TDialogAnswer(std::function<void(TfrmGenericDialog&)> action) {
    FPoll.setInterval(5);
    QObject::connect(&FPoll, &QTimer::timeout, [this, action] {
      if (!GenericDialog().isVisible()) return;
      FPoll.stop();
      ++Shown;
      action(GenericDialog());
    });
    FPoll.start();
  }
  static TDialogAnswer Press(TMsgDlgBtn b) {
    return TDialogAnswer([b](TfrmGenericDialog& w) { w.Button(b)->click(); });
  }
  int Shown = 0;

 private:
  QTimer FPoll;
};

// A main window made as main makes it (with the test's seams in the start record), shown and
// activated once.
struct TWindow {
  std::unique_ptr<TfrmMain> w;
  explicit TWindow(std::vector<std::string> args = {}, bool activate = true)
      : TWindow(TMainWindowStart{std::move(args), nullptr}, activate) {}
  explicit TWindow(TMainWindowStart start, bool activate = true) {
    TestApp();
    w = std::make_unique<TfrmMain>(std::move(start));
    TestApp().SetExceptionHandler(
        [this](const std::string& sender, const std::exception& e) { w->AppEvtException(sender, e); });
    w->show();
    if (activate) {
      EXPECT_TRUE(WaitFor([this] { return !w->IsLaunching(); }));
    }
  }
  ~TWindow() {
    TestApp().SetExceptionHandler(nullptr);
    w.reset();
  }
  TfrmMain* operator->() const { return w.get(); }
};

// A main window whose plays are only noted: nothing really plays, the paths of the rows played
// are kept. Started with args on its command line.
struct TNotedPlayWindow {
  std::vector<std::string> played;
  std::unique_ptr<TWindow> window;
  explicit TNotedPlayWindow(std::vector<std::string> args = {}) {
    RegisterId3TagClasses();  // as the start-up sequence does
    TMainWindowStart start;
    start.Arguments = std::move(args);
    start.FakePlayFileNode = [this](TfrmMain& w, const QModelIndex& node) {
      if (const TqarSimplePlayItem* item = w.PlaylistModel()->Item(node)) played.push_back(item->FullPath());
      return psPlaying;
    };
    window = std::make_unique<TWindow>(std::move(start));
  }
  TfrmMain& operator*() const { return *window->w; }
  // The playlist's paths, in order.
  std::vector<std::string> Paths() const {
    std::vector<std::string> out;
    if (const TqarSmplItmCollection* p = (**this).Playlist())
      for (int i = 0; i < p->Count(); ++i) out.push_back(p->GetItem(i).FullPath());
    return out;
  }
  const TqarSimplePlayItem& Item(int row) const { return (**this).Playlist()->GetItem(row); }
};

}  // namespace zel::test
