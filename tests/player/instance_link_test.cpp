#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QSysInfo>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "foundation/rtl/exception.h"
#include "foundation/rtl/log_base.h"
#include "foundation/rtl/ui_dispatcher.h"
#include "player/desktop/instance_link.h"
#include "qt_test_app.h"
#include "support/state_wait.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

std::string MakeTempDir(const char* stem) {
  std::string tmpl = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) return {};
  return tmpl;
}

TEST(InstanceLinkWire, RequestRoundTripAndMalformedBodies) {
  const TForwardedLine line{"-forceplay", "/a b.mkv", "", std::string(100000, 'x')};
  const std::string req = TInstanceLink::EncodeRequest(line);
  ASSERT_GT(req.size(), 8191u);
  TForwardedLine back;
  ASSERT_TRUE(TInstanceLink::DecodeRequest(std::string_view(req).substr(4), back));
  EXPECT_EQ(back, line);

  const std::string body = req.substr(4);
  const std::string bad[] = {
      "",                                                  // no count
      std::string("\x02\x00\x00\x00", 4),                  // two items announced, none there
      std::string("\xFF\xFF\xFF\xFF", 4),                  // a count no body can hold
      body.substr(0, body.size() - 1),                     // the last item cut short
      body + "!",                                          // bytes after the last item
      std::string("\x01\x00\x00\x00\xFF\xFF\xFF\x7F", 8),  // an item longer than the body
  };
  for (const std::string& b : bad) EXPECT_FALSE(TInstanceLink::DecodeRequest(b, back)) << b.size();
}

TEST(InstanceLinkWire, SwitchesFirstAndPathsMadeAbsolute) {
  EXPECT_EQ(
      TInstanceLink::MakeForwardedLine(
          {"a b.mkv", "-forceplay", "../c,d.mkv", "/abs/e.mkv", "", "http://host/f.mkv"}, "/home/u/films"),
      (TForwardedLine{"-forceplay", "/home/u/films/a b.mkv", "/home/u/c,d.mkv", "/abs/e.mkv",
                      "http://host/f.mkv"}));
}

TEST(InstanceLinkWire, NamedAfterTheExecutableInTheRuntimeFolder) {
  TestApp();
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  ASSERT_NE(runtime, nullptr);  // the test runner gives every suite a private one
  TInstanceLink link;
  EXPECT_EQ(link.LockFileName(), std::string(runtime) + "/test_player.lock");
  EXPECT_EQ(link.ServerName(), std::string(runtime) + "/test_player.socket");
}

class TRecorder : public IForwardedLineReceiver {
 public:
  void ReceiveForwardedLine(const TForwardedLine& Line) override { Lines.push_back(Line); }
  std::vector<TForwardedLine> Lines;
};

// Waits until that many lines are queued.
void WaitForPending(const TInstanceLink& link, size_t count) {
  test::WaitUntil([&] { return link.PendingLines().size() >= count; }, std::chrono::milliseconds(5));
}

// Runs the UI thread's queue until done() holds, within the bound of a state wait.
template <typename TDone>
void RunUiUntil(TQueuedUiDispatcher& dispatcher, TDone done) {
  test::WaitUntil(
      [&] {
        if (done()) return true;
        dispatcher.WaitForQueued(100);
        dispatcher.ProcessQueued();
        return false;
      },
      std::chrono::microseconds(0));
}

class TLogRecorder : public ILogTarget {
 public:
  void AddLog(TLog_Kind kind, const std::string& text) override {
    std::lock_guard g(FLock);
    Lines.push_back(text);
  }
  void AddException(const std::exception& e) override { AddLog(LK_ERROR, e.what()); }
  std::vector<std::string> Lines;
  std::mutex FLock;
};

