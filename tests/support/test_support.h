// Helpers shared by the tests: scratch directories, files, child processes
// and, on Windows, a watcher that closes the plug-in's message boxes.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The directory, with a trailing separator.
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

// The whole file, bytes unchanged; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// The file's lines, split at "\n" with a trailing "\r" removed from each.
std::vector<std::string> ReadLines(const std::string& path);
bool CopyFileTo(const std::string& from, const std::string& to);

struct ProcessResult {
  int exit_code = -1;   // the process's exit code (low 8 bits on POSIX)
  std::string output;   // stdout and stderr together
};

// Runs `argv` (argv[0] a path) in `directory` and waits for it; a build
// with an emulator (native32) runs the first of its own programs in `argv`
// under that emulator.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::string& directory);

// The exit code a process that called exit(666) reports here.
int ExitCodeOf666();

// A visible top-level window at the given screen rectangle, brought to the
// foreground, standing in for the host's main window. Nothing on POSIX.
class OwnerWindow {
 public:
  OwnerWindow(int left, int top, int width, int height);
  ~OwnerWindow();
  OwnerWindow(const OwnerWindow&) = delete;
  OwnerWindow& operator=(const OwnerWindow&) = delete;
  void* handle() const { return handle_; }

 private:
  void* handle_ = nullptr;
};

// A message box the watcher found and closed.
struct ClosedBox {
  std::string caption;
  std::string text;
  // Screen rectangles (left, top, right, bottom) of the box once visible and
  // of its owner window; all zero when it has no owner.
  int box[4] = {};
  int owner[4] = {};
};

// While it lives, closes every message box (dialog class "#32770") with
// `caption` that this process shows, or with kAnyProcess that any process
// shows, recording its text and place. Does nothing on POSIX, where boxes
// are written to stderr.
class BoxWatcher {
 public:
  enum Scope { kThisProcess, kAnyProcess };
  explicit BoxWatcher(const std::string& caption, Scope scope = kThisProcess);
  ~BoxWatcher();
  BoxWatcher(const BoxWatcher&) = delete;
  BoxWatcher& operator=(const BoxWatcher&) = delete;

  // Boxes closed so far.
  std::vector<ClosedBox> Closed();

  struct State;

 private:
  [[maybe_unused]] State* state_;  // unused on POSIX
};

}  // namespace testing_support
