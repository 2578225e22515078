// The "AVCHD/BDMV" demultiplexer over discs our writers make from ffmpeg's clips: titles play
// through the media model from the first to the last picture on one continuous time line, a
// clip's PES packets equal those of FFmpeg's transport-stream demultiplexer in its 188-, 192-
// and 204-byte forms, seeks land on the key frame at or before the target, and damaged or
// unusual input is read with clear results.

#include "bluray/hd_structure_demuxer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "bluray/hd_index.h"
#include "bluray/hd_misc.h"
#include "bluray/hd_struct_generation.h"
#include "bluray/hd_structure.h"
#include "bluray/hd_vs_controller.h"
#include "bluray/movie_object_bdmv.h"
#include "bluray/offset_table.h"
#include "bluray/vsc_hd_playlist.h"
#include "support/disc_maker.h"
#include "ffmpeg/avio_stream.h"
#include "ffmpeg/component_registry.h"
#include "media/ffmpeg_input_file.h"
#include "media/ffmpeg_input_file_cluster.h"
#include "media/multimedia_stream.h"
#include "media/own_components.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kSecond = 90000;  // 90 kHz ticks

// ---- Discs --------------------------------------------------------------------------------------

// The index and movie objects beside a folder WriteDisc made; AVCHD lists the playlists.
void WriteIndex(const fs::path& root, bool avchd, const std::vector<std::string>& playlists) {
  const char* version = avchd ? "0100" : "0200";
  THdIndex idx;
  idx.FTypeIndicator2 = version;
  if (avchd) {
    TblkIndexExtensionData* ext = idx.FIndexExtensionData.AddBlock();
    ext->blkUIAppInfoAVCHD.AVCHDName = "Holiday";
    for (size_t i = 0; i < playlists.size(); ++i)
      ext->blkTableOfPlayLists.blkMovieTitlePlayListPair.AddInit(playlists[i], 1, static_cast<uint16_t>(i));
  }
  ASSERT_EQ(idx.Save((root / "BDMV" / (avchd ? "INDEX.BDM" : "index.bdmv")).string()), 0);
  TMovieObjectBDMV movie;
  movie.FTypeIndicator2 = version;
  ASSERT_EQ(movie.Save((root / "BDMV" / (avchd ? "MOVIEOBJ.BDM" : "MovieObject.bdmv")).string()), 0);
}

// One play item as a test describes it: a clip and its in and out times on the clip's line.
struct TItem {
  int clip;     // index into the suite's clips
  int64_t in;   // 90 kHz
  int64_t out;  // 90 kHz
};

// The video frame times of a clip as ffprobe decodes them (90 kHz).
std::vector<int64_t> FramePts(const fs::path& file) {
  std::vector<int64_t> pts;
  for (const std::string& line : test::Ffprobe("-select_streams v:0 -show_entries frame=pts", file.string()))
    pts.push_back(std::stoll(line));
  std::sort(pts.begin(), pts.end());
  return pts;
}

class HdStructureDemuxer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::EnsureFFmpeg();
    register_own_components({&HdStructureDemuxerRecord()});
    dir_ = new fs::path(fs::temp_directory_path() / "zel_hd_structure_demuxer");
    fs::remove_all(*dir_);
    fs::create_directories(*dir_);
    clips_ = new std::vector<test::TClipFacts>();
    frames_ = new std::vector<std::vector<int64_t>>();
    const struct {
      const char* name;
      int seconds;
      const char* language;
    } made[] = {{"00001", 3, "fra"}, {"00002", 2, "deu"}};
    for (const auto& m : made) {
      const fs::path file = *dir_ / (std::string(m.name) + ".ts");
      ASSERT_TRUE(test::MakeClip(file, m.seconds)) << "ffmpeg must be installed";
      clips_->push_back(test::ProbeClip(file, m.name, m.language));
      frames_->push_back(FramePts(file));
    }
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
    delete clips_;
    delete frames_;
  }

  static const test::TClipFacts& Clip(int i) { return (*clips_)[size_t(i)]; }
  static TItem Whole(int clip) { return {clip, Clip(clip).firstPts, Clip(clip).endPts}; }
  // The second of clip 0, from its second key frame to its third.
  static TItem MiddleSecond() { return {0, Clip(0).firstPts + kSecond, Clip(0).firstPts + 2 * kSecond}; }

  // Playlists "00000": both clips whole; "00001": the middle second of clip 0, clip 1, clip 0
  // whole again.
  static std::vector<std::vector<TItem>> Titles() {
    return {{Whole(0), Whole(1)}, {MiddleSecond(), Whole(1), Whole(0)}};
  }

  static void WritePlayList(const std::string& index, const std::string& name,
                            const std::vector<TItem>& items, bool avchd) {
    std::vector<test::TClipFacts> clips;
    for (const TItem& it : items) clips.push_back(Clip(it.clip));
    THdPlayList pl;
    test::FillPlayList(pl, clips, avchd ? "0100" : "0200");
    for (size_t i = 0; i < items.size(); ++i) {
      TPlayItem* p = pl.blkPlayList().PlayItems.Items(int(i));
      p->InTime = uint32_t(items[i].in / 2);
      p->OutTime = uint32_t(items[i].out / 2);
      pl.blkPlayListMarks().Items(int(i))->MarkTimeStamp = p->InTime;
    }
    ASSERT_EQ(pl.Save(IndexToPlayListPath(index, name)), 0);
  }

  // A disc folder with the two titles; answers the index path.
  static std::string MakeDisc(const fs::path& root, bool avchd = false) {
    const std::string index = test::WriteDisc(root, *clips_, "00000", avchd);
    const auto titles = Titles();
    WritePlayList(index, "00000", titles[0], avchd);
    WritePlayList(index, "00001", titles[1], avchd);
    WriteIndex(root, avchd, {"00000", "00001"});
    return index;
  }

  static std::string MakeImage(const fs::path& folder, const fs::path& iso) {
    int status = 0;
    const std::string out = test::RunCommand("genisoimage -quiet -udf -o " + test::Quote(iso.string()) + " " +
                                                 test::Quote(folder.string()) + " 2>&1",
                                             &status);
    EXPECT_EQ(status, 0) << out;
    return iso.string();
  }

  // The structure of a path, loaded as the player loads it; result: what the load should answer.
  static std::shared_ptr<THdStructure> Load(const std::string& path, uint16_t result = hdlOk) {
    std::shared_ptr<THdStructure> s = THdStructure::CreateSpecializedStructureHD(path);
    EXPECT_NE(s, nullptr) << path;
    if (s) {
      EXPECT_EQ(s->Load(2, 1), result);
    }
    return s;
  }

  // Video frames ffprobe decodes in the items: every frame of a whole clip, those in [in, out)
  // of a partial one.
  static int ExpectedFrames(const std::vector<TItem>& items) {
    int n = 0;
    for (const TItem& it : items)
      for (int64_t pts : (*frames_)[size_t(it.clip)]) n += pts >= it.in && pts < it.out;
    return n;
  }
  static double Duration(const std::vector<TItem>& items) {
    double d = 0;
    for (const TItem& it : items) d += double(it.out - it.in) / kSecond;
    return d;
  }

  static fs::path* dir_;
  static std::vector<test::TClipFacts>* clips_;
  static std::vector<std::vector<int64_t>>* frames_;
};
fs::path* HdStructureDemuxer::dir_ = nullptr;
std::vector<test::TClipFacts>* HdStructureDemuxer::clips_ = nullptr;
std::vector<std::vector<int64_t>>* HdStructureDemuxer::frames_ = nullptr;

