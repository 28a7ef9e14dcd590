// The stand-in host's ledger of lent blocks, which every leak check relies
// on.
#include <gtest/gtest.h>

#include <cstdlib>

#include "host.h"

namespace {

TEST(HostMemory, ReleasesOfBlocksNotLentAreCaughtAndNotFreed) {
  const host::MemoryStats before = host::HostMemoryStats();
  void* own = std::malloc(8);  // taken first, so no address is reused
  void* block = host::HostAllocate(16, 1);
  ASSERT_NE(block, nullptr);
  host::HostRelease(block);
  host::HostRelease(block);  // twice
  int on_the_stack = 0;
  host::HostRelease(&on_the_stack);  // never lent
  host::HostRelease(own);  // never lent either; still ours to free
  std::free(own);
  const host::MemoryStats after = host::HostMemoryStats();
  EXPECT_EQ(after.releases - before.releases, 1u);
  EXPECT_EQ(after.double_releases - before.double_releases, 1u);
  EXPECT_EQ(after.foreign_releases - before.foreign_releases, 2u);
  EXPECT_EQ(after.bad_releases - before.bad_releases, 3u);
  EXPECT_EQ(after.live_blocks, before.live_blocks);
}

TEST(HostMemory, AnAddressLentAgainIsLiveAgain) {
  const host::MemoryStats before = host::HostMemoryStats();
  for (int i = 0; i < 100; ++i) {
    void* block = host::HostAllocate(32, 1);
    ASSERT_NE(block, nullptr);
    host::HostRelease(block);
  }
  const host::MemoryStats after = host::HostMemoryStats();
  EXPECT_EQ(after.bad_releases, before.bad_releases);
  EXPECT_EQ(after.releases - before.releases, 100u);
}

}  // namespace
