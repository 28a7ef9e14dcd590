// The sample format a file is delivered in, decided once per file from the
// codec's bits per sample, bytes per sample and float flag together, and
// the WavPack block headers that say what each stretch of a file holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// What the host receives. 32-bit integer files are delivered as float.
enum class HostFormat { kNone, kInt8, kInt16, kInt24, kFloat32, kInt32AsFloat };

// The host format of a file the codec describes as `bits` significant bits
// in `bytes` bytes per sample, float or not; kNone when they do not form
// one: 8, 16 or 24 bits in as many bytes, 32-bit integer, 32-bit float.
HostFormat DecideHostFormat(int bits, int bytes, bool is_float);

// bitsPerSample as announced to the host: 8, 16, 24 or -32 (0 for kNone).
int32_t HostBitsPerSample(HostFormat format);

// Bytes one sample takes in the host's buffer (0 for kNone).
int HostSampleBytes(HostFormat format);

// --- Block formats ---------------------------------------------------------

// The sample layout of one WavPack block, from its header flags.
struct BlockFormat {
  int bytes = 0;          // bytes stored per sample, 1 to 4
  bool is_float = false;  // float data
  bool other = false;     // a layout no PCM host format can take (DSD)

  bool operator==(const BlockFormat& o) const {
    return bytes == o.bytes && is_float == o.is_float && other == o.other;
  }
  bool operator!=(const BlockFormat& o) const { return !(*this == o); }
};

BlockFormat BlockFormatFromFlags(uint32_t flags);

// How one block's decoded values reach the announced host format.
enum class BlockConversion {
  kAsAnnounced,  // the block holds what was announced
  kWiden,        // integers of a narrower container: shift left
  kNarrow,       // integers of a wider container: shift right when exact
  kRefused,      // no lossless, well-defined conversion
};

// The conversion of `block` into `announced`.
BlockConversion ConversionOf(BlockFormat block, HostFormat announced);

// The formats of a file's first-stream audio blocks over its frames, as
// runs: each run starts at `first_frame` (counted from the file's first
// block) and lasts until the next run.
struct FormatRun {
  uint64_t first_frame;
  BlockFormat format;
};

// Reads `size` bytes at `offset` of the file into `data`; returns the bytes
// read.
using ReadAt = std::function<uint32_t(uint64_t offset, void* data, uint32_t size)>;

// Walks the WavPack block headers of a file of `file_size` bytes the way
// libwavpack finds them (searching at most 1 MiB past the previous block)
// and returns the format runs, at most `max_runs` of them: past that, one
// last run with the `other` layout covers the rest. Empty when the file
// holds no audio block.
std::vector<FormatRun> ReadFormatRuns(const ReadAt& read, uint64_t file_size,
                                      size_t max_runs = 4096);

// Moves `count` integers decoded in a container of `from_bytes` into one of
// `to_bytes` in place. False, with the values partly moved, when a value
// does not fit its own container or narrowing would drop a set bit.
bool ShiftDecodedSamples(int32_t* samples, size_t count, int from_bytes, int to_bytes);
