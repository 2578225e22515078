/*
 * Copies sound bytes into a ring of equal blocks and hands full blocks to the device, tagged with
 * their index. The device's callback marks a block done and releases a permit; the writer takes a
 * permit, collects the marks and reuses a freed block. Block states thus stay on the writer's
 * thread, while the done flags and the semaphore cross between threads. Compressed input is packed
 * into bursts first and then takes the same path. A non-empty play buffer counts as open, and
 * closing lets the queue play out, up to a deadline, before the ring is released.
 */
#include "audio/mci_out.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "foundation/rtl/log_base.h"

namespace zel {

namespace {
// The caller's channel bits and the speaker bits they become.
constexpr std::pair<uint32_t, uint32_t> kMaskTranslation[] = {
    {0x2, 0x1},      // front left
    {0x4, 0x2},      // front right
    {0x100, 0x200},  // side left
    {0x200, 0x400},  // side right
    {0x20, 0x10},    // back left
    {0x40, 0x20},    // back right
    {0x1, 0x4},      // front center
    {0x1000, 0x8},   // low frequency
};
constexpr int kSpdifBlockBytes = 6144;
constexpr int kSpdifBlocks = 8;
}  // namespace

uint32_t TMCI_Out::TranslateChannelMask(uint32_t channel_mask) {
  uint32_t speakers = 0;
  // Bits combine, and those without a table entry are dropped: 0x101 matches 0x100 and 0x1 and
  // gives 0x200 | 0x4 = 0x204.
  for (const auto& [from, to] : kMaskTranslation)
    if (channel_mask & from) speakers |= to;
  return speakers;
}

TMCI_Out::TMCI_Out(IAudioDevicePtr device) : FDevice(std::move(device)) {}

TMCI_Out::~TMCI_Out() {
  rawclose();
}

bool TMCI_Out::OpenDevice(const TAudioDeviceFormat& format, int blklen, int nblk) {
  // A block must hold whole frames: SendBlock passes the device a frame count, and SendLast rounds
  // up to a frame without running past the block's end.
  if (blklen <= 0 || nblk <= 0 || blklen % format.frame_bytes() != 0) return false;
  if (!FDevice) FDevice = CreateAudioDevice();
  Fplaybuf.assign(static_cast<size_t>(blklen) * nblk, 0);
  FState.assign(static_cast<size_t>(nblk), bsFree);
  FQueuedBytes.assign(static_cast<size_t>(nblk), 0);
  // Flags, permits and ring size are set before Open because the callback uses them. The semaphore
  // starts full, with one permit for each free block.
  FDone = std::make_unique<std::atomic<bool>[]>(static_cast<size_t>(nblk));
  FSh = std::make_unique<TSemaphore>(nblk, nblk);
  Fblklen = blklen;
  Fnblk = nblk;
  FFormat = format;
  Fcurbuf = -1;
  Fcurbuflen = 0;
  FPlayedBytes = FReceivedBytes = 0;
  FOneSampleSize = format.frame_bytes();
  Fsample_rate = format.sample_rate;
  fchannel_count = format.channel_count;
  // Block done: runs on the device's thread (or inside Reset and Close).
  const bool ok = FDevice->Open(format, [this](uint64_t tag) {
    // The flag is stored before the permit is released, so a writer woken by that permit finds the
    // block marked done.
    if (tag < static_cast<uint64_t>(Fnblk)) FDone[tag].store(true, std::memory_order_release);
    FSh->Release();
  });
  if (!ok) {
    // is_open tests this buffer, so a refused device must leave it empty.
    Fplaybuf.clear();
    FSh.reset();
    FDone.reset();
    return false;
  }
  return true;
}

bool TMCI_Out::open(uint32_t samplerate, uint32_t nchannels, uint32_t bitspersample, uint32_t blocklength,
                    uint32_t blocknb, uint32_t channel_mask, bool is_float) {
  rawclose();
  if (!(bitspersample == 16 && !is_float) && !(bitspersample == 32 && is_float)) {
    if (is_float)
      AddLogFormatted(LK_WARNING, "Sound output: %d-bit float samples are not supported", {int(bitspersample)});
    else
      AddLogFormatted(LK_WARNING, "Sound output: %d-bit integer samples are not supported", {int(bitspersample)});
    return false;
  }
  // The limits also keep a block's size within int: 2^20 frames of 8 channels at 4 bytes are 2^25
  // bytes.
  if (nchannels == 0 || nchannels > 8 || samplerate == 0 || samplerate > 768000 || blocklength == 0 ||
      blocklength > (1u << 20) || blocknb == 0 || blocknb > 64)
    return false;
  TAudioDeviceFormat format;
  format.sample_rate = static_cast<int32_t>(samplerate);
  format.channel_count = static_cast<int32_t>(nchannels);
  format.float_samples = is_float;
  // The devices take channels in the standard order, so the mask is not passed on.
  return OpenDevice(format, static_cast<int>(blocklength) * format.frame_bytes(), static_cast<int>(blocknb));
}

void TMCI_Out::CollectDone() {
  for (int k = 0; k < Fnblk; ++k) {
    // The exchange clears the flag, so a block is freed and its bytes counted once per trip. Its
    // acquire pairs with the callback's release store.
    if (FState[static_cast<size_t>(k)] == bsQueued && FDone[k].exchange(false, std::memory_order_acquire)) {
      FState[static_cast<size_t>(k)] = bsFree;
      FPlayedBytes += FQueuedBytes[static_cast<size_t>(k)];
    }
  }
}

void TMCI_Out::TakeFreeBlock() {
  // This wait has no time limit: with all blocks queued, the writer stays here until the device
  // returns one. The permit taken belongs to the block until it is done or flushed.
  FSh->WaitFor(INFINITE_WAIT);
  CollectDone();
  const auto it = std::find(FState.begin(), FState.end(), bsFree);
  ZEL_ASSERT(it != FState.end(), "a free block after the semaphore");
  Fcurbuf = static_cast<int>(it - FState.begin());
  *it = bsFilling;
  Fcurbuflen = 0;
}

void TMCI_Out::SendBlock(int bytes) {
  const auto k = static_cast<size_t>(Fcurbuf);
  FState[k] = bsQueued;
  FQueuedBytes[k] = bytes;
  Fcurbuf = -1;
  Fcurbuflen = 0;
  if (!FDevice->Write(Fplaybuf.data() + k * static_cast<size_t>(Fblklen), bytes / FOneSampleSize, k)) {
    // Refused: the block is free again at once.
    FDone[k].store(true, std::memory_order_release);
    FSh->Release();
  }
}

int TMCI_Out::rawwrite(const void* buf, int len) {
  if (!is_open()) return 0;
  const auto* src = static_cast<const uint8_t*>(buf);
  // With 400-byte blocks and none begun, 1000 bytes send two full blocks and leave 200 bytes in a
  // third, which waits for more data or SendLast.
  while (len > 0) {
    if (Fcurbuf < 0) TakeFreeBlock();
    const int n = std::min(len, Fblklen - Fcurbuflen);
    std::memcpy(Fplaybuf.data() + static_cast<size_t>(Fcurbuf) * Fblklen + Fcurbuflen, src,
                static_cast<size_t>(n));
    Fcurbuflen += n;
    FReceivedBytes += n;
    src += n;
    len -= n;
    if (Fcurbuflen == Fblklen) SendBlock(Fblklen);
  }
  return 0;
}

void TMCI_Out::flush() {
  if (!is_open()) return;
  FDevice->Reset();  // reports every queued block done
  if (Fcurbuf >= 0) {
    // The partly filled block is dropped too: kept, it would play stale sound.
    FState[static_cast<size_t>(Fcurbuf)] = bsFree;
    Fcurbuf = -1;
    Fcurbuflen = 0;
    // TakeFreeBlock spent a permit on this block and the device will never report it, so the
    // permit is returned here; otherwise the ring would have one usable block fewer.
    FSh->Release();
  }
  CollectDone();
  FPlayedBytes = FReceivedBytes = 0;
  if (FPacker) FPacker->Reset();
}

void TMCI_Out::SendLast() {
  if (!is_open() || Fcurbuf < 0 || Fcurbuflen == 0) return;
  // An incomplete last frame is padded with silence.
  const int bytes = (Fcurbuflen + FOneSampleSize - 1) / FOneSampleSize * FOneSampleSize;
  // With 4-byte frames and 10 bytes filled, bytes is (10 + 3) / 4 * 4 = 12, so two zero bytes are
  // added.
  std::memset(Fplaybuf.data() + static_cast<size_t>(Fcurbuf) * Fblklen + Fcurbuflen, 0,
              static_cast<size_t>(bytes - Fcurbuflen));
  SendBlock(bytes);
}

bool TMCI_Out::StillPlaying() {
  if (!is_open()) return false;
  CollectDone();
  return std::find(FState.begin(), FState.end(), bsQueued) != FState.end();
}

void TMCI_Out::rawclose() {
  if (!is_open()) return;
  SendLast();
  auto deadline = FCloseDeadline;
  if (deadline.count() == 0) {
    // For 8 blocks of 6144 bytes, 4-byte frames and 48000 Hz this is 49152000 / 192000 = 256 ms,
    // so the deadline becomes 2256 ms.
    const int64_t ringMs =
        int64_t{Fnblk} * Fblklen * 1000 / (int64_t{FOneSampleSize} * std::max(Fsample_rate, 1));
    deadline = std::chrono::milliseconds(ringMs + 2000);
  }
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (StillPlaying()) {
    if (std::chrono::steady_clock::now() >= until) {
      AddLogFormatted(LK_WARNING, "Sound output: %s did not return its blocks in %d ms; reset and closed",
                      {FDevice->Name(), int64_t(deadline.count())});
      FDevice->Reset();
      break;
    }
    // Woken by the next returned block, or after 20 ms to look again.
    if (FSh->WaitFor(20) == TWaitResult::wrSignaled) FSh->Release();
  }
  CloseDevice();
}

void TMCI_Out::CloseDevice() {
  // The device closes first, since its callback may still run inside Close and needs the flags and
  // the semaphore released below.
  FDevice->Close();
  Fplaybuf.clear();
  FState.clear();
  FQueuedBytes.clear();
  FDone.reset();
  FSh.reset();
  Fcurbuf = -1;
  Fcurbuflen = 0;
  Fnblk = 0;
  FPacker.reset();
  FBursts.clear();
}

int64_t TMCI_Out::AvPlaybackPosition() {
  int64_t frames = 0;
  if (!is_open() || Fsample_rate <= 0 || !FDevice->Position(frames)) return -1;
  return frames * 1000000 / Fsample_rate;
}

int64_t TMCI_Out::PlaybackOffsetInSamples() {
  int64_t frames = 0;
  if (!is_open() || FOneSampleSize <= 0 || !FDevice->Position(frames)) return 0;
  // For 19200 bytes received in 4-byte frames and a device position of 3000, the result is 4800 -
  // 3000 = 1800 frames.
  return FReceivedBytes / FOneSampleSize - frames;
}

bool TMCI_Out::openAC3ToSpdif() {
  rawclose();
  TAudioDeviceFormat format;
  format.sample_rate = 48000;
  format.channel_count = 2;
  format.passthrough = true;
  return OpenDevice(format, kSpdifBlockBytes, kSpdifBlocks);
}

int TMCI_Out::PushBursts(TSpdifBurstPacker::TStreamKind kind, const void* buf, int len) {
  if (!is_open() || !FFormat.passthrough || len <= 0) return 0;
  // The kind counts only when the packer is made; later calls use the same packer until the device
  // is closed.
  if (!FPacker) FPacker = std::make_unique<TSpdifBurstPacker>(kind);
  FBursts.clear();
  FPacker->Push(static_cast<const uint8_t*>(buf), static_cast<size_t>(len), FBursts);
  if (FBursts.empty()) return 0;
  if (FPacker->device_rate() != Fsample_rate) {
    // E-AC-3 plays at four times the rate: what is queued plays out, then the device reopens.
    std::unique_ptr<TSpdifBurstPacker> packer = std::move(FPacker);
    // Packer and bursts are moved out because CloseDevice, reached through rawclose, discards both
    // members.
    std::vector<uint8_t> bursts = std::move(FBursts);
    TAudioDeviceFormat format = FFormat;
    format.sample_rate = packer->device_rate();
    rawclose();
    // If the device refuses the new rate, these bursts are dropped and the writer stays closed, so
    // later writes do nothing until it is opened again.
    if (!OpenDevice(format, kSpdifBlockBytes, kSpdifBlocks)) return 0;
    FPacker = std::move(packer);
    FBursts = std::move(bursts);
  }
  // Bursts run across block boundaries: the writer's blocks carry them whole.
  rawwrite(FBursts.data(), static_cast<int>(FBursts.size()));
  return 0;
}

int TMCI_Out::writeAC3(const void* buf, int len) {
  return PushBursts(TSpdifBurstPacker::skAc3, buf, len);
}

int TMCI_Out::writeDTS(const void* buf, int len) {
  return PushBursts(TSpdifBurstPacker::skDts, buf, len);
}

}  // namespace zel
