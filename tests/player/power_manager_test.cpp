// The power manager against python3-dbusmock's logind and a mock screen saver on private buses.
#include "player/desktop/power_manager.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QFile>
#include <QTemporaryDir>

#include <string>
#include <tuple>
#include <vector>

#include "support/ffmpeg_test_support.h"
#include "support/private_buses.h"
#include "qt_test_app.h"

namespace zel {
namespace {

// Drives TPowerManager with playback reports and checks the effect from the services' side. Sleep
// inhibitors are read back from the logind mock over D-Bus, screen saver calls from the log their
// mock writes. Both mocks live on private buses shared by the whole suite, while the tests make
// their own managers, so a test has to end with nothing held or the next one counts wrong.
struct TInhibitor {
  QString what, who, why, mode;
};

// Buses and SaverLog are static because the daemons and mocks are started once for all tests; only
// the call log is emptied between tests.
class PowerManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The Qt application comes before the buses, and the log folder before the screen saver mock,
    // which is given a path inside it.
    TestApp();
    Buses = new TPrivateBuses();
    SaverLog = new QTemporaryDir();
    ASSERT_TRUE(Buses->Ok()) << "dbus-daemon did not start";
    ASSERT_TRUE(Buses->StartMock(true, QStringLiteral("org.freedesktop.login1"),
                                 {QStringLiteral("--template"), QStringLiteral("logind")}));
    ASSERT_TRUE(Buses->StartScreenSaverMock(SaverLogPath()));
  }
  static void TearDownTestSuite() {
    // Buses goes first, so the folder the mock logs into still exists while the buses are torn
    // down.
    delete Buses;
    delete SaverLog;
  }
  void SetUp() override {
    if (!Buses->Ok()) GTEST_SKIP();
    // Tests compare the complete list of calls, so entries of an earlier test would make them
    // fail.
    QFile(SaverLogPath()).resize(0);
  }

  static QString SaverLogPath() { return SaverLog->filePath(QStringLiteral("screensaver.log")); }

  // logind's own view: the inhibitors it holds now. It notices a closed descriptor in its
  // main loop, so a release is waited for briefly.
  static std::vector<TInhibitor> Inhibitors() {
    QDBusMessage msg = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("ListInhibitors"));
    QDBusMessage reply = Buses->System().call(msg);
    std::vector<TInhibitor> out;
    // An error reply gives an empty list, the same result as no inhibitors held.
    if (reply.type() != QDBusMessage::ReplyMessage) return out;
    const QDBusArgument arg = reply.arguments().at(0).value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
      TInhibitor i;
      uint uid = 0, pid = 0;
      arg.beginStructure();
      // The fields must be read in the order of the reply's structure; uid and pid are not used
      // but still have to be taken out before the structure ends.
      arg >> i.what >> i.who >> i.why >> i.mode >> uid >> pid;
      arg.endStructure();
      out.push_back(i);
    }
    arg.endArray();
    return out;
  }
  static size_t InhibitorCountSettled(size_t expected) {
    size_t n = 0;
    // The predicate stores each count in n, so if the wait gives up, the caller gets the last real
    // count and the failure message shows it.
    test::WaitUntil([&] { return (n = Inhibitors().size()) == expected; }, std::chrono::milliseconds(20));
    return n;
  }
  // The screen saver's calls, as the mock logged them: "Inhibit ...", "UnInhibit 4711".
  static QStringList SaverCalls() { return TPrivateBuses::MockCalls(SaverLogPath()); }

  static TPrivateBuses* Buses;
  static QTemporaryDir* SaverLog;
};
TPrivateBuses* PowerManagerTest::Buses = nullptr;
QTemporaryDir* PowerManagerTest::SaverLog = nullptr;

// One manager goes through play, a repeated report, pause, video and stop, with the count at
// logind checked after each step.
TEST_F(PowerManagerTest, OneSleepInhibitorExactlyWhilePlaying) {
  TPowerManager pm(Buses->System(), Buses->Session());
  EXPECT_EQ(InhibitorCountSettled(0), 0u) << "nothing is held while the player merely runs";

  pm.PlaybackChanged(true, false);
  // An assertion that ends the test, since at(0) below needs an entry.
  ASSERT_EQ(InhibitorCountSettled(1), 1u);
  const TInhibitor i = Inhibitors().at(0);
  // One inhibitor covers both sleep and idle, which is why the count stays at 1; "block" forbids
  // sleep for as long as it is held, where "delay" would only put it off.
  EXPECT_EQ(i.what, QStringLiteral("sleep:idle"));
  EXPECT_EQ(i.mode, QStringLiteral("block"));
  EXPECT_TRUE(pm.SleepInhibited());

  pm.PlaybackChanged(true, false);  // a repeated report takes no second inhibitor
  EXPECT_EQ(InhibitorCountSettled(1), 1u);

  pm.PlaybackChanged(false, false);  // paused
  EXPECT_EQ(InhibitorCountSettled(0), 0u);
  EXPECT_FALSE(pm.SleepInhibited());

  pm.PlaybackChanged(true, true);
  EXPECT_EQ(InhibitorCountSettled(1), 1u);
  pm.Release();  // stopped
  EXPECT_EQ(InhibitorCountSettled(0), 0u);

  {
    // Release is not called here, so the destructor has to let go. The outer manager holds nothing
    // by now, so the 1 counted is this one's.
    TPowerManager closing(Buses->System(), Buses->Session());
    closing.PlaybackChanged(true, false);
    EXPECT_EQ(InhibitorCountSettled(1), 1u);
  }  // the player closes while playing
  EXPECT_EQ(InhibitorCountSettled(0), 0u);
}

