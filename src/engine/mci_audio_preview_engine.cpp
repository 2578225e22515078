#include "engine/mci_audio_preview_engine.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "audio/audio_sample_base.h"
#include "engine/audio_block_conversion.h"
#include "engine/base_zel_preview_window.h"
#include "foundation/rtl/log_base.h"
#include "foundation/various_utils.h"
#include "media/stream_parameter_block.h"

namespace zel {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// A device whose position runs ahead of the wall clock by more than this many seconds, and by
// more than the fraction of the time since the position last kept within it (a sound card's
// own clock drifts by far less), consumes faster than real time.
constexpr double kPaceAheadBound = 0.25;
constexpr double kPaceRateTolerance = 0.01;
// The least gap between a seek's landing and its first sound that silence leads in (one
// sample's rounding is none), and the most: a longer one is a stream without sound there.
// A Matroska slide show may put the sound of 17 s before its only key picture.
constexpr double kLeadInLeast = 0.005;
constexpr double kLeadInMost = 20.0;
constexpr int kAcceptedRates[] = {4000,  8000,  11025, 16000, 22050, 24000,
                                  32000, 44100, 48000, 88200, 96000, 192000};

int OutputChannels(EAudioChannelMode mode, int source) {
  switch (mode) {
    case ACM_MONO:
      return 1;
    case ACM_STEREO:
      return 2;
    case ACM_6CH:
    case ACM_AC3:
      return 6;
    case ACM_8CH:
      return 8;
    case ACM_SOURCE:
      return source;
  }
  return source;
}

// Holds a stream's parameter block for a scope.
class TParamsLock {
 public:
  explicit TParamsLock(const IMultimediaStreamPtr& s) : FStream(s) { FStream->lock_params(FParams); }
  ~TParamsLock() { FStream->unlock_params(); }
  TParamsLock(const TParamsLock&) = delete;
  TParamsLock& operator=(const TParamsLock&) = delete;
  TPreviewParam& operator*() const { return *FParams; }

 private:
  const IMultimediaStreamPtr& FStream;
  TPreviewParam* FParams = nullptr;
};

// The volume on a block about to go to the device, in place (the feeder owns it until then).
// A gain of at most 1 cannot overflow either format.
void ScaleSamples(const TPcmFrame& frame, bool float_samples, double gain) {
  if (gain >= 1.0 || !frame.Samples) return;
  const size_t n = size_t(frame.sample_count) * size_t(frame.channel_count);
  if (float_samples) {
    float* s = reinterpret_cast<float*>(frame.Samples);
    const float g = float(gain);
    for (size_t i = 0; i < n; ++i) s[i] *= g;
  } else {
    int16_t* s = reinterpret_cast<int16_t*>(frame.Samples);
    for (size_t i = 0; i < n; ++i) s[i] = int16_t(std::lrint(s[i] * gain));
  }
}

}  // namespace

TMCIAudioPreviewEngine::TMCIAudioPreviewEngine(TBaseZelPreviewWindow& window, IAudioDevicePtr device)
    : TBasePreviewEngine(window), FDevice(std::move(device)) {
  FMCI_Available = FDevice != nullptr;
  if (FMCI_Available) {
    FDevCaps = FDevice->Probe();
    FDevCaps.channel_count = std::clamp(FDevCaps.channel_count, 1, 8);
    FFloat_audio = FDevCaps.float_samples;
  }
  Fsource_ts[1] = kNaN;
}

TMCIAudioPreviewEngine::~TMCIAudioPreviewEngine() {
  StopFeeder(true);
  ClearFrames();
  if (FDevice) {
    {
      std::lock_guard g(Fmci_lock);
      FDevice->Close();
      ReleaseDeferred(std::numeric_limits<int64_t>::max());
    }
    FDevice.reset();  // its thread ends before the fields its reports reach
  }
}

// ---- Streams and transport ---------------------------------------------------------------------

