/*
 * Carries the block through unparsed: Read takes as many bytes as the length field says, and Write
 * puts them back behind a length taken from Blob.
 */
#pragma once
// The ClipMark block of a clip-information file, kept as raw bytes.

#include <cstdint>

#include "bluray/hd_assign.h"
#include "bluray/hd_byte_collection.h"
#include "bluray/hex_file_buffer.h"
#include "foundation/rtl/persistent.h"

namespace zel {

class TblkClipMark : public TPersistent {
  ZEL_PERSISTENT(TblkClipMark, TPersistent)
  static void Publish(TPublisher<TblkClipMark>& p) { p.Prop("Blob", &TblkClipMark::Blob); }

  TblkClipMark() = default;

  int32_t FLength = 0;
  THDByteCollection Blob;

  // Counts Blob rather than using FLength, which holds the length last read and does not follow
  // later changes to Blob.
  uint32_t CalcLength() const { return static_cast<uint32_t>(Blob.Count()); }
  void Read(THexFileBuffer& r) {
    FLength = static_cast<int32_t>(r.ReadLongWord());
    r.ReadBytes(static_cast<uint32_t>(FLength), Blob);
  }
  void Write(THexFileBuffer& w) const {
    w.WriteLongWord(CalcLength());
    w.WriteBytes(Blob);
  }
  void Assign(const TPersistent& source) override { AssignPublished(*this, source); }
};

}  // namespace zel