TEST_F(PowerManagerTest, ScreenSaverCookieOnlyWhileAPictureShows) {
  TPowerManager pm(Buses->System(), Buses->Session());
  pm.PlaybackChanged(true, false);  // audio only
  pm.Release();
  // The filter matches part of a line, so "UnInhibit" would be caught too: sound alone must cause
  // neither call.
  EXPECT_TRUE(SaverCalls().filter(QStringLiteral("Inhibit")).isEmpty())
      << SaverCalls().join('\n').toStdString();

  pm.PlaybackChanged(true, true);  // video
  EXPECT_TRUE(pm.ScreenSaverInhibited());
  pm.PlaybackChanged(true, true);
  pm.Release();
  EXPECT_FALSE(pm.ScreenSaverInhibited());
  // The exact list shows that the repeated video report asked for no second cookie, and that the
  // cookie given back is the mock's 4711.
  EXPECT_EQ(SaverCalls(), (QStringList{QStringLiteral("Inhibit \"Zel Media Player\" \"Playing media\""),
                                       QStringLiteral("UnInhibit 4711")}));
}

// The two requirements work independently and take effect during playback, without a new
// PlaybackChanged.
TEST_F(PowerManagerTest, RequirementsSwitchWhatIsHeld) {
  TPowerManager pm(Buses->System(), Buses->Session());
  pm.PlaybackChanged(true, true);
  pm.Setsystem_required(false);
  EXPECT_EQ(InhibitorCountSettled(0), 0u);
  EXPECT_TRUE(pm.ScreenSaverInhibited());
  pm.Setdisplay_required(false);
  EXPECT_FALSE(pm.ScreenSaverInhibited());
  // Playback is still reported as running, so switching the requirement back on takes the
  // inhibitor again at once.
  pm.Setsystem_required(true);
  EXPECT_EQ(InhibitorCountSettled(1), 1u);
  pm.Release();
  // The display requirement stayed off, so its cookie went back when it was switched off and
  // Release adds no second UnInhibit.
  EXPECT_EQ(SaverCalls(), (QStringList{QStringLiteral("Inhibit \"Zel Media Player\" \"Playing media\""),
                                       QStringLiteral("UnInhibit 4711")}));
}

// Each control makes a single call to the service, and the log must show them in the order made
// here.
TEST_F(PowerManagerTest, ScreenSaverControlsMapToTheService) {
  TPowerManager pm(Buses->System(), Buses->Session());
  EXPECT_FALSE(pm.Screen_Saver_Running());
  pm.start_screen_saver();
  pm.stop_screen_saver();
  EXPECT_TRUE(pm.reset_display_idle_timer());
  EXPECT_EQ(SaverCalls(),
            (QStringList{QStringLiteral("GetActive"), QStringLiteral("SetActive True"),
                         QStringLiteral("SetActive False"), QStringLiteral("SimulateUserActivity")}));
}

TEST_F(PowerManagerTest, MissingServicesCostOneLogRecordAndNothingElse) {
  // A bus without the services (the private session bus has no logind; a fresh daemon has
  // no screen saver either).
  TPrivateBuses bare;
  ASSERT_TRUE(bare.Ok());
  {
    // Set up before the manager, so that a record written by its constructor is counted as well.
    test::TCaptureLog log;
    TPowerManager pm(bare.System(), bare.Session());
    pm.PlaybackChanged(true, true);
    EXPECT_FALSE(pm.SleepInhibited());
    EXPECT_FALSE(pm.ScreenSaverInhibited());
    pm.PlaybackChanged(false, true);
    // Playing again after a pause meets the missing services a second time, which must not add a
    // record.
    pm.PlaybackChanged(true, true);
    EXPECT_FALSE(pm.Screen_Saver_Running());
    EXPECT_FALSE(pm.reset_system_idle_timer());
    // One record for the whole run, though both services are absent and several calls fail; the
    // assertion also guards the lines[0] below.
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].first, LK_WARNING);
    EXPECT_TRUE(log.Contains("org.freedesktop.login1")) << log.lines[0].second;
  }
}

}  // namespace
}  // namespace zel
