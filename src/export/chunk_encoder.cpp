#include "export/chunk_encoder.h"

#include <algorithm>
#include <cstring>
#include <new>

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
  uint64_t count = blocks > 0 ? static_cast<uint64_t>(blocks)
                              : uint64_t{kChunkSeconds} * static_cast<uint64_t>(
                                    std::max(config.sample_rate, 1)) / block;
  count = std::min(count, kMaxChunkSamples / (block * channels));
  return static_cast<uint32_t>(std::max<uint64_t>(count, 1) * block);
}

int EncodeThreads(int processors, uint64_t frames, uint32_t chunk_frames) {
  if (processors < 2 || frames <= chunk_frames) return 0;
  return std::min(processors, kMaxEncodeThreads);
}

namespace {

// Header fields (little-endian): "wvpk", ckSize at 4, block index bits
// 32-39 at 10, bits 0-31 at 16, flags at 24.
constexpr size_t kHeaderSize = 32;
constexpr uint32_t kHasChecksum = 0x10000000;  // HAS_CHECKSUM
constexpr uint8_t kIdUnique = 0x3f, kIdOddSize = 0x40, kIdLarge = 0x80;
constexpr uint8_t kIdBlockChecksum = 0x2f;     // ID_OPTIONAL_DATA | 0xf

uint32_t Word32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void PutWord32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Makes the trailing checksum of a block of `size` bytes match its bytes,
// as libwavpack computes it: over the 16-bit words before the checksum's
// metadata item. Blocks without one stay as they are.
void UpdateChecksum(uint8_t* block, size_t size) {
  if ((Word32(block + 24) & kHasChecksum) == 0) return;
  size_t at = kHeaderSize;
  while (at + 2 <= size) {
    const uint8_t id = block[at];
    size_t length = size_t{block[at + 1]} << 1;
    size_t data = at + 2;
    if (id & kIdLarge) {
      if (data + 2 > size) return;
      length += size_t{block[at + 2]} << 9 | size_t{block[at + 3]} << 17;
      data += 2;
    }
    if (length > size - data) return;
    if ((id & kIdUnique) == kIdBlockChecksum) {
      if ((id & kIdOddSize) || length < 2 || length > 4) return;
      uint32_t sum = 0xFFFFFFFF;
      for (size_t i = 0; i + 1 < at; i += 2) {
        sum = sum * 3 + block[i] + (uint32_t{block[i + 1]} << 8);
      }
      if (length == 4) {
        PutWord32(block + data, sum);
      } else {
        sum ^= sum >> 16;
        block[data] = static_cast<uint8_t>(sum);
        block[data + 1] = static_cast<uint8_t>(sum >> 8);
      }
      return;
    }
    at = data + length;
  }
}

// libwavpack's block output into a chunk's bytes.
int AppendBlock(void* id, void* data, int32_t count) {
  auto* out = static_cast<std::vector<uint8_t>*>(id);
  if (count < 0) return 0;
  const auto* bytes = static_cast<const uint8_t*>(data);
  try {
    out->insert(out->end(), bytes, bytes + count);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

}  // namespace

size_t BlockSize(const uint8_t* bytes, size_t left) {
  if (left < kHeaderSize || std::memcmp(bytes, "wvpk", 4) != 0) return 0;
  const uint64_t size = uint64_t{Word32(bytes + 4)} + 8;
  return size >= kHeaderSize && size <= left ? static_cast<size_t>(size) : 0;
}

bool ShiftBlockIndex(uint8_t* block, size_t size, uint64_t offset) {
  const uint64_t index = (uint64_t{block[10]} << 32 | Word32(block + 16)) + offset;
  if (index >> 40 != 0) return false;
  PutWord32(block + 16, static_cast<uint32_t>(index));
  block[10] = static_cast<uint8_t>(index >> 32);
  UpdateChecksum(block, size);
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
    WavpackContext* wpc = WavpackOpenFileOutput(AppendBlock, &bytes, nullptr);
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
  PutWord32(block + 12, static_cast<uint32_t>(stored));
  block[11] = static_cast<uint8_t>(stored >> 32);
  UpdateChecksum(block, size);
  return true;
}

struct ChunkEncoder::Slot {
  std::unique_ptr<int32_t[]> samples;  // chunk_frames frames, once needed
  std::vector<uint8_t> bytes;          // the blocks packed
  uint32_t frames = 0;
  uint64_t first_frame = 0;
  bool store_md5 = false;
  uint8_t md5[16] = {};
  bool ok = false;
  std::atomic<bool> packed{false};  // set before `done` is posted
  platform::Semaphore done;         // posted when packed
};

ChunkEncoder::ChunkEncoder(const WavpackConfig& config, uint32_t chunk_frames)
    : config_(config), chunk_frames_(chunk_frames) {}

std::unique_ptr<ChunkEncoder> ChunkEncoder::Start(int threads, const WavpackConfig& config,
                                                  uint32_t chunk_frames) {
  if (threads < 1 || chunk_frames == 0 || platform::AllocationFails()) return nullptr;
  std::unique_ptr<ChunkEncoder> encoder;
  try {
    encoder.reset(new ChunkEncoder(config, chunk_frames));
    for (int i = 0; i < kSlotsPerThread * threads; ++i) {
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
  slot.ok = false;
  WavpackContext* wpc = WavpackOpenFileOutput(AppendBlock, &slot.bytes, nullptr);
  if (wpc == nullptr) return;
  WavpackConfig config = config_;
  char none = 0;
  // The same configuration as the file's first context; only the file's
  // first block carries a RIFF header, so later chunks add an empty one.
  bool ok = WavpackSetConfiguration(wpc, &config, 0xFFFFFFFF) && WavpackPackInit(wpc) &&
            (slot.first_frame == 0 || WavpackAddWrapper(wpc, &none, 0)) &&
            WavpackPackSamples(wpc, slot.samples.get(), slot.frames);
  if (ok && slot.store_md5) ok = WavpackStoreMD5Sum(wpc, slot.md5) != 0;
  slot.ok = ok && WavpackFlushSamples(wpc);
  WavpackCloseFile(wpc);
}

int32_t* ChunkEncoder::NextSamples() {
  Slot& slot = *slots_[given_ % slots_.size()];
  if (slot.samples == nullptr && !platform::AllocationFails()) {
    const size_t count =
        size_t{chunk_frames_} * static_cast<size_t>(std::max(config_.num_channels, 1));
    slot.samples.reset(new (std::nothrow) int32_t[count]);
  }
  return slot.samples.get();
}

void ChunkEncoder::Give(uint32_t frames, uint64_t first_frame, const uint8_t* md5) {
  Slot& slot = *slots_[given_ % slots_.size()];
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
    held_ = {slot.bytes.data(), slot.bytes.size(), slot.first_frame, slot.ok};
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
