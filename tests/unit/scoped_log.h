// A log in a scratch directory for the length of a test.
#pragma once

#include <string>
#include <vector>

#include "diag/log_file.h"
#include "test_support.h"

class ScopedLog {
 public:
  ScopedLog() : path_(dir_.File("Torvane.log")) {
    CreateLog(path_.c_str(), "banner");
  }
  ~ScopedLog() {
    CloseLog();
  }

  // The lines written after the seven header lines (a one-line banner).
  std::vector<std::string> Lines() const {
    if (g_log != nullptr) g_log->Flush();
    std::vector<std::string> lines = testing_support::ReadLines(path_);
    if (lines.size() < 7) return {};
    return std::vector<std::string>(lines.begin() + 7, lines.end());
  }

 private:
  testing_support::ScratchDir dir_;
  std::string path_;
};
