// The update checker against a server on 127.0.0.1: for each kind of answer the final state,
// the registry values written or not and the update window's text and buttons; the version
// rules, the poll period, and the update file of the "co" switch.
#include "player/update/tray_updater.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QUrl>
#include <cstring>

#include "foundation/rtl/date_time.h"
#include "gzip_support.h"
#include "local_http_server.h"
#include "platform/posix/registry.h"
#include "player/desktop/cmd_line.h"
#include "player/update/frm_tray_updater.h"
#include "player/update/update_page.h"
#include "player/update/url_analyzer.h"
#include "qt_test_app.h"

namespace zel {
namespace {

// Runs the update checker against a local HTTP server and compares the result in three places: the
// state kept by Software(), the values under one registry key and the widgets of the update
// window. The key that Product() names is shared by the tests, so they clear it with ResetKey
// before relying on its content. CheckForUpdate only starts a request; the tests then pump events
// with SpinUntil until the state leaves LUS_Started and read the outcome after that. The version
// rules and the update file are tested without a server.
const char* const kKey = "\\Software\\ZEL\\UpdaterTest\\1.0";

TUpdaterProduct Product(const std::string& page, const std::string& version) {
  TUpdaterProduct p;
  p.Known = true;
  p.DisplayName = "Zel Media Player 1";
  p.ProductName = "Zel Media Player";
  p.RegistryKey = kKey;
  p.UpdatePageUrl = page;
  p.ProductPageUrl = "https://zel.example/player.html";
  p.HistoryPageUrl = "https://zel.example/history.html";
  p.Version = version;
  p.UpdateFileName = QDir::tempPath().toStdString() + "/zel_updater_test/zel_player_update.txt";
  return p;
}

// Deletes what an earlier test or case stored, so that a value found later was written by the run
// under test. With create false the key stays absent.
void ResetKey(bool create) {
  TRegistry reg;
  reg.DeleteKey(kKey);
  if (create) reg.CreateKey(kKey);
  reg.CloseKey();
}

bool HasValue(const char* name) {
  TRegistry reg;
  return reg.OpenKeyReadOnly(kKey) && reg.ValueExists(name);
}

// Gives the text "(none)" for a missing key or value, which keeps it apart from a stored empty
// string and lets the case table name it as an expected result.
std::string StoredString(const char* name) {
  TRegistry reg;
  return reg.OpenKeyReadOnly(kKey) && reg.ValueExists(name) ? reg.ReadString(name) : "(none)";
}

void StoreLastCheck(TDateTime when) {
  TRegistry reg;
  reg.OpenKey(kKey, true);
  reg.WriteBinaryData(TSoftwareObject::kLastCheck, &when, sizeof when);
}

TEST(TrayUpdater, CheckAgainstLocalServer) {
  TestApp();
  TLocalHttpServer server;
  const std::string newer = "1.0.2.3\t2026/11/30 10:00:00\r\n1.0.1.427\t2026/10/01 09:00:00\r\n";
  server.Answer("/newer", "200 OK", "Content-Type: text/plain\r\n", newer);
  server.Answer("/hex", "200 OK", "", "\r\n  01000101=whatever\r\n");
  server.Answer("/empty", "200 OK", "", "");
  server.Answer("/oversize", "200 OK", "", std::string(1024 * 1024 + 1, 'a'));
  server.Raw("/moved",
             "HTTP/1.1 301 Moved\r\nLocation: /newer\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  server.Answer("/gzip", "200 OK", "Content-Encoding: gzip\r\n", Gzip(newer));
  server.Raw("/hang", "hang");

  const std::string wait = "\n\nChecking if a new version is available... Please wait";
  const std::string available =
      "\nA new Zel Media Player version is available!\n\n            Installed version:1.0.1.427\n"
      "            Available version:1.0.2.3\nDo you want to download it?";
  const std::string unreachable =
      "\nZEL server cannot be reached...\n\nCheck your internet connexion or firewall settings.";
  struct Case {
    const char* path;
    const char* version;
    TAnalyzeStatus read;  // how the page request ended
    E_LastUpdateState state;
    const char* online;  // LastWebVersion stored, "(none)" when not written
    std::string text;
    bool no, yes;
    const char* yesText;
  };
  // The read status and the update state are separate results. /empty is read to its end
  // (AZ_FINISH) but holds no version, so it counts as unreachable like a failed request. When the
  // page offers the installed version itself, the state is LUS_UpToDate and the version is stored
  // all the same.
  const Case cases[] = {
      {"/newer", "1.0.1.427", AZ_FINISH, LUS_UpdateAvailable, "1.0.2.3", available, true, true, "Yes"},
      {"/newer", "1.0.2.3", AZ_FINISH, LUS_UpToDate, "1.0.2.3",
       "\n\nYou're using the last version available!", false, true, "Ok"},
      {"/hex", "1.0.0.1", AZ_FINISH, LUS_UpdateAvailable, "1.0.0.257", "", true, true, "Yes"},
      {"/empty", "1.0.1.427", AZ_FINISH, LUS_ServerNotReachable, "(none)", unreachable, false, true, "Ok"},
      {"/oversize", "1.0.1.427", AZ_ERROR, LUS_ServerNotReachable, "(none)", unreachable, false, true, "Ok"},
      {"/missing", "1.0.1.427", AZ_ERROR, LUS_ServerNotReachable, "(none)", unreachable, false, true, "Ok"},
      {"/moved", "1.0.1.427", AZ_FINISH, LUS_UpdateAvailable, "1.0.2.3", available, true, true, "Yes"},
      {"/gzip", "1.0.1.427", AZ_FINISH, LUS_UpdateAvailable, "1.0.2.3", available, true, true, "Yes"},
      {"/hang", "1.0.1.427", AZ_TIMEOUT, LUS_ServerNotReachable, "(none)", unreachable, false, true, "Ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ResetKey(true);
    TZELTrayUpdater updater(nullptr, Product(server.Url(c.path), c.version));
    // Only the server that never answers waits for the timeout; the others have time to answer
    // in full, however slowly (a megabyte under a sanitizer on a loaded machine took over 1 s).
    updater.TimeoutSeconds = std::string(c.path) == "/hang" ? 1 : 120;
    std::vector<E_LastUpdateState> seen;
    updater.OnUpddateChecking = [&](E_LastUpdateState s) { seen.push_back(s); };
    ASSERT_TRUE(updater.CheckForUpdate(true));
    TFrm_ZELTrayUpdater* w = updater.Window();
    ASSERT_NE(w, nullptr);
    // From here to the wait no events are pumped, so the window must still show its waiting text,
    // with the Yes button hidden, however fast the server is.
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->isModal());
    EXPECT_EQ(w->Lb_VersionInfo->text().toStdString(), wait);
    EXPECT_FALSE(w->Bt_YesOk->isVisible());
    ASSERT_TRUE(SpinUntil([&] { return updater.Software().LastUpdateState() != LUS_Started; }));
    EXPECT_EQ(updater.Software().LastReadStatus(), c.read);
    EXPECT_EQ(updater.Software().LastUpdateState(), c.state);
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(StoredString(TSoftwareObject::kLastWebVersion), c.online);
    // The check date is written together with the web version or not at all, so a failed check
    // leaves no date behind.
    EXPECT_EQ(HasValue(TSoftwareObject::kLastCheck), std::string(c.online) != "(none)");
    if (!c.text.empty()) {
      EXPECT_EQ(w->Lb_VersionInfo->text().toStdString(), c.text);
    }
    EXPECT_EQ(w->Bt_No->isVisible(), c.no);
    EXPECT_EQ(w->Bt_YesOk->isVisible(), c.yes);
    EXPECT_EQ(w->Bt_YesOk->text().toStdString(), c.yesText);
    const QString shot = QDir::tempPath() + "/zel_updater" + QString(c.path).replace('/', '_') + ".png";
    EXPECT_TRUE(w->grab().save(shot));
    SpinUntil([] { return false; }, std::chrono::milliseconds(50));  // the analyzer is freed after its end
  }
}

TEST(TrayUpdater, WindowButtonsAndPollPeriodPanel) {
  TestApp();
  TLocalHttpServer server;
  server.Answer("/newer", "200 OK", "", "1.0.2.3\t2026/11/30 10:00:00\r\n");
  ResetKey(true);
  TZELTrayUpdater updater(nullptr, Product(server.Url("/newer"), "1.0.1.427"));
  bool leftFullScreen = false;
  updater.OnLeaveFullScreen = [&] { leftFullScreen = true; };
  ASSERT_TRUE(updater.CheckForUpdate(true));
  TFrm_ZELTrayUpdater* w = updater.Window();
  std::vector<std::string> opened;
  w->OpenUrl = [&](const QUrl& u) {
    opened.push_back(u.toString().toStdString());
    return true;
  };
  ASSERT_TRUE(SpinUntil([&] { return updater.Software().LastUpdateState() == LUS_UpdateAvailable; }));
  EXPECT_EQ(w->Lb_History->text().toStdString(), "<a href=\"#\">What's news?</a>");
  w->Lb_HistoryClick();

  // A stored period of 3 counts as a week.
  {
    TRegistry reg;
    reg.OpenKey(kKey, false);
    reg.WriteInteger(TSoftwareObject::kPollPeriodDays, 3);
  }
  w->Lb_SettingsClick();
  EXPECT_EQ(w->FPanels->currentWidget(), w->Panel_Settings);
  EXPECT_TRUE(w->rb_PP_OnceAWeek->isChecked());
  EXPECT_FALSE(w->rb_PP_OnEachUse->isChecked());
  EXPECT_EQ(updater.Software().ReadPollPeriod(), 7);
  EXPECT_TRUE(w->grab().save(QDir::tempPath() + "/zel_updater_settings.png"));
  // The click alone stores 30; Bt_ValidSetting below is not needed for that and leads back to the
  // version panel.
  w->rb_PP_OnceAMonth->click();
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly(kKey));
    EXPECT_EQ(reg.ReadInteger(TSoftwareObject::kPollPeriodDays), 30);
  }
  w->Bt_ValidSetting->click();
  EXPECT_EQ(w->FPanels->currentWidget(), w->Panel_VersionInfo);

