// Decoding on threads of the plug-in's own: a file's bytes are cut into
// chunks where a libwavpack context opened afresh delivers exactly what a
// decode of the whole file delivers from there (BlockWalk finds the cuts),
// each chunk is decoded through a context of its own on one of the
// threads, and the frames come back in file order. No thread waits for
// another's chunk, only the host's thread for the oldest one.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/platform.h"

class ChunkDecoder {
 public:
  // A chunk as handed back.
  struct Decoded {
    const int32_t* frames;  // `count` frames of the channels decoded
    uint32_t count;
    int32_t errors;         // libwavpack's error count over the chunk
    bool ok;                // opened, with the expected channels, and
                            // delivered exactly the frames expected
  };

  // Starts `threads` threads that open chunks with `open_flags` and expect
  // `channels` channels, all decoded. Null when a thread, a semaphore or
  // memory cannot be had; the threads started are then joined again.
  static std::unique_ptr<ChunkDecoder> Start(int threads, int open_flags, int channels);
  // Stops the threads, abandoning the chunks not yet decoded; waits for the
  // ones under way.
  ~ChunkDecoder();
  ChunkDecoder(const ChunkDecoder&) = delete;
  ChunkDecoder& operator=(const ChunkDecoder&) = delete;

  // Chunks handed in and not yet released, per thread, at most: one
  // decoded while the host takes the other.
  static constexpr int kSlotsPerThread = 2;

  // True while a chunk can be handed in: a few per thread are decoded ahead
  // of the one taken.
  bool CanGive() const { return given_ - taken_ < slots_.size(); }
  // Chunks handed in and not yet taken and released.
  uint64_t Pending() const { return given_ - taken_; }

  // Where the next chunk's `size` bytes go before Give; null when memory is
  // short. Only while CanGive().
  uint8_t* NextBytes(size_t size);
  // Hands in the next chunk, whose bytes NextBytes took, which must deliver
  // exactly `frames` frames. A chunk that is not the file's `last` must end
  // where its data does, which the decode checks by asking one frame more.
  // False, with nothing handed in, when memory for its frames is short.
  bool Give(uint32_t frames, bool last);

  // The oldest chunk handed in, once decoded; waits for it. Only when
  // Pending() is not 0. Valid until Release().
  const Decoded& Take();
  // Done with the chunk Take() returned.
  void Release();

 private:
  struct Slot;
  ChunkDecoder(int open_flags, int channels);
  static void Run(void* decoder);
  void Decode(Slot& slot) const;

  int open_flags_;
  int channels_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<platform::Thread> threads_;
  platform::Semaphore work_;  // posted once a chunk is handed in, and to stop
  std::atomic<uint64_t> started_{0};  // chunks a thread has taken to decode
  std::atomic<bool> stop_{false};
  uint64_t given_ = 0;
  uint64_t taken_ = 0;
  bool holding_ = false;  // Take() returned the oldest chunk
  Decoded held_{};
};
