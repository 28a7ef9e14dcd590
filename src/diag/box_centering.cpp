/*
 * Computes the corner that centres one rectangle on another, then limits each axis separately to
 * the work area.
 */
#include "diag/box_centering.h"

namespace {

int32_t Clamp(int32_t value, int32_t lower, int32_t upper) {
  if (value > upper) return upper;
  if (value < lower) return lower;
  return value;
}

}  // namespace

ScreenPoint CenterBoxOnOwner(const ScreenRect& owner, const ScreenRect& box,
                             const ScreenRect& work_area) {
  const int32_t box_width = box.right - box.left;
  const int32_t box_height = box.bottom - box.top;
  // An owner from 100 to 500 and a box 200 wide give 100 + (400 - 200) / 2 = 200; a wider box
  // makes the offset negative.
  const int32_t x = owner.left + (owner.right - owner.left - box_width) / 2;
  const int32_t y = owner.top + (owner.bottom - owner.top - box_height) / 2;
  const int32_t work_width = work_area.right - work_area.left;
  const int32_t work_height = work_area.bottom - work_area.top;
  return ScreenPoint{
      Clamp(x, work_area.left, work_area.left + work_width - box_width - 20),
      Clamp(y, work_area.top, work_area.top + work_height - box_height - 20)};
}
