// Damaged tags: cut files, sizes past the file, broken frames and an inflate bomb. Every size
// read from the file is clamped to the bytes that exist; a damaged frame ends only its own
// block's frame loop. Run under the sanitizers (make test SANITIZE=1) these also show that no
// read leaves the bytes given.

#include <gtest/gtest.h>

#include "player/tags/id3v2_tag.h"
#include "support/tag_bytes.h"

using namespace zel;
using namespace zel_test;

namespace {

const Bytes kAudio(300, '\x55');

// "Class: message" of a block's fault; empty for a sound block.
std::string FaultOf(const TBaseTagCollection& block) {
  const auto f = block.fault();
  return f ? ExceptionClassName(*f) + ": " + f->what() : std::string();
}

std::vector<std::string> AllFrames(const TTaggedMedia& m) {
  std::vector<std::string> out;
  auto e = m.GetEnumerator();
  while (e->MoveNext())
    out.push_back(e->GetCurrent()->tag_class() + ":" + e->GetCurrent()->name() + "=" +
                  e->GetCurrent()->value());
  return out;
}

struct Version {
  int major;
  Bytes (*frame)(const Bytes&, const Bytes&, uint8_t);
};
const Version kVersions[] = {{3, Frame23}, {4, Frame24}};

}  // namespace

TEST(DamagedTags, CutAtEveryByteKeepsTheFramesBefore) {
  for (auto& v : kVersions) {
    std::vector<Bytes> frames = {v.frame("TIT2", Bytes("\0Song", 5), 0),
                                 v.frame("TPE1", Bytes("\x01\xFF\xFEO\0K\0", 7), 0),
                                 v.frame("COMM", Bytes("\0engd\0text", 10), 0),
                                 v.frame("APIC", Bytes("\0image/png\0\x03\0PNGDATA", 19), 0)};
    Bytes body;
    std::vector<size_t> ends;  // where each frame ends in the body
    for (auto& f : frames) ends.push_back((body += f).size());
    const Bytes whole = Tag(v.major, body);
    const std::vector<std::string> all = AllFrames(*ParseBytes(whole + kAudio));
    ASSERT_EQ(all.size(), 4u);
    // The file ends inside the tag: the tag size still says the whole tag.
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
      auto m = ParseBytes(whole.substr(0, cut));
      auto got = AllFrames(*m);
      size_t complete = 0;
      while (complete < ends.size() && 10 + ends[complete] <= cut) ++complete;
      // Frames wholly inside the cut are read as they are; a cut frame may come out shortened.
      ASSERT_GE(got.size(), complete) << v.major << " cut " << cut;
      ASSERT_LE(got.size(), std::min<size_t>(complete + 1, 4)) << v.major << " cut " << cut;
      for (size_t i = 0; i < complete; ++i) EXPECT_EQ(got[i], all[i]) << v.major << " cut " << cut;
      if (cut >= 10) {
        ASSERT_EQ(m->Count(), 1);
        EXPECT_EQ(m->GetTags(0)->size(), static_cast<int64_t>(cut));
        // Only a whole tag is sound; a cut one says how much is missing.
        EXPECT_EQ(FaultOf(*m->GetTags(0)), cut == whole.size()
                                               ? ""
                                               : "EReadError: The ID3v2 tag runs past the end of the file: " +
                                                     std::to_string(whole.size()) + " bytes declared, " +
                                                     std::to_string(cut) + " in the file")
            << v.major << " cut " << cut;
      }
    }
  }
}

