/*
 * Checks the two stages of reading a VobSub index: the header parse takes the settings and stops
 * at the first stream line, and the stream parse reads streams and their timestamps from such a
 * line on. Both move a cursor, and the helpers here copy the text left after it into rest, so a
 * test can check where a parse ended as well as what it returned. The last tests cover a caller's
 * own stream class and searching the sorted entry list, which also keeps a current position.
 */
#include "subtitles/subidx.h"

#include <gtest/gtest.h>

#include <string>

namespace zel {
namespace {

// The header tests need a palette with some colour in it, since sixteen black entries make the
// header parse return false.
const char* const kPalette16 =
    "palette: 000000, ffffff, 808080, ff0000, 00ff00, 0000ff, ffff00, 00ffff, ff00ff, 204080, 408020, "
    "802040, "
    "c0c0c0, 102030, 302010, f0e0d0\n";

struct TParsedHeader {
  bool ok;
  Tsubidx_header header;
  std::string rest;  // the text from the cursor on
};

// The cursor points into text, which may be a temporary of the caller, so rest is a copy that
// outlives it.
TParsedHeader ParseHeader(const std::string& text) {
  TParsedHeader r;
  const char* cursor = text.data();
  r.ok = parse_idx_header(r.header, cursor, text.data() + text.size());
  r.rest = std::string(cursor, text.data() + text.size());
  return r;
}

TEST(SubidxHeader, ReadsEveryKeyOfAWrittenIndex) {
  // Both CR LF and LF line ends, on and ON, a plus sign and a comment after a value must be
  // accepted.
  const std::string text = std::string(
                               "# VobSub index file, v7 (do not modify this line!)\r\n"
                               "size: 720x576\r\n"
                               "org: -12, +34\r\n"
                               "scale: 90%, 110%\n"
                               "alpha: 75%\n"
                               "smooth: on\n"
                               "fadein/out: 50, 60\n"
                               "align: ON at right bottom ; a comment\n"
                               "time offset: -250\n"
                               "forced subs: ON\n") +
                           kPalette16 +
                           "custom colors: ON, tridx: 1000, colors: 112233, 445566, 778899, aabbcc\n"
                           "langidx: 3\n\n"
                           "# English\n"
                           "id: en, index: 0\n";
  TParsedHeader r = ParseHeader(text);
  ASSERT_TRUE(r.ok);
  const Tsubidx_header& h = r.header;
  EXPECT_EQ(h.size_width, 720);
  EXPECT_EQ(h.size_height, 576);
  EXPECT_EQ(h.org_x, -12);
  EXPECT_EQ(h.org_y, 34);
  EXPECT_EQ(h.scale_x, 90);
  EXPECT_EQ(h.scale_y, 110);
  EXPECT_EQ(h.alpha, 75);
  EXPECT_TRUE(h.smooth);
  EXPECT_EQ(h.fade_in, 50);
  EXPECT_EQ(h.fade_out, 60);
  EXPECT_TRUE(h.align_on);
  // Right and bottom each count as 2 in a grid of three by three, packed into one number: 2 + 3 *
  // 2 = 8.
  EXPECT_EQ(h.align_position, 2 + 3 * 2);
  EXPECT_EQ(h.time_offset, -250);
  EXPECT_TRUE(h.forced_subs);
  EXPECT_TRUE(h.palette_present);
  EXPECT_EQ(h.palette[1], 0xFFFFFFu);
  EXPECT_EQ(h.palette[9], 0x204080u);
  EXPECT_EQ(h.palette[15], 0xF0E0D0u);
  EXPECT_TRUE(h.custom_colors);
  // Written without a prefix but read as hexadecimal, unlike langidx, which is decimal.
  EXPECT_EQ(h.tridx, 0x1000u);
  EXPECT_EQ(h.colors[0], 0x112233u);
  EXPECT_EQ(h.colors[3], 0xAABBCCu);
  EXPECT_EQ(h.langidx, 3);
  // rfind from position 0 can match only at the start, so this is a "starts with" test. The id
  // line must still be unread, because it belongs to the stream parse.
  EXPECT_EQ(r.rest.rfind("id: en", 0), 0u) << r.rest;
}

TEST(SubidxHeader, EndsAtTheFirstStreamKeyOrALineWithoutKey) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    const char* rest;  // how the text from the cursor on starts
  };
  std::string all_black = "palette:";
  for (int i = 0; i < 16; ++i) all_black += " 000000,";
  all_black += "\n";
  // Reaching a stream key or a line without key does not make a header valid by itself: the size
  // and a usable palette must have come before. Text that ends right after the size is accepted
  // without a palette.
  const Case cases[] = {
      {"size, palette, id", std::string("size: 720x576\n") + kPalette16 + "id: en\n", true, "id: en"},
      {"all colours black", "size: 720x576\n" + all_black + "id: en\n", false, "id: en"},
      {"no size", std::string(kPalette16) + "timestamp: 00:00:00:000\n", false, "timestamp"},
      {"a line without key", std::string("size: 720x576\n") + kPalette16 + "123\n", true, "123"},
      {"a line without key, short palette", "size: 720x576\npalette: 0, 1\n-\n", false, "-"},
      {"text ends after a value", "size: 720x576\n", true, ""},
      {"empty text", "", false, ""},
      {"comments only", "# nothing\n; here\n", false, ""},
  };
  for (const Case& c : cases) {
    TParsedHeader r = ParseHeader(c.text);
    EXPECT_EQ(r.ok, c.ok) << c.name;
    EXPECT_EQ(r.rest.rfind(c.rest, 0), 0u) << c.name << ": " << r.rest;
  }
}

