/*
 * Drives the dialog manager and its window with scripted clicks in place of a user. A test takes a
 * TDialogs, which keeps its registry in a temporary folder, prepares the answer with Press or
 * WhenShown, and then calls Display, which returns once the window has closed. The prepared timer
 * fires inside that call, so it has to be set up beforehand. Results are judged by the returned
 * code, the number of windows shown, the registry's content and the process log. The window itself
 * is the shared one from GenericDialog, and its texts can still be read after it has closed.
 */
#include "widgets/zel_dialog_manager.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "foundation/rtl/log_base.h"
#include "widgets/generic_dialog.h"
#include "widgets_test_app.h"

namespace zel {
namespace {

// The fixture writes and reads answers under this path plus "\ZELDialogs", the key where the
// manager is expected to look for them.
const char kPath[] = "Software\\Zel";

// Lines of the process log while the test runs.
struct TLogCapture : ILogTarget {
  std::vector<std::string> lines;
  // The process log is given a pointer to this object, so the destructor has to withdraw it before
  // the lines vector goes.
  TLogCapture() { SetProcessLog(this); }
  ~TLogCapture() override { ClearProcessLog(this); }
  void AddLog(TLog_Kind, const std::string& text) override { lines.push_back(text); }
  void AddException(const std::exception& e) override { lines.push_back(e.what()); }
};

// A manager over a registry file of its own, with Yes/No and OK/Cancel bodies and a radio body;
// the tip body is dropped, as the player's windows declare their own lists.
struct TDialogs {
  // Stays the first member: members are initialised in the order of their declaration, and the
  // application has to exist before the manager and the timers. The comma expression calls TestApp
  // for its effect and stores true.
  bool app = (TestApp(), true);
  // Removes the folder and the registry file when destroyed. It is declared ahead of the store and
  // the manager, so it outlives both.
  QTemporaryDir dir;
  std::string file = dir.filePath("registry.xml").toStdString();
  std::shared_ptr<TRegistryStore> store = std::make_shared<TRegistryStore>(file, true);
  TZELDialogManager manager;
  int shown = 0;  // how often the window came up

