/*
 * Decodes runs of WavPack blocks held in memory, where libwavpack reads them through callbacks as
 * if they were a whole file. The host fills a slot with bytes and a plan of calls, hands it in
 * with Give and collects the frames in the same order with Take and Release. The slots form a ring
 * indexed by running chunk numbers, and semaphores pass a slot between host and threads. Without
 * threads, Take does the decoding itself. Before a context opens, block headers are rewritten so
 * that sample indexes count from the chunk's base and blocks marked unsound fail to decode.
 */
#include "import/chunk_decoder.h"

#include <wavpack/wavpack.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "util/little_endian.h"

namespace {

// --- The stream libwavpack reads a chunk through ----------------------------

using Stream = ChunkContext::Stream;

// Data casts the Byte array to uint8_t, and sizes and positions in elements are used as byte
// counts.
static_assert(sizeof(ChunkContext::Byte) == 1, "a stream's bytes are plain bytes");

uint8_t* Data(Stream* s) { return reinterpret_cast<uint8_t*>(s->bytes.data()); }

// A byte pushed back comes out first, then whatever is left, so a short count is how libwavpack
// learns that the bytes have ended.
int32_t ReadBytes(void* id, void* data, int32_t count) {
  auto* s = static_cast<Stream*>(id);
  auto* out = static_cast<uint8_t*>(data);
  int32_t done = 0;
  if (count > 0 && s->pushed >= 0) {
    *out++ = static_cast<uint8_t>(s->pushed);
    s->pushed = -1;
    done = 1;
  }
  const size_t left = s->bytes.size() - s->pos;
  const int32_t n = static_cast<int32_t>(std::min<size_t>(count - done, left));
  if (n > 0) {
    std::memcpy(out, Data(s) + s->pos, static_cast<size_t>(n));
    s->pos += static_cast<size_t>(n);
    done += n;
  }
  return done;
}

int32_t WriteBytes(void*, void*, int32_t) { return 0; }

// A pushed-back byte counts as unread: with pos at 5 and one byte pushed back, the position is 4.
int64_t GetPos(void* id) {
  const auto* s = static_cast<Stream*>(id);
  return static_cast<int64_t>(s->pos) - (s->pushed >= 0 ? 1 : 0);
}

// The end itself is a valid position, from which reads give 0 bytes. A successful move drops the
// pushed-back byte, which belonged to the old place.
int SetPos(Stream* s, int64_t pos) {
  if (pos < 0 || static_cast<uint64_t>(pos) > s->bytes.size()) return -1;
  s->pos = static_cast<size_t>(pos);
  s->pushed = -1;
  return 0;
}

int SetPosAbs(void* id, int64_t pos) { return SetPos(static_cast<Stream*>(id), pos); }

// SEEK_CUR starts from GetPos, so a pushed-back byte is allowed for: pos 5 with one pushed back
// and a delta of 3 lands on 7.
int SetPosRel(void* id, int64_t delta, int mode) {
  auto* s = static_cast<Stream*>(id);
  const int64_t base = mode == SEEK_SET   ? 0
                       : mode == SEEK_CUR ? GetPos(s)
                                          : static_cast<int64_t>(s->bytes.size());
  return SetPos(s, base + delta);
}

// Holds a single byte, kept beside the buffer, so the bytes themselves stay as they were; a second
// push before a read replaces the first.
int PushBackByte(void* id, int c) {
  static_cast<Stream*>(id)->pushed = c & 0xFF;
  return c;
}

int64_t GetLength(void* id) { return static_cast<int64_t>(static_cast<Stream*>(id)->bytes.size()); }
int CanSeek(void*) { return 0; }

// The last two entries, truncate and close, are null: the streams belong to the ChunkContext, and
// closing a WavPack context leaves them alone.
WavpackStreamReader64 kMemoryReader = {ReadBytes, WriteBytes,   GetPos,    SetPosAbs, SetPosRel,
                                       PushBackByte, GetLength, CanSeek, nullptr, nullptr};

// --- Block headers ------------------------------------------------------------

constexpr uint32_t kHeaderSize = 32;
// A block index has 40 bits: 32 in the word at byte 16 of the header and the top 8 in byte 10.
constexpr int64_t kIndexMask = (int64_t{1} << 40) - 1;

}  // namespace

