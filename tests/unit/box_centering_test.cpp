/*
 * Checks where a box lands when it is centred on its owner and then held inside a work area, one
 * table row at a time.
 */
#include "diag/box_centering.h"

#include <gtest/gtest.h>

namespace {

TEST(CenterBoxOnOwner, CentresAndKeepsInsideTheWorkArea) {
  struct Case {
    const char* name;
    ScreenRect owner, box, work;
    ScreenPoint at;
  };
  const ScreenRect screen{0, 0, 1280, 1024};
  // Each axis is the owner's start plus half the size difference, then limited: 100 + (800 - 200)
  // / 2 = 400. The upper limit stays 20 short of the far edge, 1280 - 300 - 20 = 960. For a box
  // wider than the area it turns negative, so a centred 300 drops to 1280 - 1400 - 20 = -140.
  const Case cases[] = {
      {"centred", {100, 100, 900, 700}, {0, 0, 200, 100}, screen, {400, 350}},
      {"odd sizes truncate", {0, 0, 101, 101}, {0, 0, 50, 50}, screen, {25, 25}},
      {"negative half truncates toward zero", {100, 100, 110, 110}, {0, 0, 13, 13}, screen, {99, 99}},
      {"below the lower limit", {-500, -400, 100, 100}, {0, 0, 300, 200}, screen, {0, 0}},
      {"above the upper limit", {1100, 900, 1280, 1024}, {0, 0, 300, 200}, screen, {960, 804}},
      {"too large: upper limit wins", {0, 0, 2000, 1600}, {0, 0, 1400, 1100}, screen, {-140, -96}},
      {"too large, centred below both limits", {0, 0, 800, 600}, {0, 0, 1400, 1100}, screen, {0, 0}},
      {"second monitor, offset work area", {1400, 100, 2000, 500}, {0, 0, 200, 100},
       {1280, 0, 2560, 1024}, {1600, 250}},
      {"second monitor, left edge", {1000, 100, 1300, 500}, {0, 0, 400, 100},
       {1280, 0, 2560, 1024}, {1280, 250}},
  };
  for (const Case& c : cases) {
    const ScreenPoint at = CenterBoxOnOwner(c.owner, c.box, c.work);
    EXPECT_EQ(at.x, c.at.x) << c.name;
    EXPECT_EQ(at.y, c.at.y) << c.name;
  }
}

}  // namespace
