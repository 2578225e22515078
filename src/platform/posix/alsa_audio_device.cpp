/*
 * Plays blocks through an ALSA PCM that stays open from Open to Close. Write appends a block to
 * FQueue; ThreadLoop feeds its frames to the ring, moves the block to FSent once all of it is in,
 * and reports its tag when PlayedLocked reaches its end. Reset and Close empty both queues and
 * report the tags themselves. FLock guards the state these share, and callbacks run only after it
 * is released.
 */
#include "platform/posix/alsa_audio_device.h"

#include <alsa/asoundlib.h>

#include <algorithm>

#include "foundation/rtl/log_base.h"

namespace zel {

namespace {
// ALSA prints its own complaints to stderr; the device reports through its results instead.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

// Gives null with a negative err on failure. The error handler is global to the process, so it is
// installed once however many devices open. Non-blocking mode makes a full ring answer -EAGAIN,
// which ThreadLoop relies on.
snd_pcm_t* OpenPcm(const std::string& name, int& err) {
  static std::once_flag quiet;
  std::call_once(quiet, [] { snd_lib_error_set_handler(QuietAlsa); });
  snd_pcm_t* pcm = nullptr;
  err = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  return err < 0 ? nullptr : pcm;
}
}  // namespace

TAlsaAudioDevice::TAlsaAudioDevice(std::string pcm_name) : FPcmName(std::move(pcm_name)) {}

TAlsaAudioDevice::~TAlsaAudioDevice() {
  Close();
}

// The PCM is closed again at once, so a later Open can still fail if another program takes it in
// between.
bool TAlsaAudioDevice::CanOpen(const std::string& pcm_name, std::string& error) {
  int err = 0;
  snd_pcm_t* pcm = OpenPcm(pcm_name, err);
  if (!pcm) {
    error = snd_strerror(err);
    return false;
  }
  snd_pcm_close(pcm);
  return true;
}

TAudioDeviceCaps TAlsaAudioDevice::Probe() {
  TAudioDeviceCaps caps;  // 2 channels, 16-bit when the probe fails
  int err = 0;
  snd_pcm_t* pcm = OpenPcm(FPcmName, err);
  if (!pcm) return caps;
  snd_pcm_hw_params_t* hw = nullptr;
  if (snd_pcm_hw_params_malloc(&hw) == 0) {
    if (snd_pcm_hw_params_any(pcm, hw) >= 0) {
      // The tests leave hw as it is, so each one asks the full configuration space. 8 channels,
      // tested next, override 6.
      if (snd_pcm_hw_params_test_format(pcm, hw, SND_PCM_FORMAT_S16_LE) == 0 &&
          snd_pcm_hw_params_test_channels(pcm, hw, 6) == 0 &&
          snd_pcm_hw_params_test_rate(pcm, hw, 48000, 0) == 0)
        caps.channel_count = 6;
      unsigned max_channels = 0;
      if (snd_pcm_hw_params_get_channels_max(hw, &max_channels) == 0 && max_channels >= 8 &&
          snd_pcm_hw_params_test_channels(pcm, hw, 8) == 0)
        caps.channel_count = 8;
      caps.float_samples = snd_pcm_hw_params_test_format(pcm, hw, SND_PCM_FORMAT_FLOAT_LE) == 0;
    }
    snd_pcm_hw_params_free(hw);
  }
  snd_pcm_close(pcm);
  return caps;
}

// Closes the previous stream first, so after a failure the device is closed even if it was open
// before.
bool TAlsaAudioDevice::Open(const TAudioDeviceFormat& format, TAudioBlockDone done) {
  Close();
  int err = 0;
  // Pass-through: the S/PDIF PCM, its channel status marking the data non-audio (AES0 bit 1)
  // at 48000 or 192000 Hz (AES3 0x2, 0xE); never resampled.
  const std::string name =
      format.passthrough
          ? std::string("iec958:AES0=0x6,AES1=0x82,AES2=0x0,AES3=") + (format.sample_rate == 192000 ? "0xe" : "0x2")
          : FPcmName;
  snd_pcm_t* pcm = OpenPcm(name, err);
  if (!pcm) return false;
  // A quarter of a second of ring, resampled by ALSA when the card wants another rate.
  err = snd_pcm_set_params(pcm, format.float_samples ? SND_PCM_FORMAT_FLOAT_LE : SND_PCM_FORMAT_S16_LE,
                           SND_PCM_ACCESS_RW_INTERLEAVED, format.channel_count, format.sample_rate,
                           format.passthrough ? 0 : 1, 250000);
  if (err < 0) {
    AddLogFormatted(LK_WARNING, "ALSA \"%s\" refuses %d channels at %d Hz: %s",
                    {FPcmName, int(format.channel_count), int(format.sample_rate), snd_strerror(err)});
    snd_pcm_close(pcm);
    return false;
  }
  {
    // The state is complete before the thread starts, because ThreadLoop reads FFormat without the
    // lock.
    std::lock_guard g(FLock);
    FPcm = pcm;
    FFormat = format;
    FDone = std::move(done);
    FPaused = FStop = false;
    FWritten = 0;
  }
  FThread = std::thread([this] { ThreadLoop(); });
  return true;
}

void TAlsaAudioDevice::Close() {
  {
    // FStop is set under the lock so the thread cannot miss it between testing it and going to
    // sleep. The lock is then released, since the thread needs it to finish.
    std::lock_guard g(FLock);
    if (!FPcm) return;
    FStop = true;
  }
  FCond.notify_all();
  if (FThread.joinable()) FThread.join();
  std::vector<uint64_t> done;
  TAudioBlockDone callback;
  {
    // The thread has been joined, so nothing is still waiting on the PCM when it is closed here.
    std::lock_guard g(FLock);
    snd_pcm_drop(FPcm);
    TakeAllLocked(done);
    snd_pcm_close(FPcm);
    FPcm = nullptr;
    callback = std::move(FDone);
    FDone = nullptr;
  }
  if (callback)
    for (uint64_t tag : done) callback(tag);
}

bool TAlsaAudioDevice::IsOpen() const {
  std::lock_guard g(FLock);
  return FPcm != nullptr;
}

bool TAlsaAudioDevice::Write(const void* data, int frames, uint64_t tag) {
  {
    std::lock_guard g(FLock);
    if (!FPcm || frames <= 0) return false;
    // The new end follows the last block written, wherever that now is: if FQueue is empty and the
    // last block in FSent ends at 960, 480 more frames end at 1440. With both queues empty, all
    // earlier blocks have played and FWritten is their end.
    const int64_t end =
        (FQueue.empty() ? (FSent.empty() ? FWritten : FSent.back().end) : FQueue.back().end) + frames;
    FQueue.push_back({static_cast<const uint8_t*>(data), frames, 0, tag, end});
  }
  FCond.notify_all();
  return true;
}

bool TAlsaAudioDevice::Pause() {
  std::lock_guard g(FLock);
  if (!FPcm) return false;
  FPaused = true;
  // Without hardware pause the thread simply stops feeding the ring.
  if (snd_pcm_state(FPcm) == SND_PCM_STATE_RUNNING) snd_pcm_pause(FPcm, 1);
  return true;
}

bool TAlsaAudioDevice::Restart() {
  {
    std::lock_guard g(FLock);
    if (!FPcm) return false;
    FPaused = false;
    // Where the PCM was never paused in hardware, clearing FPaused is enough: the thread feeds the
    // ring again.
    if (snd_pcm_state(FPcm) == SND_PCM_STATE_PAUSED) snd_pcm_pause(FPcm, 0);
  }
  FCond.notify_all();
  return true;
}

void TAlsaAudioDevice::Reset() {
  std::vector<uint64_t> done;
  {
    std::lock_guard g(FLock);
    if (!FPcm) return;
    // Dropping stops the PCM, and it takes no more frames until it is prepared again. FPaused is
    // left alone.
    snd_pcm_drop(FPcm);
    snd_pcm_prepare(FPcm);
    TakeAllLocked(done);
  }
  Report(done);
}

bool TAlsaAudioDevice::Idle() const {
  std::lock_guard g(FLock);
  return FIdle;
}

bool TAlsaAudioDevice::Position(int64_t& frames) {
  std::lock_guard g(FLock);
  if (!FPcm) return false;
  frames = PlayedLocked();
  return true;
}

int64_t TAlsaAudioDevice::PlayedLocked() {
  snd_pcm_sframes_t delay = 0;
  if (snd_pcm_delay(FPcm, &delay) < 0) delay = 0;  // not running: what was written has played
  // With 12000 frames written and 4800 still to be heard, 7200 have played. The clamp keeps an odd
  // delay from giving a position below 0 or past what was written.
  return std::clamp<int64_t>(FWritten - delay, 0, FWritten);
}

// FSent goes first because its blocks are older, so tags come out in the order written. Zeroing
// FWritten restarts both the position and the block ends.
void TAlsaAudioDevice::TakeAllLocked(std::vector<uint64_t>& done) {
  for (const TBlock& b : FSent) done.push_back(b.tag);
  for (const TBlock& b : FQueue) done.push_back(b.tag);
  FSent.clear();
  FQueue.clear();
  FWritten = 0;
}

// Must be called without FLock, which it takes to copy the callback and releases before calling
// it.
void TAlsaAudioDevice::Report(const std::vector<uint64_t>& done) {
  if (done.empty()) return;
  TAudioBlockDone callback;
  {
    std::lock_guard g(FLock);
    callback = FDone;
  }
  if (callback)
    for (uint64_t tag : done) callback(tag);
}

void TAlsaAudioDevice::ThreadLoop() {
  const int frame_bytes = FFormat.frame_bytes();
  std::unique_lock lock(FLock);
  while (!FStop) {
    bool wrote = false;
    if (!FPaused && !FQueue.empty()) {
      TBlock& b = FQueue.front();
      // ALSA may take only part of a block. With 4-byte frames and 100 already sent, the next try
      // starts 400 bytes in.
      snd_pcm_sframes_t n =
          snd_pcm_writei(FPcm, b.data + static_cast<size_t>(b.sent) * frame_bytes, b.frames - b.sent);
      if (n == -EAGAIN) {
        n = 0;
      } else if (n < 0) {
        // Recovery prepares the PCM again after an underrun or a suspend. Counting 0 frames leaves
        // b.sent unchanged, so the same frames are offered again on a later pass.
        n = snd_pcm_recover(FPcm, static_cast<int>(n), 1) < 0 ? -1 : 0;
      }
      if (n < 0) {
        AddLogFormatted(LK_ERROR, "ALSA \"%s\" stopped playing", {FPcmName});
        // FPcm stays set, so Close still releases the PCM and reports the blocks left.
        FStop = true;
        break;
      }
      if (n > 0) {
        wrote = true;
        b.sent += static_cast<int>(n);
        FWritten += n;
        if (b.sent == b.frames) {
          FSent.push_back(b);
          FQueue.pop_front();
        }
      }
    }
    std::vector<uint64_t> done;
    const int64_t played = PlayedLocked();
    // Ends rise along FSent, so the first block not yet played ends the search.
    while (!FSent.empty() && FSent.front().end <= played) {
      done.push_back(FSent.front().tag);
      FSent.pop_front();
    }
    if (!done.empty()) {
      TAudioBlockDone callback = FDone;
      lock.unlock();
      for (uint64_t tag : done) callback(tag);
      lock.lock();
      // While the lock was free a write, pause or stop may have come and its wake-up gone unheard,
      // so everything is tested again before any sleep.
      continue;
    }
    // Keeps filling until ALSA takes nothing more.
    if (wrote) continue;
    if (!FPaused && !FQueue.empty()) {
      // The ring is full: wait for room outside the lock.
      snd_pcm_t* pcm = FPcm;
      // The handle outlives this wait because Close joins the thread before closing it. The 20 ms
      // limit bounds how long a stop goes unnoticed.
      lock.unlock();
      snd_pcm_wait(pcm, 20);
      lock.lock();
    } else if (!FPaused && !FSent.empty()) {
      FCond.wait_for(lock, std::chrono::milliseconds(10));  // the ring plays out
    } else {
      // Paused, or everything played: nothing to do until a write, a restart or the close.
      FIdle = true;
      FCond.wait(lock);
      FIdle = false;
    }
  }
}

}  // namespace zel