TEST(SubidxHeader, AMalformedLineGivesFalse) {
  // Numbers must fit as well as parse: tridx 100000000 has nine hexadecimal digits, one more than
  // 32 bits hold. Unknown keys fail, and so does delay, which is a key of the stream part.
  const char* const lines[] = {
      "size: 720x0\n",
      "size: 720-576\n",
      "org: 1a, 2\n",
      "org: 5-\n",
      "scale: 100, 100%\n",
      "alpha: %\n",
      "smooth: maybe\n",
      "align: ON to LEFT TOP\n",
      "align: ON at MIDDLE TOP\n",
      "align: ON at LEFT\n",
      "tridx: xyz\n",
      "langidx: 99999999999\n",
      "colour: 1\n",
      "delay: 00:00:00:000\n",
      "palette: 12345g\n",
      "tridx: 100000000\n",
      "fadein/out: 1, x\n",
      "time offset:\n",
  };
  // The lines around the bad one form a valid header, so only the line under test can turn the
  // result false.
  for (const char* line : lines) {
    const std::string text = std::string("size: 720x576\n") + kPalette16 + line + "id: en\n";
    EXPECT_FALSE(ParseHeader(text).ok) << line;
  }
}

struct TParsedStreams {
  bool ok;
  Tsubidx_entrylist entries;
  tsubidx_streamlist streams;
  std::string rest;
};

// Fills a result owned by the caller instead of returning one, so that a test can set r.streams to
// a list with its own stream class before parsing.
void ParseStreams(const std::string& text, TParsedStreams& r) {
  const char* cursor = text.data();
  r.ok = parse_idx_streams(cursor, text.data() + text.size(), r.entries, r.streams);
  r.rest = std::string(cursor, text.data() + text.size());
}

TEST(SubidxStreams, AddsTheDelayAndCountsEntriesPerStream) {
  TParsedStreams r;
  ParseStreams(
      "id: en, index: 0\n"
      "alt: English\n"
      "delay: 00:00:00:500\n"
      "timestamp: 00:00:01:500, filepos: 000001800\n"
      "timestamp: 01:02:03:004, filepos: 0000abcdef\n"
      "\n# German\n"
      "id: de, index: 1\n"
      "timestamp: 00:00:00:000, filepos: 0\n"
      "id: fr\n"
      "delay: -00:00:01:000\n"
      "timestamp: 00:00:02:000, filepos: FFFFFFFF\n",
      r);
  ASSERT_TRUE(r.ok) << r.rest;
  ASSERT_EQ(r.streams.count(), 3);
  EXPECT_EQ(r.streams[0]->id, "en");
  EXPECT_EQ(r.streams[0]->alt, "English");
  EXPECT_EQ(r.streams[0]->delay, 500);
  EXPECT_EQ(r.streams[0]->entry_count, 2);
  EXPECT_EQ(r.streams[1]->index, 1);
  EXPECT_EQ(r.streams[1]->entry_count, 1);
  EXPECT_EQ(r.streams[2]->index, -1);
  ASSERT_EQ(r.entries.count(), 4);
  // The stream's delay is added to the written time: 1500 + 500 = 2000 milliseconds. File
  // positions are hexadecimal, so 000001800 is 0x1800.
  EXPECT_EQ(r.entries.items[0].timestamp, 2000);
  EXPECT_EQ(r.entries.items[0].filepos, 0x1800u);
  EXPECT_EQ(r.entries.items[0].stream_index, 0);
  EXPECT_EQ(r.entries.items[1].timestamp, ((1 * 60 + 2) * 60 + 3) * 1000 + 4 + 500);
  EXPECT_EQ(r.entries.items[1].filepos, 0xABCDEFu);
  EXPECT_EQ(r.entries.items[2].stream_index, 1);
  // The delay belongs to its own stream and may be negative: 2000 - 1000 = 1000. The 500 of the
  // first stream no longer applies.
  EXPECT_EQ(r.entries.items[3].timestamp, 1000);
  EXPECT_EQ(r.entries.items[3].filepos, 0xFFFFFFFFu);
  // Entries carry the number from the index line, not the place in the list; this third stream has
  // no such line, so it is -1.
  EXPECT_EQ(r.entries.items[3].stream_index, -1);
  Tsubidx_stream* s = nullptr;
  EXPECT_TRUE(r.streams.find(1, s));
  EXPECT_EQ(s, r.streams[1]);
  EXPECT_FALSE(r.streams.find(7, s));
}