bool TMCIAudioPreviewEngine::Accept(const IMultimediaStreamPtr& stream) {
  if (!stream || stream->codec_type() != AVMEDIA_TYPE_AUDIO) return false;
  TPreviewParam p;
  stream->read_params(p);
  const int channels = p.aud.channel_count, format = p.aud.sample_format, rate = p.aud.sample_rate;
  return channels >= 1 && channels <= 8 && (format == SAMPLE_FMT_S16 || format == SAMPLE_FMT_S32) &&
         std::find(std::begin(kAcceptedRates), std::end(kAcceptedRates), rate) != std::end(kAcceptedRates);
}

void TMCIAudioPreviewEngine::Setplayback_stream(const IMultimediaStreamPtr& stream) {
  const IMultimediaStreamPtr old = playback_stream();
  if (!FMCI_Available || stream == old) return;
  if (!Started()) {
    TBasePreviewEngine::Setplayback_stream(stream);
    std::lock_guard g(FFramesLock);
    FQueueStream = stream;
    return;
  }
  FPulse_Start = PreviewWindow().Clock().Now() + 2.0;  // no clock from the audio for two seconds
  if (old) {
    FPost_Allow.SetEvent();
    FPulse_Lock = 2;
    {
      // From here on a unit of the old stream that the post thread took before the switch is
      // refused; the new stream's come only once it is the playback stream, after the reset.
      std::lock_guard g(FFramesLock);
      FQueueStream = stream;
    }
    ClearFrames();
    ResetDevice();
    FPulse_Lock = 0;
  } else {
    std::lock_guard g(FFramesLock);
    FQueueStream = stream;
  }
  TBasePreviewEngine::Setplayback_stream(stream);
  Fsource_ts[1] = kNaN;
  if (stream) {
    // The new stream's packets since just after the position are played again from its cache.
    stream->cache_send(PreviewWindow().PlayPosition() + 0.1);
    PreviewWindow().unblock(false);
  }
}

void TMCIAudioPreviewEngine::DoFlush() {
  FPost_Allow.SetEvent();
  const TSeekState seek = PreviewWindow().SeekState();
  FLeadInDue = seek == ssRequested || seek == ssNotified || seek == ssSuccess;
  TBasePreviewEngine::DoFlush();
  if (FMCI_Available) {
    FPulse_Lock = 2;
    ClearFrames();
    ResetDevice();
    FPulse_Lock = 0;
  }
  FPost_Allow.SetEvent();
}

void TMCIAudioPreviewEngine::SetRealTime(bool value) {
  if (value == RealTime()) return;
  TBasePreviewEngine::SetRealTime(value);
  if (value)
    FSent.Clear();
  else
    DoFlush();
}

bool TMCIAudioPreviewEngine::Start() {
  const bool r = TBasePreviewEngine::Start();
  if (r) FPulse_Lock = 0;
  return r;
}

bool TMCIAudioPreviewEngine::Stop(bool flush) {
  const bool r = TBasePreviewEngine::Stop(flush);
  if (r && FFeederRunning) {
    StopFeeder(flush);
    std::lock_guard g(FPrevLock);
    Fprev_stream.reset();
  }
  return r;
}

bool TMCIAudioPreviewEngine::Pause() {
  if (!TBasePreviewEngine::Pause()) return false;
  std::lock_guard g(Fmci_lock);
  return !FDevice || !FDevice->IsOpen() || FDevice->Pause();
}

bool TMCIAudioPreviewEngine::Resume() {
  if (!TBasePreviewEngine::Resume()) return false;
  FFeederWake.SetEvent();
  std::lock_guard g(Fmci_lock);
  if (!FDevice || !FDevice->IsOpen()) return true;
  // The pacing's anchor moves to the resume, where the clock stood: the time spent paused (a
  // held start's, while a landing's first picture is made) is no time that a device running
  // ahead may play ahead of the wall clock by.
  if (FPaceWall != kNoPaceAnchor) {
    int64_t pos = 0;
    if (FPacing || FDevice->Position(pos)) {
      FPaceWall = PreviewWindow().Clock().Now();
      FPacePos = FPacing ? FPacedPos.load() : pos;
    }
  }
  return FDevice->Restart();
}

