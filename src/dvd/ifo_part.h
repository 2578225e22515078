#pragma once
// DVD structures and navigation: the information files (IFO and their BUP copies) of a
// DVD-Video folder, disc or image, held in memory and read and written in place. Each table of
// a file is a TIfoPart, a view of big-endian fields over a block that the part owns or borrows
// from the file that holds it. One object is used by one thread at a time; each reader makes
// its own.
//
// Every accessor checks its byte index against the block: a damaged file whose counts or
// offsets point outside it raises EIfoError, which the file's loader turns into a refused file.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/rtl/exception_fwd.h"
#include "foundation/rtl/stream.h"

namespace zel {

class EIfoError;  // ifo_error.h; raised through Raise<EIfoError>

constexpr int32_t DVD_SECTOR_SIZE = 2048;

// Packed decimal bytes.
uint8_t IntToBCD(uint32_t Value);
uint8_t BCDToInt(uint8_t B);
// The 4-byte frame-coded time (hours, minutes, seconds in BCD; frames in BCD below the rate
// flag 01 = 25 fps, 11 = 30 fps). Every rate other than 25 is written as 30; flags other than
// 01 read as 30.
void FramesToBCDTime(uint8_t* Dest, uint32_t Frames, uint8_t Fps);
uint32_t BCDTimeToFrames(const uint8_t* Src, uint8_t& Fps);
// Palette entries (0, Y, Cr, Cb) and colours with red in the low byte.
void RGBToYCrCb(uint32_t Color, uint8_t* Dest);
void YCrCbToRGB(const uint8_t* Src, uint8_t* Dest);  // Dest: red, green, blue
void YCrCbToBGR(const uint8_t* Src, uint8_t* Dest);  // Dest: blue, green, red

class TIfoPart {
 public:
  explicit TIfoPart(TIfoPart* aParent);
  virtual ~TIfoPart() = default;
  TIfoPart(const TIfoPart&) = delete;
  TIfoPart& operator=(const TIfoPart&) = delete;

  TIfoPart* Parent() const { return FParent; }
  bool Empty() const { return FTableBase == nullptr; }
  uint8_t Fps() const { return FFps; }
  // Accepts 25 and 30; raises EZelException for any other value.
  virtual void SetFps(uint8_t Value);
  bool IsPal() const { return FFps == 25; }

  int32_t TableSize() const { return FTableSize; }  // bytes the part saves
  uint8_t* TableBase() const { return FTableBase; }
  // Bytes of the block from TableBase to its end: what the accessors may reach.
  size_t Available() const { return FAvailable; }
  // Points the part at Base, of which Available bytes belong to the block (nullptr detaches).
  // Table classes compute their size and check their layout here; a layout that does not fit
  // raises EIfoError.
  virtual void SetTableBase(uint8_t* Base, size_t Available);
  // Points the part at its parent's base plus Offset. False for a negative offset (nothing
  // changes) and for an offset at or past the end of the parent's block (the part stays
  // empty). Offset 0 means an absent table: the part stays empty and the answer is true.
  bool SetTableAtOffset(int64_t Offset);

  virtual int32_t LoadFromStream(TStream& S);
  virtual int32_t SaveToStream(TStream& S);

  char GetChars(int64_t Index) const { return static_cast<char>(*At(Index, 1)); }
  void SetChars(int64_t Index, char Value) { *At(Index, 1) = static_cast<uint8_t>(Value); }
  uint8_t GetBytes(int64_t Index) const { return *At(Index, 1); }
  void SetBytes(int64_t Index, uint8_t Value) { *At(Index, 1) = Value; }
  uint16_t GetWords(int64_t Index) const;
  void SetWords(int64_t Index, uint16_t Value);
  uint32_t GetDWords(int64_t Index) const;
  void SetDWords(int64_t Index, uint32_t Value);
  // A frame-coded time as a frame count; reading takes the time's rate as the part's Fps.
  uint32_t GetFrame(int64_t Index);
  void SetFrame(int64_t Index, uint32_t Value);
  // Two letters, trimmed; two zero bytes read as "". Written lower-cased; a value shorter
  // than two characters writes two zero bytes.
  std::string GetIso639LangCode(int64_t Index) const;
  void SetIso639LangCode(int64_t Index, const std::string& Value);
  // Bits Shift .. Shift + Width - 1 of the byte at Index; the writer keeps the other bits.
  uint8_t GetBits(int64_t Index, int Shift, int Width) const;
  void SetBits(int64_t Index, int Shift, int Width, uint32_t Value);

  // The Width bytes at Index, or EIfoError when they do not lie inside the block.
  uint8_t* At(int64_t Index, int64_t Width) const;
  // True when Width bytes at Index lie inside the block.
  bool Fits(int64_t Index, int64_t Width) const {
    return FTableBase && Index >= 0 && Width >= 0 && static_cast<uint64_t>(Index) + static_cast<uint64_t>(Width) <= FAvailable;
  }

 protected:
  // Gives the part a zeroed block of Size bytes of its own; a block it owns already is
  // resized with its first bytes kept. TableSize becomes Size.
  bool AllocTable(int32_t Size);
  void SetTableSize(int32_t Value) { FTableSize = Value; }
  // The frame rate field itself, without the check of SetFps.
  void StoreFps(uint8_t Value) { FFps = Value; }
  // Raises EIfoError naming the table when the condition does not hold.
  static void Require(bool Condition, const char* Table, const std::string& What);
  // The size of a table whose last byte is EndAddress, rounded up to whole sectors.
  static int32_t EndAddressTableSize(uint32_t EndAddress);

 private:
  TIfoPart* FParent;
  bool FOwnsBlock = false;
  std::vector<uint8_t> FBlock;  // the owned block
  uint8_t FFps = 30;
  uint8_t* FTableBase = nullptr;  // borrowed from the parent's block or FBlock.data()
  size_t FAvailable = 0;          // bytes
  int32_t FTableSize = 0;         // bytes
};

}  // namespace zel
