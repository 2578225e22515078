#pragma once
// The ProgramInfo block of a clip-information file: the elementary streams of the clip's one
// program sequence, each with its PID, coding type and attributes.

#include <cstdint>
#include <memory>

#include "bluray/hex_file_buffer.h"
#include "bluray/stream_attribute_type.h"
#include "foundation/rtl/collection.h"

namespace zel {

class TblkStreamCodingInfo : public TCollectionItem {
  ZEL_PERSISTENT(TblkStreamCodingInfo, TCollectionItem)
  static void Publish(TPublisher<TblkStreamCodingInfo>& p) {
    using C = TblkStreamCodingInfo;
    p.Prop("StreamPID", &C::StreamPID)
        .Prop("StreamCodingType", &C::StreamCodingType)
        .Prop("blkStreamCodingType", &C::blkStreamCodingType);
  }

  TblkStreamCodingInfo() = default;

  uint16_t StreamPID = 0;
  uint8_t FLength = 0;
  uint8_t StreamCodingType = 0;
  std::unique_ptr<TStreamAttributeType> blkStreamCodingType;  // owned; class by coding type

  // Sets the coding type and a fresh attribute object of the matching class.
  void SetCodingType(uint8_t codingType);
  // Recreates the attribute class of the source's coding type, then copies.
  void Assign(const TPersistent& source) override;
};

class TblkProgramInfo : public TCollection {
  ZEL_PERSISTENT(TblkProgramInfo, TCollection)
  static void Publish(TPublisher<TblkProgramInfo>& p) {
    using C = TblkProgramInfo;
    p.template Items<TblkStreamCodingInfo>()
        .Prop("SPNProgramSequebceStart", &C::SPNProgramSequebceStart)
        .Prop("ProgramMapPID", &C::ProgramMapPID);
  }

  TblkProgramInfo() : TCollection(TblkStreamCodingInfo::StaticClassInfo()) {}

  int32_t FLength = 0;
  uint16_t FOne = 1;  // program sequences: one is read and written
  uint32_t SPNProgramSequebceStart = 0;
  uint16_t ProgramMapPID = 0;
  uint8_t FNumberOfStreamsInPS = 0;

  TblkStreamCodingInfo* Add() { return static_cast<TblkStreamCodingInfo*>(TCollection::Add()); }
  TblkStreamCodingInfo* Items(int index) const { return static_cast<TblkStreamCodingInfo*>(GetItem(index)); }
  // The attributes of the first stream with that PID, or nullptr.
  TStreamAttributeType* FindStreamByPID(uint16_t iPID) const;
  // True when every stream's coding type has an attribute layout (the writer needs that).
  bool AllCodingTypesKnown() const;

  uint32_t CalcLength() const { return 10 + 24 * static_cast<uint32_t>(Count()); }
  // At the block's length field. Answers false when a stream of an unknown coding type was met
  // (its 20 attribute bytes are kept raw and reading goes on).
  bool Read(THexFileBuffer& r);
  void Write(THexFileBuffer& w) const;
  void Assign(const TPersistent& source) override;
};

}  // namespace zel