// One process: the test thread is the UI thread; senders run on threads of their own.
TEST(InstanceLink, AnswersOnceQueuedAndHandsOverOnTheUiThreadInOrder) {
  TestApp();
  const std::string dir = MakeTempDir("zel-link");
  auto dispatcher = std::make_shared<TQueuedUiDispatcher>();
  TUiDispatcherScope installed(dispatcher);
  TLogRecorder log;
  SetProcessLog(&log);
  {
    TInstanceLink link("probe", dir);
    ASSERT_EQ(link.Start({}, dir), TInstanceRole::irFirst);
    EXPECT_TRUE(link.IsFirstInstance());
    EXPECT_TRUE(link.QueueIncomingLines());
    TRecorder receiver;
    TLinkTimeouts t;
    t.ReplyWaitMs = 3000;

    // Queued before the receiver exists: answered at once.
    std::string error;
    ASSERT_TRUE(TInstanceLink::SendLine(link.ServerName(), {"/q1.mkv"}, t, error)) << error;
    link.SetReceiverWindow(&receiver);
    ASSERT_TRUE(TInstanceLink::SendLine(link.ServerName(), {"/q2.mkv"}, t, error)) << error;
    WaitForPending(link, 2);
    EXPECT_EQ(link.PendingLines(), (std::vector<TForwardedLine>{{"/q1.mkv"}, {"/q2.mkv"}}));
    link.SetQueueIncomingLines(false);
    link.FlushPendingLines();
    EXPECT_EQ(receiver.Lines, (std::vector<TForwardedLine>{{"/q1.mkv"}, {"/q2.mkv"}}));
    EXPECT_TRUE(link.PendingLines().empty());

    // Forwarding: answered while the UI thread is busy elsewhere, handed over when it runs its
    // queue, in arrival order. A long line arrives whole.
    const TForwardedLine big{"-forceplay", "/" + std::string(300000, 'b') + ".mkv"};
    ASSERT_TRUE(TInstanceLink::SendLine(link.ServerName(), big, t, error)) << error;
    ASSERT_TRUE(TInstanceLink::SendLine(link.ServerName(), {"/next.mkv"}, t, error)) << error;
    EXPECT_EQ(receiver.Lines.size(), 2u);
    RunUiUntil(*dispatcher, [&] { return receiver.Lines.size() >= 4; });
    ASSERT_EQ(receiver.Lines.size(), 4u);
    EXPECT_EQ(receiver.Lines[2], big);
    EXPECT_EQ(receiver.Lines[3], (TForwardedLine{"/next.mkv"}));

    // A receiver that raises on a line: logged, and the lines after it still arrive.
    struct TPicky : IForwardedLineReceiver {
      void ReceiveForwardedLine(const TForwardedLine& Line) override {
        if (Line.front() == "/r.mkv") throw EZelException("busy");
        Lines.push_back(Line);
      }
      std::vector<TForwardedLine> Lines;
    } picky;
    link.SetReceiverWindow(&picky);
    ASSERT_TRUE(TInstanceLink::SendLine(link.ServerName(), {"/r.mkv"}, t, error)) << error;
    ASSERT_TRUE(TInstanceLink::SendLine(link.ServerName(), {"/s.mkv"}, t, error)) << error;
    RunUiUntil(*dispatcher, [&] { return !picky.Lines.empty(); });
    EXPECT_EQ(picky.Lines, (std::vector<TForwardedLine>{{"/s.mkv"}}));

    // Garbage on the socket gets no acknowledgement, and the server goes on serving.
    QLocalSocket raw;
    raw.connectToServer(QString::fromStdString(link.ServerName()));
    ASSERT_TRUE(raw.waitForConnected(test::kStateDeadlineMs));
    raw.write(QByteArray("\xFF\xFF\xFF\xFF", 4));
    raw.waitForBytesWritten(test::kStateDeadlineMs);
    EXPECT_FALSE(raw.waitForReadyRead(500) && raw.bytesAvailable() >= 4);
    link.SetReceiverWindow(nullptr);
    ASSERT_TRUE(TInstanceLink::SendLine(link.ServerName(), {"/after.mkv"}, t, error)) << error;
    WaitForPending(link, 1);
    EXPECT_EQ(link.TakePendingLines(), (std::vector<TForwardedLine>{{"/after.mkv"}}));
  }
  ClearProcessLog(&log);
  EXPECT_THAT(log.Lines, ::testing::Contains(HasSubstr("Forwarded line not taken: busy")));
  fs::remove_all(dir);
}

