/*
 * Moves the index extension blocks between memory and a THexFileBuffer field by field, so a Read
 * and its Write must keep the same order and widths. TblkIndexExtensionData drives the work: the
 * application info follows its header directly, while the table of playlists and the optional
 * maker's data are reached by addresses counted from the block start. Writing recomputes lengths
 * and playlist counts from the held data. Each length goes out before its body, so CalcLength must
 * match the bytes Write then appends. TIndexExtensionData owns the blocks and serves them by
 * index.
 */
#include "bluray/index_extension_data.h"

#include "bluray/hd_assign.h"

namespace zel {

namespace {
constexpr uint32_t kNameField = 255;   // bytes of the name field
constexpr uint32_t kPrivateArea = 32;  // bytes of the maker's private area

// The held bytes, then zeros up to width.
void WritePadded(THexFileBuffer& w, const THDByteCollection& bytes, uint32_t width) {
  w.WriteBytes(bytes);
  // The test must come first because the subtraction is unsigned and would wrap for a collection
  // longer than width. With 20 bytes held and a width of 32, 12 zero bytes follow.
  if (static_cast<uint32_t>(bytes.Count()) < width) w.WriteZeroBits(8ull * (width - bytes.Count()));
}
}  // namespace

// --- TblkUIAppInfoAVCHD

void TblkUIAppInfoAVCHD::Read(THexFileBuffer& r) {
  FLength = r.ReadLongWord();
  // A zero length stands for a block without a body: nothing more is consumed and the other fields
  // keep their values.
  if (FLength == 0) return;
  MakerID = r.ReadWord();
  MakerModelCode = r.ReadWord();
  r.ReadBytes(kPrivateArea, MakerPrivateArea);
  AVCHDWriteProtectFlag = r.ReadWord();
  RefToMenuThumbnailIndex = r.ReadWord();
  TimeZone = r.ReadByte();
  r.ReadBytes(7, RecordTimeAndDate);
  r.SkipBits(8);
  AVCHDCharacterSet = r.ReadByte();
  FAVCHDNameLength = r.ReadByte();
  AVCHDName.clear();
  if (FAVCHDNameLength != 0) AVCHDName = r.ReadText(FAVCHDNameLength);
  // The name field takes 255 bytes whatever the name's length, so a name of 10 characters leaves
  // 245 bytes to skip. The 8-bit length cannot exceed 255, so the difference never drops below
  // zero.
  r.SkipBits(8ull * (kNameField - FAVCHDNameLength));
  FLength2 = r.ReadLongWord();
  if (FLength2 != 0) RFFU = r.ReadText(FLength2);
}

void TblkUIAppInfoAVCHD::Write(THexFileBuffer& w) {
  // The fixed 310 bytes are 51 up to and including the name length, 255 for the name field and 4
  // for the second length. A field added here must be added to CalcLength too.
  FLength = CalcLength();
  w.WriteLongWord(FLength);
  w.WriteWord(MakerID);
  w.WriteWord(MakerModelCode);
  WritePadded(w, MakerPrivateArea, kPrivateArea);
  w.WriteWord(AVCHDWriteProtectFlag);
  w.WriteWord(RefToMenuThumbnailIndex);
  w.WriteByte(TimeZone);
  WritePadded(w, RecordTimeAndDate, 7);
  w.WriteZeroBits(8);
  w.WriteByte(AVCHDCharacterSet);
  // Cutting to 255 characters keeps the size within its one-byte length and the padding below from
  // wrapping.
  const std::string name = AVCHDName.substr(0, kNameField);
  FAVCHDNameLength = static_cast<uint8_t>(name.size());
  w.WriteByte(FAVCHDNameLength);
  w.WriteText(name);
  w.WriteZeroBits(8ull * (kNameField - name.size()));
  FLength2 = static_cast<uint32_t>(RFFU.size());
  w.WriteLongWord(FLength2);
  w.WriteText(RFFU);
}

void TblkUIAppInfoAVCHD::Assign(const TPersistent& source) {
  if (auto* s = dynamic_cast<const TblkUIAppInfoAVCHD*>(&source)) {
    // The three lengths are not published properties, so they are copied by hand.
    FAVCHDNameLength = s->FAVCHDNameLength;
    FLength = s->FLength;
    FLength2 = s->FLength2;
  }
  AssignPublished(*this, source);
}

// --- TFPAndMTPlayLists

void TFPAndMTPlayLists::Read(THexFileBuffer& r) {
  FLength = r.ReadLongWord();
  FNumberOfPlayLists = r.ReadWord();
  // Each entry takes 5 name bytes and 1 reserved byte. A count of 100 with fewer than 600 bytes
  // left raises here, before any name is added.
  r.Need(FNumberOfPlayLists, 6);
  for (int i = 0; i < FNumberOfPlayLists; ++i) {
    FPlayListFileNames.Add(r.ReadText(5));
    r.SkipBits(8);
  }
}

void TFPAndMTPlayLists::Write(THexFileBuffer& w) {
  FLength = CalcLength();
  w.WriteLongWord(FLength);
  // The count comes from the list, so names added or removed since reading are accounted for.
  FNumberOfPlayLists = static_cast<uint16_t>(FPlayListFileNames.Count());
  w.WriteWord(FNumberOfPlayLists);
  for (int i = 0; i < FPlayListFileNames.Count(); ++i) {
    w.WriteFixedText(FPlayListFileNames[i], 5);
    w.WriteZeroBits(8);
  }
}

void TFPAndMTPlayLists::Assign(const TPersistent& source) {
  auto* s = dynamic_cast<const TFPAndMTPlayLists*>(&source);
  if (!s) return TPersistent::Assign(source);
  FLength = s->FLength;
  FNumberOfPlayLists = s->FNumberOfPlayLists;
  FPlayListFileNames.Assign(s->FPlayListFileNames);
}

// --- Title and playlist pairs, the table

void TblkMovieTitlePlayListPair::Assign(const TPersistent& source) {
  AssignPublished(*this, source);
}

TblkMovieTitlePlayListPair* THDMovieTitlePlayListPairCollection::AddInit(const std::string& Name,
                                                                         uint8_t attribute, uint16_t Ref) {
  auto* pair = static_cast<TblkMovieTitlePlayListPair*>(Add());
  // The name is stored uncut; only Write brings it to exactly 5 bytes.
  pair->PlayListFileName = Name;
  pair->PlayListAttribute = attribute;
  pair->RefToTitleID = Ref;
  return pair;
}

uint32_t TblkTableOfPlayLists::CalcLength() const {
  // The 10 covers the two inner length fields (4 each) and the pair count (2), since the inner
  // CalcLength results leave out their own length fields. One name in each list and two pairs give
  // 8 + 8 + 10 + 20 = 46.
  return blkFirstPlayBackTitlePlayLists.CalcLength() + blkMenuTitlePlayLists.CalcLength() + 10 +
         10u * static_cast<uint32_t>(blkMovieTitlePlayListPair.Count());
}

void TblkTableOfPlayLists::Read(THexFileBuffer& r) {
  FLength = r.ReadLongWord();
  if (FLength == 0) return;
  blkFirstPlayBackTitlePlayLists.Read(r);
  blkMenuTitlePlayLists.Read(r);
  FNumberOfTitlePlayListPair = r.ReadWord();
  // A pair is 5 name bytes, 1 attribute byte, 2 reserved bytes and a 2-byte title reference.
  r.Need(FNumberOfTitlePlayListPair, 10);
  for (int i = 0; i < FNumberOfTitlePlayListPair; ++i) {
    auto* pair = static_cast<TblkMovieTitlePlayListPair*>(blkMovieTitlePlayListPair.Add());
    pair->PlayListFileName = r.ReadText(5);
    pair->PlayListAttribute = r.ReadByte();
    r.SkipBits(16);
    pair->RefToTitleID = r.ReadWord();
  }
}

void TblkTableOfPlayLists::Write(THexFileBuffer& w) {
  FLength = CalcLength();
  w.WriteLongWord(FLength);
  blkFirstPlayBackTitlePlayLists.Write(w);
  blkMenuTitlePlayLists.Write(w);
  FNumberOfTitlePlayListPair = static_cast<uint16_t>(blkMovieTitlePlayListPair.Count());
  w.WriteWord(FNumberOfTitlePlayListPair);
  for (int i = 0; i < blkMovieTitlePlayListPair.Count(); ++i) {
    const TblkMovieTitlePlayListPair* pair = blkMovieTitlePlayListPair.Items(i);
    w.WriteFixedText(pair->PlayListFileName, 5);
    w.WriteByte(pair->PlayListAttribute);
    w.WriteZeroBits(16);
    w.WriteWord(pair->RefToTitleID);
  }
}

void TblkTableOfPlayLists::Assign(const TPersistent& source) {
  if (auto* s = dynamic_cast<const TblkTableOfPlayLists*>(&source)) {
    FLength = s->FLength;
    FNumberOfTitlePlayListPair = s->FNumberOfTitlePlayListPair;
  }
  AssignPublished(*this, source);
}

// --- TblkIndexMakersPrivateData

void TblkIndexMakersPrivateData::Read(THexFileBuffer& r) {
  FLength = r.ReadLongWord();
  if (FLength == 0) return;
  FDataBlockStartAddress = r.ReadLongWord();
  r.SkipBits(24);
  FNumberOfMakerEntries = r.ReadByte();
  // The 8 bytes just read count towards the length. The subtraction is done in 64 bits, so a
  // length of 5 gives -3, for which ReadBytes takes nothing, and not a huge unsigned count.
  r.ReadBytes(int64_t{FLength} - 8, FBlob);
}

void TblkIndexMakersPrivateData::Write(THexFileBuffer& w) {
  // CalcLength looks at the old FLength: while that is 0 the result stays 0 and FBlob is not
  // written. Code that fills the blob must therefore set a nonzero FLength as well.
  FLength = CalcLength();
  w.WriteLongWord(FLength);
  if (FLength == 0) return;
  w.WriteLongWord(FDataBlockStartAddress);  // as held
  w.WriteZeroBits(24);
  w.WriteByte(FNumberOfMakerEntries);
  w.WriteBytes(FBlob);
}

void TblkIndexMakersPrivateData::Assign(const TPersistent& source) {
  if (auto* s = dynamic_cast<const TblkIndexMakersPrivateData*>(&source)) {
    // Without this copy CalcLength would answer 0 for the new object and its data would be left
    // out on writing.
    FLength = s->FLength;
    FDataBlockStartAddress = s->FDataBlockStartAddress;
  }
  TblkMakerPrivateData::Assign(source);
}

// --- TblkIndexExtensionData

uint32_t TblkIndexExtensionData::CalcLength() const {
  // The 48 is the 40-byte header (indicator, reserved word, two addresses, 24 reserved bytes) plus
  // the length fields of the two inner blocks.
  uint32_t length = blkUIAppInfoAVCHD.CalcLength() + blkTableOfPlayLists.CalcLength() + 48;
  // The maker's data is written wherever the block had an address for it.
  if (FMakersPrivateDataStartAddress != 0) length += 4 + blkIndexMakersPrivateData.CalcLength();
  return length;
}

void TblkIndexExtensionData::Read(THexFileBuffer& r, uint64_t blockStart) {
  r.SkipBits(32);
  FTableOfPlayListStartAddress = r.ReadLongWord();
  FMakersPrivateDataStartAddress = r.ReadLongWord();
  r.SkipBits(24 * 8);
  blkUIAppInfoAVCHD.Read(r);
  // Seeking to the stored address, not reading straight on, allows for gaps between the parts. An
  // address past the data is accepted here and raises at the next read.
  r.SetPosition(blockStart + FTableOfPlayListStartAddress);
  blkTableOfPlayLists.Read(r);
  if (FMakersPrivateDataStartAddress != 0) {
    r.SetPosition(blockStart + FMakersPrivateDataStartAddress);
    blkIndexMakersPrivateData.Read(r);
  }
}

void TblkIndexExtensionData::Write(THexFileBuffer& w) {
  const uint32_t start = w.WritePosition();
  w.WriteFixedText(ExtTypeIndicator, 4);
  w.WriteZeroBits(32);
  // Both addresses depend on the size of what precedes their targets, so their places are
  // remembered and patched once the position is known.
  FTOPSAOffset = static_cast<int32_t>(w.WritePlaceholder());
  FMPDSAOffset = static_cast<int32_t>(w.WritePlaceholder());
  w.WriteZeroBits(24 * 8);
  blkUIAppInfoAVCHD.Write(w);
  // With no RFFU bytes the application info takes 4 + 310 bytes after the 40-byte header, which
  // makes this address 354.
  FTableOfPlayListStartAddress = w.WritePosition() - start;
  w.PatchLongWord(static_cast<uint32_t>(FTOPSAOffset), FTableOfPlayListStartAddress);
  blkTableOfPlayLists.Write(w);
  // The old address serves only as a flag that maker's data exists; its value is replaced. When it
  // is 0 the placeholder's zeros remain, which Read takes as no data.
  if (FMakersPrivateDataStartAddress != 0) {
    FMakersPrivateDataStartAddress = w.WritePosition() - start;
    w.PatchLongWord(static_cast<uint32_t>(FMPDSAOffset), FMakersPrivateDataStartAddress);
    blkIndexMakersPrivateData.Write(w);
  }
}

void TblkIndexExtensionData::Assign(const TPersistent& source) {
  // The maker's address is published and both writer positions are set anew by Write, so only the
  // table's address needs copying here.
  if (auto* s = dynamic_cast<const TblkIndexExtensionData*>(&source))
    FTableOfPlayListStartAddress = s->FTableOfPlayListStartAddress;
  AssignPublished(*this, source);
}

// --- TIndexExtensionData

TblkIndexExtensionData* TIndexExtensionData::AddBlock() {
  // Entry and block are added together because BlockLength and WriteBlock find a block by index.
  FExtDataEntries.AddInit(kExtDataTypeOwn, kExtDataVersionOwn, 0, 0);
  return blkindexExtensionData.AddItem();
}

void TIndexExtensionData::Clear() {
  TExtensionData::Clear();
  blkindexExtensionData.Clear();
}

uint32_t TIndexExtensionData::BlockLength(int index) const {
  // An index beyond the held blocks has length 0, matching WriteBlock, which then writes nothing.
  return index < blkindexExtensionData.Count() ? blkindexExtensionData.Items(index)->CalcLength() : 0;
}

void TIndexExtensionData::WriteBlock(THexFileBuffer& w, int index) {
  if (index < blkindexExtensionData.Count()) blkindexExtensionData.Items(index)->Write(w);
}

}  // namespace zel
