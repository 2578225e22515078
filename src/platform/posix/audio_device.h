#pragma once
// Sound output devices with the block model the audio engine plays through: the engine opens
// a device in one interleaved format, writes blocks it keeps alive until the device reports
// each one done (played, or dropped by Reset or Close), reads the position in frames played,
// pauses, restarts and resets. Back ends, one file each: ALSA (alsa_audio_device.cpp), a null
// device that consumes at real speed without making a sound (null_audio_device.cpp), and a
// device that records what it is given, for tests (capture_audio_device.cpp). CreateAudioDevice
// makes the choice among them.
//
// Threads: one owner thread writes, pauses, restarts, resets and closes; Position from any
// thread. The done callback runs on the device's own thread, or on the thread that resets or
// closes, never under the device's lock, so it may call Position but not Reset or Close.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zel {

struct TAudioDeviceFormat {
  int32_t sample_rate = 0;  // frames per second
  int32_t channel_count = 0;
  bool float_samples = false;  // interleaved 32-bit float; else interleaved signed 16-bit
  // IEC 61937 bursts as 2-channel 16-bit frames: ALSA opens its S/PDIF device marked non-audio.
  bool passthrough = false;
  int frame_bytes() const { return channel_count * (float_samples ? 4 : 2); }
  bool operator==(const TAudioDeviceFormat&) const = default;
};

// What a device takes, found once by probing.
struct TAudioDeviceCaps {
  int32_t channel_count = 2;   // the most output channels
  bool float_samples = false;  // takes 32-bit float
};

// tag: the value given to Write.
using TAudioBlockDone = std::function<void(uint64_t tag)>;

class IAudioDevice {
 public:
  virtual ~IAudioDevice() = default;
  virtual std::string Name() const = 0;
  virtual TAudioDeviceCaps Probe() = 0;
  // False when the device does not take the format; done receives every block written later.
  virtual bool Open(const TAudioDeviceFormat& format, TAudioBlockDone done) = 0;
  // Drops what is queued (each block reported done) and closes; nothing when closed.
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  // Queues frames of the open format. The memory is borrowed until the block is reported done.
  virtual bool Write(const void* data, int frames, uint64_t tag) = 0;
  virtual bool Pause() = 0;
  virtual bool Restart() = 0;
  // Drops every queued block (each reported done before Reset returns); the position restarts
  // at 0. A paused device stays paused.
  virtual void Reset() = 0;
  // Frames played since Open or the last Reset; false when closed.
  virtual bool Position(int64_t& frames) = 0;
};

using IAudioDevicePtr = std::unique_ptr<IAudioDevice>;

// The sound output of the player: ALSA's PCM of that name; when it cannot be opened, one log
// record says why and the null device plays in its place (so the clock still runs).
IAudioDevicePtr CreateAudioDevice(const std::string& alsa_pcm = "default");

}  // namespace zel
