#include "import/decode_workers.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/platform.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sched.h>
#endif

namespace {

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

TEST(DecodeWorkers, TheActiveMaskIsTheProcesssAffinity) {
  OneProcessor one;
  if (!one.ok()) GTEST_SKIP() << "the affinity cannot be set here";
  int32_t count = 0;
  uint64_t mask = 0;
  platform::ProcessorCounts(&count, &mask);
  EXPECT_EQ(mask, one.mask());
  EXPECT_EQ(UsableProcessors(count, mask), 1);
}

TEST(DecodeThreads, LongFilesOnSeveralProcessorsGetAThreadEach) {
  struct Case {
    int processors;
    uint32_t frames, rate;
    int expected;
  };
  const Case cases[] = {
      {2, 96000 * 60, 96000, 2},
      {8, 44100 * 10, 44100, 8},
      // Capped.
      {16, 44100 * 10, 44100, kMaxDecodeThreads},
      {64, 44100 * 10, 44100, kMaxDecodeThreads},
      // One processor, or none reported: the host's thread decodes.
      {1, 96000 * 60, 96000, 0},
      {0, 96000 * 60, 96000, 0},
      // Shorter than the threshold, and exactly at it.
      {2, 96000 * kMinThreadedSeconds - 1, 96000, 0},
      {2, 96000 * kMinThreadedSeconds, 96000, 2},
      // A length libwavpack does not know is all ones: long.
      {2, UINT32_MAX, 96000, 2},
      // Rates whose threshold passes 32 bits.
      {2, UINT32_MAX - 1, UINT32_MAX, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeThreads(c.processors, c.frames, c.rate), c.expected)
        << c.processors << " processors, " << c.frames << " frames at " << c.rate << " Hz";
  }
}

TEST(DecodeWorkers, UsableProcessorsCountTheAffinityMask) {
  EXPECT_EQ(UsableProcessors(8, 0x1), 1);
  EXPECT_EQ(UsableProcessors(8, 0x5), 2);
  EXPECT_EQ(UsableProcessors(2, ~uint64_t{0}), 64);
  // No mask: the system's count, at least one.
  EXPECT_EQ(UsableProcessors(4, 0), 4);
  EXPECT_EQ(UsableProcessors(0, 0), 1);
  EXPECT_EQ(UsableProcessors(-1, 0), 1);
}

}  // namespace
