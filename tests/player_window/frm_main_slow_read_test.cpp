// The main window waits for data that takes long to come: a read (a network share, a disk
// spinning up), or a picture the post thread has not delivered yet (a decoder that cannot keep
// up). Either is held at a gate while the clip plays, with the engine's manual clock moved on as
// long as the window's stall rule would need; once the gate opens the clip plays to its end,
// then the next item. A player that cannot keep up (its pulses come seconds late) shows no time
// past the media's end.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QMenu>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/base_zel_preview_window.h"
#include "ffmpeg/read_thread.h"
#include "picture_gate.h"
#include "player/playlist/path_looks.h"
#include "player/playlist/qar_auto_resume_list.h"
#include "player_window.h"
#include "read_gate.h"
#include "support/fixture_clips.h"
#include "support/media_test_support.h"
#include "support/state_wait.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

class FrmMainSlowRead : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { PrepareRealPlaying(); }
  void SetUp() override {
    if (PlayerClips().Missing()) GTEST_SKIP() << PlayerClips().Log();
    FreshStore();
    fs::remove(AutoResumeFileName(Stored()->AppDataPath()));  // no resume point of an earlier run
    Store([](TqarSettings& s) { s.RememberLastOpenedFiles = false; });
  }
};

// What the end of a media logged: where the clock came to stand and the length; false when no
// such line came.
bool PlayedTo(TLockedLog& log, double& at, double& length) {
  std::lock_guard g(log.lock);
  for (const auto& [kind, text] : log.lines)
    if (kind == LK_INFO && std::sscanf(text.c_str(), "Media played to %lf s of %lf s", &at, &length) == 2)
      return true;
  return false;
}

// Follows the window's position reports: those in a row that did not move, as the stall rule
// counts them, and the furthest position with the length reported beside it.
struct TReports {
  int standing = 0;  // in a row
  float last = -1;
  float furthest = -1, lengthThen = 0;
  void Follow(TfrmMain& w) {
    const TPlayingEvent playing = w.PW().OnPlaying;
    w.PW().OnPlaying = [this, playing](TBaseZelPreviewWindow& pw, float position, float duration) {
      standing = position == last ? standing + 1 : 0;
      last = position;
      if (position > furthest) {
        furthest = position;
        lengthThen = duration;
      }
      playing(pw, position, duration);
    };
  }
};

enum class EHold { Read, Picture };

struct TSlowReadCase {
  const char* Name;
  const char* File;
  const char* Ffmpeg;  // makes the clip
  double Seconds;      // its length
  EHold Hold;
  bool Sound = false;  // played at real speed: the test gives it real time between its steps
};

constexpr const char* kPictures = "-f lavfi -i testsrc=size=160x90:rate=10:duration=20 -c:v mpeg4";
constexpr const char* kSound = "-f lavfi -i sine=frequency=440:duration=10 -ac 2";

class FrmMainSlowReadOf : public FrmMainSlowRead, public ::testing::WithParamInterface<TSlowReadCase> {};

