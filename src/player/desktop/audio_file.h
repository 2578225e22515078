#pragma once
// Plays one short audio file at a time (the event sounds) on the system's sound output, away
// from the playback engine: the file opens as a media of its own, only its audio streams are
// decoded, the samples go through the player's audio chain to 48000 Hz signed 16-bit stereo
// and through a block writer to the device. Decoding and output run on a play thread.
//
// A sound plays to its end, the last partly filled block and every queued block included; a
// stop request cuts it at once (within the block being written). Samples decoded while Play
// looks for the duration are played first, not thrown away.
//
// Threads: Play, StopAndWait, the destructor and the PlayPosition writer on the UI thread;
// OnStateChanged runs on the UI thread, queued through the process's UI dispatcher in the order
// of the changes (called directly when none is installed). State and PlayPosition may be read from any
// thread.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/media_model.h"
#include "platform/posix/audio_device.h"

namespace zel {

class TGpAudioFilter;
class TMCI_Out;
class TZelSettings;

enum TPlaySignal { PS_PLAYSTART, PS_PLAYING, PS_PLAYSTOP };

class TAudioFile {
 public:
  // device: where the sound goes; nullptr: the system's sound output.
  explicit TAudioFile(IAudioDevicePtr device = nullptr);
  ~TAudioFile();
  TAudioFile(const TAudioFile&) = delete;
  TAudioFile& operator=(const TAudioFile&) = delete;

  // Stops any sound first (its stop event comes first), then plays the file. False, with no
  // thread and no start event, when the file or the device cannot be opened.
  bool Play(const std::string& aFileName);
  // Cuts the sound and waits for the play thread; at once when nothing plays.
  void StopAndWait();
  bool Playing() const { return FRunning.load(); }
  double Duration() const { return FDuration; }  // seconds, found when playing started
  // The file playing, or the empty text.
  std::string FileName() const { return Playing() ? FFileName : std::string(); }
  TPlaySignal State() const;
  // Seconds: the time of the last samples decoded. Writing asks the play thread to seek;
  // nothing happens while nothing plays.
  double PlayPosition() const { return FPlayposition.load(); }
  void SetPlayPosition(double value);

  // Start, playing and stop, each once per sound, in order, on the UI thread.
  std::function<void(TAudioFile& Sender, TPlaySignal State)> OnStateChanged;

 private:
  void SetState(TPlaySignal value);
  // Changes the state (only from *from when given) and queues the event; false when unchanged.
  bool ChangeState(const TPlaySignal* from, TPlaySignal to);
  void Execute();  // the play thread
  bool ApplyPendingSeek();
  // Runs the stream's decoded samples through the chain and appends the output bytes.
  void TakeSamples(const IMultimediaStreamPtr& stream, std::vector<uint8_t>& out);

  std::unique_ptr<TMCI_Out> MCI_Output;  // owned
  std::unique_ptr<TGpAudioFilter> AF;    // owned
  IMultimediaFilePtr FInput;             // a new media for every Play
  mutable std::mutex Cs;                 // guards FState
  TPlaySignal FState = PS_PLAYSTOP;
  std::thread PT;
  std::atomic<bool> FRunning{false};  // the play thread has not yet ended
  std::atomic<bool> FSeekRequested{false};
  std::atomic<double> FSeekPos{0};       // seconds
  std::atomic<double> FPlayposition{0};  // seconds
  double FDuration = 0;                  // seconds
  std::string FFileName;
  std::vector<uint8_t> FPending;  // output decoded while Play looked for the duration
  // Posted events hold this weakly, so none runs after the object is gone.
  std::shared_ptr<TAudioFile*> FAlive = std::make_shared<TAudioFile*>(this);
};

// Makes the settings' event sounds play through `player`: PlayFile stops any sound, plays the
// file and, when asked to wait, processes the application's events until it has ended; the
// settings' OnSoundEventFinished follows each sound's end (at once when the file cannot play).
void ConnectEventSounds(TZelSettings& settings, TAudioFile& player);

}  // namespace zel
