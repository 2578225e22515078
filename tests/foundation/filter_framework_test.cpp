/*
 * Exercises filters, the chain that owns them and the pool that creates them, using small filters
 * that do nothing but hold settings. Each class publishes its properties with a name, a setter and
 * a default, and from that the framework writes texts such as "rotate#0(rotation=ROTATE_NONE)" and
 * reads them back through the setters. The chain joins the texts of its filters, finds filters by
 * class and position, and un-initialises them before freeing them. The last test changes settings
 * and reads the configuration from two threads at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "foundation/filter_base.h"
#include "foundation/rtl/collection.h"
#include "foundation/rtl/exception.h"

namespace zel {
namespace {

// Stand-ins for the picture filters, with their class names and published properties.
enum EPixelFormat : uint8_t { PFMT_NONE, PFMT_YUV420P, PFMT_BGRA };
// Publishing the enumerators gives the configuration their names, so the text holds
// "fmt=PFMT_YUV420P" and not a number.
ZEL_PUBLISHED_ENUM(EPixelFormat, PFMT_NONE, PFMT_YUV420P, PFMT_BGRA)
enum EDeinterlace : uint8_t {
  DEINTERLACE_NONE,
  DEINTERLACE_FFMEG,
  DEINTERLACE_LINEAR,
  DEINTERLACE_CUBIC,
  DEINTERLACE_L5,
  DEINTERLACE_MEDIAN
};
ZEL_PUBLISHED_ENUM(EDeinterlace, DEINTERLACE_NONE, DEINTERLACE_FFMEG, DEINTERLACE_LINEAR, DEINTERLACE_CUBIC,
                   DEINTERLACE_L5, DEINTERLACE_MEDIAN)
enum EImageRotation : uint8_t { ROTATE_NONE, ROTATE_LEFT, ROTATE_HALF, ROTATE_RIGHT };
ZEL_PUBLISHED_ENUM(EImageRotation, ROTATE_NONE, ROTATE_LEFT, ROTATE_HALF, ROTATE_RIGHT)

class Tpixelformat_filter : public Tfilter_base {
  ZEL_PERSISTENT(Tpixelformat_filter, Tfilter_base)
  static void Publish(TPublisher<Tpixelformat_filter>& p) {
    // The default is given here and again as the initial value of the member; the two have to
    // agree, as they do in the other filters below.
    p.Prop("fmt", &Tpixelformat_filter::Ffmt, &Tpixelformat_filter::Setfmt, PFMT_YUV420P);
  }
  void Setfmt(EPixelFormat v) { WriteSetting(Ffmt, v); }
  EPixelFormat Ffmt = PFMT_YUV420P;
};

class Tdeinterlace_filter : public Tfilter_base {
  ZEL_PERSISTENT(Tdeinterlace_filter, Tfilter_base)
  static void Publish(TPublisher<Tdeinterlace_filter>& p) {
    p.Prop("mode", &Tdeinterlace_filter::Fmode, &Tdeinterlace_filter::Setmode, DEINTERLACE_FFMEG);
  }
  // Setters go through WriteSetting instead of assigning, so that a change also marks the filter
  // as dirty.
  void Setmode(EDeinterlace v) { WriteSetting(Fmode, v); }
  EDeinterlace Fmode = DEINTERLACE_FFMEG;
};

class Trotate_filter : public Tfilter_base {
  ZEL_PERSISTENT(Trotate_filter, Tfilter_base)
  static void Publish(TPublisher<Trotate_filter>& p) {
    p.Prop("rotation", &Trotate_filter::Frotation, &Trotate_filter::Setrotation, ROTATE_NONE);
  }
  void Setrotation(EImageRotation v) { WriteSetting(Frotation, v); }
  EImageRotation Frotation = ROTATE_NONE;
};

class Tequalizer_filter : public Tfilter_base {
  ZEL_PERSISTENT(Tequalizer_filter, Tfilter_base)
  static void Publish(TPublisher<Tequalizer_filter>& p) {
    using T = Tequalizer_filter;
    // The order of these calls is the order of the properties in the configuration text, which the
    // tests compare character by character.
    p.Prop("contrast", &T::Fcontrast, &T::Setcontrast, 1.0)
        .Prop("brightness", &T::Fbrightness, &T::Setbrightness, 0.0)
        .Prop("saturation", &T::Fsaturation, &T::Setsaturation, 1.0)
        .Prop("gamma", &T::Fgamma, &T::Setgamma, 1.0)
        .Prop("gamma_weight", &T::Fgamma_weight, &T::Setgamma_weight, 1.0)
        .Prop("red_gamma", &T::Fred_gamma, &T::Setred_gamma, 1.0)
        .Prop("green_gamma", &T::Fgreen_gamma, &T::Setgreen_gamma, 1.0)
        .Prop("blue_gamma", &T::Fblue_gamma, &T::Setblue_gamma, 1.0);
  }
  void Setcontrast(double v) { WriteSetting(Fcontrast, v); }
  void Setbrightness(double v) { WriteSetting(Fbrightness, v); }
  void Setsaturation(double v) { WriteSetting(Fsaturation, v); }
  void Setgamma(double v) { WriteSetting(Fgamma, v); }
  void Setgamma_weight(double v) { WriteSetting(Fgamma_weight, v); }
  void Setred_gamma(double v) { WriteSetting(Fred_gamma, v); }
  void Setgreen_gamma(double v) { WriteSetting(Fgreen_gamma, v); }
  void Setblue_gamma(double v) { WriteSetting(Fblue_gamma, v); }
  // Lets a test reset the mark first and so prove that a later SetConfig set it again.
  void ClearDirty() { FDirty = false; }
  double Fcontrast = 1, Fbrightness = 0, Fsaturation = 1, Fgamma = 1, Fgamma_weight = 1, Fred_gamma = 1,
         Fgreen_gamma = 1, Fblue_gamma = 1;
};

// A filter without published properties.
class Tcopy_filter : public Tfilter_base {
  ZEL_PERSISTENT(Tcopy_filter, Tfilter_base)
};

// Counts UnInit calls, which the chain must make before freeing a filter.
class Tbuffered_filter : public Tfilter_base {
  ZEL_PERSISTENT(Tbuffered_filter, Tfilter_base)
  explicit Tbuffered_filter(int* released = nullptr) : FReleased(released) {}
  // The counter belongs to the test and may be null, in which case nothing is counted.
  void UnInit() override {
    if (FReleased) ++*FReleased;
  }
  int* FReleased;
};

Tfilter_pool& PicturePool() {
  // A local static is created on first use and stays the same object, so tests can compare its
  // address.
  static Tfilter_pool pool;
  return pool;
}

// The player's picture chain, as the picture subsystem builds it.
class TPictureChain : public Tfilter_chain {
  ZEL_PERSISTENT(TPictureChain, Tfilter_chain)
  TPictureChain() {
    auto yuv = std::make_unique<Tpixelformat_filter>();
    // An auto-configured filter is left out of the chain's text, so the default text begins with
    // deinterlace although this filter stands first.
    yuv->Setauto_config(true);
    Fyuvconvert = yuv.get();
    Add(std::move(yuv));
    Fdeinterlace = Take(std::make_unique<Tdeinterlace_filter>());
    Frotate = Take(std::make_unique<Trotate_filter>());
    Fequalize = Take(std::make_unique<Tequalizer_filter>());
  }
  Tfilter_pool* pool() const override { return &PicturePool(); }

  template <class F>
  F* Take(std::unique_ptr<F> f) {
    // The raw pointer has to be taken before the move, which leaves the unique_ptr empty. The
    // chain owns the filter from then on.
    F* raw = f.get();
    Add(std::move(f));
    return raw;
  }
  // These pointers do not own anything; they are valid as long as the chain keeps the filters.
  Tpixelformat_filter* Fyuvconvert;
  Tdeinterlace_filter* Fdeinterlace;
  Trotate_filter* Frotate;
  Tequalizer_filter* Fequalize;
};

// Groups are separated by a semicolon and a line break, with nothing after the last one.
const char kDefaultChainText[] =
    "deinterlace#0(mode=DEINTERLACE_FFMEG);\r\n"
    "rotate#0(rotation=ROTATE_NONE);\r\n"
    "equalizer#0(contrast=1, brightness=0, saturation=1, gamma=1, gamma_weight=1, red_gamma=1, "
    "green_gamma=1, blue_gamma=1)";

TEST(FilterChain, DefaultPictureChainWritesTheDocumentedConfiguration) {
  TPictureChain chain;
  EXPECT_EQ(chain.GetConfig(), kDefaultChainText);
  EXPECT_EQ(chain.Fequalize->Getfriendly_name(), "equalizer#0");
  // Auto-configuration hides the filter only from the chain's text; asked directly, it still
  // writes its own.
  EXPECT_EQ(chain.Fyuvconvert->Getconfig(), "pixelformat#0(fmt=PFMT_YUV420P)");
  EXPECT_EQ(Tfilter_chain().GetConfig(), "");
}

TEST(FilterChain, SetConfigRestoresChangedSettings) {
  TPictureChain chain;
  const std::string defaults = chain.GetConfig();
  chain.Fdeinterlace->Setmode(DEINTERLACE_NONE);
  chain.Frotate->Setrotation(ROTATE_RIGHT);
  chain.Fequalize->Setcontrast(1.5);
  chain.Fequalize->Setgamma(0.125);
  // A value this small is written with an exponent, as 2E-7, and must read back as exactly the
  // same double.
  chain.Fequalize->Setblue_gamma(2e-7);
  chain.Fyuvconvert->Setfmt(PFMT_BGRA);
  const std::string changed = chain.GetConfig();
  EXPECT_EQ(changed,
            "deinterlace#0(mode=DEINTERLACE_NONE);\r\n"
            "rotate#0(rotation=ROTATE_RIGHT);\r\n"
            "equalizer#0(contrast=1.5, brightness=0, saturation=1, gamma=0.125, gamma_weight=1, red_gamma=1, "
            "green_gamma=1, blue_gamma=2E-7)");

  // The setters above have already marked the filter dirty, so the mark is cleared to make the
  // check after SetConfig mean something.
  chain.Fequalize->ClearDirty();
  chain.SetConfig(defaults);
  EXPECT_EQ(chain.GetConfig(), defaults);
  EXPECT_TRUE(chain.Fequalize->Getdirty());       // writers went through the filter's setters
  EXPECT_EQ(chain.Fyuvconvert->Ffmt, PFMT_BGRA);  // auto-configured filters are not in the text

  // And back again: the changed text restores the changed settings.
  chain.SetConfig(changed);
  EXPECT_EQ(chain.GetConfig(), changed);
  EXPECT_EQ(chain.Fequalize->Fblue_gamma, 2e-7);
}

TEST(FilterChain, GroupsAreMatchedByFriendlyNamePrefixAndUnknownOnesSkipped) {
  struct Row {
    const char* config;
    double first, second;  // contrast of the two equalisers afterwards
  };
  // A name without a number goes to the first filter whose friendly name begins with it, so
  // "equalizer" reaches equalizer#0. The parenthesis inside quotes in the third row does not upset
  // the search for the group's end. Where a syntax error ends the reading, groups already applied
  // keep their values: the last row leaves 10 and the default 1.
  const Row rows[] = {
      {"equalizer(contrast=2)", 2, 1},
      {"equalizer#1(contrast=3)", 1, 3},
      {"sharpen#0(amount=3, kernel(size=\"(\")) ;\r\n equalizer#1(contrast=4)", 1, 4},
      {"copy#0();equalizer#0(contrast=5)", 5, 1},      // a filter without properties does not stop the rest
      {"(contrast=6);equalizer#1(contrast=7)", 1, 7},  // an unnamed group is skipped
      {"equalizer#0(contrast=8), ] equalizer#1(contrast=9)", 8, 9},    // stray delimiters do not stop it
      {"equalizer#0(contrast=10) !;equalizer#1(contrast=11)", 10, 1},  // a syntax error ends it
  };
  for (const Row& row : rows) {
    // A new chain for each row, so a contrast that the text does not set shows up as the default
    // 1.
    Tfilter_chain chain;
    chain.Add(std::make_unique<Tcopy_filter>());
    // The plain pointers are kept for reading the results; ownership passes to the chain in the
    // Add calls.
    auto* first = new Tequalizer_filter;
    auto* second = new Tequalizer_filter;
    chain.Add(std::unique_ptr<Tfilter_base>(first));
    chain.Add(std::unique_ptr<Tfilter_base>(second));
    chain.SetConfig(row.config);
    EXPECT_EQ(first->Fcontrast, row.first) << row.config;
    EXPECT_EQ(second->Fcontrast, row.second) << row.config;
  }
}

TEST(FilterChain, FindsFiltersByClassAndOrder) {
  Tfilter_chain chain;
  auto* e0 = new Tequalizer_filter;
  auto* r = new Trotate_filter;
  auto* e1 = new Tequalizer_filter;
  for (Tfilter_base* f : std::initializer_list<Tfilter_base*>{e0, r, e1})
    chain.Add(std::unique_ptr<Tfilter_base>(f));
  // The number counts only filters of the same class, so the third filter in the chain is
  // equalizer#1.
  EXPECT_EQ(e1->Getfriendly_name(), "equalizer#1");
  EXPECT_EQ(e1->Getclass_index(), 1);
  EXPECT_EQ(r->Getclass_index(), 0);

  Tfilter_base* found = nullptr;
  EXPECT_TRUE(chain.find(Tequalizer_filter::StaticClassInfo(), found, 1));
  EXPECT_EQ(found, e1);
  EXPECT_FALSE(chain.find(Tequalizer_filter::StaticClassInfo(), found, 2));
  // Looking up by class name ignores case, unlike the pool's create_filter.
  EXPECT_TRUE(chain.find("TEQUALIZER_FILTER", found, 0));
  EXPECT_EQ(found, e0);
  EXPECT_FALSE(chain.find("Tcopy_filter", found));
  EXPECT_EQ(chain.getfilter(1), r);
  EXPECT_THROW(chain.getfilter(3), EListError);

  // index writes swap, they do not move.
  EXPECT_EQ(e0->Getindex(), 0);
  // The list e0, r, e1 becomes e1, r, e0. Moving e0 to the end would have given r, e1, e0.
  // Friendly names follow the new order, so e1 is now equalizer#0.
  e0->Setindex(2);
  EXPECT_EQ(chain.getfilter(0), e1);
  EXPECT_EQ(chain.getfilter(1), r);
  EXPECT_EQ(chain.getfilter(2), e0);
  EXPECT_EQ(e1->Getfriendly_name(), "equalizer#0");
  e0->Setindex(7);  // outside the list: nothing
  EXPECT_EQ(e0->Getindex(), 2);
  // A filter that is in no chain reports -1.
  EXPECT_EQ(Tequalizer_filter().Getindex(), -1);
  EXPECT_EQ(e0->GetOwner(), &chain);
}

TEST(FilterChain, ConfigurationLinesRoundTrip) {
  TPictureChain chain;
  TStringList lines;
  lines.Add("decoder.threads=2");
  // Lines already present are kept and one is appended for each filter in the text. Every line
  // ends with a semicolon, including the last, since each has to stand alone.
  chain.read_configuration(lines);
  EXPECT_EQ(lines.ToVector(),
            (std::vector<std::string>{
                "decoder.threads=2",
                "filter.deinterlace#0(mode=DEINTERLACE_FFMEG);",
                "filter.rotate#0(rotation=ROTATE_NONE);",
                "filter.equalizer#0(contrast=1, brightness=0, saturation=1, gamma=1, gamma_weight=1, "
                "red_gamma=1, green_gamma=1, blue_gamma=1);",
            }));

  TPictureChain other;
  other.Frotate->Setrotation(ROTATE_HALF);
  other.Fequalize->Setsaturation(0);
  // Lines without the filter prefix, such as the decoder one, are passed over. The result tells
  // whether any filter line was found, so the list further down gives false.
  EXPECT_TRUE(other.apply_configuration(lines));
  EXPECT_EQ(other.GetConfig(), chain.GetConfig());
  TStringList upper;
  upper.Add("FILTER.rotate#0(rotation=ROTATE_LEFT);");
  EXPECT_TRUE(other.apply_configuration(upper));
  EXPECT_EQ(other.Frotate->Frotation, ROTATE_LEFT);
  TStringList none;
  none.Add("decoder.threads=2");
  // Shorter than the prefix itself, to check that a partial prefix does not count as a filter
  // line.
  none.Add("filt");
  EXPECT_FALSE(other.apply_configuration(none));
}

TEST(FilterPool, RegistersOnceAndCreatesByExactName) {
  Tfilter_pool pool;
  const int eq = pool.register_filter<Tequalizer_filter>();
  const int rot = pool.register_filter<Trotate_filter>();
  // Registering a class again returns its first index and adds nothing, so the count below stays
  // at 2.
  EXPECT_EQ(pool.register_filter<Tequalizer_filter>(), eq);
  EXPECT_NE(eq, rot);
  EXPECT_EQ(pool.Count(), 2);

  Tfilter_class found = nullptr;
  EXPECT_TRUE(pool.find_filter("Trotate_filter", found));
  EXPECT_EQ(found, &Trotate_filter::StaticClassInfo());
  auto created = pool.create_filter("Tequalizer_filter");
  ASSERT_NE(created, nullptr);
  EXPECT_NE(dynamic_cast<Tequalizer_filter*>(created.get()), nullptr);
  EXPECT_EQ(pool.create_filter("tequalizer_filter"), nullptr);
  EXPECT_EQ(pool.create_filter("Tcopy_filter"), nullptr);
  // TCollection has class information but is not a filter, and the pool must refuse it.
  EXPECT_THROW(pool.register_filter(&TCollection::StaticClassInfo()), EAssertionFailed);
  EXPECT_EQ(TPictureChain().pool(), &PicturePool());
  EXPECT_EQ(Tfilter_chain().pool(), nullptr);
}

TEST(FilterChain, FreesFiltersAfterUnInit) {
  // Declared outside the inner block because the filters still write to it while the chain is
  // being destroyed.
  int released = 0;
  {
    Tfilter_chain chain;
    chain.Add(std::make_unique<Tbuffered_filter>(&released));
    chain.Insert(std::make_unique<Tbuffered_filter>(&released), 0);
    // The list holds two filters, so position 5 is out of range. This filter has no counter, so
    // its end does not disturb the totals.
    EXPECT_THROW(chain.Insert(std::make_unique<Tbuffered_filter>(), 5), EListError);
    chain.UnInit();
    EXPECT_EQ(released, 2);
  }
  // Two calls came from the explicit UnInit and two more from the destruction: 2 + 2 = 4.
  EXPECT_EQ(released, 4);  // destroying the chain un-initialises every filter first
}

// Settings change on one thread while another configures and reads the chain: the two lock
// orders (chain then filter) must never deadlock.
TEST(FilterChain, ConfigurationFromTwoThreadsNeitherDeadlocksNorTears) {
  TPictureChain chain;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) {
      // The writer alternates between calls on a single filter and, every sixteenth round, a
      // SetConfig on the whole chain, so locks are entered from both ends.
      chain.Fequalize->Setcontrast(i % 2 ? 2.0 : 3.0);
      (void)chain.Fequalize->Getconfig();
      if (i % 16 == 0) chain.SetConfig("equalizer#0(contrast=1.5, brightness=0.25)");
    }
    stop = true;
  });
  int reads = 0;
  while (!stop) {
    const std::string text = chain.GetConfig();
    // The first group must be at the start of each text read, whatever the writer is doing at that
    // moment.
    EXPECT_EQ(text.rfind("deinterlace#0(", 0), 0u);
    ++reads;
  }
  // Joining first makes the direct read of the member below free of any race.
  writer.join();
  EXPECT_GT(reads, 0);
  // Only SetConfig writes the brightness, first in round 0, so it must hold this value at the end
  // whatever the interleaving.
  EXPECT_EQ(chain.Fequalize->Fbrightness, 0.25);
}

}  // namespace
}  // namespace zel
