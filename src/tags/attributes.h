// WaveLab's attribute block and the CD-Text block: layouts shared with the
// host, in host memory.
#pragma once

#include <cstdint>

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

// Byte size of a block with room for the table and `extra` more entries.
constexpr uint64_t AttributeBlockSize(uint64_t extra) {
  return (kTableAttributes + extra) * sizeof(AttributeEntry) + 4;
}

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

// Takes a block for the table and `extra` entries from the host's allocate
// and stores it in `format`. Logs and returns false when memory is short.
bool AllocAttributes(uint32_t extra, AudioFormat& format);

// The number of present entries among the block's `count`.
uint32_t CountAttributes(const FileAttributes* block);

// The value of the first entry whose key equals `name` regardless of ASCII
// case ("message" standing for "comment"), or null.
char* FindAttribute(FileAttributes* block, const char* name);

// True when `a` and `b` are equal regardless of ASCII letter case.
bool EqualIgnoringCase(const char* a, const char* b);

// Memory lent by the host through the registered HostInfo. Null when the
// host did not register or has none left.
void* AllocateFromHost(uint32_t size);
void ReleaseToHost(void* block);
