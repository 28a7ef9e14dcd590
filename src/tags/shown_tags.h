// What the host was shown of a file's tag, remembered for the attribute
// block that showed it, so that a save can tell which file the host's
// attributes came from and which of them the user changed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tags/attributes.h"

// One entry of a block as the host was shown it.
struct ShownEntry {
  std::string key;
  bool present = false;       // key and value non-empty
  uint64_t value = 0;         // ValueDigest of the value shown
  uint64_t item = 0;          // Digest of the stored bytes of the item it
                              // shows; 0: none
  bool literal_bar = false;   // that item's "|" is a character, not a list's
};

// A block's entries as shown, in block order, and the file they show.
struct ShownTag {
  bool has_file = false;
  platform::FileId file;
  std::vector<ShownEntry> entries;
};

// A digest of an entry's value as the host holds it.
uint64_t ValueDigest(const AttributeEntry& entry);

// Writes a new mark into `block`, unseen in this process, where the host
// never looks: after the key of its first entry. Returns the mark, or 0
// when the block has no entry or no room there.
uint64_t MarkBlock(FileAttributes* block, uint32_t entries);
// The mark of a block with `entries` readable entries; 0 when it has none.
// A byte-for-byte copy of a block carries its mark.
uint64_t BlockMark(const FileAttributes* block, uint32_t entries);

// Remembers `tag` as what the block marked `mark` shows, replacing what
// was remembered for that mark. Every mark is remembered for the life of
// the process.
void RememberShown(uint64_t mark, ShownTag tag);
// What the block marked `mark` shows; false when nothing is remembered.
bool FindShown(uint64_t mark, ShownTag* tag);
