// The messages the plug-in showed during a test, as its platform layer
// reported them to the stand-in host. Under Windows a window of the test's
// own stands in for WaveLab's main window, and a watcher closes each box
// and checks where it showed.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host.h"
#include "test_support.h"

// The text as the box shows it, line breaks as "\n".
inline std::string WithoutCarriageReturns(std::string text) {
  for (size_t at; (at = text.find('\r')) != std::string::npos;) text.erase(at, 1);
  return text;
}

// Expects that every box the host recorded showed and was closed with OK;
// says what MessageBoxA returned and GetLastError() for one that was not.
inline void ExpectBoxesShownAndClosed(const std::vector<host::RecordedBox>& boxes) {
  for (const auto& box : boxes) {
    EXPECT_TRUE(box.shown && box.returned && box.result == 1)
        << "the box " << box.caption << " \"" << box.text << "\": "
        << (box.shown ? "shown" : "never shown") << ", MessageBoxA "
        << (box.returned ? "returned " + std::to_string(box.result) +
                               ", GetLastError() " + std::to_string(box.error)
                         : std::string("has not returned"));
  }
}

class ShownMessages {
 public:
  ShownMessages() : owner_(300, 200, 640, 480), watcher_("Torvane5:") {
    host::ClearRecordedBoxes();
  }

  // The texts shown so far, in order. Under Windows each box must have been
  // closed by the watcher, showing that text, centred on its owner.
  std::vector<std::string> Texts() {
    const std::vector<host::RecordedBox> boxes = host::RecordedBoxes();
    ExpectBoxesShownAndClosed(boxes);
    std::vector<std::string> texts;
    for (const auto& box : boxes) {
      EXPECT_EQ(box.caption, "Torvane5:");
      texts.push_back(box.text);
    }
#if defined(_WIN32)
    const std::vector<testing_support::ClosedBox> closed = watcher_.Closed();
    EXPECT_EQ(closed.size(), boxes.size()) << "boxes closed by the watcher";
    for (size_t i = 0; i < closed.size(); ++i) {
      const auto& box = closed[i];
      const std::string text = WithoutCarriageReturns(box.text);
      if (i < texts.size()) {
        EXPECT_EQ(text, texts[i]) << "the text the box showed";
      }
      EXPECT_NE(box.owner[2], 0) << "the box has an owner: " << text;
      EXPECT_LE(std::abs((box.box[0] + box.box[2]) - (box.owner[0] + box.owner[2])), 2)
          << text;
      EXPECT_LE(std::abs((box.box[1] + box.box[3]) - (box.owner[1] + box.owner[3])), 2)
          << text;
    }
#endif
    return texts;
  }

 private:
  testing_support::OwnerWindow owner_;
  testing_support::BoxWatcher watcher_;
};
