// WriteTags: the attribute block as an APEv2 tag at the end of a new file.
#include <cstring>

#include "diag/log_file.h"
#include "tags/tags.h"

bool WriteTags(FileAttributes* block, WavpackContext* wpc) {
  const uint32_t present = CountAttributes(block);
  if (present == 0) return true;
  LogLine("appending %u Tags to the file:", present);
  LogIndent();
  for (uint32_t i = 0; i < block->count; ++i) {
    AttributeEntry& e = block->entries[i];
    if (e.key[0] == '\0' || e.value[0] == '\0') continue;
    LogLine("\"%s\"\t = \"%s\"", e.key, e.value);
    // List values reach the file separated by zero bytes.
    const int length = static_cast<int>(strnlen(e.value, kAttributeValueSize - 1));
    for (int k = 0; k < length; ++k) {
      if (e.value[k] == '|') e.value[k] = '\0';
    }
    WavpackAppendTagItem(wpc, e.key, e.value, length);
  }
  const int written = WavpackWriteTag(wpc);
  LogOutdent();
  return written != 0;
}
