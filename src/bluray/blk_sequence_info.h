#pragma once
// The SequenceInfo block of a clip-information file: one arrival-time sequence and its
// system-time-clock sequences (PCR PID, first packet, presentation start and end).

#include <cstdint>

#include "bluray/hex_file_buffer.h"
#include "foundation/rtl/collection.h"

namespace zel {

class TSTCSequence : public TCollectionItem {
  ZEL_PERSISTENT(TSTCSequence, TCollectionItem)
  static void Publish(TPublisher<TSTCSequence>& p) {
    using C = TSTCSequence;
    p.Prop("PCR_PID", &C::PCR_PID)
        .Prop("SPN_STC_Start", &C::SPN_STC_Start)
        .Prop("PresentationStartTime", &C::PresentationStartTime)
        .Prop("PresentationEndTime", &C::PresentationEndTime);
  }

  TSTCSequence() = default;

  uint16_t PCR_PID = 0;
  uint32_t SPN_STC_Start = 0;          // source packet number
  uint32_t PresentationStartTime = 0;  // 45 kHz ticks
  uint32_t PresentationEndTime = 0;    // 45 kHz ticks

  void Assign(const TPersistent& source) override;
};

class TblkSequenceInfo : public TCollection {
  ZEL_PERSISTENT(TblkSequenceInfo, TCollection)
  static void Publish(TPublisher<TblkSequenceInfo>& p) {
    using C = TblkSequenceInfo;
    p.template Items<TSTCSequence>().Prop("SPN_ATC_Start", &C::SPN_ATC_Start).Prop("Zero", &C::Zero);
  }

  TblkSequenceInfo() : TCollection(TSTCSequence::StaticClassInfo()) {}

  int32_t FLength = 0;
  uint8_t FOne = 1;  // arrival-time sequences: one is read and written
  uint32_t SPN_ATC_Start = 0;
  uint8_t FNumberOfSTCSequences = 0;
  uint8_t Zero = 0;  // the first STC id

  TSTCSequence* Add() { return static_cast<TSTCSequence*>(TCollection::Add()); }
  TSTCSequence* Items(int index) const { return static_cast<TSTCSequence*>(GetItem(index)); }

  uint32_t CalcLength() const { return 8 + 14 * static_cast<uint32_t>(Count()); }
  // At the block's length field; raises EHdTruncated when the entries pass the block or data.
  void Read(THexFileBuffer& r);
  void Write(THexFileBuffer& w) const;
  void Assign(const TPersistent& source) override;
};

}  // namespace zel
