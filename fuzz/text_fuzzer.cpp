// The text conversions and number formatting, on any bytes: the lenient
// UTF-8 decoder, UTF-16 to UTF-8, UTF-8 to the ANSI code page and back,
// the file-name conversion, LockedString's growth and formatting. Each conversion must stay within
// the buffers its contract names.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "tags/text_convert.h"
#include "util/locked_string.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const int64_t number = static_cast<int64_t>(uint64_t{input.U32()} << 32 | input.U32());
  const std::string text = input.Text(3000);
  const std::string rest = input.Text(input.RestSize());

  // UTF-8 to UTF-16: room for strlen + 1 units.
  const char* utf8 = text.c_str();
  std::vector<char16_t> wide(std::strlen(utf8) + 1);
  const size_t units = Utf8ToUtf16(utf8, wide.data());
  fuzz::Require(units < wide.size() && wide[units] == 0, "Utf8ToUtf16 wrote past its room");

  // UTF-16 (any units, zero-terminated) to UTF-8 in 3001 bytes.
  std::vector<char16_t> units_in(rest.size() / 2 + 1, 0);
  std::memcpy(units_in.data(), rest.data(), rest.size() / 2 * 2);
  std::vector<char> out(3001, '\x55');
  Utf16ToUtf8(units_in.data(), out.data());
  fuzz::Require(std::memchr(out.data(), 0, out.size()) != nullptr,
                "Utf16ToUtf8 left its text unterminated");

  // A file name of any units into 260 bytes.
  char file_name[260];
  AnsiFileName(units_in.data(), (number & 1) != 0, file_name);
  fuzz::Require(std::memchr(file_name, 0, sizeof(file_name)) != nullptr,
                "AnsiFileName left its name unterminated");

  // In place, at most 3000 bytes in a 3001-byte buffer.
  std::vector<char> ansi(3001, 0);
  std::memcpy(ansi.data(), utf8, std::strlen(utf8));
  Utf8ToAnsi(ansi.data());
  fuzz::Require(std::memchr(ansi.data(), 0, ansi.size()) != nullptr,
                "Utf8ToAnsi left its text unterminated");
  AnsiToUtf8(ansi.data());
  fuzz::Require(std::memchr(ansi.data(), 0, ansi.size()) != nullptr,
                "AnsiToUtf8 left its text unterminated");

  LockedString s(utf8);
  s.Append(rest.c_str());
  s.AppendChar(static_cast<char>(number));
  LockedString copy(s);
  copy.Format("%s|%lld", s.Text(), static_cast<long long>(number));
  fuzz::Require(std::strlen(copy.Text()) == static_cast<size_t>(copy.Length()),
                "LockedString's length disagrees with its text");
  const LockedString thousands = FormatThousands(number);
  const LockedString bytes = FormatByteSize(number);
  const LockedString directory = DirectoryOf(s);
  fuzz::Require(directory.Length() <= s.Length(), "a directory longer than its path");
  fuzz::Require(thousands.Length() > 0 && bytes.Length() > 0, "a number formatted empty");
  return 0;
}
