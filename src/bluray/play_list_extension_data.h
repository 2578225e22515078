/*
 * Models the extension data as nested containers: TPlayListExtensionData holds a collection with
 * one item per PLEX block, and each item holds its meta data by value next to two raw byte lists.
 * Reading passes an end position down to each Read, while length and output are requested per
 * block index through BlockLength and WriteBlock. The published properties carry the content; the
 * length fields and start addresses are left out of Publish because they describe the file layout.
 */
#pragma once
// The extension data of a playlist: "PLEX" blocks (AVCHD) with the playlist's meta data (maker,
// time zone, recording date, name), its mark extension and maker-private bytes.

#include <cstdint>
#include <string>

#include "bluray/extension_data.h"
#include "bluray/hd_byte_collection.h"
#include "bluray/hex_file_buffer.h"
#include "foundation/rtl/collection.h"

namespace zel {

// The sign is a field of its own, so TimeZoneValue is unsigned and says nothing about direction
// when taken alone.
class TblkTimeZone : public TPersistent {
  ZEL_PERSISTENT(TblkTimeZone, TPersistent)
  static void Publish(TPublisher<TblkTimeZone>& p) {
    using C = TblkTimeZone;
    p.Prop("DayLightSavingTimeFlag", &C::DayLightSavingTimeFlag)
        .Prop("HalfHourFlag", &C::HalfHourFlag)
        .Prop("TimeZoneSign", &C::TimeZoneSign)
        .Prop("TimeZoneValue", &C::TimeZoneValue);
  }
  TblkTimeZone() = default;
  uint8_t DayLightSavingTimeFlag = 0, HalfHourFlag = 0, TimeZoneSign = 0, TimeZoneValue = 0;
  void Assign(const TPersistent& source) override;
};

// Raw bytes with a length field.
class TblkPlayListMetaAddData : public TPersistent {
  ZEL_PERSISTENT(TblkPlayListMetaAddData, TPersistent)
  static void Publish(TPublisher<TblkPlayListMetaAddData>& p) {
    p.Prop("Blob", &TblkPlayListMetaAddData::Blob);
  }
  TblkPlayListMetaAddData() = default;
  // Not published and not tied to Blob: adding bytes to Blob leaves this number as it was.
  // TblkPlayListMeta::CalcLength counts Blob itself for that reason.
  uint32_t Length2 = 0;
  THDByteCollection Blob;
  void Assign(const TPersistent& source) override;
};

class TblkPlayListMeta : public TPersistent {
  ZEL_PERSISTENT(TblkPlayListMeta, TPersistent)
  static void Publish(TPublisher<TblkPlayListMeta>& p) {
    using C = TblkPlayListMeta;
    p.Prop("blkPlayListMetaAddData", &C::blkPlayListMetaAddData)
        .Prop("blkTimeZone", &C::blkTimeZone)
        .Prop("MakerID", &C::MakerID)
        .Prop("MakerModelCode", &C::MakerModelCode)
        .Prop("PlayListCharacterSet", &C::PlayListCharacterSet)
        .Prop("PlayListName", &C::PlayListName)
        .Prop("RecordTimeAndDate", &C::RecordTimeAndDate)
        .Prop("RefToMenuThumbnailIndex", &C::RefToMenuThumbnailIndex);
  }
  TblkPlayListMeta() = default;
  TblkPlayListMetaAddData blkPlayListMetaAddData;
  TblkTimeZone blkTimeZone;
  // A plain stored number that does not follow later edits; CalcLength() gives the value for the
  // present content.
  uint32_t Length = 0;
  uint16_t MakerID = 0;
  uint16_t MakerModelCode = 0;
  uint8_t PlayListCharacterSet = 1;
  uint8_t PlayListNameLength = 0;       // as read
  std::string PlayListName;             // one byte per character, at most 255
  THDByteCollection RecordTimeAndDate;  // seven BCD bytes, kept raw
  // Starts with all 16 bits set, so a fresh object differs from one that refers to index 0.
  uint16_t RefToMenuThumbnailIndex = 0xFFFF;

