// ImportTags: a file's tag items as WaveLab's attributes and CD-Text.
#include <climits>
#include <cstring>

#include "diag/log_file.h"
#include "diag/report.h"
#include "tags/tags.h"
#include "tags/text_convert.h"

namespace {

constexpr int kNameBufferSize = 768;
constexpr int kValueBufferSize = static_cast<int>(kAttributeValueSize - 1);

// The items read in the file's order, by index. libwavpack finds item i by
// scanning the tag from its start, so reading every index would cost time
// quadratic in the item count; past this window only the table's keys are
// looked up, by name, one scan each.
constexpr int kItemWindow = static_cast<int>(kTableAttributes + kMaxExtraAttributes);

bool HasItem(WavpackContext* wpc, int index) {
  return WavpackGetTagItemIndexed(wpc, index, nullptr, 0) > 0;
}

// The number of text items libwavpack presents. Each probe scans the tag
// from its start, so the count doubles its way past the last item and then
// halves the gap: about 2 log2(n) scans, where probing every index would
// take n.
int CountTagItems(WavpackContext* wpc) {
  if (!HasItem(wpc, 0)) return 0;
  int present = 0, absent = 1;
  while (HasItem(wpc, absent)) {
    present = absent;
    if (absent > (INT_MAX - 1) / 2) return present + 1;  // past any tag libwavpack loads
    absent = 2 * absent + 1;
  }
  while (absent - present > 1) {
    const int middle = present + (absent - present) / 2;
    (HasItem(wpc, middle) ? present : absent) = middle;
  }
  return present + 1;
}

int CdTextSlot(const char* name) {
  if (EqualIgnoringCase(name, "title")) return kCdTitle;
  if (EqualIgnoringCase(name, "artist") || EqualIgnoringCase(name, "performer")) {
    return kCdPerformer;
  }
  if (EqualIgnoringCase(name, "comment")) return kCdMessage;
  return -1;
}

// One import: the block it fills and the CD-Text strings it made.
struct Import {
  AudioFormat& format;
  FileAttributes* block;
  std::vector<const ApeItem*> texts;  // the stored text items, in order
  uint32_t extras = 0;
  bool table_filled[kTableAttributes] = {};
  // The string this import put into each CD-Text slot: the only ones it
  // may give back. Whatever a slot held before belongs to the host.
  char* made[6] = {};
};

// Puts an ANSI copy of `value` into CD-Text slot `slot`, in host memory.
void CopyToCdText(Import& import, int slot, const char* value) {
  LogIndent();
  LogLine("(copying to CDText)");
  LogOutdent();
  AudioFormat& format = import.format;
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
  // A text this import made earlier, which a later item replaces, goes back.
  if (import.made[slot] != nullptr && cd->texts[slot] == import.made[slot]) {
    ReleaseToHost(import.made[slot]);
  }
  cd->texts[slot] = copy;
  import.made[slot] = copy;
  if (copy == nullptr) {
    LogLine("** couldn't allocate tag string! tag will be lost **");
    return;
  }
  std::memcpy(copy, text, std::strlen(text) + 1);
}

// Takes an item whose name and value stand in `entry` (the value `length`
// bytes, list values separated by zero bytes): logs it, copies it over its
// table entry when its name is a table key no earlier item took, and then
// into CD-Text. Returns false when the item is skipped or went to the
// table; true when `entry` stays as an extra entry.
bool Take(Import& import, AttributeEntry& entry, int length) {
  for (int k = 0; k < length && k < kValueBufferSize; ++k) {
    if (entry.value[k] == '\0') entry.value[k] = '|';
  }
  if (entry.key[0] == '\0' || entry.value[0] == '\0') {
    LogLine("** skipping \"%s\"\t = \"%s\"", entry.key[0] ? entry.key : "[empty]",
            entry.value[0] ? entry.value : "[empty]");
    return false;
  }
  LogLine("\"%s\"\t = \"%s\"", entry.key, entry.value);
  bool in_table = false;
  for (uint32_t t = 0; t < kTableAttributes && !in_table; ++t) {
    if (!import.table_filled[t] && EqualIgnoringCase(entry.key, AttributeTable[t])) {
      AttributeEntry& table_entry = import.block->entries[t];
      if (&table_entry != &entry) std::memcpy(&table_entry, &entry, sizeof(entry));
      import.table_filled[t] = true;
      in_table = true;
    }
  }
  // CD-Text shows what the table shows.
  const int slot = CdTextSlot(entry.key);
  if (slot >= 0 && in_table) CopyToCdText(import, slot, entry.value);
  return !in_table;
}

// Reads item `index` into the spare entry after the extras and takes it.
// False when libwavpack cannot hand over its name or value.
bool ReadItem(WavpackContext* wpc, Import& import, int index) {
  AttributeEntry& spare = import.block->entries[kTableAttributes + import.extras];
  std::memset(&spare, 0, sizeof(spare));
  const int got = WavpackGetTagItemIndexed(wpc, index, spare.key, kNameBufferSize);
  if (got == 0) {
    ReportMessage("Couldn't load file tag %u???\n\n(this shouldn't happen)",
                  static_cast<unsigned>(index));
    return false;
  }
  // A longer name arrives cut, and no item answers to the cut name.
  if (got == kNameBufferSize - 1) {
    const int full = WavpackGetTagItemIndexed(wpc, index, nullptr, 0);
    if (full > got) {
      LogLine("** skipping tag %u: its name of %i characters is too long **",
              static_cast<unsigned>(index), full);
      std::memset(&spare, 0, sizeof(spare));
      return true;
    }
  }
  int length = 0;
  if (static_cast<size_t>(index) < import.texts.size() &&
      import.texts[index]->name == spare.key) {
    const std::string shown = ShownValue(import.texts[index]->value, kValueBufferSize);
    std::memcpy(spare.value, shown.c_str(), shown.size() + 1);
    length = static_cast<int>(shown.size());
  } else {
    length = WavpackGetTagItem(wpc, spare.key, spare.value, kValueBufferSize);
  }
  if (length == 0) {
    ReportMessage("Couldn't load value of file tag %u ('%s')???\n\n"
                  "(this shouldn't happen)",
                  static_cast<unsigned>(index), spare.key);
    return false;
  }
  if (Take(import, spare, length)) ++import.extras;
  return true;
}

// Looks up each table key the window did not fill among the items after
// it: the first item of that name, by libwavpack's scan. Returns the
// number of items taken.
int ReadTableKeysAfterWindow(WavpackContext* wpc, Import& import) {
  int taken = 0;
  for (uint32_t t = 0; t < kTableAttributes; ++t) {
    if (import.table_filled[t]) continue;
    AttributeEntry& entry = import.block->entries[t];
    const int length = WavpackGetTagItem(wpc, AttributeTable[t], entry.value, kValueBufferSize);
    if (length <= 0) continue;
    Take(import, entry, length);
    ++taken;
  }
  return taken;
}

}  // namespace

