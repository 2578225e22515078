/*
 * Plays one sound file through a decoder, an audio filter and a block output, on a thread of its
 * own. Play opens everything, decodes a little if the duration is still unknown, and hands over to
 * Execute, which decodes and writes until the media ends or the state leaves PS_PLAYING. FState
 * doubles as the stop request: StopAndWait sets it and joins the thread. Seeks are passed through
 * a pair of atomics and picked up between packets. ConnectEventSounds ties such a player to the
 * settings' sound events.
 */
#include "player/desktop/audio_file.h"

#include <QCoreApplication>

#include <chrono>

#include "audio/gp_audio_filter.h"
#include "audio/mci_out.h"
#include "foundation/rtl/ui_dispatcher.h"
#include "media/ffmpeg_input_file_cluster.h"
#include "media/stream_parameter_block.h"
#include "player/settings/zel_settings.h"

namespace zel {

namespace {

constexpr int kOutputRate = 48000;  // Hz
constexpr int kOutputChannels = 2;
// One block is 4096 / 48000 s, about 85 ms, so the eight blocks hold about 0.7 s of sound.
constexpr int kBlockFrames = 4096;  // frames per device block
constexpr int kBlocks = 8;
constexpr uint32_t kChannelMask = 0x1377;
// Play looks for the media's duration at most this many packets (10 ms apart).
constexpr int kDurationProbePackets = 100;

}  // namespace

TAudioFile::TAudioFile(IAudioDevicePtr device)
    : MCI_Output(std::make_unique<TMCI_Out>(std::move(device))), AF(std::make_unique<TGpAudioFilter>()) {
  AF->SetSampleRate(kOutputRate);
  AF->OutFormat()->Setsample_fmt(SAMPLE_FMT_S16);
  AF->SetOutputChannels(kOutputChannels);
}

TAudioFile::~TAudioFile() {
  // The thread uses this object's members, so it must have ended before they go. Releasing FAlive
  // afterwards turns events still in the dispatcher's queue into no-ops.
  StopAndWait();
  FAlive.reset();
}

TPlaySignal TAudioFile::State() const {
  std::lock_guard g(Cs);
  return FState;
}

void TAudioFile::SetState(TPlaySignal value) {
  ChangeState(nullptr, value);
}

// The event is queued under the lock, so the UI thread sees the changes in the order they
// were made, whichever thread made them.
bool TAudioFile::ChangeState(const TPlaySignal* from, TPlaySignal to) {
  std::weak_ptr<TAudioFile*> alive = FAlive;
  auto notify = [alive, to] {
    if (auto self = alive.lock())
      if ((*self)->OnStateChanged) (*self)->OnStateChanged(**self, to);
  };
  std::shared_ptr<IUiDispatcher> ui = UiDispatcher();
  {
    std::lock_guard g(Cs);
    // An unchanged state sends no event, so a stop set by StopAndWait is not reported again when
    // Execute ends.
    if (FState == to || (from && FState != *from)) return false;
    FState = to;
    if (ui && ui->Post(notify)) return true;
  }
  // Reached without a dispatcher or when it refuses the callback. The lock is released by now,
  // because a handler may call State(), which takes the same non-recursive mutex.
  notify();
  return true;
}

void TAudioFile::StopAndWait() {
  SetState(PS_PLAYSTOP);
  // Also joins a thread that ended by itself; assigning a new thread to PT while it is still
  // joinable would terminate the program. The play thread must not call this, as it cannot join
  // itself.
  if (PT.joinable()) PT.join();
}

void TAudioFile::SetPlayPosition(double value) {
  if (!Playing()) return;
  // The position is stored before the flag, so whoever sees the flag also finds the new position.
  FSeekPos = value;
  FSeekRequested = true;
}

bool TAudioFile::ApplyPendingSeek() {
  // The flag is cleared before the position is read: a request arriving in between leads to
  // another seek instead of being lost.
  if (!FSeekRequested.exchange(false)) return true;
  return FInput->seek(FSeekPos.load()) != DECSTAT_ERROR;
}

void TAudioFile::TakeSamples(const IMultimediaStreamPtr& stream, std::vector<uint8_t>& out) {
  TPreviewParam* params = nullptr;
  stream->lock_params(params);
  TAudioSampleBase& samples = params->aud;
  if (samples.sample_count > 0 && samples.buffers()) {
    TAudioSampleBase* processed = AF->process(samples);
    if (processed && processed->sample_count > 0) {
      const uint8_t* data = processed->get_samples_buffer_interleaved();
      if (data) {
        const size_t bytes = size_t(processed->sample_count) * size_t(processed->frame_bytesize());
        out.insert(out.end(), data, data + bytes);
      }
      processed->delete_samples(-1, true);
    }
    // The stream's samples are removed even when the filter gave no output, so the same ones are
    // not processed twice.
    samples.delete_samples(-1, false);
    FPlayposition = stream->zerobased_ts();
  }
  stream->unlock_params();
}

bool TAudioFile::Play(const std::string& aFileName) {
  FDuration = 0;
  FFileName = aFileName;
  // FPending and FInput are shared with the play thread without a lock; joining it first makes
  // them free to change here.
  StopAndWait();
  FPending.clear();
  FPlayposition = 0;
  FSeekRequested = false;

  auto media = std::make_shared<TFFmpegInputFileCluster>();
  media->Add_file(aFileName, 0);
  if (!media->open_playback()) return false;
  // Rate and channels come from the filter so that its output fits the device; the 16 bits must
  // match the SAMPLE_FMT_S16 set in the constructor.
  if (!MCI_Output->open(uint32_t(AF->GetSampleRate()), uint32_t(AF->GetOutputChannels()), 16, kBlockFrames,
                        kBlocks, kChannelMask, false)) {
    media->close_playback();
    return false;
  }
  for (const IMultimediaStreamPtr& s : media->streams()->items())
    s->Setneed_decode(s->codec_type() == AVMEDIA_TYPE_AUDIO);
  FInput = media;

  // Some containers tell their duration only once read a little; what is decoded meanwhile is
  // kept for the play thread.
  for (int i = 0; i < kDurationProbePackets && FInput->duration() <= 0; ++i) {
    IMultimediaStreamPtr stream;
    const EDecoderStatus st = FInput->decode_packet(stream);
    if (st == DECSTAT_DATA && stream)
      TakeSamples(stream, FPending);
    else if (st != DECSTAT_READY)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  FDuration = FInput->duration();
  // Set before the thread exists, so Playing() is already true when Play returns; the waiting loop
  // in ConnectEventSounds relies on that.
  FRunning = true;
  // Started here, so a stop asked for before the thread runs is not overwritten by it.
  SetState(PS_PLAYSTART);
  PT = std::thread([this] { Execute(); });
  return true;
}

void TAudioFile::Execute() {
  const TPlaySignal started = PS_PLAYSTART;
  // Only moves on from PS_PLAYSTART. If a stop came first, the state stays PS_PLAYSTOP, both loops
  // are skipped and the output is flushed.
  ChangeState(&started, PS_PLAYING);
  std::vector<uint8_t> out = std::move(FPending);
  FPending.clear();
  auto write = [&] {
    if (!out.empty()) MCI_Output->rawwrite(out.data(), int(out.size()));
    out.clear();
  };
  write();
  while (State() == PS_PLAYING && ApplyPendingSeek()) {
    IMultimediaStreamPtr stream;
    const EDecoderStatus st = FInput->decode_packet(stream);
    // Neither status ends the sound: the loop checks for a stop or a seek and asks the decoder
    // again.
    if (st == DECSTAT_ERROR || st == DECSTAT_READY) continue;
    if (st != DECSTAT_DATA) break;
    if (stream) TakeSamples(stream, out);
    write();
  }
  // A natural end plays out what is queued, the partly filled block too; a stop cuts.
  if (State() == PS_PLAYING) {
    MCI_Output->SendLast();
    while (State() == PS_PLAYING && MCI_Output->StillPlaying())
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (State() != PS_PLAYING) MCI_Output->flush();
  FInput->close_playback();
  MCI_Output->rawclose();
  // Cleared before the stop event, so a handler told of a natural end finds Playing() false.
  FRunning = false;
  SetState(PS_PLAYSTOP);
}

void ConnectEventSounds(TZelSettings& settings, TAudioFile& player) {
  // Both callbacks hold references, so the settings and the player must outlive their use.
  player.OnStateChanged = [&settings](TAudioFile&, TPlaySignal state) {
    if (state == PS_PLAYSTOP && settings.OnSoundEventFinished) settings.OnSoundEventFinished(settings);
  };
  settings.SoundPlayer = [&settings, &player](const std::string& fileName, bool wait) {
    player.StopAndWait();
    if (!player.Play(fileName)) {
      // A failed Play sends no stop event, so the end is reported here instead.
      if (settings.OnSoundEventFinished) settings.OnSoundEventFinished(settings);
      return;
    }
    // The stop event is posted after Playing() turns false, so OnSoundEventFinished may run only
    // after this loop has returned. The sleep keeps the loop from spinning when no events are
    // pending.
    while (wait && player.Playing()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
}

}  // namespace zel
