#pragma once
// Disc folders made by our writers over transport streams made by ffmpeg (192-byte packets,
// Blu-ray PIDs): one clip-information file per clip, with its entry-point map taken from the
// key frames ffprobe lists, and one playlist that plays the clips in a row with a chapter mark
// at each clip. Blu-ray form (".mpls", ".clpi", ".m2ts") or AVCHD 8.3 form (".MPL", ".CPI",
// ".MTS"). The index and movie-object files are not made here.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/ffmpeg_test_support.h"
#include "bluray/hd_clip_information_file.h"
#include "bluray/hd_misc.h"
#include "bluray/hd_play_list.h"
#include "bluray/stream_attribute_audio.h"
#include "bluray/stream_attribute_video.h"

namespace zel::test {

constexpr uint16_t kVideoPid = 0x1011;
constexpr uint16_t kAudioPid = 0x1100;

struct TKeyFrame {
  int64_t pts;   // 90 kHz
  uint32_t spn;  // source packet number
};

struct TClipFacts {
  std::filesystem::path file;
  std::string name;      // "00001"
  std::string language;  // of its audio stream
  std::vector<TKeyFrame> keys;
  int64_t firstPts = -1;  // 90 kHz
  int64_t endPts = 0;     // 90 kHz, after the last picture
  uint32_t packets = 0;
};

// A clip of seconds of H.264 video (a key frame every second) and AC-3 audio.
inline bool MakeClip(const std::filesystem::path& out, int seconds) {
  int status = 0;
  RunCommand(
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i "
      "sine=frequency=440:sample_rate=48000 -t " +
          std::to_string(seconds) +
          " -c:v libx264 -preset ultrafast -g 25 -bf 0 -pix_fmt yuv420p -c:a ac3 -b:a 96k"
          " -streamid 0:0x1011 -streamid 1:0x1100 -mpegts_pmt_start_pid 0x100 -mpegts_m2ts_mode 1"
          " -f mpegts " +
          Quote(out.string()) + " 2>&1",
      &status);
  return status == 0 && std::filesystem::exists(out);
}

inline TClipFacts ProbeClip(const std::filesystem::path& file, const std::string& name,
                            const std::string& language) {
  TClipFacts f;
  f.file = file;
  f.name = name;
  f.language = language;
  f.packets = static_cast<uint32_t>(std::filesystem::file_size(file) / 192);
  // pts, duration, pos, flags of every video packet.
  for (const std::string& line :
       Ffprobe("-select_streams v:0 -show_entries packet=pts,duration,pos,flags", file)) {
    int64_t pts = 0, duration = 0, pos = 0;
    char flags[8] = {};
    if (sscanf(line.c_str(), "%ld,%ld,%ld,%7s", &pts, &duration, &pos, flags) != 4) continue;
    if (f.firstPts < 0 || pts < f.firstPts) f.firstPts = pts;
    f.endPts = std::max(f.endPts, pts + duration);
    if (flags[0] == 'K') f.keys.push_back({pts, static_cast<uint32_t>(pos / 192)});
  }
  return f;
}

inline void FillClipInformation(THdClipInformationFile& clip, const TClipFacts& f, const char* version) {
  clip.SetTypeIndicator2(version);
  TblkClipInfo& ci = clip.blkClipInfo();
  ci.ClipstreamType = 1;
  ci.ApplicationType = 1;
  ci.NumberOfSourcePackets = f.packets;
  ci.TSRecordingRate = static_cast<uint32_t>(uint64_t{f.packets} * 192 * 90000 / (f.endPts - f.firstPts));
  ci.TSTypeInfoBlock.ValidityFlag = 0x80;
  ci.TSTypeInfoBlock.Formatidentifier = "HDMV";
  TSTCSequence* s = clip.blkSequenceInfo().Add();
  s->PCR_PID = kVideoPid;
  s->PresentationStartTime = static_cast<uint32_t>(f.firstPts / 2);
  s->PresentationEndTime = static_cast<uint32_t>(f.endPts / 2);
  TblkProgramInfo& pi = clip.blkProgramInfo();
  pi.ProgramMapPID = 0x100;
  TblkStreamCodingInfo* v = pi.Add();
  v->StreamPID = kVideoPid;
  v->SetCodingType(27);
  auto* va = static_cast<TStreamAttributeVideo*>(v->blkStreamCodingType.get());
  va->VideoFormat = 3;  // 480p
  va->FrameRate = 3;    // 25
  va->AspectRatio = 2;  // 4:3
  TblkStreamCodingInfo* a = pi.Add();
  a->StreamPID = kAudioPid;
  a->SetCodingType(129);
  auto* aa = static_cast<TStreamAttributeAudio*>(a->blkStreamCodingType.get());
  aa->AudioPresentationType = 1;  // mono
  aa->SamplingFrequency = 1;      // 48 kHz
  aa->AudioLanguageCode = f.language;
  TblkCPI& cpi = clip.blkCPI();
  cpi.CPIType = 1;
  TStreamPIDEntry* e = cpi.Add();
  e->StreamPID = kVideoPid;
  e->EPStreamType = 1;
  for (const TKeyFrame& k : f.keys) e->EntryPointsCollection.addInit(0, 0, k.pts, k.spn);
}

inline void FillPlayList(THdPlayList& pl, const std::vector<TClipFacts>& clips, const char* version) {
  pl.SetTypeIndicator2(version);
  for (size_t i = 0; i < clips.size(); ++i) {
    const TClipFacts& f = clips[i];
    TPlayItem* item = pl.blkPlayList().PlayItems.Add();
    item->ClipinformationFileName = f.name;
    item->ConnectionCondition = 1;
    item->InTime = static_cast<uint32_t>(f.firstPts / 2);
    item->OutTime = static_cast<uint32_t>(f.endPts / 2);
    TStreamInfoPair* v = item->blkSTNTable.PrimaryVideoStreamEntries.Add();
    v->StreamEntry.SetType(1);
    static_cast<TStreamEntryTypeOne*>(v->StreamEntry.StreamEntryDefinition.get())->RefToStreamPIDOfMainClip =
        kVideoPid;
    v->StreamAttribute.SetCodingType(27);
    auto* va = static_cast<TStreamAttributeVideo*>(v->StreamAttribute.StreamAttributeDefinition.get());
    va->VideoFormat = 3;
    va->FrameRate = 3;
    va->AspectRatio = 2;
    TStreamInfoPair* a = item->blkSTNTable.PrimaryAudioStreamEntries.Add();
    a->StreamEntry.SetType(1);
    static_cast<TStreamEntryTypeOne*>(a->StreamEntry.StreamEntryDefinition.get())->RefToStreamPIDOfMainClip =
        kAudioPid;
    a->StreamAttribute.SetCodingType(129);
    auto* aa = static_cast<TStreamAttributeAudio*>(a->StreamAttribute.StreamAttributeDefinition.get());
    aa->AudioPresentationType = 1;
    aa->SamplingFrequency = 1;
    aa->AudioLanguageCode = f.language;
    TPlayListMark* m = pl.blkPlayListMarks().Add();
    m->MarkType = 1;
    m->RefToPlayItemId = static_cast<uint16_t>(i);
    m->MarkTimeStamp = item->InTime;
  }
}

// Writes the folder below root in Blu-ray (avchd false) or AVCHD 8.3 form; answers the index
// path the builders started from.
inline std::string WriteDisc(const std::filesystem::path& root, const std::vector<TClipFacts>& clips,
                             const std::string& playlistName, bool avchd) {
  const char* version = avchd ? "0100" : "0200";
  const std::string index = (root / "BDMV" / (avchd ? "INDEX.BDM" : "index.bdmv")).string();
  for (const char* folder : {"PLAYLIST", "CLIPINF", "STREAM"})
    std::filesystem::create_directories(root / "BDMV" / folder);
  for (const TClipFacts& f : clips) {
    THdClipInformationFile clip;
    FillClipInformation(clip, f, version);
    EXPECT_EQ(clip.save(IndexToClipInfPath(index, f.name)), 0);
    std::filesystem::copy_file(f.file, IndexToStreamPath(index, f.name),
                               std::filesystem::copy_options::overwrite_existing);
  }
  THdPlayList pl;
  FillPlayList(pl, clips, version);
  EXPECT_EQ(pl.Save(IndexToPlayListPath(index, playlistName)), 0);
  return index;
}

}  // namespace zel::test
