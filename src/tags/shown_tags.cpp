/*
 * Ties an attribute block to the record of what the host was shown, by a 64-bit mark kept in
 * unused bytes of the block's first key field. MarkBlock writes a fresh mark and BlockMark reads
 * it back; RememberShown and FindShown use that number as the key of a process-wide map. One lock
 * guards both the map and the mark counter. Zero stands for no mark throughout, and nothing is
 * stored or found under it.
 */
#include "tags/shown_tags.h"

#include <cstring>
#include <ctime>
#include <unordered_map>

#include "tags/ape_tag.h"

namespace {

// The mark's place: the last 17 bytes of the first entry's key field, its
// final byte left zero.
constexpr size_t kMarkAt = kAttributeKeySize - 17;
constexpr char kMagic[8] = {'T', 'v', 'n', 'M', 'a', 'r', 'k', '1'};

platform::RecursiveLock& Lock() {
  static platform::RecursiveLock lock;
  return lock;
}

std::unordered_map<uint64_t, ShownTag>& Remembered() {
  static std::unordered_map<uint64_t, ShownTag> tags;
  return tags;
}

// Marks differ between loads of the module in one process: a block that
// outlives one load never names what another remembers.
uint64_t NextMark() {
  static uint64_t next = [] {
    static const int anchor = 0;
    uint64_t seed = static_cast<uint64_t>(std::time(nullptr)) * 6364136223846793005ull;
    seed ^= static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&anchor)) << 7;
    seed ^= static_cast<uint64_t>(std::clock()) << 32;
    // The low bit keeps the first mark from being zero.
    return seed | 1;
  }();
  platform::LockGuard guard(Lock());
  uint64_t mark = next++;
  // After the highest 64-bit value the counter wraps to zero, which is passed over.
  if (mark == 0) mark = next++;
  return mark;
}

}  // namespace

uint64_t ValueDigest(const AttributeEntry& entry) {
  return Digest(std::string_view(entry.value, ValueLength(entry)));
}

uint64_t MarkBlock(FileAttributes* block, uint32_t entries) {
  // The key must end before byte 752 (769 - 17): at most 751 characters and their terminator, or
  // the mark would overwrite it.
  if (block == nullptr || entries == 0 || KeyLength(block->entries[0]) >= kMarkAt) return 0;
  const uint64_t mark = NextMark();
  char* at = block->entries[0].key + kMarkAt;
  std::memcpy(at, kMagic, sizeof(kMagic));
  // The mark starts at byte 764 of the block (4 + 752 + 8), which is not a multiple of 8, so it is
  // copied as bytes.
  std::memcpy(at + sizeof(kMagic), &mark, sizeof(mark));
  at[16] = '\0';
  return mark;
}

uint64_t BlockMark(const FileAttributes* block, uint32_t entries) {
  if (block == nullptr || entries == 0 || KeyLength(block->entries[0]) >= kMarkAt) return 0;
  const char* at = block->entries[0].key + kMarkAt;
  if (std::memcmp(at, kMagic, sizeof(kMagic)) != 0) return 0;
  uint64_t mark = 0;
  std::memcpy(&mark, at + sizeof(kMagic), sizeof(mark));
  return mark;
}

void RememberShown(uint64_t mark, ShownTag tag) {
  if (mark == 0) return;
  platform::LockGuard guard(Lock());
  Remembered()[mark] = std::move(tag);
}

bool FindShown(uint64_t mark, ShownTag* tag) {
  if (mark == 0) return false;
  platform::LockGuard guard(Lock());
  // The record is copied out under the lock, so a later RememberShown cannot change the caller's
  // copy.
  const auto found = Remembered().find(mark);
  if (found == Remembered().end()) return false;
  *tag = found->second;
  return true;
}