void TMCIAudioPreviewEngine::ClearFrames() {
  std::deque<TAudioHolderPtr> old;
  {
    std::lock_guard g(FFramesLock);
    for (const TAudioHolderPtr& b : FAudioFrames) b->SetCancel(true);
    old.swap(FAudioFrames);
  }
  FFeederWake.SetEvent();  // a feeder waiting on a block it took lets it go
}

// Every block at the device comes back before Reset returns, so the sample count, the timings
// and the device's position all restart at 0 together.
void TMCIAudioPreviewEngine::ResetDevice() {
  std::lock_guard g(Fmci_lock);
  FSent.Clear();
  if (FDevice && FDevice->IsOpen()) FDevice->Reset();
  ReleaseDeferred(std::numeric_limits<int64_t>::max());
  FPacedPos = 0;
  FPaceWall = kNoPaceAnchor;
  Finput_sample = 0;
}

float TMCIAudioPreviewEngine::Getbuffered_duration() {
  double d = FPrepared_Duration.load();
  std::lock_guard g(FFramesLock);
  for (const TAudioHolderPtr& b : FAudioFrames) d += b->duration();
  return float(d);
}

uint32_t TMCIAudioPreviewEngine::Getbuffered_size() {
  uint32_t n = 0;
  std::lock_guard g(FFramesLock);
  for (const TAudioHolderPtr& b : FAudioFrames) n += b->byte_size();
  return n;
}

int TMCIAudioPreviewEngine::WaitingBlocks() {
  std::lock_guard g(FFramesLock);
  return int(FAudioFrames.size());
}

bool TMCIAudioPreviewEngine::FullBlockWaiting() {
  std::lock_guard g(FFramesLock);
  return !FAudioFrames.empty() && FAudioFrames.front()->Full();
}

std::vector<TBlockTiming> TMCIAudioPreviewEngine::SentTimings() {
  std::vector<TBlockTiming> out;
  TThreadedQueueNoWait<TBlockTiming> keep;
  TBlockTiming t;
  std::lock_guard g(Fmci_lock);
  while (FSent.Dequeue(t)) {
    out.push_back(t);
    keep.Enqueue(t);
  }
  while (keep.Dequeue(t)) FSent.Enqueue(t);
  return out;
}

// ---- Post thread -------------------------------------------------------------------------------

