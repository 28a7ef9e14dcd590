// Restricts the test process to one processor for a scope, as a machine
// with one processor runs the plug-in.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sched.h>
#endif

namespace testing_support {

// Restricts this process to its lowest allowed processor for the scope.
class OneProcessor {
 public:
  OneProcessor() {
#if defined(_WIN32)
    DWORD_PTR system = 0;
    ok_ = GetProcessAffinityMask(GetCurrentProcess(), &saved_, &system) &&
          SetProcessAffinityMask(GetCurrentProcess(), saved_ & (~saved_ + 1));
    lowest_ = static_cast<uint64_t>(saved_ & (~saved_ + 1));
#else
    ok_ = sched_getaffinity(0, sizeof(saved_), &saved_) == 0;
    for (int cpu = 0; ok_ && cpu < 64; ++cpu) {
      if (!CPU_ISSET(cpu, &saved_)) continue;
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      ok_ = sched_setaffinity(0, sizeof(one), &one) == 0;
      lowest_ = uint64_t{1} << cpu;
      break;
    }
#endif
  }
  ~OneProcessor() {
#if defined(_WIN32)
    if (ok_) SetProcessAffinityMask(GetCurrentProcess(), saved_);
#else
    if (ok_) sched_setaffinity(0, sizeof(saved_), &saved_);
#endif
  }
  bool ok() const { return ok_ && lowest_ != 0; }
  uint64_t mask() const { return lowest_; }

 private:
  bool ok_ = false;
  uint64_t lowest_ = 0;
#if defined(_WIN32)
  DWORD_PTR saved_ = 0;
#else
  cpu_set_t saved_;
#endif
};

}  // namespace testing_support
