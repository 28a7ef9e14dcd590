// WriteTags: the attribute block as an APEv2 tag at the end of a new file,
// merged with the tag of the file it replaces.
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "diag/log_file.h"
#include "tags/tags.h"
#include "util/locked_string.h"

namespace {

constexpr char kNotRead[] = "the attributes were not read from this file";
constexpr char kOtherFile[] = "the attributes came from another file";
constexpr char kUnidentified[] = "the file could not be identified";
constexpr char kUnreadable[] = "its tag could not be read";
constexpr char kLayoutChanged[] = "the attributes no longer match what was shown";
constexpr char kChanged[] = "the tag changed since it was shown";
constexpr char kTooLarge[] = "the tag would pass 16 MB";
constexpr char kRemoved[] = "the attributes no longer hold it";

// The not-kept items the log names one by one; a summary line counts the
// rest.
constexpr size_t kNotKeptLogged = 1000;
// The not-kept items the box names.
constexpr size_t kNotKeptShown = 12;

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

const char* Plural(uint64_t n) { return n == 1 ? "" : "s"; }

// An entry's value as a tag stores it: "|" separates list values, unless
// it is a character of the value (`literal_bar`).
std::string StoredValueOf(const AttributeEntry& entry, bool literal_bar) {
  std::string value(entry.value, ValueLength(entry));
  if (!literal_bar) {
    for (char& ch : value) {
      if (ch == '|') ch = '\0';
    }
  }
  return value;
}

NotKept NotKeptItem(const ApeTag& tag, size_t i, const char* reason) {
  NotKept item;
  item.name = std::string(tag.Name(i));
  item.text = tag.IsText(i);
  item.bytes = tag.Value(i).size();
  item.reason = reason;
  return item;
}

// True when `shown` has an entry of the same key for each entry of `block`.
bool LinesUp(const FileAttributes* block, const ShownTag& shown) {
  if (shown.entries.size() != block->count) return false;
  for (uint32_t e = 0; e < block->count; ++e) {
    if (shown.entries[e].key != KeyOf(block->entries[e])) return false;
  }
  return true;
}

// Why nothing of the replaced file can be kept; null when the block is one
// that shows this very file, as `shown` tells, and the file's tag is read.
const char* WhyNotThisFile(const FileAttributes* block, uint64_t mark, bool remembered,
                           const ShownTag& shown, const ReplacedFile& replaced) {
  if (block == nullptr || mark == 0 || !remembered) return kNotRead;
  if (!replaced.identified || !shown.has_file) return kUnidentified;
  if (shown.file != replaced.id) return kOtherFile;
  if (!LinesUp(block, shown)) return kLayoutChanged;
  if (!replaced.readable) return kUnreadable;
  return nullptr;
}

// The tag a save composes, and what it keeps of the replaced file.
class Merge {
 public:
  Merge(const FileAttributes* block, const ReplacedFile& replaced, WrittenTags* written)
      : block_(block),
        entries_(block != nullptr ? block->count : 0),
        tag_(replaced.tag),
        written_(written) {}

  // Writes the host's entries alone; nothing of the replaced file is kept,
  // for `reason`. `shown` (when it lines up with the block) tells where "|"
  // is a character.
  void HostEntriesOnly(const ShownTag* shown, const char* reason) {
    NewRecord();
    uint32_t extras_taken = 0;
    for (uint32_t e = 0; e < entries_; ++e) {
      const AttributeEntry& entry = block_->entries[e];
      if (!Written(entry, e, &extras_taken)) continue;
      ApeItem item{KeyOf(entry), StoredValueOf(entry, shown && shown->entries[e].literal_bar), 0};
      SetItem(e, item);
      new_items_.push_back(std::move(item));
      appended_.push_back(new_items_.size() - 1);
    }
    for (size_t i = 0; i < tag_.size(); ++i) {
      written_->not_kept.push_back(NotKeptItem(tag_, i, reason));
    }
    drop_all_ = true;
  }

  // Keeps every item of the replaced file but those the host changed or
  // removed since `shown`, which lines up with the block entry by entry.
  void ThreeWay(const ShownTag& shown) {
    NewRecord();
    std::vector<int64_t> owner = ClaimUnchangedItems(shown);
    uint32_t extras_taken = 0;
    for (uint32_t e = 0; e < entries_; ++e) {
      const AttributeEntry& entry = block_->entries[e];
      const ShownEntry& was = shown.entries[e];
      ShownEntry& now = written_->shown.entries[e];
      now.item = was.item;
      now.literal_bar = was.literal_bar;
      const bool within = Written(entry, e, &extras_taken);
      const bool changed = now.present != was.present || (now.present && now.value != was.value);
      // An entry that shows no stored item (an ID3v1 field) is written.
      if (!changed && !(within && was.item == 0)) continue;
      if (!now.present) {
        now.item = 0;
        if (owner[e] >= 0) {
          NotKept removed = NotKeptItem(tag_, static_cast<size_t>(owner[e]), kRemoved);
          removed.removed_by_user = true;
          written_->not_kept.push_back(removed);
          changes_[static_cast<size_t>(owner[e])] = kDrop;
        }
        continue;
      }
      if (!within) continue;
      ApeItem item{KeyOf(entry), StoredValueOf(entry, was.literal_bar), 0};
      if (owner[e] >= 0) {
        const auto i = static_cast<size_t>(owner[e]);
        item.name = std::string(tag_.Name(i));
        item.flags = tag_.Flags(i);
      }
      SetItem(e, item);
      new_items_.push_back(std::move(item));
      const int64_t k = static_cast<int64_t>(new_items_.size() - 1);
      if (owner[e] >= 0) {
        changes_[static_cast<size_t>(owner[e])] = k;
      } else {
        unowned_item_.push_back(k);
      }
    }
    ReplaceConflicts(unowned_item_.size());
  }