  w->Bt_YesOk->click();
  EXPECT_EQ(opened, (std::vector<std::string>{"https://zel.example/history.html",
                                              "https://zel.example/player.html"}));
  EXPECT_TRUE(leftFullScreen);
  EXPECT_FALSE(w->isVisible());
}

TEST(TrayUpdater, PollPeriodAndUnforcedCheck) {
  TestApp();
  TLocalHttpServer server;
  server.Answer("/page", "200 OK", "", "9.0.0.0\r\n");
  struct Case {
    const char* what;
    int stored;               // Gen_PollPeriodDays, -1 = none
    double lastCheckDaysAgo;  // -1 = none stored
    bool runs;
    int period;
  };
  // In these rows a stored 3 or 5 is read as 7, and 31 as 30. The ages stay clear of the limit:
  // 8.5 days is past a period of 7 and runs, 6.5 is not. With no last check, only period 0 runs at
  // once.
  const Case cases[] = {
      {"no last check, default period", -1, -1, false, 7},  {"no last check, period 0", 0, -1, true, 0},
      {"no last check, period 3 reads 7", 3, -1, false, 7}, {"8 days ago, period 7", 7, 8.5, true, 7},
      {"6 days ago, period 7", 5, 6.5, false, 7},           {"20 days ago, period 30", 31, 20, false, 30},
      {"40 days ago, period 30", 30, 40, true, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetKey(true);
    if (c.stored >= 0) {
      TRegistry reg;
      reg.OpenKey(kKey, false);
      reg.WriteInteger(TSoftwareObject::kPollPeriodDays, c.stored);
    }
    if (c.lastCheckDaysAgo >= 0) StoreLastCheck(Now() - c.lastCheckDaysAgo);
    TZELTrayUpdater updater(nullptr, Product(server.Url("/page"), "1.0.0.0"));
    const TDateTime before = Now();
    EXPECT_EQ(updater.CheckForUpdate(false), c.runs);
    EXPECT_EQ(updater.Window(), nullptr);  // an unforced check opens no window
    EXPECT_EQ(updater.Software().ReadPollPeriod(), c.period);
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly(kKey));
    // Reading adjusts the period but leaves the registry alone: a stored 3 is still 3 and 31 still
    // 31. When nothing was stored, the default 7 is written.
    EXPECT_EQ(reg.ReadInteger(TSoftwareObject::kPollPeriodDays), c.stored >= 0 ? c.stored : 7);
    const std::vector<uint8_t> bytes = reg.ReadBinaryData(TSoftwareObject::kLastCheck);
    ASSERT_EQ(bytes.size(), 8u);
    TDateTime stored;
    std::memcpy(&stored, bytes.data(), 8);
    if (c.lastCheckDaysAgo < 0) {
      // The date is stored even when no check runs, so the waiting period counts from this first
      // call. The margin of 1e-6 day is about 0.09 s.
      EXPECT_GE(stored, before - 1e-6);  // now was stored
    }
    if (c.runs) {
      // CheckForUpdate has returned but no events were pumped, so the request is still open and
      // its reader can be examined.
      EXPECT_EQ(updater.Software().LastUpdateState(), LUS_Started);
      // A check always ends: 30 s at most, pages over 1 MiB refused.
      ASSERT_NE(updater.Software().Reader(), nullptr);
      EXPECT_EQ(updater.Software().Reader()->TimeoutSeconds(), 30);
      EXPECT_EQ(updater.Software().Reader()->MaxFileSizeKB, 1024);
      ASSERT_TRUE(SpinUntil([&] { return updater.Software().LastUpdateState() != LUS_Started; }));
      EXPECT_EQ(updater.Software().LastUpdateState(), LUS_UpdateAvailable);
    } else {
      EXPECT_EQ(updater.Software().LastUpdateState(), LUS_NeverDone);
    }
  }
}

TEST(TrayUpdater, VersionRules) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  // Parts compare as numbers, so 1.10 is above 1.9 and 2 below 10. A missing part counts as 0, and
  // a leading v or a blank inside changes nothing.
  const Case cases[] = {{"1.10", "1.9", 1}, {"1.2", "1.2.0", 0},          {"1.0.1.427", "1.0.2.3", -1},
                        {"2", "10", -1},    {"v1.2", "1.2", 0},           {"1. 2", "1.2", 0},
                        {"", "", 0},        {"1.0.0.257", "1.0.0.256", 1}};
  for (const Case& c : cases) {
    const int r = CompareVersions(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
  EXPECT_EQ(ReadVersionLine({"", "  ", "01000101=x", "2.0"}), "1.0.0.257");
  EXPECT_EQ(ReadVersionLine({" 1.0.2.3\t2026/01/01 00:00:00"}), "1.0.2.3");
  EXPECT_EQ(ReadVersionLine({"zz=1"}), "0.0.0.0");
  EXPECT_EQ(ReadVersionLine({}), "");
}

TEST(TrayUpdater, UpdateFileSwitchAddsOneLine) {
  TestApp();
  ResetKey(false);
  TUpdaterProduct p = Product("http://127.0.0.1:1/none", "1.2.3.4");
  QFile::remove(QString::fromStdString(p.UpdateFileName));
  TZELTrayUpdater updater(nullptr, p);
  // Reads the file anew at each call. A file that cannot be opened gives an empty list, which is
  // how the test sees that nothing was written.
  auto lines = [&] {
    QFile f(QString::fromStdString(p.UpdateFileName));
    return f.open(QIODevice::ReadOnly) ? SplitTextLines(f.readAll().toStdString())
                                       : std::vector<std::string>{};
  };
  EXPECT_FALSE(HandleUpdateFileSwitch(TCmdLine({"film.mkv"}), updater));
  EXPECT_TRUE(lines().empty());
  // The switch is accepted in upper or lower case, with -, with / or bare. The return value tells
  // that the switch was there, not that a line was added: the second call writes nothing for a
  // version already at the top.
  EXPECT_TRUE(HandleUpdateFileSwitch(TCmdLine({"-CO"}), updater));
  EXPECT_TRUE(HandleUpdateFileSwitch(TCmdLine({"co"}), updater));
  std::vector<std::string> got = lines();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(ReadVersionLine(got), "1.2.3.4");
  EXPECT_EQ(got[0].find("1.2.3.4\t"), 0u);

  // A newer version goes on top; an older one leaves the file alone.
  TZELTrayUpdater newer(nullptr, Product("", "1.2.10.0"));
  EXPECT_TRUE(newer.WriteUpdateFile());
  TZELTrayUpdater older(nullptr, Product("", "1.2.9.9"));
  EXPECT_FALSE(older.WriteUpdateFile());
  got = lines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(ReadVersionLine(got), "1.2.10.0");

  // A file that cannot be written is logged; start-up goes on.
  TUpdaterProduct blocked = Product("", "9.9.9.9");
  // No folder can be created under /proc, even by root, so the write fails on any account.
  blocked.UpdateFileName = "/proc/zel_no_such_folder/update.txt";
  TZELTrayUpdater cannot(nullptr, blocked);
  EXPECT_TRUE(HandleUpdateFileSwitch(TCmdLine({"/co"}), cannot));
  EXPECT_FALSE(cannot.WriteUpdateFile());
}

}  // namespace
}  // namespace zel
