/*
 * Finds a file's APEv2 tag, indexes its items and composes new tags. ReadApeTag tries up to three
 * places through ReadTagAt, which checks a footer and loads the item bytes into the tag's single
 * buffer; Index then records where each item starts. The accessors return views into that buffer,
 * valid only while the tag lives unchanged. In ApeTagComposer, Fits counts each item before it is
 * stored, and PutHeader writes those totals into both header and footer.
 */
#include "tags/ape_tag.h"

#include <cstring>

namespace {

constexpr uint32_t kHeaderBytes = 32;
constexpr uint32_t kId3v1Bytes = 128;
constexpr uint32_t kThisIsHeader = 0x20000000;
constexpr uint32_t kContainsHeader = 0x80000000;
constexpr uint32_t kVersion = 2000;

// Reads little-endian on any machine: D0 07 00 00 gives 2000. The last byte is widened to unsigned
// first, because shifting 0x80 or more by 24 as an int would reach the sign bit.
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

// kNo lets ReadApeTag try its next place; kUnreadable ends the search and makes it return false.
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

// The length counts the footer, so it must exceed 32 for there to be items. ReadItemsAt relies on
// this when it subtracts 32, and the upper limit bounds the buffer it allocates.
bool Usable(const Header& header) {
  return header.version == kVersion && header.item_count != 0 &&
         header.length > kHeaderBytes && header.length <= kMaxApeTagBytes;
}

bool HasId3v1(platform::FileHandle file, uint64_t size) {
  char bytes[3];
  // The size test comes first, so the subtraction cannot wrap on a file shorter than 128 bytes.
  return size >= kId3v1Bytes && platform::SeekFile(file, size - kId3v1Bytes) &&
         platform::ReadFromFile(file, bytes, 3) == 3 && std::memcmp(bytes, "TAG", 3) == 0;
}

// Reads the item bytes at `offset` for `header`.
bool ReadItemsAt(platform::FileHandle file, uint64_t offset, const Header& header,
                 std::vector<char>* data) {
  data->resize(header.length - kHeaderBytes);
  return platform::SeekFile(file, offset) &&
         platform::ReadFromFile(file, data->data(), static_cast<uint32_t>(data->size())) ==
             data->size();
}

// Reads the tag whose footer `footer` was found, as libwavpack does: its
// items lie `footer.length` bytes (and a header's 32 when it says it has
// one) before `end`; a header flagged as one has its items right after it,
// at `after`.
Found ReadTagOf(platform::FileHandle file, const Header& footer, uint64_t end, uint64_t after,
                std::vector<char>* data) {
  if ((footer.flags & kThisIsHeader) != 0) {
    return ReadItemsAt(file, after, footer, data) ? Found::kYes : Found::kUnreadable;
  }
  // With end 10000, length 532 and a header, this is 564: the header stands at 9436, the items at
  // 9468, and their 500 bytes end at 9968, where the footer begins.
  const uint64_t with_header = footer.length + ((footer.flags & kContainsHeader) ? kHeaderBytes : 0);
  if (with_header > end) return Found::kUnreadable;
  uint64_t items_at = end - with_header;
  if ((footer.flags & kContainsHeader) != 0) {
    // The header must repeat the footer's version, count and length; otherwise the computed place
    // is wrong or the tag is damaged. Flags are not compared.
    Header header;
    if (ReadHeaderAt(file, items_at, &header) != Found::kYes || header.version != kVersion ||
        header.item_count != footer.item_count || header.length != footer.length) {
      return Found::kUnreadable;
    }
    items_at += kHeaderBytes;
  }
  return ReadItemsAt(file, items_at, footer, data) ? Found::kYes : Found::kUnreadable;
}

// Looks for a usable footer in the 32 bytes at `at` and reads its tag:
// kNo when none stands there.
Found ReadTagAt(platform::FileHandle file, uint64_t at, uint64_t end, Header* footer,
                std::vector<char>* data) {
  const Found found = ReadHeaderAt(file, at, footer);
  if (found != Found::kYes) return found;
  if (!Usable(*footer)) return Found::kNo;
  return ReadTagOf(file, *footer, end, at + kHeaderBytes, data);
}

}  // namespace

std::string_view ApeTag::Name(size_t i) const {
  return {data_.data() + items_[i].at + 8, items_[i].name_size};
}

std::string_view ApeTag::Value(size_t i) const {
  // The value follows two 4-byte numbers, the name and its zero, so a 4-letter name puts it 13
  // bytes into the item. Index has checked that it lies within the buffer.
  const Item& item = items_[i];
  const char* at = data_.data() + item.at;
  return {at + 8 + item.name_size + 1, Le32(reinterpret_cast<const unsigned char*>(at))};
}

uint32_t ApeTag::Flags(size_t i) const {
  return Le32(reinterpret_cast<const unsigned char*>(data_.data() + items_[i].at + 4));
}

void ApeTag::Index(uint32_t item_count, uint32_t length) {
  // Two walks: the first counts the items, so that the index takes no more
  // memory than it needs.
  for (const bool counting : {true, false}) {
    const auto* const begin = reinterpret_cast<const unsigned char*>(data_.data());
    const unsigned char* p = begin;
    const unsigned char* const q = p + data_.size();
    size_t taken = 0;
    // More than 8 bytes must remain: the two numbers and at least one byte of name or terminator.
    for (uint32_t i = 0; i < item_count && q - p > 8; ++i) {
      const uint32_t value_size = Le32(p);
      const unsigned char* const name = p + 8;
      size_t name_size = 0;
      while (name + name_size < q && name[name_size] != 0) ++name_size;
      // A name without a terminator runs up to q, so the room left equals name_size and this test
      // ends the walk. Limiting value_size first keeps the sum from wrapping where size_t has 32
      // bits.
      if (value_size > 0x7fffffff || value_size > length ||
          static_cast<size_t>(q - name) < name_size + value_size + 1) {
        break;
      }
      // An item left out here still moves the walk past its bytes, and still uses up one of the
      // item_count turns.
      if (name_size != 0 && value_size != 0) {
        if (!counting) {
          items_.push_back({static_cast<uint32_t>(p - begin), static_cast<uint32_t>(name_size)});
        }
        ++taken;
      }
      p = name + name_size + value_size + 1;
    }
    if (counting) items_.reserve(taken);
  }
}

