/*
 * Reads, measures and writes the CLEX block of a clip-information file: a fixed head, the ClipInfo
 * extension bytes, then an optional program info part and an optional maker-private part. Read
 * follows the two start addresses in the head and raises the truncated error when a part lies
 * where it may not. Write lays the parts out one after the other and fills in the addresses last.
 * Each CalcLength must count just the bytes its Write puts out, so a change to one layout has to
 * be made in Read, Write and CalcLength together.
 */
#include "bluray/clip_info_extension_data.h"

#include "bluray/hd_assign.h"
#include "bluray/hex_file_buffer.h"

namespace zel {

namespace {
constexpr uint8_t kCodingH264 = 27;
// 4 + 4 + 4 + 4 + 24 + 4 = 44 bytes, which is also the lowest address a part can have when the
// ClipInfo extension is empty.
constexpr uint32_t kClexHeader = 44;  // indicator, addresses, reserved bytes, ClipInfoExt length
}  // namespace

void TblkStreamCodingInfoExt::Assign(const TPersistent& source) {
  AssignPublished(*this, source);
}
void TProgramSequence::Assign(const TPersistent& source) {
  AssignPublished(*this, source);
}
void TblkClipInfoExt::Assign(const TPersistent& source) {
  AssignPublished(*this, source);
}
void TblkClipInfoExtensionData::Assign(const TPersistent& source) {
  AssignPublished(*this, source);
}

// Leaves out the four-byte length field itself, as that is the value Write stores there; the
// block's CalcLength adds those 4. One sequence with one H.264 stream gives 2 + 2 + 3 + 11 = 18.
uint32_t TblkProgramInfoExt::CalcLength() const {
  uint32_t length = 2;
  for (int i = 0; i < Count(); ++i) {
    length += 2;
    const auto& streams = Items(i)->StreamCodingInfoExts;
    // Three bytes for the PID and the length byte, then the stream's own body.
    for (int k = 0; k < streams.Count(); ++k) length += 3 + streams.Items(k)->CalcLength();
  }
  return length;
}

void TblkProgramInfoExt::Read(THexFileBuffer& r, uint64_t end) {
  r.NeedBefore(end, 1, 4);
  FLength = static_cast<int32_t>(r.ReadLongWord());
  // The cast back to unsigned matters: a stored length of 0xFFFFFFFF sits in FLength as -1 and
  // must count as 4294967295 here, not move the end backwards.
  const uint64_t blockEnd = r.Position() + static_cast<uint32_t>(FLength);
  if (blockEnd > end) RaiseHdTruncated();
  r.SkipBits(8);
  FNumberOfProgramSequences = r.ReadByte();
  // Two bytes is the least a sequence takes: its stream count and a reserved byte. The check runs
  // before items are created for the count found in the file.
  r.NeedBefore(blockEnd, FNumberOfProgramSequences, 2);
  for (int i = 0; i < FNumberOfProgramSequences; ++i) {
    TProgramSequence* ps = Add();
    ps->FNumberOfStreamCodingInfoExtInPS = r.ReadByte();
    r.SkipBits(8);
    // Three bytes is the least a stream takes, a PID and a length of 0.
    r.NeedBefore(blockEnd, ps->FNumberOfStreamCodingInfoExtInPS, 3);
    for (int k = 0; k < ps->FNumberOfStreamCodingInfoExtInPS; ++k) {
      TblkStreamCodingInfoExt* s = ps->StreamCodingInfoExts.Add();
      s->StreamPID = r.ReadWord();
      s->FLength = r.ReadByte();
      const uint64_t streamEnd = r.Position() + s->FLength;
      if (streamEnd > blockEnd) RaiseHdTruncated();
      // A zero length leaves no room even for the coding type, which then keeps its default 0.
      if (s->FLength == 0) continue;
      s->StreamCodingType = r.ReadByte();
      // An H.264 entry shorter than 11 bytes keeps only its coding type, and its detail fields
      // stay 0.
      if (s->StreamCodingType == kCodingH264 && s->FLength >= 11) {
        s->HorizontalSize = r.ReadByte();
        s->ProfileIDC = r.ReadByte();
        const uint8_t flags = r.ReadByte();
        s->ConstraintSet0Flag = flags >> 7 & 1;
        s->ConstraintSet1Flag = flags >> 6 & 1;
        s->ConstraintSet2Flag = flags >> 5 & 1;
        s->ConstraintSet3Flag = flags >> 4 & 1;
        s->LevelIDC = r.ReadByte();
      }
      // Jumps to the end given by the length byte, whatever was read. For an 11-byte H.264 entry
      // this passes the 6 reserved bytes; for other codings it passes everything after the type.
      r.SetPosition(streamEnd);
    }
  }
}

void TblkProgramInfoExt::Write(THexFileBuffer& w) const {
  w.WriteLongWord(CalcLength());
  w.WriteZeroBits(8);
  w.WriteByte(static_cast<uint8_t>(Count()));
  for (int i = 0; i < Count(); ++i) {
    const auto& streams = Items(i)->StreamCodingInfoExts;
    w.WriteByte(static_cast<uint8_t>(streams.Count()));
    w.WriteZeroBits(8);
    for (int k = 0; k < streams.Count(); ++k) {
      const TblkStreamCodingInfoExt* s = streams.Items(k);
      w.WriteWord(s->StreamPID);
      w.WriteByte(s->CalcLength());
      w.WriteByte(s->StreamCodingType);
      // Other codings end after the type byte, matching their CalcLength of 1.
      if (s->StreamCodingType != kCodingH264) continue;
      w.WriteByte(s->HorizontalSize);
      w.WriteByte(s->ProfileIDC);
      w.WriteByte(static_cast<uint8_t>((s->ConstraintSet0Flag & 1) << 7 | (s->ConstraintSet1Flag & 1) << 6 |
                                       (s->ConstraintSet2Flag & 1) << 5 | (s->ConstraintSet3Flag & 1) << 4));
      w.WriteByte(s->LevelIDC);
      // Type, size, profile, flags and level take 5 bytes; these 6 make up the 11 that CalcLength
      // promised.
      w.WriteZeroBits(6 * 8);
    }
  }
}

uint32_t TblkClipInfoExtensionData::CalcLength() const {
  uint32_t length = kClexHeader + static_cast<uint32_t>(blkClipInfoExt.Blob.Count());
  // The extra 4 in both parts is the length field in front. An 18-byte program info and 5 maker
  // bytes give 44 + 22 + 9 = 75 with an empty ClipInfo extension.
  if (blkProgramInfoExt.Count() > 0) length += 4 + blkProgramInfoExt.CalcLength();
  if (ClipInfoMakerPrivateData.FBlob.Count() > 0)
    length += 4 + static_cast<uint32_t>(ClipInfoMakerPrivateData.FBlob.Count());
  return length;
}

void TblkClipInfoExtensionData::Read(THexFileBuffer& r, uint64_t blockStart, uint64_t end) {
  r.SetPosition(blockStart);
  r.NeedBefore(end, 1, kClexHeader);
  ExtTypeIndicator = r.ReadText(4);
  r.SkipBits(32);
  FProgramInfoExtStartAddress = r.ReadLongWord();
  FMakersPrivateDataStartAddress = r.ReadLongWord();
  r.SkipBits(24 * 8);
  blkClipInfoExt.FLength = static_cast<int32_t>(r.ReadLongWord());
  r.NeedBefore(end, static_cast<uint32_t>(blkClipInfoExt.FLength), 1);
  r.ReadBytes(static_cast<uint32_t>(blkClipInfoExt.FLength), blkClipInfoExt.Blob);
  const uint64_t partsStart = r.Position();
  // The two parts lie after the fixed head and the ClipInfo extension bytes, inside the block.
  if (FProgramInfoExtStartAddress != 0) {
    // With 10 ClipInfo bytes the parts start at 54, so an address of 50 is refused and 54 is
    // accepted.
    if (blockStart + FProgramInfoExtStartAddress < partsStart) RaiseHdTruncated();
    r.SetPosition(blockStart + FProgramInfoExtStartAddress);
    blkProgramInfoExt.Read(r, end);
  }
  if (FMakersPrivateDataStartAddress != 0) {
    const uint64_t at = blockStart + FMakersPrivateDataStartAddress;
    // The reader still stands where the program info ended, so this test must come before the move
    // to the new address. Maker data may also lie ahead of the program info.
    if (at < partsStart || (FProgramInfoExtStartAddress != 0 &&
                            at > blockStart + FProgramInfoExtStartAddress && at < r.Position()))
      RaiseHdTruncated();
    r.SetPosition(at);
    r.NeedBefore(end, 1, 4);
    ClipInfoMakerPrivateData.FLength = r.ReadLongWord();
    r.NeedBefore(end, ClipInfoMakerPrivateData.FLength, 1);
    r.ReadBytes(ClipInfoMakerPrivateData.FLength, ClipInfoMakerPrivateData.FBlob);
  }
}

void TblkClipInfoExtensionData::Write(THexFileBuffer& w) {
  const uint32_t start = w.WritePosition();
  w.WriteFixedText(ExtTypeIndicator, 4);
  w.WriteZeroBits(32);
  // The addresses depend on the sizes of what follows, so two placeholders are written and their
  // positions kept for the patches at the end.
  FPIXSAOffset = static_cast<int32_t>(w.WritePlaceholder());
  FMPDSAOffset = static_cast<int32_t>(w.WritePlaceholder());
  w.WriteZeroBits(24 * 8);
  w.WriteLongWord(static_cast<uint32_t>(blkClipInfoExt.Blob.Count()));
  w.WriteBytes(blkClipInfoExt.Blob);
  // A part that is not written gets the address 0 ("none"), so the file never points at bytes
  // that are not there.
  FProgramInfoExtStartAddress = 0;
  if (blkProgramInfoExt.Count() > 0) {
    // Addresses count from the block start, not from the start of the buffer. With an empty
    // ClipInfo extension this is 44, and after 22 bytes of program info the maker data gets 66.
    FProgramInfoExtStartAddress = w.WritePosition() - start;
    blkProgramInfoExt.Write(w);
  }
  FMakersPrivateDataStartAddress = 0;
  if (ClipInfoMakerPrivateData.FBlob.Count() > 0) {
    FMakersPrivateDataStartAddress = w.WritePosition() - start;
    w.WriteLongWord(static_cast<uint32_t>(ClipInfoMakerPrivateData.FBlob.Count()));
    w.WriteBytes(ClipInfoMakerPrivateData.FBlob);
  }
  w.PatchLongWord(static_cast<uint32_t>(FPIXSAOffset), FProgramInfoExtStartAddress);
  w.PatchLongWord(static_cast<uint32_t>(FMPDSAOffset), FMakersPrivateDataStartAddress);
}

TblkClipInfoExtensionData* TClipInfoExtensionData::AddBlock() {
  // Entry and block are added together because BlockLength and WriteBlock find the block by index.
  ExtDataEntries().AddInit(kExtDataTypeOwn, kExtDataVersionOwn, 0, 0);
  return blkClipInfoExtensionData.Add();
}

void TClipInfoExtensionData::Clear() {
  TExtensionData::Clear();
  blkClipInfoExtensionData.Clear();
}

uint32_t TClipInfoExtensionData::BlockLength(int index) const {
  // An index with no block has length 0, and WriteBlock likewise writes nothing for it.
  return index < blkClipInfoExtensionData.Count() ? blkClipInfoExtensionData.Items(index)->CalcLength() : 0;
}

void TClipInfoExtensionData::WriteBlock(THexFileBuffer& w, int index) {
  if (index < blkClipInfoExtensionData.Count()) blkClipInfoExtensionData.Items(index)->Write(w);
}

}  // namespace zel
