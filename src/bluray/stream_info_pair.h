/*
 * Describes the streams of a play item as collection items that can read, write and measure
 * themselves. A plain pair joins an entry with an attribute, and the two secondary classes extend
 * it with byte lists of stream ids. Read, Write and CalcLength are virtual, so code that walks a
 * collection through the base item type still handles the lists. Each collection class fixes its
 * item class in the constructor and offers a typed Items.
 */
#pragma once
// One stream of a play item's stream number table: where it comes from and its attributes;
// secondary audio and video streams add the ids of the streams they go with.

#include <cstdint>

#include "bluray/hd_byte_collection.h"
#include "bluray/hex_file_buffer.h"
#include "bluray/stream_attribute.h"
#include "bluray/stream_entry.h"
#include "foundation/rtl/collection.h"

namespace zel {

// In the file the entry comes before the attribute, the reverse of the member order here.
class TStreamInfoPair : public TCollectionItem {
  ZEL_PERSISTENT(TStreamInfoPair, TCollectionItem)
  static void Publish(TPublisher<TStreamInfoPair>& p) {
    p.Prop("StreamAttribute", &TStreamInfoPair::StreamAttribute)
        .Prop("StreamEntry", &TStreamInfoPair::StreamEntry)
        .Prop("StreamID", &TStreamInfoPair::StreamID);
  }

  TStreamInfoPair() = default;

  TStreamAttribute StreamAttribute;
  TStreamEntry StreamEntry;
  // Not part of the pair's bytes: neither Read nor Write touches it, so whoever fills the
  // collection must set it.
  uint16_t StreamID = 4081;  // the index in its collection after loading

  // Returns 0 when the entry has no definition, so 0 can also mean an unknown entry type.
  uint16_t GetStreamPID() const { return StreamEntry.PID(); }
  // Entry and attribute; false when either is of an unknown type (both are consumed).
  virtual bool Read(THexFileBuffer& r, uint64_t end);
  virtual void Write(THexFileBuffer& w) const;
  // Ten bytes of entry plus six of attribute, each with its own length byte. Both writers pad to
  // these sizes, so the sum holds for unknown types too.
  virtual uint32_t CalcLength() const { return 16; }
  void Assign(const TPersistent& source) override;
};

// Its id list follows the pair directly, so its size varies: 18 bytes without ids, 22 with three.
class TSecondaryAudioStreamInfoPair : public TStreamInfoPair {
  ZEL_PERSISTENT(TSecondaryAudioStreamInfoPair, TStreamInfoPair)
  static void Publish(TPublisher<TSecondaryAudioStreamInfoPair>& p) {
    p.Prop("PrimaryAudioStreamIDRef", &TSecondaryAudioStreamInfoPair::PrimaryAudioStreamIDRef);
  }

  TSecondaryAudioStreamInfoPair() = default;

  THDByteCollection PrimaryAudioStreamIDRef;

  // Narrowed to the single count byte of the file, so it equals the list size up to 255.
  uint8_t NumberOfRefEntries() const { return static_cast<uint8_t>(PrimaryAudioStreamIDRef.Count()); }
  bool Read(THexFileBuffer& r, uint64_t end) override;
  void Write(THexFileBuffer& w) const override;
  uint32_t CalcLength() const override;
};

// Carries two lists, audio ids first and PiP ids second. Nothing in the file marks which is which,
// so that order is what tells them apart.
class TSecondaryVideoStreamInfoPair : public TStreamInfoPair {
  ZEL_PERSISTENT(TSecondaryVideoStreamInfoPair, TStreamInfoPair)
  static void Publish(TPublisher<TSecondaryVideoStreamInfoPair>& p) {
    p.Prop("SecondaryAudioStreamIDRef", &TSecondaryVideoStreamInfoPair::SecondaryAudioStreamIDRef)
        .Prop("PipPGTextStreamIdRef", &TSecondaryVideoStreamInfoPair::PipPGTextStreamIdRef);
  }

  TSecondaryVideoStreamInfoPair() = default;

  THDByteCollection SecondaryAudioStreamIDRef;
  // Written even when empty, as a zero count and a reserved byte, because Read expects both lists.
  THDByteCollection PipPGTextStreamIdRef;

  uint8_t NumberOfSecondaryAudioStreamIdRef() const {
    return static_cast<uint8_t>(SecondaryAudioStreamIDRef.Count());
  }
  uint8_t NumberOfPiPEntries() const { return static_cast<uint8_t>(PipPGTextStreamIdRef.Count()); }
  bool Read(THexFileBuffer& r, uint64_t end) override;
  void Write(THexFileBuffer& w) const override;
  uint32_t CalcLength() const override;
};

class THDStreamInfoPairCollection : public TCollection {
  ZEL_PERSISTENT(THDStreamInfoPairCollection, TCollection)
  static void Publish(TPublisher<THDStreamInfoPairCollection>& p) { p.template Items<TStreamInfoPair>(); }

  // Derived collections pass their own item class here. It must be TStreamInfoPair or a
  // descendant, since Add and Items cast without a check.
  explicit THDStreamInfoPairCollection(const TClassInfo& itemClass = TStreamInfoPair::StaticClassInfo())
      : TCollection(itemClass) {}
  TStreamInfoPair* Add() { return static_cast<TStreamInfoPair*>(TCollection::Add()); }
  TStreamInfoPair* Items(int index) const { return static_cast<TStreamInfoPair*>(GetItem(index)); }
};

class THDSecondaryAudioInfoPairCollection : public THDStreamInfoPairCollection {
  ZEL_PERSISTENT(THDSecondaryAudioInfoPairCollection, THDStreamInfoPairCollection)
  static void Publish(TPublisher<THDSecondaryAudioInfoPairCollection>& p) {
    p.template Items<TSecondaryAudioStreamInfoPair>();
  }
  THDSecondaryAudioInfoPairCollection()
      : THDStreamInfoPairCollection(TSecondaryAudioStreamInfoPair::StaticClassInfo()) {}
  // Hides the base version and is not virtual: through a THDStreamInfoPairCollection reference the
  // same item comes back as a TStreamInfoPair. Add is not redefined, so its result needs a cast to
  // reach PrimaryAudioStreamIDRef.
  TSecondaryAudioStreamInfoPair* Items(int index) const {
    return static_cast<TSecondaryAudioStreamInfoPair*>(GetItem(index));
  }
};

class THDSecondaryVideoInfoPairCollection : public THDStreamInfoPairCollection {
  ZEL_PERSISTENT(THDSecondaryVideoInfoPairCollection, THDStreamInfoPairCollection)
  static void Publish(TPublisher<THDSecondaryVideoInfoPairCollection>& p) {
    p.template Items<TSecondaryVideoStreamInfoPair>();
  }
  THDSecondaryVideoInfoPairCollection()
      : THDStreamInfoPairCollection(TSecondaryVideoStreamInfoPair::StaticClassInfo()) {}
  // The cast holds because the constructor above names TSecondaryVideoStreamInfoPair as the item
  // class; the two must be changed together.
  TSecondaryVideoStreamInfoPair* Items(int index) const {
    return static_cast<TSecondaryVideoStreamInfoPair*>(GetItem(index));
  }
};

}  // namespace zel
