#pragma once
// Where a playlist's stream comes from: a PID of the main clip (type 1), of a sub path's clip
// (type 2) or of the main clip through a sub path (type 3). Ten bytes in the file.

#include <cstdint>
#include <memory>

#include "bluray/hex_file_buffer.h"
#include "foundation/rtl/persistent.h"

namespace zel {

class TStreamEntryDefinition : public TPersistent {
  ZEL_PERSISTENT(TStreamEntryDefinition, TPersistent)
  TStreamEntryDefinition() = default;
  virtual uint16_t PID() const { return 0; }
  void Assign(const TPersistent& source) override;
};

class TStreamEntryTypeOne : public TStreamEntryDefinition {
  ZEL_PERSISTENT(TStreamEntryTypeOne, TStreamEntryDefinition)
  static void Publish(TPublisher<TStreamEntryTypeOne>& p) {
    p.Prop("RefToStreamPIDOfMainClip", &TStreamEntryTypeOne::RefToStreamPIDOfMainClip);
  }
  TStreamEntryTypeOne() = default;
  uint16_t RefToStreamPIDOfMainClip = 0;
  uint16_t PID() const override { return RefToStreamPIDOfMainClip; }
};

class TStreamEntryTypeTwo : public TStreamEntryDefinition {
  ZEL_PERSISTENT(TStreamEntryTypeTwo, TStreamEntryDefinition)
  static void Publish(TPublisher<TStreamEntryTypeTwo>& p) {
    using C = TStreamEntryTypeTwo;
    p.Prop("RefToStreamPIDOfSubClip", &C::RefToStreamPIDOfSubClip)
        .Prop("RefToSubClipEntryId", &C::RefToSubClipEntryId)
        .Prop("RefToSubPathId", &C::RefToSubPathId);
  }
  TStreamEntryTypeTwo() = default;
  uint16_t RefToStreamPIDOfSubClip = 0;
  uint8_t RefToSubClipEntryId = 0;
  uint8_t RefToSubPathId = 0;
  uint16_t PID() const override { return RefToStreamPIDOfSubClip; }
};

class TStreamEntryTypeThree : public TStreamEntryDefinition {
  ZEL_PERSISTENT(TStreamEntryTypeThree, TStreamEntryDefinition)
  static void Publish(TPublisher<TStreamEntryTypeThree>& p) {
    using C = TStreamEntryTypeThree;
    p.Prop("RefToStreamPIDOfMainClip", &C::RefToStreamPIDOfMainClip)
        .Prop("RefToSubPathId", &C::RefToSubPathId);
  }
  TStreamEntryTypeThree() = default;
  uint16_t RefToStreamPIDOfMainClip = 0;
  uint8_t RefToSubPathId = 0;
  uint16_t PID() const override { return RefToStreamPIDOfMainClip; }
};

class TStreamEntry : public TPersistent {
  ZEL_PERSISTENT(TStreamEntry, TPersistent)
  static void Publish(TPublisher<TStreamEntry>& p) {
    p.Prop("seType", &TStreamEntry::seType)
        .Prop("StreamEntryDefinition", &TStreamEntry::StreamEntryDefinition);
  }

  TStreamEntry() = default;

  uint8_t Length = 9;
  uint8_t seType = 0;
  std::unique_ptr<TStreamEntryDefinition> StreamEntryDefinition;  // owned; class by seType

  // Sets the type and a fresh definition of its class (none outside 1 to 3).
  void SetType(uint8_t type);
  uint16_t PID() const { return StreamEntryDefinition ? StreamEntryDefinition->PID() : 0; }
  // Reads the entry and leaves the position after it (by its length). False for a type
  // outside 1 to 3.
  bool Read(THexFileBuffer& r, uint64_t end);
  void Write(THexFileBuffer& w) const;
  void Assign(const TPersistent& source) override;
};

}  // namespace zel
