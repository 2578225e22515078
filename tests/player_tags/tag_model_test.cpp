// The format-neutral tag model: typed views of frame data, the registry, blocks and
// enumerators.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "foundation/rtl/exception.h"
#include "player/tags/id3v1_tag.h"
#include "player/tags/id3v2_tag.h"
#include "support/tag_bytes.h"

using namespace zel;
using namespace zel_test;

namespace {

// The bytes go in as they lie in memory, so a number passed by address arrives in the machine's
// own byte order.
std::shared_ptr<TBaseTagFrame> FrameOf(FrameDataType type, const void* bytes, size_t n) {
  auto f = std::make_shared<TBaseTagFrame>("test");
  f->set_data(type, bytes, n);
  return f;
}
// The size is in bytes, two for each UTF-16 unit and no terminator: u"42" gives 4, an empty text
// 0.
std::shared_ptr<TBaseTagFrame> TextFrame(const std::u16string& text) {
  return FrameOf(DT_STRING, text.data(), text.size() * 2);
}

}  // namespace

// Types of fixed width ignore the size asked for: 9 bytes for a DT_WORD still give 2. Binary, text
// and picture types take the given size, and DT_NONE holds nothing.
TEST(TagModel, DataTypeAllocatesFixedSizesWithZeroTail) {
  const struct {
    FrameDataType type;
    size_t given, size;
  } cases[] = {{DT_NONE, 9, 0},  {DT_BOOL, 9, 1},   {DT_BYTE, 9, 1},   {DT_WORD, 9, 2},
               {DT_DWORD, 9, 4}, {DT_SINGLE, 9, 4}, {DT_QWORD, 9, 8},  {DT_DOUBLE, 9, 8},
               {DT_GUID, 9, 16}, {DT_BINARY, 9, 9}, {DT_STRING, 3, 3}, {DT_PNG, 0, 0}};
  for (auto& c : cases) {
    TBaseTagFrame f("test");
    EXPECT_TRUE(f.set_data_type(c.type, c.given));
    EXPECT_EQ(f.data_size(), c.size) << c.type;
    // Reads 16 bytes past data_size() on purpose: the buffer must have that much zeroed room
    // behind the data.
    for (size_t i = 0; i < c.size + 16; ++i) EXPECT_EQ(f.data()[i], 0) << c.type;
  }
}

TEST(TagModel, TypedViewsOfNumbers) {
  const uint8_t byte = 200;
  const uint16_t word = 0xABCD;
  const int32_t dword = -5;
  const int64_t qword = 215000;
  const double dbl = -7.9;
  const float sgl = 2.5f;
  struct Row {
    std::shared_ptr<TBaseTagFrame> f;
    bool b;
    uint8_t u8;
    uint16_t u16;
    int32_t i32;
    int64_t i64;
    double d;
    std::string s;
  };
  // Narrower views keep the low bits: 215000 is 0x347D8, so the byte is 0xD8 (216) and the word
  // 0x47D8 (18392). Fractions are cut towards zero before that, so -7.9 gives -7 and the byte 249.
  // A DT_BOOL reads "true" as text but keeps its raw 200 as a number. "Yes" and "On" are true
  // although their number is 0. Binary and picture data give false, zero and an empty text.
  const Row rows[] = {
      {FrameOf(DT_BYTE, &byte, 1), true, 200, 200, 200, 200, 200, "200"},
      {FrameOf(DT_BOOL, &byte, 1), true, 200, 200, 200, 200, 200, "true"},
      {FrameOf(DT_WORD, &word, 2), true, 0xCD, 0xABCD, 0xABCD, 0xABCD, 0xABCD, "43981"},
      {FrameOf(DT_DWORD, &dword, 4), true, 0xFB, 0xFFFB, -5, -5, -5, "-5"},
      {FrameOf(DT_QWORD, &qword, 8), true, uint8_t(215000 & 0xFF), uint16_t(215000 & 0xFFFF), 215000, 215000,
       215000, "215000"},
      {FrameOf(DT_DOUBLE, &dbl, 8), true, uint8_t(-7), uint16_t(-7), -7, -7, -7.9, "-7.9"},
      {FrameOf(DT_SINGLE, &sgl, 4), true, 2, 2, 2, 2, 2.5, "2.5"},
      {TextFrame(u"42"), true, 42, 42, 42, 42, 42, "42"},
      {TextFrame(u"-3"), true, 253, 65533, -3, -3, -3, "-3"},
      {TextFrame(u"Yes"), true, 0, 0, 0, 0, 0, "Yes"},
      {TextFrame(u"On"), true, 0, 0, 0, 0, 0, "On"},
      {TextFrame(u"maybe"), false, 0, 0, 0, 0, 0, "maybe"},
      {TextFrame(u"0"), false, 0, 0, 0, 0, 0, "0"},
      {FrameOf(DT_BINARY, "\x01\x02", 2), false, 0, 0, 0, 0, 0, ""},
      {FrameOf(DT_JPEG, "\xFF\xD8", 2), false, 0, 0, 0, 0, 0, ""},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.s + " type " + std::to_string(r.f->data_type()));
    EXPECT_EQ(r.f->data_as_bool(), r.b);
    EXPECT_EQ(r.f->data_as_byte(), r.u8);
    EXPECT_EQ(r.f->data_as_word(), r.u16);
    EXPECT_EQ(r.f->data_as_int(), r.i32);
    EXPECT_EQ(r.f->data_as_int64(), r.i64);
    EXPECT_DOUBLE_EQ(r.f->data_as_double(), r.d);
    EXPECT_EQ(r.f->data_as_string(), r.s);
    // No row holds a GUID, so numbers, plain texts and binary data alike must give the null one.
    EXPECT_EQ(r.f->data_as_guid(), TTagGuid{});
  }
}