// Rewrites headers in place. With a base of 96000, a block at index 100000 is shown as 4000, so a
// chunk cut from mid-file looks like a file of its own.
void ShowHeadersFrom(uint8_t* bytes, size_t size, const std::vector<ShownHeader>& headers,
                     int64_t base) {
  for (const ShownHeader& header : headers) {
    const size_t at = header.at;
    // A header that is not wholly within the bytes is left as it is.
    if (at + size_t{kHeaderSize} > size) continue;
    uint8_t* block = bytes + at;
    if (!header.index_shown) {
      const int64_t index = int64_t{block[10]} << 32 | ReadLe32(block + 16);
      // The mask makes an index before the base wrap within 40 bits: index 5 with base 8 becomes
      // 2^40 - 3.
      const int64_t shown = (index - base) & kIndexMask;
      block[10] = static_cast<uint8_t>(shown >> 32);
      WriteLe32(block + 16, static_cast<uint32_t>(shown));
      // All ones in the low word is WavPack's mark for an unknown total, so the whole file's
      // length is not taken for the chunk's.
      block[11] = 0;
      WriteLe32(block + 12, 0xFFFFFFFFu);
    }
    // The stored size leaves out the first 8 bytes of the block, so 24 means a bare 32-byte
    // header. A stored size near 2^32 wraps to a small number, which the test below turns away.
    const uint32_t block_size = ReadLe32(block + 4) + 8;
    if (header.sound || block_size > size - at || block_size < kHeaderSize) continue;
    // A first metadata item longer than any block: its structure fails.
    uint8_t* body = block + kHeaderSize;
    const uint32_t body_size = block_size - kHeaderSize;
    // A large item has an id byte and three size bytes, so four bytes are needed to claim the
    // greatest size.
    if (body_size >= 4) {
      body[0] = ID_LARGE;
      body[1] = body[2] = body[3] = 0xFF;
    } else if (body_size == 2) {
      // The large flag promises two more size bytes than the body holds, which fails the item too.
      body[0] = ID_LARGE;
    } else {
      WriteLe32(block + 20, 0);  // no metadata to fail: no audio either
    }
  }
}

// --- ChunkContext --------------------------------------------------------------

ChunkContext::~ChunkContext() { Reset(); }

// The WavPack context reads through the streams, so it is closed before they are emptied. Clearing
// keeps the vectors' memory for the next chunk.
void ChunkContext::Reset() {
  if (wpc_ != nullptr) WavpackCloseFile(wpc_);
  wpc_ = nullptr;
  errors_ = 0;
  for (Stream* stream : {&stream_, &correction_}) {
    stream->bytes.clear();
    stream->pos = 0;
    stream->pushed = -1;
  }
}

