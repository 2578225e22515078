#pragma once
// The AppInfoPlayList block of a playlist: playback type and count, the playlist's user-
// operation mask and its random-access, audio-mix and lossless-bypass flags.

#include <cstdint>

#include "bluray/blk_uo_mask_table.h"
#include "bluray/hex_file_buffer.h"
#include "foundation/rtl/persistent.h"

namespace zel {

class TblkAppInfoPlayList : public TPersistent {
  ZEL_PERSISTENT(TblkAppInfoPlayList, TPersistent)
  static void Publish(TPublisher<TblkAppInfoPlayList>& p) {
    using C = TblkAppInfoPlayList;
    p.Prop("AudioMixFlag", &C::AudioMixFlag)
        .Prop("blkUOMaskTable", &C::blkUOMaskTable)
        .Prop("LosslessBypassFlag", &C::LosslessBypassFlag)
        .Prop("PlaybackCount", &C::PlaybackCount)
        .Prop("PlaybackType", &C::PlaybackType)
        .Prop("RandomAccessFlag", &C::RandomAccessFlag);
  }

  TblkAppInfoPlayList() = default;

  uint8_t AudioMixFlag = 0;
  TblkUOMaskTable blkUOMaskTable;
  uint32_t Length = 0;
  uint8_t LosslessBypassFlag = 0;
  uint16_t PlaybackCount = 0;  // only for playback types 2 and 3 (random, shuffle)
  uint8_t PlaybackType = 1;
  uint8_t RandomAccessFlag = 0;

  // Type 1 and every flag 0.
  void Initialize();
  // At the length field.
  void Read(THexFileBuffer& r);
  void Write(THexFileBuffer& w) const;
  void Assign(const TPersistent& source) override;
};

}  // namespace zel
