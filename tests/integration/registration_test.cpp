// Registration through the loaded module, as WaveLab performs it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host.h"
#include "shown_messages.h"
#include "test_support.h"

namespace {

using testing_support::ReadLines;
using testing_support::RunProcess;
using testing_support::ScratchDir;

// The module is loaded on the first call and kept in a function-local static until the process
// ends, so the tests that call this in one process share one loaded copy. What one registration
// leaves behind in it is there for the next test.
const host::PluginModule& Module() {
  static std::unique_ptr<host::PluginModule> module = [] {
    std::string error;
    auto loaded = host::PluginModule::Load(host::DefaultModulePath(), &error);
    // An EXPECT rather than an ASSERT: Google Test's fatal assertions return without a value,
    // which this lambda cannot do.
    EXPECT_NE(loaded, nullptr) << error;
    return loaded;
  }();
  return *module;
}

TEST(Registration, IndexZeroFillsTheRecord) {
  HostInfo info = host::MakeHostInfo();
  const host::Registration r = host::Register(Module(), info);
  EXPECT_EQ(r.result0, 1);
  EXPECT_EQ(r.result1, 0);
  const TFIO_PluginProperties& p = r.properties;
  EXPECT_EQ(p.flags1, 1167u);
  EXPECT_EQ(p.flags2, 31u);
  EXPECT_EQ(p.flags3, 16u);
  EXPECT_EQ(p.pluginId, 25u);
  EXPECT_STREQ(p.name, "Wavpack");
  EXPECT_STREQ(p.longName, "Wavpack");
  EXPECT_STREQ(p.shortName, "Wavpack");
  EXPECT_STREQ(p.defaultExtension, "wv");
  EXPECT_STREQ(p.extensions, "wv|exe");
  EXPECT_STREQ(p.description, "Wavpack  (https://www.wavpack.com)");
  const std::vector<const void*> slots = host::CallbackSlots(p);
  // The count is asserted before the loop, because a loop over an empty list would pass without
  // checking a slot.
  ASSERT_EQ(slots.size(), 12u);
  for (const void* slot : slots) EXPECT_NE(slot, nullptr);
}

// The host flags 0x100 and INT32_MIN have their low bit clear, and -1 is negative, yet they give
// 31 just as 1 does. So the rule under test is "zero or not zero", not a single bit or a sign.
// Zero gives 3, and the other inputs add the next three bits: 3 + 4 + 8 + 16 = 31.
TEST(Registration, Flags2FollowsHostFlags) {
  const struct {
    int32_t host_flags;
    uint32_t flags2;
  } cases[] = {{0, 3}, {1, 31}, {-1, 31}, {0x100, 31}, {INT32_MIN, 31}};
  for (const auto& c : cases) {
    HostInfo info = host::MakeHostInfo("WaveLab", c.host_flags);
    TFIO_PluginProperties p = {};
    ASSERT_EQ(Module().InitPlugin()(0, &info, &p), 1);
    EXPECT_EQ(p.flags2, c.flags2) << "hostFlags " << c.host_flags;
  }
}

TEST(Registration, LeavesTheHostsTwoSlotsAlone) {
  HostInfo info = host::MakeHostInfo();
  TFIO_PluginProperties p = {};
  int host_a = 0, host_b = 0;
  // The two slots point at locals so that they hold distinct addresses which are not null.
  // Registration that cleared the whole record before filling it would lose them.
  p.hostSlot544 = &host_a;
  p.hostSlot564 = &host_b;
  ASSERT_EQ(Module().InitPlugin()(0, &info, &p), 1);
  EXPECT_EQ(p.hostSlot544, &host_a);
  EXPECT_EQ(p.hostSlot564, &host_b);
}

TEST(Registration, RefusalsLeaveTheRecordUntouched) {
  // The refused names differ from the accepted one by case, by a missing last letter or by an
  // added digit. This rules out comparisons that ignore case or look at a prefix.
  const struct {
    int32_t index;
    const char* host_name;
  } cases[] = {
      {1, "WaveLab"}, {2, "WaveLab"},  {0, "wavelab"}, {0, "WaveLab2"},
      {0, "WaveLa"},  {0, "WAVELAB"},  {0, ""},
  };
  for (const auto& c : cases) {
    HostInfo info = host::MakeHostInfo(c.host_name);
    TFIO_PluginProperties p;
    // The record is filled with 0xA5 so that a refusal which zeroes fields is noticed as well as
    // one that sets them. The snapshot is taken with memcpy because memcmp below also looks at
    // padding, which a plain struct copy need not preserve.
    std::memset(&p, 0xA5, sizeof(p));
    TFIO_PluginProperties before;
    std::memcpy(&before, &p, sizeof(p));
    EXPECT_EQ(Module().InitPlugin()(c.index, &info, &p), 0)
        << "index " << c.index << " host '" << c.host_name << "'";
    EXPECT_EQ(std::memcmp(&p, &before, sizeof(p)), 0)
        << "index " << c.index << " host '" << c.host_name << "'";
  }
  HostInfo info = host::MakeHostInfo();
  TFIO_PluginProperties p = {};
  // Either pointer may be missing, or both. The call has to return 0 before it reads the host's
  // name or writes to the record.
  EXPECT_EQ(Module().InitPlugin()(0, nullptr, &p), 0);
  EXPECT_EQ(Module().InitPlugin()(0, &info, nullptr), 0);
  EXPECT_EQ(Module().InitPlugin()(0, nullptr, nullptr), 0);
}

// --- Through a fresh torvane-host process, whose log lies beside it -------

#if defined(_WIN32)
const char kHostName[] = "torvane-host.exe";
#else
const char kHostName[] = "torvane-host";
#endif

// Runs a copy of torvane-host in `dir` with `args` after "register".
testing_support::ProcessResult RunHost(const ScratchDir& dir,
                                       const std::vector<std::string>& args) {
  // The log lies beside the executable, so each run uses a copy inside the scratch directory. A
  // new directory therefore means a log that starts from nothing. The module itself is loaded from
  // where it was built.
  const std::string host_copy = dir.File(kHostName);
  EXPECT_TRUE(testing_support::CopyFileTo(host::ExecutableDirectory() + kHostName,
                                          host_copy));
  std::vector<std::string> argv = {host_copy, "--module",
                                   host::DefaultModulePath(), "register"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcess(argv, dir.path());
}

const std::string kRule(80, '_');

const std::vector<std::string> kRegistrationLines = {
    "plugin <0>:",
    "... plugin id: 25",
    "... Correction Files supported",
    "... Using own file IO",
    "... Self-extracting file output supported",
    "... Max Supported Channels: 2",
    "... Supported Bit Depths:",
    "..... 8",
    "..... 16",
    "..... 24",
    "..... 32",
    "plugin <1>:",
    "... (no more plugs)",
    kRule,
    "",
};

// Checks the header and the system report of a fresh log and returns the
// lines after them.
std::vector<std::string> AfterHeader(const std::vector<std::string>& log) {
  const size_t kHeader = 17;
  EXPECT_GE(log.size(), kHeader);
  // EXPECT_GE reports a short log but does not stop the function, so this return keeps the
  // indexing below inside the vector.
  if (log.size() < kHeader) return {};
  EXPECT_EQ(log[0], "");
  EXPECT_EQ(log[1], "- Torvane5 - Import/Export plugin for Wavelab v1.01");
  EXPECT_EQ(log[2], std::string(20, ' ') +
                        "Torvane WavPack plug-in - https://torvane.org");
  EXPECT_EQ(log[3], "");
  // rfind with position 0 can match at the start alone, so here and below it is a prefix test. The
  // rest of the line varies with the build or the machine.
  EXPECT_EQ(log[4].rfind("  compiled for Wavelab 5  (RELEASE build, ", 0), 0u) << log[4];
  EXPECT_EQ(log[4].back(), ')');
  EXPECT_EQ(log[5], kRule);
  EXPECT_EQ(log[6], "");
  EXPECT_EQ(log[7].front(), ' ');
  EXPECT_EQ(log[8], kRule);
  EXPECT_EQ(log[9], "");
  // The system report, its values lined up under one another.
  EXPECT_EQ(log[10], " Device : PC");
  EXPECT_EQ(log[11].rfind(" CPU    : ", 0), 0u) << log[11];
  EXPECT_EQ(log[12].rfind(" Memory : ", 0), 0u) << log[12];
  EXPECT_EQ(log[13].rfind(" OS     : ", 0), 0u) << log[13];
  EXPECT_NE(log[13].find(" based)"), std::string::npos) << log[13];
  EXPECT_EQ(log[14].rfind("          '", 0), 0u) << log[14];
  EXPECT_NE(log[14].find("' (ANSI CP "), std::string::npos) << log[14];
  EXPECT_EQ(log[15], kRule);  // the registration's rule after the report
  EXPECT_EQ(log[16], "");
  return std::vector<std::string>(log.begin() + kHeader, log.end());
}

TEST(RegistrationLog, FreshProcessWritesHeaderThenRegistration) {
  ScratchDir dir;
  const auto run = RunHost(dir, {});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(AfterHeader(ReadLines(dir.File("Torvane.log"))), kRegistrationLines);
}

TEST(RegistrationLog, SecondRegistrationWritesNoSecondBanner) {
  ScratchDir dir;
  const auto run = RunHost(dir, {"--repeat", "2"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // Two registrations in one process give one header and then the same lines twice. AfterHeader
  // removes one header, so a second banner would show up as extra lines in the comparison.
  std::vector<std::string> twice = kRegistrationLines;
  twice.insert(twice.end(), kRegistrationLines.begin(), kRegistrationLines.end());
  EXPECT_EQ(AfterHeader(ReadLines(dir.File("Torvane.log"))), twice);
}

TEST(RegistrationLog, RefusalsWriteTheirLines) {
  // The refusals for the host name and for null pointers end without the rule and the blank line
  // that follow "no more plugs". The whole remainder of the log is compared, so an added closing
  // line fails the test too.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  } cases[] = {
      {{"--index", "1"}, {"plugin <1>:", "... (no more plugs)", kRule, ""}},
      {{"--index", "0", "--host-name", "wavelab"},
       {"plugin <0>:", "... ** don't support host 'wavelab' **"}},
      {{"--index", "0", "--host-name", "WaveLab2"},
       {"plugin <0>:", "... ** don't support host 'WaveLab2' **"}},
      {{"--index", "0", "--no-host-info"},
       {"plugin <0>:", "... ** Host passed invalid hostInfo or TFIO_PluginProperties **"}},
      {{"--index", "0", "--no-properties"},
       {"plugin <0>:", "... ** Host passed invalid hostInfo or TFIO_PluginProperties **"}},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const auto run = RunHost(dir, c.args);
    EXPECT_EQ(run.exit_code, 1) << c.args[1] << run.output;
    EXPECT_EQ(AfterHeader(ReadLines(dir.File("Torvane.log"))), c.lines)
        << c.args.back();
  }
}

TEST(RegistrationLog, UncreatableLogEndsTheProcessWith666) {
  ScratchDir dir;
  // A directory where the log file should go: the open fails.
  ASSERT_TRUE(std::filesystem::create_directory(dir.File("Torvane.log")));
  // The host's process reports the box, closed with OK, on its stderr.
  const auto run = RunHost(dir, {});
  // The expected code comes from a helper because platforms differ: a POSIX exit status keeps the
  // low eight bits, so 666 arrives as 666 - 512 = 154.
  EXPECT_EQ(run.exit_code, testing_support::ExitCodeOf666()) << run.output;
  const std::string expected = "Can't open logfile '" + dir.File("Torvane.log") +
                               "'.\n\n(you're not viewing it, are you? ;)";
  EXPECT_NE(WithoutCarriageReturns(run.output).find("Torvane *FATAL*:\n" + expected),
            std::string::npos)
      << run.output;
}

}  // namespace
