// MP3 files tagged by outside tools (ffmpeg, lame, mutagen; scripts/make-fixtures tags), read
// by us and compared with what outside readers report of the same files: mutagen's frames,
// ffprobe's format tags and id3v2's ID3v1 listing.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "player/tags/id3v2_frame.h"
#include "support/tag_bytes.h"

using namespace zel;
using namespace zel_test;

namespace {

// Base names without extension: each one has an .mp3, a .mutagen and a .ffprobe file in the data
// folder.
const char* const kFiles[] = {"ffmpeg_v23_v1_png", "ffmpeg_v24_jpeg", "lame_v1",
                              "lame_v2",           "mutagen_v23",     "mutagen_v24"};
// Hand-built layouts (unsynchronisation, compression, extended headers, a footer), which
// mutagen reads; ffprobe reads only some of their frames.
const char* const kHandFiles[] = {"hand_unsync_v23",     "hand_unsync_v24",   "hand_compressed_v23",
                                  "hand_compressed_v24", "hand_extended_v23", "hand_extended_footer_v24"};

std::vector<std::string> AllFiles() {
  std::vector<std::string> all(std::begin(kFiles), std::end(kFiles));
  all.insert(all.end(), std::begin(kHandFiles), std::end(kHandFiles));
  return all;
}

std::string Path(const std::string& name) {
  return ZEL_TEST_DATA + "/player_tags/" + name;
}

// A file that can't be opened fails the test but does not stop it; the caller then gets an empty
// list.
std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Eight digits and the terminating zero fill the nine bytes; zero padding keeps small values at
// full width, so 0x1f gives "0000001f".
std::string Hex32(uint32_t v) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

// Our frame in the terms of the mutagen dump (see scripts/make-fixtures).
std::string DumpLine(const TID3V23Frame& f) {
  const std::string& id = f.frame_id();
  // Several frames with one of these three IDs can stand in a tag, so their name goes into the
  // key; for other IDs the column holds "-".
  std::string key = id == "TXXX" || id == "WXXX" || id == "PRIV" ? f.name() : "-";
  std::string extra;
  for (int i = 0; i < f.extra().Count(); ++i) {
    std::string line = f.extra()[i];
    // The number from LineNumber replaces the text of the picture type, so the comparison does not
    // hang on our wording.
    if (line.rfind("picture_type=", 0) == 0)
      line = "picture_type#" + std::to_string(TBaseTagFrame::LineNumber(f.extra(), i));
    extra += (i ? " | " : "") + line;
  }
  // "-" stays for the types without a case below, such as text, which is compared through value()
  // alone.
  std::string data = "-";
  switch (f.data_type()) {
    case DT_QWORD:
    case DT_DWORD:
      data = std::to_string(f.data_as_int64());
      break;
    case DT_GUID:
      data = f.data_as_string();
      break;
    case DT_BINARY:
    case DT_JPEG:
    case DT_PNG:
    case DT_BMP: {
      // Bytes are compared by length-independent checksum: CRC-32 started from 0, printed as eight
      // hex digits.
      auto b = f.data_bytes();
      data = Hex32(static_cast<uint32_t>(
          crc32(0, reinterpret_cast<const Bytef*>(b.data()), static_cast<uInt>(b.size()))));
      break;
    }
    default:
      break;
  }
  // Six columns parted by tabs. The value must stay third with a tab on both sides, because the
  // mutagen test looks for "*" there.
  return id + "\t" + key + "\t" + f.value() + "\t" + f.lang() + "\t" + extra + "\t" + data;
}

std::unique_ptr<TTaggedMedia> ParseFile(const std::string& name) {
  // Parsing needs the classes in the registry. This runs again for each file, so repeated
  // registration must do no harm.
  RegisterId3TagClasses();
  auto m = std::make_unique<TTaggedMedia>();
  m->parse_file(Path(name + ".mp3"));
  return m;
}

std::map<std::string, std::string> FfprobeTags(const std::string& name) {
  std::map<std::string, std::string> tags;
  for (auto& l : ReadLines(Path(name + ".ffprobe"))) {
    // For "TAG:title=a=b" the key starts after the four characters of "TAG:" and ends at the first
    // "=", giving "title" and the value "a=b". Other lines of the output are skipped.
    if (l.rfind("TAG:", 0) != 0) continue;
    auto eq = l.find('=');
    tags[l.substr(4, eq - 4)] = l.substr(eq + 1);
  }
  return tags;
}

// The value of the first frame with the ID3v2 ID, else the ID3v1 field.
std::string Value(const TTaggedMedia& m, const char* id, const char* v1) {
  auto f = Find(m, id);
  if (!f) f = Find(m, v1);
  return f ? f->value() : "<none>";
}

}  // namespace

