/*
 * Converts a set of one-byte user-operation flags to and from its eight-byte form, and publishes
 * the same flags as named properties. Two parallel tables, one of member pointers and one of
 * names, drive the loops in Publish, Read and Write, so bit order is set in one place. The last
 * flag, uoPipPGChange, lies outside the first word and is handled by hand in each of the three.
 */
#include "bluray/blk_uo_mask_table.h"

#include "bluray/binary_number.h"
#include "bluray/hd_assign.h"

namespace zel {

namespace {
using C = TblkUOMaskTable;
// The first word from bit 31 down; nullptr marks the reserved bit.
constexpr uint8_t C::*kFirstWord[32] = {
    &C::uoMenuCall,
    &C::uoTitleSearch,
    &C::uoChapterSearch,
    &C::uoTimeSearch,
    &C::uoSkipToNextPoint,
    &C::uoSkipToPrevPoint,
    &C::uoPlayFirstPlay,
    &C::uoStop,
    &C::uoPauseOn,
    &C::uoPauseOff,
    &C::uoStill,
    &C::uoForward,
    &C::uoBackward,
    &C::uoResume,
    &C::uoMoveUp,
    &C::uoMoveDown,
    &C::uoMoveLeft,
    &C::uoMoveRight,
    &C::uoSelect,
    &C::uoActivate,
    &C::uoSelectAndActivate,
    &C::uoPrimaryAudioChange,
    nullptr,
    &C::uoAngleChange,
    &C::uoPopupOn,
    &C::uoPopupOff,
    &C::uoPGEnableDisable,
    &C::uoPGChange,
    &C::uoSecondaryVideoEnableDisable,
    &C::uoSecondaryVideoChange,
    &C::uoSecondaryAudioEnableDisable,
    &C::uoSecondaryAudioChange,
};
// Index i here must name the member at index i of kFirstWord. The null stands at index 22 in both
// tables; Publish tests only the pointer table before it uses a name.
constexpr const char* kNames[32] = {"uoMenuCall",
                                    "uoTitleSearch",
                                    "uoChapterSearch",
                                    "uoTimeSearch",
                                    "uoSkipToNextPoint",
                                    "uoSkipToPrevPoint",
                                    "uoPlayFirstPlay",
                                    "uoStop",
                                    "uoPauseOn",
                                    "uoPauseOff",
                                    "uoStill",
                                    "uoForward",
                                    "uoBackward",
                                    "uoResume",
                                    "uoMoveUp",
                                    "uoMoveDown",
                                    "uoMoveLeft",
                                    "uoMoveRight",
                                    "uoSelect",
                                    "uoActivate",
                                    "uoSelectAndActivate",
                                    "uoPrimaryAudioChange",
                                    nullptr,
                                    "uoAngleChange",
                                    "uoPopupOn",
                                    "uoPopupOff",
                                    "uoPGEnableDisable",
                                    "uoPGChange",
                                    "uoSecondaryVideoEnableDisable",
                                    "uoSecondaryVideoChange",
                                    "uoSecondaryAudioEnableDisable",
                                    "uoSecondaryAudioChange"};
}  // namespace

void TblkUOMaskTable::Publish(TPublisher<TblkUOMaskTable>& p) {
  for (int i = 0; i < 32; ++i)
    if (kFirstWord[i]) p.Prop(kNames[i], kFirstWord[i]);
  p.Prop("uoPipPGChange", &C::uoPipPGChange);
}

void TblkUOMaskTable::Read(THexFileBuffer& r) {
  TBinaryNumber bits;
  // Four bytes here, one below and 24 skipped bits make up the eight bytes, which Write must
  // match.
  bits.SetNumber(0, 31, r.ReadLongWord());
  for (int i = 0; i < 32; ++i)
    if (kFirstWord[i]) this->*kFirstWord[i] = bits.GetBinArrayBit(i);
  // The flag is bit 6 of the fifth byte: 0x40 >> 6 & 1 gives 1, while 0x80 gives 2 & 1 = 0.
  uoPipPGChange = (r.ReadByte() >> 6) & 1;
  r.SkipBits(24);
}

void TblkUOMaskTable::Write(THexFileBuffer& w) const {
  TBinaryNumber bits;
  // Clears the whole word first, because the loop passes over the reserved index and would leave
  // that bit unset by anyone. A reserved bit that was 1 in the file therefore comes out as 0.
  bits.SetNumber(0, 31, 0);
  // Only the lowest bit of a flag counts, so a flag holding 3 is written as 1.
  for (int i = 0; i < 32; ++i)
    if (kFirstWord[i]) bits.SetBinArrayBit(i, this->*kFirstWord[i] & 1);
  w.WriteLongWord(bits.GetNumber(0, 31));
  w.WriteByte(static_cast<uint8_t>((uoPipPGChange & 1) << 6));
  w.WriteZeroBits(24);
}

void TblkUOMaskTable::Assign(const TPersistent& source) {
  // The cast also accepts classes derived from this one.
  if (dynamic_cast<const TblkUOMaskTable*>(&source)) {
    AssignPublished(*this, source);
    return;
  }
  // Another kind of mask (the title model's) knows how to write itself into this one.
  TPersistent::Assign(source);
}

}  // namespace zel
