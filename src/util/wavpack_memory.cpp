/*
 * Serves malloc-style requests from the heap and, while a session is open, from a shared store of
 * large blocks freed earlier. Every block carries its capacity in a 16-byte header, and callers
 * get the address just past it, so realloc and free step back by the same amount. Free offers a
 * large block to the store, and a later malloc of a suitable size takes it out again. Each session
 * adds its context count to a shared total that bounds the store, and lowering that total frees
 * the surplus. One lock guards the store, the totals and the reuse counter.
 */
#include "util/wavpack_memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

// Each block starts with its capacity; the header keeps malloc's alignment.
constexpr size_t kHeader = 16;

struct Kept {
  platform::RecursiveLock lock;
  int sessions = 0;
  size_t contexts = 0;  // the open sessions' contexts at work, in all
  size_t count = 0;
  // Only the first `count` slots are live, in no particular order.
  unsigned char* blocks[kKeptBlocksMaximum] = {};  // headers
  uint64_t reuses = 0;
};

Kept& TheKept() {
  static Kept kept;
  return kept;
}

size_t CapacityOf(const unsigned char* header) {
  size_t capacity;
  std::memcpy(&capacity, header, sizeof capacity);
  return capacity;
}

unsigned char* WithCapacity(unsigned char* header, size_t capacity) {
  std::memcpy(header, &capacity, sizeof capacity);
  return header + kHeader;
}

// The smallest kept block of `size` bytes or more, at most twice as large;
// null when there is none.
unsigned char* TakeKept(size_t size) {
  Kept& kept = TheKept();
  platform::LockGuard guard(kept.lock);
  size_t best = kept.count;
  for (size_t i = 0; i < kept.count; ++i) {
    const size_t capacity = CapacityOf(kept.blocks[i]);
    // For a request of 100000 bytes, capacities from 100000 to 200001 qualify. Halving the
    // capacity avoids the overflow that doubling the size could cause.
    if (capacity >= size && capacity / 2 <= size &&
        (best == kept.count || capacity < CapacityOf(kept.blocks[best]))) {
      best = i;
    }
  }
  if (best == kept.count) return nullptr;
  unsigned char* header = kept.blocks[best];
  // The last entry fills the gap, which keeps the live slots contiguous.
  kept.blocks[best] = kept.blocks[--kept.count];
  ++kept.reuses;
  return header;
}

// Blocks kept at most for the open sessions. Under the lock.
size_t KeptBound(const Kept& kept) {
  // Three contexts allow 24 blocks; from eight contexts on the result stays at 64.
  return std::min(kept.contexts * kKeptBlocksPerContext, kKeptBlocksMaximum);
}

// Frees the kept blocks beyond the bound. Under the lock.
void TrimKept(Kept& kept) {
  while (kept.count > KeptBound(kept)) std::free(kept.blocks[--kept.count]);
}

// True when the block is now kept.
bool Keep(unsigned char* header) {
  Kept& kept = TheKept();
  platform::LockGuard guard(kept.lock);
  // On false the caller still owns the block and has to free it.
  if (kept.sessions == 0 || kept.count >= KeptBound(kept)) return false;
  kept.blocks[kept.count++] = header;
  return true;
}

}  // namespace

extern "C" void* torvane_wavpack_malloc(size_t size) {
  if (size == 0) size = 1;
  if (size > SIZE_MAX - kHeader) return nullptr;
  if (size >= kKeptBlockMinimum) {
    // The header is left alone: it records the block's real capacity, which may exceed `size`.
    if (unsigned char* header = TakeKept(size)) return header + kHeader;
  }
  auto* header = static_cast<unsigned char*>(std::malloc(kHeader + size));
  return header != nullptr ? WithCapacity(header, size) : nullptr;
}

extern "C" void* torvane_wavpack_calloc(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  void* block = torvane_wavpack_malloc(count * size);
  // A reused block still holds its former contents, so the clearing cannot be skipped.
  if (block != nullptr) std::memset(block, 0, count * size);
  return block;
}

extern "C" void* torvane_wavpack_realloc(void* block, size_t size) {
  if (block == nullptr) return torvane_wavpack_malloc(size);
  if (size == 0) size = 1;
  if (size > SIZE_MAX - kHeader) return nullptr;
  unsigned char* header = static_cast<unsigned char*>(block) - kHeader;
  // Shrinking neither moves the block nor lowers its recorded capacity, so it can grow back in
  // place.
  if (size <= CapacityOf(header)) return block;
  auto* moved = static_cast<unsigned char*>(std::realloc(header, kHeader + size));
  // After a failure the old block and its header are intact and still the caller's.
  return moved != nullptr ? WithCapacity(moved, size) : nullptr;
}

extern "C" void torvane_wavpack_free(void* block) {
  if (block == nullptr) return;
  unsigned char* header = static_cast<unsigned char*>(block) - kHeader;
  if (CapacityOf(header) >= kKeptBlockMinimum && Keep(header)) return;
  std::free(header);
}

extern "C" char* torvane_wavpack_strdup(const char* text) {
  const size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(torvane_wavpack_malloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

WavpackMemorySession::WavpackMemorySession() {
  Kept& kept = TheKept();
  platform::LockGuard guard(kept.lock);
  ++kept.sessions;
  kept.contexts += contexts_;
}

WavpackMemorySession::~WavpackMemorySession() {
  Kept& kept = TheKept();
  platform::LockGuard guard(kept.lock);
  kept.contexts -= contexts_;
  --kept.sessions;
  // With the last session gone the bound is zero, so this empties the store.
  TrimKept(kept);
}

void WavpackMemorySession::SetContexts(int contexts) {
  Kept& kept = TheKept();
  platform::LockGuard guard(kept.lock);
  kept.contexts -= contexts_;
  // Clamped before the cast, because a negative count would turn into a huge size_t.
  contexts_ = static_cast<size_t>(std::max(contexts, 1));
  kept.contexts += contexts_;
  TrimKept(kept);
}

WavpackMemoryState CurrentWavpackMemory() {
  Kept& kept = TheKept();
  platform::LockGuard guard(kept.lock);
  WavpackMemoryState state;
  state.kept_blocks = kept.count;
  for (size_t i = 0; i < kept.count; ++i) state.kept_bytes += CapacityOf(kept.blocks[i]);
  state.reuses = kept.reuses;
  return state;
}
