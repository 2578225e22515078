// The processor framework's filters, registered in its factory at start-up.

#include "audio/audio_compressor.h"
#include "audio/audio_processor_base.h"
#include "audio/audio_resampler.h"
#include "audio/audioformat_converter.h"
#include "audio/frame_chopper.h"
#include "audio/interleaved_audio_reorder.h"
#include "audio/matrix_mixer.h"

namespace zel {

// Hands the factory each filter class purely as a template argument, with no name or instance, so
// a further filter needs its header included above as well as its own call here.
void RegisterAudioProcessorFilters() {
  // Bound by reference, so the registrations reach the object the accessor returns and not a local
  // copy.
  TAudioFilterFactory& factory = AudioFilterFactory();
  factory.Register<TAudioformatConverter>();
  factory.Register<TInterleavedAudioReorder>();
  factory.Register<TFrameChopper>();
  factory.Register<TAudioCompressor>();
  factory.Register<TMatrixMixer>();
  factory.Register<TAudioResampler>();
}

}  // namespace zel
