// POSIX backend of the platform layer: the least that behaves as the
// plug-in expects of Windows. Message boxes go to stderr.
#include "platform/platform.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>

namespace platform {

const char kPathSeparator = '/';

std::string HostExecutablePath() {
  char path[260] = {};
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return std::string();
  return std::string(path, static_cast<size_t>(n));
}

namespace {
pthread_mutex_t* Mutex(unsigned char* storage) {
  return reinterpret_cast<pthread_mutex_t*>(storage);
}
}  // namespace

static_assert(sizeof(pthread_mutex_t) <= 64, "lock storage too small");

RecursiveLock::RecursiveLock() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  new (storage_) pthread_mutex_t;
  pthread_mutex_init(Mutex(storage_), &attr);
  pthread_mutexattr_destroy(&attr);
}

RecursiveLock::~RecursiveLock() { pthread_mutex_destroy(Mutex(storage_)); }
void RecursiveLock::Lock() { pthread_mutex_lock(Mutex(storage_)); }
void RecursiveLock::Unlock() { pthread_mutex_unlock(Mutex(storage_)); }

int ShowMessageBox(void* /*owner*/, const char* text, const char* caption,
                   unsigned /*flags*/) {
  std::fprintf(stderr, "%s\n%s\n", caption ? caption : "", text ? text : "");
  std::fflush(stderr);
  return 1;  // IDOK
}

void ExitProcessNormally(int code) { std::exit(code); }

LocalTime CurrentLocalTime() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                   parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

}  // namespace platform
