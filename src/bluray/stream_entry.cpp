/*
 * Reads, writes and copies the ten-byte record that says where a stream comes from. The type byte
 * decides which definition class exists, and SetType is the step that keeps the two in line, so
 * Read and Assign go through it before touching any field. Read and Write list the fields of each
 * type in the same order and must be changed together.
 */
#include "bluray/stream_entry.h"

#include "bluray/hd_assign.h"
#include "bluray/hex_file_buffer.h"

namespace zel {

void TStreamEntryDefinition::Assign(const TPersistent& source) {
  AssignPublished(*this, source);
}

// Discards the old definition even for an unchanged type, so field values have to be set
// afterwards. An unknown type is still remembered in seType, with a null definition.
void TStreamEntry::SetType(uint8_t type) {
  seType = type;
  switch (type) {
    case 1:
      StreamEntryDefinition = std::make_unique<TStreamEntryTypeOne>();
      break;
    case 2:
      StreamEntryDefinition = std::make_unique<TStreamEntryTypeTwo>();
      break;
    case 3:
      StreamEntryDefinition = std::make_unique<TStreamEntryTypeThree>();
      break;
    default:
      StreamEntryDefinition.reset();
  }
}

bool TStreamEntry::Read(THexFileBuffer& r, uint64_t end) {
  Length = r.ReadByte();
  const uint64_t after = r.Position() + Length;
  // Checked before the type is used, so a record that claims to run beyond its container is
  // refused early.
  if (after > end) RaiseHdTruncated();
  SetType(r.ReadByte());
  if (auto* one = dynamic_cast<TStreamEntryTypeOne*>(StreamEntryDefinition.get())) {
    one->RefToStreamPIDOfMainClip = r.ReadWord();
  } else if (auto* two = dynamic_cast<TStreamEntryTypeTwo*>(StreamEntryDefinition.get())) {
    two->RefToSubPathId = r.ReadByte();
    two->RefToSubClipEntryId = r.ReadByte();
    two->RefToStreamPIDOfSubClip = r.ReadWord();
  } else if (auto* three = dynamic_cast<TStreamEntryTypeThree*>(StreamEntryDefinition.get())) {
    three->RefToSubPathId = r.ReadByte();
    three->RefToStreamPIDOfMainClip = r.ReadWord();
  }
  // Also rejects a length of 0, since the type byte has been consumed by then. Type 2 needs a
  // length of at least 5: the type, two ids and a two-byte PID.
  if (r.Position() > after) RaiseHdTruncated();
  r.SetPosition(after);
  // An unknown type is reported only after the position has moved on, so the caller can continue
  // with the next record.
  return StreamEntryDefinition != nullptr;
}

void TStreamEntry::Write(THexFileBuffer& w) const {
  const uint32_t start = w.WritePosition();
  w.WriteByte(9);
  w.WriteByte(seType);
  if (auto* one = dynamic_cast<const TStreamEntryTypeOne*>(StreamEntryDefinition.get())) {
    w.WriteWord(one->RefToStreamPIDOfMainClip);
  } else if (auto* two = dynamic_cast<const TStreamEntryTypeTwo*>(StreamEntryDefinition.get())) {
    w.WriteByte(two->RefToSubPathId);
    w.WriteByte(two->RefToSubClipEntryId);
    w.WriteWord(two->RefToStreamPIDOfSubClip);
  } else if (auto* three = dynamic_cast<const TStreamEntryTypeThree*>(StreamEntryDefinition.get())) {
    w.WriteByte(three->RefToSubPathId);
    w.WriteWord(three->RefToStreamPIDOfMainClip);
  }
  // Fills up to ten bytes, as the length of 9 promises: type 1 has used 4 bytes and gets 48 zero
  // bits, type 2 gets 32, type 3 gets 40 and an unknown type gets 64.
  w.WriteZeroBits((10 - (w.WritePosition() - start)) * 8);
}

void TStreamEntry::Assign(const TPersistent& source) {
  const auto* src = dynamic_cast<const TStreamEntry*>(&source);
  if (!src) return TPersistent::Assign(source);
  // Gives this entry a definition of the source's class first, so that the copy below works on
  // matching fields.
  SetType(src->seType);
  Length = src->Length;
  if (StreamEntryDefinition && src->StreamEntryDefinition)
    StreamEntryDefinition->Assign(*src->StreamEntryDefinition);
}

}  // namespace zel