TEST(TagModel, GuidViews) {
  // {D1607DBC-E323-4BE2-86A1-48A42A28441E} in GUID byte order.
  const uint8_t raw[16] = {0xBC, 0x7D, 0x60, 0xD1, 0x23, 0xE3, 0xE2, 0x4B,
                           0x86, 0xA1, 0x48, 0xA4, 0x2A, 0x28, 0x44, 0x1E};
  // The first three groups are stored with their low byte first, so D1607DBC lies as BC 7D 60 D1;
  // the last eight bytes lie as written.
  auto g = FrameOf(DT_GUID, raw, 16);
  EXPECT_EQ(g->data_as_string(), "{D1607DBC-E323-4BE2-86A1-48A42A28441E}");
  EXPECT_FALSE(g->data_as_bool());
  EXPECT_EQ(g->data_as_int(), 0);
  // Lower-case digits are accepted, and the parsed text must equal the GUID built from raw bytes.
  auto text = TextFrame(u"{d1607dbc-e323-4be2-86a1-48a42a28441e}");
  EXPECT_EQ(text->data_as_guid(), g->data_as_guid());
  // A text that is not a GUID gives the null GUID; it does not raise.
  for (const char16_t* bad :
       {u"", u"{D1607DBC-E323-4BE2-86A1-48A42A28441}", u"D1607DBC-E323-4BE2-86A1-48A42A28441E",
        u"{D1607DBC-E323-4BE2-86A1-48A42A28441G}", u"{D1607DBC+E323-4BE2-86A1-48A42A28441E}"})
    EXPECT_EQ(TextFrame(bad)->data_as_guid(), TTagGuid{})
        << std::string(bad, bad + std::char_traits<char16_t>::length(bad));
}

TEST(TagModel, StringWithoutDataUsesValueAndDataCopies) {
  TBaseTagFrame f("test");
  f.set_value("17");
  // The type is text but there are no bytes, so the number has to come from the value "17".
  f.set_data_type(DT_STRING, 0);
  EXPECT_EQ(f.data_as_int(), 17);
  // Without data the stream is null, not empty, and copy_data may be given a null buffer because
  // it copies nothing.
  EXPECT_EQ(f.get_data(), nullptr);
  EXPECT_EQ(f.copy_data(nullptr), 0);
  f.set_data(DT_BINARY, "abc", 3);
  char buf[3] = {};
  EXPECT_EQ(f.copy_data(buf), 3);
  // The copy has no terminating zero, so the length is passed along.
  EXPECT_EQ(std::string(buf, 3), "abc");
  auto s = f.get_data();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->GetPosition(), 0);
  EXPECT_EQ(s->GetSize(), 3);
}