bool ApeTag::IsText(size_t i) const { return ((Flags(i) >> 1) & 3) == 0; }

std::string_view ApeTag::Bytes(size_t i) const {
  const std::string_view value = Value(i);
  const char* at = data_.data() + items_[i].at;
  return {at, static_cast<size_t>(value.data() + value.size() - at)};
}

bool ReadApeTag(platform::FileHandle file, ApeTag* tag) {
  *tag = ApeTag();
  uint64_t size = 0;
  if (!platform::FileSize(file, &size)) return false;
  Header footer;
  // A file under 32 bytes skips this place; the later read at the start then comes up short and
  // also gives kNo.
  Found found = size >= kHeaderBytes
                    ? ReadTagAt(file, size - kHeaderBytes, size, &footer, &tag->data_)
                    : Found::kNo;
  if (found == Found::kNo && HasId3v1(file, size)) {
    // An ID3v1 tag without an APEv2 footer before it stands alone:
    // libwavpack shows its fields, and no APEv2 items.
    if (size < kId3v1Bytes + kHeaderBytes) return true;
    // In a 1000-byte file the footer is sought at 840 and the tag ends at 872, where the ID3v1 tag
    // begins.
    found = ReadTagAt(file, size - kId3v1Bytes - kHeaderBytes, size - kId3v1Bytes, &footer,
                      &tag->data_);
    if (found == Found::kNo) return true;
  } else if (found == Found::kNo) {
    // A footer found at the start is placed from the end of the file.
    found = ReadTagAt(file, 0, size, &footer, &tag->data_);
  }
  // Clearing the tag drops bytes loaded before a failure, so the caller never sees a half-read
  // tag.
  if (found != Found::kYes) {
    *tag = ApeTag();
    return found == Found::kNo;
  }
  tag->found_ = true;
  tag->Index(footer.item_count, footer.length);
  return true;
}

std::string ShownValue(std::string_view stored, size_t buffer) {
  // One byte of the buffer is kept for a terminator: with a buffer of 8, seven bytes are shown
  // whole and eight become four and "...". A buffer under 4 would make the subtraction wrap.
  std::string shown(stored.size() < buffer ? stored : stored.substr(0, buffer - 4));
  if (stored.size() >= buffer) shown += "...";
  for (char& c : shown) {
    if (c == '\0') c = '|';
  }
  return shown;
}

bool HasLiteralBar(std::string_view value) {
  return value.find('|') != std::string_view::npos && value.find('\0') == std::string_view::npos;
}

std::string StoredBytes(const ApeItem& item) {
  std::string bytes(8, '\0');
  PutLe32(&bytes[0], static_cast<uint32_t>(item.value.size()));
  PutLe32(&bytes[4], item.flags);
  bytes.reserve(8 + item.name.size() + 1 + item.value.size());
  bytes.append(item.name).append(1, '\0').append(item.value);
  return bytes;
}

uint64_t Digest(std::string_view bytes) {
  uint64_t hash = 14695981039346656037ull;
  // The cast keeps bytes above 0x7F from being sign-extended, so the digest is the same whether
  // char is signed or not.
  for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return hash;
}

// A true result has already counted the item, so the caller must then store its bytes, or the
// header would claim more than is written. A smaller item may still fit after one is left out.
bool ApeTagComposer::Fits(size_t size) {
  if (length_ + size > kMaxApeTagBytes) {
    ++left_out_;
    return false;
  }
  length_ += size;
  ++count_;
  return true;
}

bool ApeTagComposer::AddStored(std::string_view stored) {
  if (!Fits(stored.size())) return false;
  // Items that follow each other where they are stored go as one piece.
  if (!pieces_.empty() && pieces_.back().data() + pieces_.back().size() == stored.data()) {
    pieces_.back() = std::string_view(pieces_.back().data(), pieces_.back().size() + stored.size());
  } else {
    pieces_.push_back(stored);
  }
  return true;
}

bool ApeTagComposer::Add(const ApeItem& item) {
  std::string bytes = StoredBytes(item);
  if (!Fits(bytes.size())) return false;
  // The views in pieces_ point into these strings. A deque leaves its elements in place when it
  // grows at the end; a vector could move them and leave the views dangling.
  owned_.push_back(std::move(bytes));
  pieces_.push_back(owned_.back());
  return true;
}

void ApeTagComposer::PutHeader(char* at, bool is_header) const {
  std::memcpy(at, "APETAGEX", 8);
  PutLe32(at + 8, kVersion);
  // The header itself is not counted: one 100-byte item gives 132, though 164 bytes are written.
  PutLe32(at + 12, static_cast<uint32_t>(length_));
  PutLe32(at + 16, count_);
  PutLe32(at + 20, is_header ? kContainsHeader | kThisIsHeader : kContainsHeader);
  std::memset(at + 24, 0, 8);
}

std::vector<char> ApeTagComposer::Bytes() const {
  std::vector<char> bytes;
  WriteTo([&bytes](const char* data, size_t size) {
    bytes.insert(bytes.end(), data, data + size);
    return true;
  });
  return bytes;
}