TEST_P(FrmMainSlowReadOf, AReadThatWaitsHoldsTheItemThenItPlaysToItsEndBeforeTheNext) {
  const fs::path dir = RunFolder("slow_read") / GetParam().Name;
  fs::create_directories(dir);
  // A file of its own: nothing else in the process reads it.
  const fs::path clip = dir / GetParam().File;
  ASSERT_TRUE(MakeWithFfmpeg(GetParam().Ffmpeg, clip));
  const std::string next = PlayerClips().Path("b.mkv");
  const bool reads = GetParam().Hold == EHold::Read;
  TReadGate& readGate = TReadGate::Instance();
  TPictureGate pictureGate;
  struct TOpenAtTheEnd {
    TPictureGate& pictures;
    ~TOpenAtTheEnd() {  // a failed test leaves nothing waiting
      TReadGate::Instance().Open();
      pictures.Open();
    }
  } openAtTheEnd{pictureGate};
  const auto held = [&] { return reads ? readGate.Held() : pictureGate.Held(); };

  auto clock = std::make_shared<TManualPulseClock>();
  TLockedLog log;
  TPlayerWindow w(clock);
  TReports reports;
  reports.Follow(*w.w);
  pictureGate.Follow(*w.w);
  // Steps the engine's clock until done holds; false when it did not come.
  const auto stepUntil = [&](const std::function<bool()>& done) {
    bool stuck = false;
    const auto poll = std::chrono::microseconds(GetParam().Sound ? 20000 : 200);
    WaitUntil(
        [&] {
          if (done()) return true;
          stuck = !clock->Advance(0.1);
          QCoreApplication::processEvents();
          return stuck;
        },
        poll);
    return !stuck && done();
  };
  const auto nextPlays = [&] { return log.Has("Playing file: '" + next + "'", LK_INFO); };
  w.Play({clip.string(), next});
  ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPlaying; }));
  ASSERT_TRUE(stepUntil([&] { return w->PW().PlayPosition() >= 5.0 || nextPlays(); }));
  ASSERT_GE(w->PW().PlayPosition(), 5.0);
  ASSERT_FALSE(nextPlays());

  // 5 s in, the file's reads or the delivered pictures wait: what was queued before is played,
  // then the clock stands for three times the reports the stall rule counts.
  if (reads)
    readGate.Close(clip.string());
  else
    pictureGate.Close();
  ASSERT_TRUE(stepUntil([&] { return held() > 0; })) << "nothing of the clip came to the gate";
  EXPECT_TRUE(stepUntil([&] { return reports.standing >= 30 || nextPlays() || w->PW().Paused(); }));
  EXPECT_EQ(reports.standing, 30);
  EXPECT_EQ(log.Count("Playback stalled: " + clip.string(), LK_WARNING), 0);
  EXPECT_FALSE(nextPlays()) << "the next item played while the clip's data waited";
  EXPECT_FALSE(w->PW().Paused());
  EXPECT_EQ(w->CurrentNodePlayed().row(), 0);
  const double stood = w->PW().PlayPosition();
  EXPECT_GE(stood, 5.0);
  EXPECT_LT(stood, GetParam().Seconds - 1);

  // The data comes: the clip plays on from where it stood to its end, then the next item.
  readGate.Open();
  pictureGate.Open();
  double at = 0, length = 0;
  ASSERT_TRUE(stepUntil([&] { return PlayedTo(log, at, length); }));
  EXPECT_NEAR(length, GetParam().Seconds, 0.2);
  EXPECT_NEAR(at, length, 0.15) << "the clip did not play to its end";
  EXPECT_TRUE(WaitFor(nextPlays)) << "the next item did not play after the clip";
  EXPECT_EQ(w->CurrentNodePlayed().row(), 1);
  EXPECT_EQ(log.Count("Playback stalled: " + clip.string(), LK_WARNING), 0);
  w->TimerPlayBackError()->stop();
}

INSTANTIATE_TEST_SUITE_P(
    FrmMainSlowRead, FrmMainSlowReadOf,
    ::testing::Values(TSlowReadCase{"MatroskaRead", "film.mkv", kPictures, 20, EHold::Read},
                      TSlowReadCase{"Mp4Read", "film.mp4", kPictures, 20, EHold::Read},
                      TSlowReadCase{"WaveRead", "film.wav", kSound, 10, EHold::Read, true},
                      TSlowReadCase{"SlowDecoder", "film.mkv", kPictures, 20, EHold::Picture}),
    [](const auto& info) { return std::string(info.param.Name); });

