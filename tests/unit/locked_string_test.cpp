/*
 * Checks the LockedString class by its text, length and capacity after building, appending,
 * assigning, formatting and reserving, and then the functions DirectoryOf, FormatThousands and
 * FormatByteSize, whose results are read the same way. Capacity counts the terminating zero, so an
 * empty text has a capacity of 1. Copies share one buffer until one of them changes. One test
 * makes an allocation fail through a switch in the host that outlives the string, so the switch
 * has to go back to 0 before the string is expected to grow again.
 */
#include "util/locked_string.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <string>

#include "host.h"

namespace {

TEST(LockedString, DefaultIsEmptyWithOneByte) {
  LockedString s;
  EXPECT_EQ(s.Length(), 0);
  EXPECT_STREQ(s.Text(), "");
  EXPECT_EQ(s.Capacity(), 1u);
}

// Ten characters and the terminating zero make 11 bytes, with nothing to spare. A null text is
// taken as an empty one.
TEST(LockedString, ConstructedFromTextFitsExactly) {
  LockedString s("0123456789");
  EXPECT_STREQ(s.Text(), "0123456789");
  EXPECT_EQ(s.Capacity(), 11u);
  LockedString null_text(nullptr);
  EXPECT_STREQ(null_text.Text(), "");
  EXPECT_EQ(null_text.Capacity(), 1u);
}

// Each step appends a text and expects the capacity that doubling gives.
TEST(LockedString, GrowsByDoublingFromTheFirstCapacity) {
  struct Step {
    const char* start;
    const char* append;
    const char* text;
    uint32_t capacity;
  };
  // The capacity doubles until text and terminating zero fit. "abc" starts at 4 and "abcde" needs
  // 6, so it becomes 8. In the last row 33 characters need 34 bytes, so 11 goes to 22 and then to
  // 44 in a single append.
  const Step cases[] = {
      {"", "abc", "abc", 4},
      {"abc", "de", "abcde", 8},
      {"", "a", "a", 2},
      {"0123456789", "x", "0123456789x", 22},
      {"0123456789", "01234567890123456789012", "012345678901234567890123456789012", 44},
  };
  for (const Step& c : cases) {
    LockedString s(c.start);
    s.Append(c.append);
    EXPECT_STREQ(s.Text(), c.text) << c.start << " + " << c.append;
    EXPECT_EQ(s.Capacity(), c.capacity) << c.start << " + " << c.append;
    EXPECT_EQ(s.Length(), static_cast<int32_t>(std::string(c.text).size()));
  }
}

TEST(LockedString, BuiltFromNothingGrowsThroughPowersOfTwo) {
  LockedString s;
  // The zero decides when each step comes: three characters fill 4 bytes, the fourth needs 5 and
  // gets 8, and the eighth needs 9 and gets 16.
  const uint32_t expected[] = {2, 4, 4, 8, 8, 8, 8, 16};
  for (int i = 0; i < 8; ++i) {
    s.AppendChar(static_cast<char>('a' + i));
    EXPECT_EQ(s.Capacity(), expected[i]) << "after " << i + 1 << " characters";
  }
  EXPECT_STREQ(s.Text(), "abcdefgh");
}

TEST(LockedString, AppendOfNullOrEmptyChangesNothing) {
  LockedString s("abc");
  s.Append(static_cast<const char*>(nullptr));
  s.Append("");
  EXPECT_STREQ(s.Text(), "abc");
  EXPECT_EQ(s.Capacity(), 4u);
}

TEST(LockedString, AppendOfAnotherString) {
  LockedString s("left ");
  LockedString right("right");
  s.Append(right);
  EXPECT_STREQ(s.Text(), "left right");
  EXPECT_STREQ(right.Text(), "right");
}

TEST(LockedString, AssignOfOwnTextGivesAnUnsharedBuffer) {
  LockedString a("shared text");
  LockedString b(a);
  ASSERT_TRUE(a.SharesBufferWith(b));
  // The argument points into the very buffer that a is leaving, so its text has to outlast the
  // change. Afterwards b alone holds the old buffer.
  a.Assign(a.Text());
  EXPECT_STREQ(a.Text(), "shared text");
  EXPECT_EQ(a.Length(), 11);
  EXPECT_FALSE(a.SharesBufferWith(b));
  EXPECT_STREQ(b.Text(), "shared text");
}

TEST(LockedString, AssignOfEmptyOrNullShrinksToOneByte) {
  // The cast gives both elements the type const char*; a braced list with a bare nullptr beside a
  // literal has no single type to deduce.
  for (const char* empty : {"", static_cast<const char*>(nullptr)}) {
    LockedString s("a fairly long text of some forty characters");
    s.Assign(empty);
    EXPECT_EQ(s.Length(), 0);
    EXPECT_STREQ(s.Text(), "");
    EXPECT_EQ(s.Capacity(), 1u);
  }
}

TEST(LockedString, AssignReplacesText) {
  LockedString s("old");
  s.Assign("newer text");
  EXPECT_STREQ(s.Text(), "newer text");
  EXPECT_EQ(s.Capacity(), 16u);  // 1, then doubled up to 11 characters
}

TEST(LockedString, ChangingACopyLeavesTheOriginal) {
  LockedString a("one");
  LockedString b(a);
  b.Append(" two");
  EXPECT_STREQ(a.Text(), "one");
  EXPECT_STREQ(b.Text(), "one two");
  EXPECT_FALSE(a.SharesBufferWith(b));
  LockedString c(a);
  c.AppendChar('!');
  EXPECT_STREQ(a.Text(), "one");
  EXPECT_STREQ(c.Text(), "one!");
}

TEST(LockedString, FormatKeepsAtMost2047Characters) {
  LockedString s;
  s.Format("%s-%d", "id", 42);
  EXPECT_STREQ(s.Text(), "id-42");
  s.Format("%llu|%d", 1ull << 33, 9);  // a 64-bit argument, then another
  EXPECT_STREQ(s.Text(), "8589934592|9");
  // Text beyond the limit is cut without any error: 3000 characters come out as 2047.
  const std::string long_text(3000, 'x');
  s.Format("%s", long_text.c_str());
  EXPECT_EQ(s.Length(), 2047);
}

TEST(LockedString, ReserveRefusesImpossibleLengths) {
  LockedString s("abc");
  // INT32_MAX characters plus the terminating zero would be 2^31 bytes, one more than an int32_t
  // can hold. A refusal must leave the present text as it was.
  EXPECT_FALSE(s.Reserve(-1, false));
  EXPECT_FALSE(s.Reserve(INT32_MAX, false));
  EXPECT_STREQ(s.Text(), "abc");
  EXPECT_EQ(s.Length(), 3);
}

TEST(LockedString, WithoutAFirstBufferShowsAnEmptyTextAndRecovers) {
  struct Case {
    const char* name;
    std::function<LockedString*()> make;
  };
  const Case cases[] = {
      {"default", [] { return new LockedString; }},
      {"from text", [] { return new LockedString("lost"); }},
  };
  for (const Case& c : cases) {
    // Fails the first allocation after this call, which is the buffer the constructor asks for.
    // The expected count of 1 also shows that the constructor does not try a second time.
    host::FailPluginAllocationNumber(1);
    std::unique_ptr<LockedString> s(c.make());
    EXPECT_EQ(host::PluginAllocationsAttempted(), 1u) << c.name;
    host::FailPluginAllocationNumber(0);
    EXPECT_STREQ(s->Text(), "") << c.name;
    EXPECT_EQ(s->Length(), 0) << c.name;
    // A capacity of 0 tells this state from a normal empty string, which has 1. Text() must still
    // return a readable empty text here, not null.
    EXPECT_EQ(s->Capacity(), 0u) << c.name;
    EXPECT_EQ(DirectoryOf(*s).Length(), 0) << c.name;
    // Doubling a capacity of 0 would stay at 0 for ever, so growth from this state has to start
    // from some other size.
    s->Append("back");
    EXPECT_STREQ(s->Text(), "back") << c.name;
  }
  host::FailPluginAllocationNumber(1);
  // The same recovery by way of AppendChar, which adds one character instead of a text.
  LockedString chars;
  host::FailPluginAllocationNumber(0);
  chars.AppendChar('x');
  EXPECT_STREQ(chars.Text(), "x");
}

TEST(DirectoryOf, CutsAtTheLastSeparator) {
  struct Case {
    const char* path;
    char separator;
    const char* directory;
  };
  // The separator itself is dropped, except where it is the first character: "\x.exe" gives "\",
  // not an empty text. Without a separator the result is empty, as in the last row, where '/' is
  // sought in a path of backslashes.
  const Case cases[] = {
      {"x.exe", '\\', ""},
      {"\\x.exe", '\\', "\\"},
      {"C:\\x.exe", '\\', "C:"},
      {"C:\\dir\\x.exe", '\\', "C:\\dir"},
      {"C:\\dir\\", '\\', "C:\\dir"},
      {"", '\\', ""},
      {"/usr/bin/host", '/', "/usr/bin"},
      {"/host", '/', "/"},
      {"C:\\dir\\x.exe", '/', ""},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(DirectoryOf(LockedString(c.path), c.separator).Text(),
                 c.directory)
        << c.path;
  }
}

TEST(FormatThousands, GroupsDigitsInThrees) {
  struct Case {
    int64_t value;
    const char* text;
  };
  // The sign must not count as a digit, or -999 would become "-,999". INT64_MIN is the hard case,
  // because its positive value does not fit an int64_t.
  const Case cases[] = {
      {0, "0"},
      {7, "7"},
      {999, "999"},
      {1000, "1,000"},
      {-999, "-999"},
      {-4096, "-4,096"},
      {100000, "100,000"},
      {999999, "999,999"},
      {1048576, "1,048,576"},
      {4294967295, "4,294,967,295"},
      {4294967296, "4,294,967,296"},
      {-4294967297, "-4,294,967,297"},
      {1099511627776, "1,099,511,627,776"},
      {INT64_MAX, "9,223,372,036,854,775,807"},
      {INT64_MIN, "-9,223,372,036,854,775,808"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(FormatThousands(c.value).Text(), c.text) << c.value;
  }
}

TEST(FormatByteSize, ChoosesTheUnitFromTheExactCount) {
  struct Case {
    int64_t value;
    const char* text;
  };
  const int64_t K = 1024;
  // The unit is chosen before rounding. K * K - 1 is 1048575 bytes, still below one Meg, so it is
  // shown as 1023.999 KB rounded to "1024.00 KB". Negative counts stay in bytes, whatever their
  // size.
  const Case cases[] = {
      {-5, "-5 bytes"},
      {INT64_MIN, "-9,223,372,036,854,775,808 bytes"},
      {0, "0 bytes"},
      {1023, "1,023 bytes"},
      {K, "1.00 KB"},
      {1536, "1.50 KB"},
      {K * K - 1, "1024.00 KB"},
      {K * K, "1.00 Meg"},
      {K * K * K - 1, "1024.00 Meg"},
      {K * K * K, "1.00 Gig"},
      {3 * K * K * K / 2, "1.50 Gig"},
      {K * K * K * K, "1.00 Ter"},
      {K * K * K * K * K, "1.00 Pet"},
      {INT64_MAX, "8192.00 Pet"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(FormatByteSize(c.value).Text(), c.text) << c.value;
  }
}

}  // namespace
