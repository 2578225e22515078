#pragma once
// A simple sound writer for short sounds: interleaved PCM or float bytes go through a ring of
// equal blocks to an audio device, and the writer blocks while every block is queued. It can
// also carry AC-3, E-AC-3 and DTS to an S/PDIF receiver as IEC 61937 bursts (2-channel 16-bit
// frames on a device opened for pass-through).
//
// Threads: one writer thread calls everything; the device's thread only reports blocks done,
// which frees them through a semaphore.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/spdif_burst_packer.h"
#include "foundation/rtl/sync.h"
#include "platform/posix/audio_device.h"

namespace zel {

class TMCI_Out {
 public:
  // The device to play through; nullptr: the system's sound output (CreateAudioDevice).
  explicit TMCI_Out(IAudioDevicePtr device = nullptr);
  ~TMCI_Out();
  TMCI_Out(const TMCI_Out&) = delete;
  TMCI_Out& operator=(const TMCI_Out&) = delete;

  // blocklength in frames. 16-bit integer or 32-bit float samples (the device's formats);
  // false for others or when the device refuses.
  bool open(uint32_t samplerate, uint32_t nchannels, uint32_t bitspersample, uint32_t blocklength,
            uint32_t blocknb, uint32_t channel_mask, bool is_float);
  // Queues len bytes, blocking while every block is queued; returns 0. Nothing when closed.
  int rawwrite(const void* buf, int len);
  // Drops everything queued, the partly filled block too.
  void flush();
  // Sends a partly filled block (whole frames; an incomplete last frame padded with zeros).
  void SendLast();
  // A block is still queued at the device.
  bool StillPlaying();
  // Sends the partly filled block, waits until the device has played everything or the
  // deadline passed (then resets it, with one log record), closes it and frees the blocks.
  void rawclose();
  // Device position in microseconds; -1 when the device cannot tell.
  int64_t AvPlaybackPosition();
  // Frames accepted but not yet played; 0 when the device cannot tell.
  int64_t PlaybackOffsetInSamples();

  // Pass-through at 48000 Hz (192000 Hz once E-AC-3 arrives), blocks of 6144 bytes.
  bool openAC3ToSpdif();
  int writeAC3(const void* buf, int len);  // AC-3 or E-AC-3
  int writeDTS(const void* buf, int len);
  int rawioctl(int code, void* buf, int len) { return 0; }

  int32_t sample_rate() const { return Fsample_rate; }
  int32_t channel_count() const { return fchannel_count; }
  bool is_open() const { return !Fplaybuf.empty(); }
  int blklen() const { return Fblklen; }
  // How long rawclose waits for the device; by default the ring's duration and two seconds.
  void SetCloseDeadline(std::chrono::milliseconds value) { FCloseDeadline = value; }

  // The caller's channel bits to the speaker bits of the device's channel mask.
  static uint32_t TranslateChannelMask(uint32_t channel_mask);

 private:
  bool OpenDevice(const TAudioDeviceFormat& format, int blklen, int nblk);
  // Waits for a free block and makes it the one being filled.
  void TakeFreeBlock();
  // Frees the blocks the device reported done.
  void CollectDone();
  void SendBlock(int bytes);
  int PushBursts(TSpdifBurstPacker::TStreamKind kind, const void* buf, int len);
  void CloseDevice();

  enum TBlockState : uint8_t { bsFree, bsFilling, bsQueued };
  IAudioDevicePtr FDevice;
  TAudioDeviceFormat FFormat;
  int Fblklen = 0;                             // bytes per block
  int Fnblk = 0;                               // blocks in the ring
  std::vector<uint8_t> Fplaybuf;               // nblk * blklen bytes; empty while closed
  std::vector<TBlockState> FState;             // per block, writer's thread only
  std::vector<int> FQueuedBytes;               // per block: bytes handed to the device
  std::unique_ptr<std::atomic<bool>[]> FDone;  // per block: reported done by the device
  std::unique_ptr<TSemaphore> FSh;             // free blocks
  int Fcurbuf = -1;                            // the block being filled
  int Fcurbuflen = 0;                          // bytes already in it
  int32_t Fsample_rate = 0;                    // Hz
  int32_t fchannel_count = 0;
  int FOneSampleSize = 0;  // bytes per frame
  int64_t FPlayedBytes = 0;
  int64_t FReceivedBytes = 0;
  std::chrono::milliseconds FCloseDeadline{0};  // 0: from the ring's duration
  std::unique_ptr<TSpdifBurstPacker> FPacker;   // pass-through only
  std::vector<uint8_t> FBursts;                 // bursts not yet written
};

}  // namespace zel