bool TMCIAudioPreviewEngine::Post(const IMultimediaStreamPtr& stream) {
  if (!Active() || !FMCI_Available || !RealTime()) return false;
  if (!PreviewWindow().post_wait(FPost_Allow)) return false;
  if (!TBasePreviewEngine::Post(stream)) return false;
  if (stream->decode_internal() != DECSTAT_DATA) return false;

  TParamsLock params(stream);
  TAudioSampleBase* samples = &(*params).aud;
  TAudioSampleBase* processed = nullptr;
  if (PreviewWindow().DoAudioProcessing(stream, samples, false, processed) && processed) samples = processed;
  const uint8_t* const* planes = samples->buffers();
  if (samples->sample_count <= 0 || !planes || !planes[0]) return true;

  const int32_t in_format = samples->sample_format;
  const int in_channels = samples->channel_count;
  const int out_channels =
      std::min(OutputChannels(PreviewWindow().AudioChannelMode(), in_channels), FDevCaps.channel_count);
  if (samples->sample_rate <= 0 || !FindBlockConversion(in_format, in_channels, FFloat_audio, out_channels)) {
    DebugOutFmt(
        "Audio unit refused: %s, %d channel(s) to %d channel(s) %s is not supported",
        {SampleFormatInfo(in_format).name, in_channels, out_channels, FFloat_audio ? "float" : "s16"});
    return false;
  }

  bool changed;
  {
    std::lock_guard g(FPrevLock);
    changed = in_format != Rec_format || samples->sample_rate != Rec_rate || in_channels != Rec_channels ||
              samples->channel_layout != Rec_layout || out_channels != Rec_out_channels ||
              stream != Fprev_stream;
    Fprev_stream = stream;
    Rec_format = in_format;
    Rec_rate = samples->sample_rate;
    Rec_channels = in_channels;
    Rec_layout = samples->channel_layout;
    Rec_out_channels = out_channels;
  }
  if (changed) Finput_sample = 0;

  if (EnsureFeeder()) DebugOutFmt("Starting PTS: %.2f", {stream->zerobased_ts()});
  FPostFrame_duration = double(samples->sample_count) / samples->sample_rate;

  double ts = stream->zerobased_ts();
  const int frame_bytes = in_channels * BlockInputSampleBytes(in_format);
  int64_t input_sample = Finput_sample;
  const IMultimediaFilePtr media = stream->media();
  bool switched = false;
  // Converts bytes of input into blocks from ts on; false when the stream was switched meanwhile.
  auto post = [&](const uint8_t* input, int64_t remaining, double& at) {
    while (remaining > 0) {
      std::lock_guard g(FFramesLock);
      if (stream != FQueueStream) return false;
      if (FAudioFrames.empty() || FAudioFrames.back()->Full())
        FAudioFrames.push_back(std::make_shared<TThreadSafeAudioHolder>(
            media, int64_t(samples->channel_layout), out_channels, samples->sample_rate, FFloat_audio));
      TThreadSafeAudioHolder& block = *FAudioFrames.back();
      block.post_samples(input, remaining, input_sample, at, changed, in_format, in_channels);
      if (block.Full()) FFeederWake.SetEvent();
    }
    return true;
  };
  if (FLeadInDue.exchange(false) && input_sample == 0) {
    // After a seek the clock starts at the landing. Sound that starts later (a file that puts
    // the sound of the target before the key picture, where the reading never goes back) is
    // led in by silence, so that it plays at its own time rather than taking the clock ahead.
    double from = PreviewWindow().PlayPosition() + PreviewWindow().PlayOffset();
    const double gap = ts - from;
    // No more than the engine takes ahead: the post thread would wait for room the held start
    // never makes.
    if (gap > kLeadInLeast && gap <= std::min(kLeadInMost, double(PreviewWindow().Cache_duration()))) {
      // In pieces of a tenth of a second, from one buffer.
      const int64_t piece = std::max<int64_t>(samples->sample_rate / 10, 1);
      const std::vector<uint8_t> silence(size_t(piece) * frame_bytes, in_format == SAMPLE_FMT_U8 ? 0x80 : 0);
      for (int64_t left = std::llround(gap * samples->sample_rate); left > 0 && !switched; left -= piece)
        switched = !post(silence.data(), std::min(left, piece) * frame_bytes, from);
    }
  }
  if (!switched) switched = !post(planes[0], int64_t(samples->sample_count) * frame_bytes, ts);
  if (switched) {
    // The stream was switched since this unit was taken: the unit goes with the blocks the
    // switch cleared, and the stream's next unit starts a sequence of its own.
    {
      std::lock_guard g(FPrevLock);
      Fprev_stream.reset();
    }
    samples->delete_samples(-1, false);
    return false;
  }
  Finput_sample = input_sample;
  FReceived_Frames += 1;

  if (Getbuffered_duration() > PreviewWindow().Cache_duration()) FPost_Allow.ResetEvent();
  samples->delete_samples(-1, false);
  return true;
}

// ---- Pulse thread: the clock -------------------------------------------------------------------

void TMCIAudioPreviewEngine::SendPartialBlock() {
  {
    std::lock_guard g(FFramesLock);
    if (FAudioFrames.empty() || FAudioFrames.back()->Full()) return;
    FAudioFrames.back()->SetFull();
  }
  FFeederWake.SetEvent();
}

