// The plug-in's one view of the operating system. Everything here has a
// Win32 backend (win32/) and a POSIX backend (posix/); no other source file
// includes <windows.h> or POSIX headers.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Separator between directory and file name in the paths the system hands out.
extern const char kPathSeparator;

// Full path of the host process's executable, at most 259 characters
// (longer paths are cut); empty when the system cannot tell.
std::string HostExecutablePath();

// A recursive lock: the thread that holds it may take it again, and must
// release it as often as it took it. Neither copyable nor movable.
class RecursiveLock {
 public:
  RecursiveLock();
  ~RecursiveLock();
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;

  void Lock();
  void Unlock();

 private:
  alignas(8) unsigned char storage_[64];
};

// Holds a RecursiveLock for the lifetime of the guard.
class LockGuard {
 public:
  explicit LockGuard(RecursiveLock& lock) : lock_(lock) { lock_.Lock(); }
  ~LockGuard() { lock_.Unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  RecursiveLock& lock_;
};

// Message box types, with the values of the Win32 MB_ constants.
enum MessageBoxFlags : unsigned {
  kMbIconError = 0x00000010,
  kMbIconWarning = 0x00000030,
  kMbSetForeground = 0x00010000,
  kMbTopmost = 0x00040000,
};

// Shows a modal box with an OK button and returns when it is closed.
// `owner` is a window handle or null. Returns the system's result (IDOK).
// The POSIX backend, which has no windows, writes the caption and the text
// to stderr instead and returns IDOK (1).
int ShowMessageBox(void* owner, const char* text, const char* caption,
                   unsigned flags);

// Ends the process through the runtime's normal exit: exit handlers run
// and open streams are flushed.
[[noreturn]] void ExitProcessNormally(int code);

struct LocalTime {
  int year;    // e.g. 2006
  int month;   // 1 to 12
  int day;     // 1 to 31
  int hour;    // 0 to 23
  int minute;  // 0 to 59
  int second;  // 0 to 59
};

// The current local wall-clock time.
LocalTime CurrentLocalTime();

}  // namespace platform
