/*
 * Drives the log through the process-wide pointer g_log: CreateLog writes the header, the indent
 * level chooses the dotted prefix of each entry, and sections raise and lower that level. The
 * fixture opens a log for each test and compares the lines read back from the file. Tests outside
 * the fixture begin with no log, so whoever opens one must leave g_log null again. The last group,
 * left out on Windows, covers failing writes and the fatal exit, which is run in a child process.
 */
#include "diag/log_file.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"
#include "util/locked_string.h"

namespace {

using testing_support::ReadLines;
using testing_support::ScratchDir;

const std::string kRule(80, '_');

// A log in a scratch directory, closed and forgotten after each test.
class LogTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can use g_log without
  // checking it.
  void SetUp() override {
    path_ = dir_.File("Torvane.log");
    CreateLog(path_.c_str(), "BANNER line 1\nBANNER line 2");
    ASSERT_NE(g_log, nullptr);
  }
  void TearDown() override {
    CloseLog();
  }

  // The lines written after the header.
  std::vector<std::string> Body() {
    // Entries may still sit in the stream's buffer, and the file is read by its path, so without
    // the flush the newest lines could be missing.
    g_log->Flush();
    std::vector<std::string> lines = ReadLines(path_);
    EXPECT_GE(lines.size(), kHeaderLines);
    return std::vector<std::string>(lines.begin() + kHeaderLines, lines.end());
  }

  // Goes down to 0 first and then climbs, so the result does not depend on the level before the
  // call.
  void SetLevel(int level) {
    while (g_log->level > 0) LogOutdent();
    for (int i = 0; i < level; ++i) LogIndent();
  }

  // One blank line, two banner lines, a rule, a blank line, the date, a rule and a blank line. A
  // banner of another length changes this number.
  static constexpr size_t kHeaderLines = 8;
  ScratchDir dir_;
  std::string path_;
};

TEST_F(LogTest, HeaderFramesBannerAndDate) {
  g_log->Flush();
  const std::vector<std::string> lines = ReadLines(path_);
  ASSERT_EQ(lines.size(), kHeaderLines);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "BANNER line 1");
  EXPECT_EQ(lines[2], "BANNER line 2");
  EXPECT_EQ(lines[3], kRule);
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[6], kRule);
  EXPECT_EQ(lines[7], "");
  // " Nov.25, 2006 - 17:05:10 -": month, day without blank, 24-hour time.
  const std::string& date = lines[5];
  static const char* const kMonths[] = {"Jan.", "Feb.", "Mar.", "Apr.",
                                        "May",  "Jun.", "Jul.", "Aug.",
                                        "Sep.", "Oct.", "Nov.", "Dec."};
  bool month_found = false;
  for (const char* month : kMonths) {
    // A search by rfind limited to position 0 can match only at the start of the line.
    if (date.rfind(std::string(" ") + month, 0) == 0) month_found = true;
  }
  EXPECT_TRUE(month_found) << date;
  const size_t dash = date.find(" - ");
  ASSERT_NE(dash, std::string::npos) << date;
  // The first " - " stands between year and time. The dash that ends the line has no blank after
  // it and cannot be taken for it.
  const std::string time = date.substr(dash + 3);
  ASSERT_EQ(time.size(), 10u) << date;  // "17:05:10 -"
  EXPECT_EQ(time[2], ':');
  EXPECT_EQ(time[5], ':');
  EXPECT_EQ(time.substr(8), " -");
}

// The header's date line under a pinned clock.
std::string DateLineAt(LogClock clock) {
  ScratchDir dir;
  const std::string path = dir.File("Torvane.log");
  // The clock must be pinned before CreateLog, which writes the date into the header, and is
  // released straight afterwards so that later logs show the real time.
  SetLogClock(clock);
  CreateLog(path.c_str(), "banner");
  SetLogClock(nullptr);
  // An ASSERT would not compile here, since it returns no value from a function that must return a
  // string. The null check below does its work.
  EXPECT_NE(g_log, nullptr);
  if (g_log == nullptr) return {};
  g_log->Flush();
  delete g_log;
  g_log = nullptr;
  const std::vector<std::string> lines = ReadLines(path);
  // With a banner of one line the date is at index 4, not at 5 as in the fixture's logs.
  return lines.size() > 4 ? lines[4] : std::string();
}

