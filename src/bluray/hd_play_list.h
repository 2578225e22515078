#pragma once
// One movie playlist file: "*.mpls" in a Blu-ray PLAYLIST folder, "*.MPL" in AVCHD. It names
// the clips of one title (play items with their in and out times and stream tables), its sub
// paths, its chapter marks and, in AVCHD, the playlist's name and recording date. Read whole,
// parsed at a running position; written byte-exact with its addresses patched at the end. The
// version text ("0100", "0200") is kept as read and written back.

#include <cstdint>
#include <string>

#include "bluray/blk_app_info_play_list.h"
#include "bluray/blk_play_list.h"
#include "bluray/blk_play_list_mark_collection.h"
#include "bluray/hd_result.h"
#include "bluray/hdc_item_hex_file_reader.h"
#include "bluray/play_list_extension_data.h"
#include "foundation/rtl/enum_info.h"

namespace zel {

class TStream;
class TStringList;

enum E3dState : uint8_t { tdUK, tdYes, tdNo };
ZEL_PUBLISHED_ENUM(E3dState, tdUK, tdYes, tdNo)

class THdPlayList : public THDCItemHexFileReader {
  ZEL_PERSISTENT(THdPlayList, THDCItemHexFileReader)
  static void Publish(TPublisher<THdPlayList>& p) {
    using C = THdPlayList;
    p.Prop("blkAppInfoPlayList", &C::FblkAppInfoPlayList)
        .Prop("blkPlayList", &C::FblkPlayList)
        .Prop("blkPlayListMarks", &C::FblkPlayListMarks)
        .Prop("PlayListExtensionData", &C::FPlayListExtensionData)
        .Prop("isKeepAngles", &C::FisKeepAngles)
        .Prop("PlaylistFileName", &C::FPlaylistFileName)
        .Prop("PlaylistPath", &C::FPlaylistPath)
        .Prop("TypeIndicator", &C::FTypeIndicator)
        .Prop("TypeIndicator2", &C::FTypeIndicator2);
  }

  THdPlayList() { FblkPlayList.Playlist = this; }

  // 3: no such file; otherwise as Load(stream).
  uint16_t Load(const std::string& path);
  // 0; 5 not "MPLS"; 21 an address, length or count points inside another block or past the
  // data (or the data is above 64 MiB); 51 extension data of another kind, kept whole in its
  // Blob (the playlist itself is valid). Blocks read before a stop stay in the object.
  uint16_t Load(TStream& stream);
  uint16_t Save(TStream& stream);
  uint16_t Save(const std::string& path);
  // The bytes Save writes, in Buffer().
  void Build();

  // Uses the owning structure's 3D state and its list of clips with a stereoscopic file: a
  // play item is 3D when the playlist is and its clip is in the list. The list stays borrowed.
  void Set3DFileList(const TStringList* list, E3dState state);

  TblkAppInfoPlayList& blkAppInfoPlayList() { return FblkAppInfoPlayList; }
  TblkPlayList& blkPlayList() { return FblkPlayList; }
  TblkPlayListMarkCollection& blkPlayListMarks() { return FblkPlayListMarks; }
  TPlayListExtensionData& PlayListExtensionData() { return FPlayListExtensionData; }
  bool isKeepAngles() const { return FisKeepAngles; }
  void SetKeepAngles(bool value) { FisKeepAngles = value; }
  E3dState Is3D() const { return FIs3D; }
  const std::string& PlaylistFileName() const { return FPlaylistFileName; }
  void SetPlaylistFileName(const std::string& name) { FPlaylistFileName = name; }
  const std::string& PlaylistPath() const { return FPlaylistPath; }
  // For a playlist read from a stream: where the stream's file lies.
  void SetPlaylistPath(const std::string& path) { FPlaylistPath = path; }
  const std::string& TypeIndicator2() const { return FTypeIndicator2; }
  void SetTypeIndicator2(const std::string& version) { FTypeIndicator2 = version; }
  // The structure a play item comes from, given to every play item read.
  void SetOriginalStructurePath(const std::string& path) { FOriginalStructurePath = path; }
  uint32_t PlayListStartAddress() const { return FPlayListStartAddress; }
  uint32_t PlayListMarkStartAddress() const { return FPlayListMarkStartAddress; }
  uint32_t ExtensionDataStartAddress() const { return FExtensionDataStartAddress; }

  void Assign(const TPersistent& source) override;

 private:
  uint16_t ReadBlocks();

  const TStringList* F3DFileList = nullptr;  // borrowed from the owning structure
  TblkAppInfoPlayList FblkAppInfoPlayList;
  TblkPlayList FblkPlayList;
  TblkPlayListMarkCollection FblkPlayListMarks;
  TPlayListExtensionData FPlayListExtensionData;
  uint32_t FExtensionDataStartAddress = 0;
  uint32_t FPlayListMarkStartAddress = 0;
  uint32_t FPlayListStartAddress = 0;
  E3dState FIs3D = tdUK;
  bool FisKeepAngles = false;
  std::string FPlaylistFileName;
  std::string FPlaylistPath;
  std::string FOriginalStructurePath;
  std::string FTypeIndicator = "MPLS";
  std::string FTypeIndicator2 = "0200";
};

class THDPlayListCollection : public TCollection {
  ZEL_PERSISTENT(THDPlayListCollection, TCollection)
  static void Publish(TPublisher<THDPlayListCollection>& p) { p.template Items<THdPlayList>(); }

  THDPlayListCollection() : TCollection(THdPlayList::StaticClassInfo()) {}
  THdPlayList* add() { return static_cast<THdPlayList*>(TCollection::Add()); }
  THdPlayList* Item(int index) const { return static_cast<THdPlayList*>(GetItem(index)); }
  THdPlayList* Last() const { return Count() > 0 ? Item(Count() - 1) : nullptr; }
  THdPlayList* FindByPlaylistName(const std::string& name) const;
};

}  // namespace zel
