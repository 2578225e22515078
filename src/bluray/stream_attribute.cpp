/*
 * Converts a stream's coding type and attributes between the six-byte file form and an object
 * whose class depends on the coding type. SetCodingType picks that object, and both Read and
 * Assign call it before they fill any field. Read and Write then find the layout by casting to the
 * concrete class, so a new attribute class needs a branch in each of them.
 */
#include "bluray/stream_attribute.h"

#include "bluray/hex_file_buffer.h"
#include "bluray/stream_attribute_audio.h"
#include "bluray/stream_attribute_menu.h"
#include "bluray/stream_attribute_overlay_bitmap.h"
#include "bluray/stream_attribute_video.h"

namespace zel {

// Replaces the attribute object even when the type is unchanged, so earlier field values are lost.
// The check for unknown types comes first because CreateStreamAttribute would return a raw-bytes
// object for them, whereas here they must give null, which Read reports as false.
void TStreamAttribute::SetCodingType(uint8_t codingType) {
  StreamCodingType = codingType;
  if (StreamAttributeKindOf(codingType) == TStreamAttributeKind::sakUnknown)
    StreamAttributeDefinition.reset();
  else
    StreamAttributeDefinition = CreateStreamAttribute(codingType);
}

bool TStreamAttribute::Read(THexFileBuffer& r, uint64_t end) {
  Length = r.ReadByte();
  // The length counts the bytes after itself: a length byte of 5 at position 100 gives 106 as the
  // end.
  const uint64_t after = r.Position() + Length;
  if (after > end) RaiseHdTruncated();
  // With no bytes in the block there is not even a coding type to read, so the attribute object is
  // dropped.
  if (Length == 0) {
    StreamAttributeDefinition.reset();
    return false;
  }
  SetCodingType(r.ReadByte());
  TStreamAttributeType* a = StreamAttributeDefinition.get();
  if (auto* v = dynamic_cast<TStreamAttributeVideo*>(a)) {
    const uint8_t b1 = r.ReadByte(), b2 = r.ReadByte();
    // Two codes share each byte: 0x61 gives format 6 and frame rate 1, and 0x32 gives aspect ratio
    // 3 and CCFlag 1. The lowest bit of the second byte is ignored.
    v->VideoFormat = b1 >> 4;
    v->FrameRate = b1 & 15;
    v->AspectRatio = b2 >> 4;
    v->CCFlag = (b2 >> 1) & 7;
  } else if (auto* au = dynamic_cast<TStreamAttributeAudio*>(a)) {
    const uint8_t b = r.ReadByte();
    au->AudioPresentationType = b >> 4;
    au->SamplingFrequency = b & 15;
    au->AudioLanguageCode = r.ReadText(3);
  } else if (auto* o = dynamic_cast<TStreamAttributeOverlayBitmap*>(a)) {
    o->OBLanguageCode = r.ReadText(3);
  } else if (auto* m = dynamic_cast<TStreamAttributeMenu*>(a)) {
    m->MBLanguageCode = r.ReadText(3);
  }
  // Catches a length too small for the layout, such as 2 for audio, which takes five bytes with
  // its coding type. Surplus bytes in a longer block are skipped by the jump that follows.
  if (r.Position() > after) RaiseHdTruncated();
  r.SetPosition(after);
  return a != nullptr;
}

void TStreamAttribute::Write(THexFileBuffer& w) const {
  const uint32_t start = w.WritePosition();
  w.WriteByte(5);
  w.WriteByte(StreamCodingType);
  const TStreamAttributeType* a = StreamAttributeDefinition.get();
  if (auto* v = dynamic_cast<const TStreamAttributeVideo*>(a)) {
    w.WriteByte(static_cast<uint8_t>((v->VideoFormat & 15) << 4 | (v->FrameRate & 15)));
    w.WriteByte(static_cast<uint8_t>((v->AspectRatio & 15) << 4 | (v->CCFlag & 7) << 1));
  } else if (auto* au = dynamic_cast<const TStreamAttributeAudio*>(a)) {
    w.WriteByte(static_cast<uint8_t>((au->AudioPresentationType & 15) << 4 | (au->SamplingFrequency & 15)));
    w.WriteFixedText(au->AudioLanguageCode, 3);
  } else if (auto* o = dynamic_cast<const TStreamAttributeOverlayBitmap*>(a)) {
    w.WriteFixedText(o->OBLanguageCode, 3);
  } else if (auto* m = dynamic_cast<const TStreamAttributeMenu*>(a)) {
    w.WriteFixedText(m->MBLanguageCode, 3);
  }
  // Pads to six bytes in total, to agree with the length of 5 written first: video has used 4
  // bytes and gets 16 zero bits, a language-only stream gets 8, audio gets none and an unknown
  // type gets 32.
  w.WriteZeroBits((6 - (w.WritePosition() - start)) * 8);
}

void TStreamAttribute::Assign(const TPersistent& source) {
  const auto* src = dynamic_cast<const TStreamAttribute*>(&source);
  if (!src) return TPersistent::Assign(source);
  // Must precede the copy of the attributes: it creates an object of the source's class, and
  // TStreamAttributeType::Assign raises when the classes differ.
  SetCodingType(src->StreamCodingType);
  Length = src->Length;
  if (StreamAttributeDefinition && src->StreamAttributeDefinition)
    StreamAttributeDefinition->Assign(*src->StreamAttributeDefinition);
}

}  // namespace zel