// A sender that has its answer may end at once, and the first instance's activation may come
// right after: the line answered is among the lines the activation takes, never handed over
// after it. Each send races the server's queueing of the line against the taking of the lines.
TEST(InstanceLink, ALineAnsweredIsAmongTheWaitingLinesAtOnce) {
  TestApp();
  const std::string dir = MakeTempDir("zel-link");
  {
    TInstanceLink link("probe", dir);
    ASSERT_EQ(link.Start({}, dir), TInstanceRole::irFirst);
    TLinkTimeouts t;
    t.ReplyWaitMs = 10000;
    int missing = 0;
    for (int i = 0; i < 300; ++i) {
      const TForwardedLine line{"/" + std::to_string(i) + ".mkv"};
      std::string error;
      ASSERT_TRUE(TInstanceLink::SendLine(link.ServerName(), line, t, error)) << error;
      const std::vector<TForwardedLine> taken = link.TakePendingLines();
      if (taken.empty()) {
        ++missing;
        WaitForPending(link, 1);
        EXPECT_EQ(link.TakePendingLines(), std::vector<TForwardedLine>{line});
      } else {
        EXPECT_EQ(taken, std::vector<TForwardedLine>{line});
      }
    }
    EXPECT_EQ(missing, 0) << "lines queued only after their sender had the answer";
  }
  fs::remove_all(dir);
}

// A lock holder that never answers: the second gives up after its bound, says so in the log
// and reports failure; it never claims success.
TEST(InstanceLink, SecondInstanceWithoutAnAnswerReportsFailure) {
  TestApp();
  const std::string dir = MakeTempDir("zel-link");
  TLogRecorder log;
  SetProcessLog(&log);
  {
    QLockFile held(QString::fromStdString(dir + "/probe.lock"));
    ASSERT_TRUE(held.tryLock(0));
    QLocalServer deaf;  // listens, but nobody takes its connections
    ASSERT_TRUE(deaf.listen(QString::fromStdString(dir + "/probe.socket")));

    TLinkTimeouts t;
    t.ConnectAttempts = 2;
    t.ReplyWaitMs = 300;
    TInstanceLink second("probe", dir, t);
    EXPECT_EQ(second.Start({"/x/lost.mkv"}, dir), TInstanceRole::irForwardFailed);
    EXPECT_FALSE(second.IsFirstInstance());
    TInstanceLink third("probe", dir, t);
    EXPECT_EQ(third.Start({}, dir), TInstanceRole::irIndependent);
  }
  ClearProcessLog(&log);
  ASSERT_FALSE(log.Lines.empty());
  EXPECT_THAT(log.Lines, ::testing::Contains(HasSubstr("did not take the files: no answer within 300 ms")));
  fs::remove_all(dir);
}