// Drops the bytes already read, then makes room at the end for the caller to fill. With 1000 bytes
// held and 600 read, appending 500 moves the last 400 to the front and returns the address of
// offset 400. Pointers from earlier calls no longer hold after this. Null when memory is short.
uint8_t* ChunkContext::Append(size_t size, bool correction) {
  Stream& stream = correction ? correction_ : stream_;
  std::vector<Byte>& bytes = stream.bytes;
  try {
    if (stream.pos != 0) {
      bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(stream.pos));
      stream.pos = 0;
    }
    const size_t at = bytes.size();
    bytes.resize(at + size);
    return Data(&stream) + at;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Counts from the start of the buffer, so bytes already read but not yet dropped by Append are
// included.
uint8_t* ChunkContext::Held(bool correction, size_t* size) {
  Stream& stream = correction ? correction_ : stream_;
  *size = stream.bytes.size();
  return Data(&stream);
}

// Header offsets count from the first unread byte, not from the start of the buffer.
void ChunkContext::ShowHeaders(const std::vector<ShownHeader>& headers, int64_t base,
                               bool correction) {
  Stream& stream = correction ? correction_ : stream_;
  ShowHeadersFrom(Data(&stream) + stream.pos, stream.bytes.size() - stream.pos, headers, base);
}

// libwavpack reads the first blocks here, so the bytes must be in place and their headers shown
// beforehand. Block checksums cover the header, which ShowHeaders changes, hence OPEN_NO_CHECKSUM.
// After false the context may still be open; Reset closes it.
bool ChunkContext::Open(int open_flags, int channels, int decoded, bool correction) {
  char error[80] = {};
  wpc_ = WavpackOpenFileInputEx64(&kMemoryReader, &stream_, correction ? &correction_ : nullptr,
                                  error, open_flags | OPEN_NO_CHECKSUM, 0);
  if (wpc_ == nullptr) return false;
  errors_ = 0;  // damaged blocks before the first audio block count in the first call
  // The file's own channel count is compared only when all channels are decoded; otherwise just
  // the reduced count has to match.
  return WavpackGetReducedChannels(wpc_) == decoded &&
         (decoded != channels || WavpackGetNumChannels(wpc_) == channels);
}

// A call planned for 0 frames still asks for one, so that libwavpack reads on; `out` therefore
// needs room for a frame even then. libwavpack's error count is a running total, so the call is
// charged the difference: 3 before and 5 after adds 2.
uint32_t ChunkContext::Unpack(int32_t* out, uint32_t frames, int32_t* errors) {
  if (wpc_ == nullptr) return 0;
  const uint32_t n = WavpackUnpackSamples(wpc_, out, frames != 0 ? frames : 1);
  const int32_t now = WavpackGetNumErrors(wpc_);
  *errors += now - errors_;
  errors_ = now;
  return n;
}

// The errors met here are charged to no call, but errors_ moves past them, so the next Unpack does
// not count them either.
bool ChunkContext::Drop(int32_t* scratch, uint32_t frames) {
  int32_t dropped_errors = 0;
  return Unpack(scratch, frames, &dropped_errors) == frames;
}

// --- ChunkDecoder --------------------------------------------------------------

// Memory that only grows, left uninitialized: libwavpack writes every
// frame it is asked for.
template <typename T>
class GrowingBuffer {
 public:
  T* data() const { return data_.get(); }

  // Holds `size` elements; false, holding none, when memory is short.
  bool Resize(size_t size) {
    // Growing loses the old contents, and the old memory is freed first so that both are never
    // held at once. A request for 1000 elements allocates 1250.
    if (size > capacity_ || data_ == nullptr) {
      data_.reset();
      capacity_ = 0;
      // A quarter more, so that chunks a little longer need no new memory.
      const size_t capacity = std::max<size_t>(1, size + size / 4);
      if (platform::AllocationFails()) return false;
      data_.reset(new (std::nothrow) T[capacity]);
      if (data_ == nullptr) return false;
      capacity_ = capacity;
    }
    return true;
  }

 private:
  std::unique_ptr<T[]> data_;
  size_t capacity_ = 0;
};

// Belongs to the host until Give posts work_, then to the thread that takes it until `done` is
// posted, then to the host again.
struct ChunkDecoder::Slot {
  ChunkContext context;
  Plan plan;
  GrowingBuffer<int32_t> frames;
  uint32_t count = 0;
  std::vector<uint32_t> call_frames;  // as delivered
  std::vector<int32_t> call_errors;
  bool ok = false;
  platform::Semaphore done;  // posted when decoded
};

ChunkDecoder::ChunkDecoder(int open_flags, int channels, int decoded, bool correction)
    : open_flags_(open_flags), channels_(channels), decoded_(decoded != 0 ? decoded : channels),
      correction_(correction) {}

std::unique_ptr<ChunkDecoder> ChunkDecoder::Start(int threads, int open_flags, int channels,
                                                  int decoded, bool correction) {
  // On a later failure the decoder's destructor stops and joins the threads already started.
  if (threads < 0 || platform::AllocationFails()) return nullptr;
  std::unique_ptr<ChunkDecoder> decoder;
  try {
    decoder.reset(new ChunkDecoder(open_flags, channels, decoded, correction));
    // Chunks ahead of the one the host takes, so that a slow chunk holds
    // up the threads only once they have decoded all the others.
    const int slots = threads == 0 ? 1 : kSlotsPerThread * threads;
    for (int i = 0; i < slots; ++i) {
      decoder->slots_.push_back(std::make_unique<Slot>());
      if (!decoder->slots_.back()->done.ok()) return nullptr;
    }
    if (!decoder->work_.ok()) return nullptr;
    // Reserved up front so that push_back cannot throw once a thread runs, which would leave that
    // thread unrecorded and never joined.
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

// The flag is set before the posts, one for each thread, so a woken thread sees it and returns. A
// chunk being decoded is finished first; those still waiting are dropped.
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
    // Chunk numbers run on without end and wrap onto the ring: with 4 slots, chunk 7 uses slot 3.
    Slot& slot = *owner.slots_[chunk % owner.slots_.size()];
    owner.Decode(slot);
    slot.done.Post();
  }
}

// Runs on a thread, or on the host's thread when there are none. It touches only this slot and
// fixed settings, so chunks can be decoded side by side.
void ChunkDecoder::Decode(Slot& slot) const {
  slot.count = 0;
  slot.call_frames.clear();
  slot.call_errors.clear();
  slot.ok = false;
  ChunkContext& context = slot.context;
  context.ShowHeaders(slot.plan.headers, slot.plan.base);
  if (correction_) context.ShowHeaders(slot.plan.correction_headers, slot.plan.base, true);
  slot.ok = context.Open(open_flags_, channels_, decoded_, correction_);
  if (slot.ok && slot.plan.warm_frames != 0) {
    // The warm-up frames go to the start of the frame buffer, where the first planned call writes
    // over them.
    slot.ok = context.Drop(slot.frames.data(), slot.plan.warm_frames);
  }
  if (slot.ok) {
    for (const uint32_t frames : slot.plan.call_frames) {
      int32_t errors = 0;
      const uint32_t n =
          context.Unpack(slot.frames.data() + size_t{slot.count} * decoded_, frames, &errors);
      slot.call_frames.push_back(n);
      slot.call_errors.push_back(errors);
      slot.count += n;
      // A call that delivers another number than planned ends the chunk. Its count and errors are
      // already recorded, so the frames up to there can still be used.
      if (n != frames) {
        slot.ok = false;
        break;
      }
    }
  }
  context.Reset();
}

// Comes before NextCorrectionBytes for a chunk, since the reset empties both streams. The slot
// must have been released by then, as nothing here waits for it.
uint8_t* ChunkDecoder::NextBytes(size_t size) {
  Slot& slot = *slots_[given_ % slots_.size()];
  slot.context.Reset();
  if (platform::AllocationFails()) return nullptr;
  return slot.context.Append(size);
}

uint8_t* ChunkDecoder::NextCorrectionBytes(size_t size) {
  if (platform::AllocationFails()) return nullptr;
  return slots_[given_ % slots_.size()]->context.Append(size, true);
}

ChunkDecoder::Plan& ChunkDecoder::NextPlan() {
  Plan& plan = slots_[given_ % slots_.size()]->plan;
  plan.headers.clear();
  plan.correction_headers.clear();
  plan.base = 0;
  plan.call_frames.clear();
  plan.warm_frames = 0;
  return plan;
}

// On false given_ has not moved, so the chunk is not handed in and the same slot is filled next
// time.
bool ChunkDecoder::Give() {
  Slot& slot = *slots_[given_ % slots_.size()];
  uint64_t frames = 0;
  for (const uint32_t n : slot.plan.call_frames) frames += n;
  // Warm-up frames share the buffer with the delivered ones, so it must hold the larger of the
  // two: 300 planned and 512 warm-up frames need room for 512, and one more is added below.
  frames = std::max<uint64_t>(frames, slot.plan.warm_frames);
  try {
    // Decode pushes one entry per call, and with the room reserved here it cannot run out of
    // memory on a thread.
    slot.call_frames.reserve(slot.plan.call_frames.size());
    slot.call_errors.reserve(slot.plan.call_frames.size());
  } catch (const std::bad_alloc&) {
    return false;
  }
  // A frame more, for a call planned to deliver none.
  if (!slot.frames.Resize(static_cast<size_t>(frames + 1) * static_cast<size_t>(decoded_))) {
    return false;
  }
  ++given_;
  if (!threads_.empty()) work_.Post();
  return true;
}

// Gives chunks in the order they were handed in, and the same one again until Release. holding_
// keeps a repeated call from waiting for a second post or decoding again. A chunk must have been
// given, or the wait does not end.
const ChunkDecoder::Decoded& ChunkDecoder::Take() {
  if (!holding_) {
    Slot& slot = *slots_[taken_ % slots_.size()];
    if (threads_.empty()) {
      Decode(slot);
    } else {
      slot.done.Wait();
    }
    // These point into the slot, so they hold only until the slot is filled for a later chunk.
    held_ = {slot.frames.data(), slot.count, &slot.call_frames, &slot.call_errors, slot.ok};
    holding_ = true;
  }
  return held_;
}

// Moves on to the next chunk and leaves the slot free for NextBytes, so the frames from Take must
// be used up by now.
void ChunkDecoder::Release() {
  holding_ = false;
  ++taken_;
}