bool ImportTags(WavpackContext* wpc, const std::vector<ApeItem>& stored, AudioFormat& format) {
  const int n = CountTagItems(wpc);
  LogLine("file contains %i tags:", n);
  LogIndent();
  const bool ok = [&] {
    const uint32_t room = n < static_cast<int>(kMaxExtraAttributes)
                              ? static_cast<uint32_t>(n)
                              : kMaxExtraAttributes;
    if (!AllocAttributes(room, format)) return false;
    Import import{format, static_cast<FileAttributes*>(format.attributes), {}};
    for (const ApeItem& item : stored) {
      if (IsText(item)) import.texts.push_back(&item);
    }
    // The spare entry always lies within the block: extras < room, since
    // extras <= index < n and extras < kMaxExtraAttributes.
    int index = 0;
    for (; index < n && index < kItemWindow && import.extras < kMaxExtraAttributes; ++index) {
      if (!ReadItem(wpc, import, index)) return false;
    }
    int taken_after = 0;
    if (index < n) taken_after = ReadTableKeysAfterWindow(wpc, import);
    const int skipped = n - index - taken_after;
    if (skipped > 0) LogLine("** %i further tag items skipped **", skipped);
    import.block->count = kTableAttributes + import.extras;
    return true;
  }();
  if (!ok && format.attributes != nullptr) {
    ReleaseToHost(format.attributes);
    format.attributes = nullptr;
  }
  LogOutdent();
  return ok;
}
