#include "export/chunk_encoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "util/little_endian.h"

uint32_t EncoderBlockSamples(const WavpackConfig& config) {
  const int64_t channels = std::max(config.num_channels, 1);
  int divisor = (config.flags & CONFIG_HIGH_FLAG) ? 2 : 4;
  while (divisor > 1 && config.sample_rate % divisor) --divisor;
  int64_t samples = std::max(config.sample_rate / divisor, 1);
  while (samples > 12000 && samples * channels > 75000) samples /= 2;
  while (samples * channels < 20000) samples *= 2;
  return static_cast<uint32_t>(samples);
}

uint32_t ChunkFrames(const WavpackConfig& config, int blocks) {
  const uint64_t block = EncoderBlockSamples(config);
  const uint64_t channels = static_cast<uint64_t>(std::max(config.num_channels, 1));
  const bool long_chunks =
      (config.flags & CONFIG_EXTRA_MODE) && (config.flags & CONFIG_FAST_FLAG) == 0;
  const uint64_t seconds = long_chunks ? kExtraChunkSeconds : kChunkSeconds;
  uint64_t count =
      blocks > 0 ? static_cast<uint64_t>(blocks)
                 : std::max<uint64_t>(
                       kChunkBlocks,
                       seconds * static_cast<uint64_t>(std::max(config.sample_rate, 1)) / block);
  count = std::min(count, kMaxChunkSamples / (block * channels));
  return static_cast<uint32_t>(std::max<uint64_t>(count, 1) * block);
}

int EncodeThreads(int processors, uint64_t frames, uint32_t chunk_frames) {
  if (processors < 2 || frames <= chunk_frames) return 0;
  return std::min(processors, kMaxEncodeThreads);
}

uint32_t NextChunkFrames(uint32_t block, uint32_t chunk_frames, uint64_t left, int threads) {
  if (left == 0 || block == 0) return chunk_frames;
  const uint64_t most = std::max<uint64_t>(chunk_frames / block, 1);
  const uint64_t least = std::max<uint64_t>(most / 4, 1);
  const uint64_t share = ((left + block - 1) / block + 2 * threads - 1) /
                         (2 * static_cast<uint64_t>(std::max(threads, 1)));
  return static_cast<uint32_t>(std::min(most, std::max(least, share)) * block);
}

namespace {

// True when a chunk's context warms up on extra mode's search steps: extra
// mode above the fast one.
bool WarmsUpTheSearch(const WavpackConfig& config) {
  return (config.flags & CONFIG_EXTRA_MODE) && (config.flags & CONFIG_FAST_FLAG) == 0;
}

}  // namespace

uint32_t WarmFrames(const WavpackConfig& config) {
  return WarmsUpTheSearch(config) ? kExtraWarmPieces * kExtraWarmPieceFrames : kWarmPieceFrames;
}

uint32_t WarmPieceFrames(const WavpackConfig& config) {
  return WarmsUpTheSearch(config) ? kExtraWarmPieceFrames : kWarmPieceFrames;
}

