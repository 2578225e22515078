// The own text and SSA subtitle decoders: against FFmpeg's subrip, ass and movtext decoders on
// files made by ffmpeg, on hand-made packets, and on damaged ones.

#include <cstdlib>
#include <cstring>
#include <random>

#include "ffmpeg/decoder.h"
#include "ffmpeg/records.h"
#include "media/ssa_subtitle_decoder.h"
#include "media/text_subtitle_decoder.h"
#include "support/media_test_support.h"
#include "subtitles/ssa_text.h"

namespace zel {
namespace {

using namespace zel::test;
using TBytes = std::vector<uint8_t>;

// Runs subtitle packets through the own text decoders and, for the files made in the suite setup,
// through FFmpeg's decoders of the same formats, then compares the events. ReadTracks copies a
// file's subtitle tracks into memory, and DecodeTrack opens a new decoder for a track and returns
// one event per packet, so two results line up by index. The own decoders give "Dialogue:" lines
// and FFmpeg gives event chunks, whose fields are numbered differently; Field picks the matching
// ones. Tests with hand-made packets go through the same DecodeTrack and compare with fixed texts.
struct TPacket {
  TBytes data;
  int64_t pts = AV_NOPTS_VALUE, duration = 0;
};

// All a decoder needs, held as copies, so a track outlives the input it was read from. Packet
// times are in units of the time base, milliseconds by default.
struct TTrack {
  AVCodecID id = AV_CODEC_ID_NONE;
  uint32_t tag = 0;
  TBytes extradata;
  AVRational time_base{1, 1000};
  std::vector<TPacket> packets;
};

// The subtitle tracks of a file as FFmpeg's demultiplexer reads them.
std::vector<TTrack> ReadTracks(const std::filesystem::path& path) {
  std::vector<TTrack> tracks;
  AVFormatContext* ctx = nullptr;
  // A file that does not open gives an empty result, which callers catch by checking the number of
  // tracks.
  if (avformat().avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return tracks;
  // Maps FFmpeg stream numbers to positions in the result; -1 marks streams that are not
  // subtitles.
  std::vector<int> index(ctx->nb_streams, -1);
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVStream* st = ctx->streams[i];
    if (st->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
    // The size before the push_back below is the position the new track will get.
    index[i] = int(tracks.size());
    TTrack t;
    t.id = st->codecpar->codec_id;
    t.tag = st->codecpar->codec_tag;
    t.extradata.assign(st->codecpar->extradata, st->codecpar->extradata + st->codecpar->extradata_size);
    t.time_base = st->time_base;
    tracks.push_back(std::move(t));
  }
  AVPacket* pkt = avcodec().av_packet_alloc();
  while (avformat().av_read_frame(ctx, pkt) >= 0) {
    // The bound is checked because a demuxer may add streams while reading, and the map was sized
    // when the file was opened.
    if (pkt->stream_index >= 0 && size_t(pkt->stream_index) < index.size() && index[pkt->stream_index] >= 0)
      tracks[index[pkt->stream_index]].packets.push_back(
          {TBytes(pkt->data, pkt->data + pkt->size), pkt->pts, pkt->duration});
    // Runs for skipped packets too, since av_read_frame hands over a reference each time.
    avcodec().av_packet_unref(pkt);
  }
  avcodec().av_packet_free(&pkt);
  avformat().avformat_close_input(&ctx);
  return tracks;
}

// The outcome of one packet. The end counts from the event's start and not from the start of the
// file, so it is the display duration.
struct TEvent {
  bool got = false;
  double start = 0;  // seconds
  uint32_t end_ms = 0;
  std::vector<std::string> lines;
};

// Decodes every packet of the track with the own decoder or FFmpeg's of that name.
std::vector<TEvent> DecodeTrack(const TTrack& track, const TZelCodec* own, const char* ffmpeg_name) {
  AVCodecParameters* par = avcodec().avcodec_parameters_alloc();
  par->codec_type = AVMEDIA_TYPE_SUBTITLE;
  par->codec_id = track.id;
  par->codec_tag = track.tag;
  if (!track.extradata.empty()) {
    // The memory must come from FFmpeg's allocator because avcodec_parameters_free releases it.
    // The 64 extra zero bytes are the padding FFmpeg's readers may run into.
    par->extradata = static_cast<uint8_t*>(avutil().av_mallocz(track.extradata.size() + 64));
    std::memcpy(par->extradata, track.extradata.data(), track.extradata.size());
    par->extradata_size = int(track.extradata.size());
  }
  TDecodeAdapter dec;
  // Just one half of the reference is set, and that half decides which decoder runs.
  const TDecoderRef ref = own ? TDecoderRef{own, nullptr}
                              : TDecoderRef{nullptr, avcodec().avcodec_find_decoder_by_name(ffmpeg_name)};
  // An EXPECT, because an ASSERT cannot be used in a function that returns a value.
  EXPECT_TRUE(dec.open(par, track.time_base, ref)) << (own ? own->name : ffmpeg_name);
  avcodec().avcodec_parameters_free(&par);
  std::vector<TEvent> out;
  for (const TPacket& p : track.packets) {
    // Exactly the packet's bytes for ours, so that a read past them is caught; FFmpeg's padding
    // for FFmpeg.
    uint8_t* block = static_cast<uint8_t*>(std::calloc(p.data.size() + (own ? 0 : 64) + 1, 1));
    // An empty vector may have a null data pointer, which memcpy must not be given.
    if (!p.data.empty()) std::memcpy(block, p.data.data(), p.data.size());
    // The packet has no buffer reference of its own and only borrows the block, so the texts are
    // copied into the event before the block is freed.
    AVPacket pkt{};
    pkt.data = block;
    pkt.size = int(p.data.size());
    pkt.pts = pkt.dts = p.pts;
    pkt.duration = p.duration;
    TAVSubtitle sub;
    TEvent e;
    e.got = dec.decode_subtitle(&pkt, sub) == DECSTAT_DATA;
    if (e.got) {
      // The own decoders report the start in seconds, while FFmpeg's subtitle pts is in
      // microseconds.
      e.start = own ? sub.timestamp : double(sub.sub.pts) / 1e6;
      e.end_ms = sub.sub.end_display_time;
      for (const AVSubtitleRect* r : sub.rects()) {
        EXPECT_EQ(r->type, SUBTITLE_ASS);
        e.lines.emplace_back(r->ass ? r->ass : "");
      }
    }
    // Packets without an event are stored as well; otherwise positions would no longer match the
    // packets.
    out.push_back(std::move(e));
    std::free(block);
  }
  return out;
}

// The field at index (0-based) of a comma-separated line; the last one keeps its commas.
std::string Field(const std::string& line, int index, int last) {
  // With "a,b,c,d" and last = 2, index 1 gives "b" and index 2 gives "c,d". Passing the format's
  // true last index is what keeps commas inside the subtitle text.
  size_t pos = 0;
  for (int i = 0; i < index; ++i) {
    pos = line.find(',', pos);
    if (pos == std::string::npos) return "<missing>";
    ++pos;
  }
  if (index == last) return line.substr(pos);
  // Without a further comma, find returns npos and substr limits the huge length to the end of the
  // line.
  return line.substr(pos, line.find(',', pos) - pos);
}

class TextSubtitleDecoderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    EnsureFFmpeg();
    // Silences FFmpeg while packets are damaged on purpose; the teardown sets the level back.
    avutil().av_log_set_level(AV_LOG_QUIET);
    FDir = new std::filesystem::path(TempDir("media_textsub"));
    const auto srt = *FDir / "in.srt";
    const auto ass = *FDir / "in.ass";
    // The temporary stream closes the file at the end of this statement, so it is complete before
    // ffmpeg reads it.
    std::ofstream(srt)
        << "1\r\n00:00:01,000 --> 00:00:02,500\r\nPlain line, with a comma\r\n\r\n"
           "2\r\n00:00:03,000 --> 00:00:05,250\r\n<i>Grüße</i> aus Köln\r\nzweite <b>Zeile</b>\r\n\r\n"
           "3\r\n00:00:06,120 --> 00:00:07,000\r\n日本語 <u>テキスト</u> – «ok»\r\n\r\n";
    // The events differ in layer, name, margins and text commas, so a field taken from the wrong
    // place shows up in the comparison.
    std::ofstream(ass)
        << "[Script Info]\nScriptType: v4.00+\nPlayResX: 384\nPlayResY: 288\n\n"
           "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, "
           "OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, "
           "Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, "
           "Encoding\nStyle: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,"
           "0,100,100,0,0,1,2,0,2,10,10,10,1\n\n"
           "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, "
           "Text\n"
           "Dialogue: 0,0:00:00.50,0:00:02.00,Default,,0,0,0,,{\\an8}Top, with commas, too\n"
           "Dialogue: 1,0:00:01.00,0:00:04.37,Default,Anna,5,6,7,,Zwei\\NZeilen {\\i1}ä{\\i0}\n"
           "Dialogue: 0,0:00:10.00,0:00:11.00,Default,,0,0,0,,Spät\n";
    // The order of the maps fixes the order of the tracks: SubRip first, ASS second.
    ASSERT_TRUE(MakeWithFfmpeg("-i " + Quote(srt.string()) + " -i " + Quote(ass.string()) +
                                   " -map 0 -map 1 -c:s:0 srt -c:s:1 ass -f matroska",
                               *FDir / "subs.mkv"));
    // Plain text for MP4: the timed-text encoder turns tags into style boxes, which are not read.
    const auto plain = *FDir / "plain.srt";
    // There are gaps before the first event and between the first two, while the third begins just
    // as the second ends.
    std::ofstream(plain) << "1\n00:00:00,500 --> 00:00:01,750\nGrüße aus Köln\nzweite Zeile\n\n"
                            "2\n00:00:03,000 --> 00:00:04,000\n日本語 テキスト – «ok», €\n\n"
                            "3\n00:00:04,000 --> 00:00:06,010\nPlain ASCII\n\n";
    ASSERT_TRUE(MakeWithFfmpeg("-i " + Quote(plain.string()) + " -c:s mov_text -f mp4", *FDir / "subs.mp4"));
  }
  static void TearDownTestSuite() {
    // The directory is removed first, since its path lives in the object deleted next.
    std::filesystem::remove_all(*FDir);
    delete FDir;
    avutil().av_log_set_level(AV_LOG_INFO);
  }
  static std::filesystem::path* FDir;
};
std::filesystem::path* TextSubtitleDecoderTest::FDir = nullptr;

TEST_F(TextSubtitleDecoderTest, FilesMadeByFfmpegDecodeAsFfmpegsDecoders) {
  auto mkv = ReadTracks(*FDir / "subs.mkv");
  auto mp4 = ReadTracks(*FDir / "subs.mp4");
  ASSERT_EQ(mkv.size(), 2u);
  ASSERT_EQ(mp4.size(), 1u);
  ASSERT_EQ(mkv[0].id, AV_CODEC_ID_SUBRIP);
  ASSERT_EQ(mkv[1].id, AV_CODEC_ID_ASS);
  ASSERT_EQ(mp4[0].id, AV_CODEC_ID_MOV_TEXT);
  EXPECT_EQ(mp4[0].tag, MKTAG('t', 'x', '3', 'g'));
  // The text is the last field of the own line in all three formats. SubRip and timed text have
  // layer, start and end before it, which makes it field 3; ASS has nine fields before it. The
  // track members are references, so the vectors above must stay unchanged while the table is
  // used.
  struct {
    const char* name;
    const TTrack& track;
    const TZelCodec* own;
    const char* ffmpeg;
    int our_text_field, our_last_field;  // of our "Dialogue:" line
    int events;
  } cases[] = {
      {"SubRip in Matroska", mkv[0], &SubripDecoderRecord(), "subrip", 3, 3, 3},
      {"ASS in Matroska", mkv[1], &AssDecoderRecord(), "ass", 9, 9, 3},
      {"timed text in MP4", mp4[0], &MovTextDecoderRecord(), "mov_text", 3, 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ours = DecodeTrack(c.track, c.own, nullptr);
    const auto theirs = DecodeTrack(c.track, nullptr, c.ffmpeg);
    ASSERT_EQ(ours.size(), theirs.size());
    int events = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "packet " << i);
      // FFmpeg's mov_text muxer fills the gaps with empty samples, which neither decoder shows.
      ASSERT_EQ(ours[i].got, theirs[i].got && !Field(theirs[i].lines.at(0), 8, 8).empty());
      if (!ours[i].got) continue;
      ++events;
      // The tolerance covers FFmpeg's start being a whole number of microseconds.
      EXPECT_NEAR(ours[i].start, theirs[i].start, 1e-6);
      EXPECT_EQ(ours[i].end_ms, theirs[i].end_ms);
      ASSERT_EQ(ours[i].lines.size(), 1u);
      ASSERT_EQ(theirs[i].lines.size(), 1u);
      const std::string& line = ours[i].lines[0];
      ASSERT_EQ(line.rfind("Dialogue: ", 0), 0u) << line;
      // FFmpeg's event chunk: ReadOrder, Layer, Style, Name, MarginL, MarginR, MarginV, Effect, Text.
      EXPECT_EQ(Field(line, c.our_text_field, c.our_last_field), Field(theirs[i].lines[0], 8, 8)) << line;
      // The own line carries absolute times as text, so FFmpeg's start and its start plus duration
      // are put in the same form before comparing.
      EXPECT_EQ(Field(line, 1, c.our_last_field), ssa_time_to_text(theirs[i].start));
      EXPECT_EQ(Field(line, 2, c.our_last_field),
                ssa_time_to_text(theirs[i].start + theirs[i].end_ms / 1000.0));
      if (c.own == &AssDecoderRecord()) {
        // Position 10 is just behind "Dialogue: ", where the layer begins.
        EXPECT_EQ(line.substr(10, line.find(',') - 10), Field(theirs[i].lines[0], 1, 8)) << "layer";
        // The own line has two times that the chunk lacks, and the chunk has a ReadOrder that the
        // line lacks, which shifts the numbers by one: Style is field 3 here and field 2 there.
        for (int f = 3; f < 9; ++f) EXPECT_EQ(Field(line, f, 9), Field(theirs[i].lines[0], f - 1, 8)) << f;
      }
    }
    // Without this count, two decoders that both return nothing would pass.
    EXPECT_EQ(events, c.events);
  }
}