// The user acts while a read waits (a share that does not answer): the window answers at once.
// A next item plays and a stop stops, the read left to end by itself; a seek is taken, and the
// clip plays on from its target once the data comes. Should the window wait for the read all the
// same, a watcher lets it go once a state wait's bound has passed, and the case fails.
TEST_F(FrmMainSlowRead, TheWindowAnswersTheUserWhileAReadWaits) {
  enum class EAct { Next, Stop, Seek };
  struct TAct {
    const char* Name;
    EAct Act;
  };
  constexpr double kSeekTo = 12.0;
  for (const TAct& act : {TAct{"next", EAct::Next}, TAct{"stop", EAct::Stop}, TAct{"seek", EAct::Seek}}) {
    SCOPED_TRACE(act.Name);
    const fs::path clip = RunFolder("slow_read") / (std::string(act.Name) + ".mkv");
    fs::create_directories(clip.parent_path());
    ASSERT_TRUE(MakeWithFfmpeg(kPictures, clip));
    const std::string after = PlayerClips().Path("b.mkv");
    TReadGate& gate = TReadGate::Instance();
    struct TOpenAtTheEnd {
      ~TOpenAtTheEnd() { TReadGate::Instance().Open(); }
    } openAtTheEnd;
    auto clock = std::make_shared<TManualPulseClock>();
    TLockedLog log;
    TPlayerWindow w(clock);
    const auto stepUntil = [&](const std::function<bool()>& done) {
      const bool cameOrStuck = WaitUntil([&] {
        if (!clock->Advance(0.1)) return true;
        QCoreApplication::processEvents();
        return done();
      });
      return cameOrStuck && done();
    };
    w.Play({clip.string(), after});
    ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPlaying; }));
    ASSERT_TRUE(stepUntil([&] { return w->PW().PlayPosition() >= 2.0; }));
    gate.Close(clip.string());
    ASSERT_TRUE(stepUntil([&] { return gate.Held() > 0; })) << "the clip's reads did not come to the gate";

    std::atomic<bool> returned{false}, freed{false};
    std::thread watcher([&] {
      if (WaitUntil([&] { return returned.load(); }, std::chrono::milliseconds(1))) return;
      freed = true;
      TReadGate::Instance().Open();
    });
    switch (act.Act) {
      case EAct::Next:
        w->PlayNext();
        break;
      case EAct::Stop:
        w->StopPreview(STOP_STOPPED);
        break;
      case EAct::Seek:
        w->SeekTo(float(kSeekTo));
        break;
    }
    returned = true;
    watcher.join();
    EXPECT_FALSE(freed) << "the window waited for the read";
    switch (act.Act) {
      case EAct::Next:
        EXPECT_TRUE(WaitFor([&] { return log.Has("Playing file: '" + after + "'", LK_INFO); }));
        EXPECT_EQ(w->CurrentNodePlayed().row(), 1);
        break;
      case EAct::Stop:
        EXPECT_EQ(w->PlayerStatus(), psStopped);
        break;
      case EAct::Seek:
        EXPECT_DOUBLE_EQ(w->PW().PlayPosition(), kSeekTo);
        gate.Open();
        EXPECT_TRUE(stepUntil([&] { return w->PW().PlayPosition() >= kSeekTo + 1; }))
            << "the clip did not play on from the seek";
        EXPECT_LT(w->PW().PlayPosition(), kSeekTo + 3);
        EXPECT_EQ(w->CurrentNodePlayed().row(), 0);
        break;
    }
    gate.Open();
    w->TimerPlayBackError()->stop();
  }
}

int ThreadCount() {
  int n = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The descriptors of the process open on the files at paths (canonical).
int DescriptorsOn(const std::vector<std::string>& paths) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
    const fs::path target = fs::read_symlink(e.path(), ec);
    if (!ec && std::find(paths.begin(), paths.end(), target.string()) != paths.end()) ++n;
  }
  return n;
}

