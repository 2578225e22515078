#pragma once
// Packs a compressed audio stream (AC-3 and E-AC-3, or DTS core) into IEC 61937 bursts for an
// S/PDIF receiver: a preamble (Pa 0xF872, Pb 0x4E1F, Pc data type, Pd payload length), the
// frame with the bytes of every 16-bit word swapped, zeros to the end of the burst period. The
// bursts are sent as 2-channel 16-bit PCM (at 48000 Hz; 192000 Hz for E-AC-3).
//
//   AC-3        type 1 (bit-stream mode in Pc's high byte), 6144-byte periods, Pd in bits
//   E-AC-3      type 21, frames of 1536 samples gathered into 24576-byte periods, Pd in bytes
//   DTS core    types 11, 12, 13 for 512, 1024, 2048 samples: 2048, 4096, 8192-byte periods;
//               a frame that fills its period exactly goes without preamble
//
// The input arrives in any splits; frames are found by their sync words. A frame with no
// burst type, too large for its period, or not carried (an E-AC-3 dependent or reserved
// substream, a DTS frame at another rate) is skipped with one log record per kind. Buffers are
// bounded: at most one largest frame waits for its end.
//
// Threads: one at a time.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zel {

class TSpdifBurstPacker {
 public:
  enum TStreamKind : uint8_t { skAc3, skDts };  // AC-3 covers E-AC-3

  explicit TSpdifBurstPacker(TStreamKind kind) : FKind(kind) {}

  // Appends the bursts of every complete frame of data (after what came before) to out.
  void Push(const uint8_t* data, size_t len, std::vector<uint8_t>& out);
  // Forgets buffered input and any partly gathered E-AC-3 period.
  void Reset();

  // The sample rate the bursts are to be played at (48000 until an E-AC-3 frame is sent).
  int32_t device_rate() const { return FDeviceRate; }
  size_t buffered() const { return FIn.size(); }
  int frames_sent() const { return FFramesSent; }
  int frames_skipped() const { return FFramesSkipped; }

  static constexpr size_t kMaxBuffered = 16384 + 8;  // one largest DTS frame and a sync

 private:
  enum TScan { scNeedMore, scSkip, scFrame };
  TScan ScanAc3(size_t& frameBytes);
  TScan ScanDts(size_t& frameBytes);
  // Drops bytes of the input; kind: one bit per kind of skip, logged the first time.
  void Skip(size_t bytes, uint32_t kind, const char* why);
  void PackAc3(size_t frameBytes, std::vector<uint8_t>& out);
  void PackDts(size_t frameBytes, std::vector<uint8_t>& out);
  void WriteBurst(uint16_t pc, uint16_t pd, const uint8_t* payload, size_t len, size_t period, bool preamble,
                  std::vector<uint8_t>& out);

  TStreamKind FKind;
  std::vector<uint8_t> FIn;     // input not yet packed, starting at a sync word when one is known
  std::vector<uint8_t> FEac3;   // E-AC-3 frames gathered for one period
  int FEac3Frames = 0;          // frames in FEac3
  int FEac3Needed = 0;          // frames that make 1536 samples
  int32_t FDeviceRate = 48000;  // Hz
  int FFramesSent = 0;
  int FFramesSkipped = 0;
  uint32_t FLoggedSkips = 0;  // kinds of skip already logged, one bit each
};

}  // namespace zel