// ---- Opening the demultiplexer directly ----------------------------------------------------------

struct TDemuxed {
  int stream = 0;
  std::vector<uint8_t> data;
  int64_t pts = AV_NOPTS_VALUE, dts = AV_NOPTS_VALUE;
  bool key = false;
};

class TOpenTitle {
 public:
  // path: what is opened; structure: the "hd_object" (none: the path alone); line: "MPLS=..."
  // or "CLPI=..." or "".
  TOpenTitle(const std::string& path, std::shared_ptr<THdStructure> structure, const std::string& line) {
    TFFOptions options;
    if (structure) options.add(kHdObjectOption, std::make_shared<THdStructureObject>(std::move(structure)));
    if (!line.empty()) options.add(line);
    int err = 0;
    auto stream = open_zelutf_stream(zelutf_name(path), false, &err);
    result = stream
                 ? avformat_open_input_stream(&ctx, zelutf_name(path), {&HdStructureDemuxerRecord(), nullptr},
                                              nullptr, &options, std::move(stream))
                 : err;
  }
  ~TOpenTitle() { avformat_close_input_stream(&ctx); }
  TOpenTitle(const TOpenTitle&) = delete;
  TOpenTitle& operator=(const TOpenTitle&) = delete;

  // Every packet up to the end (or the first error, kept in last).
  std::vector<TDemuxed> ReadAll(int limit = 1000000) {
    std::vector<TDemuxed> out;
    AVPacket* pkt = avcodec().av_packet_alloc();
    for (int i = 0; i < limit; ++i) {
      last = read_input_packet(ctx, pkt);
      if (last < 0) break;
      out.push_back({pkt->stream_index, std::vector<uint8_t>(pkt->data, pkt->data + pkt->size), pkt->pts,
                     pkt->dts, (pkt->flags & AV_PKT_FLAG_KEY) != 0});
      avcodec().av_packet_unref(pkt);
    }
    avcodec().av_packet_free(&pkt);
    return out;
  }
  int StreamOf(AVMediaType type) const {
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
      if (ctx->streams[i]->codecpar->codec_type == type) return int(i);
    return -1;
  }

  AVFormatContext* ctx = nullptr;
  int result = 0;
  int last = 0;
};

// ---- Through the media model ---------------------------------------------------------------------

struct TPlayed {
  std::vector<double> video;  // zero-based seconds of each picture
  int audio = 0;
  EDecoderStatus last = DECSTAT_READY;
};