TEST(TagModel, TextsComeOutAsValidUtf8) {
  TBaseTagFrame f("test");
  // 0xFF can't occur in UTF-8 and becomes U+FFFD (EF BF BD), while its neighbours stay. The
  // literal is split because "\xFFb" would be read as one hex escape.
  f.set_value(
      "a\xFF"
      "b");
  EXPECT_EQ(f.value(),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(TagModel, RegistryKeepsOrderAndRefusesRepeats) {
  RegisterId3TagClasses();
  auto classes = TagClasses();
  ASSERT_EQ(classes.size(), 4u);
  EXPECT_STREQ(classes[0]->tag_class, "ID3 V2.4");
  EXPECT_STREQ(classes[1]->tag_class, "ID3 V2.3");
  EXPECT_STREQ(classes[2]->tag_class, "ID3 V2.2");
  EXPECT_STREQ(classes[3]->tag_class, "ID3 V1.0");
  // Registering a known class again returns its existing index, 3, and adds no entry.
  EXPECT_EQ(RegisterTagClass(TID3V1Tag::Class()), 3);
  EXPECT_EQ(TagClasses().size(), 4u);
}

TEST(TagModel, NoTagGivesNothing) {
  // Starts at -1 so that a count of 0 is known to have been written by the parse.
  int count = -1;
  auto m = ParseBytes(Bytes(4000, 'x'), &count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(m->Count(), 0);
  EXPECT_FALSE(m->GetEnumerator()->MoveNext());
  // Starts non-null to show that a failed find clears the caller's pointer rather than leaving the
  // old frame in it.
  std::shared_ptr<ITagFrame> f = std::make_shared<TBaseTagFrame>("x");
  EXPECT_FALSE(m->find("TIT2", f));
  EXPECT_EQ(f, nullptr);
}

TEST(TagModel, BlocksInRegistryOrderWithSizesAndSnapshots) {
  // The leading zero is the text encoding byte. The length 5 must be given, since a plain C string
  // would end at that zero.
  Bytes v2 = Tag(3, Frame23("TIT2", Bytes("\0Song", 5)) + Frame23("TPE1", Bytes("\0Band", 5)));
  int count = 0;
  auto m = ParseBytes(v2 + Bytes(1000, '\x55') + V1("Old", "Who", 7, 17), &count);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(m->GetTags(0)->tag_class(), "ID3 V2.3");
  EXPECT_EQ(m->GetTags(1)->tag_class(), "ID3 V1.0");
  EXPECT_EQ(m->payload_start(), static_cast<int64_t>(v2.size()));
  EXPECT_EQ(m->tag_size(), static_cast<int64_t>(v2.size()) + 128);
  EXPECT_EQ(m->Add(nullptr), 2);

  auto e = m->GetEnumerator();
  m->GetTags(0)->Clear();  // the snapshot keeps its frames alive
  m->Clear();
  std::vector<std::string> names;
  while (e->MoveNext()) names.push_back(e->GetCurrent()->name() + "=" + e->GetCurrent()->value());
  // All frames of the ID3v2 block come first, then the ID3v1 fields, following the order of the
  // blocks.
  EXPECT_EQ(names, (std::vector<std::string>{"Title=Song", "Lead performer(s)/Soloist(s)=Band", "Title=Old",
                                             "Artist=Who", "Album=Album", "Year=2001", "Comment=note",
                                             "Track=7", "Genre=Rock"}));
  // Past the end MoveNext stays false and the current frame is null. Reset goes back to before the
  // first frame of the same snapshot, though the media itself is empty by now.
  EXPECT_FALSE(e->MoveNext());
  EXPECT_EQ(e->GetCurrent(), nullptr);
  e->Reset();
  ASSERT_TRUE(e->MoveNext());
  EXPECT_EQ(e->GetCurrent()->tag_class(), "ID3 V2.3");
}

TEST(TagModel, ParseFileRaisesOnlyWhenTheFileCannotOpen) {
  TTaggedMedia m;
  EXPECT_THROW(m.parse_file("/nonexistent/zel/tags.mp3"), EFileError);
}

TEST(TagModel, EnumeratingWhileAnotherThreadClears) {
  auto m = ParseBytes(Tag(3, Frame23("TIT2", Bytes("\0Song", 5))) + Bytes(200, 'x'));
  auto block = m->GetTags(0);
  // Checked before the thread starts: returning from the test with a joinable std::thread would
  // end the process.
  ASSERT_NE(block, nullptr);
  // Takes out the parsed title, so every frame the reader can meet has the value "v".
  block->Clear();
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i) {
      for (int k = 0; k < 4; ++k) {
        auto f = std::make_shared<TBaseTagFrame>("test");
        // Set before Add, so no reader can see the frame without its text.
        f->set_value("v");
        block->Add(f);
      }
      block->Clear();
    }
    stop = true;
  });
  while (!stop) {
    // Each turn takes a new snapshot, holding whatever frames the block had at that moment. The
    // current frame can be used without a null check because a Clear in the writer does not touch
    // the snapshot.
    auto e = block->GetEnumerator();
    while (e->MoveNext()) {
      EXPECT_EQ(e->GetCurrent()->value(), "v");
    }
  }
  // The writer uses block and stop by reference, so it must end before they do. Its last step on
  // the block is a Clear, which makes the count 0 certain after the join.
  writer.join();
  EXPECT_EQ(block->Count(), 0);
}
