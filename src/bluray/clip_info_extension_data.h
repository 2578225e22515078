/*
 * Models the block as nested persistent objects: an extension holds blocks, a block holds program
 * sequences and a sequence holds its streams. The published properties carry the content, while
 * the F fields of these classes record counts, lengths and addresses met in reading or worked out
 * in writing. Writing takes its sizes from CalcLength and the collection counts, so items can be
 * added or changed without keeping those recorded numbers up to date.
 */
#pragma once
// The extension data of a clip-information file: "CLEX" blocks with the ClipInfo extension
// bytes, the H.264 details of each stream (ProgramInfoExt) and maker-private bytes.

#include <cstdint>
#include <string>

#include "bluray/extension_data.h"
#include "bluray/hd_byte_collection.h"
#include "bluray/hex_file_buffer.h"
#include "foundation/rtl/collection.h"

namespace zel {

// One stream's entry. Everything but StreamPID, FLength and StreamCodingType is read and written
// only for coding type 27.
class TblkStreamCodingInfoExt : public TCollectionItem {
  ZEL_PERSISTENT(TblkStreamCodingInfoExt, TCollectionItem)
  static void Publish(TPublisher<TblkStreamCodingInfoExt>& p) {
    using C = TblkStreamCodingInfoExt;
    p.Prop("ConstraintSet0Flag", &C::ConstraintSet0Flag)
        .Prop("ConstraintSet1Flag", &C::ConstraintSet1Flag)
        .Prop("ConstraintSet2Flag", &C::ConstraintSet2Flag)
        .Prop("ConstraintSet3Flag", &C::ConstraintSet3Flag)
        .Prop("HorizontalSize", &C::HorizontalSize)
        .Prop("LevelIDC", &C::LevelIDC)
        .Prop("ProfileIDC", &C::ProfileIDC)
        .Prop("StreamCodingType", &C::StreamCodingType)
        .Prop("StreamPID", &C::StreamPID);
  }

  TblkStreamCodingInfoExt() = default;

  // Each holds 0 or 1 after reading; in the file they share one byte, from bit 7 for set 0 down to
  // bit 4 for set 3.
  uint8_t ConstraintSet0Flag = 0, ConstraintSet1Flag = 0, ConstraintSet2Flag = 0, ConstraintSet3Flag = 0;
  uint8_t HorizontalSize = 0;
  // The length byte as read, which may exceed 11. It is not published, and writing uses CalcLength
  // instead.
  uint8_t FLength = 0;
  uint8_t LevelIDC = 0;
  uint8_t ProfileIDC = 0;
  uint8_t StreamCodingType = 0;
  // Identifies the stream the entry belongs to; it is stored ahead of the length byte, so an entry
  // with length 0 still has it.
  uint16_t StreamPID = 0;

  // 11 bytes for H.264 (27), 1 for any other coding type.
  uint8_t CalcLength() const { return StreamCodingType == 27 ? 11 : 1; }
  void Assign(const TPersistent& source) override;
};

class THDStreamCodingInfoExtCollection : public TCollection {
  ZEL_PERSISTENT(THDStreamCodingInfoExtCollection, TCollection)
  static void Publish(TPublisher<THDStreamCodingInfoExtCollection>& p) {
    p.template Items<TblkStreamCodingInfoExt>();
  }
  // The class info passed here settles which type the base collection holds, and the static casts
  // in Add and Items rely on it.
  THDStreamCodingInfoExtCollection() : TCollection(TblkStreamCodingInfoExt::StaticClassInfo()) {}
  TblkStreamCodingInfoExt* Add() { return static_cast<TblkStreamCodingInfoExt*>(TCollection::Add()); }
  // A const collection still hands out items that can be changed.
  TblkStreamCodingInfoExt* Items(int index) const {
    return static_cast<TblkStreamCodingInfoExt*>(GetItem(index));
  }
};

class TProgramSequence : public TCollectionItem {
  ZEL_PERSISTENT(TProgramSequence, TCollectionItem)
  static void Publish(TPublisher<TProgramSequence>& p) {
    p.Prop("StreamCodingInfoExts", &TProgramSequence::StreamCodingInfoExts);
  }
  TProgramSequence() = default;
  // The count byte as read, which limits the reading loop. After items are added or removed,
  // StreamCodingInfoExts.Count() is the number that gets written.
  uint8_t FNumberOfStreamCodingInfoExtInPS = 0;
  THDStreamCodingInfoExtCollection StreamCodingInfoExts;
  void Assign(const TPersistent& source) override;
};

// The program info part: a collection of sequences that also knows its binary layout. The block
// treats it as absent when it has no sequences.
class TblkProgramInfoExt : public TCollection {
  ZEL_PERSISTENT(TblkProgramInfoExt, TCollection)
  static void Publish(TPublisher<TblkProgramInfoExt>& p) { p.template Items<TProgramSequence>(); }

  TblkProgramInfoExt() : TCollection(TProgramSequence::StaticClassInfo()) {}
  // Length found in the file, without the four bytes of the field itself. The value is unsigned
  // there, so Read casts it back before using it.
  int32_t FLength = 0;
  uint8_t FNumberOfProgramSequences = 0;

