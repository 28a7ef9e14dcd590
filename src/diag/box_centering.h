// Where a message box goes when it is centred on its owner window.
#pragma once

#include <cstdint>

struct ScreenRect {
  int32_t left, top, right, bottom;
};

struct ScreenPoint {
  int32_t x, y;
};

// The top-left corner that centres `box` on `owner` (signed division that
// truncates toward zero), kept inside `work_area`: a coordinate above its
// upper limit (20 pixels clear of the right or bottom edge) takes that
// limit, otherwise one below the work area's left or top edge takes that
// edge. The upper test comes first, so a box larger than the work area
// ends at the upper limit.
ScreenPoint CenterBoxOnOwner(const ScreenRect& owner, const ScreenRect& box,
                             const ScreenRect& work_area);
