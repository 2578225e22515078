#include "platform/posix/audio_device.h"

#include "foundation/rtl/log_base.h"
#include "platform/posix/alsa_audio_device.h"
#include "platform/posix/null_audio_device.h"

namespace zel {

IAudioDevicePtr CreateAudioDevice(const std::string& alsa_pcm) {
  std::string error;
  if (TAlsaAudioDevice::CanOpen(alsa_pcm, error)) return std::make_unique<TAlsaAudioDevice>(alsa_pcm);
  AddLogMessage(LK_WARNING, "No sound output: ALSA \"" + alsa_pcm + "\" cannot be opened (" + error +
                                "); sound is played silently at real speed");
  return std::make_unique<TNullAudioDevice>();
}

}  // namespace zel
