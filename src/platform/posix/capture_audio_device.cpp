/*
 * Appends written bytes and opened formats to two growing lists, under a lock of their own because
 * the base class calls these hooks without holding its lock.
 */
#include "platform/posix/capture_audio_device.h"

namespace zel {

std::vector<uint8_t> TCaptureAudioDevice::Recorded() const {
  std::lock_guard g(FRecordLock);
  return FRecorded;
}

std::vector<TAudioDeviceFormat> TCaptureAudioDevice::Opens() const {
  std::lock_guard g(FRecordLock);
  return FOpens;
}

void TCaptureAudioDevice::ClearRecorded() {
  std::lock_guard g(FRecordLock);
  FRecorded.clear();
}

void TCaptureAudioDevice::OnWrite(const TAudioDeviceFormat& format, const void* data, int frames) {
  const auto* p = static_cast<const uint8_t*>(data);
  std::lock_guard g(FRecordLock);
  // Copied because the memory is only borrowed; 480 stereo 16-bit frames add 1920 bytes.
  FRecorded.insert(FRecorded.end(), p, p + static_cast<size_t>(frames) * format.frame_bytes());
}

void TCaptureAudioDevice::OnOpen(const TAudioDeviceFormat& format) {
  std::lock_guard g(FRecordLock);
  FOpens.push_back(format);
}

}  // namespace zel
