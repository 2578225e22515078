/*
 * Gives the tables of an information file checked access to big-endian fields, BCD times and
 * colours in a block of bytes. A part either owns its block, made by AllocTable, or is a view into
 * its parent's block, set by SetTableAtOffset. The field getters and setters here go through At,
 * which raises EIfoError outside the available bytes. Moving or freeing an owned block leaves
 * views into it dangling, so they have to be detached first.
 */
#include "dvd/ifo_part.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/rtl/exception_fwd.h"
#include "foundation/rtl/format.h"

namespace zel {

uint8_t IntToBCD(uint32_t Value) {
  // Meant for 0 to 99: 37 gives 0x37, but 100 gives 0xA0, whose high half is no decimal digit.
  return static_cast<uint8_t>((Value % 10) + ((Value / 10) << 4));
}

uint8_t BCDToInt(uint8_t B) {
  return static_cast<uint8_t>((B >> 4) * 10 + (B & 0x0F));
}

void FramesToBCDTime(uint8_t* Dest, uint32_t Frames, uint8_t Fps) {
  const uint32_t rate = Fps == 0 ? 30 : Fps;
  // The frame number stays below 30, at most 0x29, so the rate flag in the top two bits can simply
  // be added. At 25 fps, 1510 frames are 1 minute and 10 frames, stored as 00 01 00 50 in hex.
  Dest[3] = static_cast<uint8_t>(IntToBCD(Frames % rate) + (Fps == 25 ? 0x40 : 0xC0));
  const uint32_t s = Frames / rate;
  Dest[2] = IntToBCD(s % 60);
  Dest[1] = IntToBCD((s / 60) % 60);
  Dest[0] = IntToBCD(s / 3600);
}

uint32_t BCDTimeToFrames(const uint8_t* Src, uint8_t& Fps) {
  // Only the flag 01 means 25; the other three patterns are read as 30. The flag is masked off
  // before the frame digits are decoded.
  Fps = (Src[3] & 0xC0) == 0x40 ? 25 : 30;
  const uint32_t h = BCDToInt(Src[0]), m = BCDToInt(Src[1]), s = BCDToInt(Src[2]);
  return ((h * 60 + m) * 60 + s) * Fps + BCDToInt(Src[3] & 0x3F);
}

namespace {
// Rounded to the nearest integer, halves to even, then clamped.
uint8_t RoundClamp(long double v, int lo, int hi) {
  const long double r = std::nearbyint(v);
  return static_cast<uint8_t>(std::clamp(static_cast<int>(std::clamp<long double>(r, -1000, 1000)), lo, hi));
}

void YCrCbToComponents(const uint8_t* Src, uint8_t& R, uint8_t& G, uint8_t& B) {
  // Luma 16 is black and 235 white: 219 * 1.164 rounds to 255. The source is read completely
  // before the first result is written, so the two buffers may overlap.
  const long double a = (Src[1] - 16) * 1.164L;
  const long double cr = Src[2] - 128, cb = Src[3] - 128;
  R = RoundClamp(a + 1.596L * cr, 0, 255);
  G = RoundClamp(a - 0.813L * cr - 0.392L * cb, 0, 255);
  B = RoundClamp(a + 2.017L * cb, 0, 255);
}
}  // namespace

void RGBToYCrCb(uint32_t Color, uint8_t* Dest) {
  // Red is the lowest byte of Color. White gives 0.859 * 255 + 16, rounded to 235, the top of the
  // luma range.
  const long double r = Color & 0xFF, g = (Color >> 8) & 0xFF, b = (Color >> 16) & 0xFF;
  Dest[0] = 0;
  Dest[1] = RoundClamp(0.257L * r + 0.504L * g + 0.098L * b + 16, 16, 235);
  Dest[2] = RoundClamp(0.439L * r - 0.368L * g - 0.071L * b + 128, 16, 239);
  Dest[3] = RoundClamp(-0.148L * r - 0.291L * g + 0.439L * b + 128, 16, 239);
}

void YCrCbToRGB(const uint8_t* Src, uint8_t* Dest) {
  YCrCbToComponents(Src, Dest[0], Dest[1], Dest[2]);
}

void YCrCbToBGR(const uint8_t* Src, uint8_t* Dest) {
  YCrCbToComponents(Src, Dest[2], Dest[1], Dest[0]);
}

TIfoPart::TIfoPart(TIfoPart* aParent) : FParent(aParent) {}

void TIfoPart::SetFps(uint8_t Value) {
  if (Value != 25 && Value != 30)
    Raise<EZelException>(Format("Invalid Frame Per Second value %d - Only 25 or 30 allowed", {Value}));
  FFps = Value;
}

void TIfoPart::SetTableBase(uint8_t* Base, size_t Available) {
  // A new base gives up the owned block, while passing the block's own address keeps it.
  // FTableSize is not touched.
  if (FOwnsBlock && Base != FBlock.data()) {
    FBlock.clear();
    FBlock.shrink_to_fit();
    FOwnsBlock = false;
  }
  FTableBase = Base;
  FAvailable = Base ? Available : 0;
}

bool TIfoPart::SetTableAtOffset(int64_t Offset) {
  if (Offset < 0) return false;
  // Emptied before the test, so a pointer past the end does not leave the part on its old table. A
  // negative offset has already returned with the old table in place.
  SetTableBase(nullptr, 0);
  if (Offset == 0) return true;
  // A pointer at or past the end of the file attaches nothing.
  if (!FParent || !FParent->Fits(Offset, 1)) return false;
  // The view reaches to the end of the parent, not of the table: offset 6144 in a file of 10240
  // bytes leaves 4096.
  SetTableBase(FParent->FTableBase + Offset, FParent->FAvailable - static_cast<size_t>(Offset));
  return true;
}

bool TIfoPart::AllocTable(int32_t Size) {
  if (Size < 0) return FOwnsBlock;
  // A part that was only a view starts with zeros; the bytes it looked at are not copied.
  if (!FOwnsBlock) {
    FBlock.assign(static_cast<size_t>(Size), 0);
  } else {
    // Bytes past the old table are zeroed even when the block held more.
    const size_t keep = std::min(FBlock.size(), static_cast<size_t>(std::max(FTableSize, 0)));
    FBlock.resize(keep);
    FBlock.resize(static_cast<size_t>(Size), 0);
  }
  FOwnsBlock = true;
  FTableBase = FBlock.empty() ? nullptr : FBlock.data();
  FAvailable = FBlock.size();
  FTableSize = Size;
  return FOwnsBlock;
}

int32_t TIfoPart::LoadFromStream(TStream& S) {
  if (!FTableBase || FTableSize <= 0) return 0;
  // Fills the table in place, so its size must be set beforehand, and a view does not write past
  // its parent's block.
  const int32_t n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(FTableSize), FAvailable));
  const int32_t got = S.Read(FTableBase, n);
  return std::max(got, 0);
}

