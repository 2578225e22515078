/*
 * Reads and writes the extension block of a playlist: a header, a meta block and up to two
 * length-prefixed byte parts, found through header addresses counted from the start of the block.
 * Read follows those addresses after the meta block; Write reserves the two address fields and
 * fills them in once the positions are known. CalcLength must add up exactly what Write puts out.
 * The last class ties such blocks to the entries of the general extension data, adding an entry
 * and a block together.
 */
#include "bluray/play_list_extension_data.h"

#include "bluray/binary_number.h"
#include "bluray/hd_assign.h"
#include "bluray/hex_file_buffer.h"

namespace zel {

namespace {
// 4 bytes of type, 4 skipped, two 4-byte addresses and 24 skipped make 40.
constexpr uint32_t kPlexHeader = 40;
constexpr uint32_t kNameArea = 255;

// Reads a 32-bit count and that many bytes. The count is checked against the end before any of the
// bytes are read.
void ReadSized(THexFileBuffer& r, uint64_t end, THDByteCollection& bytes) {
  r.NeedBefore(end, 1, 4);
  const uint32_t n = r.ReadLongWord();
  r.NeedBefore(end, n, 1);
  r.ReadBytes(n, bytes);
}
}  // namespace

void TblkTimeZone::Assign(const TPersistent& source) {
  AssignPublished(*this, source);
}
void TblkPlayListMetaAddData::Assign(const TPersistent& source) {
  AssignPublished(*this, source);
}
void TblkPlayListMeta::Assign(const TPersistent& source) {
  AssignPublished(*this, source);
}
void TblkPlayListExtensionData::Assign(const TPersistent& source) {
  AssignPublished(*this, source);
}

void TblkPlayListMeta::Read(THexFileBuffer& r, uint64_t end) {
  r.NeedBefore(end, 1, 4);
  Length = r.ReadLongWord();
  const uint64_t metaEnd = r.Position() + Length;
  if (metaEnd > end) RaiseHdTruncated();
  // 276 is the fixed part: 21 bytes from MakerID through PlayListNameLength, then the 255-byte
  // name area.
  r.NeedBefore(metaEnd, 1, 276);
  MakerID = r.ReadWord();
  MakerModelCode = r.ReadWord();
  r.SkipBits(32);
  RefToMenuThumbnailIndex = r.ReadWord();
  TBinaryNumber zone;
  zone.SetNumber(0, 7, r.ReadByte());
  blkTimeZone.DayLightSavingTimeFlag = zone.GetBinArrayBit(1);
  blkTimeZone.TimeZoneSign = zone.GetBinArrayBit(2);
  blkTimeZone.TimeZoneValue = static_cast<uint8_t>(zone.GetNumber(3, 6));
  blkTimeZone.HalfHourFlag = zone.GetBinArrayBit(7);
  r.ReadBytes(7, RecordTimeAndDate);
  r.SkipBits(8);
  PlayListCharacterSet = r.ReadByte();
  PlayListNameLength = r.ReadByte();
  PlayListName = r.ReadText(PlayListNameLength);
  // The name area has a fixed size whatever the name's length, so the rest must be skipped to
  // reach the added data: a 10-byte name leaves 245 bytes. A one-byte length cannot exceed 255, so
  // the subtraction never wraps.
  r.SkipBits((kNameArea - PlayListNameLength) * 8);
  ReadSized(r, metaEnd, blkPlayListMetaAddData.Blob);
  blkPlayListMetaAddData.Length2 = static_cast<uint32_t>(blkPlayListMetaAddData.Blob.Count());
}

void TblkPlayListMeta::Write(THexFileBuffer& w) const {
  w.WriteLongWord(CalcLength());
  w.WriteWord(MakerID);
  w.WriteWord(MakerModelCode);
  w.WriteZeroBits(32);
  w.WriteWord(RefToMenuThumbnailIndex);
  // Index n in Read is bit 7 - n here, so indices 1, 2, 3-6 and 7 become bits 6, 5, 4-1 and 0.
  // Sign 1, value 9 and half hour 1 give 0x33.
  w.WriteByte(static_cast<uint8_t>((blkTimeZone.DayLightSavingTimeFlag & 1) << 6 |
                                   (blkTimeZone.TimeZoneSign & 1) << 5 |
                                   (blkTimeZone.TimeZoneValue & 15) << 1 | (blkTimeZone.HalfHourFlag & 1)));
  // The date field always takes 7 bytes: a shorter date, even an empty one, is filled with zeros
  // and a longer one cut.
  std::vector<uint8_t> date = RecordTimeAndDate.Bytes();
  date.resize(7, 0);
  w.WriteRaw(date);
  w.WriteZeroBits(8);
  w.WriteByte(PlayListCharacterSet);
  // Cut to 255 bytes so that the size fits both the length byte and the name area.
  const std::string name = PlayListName.substr(0, kNameArea);
  w.WriteByte(static_cast<uint8_t>(name.size()));
  w.WriteFixedText(name, kNameArea);
  w.WriteLongWord(static_cast<uint32_t>(blkPlayListMetaAddData.Blob.Count()));
  w.WriteBytes(blkPlayListMetaAddData.Blob);
}

uint32_t TblkPlayListExtensionData::CalcLength() const {
  // The extra 4 is the meta block's own length field, which its CalcLength leaves out. Each part
  // below likewise costs 4 bytes plus its data, and an empty part costs nothing because Write
  // omits it.
  uint32_t length = kPlexHeader + 4 + blkPlayListMeta.CalcLength();
  if (blkPlayListMarkExt.Count() > 0) length += 4 + static_cast<uint32_t>(blkPlayListMarkExt.Count());
  if (blkAuxMakersPrivateData.Count() > 0)
    length += 4 + static_cast<uint32_t>(blkAuxMakersPrivateData.Count());
  return length;
}

void TblkPlayListExtensionData::Read(THexFileBuffer& r, uint64_t blockStart, uint64_t end) {
  r.SetPosition(blockStart);
  r.NeedBefore(end, 1, kPlexHeader);
  ExtTypeIndicator = r.ReadText(4);
  r.SkipBits(32);
  PlayListMarkExtStartAddress = r.ReadLongWord();
  MakersPrivateDataStartAddress = r.ReadLongWord();
  r.SkipBits(24 * 8);
  blkPlayListMeta.Read(r, end);
  // The two parts lie after the meta block, each inside the extension.
  const uint64_t metaEnd = r.Position();
  for (auto [address, bytes] : {std::pair{PlayListMarkExtStartAddress, &blkPlayListMarkExt},
                                std::pair{MakersPrivateDataStartAddress, &blkAuxMakersPrivateData}}) {
    // Address 0 marks an absent part; its collection is left as it was.
    if (address == 0) continue;
    // An address may not point back into the header or the meta block. The sum is made in 64 bits,
    // so a large address cannot wrap round to pass this test.
    if (blockStart + address < metaEnd) RaiseHdTruncated();
    r.SetPosition(blockStart + address);
    ReadSized(r, end, *bytes);
  }
}

void TblkPlayListExtensionData::Write(THexFileBuffer& w) {
  const uint32_t start = w.WritePosition();
  w.WriteFixedText(ExtTypeIndicator, 4);
  w.WriteZeroBits(32);
  // The addresses depend on the size of the meta block, which varies with its added data, so both
  // are patched at the end.
  const uint32_t markAt = w.WritePlaceholder();
  const uint32_t makerAt = w.WritePlaceholder();
  w.WriteZeroBits(24 * 8);
  blkPlayListMeta.Write(w);
  // Resetting first keeps an address from an earlier Read from being written for a part that is
  // now empty. With no added meta data the first part starts at 40 + 284 = 324; if it holds 10
  // bytes, the second starts at 338.
  PlayListMarkExtStartAddress = 0;
  if (blkPlayListMarkExt.Count() > 0) {
    PlayListMarkExtStartAddress = w.WritePosition() - start;
    w.WriteLongWord(static_cast<uint32_t>(blkPlayListMarkExt.Count()));
    w.WriteBytes(blkPlayListMarkExt);
  }
  MakersPrivateDataStartAddress = 0;
  if (blkAuxMakersPrivateData.Count() > 0) {
    MakersPrivateDataStartAddress = w.WritePosition() - start;
    w.WriteLongWord(static_cast<uint32_t>(blkAuxMakersPrivateData.Count()));
    w.WriteBytes(blkAuxMakersPrivateData);
  }
  w.PatchLongWord(markAt, PlayListMarkExtStartAddress);
  w.PatchLongWord(makerAt, MakersPrivateDataStartAddress);
}

TblkPlayListExtensionData* TPlayListExtensionData::AddBlock() {
  ExtDataEntries().AddInit(kExtDataTypeOwn, kExtDataVersionOwn, 0, 0);
  return blkPlayListExtensionData.Add();
}

void TPlayListExtensionData::Clear() {
  TExtensionData::Clear();
  blkPlayListExtensionData.Clear();
}

// An index past the last block gives length 0, matching WriteBlock, which then writes nothing.
uint32_t TPlayListExtensionData::BlockLength(int index) const {
  return index < blkPlayListExtensionData.Count() ? blkPlayListExtensionData.Items(index)->CalcLength() : 0;
}

void TPlayListExtensionData::WriteBlock(THexFileBuffer& w, int index) {
  if (index < blkPlayListExtensionData.Count()) blkPlayListExtensionData.Items(index)->Write(w);
}

}  // namespace zel
