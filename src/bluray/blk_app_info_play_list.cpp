/*
 * Reads and writes the block in its stored order, with the mask table handling its own part. The
 * playback count is kept for types 2 and 3 and otherwise becomes 0 in both directions.
 */
#include "bluray/blk_app_info_play_list.h"

#include "bluray/binary_number.h"
#include "bluray/hd_assign.h"

namespace zel {

void TblkAppInfoPlayList::Initialize() {
  PlaybackType = 1;
  PlaybackCount = 0;
  AudioMixFlag = LosslessBypassFlag = RandomAccessFlag = 0;
  blkUOMaskTable.Assign(TblkUOMaskTable());
}

void TblkAppInfoPlayList::Read(THexFileBuffer& r) {
  Length = r.ReadLongWord();
  r.SkipBits(8);
  PlaybackType = r.ReadByte();
  const uint16_t count = r.ReadWord();
  PlaybackCount = PlaybackType == 2 || PlaybackType == 3 ? count : 0;
  blkUOMaskTable.Read(r);
  TBinaryNumber flags;
  // Cell 0 takes the top bit of the word, so the three flags are bits 15, 14 and 13, where Write
  // puts them.
  flags.SetNumber(0, 15, r.ReadWord());
  RandomAccessFlag = flags.GetBinArrayBit(0);
  AudioMixFlag = flags.GetBinArrayBit(1);
  LosslessBypassFlag = flags.GetBinArrayBit(2);
}

void TblkAppInfoPlayList::Write(THexFileBuffer& w) const {
  // Reserved byte, type, count and flags take 6 bytes, which leaves 8 for the mask table.
  w.WriteLongWord(14);
  w.WriteZeroBits(8);
  w.WriteByte(PlaybackType);
  w.WriteWord(PlaybackType == 2 || PlaybackType == 3 ? PlaybackCount : 0);
  blkUOMaskTable.Write(w);
  w.WriteWord(static_cast<uint16_t>((RandomAccessFlag & 1) << 15 | (AudioMixFlag & 1) << 14 |
                                    (LosslessBypassFlag & 1) << 13));
}

void TblkAppInfoPlayList::Assign(const TPersistent& source) {
  AssignPublished(*this, source);
}

}  // namespace zel
