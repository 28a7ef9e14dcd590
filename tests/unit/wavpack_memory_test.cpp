#include "util/wavpack_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "plugin/process_params.h"

namespace {

constexpr size_t kLarge = 370 * 1024;  // a block buffer of 96 kHz stereo

TEST(WavpackMemory, LargeBlocksAreKeptOnlyWhileASessionIsOpen) {
  void* outside = torvane_wavpack_malloc(kLarge);
  ASSERT_NE(outside, nullptr);
  torvane_wavpack_free(outside);
  EXPECT_EQ(CurrentWavpackMemory().kept_blocks, 0u);
  {
    WavpackMemorySession session;
    void* block = torvane_wavpack_malloc(kLarge);
    std::memset(block, 0x5A, kLarge);
    torvane_wavpack_free(block);
    EXPECT_EQ(CurrentWavpackMemory().kept_blocks, 1u);
    const uint64_t reuses = CurrentWavpackMemory().reuses;
    // The next block of the same size, or a little smaller, is the kept one.
    void* again = torvane_wavpack_malloc(kLarge - 1000);
    EXPECT_EQ(again, block);
    EXPECT_EQ(CurrentWavpackMemory().reuses, reuses + 1);
    EXPECT_EQ(CurrentWavpackMemory().kept_blocks, 0u);
    torvane_wavpack_free(again);
    // Small blocks go back to the heap.
    torvane_wavpack_free(torvane_wavpack_malloc(kKeptBlockMinimum - 1));
    EXPECT_EQ(CurrentWavpackMemory().kept_blocks, 1u);
  }
  // The last session releases what was kept.
  EXPECT_EQ(CurrentWavpackMemory().kept_blocks, 0u);
  EXPECT_EQ(CurrentWavpackMemory().kept_bytes, 0u);
}

// Frees `count` large blocks, allocated together, while the sessions open
// stay as they are.
void FreeLargeBlocks(size_t count) {
  std::vector<void*> blocks;
  for (size_t i = 0; i < count; ++i) blocks.push_back(torvane_wavpack_malloc(kLarge));
  for (void* block : blocks) torvane_wavpack_free(block);
}

TEST(WavpackMemory, ReuseFitsAndTheKeptBlocksAreBounded) {
  WavpackMemorySession outer;
  {
    // Two sessions of one context each.
    WavpackMemorySession inner;
    FreeLargeBlocks(2 * kKeptBlocksPerContext + 3);
    EXPECT_EQ(CurrentWavpackMemory().kept_blocks, 2 * kKeptBlocksPerContext);
    EXPECT_EQ(CurrentWavpackMemory().kept_bytes, 2 * kKeptBlocksPerContext * kLarge);
    const uint64_t reuses = CurrentWavpackMemory().reuses;
    // Larger than any kept block, or under half of them: a new block.
    void* larger = torvane_wavpack_malloc(kLarge + 1);
    void* smaller = torvane_wavpack_malloc(kLarge / 2 - 1);
    EXPECT_EQ(CurrentWavpackMemory().reuses, reuses);
    torvane_wavpack_free(larger);
    torvane_wavpack_free(smaller);
    EXPECT_EQ(CurrentWavpackMemory().kept_blocks, 2 * kKeptBlocksPerContext);
  }
  // Another session is still open: its share of the blocks stays kept.
  EXPECT_EQ(CurrentWavpackMemory().kept_blocks, kKeptBlocksPerContext);
  // The smallest fitting block is taken: exactly half of it still fits.
  void* half = torvane_wavpack_malloc(kLarge / 2);
  EXPECT_EQ(CurrentWavpackMemory().kept_blocks, kKeptBlocksPerContext - 1);
  torvane_wavpack_free(half);
}

TEST(WavpackMemory, TheBoundFollowsTheContextsAtWork) {
  WavpackMemorySession session;
  // contexts at work -> blocks kept of as many freed
  const struct {
    int contexts;
    size_t kept;
  } cases[] = {
      {3, 3 * kKeptBlocksPerContext},
      {0, kKeptBlocksPerContext},  // at least one
      {1000, kKeptBlocksMaximum},
      {2, 2 * kKeptBlocksPerContext},  // fewer: the ones beyond go back
  };
  for (const auto& c : cases) {
    session.SetContexts(c.contexts);
    FreeLargeBlocks(kKeptBlocksMaximum + 1);
    EXPECT_EQ(CurrentWavpackMemory().kept_blocks, c.kept) << c.contexts << " contexts";
  }
  session.SetContexts(1);
  EXPECT_EQ(CurrentWavpackMemory().kept_blocks, kKeptBlocksPerContext);
}

TEST(WavpackMemory, CallocReallocAndStrdupKeepTheirContracts) {
  WavpackMemorySession session;
  // A kept block is handed out dirty; calloc clears it.
  auto* dirty = static_cast<unsigned char*>(torvane_wavpack_malloc(kLarge));
  std::memset(dirty, 0xFF, kLarge);
  torvane_wavpack_free(dirty);
  auto* zeroed = static_cast<unsigned char*>(torvane_wavpack_calloc(kLarge / 4, 4));
  ASSERT_EQ(zeroed, dirty);
  EXPECT_EQ(std::count(zeroed, zeroed + kLarge, 0), static_cast<std::ptrdiff_t>(kLarge));
  torvane_wavpack_free(zeroed);
  EXPECT_EQ(torvane_wavpack_calloc(SIZE_MAX / 2, 3), nullptr);
  EXPECT_EQ(torvane_wavpack_malloc(SIZE_MAX - 8), nullptr);

  // realloc keeps the contents when it grows and the block when it shrinks.
  auto* text = static_cast<char*>(torvane_wavpack_realloc(nullptr, 6));
  ASSERT_NE(text, nullptr);
  std::memcpy(text, "hello", 6);
  text = static_cast<char*>(torvane_wavpack_realloc(text, kLarge));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "hello");
  EXPECT_EQ(torvane_wavpack_realloc(text, 10), text);
  EXPECT_STREQ(text, "hello");
  torvane_wavpack_free(text);

  char* copy = torvane_wavpack_strdup("FL FR FC");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "FL FR FC");
  torvane_wavpack_free(copy);
  torvane_wavpack_free(nullptr);
}

TEST(WavpackMemory, ASessionRecordKeepsBlocksForItsLifetime) {
  {
    process_params params;
    InitProcessParams(params);
    torvane_wavpack_free(torvane_wavpack_malloc(kLarge));
    EXPECT_EQ(CurrentWavpackMemory().kept_blocks, 1u);
  }
  EXPECT_EQ(CurrentWavpackMemory().kept_blocks, 0u);
}

}  // namespace
