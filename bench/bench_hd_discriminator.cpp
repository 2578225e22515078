// Loading and classifying a Blu-ray disc of 200 playlists: our structure loader, title model
// and discriminator against libbluray opening the same folder and reading every title's
// information (the work a player does before it can offer titles). Goal: one disc in under
// a second.

#include <libbluray/bluray.h>
#include <libbluray/log_control.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_common.h"
#include "bluray/hd_clip_information_file.h"
#include "bluray/hd_index.h"
#include "bluray/hd_misc.h"
#include "bluray/hd_play_list.h"
#include "bluray/movie_object_bdmv.h"
#include "bluray/stream_attribute_audio.h"
#include "bluray/stream_attribute_video.h"
#include "bluray/v2_hd_discriminator.h"

namespace zel::bench {
namespace {

namespace fs = std::filesystem;

// Builds a synthetic disc folder in the temporary directory and times two ways of listing its
// titles. main puts the folder's path in g_disc, fills it through MakeDisc, then calls Ours and
// Libbluray once each as a check; only when both give a positive count does BM_Classify time them.
// Clips and playlists are tied together by number alone, since a play item names a clip file that
// MakeDisc's first loop wrote. The side number, 0 or 1, picks both the work and its name in
// kSideNames.
constexpr int kPlaylists = 200;
constexpr int kClips = 120;
const char* const kSideNames[] = {"ours", "libbluray"};
fs::path g_disc;

std::string Number5(int n) {
  char text[8];
  std::snprintf(text, sizeof text, "%05d", n);
  return text;
}

void AddStreams(TblkSTNTable& stn) {
  TStreamInfoPair* v = stn.PrimaryVideoStreamEntries.Add();
  // SetType must precede the cast, which is unchecked: the definition object has to be the kind
  // that goes with type 1 already. The coding types and attributes below keep the same order.
  v->StreamEntry.SetType(1);
  // This PID and the audio one below, like the coding types 27 and 129, repeat what MakeDisc
  // writes into every clip, so change both places together.
  static_cast<TStreamEntryTypeOne*>(v->StreamEntry.StreamEntryDefinition.get())->RefToStreamPIDOfMainClip =
      0x1011;
  v->StreamAttribute.SetCodingType(27);
  auto* va = static_cast<TStreamAttributeVideo*>(v->StreamAttribute.StreamAttributeDefinition.get());
  va->VideoFormat = 6;
  va->FrameRate = 3;
  va->AspectRatio = 3;
  TStreamInfoPair* a = stn.PrimaryAudioStreamEntries.Add();
  a->StreamEntry.SetType(1);
  static_cast<TStreamEntryTypeOne*>(a->StreamEntry.StreamEntryDefinition.get())->RefToStreamPIDOfMainClip =
      0x1100;
  a->StreamAttribute.SetCodingType(129);
  auto* aa = static_cast<TStreamAttributeAudio*>(a->StreamAttribute.StreamAttributeDefinition.get());
  aa->AudioPresentationType = 6;
  aa->SamplingFrequency = 1;
  aa->AudioLanguageCode = "eng";
}

// A disc of kClips clips (small stream files) and kPlaylists playlists of one to four items:
// a long feature, its copies and cuts, episodes, bonuses, trailers and menu loops.
bool MakeDisc(const fs::path& root) {
  const std::string index = (root / "BDMV" / "index.bdmv").string();
  for (const char* folder : {"PLAYLIST", "CLIPINF", "STREAM"}) fs::create_directories(root / "BDMV" / folder);
  for (int c = 0; c < kClips; ++c) {
    THdClipInformationFile clip;
    clip.SetTypeIndicator2("0200");
    TblkClipInfo& ci = clip.blkClipInfo();
    ci.ClipstreamType = 1;
    ci.ApplicationType = 1;
    ci.NumberOfSourcePackets = 100;
    ci.TSRecordingRate = 6000000;
    ci.TSTypeInfoBlock.ValidityFlag = 0x80;
    ci.TSTypeInfoBlock.Formatidentifier = "HDMV";
    TSTCSequence* s = clip.blkSequenceInfo().Add();
    s->PCR_PID = 0x1011;
    s->PresentationStartTime = 27000;
    // The clip spans 7200 s at 45000 ticks a second, longer than the longest play item (6000 s),
    // so every OutTime falls inside it.
    s->PresentationEndTime = 27000 + 45000 * 7200;
    TblkProgramInfo& pi = clip.blkProgramInfo();
    pi.ProgramMapPID = 0x100;
    pi.Add()->StreamPID = 0x1011;
    static_cast<TblkStreamCodingInfo*>(pi.GetItem(0))->SetCodingType(27);
    pi.Add()->StreamPID = 0x1100;
    static_cast<TblkStreamCodingInfo*>(pi.GetItem(1))->SetCodingType(129);
    TblkCPI& cpi = clip.blkCPI();
    cpi.CPIType = 1;
    TStreamPIDEntry* e = cpi.Add();
    e->StreamPID = 0x1011;
    e->EPStreamType = 1;
    // Times start at 54000, twice PresentationStartTime, and step by 90000 to 864000; the last
    // argument runs from 0 to 90, under the 100 packets declared above.
    for (int k = 0; k < 10; ++k) e->EntryPointsCollection.addInit(0, 0, 54000 + int64_t{k} * 90000, k * 10);
    if (clip.save(IndexToClipInfPath(index, Number5(c))) != 0) return false;
    // 100 packets of 192 bytes, to agree with NumberOfSourcePackets.
    std::ofstream(IndexToStreamPath(index, Number5(c)), std::ios::binary) << std::string(192 * 100, '\0');
  }
  for (int p = 0; p < kPlaylists; ++p) {
    THdPlayList pl;
    pl.SetTypeIndicator2("0200");
    const int items = 1 + p % 4;
    for (int i = 0; i < items; ++i) {
      TPlayItem* item = pl.blkPlayList().PlayItems.Add();
      // The remainder keeps the number below kClips, so the clip file exists: p = 3, i = 2 gives
      // 21 + 26 = 47, "00047". Playlists p and p + 120 use the same clips in the same order but
      // with other durations.
      item->ClipinformationFileName = Number5((p * 7 + i * 13) % kClips);
      item->ConnectionCondition = i == 0 ? 1 : (p % 3 == 0 ? 1 : 5);
      item->InTime = 27000;
      // Playlist 0 is the single long feature; the others' items last 20 to 2719 s, for example 57
      // s and 68 s for the two items of playlist 1.
      const int seconds = p == 0 ? 6000 : 20 + (p * 37 + i * 11) % 2700;
      item->OutTime = item->InTime + 45000u * static_cast<uint32_t>(seconds);
      AddStreams(item->blkSTNTable);
      TPlayListMark* m = pl.blkPlayListMarks().Add();
      m->RefToPlayItemId = static_cast<uint16_t>(i);
      m->MarkTimeStamp = item->InTime;
    }
    if (pl.Save(IndexToPlayListPath(index, Number5(p))) != 0) return false;
  }
  THdIndex idx;
  idx.FTypeIndicator2 = "0200";
  TMovieObjectBDMV movie;
  movie.FTypeIndicator2 = "0200";
  return idx.Save(index) == 0 && movie.Save((root / "BDMV" / "MovieObject.bdmv").string()) == 0;
}

// Offered titles, or -1 when the disc failed.
int Ours() {
  TV2HdDiscriminator d(g_disc.string(), {}, false, true);
  // The load error is checked before Distribute, which must succeed before the two lists are
  // counted.
  if (d.ErrorCode() != 0 || !d.Distribute(false, false, true)) return -1;
  return d.MainFeatures()->Count() + d.Bonuses()->Count();
}

// Titles libbluray lists, or -1.
int Libbluray() {
  BLURAY* bd = bd_open(g_disc.c_str(), nullptr);
  if (!bd) return -1;
  // TITLES_ALL with a minimum length of 0 filters nothing out, and this call must come before
  // titles can be asked for by index.
  const uint32_t n = bd_get_titles(bd, TITLES_ALL, 0);
  for (uint32_t i = 0; i < n; ++i) bd_free_title_info(bd_get_title_info(bd, i, 0));
  bd_close(bd);
  return static_cast<int>(n);
}

void BM_Classify(benchmark::State& state, int side) {
  int64_t discs = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(side == 0 ? Ours() : Libbluray());
    ++discs;
  }
  // The counter's name must equal the one given to TRateReporter in main, or the rates read 0.
  state.counters["discs/s"] = benchmark::Counter(double(discs), benchmark::Counter::kIsRate);
}

}  // namespace
}  // namespace zel::bench

