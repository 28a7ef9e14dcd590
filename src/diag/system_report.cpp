/*
 * Collects a description of the machine into a SystemInfo and writes it to the log.
 * GatherSystemInfo has to run before WriteSystemReport, which prints the stored values but asks
 * the platform for the language and code page itself. OsNameFor works from its arguments alone, so
 * it can be called with any version numbers.
 */
#include "diag/system_report.h"

#include <cstdio>
#include <cstring>

#include "diag/log_file.h"
#include "diag/report.h"
#include "platform/platform.h"
#include "util/locked_string.h"

OsName OsNameFor(uint32_t platform_id, uint32_t major, uint32_t minor,
                 const char* service_pack) {
  switch (platform_id) {
    case 0:
      return {"Windows 3.1 with Win32s", false, false};
    case 1:
      if (minor == 0) return {"Windows 95", true, true};
      if (minor == 10) {
        // The second character decides: " A " gives "Windows 98SE". Testing the first one
        // beforehand keeps an empty text from being read past its end.
        const bool second_edition = service_pack != nullptr && service_pack[0] != '\0' &&
                                    service_pack[1] == 'A';
        return {second_edition ? "Windows 98SE" : "Windows 98", true, true};
      }
      if (minor >= 90) return {"Windows Millenium", true, true};
      return {"(Unknown)", true, true};
    case 2:
      if (major == 4) return {"Windows NT4", true, false};
      if (major == 5 && minor == 0) return {"Windows 2000", true, false};
      if (major == 5 && minor == 1) return {"Windows XP", true, false};
      if (major == 5 && minor == 2) return {"Windows .NET Server", true, false};
      // Catches 5.3 and later, so 6.1 reads "Windows XP (assumed)". The exact rows must stay above
      // it, or 5.0 would end up here too.
      if (major >= 5) return {"Windows XP (assumed)", true, false};
      return {"(Unknown)", true, false};
    default:
      return {"(Unknown)", false, false};
  }
}

void GatherSystemInfo(SystemInfo& info) {
  std::snprintf(info.device, sizeof(info.device), "PC");
  std::snprintf(info.os_name, sizeof(info.os_name), "(Unknown)");
  platform::OsVersion version;
  if (platform::QueryOsVersion(&version)) {
    const OsName os =
        OsNameFor(version.platform_id, version.major, version.minor, version.service_pack);
    // A name reported by the system wins over the table's; the table only fills in when that name
    // is empty.
    std::snprintf(info.os_name, sizeof(info.os_name), "%s",
                  version.system_name[0] ? version.system_name : os.name);
    // With neither a table row that sets the build nor a system name, os_build keeps the value it
    // came with. Where only the low 16 bits count, 0x040A08AE becomes 0x08AE, which is 2222.
    if (os.sets_build || version.system_name[0]) {
      info.os_build = static_cast<int32_t>(os.low_16_bits ? version.build & 0xFFFF
                                                          : version.build);
    }
    info.os_major = static_cast<int32_t>(version.major);
    info.os_minor = static_cast<int32_t>(version.minor);
  }
  info.unicode_based = platform::WideVersionQueryWorks();
  info.total_memory = platform::TotalPhysicalMemory();
  if (platform::ProcessorName(info.cpu_name) == platform::ProcessorNameLookup::kKeyMissing) {
    ReportWarning("Couldn't open Processor info reg key");
  }
  uint64_t mask = 0;
  platform::ProcessorCounts(&info.processor_count, &mask);
  int active = 0;
  // Each pass clears the lowest set bit, so the passes count the active processors: 1011 becomes
  // 1010, 1000 and then 0, giving 3.
  for (uint32_t low = static_cast<uint32_t>(mask); low != 0; low &= low - 1) ++active;
  info.active_processors = active;
}

void WriteSystemReport(const SystemInfo& info) {
  LogLine(" Device : %s", info.device);
  if (info.processor_count <= 1) {
    LogLine(" CPU    : %s", info.cpu_name);
  } else {
    LogLine(" CPU    : %i x %ss, %i active", info.processor_count, info.cpu_name,
            info.active_processors);
  }
  LogLine(" Memory : %s",
          FormatByteSize(static_cast<int64_t>(info.total_memory)).Text());
  LogLine(" OS     : %s v%i.%i (build %i, %s)", info.os_name, info.os_major,
          info.os_minor, info.os_build, info.unicode_based ? "Unicode based" : "ASCII based");
  LogLine("          '%s' (ANSI CP %u)", platform::SystemLanguageName().c_str(),
          platform::AnsiCodePage());
}
