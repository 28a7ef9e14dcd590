// WriteTags: the attribute block as an APEv2 tag at the end of a new file.
#include <cstring>

#include "diag/log_file.h"
#include "tags/tags.h"

namespace {

// True for a present entry that a save writes: each of the table's nine,
// and the first kMaxExtraAttributes present entries after them. (Each
// libwavpack append searches the tag built so far, so the bound also keeps
// the save's cost fixed.)
bool Written(const AttributeEntry& entry, uint32_t index, uint32_t* extras_taken) {
  if (!IsPresent(entry)) return false;
  if (index < kTableAttributes) return true;
  if (*extras_taken == kMaxExtraAttributes) return false;
  ++*extras_taken;
  return true;
}

}  // namespace

bool WriteTags(FileAttributes* block, WavpackContext* wpc) {
  if (block == nullptr) return true;
  uint32_t present = 0, to_write = 0, extras_taken = 0;
  for (uint32_t i = 0; i < block->count; ++i) {
    if (IsPresent(block->entries[i])) ++present;
    if (Written(block->entries[i], i, &extras_taken)) ++to_write;
  }
  if (to_write == 0) return true;
  LogLine("appending %u Tags to the file:", to_write);
  LogIndent();
  extras_taken = 0;
  for (uint32_t i = 0; i < block->count; ++i) {
    AttributeEntry& e = block->entries[i];
    if (!Written(e, i, &extras_taken)) continue;
    char key[kAttributeKeySize + 1] = {};
    std::memcpy(key, e.key, KeyLength(e));
    const int length = static_cast<int>(ValueLength(e));
    LogLine("\"%s\"\t = \"%.*s\"", key, length, e.value);
    // List values reach the file separated by zero bytes.
    for (int k = 0; k < length; ++k) {
      if (e.value[k] == '|') e.value[k] = '\0';
    }
    WavpackAppendTagItem(wpc, key, e.value, length);
  }
  if (present > to_write) LogLine("** %u further tag items skipped **", present - to_write);
  const int written = WavpackWriteTag(wpc);
  LogOutdent();
  return written != 0;
}
