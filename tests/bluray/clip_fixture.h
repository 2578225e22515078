/*
 * Supplies the clip tests with one richly filled clip and with the bytes it saves to. FillClip
 * sets the fields and adds streams, entry points and extension data; SavedBytes then runs the
 * clip's own save into memory. Tests compare or damage these bytes, so stream counts, PIDs and
 * texts set here reappear there as expected values and offsets. Changing one of them means
 * checking those tests as well.
 */
#pragma once
// A clip-information object with every block filled: two streams in the entry-point map, a
// following clip (CC5), clip marks, and a CLEX extension with H.264 details and maker bytes.

#include <cstdint>
#include <vector>

#include "bluray/hd_clip_information_file.h"
#include "bluray/stream_attribute_audio.h"
#include "bluray/stream_attribute_overlay_bitmap.h"
#include "bluray/stream_attribute_video.h"
#include "foundation/rtl/stream.h"

namespace zel::test {

// Expects a newly made clip, because sequences, streams and map entries are added to what is
// there. The version is the four digits that follow HDMV in the file.
inline void FillClip(THdClipInformationFile& clip, const char* version) {
  clip.SetTypeIndicator2(version);
  TblkClipInfo& ci = clip.blkClipInfo();
  ci.ClipstreamType = 1;
  ci.ApplicationType = 1;
  ci.TSRecordingRate = 6000000;
  ci.NumberOfSourcePackets = 123456;
  ci.IsCC5 = 1;
  ci.FollowingClipStreamType = 1;
  ci.FollowingClipInformationFileName = "00002";
  ci.FollowingClipCodecIdentifier = "M2TS";
  ci.TSTypeInfoBlock.ValidityFlag = 0x80;
  ci.TSTypeInfoBlock.Formatidentifier = "HDMV";
  // The count is given because text made from a plain literal would end at its first zero byte.
  ci.TSTypeInfoBlock.NetworkInformation = std::string(9, '\0');
  ci.TSTypeInfoBlock.FStreamForName = std::string(16, '\0');

  TSTCSequence* s = clip.blkSequenceInfo().Add();
  s->PCR_PID = 0x1001;
  // 27000000 / 600 = 45000 ticks, so the sequence starts at one second, not at zero; a duration
  // has to subtract it.
  s->PresentationStartTime = 27000000 / 600;                        // 45 kHz ticks
  s->PresentationEndTime = 45000 * 600 + s->PresentationStartTime;  // ten minutes

  TblkProgramInfo& pi = clip.blkProgramInfo();
  pi.ProgramMapPID = 0x100;
  TblkStreamCodingInfo* v = pi.Add();
  v->StreamPID = 0x1011;
  // Setting the coding type creates the attribute object of the matching class, so it has to come
  // before the cast: 27 gives video, 129 audio and 144 an overlay bitmap.
  v->SetCodingType(27);
  auto* va = static_cast<TStreamAttributeVideo*>(v->blkStreamCodingType.get());
  va->VideoFormat = 6;
  va->FrameRate = 1;
  va->AspectRatio = 3;
  TblkStreamCodingInfo* a = pi.Add();
  a->StreamPID = 0x1100;
  a->SetCodingType(129);
  auto* aa = static_cast<TStreamAttributeAudio*>(a->blkStreamCodingType.get());
  aa->AudioPresentationType = 6;
  aa->SamplingFrequency = 1;
  aa->AudioLanguageCode = "fra";
  TblkStreamCodingInfo* g = pi.Add();
  g->StreamPID = 0x1200;
  g->SetCodingType(144);
  static_cast<TStreamAttributeOverlayBitmap*>(g->blkStreamCodingType.get())->OBLanguageCode = "deu";

  TblkCPI& cpi = clip.blkCPI();
  cpi.CPIType = 1;
  // Uses the PID of the video stream above. The points below have the low nine PTS bits cleared,
  // since the map cannot hold them and a reloaded point would otherwise differ: 90000 becomes
  // 89600.
  TStreamPIDEntry* e1 = cpi.Add();
  e1->StreamPID = 0x1011;
  e1->EPStreamType = 1;
  // Every half second, across coarse boundaries of PTS and SPN; the map keeps PTS bits 32-9.
  for (int i = 0; i < 40; ++i)
    e1->EntryPointsCollection.addInit(i % 7 == 0, static_cast<uint8_t>(i % 8),
                                      (90000 + i * 45000ll) & ~int64_t{511}, static_cast<uint32_t>(i * 4000));
  TStreamPIDEntry* e2 = cpi.Add();
  e2->StreamPID = 0x1100;
  e2->EPStreamType = 3;
  // 16383 fills all 14 bits of the coarse PTS, and shifted by 19 it needs more than 32 bits.
  e2->EntryPointsCollection.addInit(0, 0, int64_t{16383} << 19, 0x12345678);

  // The length of 4 is needed, as the literal alone would count as empty text.
  clip.blkClipMark().Blob.fromString(std::string("\0\0\0\0", 4));

  TblkClipInfoExtensionData* clex = clip.ClipInfoExtensionData().AddBlock();
  clex->blkClipInfoExt.Blob.fromString("ext!");
  TProgramSequence* ps = clex->blkProgramInfoExt.Add();
  TblkStreamCodingInfoExt* x = ps->StreamCodingInfoExts.Add();
  x->StreamPID = 0x1011;
  x->StreamCodingType = 27;
  x->HorizontalSize = 3;
  x->ProfileIDC = 100;
  x->LevelIDC = 41;
  x->ConstraintSet1Flag = 1;
  TblkStreamCodingInfoExt* y = ps->StreamCodingInfoExts.Add();
  y->StreamPID = 0x1100;
  y->StreamCodingType = 129;
  clex->ClipInfoMakerPrivateData.FBlob.fromString("maker data");
}

// Takes the clip by non-const reference, because saving also fills in its tables and start
// addresses, which tests read afterwards. An empty result means that save reported an error.
inline std::vector<uint8_t> SavedBytes(THdClipInformationFile& clip) {
  TMemoryStream out;
  if (clip.save(out) != 0) return {};
  return out.Data();
}

}  // namespace zel::test