TPlayed PlayThroughMedia(const std::string& path, std::shared_ptr<THdStructure> structure,
                         const std::string& line) {
  TPlayed played;
  auto media = std::make_shared<TFFmpegInputFileCluster>();
  TFFOptions options;
  if (structure) options.add(kHdObjectOption, std::make_shared<THdStructureObject>(std::move(structure)));
  if (!line.empty()) options.add(line);
  media->Setoptions(options);
  media->Add_file(path, 0);
  EXPECT_TRUE(media->open_playback());
  for (int i = 0; i < 200000; ++i) {
    IMultimediaStreamPtr s;
    played.last = media->decode_packet(s);
    if (played.last == DECSTAT_DATA) {
      if (s->codec_type() == AVMEDIA_TYPE_VIDEO) played.video.push_back(s->zerobased_ts());
      if (s->codec_type() == AVMEDIA_TYPE_AUDIO) ++played.audio;
    }
    if (played.last == DECSTAT_END || played.last == DECSTAT_CLOSED || played.last == DECSTAT_CRASH) break;
  }
  media->close_playback();
  return played;
}

TEST_F(HdStructureDemuxer, EachTitlePlaysFromFirstToLastPictureOnOneTimeLine) {
  const fs::path bd = *dir_ / "play" / "bd";
  const std::string index = MakeDisc(bd);
  const std::string avchdIndex = MakeDisc(*dir_ / "play" / "avchd", true);
  const std::string iso = MakeImage(bd, *dir_ / "play" / "bd.iso");
  const auto titles = Titles();
  struct TCase {
    const char* name;
    std::string path;
    bool object;  // through "hd_object", else the path alone
  };
  const TCase cases[] = {
      {"folder", index, true},
      {"ISO image", iso, true},
      {"AVCHD folder", avchdIndex, true},
      {"index path alone", index, false},
  };
  for (const TCase& c : cases) {
    for (size_t t = 0; t < titles.size(); ++t) {
      SCOPED_TRACE(std::string(c.name) + " title " + std::to_string(t));
      const TPlayed played =
          PlayThroughMedia(c.path, c.object ? Load(c.path) : nullptr, "MPLS=0000" + std::to_string(t));
      EXPECT_EQ(played.last, DECSTAT_END);
      EXPECT_EQ(int(played.video.size()), ExpectedFrames(titles[t]));
      EXPECT_GT(played.audio, 0);
      ASSERT_FALSE(played.video.empty());
      // 25 pictures a second from the start to the title's end, across every join of items.
      // The time line begins with the earliest stream: the sound of a whole clip may begin a
      // few milliseconds before its first picture.
      EXPECT_GE(played.video.front(), 0);
      EXPECT_LT(played.video.front(), 0.02);
      EXPECT_NEAR(played.video.back() - played.video.front(), Duration(titles[t]) - 0.04, 0.002);
      for (size_t i = 1; i < played.video.size(); ++i)
        ASSERT_NEAR(played.video[i] - played.video[i - 1], 0.04, 0.002) << "picture " << i;
    }
  }
}

// The player's road: the title model of the disc, a structure generated for one title, opened
// through "hd_object" with no playlist line. Each title plays exactly as from its disc.
TEST_F(HdStructureDemuxer, AGeneratedTitleStructurePlaysAsTheDiscsTitle) {
  const std::string index = MakeDisc(*dir_ / "generated");
  const auto titles = Titles();
  std::shared_ptr<THdStructure> disc = Load(index);
  THdVsController model;
  disc->AssignToController(model);
  model.IsAddIntro = false;
  ASSERT_EQ(model.Playlists().Count(), int(titles.size()));
  for (size_t t = 0; t < titles.size(); ++t) {
    SCOPED_TRACE("title " + std::to_string(t));
    std::string origin;
    std::shared_ptr<THdStructure> one =
        CreateHdStructForDemuxer(model.Playlists().Item(int(t)), origin, hdcsYes);
    ASSERT_NE(one, nullptr);
    const TPlayed generated = PlayThroughMedia(index, one, "");
    const TPlayed original = PlayThroughMedia(index, Load(index), "MPLS=0000" + std::to_string(t));
    EXPECT_EQ(generated.last, DECSTAT_END);
    EXPECT_EQ(int(generated.video.size()), ExpectedFrames(titles[t]));
    EXPECT_EQ(generated.video, original.video);
    EXPECT_EQ(generated.audio, original.audio);
  }
}

TEST_F(HdStructureDemuxer, TitleStreamsDurationAndTimesComeFromThePlayList) {
  const std::string index = MakeDisc(*dir_ / "streams");
  TOpenTitle title(index, Load(index), "MPLS=00001");
  ASSERT_EQ(title.result, 0);
  ASSERT_EQ(title.ctx->nb_streams, 2u);
  const AVStream* v = title.ctx->streams[0];
  const AVStream* a = title.ctx->streams[1];
  EXPECT_EQ(v->codecpar->codec_id, AV_CODEC_ID_H264);
  EXPECT_EQ(v->id, test::kVideoPid);
  EXPECT_EQ(v->codecpar->height, 480);
  EXPECT_EQ(v->codecpar->width, 640);  // 4:3
  EXPECT_EQ(v->avg_frame_rate.num, 25);
  EXPECT_EQ(a->codecpar->codec_id, AV_CODEC_ID_AC3);
  EXPECT_EQ(a->id, test::kAudioPid);
  // The sound's own frame headers: 48 kHz mono.
  EXPECT_EQ(a->codecpar->sample_rate, 48000);
  EXPECT_EQ(a->codecpar->ch_layout.nb_channels, 1);
  AVDictionaryEntry* lang = avutil().av_dict_get(a->metadata, "language", nullptr, 0);
  ASSERT_NE(lang, nullptr);
  EXPECT_STREQ(lang->value, "fra");
  for (const AVStream* st : {v, a}) EXPECT_EQ(st->time_base.den, 90000);
  EXPECT_NEAR(double(title.ctx->duration) / AV_TIME_BASE, Duration(Titles()[1]), 0.001);

  // The packets: every picture of the items once, in time order; the clip used twice appears
  // twice; sound stays inside each item's times.
  const auto packets = title.ReadAll();
  EXPECT_EQ(title.last, AVERROR_EOF);
  std::vector<int64_t> video;
  for (const TDemuxed& p : packets)
    if (p.stream == 0) video.push_back(p.pts);
  EXPECT_EQ(int(video.size()), ExpectedFrames(Titles()[1]));
  EXPECT_TRUE(std::is_sorted(video.begin(), video.end()));
  EXPECT_EQ(video.front(), 0);
  EXPECT_EQ(std::set<int64_t>(video.begin(), video.end()).size(), video.size());
  const int64_t end = int64_t(std::llround(Duration(Titles()[1]) * kSecond));
  for (const TDemuxed& p : packets)
    if (p.stream == 1) {
      EXPECT_GE(p.pts, -3000);  // the sound of a whole clip may begin a little before its picture
      EXPECT_LT(p.pts, end);
    }
}