bool TMCIAudioPreviewEngine::DoPulse(ESyncSource& sync, double& ts) {
  if (sync == sync_freeze || sync > sync_subtitle) return false;
  if (!RealTime() || !Active() || Paused()) return false;
  if (!FPost_Allow.IsSet() && Getbuffered_duration() < PreviewWindow().Cache_duration())
    FPost_Allow.SetEvent();
  if (PreviewWindow().Clock().Now() < FPulse_Start.load()) {
    // No clock from the audio yet, but a device that runs ahead is found (and held back) now.
    if (FPulse_Lock.load() == 1) {
      std::lock_guard g(Fmci_lock);
      int64_t pos = 0;
      const int rate = FSample_rate.load();
      if (FDevice && rate > 0 && FDevice->Position(pos)) PacedPosition(pos, rate);
    }
    return false;
  }
  // Nothing at the device: whatever waits is sent as it is, so that the last part of a media
  // plays (and the media ends) even when it never fills a block.
  if (FBlocks_In_Playbuff.load() == 0) SendPartialBlock();

  if (FPulse_Lock.load() == 1) {
    bool result = false;
    try {
      std::lock_guard g(Fmci_lock);
      int64_t pos = 0;
      const int rate = FSample_rate.load();
      if (FDevice && rate > 0 && FDevice->Position(pos)) {
        pos = PacedPosition(pos, rate);
        Frelative_ts[1] = double(pos) / rate + Frelative_ts[0].load();
        TBlockTiming t;
        while (FSent.Peek(t)) {
          if (t.start_Sample <= pos && pos <= t.end_Sample) {
            ts = double(pos - t.start_Sample) / t.sample_rate + t.original_ts;
            Fsource_ts[1] = ts;
            sync = sync_audio;
            result = true;
            if (pos == t.end_Sample) FSent.Dequeue();
            break;
          }
          FSent.Dequeue();
        }
        if (!result) {
          if (sync == sync_audio) DebugOut("Audio is starving");
          SendPartialBlock();
        }
      }
    } catch (const std::exception&) {
    }
    return result;
  }
  const double last = Fsource_ts[1].load();
  if (std::isnan(ts) && !std::isnan(last)) {
    ts = last;
    sync = sync_audio;
    return true;
  }
  return false;
}

// ---- The feeder thread -------------------------------------------------------------------------

bool TMCIAudioPreviewEngine::EnsureFeeder() {
  if (!FMCI_Available || !Active()) {
    if (FFeederRunning) StopFeeder(true);
    return false;
  }
  if (FFeederRunning) return false;
  if (FMciThread.joinable()) FMciThread.join();  // ended on a device failure
  FFeederStop = false;
  FFeederRunning = true;
  FWaveOutEnabled = true;
  FMciThread = std::thread([this] { FeederLoop(); });
  return true;
}

void TMCIAudioPreviewEngine::StopFeeder(bool flush) {
  FFeederStop = true;
  FFeederWake.SetEvent();
  if (flush) DoFlush();
  if (FMciThread.joinable()) FMciThread.join();
  FFeederRunning = false;
}

int64_t TMCIAudioPreviewEngine::PacedPosition(int64_t pos, int rate) {
  const double now = PreviewWindow().Clock().Now();
  if (FPaceWall == kNoPaceAnchor || pos < FPacePos) {  // the first reading, or the device was reset
    FPaceWall = now;
    FPacePos = pos;
  }
  const double elapsed = now - FPaceWall;
  const int64_t wall = FPacePos + std::llround(elapsed * rate);
  if (pos <= wall) {
    // Not ahead: the anchor follows, so pauses and underruns add no slack.
    FPaceWall = now;
    FPacePos = pos;
  } else if (!FPacing &&
             double(pos - wall) / rate > std::max(kPaceAheadBound, elapsed * kPaceRateTolerance)) {
    FPacing = true;
    if (!FPaceLogged)  // once: a device found again after each reopening says nothing new
      AddLogFormatted(LK_WARNING, "%s plays faster than real time: the audio is paced by the wall clock",
                      {FDevice->Name()});
    FPaceLogged = true;
  }
  if (!FPacing) return pos;
  pos = std::min(pos, wall);
  FPacedPos = pos;
  ReleaseDeferred(pos);
  return pos;
}