  // Composes the tag: the replaced file's items in their order, as kept,
  // replaced or dropped, then the new items in block order.
  void Compose(ApeTagComposer* composer) {
    if (!drop_all_) {
      for (size_t i = 0; i < tag_.size(); ++i) {
        const auto change = changes_.find(i);
        if (change == changes_.end()) {
          if (composer->AddStored(tag_.Bytes(i))) {
            ++kept_;
          } else {
            written_->not_kept.push_back(NotKeptItem(tag_, i, kTooLarge));
          }
        } else if (change->second >= 0) {
          composer->Add(new_items_[static_cast<size_t>(change->second)]);
        }
      }
    }
    for (size_t k : appended_) composer->Add(new_items_[k]);
  }

  uint64_t kept() const { return kept_; }

 private:
  static constexpr int64_t kDrop = -1;

  // The record of the block as it stands: keys, presence and values now.
  void NewRecord() {
    ShownTag& shown = written_->shown;
    shown.entries.assign(entries_, ShownEntry());
    for (uint32_t e = 0; e < entries_; ++e) {
      const AttributeEntry& entry = block_->entries[e];
      shown.entries[e].key = KeyOf(entry);
      shown.entries[e].present = IsPresent(entry);
      shown.entries[e].value = ValueDigest(entry);
    }
  }

  // Entry `e` is written as `item`.
  void SetItem(uint32_t e, const ApeItem& item) {
    ShownEntry& now = written_->shown.entries[e];
    now.item = Digest(StoredBytes(item));
    now.literal_bar = HasLiteralBar(item.value);
  }

  // The stored item each entry showed, where the file still has it
  // unchanged: by its bytes, each item for one entry. -1 where none.
  std::vector<int64_t> ClaimUnchangedItems(const ShownTag& shown) {
    std::vector<int64_t> owner(entries_, -1);
    std::unordered_multimap<uint64_t, uint32_t> wanted;
    for (uint32_t e = 0; e < entries_; ++e) {
      if (shown.entries[e].item != 0) wanted.emplace(shown.entries[e].item, e);
    }
    for (size_t i = 0; i < tag_.size() && !wanted.empty(); ++i) {
      const auto found = wanted.find(Digest(tag_.Bytes(i)));
      if (found == wanted.end()) continue;
      owner[found->second] = static_cast<int64_t>(i);
      claimed_.emplace(i);
      wanted.erase(found);
    }
    return owner;
  }

  // A changed entry whose stored item is gone (changed or removed by
  // another program, or never there) replaces the first item of its name
  // that no entry showed and nothing replaces yet, which is then not kept;
  // else its item is added at the end.
  void ReplaceConflicts(size_t unowned) {
    std::vector<bool> done(unowned);
    for (size_t i = 0; i < tag_.size() && unowned > 0; ++i) {
      if (!tag_.IsText(i) || claimed_.count(i) != 0 || changes_.count(i) != 0) continue;
      for (size_t u = 0; u < unowned; ++u) {
        const ApeItem& item = new_items_[static_cast<size_t>(unowned_item_[u])];
        if (done[u] || !EqualIgnoringCase(std::string_view(item.name), tag_.Name(i))) continue;
        written_->not_kept.push_back(NotKeptItem(tag_, i, kChanged));
        changes_[i] = unowned_item_[u];
        done[u] = true;
        break;
      }
    }
    for (size_t u = 0; u < unowned; ++u) {
      if (!done[u]) appended_.push_back(static_cast<size_t>(unowned_item_[u]));
    }
  }

  const FileAttributes* block_;
  const uint32_t entries_;
  const ApeTag& tag_;
  WrittenTags* written_;
  std::vector<ApeItem> new_items_;
  std::vector<int64_t> unowned_item_;  // new items whose stored item is gone
  std::vector<size_t> appended_;       // new items after the file's
  std::unordered_map<size_t, int64_t> changes_;  // item: new item, or kDrop
  std::unordered_set<size_t> claimed_;  // items an entry showed unchanged
  bool drop_all_ = false;
  uint64_t kept_ = 0;
};

void LogNotKept(const std::vector<NotKept>& not_kept) {
  size_t logged = 0;
  for (const NotKept& item : not_kept) {
    if (logged++ == kNotKeptLogged) break;
    LogLine("not kept: '%s' (%s, %s byte%s): %s", item.name.c_str(),
            item.text ? "text" : "binary", FormatThousands(static_cast<int64_t>(item.bytes)).Text(),
            Plural(item.bytes), item.reason);
  }
  if (not_kept.size() > kNotKeptLogged) {
    LogLine("** %s more items not kept **",
            FormatThousands(static_cast<int64_t>(not_kept.size() - kNotKeptLogged)).Text());
  }
}

}  // namespace

