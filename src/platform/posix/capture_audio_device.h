#pragma once
// A null device that also keeps a copy of every frame written to it, for tests: what an
// engine sent to the sound card, in order, with the formats it opened.

#include <cstring>

#include "platform/posix/null_audio_device.h"

namespace zel {

class TCaptureAudioDevice : public TNullAudioDevice {
 public:
  using TNullAudioDevice::TNullAudioDevice;

  // The bytes of every block written, in order, whatever the format.
  std::vector<uint8_t> Recorded() const;
  // The formats of every Open, in order.
  std::vector<TAudioDeviceFormat> Opens() const;
  // The recorded frames read as one sample type (int16_t or float).
  template <class T>
  std::vector<T> RecordedAs() const {
    const std::vector<uint8_t> b = Recorded();
    std::vector<T> r(b.size() / sizeof(T));
    if (!r.empty()) std::memcpy(r.data(), b.data(), r.size() * sizeof(T));
    return r;
  }
  void ClearRecorded();

 protected:
  void OnWrite(const TAudioDeviceFormat& format, const void* data, int frames) override;
  void OnOpen(const TAudioDeviceFormat& format) override;

 private:
  mutable std::mutex FRecordLock;
  std::vector<uint8_t> FRecorded;
  std::vector<TAudioDeviceFormat> FOpens;
};

}  // namespace zel
