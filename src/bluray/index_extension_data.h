#pragma once
// The extension data of an AVCHD index ("IDEX" blocks): the disc's name and recording data,
// the table of playlists per title with those of the first playback and the menu, and the
// maker's private data. One thread at a time.

#include <cstdint>
#include <string>

#include "bluray/extension_data.h"
#include "bluray/hd_byte_collection.h"
#include "bluray/hex_file_buffer.h"
#include "foundation/rtl/collection.h"
#include "foundation/rtl/string_list.h"

namespace zel {

class TblkUIAppInfoAVCHD : public TPersistent {
  ZEL_PERSISTENT(TblkUIAppInfoAVCHD, TPersistent)
  static void Publish(TPublisher<TblkUIAppInfoAVCHD>& p) {
    using C = TblkUIAppInfoAVCHD;
    p.Prop("AVCHDCharacterSet", &C::AVCHDCharacterSet)
        .Prop("AVCHDName", &C::AVCHDName)
        .Prop("AVCHDWriteProtectFlag", &C::AVCHDWriteProtectFlag)
        .Prop("MakerID", &C::MakerID)
        .Prop("MakerModelCode", &C::MakerModelCode)
        .Prop("MakerPrivateArea", &C::MakerPrivateArea)
        .Prop("RecordTimeAndDate", &C::RecordTimeAndDate)
        .Prop("RefToMenuThumbnailIndex", &C::RefToMenuThumbnailIndex)
        .Prop("RFFU", &C::RFFU)
        .Prop("TimeZone", &C::TimeZone);
  }

  // The length field: 310 + the reserved bytes.
  uint32_t CalcLength() const { return 310 + static_cast<uint32_t>(RFFU.size()); }
  // From its length field on.
  void Read(THexFileBuffer& r);
  void Write(THexFileBuffer& w);
  void Assign(const TPersistent& source) override;

  uint8_t AVCHDCharacterSet = 0;
  std::string AVCHDName;  // one character per byte, at most 255
  uint8_t FAVCHDNameLength = 0;
  uint16_t AVCHDWriteProtectFlag = 0;
  uint32_t FLength = 0;
  uint32_t FLength2 = 0;  // length of RFFU as read
  uint16_t MakerID = 0;
  uint16_t MakerModelCode = 0;
  THDByteCollection MakerPrivateArea;   // 32 bytes in the file
  THDByteCollection RecordTimeAndDate;  // seven BCD bytes (fromDate / toDate)
  uint16_t RefToMenuThumbnailIndex = 0;
  std::string RFFU;  // reserved bytes, one character per byte
  uint8_t TimeZone = 0;
};

// The playlists of the first playback or of the menu: five-character names.
class TFPAndMTPlayLists : public TPersistent {
  ZEL_PERSISTENT(TFPAndMTPlayLists, TPersistent)

  uint32_t CalcLength() const { return 2 + 6u * static_cast<uint32_t>(FPlayListFileNames.Count()); }
  void Read(THexFileBuffer& r);
  void Write(THexFileBuffer& w);
  TStringList& PlayListsFileNames() { return FPlayListFileNames; }
  const TStringList& PlayListsFileNames() const { return FPlayListFileNames; }
  void Assign(const TPersistent& source) override;

  uint32_t FLength = 0;
  uint16_t FNumberOfPlayLists = 0;  // as read
  TStringList FPlayListFileNames;
};

class TblkMovieTitlePlayListPair : public TCollectionItem {
  ZEL_PERSISTENT(TblkMovieTitlePlayListPair, TCollectionItem)
  static void Publish(TPublisher<TblkMovieTitlePlayListPair>& p) {
    p.Prop("PlayListAttribute", &TblkMovieTitlePlayListPair::PlayListAttribute)
        .Prop("PlayListFileName", &TblkMovieTitlePlayListPair::PlayListFileName)
        .Prop("RefToTitleID", &TblkMovieTitlePlayListPair::RefToTitleID);
  }
  void Assign(const TPersistent& source) override;

  uint8_t PlayListAttribute = 0;
  std::string PlayListFileName;  // 5 characters
  uint16_t RefToTitleID = 0;
};

class THDMovieTitlePlayListPairCollection : public TOwnedCollection {
  ZEL_PERSISTENT(THDMovieTitlePlayListPairCollection, TOwnedCollection)
  static void Publish(TPublisher<THDMovieTitlePlayListPairCollection>& p) {
    p.Items<TblkMovieTitlePlayListPair>();
  }

