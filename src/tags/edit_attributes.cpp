// EditAttributes: WaveLab tests, sets and shows a file's attributes.
#include <cstring>

#include "diag/log_file.h"
#include "platform/platform.h"
#include "plugin/callbacks.h"
#include "tags/attributes.h"
#include "tags/text_convert.h"
#include "ui/dialogs.h"

namespace {

enum Mode { kEdit = 0, kIsEmpty = 1, kSetText = 2 };

// Stores the UTF-8 form of `text` (ANSI) under `name`; false when the
// block's entries within `size` have no such entry.
bool StoreText(FileAttributes* block, int64_t size, const char* name, const char* text) {
  // The pointer leads into the block itself, so the copy below changes the host's memory in place.
  char* value = FindAttribute(block, size, name);
  if (value == nullptr) {
    LogLine("** Couldn't find Wavelab tag '%s' - may need to update plugin! **", name);
    return false;
  }
  char buffer[kTextBufferSize] = {};
  std::strncpy(buffer, text, kTextBufferSize - 1);
  AnsiToUtf8(buffer);
  // Copies a fixed kTextBufferSize - 1 bytes however short the text is, so that many must fit in
  // the value field, or the copy would run into the next entry's key.
  std::memcpy(value, buffer, kTextBufferSize - 1);
  return true;
}

// The result's meaning depends on the mode: kIsEmpty gives 1 for empty, kEdit gives 1 when there
// is no block to show, and kSetText gives 1 only when a new block cannot be allocated. A name with
// no entry is logged and still gives 0.
int32_t Edit(AudioFormat* format, int32_t mode, const char* name, const char* text) {
  static const char* const kModes[] = {"edit", "isEmpty", "setText"};
  LogSection section("EditAttributes: mode: %s, tag: '%s', text: '%s'",
                     mode >= 0 && mode <= 2 ? kModes[mode] : "**UNKNOWN**",
                     name ? name : "-", text ? text : "-");
  if (format == nullptr) return mode == kEdit || mode == kIsEmpty ? 1 : 0;
  auto* block = static_cast<FileAttributes*>(format->attributes);
  switch (mode) {
    case kEdit:
      if (block == nullptr) return 1;
      ShowAttributesDialog(block, EntriesWithin(block, format->attributesSize),
                           platform::ForegroundWindow());
      return 0;
    case kIsEmpty:
      // Only present entries count, so a block holding just the nine table keys with empty values
      // is empty.
      return CountAttributes(block, format->attributesSize) == 0 ? 1 : 0;
    case kSetText:
      // Empty text is refused, so this mode cannot clear a value.
      if (name == nullptr || text == nullptr || name[0] == '\0' || text[0] == '\0') {
        return 0;
      }
      if (block == nullptr) {
        // No extras: room for the nine table entries, 9 * 3770 + 4 = 33,934 bytes.
        if (!AllocAttributes(0, *format)) return 1;
        block = static_cast<FileAttributes*>(format->attributes);
      }
      if (StoreText(block, format->attributesSize, name, text) &&
          EqualIgnoringCase(name, "Performer")) {
        StoreText(block, format->attributesSize, "Artist", text);
      }
      return 0;
    default:
      return 0;
  }
}

}  // namespace

int32_t EditAttributes(int32_t, AudioFormat* format, int32_t mode, const char* name,
                       const char* text) {
  try {
    return Edit(format, mode, name, text);
  } catch (...) {
    return 0;
  }
}
