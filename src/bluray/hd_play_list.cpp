/*
 * Parses a playlist into block objects and serialises them back, both through the inherited buffer
 * FHex. Loading fills the buffer from the stream, then walks the blocks by the addresses in the
 * header; saving first rebuilds the buffer, so Buffer() afterwards holds the written bytes. The 3D
 * list and the original structure path are handed to the play items while they are read, so both
 * have to be set before Load.
 */
#include "bluray/hd_play_list.h"

#include "bluray/hd_assign.h"
#include "bluray/hd_truncated.h"
#include "foundation/file_utils.h"
#include "foundation/rtl/stream.h"
#include "foundation/rtl/string_list.h"
#include "foundation/various_utils.h"
#include "streams/zel_file_stream.h"

namespace zel {

namespace {
// Two four-byte texts, three four-byte addresses and 20 skipped bytes: 8 + 12 + 20 = 40.
constexpr uint64_t kHeaderSize = 40;
}  // namespace

uint16_t THdPlayList::Load(const std::string& path) {
  if (!LongFileExists(path)) return hdrPlayListMissing;
  // Path and name are stored before the file is opened, so they change even when the load then
  // fails; "00001.mpls" gives the name "00001".
  FPlaylistPath = path;
  FPlaylistFileName = RemoveExtension(ExtractFileNamePart(path));
  auto file = TZelFileStream::Create_to_read(path);
  if (!file || !file->Opened()) return hdrPlayListMissing;
  return Load(*file);
}

uint16_t THdPlayList::Load(TStream& stream) {
  if (!FHex.LoadFrom(stream)) return hdrMalformed;
  try {
    return ReadBlocks();
  } catch (const EHdTruncated&) {
    return hdrMalformed;
  }
}

uint16_t THdPlayList::ReadBlocks() {
  THexFileBuffer& r = FHex;
  if (r.ReadText(4) != "MPLS") return hdrPlayListWrongType;
  FTypeIndicator = "MPLS";
  FTypeIndicator2 = r.ReadText(4);
  FPlayListStartAddress = r.ReadLongWord();
  FPlayListMarkStartAddress = r.ReadLongWord();
  FExtensionDataStartAddress = r.ReadLongWord();
  r.SkipBits(20 * 8);

  // Blocks follow each other in this order and never overlap.
  uint64_t previousEnd = kHeaderSize;
  r.EnterBlock(kHeaderSize, previousEnd);
  FblkAppInfoPlayList.Read(r);
  if (FPlayListStartAddress != 0) {
    r.EnterBlock(FPlayListStartAddress, previousEnd);
    FblkPlayList.Read(r);
    for (int i = 0; i < FblkPlayList.PlayItems.Count(); ++i) {
      TPlayItem* item = FblkPlayList.PlayItems.Items(i);
      item->OriginalStructurePath = FOriginalStructurePath;
      // Without a list no play item is marked 3D, whatever the state says.
      item->Is3D = FIs3D == tdYes && F3DFileList && F3DFileList->IndexOf(item->ClipinformationFileName) >= 0;
    }
  }
  if (FPlayListMarkStartAddress != 0) {
    r.EnterBlock(FPlayListMarkStartAddress, previousEnd);
    FblkPlayListMarks.Read(r);
  }
  if (FExtensionDataStartAddress == 0) return hdrOk;
  // An extension that starts exactly at the end of the last block is accepted; only an earlier
  // start is malformed.
  if (FExtensionDataStartAddress < previousEnd) throw EHdTruncated();
  TPlayListExtensionData& ext = FPlayListExtensionData;
  return ext.ReadBlocks(r, FExtensionDataStartAddress, "PLEX", ext.blkPlayListExtensionData, hdrOk,
                        hdrPlayListOtherExtension);
}

void THdPlayList::Build() {
  THexFileBuffer& w = FHex;
  w.BeginWrite();
  w.WriteFixedText(FTypeIndicator, 4);
  w.WriteFixedText(FTypeIndicator2, 4);
  // An address is known only once the blocks before it are written, so its place is held here and
  // filled in by PatchLongWord below.
  const uint32_t playListAt = w.WritePlaceholder();
  const uint32_t markAt = w.WritePlaceholder();
  const uint32_t extAt = w.WritePlaceholder();
  w.WriteZeroBits(20 * 8);
  FblkAppInfoPlayList.Write(w);
  FPlayListStartAddress = w.WritePosition();
  FblkPlayList.Write(w, FisKeepAngles);
  FPlayListMarkStartAddress = w.WritePosition();
  FblkPlayListMarks.Write(w);
  FExtensionDataStartAddress = 0;
  // Only the extension may be left out: without entries its address stays 0, which ReadBlocks
  // takes as none.
  if (FPlayListExtensionData.ExtDataEntries().Count() > 0) {
    FExtensionDataStartAddress = w.WritePosition();
    FPlayListExtensionData.Write(w);
  }
  w.PatchLongWord(playListAt, FPlayListStartAddress);
  w.PatchLongWord(markAt, FPlayListMarkStartAddress);
  w.PatchLongWord(extAt, FExtensionDataStartAddress);
}

uint16_t THdPlayList::Save(TStream& stream) {
  Build();
  return FHex.SaveTo(stream) ? hdrOk : hdrPlayListMissing;
}

uint16_t THdPlayList::Save(const std::string& path) {
  Build();
  return SaveHexFileBuffer(FHex, path) ? hdrOk : hdrPlayListMissing;
}

void THdPlayList::Set3DFileList(const TStringList* list, E3dState state) {
  F3DFileList = list;
  FIs3D = state;
}

void THdPlayList::Assign(const TPersistent& source) {
  AssignPublished(*this, source);
}

THdPlayList* THDPlayListCollection::FindByPlaylistName(const std::string& name) const {
  // The comparison is case-sensitive, and the first of several equal names wins.
  for (int i = 0; i < Count(); ++i)
    if (Item(i)->PlaylistFileName() == name) return Item(i);
  return nullptr;
}

}  // namespace zel