TEST(DamagedTags, SizesPastTheFileAreClamped) {
  for (auto& v : kVersions) {
    const Bytes title = v.frame("TIT2", Bytes("\0Song", 5), 0);
    const Bytes v1 = "TAG" + Pad("V1 title", 30) + Bytes(94, '\0') + char(255);
    // The tag's size: 0x0FFFFFFF.
    Bytes tag = Tag(v.major, title + v.frame("TALB", Bytes("\0Album", 6), 0));
    tag.replace(6, 4, "\x7F\x7F\x7F\x7F");
    auto m = ParseBytes(tag + v1);
    EXPECT_EQ(m->GetTags(0)->size(), static_cast<int64_t>(tag.size() + v1.size()));
    EXPECT_EQ(AllFrames(*m)[0], "ID3 V2." + std::to_string(v.major) + ":Title=Song");
    EXPECT_EQ(AllFrames(*m).back(), "ID3 V1.0:Genre=");
    EXPECT_EQ(FaultOf(*m->GetTags(0)),
              "EReadError: The ID3v2 tag runs past the end of the file: 268435465 bytes "
              "declared, " +
                  std::to_string(tag.size() + v1.size()) + " in the file");
    EXPECT_EQ(FaultOf(*m->GetTags(1)), "") << "the ID3v1 block is sound";
    // A frame's size: 0x0FFFFFFF, and one byte past the tag. The frame ends with the tag.
    for (uint32_t size : {0x0FFFFFFFu, 7u}) {
      Bytes album = v.frame("TALB", Bytes("\0Album", 6), 0);
      album.replace(4, 4, v.major == 3 ? Be32(size) : Safe32(size));
      auto m2 = ParseBytes(Tag(v.major, title + album) + kAudio);
      EXPECT_EQ(AllFrames(*m2),
                (std::vector<std::string>{"ID3 V2." + std::to_string(v.major) + ":Title=Song",
                                          "ID3 V2." + std::to_string(v.major) + ":Album=Album"}))
          << size;
      EXPECT_EQ(FaultOf(*m2->GetTags(0)), "EReadError: Frame TALB runs past the end of the tag: " +
                                              std::to_string(size) + " bytes declared, 6 left")
          << size;
    }
  }
}

TEST(DamagedTags, ABrokenFrameEndsOnlyItsOwnBlock) {
  const Bytes v1 = "TAG" + Pad("Kept title", 30) + Bytes(94, '\0') + char(17);
  struct Case {
    const char* what;
    Bytes tag;
    const char* fault;  // of the ID3v2 block
  };
  const Case cases[] = {
      {"2.4 status bit 7",
       Tag(4, Frame24("TIT2", Bytes("\0Song", 5)) +
                  Frame24("TALB", Bytes("\0A", 2), 0).replace(8, 1, "\x80") +
                  Frame24("TPE1", Bytes("\0B", 2))),
       "EID3Error: Frame TALB has a header that is not valid"},
      {"2.4 size bit 7",
       Tag(4, Frame24("TIT2", Bytes("\0Song", 5)) + Bytes("TALB\x00\x00\x00\x82\x00\x00\0A", 12) +
                  Frame24("TPE1", Bytes("\0B", 2))),
       "EID3Error: Frame TALB has a header that is not valid"},
      {"2.3 damaged zlib",
       Tag(3, Frame23("TIT2", Bytes("\0Song", 5)) + Frame23("TALB", Be32(50) + "not zlib at all", 0x80) +
                  Frame23("TPE1", Bytes("\0B", 2))),
       "EDecompressionError: Frame TALB does not inflate"},
      {"2.4 damaged zlib",
       Tag(4, Frame24("TIT2", Bytes("\0Song", 5)) + Frame24("TALB", Safe32(50) + "not zlib", 0x09) +
                  Frame24("TPE1", Bytes("\0B", 2))),
       "EDecompressionError: Frame TALB does not inflate"},
      {"2.3 options longer than the frame",
       Tag(3, Frame23("TIT2", Bytes("\0Song", 5)) + Frame23("TALB", "ab", 0x80) +
                  Frame23("TPE1", Bytes("\0B", 2))),
       "EReadError: Frame TALB is shorter than the fields its flags announce"},
      // An ID that is not valid ends the frames as padding does: no damage is noted.
      {"2.3 bad frame ID",
       Tag(3, Frame23("TIT2", Bytes("\0Song", 5)) + Frame23("tALB", Bytes("\0A", 2)) +
                  Frame23("TPE1", Bytes("\0B", 2))),
       ""},
  };
  for (auto& c : cases) {
    int count = 0;
    auto m = ParseBytes(c.tag + kAudio + v1, &count);
    EXPECT_EQ(count, 2) << c.what;
    auto frames = AllFrames(*m);
    ASSERT_GE(frames.size(), 2u) << c.what;
    EXPECT_EQ(frames[0].substr(frames[0].find(':')), ":Title=Song") << c.what;
    EXPECT_EQ(frames[1], "ID3 V1.0:Title=Kept title") << c.what;
    ASSERT_EQ(m->Count(), 2) << c.what;
    EXPECT_EQ(FaultOf(*m->GetTags(0)), c.fault) << c.what;
    EXPECT_EQ(FaultOf(*m->GetTags(1)), "") << c.what;
    EXPECT_EQ(m->faults().size(), *c.fault ? 1u : 0u) << c.what;
  }
}

