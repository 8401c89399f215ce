#include "platform/cups/DeviceMode.h"

#include <gtest/gtest.h>

namespace kestrane {
namespace {

// A 100 x 200 mm paper at 254 dpi (10 px per mm) with a different margin on every side, so each
// turn of the page shows where every margin went.
DeviceMode Paper(int orientation) {
  DeviceMode mode;
  mode.Width = 10000;
  mode.Length = 20000;
  mode.Left = 100, mode.Top = 200, mode.Right = 300, mode.Bottom = 400;
  mode.XDpi = mode.YDpi = 254;
  mode.Orientation = orientation;
  return mode;
}

struct TCase {
  int Orientation;
  int PhysicalWidth, PhysicalHeight, OffsetX, OffsetY, HorzRes, VertRes;
  bool Reversed;
};

class PageGeometryOf : public ::testing::TestWithParam<TCase> {};

TEST_P(PageGeometryOf, FollowsTheOrientation) {
  const TCase& c = GetParam();
  const DeviceMode mode = Paper(c.Orientation);
  EXPECT_EQ(DeviceCaps(mode, PHYSICALWIDTH), c.PhysicalWidth);
  EXPECT_EQ(DeviceCaps(mode, PHYSICALHEIGHT), c.PhysicalHeight);
  EXPECT_EQ(DeviceCaps(mode, PHYSICALOFFSETX), c.OffsetX);
  EXPECT_EQ(DeviceCaps(mode, PHYSICALOFFSETY), c.OffsetY);
  EXPECT_EQ(DeviceCaps(mode, HORZRES), c.HorzRes);
  EXPECT_EQ(DeviceCaps(mode, VERTRES), c.VertRes);
  EXPECT_EQ(DeviceCaps(mode, LOGPIXELSX), 254);
  EXPECT_EQ(PageGeometry(mode).Reversed, c.Reversed);
}

// Landscape puts the portrait top margin on the left and the portrait right margin on top; the
// reverse codes are the same pages turned a half turn.
INSTANTIATE_TEST_SUITE_P(Orientations, PageGeometryOf,
                         ::testing::Values(TCase{ocPortrait, 1000, 2000, 10, 20, 960, 1940, false},
                                           TCase{ocLandscape, 2000, 1000, 20, 30, 1940, 960, false},
                                           TCase{ocReverseLandscape, 2000, 1000, 40, 10, 1940, 960, true},
                                           TCase{ocReversePortrait, 1000, 2000, 30, 40, 960, 1940, true}));

TEST(PageGeometry, RoundsHalvesToEven) {
  DeviceMode mode = Paper(ocPortrait);
  mode.XDpi = mode.YDpi = 127;  // 5 px per mm
  mode.Width = 10010;           // 500.5 px
  mode.Left = mode.Right = 30;  // 1.5 px
  EXPECT_EQ(DeviceCaps(mode, PHYSICALWIDTH), 500);
  EXPECT_EQ(DeviceCaps(mode, PHYSICALOFFSETX), 2);
  EXPECT_EQ(DeviceCaps(mode, 9999), 0);
}

}  // namespace
}  // namespace kestrane
