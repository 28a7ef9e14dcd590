#include "import/host_format.h"

#include <wavpack/wavpack.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "import/chunk_decoder.h"
#include "import/import.h"
#include "util/little_endian.h"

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

bool HostFieldsHold(int64_t frames, int channels, int sample_bytes) {
  if (frames < 0) return frames == -1;
  const int64_t frame_bytes = int64_t{channels} * sample_bytes;
  return frame_bytes > 0 && frames <= INT64_MAX / frame_bytes;
}

BlockFormat BlockFormatFromFlags(uint32_t flags, bool dsd_file) {
  BlockFormat format;
  const bool dsd = (flags & DSD_FLAG) != 0;
  format.bytes = dsd ? 3 : static_cast<int>(flags & BYTES_STORED) + 1;
  format.is_float = !dsd && (flags & FLOAT_DATA) != 0;
  format.other = dsd != dsd_file;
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
// The longest silence libwavpack puts in place of missing frames.
constexpr uint32_t kMaxGap = 262144;
// Block indexes are 40-bit.
constexpr int64_t kIndexMask = (int64_t{1} << 40) - 1;
constexpr uint64_t kNotFound = ~uint64_t{0};
constexpr uint64_t kUnreadable = kNotFound - 1;

// True when libwavpack's setup of a block with header flags `flags` fails
// whatever it holds: mono and false stereo at once.
bool InitFails(uint32_t flags) { return (flags & MONO_DATA) == MONO_DATA; }

// True when libwavpack's setup of the sound block `block`, with the
// correction block `correction` paired with it (empty: none), fails for
// what they hold: a context opened on them alone is refused.
bool SetupFails(const std::vector<uint8_t>& block, const std::vector<uint8_t>& correction) {
  ChunkContext probe;
  uint8_t* bytes = probe.Append(block.size());
  if (bytes == nullptr) throw std::bad_alloc();
  std::memcpy(bytes, block.data(), block.size());
  if (!correction.empty()) {
    bytes = probe.Append(correction.size(), true);
    if (bytes == nullptr) throw std::bad_alloc();
    std::memcpy(bytes, correction.data(), correction.size());
  }
  probe.Open(kDecodingOpenFlags & ~OPEN_TAGS, 0, 0, !correction.empty());
  return !probe.opened();
}

// True when libwavpack's setup of the sound block without audio `block`
// fails for what its metadata holds: a context opened on it, followed by a
// one-frame mono block that sets up whatever came before, is refused.
bool MetadataFails(const std::vector<uint8_t>& block) {
  // "wvpk", 28 bytes after the size, stream version 0x410, one frame of
  // 2-byte mono, the first and last block of its set, and a bitstream of
  // one zero word.
  static const uint8_t kAudio[36] = {'w', 'v', 'p', 'k', 28, 0, 0, 0, 0x10, 4, 0, 0,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 1, 0, 0, 0,
                                     0x05, 0x18, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,
                                     ID_WV_BITSTREAM, 1, 0, 0};
  ChunkContext probe;
  uint8_t* bytes = probe.Append(block.size() + sizeof(kAudio));
  if (bytes == nullptr) throw std::bad_alloc();
  std::memcpy(bytes, block.data(), block.size());
  std::memcpy(bytes + block.size(), kAudio, sizeof(kAudio));
  probe.Open(kDecodingOpenFlags & ~OPEN_TAGS, 0, 0);
  return !probe.opened();
}

// True when `p` starts a header that libwavpack accepts: "wvpk", an even
// block size of 24 bytes up to 16 MiB, a stream version 0x402 to 0x410 and
// fewer than 3 × 65536 samples.
bool IsHeader(const uint8_t* p) {
  return std::memcmp(p, "wvpk", 4) == 0 && (p[4] & 1) == 0 && p[6] < 16 &&
         p[7] == 0 && (p[6] != 0 || p[5] != 0 || p[4] >= 24) && p[9] == 4 &&
         p[8] >= 2 && p[8] <= 0x10 && p[22] < 3 && p[23] == 0;
}

// Reads `size` bytes at `offset`, all of them or, at the end of the file,
// as many as it holds. False on a read error.
bool ReadFully(const ReadAt& read, uint64_t file_size, uint64_t offset, uint8_t* data,
               uint32_t size, uint32_t* got) {
  const uint32_t want =
      offset >= file_size ? 0 : static_cast<uint32_t>(std::min<uint64_t>(size, file_size - offset));
  *got = 0;
  while (*got < want) {
    const uint32_t n = read(offset + *got, data + *got, want - *got);
    if (n == 0) return false;
    *got += n;
  }
  return true;
}

// The position of the next header at or after `from`, copied into
// `header`; kNotFound when none starts within kMaxSkip bytes, kUnreadable
// when a read fails.
uint64_t FindHeader(const ReadAt& read, uint64_t from, uint64_t file_size,
                    uint8_t* header) {
  uint32_t got = 0;
  if (from + kHeaderSize > file_size) return kNotFound;
  if (!ReadFully(read, file_size, from, header, kHeaderSize, &got)) return kUnreadable;
  if (IsHeader(header)) return from;
  std::vector<uint8_t> chunk(64 * 1024);
  for (uint64_t at = from + 1; at + kHeaderSize <= file_size && at - from <= kMaxSkip;) {
    const uint32_t want =
        static_cast<uint32_t>(std::min<uint64_t>(chunk.size(), file_size - at));
    if (!ReadFully(read, file_size, at, chunk.data(), want, &got)) return kUnreadable;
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

struct BlockWalk::Block {
  uint64_t offset = 0;    // where its header starts
  uint32_t size = 0;      // header and body
  int64_t index = 0;      // its first frame, as stored (40 bits)
  int64_t total = -1;     // the file's length it states, -1 unknown
  uint32_t samples = 0;   // frames it holds
  uint32_t flags = 0;
  bool sound = false;     // its checksum and structure verify
};

BlockWalk::BlockWalk(ReadAt read, uint64_t file_size, int channels, size_t max_runs)
    : read_(std::move(read)), file_size_(file_size), channels_(channels),
      max_runs_(std::max<size_t>(max_runs, 2)) {}

BlockWalk::Step BlockWalk::Next(Block* block) {
  uint8_t header[kHeaderSize];
  const uint64_t at = FindHeader(read_, next_, file_size_, header);
  if (at == kUnreadable) return Step::kStuck;
  if (at == kNotFound) return Step::kEnd;
  block->offset = at;
  block->size = ReadLe32(header + 4) + 8;
  block->index = int64_t{header[10]} << 32 | ReadLe32(header + 16);
  const uint32_t total = ReadLe32(header + 12);
  block->total = total == 0xFFFFFFFFu
                     ? -1
                     : int64_t{total} + (int64_t{header[11]} << 32) - header[11];
  block->samples = ReadLe32(header + 20);
  block->flags = ReadLe32(header + 24);
  // libwavpack reads the whole block; one cut short by the end of the file
  // is the last it meets.
  if (at + block->size > file_size_) return Step::kEnd;
  block_.resize(block->size);
  uint32_t got = 0;
  if (!ReadFully(read_, file_size_, at, block_.data(), block->size, &got)) {
    return Step::kStuck;
  }
  block->sound = WavpackVerifySingleBlock(block_.data(), 1) != 0;
  return Step::kBlock;
}

// What libwavpack's reader of the correction file does for one block: the
// errors it counts, where it leaves off, how far it reads and the headers
// it reads.
struct BlockWalk::Pairing {
  int32_t errors = 0;
  bool clean = false;  // the block's correction block lay where the
                       // pairing started and verified
  bool paired = false; // a correction block verified: correction_block_
  uint64_t pos = 0;
  uint64_t extent = 0;
  std::vector<Header> headers;
};

void BlockWalk::FollowCorrection(ReadAt read, uint64_t size) {
  if (opened_) return;
  correction_read_ = std::move(read);
  correction_size_ = size;
  correction_asked_ = true;
}

// The next header libwavpack finds in the correction file from `from` on,
// as its header search reads: a candidate at each 'w' after the last, none
// once more than kMaxSkip bytes are skipped or the file ends. Copies it to
// `header` and returns its offset, with `*pos` where the reading stopped;
// kNotFound when there is none, kUnreadable when a read fails.
uint64_t BlockWalk::FindCorrectionHeader(uint64_t from, uint8_t* header, uint64_t* pos) {
  uint64_t at = from;
  if (at + kHeaderSize <= correction_size_) {  // mostly, a header is there
    uint32_t got = 0;
    if (!ReadFully(correction_read_, correction_size_, at, header, kHeaderSize, &got)) {
      return kUnreadable;
    }
    if (IsHeader(header)) {
      *pos = at + kHeaderSize;
      return at;
    }
  }
  std::vector<uint8_t> window;
  uint64_t window_at = from;
  for (;;) {
    if (at + kHeaderSize > correction_size_) {
      *pos = correction_size_;  // a short read: to the end
      return kNotFound;
    }
    if (at + kHeaderSize > window_at + window.size()) {
      window_at = at;
      window.resize(static_cast<size_t>(
          std::min<uint64_t>(64 * 1024, correction_size_ - at)));
      uint32_t got = 0;
      if (!ReadFully(correction_read_, correction_size_, at, window.data(),
                     static_cast<uint32_t>(window.size()), &got) ||
          got != window.size()) {
        return kUnreadable;
      }
    }
    const uint8_t* p = window.data() + (at - window_at);
    if (IsHeader(p)) {
      std::memcpy(header, p, kHeaderSize);
      *pos = at + kHeaderSize;
      return at;
    }
    uint64_t next = at + 1;
    while (next < at + kHeaderSize && window[static_cast<size_t>(next - window_at)] != 'w') ++next;
    if (next - from > kMaxSkip) {
      *pos = at + kHeaderSize;
      return kNotFound;
    }
    at = next;
  }
}

// Pairs the sound audio block `block`, of index `index` counted from
// `initial`, with its correction block, from where the last pairing left
// off, as libwavpack's read_wvc_block does. False when a read fails.
bool BlockWalk::Pair(const Block& block, int64_t index, int64_t initial, Pairing* pairing) {
  uint64_t pos = correction_pos_;
  pairing->extent = correction_extent_;
  pairing->clean = false;
  const uint64_t from = pos;
  auto met = [pairing](uint64_t offset, bool sound) {
    if (!pairing->headers.empty() && pairing->headers.back().offset == offset) {
      pairing->headers.back().sound = sound;
    } else {
      pairing->headers.push_back({offset, sound});
    }
  };
  for (;;) {
    uint8_t header[kHeaderSize];
    uint64_t stopped = 0;
    const uint64_t at = FindCorrectionHeader(pos, header, &stopped);
    if (at == kUnreadable) return false;
    pairing->extent = std::max(pairing->extent, stopped);
    if (at == kNotFound) {
      pos = stopped;
      ++pairing->errors;
      break;
    }
    pos = stopped;
    met(at, true);
    const int64_t shown =
        ((int64_t{header[10]} << 32 | ReadLe32(header + 16)) - initial) & kIndexMask;
    const uint32_t samples = ReadLe32(header + 20);
    const uint32_t flags = ReadLe32(header + 24);
    int result;
    if (shown == index && samples == block.samples) {
      if (flags == block.flags) {
        result = 0;
      } else {
        auto order = [](uint32_t f) {
          return ((f & FINAL_BLOCK) != 0 ? 1 : 0) - ((f & INITIAL_BLOCK) != 0 ? 1 : 0);
        };
        result = order(flags) - order(block.flags) < 0 ? 1 : -1;
      }
    } else {
      result = ((shown - index) & (int64_t{1} << 39)) != 0 ? 1 : -1;
    }
    if (result == 1) continue;  // read on
    if (result == -1) {         // put back for the next block
      pos = at;
      ++pairing->errors;
      break;
    }
    const uint64_t size = ReadLe32(header + 4) + 8;
    if (at + size > correction_size_) {  // read short: to the end
      pos = correction_size_;
      pairing->extent = correction_size_;
      ++pairing->errors;
      break;
    }
    correction_block_.resize(static_cast<size_t>(size));
    uint32_t got = 0;
    if (!ReadFully(correction_read_, correction_size_, at, correction_block_.data(),
                   static_cast<uint32_t>(size), &got)) {
      return false;
    }
    pos = at + size;
    pairing->extent = std::max(pairing->extent, pos);
    if (WavpackVerifySingleBlock(correction_block_.data(), 1) == 0) {
      met(at, false);
      ++pairing->errors;
      break;
    }
    pairing->clean = at == from && pairing->headers.size() == 1;
    pairing->paired = true;
    break;
  }
  pairing->pos = pos;
  return true;
}

void BlockWalk::WalkTo(uint64_t frames) {
  Block block;
  while (!ended_ && delivered_ < frames) {
    const Step step = Next(&block);
    if (step == Step::kStuck) return;
    if (step == Step::kEnd) {
      ended_ = true;
      return;
    }
    // The correction block libwavpack pairs with a sound audio block, once
    // the file's first audio block is hybrid; read before the block is
    // taken, so that a read that fails leaves the walk where it was.
    const bool pairs = block.sound && block.samples != 0 && correction_asked_ &&
                       (opened_ ? correction_on_
                                : (block.flags & HYBRID_FLAG) != 0 && correction_size_ != 0);
    Pairing pairing;
    paired_cleanly_ = true;
    paired_block_.clear();
    if (pairs) {
      // The index frames count from, as opening the file decides it at its
      // first audio block.
      const int64_t initial =
          opened_ || total_ != -1 || (block.index == 0 && block.total != -1) ? initial_index_
                                                                            : block.index;
      if (!Pair(block, (block.index - initial) & kIndexMask, initial, &pairing)) return;
      paired_from_ = correction_pos_;
      paired_cleanly_ = pairing.clean;
      if (pairing.paired) paired_block_.swap(correction_block_);
      correction_on_ = true;
      correction_pos_ = pairing.pos;
      correction_extent_ = pairing.extent;
      pending_errors_ += pairing.errors;
      if (record_headers_) {
        for (const Header& header : pairing.headers) {
          if (correction_headers_met_ && header.offset == last_correction_header_) {
            // met again, once put back: its block may now be read
            if (!correction_headers_.empty() &&
                correction_headers_.back().offset == header.offset) {
              correction_headers_.back().sound = header.sound;
            }
          } else if (!correction_headers_met_ || header.offset > last_correction_header_) {
            correction_headers_.push_back(header);
            last_correction_header_ = header.offset;
            correction_headers_met_ = true;
          }
        }
      }
    }
    next_ = block.offset + block.size;
    if (record_headers_) headers_.push_back({block.offset, block.sound});
    if (!block.sound) {  // dropped as damaged: counted where the file opens,
      // and after it where libwavpack's setup of it fails
      if (!opened_ || InitFails(block.flags)) ++pending_errors_;
      if (!opened_ && block.size == kHeaderSize) ++unshown_open_errors_;
      last_whole_ = Warm();
      continue;
    }
    int64_t index = block.index;
    if (!opened_) {
      // What opening the file decides, at its first audio block.
      if (block.samples == 0) {
        if (total_ == -1 && index == 0 && block.total != 0) total_ = block.total;
        continue;
      }
      if (total_ == -1) {
        if (index != 0 || block.total == -1) {
          initial_index_ = index;
        } else {
          total_ = block.total;
        }
      }
      index = (index - initial_index_) & kIndexMask;
      position_ = index;
      reduced_ = (block.flags & FINAL_BLOCK) == 0;
      dsd_ = (block.flags & DSD_FLAG) != 0;
      first_flags_ = block.flags;
      opened_ = true;
    } else {
      index = (index - initial_index_) & kIndexMask;
    }
    if (block.samples != 0 && (block.flags & INITIAL_BLOCK) != 0) {
      lowest_since_call_ = std::min(lowest_since_call_, index);
    }
    Meet(block, index);
  }
}

void BlockWalk::Meet(const Block& block, int64_t index) {
  if (block.samples == 0 || (block.flags & INITIAL_BLOCK) == 0 ||
      position_ >= index + block.samples) {
    // No audio, another stream's, or behind the frame reached: skipped, and
    // an error when its index is not the one expected, or when it holds no
    // audio and libwavpack's setup of it fails.
    if (!reduced_ && block.samples != 0 && position_ != index) ++pending_errors_;
    if (block.samples == 0 && (InitFails(block.flags) || MetadataFails(block_))) {
      ++pending_errors_;
    }
    if ((block.flags & INITIAL_BLOCK) != 0) last_whole_ = Warm();
    return;
  }
  // The header flags that decide the channels and the sample layout a fresh
  // libwavpack context sets up from its first block, and how it reads the
  // blocks after.
  constexpr uint32_t kStreamFlags = MONO_FLAG | HYBRID_FLAG | DSD_FLAG | INITIAL_BLOCK |
                                    FINAL_BLOCK | BYTES_STORED | FLOAT_DATA | SHIFT_MASK |
                                    INT32_DATA | FALSE_STEREO;
  const bool first_flags = (block.flags & kStreamFlags) == (first_flags_ & kStreamFlags);
  const Warm before = last_whole_;
  last_whole_ = Warm();
  // Not past a block met since the last call that counts an error: a fresh
  // context at the cut would not read it. Where a correction file is
  // followed, only at a block whose correction block is the next one read,
  // and not in a DSD file.
  if (cut_spacing_ != 0 && block.offset != 0 && position_ == index && first_flags &&
      pending_errors_ == 0 && paired_cleanly_ && (!dsd_ || !correction_on_) &&
      (!dsd_ || before.frames != 0) && delivered_ >= last_cut_ + cut_spacing_) {
    cuts_.push_back({block.offset, delivered_, position_, dsd_ ? before : Warm(), paired_from_});
    last_cut_ = delivered_;
  }
  const uint64_t first = delivered_;
  const uint64_t end = block.offset + block.size;
  while (position_ < index) {
    const uint32_t gap = static_cast<uint32_t>(index - position_);
    if (gap == 0 || gap > kMaxGap) {  // a discontinuity: dropped
      PushCall(first, static_cast<uint32_t>(delivered_ - first), end);
      return;
    }
    position_ += gap;
    delivered_ += gap;  // silence, which every layout holds
  }
  BlockFormat format = BlockFormatFromFlags(block.flags, dsd_);
  // A block that is not its set's last makes libwavpack read the next
  // blocks as further streams of the same frames, unless the channels are
  // full already.
  if (!reduced_ && (block.flags & FINAL_BLOCK) == 0 && channels_ != 1 &&
      !(channels_ == 2 && (block.flags & MONO_FLAG) == 0)) {
    format.other = true;
  }
  // Where libwavpack decodes one channel, it mutes a stereo block; where it
  // decodes two, a mono block's samples fill its frames two at a time, in
  // an order that depends on how it is called.
  const bool mono_context = channels_ == 1 || (reduced_ && (first_flags_ & MONO_FLAG) != 0);
  if (!mono_context && (reduced_ || channels_ == 2) &&
      (block.flags & MONO_DATA) == MONO_FLAG) {
    format.other = true;
  }
  // A block whose setup fails (it is muted) leaves libwavpack's sample
  // index where it was, so it delivers only its frames past the frame
  // reached. Any other block met again is delivered from its start, in a
  // call of its own, one that ends with it: libwavpack would hand part of it
  // to a worker thread and go on decoding the part it gave away.
  const bool setup_fails = InitFails(block.flags) ||
                           ((block.flags & MONO_FLAG) == 0 && mono_context) ||
                           (position_ > index && SetupFails(block_, paired_block_));
  const bool again = position_ > index && !setup_fails;
  const uint64_t silence = delivered_ - first;
  AddRun(format, again);
  delivered_ += static_cast<uint64_t>(index + block.samples - (again ? index : position_));
  position_ = index + block.samples;
  if (again && !ended_) AddRun(format, true);
  if (format.other) {
    // Nothing from here on reaches the host, but the silence before it.
    if (silence != 0) {
      PushCall(first, static_cast<uint32_t>(silence), end);
    }
    ended_ = true;
    return;
  }
  if (!ended_) {
    PushCall(first, static_cast<uint32_t>(delivered_ - first), end);
    // Enough frames to fill libwavpack's DSD filter, whatever it held.
    constexpr uint32_t kWarmFrames = 16;
    if (silence == 0 && !again && !setup_fails && first_flags && block.samples >= kWarmFrames) {
      last_whole_ = {block.offset, block.samples, index};
    }
  }
}

// A call of the plan that reads up to `end`: the errors met since the last
// call are its own.
void BlockWalk::PushCall(uint64_t first, uint32_t frames, uint64_t end) {
  calls_.push_back({first, frames, end, correction_extent_, lowest_since_call_});
  pending_errors_ = 0;
  lowest_since_call_ = INT64_MAX;
}

void BlockWalk::AddRun(BlockFormat format, bool alone) {
  if (!runs_.empty() && runs_.back().format == format && !alone) return;
  // A run of no frames gives way to the one that starts where it does.
  if (!runs_.empty() && runs_.back().first_frame == delivered_) runs_.pop_back();
  if (runs_.size() + 1 >= max_runs_) {
    format = BlockFormat();
    format.other = true;
    ended_ = true;
  }
  runs_.push_back({delivered_, format});
}

void BlockWalk::RecordCuts(uint64_t spacing) {
  cut_spacing_ = spacing;
  if (spacing == 0) cuts_.clear();
}

bool BlockWalk::TakeCut(Cut* cut) {
  if (cuts_.empty()) return false;
  *cut = cuts_.front();
  cuts_.pop_front();
  return true;
}


BlockFormat BlockWalk::LayoutAt(uint64_t frame, BlockFormat announced,
                                uint64_t* count) const {
  if (!ended_) *count = std::min(*count, delivered_ > frame ? delivered_ - frame : 0);
  if (runs_.empty()) return announced;  // silence before any block, or no blocks
  auto next = std::upper_bound(
      runs_.begin(), runs_.end(), frame,
      [](uint64_t f, const FormatRun& run) { return f < run.first_frame; });
  if (next != runs_.end()) *count = std::min(*count, next->first_frame - frame);
  if (next == runs_.begin()) return announced;
  return std::prev(next)->format;
}
