/*
 * Moves the block between the file buffer and the fields, in the same order both ways. IsCC5
 * decides whether the following-clip part is present, and CalcLength must agree with what Write
 * emits.
 */
#include "bluray/blk_clip_info.h"

#include "bluray/hd_assign.h"
#include "bluray/hex_file_buffer.h"

namespace zel {

void TTSTypeInfoBlock::Assign(const TPersistent& source) {
  AssignPublished(*this, source);
}

void TblkClipInfo::Assign(const TPersistent& source) {
  AssignPublished(*this, source);
}

void TblkClipInfo::Read(THexFileBuffer& r) {
  const uint32_t length = r.ReadLongWord();
  FLength = static_cast<int32_t>(length);
  if (length == 0) return;
  // Counted from after the length field, which the length does not include.
  const uint64_t end = r.Position() + length;
  r.SkipBits(16);
  ClipstreamType = r.ReadByte();
  ApplicationType = r.ReadByte();
  IsCC5 = r.ReadLongWord() & 1;
  TSRecordingRate = r.ReadLongWord();
  NumberOfSourcePackets = r.ReadLongWord();
  r.SkipBits(128 * 8);
  // A zero length means that the type info is absent, and its fields keep their earlier values.
  TSTypeInfoBlock.FLength = r.ReadWord();
  if (TSTypeInfoBlock.FLength != 0) {
    TSTypeInfoBlock.ValidityFlag = r.ReadByte();
    TSTypeInfoBlock.Formatidentifier = r.ReadText(4);
    TSTypeInfoBlock.NetworkInformation = r.ReadText(9);
    TSTypeInfoBlock.FStreamForName = r.ReadText(16);
  }
  if (IsCC5 == 1) {
    r.SkipBits(8);
    FollowingClipStreamType = r.ReadByte();
    r.SkipBits(32);
    FollowingClipInformationFileName = r.ReadText(5);
    FollowingClipCodecIdentifier = r.ReadText(4);
    r.SkipBits(8);
  }
  // Checked once the fields are read: a stored length too short for them raises an error. Spare
  // bytes are not skipped, so the position stays behind the last field.
  if (r.Position() > end) RaiseHdTruncated();
}

void TblkClipInfo::Write(THexFileBuffer& w) const {
  w.WriteLongWord(CalcLength());
  w.WriteZeroBits(16);
  w.WriteByte(ClipstreamType);
  w.WriteByte(ApplicationType);
  w.WriteLongWord(IsCC5 & 1);
  w.WriteLongWord(TSRecordingRate);
  w.WriteLongWord(NumberOfSourcePackets);
  w.WriteZeroBits(128 * 8);
  // 1 + 4 + 9 + 16 bytes. With this part the block comes to the 176 bytes of CalcLength; the part
  // below adds 16.
  w.WriteWord(30);
  w.WriteByte(TSTypeInfoBlock.ValidityFlag);
  w.WriteFixedText(TSTypeInfoBlock.Formatidentifier, 4);
  w.WriteFixedText(TSTypeInfoBlock.NetworkInformation, 9);
  w.WriteFixedText(TSTypeInfoBlock.FStreamForName, 16);
  if (IsCC5 == 1) {
    w.WriteZeroBits(8);
    w.WriteByte(FollowingClipStreamType);
    w.WriteZeroBits(32);
    w.WriteFixedText(FollowingClipInformationFileName, 5);
    w.WriteFixedText(FollowingClipCodecIdentifier, 4);
    w.WriteZeroBits(8);
  }
}

}  // namespace zel
