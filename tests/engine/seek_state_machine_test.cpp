// The seek state machine of the preview window, driven through its movers without any media:
// every transition of the table, the position reads around a seek, the offset, replaced and
// ignored requests, and requests that wait while paused.

#include <gtest/gtest.h>

#include <functional>

#include "support/engine_test_support.h"

namespace zel {
namespace {

using test::TTestWindow;

// Drives one window call per table row and compares the state it leaves. Reach brings a fresh
// window to the row's starting state through the same public calls, then the row's mover runs
// once. The later tests call the window directly to check what the table leaves out: the target,
// the held clock, the events and the effect of a pause.
enum TMover { mvWrite, mvPending, mvCompleteOk, mvCompleteFail, mvEnable, mvDisable, mvPulse };

// Brings a fresh window into a state through the movers themselves.
void Reach(TBaseZelPreviewWindow& w, TSeekState s) {
  // Only receives the target from Seek_pending; the state is all that counts here.
  float t;
  switch (s) {
    case ssArmed:
      break;
    case ssRequested:
      w.SetPlayPosition(3);
      break;
    case ssNotified:
      w.SetPlayPosition(3);
      w.Seek_pending(t);
      break;
    case ssSuccess:
      // The order matters: Seek_pending takes up only a requested seek and Seek_complete ends only
      // a notified one. Called on an armed window, both return false and leave it armed.
      w.SetPlayPosition(3);
      w.Seek_pending(t);
      w.Seek_complete(true);
      break;
    case ssFailed:
      w.SetPlayPosition(3);
      w.Seek_pending(t);
      w.Seek_complete(false);
      break;
    case ssDisabled:
      w.SetSeekEnabled(false);
      break;
  }
  // Checked here so that a failing setup step is not mistaken for a wrong transition. A fatal
  // assertion returns from Reach only, not from the test that called it.
  ASSERT_EQ(w.SeekState(), s);
}

TEST(SeekStateMachine, Transitions) {
  struct TRow {
    TSeekState from;
    TMover mover;
    TSeekState to;
    bool result;  // of Seek_pending and Seek_complete
  };
  // A finished seek needs one more pulse to settle: success goes back to armed, while failure ends
  // in disabled until SetSeekEnabled(true) arms it again. Enabling during a notified seek changes
  // nothing.
  const TRow rows[] = {
      {ssArmed, mvWrite, ssRequested, false},      {ssRequested, mvWrite, ssRequested, false},
      {ssNotified, mvWrite, ssNotified, false},    {ssSuccess, mvWrite, ssSuccess, false},
      {ssFailed, mvWrite, ssFailed, false},        {ssDisabled, mvWrite, ssDisabled, false},
      {ssRequested, mvPending, ssNotified, true},  {ssNotified, mvPending, ssNotified, true},
      {ssArmed, mvPending, ssArmed, false},        {ssSuccess, mvPending, ssSuccess, false},
      {ssNotified, mvCompleteOk, ssSuccess, true}, {ssNotified, mvCompleteFail, ssFailed, true},
      {ssArmed, mvCompleteOk, ssArmed, false},     {ssDisabled, mvCompleteFail, ssDisabled, false},
      {ssSuccess, mvPulse, ssArmed, false},        {ssFailed, mvPulse, ssDisabled, false},
      {ssRequested, mvPulse, ssRequested, false},  {ssNotified, mvPulse, ssNotified, false},
      {ssArmed, mvPulse, ssArmed, false},          {ssDisabled, mvEnable, ssArmed, false},
      {ssFailed, mvEnable, ssArmed, false},        {ssNotified, mvEnable, ssNotified, false},
      {ssRequested, mvDisable, ssDisabled, false}, {ssArmed, mvDisable, ssDisabled, false},
  };
  for (const TRow& r : rows) {
    TTestWindow t;
    TBaseZelPreviewWindow& w = *t.w;
    Reach(w, r.from);
    float target = -1;
    // Stays false for movers that return nothing, which is why their rows say false.
    bool result = false;
    switch (r.mover) {
      case mvWrite:
        w.SetPlayPosition(7);
        break;
      case mvPending:
        result = w.Seek_pending(target);
        break;
      case mvCompleteOk:
        result = w.Seek_complete(true);
        break;
      case mvCompleteFail:
        result = w.Seek_complete(false);
        break;
      case mvEnable:
        w.SetSeekEnabled(true);
        break;
      case mvDisable:
        w.SetSeekEnabled(false);
        break;
      case mvPulse:
        w.Pulse(t.clock->Now());
        break;
    }
    EXPECT_EQ(w.SeekState(), r.to) << "from " << r.from << " by mover " << r.mover;
    EXPECT_EQ(result, r.result) << "from " << r.from << " by mover " << r.mover;
    // The two getters differ while a seek is notified or has succeeded: seeking is still enabled,
    // but CanSeek is false. A failed seek already reads as not enabled, before the pulse turns it
    // into disabled.
    EXPECT_EQ(w.CanSeek(), r.to == ssArmed || r.to == ssRequested);
    EXPECT_EQ(w.GetSeekEnabled(), r.to != ssDisabled && r.to != ssFailed);
  }
}

TEST(SeekStateMachine, PositionAndClockAcrossASeek) {
  TTestWindow t;
  TBaseZelPreviewWindow& w = *t.w;
  // The offset separates the user's position from the media's: a write of 5 gives the media target
  // 5 + 10 = 15, while PlayPosition still reads 15 - 10 = 5.
  w.SetPlayOffset(10);
  w.SetPlayPosition(5);
  EXPECT_DOUBLE_EQ(w.PlayPosition(), 5);  // the target while requested
  w.Pulse(t.clock->Now());
  EXPECT_EQ(w.Sync(), sync_freeze);
  EXPECT_DOUBLE_EQ(w.sync_time(), 15);  // the clock is held at the media's target
  float target = 0;
  ASSERT_TRUE(w.Seek_pending(target));
  EXPECT_FLOAT_EQ(target, 15);
  EXPECT_DOUBLE_EQ(w.PlayPosition(), 5);
  ASSERT_TRUE(w.Seek_complete(true));
  EXPECT_DOUBLE_EQ(w.PlayPosition(), 5);  // landed, before the pulse takes it over
  // This pulse consumes the success: it arms the machine again and ends the freeze, and the
  // position must not jump as it does so.
  w.Pulse(t.clock->Now());
  EXPECT_EQ(w.SeekState(), ssArmed);
  EXPECT_EQ(w.Sync(), sync_none);
  EXPECT_DOUBLE_EQ(w.PlayPosition(), 5);
  t.Process();
  // Requested from the user-interface thread at once, completed from the pulse.
  EXPECT_EQ(t.log.without(PBE_PLAYING), (std::vector<TPlaybackEvent>{PBE_SEEK_REQUESTED, PBE_SEEK_SUCCESS}));
}

TEST(SeekStateMachine, RequestFromAnotherThreadIsReportedThroughAnEvent) {
  TTestWindow t;
  // Joined before Process, so the request has been made by the time the events are handled.
  std::thread([&] { t.w->SetPlayPosition(4); }).join();
  t.Process();
  EXPECT_EQ(t.log.without(PBE_PLAYING), (std::vector<TPlaybackEvent>{PBE_SEEK_REQUESTED}));
}

TEST(SeekStateMachine, SecondWriteReplacesTheTargetAndAWriteDuringTheSeekIsIgnored) {
  TTestWindow t;
  TBaseZelPreviewWindow& w = *t.w;
  w.SetPlayPosition(3);
  w.SetPlayPosition(6);
  float target = 0;
  ASSERT_TRUE(w.Seek_pending(target));
  EXPECT_FLOAT_EQ(target, 6);
  w.SetPlayPosition(9);  // being carried out: ignored
  // Reads 6, not 9: the target handed out by Seek_pending stays in force until the seek ends.
  EXPECT_DOUBLE_EQ(w.PlayPosition(), 6);
}

TEST(SeekStateMachine, WriteFromInsideOnPlayingIsIgnored) {
  TTestWindow t;
  TBaseZelPreviewWindow& w = *t.w;
  // With no interval, a single pulse is enough to raise OnPlaying.
  w.SetPlayback_Notify_Interval(0);
  w.OnPlaying = [&](auto&, float, float) { w.SetPlayPosition(8); };
  w.Pulse(t.clock->Now());
  // Proves that something was handled; otherwise the armed state below would hold even if the
  // handler had never run.
  EXPECT_GE(t.Process(), 1);
  EXPECT_EQ(w.SeekState(), ssArmed);
  // The same write from outside the handler is accepted, so it was the place of the call that made
  // the difference.
  w.SetPlayPosition(8);
  EXPECT_EQ(w.SeekState(), ssRequested);
}

TEST(SeekStateMachine, PausedWithoutSeekInPauseTheRequestWaits) {
  TTestWindow t;
  TBaseZelPreviewWindow& w = *t.w;
  w.SetSeek_in_pause(false);
  ASSERT_TRUE(w.Start());
  ASSERT_TRUE(w.Pause());
  w.SetPlayPosition(4);
  float target = 0;
  // The refusal keeps the request and its target of 4, so after Resume the seek is handed out
  // without a second write.
  EXPECT_FALSE(w.Seek_pending(target));
  EXPECT_EQ(w.SeekState(), ssRequested);
  EXPECT_DOUBLE_EQ(w.PlayPosition(), 4);
  ASSERT_TRUE(w.Resume());
  EXPECT_TRUE(w.Seek_pending(target));
  EXPECT_FLOAT_EQ(target, 4);
}

TEST(SeekStateMachine, NextImageOnlyWhilePausedWithActiveVideo) {
  TTestWindow t;
  TBaseZelPreviewWindow& w = *t.w;
  // Chosen before Start, because the engine can change only while the window is stopped.
  w.Setvideo_engine(VIDEO_ENGINE_GDI);
  EXPECT_FALSE(w.next_image());  // not paused
  ASSERT_TRUE(w.Start());
  EXPECT_FALSE(w.next_image());  // playing
  ASSERT_TRUE(w.Pause());
  EXPECT_FALSE(w.next_image());  // no video stream
  // Supplies the last missing condition: the window is already paused with a video engine, and now
  // that engine has a stream.
  w.VideoEngine().Setplayback_stream(test::HandVideoStream());
  EXPECT_TRUE(w.next_image());
}

}  // namespace
}  // namespace zel
