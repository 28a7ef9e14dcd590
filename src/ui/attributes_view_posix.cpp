// Without windows, the attributes are shown as a table on stdout.
#include <cstdio>

#include "ui/dialogs.h"

void ShowAttributesDialog(const FileAttributes* block, void*) {
  std::printf("%-20s %s\n", "Name", "Value");
  for (uint32_t i = 0; i < block->count; ++i) {
    const AttributeEntry& e = block->entries[i];
    if (e.key[0] != '\0' && e.value[0] != '\0') std::printf("%-20s %s\n", e.key, e.value);
  }
  std::fflush(stdout);
}
