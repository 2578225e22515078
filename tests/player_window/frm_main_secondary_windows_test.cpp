// The settings and about actions of the main window's menu: the modal windows over it, the
// settings applied to the window and stored only after OK.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QMenu>
#include <fstream>
#include <iterator>

#include "player/windows/frm_about.h"
#include "player/windows/frm_lesser_type_settings.h"
#include "player/windows/frm_settings.h"
#include "widgets/zel_track_bar.h"
#include "window_test_support.h"

namespace zel::test {
namespace {

// Answers the first modal window of type T once it shows; records what the main window said
// about itself meanwhile.
template <typename T>
struct TModalAnswer {
  QTimer poll;
  bool seen = false;
  bool secondaryWhileOpen = false;
  TModalAnswer(TfrmMain& main, std::function<void(T&)> answer) {
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [this, &main, answer] {
      auto* w = dynamic_cast<T*>(QApplication::activeModalWidget());
      if (!w || !w->isVisible()) return;
      poll.stop();
      seen = true;
      secondaryWhileOpen = main.SecondaryFormVisible();
      answer(*w);
    });
    poll.start();
  }
};

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

QAction* MenuAction(TfrmMain& w, const char* name) {
  return w.findChild<QAction*>(name, Qt::FindDirectChildrenOnly);
}

void ToggleAudioBoost(TfrmSettings& s) {
  auto* box = s.findChild<QCheckBox*>("AllowAudioBoost");
  ASSERT_NE(box, nullptr);
  box->click();
}

TEST(FrmMainSecondaryWindows, SettingsAppliedAndStoredOnlyAfterOk) {
  struct TCase {
    const char* name;
    bool ok;
  };
  for (const TCase& c : {TCase{"ok", true}, TCase{"cancel", false}}) {
    SCOPED_TRACE(c.name);
    FreshStore();
    Store([](TqarSettings& s) { s.AllowAudioBoost = false; });
    TWindow w;
    ASSERT_EQ(w->tbVolume()->Max(), 100);
    QAction* act = MenuAction(*w.w, "mnSettings");
    ASSERT_NE(act, nullptr);
    ASSERT_TRUE(act->isEnabled());
    TModalAnswer<TfrmSettings> answer(*w.w, [&](TfrmSettings& s) {
      ToggleAudioBoost(s);
      c.ok ? s.OkClicked() : s.reject();
    });
    act->trigger();
    EXPECT_TRUE(answer.seen);
    EXPECT_TRUE(answer.secondaryWhileOpen);
    EXPECT_FALSE(w->SecondaryFormVisible());
    // Applied to the window: the volume bar's range follows the boost.
    EXPECT_EQ(w->tbVolume()->Max(), c.ok ? 200 : 100);
    EXPECT_EQ(w->Settings().AllowAudioBoost, c.ok);
    // Stored at once, not only at the close.
    EXPECT_EQ(Stored()->AllowAudioBoost, c.ok);
  }
}

TEST(FrmMainSecondaryWindows, AboutOpensModalOverTheWindowAndLeavesSettingsAlone) {
  FreshStore();
  TWindow w;
  QAction* act = MenuAction(*w.w, "mnAbout");
  ASSERT_NE(act, nullptr);
  ASSERT_TRUE(act->isEnabled());
  const std::string before = FileText(RegistryFile());
  std::string title;
  TModalAnswer<TfrmAbout> answer(*w.w, [&](TfrmAbout& a) {
    title = a.parentWidget() == w.w.get() ? "owned" : "stray";
    a.accept();
  });
  act->trigger();
  EXPECT_TRUE(answer.seen);
  EXPECT_TRUE(answer.secondaryWhileOpen);
  EXPECT_EQ(title, "owned");
  EXPECT_FALSE(w->SecondaryFormVisible());
  EXPECT_EQ(FileText(RegistryFile()), before);
}

// "Subtitles properties" of the settings window opened from the main menu opens the text style
// editor the main window made once; "Check for update" is on.
TEST(FrmMainSecondaryWindows, SettingsOpenTheSharedStyleEditorAndUpdateCheckIsOn) {
  FreshStore();
  TWindow w;
  QAction* update = MenuAction(*w.w, "mnCheckforupdate");
  ASSERT_NE(update, nullptr);
  EXPECT_TRUE(update->isEnabled());
  bool hooked = false;
  TModalAnswer<TfrmSettings> answer(*w.w, [&](TfrmSettings& s) {
    hooked = bool(s.OnEditSubtitleStyles);
    s.reject();
  });
  MenuAction(*w.w, "mnSettings")->trigger();
  EXPECT_TRUE(answer.seen);
  EXPECT_TRUE(hooked);
  EXPECT_EQ(SharedStyleEditor().parentWidget(), w.w.get());
}

// The text style editor, a large window, is not built with the main window (its start and
// first picture do not wait for it): the first use builds it, as the main window's own.
TEST(FrmMainSecondaryWindows, TheStyleEditorIsBuiltOnFirstUseAsTheMainWindowsOwn) {
  FreshStore();
  TWindow w;
  EXPECT_EQ(w->findChild<TFrm_LesserTypeSettings*>(), nullptr);
  TFrm_LesserTypeSettings& editor = SharedStyleEditor();
  EXPECT_EQ(editor.parentWidget(), w.w.get());
  EXPECT_EQ(w->findChild<TFrm_LesserTypeSettings*>(), &editor);
  EXPECT_EQ(&SharedStyleEditor(w.w.get()), &editor) << "made once, then reused";
}

}  // namespace
}  // namespace zel::test
