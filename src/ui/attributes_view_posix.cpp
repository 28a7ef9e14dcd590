// Without windows, the attributes are shown as a table on stdout.
#include <cstdio>

#include "ui/dialogs.h"

void ShowAttributesDialog(const FileAttributes* block, uint32_t entries, void*) {
  std::printf("%-20s %s\n", "Name", "Value");
  for (uint32_t i = 0; i < entries; ++i) {
    const AttributeEntry& e = block->entries[i];
    if (IsPresent(e)) {
      std::printf("%-20.*s %.*s\n", static_cast<int>(KeyLength(e)), e.key,
                  static_cast<int>(ValueLength(e)), e.value);
    }
  }
  std::fflush(stdout);
}
