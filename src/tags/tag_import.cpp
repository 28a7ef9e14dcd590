// ImportTags: a file's tag items as WaveLab's attributes and CD-Text.
#include <climits>
#include <cstring>

#include "diag/log_file.h"
#include "diag/report.h"
#include "tags/shown_tags.h"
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
  // Beside each entry of the block: the stored item it shows, or -1.
  std::vector<int64_t> source;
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

// Where an item went: skipped, a table entry (0 to 8), or an extra entry.
constexpr int kSkipped = -1;
constexpr int kExtra = -2;

// Takes an item whose name and value stand in `entry` (the value `length`
// bytes, list values separated by zero bytes): logs it, copies it over its
// table entry when its name is a table key no earlier item took, and then
// into CD-Text. Returns where it went; with kExtra, `entry` stays as the
// next extra entry.
int Take(Import& import, AttributeEntry& entry, int length) {
  for (int k = 0; k < length && k < kValueBufferSize; ++k) {
    if (entry.value[k] == '\0') entry.value[k] = '|';
  }
  if (entry.key[0] == '\0' || entry.value[0] == '\0') {
    LogLine("** skipping \"%s\"\t = \"%s\"", entry.key[0] ? entry.key : "[empty]",
            entry.value[0] ? entry.value : "[empty]");
    return kSkipped;
  }
  LogLine("\"%s\"\t = \"%s\"", entry.key, entry.value);
  int table = kExtra;
  for (uint32_t t = 0; t < kTableAttributes && table == kExtra; ++t) {
    if (!import.table_filled[t] && EqualIgnoringCase(entry.key, AttributeTable[t])) {
      AttributeEntry& table_entry = import.block->entries[t];
      if (&table_entry != &entry) std::memcpy(&table_entry, &entry, sizeof(entry));
      import.table_filled[t] = true;
      table = static_cast<int>(t);
    }
  }
  // CD-Text shows what the table shows.
  const int slot = CdTextSlot(entry.key);
  if (slot >= 0 && table != kExtra) CopyToCdText(import, slot, entry.value);
  return table;
}

// Records that the item `item` (-1: none of the stored tag's) went where
// Take says, and counts an extra entry.
void Place(Import& import, int where, int64_t item) {
  if (where == kSkipped) return;
  const uint32_t entry = where == kExtra ? kTableAttributes + import.extras++
                                         : static_cast<uint32_t>(where);
  import.source[entry] = item;
}

// Reads item `index` from libwavpack into the spare entry after the extras
// and takes it. False when libwavpack cannot hand over its name or value.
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
  const int length = WavpackGetTagItem(wpc, spare.key, spare.value, kValueBufferSize);
  if (length == 0) {
    ReportMessage("Couldn't load value of file tag %u ('%s')???\n\n"
                  "(this shouldn't happen)",
                  static_cast<unsigned>(index), spare.key);
    return false;
  }
  Place(import, Take(import, spare, length), -1);
  return true;
}

// Takes stored text item `item`, the `index`th text item, through the
// spare entry, exactly as libwavpack would hand it over.
void TakeStored(const ApeTag& stored, size_t item, int index, Import& import) {
  AttributeEntry& spare = import.block->entries[kTableAttributes + import.extras];
  std::memset(&spare, 0, sizeof(spare));
  const std::string_view name = stored.Name(item);
  // libwavpack hands a longer name over cut, and no item answers to that.
  if (name.size() >= static_cast<size_t>(kNameBufferSize)) {
    LogLine("** skipping tag %u: its name of %i characters is too long **",
            static_cast<unsigned>(index), static_cast<int>(name.size()));
    return;
  }
  std::memcpy(spare.key, name.data(), name.size());
  const std::string shown = ShownValue(stored.Value(item), kValueBufferSize);
  std::memcpy(spare.value, shown.c_str(), shown.size() + 1);
  Place(import, Take(import, spare, static_cast<int>(shown.size())), static_cast<int64_t>(item));
}

