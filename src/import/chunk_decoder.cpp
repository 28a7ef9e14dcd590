#include "import/chunk_decoder.h"

#include <wavpack/wavpack.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// A chunk's bytes as libwavpack reads them: a stream that cannot seek.
struct MemoryStream {
  const uint8_t* data;
  int64_t size;
  int64_t pos;
  int pushed;  // a byte pushed back, or -1
};

int32_t ReadBytes(void* id, void* data, int32_t count) {
  auto* s = static_cast<MemoryStream*>(id);
  auto* out = static_cast<uint8_t*>(data);
  int32_t done = 0;
  if (count > 0 && s->pushed >= 0) {
    *out++ = static_cast<uint8_t>(s->pushed);
    s->pushed = -1;
    done = 1;
  }
  const int64_t left = s->size - s->pos;
  const int32_t n = static_cast<int32_t>(count - done < left ? count - done : left);
  if (n > 0) {
    std::memcpy(out, s->data + s->pos, static_cast<size_t>(n));
    s->pos += n;
    done += n;
  }
  return done;
}

int32_t WriteBytes(void*, void*, int32_t) { return 0; }

int64_t GetPos(void* id) {
  const auto* s = static_cast<MemoryStream*>(id);
  return s->pushed >= 0 ? s->pos - 1 : s->pos;
}

int SetPos(MemoryStream* s, int64_t pos) {
  if (pos < 0 || pos > s->size) return -1;
  s->pos = pos;
  s->pushed = -1;
  return 0;
}

int SetPosAbs(void* id, int64_t pos) { return SetPos(static_cast<MemoryStream*>(id), pos); }

int SetPosRel(void* id, int64_t delta, int mode) {
  auto* s = static_cast<MemoryStream*>(id);
  const int64_t base = mode == SEEK_SET ? 0 : mode == SEEK_CUR ? GetPos(s) : s->size;
  return SetPos(s, base + delta);
}

int PushBackByte(void* id, int c) {
  auto* s = static_cast<MemoryStream*>(id);
  s->pushed = c & 0xFF;
  return c;
}

int64_t GetLength(void* id) { return static_cast<MemoryStream*>(id)->size; }
int CanSeek(void*) { return 0; }

WavpackStreamReader64 kMemoryReader = {ReadBytes, WriteBytes,   GetPos,    SetPosAbs, SetPosRel,
                                       PushBackByte, GetLength, CanSeek, nullptr, nullptr};

}  // namespace

// Memory that only grows, left uninitialized: libwavpack writes every
// frame it is asked for, and a chunk's bytes are read in whole.
template <typename T>
class GrowingBuffer {
 public:
  T* data() const { return data_.get(); }
  size_t size() const { return size_; }

  // Holds `size` elements; false, holding none, when memory is short.
  bool Resize(size_t size) {
    if (size > capacity_ || data_ == nullptr) {
      data_.reset();
      capacity_ = 0;
      size_ = 0;
      // A quarter more, so that chunks a little longer need no new memory.
      const size_t capacity = std::max<size_t>(1, size + size / 4);
      if (platform::AllocationFails()) return false;
      data_.reset(new (std::nothrow) T[capacity]);
      if (data_ == nullptr) return false;
      capacity_ = capacity;
    }
    size_ = size;
    return true;
  }

 private:
  std::unique_ptr<T[]> data_;
  size_t capacity_ = 0;
  size_t size_ = 0;
};

struct ChunkDecoder::Slot {
  GrowingBuffer<uint8_t> bytes;
  GrowingBuffer<int32_t> frames;
  uint32_t expected = 0;
  bool last = false;
  uint32_t count = 0;
  int32_t errors = 0;
  bool ok = false;
  platform::Semaphore done;  // posted when decoded
};

ChunkDecoder::ChunkDecoder(int open_flags, int channels)
    : open_flags_(open_flags), channels_(channels) {}