// A device opened again may reach another sink (the sound server's default may have changed):
// whether it runs ahead is found anew. A reset keeps the pacing: the device stays open.
void TMCIAudioPreviewEngine::ForgetPacing() {
  FPacing = false;
  FPacedPos = 0;
  FPaceWall = kNoPaceAnchor;
}

void TMCIAudioPreviewEngine::ReleaseDeferred(int64_t upto) {
  std::vector<TAudioHolderPtr> released;
  {
    std::lock_guard g(FSlotLock);
    for (auto it = FDeferred.begin(); it != FDeferred.end();) {
      TAudioHolderPtr& held = FSlots[*it];
      const TPcmFrame* f = held ? &held->Frame() : nullptr;
      if (f && f->sample_start + f->sample_count > upto) {
        ++it;
        continue;
      }
      released.push_back(std::move(held));
      it = FDeferred.erase(it);
    }
  }
  for (TAudioHolderPtr& b : released)
    if (b) ReleaseBlock(std::move(b));
}

void TMCIAudioPreviewEngine::BlockDone(uint64_t slot) {
  TAudioHolderPtr block;
  {
    std::lock_guard g(FSlotLock);
    if (slot >= FSlots.size()) return;
    const TAudioHolderPtr& held = FSlots[slot];
    if (held && FPacing && held->Frame().sample_start + held->Frame().sample_count > FPacedPos.load()) {
      // Played by a device that runs ahead: the slot comes back when the clock gets there.
      FDeferred.push_back(slot);
      int zero = 0;
      FPulse_Lock.compare_exchange_strong(zero, 1);
      return;
    }
    block.swap(FSlots[slot]);
  }
  if (!block) return;
  ReleaseBlock(std::move(block));
}

void TMCIAudioPreviewEngine::ReleaseBlock(TAudioHolderPtr block) {
  FPrepared_Duration = FPrepared_Duration.load() - block->duration();
  block->SetRendered(true);
  Add_Played(1);
  block.reset();  // the media counts one outstanding unit less
  FBlocks_In_Playbuff -= 1;
  int zero = 0;
  FPulse_Lock.compare_exchange_strong(zero, 1);
  FMci_Sem.Release(1);
  FFeederWake.SetEvent();
}

// Waits until every block at the device has played, then closes it. False when asked to stop.
bool TMCIAudioPreviewEngine::DrainAndClose() {
  while (FBlocks_In_Playbuff.load() > 0) {
    if (FFeederStop) return false;
    FeederSleep();  // a block done (or a stop) wakes it
  }
  std::lock_guard g(Fmci_lock);
  FDevice->Close();
  ReleaseDeferred(std::numeric_limits<int64_t>::max());
  ForgetPacing();
  return true;
}

