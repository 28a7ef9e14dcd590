// The attributes dialog (resource 102) comes with the module's dialog
// resources; until then the attributes are shown in a plain message box.
#include <string>

#include "platform/platform.h"
#include "ui/dialogs.h"

void ShowAttributesDialog(const FileAttributes* block, void* owner) {
  std::string text = "Name\tValue\n";
  for (uint32_t i = 0; i < block->count; ++i) {
    const AttributeEntry& e = block->entries[i];
    if (e.key[0] != '\0' && e.value[0] != '\0') {
      text += std::string(e.key) + "\t" + e.value + "\n";
    }
  }
  platform::ShowMessageBox(owner, text.c_str(), "Torvane5 - Attributes", 0);
}
