/*
 * Reads and writes a play item's stream table: a length, seven one-byte counts and then the
 * entries, group by group. Read passes each group through ReadEntries, which drops entries it
 * cannot use and renumbers the rest, so a collection may end up smaller than its stored count.
 * CalcLength and Write work from the collections, so the sizes they produce fit the entries that
 * were kept.
 */
#include "bluray/blk_stn_table.h"

#include "bluray/hd_assign.h"
#include "bluray/hex_file_buffer.h"

namespace zel {

namespace {
// Reads count entries into the collection. The primary loops stop once the table's end is
// passed; every entry is read in full, so a dropped one leaves the next aligned.
void ReadEntries(THexFileBuffer& r, uint64_t end, THDStreamInfoPairCollection& c, int count, bool stopAtEnd) {
  for (int i = 0; i < count; ++i) {
    // Reaching the end is not an error for these groups; the remaining count is ignored.
    if (stopAtEnd && r.Position() >= end) break;
    TStreamInfoPair* pair = c.Add();
    // The item is added before it is read, so a rejected one has to be taken out again.
    if (!pair->Read(r, end)) c.Delete(pair->Index());
  }
  // Numbering waits until the drops are done, so IDs have no gaps: if the second of three entries
  // is dropped, the others get 0 and 1.
  for (int i = 0; i < c.Count(); ++i) c.Items(i)->StreamID = static_cast<uint16_t>(i);
}

uint32_t LengthOf(const THDStreamInfoPairCollection& c) {
  uint32_t n = 0;
  for (int i = 0; i < c.Count(); ++i) n += c.Items(i)->CalcLength();
  return n;
}

void WriteEntries(THexFileBuffer& w, const THDStreamInfoPairCollection& c) {
  for (int i = 0; i < c.Count(); ++i) c.Items(i)->Write(w);
}
}  // namespace

uint32_t TblkSTNTable::CalcLength() const {
  // The 14 is 2 reserved bytes, 7 counts and 5 reserved bytes; the length field is not included.
  return 14 + LengthOf(PrimaryVideoStreamEntries) + LengthOf(PrimaryAudioStreamEntries) +
         LengthOf(PGStreamEntries) + LengthOf(PiPPGTextSTStreamEntry) + LengthOf(IGStreamEntries) +
         LengthOf(SecondaryAudioStreamEntry) + LengthOf(SecondaryVideoStreamEntry);
}

void TblkSTNTable::Read(THexFileBuffer& r, uint64_t end) {
  Length = r.ReadWord();
  const uint64_t tableEnd = r.Position() + Length;
  if (tableEnd > end) RaiseHdTruncated();
  r.SkipBits(16);
  NumberOfPrimaryVideoStreamEntries = r.ReadByte();
  NumberOfPrimaryAudioStreamEntries = r.ReadByte();
  NumberOfPGTextSTStreamEntries = r.ReadByte();
  NumberOfIGStreamEntries = r.ReadByte();
  NumberOfSecondaryAudioStreamEntries = r.ReadByte();
  NumberOfSecondaryVideoStreamEntries = r.ReadByte();
  // This count is stored last, although its entries come fourth, right after the PG entries.
  NumberOfPiPPGTextSTStreamEntriesPuls = r.ReadByte();
  r.SkipBits(40);
  ReadEntries(r, tableEnd, PrimaryVideoStreamEntries, NumberOfPrimaryVideoStreamEntries, true);
  ReadEntries(r, tableEnd, PrimaryAudioStreamEntries, NumberOfPrimaryAudioStreamEntries, true);
  ReadEntries(r, tableEnd, PGStreamEntries, NumberOfPGTextSTStreamEntries, true);
  ReadEntries(r, tableEnd, PiPPGTextSTStreamEntry, NumberOfPiPPGTextSTStreamEntriesPuls, true);
  ReadEntries(r, tableEnd, IGStreamEntries, NumberOfIGStreamEntries, true);
  ReadEntries(r, tableEnd, SecondaryAudioStreamEntry, NumberOfSecondaryAudioStreamEntries, false);
  ReadEntries(r, tableEnd, SecondaryVideoStreamEntry, NumberOfSecondaryVideoStreamEntries, false);
  // Whatever the loops consumed, the caller continues exactly at the end the length field gave.
  r.SetPosition(tableEnd);
}

void TblkSTNTable::Write(THexFileBuffer& w) const {
  w.WriteWord(static_cast<uint16_t>(CalcLength()));
  w.WriteZeroBits(16);
  // The order follows the count bytes, not the entries, so the picture-in-picture collection is
  // last here. The casts give the list one pointer type, as the secondary collections have classes
  // of their own.
  for (const THDStreamInfoPairCollection* c :
       {&PrimaryVideoStreamEntries, &PrimaryAudioStreamEntries, &PGStreamEntries,
        static_cast<const THDStreamInfoPairCollection*>(&IGStreamEntries),
        static_cast<const THDStreamInfoPairCollection*>(&SecondaryAudioStreamEntry),
        static_cast<const THDStreamInfoPairCollection*>(&SecondaryVideoStreamEntry), &PiPPGTextSTStreamEntry})
    w.WriteByte(static_cast<uint8_t>(c->Count()));
  w.WriteZeroBits(40);
  // Entry order must match the ReadEntries calls in Read, since the entries are told apart by
  // position and count.
  WriteEntries(w, PrimaryVideoStreamEntries);
  WriteEntries(w, PrimaryAudioStreamEntries);
  WriteEntries(w, PGStreamEntries);
  WriteEntries(w, PiPPGTextSTStreamEntry);
  WriteEntries(w, IGStreamEntries);
  WriteEntries(w, SecondaryAudioStreamEntry);
  WriteEntries(w, SecondaryVideoStreamEntry);
}

void TblkSTNTable::Assign(const TPersistent& source) {
  AssignPublished(*this, source);
}

}  // namespace zel
