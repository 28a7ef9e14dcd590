// The messages the plug-in showed during a test: recorded by the stand-in
// host on POSIX, closed by a watcher under Windows, where a window of the
// test's own stands in for WaveLab's main window.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host.h"
#include "test_support.h"

class ShownMessages {
 public:
  ShownMessages() : owner_(300, 200, 640, 480), watcher_("Torvane5:") {
    host::ClearRecordedBoxes();
  }

  // The texts shown so far, in order. Under Windows each box must have been
  // centred on its owner.
  std::vector<std::string> Texts() {
    std::vector<std::string> texts;
#if defined(_WIN32)
    for (const auto& box : watcher_.Closed()) {
      std::string text = box.text;
      for (size_t at; (at = text.find('\r')) != std::string::npos;) text.erase(at, 1);
      texts.push_back(text);
      EXPECT_NE(box.owner[2], 0) << "the box has an owner: " << text;
      EXPECT_LE(std::abs((box.box[0] + box.box[2]) - (box.owner[0] + box.owner[2])), 2)
          << text;
      EXPECT_LE(std::abs((box.box[1] + box.box[3]) - (box.owner[1] + box.owner[3])), 2)
          << text;
    }
#else
    for (const auto& box : host::RecordedBoxes()) {
      EXPECT_EQ(box.caption, "Torvane5:");
      texts.push_back(box.text);
    }
#endif
    return texts;
  }

 private:
  testing_support::OwnerWindow owner_;
  testing_support::BoxWatcher watcher_;
};