TEST(SubidxStreams, AMalformedLineStopsTheParseWhereItFailed) {
  struct Case {
    const char* text;
    const char* rest;
  };
  // A time part out of range is consumed before it fails, so minutes of 60 leave ":00:000". A
  // hexadecimal number stops before the digit that would overflow: 100000000 leaves its last 0. A
  // key that is not allowed at that point, such as a timestamp before any id, leaves the cursor on
  // the key itself.
  const Case cases[] = {
      {"id: en\ntimestamp: 00:60:00:000, filepos: 0\n", ":00:000, filepos"},
      {"id: en\ntimestamp: 100:00:00:000, filepos: 0\n", ":00:00:000"},
      {"id: en\ntimestamp: 00:00:00:1000, filepos: 0\n", ", filepos"},
      {"id: en\ntimestamp: 00:00:00, filepos: 0\n", ", filepos"},
      {"timestamp: 00:00:01:000, filepos: 0\n", "timestamp"},
      {"index: 0\n", "index"},
      {"id: en\nfilepos: 100000000\n", "0\n"},
      {"id: en\nfilepos: 12x4\n", "x4"},
      {"id: en\nsize: 720x576\n", "size"},
      {"id: en\nindex: 1.5\n", ".5"},
      {"id: en\n!\n", "!"},
  };
  for (const Case& c : cases) {
    TParsedStreams r;
    ParseStreams(c.text, r);
    EXPECT_FALSE(r.ok) << c.text;
    EXPECT_EQ(r.rest.rfind(c.rest, 0), 0u) << c.text << " stopped at: " << r.rest;
  }
  // What was read before the bad line stays.
  TParsedStreams r;
  ParseStreams("id: en, index: 0\ntimestamp: 00:00:01:000, filepos: 800\ntimestamp: 00:61:00:000\n", r);
  EXPECT_FALSE(r.ok);
  ASSERT_EQ(r.entries.count(), 1);
  EXPECT_EQ(r.entries.items[0].filepos, 0x800u);
}

TEST(SubidxStreams, AStreamClassMakesTheStreams) {
  struct TMyStream : Tsubidx_stream {
    int extra = 42;
  };
  TParsedStreams r;
  // The list calls this function for each id line and owns what it returns; indexing lends a plain
  // pointer.
  r.streams = tsubidx_streamlist([] { return std::make_unique<TMyStream>(); });
  ParseStreams("id: en\nid: de\n", r);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.streams.count(), 2);
  auto* s = dynamic_cast<TMyStream*>(r.streams[1]);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->extra, 42);
  EXPECT_EQ(s->index, -1);
}

TEST(SubidxEntryList, FindsByTimeAndWalksOn) {
  Tsubidx_entrylist list;
  EXPECT_FALSE(list.find(0));
  EXPECT_EQ(list.cur_entry_index, -1);
  // Each item is time, file position, stream index. Sorted, the times are 0, 1000, 1000, 2000 with
  // positions 10, 5, 20, 30.
  list.items = {{2000, 30, 0}, {0, 10, 0}, {1000, 20, 0}, {1000, 5, 0}};
  list.sort();
  ASSERT_EQ(list.items[1].filepos, 5u);  // equal times by file position
  int index;
  // This form gives the first entry not earlier than the time, and true only for an exact match.
  // 1500 falls before the entry at index 3, and 9000 gives 4, the entry count.
  EXPECT_TRUE(list.find(1000, index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(list.find(1500, index));
  EXPECT_EQ(index, 3);
  EXPECT_FALSE(list.find(9000, index));
  EXPECT_EQ(index, 4);

  // Without an index argument, find sets the current entry to the one before the match, so that
  // next() then moves onto the match: 1000 is found at 1 and the current index becomes 0.
  EXPECT_TRUE(list.find(1000));
  EXPECT_EQ(list.cur_entry_index, 0);
  EXPECT_EQ(list.cur_entry().timestamp, 0);
  // Nothing lies before the first entry, so the current index is -1 and cur_entry() has no entry
  // to give until next() moves to 0.
  EXPECT_FALSE(list.find(-5));
  EXPECT_EQ(list.cur_entry_index, -1);
  EXPECT_TRUE(list.next());
  EXPECT_EQ(list.cur_entry().filepos, 10u);
  // Past the end, the current entry is the last one, and a failing next() leaves it there.
  EXPECT_FALSE(list.find(9000));
  EXPECT_EQ(list.cur_entry_index, 3);
  EXPECT_FALSE(list.next());
  EXPECT_EQ(list.cur_entry_index, 3);
}

}  // namespace
}  // namespace zel