TEST(LogDateLine, PinnedClockGivesTheExactLine) {
  EXPECT_EQ(DateLineAt([] { return platform::LocalTime{2026, 12, 16, 16, 54, 48}; }),
            " Dec.16, 2026 - 16:54:48 -");
  EXPECT_EQ(DateLineAt([] { return platform::LocalTime{2026, 13, 16, 16, 54, 48}; }),
            " (outofrange)16, 2026 - 16:54:48 -");
}

TEST(LogDateLine, MonthStraightBeforeTheUnpaddedDay) {
  // Hours, minutes and seconds are padded to two digits, but the day is not. The dot belongs to
  // the month's name, so "May" runs straight into the day as "May3". Months outside 1 to 12,
  // negative ones included, show "(outofrange)" in the same place.
  const struct {
    platform::LocalTime time;
    const char* line;
  } cases[] = {
      {{2006, 11, 25, 17, 5, 10}, " Nov.25, 2006 - 17:05:10 -"},
      {{2006, 5, 3, 9, 4, 2}, " May3, 2006 - 09:04:02 -"},
      {{2007, 1, 1, 0, 0, 0}, " Jan.1, 2007 - 00:00:00 -"},
      {{1999, 12, 31, 23, 59, 59}, " Dec.31, 1999 - 23:59:59 -"},
      {{2026, 0, 16, 16, 54, 48}, " (outofrange)16, 2026 - 16:54:48 -"},
      {{2026, -1, 16, 16, 54, 48}, " (outofrange)16, 2026 - 16:54:48 -"},
      {{2026, 13, 16, 16, 54, 48}, " (outofrange)16, 2026 - 16:54:48 -"},
  };
  for (const auto& c : cases) {
    char line[64];
    FormatDateLine(c.time, line, sizeof(line));
    EXPECT_STREQ(line, c.line) << "month " << c.time.month << " day " << c.time.day;
  }
  const char* const months[] = {"Jan.", "Feb.", "Mar.", "Apr.", "May",  "Jun.",
                                "Jul.", "Aug.", "Sep.", "Oct.", "Nov.", "Dec."};
  for (int month = 1; month <= 12; ++month) {
    char line[64];
    FormatDateLine(platform::LocalTime{2026, month, 9, 8, 7, 6}, line, sizeof(line));
    EXPECT_EQ(std::string(line), std::string(" ") + months[month - 1] + "9, 2026 - 08:07:06 -");
  }
}

TEST_F(LogTest, EntriesFollowTheNewlineRules) {
  struct Case {
    int level;
    const char* text;
    std::vector<std::string> lines;
  };
  // Newlines at the front become empty lines without a prefix, and the prefix goes before the
  // first real text only: "a\nb" at level 1 gives "... a" and then a bare "b". A newline after
  // text adds an empty line, while a text of newlines alone gives just as many lines as it has
  // newlines.
  const Case cases[] = {
      {3, "", {""}},
      {2, "\n\nabc", {"", "", "..... abc"}},
      {1, "\n", {""}},
      {4, "\n\n\n", {"", "", ""}},
      {1, "a\nb", {"... a", "b"}},
      {1, "ends\n", {"... ends", ""}},
      {0, "margin", {"margin"}},
      {20, "deep", {std::string(41, '.') + " deep"}},
  };
  for (const Case& c : cases) {
    // The file is started again, because Body() returns everything after the header and would
    // otherwise include the entries of earlier cases.
    TearDown();  // a fresh log for each case
    SetUp();
    SetLevel(c.level);
    LogLine("%s", c.text);
    EXPECT_EQ(Body(), c.lines) << "level " << c.level << " text '" << c.text << "'";
  }
}