TEST_F(TextSubtitleDecoderTest, DialogueLinesInPackets) {
  TTrack track;
  track.id = AV_CODEC_ID_SSA;
  // Fields in another order than the default one: the header's list decides.
  track.extradata = {};
  const std::string header =
      "[Script Info]\n[Events]\nFormat: Marked, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, "
      "Text\n";
  // End comes before Start and the spacing is uneven. The case using it must read 9.00 as the end
  // and 8.50 as the start, which gives 8.5 and 500 ms.
  const std::string reordered = "[Events]\r\nFormat: End,Start, Text\r\n";
  // The expected time spans all lines of the packet: from 1 to 3 s and from 2 to 5 s give the
  // start 1.0 and 5 - 1 = 4 s, so 4000 ms. A packet without a usable line gives no event.
  struct {
    const char* name;
    std::string header;
    std::string packet;
    int rects;
    double timestamp;
    uint32_t end_ms;
  } cases[] = {
      {"two lines from 1 to 3 s and from 2 to 5 s", header,
       "Dialogue: Marked=0,0:00:01.00,0:00:03.00,Default,,0,0,0,,Eins\r\n"
       "Dialogue: Marked=0,0:00:02.00,0:00:05.00,Default,,0,0,0,,Zwei, drei\r\n",
       2, 1.0, 4000},
      {"the default field list without a header", "", "  \n Dialogue: 0,0:01:02.03,0:01:03.00,S,,0,0,0,,x", 1,
       62.03, 970},
      {"the header's field order", reordered, "Dialogue: 0:00:09.00,0:00:08.50,Hallo, Welt", 1, 8.5, 500},
      {"a malformed time drops its line", header,
       "Dialogue: 0,0:00:0x.00,0:00:03.00,D,,0,0,0,,a\nDialogue: 0,0:00:04.00,0:00:05.00,D,,0,0,0,,b\n", 1,
       4.0, 1000},
      {"an end before the start, 60 minutes, a line cut before its text", header,
       "Dialogue: 0,0:00:04.00,0:00:03.00,D,,0,0,0,,a\nDialogue: 0,0:60:00.00,1:00:00.00,D,,0,0,0,,b\n"
       "Dialogue: 0,0:00:01.00,0:00:02.00,D",
       0, 0, 0},
      {"only lines that begin exactly \"Dialogue:\"", header, "dialogue: 0,0:00:01.00,0:00:02.00,D,,0,0,0,,a",
       0, 0, 0},
      {"other lines are passed over", header,
       "Style: Default,Arial\nDialogue: 0,0:00:01.00,0:00:02.00,D,,0,0,0,,a\nComment: "
       "0,0:00:01.00,0:00:02.00,D,,0,0,0,,c",
       1, 1.0, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    track.extradata.assign(c.header.begin(), c.header.end());
    // The packet's own time and duration are 0, so the expected times can come only from the
    // lines.
    track.packets = {{TBytes(c.packet.begin(), c.packet.end()), 0, 0}};
    const auto got = DecodeTrack(track, &SsaDecoderRecord(), nullptr);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].got, c.rects > 0);
    if (!c.rects) continue;
    EXPECT_EQ(int(got[0].lines.size()), c.rects);
    EXPECT_DOUBLE_EQ(got[0].start, c.timestamp);
    EXPECT_EQ(got[0].end_ms, c.end_ms);
    for (const std::string& line : got[0].lines) {
      EXPECT_EQ(line.rfind("Dialogue: ", 0), 0u);
      // The line ends of the packet must not get into a rectangle.
      EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "one line a rectangle";
    }
  }
  // The first case's rectangles are the packet's lines.
  track.extradata.assign(header.begin(), header.end());
  track.packets = {{TBytes(cases[0].packet.begin(), cases[0].packet.end()), 0, 0}};
  const auto got = DecodeTrack(track, &SsaDecoderRecord(), nullptr);
  ASSERT_EQ(got[0].lines.size(), 2u);
  // The line is passed on as it was written, with its "Marked=0" and the comma in the text.
  EXPECT_EQ(got[0].lines[1], "Dialogue: Marked=0,0:00:02.00,0:00:05.00,Default,,0,0,0,,Zwei, drei");
}

