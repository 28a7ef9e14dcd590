/*
 * Gives tests throwaway directories, whole-file reads and copies, child processes whose output is
 * captured, and handling of message boxes. The platform is chosen at compile time, and each branch
 * defines the same set of functions. RunProcess collects a child's output in a file under Windows
 * and through a pipe elsewhere, then returns it with the exit code. BoxWatcher runs its own thread
 * under Windows, sharing one State with the object until the destructor has joined it; on POSIX
 * the watcher and the owner window are empty shells.
 */
#include "test_support.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace testing_support {

// create_directory returns true only when it made the directory itself, so a name already taken
// leads to another draw instead of sharing a directory that the destructor would later delete.
ScratchDir::ScratchDir() {
  std::random_device random;
  const fs::path base = fs::temp_directory_path();
  for (;;) {
    fs::path candidate =
        base / ("torvane-test-" + std::to_string(random() % 100000000u));
    std::error_code error;
    if (fs::create_directory(candidate, error)) {
      path_ = candidate.string() + static_cast<char>(fs::path::preferred_separator);
      return;
    }
  }
}

ScratchDir::~ScratchDir() {
  // The error_code overload reports a failed removal without throwing, which matters in a
  // destructor.
  std::error_code error;
  fs::remove_all(path_, error);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(path));
  // getline yields no extra entry for a final newline: "a\r\nb\n" gives "a" and "b", and an empty
  // file gives no lines.
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool CopyFileTo(const std::string& from, const std::string& to) {
  std::error_code error;
  return fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
}

#if defined(_WIN32)

