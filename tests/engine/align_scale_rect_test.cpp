// Placing a picture in a target: sizes by scale mode, the nine alignments and the custom
// offset, and clipping that crops the source in proportion.

#include "engine/align_scale_rect.h"

#include <gtest/gtest.h>

namespace zel {
namespace {

// One row of the table. The call changes the source rectangle as well as filling the result, so a
// row states both: where the picture lands and which part of the source is left to fill that
// place.
struct TCase {
  const char* name;
  TRect src;
  TRect dst;
  TScaleMode scale;
  // Width over height of the picture as shown; 0 leaves the shape to the source's own size. With
  // 0, a 400x300 source filling a 1600 wide target becomes 1200 high, of which 900 fit, so about
  // three quarters of its lines stay: 37 to 263.
  double aspect;
  TAlignMode align;
  // Nonzero only in the amCustom row: -100 puts a 200 wide picture at -100 to 100, the half left
  // of the target is cut, and the source then starts at 100.
  int left, top;
  TRect want_r;
  TRect want_src;
};

TEST(AlignScaleRect, Table) {
  const TCase cases[] = {
      {"letter box of 16:9 in a square",
       {0, 0, 1920, 1080},
       {0, 0, 1000, 1000},
       smLetterBox,
       16.0 / 9,
       amCentered,
       0,
       0,
       {0, 219, 1000, 781},
       {0, 0, 1920, 1080}},
      {"pan and scan of 16:9 in a square",
       {0, 0, 1920, 1080},
       {0, 0, 1000, 1000},
       smPanScan,
       16.0 / 9,
       amCentered,
       0,
       0,
       {0, 0, 1000, 1000},
       {420, 0, 1500, 1080}},
      {"pan and scan of 4:3 in 16:9 crops lines",
       {0, 0, 400, 300},
       {0, 0, 1600, 900},
       smPanScan,
       0,
       amCentered,
       0,
       0,
       {0, 0, 1600, 900},
       {0, 37, 400, 263}},
      {"letter box in a wider target",
       {0, 0, 100, 100},
       {0, 0, 400, 200},
       smLetterBox,
       0,
       amCentered,
       0,
       0,
       {100, 0, 300, 200},
       {0, 0, 100, 100}},
      {"stretch",
       {0, 0, 100, 50},
       {0, 0, 640, 480},
       smStretch,
       0,
       amCentered,
       0,
       0,
       {0, 0, 640, 480},
       {0, 0, 100, 50}},
      {"own size at the bottom right",
       {0, 0, 100, 50},
       {0, 0, 400, 300},
       smNone,
       0,
       amBottomRight,
       0,
       0,
       {300, 250, 400, 300},
       {0, 0, 100, 50}},
      {"own size at the top left of an offset target",
       {0, 0, 100, 50},
       {10, 20, 410, 320},
       smNone,
       0,
       amTopLeft,
       0,
       0,
       {10, 20, 110, 70},
       {0, 0, 100, 50}},
      {"own size centred in the middle row, right column",
       {0, 0, 100, 50},
       {0, 0, 400, 300},
       smNone,
       0,
       amCenterRight,
       0,
       0,
       {300, 125, 400, 175},
       {0, 0, 100, 50}},
      {"custom offset left of the target crops the source's left",
       {0, 0, 200, 100},
       {0, 0, 400, 400},
       smNone,
       0,
       amCustom,
       -100,
       0,
       {0, 0, 100, 100},
       {100, 0, 200, 100}},
      {"larger than the target is cropped on all four sides",
       {0, 0, 800, 600},
       {0, 0, 400, 300},
       smNone,
       0,
       amCentered,
       0,
       0,
       {0, 0, 400, 300},
       {200, 150, 600, 450}},
      {"empty source",
       {0, 0, 0, 10},
       {0, 0, 400, 300},
       smStretch,
       0,
       amCentered,
       0,
       0,
       {0, 0, 0, 0},
       {0, 0, 0, 10}},
      {"empty target",
       {0, 0, 10, 10},
       {0, 0, 400, 0},
       smStretch,
       0,
       amCentered,
       0,
       0,
       {0, 0, 0, 0},
       {0, 0, 10, 10}},
  };
  for (const TCase& c : cases) {
    // The source is copied because the call crops it in place and the row is const. The result
    // starts with junk values, so the two empty rows pass only if the call writes zeros itself.
    TRect src = c.src, r{1, 2, 3, 4};
    AlignScaleRect(src, c.dst, c.scale, c.aspect, c.align, c.left, c.top, r);
    EXPECT_EQ(r, c.want_r) << c.name << ": " << r.Left << "," << r.Top << "," << r.Right << "," << r.Bottom;
    // Rows where nothing is cut, and the empty ones, expect the source back unchanged.
    EXPECT_EQ(src, c.want_src) << c.name << ": " << src.Left << "," << src.Top << "," << src.Right << ","
                               << src.Bottom;
  }
}

}  // namespace
}  // namespace zel
