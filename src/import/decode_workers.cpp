/*
 * Plain arithmetic that sizes the decoding threads from processors and file length.
 */
#include "import/decode_workers.h"

#include <algorithm>

int DecodeThreads(int processors, uint64_t frames, uint32_t sample_rate) {
  if (processors < 2) return 0;
  // An unknown length arrives as UINT64_MAX and so passes.
  if (frames < uint64_t{sample_rate} * kMinThreadedSeconds) return 0;
  return std::min(processors, kMaxDecodeThreads);
}

int UsableProcessors(int32_t count, uint64_t active_mask) {
  int usable = 0;
  // Each pass clears the lowest set bit: 0b1011 counts 3.
  for (; active_mask != 0; active_mask &= active_mask - 1) ++usable;
  return usable != 0 ? usable : std::max(count, 1);
}