int32_t TIfoPart::SaveToStream(TStream& S) {
  if (FTableSize <= 0) return 0;
  // A table whose counted size runs past its block (the last table of a short file) is
  // written with zeros in place of the missing bytes.
  const size_t have = FTableBase ? std::min<size_t>(static_cast<size_t>(FTableSize), FAvailable) : 0;
  int32_t written = have ? S.Write(FTableBase, static_cast<int32_t>(have)) : 0;
  if (written < 0) return 0;
  // The zeros follow only when the real bytes went out in full, or they would land too early. A
  // size of 3000 with 2048 bytes present adds 952.
  if (static_cast<size_t>(written) == have && have < static_cast<size_t>(FTableSize)) {
    const std::vector<uint8_t> zeros(static_cast<size_t>(FTableSize) - have, 0);
    const int32_t more = S.Write(zeros.data(), static_cast<int32_t>(zeros.size()));
    if (more > 0) written += more;
  }
  return written;
}

uint8_t* TIfoPart::At(int64_t Index, int64_t Width) const {
  if (!Fits(Index, Width))
    Raise<EIfoError>(Format("IFO field of %d bytes at offset %d lies outside its table of %d bytes",
                            {static_cast<int32_t>(Width), Index, static_cast<int64_t>(FAvailable)}));
  return FTableBase + Index;
}