namespace {

// Header fields (little-endian): "wvpk", ckSize at 4, block index bits
// 32-39 at 10, bits 0-31 at 16, flags at 24.
constexpr size_t kHeaderSize = 32;
constexpr uint32_t kHasChecksum = 0x10000000;  // HAS_CHECKSUM
constexpr uint8_t kIdUnique = 0x3f, kIdOddSize = 0x40, kIdLarge = 0x80;
constexpr uint8_t kIdBlockChecksum = 0x2f;     // ID_OPTIONAL_DATA | 0xf

// Finds the block checksum item of a block of `size` bytes: the bytes it
// covers (the 16-bit words before the item), and where its data lies and
// how long it is (2 or 4 bytes). False when the block has none.
bool FindChecksum(const uint8_t* block, size_t size, size_t* covered, size_t* data,
                  size_t* length) {
  if ((ReadLe32(block + 24) & kHasChecksum) == 0) return false;
  size_t at = kHeaderSize;
  while (at + 2 <= size) {
    const uint8_t id = block[at];
    size_t item = size_t{block[at + 1]} << 1;
    size_t start = at + 2;
    if (id & kIdLarge) {
      if (start + 2 > size) return false;
      item += size_t{block[at + 2]} << 9 | size_t{block[at + 3]} << 17;
      start += 2;
    }
    if (item > size - start) return false;
    if ((id & kIdUnique) == kIdBlockChecksum) {
      if ((id & kIdOddSize) || item < 2 || item > 4) return false;
      *covered = at;
      *data = start;
      *length = item;
      return true;
    }
    at = start + item;
  }
  return false;
}

// Makes the trailing checksum of a block of `size` bytes match its bytes,
// as libwavpack computes it: over the 16-bit words before the checksum's
// metadata item. Blocks without one stay as they are.
void UpdateChecksum(uint8_t* block, size_t size) {
  size_t covered = 0, data = 0, length = 0;
  if (!FindChecksum(block, size, &covered, &data, &length)) return;
  uint32_t sum = 0xFFFFFFFF;
  for (size_t i = 0; i + 1 < covered; i += 2) {
    sum = sum * 3 + block[i] + (uint32_t{block[i + 1]} << 8);
  }
  if (length == 4) {
    WriteLe32(block + data, sum);
  } else {
    sum ^= sum >> 16;
    block[data] = static_cast<uint8_t>(sum);
    block[data + 1] = static_cast<uint8_t>(sum >> 8);
  }
}

// 3 to the power `n`, modulo 2^32.
uint32_t PowerOf3(size_t n) {
  uint32_t result = 1, base = 3;
  for (; n != 0; n >>= 1) {
    if (n & 1) result *= base;
    base *= base;
  }
  return result;
}

uint32_t Word16(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }

uint64_t BlockIndex(const uint8_t* block) {
  return uint64_t{block[10]} << 32 | ReadLe32(block + 16);
}

uint32_t BlockSamples(const uint8_t* block) { return ReadLe32(block + 20); }

// Where libwavpack's blocks for a chunk go: the ones before `keep_from`
// (the warm-up) are dropped, the others kept, moved `shift` frames later.
// With `room`, the samples the context packs, they are kept over the
// samples already packed, from the start: `room_frame` is the context's
// first frame there, and `*kept` the bytes kept; a block that would reach
// samples not yet packed goes to `bytes` with all kept before it, and so
// does every block after (`*spilled`). Without, they go to `bytes`.
struct ChunkOutput {
  std::vector<uint8_t>* bytes;
  uint64_t keep_from;
  uint64_t shift;
  uint8_t* room = nullptr;
  size_t room_size = 0;  // bytes
  uint64_t room_frame = 0;
  size_t frame_bytes = 0;
  size_t* kept = nullptr;
  bool* spilled = nullptr;
};

// Where a kept block of `count` bytes goes in `out`: in the room when the
// samples up to the block's end are packed (libwavpack has its frames),
// else at the end of `out.bytes`; null when memory is short.
uint8_t* PlaceBlock(ChunkOutput& out, const uint8_t* block, size_t count) {
  if (out.room != nullptr && !*out.spilled) {
    const uint64_t end_frame = out.room_frame + BlockIndex(block) + BlockSamples(block);
    const uint64_t free_bytes =
        std::min<uint64_t>(end_frame * out.frame_bytes, out.room_size);
    if (*out.kept + count <= free_bytes) {
      uint8_t* at = out.room + *out.kept;
      *out.kept += count;
      return at;
    }
    try {
      out.bytes->assign(out.room, out.room + *out.kept);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    *out.spilled = true;
  }
  const size_t at = out.bytes->size();
  try {
    out.bytes->resize(at + count);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return out.bytes->data() + at;
}

// libwavpack's block output, one whole block a call, into a ChunkOutput.
int AppendBlock(void* id, void* data, int32_t count) {
  ChunkOutput& out = *static_cast<ChunkOutput*>(id);
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (count < 0 || BlockSize(bytes, static_cast<size_t>(count)) != static_cast<size_t>(count)) {
    return 0;
  }
  if (BlockIndex(bytes) < out.keep_from) return 1;
  uint8_t* kept = PlaceBlock(out, bytes, static_cast<size_t>(count));
  if (kept == nullptr) return 0;
  std::memcpy(kept, bytes, static_cast<size_t>(count));
  return ShiftBlockIndex(kept, static_cast<size_t>(count), out.shift) ? 1 : 0;
}

}  // namespace

size_t BlockSize(const uint8_t* bytes, size_t left) {
  if (left < kHeaderSize || std::memcmp(bytes, "wvpk", 4) != 0) return 0;
  const uint64_t size = uint64_t{ReadLe32(bytes + 4)} + 8;
  return size >= kHeaderSize && size <= left ? static_cast<size_t>(size) : 0;
}

bool ShiftBlockIndex(uint8_t* block, size_t size, uint64_t offset) {
  if (offset == 0) return true;
  const uint64_t index = BlockIndex(block) + offset;
  if (index >> 40 != 0) return false;
  // The header words that hold the index: at bytes 10, 16 and 18.
  constexpr size_t kIndexWords[] = {10, 16, 18};
  uint32_t before[3];
  for (int i = 0; i < 3; ++i) before[i] = Word16(block + kIndexWords[i]);
  WriteLe32(block + 16, static_cast<uint32_t>(index));
  block[10] = static_cast<uint8_t>(index >> 32);
  size_t covered = 0, data = 0, length = 0;
  if (!FindChecksum(block, size, &covered, &data, &length)) return true;
  if (length != 4) {
    UpdateChecksum(block, size);
    return true;
  }
  // The sum is the words' polynomial in 3 (modulo 2^32), each word w at
  // byte b weighing 3^(words after it): a changed word moves the sum by its
  // change times its weight.
  uint32_t sum = ReadLe32(block + data);
  const size_t words = covered / 2;
  for (int i = 0; i < 3; ++i) {
    const size_t word = kIndexWords[i] / 2;
    sum += (Word16(block + kIndexWords[i]) - before[i]) * PowerOf3(words - 1 - word);
  }
  WriteLe32(block + data, sum);
  return true;
}

bool SetFirstBlockTotal(const WavpackConfig& config, uint64_t total, uint8_t* block,
                        size_t size) {
  if (BlockSize(block, size) != size || total >> 40 != 0) return false;
  uint32_t wrapper_size = 0;
  if (WavpackGetWrapperLocation(block, &wrapper_size) != nullptr) {
    // libwavpack makes the RIFF header for a length it knows in the first
    // block a context packs: one frame of silence in a context told the
    // file's length gives the same header as the final rewrite would.
    std::vector<uint8_t> bytes;
    std::vector<int32_t> silence;
    try {
      if (platform::AllocationFails()) throw std::bad_alloc();
      silence.assign(static_cast<size_t>(std::max(config.num_channels, 1)), 0);
    } catch (const std::bad_alloc&) {
      return false;
    }
    ChunkOutput out = {&bytes, 0, 0};
    WavpackContext* wpc = WavpackOpenFileOutput(AppendBlock, &out, nullptr);
    if (wpc == nullptr) return false;
    WavpackConfig copy = config;
    const bool made = WavpackSetConfiguration64(wpc, &copy, static_cast<int64_t>(total),
                                                nullptr) &&
                      WavpackPackInit(wpc) && WavpackPackSamples(wpc, silence.data(), 1) &&
                      WavpackFlushSamples(wpc);
    WavpackCloseFile(wpc);
    if (!made || bytes.size() < kHeaderSize) return false;
    uint32_t made_size = 0;
    const void* header = WavpackGetWrapperLocation(bytes.data(), &made_size);
    if (header != nullptr && made_size == wrapper_size) {
      std::memcpy(WavpackGetWrapperLocation(block, nullptr), header, wrapper_size);
    }
  }
  // All ones in the low 32 bits mean "unknown": the stored value skips them.
  const uint64_t stored = total + total / 0xFFFFFFFF;
  WriteLe32(block + 12, static_cast<uint32_t>(stored));
  block[11] = static_cast<uint8_t>(stored >> 32);
  UpdateChecksum(block, size);
  return true;
}

struct ChunkEncoder::Slot {
  // warm_frames + chunk_frames frames, once needed: the chunk's frames
  // after room for the warm-up's. Its packing keeps the blocks over the
  // samples packed (`kept` bytes from the start) unless they spill.
  std::unique_ptr<int32_t[]> samples;
  size_t kept = 0;
  bool spilled = false;
  std::vector<uint8_t> bytes;  // the blocks kept, once spilled
  uint32_t warm = 0;           // warm-up frames just before the chunk's
  uint32_t frames = 0;
  uint64_t first_frame = 0;
  bool store_md5 = false;
  uint8_t md5[16] = {};
  bool ok = false;
  std::atomic<bool> packed{false};  // set before `done` is posted
  platform::Semaphore done;         // posted when packed
};

ChunkEncoder::ChunkEncoder(const WavpackConfig& config, uint32_t chunk_frames,
                           uint64_t frames)
    : config_(config),
      chunk_frames_(chunk_frames),
      warm_frames_(WarmFrames(config)),
      channels_(static_cast<size_t>(std::max(config.num_channels, 1))),
      announced_(frames) {}

uint32_t ChunkEncoder::FramesAt(uint64_t first_frame) const {
  const uint64_t left = announced_ > first_frame ? announced_ - first_frame : 0;
  return NextChunkFrames(EncoderBlockSamples(config_), chunk_frames_, left,
                         static_cast<int>(threads_.size()));
}

std::unique_ptr<ChunkEncoder> ChunkEncoder::Start(int threads, const WavpackConfig& config,
                                                  uint32_t chunk_frames, uint64_t frames) {
  if (threads < 1 || chunk_frames == 0 || platform::AllocationFails()) return nullptr;
  std::unique_ptr<ChunkEncoder> encoder;
  try {
    encoder.reset(new ChunkEncoder(config, chunk_frames, frames));
    encoder->tail_.reset(new int32_t[size_t{encoder->warm_frames_} * encoder->channels_]);
    for (int i = 0; i < threads + kSpareSlots; ++i) {
      encoder->slots_.push_back(std::make_unique<Slot>());
      if (!encoder->slots_.back()->done.ok()) return nullptr;
    }
    if (!encoder->work_.ok()) return nullptr;
    encoder->threads_.reserve(static_cast<size_t>(threads));
    for (int i = 0; i < threads; ++i) {
      const platform::Thread thread = platform::StartThread(Run, encoder.get());
      if (thread == nullptr) return nullptr;
      encoder->threads_.push_back(thread);
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return encoder;
}

ChunkEncoder::~ChunkEncoder() {
  stop_.store(true, std::memory_order_release);
  for (size_t i = 0; i < threads_.size(); ++i) work_.Post();
  for (const platform::Thread thread : threads_) platform::JoinThread(thread);
}

// Each thread packs the oldest chunk handed in that no thread has taken.
void ChunkEncoder::Run(void* encoder) {
  ChunkEncoder& owner = *static_cast<ChunkEncoder*>(encoder);
  for (;;) {
    owner.work_.Wait();
    if (owner.stop_.load(std::memory_order_acquire)) return;
    // acq_rel: the thread that takes a later chunk than its own wait vouches
    // for sees that chunk's samples through the thread whose wait did.
    const uint64_t chunk = owner.started_.fetch_add(1, std::memory_order_acq_rel);
    Slot& slot = *owner.slots_[chunk % owner.slots_.size()];
    owner.Encode(slot);
    slot.packed.store(true, std::memory_order_release);
    slot.done.Post();
  }
}

void ChunkEncoder::Encode(Slot& slot) const {
  slot.bytes.clear();
  slot.kept = 0;
  slot.spilled = false;
  slot.ok = false;
  // The context numbers the warm-up's blocks from 0 and the chunk's after;
  // its frame 0 lies where the warm-up's samples start.
  ChunkOutput out = {&slot.bytes, slot.warm, slot.first_frame - slot.warm};
  out.room = reinterpret_cast<uint8_t*>(slot.samples.get());
  out.room_size = (size_t{warm_frames_} + chunk_frames_) * channels_ * sizeof(int32_t);
  out.room_frame = warm_frames_ - slot.warm;
  out.frame_bytes = channels_ * sizeof(int32_t);
  out.kept = &slot.kept;
  out.spilled = &slot.spilled;
  WavpackContext* wpc = WavpackOpenFileOutput(AppendBlock, &out, nullptr);
  if (wpc == nullptr) return;
  WavpackConfig config = config_;
  char none = 0;
  // The same configuration as the file's first context; only the file's
  // first block carries a RIFF header, so later chunks add an empty one.
  bool ok = WavpackSetConfiguration(wpc, &config, 0xFFFFFFFF) && WavpackPackInit(wpc) &&
            (slot.first_frame == 0 || WavpackAddWrapper(wpc, &none, 0));
  // The warm-up as short blocks, each a step of extra mode's search.
  int32_t* warm = slot.samples.get() + (warm_frames_ - slot.warm) * channels_;
  const uint32_t piece = WarmPieceFrames(config_);
  for (uint32_t at = 0; ok && at < slot.warm; at += piece) {
    ok = WavpackPackSamples(wpc, warm + size_t{at} * channels_, std::min(piece, slot.warm - at)) &&
         WavpackFlushSamples(wpc);
  }
  ok = ok && WavpackPackSamples(wpc, warm + size_t{slot.warm} * channels_, slot.frames);
  if (ok && slot.store_md5) ok = WavpackStoreMD5Sum(wpc, slot.md5) != 0;
  slot.ok = ok && WavpackFlushSamples(wpc);
  WavpackCloseFile(wpc);
}

int32_t* ChunkEncoder::NextSamples() {
  Slot& slot = *slots_[given_ % slots_.size()];
  if (slot.samples == nullptr && !platform::AllocationFails()) {
    slot.samples.reset(new (std::nothrow)
                           int32_t[(size_t{warm_frames_} + chunk_frames_) * channels_]);
  }
  return slot.samples == nullptr ? nullptr : slot.samples.get() + warm_frames_ * channels_;
}

void ChunkEncoder::Give(uint32_t frames, uint64_t first_frame, const uint8_t* md5) {
  Slot& slot = *slots_[given_ % slots_.size()];
  // The chunk before, whose packing writes over its samples, left its
  // last frames in `tail_`.
  slot.warm = first_frame != 0 && given_ != 0 ? tail_frames_ : 0;
  int32_t* chunk = slot.samples.get() + size_t{warm_frames_} * channels_;
  std::memcpy(chunk - size_t{slot.warm} * channels_, tail_.get(),
              size_t{slot.warm} * channels_ * sizeof(int32_t));
  tail_frames_ = std::min(warm_frames_, frames);
  std::memcpy(tail_.get(), chunk + (size_t{frames} - tail_frames_) * channels_,
              size_t{tail_frames_} * channels_ * sizeof(int32_t));
  slot.frames = frames;
  slot.first_frame = first_frame;
  slot.store_md5 = md5 != nullptr;
  if (md5 != nullptr) std::memcpy(slot.md5, md5, sizeof(slot.md5));
  ++given_;
  work_.Post();
}

const ChunkEncoder::Encoded& ChunkEncoder::Take() {
  if (!holding_) {
    Slot& slot = *slots_[taken_ % slots_.size()];
    slot.done.Wait();
    slot.packed.store(false, std::memory_order_relaxed);
    held_ = slot.spilled ? Encoded{slot.bytes.data(), slot.bytes.size(), slot.ok}
                         : Encoded{reinterpret_cast<uint8_t*>(slot.samples.get()), slot.kept,
                                   slot.ok};
    holding_ = true;
  }
  return held_;
}

bool ChunkEncoder::OldestPacked() const {
  return Pending() != 0 && (holding_ || slots_[taken_ % slots_.size()]->packed.load(
                                            std::memory_order_acquire));
}

void ChunkEncoder::Release() {
  holding_ = false;
  ++taken_;
}