int main(int argc, char** argv) {
  using namespace zel::bench;
  constexpr int kRepetitions = 5;
  bd_set_debug_mask(0);
  g_disc = fs::temp_directory_path() / "zel_bench_hd_discriminator";
  // Clears what an interrupted run may have left, so old files don't mix with the new disc.
  fs::remove_all(g_disc);
  const bool made = MakeDisc(g_disc);
  const int offered = made ? Ours() : -1;
  const int listed = made ? Libbluray() : -1;
  // The counts needn't be equal: one side classifies titles, the other lists them all.
  const bool ok = offered > 0 && listed > 0;
  for (int side : {0, 1})
    benchmark::RegisterBenchmark(kSideNames[side], BM_Classify, side)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.5)
        ->Repetitions(kRepetitions)
        ->UseRealTime();
  TRateReporter reporter("discs/s");
  const TRunLoad load = RunInterleaved(argc, argv, reporter, ok);
  std::printf(
      "Blu-ray title classification: a folder of %d playlists on %d clips, read from the page cache. Ours:\n"
      "structure loaded (clip files verified), title model built, titles classified. libbluray: the disc\n"
      "opened and every title's information read. Rates: median of %d repetitions. Load average before %s,\n"
      "after %s\n",
      kPlaylists, kClips, kRepetitions, load.before.c_str(), load.after.c_str());
  TRow r;
  r.name = "hd_discriminator";
  r.ours = reporter.Rate(kSideNames[0]);
  // The ffmpeg field carries libbluray's rate here, as PrintRow has just two sides; the flags text
  // explains it.
  r.ffmpeg = reporter.Rate(kSideNames[1]);
  r.unit = "discs/s";
  r.spread = "ours " + reporter.Spread(kSideNames[0]) + ", libbluray " + reporter.Spread(kSideNames[1]);
  r.flags = "(FFmpeg reads discs through libbluray: its bd_open, bd_get_titles, bd_get_title_info)";
  r.threads = 1;
  r.from_memory = false;
  r.quality =
      "titles offered ours " + std::to_string(offered) + ", listed by libbluray " + std::to_string(listed);
  r.quality_ok = ok;
  r.note = "load " + load.before + " / " + load.after;
  // A rate of 4 discs/s gives 0.250 s. Without a rate the time shows as 0, yet the goal stays
  // unmet because it tests the rate.
  const double seconds = r.ours > 0 ? 1.0 / r.ours : 0;
  r.goals.push_back({"ours under 1 s per disc (" + Fixed(seconds, 3) + " s)", r.ours > 1.0});
  PrintRow(r);
  fs::remove_all(g_disc);
  return ok ? 0 : 1;
}