// A compressed frame that declares more than a frame may take is not inflated, whatever its
// stream holds; one that declares less is inflated up to what it declares, however much more
// its stream makes. The frames after either are read.
TEST(DamagedTags, InflateBombIsRefusedOrCapped) {
  const Bytes zeros(kMaxFrameRead + (4u << 20), '\0');
  const Bytes packed = Zlib(zeros);
  ASSERT_LT(packed.size(), 64u * 1024);
  for (uint32_t declared : {0x0FFFFFFFu, uint32_t(kMaxFrameRead) + 1}) {
    SCOPED_TRACE(declared);
    auto m = ParseBytes(Tag(4, Frame24("XBOM", Safe32(declared) + packed, 0x09) +
                                   Frame24("TIT2", Bytes("\0After", 6))) +
                        kAudio);
    ASSERT_EQ(m->Count(), 1);
    auto frames = m->GetTags(0)->frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]->value(), "After");
    EXPECT_EQ(FaultOf(*m->GetTags(0)), "EID3Error: Frame XBOM is not read: compressed, it declares " +
                                           std::to_string(declared) + " bytes, more than the " +
                                           std::to_string(kMaxFrameRead) + " read of a frame");
  }
  // Declaring the bound, the stream is inflated up to it and no further.
  auto m = ParseBytes(
      Tag(4, Frame24("XBOM", Safe32(uint32_t(kMaxFrameRead)) + packed, 0x09) + Frame24("TIT2", Bytes("\0After", 6))) +
      kAudio);
  auto frames = m->GetTags(0)->frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0]->data_size(), kMaxFrameRead);
  EXPECT_EQ(frames[1]->value(), "After");
  EXPECT_EQ(FaultOf(*m->GetTags(0)), "");
  // Without a data length, a version-2.4 frame is inflated up to the bound.
  m = ParseBytes(Tag(4, Frame24("XBOM", packed, 0x08)) + kAudio);
  ASSERT_EQ(m->GetTags(0)->Count(), 1);
  EXPECT_EQ(m->GetTags(0)->getframe(0)->data_size(), kMaxFrameRead);
  // Version 2.3 declares the size in full 32 bits.
  m = ParseBytes(Tag(3, Frame23("TIT2", Be32(0xFFFFFFFF) + Zlib(Bytes("\0T", 2) + zeros), 0x80) +
                        Frame23("TALB", Bytes("\0After", 6))) +
                 kAudio);
  ASSERT_EQ(m->GetTags(0)->Count(), 1);
  EXPECT_EQ(m->GetTags(0)->getframe(0)->value(), "After");
  // A declared size smaller than the stream: the data is what inflate produced up to it.
  m = ParseBytes(Tag(4, Frame24("XSML", Safe32(3) + Zlib("abcdef"), 0x09)) + kAudio);
  EXPECT_EQ(m->GetTags(0)->getframe(0)->data_bytes(), "abc");
}

// A tag of tiny frames by the thousand (a file sent to the user): the block reads the first
// frames up to its bound, notes the rest as its fault, and the audio after the tag stays where
// the tag's size says. Frames that would be dropped count as read: the bound holds either way.
TEST(DamagedTags, EndlessTinyFramesStopAtTheBound) {
  for (auto& v : kVersions) {
    for (const bool empty : {false, true}) {
      SCOPED_TRACE(std::to_string(v.major) + (empty ? " empty frames" : " frames with a value"));
      Bytes body;
      for (int i = 0; i < kMaxTagFrames + 50; ++i)
        body += v.frame("TXXX",
                        empty ? Bytes(1, '\0') : Bytes("\0d", 2) + std::to_string(i) + Bytes("\0v", 2), 0);
      body += v.frame("TIT2", Bytes("\0Late", 5), 0);
      const Bytes tag = Tag(v.major, body);
      auto m = ParseBytes(tag + kAudio);
      ASSERT_GE(m->Count(), 1);
      const auto& block = *m->GetTags(0);
      EXPECT_EQ(block.Count(), empty ? 0 : kMaxTagFrames);
      if (!empty) {
        EXPECT_EQ(block.getframe(kMaxTagFrames - 1)->name(), "d" + std::to_string(kMaxTagFrames - 1));
      }
      EXPECT_EQ(Find(*m, "TIT2"), nullptr) << "a frame past the bound was read";
      EXPECT_EQ(FaultOf(block),
                "EID3Error: Frame TXXX and those after it are not read: the tag holds more than " +
                    std::to_string(kMaxTagFrames) + " frames");
      EXPECT_EQ(m->payload_start(), int64_t(tag.size()));
    }
  }
}