  explicit THDMovieTitlePlayListPairCollection(TPersistent* owner = nullptr)
      : TOwnedCollection(owner, TblkMovieTitlePlayListPair::StaticClassInfo()) {}
  TblkMovieTitlePlayListPair* Items(int index) const {
    return static_cast<TblkMovieTitlePlayListPair*>(GetItem(index));
  }
  TblkMovieTitlePlayListPair* AddInit(const std::string& Name, uint8_t attribute, uint16_t Ref);
};

class TblkTableOfPlayLists : public TPersistent {
  ZEL_PERSISTENT(TblkTableOfPlayLists, TPersistent)
  static void Publish(TPublisher<TblkTableOfPlayLists>& p) {
    using C = TblkTableOfPlayLists;
    p.Prop("blkFirstPlayBackTitlePlayLists", &C::blkFirstPlayBackTitlePlayLists)
        .Prop("blkMenuTitlePlayLists", &C::blkMenuTitlePlayLists)
        .Prop("blkMovieTitlePlayListPair", &C::blkMovieTitlePlayListPair);
  }

  uint32_t CalcLength() const;
  void Read(THexFileBuffer& r);
  void Write(THexFileBuffer& w);
  void Assign(const TPersistent& source) override;

  TFPAndMTPlayLists blkFirstPlayBackTitlePlayLists;
  TFPAndMTPlayLists blkMenuTitlePlayLists;
  THDMovieTitlePlayListPairCollection blkMovieTitlePlayListPair{this};
  uint32_t FLength = 0;
  uint16_t FNumberOfTitlePlayListPair = 0;  // as read
};

class TblkIndexMakersPrivateData : public TblkMakerPrivateData {
  ZEL_PERSISTENT(TblkIndexMakersPrivateData, TblkMakerPrivateData)

  // 0 when its length is 0, else 8 + the bytes.
  uint32_t CalcLength() const { return FLength == 0 ? 0 : 8 + static_cast<uint32_t>(FBlob.Count()); }
  void Read(THexFileBuffer& r);
  void Write(THexFileBuffer& w);
  void Assign(const TPersistent& source) override;
};

class TblkIndexExtensionData : public TCollectionItem {
  ZEL_PERSISTENT(TblkIndexExtensionData, TCollectionItem)
  static void Publish(TPublisher<TblkIndexExtensionData>& p) {
    using C = TblkIndexExtensionData;
    p.Prop("ExtTypeIndicator", &C::ExtTypeIndicator)
        .Prop("blkUIAppInfoAVCHD", &C::blkUIAppInfoAVCHD)
        .Prop("blkTableOfPlayLists", &C::blkTableOfPlayLists)
        .Prop("blkIndexMakersPrivateData", &C::blkIndexMakersPrivateData)
        .Prop("MakersPrivateDataStartAddress", &C::FMakersPrivateDataStartAddress);
  }

  // Bytes of the block from its indicator on.
  uint32_t CalcLength() const;
  // After the indicator; blockStart is the indicator's position.
  void Read(THexFileBuffer& r, uint64_t blockStart);
  void Write(THexFileBuffer& w);
  void Assign(const TPersistent& source) override;

  std::string ExtTypeIndicator = "IDEX";
  TblkUIAppInfoAVCHD blkUIAppInfoAVCHD;
  TblkTableOfPlayLists blkTableOfPlayLists;
  TblkIndexMakersPrivateData blkIndexMakersPrivateData;
  uint32_t FTableOfPlayListStartAddress = 0;    // from the block start
  uint32_t FMakersPrivateDataStartAddress = 0;  // from the block start; 0 none
  int32_t FTOPSAOffset = -1;                    // writer positions
  int32_t FMPDSAOffset = -1;
};

class THDblkIndexExtensionDataCollection : public TOwnedCollection {
  ZEL_PERSISTENT(THDblkIndexExtensionDataCollection, TOwnedCollection)
  static void Publish(TPublisher<THDblkIndexExtensionDataCollection>& p) {
    p.Items<TblkIndexExtensionData>();
  }

  explicit THDblkIndexExtensionDataCollection(TPersistent* owner = nullptr)
      : TOwnedCollection(owner, TblkIndexExtensionData::StaticClassInfo()) {}
  TblkIndexExtensionData* Items(int index) const {
    return static_cast<TblkIndexExtensionData*>(GetItem(index));
  }
  TblkIndexExtensionData* AddItem() { return static_cast<TblkIndexExtensionData*>(Add()); }
};

class TIndexExtensionData : public TExtensionData {
  ZEL_PERSISTENT(TIndexExtensionData, TExtensionData)
  static void Publish(TPublisher<TIndexExtensionData>& p) {
    p.Prop("blkindexExtensionData", &TIndexExtensionData::blkindexExtensionData);
  }

  // One "IDEX" entry and its block, ready to be filled by authoring code.
  TblkIndexExtensionData* AddBlock();
  void Clear() override;
  uint32_t BlockLength(int index) const override;
  void WriteBlock(THexFileBuffer& w, int index) override;

  THDblkIndexExtensionDataCollection blkindexExtensionData{this};
};

}  // namespace zel
