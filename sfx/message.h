// The stub's one way to talk: lines on stderr.
#pragma once

#include <cstdarg>
#include <cstdio>

#ifdef __MINGW_PRINTF_FORMAT
#define SFX_PRINTF_FORMAT __MINGW_PRINTF_FORMAT
#else
#define SFX_PRINTF_FORMAT printf
#endif

namespace sfx {

// Writes "torvane-sfx: ", the printf-formatted message and a newline to
// stderr.
__attribute__((format(SFX_PRINTF_FORMAT, 1, 2))) inline void Message(
    const char* format, ...) {
  std::fputs("torvane-sfx: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

}  // namespace sfx
