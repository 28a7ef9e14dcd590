/*
 * Implements copy-on-write text. Every change goes through Reserve, which makes sure that the
 * string has a buffer of its own with a fitting capacity and sets the new length; the caller then
 * writes the characters. Take and LetGo do the counting of references, and the last string to let
 * go frees the buffer. The formatting functions at the end build their results from these
 * operations.
 */
#include "util/locked_string.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace {

// A new buffer with room for `capacity` bytes holding the empty text, or
// null when memory is short.
StringBuffer* NewBuffer(uint32_t capacity) {
  if (platform::AllocationFails()) return nullptr;
  // The count starts at 0, because Take adds the first reference.
  auto* buffer = new (std::nothrow) StringBuffer{0, nullptr, capacity};
  if (buffer == nullptr) return nullptr;
  buffer->text = static_cast<char*>(std::malloc(capacity));
  if (buffer->text == nullptr) {
    delete buffer;
    return nullptr;
  }
  buffer->text[0] = '\0';
  return buffer;
}

}  // namespace

LockedString::LockedString() {
  platform::LockGuard hold(lock_);
  Reserve(0, true);
}

LockedString::LockedString(const char* text) {
  const size_t n = text ? std::strlen(text) : 0;
  if (!Reserve(static_cast<int32_t>(n), true)) return;
  if (n != 0) std::memcpy(buffer_->text, text, n + 1);
}

// The other string's lock keeps its length and buffer a matching pair while they are read. The
// lock itself is not copied.
LockedString::LockedString(const LockedString& other) {
  platform::LockGuard hold(other.lock_);
  length_ = other.length_;
  Take(other.buffer_);
}

LockedString::~LockedString() { LetGo(); }

void LockedString::Take(StringBuffer* buffer) {
  buffer_ = buffer;
  if (buffer_ != nullptr) ++buffer_->references;
}

// The atomic decrement lets just one of several threads see the count reach 0 and free the buffer.
void LockedString::LetGo() {
  if (buffer_ != nullptr && --buffer_->references <= 0) {
    std::free(buffer_->text);
    delete buffer_;
  }
  buffer_ = nullptr;
}

// Keeps capacity / 2 < need <= capacity when it resizes: from capacity 5, a need of 12 gives 20,
// and from 16 a need of 3 gives 4. A shared buffer is replaced even if it fits. Without `discard`,
// `n` must not be below the current length, as the old text is copied whole.
bool LockedString::Reserve(int32_t n, bool discard) {
  if (n < 0 || n == std::numeric_limits<int32_t>::max()) return false;
  const uint32_t need = static_cast<uint32_t>(n) + 1;
  if (buffer_ == nullptr) {
    StringBuffer* fresh = NewBuffer(need);
    if (fresh == nullptr) return false;
    Take(fresh);
  } else if (buffer_->references <= 1 && buffer_->capacity / 2 < need &&
             need <= buffer_->capacity) {
    if (discard) buffer_->text[0] = '\0';
  } else {
    uint64_t capacity = buffer_->capacity;
    while (capacity < need) capacity *= 2;
    while (capacity / 2 >= need) capacity /= 2;
    if (capacity > std::numeric_limits<uint32_t>::max()) return false;
    StringBuffer* fresh = NewBuffer(static_cast<uint32_t>(capacity));
    if (fresh == nullptr) return false;
    if (!discard) std::memcpy(fresh->text, buffer_->text, length_ + 1u);
    // Let go only after the new buffer exists and the text is copied: a failure above leaves the
    // string as it was, and this call may free the old text.
    LetGo();
    Take(fresh);
  }
  length_ = n;
  return true;
}

void LockedString::Append(const char* text) {
  if (text == nullptr || text[0] == '\0') return;
  platform::LockGuard hold(lock_);
  const int32_t old_length = length_;
  const size_t added = std::strlen(text);
  // Keeps the sum within what Reserve accepts; a longer text is dropped whole.
  if (added > static_cast<size_t>(std::numeric_limits<int32_t>::max() - 1 -
                                  old_length)) {
    return;
  }
  if (Reserve(old_length + static_cast<int32_t>(added), false)) {
    std::memcpy(buffer_->text + old_length, text, added + 1);
  }
}

// `other` holds its own reference, so a string can be appended to itself: the shared buffer makes
// Reserve move this string to a new one, while the old text stays readable.
void LockedString::Append(LockedString other) { Append(other.Text()); }

void LockedString::AppendChar(char c) {
  platform::LockGuard hold(lock_);
  if (Reserve(length_ + 1, false)) {
    // Reserve has already raised length_, so the new character belongs at length_ - 1.
    buffer_->text[length_ - 1] = c;
    buffer_->text[length_] = '\0';
  }
}

void LockedString::Assign(const char* text) {
  // The string's own text is copied first, since emptying the buffer below would destroy it before
  // Append reads it.
  if (text != nullptr && text == Text()) {
    LockedString own(text);
    platform::LockGuard hold(lock_);
    LetGo();
    Take(own.buffer_);
    length_ = own.length_;
    return;
  }
  if (length_ != 0) {
    platform::LockGuard hold(lock_);
    // Brings the capacity down to 1, from where Append doubles it: assigning "hello" over another
    // text ends with capacity 8.
    Reserve(0, true);
  }
  Append(text);
}

void LockedString::Format(const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (n < 0) text[0] = '\0';
  // The result is complete before the string changes, so the arguments may include this string's
  // own Text().
  Assign(text);
}

LockedString DirectoryOf(const LockedString& path, char separator) {
  const char* text = path.Text();
  for (int32_t i = path.Length() - 1; i >= 0; --i) {
    if (text[i] != separator) continue;
    if (i == 0) return LockedString(std::string(1, separator).c_str());
    return LockedString(std::string(text, static_cast<size_t>(i)).c_str());
  }
  return LockedString();
}

LockedString FormatThousands(int64_t v) {
  // The magnitude as unsigned, so that the most negative value works too.
  const uint64_t magnitude =
      v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  char digits[24];
  const int count = std::snprintf(digits, sizeof(digits), "%llu",
                                  static_cast<unsigned long long>(magnitude));
  LockedString result;
  if (v < 0) result.AppendChar('-');
  for (int i = 0; i < count; ++i) {
    result.AppendChar(digits[i]);
    const int still_to_come = count - 1 - i;
    // A comma follows when the digits left form whole groups: 1048576 gets one with 6 and one with
    // 3 to come.
    if (still_to_come > 0 && still_to_come % 3 == 0) result.AppendChar(',');
  }
  return result;
}

LockedString FormatByteSize(int64_t v) {
  static const struct {
    int64_t unit;
    const char* name;
  } kUnits[] = {
      {int64_t{1} << 50, "Pet"}, {int64_t{1} << 40, "Ter"},
      {int64_t{1} << 30, "Gig"}, {int64_t{1} << 20, "Meg"},
      {int64_t{1} << 10, "KB"},
  };
  // Largest unit first, so the first one not above `v` is used: 1536 gives "1.50 KB". Negative
  // values match no unit and are written as plain bytes.
  for (const auto& u : kUnits) {
    if (v < u.unit) continue;
    LockedString result;
    result.Format("%.2f %s",
                  static_cast<double>(v) / static_cast<double>(u.unit), u.name);
    return result;
  }
  LockedString result = FormatThousands(v);
  result.Append(" bytes");
  return result;
}
