// Every body of the main window's dialog manager, shown in the generic dialog: its buttons,
// default, close box, check box and count-down, and the end-action count-down's answers.

#include "player/main_window/main_window_dialogs.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QElapsedTimer>

#include "widgets/zel_dialog_manager.h"
#include "window_test_support.h"

namespace zel {
namespace {

using namespace test;
using B = TMsgDlgBtn;

// One row of the table, filled by position, so a field moved here must move in every row. Each row
// sets exactly one of the two texts and leaves the other null; the test reads a null countDown as
// the sign to compare firstLine.
struct TExpected {
  const char* key;
  TMsgDlgType type;
  const char* title;  // the window title ("$APP_NAME" becomes the application's name)
  // The first button listed is the one the test clicks, so its place decides the expected answer.
  // rkDeleteStructure lists mbOK first and is answered with it, although its default is mbCancel.
  std::vector<B> buttons;
  // Compared with the button numbers 0 to 11, so -1 matches none and requires that no button is
  // the default.
  int defaultButton;  // -1: no default button
  bool closeBox;
  int check;  // 0 hidden, 1 shown, 2 shown and ticked
  // The text before the number. With the 30 seconds the test sets, rkReboot must end in "Computer
  // will reboot in 30 seconds."
  const char* countDown;
  // Compared whole with the first line shown, including a trailing tag or space. "###" is the
  // placeholder that a caller's text replaces.
  const char* firstLine;
};

// clang-format off
const TExpected kBodies[] = {
    {rkSingleFileError, TMsgDlgType::mtError, "Error", {B::mbOK}, int(B::mbOK), true, 0, nullptr, "###"},
    {rkPlaylistLoadError, TMsgDlgType::mtError, "Error", {B::mbOK}, int(B::mbOK), true, 0, nullptr, "###"},
    {rkHdStructureError, TMsgDlgType::mtError, "Error", {B::mbOK}, int(B::mbOK), true, 0, nullptr, "###"},
    {rkFileNotExist, TMsgDlgType::mtError, "Error", {B::mbOK}, int(B::mbOK), false, 0, nullptr, "###"},
    {rkDvdLoadError, TMsgDlgType::mtError, "Error", {B::mbOK}, int(B::mbOK), true, 0, nullptr, "###"},
    {rkAssocAuthorisation, TMsgDlgType::mtError, "Error", {B::mbOK}, int(B::mbOK), true, 1, nullptr,
     "Unable to proceed with file association.<br>"},
    {rkAssocUkError, TMsgDlgType::mtError, "Error", {B::mbOK}, -1, true, 1, nullptr,
     "Unable to proceed with file association.<br>"},
    {rkReStart, TMsgDlgType::mtInformation, "Information", {B::mbOK}, int(B::mbOK), true, 0, nullptr,
     "You need to restart the program in order for the setting to be applied. "},
    {rkAppShutDown, TMsgDlgType::mtInformation, "Information", {B::mbCancel}, -1, false, 0,
     "Aplication will shut donw in", nullptr},
    {rkPowerOff, TMsgDlgType::mtInformation, "Information", {B::mbCancel}, -1, false, 0, "Computer will sutdown in",
     nullptr},
    {rkLogOff, TMsgDlgType::mtInformation, "Information", {B::mbCancel}, -1, false, 0, "User wil be logged of in",
     nullptr},
    {rkHibernate, TMsgDlgType::mtInformation, "Information", {B::mbCancel}, -1, false, 0,
     "Computer will hibernate in", nullptr},
    {rkReboot, TMsgDlgType::mtInformation, "Information", {B::mbCancel}, -1, false, 0, "Computer will reboot in",
     nullptr},
    {rkSuspend, TMsgDlgType::mtInformation, "Information", {B::mbCancel}, -1, false, 0, "Computer will suspend in",
     nullptr},
    {rkDeleteStructure, TMsgDlgType::mtInformation, "Information", {B::mbOK, B::mbCancel}, int(B::mbCancel), false,
     1, nullptr, "The whole media will be removed.<br>"},
    {rkCatastrophicFailure, TMsgDlgType::mtError, "Error", {B::mbYes, B::mbNo}, int(B::mbYes), false, 0, nullptr,
     "Sorry,<br>"},
    {rkD3dProblem, TMsgDlgType::mtError, "Error", {B::mbOK}, int(B::mbOK), false, 0, nullptr,
     "<B>OpenGL problem detected</B><br>"},
    {rkNeedRestart, TMsgDlgType::mtWarning, "Warning", {B::mbOK}, int(B::mbOK), false, 0, nullptr,
     "A conflig has been detected in your settings.<br>"},
    {rkMissingApp, TMsgDlgType::mtInformation, "Information", {B::mbYes, B::mbNo}, int(B::mbYes), true, 0, nullptr,
     "### "},
    {rkProtectedBD, TMsgDlgType::mtError, "Error", {B::mbOK}, int(B::mbOK), false, 1, nullptr,
     "This Blu-ray disc seems to be protected.<br>"},
    {rkDiscWarning, TMsgDlgType::mtInformation, "Zel Media Player", {B::mbOK}, int(B::mbOK), false, 2, nullptr,
     "This disc may be protected.<br>"},
    {rkZelRepMissing, TMsgDlgType::mtError, "Error", {B::mbOK}, int(B::mbOK), false, 0, nullptr,
     "ZelRep is missing from your computer.<br>"},
};
// clang-format on

struct TManager {
  // Constructed before the constructor's body runs, thus before TestApp() is called.
  TZELDialogManager manager;
  TManager() {
    TestApp();
    // Must equal the title in the rkDiscWarning row, the one row that expects the application's
    // name.
    QApplication::setApplicationDisplayName("Zel Media Player");
    FreshStore();
    manager.ApplicationRegistryPath = "Software\\ZelTest";
    DeclareMainWindowDialogs(manager);
  }
};

// The dialog can be examined only while it is up, so the checks sit in a callback that ends by
// pressing a button; Display then returns that button's result.
TEST(MainWindowDialogs, EveryBodyShowsItsButtonsDefaultCloseBoxCheckBoxAndCountDown) {
  TManager m;
  // Stops here on a mismatch, since the loop uses the table's indexes to fetch bodies from the
  // manager.
  ASSERT_EQ(m.manager.Dialogs().Count(), int(std::size(kBodies)));
  for (int i = 0; i < int(std::size(kBodies)); ++i) {
    const TExpected& e = kBodies[i];
    TZELDialogsBody* body = m.manager.Dialogs().GetItem(i);
    ASSERT_EQ(body->RegKey, e.key);  // declared in the table's order
    EXPECT_EQ(body->DialogType(), e.type) << e.key;
    // Has to come before the count-down bodies get 30 below; bodies without a count-down carry the
    // 20 as well.
    EXPECT_EQ(body->DlgCountDown().Time, 20) << e.key;
    EXPECT_EQ(body->ImageIndex, -1) << e.key;
    if (e.countDown) body->DlgCountDown().Time = 30;  // answered long before it runs out
    // Set up before Display, which does not return until the dialog is answered.
    TDialogAnswer answer([&](TfrmGenericDialog& d) {
      EXPECT_EQ(d.windowTitle().toStdString(), e.title) << e.key;
      // Goes through unwanted buttons too, so an extra button or a second default fails. For
      // rkDeleteStructure only mbOK and mbCancel may be visible, and only mbCancel the default.
      for (int b = 0; b < 12; ++b) {
        const bool wanted = std::find(e.buttons.begin(), e.buttons.end(), B(b)) != e.buttons.end();
        EXPECT_EQ(d.Button(B(b))->isVisible(), wanted) << e.key << " button " << b;
        EXPECT_EQ(d.Button(B(b))->isDefault(), b == e.defaultButton) << e.key << " button " << b;
      }
      EXPECT_EQ(bool(d.windowFlags() & Qt::WindowCloseButtonHint), e.closeBox) << e.key;
      EXPECT_EQ(d.CheckBox()->isVisible(), e.check > 0) << e.key;
      EXPECT_EQ(d.CheckBox()->isChecked(), e.check == 2) << e.key;
      // The count-down is the last line of its dialog, while the other bodies are recognised by
      // their first.
      if (e.countDown)
        EXPECT_EQ(d.HtmlLines().back(), std::string(e.countDown) + " 30 seconds.") << e.key;
      else
        EXPECT_EQ(d.HtmlLines().front(), e.firstLine) << e.key;
      // rkDiscWarning comes up already ticked, so clicking straight away would answer it with the
      // tick set.
      if (d.CheckBox()->isVisible()) d.CheckBox()->setChecked(false);  // nothing remembered
      d.Button(e.buttons.front())->click();
    });
    // A null text leaves the body's own lines in place, which is why the "###" rows still show
    // their placeholder.
    EXPECT_EQ(m.manager.Display(e.key, nullptr), ButtonResult(e.buttons.front())) << e.key;
    // Without a showing the callback's checks would never have run and the row would pass
    // unexamined.
    EXPECT_EQ(answer.Shown, 1) << e.key;
  }
  // The loop compares one line of each body; the check box text and the further lines of two
  // longer bodies are compared from here on.
  TZELDialogsBody* del = m.manager.Dialogs().GetItemByRegKey(rkDeleteStructure);
  EXPECT_EQ(del->DlgCheckBox().Text, "Don't ask me again.");
  const auto& restart = m.manager.Dialogs().GetItemByRegKey(rkNeedRestart)->HTMLText;
  EXPECT_EQ(restart, (std::vector<std::string>{"A conflig has been detected in your settings.<br>",
                                               "Please restart application to fix it.<br>    ",
                                               "Application will shutdown now."}));
  const auto& d3d = m.manager.Dialogs().GetItemByRegKey(rkD3dProblem)->HTMLText;
  // Guards the indexes 4 and 5 read below.
  ASSERT_EQ(d3d.size(), 6u);
  EXPECT_EQ(d3d[4], "Switching to the software video engine." + std::string(39, ' '));
  EXPECT_EQ(d3d[5], "");
}

// Running out counts as consent: the dialog offers only Cancel, yet an expired count-down returns
// mrOk.
TEST(MainWindowDialogs, ThePowerOffCountDownAnswersOkAndCancelAnswersCancel) {
  TManager m;
  TZELDialogsBody* body = m.manager.Dialogs().GetItemByRegKey(rkPowerOff);
  // The first showing is left unanswered, so without an active count-down nothing in this test
  // would end it.
  ASSERT_TRUE(body->DlgCountDown().Activate);
  ASSERT_EQ(body->DlgCountDown().Time, 20);
  body->DlgCountDown().Time = 2;  // the declared 20 seconds run the same way, only longer
  std::vector<std::string> seen;
  // Notes the line and presses nothing, leaving the end to the count-down.
  TDialogAnswer watch([&](TfrmGenericDialog& d) { seen.push_back(d.HtmlLines().back()); });
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(m.manager.Display(rkPowerOff, nullptr), mrOk);
  // Starting from 2, the text passes 2, 1 and 0 and zero keeps its own second, which makes about
  // three seconds; 100 ms are left as timer tolerance.
  EXPECT_GE(clock.elapsed(), 2900);
  // The callback runs once per showing, not at each tick, so the only line noted is the starting
  // one.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "Computer will sutdown in 2 seconds.");
  // The closed dialog keeps its last text, so the final tick can be read after Display has
  // returned.
  EXPECT_EQ(GenericDialog().HtmlLines().back(), "Computer will sutdown in 0 seconds.");

  // Long enough that the press comes first; an expiry would return mrOk instead.
  body->DlgCountDown().Time = 20;
  TDialogAnswer cancel = TDialogAnswer::Press(B::mbCancel);
  EXPECT_EQ(m.manager.Display(rkPowerOff, nullptr), mrCancel);
  EXPECT_EQ(cancel.Shown, 1);
}

// The text passed to Display is written into the body itself, not just into the dialog shown. Each
// test builds its own TManager, so the "###" rows of the table are unaffected.
TEST(MainWindowDialogs, ACallersTextReplacesThePlaceholderForTheRestOfTheRun) {
  TManager m;
  TDialogAnswer first([](TfrmGenericDialog& d) {
    EXPECT_EQ(d.HtmlLines().front(), "No valid Blu-ray/AVCHD structure found in: <br>/media/disc");
    d.Button(B::mbOK)->click();
  });
  EXPECT_EQ(
      m.manager.Display(rkHdStructureError, "No valid Blu-ray/AVCHD structure found in: <br>/media/disc"),
      mrOk);
  // Read after the dialog has closed: the placeholder is gone from the body, and a caller needing
  // another text has to pass it.
  EXPECT_EQ(m.manager.Dialogs().GetItemByRegKey(rkHdStructureError)->HTMLText.front(),
            "No valid Blu-ray/AVCHD structure found in: <br>/media/disc");
}

}  // namespace
}  // namespace zel