// The played file's close waits (a user-space file system that no longer answers flushes on
// close): a next item and a stop answer at once all the same, the file closed on the thread of
// its reads, never on the window's. Should the window close it, a watcher lets the close go and
// the case fails.
TEST_F(FrmMainSlowRead, TheWindowAnswersWhileThePlayedFilesCloseWaits) {
  for (const bool next : {true, false}) {
    SCOPED_TRACE(next ? "next" : "stop");
    const fs::path clip = RunFolder("slow_read") / (std::string(next ? "next" : "stop") + " close.mkv");
    fs::create_directories(clip.parent_path());
    ASSERT_TRUE(MakeWithFfmpeg(kPictures, clip));
    const std::string played = fs::canonical(clip).string();
    const std::string after = PlayerClips().Path("b.mkv");
    TReadGate& gate = TReadGate::Instance();
    struct TOpenAtTheEnd {
      ~TOpenAtTheEnd() { TReadGate::Instance().Open(); }
    } openAtTheEnd;
    auto clock = std::make_shared<TManualPulseClock>();
    TLockedLog log;
    TPlayerWindow w(clock);
    w.Play({clip.string(), after});
    ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPlaying; }));
    ASSERT_EQ(DescriptorsOn({played}), 1);
    gate.HoldCloses(clip.string());

    const std::thread::id window = std::this_thread::get_id();
    std::atomic<bool> returned{false}, freed{false};
    std::thread watcher([&] {
      WaitUntil([&] { return returned.load() || gate.CloseCameFrom(window); }, std::chrono::milliseconds(1));
      if (returned) return;
      freed = true;
      gate.Open();
    });
    if (next)
      w->PlayNext();
    else
      w->StopPreview(STOP_STOPPED);
    returned = true;
    watcher.join();
    EXPECT_FALSE(freed) << "the window closed the played file";
    EXPECT_TRUE(WaitUntil([&] { return !gate.CloseThreads().empty(); })) << "the played file was not closed";
    EXPECT_FALSE(gate.CloseCameFrom(window));
    if (next) {
      EXPECT_TRUE(WaitFor([&] { return log.Has("Playing file: '" + after + "'", LK_INFO); }));
    } else {
      EXPECT_EQ(w->PlayerStatus(), psStopped);
    }
    gate.Open();
    EXPECT_TRUE(WaitUntil([&] { return DescriptorsOn({played}) == 0; })) << "the played file stayed open";
    w->TimerPlayBackError()->stop();
  }
}

// The files that play with a file (its subtitle file, its second part) are looked for where the
// file opens, never on the window's thread: a share that holds the look holds the play, not the
// window, and once the share answers the file plays with what was found. Should the window wait
// for the look, a watcher lets the share answer once a state wait's bound has passed, and the
// case fails.
TEST_F(FrmMainSlowRead, TheLookForTheFilesThatPlayWithAFileLeavesTheWindowAnswering) {
  struct TCase {
    const char* Name;
    const char* Film;
    const char* Held;  // beside it, the look at it held
    const char* Logged;
  };
  const TCase cases[] = {
      {"its subtitle file", "film.mkv", "film.srt", "Auto added subtitle file: '{held}'"},
      {"its second part", "film CD1.mkv", "film CD2.mkv", "Merged files: '{film}' & '{held}'"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path dir = RunFolder("played_with") / c.Name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string film = (dir / c.Film).string(), held = (dir / c.Held).string();
    fs::copy_file(PlayerClips().Path("a.mkv"), film);
    if (fs::path(held).extension() == ".srt")
      std::ofstream(held) << "1\n00:00:00,500 --> 00:00:01,500\nheld\n\n";
    else
      fs::copy_file(PlayerClips().Path("b.mkv"), held);
    std::string logged = c.Logged;
    logged.replace(logged.find("{held}"), 6, held);
    if (const size_t at = logged.find("{film}"); at != std::string::npos) logged.replace(at, 6, film);

    TReadGate& gate = TReadGate::Instance();
    struct TOpenAtTheEnd {
      ~TOpenAtTheEnd() { TReadGate::Instance().Open(); }
    } openAtTheEnd;
    TLockedLog log;
    TPlayerWindow w;
    gate.CloseWithLooks(held);
    // Once the look waits, an event is queued to the window: the share answers when the window
    // ran it, or once the bound has passed.
    std::atomic<bool> answered{false}, freed{false}, returned{false};
    std::thread watcher([&] {
      if (!WaitUntil([&] { return gate.Held() > 0 || returned.load(); })) return;
      if (!returned) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&] { answered = !freed; }, Qt::QueuedConnection);
        freed = !WaitUntil([&] { return answered.load(); });
      }
      gate.Open();
    });
    w.Play({film});
    returned = true;
    watcher.join();
    EXPECT_GT(gate.Held(), 0) << "the file beside was not looked at";
    EXPECT_FALSE(freed) << "the window waited for the look";
    EXPECT_TRUE(answered);
    EXPECT_TRUE(WaitFor([&] { return log.Has(logged, LK_INFO); })) << logged;
    EXPECT_TRUE(WaitFor([&] { return log.Has("Playing file: '" + film + "'", LK_INFO); }));
    w->StopPreview(STOP_STOPPED);
    w->TimerPlayBackError()->stop();
  }
}

