#include "import/decode_workers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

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

TEST(DecodeWorkers, LongWholeDecodesOnSeveralProcessorsGetWorkers) {
  struct Case {
    int processors;
    uint32_t frames, rate;
    bool reduced;
    DecodePlan expected;
  };
  const DecodePlan none;
  const Case cases[] = {
      // From 2 s: a worker fewer than the processors, a second per thread.
      {2, 44100 * 10, 44100, false, {1, 2 * 44100, false}},
      {8, 44100 * 10, 44100, false, {7, 8 * 44100, false}},
      // Capped at what libwavpack allows.
      {16, 44100 * 10, 44100, false, {15, 16 * 44100, false}},
      {64, 44100 * 10, 44100, false, {15, 16 * 44100, false}},
      // From 20 s the fills are made on a thread, with at least four workers
      // (below that libwavpack unpacks on the calling thread whenever no
      // worker is idle) and a second per processor and one more.
      {2, 96000 * 60, 96000, false, {4, 3 * 96000, true}},
      {4, 96000 * 60, 96000, false, {4, 5 * 96000, true}},
      {6, 96000 * 60, 96000, false, {5, 7 * 96000, true}},
      {64, 44100 * 60, 44100, false, {15, 16 * 44100, true}},
      {2, 44100 * kFillAheadSeconds - 1, 44100, false, {1, 2 * 44100, false}},
      {2, 44100 * kFillAheadSeconds, 44100, false, {4, 3 * 44100, true}},
      // One processor, or none reported.
      {1, 96000 * 60, 96000, false, none},
      {0, 96000 * 60, 96000, false, none},
      // Only the first stream decoded: libwavpack would start none.
      {2, 44100 * 120, 44100, true, none},
      {8, 44100 * 120, 44100, true, none},
      // Shorter than the threshold, and exactly at it.
      {2, 96000 * kMinThreadedSeconds - 1, 96000, false, none},
      {2, 96000 * kMinThreadedSeconds, 96000, false, {1, 2 * 96000, false}},
      // A length libwavpack does not know is all ones: long.
      {2, UINT32_MAX, 96000, false, {4, 3 * 96000, true}},
      // Rates whose threshold passes 32 bits.
      {2, UINT32_MAX - 1, UINT32_MAX, false, none},
      // Odd rates read ahead within bounds.
      {2, 1 * 60, 1, false, {4, 3 * 4096, true}},
      {2, 1000000 * 10, 1000000, false, {1, 2 * 262144, false}},
  };
  for (const Case& c : cases) {
    const DecodePlan plan = PlanDecode(c.processors, c.frames, c.rate, c.reduced);
    const std::string name = std::to_string(c.processors) + " processors, " +
                             std::to_string(c.frames) + " frames at " + std::to_string(c.rate) +
                             " Hz" + (c.reduced ? ", reduced" : "");
    EXPECT_EQ(plan.workers, c.expected.workers) << name;
    EXPECT_EQ(plan.ahead_frames, c.expected.ahead_frames) << name;
    EXPECT_EQ(plan.fill_on_thread, c.expected.fill_on_thread) << name;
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