TEST_F(TextSubtitleDecoderTest, Utf8TextConversionAndDuration) {
  // With a duration of 0 the length of the packet decides. The expected values agree with 80 ms a
  // byte and at least 2000 ms: 30 bytes give 2400, while 20 bytes would give 1600 and are raised.
  // A pair of CR and LF in either order is one line break, and a lone one is a break too.
  struct {
    const char* name;
    std::string packet;
    int64_t duration;  // ms, 0 = none
    std::string text;
    uint32_t end_ms;
  } cases[] = {
      {"tags and a CR LF", "one <i>word</i>\r\nnext", 0, "one {\\i1}word{\\i0}\\Nnext", 2000},
      {"LF CR, lone CR and LF", "a\n\rb\rc\nd", 1500, "a\\Nb\\Nc\\Nd", 1500},
      {"all tags", "<b>b</b><s>s</s><u>u</u><I>i</I>", 1000,
       "{\\b1}b{\\b0}{\\s1}s{\\s0}{\\u1}u{\\u0}{\\i1}i{\\i0}", 1000},
      {"a brace that opens no override ends the visible text", "{note} Hidden text", 0, "", 2000},
      {"an override is passed on whole", "{\\an8}Oben", 0, "{\\an8}Oben", 2000},
      {"20 bytes without duration show 2000 ms", std::string(20, 'x'), 0, std::string(20, 'x'), 2000},
      {"30 bytes without duration show 2400 ms", std::string(30, 'x'), 0, std::string(30, 'x'), 2400},
  };
  TTrack track;
  track.id = AV_CODEC_ID_SUBRIP;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In the default time base 12340 is 12.34 seconds, the start expected in each line.
    track.packets = {{TBytes(c.packet.begin(), c.packet.end()), 12340, c.duration}};
    const auto got = DecodeTrack(track, &SubripDecoderRecord(), nullptr);
    ASSERT_TRUE(got[0].got);
    EXPECT_DOUBLE_EQ(got[0].start, 12.34);
    EXPECT_EQ(got[0].end_ms, c.end_ms);
    ASSERT_EQ(got[0].lines.size(), 1u);
    EXPECT_EQ(got[0].lines[0],
              "Dialogue: 0,0:00:12.34," + ssa_time_to_text(12.34 + c.end_ms / 1000.0) + "," + c.text);
  }
  // The one packet in this list has no bytes at all.
  track.packets = {{{}, 0, 0}};
  EXPECT_FALSE(DecodeTrack(track, &SubripDecoderRecord(), nullptr)[0].got) << "an empty packet gives nothing";
}