TEST(OutsideTools, Id3v2FramesAsMutagenReadsThem) {
  for (const std::string& name : AllFiles()) {
    SCOPED_TRACE(name);
    auto m = ParseFile(name);
    std::vector<std::string> ours;
    for (int b = 0; b < m->Count(); ++b) {
      auto block = m->GetTags(b);
      // Only ID3v2 blocks go into the list: mutagen's dump has no lines for ID3v1 fields, and the
      // reference cast below throws for a frame of another type.
      if (block->tag_class().rfind("ID3 V2", 0) != 0) continue;
      for (auto& f : block->frames()) ours.push_back(DumpLine(dynamic_cast<TID3V23Frame&>(*f)));
    }
    std::vector<std::string> theirs = ReadLines(Path(name + ".mutagen"));
    // Sorting both sides makes the order of frames in the file irrelevant; repeated frames still
    // count, since the sizes must agree.
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    // Must be an ASSERT: the loop below indexes both lists with the same i.
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) {
      // "*" in mutagen's value: the value is our own text (a media class name); checked below.
      std::string expected = theirs[i];
      // With theirs "A\tB\t*\t" star is 3 and the "*" is at 4. In ours "A\tB\ttext\t" the next tab
      // from 4 is at 8, so 8 - 3 - 1 = 4 characters, "text", replace the "*".
      auto star = expected.find("\t*\t");
      if (star != std::string::npos)
        expected.replace(star + 1, 1, ours[i].substr(star + 1, ours[i].find('\t', star + 1) - star - 1));
      EXPECT_EQ(ours[i], expected);
    }
  }
  auto m = ParseFile("mutagen_v24");
  EXPECT_EQ(Find(*m, "WM/MediaClassPrimaryID")->value(), "music file");
  EXPECT_EQ(Find(*m, "WM/MediaClassSecondaryID")->value(), "Audio book");
  EXPECT_EQ(Find(*m, "TLEN")->data_as_int64(), 215000);
  EXPECT_EQ(m->GetTags(0)->tag_class(), "ID3 V2.4");
  EXPECT_EQ(ParseFile("mutagen_v23")->GetTags(0)->tag_class(), "ID3 V2.3");
}

TEST(OutsideTools, TitleArtistAlbumTrackGenreAsFfprobeReportsThem) {
  for (const std::string& name : AllFiles()) {
    SCOPED_TRACE(name);
    auto m = ParseFile(name);
    auto tags = FfprobeTags(name);
    const struct {
      const char* key;
      const char* id;
      const char* v1;
    } fields[] = {{"title", "TIT2", "Title"},
                  {"artist", "TPE1", "Artist"},
                  {"album", "TALB", "Album"},
                  {"track", "TRCK", "Track"},
                  {"genre", "TCON", "Genre"}};
    int compared = 0;
    for (auto& f : fields) {
      // A field that ffprobe does not report is passed over, so only fields known to both sides
      // are compared.
      if (!tags.count(f.key)) continue;
      EXPECT_EQ(Value(*m, f.id, f.v1), tags[f.key]) << f.key;
      ++compared;
    }
    // Without a minimum, an empty ffprobe file would pass with nothing compared. Ordinary files
    // must give four of the five fields, hand-built ones at least one.
    EXPECT_GE(compared, name.rfind("hand", 0) == 0 ? 1 : 4);
  }
}

TEST(OutsideTools, Id3v1AsId3v2ListsIt) {
  auto m = ParseFile("lame_v1");
  ASSERT_EQ(m->Count(), 1);
  EXPECT_EQ(m->GetTags(0)->tag_class(), "ID3 V1.0");
  std::string listing;
  for (auto& l : ReadLines(Path("lame_v1.id3v2"))) listing += l + "\n";
  // Fragments are searched for because the listing puts several fields on one line. The " (" after
  // the genre marks its end, so "Rock" does not match a longer name that begins with it.
  for (const std::string& part :
       {"Title  : " + Value(*m, "-", "Title"), "Artist: " + Value(*m, "-", "Artist"),
        "Album  : " + Value(*m, "-", "Album"), "Year: " + Value(*m, "-", "Year"),
        "Genre: " + Value(*m, "-", "Genre") + " (", "Comment: " + Value(*m, "-", "Comment"),
        "Track: " + Value(*m, "-", "Track")})
    EXPECT_NE(listing.find(part), std::string::npos) << part << "\n" << listing;
}

TEST(OutsideTools, BothBlocksOfOneFile) {
  auto m = ParseFile("ffmpeg_v23_v1_png");
  ASSERT_EQ(m->Count(), 2);
  EXPECT_EQ(m->GetTags(0)->tag_class(), "ID3 V2.3");
  EXPECT_EQ(m->GetTags(1)->tag_class(), "ID3 V1.0");
  EXPECT_EQ(m->payload_start(), m->GetTags(0)->size());
  // An ID3v1 tag is always 128 bytes; the audio between the two blocks is not counted.
  EXPECT_EQ(m->tag_size(), m->GetTags(0)->size() + 128);
  // The cover's bytes are the PNG file ffmpeg was given: its signature and its end chunk.
  auto cover = Find(*m, "APIC");
  ASSERT_NE(cover, nullptr);
  EXPECT_EQ(cover->data_type(), DT_PNG);
  auto png = cover->data_bytes();
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1A\n");
  // The end chunk carries no data, so the file closes with its four-byte type and a four-byte CRC:
  // the type starts eight bytes before the end.
  EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
}