TEST_F(HdStructureDemuxer, TitlesKeepNoSectionsFileUnderTheSharedIndex) {
  const std::string index = MakeDisc(*dir_ / "sections");
  for (const char* line : {"MPLS=00000", "MPLS=00001"}) {
    SCOPED_TRACE(line);
    auto file = std::make_shared<TFFmpegInputFile>();
    TFFOptions options;
    options.add(kHdObjectOption, std::make_shared<THdStructureObject>(Load(index)));
    options.add(line);
    file->Setoptions(options);
    file->Setfilename(index);
    ASSERT_TRUE(file->open(0, {}));
    EXPECT_EQ(file->AVcontainer().own, &HdStructureDemuxerRecord());
    // The whole title is scanned, but its sections are not the index's to keep.
    EXPECT_FALSE(file->parse_sections(nullptr));
    EXPECT_TRUE(file->monotonizer().Completed());
    EXPECT_FALSE(fs::exists(file->primary_sections_name()));
    EXPECT_FALSE(fs::exists(file->fallback_sections_name()));
    file->close();
  }
}

// ---- Against FFmpeg's transport-stream demultiplexer ---------------------------------------------

// The clip in 188-byte packets (its 4-byte arrival stamps dropped) or 204-byte ones (16
// trailing bytes of check data instead).
void ConvertPackets(const fs::path& from, const fs::path& to, int size) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  char packet[192];
  const char trailer[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  while (in.read(packet, 192)) {
    out.write(packet + 4, 188);
    if (size == 204) out.write(trailer, 16);
  }
}

using TStreamPackets = std::map<int, std::vector<TDemuxed>>;

TStreamPackets ByStream(const std::vector<TDemuxed>& packets) {
  TStreamPackets out;
  for (const TDemuxed& p : packets) out[p.stream].push_back(p);
  return out;
}

// FFmpeg's reading of the file, its parsers off: the PES payloads as they are.
TStreamPackets FfmpegPackets(const std::string& file) {
  AVFormatContext* ctx = avformat().avformat_alloc_context();
  ctx->flags |= AVFMT_FLAG_NOPARSE;
  std::vector<TDemuxed> all;
  if (avformat_open_input_stream(&ctx, zelutf_name(file), find_input_format("mpegts"), nullptr, nullptr,
                                 nullptr) < 0)
    return {};
  AVPacket* pkt = avcodec().av_packet_alloc();
  while (read_input_packet(ctx, pkt) >= 0) {
    // Streams in the order of their PIDs, as ours.
    const int stream = ctx->streams[pkt->stream_index]->id == test::kVideoPid ? 0 : 1;
    all.push_back({stream, std::vector<uint8_t>(pkt->data, pkt->data + pkt->size), pkt->pts, pkt->dts,
                   (pkt->flags & AV_PKT_FLAG_KEY) != 0});
    avcodec().av_packet_unref(pkt);
  }
  avcodec().av_packet_free(&pkt);
  avformat_close_input_stream(&ctx);
  return ByStream(all);
}

TEST_F(HdStructureDemuxer, ClipPesPacketsEqualFfmpegsInEveryPacketSize) {
  const fs::path root = *dir_ / "sizes";
  const std::string index = MakeDisc(root);
  const fs::path m2ts = IndexToStreamPath(index, "00001");
  const fs::path original = root / "00001.original";
  fs::copy_file(m2ts, original);
  const TStreamPackets reference = FfmpegPackets(original.string());
  ASSERT_EQ(reference.size(), 2u);
  const int64_t start = Clip(0).firstPts;  // the clip's presentation start: time 0 of ours
  std::vector<TDemuxed> first;
  for (int size : {192, 188, 204}) {
    SCOPED_TRACE(size);
    if (size != 192) ConvertPackets(original, m2ts, size);
    TOpenTitle title(index, Load(index), "CLPI=00001");
    ASSERT_EQ(title.result, 0);
    const auto packets = title.ReadAll();
    EXPECT_EQ(title.last, AVERROR_EOF);
    const TStreamPackets ours = ByStream(packets);
    for (const auto& [stream, refs] : reference) {
      SCOPED_TRACE(stream);
      const auto it = ours.find(stream);
      ASSERT_NE(it, ours.end());
      const std::vector<TDemuxed>& got = it->second;
      ASSERT_EQ(got.size(), refs.size());
      for (size_t i = 0; i < refs.size(); ++i) {
        ASSERT_EQ(got[i].data, refs[i].data) << "packet " << i;
        ASSERT_EQ(got[i].pts + start, refs[i].pts) << "packet " << i;
        ASSERT_EQ(got[i].dts + start, refs[i].dts) << "packet " << i;
      }
    }
    // The same packets, in the same order, whatever the packet size.
    if (size == 192) first = packets;
    ASSERT_EQ(packets.size(), first.size());
    for (size_t i = 0; i < packets.size(); ++i) ASSERT_EQ(packets[i].data, first[i].data);
  }
}

