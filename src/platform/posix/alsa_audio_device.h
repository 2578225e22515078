#pragma once
// ALSA's PCM playback ("default" routes through the desktop's sound server). A thread of the
// device moves queued blocks into ALSA's ring without blocking in it, and reports a block done
// once ALSA's playback position has passed its end.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/posix/audio_device.h"

typedef struct _snd_pcm snd_pcm_t;

namespace zel {

class TAlsaAudioDevice : public IAudioDevice {
 public:
  explicit TAlsaAudioDevice(std::string pcm_name = "default");
  ~TAlsaAudioDevice() override;

  // Whether the PCM opens for playback; error receives ALSA's text when it does not.
  static bool CanOpen(const std::string& pcm_name, std::string& error);

  std::string Name() const override { return "ALSA " + FPcmName; }
  // 6-channel 16-bit and 32-bit float, asked of the PCM's configuration space.
  TAudioDeviceCaps Probe() override;
  bool Open(const TAudioDeviceFormat& format, TAudioBlockDone done) override;
  void Close() override;
  bool IsOpen() const override;
  bool Write(const void* data, int frames, uint64_t tag) override;
  bool Pause() override;
  bool Restart() override;
  void Reset() override;
  bool Position(int64_t& frames) override;
  // The device's thread sleeps with no deadline (paused, or everything played).
  bool Idle() const;

 private:
  struct TBlock {
    const uint8_t* data;  // borrowed from the writer until reported done
    int frames;
    int sent;  // frames already in ALSA's ring
    uint64_t tag;
    int64_t end;  // frames since Open or Reset
  };
  int64_t PlayedLocked();
  void TakeAllLocked(std::vector<uint64_t>& done);
  void Report(const std::vector<uint64_t>& done);
  void ThreadLoop();

  const std::string FPcmName;
  mutable std::mutex FLock;  // the fields and every call on FPcm
  std::condition_variable FCond;
  snd_pcm_t* FPcm = nullptr;
  TAudioDeviceFormat FFormat;
  TAudioBlockDone FDone;
  bool FPaused = false;
  bool FStop = false;
  bool FIdle = false;         // the thread waits with no deadline
  std::deque<TBlock> FQueue;  // not yet wholly in ALSA's ring, in order
  std::deque<TBlock> FSent;   // wholly in the ring, not yet played
  int64_t FWritten = 0;       // frames given to ALSA since Open or Reset
  std::thread FThread;
};

}  // namespace zel