  // Only the added blob makes the length vary. The name does not count, whether it has 5
  // characters or 255: with an empty blob the result is 280, with three blob bytes 283.
  uint32_t CalcLength() const { return 280 + static_cast<uint32_t>(blkPlayListMetaAddData.Blob.Count()); }
  void Read(THexFileBuffer& r, uint64_t end);
  void Write(THexFileBuffer& w) const;
  void Assign(const TPersistent& source) override;
};

// One PLEX block. Only the meta data is broken down into fields; the mark extension and the
// private data stay as bytes, so a change to them has to be made at byte level.
class TblkPlayListExtensionData : public TCollectionItem {
  ZEL_PERSISTENT(TblkPlayListExtensionData, TCollectionItem)
  static void Publish(TPublisher<TblkPlayListExtensionData>& p) {
    using C = TblkPlayListExtensionData;
    p.Prop("ExtTypeIndicator", &C::ExtTypeIndicator)
        .Prop("blkAuxMakersPrivateData", &C::blkAuxMakersPrivateData)
        .Prop("blkPlayListMarkExt", &C::blkPlayListMarkExt)
        .Prop("blkPlayListMeta", &C::blkPlayListMeta);
  }
  TblkPlayListExtensionData() = default;
  std::string ExtTypeIndicator = "PLEX";
  THDByteCollection blkAuxMakersPrivateData;
  THDByteCollection blkPlayListMarkExt;
  TblkPlayListMeta blkPlayListMeta;
  uint32_t MakersPrivateDataStartAddress = 0;  // from the block start, 0 = none
  uint32_t PlayListMarkExtStartAddress = 0;    // from the block start, 0 = none

  uint32_t CalcLength() const;
  // Needs blockStart because the two start addresses count from the block and not from the current
  // position: with blockStart 1000, an address of 400 means position 1400.
  void Read(THexFileBuffer& r, uint64_t blockStart, uint64_t end);
  // Not const, unlike TblkPlayListMeta::Write, so the caller needs a modifiable entry.
  void Write(THexFileBuffer& w);
  void Assign(const TPersistent& source) override;
};

class THDblkPlayListExtensionDataCollection : public TCollection {
  ZEL_PERSISTENT(THDblkPlayListExtensionDataCollection, TCollection)
  static void Publish(TPublisher<THDblkPlayListExtensionDataCollection>& p) {
    p.template Items<TblkPlayListExtensionData>();
  }
  // The class info handed to the base fixes the item class, which is what the unchecked casts in
  // Add and Items rely on.
  THDblkPlayListExtensionDataCollection() : TCollection(TblkPlayListExtensionData::StaticClassInfo()) {}
  TblkPlayListExtensionData* Add() { return static_cast<TblkPlayListExtensionData*>(TCollection::Add()); }
  TblkPlayListExtensionData* Items(int index) const {
    return static_cast<TblkPlayListExtensionData*>(GetItem(index));
  }
};

class TPlayListExtensionData : public TExtensionData {
  ZEL_PERSISTENT(TPlayListExtensionData, TExtensionData)
  static void Publish(TPublisher<TPlayListExtensionData>& p) {
    p.Prop("blkPlayListExtensionData", &TPlayListExtensionData::blkPlayListExtensionData);
  }
  TPlayListExtensionData() = default;
  THDblkPlayListExtensionDataCollection blkPlayListExtensionData;

  // Adds one entry with its (empty) PLEX block.
  TblkPlayListExtensionData* AddBlock();
  // The entries live in a collection that the base class does not know, so clearing needs this
  // override to reach them.
  void Clear() override;
  // Takes the same index as WriteBlock, so both must mean the same entry.
  uint32_t BlockLength(int index) const override;
  void WriteBlock(THexFileBuffer& w, int index) override;
};

}  // namespace zel
