// How a media made of files chooses the file to read and maps a seek onto its blocks, on input
// files that only record what they are asked.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "foundation/ref_storage.h"
#include "media/ffmpeg_input_file_cluster.h"
#include "media/monotonizer.h"
#include "streams/file_cluster.h"

namespace zel {
namespace {

class TRecordingInputFile : public IFFmpegInputFile {
 public:
  TRecordingInputFile(double duration, double seek_diff) : FDuration(duration), FSeekDiff(seek_diff) {}
  struct TSeek {
    double time_offset, position;
  };
  std::vector<TSeek> seeks;
  double ts = NAN;  // packet_ts
  bool eof = false;
  bool is_open = false;
  int opens = 0;                  // times opened
  IMultimediaStreamListPtr list;  // the stream list given

  std::string filename() override { return "recording"; }
  std::vector<std::string> AVstream_override() override { return {}; }
  TFileCluster& cluster() override { return FCluster; }
  int play_index() override { return 0; }
  TInputFormatRef AVcontainer() override { return {}; }
  AVFormatContext* AVcontext() override { return nullptr; }
  bool eof_reached() override { return eof; }
  int last_error() override { return 0; }
  bool opened() override { return is_open; }
  double duration() override { return FDuration; }
  double first_ts() override { return 0; }
  double presentation_lead() override { return NAN; }
  double presentation_end() override { return NAN; }
  TMonotonizer& monotonizer() override { return FMonotonizer; }
  double offset_ts() override { return 0; }
  TFFOptions options() override { return {}; }
  double packet_ts() override { return ts; }
  double seek_diff() override { return FSeekDiff; }
  void Setduration(double) override {}
  void Setoffset_ts(double) override {}
  void Setoptions(const TFFOptions&) override {}
  void SetAVstream_override(const std::vector<std::string>&) override {}
  void Setcluster(const TFileCluster&) override {}
  void Setfilename(const std::string&) override {}
  bool avstream_readfield(const std::string&, std::string&) override { return false; }
  bool avstream_writefield(const std::string&, const std::string&) override { return false; }
  bool read_meta(const std::string&, std::string&) override { return false; }
  void Register_streamlist(const IMultimediaStreamListPtr& l) override { list = l; }
  TRefStorage& instances() override { return FStorage; }
  bool load_sections(const std::string&) override { return false; }
  bool save_sections(const std::string&) override { return false; }
  TInputFormatRef find_input_format() override { return {}; }
  bool open(int, TInputFormatRef) override {
    ++opens;
    return is_open = true;
  }
  bool close() override {
    is_open = false;
    return true;
  }
  int enum_avstream(const TAvStreamEnumProc&, int) override { return 0; }
  std::vector<AVStream*> av_streams() override { return {}; }
  bool parse_sections(ISectionParseNotify*) override { return false; }
  bool read_packet(AVPacket*, AVStream*&, double, IMultimediaStreamPtr&) override {
    eof = true;  // nothing to read: every read ends the file
    return false;
  }
  bool seek(double time_offset, double position) override {
    seeks.push_back({time_offset, position});
    eof = false;
    return true;
  }
  void stop_reads(bool) override {}  // its reads end at once

