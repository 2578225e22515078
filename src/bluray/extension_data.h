#pragma once
// The extension data that index, playlist and clip-information files share: a length, the
// start of the data blocks, a directory of typed entries and one block per entry beginning
// with a four-character indicator ("IDEX", "PLEX", "CLEX"). Each file derives its own
// extension class, which reads and writes its blocks; this base reads and writes the rest.

#include <cstdint>
#include <string_view>

#include "bluray/hd_byte_collection.h"
#include "bluray/hd_result.h"
#include "bluray/hex_file_buffer.h"
#include "foundation/rtl/collection.h"

namespace zel {

class TExtDataEntry : public TCollectionItem {
  ZEL_PERSISTENT(TExtDataEntry, TCollectionItem)
  static void Publish(TPublisher<TExtDataEntry>& p) {
    p.Prop("ExtDataType", &TExtDataEntry::FExtDataType)
        .Prop("ExtDataVersion", &TExtDataEntry::FExtDataVersion);
  }

  TExtDataEntry() = default;

  uint32_t FExtDataLength = 0;
  uint32_t FExtDataStartAddress = 0;  // bytes from the start of the extension data
  int32_t FEDSAOffset = -1;           // writer: buffer position of the start-address field
  uint16_t FExtDataType = 0;
  uint16_t FExtDataVersion = 0;

  // Type and version only: addresses and lengths belong to one written file.
  void Assign(const TPersistent& source) override;
};

class THDExtDataEntriesCollection : public TCollection {
  ZEL_PERSISTENT(THDExtDataEntriesCollection, TCollection)
  static void Publish(TPublisher<THDExtDataEntriesCollection>& p) { p.template Items<TExtDataEntry>(); }

  THDExtDataEntriesCollection() : TCollection(TExtDataEntry::StaticClassInfo()) {}
  TExtDataEntry* Add() { return static_cast<TExtDataEntry*>(TCollection::Add()); }
  TExtDataEntry* AddInit(uint16_t EDType, uint16_t EDVersion, uint32_t EDStartAddress, uint32_t EDLength);
  TExtDataEntry* Items(int index) const { return static_cast<TExtDataEntry*>(GetItem(index)); }
  TExtDataEntry* Last() const { return Count() > 0 ? Items(Count() - 1) : nullptr; }
};

// The one entry type and version the files define for their own blocks.
constexpr uint16_t kExtDataTypeOwn = 0x1000;
constexpr uint16_t kExtDataVersionOwn = 0x0100;

class TExtensionData : public TPersistent {
  ZEL_PERSISTENT(TExtensionData, TPersistent)
  static void Publish(TPublisher<TExtensionData>& p) {
    p.Prop("Blob", &TExtensionData::FBlob).Prop("ExtDataEntries", &TExtensionData::FExtDataEntries);
  }

  TExtensionData() = default;

  uint32_t FDataBlockStartAddress = 0;
  uint8_t FNumberOfExtDataEntries = 0;
  uint32_t FLength = 0;
  THDByteCollection FBlob;   // the whole extension when it was of another kind; never written back
  int32_t FDBSAOffset = -1;  // writer: buffer position of the data-block-start-address field
  THDExtDataEntriesCollection FExtDataEntries;

  THDByteCollection& Blob() { return FBlob; }
  THDExtDataEntriesCollection& ExtDataEntries() { return FExtDataEntries; }
  // Empties the entries and the blocks of the file's own kind.
  virtual void Clear();

  enum class TReadState { rsEmpty, rsEntries, rsForeign, rsMalformed };
  // Reads the header and directory at start (an absolute position). rsEmpty: length 0.
  // rsForeign: an entry of another type or version; the whole extension is in Blob and the
  // entries and blocks are emptied, so none of it is written back.
  // rsMalformed: the directory or a block lies outside the extension, or two blocks overlap.
  TReadState ReadDirectory(THexFileBuffer& r, uint64_t start);
  // Positions at the block of entry index and reads its indicator; false when it is not
  // indicator (the extension is then kept as for rsForeign).
  bool OpenBlock(THexFileBuffer& r, uint64_t start, int index, std::string_view indicator);
  // ReadDirectory, then every block of the file's own kind (indicator) into blocks. ok when
  // they were all read or there were none, foreign for an extension of another kind,
  // hdrMalformed for one that does not fit.
  template <typename TBlocks>
  uint16_t ReadBlocks(THexFileBuffer& r, uint64_t start, std::string_view indicator, TBlocks& blocks,
                      uint16_t ok, uint16_t foreign) {
    switch (ReadDirectory(r, start)) {
      case TReadState::rsEmpty:
        return ok;
      case TReadState::rsForeign:
        return foreign;
      case TReadState::rsMalformed:
        return hdrMalformed;
      case TReadState::rsEntries:
        break;
    }
    const uint64_t end = start + 4 + FLength;
    for (int i = 0; i < FExtDataEntries.Count(); ++i) {
      if (!OpenBlock(r, start, i, indicator)) return foreign;
      blocks.Add()->Read(r, start + FExtDataEntries.Items(i)->FExtDataStartAddress, end);
    }
    return ok;
  }

  // Writes header, directory and blocks at the writer's position and patches every address.
  // Nothing is written without entries. The length counts the alignment padding, so it gives
  // the true end of the extension.
  void Write(THexFileBuffer& w);

  // Length of the data block of entry index, as written in the directory.
  virtual uint32_t BlockLength(int index) const { return 0; }
  // Appends the data block of entry index, starting at its indicator.
  virtual void WriteBlock(THexFileBuffer& w, int index) {}

  // Type, version and blocks, through the published properties.
  void Assign(const TPersistent& source) override;

 private:
  void StoreWhole(THexFileBuffer& r, uint64_t start);
};

// The maker-private data of a file: its raw bytes.
class TblkMakerPrivateData : public TPersistent {
  ZEL_PERSISTENT(TblkMakerPrivateData, TPersistent)
  static void Publish(TPublisher<TblkMakerPrivateData>& p) {
    p.Prop("NumberOfMakerEntries", &TblkMakerPrivateData::FNumberOfMakerEntries)
        .Prop("Blob", &TblkMakerPrivateData::FBlob);
  }

  TblkMakerPrivateData() = default;

  uint32_t FDataBlockStartAddress = 0;
  uint32_t FLength = 0;
  uint8_t FNumberOfMakerEntries = 0;
  int32_t FDBSAOffset = -1;
  THDByteCollection FBlob;

  uint32_t Length() const { return FLength; }
  void Assign(const TPersistent& source) override;
};

}  // namespace zel