TEST_F(LogTest, PrefixesHaveTwoLevelsPlusOneDots) {
  // Level 0 is the exception: the formula would give one dot, but the margin has no prefix at all.
  EXPECT_STREQ(IndentPrefix(0), "");
  for (int level = 1; level <= LogFile::kMaxLevel; ++level) {
    EXPECT_EQ(IndentPrefix(level), std::string(2 * level + 1, '.') + " ") << level;
  }
}

TEST_F(LogTest, LevelStaysWithinZeroAndTwenty) {
  LogOutdent();
  EXPECT_EQ(g_log->level, 0);
  SetLevel(20);
  LogIndent();
  EXPECT_EQ(g_log->level, 20);
}

// An argument's text must not be read as a format a second time, or its "%s" and "%n" would look
// for arguments that do not exist. Sections take a format as well and follow the same rule.
TEST_F(LogTest, PercentInAnArgumentIsWrittenAsItIs) {
  LogLine("file: '%s'", "C:\\50%d off %s.wv");
  LogSection section("open '%s'", "100%n.wv");
  EXPECT_EQ(Body(), (std::vector<std::string>{"file: 'C:\\50%d off %s.wv'",
                                              "open '100%n.wv'"}));
}

// 64-bit values past 2^32 reach the entry whole, and the arguments after
// them stay in place.
TEST_F(LogTest, CountsPastTwoToThe32PassWhole) {
  // Cut to 32 bits this would print as 5. The 7 after it shows that the 64-bit argument was also
  // stepped over in full.
  const uint64_t frames = (uint64_t{1} << 32) + 5;
  LogLine("%llu frames, then %i", static_cast<unsigned long long>(frames), 7);
  LogLine("%" PRIu64 " / %" PRId64 " then %s", UINT64_MAX, INT64_MIN, "end");
  // The temporary returned by FormatThousands lives until the end of the whole statement, so its
  // text stays valid during the call.
  LogLine("%s frames of %i bits", FormatThousands(6000000000).Text(), 24);
  {
    LogSection section("%" PRIu64 " bytes in %i:", uint64_t{0x123456789}, 3);
    LogLine("%llx", 0x1122334455667788ull);
  }
  EXPECT_EQ(Body(), (std::vector<std::string>{
                        "4294967301 frames, then 7",
                        "18446744073709551615 / -9223372036854775808 then end",
                        "6,000,000,000 frames of 24 bits",
                        "4886718345 bytes in 3:",
                        "... 1122334455667788"}));
}

// A section writes its heading at the current level, then raises the level until its scope ends.
// The inner heading therefore has the prefix of the outer section's entries.
TEST_F(LogTest, SectionsNestAndUnwind) {
  {
    LogSection outer("outer %i:", 1);
    LogLine("in outer");
    {
      LogSection inner("inner:");
      LogLine("in inner");
    }
    LogLine("outer again");
  }
  LogLine("back");
  EXPECT_EQ(g_log->level, 0);
  EXPECT_EQ(Body(), (std::vector<std::string>{"outer 1:", "... in outer",
                                              "... inner:", "..... in inner",
                                              "... outer again", "back"}));
}

// At level 20 the section cannot go deeper, so its end must not go back up either; an
// unconditional outdent would leave 19.
TEST_F(LogTest, SectionAtTheDeepestLevelLeavesItUnchanged) {
  SetLevel(20);
  { LogSection deepest("deepest"); }
  EXPECT_EQ(g_log->level, 20);
}

// The resume has to bring back the saved level and not merely count up: level 4 returns at once,
// with its nine dots.
TEST_F(LogTest, SuspendPutsTheBlockAtTheMargin) {
  SetLevel(4);
  LogSuspendIndent();
  LogLine("one");
  LogLine("two");
  LogLine("three");
  LogResumeIndent();
  EXPECT_EQ(g_log->level, 4);
  LogLine("after");
  EXPECT_EQ(Body(), (std::vector<std::string>{"one", "two", "three",
                                              "......... after"}));

  // A saved level of 0 must come back as 0 and not be mistaken for something to restore.
  SetLevel(0);
  LogSuspendIndent();
  LogResumeIndent();
  EXPECT_EQ(g_log->level, 0);
}