// A lock file whose owner is gone is taken over however it reads; one whose owner runs is not.
TEST(InstanceLink, ALockFileWithoutALiveOwnerIsTakenOverHoweverItReads) {
  TestApp();
  const std::string dir = MakeTempDir("zel-link");
  const std::string lockFile = dir + "/probe.lock";
  struct TCase {
    const char* what;
    std::string content;
  };
  const TCase cases[] = {
      {"empty", ""},
      {"garbled", std::string("\x01\xFEnot a lock\n\n\n", 15)},
      {"a process that is gone", "999999999\nprobe\n" + QSysInfo::machineHostName().toStdString() + "\n"},
      {"another machine's", "1\nprobe\nanother-machine\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(lockFile, std::ios::binary | std::ios::trunc) << c.content;
    TInstanceLink link("probe", dir);
    EXPECT_EQ(link.Start({"/x/a.mkv"}, dir), TInstanceRole::irFirst);
  }
  {
    TInstanceLink owner("probe", dir);
    ASSERT_EQ(owner.Start({}, dir), TInstanceRole::irFirst);
    TInstanceLink next("probe", dir);
    EXPECT_EQ(next.Start({}, dir), TInstanceRole::irIndependent);
  }
  fs::remove_all(dir);
}

// Two starts at once: one has just made the lock file and not yet locked it when the other
// finds it. Whichever locks it first is the one first instance; the other's lock then fails,
// however long it was held up between making the file and locking it.
TEST(InstanceLink, OfTwoStartsAtOnceOnlyOneHoldsTheLock) {
  TestApp();
  const std::string dir = MakeTempDir("zel-link");
  const std::string lockFile = dir + "/probe.lock";
  const int maker = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(maker, 0);
  {
    TInstanceLink link("probe", dir);
    ASSERT_EQ(link.Start({"/x/a.mkv"}, dir), TInstanceRole::irFirst);
    EXPECT_NE(::flock(maker, LOCK_EX | LOCK_NB), 0) << "the maker of the file holds a lock too";
    TInstanceLink next("probe", dir);
    EXPECT_EQ(next.Start({}, dir), TInstanceRole::irIndependent);
  }
  ::close(maker);
  fs::remove_all(dir);
}

// --- Real processes of the probe program beside this test executable.

std::string ProbePath() {
  return (fs::read_symlink("/proc/self/exe").parent_path() / "zel_link_probe").string();
}

class TProbe {
 public:
  TProbe(const std::string& runtime, const QStringList& args, const std::string& cwd,
         const std::vector<std::pair<QString, QString>>& env = {}) {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime));
    for (const auto& [k, v] : env) e.insert(k, v);
    FProcess.setProcessEnvironment(e);
    // To a file: a pipe nobody drains while the test waits on another process could fill up
    // and stop the probe (sanitizer builds report at length on standard error).
    static int count = 0;
    FErrFile = runtime + "/probe" + std::to_string(++count) + ".err";
    FProcess.setStandardErrorFile(QString::fromStdString(FErrFile));
    FProcess.setWorkingDirectory(QString::fromStdString(cwd));
    FProcess.start(QString::fromStdString(ProbePath()), args);
    FProcess.waitForStarted(test::kStateDeadlineMs);
  }
  ~TProbe() {
    if (FProcess.state() != QProcess::NotRunning) {
      ::kill(static_cast<pid_t>(FProcess.processId()), SIGCONT);
      FProcess.kill();
      FProcess.waitForFinished(3000);
    }
  }
  // Waits until the output holds text, within the bound of a state wait.
  bool WaitFor(const std::string& text) {
    return test::WaitUntil(
        [&] {
          FOut += FProcess.readAllStandardOutput().toStdString();
          if (FOut.find(text) != std::string::npos) return true;
          FProcess.waitForReadyRead(50);
          return false;
        },
        std::chrono::microseconds(0));
  }
  // The exit code, or -1 when it did not end within the bound of a state wait.
  int Finish() {
    const auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(test::kStateDeadline);
    if (!FProcess.waitForFinished(static_cast<int>(bound.count()))) return -1;
    FOut += FProcess.readAllStandardOutput().toStdString();
    return FProcess.exitStatus() == QProcess::NormalExit ? FProcess.exitCode() : -1;
  }
  const std::string& Out() {
    FOut += FProcess.readAllStandardOutput().toStdString();
    return FOut;
  }
  std::string Err() const {
    std::ifstream f(FErrFile);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  void Signal(int sig) { ::kill(static_cast<pid_t>(FProcess.processId()), sig); }
  // A line to a stepped first instance (see the probe).
  void Step(const char* line) {
    FProcess.write(QByteArray(line) + '\n');
    FProcess.waitForBytesWritten(test::kStateDeadlineMs);
  }

 private:
  QProcess FProcess;
  std::string FOut;
  std::string FErrFile;
};

class InstanceLinkProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    FRuntime = MakeTempDir("zel-runtime");
    FCwd = MakeTempDir("zel-cwd");
    ASSERT_FALSE(FRuntime.empty());
    ASSERT_FALSE(FCwd.empty());
  }
  void TearDown() override {
    fs::remove_all(FRuntime);
    fs::remove_all(FCwd);
  }
  std::unique_ptr<TProbe> Start(const QStringList& args,
                                const std::vector<std::pair<QString, QString>>& env = {}) {
    return std::make_unique<TProbe>(FRuntime, args, FCwd, env);
  }
  std::string Line(const std::vector<std::string>& items) {
    std::string s = "LINE";
    for (const std::string& i : items) s += "\t" + i;
    return s + "\n";
  }
  std::string FRuntime, FCwd;
};

TEST_F(InstanceLinkProcesses, SecondForwardsSwitchAndAbsolutePathsThenExitsZero) {
  auto first = Start({});
  ASSERT_TRUE(first->WaitFor("ACTIVE")) << first->Out();
  auto second = Start({"a b.mkv", "-forceplay", "c,d.mkv"});
  EXPECT_EQ(second->Finish(), 0) << second->Err();
  // Printed by the first instance before it answered, so already there.
  const std::string expected = Line({"-forceplay", FCwd + "/a b.mkv", FCwd + "/c,d.mkv"});
  EXPECT_TRUE(first->WaitFor(expected)) << first->Out();
}