std::unique_ptr<ChunkDecoder> ChunkDecoder::Start(int threads, int open_flags, int channels) {
  if (threads < 1 || platform::AllocationFails()) return nullptr;
  std::unique_ptr<ChunkDecoder> decoder;
  try {
    decoder.reset(new ChunkDecoder(open_flags, channels));
    // Chunks ahead of the one the host takes, so that a slow chunk holds
    // up the threads only once they have decoded all the others.
    for (int i = 0; i < kSlotsPerThread * threads; ++i) {
      decoder->slots_.push_back(std::make_unique<Slot>());
      if (!decoder->slots_.back()->done.ok()) return nullptr;
    }
    if (!decoder->work_.ok()) return nullptr;
    decoder->threads_.reserve(static_cast<size_t>(threads));
    for (int i = 0; i < threads; ++i) {
      const platform::Thread thread = platform::StartThread(Run, decoder.get());
      if (thread == nullptr) return nullptr;
      decoder->threads_.push_back(thread);
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return decoder;
}

ChunkDecoder::~ChunkDecoder() {
  stop_.store(true, std::memory_order_release);
  for (size_t i = 0; i < threads_.size(); ++i) work_.Post();
  for (const platform::Thread thread : threads_) platform::JoinThread(thread);
}

// Each thread decodes the oldest chunk handed in that no thread has taken.
void ChunkDecoder::Run(void* decoder) {
  ChunkDecoder& owner = *static_cast<ChunkDecoder*>(decoder);
  for (;;) {
    owner.work_.Wait();
    if (owner.stop_.load(std::memory_order_acquire)) return;
    // acq_rel: the thread that takes a later chunk than its own wait vouches
    // for sees that chunk's bytes through the thread whose wait did.
    const uint64_t chunk = owner.started_.fetch_add(1, std::memory_order_acq_rel);
    Slot& slot = *owner.slots_[chunk % owner.slots_.size()];
    owner.Decode(slot);
    slot.done.Post();
  }
}

void ChunkDecoder::Decode(Slot& slot) const {
  slot.count = 0;
  slot.errors = 0;
  slot.ok = false;
  MemoryStream stream = {slot.bytes.data(), static_cast<int64_t>(slot.bytes.size()), 0, -1};
  char error[80] = {};
  WavpackContext* wpc =
      WavpackOpenFileInputEx64(&kMemoryReader, &stream, nullptr, error, open_flags_, 0);
  if (wpc == nullptr) return;
  if (WavpackGetNumChannels(wpc) == channels_ && WavpackGetReducedChannels(wpc) == channels_) {
    const uint32_t ask = slot.expected + (slot.last ? 0 : 1);
    if (ask != 0) slot.count = WavpackUnpackSamples(wpc, slot.frames.data(), ask);
    slot.errors = WavpackGetNumErrors(wpc);
    slot.ok = slot.count == slot.expected;
  }
  WavpackCloseFile(wpc);
}

uint8_t* ChunkDecoder::NextBytes(size_t size) {
  Slot& slot = *slots_[given_ % slots_.size()];
  return slot.bytes.Resize(size) ? slot.bytes.data() : nullptr;
}

bool ChunkDecoder::Give(uint32_t frames, bool last) {
  Slot& slot = *slots_[given_ % slots_.size()];
  const uint32_t ask = frames + (last ? 0 : 1);
  if (!slot.frames.Resize(size_t{ask} * static_cast<size_t>(channels_))) return false;
  slot.expected = frames;
  slot.last = last;
  ++given_;
  work_.Post();
  return true;
}

const ChunkDecoder::Decoded& ChunkDecoder::Take() {
  if (!holding_) {
    Slot& slot = *slots_[taken_ % slots_.size()];
    slot.done.Wait();
    held_ = {slot.frames.data(), slot.count, slot.errors, slot.ok};
    holding_ = true;
  }
  return held_;
}

void ChunkDecoder::Release() {
  holding_ = false;
  ++taken_;
}
