#include "import/decode_workers.h"

#include <gtest/gtest.h>

namespace {

TEST(DecodeWorkers, LongWholeDecodesOnSeveralProcessorsGetWorkers) {
  struct Case {
    int processors;
    uint32_t frames, rate;
    bool reduced;
    int expected;
  };
  const Case cases[] = {
      {2, 96000 * 60, 96000, false, 1},
      {8, 44100 * 10, 44100, false, 7},
      // Capped at what libwavpack allows.
      {16, 44100 * 10, 44100, false, 15},
      {64, 44100 * 10, 44100, false, 15},
      // One processor, or none reported.
      {1, 96000 * 60, 96000, false, 0},
      {0, 96000 * 60, 96000, false, 0},
      // Only the first stream decoded: libwavpack would start none.
      {2, 44100 * 120, 44100, true, 0},
      {8, 44100 * 120, 44100, true, 0},
      // Shorter than the threshold, and exactly at it.
      {2, 96000 * kMinThreadedSeconds - 1, 96000, false, 0},
      {2, 96000 * kMinThreadedSeconds, 96000, false, 1},
      // A length libwavpack does not know is all ones: long.
      {2, UINT32_MAX, 96000, false, 1},
      // Rates whose threshold passes 32 bits.
      {2, UINT32_MAX - 1, UINT32_MAX, false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeWorkers(c.processors, c.frames, c.rate, c.reduced), c.expected)
        << c.processors << " processors, " << c.frames << " frames at " << c.rate << " Hz"
        << (c.reduced ? ", reduced" : "");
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

TEST(DecodeWorkers, ReadAheadHoldsASecondPerThreadWithinBounds) {
  EXPECT_EQ(DecodeAheadFrames(1, 96000), 2u * 96000);
  EXPECT_EQ(DecodeAheadFrames(3, 44100), 4u * 44100);
  EXPECT_EQ(DecodeAheadFrames(1, 1), 2u * 4096);
  EXPECT_EQ(DecodeAheadFrames(15, UINT32_MAX), 16u * 262144);
}

}  // namespace
