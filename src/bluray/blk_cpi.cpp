/*
 * Converts the stored two-level map of entry points, coarse and fine, to a flat list of times and
 * packet numbers, and back. Read loads the directory, then the tables of each stream, checks their
 * references and calls BuildEntryPoints. Write starts from the flat list: BuildTables replaces
 * both tables, so changes made to them directly are lost.
 */
#include "bluray/blk_cpi.h"

#include <algorithm>
#include <utility>

#include "bluray/hd_assign.h"
#include "bluray/hex_file_buffer.h"

namespace zel {

bool THDEPCoarseTableCollection::addCheck(int32_t RefToFine, uint16_t PTSEPC, uint32_t SPNEPC) {
  // The lowest bit of the coarse time is left out because the fine time holds it too. Coarse times
  // 6 and 7 can therefore share an entry, while 8 needs a new one, as does a change in the packet
  // number above its low 17 bits.
  if (!FItems.empty() && (FItems.back().PTSEPCoarse >> 1) == (PTSEPC >> 1) &&
      (FItems.back().SPNEPCoarse >> 17) == (SPNEPC >> 17))
    return false;
  addInit(RefToFine, PTSEPC, SPNEPC);
  return true;
}

void TStreamPIDEntry::BuildEntryPoints() {
  EntryPointsCollection.Clear();
  const int coarse = EPCoarseTableCollection.Count();
  const int fine = EPFineTableCollection.Count();
  for (int c = 0; c < coarse; ++c) {
    const TEPCoarseTable& ce = EPCoarseTableCollection.Items(c);
    // A coarse entry covers the fine entries up to the one before the next entry's reference; the
    // last one runs to the end of the table. Two equal references leave the first entry empty.
    const int last = c + 1 < coarse ? EPCoarseTableCollection.Items(c + 1).RefToEPFineID - 1 : fine - 1;
    for (int f = ce.RefToEPFineID; f <= last; ++f) {
      const TEPFineTable& fe = EPFineTableCollection.Items(f);
      // Bit 19 is in both parts, so they are joined with OR, not added: coarse 6 and fine 1024
      // give 7 << 19.
      const int64_t pts = int64_t{ce.PTSEPCoarse} << 19 | int64_t{fe.PTSEPFine} << 9;
      // The high 15 bits come from the coarse entry: 0x21234 with fine 0x50 gives 0x20050.
      const uint32_t spn = (ce.SPNEPCoarse & ~uint32_t{0x1FFFF}) | fe.SPNEPFine;
      EntryPointsCollection.addInit(fe.isAngleChangePoint, fe.IEndPositionOffset, pts, spn);
    }
  }
}

// Makes one fine entry per point, so the index of a point is also its fine reference. The points
// have to be in rising order, since addCheck compares with the last coarse entry alone.
void TStreamPIDEntry::BuildTables() {
  EPCoarseTableCollection.Clear();
  EPFineTableCollection.Clear();
  const auto& points = EntryPointsCollection.Items();
  for (size_t i = 0; i < points.size(); ++i) {
    const TEntryPoint& e = points[i];
    EPCoarseTableCollection.addCheck(static_cast<int32_t>(i),
                                     static_cast<uint16_t>((e.PTSEPStart >> 19) & 0x3FFF), e.SPNEPStart);
    EPFineTableCollection.addInit(e.isAngleChangePoint, e.IEndPositionOffset, e.SPNEPStart & 0x1FFFF,
                                  static_cast<uint16_t>((e.PTSEPStart >> 9) & 2047));
  }
  FNumberOfEPCoarseEntries = static_cast<uint16_t>(EPCoarseTableCollection.Count());
  FNumberOfEPFineEntries = static_cast<uint32_t>(EPFineTableCollection.Count());
}

void TStreamPIDEntry::Assign(const TPersistent& source) {
  AssignPublished(*this, source);
}

void TblkCPI::Assign(const TPersistent& source) {
  TCollection::Assign(source);
  AssignPublished(*this, source);
}

void TblkCPI::Read(THexFileBuffer& r, bool readMaps) {
  const uint64_t cpiStart = r.Position();
  const uint32_t length = r.ReadLongWord();
  FLength = static_cast<int32_t>(length);
  if (length == 0) return;
  const uint64_t end = r.Position() + length;
  CPIType = r.ReadWord();
  // Map addresses count from behind the length (4 bytes) and the type (2 bytes).
  const uint64_t mapStart = cpiStart + 6;
  r.SkipBits(8);
  FNumberOfStreamPIDEntries = r.ReadByte();
  r.NeedBefore(end, FNumberOfStreamPIDEntries, 12);
  for (int i = 0; i < FNumberOfStreamPIDEntries; ++i) {
    TStreamPIDEntry* e = Add();
    e->StreamPID = r.ReadWord();
    const uint64_t bits = uint64_t{r.ReadWord()} << 32 | r.ReadLongWord();
    e->EPStreamType = static_cast<uint8_t>((bits >> 34) & 15);
    e->FNumberOfEPCoarseEntries = static_cast<uint16_t>(bits >> 18);
    e->FNumberOfEPFineEntries = static_cast<uint32_t>(bits & 0x3FFFF);
    e->FEPMapForOneStreamPIDStartAddress = r.ReadLongWord();
  }
  const uint64_t directoryEnd = r.Position();
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  for (int i = 0; i < Count(); ++i) {
    TStreamPIDEntry* e = Items(i);
    const uint64_t map = mapStart + e->FEPMapForOneStreamPIDStartAddress;
    // A map can't begin inside the directory that points to it.
    if (map < directoryEnd) RaiseHdTruncated();
    r.SetPosition(map);
    r.NeedBefore(end, 1, 4);
    e->FEPFineTableStartAddress = r.ReadLongWord();
    if (!readMaps) return;  // times and streams only: the first entry's fine table address is enough
    r.NeedBefore(end, e->FNumberOfEPCoarseEntries, 8);
    for (int c = 0; c < e->FNumberOfEPCoarseEntries; ++c) {
      const uint32_t word = r.ReadLongWord();
      const uint32_t spn = r.ReadLongWord();
      e->EPCoarseTableCollection.addInit(static_cast<int32_t>(word >> 14),
                                         static_cast<uint16_t>(word & 0x3FFF), spn);
    }
    const uint64_t fine = map + e->FEPFineTableStartAddress;
    if (fine < r.Position()) RaiseHdTruncated();  // the fine table inside the coarse one
    r.SetPosition(fine);
    r.NeedBefore(end, e->FNumberOfEPFineEntries, 4);
    for (uint32_t f = 0; f < e->FNumberOfEPFineEntries; ++f) {
      const uint32_t word = r.ReadLongWord();
      // From the top: 1 bit angle change, 3 bits end offset, 11 bits time, 17 bits packet number.
      e->EPFineTableCollection.addInit(static_cast<uint8_t>(word >> 31),
                                       static_cast<uint8_t>((word >> 28) & 7), word & 0x1FFFF,
                                       static_cast<uint16_t>((word >> 17) & 2047));
    }
    spans.emplace_back(map, r.Position());
    // Every coarse entry refers to a fine entry, in order.
    int32_t previous = 0;
    for (int c = 0; c < e->EPCoarseTableCollection.Count(); ++c) {
      const int32_t ref = e->EPCoarseTableCollection.Items(c).RefToEPFineID;
      if (ref < previous || static_cast<uint32_t>(ref) > e->FNumberOfEPFineEntries) RaiseHdTruncated();
      previous = ref;
    }
    // Has to follow the check above, as BuildEntryPoints uses the references as indexes without
    // testing them.
    e->BuildEntryPoints();
  }
  // Maps may be stored in any order; once sorted by start, an overlap shows between neighbours, as
  // with 100-200 and 180-260.
  std::sort(spans.begin(), spans.end());
  for (size_t i = 1; i < spans.size(); ++i)
    if (spans[i].first < spans[i - 1].second) RaiseHdTruncated();
}

// Leaves out the length field itself and counts the tables, so BuildTables must have run. One
// stream with 2 coarse and 10 fine entries takes 4 + 12 + 4 + 16 + 40 = 76 bytes.
uint32_t TblkCPI::CalcLength() const {
  if (Count() == 0) return 0;
  uint32_t length = 4 + 12 * static_cast<uint32_t>(Count());
  for (int i = 0; i < Count(); ++i)
    length += 4 + 8 * static_cast<uint32_t>(Items(i)->EPCoarseTableCollection.Count()) +
              4 * static_cast<uint32_t>(Items(i)->EPFineTableCollection.Count());
  return length;
}

void TblkCPI::Write(THexFileBuffer& w) {
  for (int i = 0; i < Count(); ++i) Items(i)->BuildTables();
  const uint32_t length = CalcLength();
  w.WriteLongWord(length);
  if (length == 0) return;
  // The same origin as in Read: the length is already written, and 2 more bytes pass the type.
  const uint32_t mapStart = w.WritePosition() + 2;
  w.WriteWord(CPIType);
  w.WriteByte(0);
  w.WriteByte(static_cast<uint8_t>(Count()));
  for (int i = 0; i < Count(); ++i) {
    TStreamPIDEntry* e = Items(i);
    w.WriteWord(e->StreamPID);
    // Stream type in bits 34-37, coarse count in 18-33, fine count in 0-17.
    const uint64_t bits = uint64_t{e->EPStreamType & 15u} << 34 |
                          uint64_t{e->FNumberOfEPCoarseEntries} << 18 | (e->FNumberOfEPFineEntries & 0x3FFFF);
    w.WriteWord(static_cast<uint16_t>(bits >> 32));
    w.WriteLongWord(static_cast<uint32_t>(bits));
    // The address is unknown until the maps before it are written, so its place is kept and
    // patched in the second loop.
    e->FEPMapOffset = static_cast<int32_t>(w.WritePlaceholder());
  }
  for (int i = 0; i < Count(); ++i) {
    TStreamPIDEntry* e = Items(i);
    const uint32_t map = w.WritePosition();
    e->FEPMapForOneStreamPIDStartAddress = map - mapStart;
    w.PatchLongWord(static_cast<uint32_t>(e->FEPMapOffset), e->FEPMapForOneStreamPIDStartAddress);
    e->FEPFineOffset = static_cast<int32_t>(w.WritePlaceholder());
    for (int c = 0; c < e->EPCoarseTableCollection.Count(); ++c) {
      const TEPCoarseTable& ce = e->EPCoarseTableCollection.Items(c);
      w.WriteLongWord(static_cast<uint32_t>(ce.RefToEPFineID) << 14 | (ce.PTSEPCoarse & 0x3FFFu));
      w.WriteLongWord(ce.SPNEPCoarse);
    }
    // Relative to this map, not to mapStart: with 2 coarse entries it is 4 + 2 * 8 = 20.
    e->FEPFineTableStartAddress = w.WritePosition() - map;
    w.PatchLongWord(static_cast<uint32_t>(e->FEPFineOffset), e->FEPFineTableStartAddress);
    for (int f = 0; f < e->EPFineTableCollection.Count(); ++f) {
      const TEPFineTable& fe = e->EPFineTableCollection.Items(f);
      w.WriteLongWord(uint32_t{fe.isAngleChangePoint & 1u} << 31 |
                      uint32_t{fe.IEndPositionOffset & 7u} << 28 | uint32_t{fe.PTSEPFine & 2047u} << 17 |
                      (fe.SPNEPFine & 0x1FFFF));
    }
  }
}

}  // namespace zel
