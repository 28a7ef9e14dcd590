// WriteTags: the attribute block as an APEv2 tag at the end of a new file.
#include <cstring>

#include "diag/log_file.h"
#include "tags/tags.h"

namespace {

// True for a present entry that a save writes: each of the table's nine,
// and the first kMaxExtraAttributes present entries after them. (The bound
// keeps the save's cost fixed.)
bool Written(const AttributeEntry& entry, uint32_t index, uint32_t* extras_taken) {
  if (!IsPresent(entry)) return false;
  if (index < kTableAttributes) return true;
  if (*extras_taken == kMaxExtraAttributes) return false;
  ++*extras_taken;
  return true;
}

std::string KeyOf(const AttributeEntry& entry) {
  return std::string(entry.key, KeyLength(entry));
}

// True when some written entry of `block` is named `name`, regardless of
// ASCII case: the host's item replaces an original one of that name.
bool HostNames(const FileAttributes* block, const std::string& name) {
  uint32_t extras_taken = 0;
  for (uint32_t i = 0; i < block->count; ++i) {
    const AttributeEntry& e = block->entries[i];
    if (Written(e, i, &extras_taken) && EqualIgnoringCase(KeyOf(e).c_str(), name.c_str())) {
      return true;
    }
  }
  return false;
}

const char* Plural(uint32_t n) { return n == 1 ? "" : "s"; }

}  // namespace

namespace {

// The items a save writes, and the counts its log gives.
struct Composed {
  std::vector<ApeItem> items;
  uint32_t present = 0;    // present entries in the block
  uint32_t to_write = 0;   // of them, those within the bound
  uint32_t as_stored = 0;  // values written as `original` stores them, not as shown
  uint32_t binary = 0;     // items of `original` the host never saw
};

Composed Compose(const FileAttributes* block, const std::vector<ApeItem>& original) {
  Composed c;
  std::vector<bool> item_kept;  // beside c.items: taken from `original`
  std::vector<bool> used(original.size());
  uint32_t extras_taken = 0;
  const uint32_t entries = block != nullptr ? block->count : 0;
  for (uint32_t i = 0; i < entries; ++i) {
    const AttributeEntry& e = block->entries[i];
    if (IsPresent(e)) ++c.present;
    if (!Written(e, i, &extras_taken)) continue;
    ++c.to_write;
    ApeItem item;
    item.name = KeyOf(e);
    const std::string shown(e.value, ValueLength(e));
    // A value the host hands back as it was shown is written as stored.
    bool kept = false;
    for (size_t j = 0; j < original.size() && !kept; ++j) {
      const ApeItem& o = original[j];
      if (used[j] || !IsText(o) || o.name != item.name ||
          ShownValue(o.value, kAttributeValueSize - 1) != shown) {
        continue;
      }
      used[j] = kept = true;
      item = o;
    }
    // Otherwise list values reach the file separated by zero bytes.
    std::string value = shown;
    for (char& ch : value) {
      if (ch == '|') ch = '\0';
    }
    if (kept && item.value != value) ++c.as_stored;
    if (!kept) {
      item.value = value;
      // A new value replaces the host's earlier ones of its name, as
      // libwavpack's append does; items kept from the file stay distinct.
      for (size_t k = c.items.size(); k-- > 0;) {
        if (!item_kept[k] && EqualIgnoringCase(c.items[k].name.c_str(), item.name.c_str())) {
          c.items.erase(c.items.begin() + static_cast<std::ptrdiff_t>(k));
          item_kept.erase(item_kept.begin() + static_cast<std::ptrdiff_t>(k));
        }
      }
    }
    c.items.push_back(std::move(item));
    item_kept.push_back(kept);
  }
  // What the host never saw (binary items) stays, unless it named an item
  // of its own alike.
  for (const ApeItem& o : original) {
    if (IsText(o) || (block != nullptr && HostNames(block, o.name))) continue;
    c.items.push_back(o);
    ++c.binary;
  }
  return c;
}

}  // namespace

bool WriteTags(const FileAttributes* block, const std::vector<ApeItem>& original,
               FileStream& stream) {
  const Composed c = Compose(block, original);
  if (c.items.empty()) return true;
  LogLine("appending %u Tags to the file:", static_cast<unsigned>(c.items.size()));
  LogIndent();
  uint32_t extras_taken = 0;
  for (uint32_t i = 0; block != nullptr && i < block->count; ++i) {
    const AttributeEntry& e = block->entries[i];
    if (!Written(e, i, &extras_taken)) continue;
    LogLine("\"%s\"\t = \"%.*s\"", KeyOf(e).c_str(), static_cast<int>(ValueLength(e)), e.value);
  }
  if (c.present > c.to_write) {
    LogLine("** %u further tag items skipped **", c.present - c.to_write);
  }
  if (c.as_stored > 0) {
    LogLine("keeping %u unchanged value%s as the original file stores them", c.as_stored,
            Plural(c.as_stored));
  }
  if (c.binary > 0) {
    LogLine("keeping %u binary item%s from the original file", c.binary, Plural(c.binary));
  }
  uint32_t left_out = 0;
  std::vector<char> bytes = ApeTagBytes(c.items, &left_out);
  if (left_out > 0) LogLine("** %u tag items skipped: the tag would pass 16 MB **", left_out);
  const bool written =
      bytes.empty() || WriteBlock(&stream, bytes.data(), static_cast<int32_t>(bytes.size())) != 0;
  LogOutdent();
  return written;
}

bool ReadOriginalTag(const char* path, std::vector<ApeItem>* items) {
  items->clear();
  if (!platform::FileExists(path)) return true;
  platform::FileHandle file = platform::OpenFileForReading(path);
  if (file == nullptr) {
    LogLine("** could not read the original file's tag (%s): its binary items are not kept **",
            platform::LastErrorText().c_str());
    return false;
  }
  const bool read = ReadApeTag(file, items);
  platform::CloseFile(file);
  if (!read) {
    LogLine("** the original file's tag is damaged: its binary items are not kept **");
    return false;
  }
  if (!TagWasShown(path, ApeTagDigest(*items))) items->clear();
  return true;
}
