/*
 * Reads and writes the clock sequences of a clip as an 8-byte header followed by 14-byte records,
 * one collection item per record. Write derives the length and count from the collection, not from
 * the values Read stored.
 */
#include "bluray/blk_sequence_info.h"

#include "bluray/hd_assign.h"

namespace zel {

void TSTCSequence::Assign(const TPersistent& source) {
  AssignPublished(*this, source);
}

void TblkSequenceInfo::Assign(const TPersistent& source) {
  TCollection::Assign(source);
  AssignPublished(*this, source);
}

void TblkSequenceInfo::Read(THexFileBuffer& r) {
  const uint32_t length = r.ReadLongWord();
  FLength = static_cast<int32_t>(length);
  // A zero length means no header follows, so the other fields keep their values.
  if (length == 0) return;
  const uint64_t end = r.Position() + length;
  r.SkipBits(8);
  FOne = r.ReadByte();
  SPN_ATC_Start = r.ReadLongWord();
  FNumberOfSTCSequences = r.ReadByte();
  Zero = r.ReadByte();
  // Each record is 2 + 4 + 4 + 4 = 14 bytes.
  r.NeedBefore(end, FNumberOfSTCSequences, 14);
  for (int i = 0; i < FNumberOfSTCSequences; ++i) {
    TSTCSequence* s = Add();
    s->PCR_PID = r.ReadWord();
    s->SPN_STC_Start = r.ReadLongWord();
    s->PresentationStartTime = r.ReadLongWord();
    s->PresentationEndTime = r.ReadLongWord();
  }
}

void TblkSequenceInfo::Write(THexFileBuffer& w) const {
  // Two sequences give 8 + 2 * 14 = 36, excluding this length field.
  w.WriteLongWord(CalcLength());
  w.WriteZeroBits(8);
  w.WriteByte(1);
  w.WriteLongWord(SPN_ATC_Start);
  w.WriteByte(static_cast<uint8_t>(Count()));
  w.WriteByte(Zero);
  for (int i = 0; i < Count(); ++i) {
    const TSTCSequence* s = Items(i);
    w.WriteWord(s->PCR_PID);
    w.WriteLongWord(s->SPN_STC_Start);
    w.WriteLongWord(s->PresentationStartTime);
    w.WriteLongWord(s->PresentationEndTime);
  }
}

}  // namespace zel
