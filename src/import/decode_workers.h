// How many worker threads libwavpack decodes a file with.
#pragma once

#include <cstdint>

// libwavpack's most worker threads for decoding (OPEN_THREADS_MASK).
constexpr int kMaxDecodeWorkers = 15;

// The fewest workers a threaded decode gets. With fewer than 4, libwavpack
// 5.8.1 unpacks a block on the calling thread whenever no worker is idle at
// that instant, which with one worker left it 5 blocks of every 8 and the
// worker idle; from 4 on it waits for a worker instead, and the calling
// thread only reads and hands out blocks.
constexpr int kMinDecodeWorkers = 4;

// Worker threads for decoding a file of `frames` frames at `sample_rate`
// Hz on `processors` processors; `reduced` when only its first stream is
// decoded (more than two channels), which libwavpack decodes on the calling
// thread alone. Workers decode whole blocks ahead of the calling thread,
// which pays in every mode once a file lasts kMinThreadedSeconds on two
// processors or more: then one fewer than the processors, at least
// kMinDecodeWorkers and at most kMaxDecodeWorkers; otherwise none.
int DecodeWorkers(int processors, uint64_t frames, uint32_t sample_rate, bool reduced);

// Seconds of audio below which decoding uses no workers.
constexpr uint32_t kMinThreadedSeconds = 2;

// The processors this process may run on: those of its affinity mask, or
// the system's count when the mask is unknown.
int UsableProcessors(int32_t count, uint64_t active_mask);

// Frames decoded ahead per libwavpack call on `processors` processors: a
// second of audio per processor and one more, so that every processor gets
// whole blocks and the call's last block, which the calling thread unpacks
// itself, is a small part of the call.
uint32_t DecodeAheadFrames(int processors, uint32_t sample_rate);
