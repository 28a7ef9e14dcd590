// Conversions between the tags' UTF-8, UTF-16 and the system's ANSI code
// page.
#pragma once

#include <cstddef>

constexpr size_t kTextBufferSize = 3001;  // 3000 bytes and a terminator

// Decodes UTF-8 leniently into `out`, which has room for strlen(text) + 1
// units: stray continuation bytes are skipped, a lead byte inside an
// unfinished character ends it, an unfinished character at the end is
// dropped, characters past U+FFFF become surrogate pairs and values past
// U+10FFFF U+FFFD. Returns the units written; a zero unit follows them.
size_t Utf8ToUtf16(const char* text, char16_t* out);

// Encodes UTF-16 as UTF-8 into `out` (at least 3001 bytes): a surrogate
// pair as one four-byte character, a lone surrogate as U+FFFD; stops before
// the first character that would pass 3000 bytes. Returns the units
// consumed; a zero byte follows the output.
size_t Utf16ToUtf8(const char16_t* units, char* out);

// Converts a text of at most 3000 bytes in `buffer` (at least 3001 bytes)
// in place, from UTF-8 to the ANSI code page, dropping trailing characters
// until the result fits.
void Utf8ToAnsi(char* buffer);

// Converts a text of at most 3000 bytes in `buffer` (at least 3001 bytes)
// in place, from the ANSI code page to UTF-8.
void AnsiToUtf8(char* buffer);

// The ANSI name for a UTF-16 file name, into `out` (260 bytes): through the
// code page when it is a multi-byte one, otherwise the low byte of each
// unit. At most 259 characters.
void AnsiFileName(const char16_t* name, bool multi_byte, char* out);
