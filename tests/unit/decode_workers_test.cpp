#include "import/decode_workers.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/platform.h"

#include "one_processor.h"

namespace {

using testing_support::OneProcessor;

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
  // The mask outranks the count: 64 set bits give 64 although the count says 2.
  EXPECT_EQ(UsableProcessors(2, ~uint64_t{0}), 64);
  // No mask: the system's count, at least one.
  EXPECT_EQ(UsableProcessors(4, 0), 4);
  EXPECT_EQ(UsableProcessors(0, 0), 1);
  EXPECT_EQ(UsableProcessors(-1, 0), 1);
}

}  // namespace
