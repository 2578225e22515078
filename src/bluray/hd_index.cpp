/*
 * Reads a disc's index file into its application-info, title and extension blocks and builds the
 * file again from them. Load fills FHex and runs Parse, which checks each block's bounds before
 * going on and leaves the extension to ParseExtension; the result also tells which kind of
 * extension was found. FknownIsExtensionData carries that finding over to Build, which needs it to
 * decide whether an empty extension is written. Save runs Build itself.
 */
#include "bluray/hd_index.h"

#include "bluray/hd_assign.h"
#include "bluray/hd_result.h"
#include "bluray/hd_truncated.h"
#include "foundation/file_utils.h"
#include "streams/zel_file_stream.h"

namespace zel {

namespace {
// Two texts and two addresses of 4 bytes each, then 24 reserved bytes: 16 + 24 = 40.
constexpr uint64_t kAppInfoAt = 40;      // AppInfoBDMV's length field
constexpr uint32_t kUserDataBytes = 32;  // content-provider user data as written
}  // namespace

uint16_t THdIndex::Load(const std::string& path) {
  if (!LongFileExists(path)) return hdrIndexMissing;
  auto file = TZelFileStream::Create_to_read(path);
  if (!file) return hdrIndexMissing;
  return Load(*file);
}

uint16_t THdIndex::Load(TStream& stream) {
  if (!FHex.LoadFrom(stream)) return hdrMalformed;
  try {
    return Parse();
  } catch (const EHdTruncated&) {
    return hdrMalformed;
  }
}

uint16_t THdIndex::Parse() {
  THexFileBuffer& r = FHex;
  FTypeIndicator = r.ReadText(4);
  if (FTypeIndicator != "INDX") return hdrIndexMissing;
  FTypeIndicator2 = r.ReadText(4);
  FIndexesStartAddress = r.ReadLongWord();
  FExtensionDataStartAddress = r.ReadLongWord();
  // Provisional: ParseExtension takes it back when the data is of another kind or malformed.
  FknownIsExtensionData = FExtensionDataStartAddress != 0;
  r.SkipBits(24 * 8);

  FblkAppInfoBDMV.FLength = r.ReadLongWord();
  // The length does not count its own 4 bytes: 34 ends the block at 40 + 4 + 34 = 78. The sum is
  // made in 64 bits, so a huge length cannot wrap round and pass the test below.
  const uint64_t appInfoEnd = kAppInfoAt + 4 + uint64_t{FblkAppInfoBDMV.FLength};
  if ((FIndexesStartAddress != 0 && FIndexesStartAddress < appInfoEnd) || appInfoEnd > r.Size())
    return hdrMalformed;
  if (FblkAppInfoBDMV.FLength != 0) {
    FblkAppInfoBDMV.FUnKn = r.ReadWord();
    r.ReadBytes(int64_t{FblkAppInfoBDMV.FLength} - 2, FblkAppInfoBDMV.ContentProviderUserData);
  }

  r.SetPosition(FIndexesStartAddress);
  FblkIndexes.FLength = r.ReadLongWord();
  const uint64_t indexesEnd = uint64_t{FIndexesStartAddress} + 4 + FblkIndexes.FLength;
  if ((FExtensionDataStartAddress != 0 && FExtensionDataStartAddress < indexesEnd) || indexesEnd > r.Size())
    return hdrMalformed;
  if (FblkIndexes.FLength != 0 && !FblkIndexes.Read(r, indexesEnd)) return hdrIndexTitlesPastEnd;

  // Not a failure: everything before the extension has been read by now.
  if (FExtensionDataStartAddress == 0) return hdrIndexNoExtension;
  return ParseExtension();
}

uint16_t THdIndex::ParseExtension() {
  THexFileBuffer& r = FHex;
  TIndexExtensionData& ext = FIndexExtensionData;
  const uint64_t start = FExtensionDataStartAddress;
  switch (ext.ReadDirectory(r, start)) {
    // The flag stays true here, so Build writes an empty extension again.
    case TExtensionData::TReadState::rsEmpty:
      return hdrOk;
    case TExtensionData::TReadState::rsForeign:
      FknownIsExtensionData = false;
      return hdrIndexOtherExtension;
    case TExtensionData::TReadState::rsMalformed:
      // Nothing half read is written back.
      ext.Clear();
      FknownIsExtensionData = false;
      return hdrIndexOtherExtension;
    case TExtensionData::TReadState::rsEntries:
      break;
  }
  for (int i = 0; i < ext.FExtDataEntries.Count(); ++i) {
    if (!ext.OpenBlock(r, start, i, "IDEX")) {
      FknownIsExtensionData = false;
      return hdrIndexOtherExtension;
    }
    const TExtDataEntry* entry = ext.FExtDataEntries.Items(i);
    // Entry addresses count from the start of the extension data, not of the file.
    const uint64_t blockStart = start + entry->FExtDataStartAddress;
    TblkIndexExtensionData* block = ext.blkindexExtensionData.AddItem();
    block->ExtTypeIndicator = "IDEX";
    block->Read(r, blockStart);
    // The table and the maker's data stay inside the block the directory gave.
    const uint64_t blockEnd = blockStart + entry->FExtDataLength;
    // Tested only after Read, because both inner addresses come from the block itself. With a
    // block at 200 of length 100, a table address of 120 gives 320, past the end at 300, and the
    // whole extension is dropped.
    if (r.Position() > blockEnd || blockStart + block->FTableOfPlayListStartAddress > blockEnd ||
        blockStart + block->FMakersPrivateDataStartAddress > blockEnd) {
      ext.Clear();
      FknownIsExtensionData = false;
      return hdrIndexOtherExtension;
    }
  }
  return hdrOk;
}

// Writes header, application info, titles and extension in that order. The blocks take their
// addresses from the write position, so the two header fields are reserved first and patched last.
void THdIndex::Build() {
  THexFileBuffer& w = FHex;
  w.BeginWrite();
  w.WriteText(FTypeIndicator);
  w.WriteText(FTypeIndicator2);
  FIndSAOffset = static_cast<int32_t>(w.WritePlaceholder());
  FExtDSAOffset = static_cast<int32_t>(w.WritePlaceholder());
  w.WriteZeroBits(24 * 8);

  FblkAppInfoBDMV.FLength = FblkAppInfoBDMV.CalcLength();
  w.WriteLongWord(FblkAppInfoBDMV.FLength);
  w.WriteWord(FblkAppInfoBDMV.FUnKn);
  const THDByteCollection& user = FblkAppInfoBDMV.ContentProviderUserData;
  w.WriteBytes(user);
  // Shorter user data is filled up with zeros: 20 bytes get 12 more, or 96 bits. Longer data is
  // written whole, and the test keeps the unsigned subtraction from wrapping.
  if (static_cast<uint32_t>(user.Count()) < kUserDataBytes)
    w.WriteZeroBits(8ull * (kUserDataBytes - user.Count()));

  FIndexesStartAddress = w.WritePosition();
  FblkIndexes.Write(w);

  // Stays zero when there is neither an entry nor the flag, which Parse reports as
  // hdrIndexNoExtension.
  FExtensionDataStartAddress = 0;
  if (FIndexExtensionData.FExtDataEntries.Count() > 0) {
    FExtensionDataStartAddress = w.WritePosition();
    FIndexExtensionData.Write(w);
  } else if (FknownIsExtensionData) {
    // An empty extension still marks the index as AVCHD: it is written back as one.
    FExtensionDataStartAddress = w.WritePosition();
    w.WriteLongWord(0);
  }
  w.PatchLongWord(static_cast<uint32_t>(FIndSAOffset), FIndexesStartAddress);
  w.PatchLongWord(static_cast<uint32_t>(FExtDSAOffset), FExtensionDataStartAddress);
}

uint16_t THdIndex::Save(const std::string& path) {
  // Rebuilding first makes the file follow the present blocks, not the bytes last loaded.
  Build();
  return SaveHexFileBuffer(FHex, path) ? 0 : 1;
}

void THdIndex::Assign(const TPersistent& source) {
  AssignPublished(*this, source);
}

}  // namespace zel
