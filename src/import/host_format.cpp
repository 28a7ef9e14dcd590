#include "import/host_format.h"

#include <wavpack/wavpack.h>

#include <algorithm>
#include <cstring>

HostFormat DecideHostFormat(int bits, int bytes, bool is_float) {
  if (is_float) {
    return bits == 32 && bytes == 4 ? HostFormat::kFloat32 : HostFormat::kNone;
  }
  if (bits != bytes * 8) return HostFormat::kNone;
  switch (bytes) {
    case 1: return HostFormat::kInt8;
    case 2: return HostFormat::kInt16;
    case 3: return HostFormat::kInt24;
    case 4: return HostFormat::kInt32AsFloat;
    default: return HostFormat::kNone;
  }
}

int32_t HostBitsPerSample(HostFormat format) {
  switch (format) {
    case HostFormat::kInt8: return 8;
    case HostFormat::kInt16: return 16;
    case HostFormat::kInt24: return 24;
    case HostFormat::kFloat32:
    case HostFormat::kInt32AsFloat: return -32;
    case HostFormat::kNone: break;
  }
  return 0;
}

int HostSampleBytes(HostFormat format) {
  const int32_t bits = HostBitsPerSample(format);
  return (bits < 0 ? -bits : bits) / 8;
}

BlockFormat BlockFormatFromFlags(uint32_t flags) {
  BlockFormat format;
  format.bytes = static_cast<int>(flags & BYTES_STORED) + 1;
  format.is_float = (flags & FLOAT_DATA) != 0;
  format.other = (flags & DSD_FLAG) != 0;
  return format;
}

BlockConversion ConversionOf(BlockFormat block, HostFormat announced) {
  if (block.other || announced == HostFormat::kNone) return BlockConversion::kRefused;
  if (announced == HostFormat::kFloat32) {
    return block.is_float && block.bytes == 4 ? BlockConversion::kAsAnnounced
                                              : BlockConversion::kRefused;
  }
  if (block.is_float) return BlockConversion::kRefused;
  const int container = HostSampleBytes(announced);
  if (block.bytes == container) return BlockConversion::kAsAnnounced;
  return block.bytes < container ? BlockConversion::kWiden : BlockConversion::kNarrow;
}

bool ShiftDecodedSamples(int32_t* samples, size_t count, int from_bytes, int to_bytes) {
  if (to_bytes > from_bytes) {
    const int shift = 8 * (to_bytes - from_bytes);
    const int32_t high = static_cast<int32_t>((uint32_t{1} << (8 * from_bytes - 1)) - 1);
    const int32_t low = -high - 1;
    for (size_t i = 0; i < count; ++i) {
      if (samples[i] < low || samples[i] > high) return false;
      samples[i] = static_cast<int32_t>(static_cast<uint32_t>(samples[i]) << shift);
    }
  } else if (to_bytes < from_bytes) {
    const int shift = 8 * (from_bytes - to_bytes);
    const uint32_t dropped = (uint32_t{1} << shift) - 1;
    for (size_t i = 0; i < count; ++i) {
      if ((static_cast<uint32_t>(samples[i]) & dropped) != 0) return false;
      samples[i] >>= shift;
    }
  }
  return true;
}

namespace {

// A WavPack block header: 32 bytes, little-endian.
constexpr uint32_t kHeaderSize = 32;
// How far libwavpack searches past a block for the next header.
constexpr uint64_t kMaxSkip = 1024 * 1024;
constexpr uint64_t kNotFound = ~uint64_t{0};

uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
         uint32_t{p[3]} << 24;
}

// True when `p` starts a header that libwavpack accepts: "wvpk", an even
// block size of 24 bytes up to 16 MiB, a stream version 0x402 to 0x410 and
// fewer than 3 × 65536 samples.
bool IsHeader(const uint8_t* p) {
  return std::memcmp(p, "wvpk", 4) == 0 && (p[4] & 1) == 0 && p[6] < 16 &&
         p[7] == 0 && (p[6] != 0 || p[5] != 0 || p[4] >= 24) && p[9] == 4 &&
         p[8] >= 2 && p[8] <= 0x10 && p[22] < 3 && p[23] == 0;
}

// The position of the next header at or after `from`, copied into
// `header`; kNotFound when none starts within kMaxSkip bytes.
uint64_t FindHeader(const ReadAt& read, uint64_t from, uint64_t file_size,
                    uint8_t* header) {
  if (from + kHeaderSize > file_size) return kNotFound;
  if (read(from, header, kHeaderSize) == kHeaderSize && IsHeader(header)) return from;
  std::vector<uint8_t> chunk(64 * 1024);
  for (uint64_t at = from; at + kHeaderSize <= file_size && at - from <= kMaxSkip;) {
    const uint32_t want =
        static_cast<uint32_t>(std::min<uint64_t>(chunk.size(), file_size - at));
    const uint32_t got = read(at, chunk.data(), want);
    if (got < kHeaderSize) return kNotFound;
    for (uint32_t i = 0; i + kHeaderSize <= got; ++i) {
      if (at + i - from > kMaxSkip) return kNotFound;
      if (IsHeader(chunk.data() + i)) {
        std::memcpy(header, chunk.data() + i, kHeaderSize);
        return at + i;
      }
    }
    at += got - (kHeaderSize - 1);
  }
  return kNotFound;
}

}  // namespace

std::vector<FormatRun> ReadFormatRuns(const ReadAt& read, uint64_t file_size,
                                      size_t max_runs) {
  std::vector<FormatRun> runs;
  uint8_t header[kHeaderSize];
  bool first = true;
  uint64_t initial_index = 0;
  for (uint64_t at = FindHeader(read, 0, file_size, header); at != kNotFound;) {
    const uint32_t block_size = Le32(header + 4) + 8;
    const uint32_t samples = Le32(header + 20);
    const uint32_t flags = Le32(header + 24);
    const uint64_t index = uint64_t{header[10]} << 32 | Le32(header + 16);
    if (samples != 0 && (flags & INITIAL_BLOCK) != 0) {
      if (first) {
        // libwavpack counts from the first block's index only when the
        // file's length is unknown.
        if (Le32(header + 12) == 0xFFFFFFFFu) initial_index = index;
        first = false;
      }
      const BlockFormat format = BlockFormatFromFlags(flags);
      // A block behind the runs is one libwavpack skips.
      if (index >= initial_index &&
          (runs.empty() || index - initial_index >= runs.back().first_frame) &&
          (runs.empty() || runs.back().format != format)) {
        if (runs.size() + 1 >= max_runs) {
          BlockFormat rest;
          rest.other = true;
          runs.push_back({index - initial_index, rest});
          break;
        }
        runs.push_back({index - initial_index, format});
      }
    }
    at = FindHeader(read, at + block_size, file_size, header);
  }
  return runs;
}