void TMCIAudioPreviewEngine::FeederLoop() {
  const auto leave = [this] {
    std::lock_guard g(Fmci_lock);
    if (FDevice->IsOpen()) {
      FDevice->Reset();
      FDevice->Close();
    }
    ReleaseDeferred(std::numeric_limits<int64_t>::max());
    ForgetPacing();
    FSent.Clear();
    FFeederRunning = false;
  };
  for (;;) {
    TAudioHolderPtr block;
    {
      std::lock_guard g(FFramesLock);
      if (!FAudioFrames.empty()) block = FAudioFrames.front();
    }
    if (!block) {
      if (FFeederStop) break;
      FeederSleep();
      continue;
    }
    if (block->Cancel()) {
      std::lock_guard g(FFramesLock);
      if (!FAudioFrames.empty() && FAudioFrames.front() == block) FAudioFrames.pop_front();
      continue;
    }
    if (FFeederStop) break;
    if (!block->Full()) {
      FeederSleep();  // blocks are sent whole
      continue;
    }
    const TPcmFrame& frame = block->Frame();
    if (FDevice->IsOpen() && block->seq_first() && !DrainAndClose()) break;
    if (FWaveOutEnabled && !FDevice->IsOpen()) {
      const TAudioDeviceFormat format{frame.sample_rate, frame.channel_count, block->float_output()};
      std::lock_guard g(Fmci_lock);
      FSample_rate = frame.sample_rate;
      if (!FDevice->Open(format, [this](uint64_t slot) { BlockDone(slot); })) {
        FWaveOutEnabled = false;  // the audio is dropped for the rest of this feeder's life
        AddLogFormatted(LK_WARNING, "%s does not play %d channels at %d Hz",
                        {FDevice->Name(), int(format.channel_count), int(format.sample_rate)});
      } else if (Paused()) {
        FDevice->Pause();
      }
    }
    if (!FDevice->IsOpen()) {
      std::lock_guard g(FFramesLock);
      if (!FAudioFrames.empty() && FAudioFrames.front() == block) FAudioFrames.pop_front();
      continue;
    }
    // A free slot at the device (a paused device frees none until the resume).
    bool got = false;
    while (!(got = FMci_Sem.WaitFor(0) == TWaitResult::wrSignaled)) {
      if (FFeederStop) break;
      FeederSleep();
    }
    if (FFeederStop) {
      if (got) FMci_Sem.Release(1);
      break;
    }
    // Taken from the queue under the device lock: a stream switch or flush clears the queue
    // and then resets the device under this lock, so the block is either still queued here
    // (and sent before the reset, which returns it) or gone with the clearing. Taken before
    // the lock, a block could miss both and reach the freshly reset device, playing the old
    // stream on.
    std::lock_guard g(Fmci_lock);
    bool send;
    {
      std::lock_guard f(FFramesLock);
      const bool queued = !FAudioFrames.empty() && FAudioFrames.front() == block;
      if (queued) FAudioFrames.pop_front();
      send = queued && !block->Cancel();
    }
    if (!send) {
      FMci_Sem.Release(1);
      continue;
    }
    uint64_t slot = 0;
    {
      std::lock_guard s(FSlotLock);
      while (slot < FSlots.size() && FSlots[slot]) ++slot;
      if (slot == FSlots.size()) {  // cannot happen while the semaphore counts the slots
        FMci_Sem.Release(1);
        continue;
      }
      FSlots[slot] = block;
    }
    if (FPaceWall == kNoPaceAnchor) {
      // The first block since the device was opened or reset: the pacing's anchor. (A device
      // that ran dry later gets its anchor from the clock's readings, never from where the
      // device has got to, which may be far ahead.)
      int64_t pos = 0;
      if (FDevice->Position(pos)) {
        FPaceWall = PreviewWindow().Clock().Now();
        FPacePos = pos;
      }
    }
    FPrepared_Duration = FPrepared_Duration.load() + block->duration();
    FBlocks_In_Playbuff += 1;
    FSent.Enqueue(
        {frame.sample_rate, frame.sample_start, frame.sample_start + frame.sample_count, frame.source_ts});
    block->SetRenderTick(int64_t(PreviewWindow().Clock().Now() * 1e9));
    ScaleSamples(frame, block->float_output(), FVolume.load());
    if (!FDevice->Write(frame.Samples, frame.sample_count, slot)) {
      AddLogMessage(LK_ERROR, "MM error");
      BlockDone(slot);
      break;
    }
  }
  leave();
}

void TMCIAudioPreviewEngine::FeederSleep() {
  FFeederAsleep = true;
  FFeederSleeps += 1;
  FFeederWake.WaitFor(INFINITE_WAIT);
  FFeederAsleep = false;
}

void TMCIAudioPreviewEngine::SetVolume(double gain) {
  FVolume = std::clamp(gain, 0.0, 1.0);
}

std::unique_ptr<TBasePreviewEngine> CreateAudioEngine(TBaseZelPreviewWindow& window, TAudioEngine kind) {
  if (kind != AUDIO_ENGINE_MCI) return nullptr;
  return std::make_unique<TMCIAudioPreviewEngine>(window, CreateAudioDevice());
}

}  // namespace zel
