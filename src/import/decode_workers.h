// How many worker threads libwavpack decodes a file with, and how far the
// plug-in reads ahead of the host for them.
#pragma once

#include <cstdint>

// libwavpack's most worker threads for decoding (OPEN_THREADS_MASK).
constexpr int kMaxDecodeWorkers = 15;

// Seconds of audio below which decoding uses no workers.
constexpr uint32_t kMinThreadedSeconds = 2;

// Seconds of audio from which the next read-ahead fill is unpacked on a
// thread of its own while the host takes the current one. Below it, the
// threads and buffers of that cost more than the overlap gains.
constexpr uint32_t kFillAheadSeconds = 20;

// The fewest workers a decode with fills on a thread gets. With fewer than
// 4, libwavpack 5.8.1 unpacks a block on the calling thread whenever no
// worker is idle at that instant, which with one worker left that thread 5
// blocks of every 8 and the worker idle; from 4 on it waits for a worker
// instead, and the calling thread only reads and hands out blocks.
constexpr int kMinFillAheadWorkers = 4;

struct DecodePlan {
  int workers = 0;             // libwavpack's worker threads; 0: none
  uint32_t ahead_frames = 0;   // frames unpacked per libwavpack call; 0: as asked
  bool fill_on_thread = false; // the next fill is unpacked while the host
                               // takes the current one
};

// How a file of `frames` frames at `sample_rate` Hz is decoded on
// `processors` processors; `reduced` when only its first stream is decoded
// (more than two channels), which libwavpack decodes on the calling thread
// alone. Workers decode whole blocks ahead of the calling thread, which
// pays in every mode on two processors or more once a file lasts
// kMinThreadedSeconds: one fewer than the processors, at most
// kMaxDecodeWorkers, with a second of audio per thread read ahead. From
// kFillAheadSeconds on, fills are made on a thread, with at least
// kMinFillAheadWorkers workers and a second per processor and one more read
// ahead (twice: the fill taken and the fill being made).
DecodePlan PlanDecode(int processors, uint64_t frames, uint32_t sample_rate, bool reduced);

// The processors this process may run on: those of its affinity mask, or
// the system's count when the mask is unknown.
int UsableProcessors(int32_t count, uint64_t active_mask);
