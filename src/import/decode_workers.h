// How many worker threads libwavpack decodes a file with.
#pragma once

#include <cstdint>

// libwavpack's most worker threads for decoding (OPEN_THREADS_MASK).
constexpr int kMaxDecodeWorkers = 15;

// Worker threads for decoding a file of `frames` frames at `sample_rate`
// Hz in libwavpack mode `mode` (WavpackGetMode) on `processors` processors.
// Workers decode whole blocks ahead of the calling thread, so they pay only
// where a block costs much: high and very high modes, files of at least
// kMinThreadedSeconds. Then one fewer than the processors, at most
// kMaxDecodeWorkers; otherwise none.
int DecodeWorkers(int processors, int mode, uint32_t frames, uint32_t sample_rate);

// Seconds of audio below which decoding uses no workers.
constexpr uint32_t kMinThreadedSeconds = 2;

// The processors this process may run on: those of its affinity mask, or
// the system's count when the mask is unknown.
int UsableProcessors(int32_t count, uint64_t active_mask);

// Frames decoded ahead per libwavpack call when `workers` threads help: a
// second of audio per thread, so that every thread gets whole blocks.
uint32_t DecodeAheadFrames(int workers, uint32_t sample_rate);
