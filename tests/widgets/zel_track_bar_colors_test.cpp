/*
 * Checks the slider's settings objects and its property table through run-time class information,
 * so a newly published property is covered without a new test line. One helper walks the
 * properties of a settings object, writes a changed value twice and counts notifications. The
 * second test reads the slider's table, its construction values and its sub-objects, then writes
 * through the table and copies settings between objects.
 */
#include "widgets/zel_track_bar_colors.h"

#include <gtest/gtest.h>

#include "foundation/rtl/exception.h"
#include "widgets/zel_track_bar.h"
#include "widgets_test_app.h"

namespace zel {
namespace {

// Every published writer of a settings object notifies once for a new value and never for
// the value it already holds.
void CheckWritersNotify(TNotifyingPersistent& obj) {
  int changes = 0;
  // The handler refers to the local counter and stays installed on return, so obj must not be
  // written to after this call.
  obj.FChangeEvent = [&] { ++changes; };
  for (const TPropInfo& prop : obj.ClassInfo().Properties()) {
    SCOPED_TRACE(obj.ClassName() + "." + prop.Name());
    const TPropValue old = GetPropValue(obj, prop);
    TPropValue changed = old;
    // Booleans travel as int64_t too, so they are flipped: adding 1 to a true would give 2.
    if (auto* i = std::get_if<int64_t>(&changed))
      *i = prop.Kind() == TPropertyKind::pkBoolean ? !*i : *i + 1;
    else if (auto* d = std::get_if<double>(&changed))
      *d += 0.5;
    // The counter runs on across properties, hence the comparison with its value just before this
    // write.
    const int before = changes;
    SetPropValue(obj, prop, changed);
    EXPECT_EQ(changes, before + 1);
    SetPropValue(obj, prop, changed);
    EXPECT_EQ(changes, before + 1);
    EXPECT_EQ(GetPropValue(obj, prop), changed);
  }
}

TEST(ZelTrackBarSettings, WritersNotifyTheSliderOfChangesOnly) {
  TestApp();
  TZelTckBarColors colors;
  TZelPadding padding;
  TZelTrckBarSelection selection;
  CheckWritersNotify(colors);
  CheckWritersNotify(padding);
  CheckWritersNotify(selection);
}

TEST(ZelTrackBarSettings, TheSliderPublishesItsPropertiesAndSubObjects) {
  // Qt needs the application object before the first widget is constructed.
  TestApp();
  TZelTrackBar bar;
  const TClassInfo& info = bar.ClassInfo();
  EXPECT_EQ(info.Name(), "TZelTrackBar");
  EXPECT_EQ(info.FindProperty("Colors")->ObjectClass()->Name(), "TZelTckBarColors");
  // Compares addresses: the table must hand out the bar's own padding, not a copy.
  EXPECT_EQ(GetObjectProp(bar, *info.FindProperty("Padding")), &bar.Padding());
  EXPECT_TRUE(info.FindProperty("Marks")->Kind() == TPropertyKind::pkCollection);
  EXPECT_EQ(info.FindProperty("Marks")->ItemClass()->Name(), "TZelTrackBarMark");
  EXPECT_EQ(info.FindProperty("TrackZones")->ItemClass()->Name(), "TZelTrackBarZone");
  // The values at construction.
  EXPECT_EQ(bar.Min(), 0);
  EXPECT_EQ(bar.Max(), 5400);
  EXPECT_EQ(bar.Position(), 2700);
  EXPECT_EQ(bar.Thickness(), 6);
  EXPECT_EQ(bar.CursorKind, ECursorKind::ckCircle);
  EXPECT_EQ(bar.DefaultText, "ZEL");
  EXPECT_EQ(bar.Marks().DefaultMarkName, "Chapter");
  EXPECT_EQ(bar.HintData().OffsetCursorHint, -10);
  // Position goes through its writer: a table write fires the event.
  int changes = 0;
  bar.OnPosChange = [&](TZelTrackBar*) { ++changes; };
  SetPropValue(bar, *info.FindProperty("Position"), 10.0);
  EXPECT_EQ(changes, 1);
  // An enum is written as its ordinal in an int64_t.
  SetPropValue(bar, *info.FindProperty("CursorKind"), int64_t(static_cast<int>(ECursorKind::ckText)));
  EXPECT_EQ(bar.CursorKind, ECursorKind::ckText);
  // Assigning colour sets and paddings copies their values; another class is refused.
  TZelTckBarColors other;
  other.SetBorder(clWhite);
  bar.Colors().Assign(other);
  EXPECT_EQ(bar.Colors().Border(), clWhite);
  EXPECT_THROW(bar.Padding().Assign(other), EConvertError);
}

}  // namespace
}  // namespace zel
