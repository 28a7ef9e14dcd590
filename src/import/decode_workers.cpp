/*
 * Plain arithmetic without shared state that sets how many threads decode and how many frames they
 * decode ahead.
 */
#include "import/decode_workers.h"

#include <algorithm>

int DecodeWorkers(int processors, uint64_t frames, uint32_t sample_rate, bool reduced) {
  if (processors < 2 || reduced) return 0;
  if (frames < uint64_t{sample_rate} * kMinThreadedSeconds) return 0;
  return std::min(processors - 1, kMaxDecodeWorkers);
}

int UsableProcessors(int32_t count, uint64_t active_mask) {
  int usable = 0;
  // Each round clears the lowest set bit: 0b1011 becomes 0b1010, 0b1000, then 0, so usable is 3.
  for (; active_mask != 0; active_mask &= active_mask - 1) ++usable;
  return usable != 0 ? usable : std::max(count, 1);
}

uint32_t DecodeAheadFrames(int workers, uint32_t sample_rate) {
  // Blocks hold about half a second; the clamp keeps odd rates sensible.
  const uint32_t second = std::clamp<uint32_t>(sample_rate, 4096, 262144);
  // The extra one is the calling thread: 3 workers at 44100 Hz give 176400 frames.
  return static_cast<uint32_t>(workers + 1) * second;
}