TEST_F(TextSubtitleDecoderTest, TimedTextEncodingByCodecTag) {
  // Builds a timed-text sample: a big-endian 16-bit byte length, the text, then a box. The UTF-8
  // text below has 14 bytes, so its sample begins with 0, 14.
  auto sample = [](const TBytes& text, int declared = -1) {
    const int n = declared < 0 ? int(text.size()) : declared;
    // The first four bytes give the box's whole length of 12. It follows the declared text, so a
    // decoder that ignored the length would show it.
    const TBytes box = {0, 0, 0, 12, 's', 't', 'y', 'l', 0, 0, 0, 0};  // a box after the text
    TBytes b;
    b.reserve(2 + text.size() + box.size());
    b.push_back(uint8_t(n >> 8));
    b.push_back(uint8_t(n));
    for (uint8_t v : text) b.push_back(v);
    for (uint8_t v : box) b.push_back(v);
    return b;
  };
  const std::string utf8 = "Grüße\n日本";
  // The codec tag and the first two bytes choose the encoding. With the tx3g tag, FE FF means
  // big-endian UTF-16, FF FE little-endian, and anything else UTF-8; the text tag means Mac OS
  // Roman. The pair D8 3D DE 00 is a surrogate pair and must become one character. The last row
  // declares 0x7FFF bytes but has three, and those three are shown.
  struct {
    const char* name;
    uint32_t tag;
    TBytes packet;
    std::string text;
  } cases[] = {
      {"3GPP: UTF-8", MKTAG('t', 'x', '3', 'g'), sample(TBytes(utf8.begin(), utf8.end())), "Grüße\\N日本"},
      {"3GPP: UTF-16 big-endian", MKTAG('t', 'x', '3', 'g'),
       sample(
           {0xFE, 0xFF, 0x00, 'G', 0x00, 0xFC, 0x00, '\r', 0x00, '\n', 0x65, 0xE5, 0xD8, 0x3D, 0xDE, 0x00}),
       "Gü\\N日😀"},
      {"3GPP: UTF-16 little-endian", MKTAG('t', 'x', '3', 'g'), sample({0xFF, 0xFE, 'a', 0x00, 0xE5, 0x65}),
       "a日"},
      {"QuickTime: Mac OS Roman", MKTAG('t', 'e', 'x', 't'), sample({'K', 0x9A, 'l', 'n', 0xA5, 0xDB, 0x0D}),
       "Köln•€\\N"},
      {"a length past the data ends at the data", MKTAG('t', 'x', '3', 'g'),
       TBytes{0x7F, 0xFF, 'a', 'b', 'c'}, "abc"},
  };
  TTrack track;
  track.id = AV_CODEC_ID_MOV_TEXT;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    track.tag = c.tag;
    track.packets = {{c.packet, 1000, 500}};
    const auto got = DecodeTrack(track, &MovTextDecoderRecord(), nullptr);
    ASSERT_TRUE(got[0].got);
    // 1000 ms plus the duration of 500 ms gives the end 1.50.
    EXPECT_EQ(got[0].lines.at(0), "Dialogue: 0,0:00:01.00,0:00:01.50," + c.text);
  }
  // The second byte turns into U+F8FF, a private-use character without a common glyph, so its
  // three UTF-8 bytes are written as escapes.
  EXPECT_EQ(ConvertMovText(reinterpret_cast<const uint8_t*>("\xD8\xF0"), 2, true), "ÿ\xEF\xA3\xBF");
  // One sample has a length of zero, the other is too short to hold the length field.
  for (const TBytes& nothing : {TBytes{0, 0}, TBytes{0}}) {
    track.packets = {{nothing, 1000, 500}};
    EXPECT_FALSE(DecodeTrack(track, &MovTextDecoderRecord(), nullptr)[0].got);
  }
}