TEST_F(LogTest, RuleIsWrittenWithoutPrefix) {
  SetLevel(2);
  LogRule();
  LogEmptyLine();
  EXPECT_EQ(Body(), (std::vector<std::string>{kRule, ""}));
}

// WriteEntry takes finished text instead of a format, so the 2100 characters must all arrive,
// after the 41 dots and the blank of level 20.
TEST_F(LogTest, OverlongTextIsWrittenWhole) {
  SetLevel(20);
  const std::string text(2100, 'x');
  g_log->WriteEntry(text.c_str());
  EXPECT_EQ(Body(), (std::vector<std::string>{std::string(41, '.') + " " + text}));
}

TEST(LogWithoutFile, EveryOperationIsHarmless) {
  ASSERT_EQ(g_log, nullptr);
  LogLine("nothing %d", 1);
  LogEmptyLine();
  LogIndent();
  LogOutdent();
  LogRule();
  LogSuspendIndent();
  LogResumeIndent();
  { LogSection section("nothing"); }
  EXPECT_EQ(g_log, nullptr);
}

#if !defined(_WIN32)

// /dev/full accepts the open and fails every write that reaches it.
TEST(LogWriteFailure, EndsTheLogForGood) {
  CreateLog("/dev/full", "banner");
  ASSERT_NE(g_log, nullptr) << "the header still fits in the stream's buffer";
  // Writes are buffered, so the failure shows only once the buffer goes out to the device. The
  // loop writes until then, and its bound ends the test if the failure is never noticed.
  for (int i = 0; i < 100000 && g_log != nullptr; ++i) {
    LogLine("line %d of a log whose disk is full", i);
  }
  EXPECT_EQ(g_log, nullptr);
  // Later calls must neither open the log again nor use the one that has ended.
  LogLine("after the end");
  { LogSection section("after the end"); }
  LogRule();
  EXPECT_EQ(g_log, nullptr);
}

TEST(LogCreationFailure, ShowsTheFatalTextAndExitsWith666) {
  ScratchDir dir;
  const std::string path = dir.File("missing-directory/Torvane.log");
  // The exit happens in a child process, so g_log stays null in this one. An exit status keeps
  // only 8 bits on POSIX systems, where 666 arrives as 666 - 512 = 154; hence the helper for the
  // expected code.
  EXPECT_EXIT(CreateLog(path.c_str(), "banner"),
              ::testing::ExitedWithCode(testing_support::ExitCodeOf666()),
              "Torvane \\*FATAL\\*:\nCan't open logfile '.*missing-directory/"
              "Torvane.log'.\n\n\\(you're not viewing it, are you\\? ;\\)");
}

TEST(LogCreationFailure, APathTooLongIsNeverCutToFit) {
  ScratchDir dir;
  // An existing directory whose log path is 262 characters: cut to 259, it
  // would name "Torvane." in that directory.
  const std::string base = dir.File("");
  // sizeof counts the literal's zero, which the + 1 takes back. The directory's name comes to 262
  // - 12 = 250 characters, and "/Torvane.log" adds the other 12.
  const std::string directory =
      base + std::string(262 - base.size() - sizeof("/Torvane.log") + 1, 'd');
  std::filesystem::create_directory(directory);
  const std::string path = directory + "/Torvane.log";
  ASSERT_EQ(path.size(), 262u);
  EXPECT_EXIT(CreateLog(path.c_str(), "banner"),
              ::testing::ExitedWithCode(testing_support::ExitCodeOf666()),
              "Torvane \\*FATAL\\*:\nCan't open logfile '.*/ddd");
  // Neither the shortened name nor any other file may have been created.
  EXPECT_FALSE(std::filesystem::exists(path.substr(0, 259)));
  EXPECT_TRUE(std::filesystem::is_empty(directory));
}

TEST(ReportFatal, ExitsWith666AfterTheBox) {
  EXPECT_EXIT(ReportFatal("%d%% of %s", 100, "it"),
              ::testing::ExitedWithCode(testing_support::ExitCodeOf666()),
              "Torvane \\*FATAL\\*:\n100% of it");
}

#endif

}  // namespace