bool WriteTags(const FileAttributes* block, const ReplacedFile& replaced, FileStream& stream,
               WrittenTags* written) {
  const uint32_t entries = block != nullptr ? block->count : 0;
  written->mark = BlockMark(block, entries);
  ShownTag shown;
  const bool remembered = FindShown(written->mark, &shown);
  Merge merge(block, replaced, written);
  const char* why_not = WhyNotThisFile(block, written->mark, remembered, shown, replaced);
  if (why_not == nullptr) {
    merge.ThreeWay(shown);
  } else {
    merge.HostEntriesOnly(remembered && LinesUp(block, shown) ? &shown : nullptr, why_not);
  }
  ApeTagComposer composer;
  merge.Compose(&composer);

  bool ok = true;
  if (composer.count() > 0) {
    LogLine("appending %u Tags to the file:", composer.count());
    LogIndent();
    uint32_t extras_taken = 0, present = 0, to_write = 0;
    for (uint32_t i = 0; i < entries; ++i) {
      const AttributeEntry& e = block->entries[i];
      if (IsPresent(e)) ++present;
      if (!Written(e, i, &extras_taken)) continue;
      ++to_write;
      LogLine("\"%s\"\t = \"%.*s\"", KeyOf(e).c_str(), static_cast<int>(ValueLength(e)), e.value);
    }
    if (present > to_write) LogLine("** %u further tag items skipped **", present - to_write);
    if (merge.kept() > 0) {
      LogLine("keeping %s item%s of the file as stored",
              FormatThousands(static_cast<int64_t>(merge.kept())).Text(), Plural(merge.kept()));
    }
    if (composer.left_out() > 0) {
      LogLine("** %u tag items skipped: the tag would pass 16 MB **", composer.left_out());
    }
    // Small pieces are gathered into writes of about 64 KB.
    std::vector<char> pending;
    auto flush = [&] {
      const bool flushed =
          pending.empty() ||
          WriteBlock(&stream, pending.data(), static_cast<int32_t>(pending.size())) != 0;
      pending.clear();
      return flushed;
    };
    constexpr size_t kGather = 64 * 1024;
    ok = composer.WriteTo([&](const char* data, size_t size) {
      if (pending.size() + size <= kGather) {
        pending.insert(pending.end(), data, data + size);
        return true;
      }
      return flush() && WriteBlock(&stream, const_cast<char*>(data), static_cast<int32_t>(size));
    }) && flush();
    LogOutdent();
  }
  LogNotKept(written->not_kept);
  return ok;
}

ReplacedFile ReadReplacedFile(const char* path) {
  ReplacedFile replaced;
  if (!platform::FileExists(path)) return replaced;
  replaced.exists = true;
  platform::FileHandle file = platform::OpenFileForReading(path);
  if (file == nullptr) {
    LogLine("** could not read the tag of the file replaced (%s): none of its items are kept **",
            platform::LastErrorText().c_str());
    return replaced;
  }
  replaced.identified = platform::IdentifyFile(file, &replaced.id);
  replaced.readable = ReadApeTag(file, &replaced.tag);
  platform::CloseFile(file);
  if (!replaced.readable) {
    LogLine("** the tag of the file replaced is damaged: none of its items are kept **");
  }
  return replaced;
}

bool NotKeptReport(const std::vector<NotKept>& not_kept, std::string* text) {
  std::vector<const NotKept*> listed;
  for (const NotKept& item : not_kept) {
    if (!item.removed_by_user) listed.push_back(&item);
  }
  if (listed.empty()) return false;
  char line[256];
  std::snprintf(line, sizeof(line),
                "Warning: the saved file does not keep %s tag item%s\n"
                "that the file it replaced had:\n\n",
                FormatThousands(static_cast<int64_t>(listed.size())).Text(),
                Plural(listed.size()));
  *text = line;
  for (size_t i = 0; i < listed.size() && i < kNotKeptShown; ++i) {
    const NotKept& item = *listed[i];
    const bool cut = item.name.size() > 60;
    std::snprintf(line, sizeof(line), "'%.60s%s' (%s, %s byte%s): %s\n", item.name.c_str(),
                  cut ? "..." : "", item.text ? "text" : "binary",
                  FormatThousands(static_cast<int64_t>(item.bytes)).Text(), Plural(item.bytes),
                  item.reason);
    *text += line;
  }
  if (listed.size() > kNotKeptShown) {
    std::snprintf(line, sizeof(line), "... and %s more, named in the log.\n",
                  FormatThousands(static_cast<int64_t>(listed.size() - kNotKeptShown)).Text());
    *text += line;
  }
  *text += "\nThe audio and the attributes WaveLab holds were saved.";
  return true;
}
