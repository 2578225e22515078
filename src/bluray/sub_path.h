#pragma once
// A sub path of a playlist (secondary audio or video, text subtitles, an interactive menu
// played beside the main path) and its sub play items.

#include <cstdint>

#include "bluray/hd_byte_collection.h"
#include "bluray/hex_file_buffer.h"
#include "bluray/play_item_base.h"
#include "foundation/rtl/collection.h"

namespace zel {

class TSubPlayItem : public TPlayItemBase {
  ZEL_PERSISTENT(TSubPlayItem, TPlayItemBase)
  static void Publish(TPublisher<TSubPlayItem>& p) {
    using C = TSubPlayItem;
    p.Prop("IsMultiClipEntries", &C::IsMultiClipEntries)
        .Prop("SyncPlayItemId", &C::SyncPlayItemId)
        .Prop("SyncStartPTS", &C::SyncStartPTS)
        .Prop("MultiClipEntries", &C::MultiClipEntries);
  }

  TSubPlayItem() = default;

  uint16_t Length = 0;
  uint8_t IsMultiClipEntries = 0;      // 0 for one clip
  uint16_t SyncPlayItemId = 0;         // the play item this one starts in
  uint32_t SyncStartPTS = 0;           // 45 kHz ticks into that play item
  THDByteCollection MultiClipEntries;  // the further clips' entries, kept raw

  uint32_t CalcLength() const { return 28 + static_cast<uint32_t>(MultiClipEntries.Count()); }
  void Read(THexFileBuffer& r, uint64_t end);
  void Write(THexFileBuffer& w) const;
};

class THDSubPlayItemCollection : public TCollection {
  ZEL_PERSISTENT(THDSubPlayItemCollection, TCollection)
  static void Publish(TPublisher<THDSubPlayItemCollection>& p) { p.template Items<TSubPlayItem>(); }
  THDSubPlayItemCollection() : TCollection(TSubPlayItem::StaticClassInfo()) {}
  TSubPlayItem* Add() { return static_cast<TSubPlayItem*>(TCollection::Add()); }
  TSubPlayItem* Items(int index) const { return static_cast<TSubPlayItem*>(GetItem(index)); }
};

class TSubPath : public TCollectionItem {
  ZEL_PERSISTENT(TSubPath, TCollectionItem)
  static void Publish(TPublisher<TSubPath>& p) {
    using C = TSubPath;
    p.Prop("SubPathType", &C::SubPathType)
        .Prop("IsRepeatSubPath", &C::IsRepeatSubPath)
        .Prop("SubPlayItems", &C::SubPlayItems);
  }

  TSubPath() = default;

  uint32_t Length = 0;
  uint8_t NumberOfSubPlayItems = 0;  // as read
  uint8_t SubPathType = 0;
  uint8_t IsRepeatSubPath = 0;
  THDSubPlayItemCollection SubPlayItems;

  uint32_t CalcLength() const;
  // At the length field; leaves the position at the sub path's end.
  void Read(THexFileBuffer& r, uint64_t end);
  void Write(THexFileBuffer& w) const;
  void Assign(const TPersistent& source) override;
};

class THDSubPathCollection : public TCollection {
  ZEL_PERSISTENT(THDSubPathCollection, TCollection)
  static void Publish(TPublisher<THDSubPathCollection>& p) { p.template Items<TSubPath>(); }
  THDSubPathCollection() : TCollection(TSubPath::StaticClassInfo()) {}
  TSubPath* Add() { return static_cast<TSubPath*>(TCollection::Add()); }
  TSubPath* Items(int index) const { return static_cast<TSubPath*>(GetItem(index)); }
};

}  // namespace zel
