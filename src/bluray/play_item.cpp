/*
 * Copies play items and converts them to and from their binary form in a playlist. Read turns the
 * stored length into an end position that bounds the parts that follow, while Write stores what
 * CalcLength computes, so a change of layout must be made in all three. Write decides on the angle
 * block and its count from the angles actually held, not from the IsMultiAngle and NumberOfAngles
 * values read earlier.
 */
#include "bluray/play_item.h"

#include "bluray/hd_assign.h"
#include "bluray/hex_file_buffer.h"

namespace zel {

void TPlayItemBase::Assign(const TPersistent& source) {
  if (dynamic_cast<const TPlayItemBase*>(&source)) {
    AssignPublished(*this, source);
    return;
  }
  // Another kind of play item (the title model's) knows how to write itself into this one.
  TPersistent::Assign(source);
}

void THDAngle::Assign(const TPersistent& source) {
  AssignPublished(*this, source);
}

THDAngle* THDAngleCollection::AddAngle(const std::string& vClipName, const std::string& vClipCodec,
                                       uint8_t vRef) {
  auto* a = static_cast<THDAngle*>(Add());
  a->ClipinformationFileName = vClipName;
  a->ClipCodecIdentifier = vClipCodec;
  a->RefToSTCID = vRef;
  return a;
}

void THDAngleCollection::Assign(const TPersistent& source) {
  TCollection::Assign(source);
  AssignPublished(*this, source);
}

// The angle block is 2 bytes for count and flags plus 10 for each further angle (5 name, 4 codec,
// 1 time-base reference), so three further angles add 32.
uint32_t TPlayItem::CalcLength(bool keepAngles) const {
  uint32_t length = 34 + blkSTNTable.CalcLength();
  if (keepAngles && AngleCollection.Count() > 0)
    length += 2 + 10 * static_cast<uint32_t>(AngleCollection.Count());
  return length;
}

void TPlayItem::Read(THexFileBuffer& r, uint64_t end) {
  Length = r.ReadWord();
  // The length counts from just after its own field, so the position must be taken after ReadWord.
  const uint64_t itemEnd = r.Position() + Length;
  if (itemEnd > end) RaiseHdTruncated();
  r.NeedBefore(itemEnd, 1, 32);
  ClipinformationFileName = r.ReadText(5);
  ClipCodecIdentifier = r.ReadText(4);
  // Bit 4 is the multi-angle flag and bits 3-0 the connection condition: 0x0015 means multi-angle
  // with condition 5.
  const uint16_t flags = r.ReadWord();
  IsMultiAngle = (flags >> 4) & 1;
  ConnectionCondition = flags & 15;
  RefToSTCID = r.ReadByte();
  InTime = r.ReadLongWord();
  OutTime = r.ReadLongWord();
  blkUOMaskTable.Read(r);
  PlayItemRandomAccesFlag = r.ReadByte();
  StillMode = r.ReadByte();
  StillTime = r.ReadWord();
  if (IsMultiAngle) {
    r.NeedBefore(itemEnd, 1, 2);
    AngleCollection.NumberOfAngles = r.ReadByte();
    const uint8_t angleFlags = r.ReadByte();
    AngleCollection.isDifferentAudios = (angleFlags >> 1) & 1;
    AngleCollection.isSeamlessAngleChange = angleFlags & 1;
    // The stored count includes the play item itself, so 3 means two entries follow. A count of 0
    // is treated as none, since -1 would become a huge number in the unsigned check below.
    const int more = AngleCollection.NumberOfAngles > 0 ? AngleCollection.NumberOfAngles - 1 : 0;
    r.NeedBefore(itemEnd, static_cast<uint64_t>(more), 10);
    for (int i = 0; i < more; ++i) {
      // Name and codec are read in separate statements because C++ does not fix the order in which
      // call arguments are evaluated.
      const std::string name = r.ReadText(5);
      const std::string codec = r.ReadText(4);
      AngleCollection.AddAngle(name, codec, r.ReadByte());
    }
  }
  blkSTNTable.Read(r, itemEnd);
  // Bytes after the table belong to the item: the next one starts at its length.
  r.SetPosition(itemEnd);
}

void TPlayItem::Write(THexFileBuffer& w, bool keepAngles) const {
  const bool angles = keepAngles && AngleCollection.Count() > 0;
  w.WriteWord(static_cast<uint16_t>(CalcLength(keepAngles)));
  w.WriteFixedText(ClipinformationFileName, 5);
  w.WriteFixedText(ClipCodecIdentifier, 4);
  // Bit 4 follows the same decision as the angle block below, so a reader looks for the block
  // exactly when it is there.
  w.WriteWord(static_cast<uint16_t>((angles ? 1 : 0) << 4 | (ConnectionCondition & 15)));
  w.WriteByte(RefToSTCID);
  w.WriteLongWord(InTime);
  w.WriteLongWord(OutTime);
  blkUOMaskTable.Write(w);
  w.WriteByte(PlayItemRandomAccesFlag);
  w.WriteByte(StillMode);
  w.WriteWord(StillTime);
  if (angles) {
    // Adds one for the play item's own angle, the reverse of the subtraction in Read.
    w.WriteByte(static_cast<uint8_t>(AngleCollection.Count() + 1));
    w.WriteByte(static_cast<uint8_t>((AngleCollection.isDifferentAudios & 1) << 1 |
                                     (AngleCollection.isSeamlessAngleChange & 1)));
    for (int i = 0; i < AngleCollection.Count(); ++i) {
      const THDAngle* a = AngleCollection.Items(i);
      w.WriteFixedText(a->ClipinformationFileName, 5);
      w.WriteFixedText(a->ClipCodecIdentifier, 4);
      w.WriteByte(a->RefToSTCID);
    }
  }
  blkSTNTable.Write(w);
}

}  // namespace zel
