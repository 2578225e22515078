/*
 * Picks the ALSA device if a trial open succeeds and the null device otherwise, so the result is
 * never null; the caller still has to call Open on it.
 */
#include "platform/posix/audio_device.h"

#include "foundation/rtl/log_base.h"
#include "platform/posix/alsa_audio_device.h"
#include "platform/posix/null_audio_device.h"

namespace zel {

IAudioDevicePtr CreateAudioDevice(const std::string& alsa_pcm) {
  std::string error;
  if (TAlsaAudioDevice::CanOpen(alsa_pcm, error)) return std::make_unique<TAlsaAudioDevice>(alsa_pcm);
  AddLogFormatted(LK_WARNING, "No sound output: ALSA \"%s\" cannot be opened (%s); sound is played silently at real speed",
                  {alsa_pcm, error});
  return std::make_unique<TNullAudioDevice>();
}

}  // namespace zel
