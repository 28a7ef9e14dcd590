/*
 * Checks the conversions between UTF-8, UTF-16 and the ANSI code page against fixed strings.
 * Tables of cases drive the two UTF directions, and the encoding cases also go back through
 * Decode, so one pass covers a round trip. The ANSI tests convert a single buffer in place, and
 * their expected bytes hold only under a particular code page. They therefore select or check that
 * page first and skip where it does not apply.
 */
#include "tags/text_convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/platform.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

std::u16string Decode(const std::string& utf8) {
  // One unit per input byte plus the terminator is enough: no sequence yields more units than it
  // has bytes, and four bytes yield two. The 0xFFFF fill means a zero at out[n] was written by the
  // converter.
  std::u16string out(utf8.size() + 1, u'\xFFFF');
  const size_t n = Utf8ToUtf16(utf8.c_str(), &out[0]);
  EXPECT_EQ(out[n], 0) << "terminator after " << n << " units";
  out.resize(n);
  return out;
}

TEST(Utf8ToUtf16, DecodesLeniently) {
  struct Case {
    const char* name;
    std::string utf8;
    std::u16string units;
  };
  // In the unfinished-lead case E2 and 82 each contribute 2, so the expected unit is 2 * 64 + 2 =
  // 0x82. C3 ends that sequence without starting its own, which leaves A9 a stray byte to skip
  // before z. Literals are split before b because a hex escape would take it as another digit.
  const Case cases[] = {
      {"ascii", "abc", u"abc"},
      {"two bytes", "\xC3\xA9", u"\u00E9"},
      {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
      {"four bytes become a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"surrogates each in three bytes pair up", "\xED\xA0\xBD\xED\xB8\x80", u"\U0001F600"},
      {"past U+10FFFF replaced", "\xF4\x90\x80\x80", u"\uFFFD"},
      {"stray continuation skipped", "a\x80" "b", u"ab"},
      {"lead ends unfinished and is ignored", "\xE2\x82" "\xC3\xA9" "z",
       std::u16string(1, char16_t(0x2 * 64 + 0x2)) + u"z"},
      {"unfinished at end dropped", "ab\xE2\x82", u"ab"},
      {"empty", "", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.utf8), c.units) << c.name;
}

TEST(Utf16ToUtf8, EncodesEachCharacterAtItsLength) {
  struct Case {
    const char* name;
    std::u16string units;
    std::string utf8;
  };
  const Case cases[] = {
      {"ascii", u"abc", "abc"},
      {"two bytes", u"\u00E9", "\xC3\xA9"},
      {"three bytes", u"\u20AC", "\xE2\x82\xAC"},
      {"a surrogate pair in four bytes", u"emoji \U0001F600 end", "emoji \xF0\x9F\x98\x80 end"},
      {"the last character", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
      {"a lone high surrogate replaced", std::u16string(1, char16_t(0xD83D)) + u"a",
       "\xEF\xBF\xBD" "a"},
      {"a lone low surrogate replaced", u"a" + std::u16string(1, char16_t(0xDE00)),
       "a\xEF\xBF\xBD"},
      {"two high surrogates", std::u16string{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)},
       "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    char out[kTextBufferSize];
    // The result counts units consumed, not bytes written: the emoji case returns 12 for 14 bytes.
    EXPECT_EQ(Utf16ToUtf8(c.units.c_str(), out), c.units.size()) << c.name;
    EXPECT_EQ(std::string(out), c.utf8) << c.name;
    // And back: the same units wherever no surrogate stood alone.
    if (c.utf8.find("\xEF\xBF\xBD") == std::string::npos) {
      EXPECT_EQ(Decode(out), c.units) << c.name;
    }
  }
}

TEST(Utf16ToUtf8, StopsBeforeAUnitThatWouldPass3000Bytes) {
  std::u16string units(999, u'\u20AC');  // 2997 bytes
  units += u"\u20AC";                     // would end at 3000: fits
  units += u"x";                          // 3001: does not
  char out[kTextBufferSize];
  // 1000 of 1001 units tells the caller where the text was cut. The terminator follows the 3000
  // bytes, so the buffer needs at least 3001.
  EXPECT_EQ(Utf16ToUtf8(units.c_str(), out), 1000u);
  EXPECT_EQ(std::strlen(out), 3000u);

  // A surrogate pair is never split: four bytes that do not fit are left.
  std::u16string pair(999, u'\u20AC');  // 2997 bytes
  pair += u"\U0001F600";
  EXPECT_EQ(Utf16ToUtf8(pair.c_str(), out), 999u);
  EXPECT_EQ(std::strlen(out), 2997u);

  std::u16string tight(1499, u'\u00E9');  // 2998 bytes
  tight += u"\u20AC";                     // 3 more would pass 3000
  EXPECT_EQ(Utf16ToUtf8(tight.c_str(), out), 1499u);
  EXPECT_EQ(std::strlen(out), 2998u);
}

// The POSIX backend stands in for a single-byte code page with Latin-1.
class AnsiConversion : public ::testing::Test {
 protected:
  // Runs after a skipped or failed test too, so a page chosen by one test does not reach the next.
  void TearDown() override {
    platform::UseCodePageForTesting(platform::TestCodePage::kUtf8);
  }
};

TEST_F(AnsiConversion, UnmappedCharactersBecomeTheDefaultCharacter) {
  if (!platform::UseCodePageForTesting(platform::TestCodePage::kLatin1)) {
    GTEST_SKIP() << "the system's own code page applies";
  }
  char buffer[kTextBufferSize] = "caf\xC3\xA9 \xE2\x82\xAC";
  Utf8ToAnsi(buffer);
  EXPECT_STREQ(buffer, "caf\xE9 ?");

  // The way back cannot restore the euro sign, since the buffer now holds a plain question mark.
  AnsiToUtf8(buffer);
  EXPECT_STREQ(buffer, "caf\xC3\xA9 ?");
}

#if defined(_WIN32)
// Windows converts through the system's own code page; Wine's default is 1252.
TEST(AnsiConversionOnWindows, Cp1252MapsTheEuroSign) {
  // Byte 0x80 is the euro sign in 1252 but not in every code page, so the expectations below
  // depend on this check.
  if (GetACP() != 1252) GTEST_SKIP() << "ANSI code page " << GetACP();
  EXPECT_FALSE(platform::AnsiCodePageIsMultiByte());
  char buffer[kTextBufferSize] = "caf\xC3\xA9 \xE2\x82\xAC \xE4\xB8\xAD";
  Utf8ToAnsi(buffer);
  EXPECT_STREQ(buffer, "caf\xE9 \x80 ?");  // no CJK in 1252: the default character
  AnsiToUtf8(buffer);
  EXPECT_STREQ(buffer, "caf\xC3\xA9 \xE2\x82\xAC ?");
}
#endif

TEST_F(AnsiConversion, Utf8CodePageKeepsTheText) {
  if (!platform::UseCodePageForTesting(platform::TestCodePage::kUtf8)) {
    GTEST_SKIP() << "the system's own code page applies";
  }
  char buffer[kTextBufferSize] = "caf\xC3\xA9 \xE2\x82\xAC";
  Utf8ToAnsi(buffer);
  EXPECT_STREQ(buffer, "caf\xC3\xA9 \xE2\x82\xAC");
  AnsiToUtf8(buffer);
  EXPECT_STREQ(buffer, "caf\xC3\xA9 \xE2\x82\xAC");
}

TEST_F(AnsiConversion, TextOfExactly3000BytesFits) {
  if (!platform::UseCodePageForTesting(platform::TestCodePage::kUtf8)) {
    GTEST_SKIP() << "the system's own code page applies";
  }
  // 1000 euro signs are 3000 bytes: the limit, nothing dropped.
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "\xE2\x82\xAC";
  // The zero fill supplies the terminator, as memcpy copies only the 3000 text bytes.
  char buffer[kTextBufferSize + 3] = {};
  std::memcpy(buffer, text.c_str(), text.size());
  Utf8ToAnsi(buffer);
  EXPECT_EQ(std::strlen(buffer), 3000u);
}

TEST_F(AnsiConversion, FileNamesTakeLowBytesOnSingleBytePages) {
  char out[260];
  // With false each unit is cut to its low byte, so U+20AC becomes 0xAC and not the default
  // character that Utf8ToAnsi gives.
  AnsiFileName(u"a\u00E9\u20AC.wv", false, out);
  EXPECT_STREQ(out, "a\xE9\xAC.wv");
  const std::u16string long_name(400, u'x');
  AnsiFileName(long_name.c_str(), false, out);
  // 400 characters are cut to 259, leaving the last of the 260 bytes for the terminator.
  EXPECT_EQ(std::strlen(out), 259u);
  if (platform::UseCodePageForTesting(platform::TestCodePage::kUtf8)) {
    AnsiFileName(u"a\u00E9\u20AC.wv", true, out);
    EXPECT_STREQ(out, "a\xC3\xA9\xE2\x82\xAC.wv");
    AnsiFileName(long_name.c_str(), true, out);
    EXPECT_EQ(std::strlen(out), 259u);
  }
}

}  // namespace