  TDialogs() {
    manager.ApplicationRegistryPath = kPath;
    manager.Store = store;
    manager.Dialogs().Clear();
    AddBody("askYesNo", {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}, TMsgDlgBtn::mbYes);
    AddBody("askOk", {TMsgDlgBtn::mbOK, TMsgDlgBtn::mbCancel}, TMsgDlgBtn::mbOK);
    TZELDialogsBody* radio = AddBody("askRadio", {TMsgDlgBtn::mbOK}, TMsgDlgBtn::mbOK);
    radio->DlgRadioGroup().Visible = true;
    radio->DlgRadioGroup().Lines = {"first", "second", "third"};
  }
  // Returns the new body from the manager's collection, so that a test can alter it in place
  // before Display looks it up by its key.
  TZELDialogsBody* AddBody(const std::string& key, TMsgDlgButtons buttons, TMsgDlgBtn def) {
    TZELDialogsBody* b = manager.Dialogs().Add();
    b->RegKey = key;
    b->Buttons = buttons;
    b->DefaultButton = def;
    b->HTMLText = {"Continue?"};
    return b;
  }
  // Plants an answer as if the user had ticked the box in an earlier run. A failed ASSERT_TRUE
  // leaves this helper but not the calling test, which goes on with the failure recorded.
  void Remember(const std::string& key, const std::string& value) {
    TRegistry reg(store);
    ASSERT_TRUE(reg.OpenKey(std::string("\\") + kPath + "\\ZELDialogs", true));
    reg.WriteString(key, value);
  }
  // Empty when the key or the value is missing, which differs from a stored "-1", the mark of a
  // reset answer. Pass another store in from to read through that one instead of the fixture's
  // own.
  std::optional<std::string> Remembered(const std::string& key,
                                        std::shared_ptr<TRegistryStore> from = nullptr) {
    TRegistry reg(from ? from : store);
    if (!reg.OpenKeyReadOnly(std::string("\\") + kPath + "\\ZELDialogs") || !reg.ValueExists(key)) return {};
    return reg.ReadString(key);
  }
  // Runs action on the window once it is on screen; a poll that never sees it ends with the test.
  void WhenShown(std::function<void(TfrmGenericDialog&)> action) {
    // The lambda below holds the raw pointer. It stays good when polls grows, because the vector
    // moves the unique_ptrs and not the timers they own.
    QTimer* poll = polls.emplace_back(std::make_unique<QTimer>()).get();
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [this, poll, action] {
      if (!GenericDialog().isVisible()) return;
      // Stopped before the action runs, as the action may call Display again or let events
      // through, and a running timer could then fire a second time and count the same window
      // twice.
      poll->stop();
      ++shown;
      action(GenericDialog());
    });
    poll->start();
  }
  std::vector<std::unique_ptr<QTimer>> polls;
  // Prepares one answer for the next window. The box is ticked before the click, since the click
  // closes the window and the tick is read as part of that answer.
  void Press(TMsgDlgBtn b, bool tick = false) {
    WhenShown([b, tick](TfrmGenericDialog& w) {
      if (tick) w.CheckBox()->setChecked(true);
      w.Button(b)->click();
    });
  }
};

TEST(ZelDialogManager, RememberedAnswersAreReturnedUnseenOrShowTheDialog) {
  // The codes are 6 for Yes, 7 for No and 1 for OK. A button body remembers its code, so "7"
  // answers No unseen. A radio body remembers the index of the choice instead: "2" returns 1 for
  // OK and sets ChoiceIndex to 2. The value "-1" means that nothing is remembered.
  const struct {
    const char* key;
    const char* remembered;
    TMsgDlgBtn press;  // when the dialog shows
    int result;
    bool shows;
    int choice;  // the radio body's ChoiceIndex afterwards
  } cases[] = {
      {"askYesNo", "7", TMsgDlgBtn::mbYes, 7, false, 0},
      {"askYesNo", "-1", TMsgDlgBtn::mbNo, 7, true, 0},
      {"askRadio", "2", TMsgDlgBtn::mbOK, 1, false, 2},
      {"askYesNo", "abc", TMsgDlgBtn::mbYes, 6, true, 0},  // not a number: shown, and logged
      {"askYesNo", " 7", TMsgDlgBtn::mbYes, 6, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " remembered \"" + c.remembered + "\"");
    TDialogs d;
    TLogCapture log;
    d.Remember(c.key, c.remembered);
    // Prepared for the unseen cases too. Their timer finds no window and goes with the fixture,
    // while a window shown by mistake would be answered and counted instead of blocking the test.
    d.Press(c.press);
    EXPECT_EQ(d.manager.Display(c.key, nullptr), c.result);
    EXPECT_EQ(d.shown, c.shows ? 1 : 0);
    EXPECT_EQ(d.manager.Dialogs().GetItemByRegKey("askRadio")->DlgRadioGroup().ChoiceIndex, c.choice);
    const bool logged = !log.lines.empty() && log.lines[0].find("is not a number") != std::string::npos;
    // Of the cases that show the window, "-1" must do so silently, while "abc" and " 7" must also
    // leave a log line; the leading blank is enough to make a number invalid.
    EXPECT_EQ(logged, c.shows && std::string(c.remembered) != "-1");
  }
}

TEST(ZelDialogManager, ATickedOkIsRememberedAcrossStoresATickedCancelIsNot) {
  TDialogs d;
  // The tick alone is not enough: a cancelled dialog must leave no value behind, or the next call
  // would cancel unseen.
  d.Press(TMsgDlgBtn::mbCancel, true);
  EXPECT_EQ(d.manager.Display("askOk", nullptr), mrCancel);
  EXPECT_FALSE(d.Remembered("askOk"));

  d.Press(TMsgDlgBtn::mbOK, false);  // not ticked: shown again next time
  EXPECT_EQ(d.manager.Display("askOk", nullptr), mrOk);
  EXPECT_FALSE(d.Remembered("askOk"));

  d.Press(TMsgDlgBtn::mbOK, true);
  EXPECT_EQ(d.manager.Display("askOk", nullptr), mrOk);
  EXPECT_EQ(d.shown, 3);

  // A store read afresh from the file answers without showing anything.
  auto reopened = std::make_shared<TRegistryStore>(d.file, true);
  EXPECT_EQ(d.Remembered("askOk", reopened), "1");
  TZELDialogManager again;
  again.ApplicationRegistryPath = kPath;
  again.Store = reopened;
  again.Dialogs().Clear();
  TZELDialogsBody* body = again.Dialogs().Add();
  body->RegKey = "askOk";
  // No click is prepared here. If the stored "1" were not found, the window would come up and wait
  // with nobody to answer it.
  EXPECT_EQ(again.Display("askOk", nullptr), mrOk);
  EXPECT_EQ(d.shown, 3);

  // ResetRegistry brings the dialog back.
  again.ResetRegistry();
  // A reset overwrites the answer with "-1" and leaves the value in place. It is read through the
  // reopened store, the one this manager writes to.
  EXPECT_EQ(d.Remembered("askOk", reopened), "-1");
}

TEST(ZelDialogManager, ARadioAnswerStoresTheChoiceAndTheTipFollowsATickedAnswer) {
  TDialogs d;
  // Puts a body back under the tip's key, which the fixture cleared away, so that a ticked answer
  // has a tip to show.
  TZELDialogsBody* tip = d.AddBody("regKeyTip", {TMsgDlgBtn::mbOK}, TMsgDlgBtn::mbOK);
  tip->DlgCheckBox().Visible = false;
  d.WhenShown([&](TfrmGenericDialog& w) {
    w.CheckBox()->setChecked(true);
    ASSERT_TRUE(w.RadioGroup()->isVisible());
    // The third button has index 2, the number expected in the registry below. The code of the OK
    // button, 1, is returned but not stored.
    w.RadioGroup()->findChildren<QAbstractButton*>()[2]->click();
    // Has to be prepared before the click on OK, because the tip comes up within the same Display
    // call and the test gets no control in between.
    d.Press(TMsgDlgBtn::mbOK);  // the tip, once the first window has closed
    w.Button(TMsgDlgBtn::mbOK)->click();
  });
  EXPECT_EQ(d.manager.Display("askRadio", nullptr), mrOk);
  // One call of Display brought up two windows, the question and the tip.
  EXPECT_EQ(d.shown, 2);
  EXPECT_EQ(d.Remembered("askRadio"), "2");
  EXPECT_EQ(d.manager.Dialogs().GetItemByRegKey("askRadio")->DlgRadioGroup().ChoiceIndex, 2);
}

TEST(ZelDialogManager, WithoutAUsableStoreTheDialogShowsAndNothingIsRemembered) {
  for (const bool noPath : {true, false}) {
    SCOPED_TRACE(noPath ? "no path" : "read-only store");
    TDialogs d;
    TLogCapture log;
    // The second round gives the manager a store opened read-only on the same file; the fixture
    // keeps its own store, which Remembered still reads below.
    if (noPath)
      d.manager.ApplicationRegistryPath.clear();
    else
      d.manager.Store = std::make_shared<TRegistryStore>(d.file, false);
    d.Press(TMsgDlgBtn::mbYes, true);
    EXPECT_EQ(d.manager.Display("askYesNo", nullptr), mrYes);
    EXPECT_EQ(d.shown, 1);
    EXPECT_FALSE(d.Remembered("askYesNo"));
    // Without a path there is no key to open, so the log stays empty. With the read-only store the
    // attempt to save the ticked answer fails and is logged.
    EXPECT_EQ(log.lines.empty(), noPath);  // a key that cannot be opened is logged
  }
}

TEST(ZelDialogManager, ARequestWhileADialogIsShownGetsTheBusyCode) {
  TDialogs d;
  TLogCapture log;
  int nested = 0;
  d.WhenShown([&](TfrmGenericDialog& w) {
    // Runs from the timer while the outer Display is still waiting. It has to return at once, as a
    // second wait on the same window would leave the outer question unanswered.
    nested = d.manager.Display("askOk", nullptr);
    w.Button(TMsgDlgBtn::mbNo)->click();
  });
  EXPECT_EQ(d.manager.Display("askYesNo", nullptr), mrNo);
  EXPECT_EQ(nested, mrDialogBusy);
  // The two codes must differ, so that a caller can tell a refused request from a user who pressed
  // Abort.
  EXPECT_NE(mrDialogBusy, mrAbort);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(log.lines[0].find("another dialog is on screen"), std::string::npos);
}

TEST(ZelDialogManager, CountDownsCloseWithTheirDefaultHelpWithZero) {
  // The default buttons here are not among the body's buttons, which hold just Cancel. The
  // count-down still closes with the default's code: 1 for OK and 0 for Help.
  const struct {
    TMsgDlgBtn def;
    int time;
    int result;
  } cases[] = {{TMsgDlgBtn::mbOK, 2, mrOk}, {TMsgDlgBtn::mbHelp, 0, mrNone}};
  for (const auto& c : cases) {
    TDialogs d;
    TZELDialogsBody* body = d.AddBody("countDown", {TMsgDlgBtn::mbCancel}, c.def);
    body->DlgCountDown().Activate = true;
    body->DlgCountDown().Text = "Closing in";
    body->DlgCountDown().Time = c.time;
    std::vector<int> left;
    // Presses nothing, so the count-down alone can close the window.
    d.WhenShown([&](TfrmGenericDialog& w) {
      EXPECT_EQ(w.HtmlLines().back(), "Closing in " + std::to_string(c.time) + " seconds.");
      EXPECT_FALSE(w.Button(TMsgDlgBtn::mbOK)->isVisible());
    });
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(d.manager.Display("countDown", nullptr), c.result);
    // The window stays for one more tick after showing 0. A time of 2 therefore takes about 3
    // seconds and must last at least 2900 ms, and a time of 0 at least 900 ms; the 100 ms allow
    // for timer inaccuracy.
    EXPECT_GE(clock.elapsed(), (c.time + 1) * 1000 - 100);
    EXPECT_EQ(GenericDialog().HtmlLines().back(), "Closing in 0 seconds.");
    EXPECT_EQ(GenericDialog().CountDownLeft(), -1);  // stopped one tick after 0, never below
  }
}

TEST(ZelDialogManager, TextCaptionAndTypeReplacementRules) {
  TDialogs d;
  d.Remember("askYesNo", "6");  // answers without showing, so only the replacement is seen
  TZELDialogsBody* body = d.manager.Dialogs().GetItemByRegKey("askYesNo");
  body->SetDialogType(TMsgDlgType::mtError);
  EXPECT_EQ(body->Caption, "Error");  // the standard caption follows the type
  // A text with an empty caption replaces the text only.
  const std::vector<std::string> lines = {"<b>One</b>", "Two"};
  d.manager.Display("askYesNo", &lines, "", TMsgDlgType::mtWarning, {TMsgDlgBtn::mbOK}, TMsgDlgBtn::mbOK);
  EXPECT_EQ(body->HTMLText, lines);
  EXPECT_EQ(body->Caption, "Error");
  // The type, buttons and default passed with the empty caption were ignored as well: the body
  // keeps Yes and No although the call offered OK.
  EXPECT_EQ(body->Buttons, (TMsgDlgButtons{TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}));
  // "Error" with the type mtWarning ends as "Warning"; another caption stays.
  d.manager.Display("askYesNo", "Again", "Error", TMsgDlgType::mtWarning);
  EXPECT_EQ(body->Caption, "Warning");
  EXPECT_EQ(body->DialogType(), TMsgDlgType::mtWarning);
  // "Disk full" is no standard caption, so it survives the change of type. With a caption given,
  // the buttons and the default button are taken over too.
  d.manager.Display("askYesNo", "Again", "Disk full", TMsgDlgType::mtError, {TMsgDlgBtn::mbOK},
                    TMsgDlgBtn::mbOK);
  EXPECT_EQ(body->Caption, "Disk full");
  EXPECT_EQ(body->Buttons, TMsgDlgButtons{TMsgDlgBtn::mbOK});
  EXPECT_EQ(body->DefaultButton, TMsgDlgBtn::mbOK);

  // An unknown key through the list overload without a caption: 0, nothing added.
  const int count = d.manager.Dialogs().Count();
  // The returned 0 could also come from a body that was added and closed, so the count is compared
  // as well.
  EXPECT_EQ(d.manager.Display("nobody", &lines), mrNone);
  EXPECT_EQ(d.manager.Dialogs().Count(), count);
}

TEST(ZelDialogManager, TextsSplitAtLineBreaksOutsideQuotes) {
  // Carriage return, line feed and the pair of both each end a line, and empty lines are dropped.
  // A break between two quotes of the same kind is kept as part of the text.
  const struct {
    const char* text;
    std::vector<std::string> lines;
  } cases[] = {
      {"two\n\nwords", {"two", "words"}},
      {"a\r\nb\rc", {"a", "b", "c"}},
      {"open 'x\ny' now\nnext", {"open 'x\ny' now", "next"}},
      {"say \"1\n2\"\n'3", {"say \"1\n2\"", "'3"}},  // a quote without partner does not hold lines together
      {"\n\nlead", {"lead"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitDialogText(c.text), c.lines) << c.text;
}

TEST(ZelDialogManager, NewBodiesGetFreeKeysAndTheAppNameTitle) {
  TestApp();
  TZELDialogsBodyCollection bodies;
  bodies.Add();
  // The second body gives up regKey1 for regKey3. The third then gets regKey2, and the fourth must
  // skip the taken regKey3 and become regKey4; the freed regKey1 is not used again.
  bodies.Add()->RegKey = "regKey3";
  bodies.Add();
  EXPECT_EQ(bodies.GetItem(0)->RegKey, "regKey0");
  EXPECT_EQ(bodies.GetItem(2)->RegKey, "regKey2");
  EXPECT_EQ(bodies.Add()->RegKey, "regKey4");

  TZELDialogsBody* body = bodies.GetItem(0);
  body->Caption = "$APP_NAME";
  QGuiApplication::setApplicationDisplayName("Zel Media Player");
  EXPECT_EQ(TZELDialogManager::WindowTitle(*body), "Zel Media Player");
  // With an empty display name Qt falls back to the application name. This also clears the setting
  // for the tests that follow.
  QGuiApplication::setApplicationDisplayName(QString());
  EXPECT_EQ(TZELDialogManager::WindowTitle(*body), QCoreApplication::applicationName().toStdString());
  body->Caption = "Other";
  EXPECT_EQ(TZELDialogManager::WindowTitle(*body), "Other");
  // A new manager starts with the tip body, the one the fixture removes.
  EXPECT_EQ(TZELDialogManager().Dialogs().GetItemByRegKey("regKeyTip")->Caption, "Tip");
}

TEST(GenericDialog, IsALocalisableFormWithItsNamedParts) {
  TestApp();
  const TLocalisableComponentPtr form = GenericDialog().LocalisableForm();
  EXPECT_EQ(form->Name(), "frmGenericDialog");
  std::vector<std::string> names;
  for (const auto& c : form->OwnedComponents()) names.push_back(c->Name());
  // Checks presence alone, so the order of the parts is free and further components do no harm.
  for (const char* part :
       {"HTMLabel1", "btnAction", "cbGenericDialog", "btYes", "btYesToAll", "btNo", "btNoToAll", "btOK",
        "btCancel", "btAbort", "btIgnore", "btRetry", "btAll", "btHelp", "btClose"})
    EXPECT_NE(std::find(names.begin(), names.end(), part), names.end()) << part;
}

TEST(GenericDialog, SizeRulesButtonWidthsAndCloseBox) {
  TDialogs d;
  TZELDialogsBody* body = d.manager.Dialogs().GetItemByRegKey("askYesNo");
  body->Caption = "Ask";
  TfrmGenericDialog& w = GenericDialog();
  // Measured in the manager's own font, so the expected sizes hold whatever font the machine
  // provides.
  const QFontMetrics fm(d.manager.Font);
  // The expected width: the check box caption, both buttons and 73 pixels of spacing, but at least
  // 400. A button takes its caption with two blanks on either side, and at least 65.
  auto expectedWidth = [&](const QString& check) {
    const int yes = std::max(65, fm.horizontalAdvance("  Yes  ")),
              no = std::max(65, fm.horizontalAdvance("  No  "));
    return std::max(400, fm.horizontalAdvance(check) + yes + no + 20 + 53);
  };
  // Fill lays the window out without showing it, so the sizes can be read straight away. It has to
  // be called again after each change to the body.
  w.Fill(*body, d.manager, "Ask");
  EXPECT_EQ(w.RuleSize().width(), expectedWidth("Do not show this dialog again."));
  // Makes sure that the short caption really falls under the minimum; the longer one below has to
  // exceed it, so that both branches of the rule are met.
  EXPECT_EQ(w.RuleSize().width(), 400);
  EXPECT_GE(w.width(), 400);

  const QString longer = "Do not show this dialog again, not today, not tomorrow, not ever again.";
  body->DlgCheckBox().Text = longer.toStdString();
  w.Fill(*body, d.manager, "Ask");
  EXPECT_EQ(w.RuleSize().width(), expectedWidth(longer));
  EXPECT_GT(w.RuleSize().width(), 400);
  // The check box caption counts even when the box is hidden; a long title widens it further.
  body->DlgCheckBox().Visible = false;
  const std::string title(120, 'W');
  w.Fill(*body, d.manager, title);
  EXPECT_EQ(w.RuleSize().width(),
            std::max(expectedWidth(longer), fm.horizontalAdvance(QString::fromStdString(title))));

  // Captions are never clipped: a wide one widens its button; buttons only grow.
  body->Buttons = {TMsgDlgBtn::mbYesToAll, TMsgDlgBtn::mbHelp};
  body->DefaultButton = TMsgDlgBtn::mbOK;  // not among the buttons: no default
  body->DisplaySystemCloseButton = false;
  w.Fill(*body, d.manager, "Ask");
  EXPECT_GT(w.Button(TMsgDlgBtn::mbYesToAll)->minimumWidth(), 65);
  EXPECT_GE(w.Button(TMsgDlgBtn::mbYesToAll)->minimumWidth(), fm.horizontalAdvance("  Yes to All  "));
  EXPECT_FALSE(w.windowFlags() & Qt::WindowCloseButtonHint);
  for (int i = 0; i < 12; ++i) EXPECT_FALSE(w.Button(static_cast<TMsgDlgBtn>(i))->isDefault());
  body->DisplaySystemCloseButton = true;
  w.Fill(*body, d.manager, "Ask");
  EXPECT_TRUE(w.windowFlags() & Qt::WindowCloseButtonHint);

  // An HTML line wider than the text panel adds its height once more for each panel width.
  body->HTMLText = {"short", "short", "short", "short"};
  w.Fill(*body, d.manager, "Ask");
  // The height to compare with. The next text also has four lines, so the difference comes from
  // the wide line alone.
  const int fourLines = w.RuleSize().height();
  body->HTMLText = {"short", "short", "short", std::string(400, 'i')};
  const int lineWidth = fm.horizontalAdvance(QString(400, 'i'));
  w.Fill(*body, d.manager, "Ask");
  const int panelWidth = w.RuleSize().width() - 32 - 14 - 10;
  // Guarantees at least two additional line heights, so that a rule adding just one would fail.
  ASSERT_GT(lineWidth, 2 * panelWidth);
  // The first panel width is free, and the minus one keeps a line that fits exactly from adding
  // anything. With a panel of 500 and a line of 1200 pixels, 1199 / 500 gives 2 more line heights.
  EXPECT_EQ(w.RuleSize().height() - fourLines,
            (lineWidth - 1) / panelWidth * std::max(fm.height(), fm.boundingRect("L").height()));

  // The Help button closes with 0.
  d.Press(TMsgDlgBtn::mbHelp);
  EXPECT_EQ(d.manager.Display("askYesNo", nullptr), mrNone);
}

}  // namespace
}  // namespace zel
