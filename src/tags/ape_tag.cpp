#include "tags/ape_tag.h"

#include <cstring>

namespace {

constexpr uint32_t kHeaderBytes = 32;
constexpr uint32_t kId3v1Bytes = 128;
constexpr uint32_t kThisIsHeader = 0x20000000;
constexpr uint32_t kContainsHeader = 0x80000000;
constexpr uint32_t kVersion = 2000;

uint32_t Le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void PutLe32(char* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(value >> (8 * i));
}

// A header or footer: "APETAGEX", version, length (items and footer), item
// count, flags, 8 reserved bytes.
struct Header {
  uint32_t version = 0, length = 0, item_count = 0, flags = 0;
};

enum class Found { kYes, kNo, kUnreadable };

Found ReadHeaderAt(platform::FileHandle file, uint64_t offset, Header* header) {
  unsigned char bytes[kHeaderBytes];
  if (!platform::SeekFile(file, offset)) return Found::kUnreadable;
  if (platform::ReadFromFile(file, bytes, kHeaderBytes) != kHeaderBytes) return Found::kNo;
  if (std::memcmp(bytes, "APETAGEX", 8) != 0) return Found::kNo;
  header->version = Le32(bytes + 8);
  header->length = Le32(bytes + 12);
  header->item_count = Le32(bytes + 16);
  header->flags = Le32(bytes + 20);
  return Found::kYes;
}

bool Usable(const Header& header) {
  return header.version == kVersion && header.item_count != 0 &&
         header.length > kHeaderBytes && header.length <= kMaxApeTagBytes;
}

bool HasId3v1(platform::FileHandle file, uint64_t size) {
  char bytes[3];
  return size >= kId3v1Bytes && platform::SeekFile(file, size - kId3v1Bytes) &&
         platform::ReadFromFile(file, bytes, 3) == 3 && std::memcmp(bytes, "TAG", 3) == 0;
}

// The items of a tag's item bytes, walked as libwavpack walks them.
void ParseItems(const std::vector<unsigned char>& data, const Header& header,
                std::vector<ApeItem>* items) {
  const unsigned char* p = data.data();
  const unsigned char* const q = p + data.size();
  for (uint32_t i = 0; i < header.item_count && q - p > 8; ++i) {
    const uint32_t value_size = Le32(p);
    const uint32_t flags = Le32(p + 4);
    p += 8;
    size_t name_size = 0;
    while (p + name_size < q && p[name_size] != 0) ++name_size;
    if (value_size > 0x7fffffff || value_size > header.length ||
        static_cast<size_t>(q - p) < name_size + value_size + 1) {
      break;
    }
    if (name_size != 0 && value_size != 0) {
      ApeItem item;
      item.name.assign(reinterpret_cast<const char*>(p), name_size);
      item.value.assign(reinterpret_cast<const char*>(p + name_size + 1), value_size);
      item.flags = flags;
      items->push_back(std::move(item));
    }
    p += name_size + value_size + 1;
  }
}

// Reads the item bytes at `offset` for `header` and parses them.
bool ReadItemsAt(platform::FileHandle file, uint64_t offset, const Header& header,
                 std::vector<ApeItem>* items) {
  std::vector<unsigned char> data(header.length - kHeaderBytes);
  if (!platform::SeekFile(file, offset) ||
      platform::ReadFromFile(file, data.data(), static_cast<uint32_t>(data.size())) !=
          data.size()) {
    return false;
  }
  ParseItems(data, header, items);
  return true;
}

// Looks for a tag whose footer ends at `end` and reads it: kNo when no
// usable footer stands there, kUnreadable when one does but its header or
// items cannot be read as libwavpack reads them.
Found ReadTagEndingAt(platform::FileHandle file, uint64_t end, std::vector<ApeItem>* items) {
  Header footer;
  if (end < kHeaderBytes) return Found::kNo;
  const Found found = ReadHeaderAt(file, end - kHeaderBytes, &footer);
  if (found != Found::kYes || !Usable(footer)) return found == Found::kUnreadable ? found : Found::kNo;
  if ((footer.flags & kThisIsHeader) != 0) {
    // libwavpack reads the items after it, past the end: nothing to read.
    return Found::kUnreadable;
  }
  const uint64_t with_header = footer.length + ((footer.flags & kContainsHeader) ? kHeaderBytes : 0);
  if (with_header > end) return Found::kUnreadable;
  uint64_t items_at = end - with_header;
  if ((footer.flags & kContainsHeader) != 0) {
    Header header;
    if (ReadHeaderAt(file, items_at, &header) != Found::kYes || header.version != kVersion ||
        header.item_count != footer.item_count || header.length != footer.length) {
      return Found::kUnreadable;
    }
    items_at += kHeaderBytes;
  }
  return ReadItemsAt(file, items_at, footer, items) ? Found::kYes : Found::kUnreadable;
}

}  // namespace