namespace {
// Quotes one argument so that the usual Windows argv parsing restores it. Backslashes are literal
// there unless a quote follows them, so the loop holds back each run until it sees what comes
// next. An empty argument must become a quoted pair, or it would vanish from the command line.
std::string QuoteArgument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // The run before a quote is doubled, and one more backslash escapes the quote: one backslash
    // and a quote become three backslashes and a quote.
    if (c == '"') quoted.append(backslashes * 2 + 1, '\\');
    else quoted.append(backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  // The closing quote follows this last run, so it is doubled too; otherwise a trailing backslash
  // would escape that quote.
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}
}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::string& directory) {
  ProcessResult result;
  const std::string output_path = directory + "process-output.txt";
  // The TRUE makes the file handle inheritable; together with the TRUE passed to CreateProcessA it
  // lets the child write to it.
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE output = CreateFileA(output_path.c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (output == INVALID_HANDLE_VALUE) return result;
  std::string command;
  for (const std::string& arg : argv) {
    if (!command.empty()) command += ' ';
    command += QuoteArgument(arg);
  }
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = output;
  startup.hStdError = output;
  PROCESS_INFORMATION process = {};
  const BOOL started =
      CreateProcessA(argv[0].c_str(), &command[0], nullptr, nullptr, TRUE, 0,
                     nullptr, directory.c_str(), &startup, &process);
  CloseHandle(output);
  if (!started) return result;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  result.exit_code = static_cast<int>(code);
  result.output = ReadFile(output_path);
  DeleteFileA(output_path.c_str());
  return result;
}

int ExitCodeOf666() { return 666; }

// caption and any_process are set before the thread starts and only read afterwards, so they need
// no lock; closed is touched by both threads and does.
struct BoxWatcher::State {
  std::string caption;
  bool any_process = false;
  HANDLE thread = nullptr;
  std::atomic<bool> stop{false};
  CRITICAL_SECTION lock;
  std::vector<ClosedBox> closed;
};

namespace {
// The first top-level box with the watcher's caption that it may close.
HWND FindBox(const BoxWatcher::State& state) {
  for (HWND box = nullptr;
       (box = FindWindowExA(nullptr, box, "#32770", state.caption.c_str())) != nullptr;) {
    DWORD process = 0;
    GetWindowThreadProcessId(box, &process);
    if (state.any_process || process == GetCurrentProcessId()) return box;
  }
  return nullptr;
}

// Waits, while the watcher runs, for up to `seconds` until `done` holds.
template <typename Done>
void WaitUntil(const BoxWatcher::State& state, int seconds, Done done) {
  // Each poll sleeps 5 ms, so 200 of them make about a second. A stop request ends the wait early,
  // which keeps the watcher's destructor from hanging on it.
  for (int i = 0; i < seconds * 200 && !state.stop && !done(); ++i) Sleep(5);
}

DWORD WINAPI WatchBoxes(void* argument) {
  auto* state = static_cast<BoxWatcher::State*>(argument);
  while (!state->stop) {
    HWND box = FindBox(*state);
    if (box == nullptr) {
      Sleep(20);
      continue;
    }
    // Read it once it shows, after the plug-in's hook has placed it.
    WaitUntil(*state, 60, [box] { return !IsWindow(box) || IsWindowVisible(box); });
    ClosedBox found;
    found.caption = state->caption;
    char text[4096] = {};
    GetDlgItemTextA(box, 0xFFFF, text, sizeof(text));  // the box's message
    found.text = text;
    RECT r = {};
    GetWindowRect(box, &r);
    found.box[0] = r.left, found.box[1] = r.top, found.box[2] = r.right, found.box[3] = r.bottom;
    if (HWND owner = GetWindow(box, GW_OWNER)) {
      GetWindowRect(owner, &r);
      found.owner[0] = r.left, found.owner[1] = r.top;
      found.owner[2] = r.right, found.owner[3] = r.bottom;
    }
    // Recorded before OK is posted, so code that resumes once its box closes already finds the
    // entry in Closed().
    EnterCriticalSection(&state->lock);
    state->closed.push_back(found);
    LeaveCriticalSection(&state->lock);
    // Until it is gone: a box still up is never found and recorded again.
    while (!state->stop && IsWindow(box)) {
      PostMessageA(box, WM_COMMAND, IDOK, 0);
      WaitUntil(*state, 5, [box] { return !IsWindow(box); });
    }
  }
  return 0;
}
}  // namespace

BoxWatcher::BoxWatcher(const std::string& caption, Scope scope) : state_(new State) {
  state_->caption = caption;
  state_->any_process = scope == kAnyProcess;
  InitializeCriticalSection(&state_->lock);
  // Started last, because the thread reads the caption and scope and uses the lock at once.
  state_->thread = CreateThread(nullptr, 0, WatchBoxes, state_, 0, nullptr);
}

BoxWatcher::~BoxWatcher() {
  state_->stop = true;
  // The thread must have ended before its lock and state are destroyed.
  WaitForSingleObject(state_->thread, INFINITE);
  CloseHandle(state_->thread);
  DeleteCriticalSection(&state_->lock);
  delete state_;
}

OwnerWindow::OwnerWindow(int left, int top, int width, int height) {
  HWND window = CreateWindowExA(0, "STATIC", "Torvane test host", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                left, top, width, height, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
  if (window != nullptr) {
    SetForegroundWindow(window);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
  handle_ = window;
}

OwnerWindow::~OwnerWindow() {
  // Windows lets only the thread that created a window destroy it, so the object must be destroyed
  // on the thread that made it.
  if (handle_ != nullptr) DestroyWindow(static_cast<HWND>(handle_));
}

std::vector<ClosedBox> BoxWatcher::Closed() {
  EnterCriticalSection(&state_->lock);
  std::vector<ClosedBox> copy = state_->closed;
  LeaveCriticalSection(&state_->lock);
  return copy;
}

#else

#if defined(TORVANE_TEST_EMULATOR)
// True when `path` names a 32-bit ELF file.
static bool IsElf32(const std::string& path) {
  char head[5] = {};
  std::ifstream file(path, std::ios::binary);
  // The literal is split because E is a hex digit and would otherwise join the \x7f escape. A file
  // shorter than five bytes fails the read and counts as no match.
  return file.read(head, sizeof(head)) && std::memcmp(head, "\x7f" "ELF\x01", 5) == 0;
}
#endif

ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::string& directory) {
  ProcessResult result;
  // This build's programs run only under its emulator: it goes in front of
  // the first one (also behind a launcher such as env).
  size_t emulated = argv.size();
#if defined(TORVANE_TEST_EMULATOR)
  static const char kEmulator[] = TORVANE_TEST_EMULATOR;
  for (size_t i = 0; i < argv.size() && emulated == argv.size(); ++i) {
    if (IsElf32(argv[i])) emulated = i;
  }
#else
  static const char kEmulator[] = "";
#endif
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return result;
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipe_ends[1], 1);
    dup2(pipe_ends[1], 2);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    if (chdir(directory.c_str()) != 0) _exit(127);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    if (emulated < argv.size()) {
      // For env, A=1, prog with prog at index 2, the child runs env, A=1, emulator, prog. At index
      // 0 the emulator itself becomes the program execv starts.
      args.insert(args.begin() + static_cast<std::ptrdiff_t>(emulated),
                  const_cast<char*>(kEmulator));
    }
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when execv fails; _exit skips the exit handlers and buffered output copied from
    // the parent.
    _exit(127);
  }
  // While the parent held its own write end, the read loop would never see end of file.
  close(pipe_ends[1]);
  char chunk[4096];
  // Drained before waitpid, since a child that fills the pipe blocks until someone reads.
  for (ssize_t n; (n = read(pipe_ends[0], chunk, sizeof(chunk))) > 0;) {
    result.output.append(chunk, static_cast<size_t>(n));
  }
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // A child killed by a signal has no exit code, so the result keeps -1.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

// POSIX keeps the low 8 bits: 666 - 512 = 154.
int ExitCodeOf666() { return 666 & 0xFF; }

OwnerWindow::OwnerWindow(int, int, int, int) {}
OwnerWindow::~OwnerWindow() = default;

struct BoxWatcher::State {};
BoxWatcher::BoxWatcher(const std::string&, Scope) : state_(nullptr) {}
BoxWatcher::~BoxWatcher() = default;
std::vector<ClosedBox> BoxWatcher::Closed() { return {}; }

#endif

}  // namespace testing_support
