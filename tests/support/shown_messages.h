// The messages the plug-in showed during a test, as its platform layer
// reported them to the stand-in host, which answers each box with OK
// without a window. Under Windows a window of the test's own stands in for
// WaveLab's main window, the foreground window that boxes are given as
// their owner.
#pragma once

#include <gtest/gtest.h>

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
  ShownMessages() : owner_(300, 200, 640, 480) { host::ClearRecordedBoxes(); }

  // The texts shown so far, in order; each box must have been closed with OK.
  std::vector<std::string> Texts() {
    const std::vector<host::RecordedBox> boxes = host::RecordedBoxes();
    ExpectBoxesShownAndClosed(boxes);
    std::vector<std::string> texts;
    for (const auto& box : boxes) {
      EXPECT_EQ(box.caption, "Torvane5:");
      texts.push_back(box.text);
    }
    return texts;
  }

 private:
  testing_support::OwnerWindow owner_;
};
