/*
 * Reads and writes FFmpeg records through text: fields by a path such as
 * "streams[0].codecpar.width", options through their AVOption entries, and open options turned
 * into a dictionary. The field tests work on a real program stream opened anew for each test,
 * while the option tests use a small record with its own option table. A name that is no field
 * falls through to the AVOptions and, when written, to the metadata. Several tables run their rows
 * in order on one object, so a refused row is expected to show the value stored before it.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cstddef>

#include "ffmpeg/avio_stream.h"
#include "ffmpeg/options.h"
#include "ffmpeg/records.h"
#include "support/ffmpeg_test_support.h"

namespace zel {
namespace {

// Opens the fixture file for each test, so that what one test writes into the context does not
// reach the next.
class Fields : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureFFmpeg();
    ASSERT_EQ(avformat_open_input_stream(&ctx, zelutf_name(test::FixturePath("program_stream.mpg")), {},
                                         nullptr, nullptr, nullptr),
              0);
    // A program stream has no header that lists its streams; they turn up while packets are read.
    // Without this call neither the stream count nor the codec parameters could be relied on.
    ASSERT_GE(avformat().avformat_find_stream_info(ctx, nullptr), 0);
    ASSERT_EQ(ctx->nb_streams, 3u);
  }
  void TearDown() override { avformat_close_input_stream(&ctx); }
  AVFormatContext* ctx = nullptr;
};

TEST_F(Fields, ReadByPath) {
  // Enumerations are read by name and rationals as "num/den". The failing rows are an index beyond
  // the 3 streams, an array without an index, a path that stops at a whole record, an unknown name
  // and an empty path.
  struct {
    const char* path;
    bool ok;
    std::string value;
  } const cases[] = {
      {"streams[0].codecpar.width", true, "64"},
      {"streams[0].codec.height", true, "48"},  // the older name of the codec parameters
      {"streams[1].codecpar.sample_rate", true, std::to_string(ctx->streams[1]->codecpar->sample_rate)},
      {"streams[2].codecpar.codec_type", true, "AVMEDIA_TYPE_AUDIO"},
      {"streams[1].time_base", true, "1/90000"},
      {"streams[0].discard", true, "AVDISCARD_DEFAULT"},
      {"nb_streams", true, "3"},
      {"iformat.name", true, "mpeg"},
      {"streams[9].index", false, ""},
      {"streams.index", false, ""},
      {"streams[0].codecpar", false, ""},
      {"nosuch.x", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    std::string v;
    EXPECT_EQ(GetField(ctx, c.path, v), c.ok) << c.path;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.path;
    }
  }
  // Names that are no field: the AVOptions of the context.
  std::string v;
  // The option is spelled without the underscore of the field format_probesize, so the name
  // matches no field and is found among the options.
  EXPECT_TRUE(GetField(ctx, "formatprobesize", v));
  EXPECT_EQ(v, std::to_string(ctx->format_probesize));
  EXPECT_TRUE(SetField(ctx, "fflags", "+genpts"));
  EXPECT_TRUE(ctx->flags & AVFMT_FLAG_GENPTS);
}

TEST_F(Fields, WriteByPath) {
  AVStream* st = ctx->streams[0];
  // The rows build on each other: "32" is stored as a number, and the two refused texts after it
  // must leave 32 in place.
  struct {
    const char* path;
    const char* text;
    bool ok;
    int expected_discard;
  } const discard[] = {{"discard", "AVDISCARD_ALL", true, AVDISCARD_ALL},
                       {"discard", "32", true, 32},
                       {"discard", "x", false, 32},
                       {"discard", "-5", false, 32}};
  for (const auto& c : discard) {
    EXPECT_EQ(SetField(st, c.path, c.text), c.ok) << c.text;
    EXPECT_EQ(st->discard, c.expected_discard) << c.text;
  }
  // Numbers may be expressions: 5*1000000 is stored as 5000000.
  EXPECT_TRUE(SetField(ctx, "probesize", "5*1000000"));
  EXPECT_EQ(ctx->probesize, 5000000);
  EXPECT_FALSE(SetField(ctx, "max_delay", "not a number"));
  // "title" is neither a field nor an option of the context, so the text ends up in its metadata.
  EXPECT_TRUE(SetField(ctx, "title", "Fïlm"));
  EXPECT_EQ(metadata_getstring(ctx->metadata, "title", ""), "Fïlm");
  // A colon is accepted between the two parts, so "1:1000" gives the denominator 1000.
  EXPECT_TRUE(SetField(ctx, "streams[1].time_base", "1:1000"));
  EXPECT_EQ(ctx->streams[1]->time_base.den, 1000);
  EXPECT_TRUE(SetField(st, "language", "eng")) << "unknown names of a stream are metadata";
  EXPECT_EQ(metadata_getstring(st->metadata, "language", ""), "eng");
  // The streams are numbered 0 to 2. A bad index fails outright and does not fall back to
  // metadata.
  EXPECT_FALSE(SetField(ctx, "streams[3].id", "1"));

  AVFrame* f = avutil().av_frame_alloc();
  EXPECT_TRUE(SetField(f, "width", "3*4"));
  EXPECT_EQ(f->width, 12);
  std::string v;
  EXPECT_TRUE(GetField(f, "pict_type", v));
  EXPECT_EQ(v, "AV_PICTURE_TYPE_NONE");
  avutil().av_frame_free(&f);
}

TEST(FieldPath, Segments) {
  struct {
    const char* path;
    const char* name;
    int index;
    const char* rest;
  } const cases[] = {{"name", "name", -1, ""},
                     {"name.sub", "name", -1, "sub"},
                     {"streams[12].codec", "streams", 12, "codec"},
                     {"a[1]b", "a", 1, "b"},
                     {"we!rd.x", "werd", -1, "x"},
                     {"", "", -1, ""}};
  for (const auto& c : cases) {
    std::string path = c.path, name;
    int index;
    // Takes the first segment off the path in place: "streams[12].codec" gives the name "streams",
    // the index 12 and leaves "codec" for the next call. The index is -1 without brackets, the dot
    // after a bracket may be missing, and a character such as "!" is dropped from the name.
    split_field_path(path, index, name);
    EXPECT_EQ(name, c.name) << c.path;
    EXPECT_EQ(index, c.index) << c.path;
    EXPECT_EQ(path, c.rest) << c.path;
  }
}

// A record with options of every common kind.
struct TOptObj {
  // Must stay the first member: FFmpeg's option functions take a pointer to the object and read
  // its class from the start.
  const AVClass* cls;
  int flags;
  int count;
  double ratio;
  // Owned by the object: FFmpeg allocates the string when the defaults are set, and av_opt_free
  // releases it.
  char* name;
  AVRational rate;
};

// The constants "fast" and "skip" belong to "flags" through the shared unit "fl" and have no
// storage of their own. Tests reach "fast" as kOptions[1], so the order of the first entries
// matters. The entry with a null name ends the table.
const AVOption kOptions[] = {
    {"flags",
     "how to work",
     offsetof(TOptObj, flags),
     AV_OPT_TYPE_FLAGS,
     {.i64 = 1},
     INT_MIN,
     INT_MAX,
     AV_OPT_FLAG_DECODING_PARAM | AV_OPT_FLAG_VIDEO_PARAM,
     "fl"},
    {"fast", "", 0, AV_OPT_TYPE_CONST, {.i64 = 1}, 0, 0, AV_OPT_FLAG_DECODING_PARAM, "fl"},
    {"skip", "", 0, AV_OPT_TYPE_CONST, {.i64 = 2}, 0, 0, AV_OPT_FLAG_DECODING_PARAM, "fl"},
    {"count",
     "a count",
     offsetof(TOptObj, count),
     AV_OPT_TYPE_INT,
     {.i64 = 5},
     0,
     10,
     AV_OPT_FLAG_DECODING_PARAM},
    {"ratio", nullptr, offsetof(TOptObj, ratio), AV_OPT_TYPE_DOUBLE, {.dbl = 0.5}, -DBL_MAX, DBL_MAX, 0},
    {"name", nullptr, offsetof(TOptObj, name), AV_OPT_TYPE_STRING, {.str = "abc"}, 0, 0, 0},
    {"rate", nullptr, offsetof(TOptObj, rate), AV_OPT_TYPE_RATIONAL, {.dbl = 25}, 0, 1000, 0},
    {nullptr},
};

const char* ItemName(void*) {
  return "TOptObj";
}
const AVClass kClass = {"TOptObj", ItemName, kOptions, LIBAVUTIL_VERSION_INT};

class Options : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureFFmpeg();
    // The class has to be in place before the defaults are set, because FFmpeg finds the option
    // table through it.
    obj.cls = &kClass;
    avutil().av_opt_set_defaults(&obj);
  }
  void TearDown() override { avutil().av_opt_free(&obj); }
  // Without a unit the search passes over constants, which is why the tests take those from the
  // table by index.
  const AVOption* opt(const char* name) { return avutil().av_opt_find(&obj, name, nullptr, 0, 0); }
  // Zeroed first, so that the string pointer is null when the defaults are written.
  TOptObj obj{};
};

TEST_F(Options, Descriptions) {
  // A description holds name, type, default, range, help and a mask of six letters, where D marks
  // decoding and V video. Range and help appear only when there are any; the full span of a double
  // or an int counts as no limit, as "ratio" and "flags" show.
  EXPECT_EQ(AVOption_getdescription(opt("count")), "'count' <integer>=5 [0..10] - a count {.D....}");
  EXPECT_EQ(AVOption_getdescription(opt("flags")), "'flags' <flags>=0x00000001 - how to work {.D..V.}");
  EXPECT_EQ(AVOption_getdescription(opt("ratio")), "'ratio' <double>=0.5 {......}");
  EXPECT_EQ(AVOption_getdescription(opt("name")), "'name' <string>=\"abc\" {......}");
  EXPECT_EQ(AVOption_getdescription(opt("rate")), "'rate' <avrationnal>=25/1 [0..1000] {......}");
  EXPECT_EQ(AVOption_getdescription(&kOptions[1]), "'fast' <flag of fl>=0x00000001 {.D....}");
  EXPECT_FALSE(AVOption_has_limit(opt("ratio")));
  EXPECT_TRUE(AVOption_has_limit(opt("count")));
}

TEST_F(Options, SetAndGetValues) {
  const AVOption* flags = opt("flags");
  const AVOption* count = opt("count");
  // The rows share one object: the empty text for "count" fails and leaves the 7 of the row
  // before. A value at a limit reads back as "min" or "max", and flags list each constant with its
  // sign. Outer quotes and the blanks around them are removed.
  struct {
    const AVOption* o;
    const char* text;
    bool ok;
    const char* value;  // get_value with defaults included
  } const cases[] = {
      {flags, "skip", true, "-fast+skip"},
      {flags, "+fast-skip", true, "+fast-skip"},
      {flags, "none", true, "-fast-skip"},
      {flags, "all", true, "+fast+skip"},
      {count, "min", true, "min"},
      {count, "max", true, "max"},
      {count, "3", true, "3"},
      {count, " \" 7 \" ", true, "7"},
      {count, "", false, "7"},
      {opt("ratio"), "1/8", true, "0.125"},
      {opt("name"), "\"  quoted text \"", true, "quoted text"},
      {opt("rate"), "30000/1001", true, "30000/1001"},
      {&kOptions[1], "1", false, ""},  // a constant has no storage
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AVOption_set_value(c.o, &obj, c.text), c.ok) << c.o->name << " = " << c.text;
    EXPECT_EQ(AVOption_get_value(c.o, &obj, true), c.value) << c.o->name << " = " << c.text;
  }
  // Without defaults: only what differs from them.
  ASSERT_TRUE(AVOption_set_value(flags, &obj, "fast+skip"));
  // The stored value is 3 and the default 1, so "skip" is the one bit that differs.
  EXPECT_EQ(AVOption_get_value(flags, &obj, false), "+skip");
  ASSERT_TRUE(AVOption_set_value(count, &obj, "5"));
  EXPECT_TRUE(AVOption_is_default(count, &obj));
  EXPECT_EQ(AVOption_get_value(count, &obj, false), "");
  EXPECT_EQ(AVOption_get_option(count, &obj, true), "count=5");
  // Blanks around "=" are allowed, but the name before it must be that of the option, as the
  // refused "other=1" shows.
  EXPECT_TRUE(AVOption_set_option(count, &obj, "count = 0"));
  EXPECT_TRUE(AVOption_is_min(count, &obj));
  EXPECT_FALSE(AVOption_set_option(count, &obj, "other=1"));
}

// The text is a sequence of terms: a signed term is relative to the stored value, ";" ends the
// sequence, an unreadable term stands for the default, and the limits refuse nothing.
TEST_F(Options, SetValueReadsTermsRelativeToTheStoredValue) {
  // Trace of "-fast+2" on flags holding 1: "-fast" clears bit 1, "+2" sets bit 2, and the result
  // reads "-fast+skip". For "+abc" on 10 the unreadable term becomes the default 5, which gives
  // 15. A lone "+" has no term at all, so it fails and changes nothing.
  struct {
    const char* option;
    const char* before;  // stored first
    const char* text;
    bool ok;
    const char* value;  // get_value with defaults included
  } const cases[] = {
      {"count", "10", "+2", true, "12"},  // past max: kept
      {"count", "10", "-1", true, "9"},
      {"count", "10", "2;3", true, "2"},
      {"count", "10", "abc", true, "5"},  // the default
      {"count", "10", "+abc", true, "15"},
      {"count", "10", "+2 -1", true, "11"},
      {"count", "10", "--3", true, "13"},  // each "-" flips the sign
      {"count", "4", "max", true, "max"},
      {"count", "4", "-7.9", true, "-3"},  // integers take the truncated term
      {"count", "4", "+", false, "4"},
      {"ratio", "1", "+0.25", true, "1.250"},
      {"ratio", "1", "-1/8", true, "0.875"},
      {"ratio", "1", "2*3;+1", true, "6.000"},
      {"flags", "fast", "+skip", true, "+fast+skip"},
      {"flags", "all", "-fast", true, "-fast+skip"},
      {"flags", "fast", "skip", true, "-fast+skip"},
      {"flags", "all", "+fast-skip", true, "+fast-skip"},
      {"flags", "none", "fast;skip", true, "+fast-skip"},
      {"flags", "fast", "-fast+2", true, "-fast+skip"},
      {"rate", "25", "+5", true, "30/1"},
      {"rate", "25", "30000/1001", true, "30000/1001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.option << ": " << c.before << " then " << c.text);
    // These texts are unsigned and therefore absolute, so a row does not depend on the one before
    // it.
    ASSERT_TRUE(AVOption_set_value(opt(c.option), &obj, c.before));
    EXPECT_EQ(AVOption_set_value(opt(c.option), &obj, c.text), c.ok);
    EXPECT_EQ(AVOption_get_value(opt(c.option), &obj, true), c.value);
  }
}

struct TFakeStructure : IFFObject {
  std::string ClassName() const override { return "TAVCHD"; }
};

TEST(OpenOptions, DictionaryLeavesOutFiltersAndObjects) {
  test::EnsureFFmpeg();
  TFFOptions o;
  // A name that begins with "FILTER." is meant to be missing from the dictionary below, while the
  // plain option stays.
  o.add("FILTER.deinterlace=1");
  o.add("probesize=100");
  auto structure = std::make_shared<TFakeStructure>();
  o.add("hd_object", structure);
  AVDictionary* d = dictionary_from_strings(o);
  EXPECT_EQ(build_stringlist(d), std::vector<std::string>{"probesize=100"});
  // The dictionary belongs to the caller.
  avutil().av_dict_free(&d);
  EXPECT_EQ(o.object<TFakeStructure>("hd_object"), structure) << "objects travel as typed pointers";
  // An option that holds text gives null when asked for as an object.
  EXPECT_EQ(o.object<TFakeStructure>("probesize"), nullptr);
  // No options give a null dictionary, which is how FFmpeg represents an empty one.
  EXPECT_EQ(dictionary_from_strings(TFFOptions{}), nullptr);
}

}  // namespace
}  // namespace zel
