/*
 * Reads and writes a stream's entry followed by its attributes, and for secondary streams the id
 * lists behind them. The derived classes call the base method first and then handle their lists,
 * in the same order for reading and writing. CalcLength repeats that layout as arithmetic, so it
 * has to change whenever a Write does.
 */
#include "bluray/stream_info_pair.h"

#include "bluray/hd_assign.h"

namespace zel {

namespace {
// A count, a reserved byte, one byte per id and a pad byte when the count is odd.
void ReadRefs(THexFileBuffer& r, uint64_t end, THDByteCollection& refs) {
  const uint8_t n = r.ReadByte();
  r.SkipBits(8);
  // The pad byte is included in the check: 3 ids need 4 more bytes, 2 ids need just 2.
  r.NeedBefore(end, n + (n & 1u), 1);
  r.ReadBytes(n, refs);
  if (n & 1) r.SkipBits(8);
}

void WriteRefs(THexFileBuffer& w, const THDByteCollection& refs) {
  w.WriteByte(static_cast<uint8_t>(refs.Count()));
  w.WriteZeroBits(8);
  w.WriteBytes(refs);
  if (refs.Count() & 1) w.WriteZeroBits(8);
}

// Bytes that WriteRefs produces, always an even number: 2 for an empty list, 4 for two ids and 6
// for three.
uint32_t RefsLength(const THDByteCollection& refs) {
  return 2 + static_cast<uint32_t>(refs.Count()) + (refs.Count() & 1u);
}
}  // namespace

bool TStreamInfoPair::Read(THexFileBuffer& r, uint64_t end) {
  // Both results are stored before they are combined. Joining the calls with && would skip the
  // attribute after an unknown entry and leave the position in the middle of the pair.
  const bool entry = StreamEntry.Read(r, end);
  const bool attribute = StreamAttribute.Read(r, end);
  return entry && attribute;
}

void TStreamInfoPair::Write(THexFileBuffer& w) const {
  StreamEntry.Write(w);
  StreamAttribute.Write(w);
}

void TStreamInfoPair::Assign(const TPersistent& source) {
  AssignPublished(*this, source);
}

bool TSecondaryAudioStreamInfoPair::Read(THexFileBuffer& r, uint64_t end) {
  const bool ok = TStreamInfoPair::Read(r, end);
  // The list is read even when the pair was of an unknown type, which keeps the position right for
  // whatever follows.
  ReadRefs(r, end, PrimaryAudioStreamIDRef);
  return ok;
}

void TSecondaryAudioStreamInfoPair::Write(THexFileBuffer& w) const {
  TStreamInfoPair::Write(w);
  WriteRefs(w, PrimaryAudioStreamIDRef);
}

uint32_t TSecondaryAudioStreamInfoPair::CalcLength() const {
  return 16 + RefsLength(PrimaryAudioStreamIDRef);
}

bool TSecondaryVideoStreamInfoPair::Read(THexFileBuffer& r, uint64_t end) {
  const bool ok = TStreamInfoPair::Read(r, end);
  ReadRefs(r, end, SecondaryAudioStreamIDRef);
  ReadRefs(r, end, PipPGTextStreamIdRef);
  return ok;
}

void TSecondaryVideoStreamInfoPair::Write(THexFileBuffer& w) const {
  TStreamInfoPair::Write(w);
  WriteRefs(w, SecondaryAudioStreamIDRef);
  WriteRefs(w, PipPGTextStreamIdRef);
}

uint32_t TSecondaryVideoStreamInfoPair::CalcLength() const {
  // With one audio id and two PiP ids this is 16 + 4 + 4 = 24.
  return 16 + RefsLength(SecondaryAudioStreamIDRef) + RefsLength(PipPGTextStreamIdRef);
}

}  // namespace zel
