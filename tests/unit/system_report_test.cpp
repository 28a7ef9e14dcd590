/*
 * Checks the system report at three points: the naming of an OS from its version numbers, the text
 * written for a hand-filled SystemInfo, and the gathering of real values from the machine running
 * the test. WriteSystemReport is given no log, so a ScopedLog has to be open before the call;
 * Lines() then flushes that log and reads the report back from disk.
 */
#include "diag/system_report.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host.h"
#include "scoped_log.h"

namespace {

TEST(OsNameFor, NamesEveryRowOfTheTable) {
  struct Case {
    uint32_t platform, major, minor;
    const char* service_pack;
    const char* name;
    bool sets_build, low_16_bits;
  };
  // Platform 1 rows expect both flags, platform 2 rows only sets_build, and platforms 0 and 3
  // neither. On platform 2, versions past 5.2 such as 5.3, 6.0 and 10.0 share the assumed name,
  // while 3.51 is unknown.
  const Case cases[] = {
      {0, 3, 10, "", "Windows 3.1 with Win32s", false, false},
      {1, 4, 0, "", "Windows 95", true, true},
      {1, 4, 10, " A ", "Windows 98SE", true, true},
      {1, 4, 10, "", "Windows 98", true, true},
      {1, 4, 10, "A", "Windows 98", true, true},  // the second character counts
      {1, 4, 90, "", "Windows Millenium", true, true},
      {1, 4, 95, "", "Windows Millenium", true, true},
      {1, 4, 3, "", "(Unknown)", true, true},
      {2, 4, 0, "", "Windows NT4", true, false},
      {2, 5, 0, "", "Windows 2000", true, false},
      {2, 5, 1, "", "Windows XP", true, false},
      {2, 5, 2, "", "Windows .NET Server", true, false},
      {2, 5, 3, "", "Windows XP (assumed)", true, false},
      {2, 6, 0, "", "Windows XP (assumed)", true, false},
      {2, 10, 0, "", "Windows XP (assumed)", true, false},
      {2, 3, 51, "", "(Unknown)", true, false},
      {3, 5, 1, "", "(Unknown)", false, false},
  };
  for (const Case& c : cases) {
    const OsName os = OsNameFor(c.platform, c.major, c.minor, c.service_pack);
    EXPECT_STREQ(os.name, c.name) << c.platform << " " << c.major << "." << c.minor;
    EXPECT_EQ(os.sets_build, c.sets_build) << c.name;
    EXPECT_EQ(os.low_16_bits, c.low_16_bits) << c.name;
  }
}

TEST(SystemReport, WritesFiveLinesWithOneOrSeveralProcessors) {
  SystemInfo info;
  std::strcpy(info.device, "PC");
  std::strcpy(info.cpu_name, "        Intel(R) Pentium(R) 4 CP");
  info.processor_count = 2;
  info.active_processors = 1;
  info.total_memory = 512ull << 20;
  std::strcpy(info.os_name, "Windows XP");
  info.os_major = 5;
  info.os_minor = 1;
  info.os_build = 2600;
  info.unicode_based = true;
  {
    // The block closes this log before the second report opens its own.
    ScopedLog log;
    WriteSystemReport(info);
    const std::vector<std::string> lines = log.Lines();
    // ASSERT ends the test here on a wrong count, so the indexing below stays in range.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], " Device : PC");
    // The name's eight leading spaces are kept, and several processors add the count, a plural "s"
    // and the active number.
    EXPECT_EQ(lines[1], " CPU    : 2 x         Intel(R) Pentium(R) 4 CPs, 1 active");
    EXPECT_EQ(lines[2], " Memory : 512.00 Meg");
    EXPECT_EQ(lines[3], " OS     : Windows XP v5.1 (build 2600, Unicode based)");
    // rfind from position 0 matches only a prefix; the rest of the line is left open.
    EXPECT_EQ(lines[4].rfind("          '", 0), 0u) << lines[4];
  }
  info.processor_count = 1;
  info.unicode_based = false;
  {
    ScopedLog log;
    WriteSystemReport(info);
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], " CPU    :         Intel(R) Pentium(R) 4 CP");
    EXPECT_EQ(lines[3], " OS     : Windows XP v5.1 (build 2600, ASCII based)");
  }
}

TEST(SystemReport, GathersTheMachine) {
  // Where the processor's description is missing, a warning box shows.
  host::ClearRecordedBoxes();
  SystemInfo info;
  GatherSystemInfo(info);
  EXPECT_TRUE(host::RecordedBoxes().empty()) << "this machine describes its processor";
  EXPECT_STREQ(info.device, "PC");
  EXPECT_GT(info.total_memory, 0u);
  EXPECT_GE(info.processor_count, 1);
  EXPECT_GE(info.active_processors, 1);
  // Real hardware varies, so only bounds and relations are checked.
  EXPECT_LE(info.active_processors, info.processor_count);
  EXPECT_LE(std::strlen(info.cpu_name), 32u);
  EXPECT_STRNE(info.os_name, "");
}

}  // namespace
