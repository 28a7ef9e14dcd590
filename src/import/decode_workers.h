// How many threads of the plug-in's own decode a file's chunks.
#pragma once

#include <cstdint>

// The most threads a file is decoded on.
constexpr int kMaxDecodeThreads = 16;

// Seconds of audio below which decoding uses no threads.
constexpr uint32_t kMinThreadedSeconds = 2;

// Threads for decoding a file of `frames` frames at `sample_rate` Hz on
// `processors` processors: as many as processors (at most
// kMaxDecodeThreads) where there are two or more and the file lasts
// kMinThreadedSeconds; otherwise none, and the host's thread decodes.
int DecodeThreads(int processors, uint64_t frames, uint32_t sample_rate);

// The processors this process may run on: those of its affinity mask, or
// the system's count when the mask is unknown.
int UsableProcessors(int32_t count, uint64_t active_mask);
