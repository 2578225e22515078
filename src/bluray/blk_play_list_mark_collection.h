#pragma once
// The marks of a playlist: chapter (entry) marks and link points, each at a time of a play item.

#include <cstdint>

#include "bluray/hex_file_buffer.h"
#include "foundation/rtl/collection.h"

namespace zel {

class TPlayListMark : public TCollectionItem {
  ZEL_PERSISTENT(TPlayListMark, TCollectionItem)
  static void Publish(TPublisher<TPlayListMark>& p) {
    using C = TPlayListMark;
    p.Prop("Duration", &C::Duration)
        .Prop("EntryESPID", &C::EntryESPID)
        .Prop("MarkTimeStamp", &C::MarkTimeStamp)
        .Prop("MarkType", &C::MarkType)
        .Prop("RefToPlayItemId", &C::RefToPlayItemId);
  }
  TPlayListMark() = default;
  uint32_t Duration = 0;  // 45 kHz ticks
  uint16_t EntryESPID = 0xFFFF;
  uint32_t MarkTimeStamp = 0;  // 45 kHz ticks of the play item's clip
  uint8_t MarkType = 1;        // 1 entry mark (chapter), 2 link point
  uint16_t RefToPlayItemId = 0;
  void Assign(const TPersistent& source) override;
};

class TblkPlayListMarkCollection : public TCollection {
  ZEL_PERSISTENT(TblkPlayListMarkCollection, TCollection)
  static void Publish(TPublisher<TblkPlayListMarkCollection>& p) { p.template Items<TPlayListMark>(); }

  TblkPlayListMarkCollection() : TCollection(TPlayListMark::StaticClassInfo()) {}
  uint32_t Length = 0;
  uint16_t NumberOfPlayListMarks = 0;  // as read

  TPlayListMark* Add() { return static_cast<TPlayListMark*>(TCollection::Add()); }
  TPlayListMark* Items(int index) const { return static_cast<TPlayListMark*>(GetItem(index)); }
  uint32_t CalcLength() const { return 2 + 14 * static_cast<uint32_t>(Count()); }
  void Read(THexFileBuffer& r);
  void Write(THexFileBuffer& w) const;
};

}  // namespace zel
