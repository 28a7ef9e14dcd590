// The log and LockedString under threads: eight writers log sections and
// lines and share strings while another thread creates and closes the log
// again and again; a long decode whose chunks are decoded on threads of
// their own. Run under ThreadSanitizer by the native-tsan preset.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "diag/log_file.h"
#include "plugin/callbacks.h"
#include "test_support.h"
#include "util/locked_string.h"
#include "util/wavpack_memory.h"
#include "wavpack_tone.h"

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

// Writes `frames` frames of a tone to `path` with libwavpack; returns the
// samples as libwavpack takes them, none when the file could not be made.
std::vector<int32_t> WriteLongFile(const std::string& path, uint32_t frames) {
  const testing_support::EncodedTone tone = testing_support::EncodeTone(frames);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return {};
  const bool ok = !tone.bytes.empty() &&
                  std::fwrite(tone.bytes.data(), 1, tone.bytes.size(), file) == tone.bytes.size();
  return std::fclose(file) == 0 && ok ? tone.samples : std::vector<int32_t>();
}

// A decode long enough for threads hands the host every frame in order
// while the chunks ahead are decoded on threads of their own, at every
// request size, and a session ended halfway stops its threads.
TEST(Threads, ALongDecodeDeliversEveryFrameWhileChunksAheadAreDecoded) {
  ScratchDir dir;
  const std::string path = dir.File("long.wv");
  const uint32_t frames = 44100 * 7 + 123;
  const std::vector<int32_t> samples = WriteLongFile(path, frames);
  ASSERT_EQ(samples.size(), size_t{frames} * 2);
  for (const int32_t request : {4096, 1000, 44100 * 3}) {
    SCOPED_TRACE(request);
    void* session = InitDecoding(path.c_str(), nullptr);
    ASSERT_NE(session, nullptr);
    std::vector<int16_t> buffer(static_cast<size_t>(request) * 2);
    size_t at = 0;
    bool same = true;
    for (int32_t n; (n = ProcessDecoding(session, buffer.data(), request, nullptr)) > 0;) {
      for (size_t i = 0; i < static_cast<size_t>(n) * 2; ++i) {
        same = same && at + i < samples.size() && buffer[i] == samples[at + i];
      }
      at += static_cast<size_t>(n) * 2;
    }
    EXPECT_TRUE(same);
    EXPECT_EQ(at, samples.size());
    EXPECT_EQ(EndDecoding(session), 0);
  }
  // Ended after its first request, with the chunks ahead under way.
  void* session = InitDecoding(path.c_str(), nullptr);
  ASSERT_NE(session, nullptr);
  std::vector<int16_t> buffer(4096 * 2);
  EXPECT_EQ(ProcessDecoding(session, buffer.data(), 4096, nullptr), 4096);
  EXPECT_EQ(EndDecoding(session), 0);
}

}  // namespace
