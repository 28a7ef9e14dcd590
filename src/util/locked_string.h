// LockedString: a growable, zero-terminated 8-bit text whose storage is a
// reference-counted buffer and whose changes are serialised by a lock that
// each string carries. Copies share the buffer until one of them changes.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

// Heap record shared by reference between strings.
struct StringBuffer {
  // Strings using the buffer, which may live on different threads; freed
  // when it drops to 0.
  std::atomic<int32_t> references;
  char* text;          // zero-terminated text
  uint32_t capacity;   // size of `text` in bytes, terminator included
};

class LockedString {
 public:
  // An empty string with a buffer of capacity 1.
  LockedString();
  // A copy of `text`, capacity strlen + 1; null gives an empty string.
  explicit LockedString(const char* text);
  // Shares `other`'s buffer; the first change of either moves it to its own.
  LockedString(const LockedString& other);
  LockedString& operator=(const LockedString&) = delete;
  ~LockedString();

  // Valid until the next change of the string. Never null: a string whose
  // first buffer could not be obtained shows an empty text.
  const char* Text() const { return buffer_ != nullptr ? buffer_->text : ""; }
  int32_t Length() const { return length_; }
  // 0 while the string has no buffer.
  uint32_t Capacity() const { return buffer_ ? buffer_->capacity : 0; }
  bool SharesBufferWith(const LockedString& other) const {
    return buffer_ == other.buffer_;
  }

  // Replaces the text; null counts as empty. `text` may be this string's own
  // Text(), but must not point elsewhere into its buffer.
  void Assign(const char* text);
  // Appends `text`; null or empty changes nothing. `text` must not lie in
  // this string's buffer.
  void Append(const char* text);
  // Appends the text of `other`, which is consumed.
  void Append(LockedString other);
  void AppendChar(char c);
  // Replaces the text by the printf-formatted result (at most 2047
  // characters; longer results are cut).
  void Format(const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;

  // Makes room for a text of `n` characters and sets the length to `n`,
  // doubling or halving the capacity from its current value (see the
  // source). With `discard` the text becomes empty. Returns false, leaving
  // the string unchanged, when no buffer can be obtained. Callers hold the
  // lock or own a string no other thread can see.
  bool Reserve(int32_t n, bool discard);

 private:
  void Take(StringBuffer* buffer);
  void LetGo();

  StringBuffer* buffer_ = nullptr;
  mutable platform::RecursiveLock lock_;
  int32_t length_ = 0;
};

// The directory part of `path`: the text before its last separator; a lone
// separator when that is the first character; empty when there is none.
LockedString DirectoryOf(const LockedString& path,
                         char separator = platform::kPathSeparator);

// |v|, defined for every 32-bit value (std::abs is not for INT32_MIN).
inline long long Magnitude(int32_t v) { return v < 0 ? -static_cast<long long>(v) : v; }

// Decimal digits of `v` grouped in threes by commas: -4,096; 1,048,576.
LockedString FormatThousands(int64_t v);

// A byte count: "1,023 bytes" below 1024, otherwise two decimals of
// KB, Meg, Gig, Ter or Pet ("1.50 KB").
LockedString FormatByteSize(int64_t v);
