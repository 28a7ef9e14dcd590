#include "tags/attributes.h"

#include <cstring>

#include "diag/log_file.h"
#include "plugin/module.h"

const char* const AttributeTable[kTableAttributes] = {
    "title",    "performer", "songWriter", "composer", "arranger",
    "comment",  "track",     "album",      "artist"};

bool EqualIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char ca = *a, cb = *b;
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<char>(ca - 'A' + 'a');
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<char>(cb - 'A' + 'a');
    if (ca != cb) return false;
  }
  return *a == *b;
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
  format.attributes = size <= INT32_MAX ? AllocateFromHost(static_cast<uint32_t>(size))
                                        : nullptr;
  if (format.attributes == nullptr) {
    LogLine("** out of memory allocating file attributes **");
    return false;
  }
  format.attributesSize = static_cast<int32_t>(size);
  auto* block = static_cast<FileAttributes*>(format.attributes);
  block->count = kTableAttributes + extra;
  std::memset(block->entries, 0, kTableAttributes * sizeof(AttributeEntry));
  for (uint32_t i = 0; i < kTableAttributes; ++i) {
    std::strcpy(block->entries[i].key, AttributeTable[i]);
  }
  return true;
}

uint32_t CountAttributes(const FileAttributes* block) {
  if (block == nullptr) return 0;
  uint32_t present = 0;
  for (uint32_t i = 0; i < block->count; ++i) {
    const AttributeEntry& e = block->entries[i];
    if (e.key[0] != '\0' && e.value[0] != '\0') ++present;
  }
  return present;
}

char* FindAttribute(FileAttributes* block, const char* name) {
  if (block == nullptr || name == nullptr) return nullptr;
  if (EqualIgnoringCase(name, "message")) name = "comment";
  for (uint32_t i = 0; i < block->count; ++i) {
    if (EqualIgnoringCase(block->entries[i].key, name)) {
      return block->entries[i].value;
    }
  }
  return nullptr;
}
