#pragma once
// The pictures the post thread delivers, held in the engine's processing hook until the test lets
// them through: a decoder that stands outside any read, which a stop has to wait for.

#include <condition_variable>
#include <mutex>

#include "engine/base_zel_preview_window.h"
#include "player/main_window/frm_main.h"
#include "support/state_wait.h"

namespace zel::test {

class TPictureGate {
 public:
  void Follow(TfrmMain& w) {
    const TVideoProcessEvent processing = w.PW().OnVideoProcessing;
    w.PW().OnVideoProcessing = [this, processing](const IMultimediaStreamPtr& s, const TZelPictureBase& src,
                                                  TZelPictureBase& dst, bool& render_time) {
      if (!render_time) Pass();  // on the post thread, before the picture is queued
      if (processing) processing(s, src, dst, render_time);
    };
  }
  void Close() {
    std::lock_guard lock(FLock);
    FClosed = true;
    FHeld = 0;
  }
  void Open() {
    std::lock_guard lock(FLock);
    FClosed = false;
    FChanged.notify_all();
  }
  int Held() {
    std::lock_guard lock(FLock);
    return FHeld;
  }
  // Until a picture came to the gate.
  bool WaitForAHeldPicture() {
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, kStateDeadline, [&] { return FHeld > 0; });
  }

 private:
  void Pass() {
    std::unique_lock lock(FLock);
    if (!FClosed) return;
    ++FHeld;
    FChanged.notify_all();
    FChanged.wait(lock, [&] { return !FClosed; });
  }
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FClosed = false;
  int FHeld = 0;
};

}  // namespace zel::test
