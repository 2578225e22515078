/*
 * Reads a movie-object file into objects and writes it back, both through the one buffer FHex.
 * Load fills that buffer and hands over to Parse, which walks header, movie-object block and
 * optional extension data in file order, checking lengths and counts before the data they cover.
 * Build goes through the same layout, working out lengths, counts and the extension address anew
 * from the objects held, and Save writes the result to disk. The Assign methods leave published
 * properties to AssignPublished and copy by hand the fields that are not published.
 */
#include "bluray/movie_object_bdmv.h"

#include "bluray/hd_assign.h"
#include "bluray/hd_result.h"
#include "bluray/hd_truncated.h"
#include "foundation/file_utils.h"
#include "streams/zel_file_stream.h"

namespace zel {

// --- TTerminalInfo

uint16_t TTerminalInfo::ToWord() const {
  // Flags are cut to their lowest bit so that a larger value cannot spill into a neighbour; the
  // low 13 bits come out as zero. Resume 1, menu call 0 and title search 1 give 0xA000.
  return static_cast<uint16_t>((ResumeIntentionFlag & 1) << 15 | (MenuCallMask & 1) << 14 |
                               (TitleSearchMask & 1) << 13);
}

void TTerminalInfo::FromWord(uint16_t word) {
  ResumeIntentionFlag = word >> 15 & 1;
  MenuCallMask = word >> 14 & 1;
  TitleSearchMask = word >> 13 & 1;
}

void TTerminalInfo::Assign(const TPersistent& source) {
  AssignPublished(*this, source);
}

// --- TMovieObject, TblkMovieObjects, TMovieObjectExtensionData

void TMovieObject::Assign(const TPersistent& source) {
  // The count as read is not published, so it is copied here; a source of another class leaves it
  // alone.
  if (auto* s = dynamic_cast<const TMovieObject*>(&source))
    FNumberOfNavigationCommands = s->FNumberOfNavigationCommands;
  AssignPublished(*this, source);
}

uint32_t TblkMovieObjects::CalcLength() const {
  // The 6 covers the 4 reserved bytes and the 2-byte count ahead of the objects, not the length
  // field itself. Two objects with 3 and 0 commands give 6 + 40 + 4 = 50.
  uint32_t length = 6;
  for (int i = 0; i < MovieObjects.Count(); ++i) length += MovieObjects.Items(i)->CalcLength();
  return length;
}

void TblkMovieObjects::Assign(const TPersistent& source) {
  if (auto* s = dynamic_cast<const TblkMovieObjects*>(&source)) {
    FLength = s->FLength;
    FNumberOfMObjs = s->FNumberOfMObjs;
  }
  AssignPublished(*this, source);
}

void TMovieObjectExtensionData::Assign(const TPersistent& source) {
  if (auto* s = dynamic_cast<const TMovieObjectExtensionData*>(&source)) FLength = s->FLength;
  AssignPublished(*this, source);
}

// --- TMovieObjectBDMV

namespace {
// Two 4-byte type texts, the 4-byte extension address and 28 skipped bytes come before it.
constexpr uint64_t kBlockLengthAt = 40;  // the movie-object block's length field
}  // namespace

uint16_t TMovieObjectBDMV::Load(const std::string& path) {
  if (!LongFileExists(path)) return hdrMovieObjectMissing;
  auto file = TZelFileStream::Create_to_read(path);
  if (!file) return hdrMovieObjectMissing;
  return Load(*file);
}

uint16_t TMovieObjectBDMV::Load(TStream& stream) {
  if (!FHex.LoadFrom(stream)) return hdrMalformed;
  try {
    return Parse();
  } catch (const EHdTruncated&) {
    return hdrMalformed;
  }
}

uint16_t TMovieObjectBDMV::Parse() {
  THexFileBuffer& r = FHex;
  FTypeIndicator = r.ReadText(4);
  if (FTypeIndicator != "MOBJ") return hdrMovieObjectMissing;
  FTypeIndicator2 = r.ReadText(4);
  FExtensionDataStartAddress = r.ReadLongWord();
  r.SkipBits(28 * 8);

  TblkMovieObjects& block = FblkMovieObjects;
  block.FLength = r.ReadLongWord();
  // Added in 64 bits, as a length of 0xFFFFFFFF would wrap to 43 in 32 bits and pass the checks
  // below. One object with one command has length 22, so its block ends at 66.
  const uint64_t blockEnd = kBlockLengthAt + 4 + uint64_t{block.FLength};
  // Address 0 means no extension data; one starting exactly at the block's end is accepted.
  if ((FExtensionDataStartAddress != 0 && FExtensionDataStartAddress < blockEnd) || blockEnd > r.Size())
    return hdrMalformed;
  r.SkipBits(32);
  block.FNumberOfMObjs = r.ReadWord();
  // 4 bytes is the size of an object without commands, the least that each counted object needs.
  r.NeedBefore(blockEnd, block.FNumberOfMObjs, 4);
  for (int i = 0; i < block.FNumberOfMObjs; ++i) {
    TMovieObject* mo = block.MovieObjects.AddItem();
    mo->TerminalInfo.FromWord(r.ReadWord());
    mo->FNumberOfNavigationCommands = r.ReadWord();
    r.NeedBefore(blockEnd, mo->FNumberOfNavigationCommands, 12);
    for (int k = 0; k < mo->FNumberOfNavigationCommands; ++k) {
      TNavigationCommand* c = mo->NavigationCommand.AddItem();
      c->SetFromLongWord(r.ReadLongWord());
      // Read into locals because C++ does not fix the order in which arguments are evaluated, and
      // dst comes first in the file.
      const uint32_t dst = r.ReadLongWord();
      const uint32_t src = r.ReadLongWord();
      c->SetOperandsFromWords(dst, src);
    }
  }

  if (FExtensionDataStartAddress != 0) {
    r.SetPosition(FExtensionDataStartAddress);
    FMovieObjectExtensionData.FLength = r.ReadLongWord();
    if (!r.Fits(r.Position(), FMovieObjectExtensionData.FLength)) return hdrMalformed;
    if (FMovieObjectExtensionData.FLength != 0)
      r.ReadBytes(FMovieObjectExtensionData.FLength, FMovieObjectExtensionData.Blob);
  }
  return hdrOk;
}

void TMovieObjectBDMV::Build() {
  THexFileBuffer& w = FHex;
  w.BeginWrite();
  w.WriteText(FTypeIndicator);
  w.WriteText(FTypeIndicator2);
  // The extension address is known only after the block is written, so it is patched in at the
  // end.
  const uint32_t extensionAt = w.WritePlaceholder();
  w.WriteZeroBits(28 * 8);
  TblkMovieObjects& block = FblkMovieObjects;
  block.FLength = block.CalcLength();
  w.WriteLongWord(block.FLength);
  w.WriteZeroBits(32);
  block.FNumberOfMObjs = static_cast<uint16_t>(block.MovieObjects.Count());
  w.WriteWord(block.FNumberOfMObjs);
  for (int i = 0; i < block.MovieObjects.Count(); ++i) {
    TMovieObject* mo = block.MovieObjects.Items(i);
    w.WriteWord(mo->TerminalInfo.ToWord());
    mo->FNumberOfNavigationCommands = static_cast<uint16_t>(mo->NavigationCommand.Count());
    w.WriteWord(mo->FNumberOfNavigationCommands);
    for (int k = 0; k < mo->NavigationCommand.Count(); ++k) {
      const TNavigationCommand* c = mo->NavigationCommand.Items(k);
      w.WriteLongWord(c->ToLongWord());
      // Operands beyond the count are written as zero words, which keeps a command at 12 bytes.
      w.WriteLongWord(c->FOperandcount >= 1 ? c->DstWord() : 0);
      w.WriteLongWord(c->FOperandcount >= 2 ? c->SrcWord() : 0);
    }
  }
  // An extension read as empty is written as an empty one, so its address still points at
  // bytes of the file.
  const THDByteCollection& blob = FMovieObjectExtensionData.Blob;
  // The extension goes directly behind the block, whatever address was read.
  if (blob.Count() > 0 || FExtensionDataStartAddress != 0) {
    FExtensionDataStartAddress = w.WritePosition();
    FMovieObjectExtensionData.FLength = static_cast<uint32_t>(blob.Count());
    w.WriteLongWord(FMovieObjectExtensionData.FLength);
    w.WriteBytes(blob);
  }
  w.PatchLongWord(extensionAt, FExtensionDataStartAddress);
}

uint16_t TMovieObjectBDMV::Save(const std::string& path) {
  Build();
  return SaveHexFileBuffer(FHex, path) ? 0 : 1;
}

void TMovieObjectBDMV::Assign(const TPersistent& source) {
  AssignPublished(*this, source);
}

}  // namespace zel
