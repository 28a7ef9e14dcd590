/*
 * Moves text between UTF-8, UTF-16 and the system's ANSI code page, with UTF-16 as the middle
 * form. Utf8ToAnsi and AnsiToUtf8 first decode the caller's buffer into a separate vector of
 * units, so that the buffer can then be overwritten with the result. Where an output size is
 * fixed, text that does not fit loses characters from its end.
 */
#include "tags/text_convert.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/platform.h"

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsHighSurrogate(uint32_t c) { return c >= 0xD800 && c < 0xDC00; }
bool IsLowSurrogate(uint32_t c) { return c >= 0xDC00 && c < 0xE000; }

// Writes code point `value` as one unit or a surrogate pair; past U+10FFFF
// the replacement character.
size_t PutUnits(uint32_t value, char16_t* out) {
  if (value < 0x10000) {
    out[0] = static_cast<char16_t>(value);
    return 1;
  }
  if (value > 0x10FFFF) {
    out[0] = kReplacement;
    return 1;
  }
  // U+1F600 leaves 0xF600 here, which splits into 0xD83D and 0xDE00.
  value -= 0x10000;
  out[0] = static_cast<char16_t>(0xD800 + (value >> 10));
  out[1] = static_cast<char16_t>(0xDC00 + (value & 0x3FF));
  return 2;
}

}  // namespace

// A surrogate pair takes at least four input bytes and a single unit at least one, so the units
// never outnumber the bytes.
size_t Utf8ToUtf16(const char* text, char16_t* out) {
  size_t n = 0;
  uint32_t value = 0;
  int expected = 0;  // continuation bytes still to come
  for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    const unsigned char byte = *p;
    if (byte < 0x80) {
      // Malformed input left open: the unfinished character is dropped.
      expected = 0;
      out[n++] = byte;
    } else if ((byte & 0xC0) == 0x80) {
      if (expected == 0) continue;
      value = value * 64 + (byte & 0x3F);
      if (--expected == 0) n += PutUnits(value, out + n);
    } else if (expected > 0) {
      // The lead byte met here is used up by ending the old character, so its own continuation
      // bytes are then skipped as strays.
      n += PutUnits(value, out + n);
      expected = 0;
    } else {
      int ones = 0;
      while (ones < 8 && (byte & (0x80 >> ones))) ++ones;
      // The leading one bits give the character's length and the bits below them start the value:
      // E2 82 AC gives 2, then 130, then 0x20AC.
      value = ones < 8 ? byte & (0xFFu >> (ones + 1)) : 0;
      expected = ones - 1;
    }
  }
  out[n] = 0;
  return n;
}

size_t Utf16ToUtf8(const char16_t* units, char* out) {
  constexpr size_t kLimit = kTextBufferSize - 1;
  size_t bytes = 0, consumed = 0;
  while (units[consumed] != 0) {
    uint32_t c = units[consumed];
    size_t taken = 1;
    // The current unit is not zero, so the one after it is at worst the terminator.
    if (IsHighSurrogate(c) && IsLowSurrogate(units[consumed + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[consumed + 1] - 0xDC00);
      taken = 2;
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      c = kReplacement;  // a lone surrogate is no character
    }
    const size_t length = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    // Tested for the whole character, so none is split: after 2998 bytes a three-byte one would
    // make 3001 and ends the loop.
    if (bytes + length > kLimit) break;
    if (length == 1) {
      out[bytes++] = static_cast<char>(c);
    } else if (length == 2) {
      out[bytes++] = static_cast<char>(0xC0 | (c >> 6));
      out[bytes++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (length == 3) {
      out[bytes++] = static_cast<char>(0xE0 | (c >> 12));
      out[bytes++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out[bytes++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out[bytes++] = static_cast<char>(0xF0 | (c >> 18));
      out[bytes++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out[bytes++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out[bytes++] = static_cast<char>(0x80 | (c & 0x3F));
    }
    consumed += taken;
  }
  out[bytes] = '\0';
  return consumed;
}

void Utf8ToAnsi(char* buffer) {
  std::vector<char16_t> units(std::strlen(buffer) + 1);
  int count = static_cast<int>(Utf8ToUtf16(buffer, units.data()));
  for (;;) {
    // Wipes what a failed attempt may have left and supplies the terminator: the units are passed
    // without their zero, and the last byte is kept out of the conversion.
    std::memset(buffer, 0, kTextBufferSize);
    if (count == 0) return;
    if (platform::WideToAnsi(units.data(), count, buffer,
                             kTextBufferSize - 1) > 0) {
      return;
    }
    --count;
  }
}

void AnsiToUtf8(char* buffer) {
  const size_t size = std::strlen(buffer) + 1;
  std::vector<char16_t> units(size);
  const int n = platform::AnsiToWide(buffer, static_cast<int>(size),
                                     units.data(), static_cast<int>(size));
  if (n <= 0) {
    buffer[0] = '\0';
    return;
  }
  units[static_cast<size_t>(n) - 1] = 0;  // the converted terminator
  Utf16ToUtf8(units.data(), buffer);
}

void AnsiFileName(const char16_t* name, bool multi_byte, char* out) {
  constexpr int kSize = 260;
  int length = 0;
  while (name[length] != 0) ++length;
  if (multi_byte) {
    const int n = platform::WideToAnsi(name, length + 1, out, kSize);
    if (n > 0) return;  // the terminator came along
    // Too long: convert fewer units until the name fits, then end it.
    for (int count = length; count > 0; --count) {
      // One byte is held back because these units carry no terminator.
      const int m = platform::WideToAnsi(name, count, out, kSize - 1);
      if (m > 0) {
        out[m] = '\0';
        return;
      }
    }
    out[0] = '\0';
    return;
  }
  int i = 0;
  // Only the low byte survives, so U+20AC becomes 0xAC.
  for (; i < length && i < kSize - 1; ++i) out[i] = static_cast<char>(name[i] & 0xFF);
  out[i] = '\0';
}
