/*
 * Reads and writes the frame of an extension: header, directory and block addresses, while derived
 * classes supply the blocks. Reading goes from ReadDirectory, which checks every span before a
 * block is touched, to OpenBlock for each entry. An entry or indicator of another kind ends in
 * StoreWhole, which keeps the raw bytes and empties the entries. Writing goes the other way,
 * leaving placeholders for addresses that are patched once known.
 */
#include "bluray/extension_data.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "bluray/hd_assign.h"

namespace zel {

void TExtDataEntry::Assign(const TPersistent& source) {
  AssignPublished(*this, source);
}

TExtDataEntry* THDExtDataEntriesCollection::AddInit(uint16_t EDType, uint16_t EDVersion,
                                                    uint32_t EDStartAddress, uint32_t EDLength) {
  TExtDataEntry* e = Add();
  e->FExtDataType = EDType;
  e->FExtDataVersion = EDVersion;
  e->FExtDataStartAddress = EDStartAddress;
  e->FExtDataLength = EDLength;
  return e;
}

void TExtensionData::Clear() {
  FExtDataEntries.Clear();
}

// FLength must already hold the value read from the file. The sum is made in 64 bits, so a length
// near the 32-bit limit does not wrap, and a start past the end of the file asks for no bytes.
void TExtensionData::StoreWhole(THexFileBuffer& r, uint64_t start) {
  // The length field and the bytes it counts, as far as the file holds them.
  const uint64_t want = uint64_t{FLength} + 4;
  const uint64_t have = r.Size() > start ? r.Size() - start : 0;
  r.SetPosition(start);
  r.ReadBytes(static_cast<int64_t>(std::min(want, have)), FBlob);
  // The Blob is never written back, so nothing of this extension is.
  Clear();
}

TExtensionData::TReadState TExtensionData::ReadDirectory(THexFileBuffer& r, uint64_t start) {
  r.SetPosition(start);
  FLength = r.ReadLongWord();
  if (FLength == 0) return TReadState::rsEmpty;
  if (!r.Fits(start + 4, FLength)) return TReadState::rsMalformed;
  // The length does not count its own four bytes, hence the 4.
  const uint64_t end = start + 4 + FLength;
  FDataBlockStartAddress = r.ReadLongWord();
  r.SkipBits(24);
  FNumberOfExtDataEntries = r.ReadByte();
  // The header takes 12 bytes (length, block start, three skipped bytes, count) and each entry 12
  // more, so two entries need 36 bytes. Checked before the loop so that no entry is read from
  // beyond the extension.
  if (start + 12 + 12ull * FNumberOfExtDataEntries > end) return TReadState::rsMalformed;
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  for (int i = 0; i < FNumberOfExtDataEntries; ++i) {
    const uint16_t type = r.ReadWord();
    const uint16_t version = r.ReadWord();
    if (type != kExtDataTypeOwn || version != kExtDataVersionOwn) {
      // Entries already added in earlier rounds are dropped too, since StoreWhole clears them.
      StoreWhole(r, start);
      return TReadState::rsForeign;
    }
    TExtDataEntry* e = FExtDataEntries.AddInit(type, version, 0, 0);
    e->FExtDataStartAddress = r.ReadLongWord();
    e->FExtDataLength = r.ReadLongWord();
    const uint64_t first = start + e->FExtDataStartAddress;
    const uint64_t last = first + e->FExtDataLength;
    // A block may not begin inside the header or directory: with one entry the lowest relative
    // address is 24.
    if (first < start + 12 + 12ull * FNumberOfExtDataEntries || last > end) return TReadState::rsMalformed;
    spans.emplace_back(first, last);
  }
  // Once sorted by start, comparing neighbours is enough to find an overlap. Ends are exclusive,
  // so blocks that touch are accepted.
  std::sort(spans.begin(), spans.end());
  for (size_t i = 1; i < spans.size(); ++i)
    if (spans[i].first < spans[i - 1].second) return TReadState::rsMalformed;
  return TReadState::rsEntries;
}

bool TExtensionData::OpenBlock(THexFileBuffer& r, uint64_t start, int index, std::string_view indicator) {
  r.SetPosition(start + FExtDataEntries.Items(index)->FExtDataStartAddress);
  if (r.ReadText(4) == indicator) return true;
  StoreWhole(r, start);
  return false;
}

// The directory precedes the blocks, so BlockLength has to give each size before WriteBlock runs,
// and the two must agree.
void TExtensionData::Write(THexFileBuffer& w) {
  const int n = FExtDataEntries.Count();
  if (n == 0) return;
  const uint32_t start = w.WritePosition();
  const uint32_t lengthAt = w.WritePlaceholder();
  FDBSAOffset = static_cast<int32_t>(w.WritePlaceholder());
  w.WriteZeroBits(24);
  FNumberOfExtDataEntries = static_cast<uint8_t>(n);
  w.WriteByte(FNumberOfExtDataEntries);
  for (int i = 0; i < n; ++i) {
    TExtDataEntry* e = FExtDataEntries.Items(i);
    w.WriteWord(e->FExtDataType);
    w.WriteWord(e->FExtDataVersion);
    e->FEDSAOffset = static_cast<int32_t>(w.WritePlaceholder());
    e->FExtDataLength = BlockLength(i);
    w.WriteLongWord(e->FExtDataLength);
  }
  FDataBlockStartAddress = w.AlignFrom(start);
  w.PatchLongWord(static_cast<uint32_t>(FDBSAOffset), FDataBlockStartAddress);
  // A second pass, because block addresses are known only after the whole directory is out. Each
  // is relative to the start of the extension, like the addresses ReadDirectory expects.
  for (int i = 0; i < n; ++i) {
    TExtDataEntry* e = FExtDataEntries.Items(i);
    e->FExtDataStartAddress = w.AlignFrom(start);
    w.PatchLongWord(static_cast<uint32_t>(e->FEDSAOffset), e->FExtDataStartAddress);
    WriteBlock(w, i);
  }
  FLength = w.WritePosition() - start - 4;
  w.PatchLongWord(lengthAt, FLength);
}

void TExtensionData::Assign(const TPersistent& source) {
  AssignPublished(*this, source);
}

void TblkMakerPrivateData::Assign(const TPersistent& source) {
  AssignPublished(*this, source);
}

}  // namespace zel
