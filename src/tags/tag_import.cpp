#include <cstring>
#include <vector>

#include "diag/log_file.h"
#include "diag/report.h"
#include "tags/tags.h"
#include "tags/text_convert.h"

namespace {

constexpr int kNameBufferSize = 768;
constexpr int kValueBufferSize = 3000;

int CdTextSlot(const char* name) {
  if (EqualIgnoringCase(name, "title")) return kCdTitle;
  if (EqualIgnoringCase(name, "artist") || EqualIgnoringCase(name, "performer")) {
    return kCdPerformer;
  }
  if (EqualIgnoringCase(name, "comment")) return kCdMessage;
  return -1;
}

// Puts an ANSI copy of `value` into CD-Text slot `slot`, in host memory.
void CopyToCdText(AudioFormat& format, int slot, const char* value) {
  LogIndent();
  LogLine("(copying to CDText)");
  LogOutdent();
  if (format.cdText == nullptr) {
    format.cdText = AllocateFromHost(sizeof(CDTextBlock));
    if (format.cdText == nullptr) {
      LogLine("** couldn't allocate tag string! tag will be lost **");
      return;
    }
    std::memset(format.cdText, 0, sizeof(CDTextBlock));
  }
  char text[kTextBufferSize] = {};
  std::strncpy(text, value, kTextBufferSize - 1);
  Utf8ToAnsi(text);

  auto* cd = static_cast<CDTextBlock*>(format.cdText);
  char* copy = static_cast<char*>(AllocateFromHost(std::strlen(text) + 1));
  // A text that a later item replaces goes back to the host.
  ReleaseToHost(cd->texts[slot]);
  cd->texts[slot] = copy;
  if (copy == nullptr) {
    LogLine("** couldn't allocate tag string! tag will be lost **");
    return;
  }
  std::memcpy(copy, text, std::strlen(text) + 1);
}

}  // namespace

bool ImportTags(WavpackContext* wpc, AudioFormat& format) {
  const int n = WavpackGetNumTagItems(wpc);
  LogLine("file contains %i tags:", n);
  LogIndent();
  const bool ok = [&] {
    if (n < 0 || !AllocAttributes(static_cast<uint32_t>(n), format)) return false;
    auto* block = static_cast<FileAttributes*>(format.attributes);
    uint32_t extras = 0;
    for (int i = 0; i < n; ++i) {
      AttributeEntry& spare = block->entries[kTableAttributes + extras];
      std::memset(&spare, 0, sizeof(spare));
      if (WavpackGetTagItemIndexed(wpc, i, spare.key, kNameBufferSize) == 0) {
        ReportMessage("Couldn't load file tag %u???\n\n(this shouldn't happen)",
                      static_cast<unsigned>(i));
        return false;
      }
      const int length =
          WavpackGetTagItem(wpc, spare.key, spare.value, kValueBufferSize);
      if (length == 0) {
        ReportMessage("Couldn't load value of file tag %u ('%s')???\n\n"
                      "(this shouldn't happen)",
                      static_cast<unsigned>(i), spare.key);
        return false;
      }
      for (int k = 0; k < length && k < kValueBufferSize; ++k) {
        if (spare.value[k] == '\0') spare.value[k] = '|';
      }
      if (spare.key[0] == '\0' || spare.value[0] == '\0') {
        LogLine("** skipping \"%s\"\t = \"%s\"",
                spare.key[0] ? spare.key : "[empty]",
                spare.value[0] ? spare.value : "[empty]");
        continue;
      }
      LogLine("\"%s\"\t = \"%s\"", spare.key, spare.value);

      bool in_table = false;
      for (uint32_t t = 0; t < kTableAttributes && !in_table; ++t) {
        if (EqualIgnoringCase(spare.key, AttributeTable[t])) {
          std::memcpy(&block->entries[t], &spare, sizeof(spare));
          in_table = true;
        }
      }
      const int slot = CdTextSlot(spare.key);
      if (slot >= 0) CopyToCdText(format, slot, spare.value);
      if (!in_table) ++extras;
    }
    block->count = kTableAttributes + extras;
    return true;
  }();
  if (!ok && format.attributes != nullptr) {
    ReleaseToHost(format.attributes);
    format.attributes = nullptr;
  }
  LogOutdent();
  return ok;
}
