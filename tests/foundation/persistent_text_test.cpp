/*
 * Checks that objects with published properties can be written as text, read back, compared and
 * diffed, using small classes declared here. Each class lists its properties in Publish, and the
 * order of the Prop calls is the order in which they are written and in which values without a
 * name are assigned. A typical test fills an object, compares the exact text, reads it into a
 * second object that starts with other values, and compares the two. The tokenizer is tested apart
 * from any object, through a pointer that it moves along the text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "foundation/persistent_text.h"
#include "foundation/rtl/collection.h"
#include "foundation/rtl/log_base.h"

namespace zel {
namespace {

enum EMode : uint8_t { mdOff, mdAuto, mdManual };
// The enumerator names listed here are the words that appear in the text, as in mode=mdManual, so
// renaming one changes what is written and what can be read.
ZEL_PUBLISHED_ENUM(EMode, mdOff, mdAuto, mdManual)

class TKnot : public TCollectionItem {
  ZEL_PERSISTENT(TKnot, TCollectionItem)
  static void Publish(TPublisher<TKnot>& p) {
    // The published strings, not the field names, appear in the texts and in the diff entries:
    // FGainDb is written as GaindB.
    p.Prop("GaindB", &TKnot::FGainDb).Prop("LeveldB", &TKnot::FLevelDb);
  }
  float FGainDb = 0;
  float FLevelDb = 0;

 protected:
  // Copies from this object into dest. A dest of another class goes to the base version. A field
  // added to this class must be copied here too, or an assigned knot would differ from its source.
  void AssignTo(TPersistent& dest) const override {
    auto* d = dynamic_cast<TKnot*>(&dest);
    if (!d) return TCollectionItem::AssignTo(dest);
    d->FGainDb = FGainDb;
    d->FLevelDb = FLevelDb;
  }
};

class TKnots : public TCollection {
  ZEL_PERSISTENT(TKnots, TCollection)
  static void Publish(TPublisher<TKnots>& p) { p.Items<TKnot>().Prop("sorted", &TKnots::Fsorted); }
  // The class info handed to the base decides what TCollection::Add creates, which is why the
  // static_cast in Add below is valid.
  TKnots() : TCollection(TKnot::StaticClassInfo()) {}
  TKnot* Add(float gain, float level) {
    auto* k = static_cast<TKnot*>(TCollection::Add());
    k->FGainDb = gain;
    k->FLevelDb = level;
    return k;
  }
  // Although Publish calls Items first, this property is written in front of the items:
  // (sorted=False, TKnot#0[  ]).
  bool Fsorted = false;
};

class TWindow : public TPersistent {
  ZEL_PERSISTENT(TWindow, TPersistent)
  static void Publish(TPublisher<TWindow>& p) {
    p.Prop("left", &TWindow::Fleft).Prop("width", &TWindow::Fwidth);
  }
  int32_t Fleft = 0;
  int32_t Fwidth = 0;
};

// Every kind the format writes, with a nested object and a collection in the middle.
class TEverything : public TPersistent {
  ZEL_PERSISTENT(TEverything, TPersistent)
  static void Publish(TPublisher<TEverything>& p) {
    using T = TEverything;
    // Adding or moving a property here shifts every later one in texts without names. There tail
    // is reached as the twelfth value, counting the empty places of title, modes and spare.
    p.Prop("count", &T::Fcount)
        .Prop("offset", &T::Foffset)
        .Prop("ratio", &T::Fratio)
        .Prop("level", &T::Flevel)
        .Prop("on", &T::Fon)
        .Prop("title", &T::Ftitle)
        .Prop("mode", &T::Fmode)
        .Prop("modes", &T::Fmodes)
        .Prop("window", &T::Fwindow)
        .Prop("Knots", &T::FKnots)
        .Prop("spare", &T::Fspare)
        .Prop("tail", &T::Ftail);
  }
  int32_t Fcount = 0;
  int64_t Foffset = 0;
  double Fratio = 0;
  float Flevel = 0;
  bool Fon = false;
  std::string Ftitle;
  EMode Fmode = mdOff;
  TSet<EMode> Fmodes;
  // Held by value, so it is a part of this object and is written as window(...) even when all its
  // fields are zero.
  TWindow Fwindow;
  TKnots FKnots;
  std::unique_ptr<TWindow> Fspare;  // nil: writes nothing
  uint16_t Ftail = 0;
};

// Three integers in a known order, so a test can tell which property a value without a name went
// to.
class TTrio : public TPersistent {
  ZEL_PERSISTENT(TTrio, TPersistent)
  static void Publish(TPublisher<TTrio>& p) {
    p.Prop("A", &TTrio::FA).Prop("B", &TTrio::FB).Prop("C", &TTrio::FC).Prop("mode", &TTrio::Fmode);
  }
  int32_t FA = 0;
  int32_t FB = 0;
  int32_t FC = 0;
  EMode Fmode = mdOff;
};

class TFloatBox : public TPersistent {
  ZEL_PERSISTENT(TFloatBox, TPersistent)
  static void Publish(TPublisher<TFloatBox>& p) { p.Prop("v", &TFloatBox::Fv); }
  double Fv = 0;
};

// A class that holds a collection of its own kind: a tree.
class TTreeItems;
class TTreeItem : public TCollectionItem {
  ZEL_PERSISTENT(TTreeItem, TCollectionItem)
  static void Publish(TPublisher<TTreeItem>& p);
  // The constructor, destructor and Publish are defined below TTreeItems, because creating and
  // deleting the object behind the unique_ptr needs the complete type.
  TTreeItem();
  ~TTreeItem() override;
  TTreeItem* AddChild(int32_t value);
  int32_t Fvalue = 0;
  // Owned by the item and created in its constructor, so a leaf has an empty collection, not a
  // null pointer, and writes children(TTreeItem#0[  ]).
  std::unique_ptr<TTreeItems> Fchildren;
};

class TTreeItems : public TCollection {
  ZEL_PERSISTENT(TTreeItems, TCollection)
  static void Publish(TPublisher<TTreeItems>& p) { p.Items<TTreeItem>(); }
  TTreeItems() : TCollection(TTreeItem::StaticClassInfo()) {}
};

// Creates an empty collection and no items, so constructing one item does not go on constructing
// others without end.
TTreeItem::TTreeItem() : Fchildren(std::make_unique<TTreeItems>()) {}
TTreeItem::~TTreeItem() = default;
void TTreeItem::Publish(TPublisher<TTreeItem>& p) {
  p.Prop("value", &TTreeItem::Fvalue).Prop("children", &TTreeItem::Fchildren);
}
// Returns the new child, not this item, so chained calls go one level deeper each time.
TTreeItem* TTreeItem::AddChild(int32_t value) {
  auto* child = static_cast<TTreeItem*>(Fchildren->Add());
  child->Fvalue = value;
  return child;
}

// Receives the process log for as long as the object lives. A test must declare it before the
// calls whose records it wants to see.
class TLogCapture : public ILogTarget {
 public:
  TLogCapture() { SetProcessLog(this); }
  ~TLogCapture() override { ClearProcessLog(this); }
  void AddLog(TLog_Kind kind, const std::string& text) override { Records.push_back(text); }
  void AddException(const std::exception& e) override { Records.push_back(e.what()); }
  // Searches for a part of a record, so tests can look for the telling words without fixing the
  // rest of the message.
  bool Has(std::string_view part) const {
    for (const auto& r : Records)
      if (r.find(part) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> Records;
};

// Gives every property except spare a value other than its default, so one that is not written or
// not read shows up in a comparison. Fspare stays null to cover the empty place.
void FillEverything(TEverything& e) {
  e.Fcount = -12;
  // Equals -1125899906842624, which does not fit in 32 bits, so a reader that went through int32_t
  // would lose it.
  e.Foffset = int64_t{-1} << 50;
  e.Fratio = 0.1;
  e.Flevel = -60.5f;
  e.Fon = true;
  // Holds quotes, parentheses, a comma and a semicolon, characters that have a meaning in the
  // format when they stand outside a quoted value.
  e.Ftitle = "He said \"go\" (now), then; left";
  e.Fmode = mdManual;
  e.Fmodes = {mdOff, mdManual};
  e.Fwindow.Fleft = 3;
  e.Fwindow.Fwidth = 640;
  e.FKnots.Add(40, -60);
  e.FKnots.Add(-6, 0);
  e.FKnots.Fsorted = true;
  // The largest uint16_t.
  e.Ftail = 65535;
}

// Calls the overload that takes a pointer range, so the text may begin inside a group, after its
// opening parenthesis. Where the reading ended is not checked.
bool ReadFromGroup(TPersistent& obj, const std::string& text) {
  const char* p = text.data();
  return PersistentFromText(obj, p, p + text.size());
}

TEST(PersistentText, WritesEveryKindInTheDocumentedForm) {
  TEverything e;
  FillEverything(e);
  // Quotes inside the title are doubled. The null spare leaves nothing between two commas, which
  // keeps tail at its own position. TKnot#2 gives the item class and the number of items.
  EXPECT_EQ(PersistentToText(e, true),
            "(count=-12, offset=-1125899906842624, ratio=0.1, level=-60.5, on=True, "
            "title=\"He said \"\"go\"\" (now), then; left\", mode=mdManual, modes=\"mdOff,mdManual\", "
            "window(left=3, width=640), Knots(sorted=True, TKnot#2[ (GaindB=40, LeveldB=-60), "
            "(GaindB=-6, LeveldB=0) ]), , tail=65535)");
  // Without names the nested objects still carry theirs, window( and Knots(, but the item class
  // and count in front of the bracket are gone.
  EXPECT_EQ(PersistentToText(e, false),
            "(-12, -1125899906842624, 0.1, -60.5, True, \"He said \"\"go\"\" (now), then; left\", mdManual, "
            "\"mdOff,mdManual\", window(3, 640), Knots(True, [ (40, -60), (-6, 0) ]), , 65535)");
  // An empty collection still writes its header with the count 0, and two blanks between the
  // brackets.
  TKnots empty;
  EXPECT_EQ(PersistentToText(empty, true), "(sorted=False, TKnot#0[  ])");
}

TEST(PersistentText, EveryKindRoundTripsWithAndWithoutNames) {
  for (bool withNames : {true, false}) {
    TEverything original;
    FillEverything(original);
    const std::string text = PersistentToText(original, withNames);

    TEverything copy;
    // FillEverything makes two knots. If reading appended to this one, the copy would end with
    // three and the comparison below would fail.
    copy.FKnots.Add(1, 1);  // reading replaces the items
    copy.Ftitle = "stale";
    ASSERT_TRUE(PersistentFromText(copy, text)) << text;
    EXPECT_TRUE(PersistentEquals(&original, &copy)) << text << "\n" << PersistentToText(copy, withNames);
    // Writing the copy again must give the same text, which would also show a difference that
    // PersistentEquals passes over.
    EXPECT_EQ(PersistentToText(copy, withNames), text);
  }
}

TEST(PersistentText, StringsAndSetsOfEveryShapeReadBack) {
  // Covers the empty string, quotes inside and alone, the format's own characters, text outside
  // ASCII, and blanks at both ends, which must not be trimmed.
  const std::vector<std::string> titles = {"",          "plain", "a \"b\" c", "\"",
                                           "x(y)z,;[]", "été ☃", "  padded  "};
  const std::vector<TSet<EMode>> sets = {{}, {mdAuto}, {mdOff, mdAuto, mdManual}};
  for (const std::string& title : titles) {
    for (const TSet<EMode>& modes : sets) {
      TEverything original;
      original.Ftitle = title;
      original.Fmodes = modes;
      // An empty value writes nothing, and nothing assigns nothing: stale values stay (see
      // EmptyValuesWriteNothingAndQuotesStillRead), so the copy starts from the defaults there.
      TEverything copy;
      if (!title.empty()) copy.Ftitle = "stale";
      // The stale set overlaps some of the tested ones. If reading merged instead of replacing,
      // {mdAuto} would come back with all three members.
      if (!modes.Empty()) copy.Fmodes = {mdManual, mdOff};
      ASSERT_TRUE(PersistentFromText(copy, PersistentToText(original)));
      EXPECT_EQ(copy.Ftitle, title);
      EXPECT_EQ(copy.Fmodes, modes) << PersistentToText(original);
    }
  }
}

TEST(PersistentText, EmptyValuesWriteNothingAndQuotesStillRead) {
  TEverything e;
  e.Fcount = 1;
  e.Fmode = mdAuto;
  e.Ftail = 3;
  // Zeros and False are written out. Only the empty title, the empty set and the null spare leave
  // their places blank.
  EXPECT_EQ(PersistentToText(e, true),
            "(count=1, offset=0, ratio=0, level=0, on=False, , mode=mdAuto, , window(left=0, width=0), "
            "Knots(sorted=False, TKnot#0[  ]), , tail=3)");
  EXPECT_EQ(PersistentToText(e, false),
            "(1, 0, 0, 0, False, , mdAuto, , window(0, 0), Knots(False, [  ]), , 3)");

  // Each row is tried with names and by position, and tail, the last property, shows whether the
  // position was counted correctly past the empty places.
  struct {
    const char* text;
    const char* title;  // read into title "stale" and modes {mdAuto}
    TSet<EMode> modes;
    int32_t count, tail;
  } const cases[] = {
      // Empty items assign nothing, named or by position, and move the position on.
      {"(count=1, title=, modes=, tail=3)", "stale", {mdAuto}, 1, 3},
      {"(1, 0, 0, 0, False, , mdAuto, , window(0, 0), Knots(False, [  ]), , 3)", "stale", {mdAuto}, 1, 3},
      // Texts written before keep loading: "" clears a string and a set.
      {"(count=2, title=\"\", modes=\"\", tail=4)", "", {}, 2, 4},
      {"(2, 0, 0, 0, False, \"\", mdAuto, \"\", window(0, 0), Knots(False, [  ]), , 4)", "", {}, 2, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TEverything r;
    r.Ftitle = "stale";
    r.Fmodes = {mdAuto};
    ASSERT_TRUE(PersistentFromText(r, c.text));
    EXPECT_EQ(r.Ftitle, c.title);
    EXPECT_EQ(r.Fmodes, c.modes);
    EXPECT_EQ(r.Fcount, c.count);
    EXPECT_EQ(r.Ftail, c.tail);
  }
  // Written and read back into a fresh object.
  TEverything back;
  // Starts from another mode, so the comparison proves that mode was read. Title and modes stay at
  // their defaults, since the text carries nothing for them.
  back.Fmode = mdManual;
  ASSERT_TRUE(PersistentFromText(back, PersistentToText(e, true)));
  EXPECT_TRUE(PersistentEquals(&e, &back)) << PersistentToText(back, true);
}

TEST(PersistentText, FloatsUseTheGeneralFormWithFifteenDigits) {
  struct Row {
    double value;
    const char* text;
  };
  // The rows mark where the notation changes: 0.0001 is still plain and 0.00001 becomes 1E-5,
  // while fifteen digits are plain and 1e15 becomes 1E15. Negative zero loses its sign, and 0.1f
  // shows the digits of the float widened to double.
  const Row rows[] = {
      {1, "1"},
      {0, "0"},
      {-0.0, "0"},
      {-2.5, "-2.5"},
      {0.0001, "0.0001"},
      {0.00001, "1E-5"},
      {1.5e-7, "1.5E-7"},
      {-2.5e-10, "-2.5E-10"},
      {123456789012345, "123456789012345"},
      {1e15, "1E15"},
      {1.25e100, "1.25E100"},
      {1.0 / 3, "0.333333333333333"},
      {static_cast<double>(0.1f), "0.100000001490116"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {std::nan(""), "NAN"},
  };
  for (const Row& row : rows) {
    TFloatBox box;
    box.Fv = row.value;
    EXPECT_EQ(PersistentToText(box), std::string("(v=") + row.text + ")") << row.text;
    TFloatBox back;
    // A value that no row uses, so a read that assigns nothing is noticed.
    back.Fv = 42;
    ASSERT_TRUE(PersistentFromText(back, PersistentToText(box)));
    // Most rows must come back exactly, infinity included. NaN equals nothing, not even itself, so
    // it has its own test. One third loses what lies beyond its fifteenth digit, hence the
    // relative tolerance.
    EXPECT_TRUE(back.Fv == row.value || (std::isnan(back.Fv) && std::isnan(row.value)) ||
                std::fabs(back.Fv - row.value) < 1e-14 * std::fabs(row.value))
        << row.text;
  }
}

TEST(PersistentText, ReaderFollowsNamesPositionsAndHeaders) {
  struct Row {
    const char* text;  // read into a TTrio whose A, B, C start at 100, 200, 300
    int a, b, c;
  };
  // The starting values differ from each other and from every value in the texts, so an untouched
  // property is recognized. In the tab row B also keeps 200, because its value was cut off before
  // a comma ended it. 99999999999 is beyond the int32_t range.
  const Row rows[] = {
      {"A=1, , C=3)", 1, 200, 3},                    // the empty item changes nothing
      {"x(B=2)", 100, 2, 300},                       // a group name that is no property is passed over
      {"TTrio(A=4, b=5)", 4, 5, 300},                // the class name as a header; names ignore case
      {"5, 7)", 5, 7, 300},                          // unnamed values go to the properties in order
      {"B=8, 9)", 100, 8, 9},                        // and continue after a named one
      {"A=1, B=2\t, C=3)", 1, 200, 300},             // a tab inside the text stops reading quietly
      {"A=x1, B=99999999999, C= 6 )", 100, 200, 6},  // values that do not fit keep the current value
      {"(A=3)", 3, 200, 300},                        // started on the opening parenthesis
  };
  for (const Row& row : rows) {
    TTrio t;
    t.FA = 100;
    t.FB = 200;
    t.FC = 300;
    // True in every row, even where a value did not fit or the tab ended the reading early. Such
    // texts do not count as structural errors.
    EXPECT_TRUE(ReadFromGroup(t, row.text)) << row.text;
    EXPECT_EQ(t.FA, row.a) << row.text;
    EXPECT_EQ(t.FB, row.b) << row.text;
    EXPECT_EQ(t.FC, row.c) << row.text;
  }
}

TEST(PersistentText, UnknownEnumerationNamesAreSkippedWithALogRecord) {
  TLogCapture log;
  TTrio t;
  t.Fmode = mdAuto;
  // The unknown name costs only its own property: mode keeps mdAuto, and C, which comes after it,
  // is still read.
  EXPECT_TRUE(ReadFromGroup(t, "A=1, mode=mdTurbo, C=3)"));
  EXPECT_EQ(t.Fmode, mdAuto);
  EXPECT_EQ(t.FA, 1);
  EXPECT_EQ(t.FC, 3);
  EXPECT_TRUE(log.Has("mdTurbo"));

  TEverything e;
  e.Fmodes = {mdAuto};
  // One unknown member rejects the whole set. mdOff is known but is not taken, so the set stays
  // {mdAuto}.
  EXPECT_TRUE(PersistentFromText(e, "(modes=\"mdOff,mdWarp\", count=4)"));
  EXPECT_EQ(e.Fmodes, TSet<EMode>{mdAuto});
  EXPECT_EQ(e.Fcount, 4);
  EXPECT_TRUE(log.Has("mdWarp"));
}

TEST(PersistentText, StructuralErrorsFailTheReadAndAreReported) {
  TLogCapture log;
  TTrio t;
  // A square bracket opens a list of items, and TTrio is no collection.
  EXPECT_FALSE(ReadFromGroup(t, "A=1, B[ (A=2) ])"));
  EXPECT_TRUE(log.Has("persistent config parsing error: collection expected here"));
  TTrio u;
  // The semicolon makes the token with A=5 an error, so A keeps 0, while B was assigned before it.
  EXPECT_FALSE(ReadFromGroup(u, "B=2, A=5; C=3)"));
  EXPECT_TRUE(log.Has("persistent config parsing error: unknown token"));
  EXPECT_EQ(u.FB, 2);  // what came before the error stays
  EXPECT_EQ(u.FA, 0);

  // A class without published properties has nothing to read.
  TPersistent bare;
  EXPECT_FALSE(PersistentFromText(bare, "(x=1)"));
}

TEST(PersistentText, SelfNestingClassesRoundTripAndNestingIsBounded) {
  TTreeItems roots;
  auto* root = static_cast<TTreeItem*>(roots.Add());
  root->Fvalue = 1;
  // Builds 2 under the root and 3 under 2. The next line adds 4 as a second child of the root,
  // beside 2.
  root->AddChild(2)->AddChild(3);
  root->AddChild(4);
  const std::string text = PersistentToText(roots);
  EXPECT_EQ(text,
            "(TTreeItem#1[ (value=1, children(TTreeItem#2[ (value=2, children(TTreeItem#1[ (value=3, "
            "children(TTreeItem#0[  ])) ])), (value=4, children(TTreeItem#0[  ])) ])) ])");
  TTreeItems copy;
  ASSERT_TRUE(PersistentFromText(copy, text));
  EXPECT_TRUE(PersistentEquals(&roots, &copy));

  TLogCapture log;
  std::string deep;
  // Each round opens one more item inside the previous one and nothing is ever closed, so the
  // reader meets its depth limit before it can reach the end.
  for (int i = 0; i < 100; ++i) deep += "(children(TTreeItem#1[ ";
  TTreeItem item;
  EXPECT_FALSE(PersistentFromText(item, deep));
  EXPECT_TRUE(log.Has("persistent config parsing error: nesting too deep"));
  // What was read before the limit stays, and its own text reads back whole: no item is left
  // deeper than a reading accepts.
  const std::string kept = PersistentToText(item);
  TTreeItem again;
  ASSERT_TRUE(PersistentFromText(again, kept)) << kept;
  EXPECT_TRUE(PersistentEquals(&item, &again));
  EXPECT_EQ(PersistentToText(again), kept);
}

TEST(PersistentText, CollectionsAreEmptiedAndRefilled) {
  TEverything e;
  e.FKnots.Add(1, 2);
  e.FKnots.Add(3, 4);
  e.FKnots.Add(5, 6);
  // The collection starts with three other knots. The second item gives no GaindB and must end
  // with 0, the default of a new knot, not the 3 held by the old one at that index.
  ASSERT_TRUE(PersistentFromText(e, "(Knots(TKnot#2[ (GaindB=40, LeveldB=-60), (LeveldB=-20) ]), count=9)"));
  ASSERT_EQ(e.FKnots.Count(), 2);
  auto* k0 = static_cast<TKnot*>(e.FKnots.GetItem(0));
  auto* k1 = static_cast<TKnot*>(e.FKnots.GetItem(1));
  EXPECT_EQ(k0->FGainDb, 40);
  EXPECT_EQ(k0->FLevelDb, -60);
  EXPECT_EQ(k1->FGainDb, 0);
  EXPECT_EQ(k1->FLevelDb, -20);
  EXPECT_EQ(e.Fcount, 9);

  // An empty list does empty the collection, unlike an empty title or set without quotes, which
  // leaves the old value.
  ASSERT_TRUE(PersistentFromText(e, "(Knots(TKnot#0[  ]))"));
  EXPECT_EQ(e.FKnots.Count(), 0);
}

TEST(ConfigTokenizer, SplitsNamesValuesAndReportsSyntaxErrors) {
  struct Row {
    const char* text;
    bool result;
    const char* name;
    const char* value;
    char stop;  // character left at p, 0 for the end
  };
  // False comes in two forms. When the text ends early, name holds what was read and value is
  // empty. On a syntax error, name is "Syntax error", value is the message, and p stays on the
  // offending character. Quoted values keep their outer and doubled quotes, so undoing them is
  // left to the caller.
  const Row rows[] = {
      {"  contrast=1.5, x", true, "contrast", "1.5", ','},
      {"equalizer#0(", true, "equalizer#0", "", '('},
      {"Items(TKnot#2[", true, "Items", "", '('},
      {"TKnot#2[ (", true, "TKnot#2", "", '['},
      {"name : two words )", true, "name ", "two words ", ')'},
      {"title=\"a \"\"q\"\" (b); c\" ,", true, "title", "\"a \"\"q\"\" (b); c\"", ','},
      {";", true, "", "", ';'},
      {"a=1", false, "a", "", 0},
      {"a=\"open", false, "a", "", 0},
      {"ab\"c\"", false, "Syntax error", "unexpected double-quote (\") encountered", '"'},
      {"a=b=c,", false, "Syntax error", "Expected value after = or :", '='},
      {"a=1\t,", false, "Syntax error", "Invalid character \"\t\"", '\t'},
      {"a=é,", false, "Syntax error", "Invalid character \"é\"", '\xC3'},
      {"a=\"x\"y,", false, "Syntax error", "Invalid character \"y\"", 'y'},
  };
  for (const Row& row : rows) {
    const std::string text = row.text;
    const char* p = text.data();
    const char* end = p + text.size();
    // Filled beforehand, so a row that expects an empty string proves the tokenizer cleared it.
    std::string name = "junk", value = "junk";
    EXPECT_EQ(NextConfigToken(p, end, name, value), row.result) << row.text;
    EXPECT_EQ(name, row.name) << row.text;
    EXPECT_EQ(value, row.value) << row.text;
    // p may equal end, where no character belongs to the text, so that case is reported as 0.
    EXPECT_EQ(p < end ? *p : '\0', row.stop) << row.text;
  }
}

TEST(ConfigTokenizer, SkipsGroupsAndBlanks) {
  const std::string text = "a(b), \"q)\" (c)) rest";
  const char* p = text.data();
  // Starts inside a group that is already open. The pairs (b) and (c) balance, the parenthesis
  // within quotes does not count, and the last one closes the group, leaving p just behind it.
  SkipConfigGroup(p, text.data() + text.size());
  EXPECT_STREQ(p, " rest");

  const std::string open = "a(b";
  p = open.data();
  // A group that is never closed is skipped to the end of the text and no further.
  SkipConfigGroup(p, open.data() + open.size());
  EXPECT_EQ(p, open.data() + open.size());

  const std::string blanks = " \t\r\n x";
  p = blanks.data();
  SkipConfigBlanks(p, blanks.data() + blanks.size());
  EXPECT_STREQ(p, "x");
}

TEST(PersistentCompare, EqualsIsDeepAndOrderSensitive) {
  TEverything a, b;
  FillEverything(a);
  FillEverything(b);
  EXPECT_TRUE(PersistentEquals(&a, &b));
  EXPECT_TRUE(PersistentEquals(nullptr, nullptr));
  EXPECT_FALSE(PersistentEquals(&a, nullptr));
  TTrio other;
  // Objects of different classes are unequal, whatever they hold.
  EXPECT_FALSE(PersistentEquals(&a, &other));

  b.Fwindow.Fwidth = 641;  // nested object
  EXPECT_FALSE(PersistentEquals(&a, &b));
  b.Fwindow.Fwidth = 640;
  b.FKnots.GetItem(0)->SetIndex(1);  // same items, other order
  EXPECT_FALSE(PersistentEquals(&a, &b));
  // With two items, moving the first one down again restores the first order.
  b.FKnots.GetItem(0)->SetIndex(1);
  EXPECT_TRUE(PersistentEquals(&a, &b));

  TFloatBox x, y;
  x.Fv = std::nan("");
  y.Fv = 1;
  EXPECT_FALSE(PersistentEquals(&x, &y));
  y.Fv = std::nan("");
  // Two NaN values count as equal here, unlike with ==, so an object holding one can still equal
  // its copy.
  EXPECT_TRUE(PersistentEquals(&x, &y));
}

std::vector<std::string> DiffTexts(const std::vector<TDiffEntry>& list) {
  std::vector<std::string> texts;
  for (const TDiffEntry& e : list) texts.push_back(e.Text);
  return texts;
}

TEST(PersistentCompare, DiffListsChangesAndMovedItems) {
  TKnots a, b;
  for (int i = 0; i < 4; ++i) a.Add(static_cast<float>(i), 0);
  b.Assign(a);
  // Moving one item shifts the other three up by one, so the diff has four entries, listed by old
  // index.
  b.GetItem(0)->SetIndex(3);  // 1 2 3 0
  std::vector<TDiffEntry> list;
  EXPECT_TRUE(PersistentDiff(&a, &b, list, false));
  EXPECT_EQ(DiffTexts(list), (std::vector<std::string>{"moved down from 0 to 3", "moved up from 1 to 0",
                                                       "moved up from 2 to 1", "moved up from 3 to 2"}));
  EXPECT_EQ(list[0].Object, b.GetItem(0));

  // An item that changed in place is diffed property by property.
  TKnots c;
  c.Assign(a);
  static_cast<TKnot*>(c.GetItem(2))->FLevelDb = -3;
  c.Fsorted = true;
  // PersistentDiff appends to the list, so it must be cleared between independent checks.
  list.clear();
  EXPECT_TRUE(PersistentDiff(&a, &c, list, false));
  // The collection's own property comes before those of its items.
  EXPECT_EQ(DiffTexts(list), (std::vector<std::string>{"changed sorted", "changed LeveldB"}));
  EXPECT_EQ(list[1].Object, c.GetItem(2));
  list.clear();
  // The last argument names properties to leave out, ignoring case. Both changes are covered, so
  // nothing differs.
  EXPECT_FALSE(PersistentDiff(&a, &c, list, false, {"SORTED", "leveldb"}));
  EXPECT_TRUE(list.empty());
  list.clear();
  // With true, the change inside the item is not listed and the collection's own remains.
  EXPECT_TRUE(PersistentDiff(&a, &c, list, true));
  EXPECT_EQ(DiffTexts(list), std::vector<std::string>{"changed sorted"});
}

TEST(PersistentCompare, DiffListsAddedRemovedAndLostObjects) {
  TKnots a, b;
  a.Add(1, 1);
  a.Add(2, 2);
  b.Assign(a);
  b.Add(3, 3);
  std::vector<TDiffEntry> list;
  EXPECT_TRUE(PersistentDiff(&a, &b, list, false));
  // An added item gives two entries, one for the collection and one for the item itself.
  EXPECT_EQ(DiffTexts(list), (std::vector<std::string>{"addItems", "added"}));
  EXPECT_EQ(list[1].Object, b.GetItem(2));

  list.clear();
  // Swapping the arguments turns the addition into a removal, and the entry then points at the
  // item in the first collection.
  EXPECT_TRUE(PersistentDiff(&b, &a, list, false));
  EXPECT_EQ(DiffTexts(list), (std::vector<std::string>{"remItems", "removed"}));
  EXPECT_EQ(list[1].Object, b.GetItem(2));

  list.clear();
  EXPECT_FALSE(PersistentDiff(nullptr, nullptr, list, false));
  // The list is left uncleared over these three calls, so the check below sees one entry from
  // each. "lost" stands for two objects of different classes.
  EXPECT_TRUE(PersistentDiff(&a, nullptr, list, false));
  EXPECT_TRUE(PersistentDiff(nullptr, &b, list, false));
  TTrio t;
  EXPECT_TRUE(PersistentDiff(&a, &t, list, false));
  EXPECT_EQ(DiffTexts(list), (std::vector<std::string>{"removed", "added", "lost"}));

  // Nested objects are diffed into the same list.
  TEverything x, y;
  y.Fwindow.Fleft = 1;
  list.clear();
  EXPECT_TRUE(PersistentDiff(&x, &y, list, false));
  EXPECT_EQ(DiffTexts(list), std::vector<std::string>{"changed left"});
  // The entry points at the nested object of the second argument, not at the object that holds it.
  EXPECT_EQ(list[0].Object, &y.Fwindow);
}

}  // namespace
}  // namespace zel
