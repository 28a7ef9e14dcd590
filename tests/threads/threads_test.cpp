// The log and LockedString under threads: eight writers log sections and
// lines and share strings while another thread creates and closes the log
// again and again. Run under ThreadSanitizer by the native-tsan preset.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "diag/log_file.h"
#include "test_support.h"
#include "util/locked_string.h"
#include "util/wavpack_memory.h"

namespace {

using testing_support::ReadLines;
using testing_support::ScratchDir;

constexpr int kWriters = 8;

TEST(Threads, WritersKeepWholeLinesWhileTheLogComesAndGoes) {
  ScratchDir dir;
  const std::string path = dir.File("Torvane.log");
  const LockedString shared("shared text");
  std::atomic<bool> stop{false};
  std::atomic<int> entries{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int n = 0; !stop.load(); ++n) {
        LogSection section("writer %d: section %d", w, n);
        LockedString mine(shared);  // shares the buffer until it changes
        mine.Append(" and more");
        LogLine("writer %d: %s %s", w, mine.Text(), FormatThousands(n).Text());
        LogIndent();
        LogOutdent();
        entries.fetch_add(2);
      }
    });
  }
  for (int round = 0; round < 40; ++round) {
    CreateLog(path.c_str(), "banner");
    while (entries.load() < (round + 1) * 40) std::this_thread::yield();
    CloseLog();
  }
  CreateLog(path.c_str(), "banner");
  const int before = entries.load();
  while (entries.load() < before + 200) std::this_thread::yield();
  stop = true;
  for (std::thread& t : writers) t.join();
  CloseLog();
  EXPECT_STREQ(shared.Text(), "shared text");

  // Whatever the interleaving, the last log holds whole entries only.
  const std::vector<std::string> lines = ReadLines(path);
  ASSERT_GT(lines.size(), 7u);
  const std::regex entry(R"(((\.\.\.)(\.\.)* )?writer \d: (section \d+|shared text and more [\d,]+))");
  for (size_t i = 7; i < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], entry)) << "line " << i << ": " << lines[i];
  }
}

// libwavpack's workers allocate and free block buffers on their own
// threads while sessions open and close: every block keeps its contents
// while it is held, and the last session leaves nothing kept.
TEST(Threads, KeptBlocksPassBetweenThreadsWhole) {
  std::atomic<bool> failed{false};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWriters; ++w) {
    workers.emplace_back([w, &failed] {
      for (int round = 0; round < 50; ++round) {
        WavpackMemorySession session;
        const size_t size = kKeptBlockMinimum + static_cast<size_t>((w * 7 + round) % 5) * 4096;
        auto* block = static_cast<unsigned char*>(torvane_wavpack_malloc(size));
        if (block == nullptr) {
          failed = true;
          return;
        }
        std::memset(block, w + 1, size);
        std::this_thread::yield();
        for (size_t i = 0; i < size; i += 997) {
          if (block[i] != w + 1) failed = true;
        }
        torvane_wavpack_free(block);
      }
    });
  }
  for (std::thread& t : workers) t.join();
  EXPECT_FALSE(failed.load());
  EXPECT_EQ(CurrentWavpackMemory().kept_blocks, 0u);
}

}  // namespace
