// WaveLab's attribute block and the CD-Text block: layouts shared with the
// host, in host memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "plugin/host_records.h"

constexpr uint32_t kAttributeKeySize = 769;
constexpr uint32_t kAttributeValueSize = 3001;  // at most 3000 bytes of UTF-8
constexpr uint32_t kTableAttributes = 9;

// One attribute, 3770 bytes. Present only when key and value are non-empty.
struct AttributeEntry {
  char key[kAttributeKeySize];      //   0: item name, 8-bit
  char value[kAttributeValueSize];  // 769: UTF-8; list values split by "|"
};
static_assert(sizeof(AttributeEntry) == 3770, "AttributeEntry is 3770 bytes");

// The block: a count, then `count` entries back to back (offset 4). The
// first nine are AttributeTable's keys in order.
struct FileAttributes {
  uint32_t count;
  AttributeEntry entries[1];  // really `count` of them
};
static_assert(offsetof(FileAttributes, entries) == 4, "entries follow count");

// Byte size of a block with room for `entries` entries.
constexpr uint64_t BlockSizeFor(uint64_t entries) {
  return entries * sizeof(AttributeEntry) + 4;
}

// Byte size of a block with room for the table and `extra` more entries.
constexpr uint64_t AttributeBlockSize(uint64_t extra) {
  return BlockSizeFor(kTableAttributes + extra);
}

// The most extra entries an import makes and a save writes. Real files
// carry a few dozen items; this leaves room for several times that, and
// keeps a block under 1 MB (AttributeBlockSize(256) is 999,054 bytes).
constexpr uint32_t kMaxExtraAttributes = 256;

// Six ANSI strings in host memory, in CD-Text's order: title, performer,
// songwriter, composer, arranger, message. 24 bytes on the host.
struct CDTextBlock {
  char* texts[6];
};
constexpr int kCdTitle = 0;
constexpr int kCdPerformer = 1;
constexpr int kCdMessage = 5;

// The keys of the first nine entries of every block.
extern const char* const AttributeTable[kTableAttributes];

// Takes a block for the table and `extra` entries from the host's allocate,
// marks it as a new block (MarkBlock) and stores it in `format`. Logs and
// returns false when memory is short.
bool AllocAttributes(uint32_t extra, AudioFormat& format);

// The entries of `block` that may be read: its `count`, lowered to the
// whole entries within `size`, the block's byte size as allocated. 0 for a
// null block or one smaller than its count field.
uint32_t EntriesWithin(const FileAttributes* block, int64_t size);

// The lengths of an entry's texts, read within their fields: a key fills
// at most its 769 bytes, a value at most 3000 (the last byte is the
// terminator's).
size_t KeyLength(const AttributeEntry& entry);
size_t ValueLength(const AttributeEntry& entry);

// True when the entry's key and value are both non-empty.
bool IsPresent(const AttributeEntry& entry);

// The number of present entries among those of `block` within `size`.
uint32_t CountAttributes(const FileAttributes* block, int64_t size);

// The value of the first entry within `size` whose key equals `name`
// regardless of ASCII case ("message" standing for "comment"), or null.
char* FindAttribute(FileAttributes* block, int64_t size, const char* name);

// A copy of the host's block of `size` bytes in the plug-in's own memory
// (malloc/free) holding only its whole entries within `size`, its `count`
// lowered to match: every entry of the copy may be read. A block smaller
// than its count field gives a copy with no entries. Null when memory is
// short.
FileAttributes* CopyAttributes(const void* block, int32_t size);

// True when `a` and `b` are equal regardless of ASCII letter case.
bool EqualIgnoringCase(const char* a, const char* b);
// The same for texts that need no terminator, such as a stored item's name.
bool EqualIgnoringCase(std::string_view a, std::string_view b);

// Memory lent by the host through the registered HostInfo. Null when the
// host did not register or has none left.
void* AllocateFromHost(uint32_t size);
void ReleaseToHost(void* block);