// A subtitle file the user adds while a film plays (chosen in its dialog, or handed over by a
// second start) is looked for and opened off the window's thread. On a share that holds it, the
// window runs its events meanwhile (should it wait, a watcher lets the share answer once a state
// wait's bound has passed, and the case fails); once the share answers, the file joins the film
// and is chosen, unless a Stop or a close meanwhile ended the film: the events that ran never
// change what the open holds, nothing joins, and nothing is said added.
TEST_F(FrmMainSlowRead, ASubtitleFileAddedWhileAFilmPlaysIsOpenedOffTheWindowsThread) {
  enum class ERoute { Dialog, HandOver };
  enum class EMeanwhile { Nothing, Stop, Close };
  struct TCase {
    const char* Name;
    ERoute Route;
    bool Held;             // the share holds the subtitle file's reads
    EMeanwhile Meanwhile;  // what the user does while the open waits
    bool Readable;         // else an empty file, which no demultiplexer takes
    bool Joins;
  };
  using R = ERoute;
  using M = EMeanwhile;
  const TCase cases[] = {
      {"share answering", R::Dialog, false, M::Nothing, true, true},
      {"share held", R::Dialog, true, M::Nothing, true, true},
      {"share held, Stop meanwhile", R::Dialog, true, M::Stop, true, false},
      {"an empty file", R::Dialog, false, M::Nothing, false, false},
      {"handed over, share held", R::HandOver, true, M::Nothing, true, true},
      {"handed over, share held, closed meanwhile", R::HandOver, true, M::Close, true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path dir = RunFolder("added_subtitle") / c.Name, share = dir / "share";
    fs::remove_all(dir);
    fs::create_directories(share);
    const std::string film = (dir / "film.mkv").string(), subtitle = (share / "other.srt").string();
    fs::copy_file(PlayerClips().Path("a.mkv"), film);
    std::ofstream(subtitle) << (c.Readable ? "1\n00:00:00,000 --> 00:00:09,000\nadded\n\n" : "");
    TReadGate& gate = TReadGate::Instance();
    struct TOpenAtTheEnd {
      ~TOpenAtTheEnd() {
        TReadGate::Instance().StopWatching();
        TReadGate::Instance().Open();
      }
    } openAtTheEnd;
    TLockedLog log;
    TPlayerWindow w;
    w.Play({film});
    ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPlaying; }));
    QMenu* menu = w->mainPopUpMenu()->findChild<QMenu*>("mnSubtitleStreams");
    ASSERT_NE(menu, nullptr);
    const qsizetype entries = menu->actions().size();

    // Its reads held: the open waits (the looks before it pass, so that what the case sees is
    // the open's wait).
    if (c.Held) gate.Close(subtitle);
    gate.WatchTouches(share.string());  // after the gate's own look
    TGateWatcher watcher;
    // An event of the window's loop, queued again until the open waits at the gate; it runs then
    // only if the window runs its events meanwhile, and lets the share answer.
    std::atomic<bool> ranWhileHeld{false};
    std::function<void()> probe = [&] {
      if (!c.Held) return;
      if (gate.Held() == 0) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), probe, Qt::QueuedConnection);
        return;
      }
      ranWhileHeld = true;
      if (c.Meanwhile == M::Stop) w->StopPreview(STOP_STOPPED);
      if (c.Meanwhile == M::Close) w->close();
      gate.Open();
    };
    probe();
    const std::string said = c.Route == R::Dialog ? "Added subtitle file: '" + subtitle + "'"
                                                  : "Auto added subtitle file: '" + subtitle + "'";
    if (c.Route == R::Dialog) {
      const bool added = w->actAddPgStreamExecute(
          [&](QWidget*, const QString&) { return QString::fromStdString(subtitle); });
      EXPECT_EQ(added, c.Joins);
    } else {
      w->ReceiveForwardedLine({subtitle});
      // The close ends the load it came in; what joins is said.
      EXPECT_TRUE(WaitFor([&] { return c.Joins ? log.Has(said, LK_INFO) : w->isHidden(); }));
    }
    gate.StopWatching();
    EXPECT_FALSE(watcher.End()) << "the window waited for the subtitle file's open";
    EXPECT_EQ(ranWhileHeld.load(), c.Held);
    EXPECT_EQ(gate.Touches(), std::vector<std::string>{}) << "the window's thread touched the share";
    EXPECT_EQ(log.Has(said, LK_INFO), c.Joins);
    if (c.Joins) {
      // Its entry, last and chosen.
      ASSERT_EQ(menu->actions().size(), entries + 1);
      EXPECT_TRUE(menu->actions().back()->isChecked());
      EXPECT_EQ(w->PlayerStatus(), psPlaying);
    } else if (c.Meanwhile == M::Nothing) {
      EXPECT_EQ(menu->actions().size(), entries) << "an entry for what did not join";
      EXPECT_EQ(w->PlayerStatus(), psPlaying);
    } else if (c.Meanwhile == M::Stop) {
      EXPECT_EQ(w->PlayerStatus(), psStopped);
    }
    w->StopPreview(STOP_STOPPED);
    w->TimerPlayBackError()->stop();
  }
}

