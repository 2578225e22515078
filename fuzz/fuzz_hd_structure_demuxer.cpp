// Plays arbitrary bytes as the stream file of a Blu-ray disc folder through the own "AVCHD/BDMV"
// demultiplexer: a playlist that reads the clip whole, in part and whole again, or the clip
// alone (the first byte chooses), every packet read, then seeks and reads on. Each packet must
// hold at most 16 MiB and belong to a declared stream.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "bluray/hd_clip_information_file.h"
#include "bluray/hd_index.h"
#include "bluray/hd_misc.h"
#include "bluray/hd_play_list.h"
#include "bluray/hd_structure.h"
#include "bluray/hd_structure_demuxer.h"
#include "bluray/movie_object_bdmv.h"
#include "bluray/stream_attribute_audio.h"
#include "bluray/stream_attribute_video.h"
#include "ffmpeg/avio_stream.h"
#include "ffmpeg/loader.h"
#include "foundation/rtl/log_base.h"
#include "temp_folder.h"

namespace {

// Both PIDs are used twice, in the clip's stream list and in the playlist's stream entries. They
// must agree, or the playlist would name streams the clip does not declare.
constexpr uint16_t kVideoPid = 0x1011;
constexpr uint16_t kAudioPid = 0x1100;

// A disc folder whose one clip has entry points every 32 source packets for three seconds.
std::string MakeDisc(const std::string& root) {
  using namespace zel;
  const std::string index = root + "/BDMV/index.bdmv";
  for (const char* folder : {"PLAYLIST", "CLIPINF", "STREAM"})
    std::filesystem::create_directories(root + "/BDMV/" + folder);
  THdClipInformationFile clip;
  TSTCSequence* seq = clip.blkSequenceInfo().Add();
  seq->PCR_PID = kVideoPid;
  // These times count 45000 to the second, so the clip runs from second 1 to second 4.
  seq->PresentationStartTime = 45000;
  seq->PresentationEndTime = 45000 * 4;
  TblkStreamCodingInfo* v = clip.blkProgramInfo().Add();
  v->StreamPID = kVideoPid;
  v->SetCodingType(27);
  // The cast is unchecked: it relies on SetCodingType, called just before, having made a video
  // attribute object for this coding type. The audio stream below depends on the same order.
  auto* va = static_cast<TStreamAttributeVideo*>(v->blkStreamCodingType.get());
  va->VideoFormat = 4;
  va->FrameRate = 3;
  va->AspectRatio = 3;
  TblkStreamCodingInfo* a = clip.blkProgramInfo().Add();
  a->StreamPID = kAudioPid;
  a->SetCodingType(129);
  static_cast<TStreamAttributeAudio*>(a->blkStreamCodingType.get())->SamplingFrequency = 1;
  clip.blkCPI().CPIType = 1;
  TStreamPIDEntry* e = clip.blkCPI().Add();
  e->StreamPID = kVideoPid;
  e->EPStreamType = 1;
  // Gives times 90000, 180000 and 270000 at packets 0, 32 and 64. These times count 90000 to the
  // second, twice the rate of the sequence times, so the first point falls on the clip's start,
  // second 1.
  for (uint32_t k = 0; k < 3; ++k) e->EntryPointsCollection.addInit(0, 0, 90000 * (k + 1), 32 * k);
  if (clip.save(IndexToClipInfPath(index, "00001")) != 0) std::abort();

  THdPlayList pl;
  // In seconds: 1 to 4 (the whole clip), 2 to 3, then 1 to 4 again. The item changes make the
  // reader go forward within the clip and also back to its start.
  const uint32_t times[][2] = {{45000, 180000}, {90000, 135000}, {45000, 180000}};
  for (const auto& t : times) {
    TPlayItem* item = pl.blkPlayList().PlayItems.Add();
    item->ClipinformationFileName = "00001";
    item->InTime = t[0];
    item->OutTime = t[1];
    // One body fills both stream lists, first video, then audio.
    for (auto [entries, pid, code] :
         {std::tuple{&item->blkSTNTable.PrimaryVideoStreamEntries, kVideoPid, 27},
          std::tuple{&item->blkSTNTable.PrimaryAudioStreamEntries, kAudioPid, 129}}) {
      TStreamInfoPair* p = entries->Add();
      p->StreamEntry.SetType(1);
      static_cast<TStreamEntryTypeOne*>(p->StreamEntry.StreamEntryDefinition.get())
          ->RefToStreamPIDOfMainClip = pid;
      p->StreamAttribute.SetCodingType(uint8_t(code));
      // Null for the audio entry, which keeps its default attributes. The video values repeat
      // those given to the clip above.
      if (auto* pv =
              dynamic_cast<TStreamAttributeVideo*>(p->StreamAttribute.StreamAttributeDefinition.get())) {
        pv->VideoFormat = 4;
        pv->FrameRate = 3;
        pv->AspectRatio = 3;
      }
    }
  }
  if (pl.Save(IndexToPlayListPath(index, "00000")) != 0) std::abort();
  if (THdIndex().Save(index) != 0) std::abort();
  if (TMovieObjectBDMV().Save(root + "/BDMV/MovieObject.bdmv") != 0) std::abort();
  return index;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The disc is built once per process; later inputs replace only its stream file.
  static const std::string index = [] {
    if (!zel::load_ffmpeg(true, true)) std::abort();
    zel::avutil().av_log_set_level(AV_LOG_QUIET);
    return MakeDisc(FuzzFolder().Path());
  }();
  if (size == 0) return 0;
  const bool playlist = data[0] & 1;
  // The first byte is the choice, so the stream starts at the second. An input of one byte gives
  // an empty stream file.
  FuzzFolder().Write(zel::IndexToStreamPath(index, "00001"), data + 1, size - 1);

  std::shared_ptr<zel::THdStructure> structure = zel::THdStructure::CreateSpecializedStructureHD(index);
  // Apart from the stream, the folder is the one MakeDisc wrote, so a failed load is a fault here
  // and not an input to skip.
  if (!structure || structure->Load(2, 1) != 0) std::abort();
  zel::TFFOptions options;
  options.add(zel::kHdObjectOption, std::make_shared<zel::THdStructureObject>(structure));
  options.add(playlist ? "MPLS=00000" : "CLPI=00001");
  int err = 0;
  auto stream = zel::open_zelutf_stream(zel::zelutf_name(index), false, &err);
  if (!stream) std::abort();
  AVFormatContext* ctx = nullptr;
  // Refusing to open the stream is a fair answer to arbitrary bytes; the checks below apply to
  // what does open.
  if (zel::avformat_open_input_stream(&ctx, zel::zelutf_name(index),
                                      {&zel::HdStructureDemuxerRecord(), nullptr}, nullptr, &options,
                                      std::move(stream)) < 0)
    return 0;
  AVPacket* pkt = zel::avcodec().av_packet_alloc();
  // Reads up to limit packets, or until the first error or end. nb_streams is looked up again for
  // each packet, so a stream added while reading counts as declared. A packet of exactly 16 MiB
  // passes.
  auto read = [&](int limit) {
    for (int n = 0; n < limit && zel::read_input_packet(ctx, pkt) >= 0; ++n) {
      if (pkt->size > (16 << 20) || pkt->stream_index < 0 || unsigned(pkt->stream_index) >= ctx->nb_streams)
        std::abort();
      zel::avcodec().av_packet_unref(pkt);
    }
  };
  read(100000);
  // By FFmpeg's convention a target for stream -1 is in microseconds: 1.5 s, 0, 4 s and just below
  // zero. The result of the seek is ignored, so reading must hold up after a refused seek too.
  for (int64_t target : {int64_t{1500000}, int64_t{0}, int64_t{4000000}, int64_t{-5}}) {
    zel::own_demuxer(ctx)->read_seek(ctx, -1, target, 0);
    read(50);
  }
  zel::avcodec().av_packet_free(&pkt);
  zel::avformat_close_input_stream(&ctx);
  return 0;
}