bool IsText(const ApeItem& item) { return ((item.flags >> 1) & 3) == 0; }

bool ReadApeTag(platform::FileHandle file, std::vector<ApeItem>* items) {
  items->clear();
  uint64_t size = 0;
  if (!platform::FileSize(file, &size)) return false;
  Found found = ReadTagEndingAt(file, size, items);
  if (found == Found::kNo && HasId3v1(file, size)) {
    found = ReadTagEndingAt(file, size - kId3v1Bytes, items);
    // An ID3v1 tag stands alone: libwavpack shows its fields, no APEv2 items.
    if (found == Found::kNo) return true;
  } else if (found == Found::kNo) {
    Header header;
    found = ReadHeaderAt(file, 0, &header);
    if (found == Found::kYes && Usable(header)) {
      found = ReadItemsAt(file, kHeaderBytes, header, items) ? Found::kYes : Found::kUnreadable;
    } else if (found == Found::kYes) {
      found = Found::kNo;
    }
  }
  if (found == Found::kUnreadable) items->clear();
  return found != Found::kUnreadable;
}

std::string ShownValue(const std::string& stored, size_t buffer) {
  std::string shown = stored.size() < buffer ? stored : stored.substr(0, buffer - 4) + "...";
  for (char& c : shown) {
    if (c == '\0') c = '|';
  }
  return shown;
}

std::vector<char> ApeTagBytes(const std::vector<ApeItem>& items, uint32_t* left_out) {
  *left_out = 0;
  uint64_t length = kHeaderBytes;  // the footer
  uint32_t count = 0;
  std::vector<bool> taken(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const uint64_t size = 9 + items[i].name.size() + items[i].value.size();
    if (length + size > kMaxApeTagBytes) {
      ++*left_out;
      continue;
    }
    taken[i] = true;
    length += size;
    ++count;
  }
  if (count == 0) return {};
  std::vector<char> bytes(kHeaderBytes + length);
  auto put_header = [&](char* at, uint32_t flags) {
    std::memcpy(at, "APETAGEX", 8);
    PutLe32(at + 8, kVersion);
    PutLe32(at + 12, static_cast<uint32_t>(length));
    PutLe32(at + 16, count);
    PutLe32(at + 20, flags);
  };
  put_header(bytes.data(), kContainsHeader | kThisIsHeader);
  char* p = bytes.data() + kHeaderBytes;
  for (size_t i = 0; i < items.size(); ++i) {
    if (!taken[i]) continue;
    const ApeItem& item = items[i];
    PutLe32(p, static_cast<uint32_t>(item.value.size()));
    PutLe32(p + 4, item.flags);
    p += 8;
    std::memcpy(p, item.name.data(), item.name.size());
    p += item.name.size() + 1;
    std::memcpy(p, item.value.data(), item.value.size());
    p += item.value.size();
  }
  put_header(p, kContainsHeader);
  return bytes;
}

uint64_t ApeTagDigest(const std::vector<ApeItem>& items) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  auto mix = [&hash](const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  };
  for (const ApeItem& item : items) {
    const uint64_t sizes[3] = {item.name.size(), item.value.size(), item.flags};
    mix(sizes, sizeof(sizes));
    mix(item.name.data(), item.name.size());
    mix(item.value.data(), item.value.size());
  }
  return hash;
}

namespace {

struct ShownTag {
  std::string path;
  uint64_t digest = 0;
};

platform::RecursiveLock& ShownLock() {
  static platform::RecursiveLock lock;
  return lock;
}

std::vector<ShownTag>& ShownTags() {
  static std::vector<ShownTag> tags;
  return tags;
}

constexpr size_t kShownTagsKept = 64;

}  // namespace

void RememberShownTag(const char* path, uint64_t digest) {
  platform::LockGuard guard(ShownLock());
  std::vector<ShownTag>& tags = ShownTags();
  for (size_t i = 0; i < tags.size(); ++i) {
    if (tags[i].path == path) {
      tags.erase(tags.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  if (tags.size() == kShownTagsKept) tags.erase(tags.begin());
  tags.push_back({path, digest});
}

bool TagWasShown(const char* path, uint64_t digest) {
  platform::LockGuard guard(ShownLock());
  for (const ShownTag& tag : ShownTags()) {
    if (tag.path == path && tag.digest == digest) return true;
  }
  return false;
}