// The command line's one file opens while the window builds, looked at first on the open's
// thread: a share that holds the look holds neither the window's making (which waited for the
// look's bound, with no event run, before the window showed) nor leaves a look at its bound;
// once the share answers, the file plays.
TEST_F(FrmMainSlowRead, TheCommandLinesOneFileOnAShareThatHoldsItsLookLetsTheWindowBuild) {
  const fs::path share = RunFolder("command_line_share") / "share";
  fs::remove_all(share);
  fs::create_directories(share);
  const std::string film = (share / "film.mkv").string();
  fs::copy_file(PlayerClips().Path("a.mkv"), film);
  ASSERT_TRUE(WaitFor([] { return !LookLeftUnanswered(); })) << "a look of an earlier test";
  TReadGate& gate = TReadGate::Instance();
  struct TOpenAtTheEnd {
    ~TOpenAtTheEnd() { TReadGate::Instance().Open(); }
  } openAtTheEnd;
  gate.CloseWithLooks(film);
  TGateWatcher watcher;
  TLockedLog log;
  TMainWindowStart start;
  start.Arguments = {film};
  TUiDispatcherScope dispatcher{NewQtDispatcher()};
  auto w = std::make_unique<TfrmMain>(std::move(start));
  EXPECT_FALSE(LookLeftUnanswered()) << "the window's making waited for the file's look";
  EXPECT_TRUE(WaitFor([&] { return gate.Held() > 0; })) << "the file was not looked at";
  EXPECT_FALSE(watcher.End()) << "the window's making waited for the file's look";
  gate.Open();
  w->show();
  EXPECT_TRUE(WaitFor([&] { return log.Has("Playing file: '" + film + "'", LK_INFO); }));
  EXPECT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPlaying; }));
  w->StopPreview(STOP_STOPPED);
  w->TimerPlayBackError()->stop();
  w.reset();
  EXPECT_TRUE(WaitFor([] { return !LookLeftUnanswered(); }));
}