uint16_t TIfoPart::GetWords(int64_t Index) const {
  const uint8_t* p = At(Index, 2);
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

void TIfoPart::SetWords(int64_t Index, uint16_t Value) {
  uint8_t* p = At(Index, 2);
  p[0] = static_cast<uint8_t>(Value >> 8);
  p[1] = static_cast<uint8_t>(Value);
}

uint32_t TIfoPart::GetDWords(int64_t Index) const {
  const uint8_t* p = At(Index, 4);
  // Each byte is widened first, because shifting a promoted int by 24 could reach its sign bit.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void TIfoPart::SetDWords(int64_t Index, uint32_t Value) {
  uint8_t* p = At(Index, 4);
  p[0] = static_cast<uint8_t>(Value >> 24);
  p[1] = static_cast<uint8_t>(Value >> 16);
  p[2] = static_cast<uint8_t>(Value >> 8);
  p[3] = static_cast<uint8_t>(Value);
}

uint32_t TIfoPart::GetFrame(int64_t Index) {
  uint8_t fps = 30;
  const uint32_t frames = BCDTimeToFrames(At(Index, 4), fps);
  // Reading a time also changes the part's rate, which the next SetFrame uses to encode its value.
  FFps = fps;
  return frames;
}

void TIfoPart::SetFrame(int64_t Index, uint32_t Value) {
  FramesToBCDTime(At(Index, 4), Value, FFps);
}

std::string TIfoPart::GetIso639LangCode(int64_t Index) const {
  const uint8_t* p = At(Index, 2);
  std::string s{static_cast<char>(p[0]), static_cast<char>(p[1])};
  while (!s.empty() && static_cast<uint8_t>(s.back()) <= 32) s.pop_back();
  while (!s.empty() && static_cast<uint8_t>(s.front()) <= 32) s.erase(s.begin());
  return s;
}

void TIfoPart::SetIso639LangCode(int64_t Index, const std::string& Value) {
  uint8_t* p = At(Index, 2);
  // A code shorter than two characters clears the field, which GetIso639LangCode reads back as an
  // empty string.
  if (Value.size() < 2) {
    p[0] = p[1] = 0;
    return;
  }
  for (int i = 0; i < 2; ++i) {
    const char c = Value[static_cast<size_t>(i)];
    p[i] = static_cast<uint8_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
}

uint8_t TIfoPart::GetBits(int64_t Index, int Shift, int Width) const {
  // The field must lie within one byte. For 0xB4 with Shift 4 and Width 2, the shift gives 0x0B
  // and the mask leaves 3.
  return static_cast<uint8_t>((*At(Index, 1) >> Shift) & ((1u << Width) - 1));
}

void TIfoPart::SetBits(int64_t Index, int Shift, int Width, uint32_t Value) {
  uint8_t* p = At(Index, 1);
  // The mask also trims Value, so one that is too wide does not spill into neighbouring bits: 5 in
  // a field of 2 bits is stored as 1.
  const uint32_t mask = ((1u << Width) - 1) << Shift;
  *p = static_cast<uint8_t>((*p & ~mask) | ((Value << Shift) & mask));
}

void TIfoPart::Require(bool Condition, const char* Table, const std::string& What) {
  if (!Condition) Raise<EIfoError>(std::string(Table) + ": " + What);
}

int32_t TIfoPart::EndAddressTableSize(uint32_t EndAddress) {
  // The end address is that of the last byte, hence the 1 added before rounding up to whole
  // sectors: 2047 gives 2048, and 2048 gives 4096.
  const int64_t size = int64_t{EndAddress} + 1;
  return static_cast<int32_t>((size + DVD_SECTOR_SIZE - 1) / DVD_SECTOR_SIZE * DVD_SECTOR_SIZE);
}

}  // namespace zel
