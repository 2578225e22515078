/*
 * Converts the stream list of a clip between its stored form and a collection of streams, each
 * owning an attribute object whose class follows from its coding type. Read sets the coding type
 * first, which creates that object, and then fills it from a fixed 20-byte area. Write sends the
 * same layout back, with lengths worked out from the collection instead of the stored ones. Read's
 * answer and AllCodingTypesKnown both tell a caller whether the streams have a known layout.
 */
#include "bluray/blk_program_info.h"

#include "bluray/hd_assign.h"
#include "bluray/hex_file_buffer.h"
#include "bluray/stream_attribute_audio.h"
#include "bluray/stream_attribute_menu.h"
#include "bluray/stream_attribute_overlay_bitmap.h"
#include "bluray/stream_attribute_uk.h"
#include "bluray/stream_attribute_video.h"

namespace zel {

namespace {
constexpr uint32_t kAttributeBytes = 20;

// The 20 attribute bytes of a clip's stream, by the attribute class.
void ReadAttribute(THexFileBuffer& r, TStreamAttributeType& a) {
  // Fixed before a branch reads anything, so the skip at the bottom lands on the same place for
  // each class.
  const uint64_t end = r.Position() + kAttributeBytes;
  if (auto* v = dynamic_cast<TStreamAttributeVideo*>(&a)) {
    const uint8_t b1 = r.ReadByte(), b2 = r.ReadByte();
    v->VideoFormat = b1 >> 4;
    v->FrameRate = b1 & 15;
    v->AspectRatio = b2 >> 4;
    v->CCFlag = b2 & 15;
  } else if (auto* au = dynamic_cast<TStreamAttributeAudio*>(&a)) {
    const uint8_t b = r.ReadByte();
    au->AudioPresentationType = b >> 4;
    au->SamplingFrequency = b & 15;
    au->AudioLanguageCode = r.ReadText(3);
  } else if (auto* o = dynamic_cast<TStreamAttributeOverlayBitmap*>(&a)) {
    o->OBLanguageCode = r.ReadText(3);
  } else if (auto* m = dynamic_cast<TStreamAttributeMenu*>(&a)) {
    m->MBLanguageCode = r.ReadText(3);
  } else if (auto* uk = dynamic_cast<TStreamAttributeUK*>(&a)) {
    r.ReadBytes(kAttributeBytes, uk->Blob);
  }
  // Pads over what the branch left: video reads 2 bytes and skips 18, audio reads 4 and skips 16,
  // and the raw blob leaves nothing.
  r.SkipBits((end - r.Position()) * 8);
}

// Mirrors ReadAttribute field by field. TStreamAttributeUK has no branch, so its blob is not
// written and the area becomes 20 zero bytes.
void WriteAttribute(THexFileBuffer& w, const TStreamAttributeType& a) {
  const uint32_t start = w.WritePosition();
  if (const auto* v = dynamic_cast<const TStreamAttributeVideo*>(&a)) {
    // Each value is masked to 4 bits so that a larger one cannot spill into its neighbour: format
    // 6 with rate 1 gives 0x61.
    w.WriteByte(static_cast<uint8_t>((v->VideoFormat & 15) << 4 | (v->FrameRate & 15)));
    w.WriteByte(static_cast<uint8_t>((v->AspectRatio & 15) << 4 | (v->CCFlag & 15)));
  } else if (const auto* au = dynamic_cast<const TStreamAttributeAudio*>(&a)) {
    w.WriteByte(static_cast<uint8_t>((au->AudioPresentationType & 15) << 4 | (au->SamplingFrequency & 15)));
    w.WriteFixedText(au->AudioLanguageCode, 3);
  } else if (const auto* o = dynamic_cast<const TStreamAttributeOverlayBitmap*>(&a)) {
    w.WriteFixedText(o->OBLanguageCode, 3);
  } else if (const auto* m = dynamic_cast<const TStreamAttributeMenu*>(&a)) {
    w.WriteFixedText(m->MBLanguageCode, 3);
  }
  w.WriteZeroBits((kAttributeBytes - (w.WritePosition() - start)) * 8);
}
}  // namespace

// The previous attribute object is destroyed here, so pointers obtained earlier through
// FindStreamByPID become invalid.
void TblkStreamCodingInfo::SetCodingType(uint8_t codingType) {
  StreamCodingType = codingType;
  blkStreamCodingType = CreateStreamAttribute(codingType);
}

void TblkStreamCodingInfo::Assign(const TPersistent& source) {
  const auto* src = dynamic_cast<const TblkStreamCodingInfo*>(&source);
  if (!src) return TCollectionItem::Assign(source);
  // Must come before the attribute copy below, which needs a target object of the source's
  // attribute class. If the source has no attribute object, the fresh one stays as created.
  SetCodingType(src->StreamCodingType);
  StreamPID = src->StreamPID;
  FLength = src->FLength;
  if (src->blkStreamCodingType) blkStreamCodingType->Assign(*src->blkStreamCodingType);
}

// The search ends at the first matching PID, even if that stream has no attribute object, so
// nullptr can also mean a stream read with a zero length byte. The stream keeps ownership of the
// result.
TStreamAttributeType* TblkProgramInfo::FindStreamByPID(uint16_t iPID) const {
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->StreamPID == iPID) return Items(i)->blkStreamCodingType.get();
  return nullptr;
}

