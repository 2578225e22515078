#pragma once
// The PlayList block of a playlist: its play items, then its sub paths.

#include <cstdint>

#include "bluray/hex_file_buffer.h"
#include "bluray/play_item.h"
#include "bluray/sub_path.h"
#include "foundation/rtl/persistent.h"

namespace zel {

class THdPlayList;

class TblkPlayList : public TPersistent {
  ZEL_PERSISTENT(TblkPlayList, TPersistent)
  static void Publish(TPublisher<TblkPlayList>& p) {
    p.Prop("PlayItems", &TblkPlayList::PlayItems).Prop("SubPaths", &TblkPlayList::SubPaths);
  }

  TblkPlayList() = default;

  uint32_t Length = 0;
  uint16_t NumberOfPlayItems = 0;  // as read
  uint16_t NumberOfSubPaths = 0;   // as read
  THDPlayItemCollection PlayItems;
  THDSubPathCollection SubPaths;
  THdPlayList* Playlist = nullptr;  // back reference to the owning file

  uint32_t CalcLength(bool keepAngles) const;
  // At the length field. Play items follow each other by their lengths, and the sub paths start
  // after the last play item by its length (not where its stream table ended).
  void Read(THexFileBuffer& r);
  void Write(THexFileBuffer& w, bool keepAngles) const;
  void Assign(const TPersistent& source) override;
};

}  // namespace zel