  TProgramSequence* Add() { return static_cast<TProgramSequence*>(TCollection::Add()); }
  TProgramSequence* Items(int index) const { return static_cast<TProgramSequence*>(GetItem(index)); }
  uint32_t CalcLength() const;
  // At the length field; everything must lie before end.
  void Read(THexFileBuffer& r, uint64_t end);
  // Writes the length field too, so it puts out CalcLength() + 4 bytes.
  void Write(THexFileBuffer& w) const;
};

// Raw bytes with a length: the ClipInfo extension and the maker-private data.
class TblkClipInfoExt : public TPersistent {
  ZEL_PERSISTENT(TblkClipInfoExt, TPersistent)
  static void Publish(TPublisher<TblkClipInfoExt>& p) { p.Prop("Blob", &TblkClipInfoExt::Blob); }
  TblkClipInfoExt() = default;
  // Set by reading only; the length written is Blob.Count().
  int32_t FLength = 0;
  THDByteCollection Blob;
  void Assign(const TPersistent& source) override;
};

// Adds no data of its own: the bytes and their length are the inherited FBlob and FLength. An
// empty FBlob means the part is left out of the file.
class TClipInfoMakerPrivateData : public TblkMakerPrivateData {
  ZEL_PERSISTENT(TClipInfoMakerPrivateData, TblkMakerPrivateData)
  TClipInfoMakerPrivateData() = default;
};

// One CLEX block. Both optional parts are always present as objects, and their being empty is what
// leaves them out when the block is written.
class TblkClipInfoExtensionData : public TCollectionItem {
  ZEL_PERSISTENT(TblkClipInfoExtensionData, TCollectionItem)
  static void Publish(TPublisher<TblkClipInfoExtensionData>& p) {
    using C = TblkClipInfoExtensionData;
    p.Prop("ExtTypeIndicator", &C::ExtTypeIndicator)
        .Prop("blkClipInfoExt", &C::blkClipInfoExt)
        .Prop("blkProgramInfoExt", &C::blkProgramInfoExt)
        .Prop("ClipInfoMakerPrivateData", &C::ClipInfoMakerPrivateData);
  }

  TblkClipInfoExtensionData() = default;

  // Takes exactly four bytes in the file, for reading and writing alike.
  std::string ExtTypeIndicator = "CLEX";
  TblkClipInfoExt blkClipInfoExt;
  TblkProgramInfoExt blkProgramInfoExt;
  TClipInfoMakerPrivateData ClipInfoMakerPrivateData;
  uint32_t FProgramInfoExtStartAddress = 0;     // from the block start, 0 = none
  uint32_t FMakersPrivateDataStartAddress = 0;  // from the block start, 0 = none
  // Where Write left the placeholders for the program info address and, in the next field, the
  // maker data address. They mean something only for the buffer being written and are -1 until the
  // first Write.
  int32_t FPIXSAOffset = -1;
  int32_t FMPDSAOffset = -1;

  // The bytes the block takes when written.
  uint32_t CalcLength() const;
  // At the block's start, after its indicator was checked; the parts must lie before end.
  void Read(THexFileBuffer& r, uint64_t blockStart, uint64_t end);
  // Not const, since it stores the new start addresses and placeholder positions in the block.
  void Write(THexFileBuffer& w);
  void Assign(const TPersistent& source) override;
};

class THDblkClipInfoExtensionDataCollection : public TCollection {
  ZEL_PERSISTENT(THDblkClipInfoExtensionDataCollection, TCollection)
  static void Publish(TPublisher<THDblkClipInfoExtensionDataCollection>& p) {
    p.template Items<TblkClipInfoExtensionData>();
  }
  THDblkClipInfoExtensionDataCollection() : TCollection(TblkClipInfoExtensionData::StaticClassInfo()) {}
  TblkClipInfoExtensionData* Add() { return static_cast<TblkClipInfoExtensionData*>(TCollection::Add()); }
  TblkClipInfoExtensionData* Items(int index) const {
    return static_cast<TblkClipInfoExtensionData*>(GetItem(index));
  }
};

class TClipInfoExtensionData : public TExtensionData {
  ZEL_PERSISTENT(TClipInfoExtensionData, TExtensionData)
  static void Publish(TPublisher<TClipInfoExtensionData>& p) {
    p.Prop("blkClipInfoExtensionData", &TClipInfoExtensionData::blkClipInfoExtensionData);
  }

  TClipInfoExtensionData() = default;

  // Runs parallel to the entries that AddBlock adds: block i belongs to entry i, so the two must
  // be added and cleared together.
  THDblkClipInfoExtensionDataCollection blkClipInfoExtensionData;

  // Adds one entry with its (empty) CLEX block.
  TblkClipInfoExtensionData* AddBlock();
  void Clear() override;
  uint32_t BlockLength(int index) const override;
  void WriteBlock(THexFileBuffer& w, int index) override;
};

}  // namespace zel