// An empty collection answers true.
bool TblkProgramInfo::AllCodingTypesKnown() const {
  for (int i = 0; i < Count(); ++i)
    if (StreamAttributeKindOf(Items(i)->StreamCodingType) == TStreamAttributeKind::sakUnknown) return false;
  return true;
}

void TblkProgramInfo::Assign(const TPersistent& source) {
  TCollection::Assign(source);
  AssignPublished(*this, source);
}

bool TblkProgramInfo::Read(THexFileBuffer& r) {
  const uint32_t length = r.ReadLongWord();
  FLength = static_cast<int32_t>(length);
  // An empty block ends at its length field and counts as fully known.
  if (length == 0) return true;
  const uint64_t end = r.Position() + length;
  FOne = r.ReadWord();
  SPNProgramSequebceStart = r.ReadLongWord();
  ProgramMapPID = r.ReadWord();
  FNumberOfStreamsInPS = r.ReadByte();
  r.SkipBits(8);
  // Each stream needs at least its PID and length byte.
  r.NeedBefore(end, FNumberOfStreamsInPS, 3);
  bool known = true;
  for (int i = 0; i < FNumberOfStreamsInPS; ++i) {
    TblkStreamCodingInfo* s = Add();
    s->StreamPID = r.ReadWord();
    s->FLength = r.ReadByte();
    if (s->FLength == 0) {  // no coding type: it cannot be written back either
      known = false;
      continue;
    }
    // Measured from just after the length byte. With a length of 25, the coding type and
    // attributes use 21 bytes and the last 4 are skipped below.
    const uint64_t entryEnd = r.Position() + s->FLength;
    r.NeedBefore(end, 1, 1 + kAttributeBytes);
    s->SetCodingType(r.ReadByte());
    if (StreamAttributeKindOf(s->StreamCodingType) == TStreamAttributeKind::sakUnknown) known = false;
    ReadAttribute(r, *s->blkStreamCodingType);
    // A longer entry (newer attribute layouts) is skipped to its end.
    if (entryEnd > r.Position()) {
      if (entryEnd > end) RaiseHdTruncated();
      r.SetPosition(entryEnd);
    }
  }
  return known;
}

void TblkProgramInfo::Write(THexFileBuffer& w) const {
  // The 10 header bytes plus 24 per stream (PID 2, length 1, coding type 1, attributes 20) give 58
  // for two streams. A change to the layout below has to be matched in CalcLength.
  w.WriteLongWord(CalcLength());
  w.WriteWord(1);
  w.WriteLongWord(SPNProgramSequebceStart);
  w.WriteWord(ProgramMapPID);
  w.WriteByte(static_cast<uint8_t>(Count()));
  w.WriteZeroBits(8);
  for (int i = 0; i < Count(); ++i) {
    const TblkStreamCodingInfo* s = Items(i);
    w.WriteWord(s->StreamPID);
    w.WriteByte(1 + kAttributeBytes);
    w.WriteByte(s->StreamCodingType);
    // A stream read with a zero length byte has no attribute object; zeros keep its entry at the
    // 24 bytes CalcLength counted.
    if (s->blkStreamCodingType)
      WriteAttribute(w, *s->blkStreamCodingType);
    else
      w.WriteZeroBits(kAttributeBytes * 8);
  }
}

}  // namespace zel
