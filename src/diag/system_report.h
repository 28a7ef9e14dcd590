// The description of the machine that opens every log.
#pragma once

#include <cstdint>

struct SystemInfo {
  char device[8] = {};
  char cpu_name[33] = {};
  int32_t processor_count = 0;
  int32_t active_processors = 0;
  uint64_t total_memory = 0;
  char os_name[33] = {};
  int32_t os_major = 0, os_minor = 0, os_build = 0;
  bool unicode_based = false;
};

struct OsName {
  const char* name;
  bool sets_build;   // whether the build number applies
  bool low_16_bits;  // whether only its low 16 bits count
};

// The name of a Windows version by platform id, version and service-pack
// text; "(Unknown)" when no row applies.
OsName OsNameFor(uint32_t platform_id, uint32_t major, uint32_t minor,
                 const char* service_pack);

// Fills `info` from the system. Warns (a box and the log) when the
// processor's description cannot be read.
void GatherSystemInfo(SystemInfo& info);

// Writes the five lines of the report into the log.
void WriteSystemReport(const SystemInfo& info);
