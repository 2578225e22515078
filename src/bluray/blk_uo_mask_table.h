#pragma once
// The user-operation mask of a playlist or play item: one flag per operation the disc forbids
// (1 = masked), eight bytes in the file.

#include <cstdint>

#include "bluray/hex_file_buffer.h"
#include "foundation/rtl/persistent.h"

namespace zel {

class TblkUOMaskTable : public TPersistent {
  ZEL_PERSISTENT(TblkUOMaskTable, TPersistent)
  static void Publish(TPublisher<TblkUOMaskTable>& p);

  TblkUOMaskTable() = default;

  uint8_t uoMenuCall = 0, uoTitleSearch = 0, uoChapterSearch = 0, uoTimeSearch = 0, uoSkipToNextPoint = 0,
          uoSkipToPrevPoint = 0, uoPlayFirstPlay = 0, uoStop = 0, uoPauseOn = 0, uoPauseOff = 0, uoStill = 0,
          uoForward = 0, uoBackward = 0, uoResume = 0, uoMoveUp = 0, uoMoveDown = 0, uoMoveLeft = 0,
          uoMoveRight = 0, uoSelect = 0, uoActivate = 0, uoSelectAndActivate = 0, uoPrimaryAudioChange = 0,
          uoAngleChange = 0, uoPopupOn = 0, uoPopupOff = 0, uoPGEnableDisable = 0, uoPGChange = 0,
          uoSecondaryVideoEnableDisable = 0, uoSecondaryVideoChange = 0, uoSecondaryAudioEnableDisable = 0,
          uoSecondaryAudioChange = 0, uoPipPGChange = 0;

  void Read(THexFileBuffer& r);
  void Write(THexFileBuffer& w) const;
  void Assign(const TPersistent& source) override;
};

}  // namespace zel
