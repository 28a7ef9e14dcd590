#include "import/decode_workers.h"

#include <gtest/gtest.h>
#include <wavpack/wavpack.h>

namespace {

TEST(DecodeWorkers, OnlyHeavyModesOfLongFilesOnSeveralProcessorsGetWorkers) {
  struct Case {
    int processors, mode;
    uint32_t frames, rate;
    int expected;
  };
  const int kHigh = MODE_LOSSLESS | MODE_HIGH;
  const int kVeryHigh = MODE_LOSSLESS | MODE_HIGH | MODE_VERY_HIGH;
  const Case cases[] = {
      {2, kHigh, 96000 * 60, 96000, 1},
      {2, kVeryHigh | MODE_EXTRA, 96000 * 60, 96000, 1},
      {8, kHigh, 44100 * 10, 44100, 7},
      // Capped at what libwavpack allows.
      {16, kHigh, 44100 * 10, 44100, 15},
      {64, kVeryHigh, 44100 * 10, 44100, 15},
      // One processor, or none reported.
      {1, kHigh, 96000 * 60, 96000, 0},
      {0, kHigh, 96000 * 60, 96000, 0},
      // Light modes.
      {2, MODE_LOSSLESS, 44100 * 120, 44100, 0},
      {2, MODE_LOSSLESS | MODE_FAST, 44100 * 120, 44100, 0},
      {2, MODE_LOSSLESS | MODE_EXTRA, 44100 * 120, 44100, 0},
      // Shorter than the threshold, and exactly at it.
      {2, kHigh, 96000 * kMinThreadedSeconds - 1, 96000, 0},
      {2, kHigh, 96000 * kMinThreadedSeconds, 96000, 1},
      // A length libwavpack does not know is all ones: long.
      {2, kHigh, UINT32_MAX, 96000, 1},
      // Rates whose threshold passes 32 bits.
      {2, kHigh, UINT32_MAX - 1, UINT32_MAX, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeWorkers(c.processors, c.mode, c.frames, c.rate), c.expected)
        << c.processors << " processors, mode " << std::hex << c.mode << std::dec << ", "
        << c.frames << " frames at " << c.rate << " Hz";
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
