// How many threads decode a file: libwavpack's worker threads beside the
// calling thread, or one more of the plug-in's own (ChunkDecoder).
#pragma once

#include <cstdint>

// libwavpack's most worker threads for decoding (OPEN_THREADS_MASK).
constexpr int kMaxDecodeWorkers = 15;

// Worker threads for decoding a file of `frames` frames at `sample_rate`
// Hz on `processors` processors; `reduced` when only its first stream is
// decoded (more than two channels), which libwavpack decodes on the calling
// thread alone. Workers decode whole blocks ahead of the calling thread,
// which pays in every mode once a file lasts kMinThreadedSeconds: then one
// fewer than the processors, at most kMaxDecodeWorkers; otherwise none.
int DecodeWorkers(int processors, uint64_t frames, uint32_t sample_rate, bool reduced);

// Seconds of audio below which decoding uses no workers.
constexpr uint32_t kMinThreadedSeconds = 2;

// The processors this process may run on: those of its affinity mask, or
// the system's count when the mask is unknown.
int UsableProcessors(int32_t count, uint64_t active_mask);

// Frames decoded ahead per libwavpack call when `workers` threads help: a
// second of audio per thread, so that every thread gets whole blocks.
uint32_t DecodeAheadFrames(int workers, uint32_t sample_rate);
