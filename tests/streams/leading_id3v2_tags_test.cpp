// The walk over the ID3v2 tags a file begins with: where the run of tags ends and whether its
// frames pass the tag reader's bound, over tags of each version, tags in a row, and damaged or
// hostile sizes; and what it reads of the stream to tell.
#include "streams/leading_id3v2_tags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fault_stream.h"
#include "support/tag_bytes.h"

namespace zel {
namespace {

using zel_test::Be32;
using zel_test::Bytes;
using zel_test::Frame22;
using zel_test::Frame23;
using zel_test::Frame24;
using zel_test::Safe32;
using zel_test::Tag;

// What follows the tags: an MPEG audio frame header and some of its data.
const Bytes kSound = Bytes("\xFF\xFB\x90\x64", 4) + Bytes(400, '\x55');

// TXXX frames of distinct keys, as a tag writer makes them: encoding, key, zero, value.
Bytes TxxxFrames(int n, Bytes (*frame)(const Bytes&, const Bytes&, uint8_t), int first = 0,
                 size_t value = 1) {
  Bytes frames;
  for (int i = first; i < first + n; ++i)
    frames += frame("TXXX", Bytes(1, '\0') + "d" + std::to_string(i) + Bytes(1, '\0') + Bytes(value, 'v'), 0);
  return frames;
}
Bytes Txx22Frames(int n) {
  Bytes frames;
  for (int i = 0; i < n; ++i)
    frames += Frame22("TXX", Bytes(1, '\0') + "d" + std::to_string(i) + Bytes(1, '\0') + "v");
  return frames;
}

TLeadingID3v2Tags Walk(const Bytes& bytes, int64_t* position = nullptr) {
  TMemoryStream s(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  s.Seek(5, TSeekOrigin::soBeginning);  // the walk starts at byte 0 wherever the stream stands
  const TLeadingID3v2Tags run = WalkLeadingID3v2Tags(s);
  if (position) *position = s.GetPosition();
  return run;
}

TEST(LeadingID3v2Tags, EndOfTheRunAndFramesCounted) {
  const int kBound = kMaxTagFrames;
  const Bytes cut = Tag(3, TxxxFrames(kBound + 1, Frame23));
  const Bytes tooLong = Bytes("TXXX") + Be32(0x7FFFFFFF) + Bytes(2, '\0');
  Bytes noTag = Tag(3, TxxxFrames(kBound + 1, Frame23));
  noTag[6] = char(0x80);  // a size byte that is not synch-safe
  const Bytes footer24 = Tag(4, TxxxFrames(2, Frame24), 0x10);
  Bytes unknownVersion = Tag(3, TxxxFrames(5000, Frame23));
  unknownVersion[3] = 5;
  struct Case {
    const char* Name;
    Bytes Lead;  // the tags the walk steps over: the run ends where they do
    Bytes Tail;  // what follows them
    int64_t Tags;
    int Frames;
  } cases[] = {
      {"no tag", "", kSound, 0, 0},
      {"a few frames and padding",
       Tag(3, Frame23("TIT2", Bytes("\0Title", 6), 0) + Frame23("TPE1", Bytes("\0Artist", 7), 0) +
                  TxxxFrames(1, Frame23) + Bytes(2000, '\0')),
       kSound, 1, 3},
      {"cover art of megabytes",
       Tag(3, Frame23("TIT2", Bytes("\0Title", 6), 0) +
                  Frame23("APIC", Bytes("\0image/jpeg\0\x03\0", 14) + Bytes(3 << 20, '\x42'), 0)),
       kSound, 1, 2},
      {"as many frames as the tag reader reads", Tag(3, TxxxFrames(kBound, Frame23)), kSound, 1, kBound},
      {"one frame more", Tag(3, TxxxFrames(kBound + 1, Frame23)), kSound, 1, kBound + 1},
      {"two tags in a row, past the bound together",
       Tag(3, TxxxFrames(3000, Frame23)) + Tag(4, TxxxFrames(kBound + 1 - 3000, Frame24, 3000)), kSound, 2,
       kBound + 1},
      {"two tags in a row, within the bound together",
       Tag(3, TxxxFrames(3000, Frame23)) + Tag(4, TxxxFrames(kBound - 3000, Frame24, 3000)), kSound, 2,
       kBound},
      {"a tag past the bound, then another: the run ends past both",
       Tag(3, TxxxFrames(5000, Frame23)) + Tag(3, TxxxFrames(2, Frame23)), kSound, 2, kBound + 1},
      {"a tag of one frame, many times over",
       [&] {
         Bytes tags;
         for (int i = 0; i <= kBound; ++i) tags += Tag(3, TxxxFrames(1, Frame23, i));
         return tags;
       }(),
       kSound, kBound + 1, kBound + 1},
      {"version 2.2: six-byte headers", Tag(2, Txx22Frames(kBound + 1)), kSound, 1, kBound + 1},
      {"version 2.2 compressed: not read", Tag(2, Txx22Frames(5000), 0x40), kSound, 1, 0},
      // Values of 200 bytes: the synch-safe and the plain size differ. The padding after the
      // last frame is where its size lands.
      {"version 2.4: synch-safe sizes", Tag(4, TxxxFrames(kBound + 1, Frame24, 0, 200) + Bytes(100, '\0')),
       kSound, 1, kBound + 1},
      {"version 2.4 written with plain sizes",
       Tag(4, TxxxFrames(kBound + 1, Frame23, 0, 200) + Bytes(100, '\0')), kSound, 1, kBound + 1},
      {"version 2.4: a size that lands on no header ends the frames",
       Tag(4, TxxxFrames(10, Frame24) + "TXXX" + Be32(0x180) + Bytes(2, '\0') + Bytes(1000, 'z') +
                  TxxxFrames(5000, Frame24)),
       kSound, 1, 10},
      {"version 2.4 with its footer, then a tag",
       footer24 + "3DI" + footer24.substr(3, 7) + Tag(3, TxxxFrames(3, Frame23)), kSound, 2, 5},
      {"an unknown version: its frames are not read, the run goes on",
       unknownVersion + Tag(3, TxxxFrames(2, Frame23)), kSound, 2, 2},
      {"version 2.3 with an extended header",
       Tag(3, Safe32(6) + Bytes(6, '\0') + TxxxFrames(kBound + 1, Frame23), 0x40), kSound, 1, kBound + 1},
      {"an extended header past the tag: no frames read",
       Tag(3, Safe32(0x0FFFFFF) + TxxxFrames(5000, Frame23), 0x40), kSound, 1, 0},
      {"zero bytes before the frames are stepped over",
       Tag(3, Bytes(30, '\0') + TxxxFrames(kBound + 1, Frame23)), kSound, 1, kBound + 1},
      {"an ID that begins with a zero byte ends the frames",
       Tag(3, TxxxFrames(10, Frame23) + Frame23(Bytes("\0ABC", 4), "xxxxx", 0) + TxxxFrames(5000, Frame23)),
       kSound, 1, 10},
      {"an encrypted frame is stepped over, whatever its ID",
       Tag(3, Frame23(Bytes("\0ABC", 4), "xxxxx", 0x04) + TxxxFrames(kBound, Frame23)), kSound, 1,
       kBound + 1},
      {"a frame past the tag ends the frames",
       Tag(3, TxxxFrames(10, Frame23) + tooLong + TxxxFrames(5000, Frame23)), kSound, 1, 10},
      // 10 bytes of tag header, 15 of each frame of a key of one digit, 16 of two; then a part of
      // the header of the frame after.
      {"a tag cut by the end of the file", cut.substr(0, 10 + 10 * 15 + 90 * 16 + 7), "", 1, 100},
      {"a header with a size that is not synch-safe is no tag", "", noTag + kSound, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    int64_t position = -1;
    const TLeadingID3v2Tags run = Walk(c.Lead + c.Tail, &position);
    EXPECT_EQ(run.End, int64_t(c.Lead.size()));
    EXPECT_EQ(run.Tags, c.Tags);
    EXPECT_EQ(run.Frames, c.Frames);
    EXPECT_EQ(run.TooManyFrames(), c.Frames > kBound);
    EXPECT_EQ(position, 0) << "the stream is handed on from its start";
  }
}

// The walk reads headers, not what the frames hold: of a tag of 200,000 frames it reads up to
// the bound, of a tag of a large picture the bytes about its headers; a stream that fails
// inside a tag ends the count there.
TEST(LeadingID3v2Tags, ReadsTheHeadersItStepsOverAndNoMore) {
  struct Case {
    const char* Name;
    Bytes Data;
    int64_t FailFrom;
    int Frames;
    int64_t MostRead;  // bytes
  } cases[] = {
      {"200,000 frames", Tag(3, TxxxFrames(200000, Frame23)) + kSound, INT64_MAX, kMaxTagFrames + 1,
       256 << 10},
      {"a picture of 16 MB between two frames",
       Tag(3, TxxxFrames(1, Frame23) +
                  Frame23("APIC", Bytes("\0image/png\0\x03\0", 13) + Bytes(16 << 20, 'p'), 0) +
                  TxxxFrames(1, Frame23, 1)) +
           kSound,
       INT64_MAX, 3, 256 << 10},
      {"reads that fail inside the tag", Tag(3, TxxxFrames(5000, Frame23)) + kSound, 10 + 10 * 15 + 80 * 16,
       90, 64 << 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    testing_files::TFaultStream s(std::vector<uint8_t>(c.Data.begin(), c.Data.end()));
    s.FailFrom = c.FailFrom;
    const TLeadingID3v2Tags run = WalkLeadingID3v2Tags(s);
    EXPECT_EQ(run.Frames, c.Frames);
    EXPECT_LE(s.BytesRead, c.MostRead) << "of " << c.Data.size();
    EXPECT_EQ(s.GetPosition(), 0);
  }
}

// A frame FFmpeg would hold larger than a picture may be: tens of megabytes of picture, or a
// compressed frame whose data length (a plain number to FFmpeg, in both versions) declares a
// gigabyte and more. The walk reads its header and that length, never its data.
TEST(LeadingID3v2Tags, FramesFfmpegWouldHoldTooLarge) {
  using Piece = zel_test::THoledStream::TPiece;
  const Bytes pictureHead = Bytes("\0image/jpeg\0\x03\0", 14);
  const auto tagOf = [](int version, const Bytes& frameHead, uint32_t frameSize) {
    const Bytes title = (version == 3 ? Frame23 : Frame24)("TIT2", Bytes("\0Title", 6), 0);
    // Padding after the frame: where a synch-safe size lands.
    const uint32_t body = uint32_t(title.size()) + frameSize + 2000;
    return std::vector<Piece>{{0, Bytes("ID3") + char(version) + Bytes(2, '\0') + Safe32(body) + title + frameHead},
                              {10 + int64_t(body), kSound}};
  };
  const auto end = [](const std::vector<Piece>& p) { return p.back().At; };
  struct Case {
    const char* Name;
    std::vector<Piece> Pieces;
    int64_t Largest;
  } cases[] = {
      {"a picture of 3 MB", tagOf(3, Frame23("APIC", pictureHead + Bytes(3 << 20, 'p'), 0), 10 + 14 + (3 << 20)),
       14 + (3 << 20)},
      {"a picture of 250 MB",
       tagOf(3, Bytes("APIC") + Be32(14 + (250u << 20)) + Bytes(2, '\0') + pictureHead, 10 + 14 + (250u << 20)),
       14 + (250 << 20)},
      {"a compressed picture that declares 1.5 GB",
       tagOf(4, Bytes("APIC") + Safe32(4 + 1000) + Bytes("\0\x09", 2) + Be32(1536u << 20), 10 + 4 + 1000),
       int64_t(1536) << 20},
      {"version 2.3 flags read as FFmpeg reads them",
       tagOf(3, Bytes("APIC") + Be32(4 + 1000) + Bytes("\0\x09", 2) + Be32(1536u << 20), 10 + 4 + 1000),
       int64_t(1536) << 20},
      {"compressed without its length: inflated to its size",
       tagOf(4, Bytes("APIC") + Safe32(1000) + Bytes("\0\x08", 2), 10 + 1000), 1000},
      {"compressed and encrypted: stepped over unread",
       tagOf(4, Bytes("APIC") + Safe32(4 + 1000) + Bytes("\0\x0D", 2) + Be32(1536u << 20), 10 + 4 + 1000), 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    zel_test::THoledStream s(c.Pieces, end(c.Pieces) + int64_t(kSound.size()));
    const TLeadingID3v2Tags run = WalkLeadingID3v2Tags(s);
    EXPECT_EQ(run.End, end(c.Pieces));
    EXPECT_EQ(run.Frames, 2);
    EXPECT_EQ(run.LargestFrame, c.Largest);
    EXPECT_EQ(run.TooLargeFrame(), c.Largest > kMaxTagFrameBytes);
    EXPECT_LE(s.BytesRead, 256 << 10);
  }
}

}  // namespace
}  // namespace zel