TEST_F(HdStructureDemuxer, PacketSizeAndPhaseAreProbed) {
  const fs::path root = *dir_ / "probe";
  const std::string index = MakeDisc(root);
  const fs::path m2ts = IndexToStreamPath(index, "00001");
  auto first_bytes = [](const fs::path& file, size_t skip) {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> buf(1024 + skip);
    in.read(reinterpret_cast<char*>(buf.data()), std::streamsize(buf.size()));
    return std::vector<uint8_t>(buf.begin() + std::ptrdiff_t(skip), buf.end());
  };
  ConvertPackets(m2ts, root / "c188", 188);
  ConvertPackets(m2ts, root / "c204", 204);
  struct TCase {
    const char* name;
    std::vector<uint8_t> bytes;
    bool found;
    int size, phase;
  };
  const std::vector<uint8_t> sample = first_bytes(m2ts, 0);
  std::vector<uint8_t> mixed(1024, 0);  // as many 188- as 192-byte sync patterns
  for (int p : {0, 188, 376, 564}) mixed[size_t(p)] = 0x47, mixed[size_t(p) + 3] = 0x10;
  for (int p : {10, 202, 394, 586}) mixed[size_t(p)] = 0x47, mixed[size_t(p) + 3] = 0x10;
  const TCase cases[] = {
      {"192-byte packets", sample, true, 192, 4},
      {"188-byte packets", first_bytes(root / "c188", 0), true, 188, 0},
      {"204-byte packets", first_bytes(root / "c204", 0), true, 204, 0},
      {"192-byte packets from the middle of one", first_bytes(m2ts, 100), true, 192, 96},
      {"equal counts for two sizes", mixed, false, 0, 0},
      {"no sync bytes", std::vector<uint8_t>(1024, 0), false, 0, 0},
      {"too few bytes", std::vector<uint8_t>(sample.begin(), sample.begin() + 1000), false, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    int size = 0, phase = 0;
    EXPECT_EQ(ProbeTsPacketSize(c.bytes.data(), int(c.bytes.size()), size, phase), c.found);
    if (c.found) {
      EXPECT_EQ(size, c.size);
      EXPECT_EQ(phase, c.phase);
    }
  }
  // A clip with no packets at all fails the opening with -22.
  test::TCaptureLog log;
  std::ofstream(m2ts, std::ios::binary | std::ios::trunc) << std::string(4096, 'x');
  TOpenTitle title(index, Load(index), "CLPI=00001");
  EXPECT_EQ(title.result, AVERROR(EINVAL));
}

// ---- Seeking -------------------------------------------------------------------------------------

TEST_F(HdStructureDemuxer, SeeksLandOnTheKeyFrameAtOrBeforeTheTarget) {
  const std::string index = MakeDisc(*dir_ / "seek");
  TOpenTitle title(index, Load(index), "MPLS=00001");
  ASSERT_EQ(title.result, 0);
  // Title times of every key frame, item by item.
  std::vector<int64_t> keys;
  int64_t begin = 0;
  const auto titles = Titles();
  for (const TItem& it : titles[1]) {
    for (const test::TKeyFrame& k : Clip(it.clip).keys)
      if (k.pts >= it.in && k.pts < it.out) keys.push_back(begin + k.pts - it.in);
    begin += it.out - it.in;
  }
  const int64_t second = kSecond;
  const int64_t item2 = second;               // the second item begins after one second
  const int64_t item3 = item2 + 2 * kSecond;  // and the third after three
  const int64_t targets[] = {0,
                             second / 2,
                             item2 - 1,
                             item2,
                             item2 + second + 10,
                             item3 - 1,
                             item3,
                             item3 + 2 * second + 500,
                             begin + 10 * second};
  AVPacket* pkt = avcodec().av_packet_alloc();
  for (int64_t target : targets) {
    SCOPED_TRACE(target);
    // Microseconds, as the media model asks.
    ASSERT_EQ(own_demuxer(title.ctx)->read_seek(title.ctx, -1, target * 100 / 9, 0), 0);
    int64_t got = AV_NOPTS_VALUE;
    for (int i = 0; i < 1000 && read_input_packet(title.ctx, pkt) >= 0; ++i) {
      const bool video = pkt->stream_index == 0;
      const bool key = pkt->flags & AV_PKT_FLAG_KEY;
      const int64_t pts = pkt->pts;
      avcodec().av_packet_unref(pkt);
      if (video) {
        EXPECT_TRUE(key);
        got = pts;
        break;
      }
    }
    const int64_t expected = *std::prev(std::upper_bound(keys.begin(), keys.end(), target));
    EXPECT_EQ(got, expected);
  }
  avcodec().av_packet_free(&pkt);
}

TEST(HdOffsetTable, LookupsTakeTheEntryAtOrBeforeTheKey) {
  // Three items of 10, 20 and 30 seconds.
  TOffsetTable table;
  EXPECT_EQ(table.FindByRawPTS(5).entryIndex, -1);
  table.Add(0, 0, 0, 0, 0);
  table.Add(1000, 900000, 900000, 0, 1);
  table.Add(5000, 2700000, 2700000, 0, 2);
  const struct {
    int64_t key;
    int entry;
  } cases[] = {{-1, 0}, {0, 0}, {899999, 0}, {900000, 1}, {2699999, 1}, {2700000, 2}, {99999999, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(table.FindByRawPTS(c.key).entryIndex, c.entry);
    EXPECT_EQ(table.FindByPTS(c.key).entryIndex, c.entry);
  }
  EXPECT_EQ(table.FindByOffset(999).entryIndex, 0);
  EXPECT_EQ(table.FindByOffset(1000).entryIndex, 1);
  EXPECT_EQ(table.FindPTS(6000), 2700000);
  EXPECT_EQ(table.FindOffset(1000000), 1000);
}

// ---- Streams the tables do not know, clips that do not load --------------------------------------

TEST_F(HdStructureDemuxer, UnknownStreamsAreLeftOutAndBadClipsFailTheOpening) {
  const fs::path root = *dir_ / "unknown";
  const std::string index = MakeDisc(root);
  {
    // A clip whose program also holds a stream of a coding type nobody here knows (loads with 63)
    // and a playlist whose table adds a picture stream at a frame rate outside the table.
    THdClipInformationFile clip;
    test::FillClipInformation(clip, Clip(0), "0200");
    TblkStreamCodingInfo* odd = clip.blkProgramInfo().Add();
    odd->StreamPID = 0x1012;
    odd->SetCodingType(0x90);
    ASSERT_EQ(clip.save(IndexToClipInfPath(index, "00001")), 0);
    // Our writer writes known coding types only: the stream becomes one of type 0x20 after.
    std::string bytes;
    {
      std::ifstream in(IndexToClipInfPath(index, "00001"), std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const size_t at = bytes.find(std::string("\x10\x12", 2));
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(uint8_t(bytes[at + 3]), 0x90);
    bytes[at + 3] = 0x20;
    std::ofstream(IndexToClipInfPath(index, "00001"), std::ios::binary | std::ios::trunc) << bytes;
    THdClipInformationFile back;
    ASSERT_EQ(back.Load(IndexToClipInfPath(index, "00001"), true), hdrClipInfUnknownCoding);

    THdPlayList pl;
    test::FillPlayList(pl, {Clip(0)}, "0200");
    TStreamInfoPair* v = pl.blkPlayList().PlayItems.Items(0)->blkSTNTable.PrimaryVideoStreamEntries.Add();
    v->StreamEntry.SetType(1);
    static_cast<TStreamEntryTypeOne*>(v->StreamEntry.StreamEntryDefinition.get())->RefToStreamPIDOfMainClip =
        0x1013;
    v->StreamAttribute.SetCodingType(27);
    auto* va = static_cast<TStreamAttributeVideo*>(v->StreamAttribute.StreamAttributeDefinition.get());
    va->VideoFormat = 4;
    va->FrameRate = 5;  // no such rate
    va->AspectRatio = 3;
    ASSERT_EQ(pl.Save(IndexToPlayListPath(index, "00009")), 0);
  }
  for (const char* line : {"CLPI=00001", "MPLS=00009"}) {
    SCOPED_TRACE(line);
    test::TCaptureLog log;
    TOpenTitle title(index, Load(index), line);
    ASSERT_EQ(title.result, 0);
    EXPECT_EQ(title.ctx->nb_streams, 2u);
    EXPECT_TRUE(log.Contains("left out")) << line;
    const auto packets = title.ReadAll();
    EXPECT_EQ(title.last, AVERROR_EOF);
    EXPECT_EQ(
        int(std::count_if(packets.begin(), packets.end(), [](const TDemuxed& p) { return p.stream == 0; })),
        int((*frames_)[0].size()));
  }

  // Clip information cut short: the title cannot be played (-5); so can a missing stream file.
  const std::string cut = IndexToClipInfPath(index, "00002");
  fs::resize_file(cut, 40);
  TOpenTitle broken(index, Load(index), "MPLS=00000");
  EXPECT_EQ(broken.result, AVERROR(EIO));
  fs::remove(IndexToStreamPath(index, "00001"));
  TOpenTitle missing(index, Load(index, hdlClipFilesMissing), "CLPI=00001");
  EXPECT_EQ(missing.result, AVERROR(EIO));
}

// ---- Hand-made transport streams -----------------------------------------------------------------

// Transport packets of one PID in 192-byte source packets.
class TTsWriter {
 public:
  // One PES split over transport packets; adaptation stuffing fills the last one.
  void Pes(uint16_t pid, const std::vector<uint8_t>& pes, bool randomAccess = false) {
    size_t at = 0;
    bool first = true;
    while (at < pes.size() || first) {
      uint8_t ts[188];
      std::memset(ts, 0xFF, sizeof ts);
      ts[0] = 0x47;
      ts[1] = uint8_t((first ? 0x40 : 0) | pid >> 8);
      ts[2] = uint8_t(pid);
      const size_t left = pes.size() - at;
      size_t header = 4;
      const bool adapt = left < 184 || (first && randomAccess);
      if (adapt) {
        const size_t len = left < 183 ? 183 - left : 1;  // adaptation field length
        ts[3] = uint8_t(0x30 | (cc_++ & 15));
        ts[4] = uint8_t(len);
        if (len > 0) ts[5] = first && randomAccess ? 0x40 : 0;
        header = 5 + len;
      } else {
        ts[3] = uint8_t(0x10 | (cc_++ & 15));
      }
      const size_t n = std::min(left, 188 - header);
      if (n > 0) std::memcpy(ts + header, pes.data() + at, n);
      at += n;
      first = false;
      const uint8_t prefix[4] = {0, 0, 0, 0};
      bytes.insert(bytes.end(), prefix, prefix + 4);
      bytes.insert(bytes.end(), ts, ts + 188);
    }
  }
  std::vector<uint8_t> bytes;

 private:
  int cc_ = 0;
};

// A PES packet: stream id, PTS, payload; length 0 when unbounded, or a given length field.
// extendedId: a stream id extension (as TrueHD streams carry), -1 for none.
std::vector<uint8_t> MakePes(uint8_t id, int64_t pts, const std::vector<uint8_t>& payload, bool unbounded,
                             int lengthField = -1, int extendedId = -1) {
  const uint8_t headerData = extendedId >= 0 ? 8 : 5;
  std::vector<uint8_t> p = {0, 0, 1, id, 0, 0, 0x80, uint8_t(extendedId >= 0 ? 0x81 : 0x80), headerData};
  const int len = lengthField >= 0 ? lengthField : unbounded ? 0 : int(payload.size()) + 3 + headerData;
  p[4] = uint8_t(len >> 8);
  p[5] = uint8_t(len);
  p.push_back(uint8_t(0x21 | ((pts >> 29) & 0x0E)));
  p.push_back(uint8_t(pts >> 22));
  p.push_back(uint8_t(0x01 | ((pts >> 14) & 0xFE)));
  p.push_back(uint8_t(pts >> 7));
  p.push_back(uint8_t(0x01 | ((pts << 1) & 0xFE)));
  if (extendedId >= 0) {
    p.push_back(0x01);  // extension flag 2 only
    p.push_back(0x81);  // marker bit, field length 1
    p.push_back(uint8_t(extendedId));
  }
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7);
  return b;
}

TEST_F(HdStructureDemuxer, HandMadeStreamsKeepEveryWholePacketAndCutTheRest) {
  const fs::path root = *dir_ / "handmade";
  const std::string index = MakeDisc(root);
  const uint16_t v = test::kVideoPid, a = test::kAudioPid;
  const int64_t t0 = Clip(0).firstPts;
  struct TCase {
    const char* name;
    std::function<void(TTsWriter&)> write;
    // What comes out: stream, payload size, pts (on the clip's line) of each packet in order.
    std::vector<std::tuple<int, size_t, int64_t>> expected;
    int last = AVERROR_EOF;
    uint8_t audioCoding = 0x81;  // of the clip's sound stream
  };
  const std::vector<TCase> cases = {
      {"a bounded packet is handed out once complete, an unbounded one at the next start and at the end",
       [&](TTsWriter& w) {
         w.Pes(v, MakePes(0xE0, t0, Bytes(1000, 1), true), true);
         w.Pes(a, MakePes(0xBD, t0 + 10, Bytes(300, 2), false));
         w.Pes(v, MakePes(0xE0, t0 + 3600, Bytes(500, 3), true));
       },
       {{1, 300, t0 + 10}, {0, 1000, t0}, {0, 500, t0 + 3600}}},
      {"two packets finished by one transport packet come out one per call",
       [&](TTsWriter& w) {
         w.Pes(a, MakePes(0xBD, t0, Bytes(700, 4), true));
         w.Pes(a, MakePes(0xBD, t0 + 10, Bytes(100, 5), false));
       },
       {{1, 700, t0}, {1, 100, t0 + 10}}},
      {"a length below the header's own is skipped",
       [&](TTsWriter& w) {
         w.Pes(a, MakePes(0xBD, t0, Bytes(50, 6), false, 4));
         w.Pes(a, MakePes(0xBD, t0 + 10, Bytes(60, 7), false));
       },
       {{1, 60, t0 + 10}}},
      {"an unbounded packet is cut at 16 MiB",
       [&](TTsWriter& w) {
         w.Pes(v, MakePes(0xE0, t0, Bytes((16 << 20) + 5000, 8), true), true);
         w.Pes(v, MakePes(0xE0, t0 + 3600, Bytes(10, 9), true));
       },
       {{0, 16 << 20, t0}, {0, 10, t0 + 3600}}},
      {"a lost sync byte is found again at the next packet",
       [&](TTsWriter& w) {
         w.Pes(a, MakePes(0xBD, t0, Bytes(100, 10), false));
         std::vector<uint8_t> junk(192 * 3 + 17, 0x11);
         w.bytes.insert(w.bytes.end(), junk.begin(), junk.end());
         w.Pes(a, MakePes(0xBD, t0 + 10, Bytes(100, 11), false));
       },
       {{1, 100, t0}, {1, 100, t0 + 10}}},
      {"bytes without any sync byte are an error",
       [&](TTsWriter& w) {
         w.Pes(a, MakePes(0xBD, t0, Bytes(100, 12), false));
         std::vector<uint8_t> junk(2 << 20, 0x11);
         w.bytes.insert(w.bytes.end(), junk.begin(), junk.end());
         w.Pes(a, MakePes(0xBD, t0 + 10, Bytes(100, 13), false));
       },
       {{1, 100, t0}},
       AVERROR_INVALIDDATA},
      {"the AC-3 frames inside a TrueHD stream go to the stream declared after it",
       [&](TTsWriter& w) {
         w.Pes(a, MakePes(0xFD, t0, Bytes(80, 14), false, -1, 0x72));
         w.Pes(a, MakePes(0xFD, t0 + 10, Bytes(90, 15), false, -1, 0x76));
         w.Pes(a, MakePes(0xFD, t0 + 20, Bytes(70, 16), false, -1, 0x72));
       },
       {{1, 80, t0}, {2, 90, t0 + 10}, {1, 70, t0 + 20}},
       AVERROR_EOF,
       0x83},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTsWriter w;
    // Null packets first, so that the packet size is probed from more than the case.
    for (int i = 0; i < 8; ++i) w.Pes(0x1FFF, {});
    c.write(w);
    {
      std::ofstream out(IndexToStreamPath(index, "00001"), std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(w.bytes.data()), std::streamsize(w.bytes.size()));
    }
    THdClipInformationFile clip;
    test::FillClipInformation(clip, Clip(0), "0200");
    clip.blkProgramInfo().Items(1)->SetCodingType(c.audioCoding);
    ASSERT_EQ(clip.save(IndexToClipInfPath(index, "00001")), 0);
    TOpenTitle title(index, Load(index), "CLPI=00001");
    ASSERT_EQ(title.result, 0);
    if (c.audioCoding == 0x83) {
      ASSERT_EQ(title.ctx->nb_streams, 3u);
      EXPECT_EQ(title.ctx->streams[1]->codecpar->codec_id, AV_CODEC_ID_TRUEHD);
      EXPECT_EQ(title.ctx->streams[2]->codecpar->codec_id, AV_CODEC_ID_AC3);
      EXPECT_EQ(title.ctx->streams[2]->id, test::kAudioPid);
    }
    const auto packets = title.ReadAll();
    EXPECT_EQ(title.last, c.last);
    ASSERT_EQ(packets.size(), c.expected.size());
    for (size_t i = 0; i < packets.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(packets[i].stream, std::get<0>(c.expected[i]));
      EXPECT_EQ(packets[i].data.size(), std::get<1>(c.expected[i]));
      EXPECT_EQ(packets[i].pts + t0, std::get<2>(c.expected[i]));
    }
  }
}

TEST_F(HdStructureDemuxer, ProbeKnowsTheFilesOfAStructure) {
  const fs::path root = *dir_ / "probes";
  const std::string index = MakeDisc(root);
  const std::string iso = MakeImage(root, *dir_ / "probes.iso");
  auto score = [](const std::string& path) {
    std::ifstream in(path.rfind(kZelUtfPrefix, 0) == 0 ? path.substr(7) : path, std::ios::binary);
    std::vector<uint8_t> buf(4096 + AVPROBE_PADDING_SIZE, 0);
    in.read(reinterpret_cast<char*>(buf.data()), 4096);
    AVProbeData pd{};
    const std::string name = path;
    pd.filename = name.c_str();
    pd.buf = buf.data();
    pd.buf_size = int(in.gcount());
    return HdsProbe(&pd);
  };
  const fs::path other = *dir_ / "probes_other";
  fs::create_directories(other);
  fs::copy_file(IndexToStreamPath(index, "00001"), other / "lonely.m2ts");
  const struct {
    std::string path;
    int score;
  } cases[] = {
      {index, 100},
      {(root / "BDMV" / "MovieObject.bdmv").string(), 100},
      {IndexToPlayListPath(index, "00000"), 100},
      {IndexToClipInfPath(index, "00001"), 100},
      {IndexToStreamPath(index, "00001"), 100},
      {zelutf_name(IndexToStreamPath(index, "00001")), 100},
      {iso, 100},
      {(other / "lonely.m2ts").string(), 0},
      {Clip(0).file.string(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(score(c.path), c.score);
  }
  // The probe picks our demultiplexer over FFmpeg's for a stream file of a structure.
  AVProbeData pd{};
  const std::string name = IndexToStreamPath(index, "00001");
  std::vector<uint8_t> buf(4096 + AVPROBE_PADDING_SIZE, 0);
  std::ifstream(name, std::ios::binary).read(reinterpret_cast<char*>(buf.data()), 4096);
  pd.filename = name.c_str();
  pd.buf = buf.data();
  pd.buf_size = 4096;
  int s = 0;
  EXPECT_EQ(probe_input_format(&pd, true, &s).own, &HdStructureDemuxerRecord());
}

}  // namespace
}  // namespace zel
