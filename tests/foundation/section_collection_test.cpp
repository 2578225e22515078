/*
 * Exercises a timeline of timed sections of different kinds, and the length-prefixed string format
 * of the stream helpers. Most tests build a collection over 0..100, either through AddSection,
 * which consolidates at once, or through Fill, which leaves the sections untouched, and then
 * compare a value snapshot taken by Spans. Consolidation sorts and merges sections and fills what
 * is left open with cuts, so pointers and indexes taken before it may no longer fit afterwards.
 * Selection, bounds, lookups and the text form are checked on the same kind of timeline.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/persistent_text.h"
#include "foundation/rtl/exception.h"
#include "foundation/section_collection.h"
#include "foundation/utf8_stream.h"

namespace zel {
namespace {

// A section reduced to plain values. The defaulted comparison is exact on the doubles, which works
// here because the test times are whole or half numbers.
struct TSpan {
  ESectionKind kind;
  double in, out;
  bool operator==(const TSpan&) const = default;
};

// GoogleTest finds this operator through the namespace of TSpan and uses it to print readable
// spans when a comparison fails.
std::ostream& operator<<(std::ostream& os, const TSpan& s) {
  return os << EnumInfoOf<ESectionKind>().Name(s.kind) << " " << s.in << ".." << s.out;
}

// Copies values instead of keeping section pointers, so a snapshot stays usable after the
// collection frees or replaces its sections.
std::vector<TSpan> Spans(const TZelSectionCollection& c) {
  std::vector<TSpan> spans;
  for (int i = 0; i < c.Count(); ++i)
    spans.push_back({c.Items(i)->GetKind(), c.Items(i)->GetTimeIn(), c.Items(i)->GetTimeOut()});
  return spans;
}

// Sections appended as they are, without consolidation.
void Fill(TZelSectionCollection& c, const std::vector<TSpan>& spans) {
  for (const TSpan& s : spans) {
    TZelSection* section = c.Add();
    // Both ends are set in one call because the single-end setters apply the boundary conflict
    // rule, which could shift the values a row asks for.
    section->SetTime(s.in, s.out);
    section->SetKind(s.kind);
  }
}

TEST(SectionCollection, FillsGapsAndAddsSections) {
  TZelSectionCollection c(nullptr, TZelSection::StaticClassInfo(), 0, 100);
  EXPECT_EQ(c.FillGapsWith(skCut), 0);
  EXPECT_EQ(Spans(c), (std::vector<TSpan>{{skCut, 0, 100}}));

  // The cut over 0..100 is split around the new section: AddSection consolidates before it
  // returns, and its result still points at a live section.
  TZelSection* added = c.AddSection(10, 20, skKeep);
  EXPECT_EQ(Spans(c), (std::vector<TSpan>{{skCut, 0, 10}, {skKeep, 10, 20}, {skCut, 20, 100}}));
  EXPECT_EQ(added, c.Items(1));

  TZelSectionCollection gaps(nullptr, TZelSection::StaticClassInfo(), 0, 100);
  Fill(gaps, {{skKeep, 10, 20}, {skKeep, 30, 40}});
  TZelSection* last = nullptr;
  // The two keeps leave three gaps, 0..10, 20..30 and 40..100. The call returns 3, and last
  // receives the section that fills the final gap.
  EXPECT_EQ(gaps.FillGapsWith(skOther, true, last), 3);
  EXPECT_EQ(
      Spans(gaps),
      (std::vector<TSpan>{
          {skOther, 0, 10}, {skKeep, 10, 20}, {skOther, 20, 30}, {skKeep, 30, 40}, {skOther, 40, 100}}));
  EXPECT_EQ(last, gaps.Items(4));
}

// The new section merges into its neighbour and is freed by consolidation: the result must be
// the merged section, found by the centre taken before.
TEST(SectionCollection, AddSectionReturnsTheSectionThatTookTheNewOne) {
  TZelSectionCollection c(nullptr, TZelSection::StaticClassInfo(), 0, 100);
  c.AddSection(10, 20, skKeep);
  // The centre of 20..30 is 25, which lies inside the merged 10..30, so that section is the one
  // returned.
  TZelSection* merged = c.AddSection(20, 30, skKeep);
  EXPECT_EQ(Spans(c), (std::vector<TSpan>{{skCut, 0, 10}, {skKeep, 10, 30}, {skCut, 30, 100}}));
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(merged, c.Items(1));
}

TEST(SectionCollection, ConsolidationMergesSortsAndDropsShortSections) {
  struct Row {
    const char* what;
    std::vector<TSpan> before;
    double minSize;     // set when positive: that consolidates
    bool mergeChanges;  // otherwise: whether FullConsolidation reports a merge
    std::vector<TSpan> after;
  };
  // In the overlap rows the earlier start decides the kind: a keep at 0..50 and an other at
  // 40..100 become one keep. In the short row, 5..5.5 lasts 0.5, below the minimum of 1, so it is
  // dropped; the cut that fills its place is just as short but stays, so the minimum does not
  // remove filling cuts.
  const Row rows[] = {
      {"adjacent keeps merge",
       {{skKeep, 10, 20}, {skKeep, 20, 30}},
       0,
       true,
       {{skCut, 0, 10}, {skKeep, 10, 30}, {skCut, 30, 100}}},
      {"overlapping keeps merge",
       {{skKeep, 15, 25}, {skKeep, 10, 20}},
       0,
       true,
       {{skCut, 0, 10}, {skKeep, 10, 25}, {skCut, 25, 100}}},
      {"overlaps merge whatever the kinds",
       {{skKeep, 0, 50}, {skOther, 40, 100}},
       0,
       true,
       {{skKeep, 0, 100}}},
      {"short sections go",
       {{skKeep, 0, 5}, {skOther, 5, 5.5}, {skKeep, 5.5, 100}},
       1,
       true,
       {{skKeep, 0, 5}, {skCut, 5, 5.5}, {skKeep, 5.5, 100}}},
      {"cut sections are rebuilt",
       {{skCut, 0, 30}, {skKeep, 30, 60}, {skCut, 60, 70}, {skCut, 70, 100}},
       0,
       false,
       {{skCut, 0, 30}, {skKeep, 30, 60}, {skCut, 60, 100}}},
      {"inverted sections go, except the last",
       {{skKeep, 50, 40}, {skKeep, 60, 70}},
       0,
       false,
       {{skCut, 0, 60}, {skKeep, 60, 70}, {skCut, 70, 100}}},
  };
  for (const Row& row : rows) {
    TZelSectionCollection c(nullptr, TZelSection::StaticClassInfo(), 0, 100);
    Fill(c, row.before);
    // SetMinSectionSize consolidates by itself and gives no result to check, so mergeChanges is
    // not read for such a row.
    if (row.minSize > 0) {
      c.SetMinSectionSize(row.minSize);
    } else {
      // The result is true when nothing was merged, hence the negation. Rebuilding cuts or
      // dropping an inverted section does not count as a merge, as the last two rows show.
      EXPECT_EQ(c.FullConsolidation(), !row.mergeChanges) << row.what;
    }
    EXPECT_EQ(Spans(c), row.after) << row.what;
    EXPECT_TRUE(c.FullConsolidation()) << row.what;  // a second run finds nothing to do
  }
}

TEST(SectionCollection, BoundaryConflictsAreResolvedAsChosen) {
  struct Row {
    EBoundaryConflictResolution resolution;
    bool setIn;  // TimeIn := 25 when true, else TimeOut := 5
    double in, out;
  };
  // Each row starts from 10..20. Blocking stops the moved end 1 short of the other, so 25 becomes
  // 19; pushing keeps 25 and moves the other end to 26. Ignoring and inverting both leave 25..20
  // as it is.
  const Row rows[] = {
      {bcrBlock, true, 19, 20},  {bcrPush, true, 25, 26},   {bcrIgnore, true, 25, 20},
      {bcrInvert, true, 25, 20}, {bcrBlock, false, 10, 11}, {bcrPush, false, 4, 5},
      {bcrIgnore, false, 10, 5},
  };
  for (const Row& row : rows) {
    TZelSectionCollection c(nullptr, TZelSection::StaticClassInfo(), 0, 100);
    c.SetBoundaryConflictResolution(row.resolution);
    TZelSection* s = c.Add();
    s->SetTime(10, 20);
    if (row.setIn) {
      s->SetTimeIn(25);
    } else {
      s->SetTimeOut(5);
    }
    EXPECT_EQ(s->GetTimeIn(), row.in) << static_cast<int>(row.resolution) << row.setIn;
    EXPECT_EQ(s->GetTimeOut(), row.out) << static_cast<int>(row.resolution) << row.setIn;
  }

  // Without a conflict the ends are limited to the bounds, unless the collection is unbounded.
  TZelSectionCollection bounded(nullptr, TZelSection::StaticClassInfo(), 0, 100);
  TZelSection* s = bounded.Add();
  s->SetTime(10, 20);
  s->SetTimeOut(150);
  s->SetTimeIn(-5);
  // The kind was not set, so this also shows that a new section starts as a keep.
  EXPECT_EQ(Spans(bounded), (std::vector<TSpan>{{skKeep, 0, 100}}));
  TZelSectionCollection unbounded;
  s = unbounded.Add();
  s->SetTimeOut(150);
  s->SetTimeIn(-5);
  EXPECT_EQ(Spans(unbounded), (std::vector<TSpan>{{skKeep, -5, 150}}));
}

TEST(SectionCollection, MapsPositionsAndCountsKinds) {
  TZelSectionCollection c(nullptr, TZelSection::StaticClassInfo(), 0, 100);
  Fill(c, {{skCut, 0, 10}, {skKeep, 10, 20}, {skCut, 20, 40}, {skKeep, 40, 60}, {skCut, 60, 100}});
  double position = 15;
  // The position counts kept time only and is rewritten in place. The first keep uses up 10 of the
  // 15, so the remaining 5 fall into the keep that starts at 40, giving 45.
  EXPECT_EQ(c.FindFromZeroBasedPosition(position), c.Items(3));
  EXPECT_EQ(position, 45);
  EXPECT_EQ(c.FindFromPosition(25), c.Items(2));
  EXPECT_EQ(c.FindFromPosition(20), c.Items(1));  // ends belong to both; the first wins
  EXPECT_EQ(c.FindFromPosition(101), nullptr);
  EXPECT_EQ(c.Items(-1), nullptr);
  EXPECT_EQ(c.Items(c.Count()), nullptr);
  EXPECT_EQ(c.KindCount(skCut), 3);
  EXPECT_EQ(c.Duration(skKeep), 30);
  // The number is zero-based among sections of that kind, so 1 means the second keep; asking past
  // the last one gives null.
  EXPECT_EQ(c.GetSectionKindNumber(skKeep, 1), c.Items(3));
  EXPECT_EQ(c.GetSectionKindNumber(skKeep, 2), nullptr);
  // The offset is the total length of the keeps that come before this section, here just 10..20.
  EXPECT_EQ(c.Items(3)->GetOffset(skKeep), 10);
  TZelSection* found = nullptr;
  EXPECT_TRUE(c.Items(0)->Next(skKeep, found));
  EXPECT_EQ(found, c.Items(1));
  EXPECT_FALSE(c.Items(1)->Prev(skKeep, found));
  // The result tells where the time lies relative to 20..40: -1 before, 0 inside with the end
  // included, 1 after.
  EXPECT_EQ(c.Items(2)->Compare(10), -1);
  EXPECT_EQ(c.Items(2)->Compare(40), 0);
  EXPECT_EQ(c.Items(2)->Compare(41), 1);
  // Descriptions count from 1, so index 1 reads as #2. A name given to the section takes the place
  // of that number.
  EXPECT_EQ(c.Items(1)->Desc(), "Section #2 is keep kind");
  c.Items(2)->Setname("credits");
  EXPECT_EQ(c.Items(2)->Desc(), "credits is cut kind");
  // Removal returns how many sections went and leaves the gaps open; it does not refill them with
  // cuts.
  EXPECT_EQ(c.RemoveSections(skCut), 3);
  EXPECT_EQ(Spans(c), (std::vector<TSpan>{{skKeep, 10, 20}, {skKeep, 40, 60}}));
}

TEST(SectionCollection, CutsSplitAndTrimTheSectionsTheyCross) {
  TZelSectionCollection c(nullptr, TZelSection::StaticClassInfo(), 0, 100);
  c.AddSection(0, 100, skKeep);
  TZelSection* cut = c.AddCut(40, 60);
  EXPECT_EQ(Spans(c), (std::vector<TSpan>{{skKeep, 0, 40}, {skCut, 40, 60}, {skKeep, 60, 100}}));
  EXPECT_EQ(cut, c.Items(1));

  cut = c.AddSection(30, 50, skCut);  // trims the keep on its left and joins the cut
  EXPECT_EQ(Spans(c), (std::vector<TSpan>{{skKeep, 0, 30}, {skCut, 30, 60}, {skKeep, 60, 100}}));
  EXPECT_EQ(cut, c.Items(1));
}

TEST(SectionCollection, BoundsTrimTheTimeline) {
  TZelSectionCollection c(nullptr, TZelSection::StaticClassInfo(), 0, 100);
  Fill(c, {{skKeep, 0, 10}, {skCut, 10, 20}, {skKeep, 20, 30}});
  // Sections that end before the new bound disappear, and the one that crosses it is trimmed to
  // start at 25.
  c.SetLowerBound(25);
  EXPECT_EQ(Spans(c), (std::vector<TSpan>{{skKeep, 25, 30}}));

  TZelSectionCollection d(nullptr, TZelSection::StaticClassInfo(), 0, 100);
  Fill(d, {{skKeep, 0, 10}, {skCut, 10, 20}, {skKeep, 20, 30}});
  d.SetUpperBound(15);
  EXPECT_EQ(Spans(d), (std::vector<TSpan>{{skKeep, 0, 10}, {skCut, 10, 15}}));
  d.SetUpperBound(50);  // raising only stores the bound
  EXPECT_EQ(Spans(d), (std::vector<TSpan>{{skKeep, 0, 10}, {skCut, 10, 15}}));

  TZelSection* s = d.Items(0);
  // Centring a length of 10 on 48 asks for 43..53; the end is cut back to 50, so the section
  // shrinks to 7.
  s->SetCenter(48);  // kept inside the bounds
  EXPECT_EQ(s->GetTimeIn(), 43);
  EXPECT_EQ(s->GetTimeOut(), 50);
  // Translating stops at the lower bound but keeps the length of 7, unlike the centring above.
  s->Translate(nullptr, -100);
  EXPECT_EQ(s->GetTimeIn(), 0);
  EXPECT_EQ(s->GetTimeOut(), 7);
}

TEST(SectionCollection, SelectionFollowsDeletionAndConsolidation) {
  TZelSectionCollection c(nullptr, TZelSection::StaticClassInfo(), 0, 100);
  Fill(c, {{skCut, 0, 10}, {skKeep, 10, 20}, {skCut, 20, 100}});
  c.Items(1)->SetSelected(true);
  EXPECT_TRUE(c.Items(1)->GetSelected());
  EXPECT_EQ(c.Selected(), c.Items(1));
  c.Items(0)->SetSelected(false);  // not the selected one: no effect
  EXPECT_EQ(c.Selected(), c.Items(1));
  c.Delete(1);
  EXPECT_EQ(c.Selected(), nullptr);

  // A selected cut section survives consolidation as the cut that replaces it.
  TZelSectionCollection d(nullptr, TZelSection::StaticClassInfo(), 0, 100);
  Fill(d, {{skKeep, 0, 40}, {skCut, 40, 60}, {skKeep, 60, 100}});
  d.Items(1)->SetSelected(true);
  EXPECT_TRUE(d.FullConsolidation());
  ASSERT_NE(d.Selected(), nullptr);
  EXPECT_EQ(d.Selected()->GetKind(), skCut);
  EXPECT_EQ(d.Selected()->GetTimeIn(), 40);

  // Consolidating while the selected section is of this kind raises an assertion, in contrast to
  // the selected cut above, which is carried over.
  d.Items(0)->SetKind(skOther);
  d.Items(0)->SetSelected(true);
  EXPECT_THROW(d.FullConsolidation(), EAssertionFailed);
}

TEST(SectionCollection, AssignAndPersistentTextCarryBoundsAndSections) {
  TZelSectionCollection c(nullptr, TZelSection::StaticClassInfo(), 0, 100);
  // The settings are given distinct values so that a field lost by Assign or by the text form
  // would show in the comparison.
  c.SetBoundaryConflictResolution(bcrPush);
  c.SetNeedSeekThreshold(2.5);
  c.AddSection(10, 20, skKeep);
  c.Items(1)->Setname("intro");

  TZelSectionCollection copy;
  copy.Assign(c);
  EXPECT_TRUE(PersistentEquals(&c, &copy));
  EXPECT_EQ(copy.GetUpperBound(), 100);

  const std::string text = PersistentToText(c);
  EXPECT_EQ(text,
            "(LowerBound=0, UpperBound=100, NeedSeekThreshold=2.5, BoundaryConflictResolution=bcrPush, "
            "MinSectionSize=0, TZelSection#3[ (TimeIn=0, TimeOut=10, Kind=skCut, name=\"Section #1\"), "
            "(TimeIn=10, TimeOut=20, Kind=skKeep, name=\"intro\"), "
            "(TimeIn=20, TimeOut=100, Kind=skCut, name=\"Section #3\") ])");
  TZelSectionCollection read;
  ASSERT_TRUE(PersistentFromText(read, text));
  EXPECT_EQ(PersistentToText(read), text);
}

TEST(Utf8StreamStrings, RoundTripAndRefuseShortData) {
  TMemoryStream s;
  ASSERT_TRUE(WriteUtf8String(s, "Zoë ☃"));
  ASSERT_TRUE(WriteUtf8String(s, ""));
  // Each string is a four-byte count followed by its bytes. The first text takes 8 bytes, as ë
  // needs two and the snowman three; the empty one is just its count.
  EXPECT_EQ(s.Data().size(), 4u + 8u + 4u);
  // The count is of bytes, not characters, and its lowest byte comes first.
  EXPECT_EQ(s.Data()[0], 8);
  s.SetPosition(0);
  std::string text = "x";
  ASSERT_TRUE(ReadUtf8String(s, text));
  EXPECT_EQ(text, "Zoë ☃");
  ASSERT_TRUE(ReadUtf8String(s, text));
  EXPECT_EQ(text, "");

  // Truncated bytes, a truncated count, and a count far beyond the data: false, text kept.
  const std::vector<std::vector<uint8_t>> broken = {
      {5, 0, 0, 0, 'a', 'b'}, {5, 0}, {0xFF, 0xFF, 0xFF, 0x7F, 'a'}, {0xFF, 0xFF, 0xFF, 0xFF}};
  // The two large counts have at most one byte behind them, so a count must be checked against the
  // remaining data before it is used as a length. The last one would be -1 if taken as a signed
  // number.
  for (const auto& bytes : broken) {
    TMemoryStream b(bytes);
    text = "kept";
    EXPECT_FALSE(ReadUtf8String(b, text));
    EXPECT_EQ(text, "kept");
  }
}

}  // namespace
}  // namespace zel
