/*
 * Moves marks between the stream and the collection as a length, a count and fixed 14-byte
 * records, with the same field order in Read and Write.
 */
#include "bluray/blk_play_list_mark_collection.h"

#include "bluray/hd_assign.h"

namespace zel {

void TPlayListMark::Assign(const TPersistent& source) {
  AssignPublished(*this, source);
}

void TblkPlayListMarkCollection::Read(THexFileBuffer& r) {
  Length = r.ReadLongWord();
  const uint64_t end = r.Position() + Length;
  NumberOfPlayListMarks = r.ReadWord();
  // A mark takes 1 + 1 + 2 + 4 + 2 + 4 = 14 bytes, and the count is checked before an item is
  // added.
  r.NeedBefore(end, NumberOfPlayListMarks, 14);
  for (int i = 0; i < NumberOfPlayListMarks; ++i) {
    TPlayListMark* m = Add();
    r.SkipBits(8);
    m->MarkType = r.ReadByte();
    m->RefToPlayItemId = r.ReadWord();
    m->MarkTimeStamp = r.ReadLongWord();
    m->EntryESPID = r.ReadWord();
    m->Duration = r.ReadLongWord();
  }
}

void TblkPlayListMarkCollection::Write(THexFileBuffer& w) const {
  // Three marks give 2 + 3 * 14 = 44, the length field itself not counted.
  w.WriteLongWord(CalcLength());
  w.WriteWord(static_cast<uint16_t>(Count()));
  for (int i = 0; i < Count(); ++i) {
    const TPlayListMark* m = Items(i);
    w.WriteZeroBits(8);
    w.WriteByte(m->MarkType);
    w.WriteWord(m->RefToPlayItemId);
    w.WriteLongWord(m->MarkTimeStamp);
    w.WriteWord(m->EntryESPID);
    w.WriteLongWord(m->Duration);
  }
}

}  // namespace zel