// A list on a share that stopped answering: every read of its files waits. The user goes through
// it with Next, each time the item's read waits. The reads left waiting keep a thread and a file
// each only up to a small bound; past it, each item says at once that its file cannot be reached,
// and the list moves on by itself to its end, however long it is. Once the share answers, every
// read left ends, and every file is closed. Should the window wait all the same, a watcher lets
// the share answer once a state wait's bound has passed, and the test fails.
TEST_F(FrmMainSlowRead, AListOnAShareThatStoppedAnsweringMovesOnWithoutAThreadPerItem) {
  constexpr int kItems = 12;
  constexpr int kLeft = TReadThread::kMaxLeftReads;
  const fs::path share = RunFolder("slow_read") / "dead share";
  fs::create_directories(share);
  const fs::path first = share / "item 0.mkv";
  ASSERT_TRUE(MakeWithFfmpeg(kPictures, first));
  std::vector<std::string> items{fs::canonical(first).string()};
  for (int i = 1; i < kItems; ++i) {
    const fs::path item = share / ("item " + std::to_string(i) + ".mkv");
    fs::copy_file(first, item, fs::copy_options::overwrite_existing);
    items.push_back(fs::canonical(item).string());
  }
  struct stat st {};
  ASSERT_EQ(::stat(items[0].c_str(), &st), 0);
  ASSERT_EQ(TReadThread::LeftReads(int64_t(st.st_dev)), 0) << "reads left by an earlier test";
  TReadGate& gate = TReadGate::Instance();
  struct TOpenAtTheEnd {
    ~TOpenAtTheEnd() { TReadGate::Instance().Open(); }
  } openAtTheEnd;
  auto clock = std::make_shared<TManualPulseClock>();
  TLockedLog log;
  TPlayerWindow w(clock);
  const auto stepUntil = [&](const std::function<bool()>& done) {
    const bool cameOrStuck = WaitUntil([&] {
      if (!clock->Advance(0.1)) return true;
      QCoreApplication::processEvents();
      return done();
    });
    return cameOrStuck && done();
  };
  w.Play(items);
  ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPlaying; }));
  // The list's tags are read before the share stops answering: the one read of the tag reader
  // would otherwise wait at the gate beside the opens counted here.
  ASSERT_TRUE(WaitFor([&] {
    for (int i = 0; i < kItems; ++i)
      if (w.Item(i).TagTicket() != 0) return false;
    return true;
  })) << "the list's tags did not come";
  gate.Close(items);
  ASSERT_TRUE(stepUntil([&] { return gate.Held() > 0; }))
      << "the first item's reads did not come to the gate";
  const int threads = ThreadCount();  // the first item's read thread among them

  // Next each time a read of the list comes to the gate: the item's open waits. Pressed from
  // the window's events, as the user does while an open waits.
  std::atomic<bool> ended{false}, freed{false};
  std::thread watcher([&] {
    if (WaitUntil([&] { return ended.load(); }, std::chrono::milliseconds(1))) return;
    freed = true;
    TReadGate::Instance().Open();
  });
  int presses = 0, pressedAt = 0;
  QTimer presser;
  QObject::connect(&presser, &QTimer::timeout, [&] {
    // Pressed once the read let go by the last press counts as left: an open let go notices its
    // stop within milliseconds, far sooner than a user presses again.
    if (gate.Held() <= pressedAt || presses >= kItems - 1 ||
        TReadThread::LeftReads(int64_t(st.st_dev)) < presses)
      return;
    pressedAt = gate.Held();
    ++presses;
    // A timer is not run again while its handler runs: the press is an event of its own.
    QTimer::singleShot(0, w.operator->(), [&w] { w->PlayNext(); });
  });
  presser.start(1);
  const bool listEnded = WaitFor([&] { return w.Item(kItems - 1).Corrupted; });
  presser.stop();
  // Settled: the threads of the opens let go have ended. An open let go notices its stop within
  // milliseconds: the next item's may have come first, and one more read waits then.
  int settled = 0;
  const bool bounded = WaitUntil([&] { return (settled = ThreadCount()) <= threads + kLeft; });
  const int left = DescriptorsOn(items);
  ended = true;
  watcher.join();
  EXPECT_FALSE(freed) << "the window waited for the share";
  EXPECT_TRUE(listEnded) << "the list did not move on to its end";
  EXPECT_TRUE(bounded) << settled << " threads, " << threads << " with the first item playing";
  EXPECT_LE(left, kLeft + 1) << "files kept open on the share";
  EXPECT_GE(presses, kLeft);
  EXPECT_LE(presses, kLeft + 1) << "the items whose reads were let wait";
  for (int i = presses; i < kItems; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(w.Item(i).Corrupted);
    EXPECT_NE(w.Item(i).FailReason.find("cannot be reached"), std::string::npos) << w.Item(i).FailReason;
    EXPECT_EQ(
        log.Count("Error while playing file: " + items[size_t(i)] + " - " + w.Item(i).FailReason, LK_ERROR),
        1);
  }

  // The share answers: every read left ends, and every file is closed.
  gate.Open();
  EXPECT_TRUE(WaitUntil([&] { return DescriptorsOn(items) == 0; })) << DescriptorsOn(items) << " left open";
  EXPECT_TRUE(WaitUntil([&] { return TReadThread::LeftReads(int64_t(st.st_dev)) == 0; }));
  w->TimerPlayBackError()->stop();
}