TEST_F(InstanceLinkProcesses, LinesBeforeTheReceiverAndTheActivationArriveLaterInOrder) {
  auto first = Start({"own.mkv"}, {{"ZEL_PROBE_STEPPED", "1"}});
  ASSERT_TRUE(first->WaitFor("FIRST\town.mkv")) << first->Out();
  auto one = Start({"one.mkv"});
  EXPECT_EQ(one->Finish(), 0) << one->Err();  // queued: answered at once
  auto two = Start({"two.mkv"});
  EXPECT_EQ(two->Finish(), 0) << two->Err();
  first->Step("receiver");
  ASSERT_TRUE(first->WaitFor("RECEIVER"));
  auto three = Start({"three.mkv"});  // receiver set, still before the activation
  EXPECT_EQ(three->Finish(), 0) << three->Err();
  first->Step("activate");
  ASSERT_TRUE(first->WaitFor("ACTIVE"));
  auto four = Start({"four.mkv"});
  EXPECT_EQ(four->Finish(), 0) << four->Err();
  ASSERT_TRUE(first->WaitFor("four.mkv"));
  const std::string out = first->Out();
  const std::string expected = "FIRST\town.mkv\nRECEIVER\nPENDING\t" + FCwd + "/one.mkv\nPENDING\t" + FCwd +
                               "/two.mkv\nPENDING\t" + FCwd + "/three.mkv\nACTIVE\n" +
                               Line({FCwd + "/four.mkv"});
  EXPECT_EQ(out, expected);
}

TEST_F(InstanceLinkProcesses, TwoSendersAtOnceAreBothServed) {
  auto first = Start({});
  ASSERT_TRUE(first->WaitFor("ACTIVE")) << first->Out();
  auto a = Start({"/x/a.mkv"});
  auto b = Start({"/x/b.mkv"});
  EXPECT_EQ(a->Finish(), 0) << a->Err();
  EXPECT_EQ(b->Finish(), 0) << b->Err();
  EXPECT_TRUE(first->WaitFor(Line({"/x/a.mkv"}))) << first->Out();
  EXPECT_TRUE(first->WaitFor(Line({"/x/b.mkv"}))) << first->Out();
}

TEST_F(InstanceLinkProcesses, StoppedFirstInstanceMakesTheSecondGiveUpWithinItsBound) {
  auto first = Start({});
  ASSERT_TRUE(first->WaitFor("ACTIVE")) << first->Out();
  first->Signal(SIGSTOP);
  // The stopped first instance stays stopped until the second has ended: only the second's
  // own bound can end its wait, and it says which bound it was.
  auto second =
      Start({"/x/lost.mkv"}, {{"ZEL_PROBE_REPLY_WAIT", "800"}, {"ZEL_PROBE_CONNECT_ATTEMPTS", "3"}});
  EXPECT_EQ(second->Finish(), 2) << "the second did not give up by itself";
  EXPECT_THAT(second->Err(), HasSubstr("did not take the files: no answer within 800 ms"));
  // Once running again, the first drops the request its sender gave up on: the line that
  // comes next is the first it hands over.
  first->Signal(SIGCONT);
  auto next = Start({"/x/next.mkv"});
  EXPECT_EQ(next->Finish(), 0) << next->Err();
  ASSERT_TRUE(first->WaitFor(Line({"/x/next.mkv"}))) << first->Out();
  EXPECT_THAT(first->Out(), Not(HasSubstr("lost.mkv")));
}

TEST_F(InstanceLinkProcesses, AfterTheFirstInstanceIsKilledTheNextStartIsFirst) {
  {
    auto first = Start({});
    ASSERT_TRUE(first->WaitFor("ACTIVE")) << first->Out();
    first->Signal(SIGKILL);
    first->Finish();
  }
  ASSERT_TRUE(fs::exists(FRuntime + "/zel_link_probe.lock"));  // left behind
  auto next = Start({"/x/n.mkv"}, {{"ZEL_PROBE_CONNECT_ATTEMPTS", "3"}});
  ASSERT_TRUE(next->WaitFor("FIRST\t/x/n.mkv")) << next->Out() << next->Err();
  ASSERT_TRUE(next->WaitFor("ACTIVE"));
  auto after = Start({"/x/m.mkv"});
  EXPECT_EQ(after->Finish(), 0) << after->Err();
  EXPECT_TRUE(next->WaitFor(Line({"/x/m.mkv"}))) << next->Out();
}

TEST_F(InstanceLinkProcesses, StartWithoutArgumentsRunsIndependently) {
  auto first = Start({});
  ASSERT_TRUE(first->WaitFor("ACTIVE")) << first->Out();
  auto second = Start({});
  EXPECT_EQ(second->Finish(), 0);
  EXPECT_EQ(second->Out(), "INDEPENDENT\n");
  EXPECT_THAT(first->Out(), Not(HasSubstr("LINE")));
}

}  // namespace
}  // namespace zel