 private:
  double FDuration, FSeekDiff;
  TFileCluster FCluster;
  TMonotonizer FMonotonizer;
  TRefStorage FStorage;
};

TEST(FileBlockTest, TheLaggingFileIsReadAndATieGoesToTheLaterFile) {
  TFFInputFileBlock block;
  auto a = std::make_shared<TRecordingInputFile>(10, 0), b = std::make_shared<TRecordingInputFile>(20, 0.5);
  block.files = {a, b};
  IFFmpegInputFilePtr chosen;
  EXPECT_FALSE(block.select_for_read(chosen)) << "files that are not open are left out";
  a->is_open = b->is_open = true;
  a->ts = 10;
  b->ts = 10;
  ASSERT_TRUE(block.select_for_read(chosen));
  EXPECT_EQ(chosen, b);
  EXPECT_EQ(block.duration, 20);
  EXPECT_EQ(block.seek_diff, 0.5);
  b->ts = 10.5;
  ASSERT_TRUE(block.select_for_read(chosen));
  EXPECT_EQ(chosen, a);
  b->ts = NAN;  // just sought, nothing served yet: read at once
  ASSERT_TRUE(block.select_for_read(chosen));
  EXPECT_EQ(chosen, b);
  a->eof = b->eof = true;
  EXPECT_FALSE(block.select_for_read(chosen));
}

// Blocks of 100 s and 80 s; a seek to 130 s goes back by the pre-roll (the largest seek
// difference + 1 s, at least 1 s, at most 16 s; none while no file has landed after its target,
// since its key frame at or before the target is all the seek needs), lands in the second block
// and leaves the first sought to its end. A seek back makes the second block play from its
// beginning.
TEST(FileBlockTest, SeeksMapOntoTheBlocksWithAPreRoll) {
  struct Case {
    double diff0, diff1;   // seek differences of the blocks' files
    double first, second;  // positions asked of the files of each block
  } cases[] = {{0.5, 0, 100, 28.5}, {20, 0, 100, 14}, {0, 0, 100, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.diff0);
    auto media = std::make_shared<TFFmpegInputFileCluster>();
    auto f0 = std::make_shared<TRecordingInputFile>(100, c.diff0);
    auto f1 = std::make_shared<TRecordingInputFile>(80, c.diff1);
    media->Add_file(f0, 0);
    media->Add_file(f1, 1);
    ASSERT_EQ(media->open(), 2);
    EXPECT_EQ(media->duration(), 180);
    IMultimediaStreamPtr s;
    EXPECT_EQ(media->decode_packet(s), DECSTAT_END);  // both files read to their end
    EXPECT_EQ(media->seek(130), DECSTAT_READY);
    ASSERT_EQ(f0->seeks.size(), 1u);
    ASSERT_EQ(f1->seeks.size(), 1u);
    EXPECT_EQ(f0->seeks[0].time_offset, 0);
    EXPECT_DOUBLE_EQ(f0->seeks[0].position, c.first);
    EXPECT_EQ(f1->seeks[0].time_offset, 100);
    EXPECT_DOUBLE_EQ(f1->seeks[0].position, c.second);
    EXPECT_EQ(media->play_index(), 1);

    EXPECT_EQ(media->seek(10), DECSTAT_READY);
    EXPECT_EQ(media->play_index(), 0);
    ASSERT_EQ(f1->seeks.size(), 2u);
    EXPECT_EQ(f1->seeks[1].position, 0) << "a later block starts from its beginning";
  }
}

// A file opened before the media (a player's probe of it) is taken over: the media counts it as
// opened, gives it its streams and plays from the block it is in, without opening it again.
// Once closed, the media opens it like any other.
TEST(FileBlockTest, AFileOpenedBeforeTheMediaIsTakenOverNotOpenedAgain) {
  auto media = std::make_shared<TFFmpegInputFileCluster>();
  auto probed = std::make_shared<TRecordingInputFile>(100, 0);
  auto part2 = std::make_shared<TRecordingInputFile>(80, 0);
  ASSERT_TRUE(probed->open(0, {}));
  media->Add_file(probed, 0);
  media->Add_file(part2, 1);
  EXPECT_EQ(media->open(), 2);
  EXPECT_EQ(probed->opens, 1);
  EXPECT_EQ(part2->opens, 1);
  EXPECT_EQ(probed->list, media->streams());
  EXPECT_EQ(media->play_index(), 0) << "the first block plays first";
  EXPECT_EQ(media->duration(), 180);
  EXPECT_EQ(media->open(), 0) << "nothing more to open";
  EXPECT_EQ(media->close(), 2);
  EXPECT_EQ(media->open(), 2);
  EXPECT_EQ(probed->opens, 2);
}

TEST(FileBlockTest, AClosedMediaDoesNotSeek) {
  auto media = std::make_shared<TFFmpegInputFileCluster>();
  auto f = std::make_shared<TRecordingInputFile>(10, 0);
  media->Add_file(f, 0);
  EXPECT_EQ(media->seek(5), DECSTAT_CLOSED);
  EXPECT_TRUE(f->seeks.empty());
  EXPECT_FALSE(media->close_playback()) << "playback was never open";
}

}  // namespace
}  // namespace zel