// A player that cannot keep up: its pulses come seconds late (a loaded machine, a subtitle that
// takes seconds to draw), while the clip has been read to its end. Neither the bar nor the end's
// log shows a time past the clip's length.
TEST_F(FrmMainSlowRead, APlayerThatCannotKeepUpShowsNoTimePastTheEnd) {
  const fs::path clip = RunFolder("slow_read") / "late pulses.mkv";
  fs::create_directories(clip.parent_path());
  ASSERT_TRUE(MakeWithFfmpeg("-f lavfi -i testsrc=size=160x90:rate=10:duration=3 -c:v mpeg4", clip));
  for (const double late : {0.7, 1.3, 2.9}) {
    SCOPED_TRACE(late);
    auto clock = std::make_shared<TManualPulseClock>();
    TLockedLog log;
    TPlayerWindow w(clock);
    TReports reports;
    reports.Follow(*w.w);
    w.Play({clip.string()});
    ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psPlaying; }));
    // Stepped until the clip ends, however long the post thread takes to be run on a loaded
    // machine: the clock's steps come far faster than the decoding there.
    double at = 0, length = 0;
    bool stuck = false;
    WaitUntil([&] {
      if (PlayedTo(log, at, length)) return true;
      stuck = !clock->Advance(late);
      QCoreApplication::processEvents();
      return stuck;
    });
    ASSERT_FALSE(stuck);
    ASSERT_TRUE(PlayedTo(log, at, length))
        << "no end at " << w->PW().PlayPosition()
        << " s, stalled: " << log.Count("Playback stalled: " + clip.string(), LK_WARNING)
        << ", paused: " << w->PW().Paused() << ", in a read: " << w->PW().ReadUnderWay()
        << ", waits for room: " << w->PW().PostWaiting()
        << ", queued: " << w->PW().VideoEngine().QueuedCount() << " to "
        << w->PW().VideoEngine().LastPictureEnd() << " s";
    EXPECT_NEAR(length, 3.0, 0.2);
    EXPECT_LE(at, length) << "the clock ran past the end";
    ASSERT_TRUE(WaitFor([&] { return w->PlayerStatus() == psStopped; }));
    EXPECT_GT(reports.furthest, 0);
    EXPECT_LE(reports.furthest, reports.lengthThen) << "the bar showed a time past the end";
  }
}

}  // namespace
}  // namespace zel::test
