// The plug-in's real message boxes under Windows: the stand-in host answers
// none of them, so that each box is made, placed by the plug-in's hook and
// shown; a watcher closes each once it is visible and reads where it was.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "diag/box_centering.h"
#include "host.h"
#include "platform/platform.h"
#include "shown_messages.h"
#include "test_support.h"

namespace {

constexpr char kCaption[] = "Torvane5:";

class RealBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::AnswerMessageBoxes(0);
    host::ClearRecordedBoxes();
  }
  void TearDown() override { host::AnswerMessageBoxes(1); }

  // The one box recorded so far, after checking that it showed and was
  // closed with OK (or what MessageBoxA returned and GetLastError() if not).
  static host::RecordedBox OnlyBox() {
    const std::vector<host::RecordedBox> boxes = host::RecordedBoxes();
    ExpectBoxesShownAndClosed(boxes);
    EXPECT_EQ(boxes.size(), 1u);
    return boxes.empty() ? host::RecordedBox() : boxes[0];
  }
};

RECT WorkAreaOf(void* window) {
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof(monitor);
  GetMonitorInfoA(MonitorFromWindow(static_cast<HWND>(window), MONITOR_DEFAULTTONEAREST),
                  &monitor);
  return monitor.rcWork;
}

std::string Describe(const int r[4]) {
  return "(" + std::to_string(r[0]) + ", " + std::to_string(r[1]) + ", " +
         std::to_string(r[2]) + ", " + std::to_string(r[3]) + ")";
}

// Owners in the middle of the screen and past each corner: the box shows
// over the owner's centre, kept inside the work area of its monitor.
TEST_F(RealBoxTest, OverOwnerShowsCentredInsideTheWorkArea) {
  struct Case {
    const char* name;
    int left, top, width, height;
    bool centred;  // the owner's centre leaves room for the box
  };
  const Case cases[] = {
      {"middle", 300, 200, 640, 480, true},
      {"past the top left", -300, -200, 400, 300, false},
      {"past the bottom right", 1100, 900, 400, 300, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::ClearRecordedBoxes();
    testing_support::OwnerWindow owner(c.left, c.top, c.width, c.height);
    ASSERT_NE(owner.handle(), nullptr);
    testing_support::BoxWatcher watcher(kCaption);
    const int result = platform::ShowMessageBoxOverOwner(owner.handle(), "centred\nhere",
                                                         kCaption, platform::kMbIconWarning);
    EXPECT_EQ(result, IDOK);
    const host::RecordedBox recorded = OnlyBox();
    EXPECT_EQ(recorded.owner, owner.handle());
    EXPECT_EQ(recorded.text, "centred\nhere");
    EXPECT_EQ(recorded.flags, platform::kMbIconWarning);

    const std::vector<testing_support::ClosedBox> closed = watcher.Closed();
    ASSERT_EQ(closed.size(), 1u);
    const testing_support::ClosedBox& box = closed[0];
    EXPECT_EQ(WithoutCarriageReturns(box.text), "centred\nhere");
    const RECT work = WorkAreaOf(owner.handle());
    // Where the box goes is the rule's (unit-tested) answer for these
    // rectangles: the owner's centre where it leaves room.
    const ScreenPoint at = CenterBoxOnOwner(
        ScreenRect{box.owner[0], box.owner[1], box.owner[2], box.owner[3]},
        ScreenRect{box.box[0], box.box[1], box.box[2], box.box[3]},
        ScreenRect{work.left, work.top, work.right, work.bottom});
    EXPECT_EQ(box.box[0], at.x) << "box " << Describe(box.box) << ", owner " << Describe(box.owner);
    EXPECT_EQ(box.box[1], at.y) << "box " << Describe(box.box) << ", owner " << Describe(box.owner);
    if (c.centred) {
      EXPECT_LE(std::abs((box.box[0] + box.box[2]) - (box.owner[0] + box.owner[2])), 2);
      EXPECT_LE(std::abs((box.box[1] + box.box[3]) - (box.owner[1] + box.owner[3])), 2);
    }
    EXPECT_GE(box.box[0], work.left);
    EXPECT_GE(box.box[1], work.top);
    EXPECT_LE(box.box[2], work.right);
    EXPECT_LE(box.box[3], work.bottom);
  }
}

// A box without an owner (warnings, the fatal box) shows as the system
// places it and is recorded like any other.
TEST_F(RealBoxTest, WithoutOwnerShows) {
  testing_support::BoxWatcher watcher("Torvane WARNING:");
  EXPECT_EQ(platform::ShowMessageBox(nullptr, "no owner", "Torvane WARNING:",
                                     platform::kMbSetForeground | platform::kMbIconWarning),
            IDOK);
  const host::RecordedBox recorded = OnlyBox();
  EXPECT_EQ(recorded.owner, nullptr);
  EXPECT_EQ(recorded.caption, "Torvane WARNING:");
  const std::vector<testing_support::ClosedBox> closed = watcher.Closed();
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].text, "no owner");
  EXPECT_EQ(closed[0].owner[2], 0) << "the box has no owner";
}

// The hook lives only while the plug-in's box is up: a box of the same
// caption and owner that the host shows afterwards is neither moved nor
// recorded.
TEST_F(RealBoxTest, NoHookRemainsAfterTheBox) {
  testing_support::OwnerWindow owner(40, 40, 400, 300);
  ASSERT_NE(owner.handle(), nullptr);
  testing_support::BoxWatcher watcher(kCaption);
  EXPECT_EQ(platform::ShowMessageBoxOverOwner(owner.handle(), "first", kCaption, 0), IDOK);
  EXPECT_EQ(MessageBoxA(static_cast<HWND>(owner.handle()), "first", kCaption, 0), IDOK);
  OnlyBox();
  const std::vector<testing_support::ClosedBox> closed = watcher.Closed();
  ASSERT_EQ(closed.size(), 2u);
  const auto centre_x = [](const int r[4]) { return (r[0] + r[2]) / 2; };
  EXPECT_LE(std::abs(centre_x(closed[0].box) - centre_x(closed[0].owner)), 2)
      << "the plug-in's box " << Describe(closed[0].box);
  // Wine and Windows place a plain box in the middle of the monitor, far
  // from this owner's centre.
  EXPECT_GT(std::abs(centre_x(closed[1].box) - centre_x(closed[1].owner)), 50)
      << "the host's own box " << Describe(closed[1].box);
}

}  // namespace
