/*
 * Reads and writes sub paths and their sub play items as length-prefixed records. Reading keeps
 * the lengths and item count it finds; writing derives them afresh from the items held. A record
 * whose length would pass the end handed in by its container raises the truncation error.
 */
#include "bluray/sub_path.h"

#include "bluray/hd_assign.h"
#include "bluray/hex_file_buffer.h"

namespace zel {

void TSubPlayItem::Read(THexFileBuffer& r, uint64_t end) {
  Length = r.ReadWord();
  const uint64_t itemEnd = r.Position() + Length;
  if (itemEnd > end) RaiseHdTruncated();
  // The fixed part takes 5 + 4 + 4 + 1 + 4 + 4 + 2 + 4 = 28 bytes after the length word.
  r.NeedBefore(itemEnd, 1, 28);
  ClipinformationFileName = r.ReadText(5);
  ClipCodecIdentifier = r.ReadText(4);
  const uint32_t flags = r.ReadLongWord();
  ConnectionCondition = (flags >> 1) & 15;
  IsMultiClipEntries = flags & 1;
  RefToSTCID = r.ReadByte();
  InTime = r.ReadLongWord();
  OutTime = r.ReadLongWord();
  SyncPlayItemId = r.ReadWord();
  SyncStartPTS = r.ReadLongWord();
  // Takes what the length covers past the fixed part: a Length of 40 leaves 12 raw bytes.
  r.ReadBytes(static_cast<int64_t>(itemEnd - r.Position()), MultiClipEntries);
}

void TSubPlayItem::Write(THexFileBuffer& w) const {
  w.WriteWord(static_cast<uint16_t>(CalcLength()));
  w.WriteFixedText(ClipinformationFileName, 5);
  w.WriteFixedText(ClipCodecIdentifier, 4);
  w.WriteLongWord(uint32_t{ConnectionCondition & 15u} << 1 | (IsMultiClipEntries & 1u));
  w.WriteByte(RefToSTCID);
  w.WriteLongWord(InTime);
  w.WriteLongWord(OutTime);
  w.WriteWord(SyncPlayItemId);
  w.WriteLongWord(SyncStartPTS);
  w.WriteBytes(MultiClipEntries);
}

uint32_t TSubPath::CalcLength() const {
  uint32_t length = 6;
  // An item's own length leaves out its 2-byte length word, hence the 2.
  for (int i = 0; i < SubPlayItems.Count(); ++i) length += SubPlayItems.Items(i)->CalcLength() + 2;
  return length;
}

void TSubPath::Read(THexFileBuffer& r, uint64_t end) {
  Length = r.ReadLongWord();
  const uint64_t pathEnd = r.Position() + Length;
  if (pathEnd > end) RaiseHdTruncated();
  r.NeedBefore(pathEnd, 1, 6);
  r.SkipBits(8);
  SubPathType = r.ReadByte();
  IsRepeatSubPath = r.ReadWord() & 1;
  r.SkipBits(8);
  NumberOfSubPlayItems = r.ReadByte();
  // 30 is the smallest item, 2 + 28 bytes.
  r.NeedBefore(pathEnd, NumberOfSubPlayItems, 30);
  for (int i = 0; i < NumberOfSubPlayItems; ++i) SubPlayItems.Add()->Read(r, pathEnd);
  // Skips bytes the items did not use.
  r.SetPosition(pathEnd);
}

void TSubPath::Write(THexFileBuffer& w) const {
  w.WriteLongWord(CalcLength());
  w.WriteZeroBits(8);
  w.WriteByte(SubPathType);
  w.WriteWord(IsRepeatSubPath & 1);
  w.WriteZeroBits(8);
  w.WriteByte(static_cast<uint8_t>(SubPlayItems.Count()));
  for (int i = 0; i < SubPlayItems.Count(); ++i) SubPlayItems.Items(i)->Write(w);
}

void TSubPath::Assign(const TPersistent& source) {
  AssignPublished(*this, source);
}

}  // namespace zel