// Cut, zeroed and bit-flipped packets of the files: an error or nothing, or one well-formed
// line a rectangle; never a read past the packet.
TEST_F(TextSubtitleDecoderTest, DamagedPacketsGiveWholeLinesOrNothing) {
  auto mkv = ReadTracks(*FDir / "subs.mkv");
  auto mp4 = ReadTracks(*FDir / "subs.mp4");
  ASSERT_EQ(mkv.size(), 2u);
  ASSERT_EQ(mp4.size(), 1u);
  TTrack ssa_lines;
  ssa_lines.id = AV_CODEC_ID_SSA;
  // Two lines in one packet, so a cut can leave the first whole and damage only the second. The
  // track has no header, so the default field list applies.
  const std::string lines =
      "Dialogue: 0,0:00:01.00,0:00:03.00,Default,,0,0,0,,Eins\r\n"
      "Dialogue: 0,0:00:02.00,0:00:05.00,Default,,0,0,0,,Zwei\r\n";
  ssa_lines.packets = {{TBytes(lines.begin(), lines.end()), 0, 0}};
  const std::pair<TTrack*, const TZelCodec*> tracks[] = {{&mkv[0], &SubripDecoderRecord()},
                                                         {&mkv[1], &AssDecoderRecord()},
                                                         {&mp4[0], &MovTextDecoderRecord()},
                                                         {&ssa_lines, &SsaDecoderRecord()}};
  // A fixed seed repeats the same damage in every run, so a failure can be reproduced.
  std::mt19937 rng(7);
  for (const auto& [track, record] : tracks) {
    SCOPED_TRACE(record->name);
    for (int round = 0; round < 60; ++round) {
      // Each round starts from an undamaged copy; otherwise the damage would add up and the
      // packets shrink away.
      TTrack bad = *track;
      for (auto& p : bad.packets) {
        // An empty packet would make the remainders below divide by zero.
        if (p.data.empty()) continue;
        // The three kinds of damage take turns, 20 rounds each.
        switch (round % 3) {
          case 0:
            // The new length runs from 0 to the full size, so an emptied packet and an uncut one
            // both occur.
            p.data.resize(rng() % (p.data.size() + 1));
            break;
          case 1:
            // The offset is below the size, so at least the last byte is zeroed.
            std::fill(p.data.begin() + rng() % p.data.size(), p.data.end(), 0);
            break;
          default:
            // Four flips of one bit each, which may fall on the same byte.
            for (int k = 0; k < 4; ++k) p.data[rng() % p.data.size()] ^= uint8_t(1 << (rng() % 8));
        }
      }
      for (const TEvent& e : DecodeTrack(bad, record, nullptr)) {
        if (!e.got) continue;
        // An event reported as present must bring at least one line.
        ASSERT_FALSE(e.lines.empty());
        for (const std::string& line : e.lines) EXPECT_EQ(line.rfind("Dialogue:", 0), 0u) << line;
      }
    }
  }
}

}  // namespace
}  // namespace zel
