// An APEv2 tag's items exactly as a file stores them: read where and as
// libwavpack reads the tag, written as libwavpack writes one. The import
// shows the host their values; a save keeps what the host never saw
// (binary items, items past the import's window, the rest of long values)
// and what it hands back unchanged, byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

// An item the plug-in composes.
struct ApeItem {
  std::string name;   // without its terminator
  std::string value;  // text with zero bytes between list values, or binary
  uint32_t flags = 0;  // bits 1-2 are the type (0 text, 1 binary)
};

// The largest tag libwavpack reads or writes, header included.
constexpr uint32_t kMaxApeTagBytes = 16 * 1024 * 1024;

// A file's tag as stored: the item bytes in one buffer, and where each
// item starts. Items are kept in the file's order, taken by libwavpack's
// rules (see ReadApeTag).
class ApeTag {
 public:
  // True when the file has an APEv2 tag where libwavpack finds one (it may
  // still hold no item libwavpack takes).
  bool found() const { return found_; }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }

  std::string_view Name(size_t i) const;
  std::string_view Value(size_t i) const;
  uint32_t Flags(size_t i) const;
  // True for a text item (type 0), the only kind libwavpack shows.
  bool IsText(size_t i) const;
  // The item as stored: value size, flags, name, zero, value.
  std::string_view Bytes(size_t i) const;

 private:
  friend bool ReadApeTag(platform::FileHandle file, ApeTag* tag);
  // Indexes the items of data_ as libwavpack walks them: at most
  // `item_count`, none past a value longer than `length`.
  void Index(uint32_t item_count, uint32_t length);
  struct Item {
    uint32_t at;         // offset of the item in data_
    uint32_t name_size;  // without its terminator
  };
  bool found_ = false;
  std::vector<char> data_;
  std::vector<Item> items_;
};

// Reads the APEv2 tag of `file` from where libwavpack 5.8.1 looks for it,
// in its order: a footer at the end, a footer before an ID3v1 tag, or the
// 32 bytes at the start, each taken as libwavpack takes them (a footer
// found at the start is read as if it stood at the end). The walk stops at
// the first item whose sizes do not fit; an item with an empty name or
// value is left out. True when the file has no tag, or an ID3v1 tag alone;
// false when what libwavpack would read cannot be read or is damaged
// (libwavpack then shows no tag).
bool ReadApeTag(platform::FileHandle file, ApeTag* tag);

// The visible text of a stored text value, as an import shows it through a
// buffer of `buffer` bytes (at least 4): cut to buffer - 4 bytes and "..."
// when it does not fit whole, as libwavpack cuts it, and each zero byte
// between list values shown as "|".
std::string ShownValue(std::string_view stored, size_t buffer);

// True for a stored text value whose "|" is a character: it holds a "|"
// and no zero byte between list values.
bool HasLiteralBar(std::string_view value);

// The bytes of `item` as a tag stores it.
std::string StoredBytes(const ApeItem& item);

// A 64-bit digest of `bytes` (FNV-1a): of an item's stored bytes, or of a
// value as the host holds it.
uint64_t Digest(std::string_view bytes);

// A tag composed item by item: the items that fit within kMaxApeTagBytes,
// in the order added; each one that would pass it is left out.
class ApeTagComposer {
 public:
  // Adds an item as stored; the bytes must stay valid until the composer
  // has written them. False when it is left out.
  bool AddStored(std::string_view stored);
  // Adds a copy of `item`. False when it is left out.
  bool Add(const ApeItem& item);
  uint32_t count() const { return count_; }
  uint32_t left_out() const { return left_out_; }

  // The whole tag: header, items and footer as libwavpack writes a tag it
  // made; no bytes when no item was added.
  std::vector<char> Bytes() const;
  // Hands the whole tag to `write` in pieces; false as soon as `write` does.
  template <typename Write>
  bool WriteTo(Write&& write) const {
    if (count_ == 0) return true;
    char header[32];
    PutHeader(header, true);
    if (!write(header, sizeof(header))) return false;
    for (const std::string_view& piece : pieces_) {
      if (!write(piece.data(), piece.size())) return false;
    }
    PutHeader(header, false);
    return write(header, sizeof(header));
  }

 private:
  void PutHeader(char* at, bool is_header) const;
  bool Fits(size_t size);
  std::vector<std::string_view> pieces_;  // runs of stored bytes
  std::deque<std::string> owned_;         // the bytes of added copies
  uint64_t length_ = 32;                  // items and footer
  uint32_t count_ = 0;
  uint32_t left_out_ = 0;
};
