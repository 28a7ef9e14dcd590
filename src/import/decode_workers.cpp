#include "import/decode_workers.h"

#include <algorithm>

namespace {

// `seconds` of audio at `sample_rate`; the clamp keeps odd rates sensible.
uint32_t SecondsOfFrames(int seconds, uint32_t sample_rate) {
  return static_cast<uint32_t>(seconds) * std::clamp<uint32_t>(sample_rate, 4096, 262144);
}

}  // namespace

DecodePlan PlanDecode(int processors, uint64_t frames, uint32_t sample_rate, bool reduced) {
  DecodePlan plan;
  if (processors < 2 || reduced) return plan;
  if (frames < uint64_t{sample_rate} * kMinThreadedSeconds) return plan;
  if (frames < uint64_t{sample_rate} * kFillAheadSeconds) {
    plan.workers = std::min(processors - 1, kMaxDecodeWorkers);
    plan.ahead_frames = SecondsOfFrames(plan.workers + 1, sample_rate);
    return plan;
  }
  plan.workers = std::clamp(processors - 1, kMinFillAheadWorkers, kMaxDecodeWorkers);
  plan.ahead_frames =
      SecondsOfFrames(std::min(processors, kMaxDecodeWorkers) + 1, sample_rate);
  plan.fill_on_thread = true;
  return plan;
}

int UsableProcessors(int32_t count, uint64_t active_mask) {
  int usable = 0;
  for (; active_mask != 0; active_mask &= active_mask - 1) ++usable;
  return usable != 0 ? usable : std::max(count, 1);
}
