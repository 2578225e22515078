/*
 * Reads, sizes and writes the block of play items and sub paths. Read fills both collections from
 * the stream, while Write takes its length from CalcLength and its counts from the collections,
 * not from the fields Read stored.
 */
#include "bluray/blk_play_list.h"

#include "bluray/hd_assign.h"
#include "bluray/hex_file_buffer.h"

namespace zel {

uint32_t TblkPlayList::CalcLength(bool keepAngles) const {
  // The 6 is two reserved bytes and two 16-bit counts, without the block's own length field. The 2
  // and 4 added below are the length fields of each play item and sub path.
  uint32_t length = 6;
  for (int i = 0; i < PlayItems.Count(); ++i) length += PlayItems.Items(i)->CalcLength(keepAngles) + 2;
  for (int i = 0; i < SubPaths.Count(); ++i) length += SubPaths.Items(i)->CalcLength() + 4;
  return length;
}

void TblkPlayList::Read(THexFileBuffer& r) {
  Length = r.ReadLongWord();
  const uint64_t end = r.Position() + Length;
  if (end > r.Size()) RaiseHdTruncated();
  r.SkipBits(16);
  NumberOfPlayItems = r.ReadWord();
  NumberOfSubPaths = r.ReadWord();
  // Each play item needs its length field, each sub path its own.
  r.NeedBefore(end, NumberOfPlayItems, 2);
  for (int i = 0; i < NumberOfPlayItems; ++i) PlayItems.Add()->Read(r, end);
  // Checked here because the sub paths begin where the last play item ended.
  r.NeedBefore(end, NumberOfSubPaths, 4);
  for (int i = 0; i < NumberOfSubPaths; ++i) SubPaths.Add()->Read(r, end);
}

void TblkPlayList::Write(THexFileBuffer& w, bool keepAngles) const {
  w.WriteLongWord(CalcLength(keepAngles));
  w.WriteZeroBits(16);
  w.WriteWord(static_cast<uint16_t>(PlayItems.Count()));
  w.WriteWord(static_cast<uint16_t>(SubPaths.Count()));
  for (int i = 0; i < PlayItems.Count(); ++i) PlayItems.Items(i)->Write(w, keepAngles);
  for (int i = 0; i < SubPaths.Count(); ++i) SubPaths.Items(i)->Write(w);
}

void TblkPlayList::Assign(const TPersistent& source) {
  AssignPublished(*this, source);
}

}  // namespace zel
