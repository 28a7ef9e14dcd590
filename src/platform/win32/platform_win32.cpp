// Win32 backend of the platform layer: the real calls.
#include "platform/platform.h"

#include <windows.h>

#include <cstdlib>
#include <new>

namespace platform {

const char kPathSeparator = '\\';

std::string HostExecutablePath() {
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof(path));
  if (n == 0) return std::string();
  return std::string(path, n < sizeof(path) ? n : sizeof(path) - 1);
}

namespace {
CRITICAL_SECTION* Section(unsigned char* storage) {
  return reinterpret_cast<CRITICAL_SECTION*>(storage);
}
}  // namespace

static_assert(sizeof(CRITICAL_SECTION) <= 64, "lock storage too small");

RecursiveLock::RecursiveLock() {
  new (storage_) CRITICAL_SECTION;
  InitializeCriticalSection(Section(storage_));
}

RecursiveLock::~RecursiveLock() { DeleteCriticalSection(Section(storage_)); }
void RecursiveLock::Lock() { EnterCriticalSection(Section(storage_)); }
void RecursiveLock::Unlock() { LeaveCriticalSection(Section(storage_)); }

int ShowMessageBox(void* owner, const char* text, const char* caption,
                   unsigned flags) {
  return MessageBoxA(static_cast<HWND>(owner), text, caption, flags);
}

void ExitProcessNormally(int code) { std::exit(code); }

LocalTime CurrentLocalTime() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return LocalTime{now.wYear, now.wMonth,  now.wDay,
                   now.wHour, now.wMinute, now.wSecond};
}

}  // namespace platform