// The text items of the stored tag: those libwavpack presents.
int CountTextItems(const ApeTag& stored) {
  int n = 0;
  for (size_t i = 0; i < stored.size(); ++i) n += stored.IsText(i) ? 1 : 0;
  return n;
}

// Imports from the stored tag: the text items in order up to the window,
// then the first item of each table key the window did not fill. Returns
// the number of items taken.
int ImportStored(const ApeTag& stored, Import& import) {
  int index = 0;
  size_t i = 0;
  for (; i < stored.size() && index < kItemWindow && import.extras < kMaxExtraAttributes; ++i) {
    if (!stored.IsText(i)) continue;
    TakeStored(stored, i, index++, import);
  }
  int shown = index;
  for (; i < stored.size(); ++i) {
    if (!stored.IsText(i)) continue;
    for (uint32_t t = 0; t < kTableAttributes; ++t) {
      if (import.table_filled[t] ||
          !EqualIgnoringCase(stored.Name(i), std::string_view(AttributeTable[t]))) {
        continue;
      }
      // libwavpack finds a table key by name: the key stays the table's.
      AttributeEntry& entry = import.block->entries[t];
      const std::string value = ShownValue(stored.Value(i), kValueBufferSize);
      std::memcpy(entry.value, value.c_str(), value.size() + 1);
      Place(import, Take(import, entry, static_cast<int>(value.size())), static_cast<int64_t>(i));
      ++shown;
    }
  }
  return shown;
}

// The entries of an imported block as shown, with the stored items they show.
ShownTag ShownOf(const Import& import, const ApeTag& stored, const platform::FileId* file) {
  ShownTag shown;
  shown.has_file = file != nullptr;
  if (file != nullptr) shown.file = *file;
  const FileAttributes* block = import.block;
  shown.entries.resize(block->count);
  for (uint32_t e = 0; e < block->count; ++e) {
    const AttributeEntry& entry = block->entries[e];
    ShownEntry& s = shown.entries[e];
    s.key.assign(entry.key, KeyLength(entry));
    s.present = IsPresent(entry);
    s.value = ValueDigest(entry);
    const int64_t item = import.source[e];
    if (item >= 0) {
      s.item = Digest(stored.Bytes(static_cast<size_t>(item)));
      s.literal_bar = HasLiteralBar(stored.Value(static_cast<size_t>(item)));
    } else {
      s.literal_bar = std::memchr(entry.value, '|', ValueLength(entry)) != nullptr;
    }
  }
  return shown;
}

}  // namespace

bool ImportTags(WavpackContext* wpc, const ApeTag& stored, const platform::FileId* file,
                AudioFormat& format) {
  const int n = stored.found() ? CountTextItems(stored) : CountTagItems(wpc);
  LogLine("file contains %i tags:", n);
  LogIndent();
  const bool ok = [&] {
    const uint32_t room = n < static_cast<int>(kMaxExtraAttributes)
                              ? static_cast<uint32_t>(n)
                              : kMaxExtraAttributes;
    if (!AllocAttributes(room, format)) return false;
    Import import{format, static_cast<FileAttributes*>(format.attributes), {}};
    import.source.assign(import.block->count, -1);
    // The spare entry always lies within the block: extras < room, since
    // extras <= index < n and extras < kMaxExtraAttributes.
    int shown = 0;
    if (stored.found()) {
      shown = ImportStored(stored, import);
    } else {
      for (; shown < n && shown < kItemWindow && import.extras < kMaxExtraAttributes; ++shown) {
        if (!ReadItem(wpc, import, shown)) return false;
      }
    }
    if (n > shown) LogLine("** %i further tag items skipped **", n - shown);
    import.block->count = kTableAttributes + import.extras;
    ShownTag tag = ShownOf(import, stored, file);
    RememberShown(MarkBlock(import.block, import.block->count), std::move(tag));
    return true;
  }();
  if (!ok && format.attributes != nullptr) {
    ReleaseToHost(format.attributes);
    format.attributes = nullptr;
  }
  LogOutdent();
  return ok;
}
