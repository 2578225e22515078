/*
 * Feeds MPEG program stream bytes to the PES header reader and checks the timestamps, payload size
 * and byte count it reports. Small builders assemble packs, timestamps and packets, so each case
 * can be counted by hand. A result above zero is a header found, zero the end of the input, and a
 * negative one a packet the reader does not support. After a header the stream stands at the
 * payload, which the caller has to skip before the next call. The last comparison runs a whole
 * file against ffprobe.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include <fmt/format.h>

#include "ffmpeg/avio_stream.h"
#include "ffmpeg/pes_reader.h"
#include "foundation/rtl/stream.h"
#include "support/ffmpeg_test_support.h"

namespace zel {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An MPEG-2 pack header with the given stuffing.
Bytes Pack(int stuffing) {
  // The low three bits of the last byte give the number of stuffing bytes, so the argument must be
  // 0 to 7. The pack takes 14 bytes plus the stuffing: Pack(2) is 16 long.
  Bytes b = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, static_cast<uint8_t>(0xF8 | stuffing)};
  b.insert(b.end(), stuffing, 0xFF);
  return b;
}

// The five timestamp bytes of value v with prefix bits (0x21 PTS only, 0x31 PTS of a pair...).
Bytes Ts(int64_t v, uint8_t prefix) {
  // The 33 bits are split 3, 8, 7, 8 and 7, with a marker bit of 1 at the end of the first, third
  // and fifth byte. The prefix brings the first marker. For 9000 and prefix 0x21 the bytes are 21
  // 00 01 46 51.
  return {static_cast<uint8_t>(prefix | ((v >> 29) & 0x0E)), static_cast<uint8_t>(v >> 22),
          static_cast<uint8_t>(((v >> 14) & 0xFE) | 1), static_cast<uint8_t>(v >> 7),
          static_cast<uint8_t>((v << 1) | 1)};
}

// A PES packet: start code, length, MPEG-2 flags, header data, payload.
Bytes Pes(uint8_t id, uint8_t pts_flags, Bytes header_data, size_t payload, int length_delta = 0) {
  // The length field counts what follows it: two flag bytes, the header size byte, the header data
  // and the payload. With a 5-byte PTS and 20 bytes of payload it is 28. The delta makes the field
  // disagree with the bytes really written.
  int length = static_cast<int>(3 + header_data.size() + payload) + length_delta;
  Bytes b = {0,
             0,
             1,
             id,
             static_cast<uint8_t>(length >> 8),
             static_cast<uint8_t>(length),
             0x81,
             static_cast<uint8_t>(pts_flags << 6),
             static_cast<uint8_t>(header_data.size())};
  for (uint8_t x : header_data) b.push_back(x);
  b.resize(b.size() + payload, 0xAB);
  return b;
}

struct TResult {
  int result;
  TPesHeader h;
};

TResult Read(const Bytes& b) {
  TMemoryStream s(b);
  TResult r;
  r.result = read_pes_header(r.h, s);
  return r;
}

TEST(PesReader, HeadersOfHandMadeStreams) {
  // Does not fit in 32 bits, so arithmetic in a narrower type would lose the top bit or turn the
  // value negative.
  const int64_t pts = 0x1'2345'6789;  // bit 32 set
  // The result counts the bytes from the start of the current run up to the payload. In the first
  // row that is 16 for the pack, 9 for the fixed PES header and 5 for the PTS, 30 in all. Skipped
  // system headers, padding and packets count as well: 9 + 8 + 9 = 26. An end code or foreign
  // bytes start the count again.
  struct {
    const char* what;
    Bytes input;
    int result;
    uint32_t startcode;
    int payload;
    int64_t pts, dts;
  } const cases[] = {
      {"pack with 2 stuffing bytes, private stream 1 with a PTS",
       Cat({Pack(2), Pes(0xBD, 2, Ts(9000, 0x21), 20)}), 30, 0x1BD, 20, 9000, AV_NOPTS_VALUE},
      {"PTS above 2^32 stays positive", Pes(0xC0, 2, Ts(pts, 0x21), 4), 14, 0x1C0, 4, pts, AV_NOPTS_VALUE},
      {"PTS and DTS", Pes(0xE0, 3, Cat({Ts(9000, 0x31), Ts(6000, 0x11)}), 7), 19, 0x1E0, 7, 9000, 6000},
      {"no header data", Pes(0xC3, 0, {}, 11), 9, 0x1C3, 11, AV_NOPTS_VALUE, AV_NOPTS_VALUE},
      {"header data too short for its PTS: no backward skip", Pes(0xBD, 2, {0x21, 0x00}, 6), 11, 0x1BD, 6,
       AV_NOPTS_VALUE, AV_NOPTS_VALUE},
      {"header claims more than the packet", Pes(0xBD, 0, Bytes(8, 0xFF), 0, -6), 17, 0x1BD, 0,
       AV_NOPTS_VALUE, AV_NOPTS_VALUE},
      {"stray bytes before the start code are not counted", Cat({{0x47, 0x00, 0x00}, Pes(0xBD, 0, {}, 1)}), 9,
       0x1BD, 1, AV_NOPTS_VALUE, AV_NOPTS_VALUE},
      {"count restarts after an end code", Cat({{0, 0, 1, 0xB9}, Pack(0), Pes(0xBD, 0, {}, 1)}), 23, 0x1BD, 1,
       AV_NOPTS_VALUE, AV_NOPTS_VALUE},
      {"... and after bytes that are no start code",
       Cat({Pack(1), {0x47, 1, 2, 3, 4}, Pack(0), Pes(0xC0, 0, {}, 1)}), 23, 0x1C0, 1, AV_NOPTS_VALUE,
       AV_NOPTS_VALUE},
      {"system header and padding skipped",
       Cat({{0, 0, 1, 0xBB, 0, 3, 1, 2, 3}, {0, 0, 1, 0xBE, 0, 2, 0xFF, 0xFF}, Pes(0xC0, 0, {}, 2)}), 26,
       0x1C0, 2, AV_NOPTS_VALUE, AV_NOPTS_VALUE},
      {"packets of other streams skipped", Cat({Pes(0xE1, 0, {}, 5), Pes(0xBD, 0, {}, 1)}), 23, 0x1BD, 1,
       AV_NOPTS_VALUE, AV_NOPTS_VALUE},
      {"MPEG-1 pack header", Cat({{0, 0, 1, 0xBA, 0x21, 0, 1, 0, 1, 0x80, 0, 1}, Pes(0xC0, 0, {}, 1)}), 21,
       0x1C0, 1, AV_NOPTS_VALUE, AV_NOPTS_VALUE},
      {"elementary start codes are searched past", Cat({{0, 0, 1, 0xB3, 9, 9}, Pes(0xC0, 0, {}, 1)}), 9,
       0x1C0, 1, AV_NOPTS_VALUE, AV_NOPTS_VALUE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TResult r = Read(c.input);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.h.startcode, c.startcode);
    EXPECT_EQ(r.h.payload_size, c.payload);
    EXPECT_EQ(r.h.pts, c.pts);
    EXPECT_EQ(r.h.dts, c.dts);
  }
}

TEST(PesReader, Mpeg1PacketIsReportedNotRaised) {
  // MPEG-1 PES: stuffing, then a PTS with the '0010' prefix; no '10' marker bits.
  Bytes b = {0, 0, 1, 0xC0, 0, 8, 0xFF, 0x21, 0, 1, 0, 1, 0xAA, 0xBB};
  // The length field says 8 and the first of those bytes has been used to recognise the format, so
  // 7 remain.
  TResult r = Read(b);
  EXPECT_EQ(r.result, PES_UNSUPPORTED);
  EXPECT_EQ(r.h.payload_size, 7) << "what is left of the packet, to skip it";
  EXPECT_EQ(r.h.startcode, 0x1C0u);
}

TEST(PesReader, TruncatedInputEndsCleanly) {
  // The last packet has no payload, so every shorter copy is cut before its header is complete.
  // With a payload some cuts would still hold a whole header.
  const Bytes full =
      Cat({Pack(3), {0, 0, 1, 0xBB, 0, 3, 1, 2, 3}, Pes(0xE0, 3, Cat({Ts(1, 0x31), Ts(2, 0x11)}), 0)});
  // Guards the loop below: if the uncut bytes failed too, zeros for the cut ones would prove
  // nothing.
  ASSERT_GT(Read(full).result, 0);
  for (size_t n = 0; n < full.size(); ++n) {
    Bytes cut(full.begin(), full.begin() + static_cast<ptrdiff_t>(n));
    EXPECT_EQ(Read(cut).result, 0) << "cut at " << n;
  }
  // A length field pointing past the end.
  EXPECT_EQ(Read({0, 0, 1, 0xBE, 0xFF, 0xFF, 1, 2}).result, 0);
}

TEST(PesReader, AgreesWithFfprobeOnAProgramStream) {
  test::EnsureFFmpeg();
  ASSERT_TRUE(test::HaveFfprobe());
  const std::string file = test::FixturePath("program_stream.mpg");
  // Without parsing FFmpeg's packets are the PES payloads (private stream 1 less its 4-byte
  // substream header).
  std::map<std::string, std::string> ids;  // stream index -> id
  for (const auto& line : test::Ffprobe("-show_entries stream=index,id", file)) {
    size_t comma = line.find(',');
    ids[line.substr(0, comma)] = line.substr(comma + 1);
  }
  std::vector<std::string> expected;
  for (const auto& line :
       test::Ffprobe("-fflags +noparse -show_entries packet=stream_index,pts,dts,size", file)) {
    size_t comma = line.find(',');
    // Replaces the stream index by the stream's id and keeps the rest from the comma on, since the
    // reader knows ids but no indexes.
    expected.push_back(ids[line.substr(0, comma)] + line.substr(comma));
  }
  ASSERT_FALSE(expected.empty());

  std::ifstream in(file, std::ios::binary);
  Bytes data((std::istreambuf_iterator<char>(in)), {});
  // Here the reader works through an FFmpeg I/O context instead of the plain memory stream used by
  // the other tests.
  auto io = TZelIOContext::Create(std::make_unique<TMemoryStream>(data), false);
  ASSERT_NE(io, nullptr);
  // Writes a missing timestamp the way ffprobe prints it, so that the lines can be compared as
  // text.
  auto ts = [](int64_t v) { return v == AV_NOPTS_VALUE ? std::string("N/A") : std::to_string(v); };
  std::vector<std::string> ours;
  TPesHeader h;
  int r;
  while ((r = read_pes_header(h, io->pb())) != 0) {
    // A negative result would mean an unsupported packet; the test stops there because the loop
    // skips only payloads of supported ones.
    ASSERT_GT(r, 0);
    int size = h.payload_size;
    std::string id = fmt::format("0x{:x}", h.startcode & 0x1FF);
    // Private stream 1 carries several substreams. The first payload byte tells which, three more
    // header bytes follow, and ffprobe's size excludes all four: a payload of 100 is listed as 96.
    if (h.startcode == 0x1BD) {
      id = fmt::format("0x{:x}", avformat().avio_r8(io->pb()));  // the substream
      avformat().avio_skip(io->pb(), 3);
      size -= 4;
      avformat().avio_skip(io->pb(), size);
    } else {
      avformat().avio_skip(io->pb(), size);
    }
    // FFmpeg gives a packet with only a PTS that PTS as its DTS.
    ours.push_back(
        fmt::format("{},{},{},{}", id, ts(h.pts), ts(h.dts == AV_NOPTS_VALUE ? h.pts : h.dts), size));
  }
  // Compares the order of the packets as well as their contents.
  EXPECT_EQ(ours, expected);
}

TEST(PesReader, Pts33Layout) {
  // The values are the extremes of 33 bits, one second at 90 kHz and bit 32 alone. Each must come
  // back without any prefix or marker bit mixed in.
  for (int64_t v : {int64_t{0}, int64_t{1}, int64_t{90000}, (int64_t{1} << 33) - 1, int64_t{0x1'0000'0000}}) {
    Bytes b = Ts(v, 0x21);
    EXPECT_EQ(pts33_from_bytes(b.data()), v);
  }
}

}  // namespace
}  // namespace zel
