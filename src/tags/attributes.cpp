/*
 * Creates, searches and copies the attribute blocks exchanged with the host. AllocAttributes uses
 * the allocator saved at registration, so it fails until a registration has succeeded. The
 * functions that read a block take its size and let EntriesWithin limit the entry count, so a
 * count larger than the block has room for never leads them past its end.
 */
#include "tags/attributes.h"

#include <cstdlib>
#include <cstring>

#include "diag/log_file.h"
#include "platform/platform.h"
#include "plugin/module.h"
#include "tags/shown_tags.h"

// AllocAttributes writes these keys in this order, so an index here is also the entry's index in a
// new block.
const char* const AttributeTable[kTableAttributes] = {
    "title",    "performer", "songWriter", "composer", "arranger",
    "comment",  "track",     "album",      "artist"};

namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when the entry's key, read within its field, equals `name`
// regardless of ASCII case.
bool KeyEquals(const AttributeEntry& entry, const char* name) {
  const size_t length = KeyLength(entry);
  for (size_t i = 0; i < length; ++i) {
    if (name[i] == '\0' || LowerAscii(entry.key[i]) != LowerAscii(name[i])) return false;
  }
  // The name must end where the key does: "track" does not match "tracks".
  return name[length] == '\0';
}

}  // namespace

bool EqualIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (LowerAscii(*a) != LowerAscii(*b)) return false;
  }
  // At least one string has ended here, so this holds only when both have.
  return *a == *b;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

void* AllocateFromHost(uint32_t size) {
  HostAllocateFn allocate = SavedHostInfo().allocate;
  return allocate ? allocate(size, 1) : nullptr;
}

void ReleaseToHost(void* block) {
  HostReleaseFn release = SavedHostInfo().release;
  if (release != nullptr && block != nullptr) release(block);
}

bool AllocAttributes(uint32_t extra, AudioFormat& format) {
  const uint64_t size = AttributeBlockSize(extra);
  // The limit is INT32_MAX because attributesSize is a signed 32-bit field.
  format.attributes = size <= INT32_MAX ? AllocateFromHost(static_cast<uint32_t>(size))
                                        : nullptr;
  if (format.attributes == nullptr) {
    LogLine("** out of memory allocating file attributes **");
    return false;
  }
  format.attributesSize = static_cast<int32_t>(size);
  auto* block = static_cast<FileAttributes*>(format.attributes);
  block->count = kTableAttributes + extra;
  // Every counted entry starts empty: the table's values and the extra
  // entries not filled yet are never the allocator's leftovers.
  std::memset(block->entries, 0, block->count * sizeof(AttributeEntry));
  for (uint32_t i = 0; i < kTableAttributes; ++i) {
    std::strcpy(block->entries[i].key, AttributeTable[i]);
  }
  // A save tells by the mark whether the host's block is one it knows.
  MarkBlock(block, block->count);
  return true;
}

uint32_t EntriesWithin(const FileAttributes* block, int64_t size) {
  // This test keeps the subtraction below from wrapping and the count from being read out of a
  // block too small to hold it. With room for 12 entries and a count of 500, the result is 12.
  if (block == nullptr || size < static_cast<int64_t>(BlockSizeFor(0))) return 0;
  const uint64_t room = (static_cast<uint64_t>(size) - BlockSizeFor(0)) / sizeof(AttributeEntry);
  return room < block->count ? static_cast<uint32_t>(room) : block->count;
}

size_t KeyLength(const AttributeEntry& entry) { return strnlen(entry.key, kAttributeKeySize); }

size_t ValueLength(const AttributeEntry& entry) {
  // Stops one byte short of the field, so a value that fills it unterminated counts as one byte
  // less.
  return strnlen(entry.value, kAttributeValueSize - 1);
}

bool IsPresent(const AttributeEntry& entry) {
  return entry.key[0] != '\0' && entry.value[0] != '\0';
}

uint32_t CountAttributes(const FileAttributes* block, int64_t size) {
  const uint32_t entries = EntriesWithin(block, size);
  uint32_t present = 0;
  for (uint32_t i = 0; i < entries; ++i) {
    if (IsPresent(block->entries[i])) ++present;
  }
  return present;
}

char* FindAttribute(FileAttributes* block, int64_t size, const char* name) {
  if (name == nullptr) return nullptr;
  // "message" is another name for the comment, so an entry whose key is "message" is not found by
  // it.
  if (EqualIgnoringCase(name, "message")) name = "comment";
  const uint32_t entries = EntriesWithin(block, size);
  for (uint32_t i = 0; i < entries; ++i) {
    // The first match wins, even with an empty value. The pointer leads into the block itself, not
    // to a copy.
    if (KeyEquals(block->entries[i], name)) return block->entries[i].value;
  }
  return nullptr;
}

// A null or undersized source gives an empty copy; null means only that memory ran out. The copy
// comes from the platform's allocator, so it must not go to ReleaseToHost.
FileAttributes* CopyAttributes(const void* block, int32_t size) {
  const auto* source = static_cast<const FileAttributes*>(block);
  const uint32_t entries = EntriesWithin(source, size);
  const auto bytes = static_cast<size_t>(BlockSizeFor(entries));
  auto* copy = static_cast<FileAttributes*>(platform::AllocateBlock(bytes));
  if (copy == nullptr) return nullptr;
  copy->count = entries;
  if (entries > 0) std::memcpy(copy->entries, source->entries, entries * sizeof(AttributeEntry));
  return copy;
}
