#pragma once
// A play item of a playlist: a clip played from its in to its out time, with its user-operation
// mask, still mode, further angles and stream number table.

#include <cstdint>
#include <string>

#include "bluray/blk_stn_table.h"
#include "bluray/blk_uo_mask_table.h"
#include "bluray/hex_file_buffer.h"
#include "bluray/play_item_base.h"
#include "foundation/rtl/collection.h"

namespace zel {

// An angle after the first (the first angle is the play item itself).
class THDAngle : public TCollectionItem {
  ZEL_PERSISTENT(THDAngle, TCollectionItem)
  static void Publish(TPublisher<THDAngle>& p) {
    p.Prop("ClipCodecIdentifier", &THDAngle::ClipCodecIdentifier)
        .Prop("ClipinformationFileName", &THDAngle::ClipinformationFileName)
        .Prop("RefToSTCID", &THDAngle::RefToSTCID);
  }
  THDAngle() = default;
  std::string ClipCodecIdentifier = "M2TS";
  std::string ClipinformationFileName;
  uint8_t RefToSTCID = 0;
  void Assign(const TPersistent& source) override;
};

class THDAngleCollection : public TCollection {
  ZEL_PERSISTENT(THDAngleCollection, TCollection)
  static void Publish(TPublisher<THDAngleCollection>& p) {
    using C = THDAngleCollection;
    p.template Items<THDAngle>()
        .Prop("isDifferentAudios", &C::isDifferentAudios)
        .Prop("isSeamlessAngleChange", &C::isSeamlessAngleChange);
  }
  THDAngleCollection() : TCollection(THDAngle::StaticClassInfo()) {}
  uint8_t isDifferentAudios = 0;
  uint8_t isSeamlessAngleChange = 0;
  uint8_t NumberOfAngles = 0;  // as read: the play item's angle and the ones here
  THDAngle* Items(int index) const { return static_cast<THDAngle*>(GetItem(index)); }
  THDAngle* AddAngle(const std::string& vClipName, const std::string& vClipCodec, uint8_t vRef);
  void Assign(const TPersistent& source) override;
};

class TPlayItem : public TPlayItemBase {
  ZEL_PERSISTENT(TPlayItem, TPlayItemBase)
  static void Publish(TPublisher<TPlayItem>& p) {
    using C = TPlayItem;
    p.Prop("AngleCollection", &C::AngleCollection)
        .Prop("blkSTNTable", &C::blkSTNTable)
        .Prop("blkUOMaskTable", &C::blkUOMaskTable)
        .Prop("PlayItemRandomAccesFlag", &C::PlayItemRandomAccesFlag)
        .Prop("SigmaOutTime", &C::SigmaOutTime)
        .Prop("SourceClipInfPath", &C::SourceClipInfPath)
        .Prop("StillMode", &C::StillMode)
        .Prop("StillTime", &C::StillTime);
  }

  TPlayItem() = default;

  THDAngleCollection AngleCollection;
  TblkSTNTable blkSTNTable;
  TblkUOMaskTable blkUOMaskTable;
  uint8_t IsMultiAngle = 0;  // as read
  uint16_t Length = 0;
  uint8_t PlayItemRandomAccesFlag = 0;  // the whole byte
  int64_t SigmaOutTime = 0;
  std::string SourceClipInfPath;
  uint8_t StillMode = 0;
  uint16_t StillTime = 0;

  // The value of the length field; with keepAngles the angle block counts.
  uint32_t CalcLength(bool keepAngles) const;
  // At the length field; the item must end by end. Leaves the position at the item's end.
  void Read(THexFileBuffer& r, uint64_t end);
  // The angle block is written only with keepAngles and at least one further angle.
  void Write(THexFileBuffer& w, bool keepAngles) const;
};

class THDPlayItemCollection : public TCollection {
  ZEL_PERSISTENT(THDPlayItemCollection, TCollection)
  static void Publish(TPublisher<THDPlayItemCollection>& p) { p.template Items<TPlayItem>(); }
  THDPlayItemCollection() : TCollection(TPlayItem::StaticClassInfo()) {}
  TPlayItem* Add() { return static_cast<TPlayItem*>(TCollection::Add()); }
  TPlayItem* Items(int index) const { return static_cast<TPlayItem*>(GetItem(index)); }
};

}  // namespace zel
