// The module's own process-wide state, set by the entry point and by
// registration.
#pragma once

#include "plugin/host_records.h"

// The instance handle the module's entry point received (null on POSIX).
void SetModuleInstance(void* instance);
void* ModuleInstance();

// The bit depths the plug-in reads and writes, in this order.
constexpr unsigned SupportedBitDepths[] = {8, 16, 24, 32};

// The copy of the host's HostInfo taken at the last successful registration;
// all zero before one. Only `allocate` and `release` are read from it.
const HostInfo& SavedHostInfo();
void SaveHostInfo(const HostInfo& info);

extern "C" int32_t FIO_InitPlugin(int32_t index, HostInfo* hostInfo,
                                  TFIO_PluginProperties* properties);
