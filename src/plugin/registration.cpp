// FIO_InitPlugin: the plug-in's one export. The first call in a process
// opens the log; index 0 from WaveLab registers the WavPack file type.
#include <cstdio>
#include <cstring>

#include "diag/log_file.h"
#include "diag/system_report.h"
#include "plugin/about.h"
#include "plugin/callbacks.h"
#include "plugin/module.h"
#include "util/locked_string.h"

namespace {

void* g_module_instance = nullptr;
bool g_first_call = true;
HostInfo g_saved_host_info = {};

// "Torvane.log" beside the host executable.
LockedString LogPath() {
  const LockedString executable(platform::HostExecutablePath().c_str());
  LockedString path = DirectoryOf(executable);
  path.AppendChar(platform::kPathSeparator);
  path.Append("Torvane.log");
  return path;
}

LockedString Banner() {
  LockedString banner;
  banner.Format("- Torvane%u - Import/Export plugin for Wavelab v1.01\n",
                static_cast<unsigned>(kWaveLabVersion));
  banner.Append("                    ");
  banner.Append(kCreditLine);
  banner.Append("\n\n");
  LockedString compiled;
  // The date and time are those at which this source file was compiled, so rebuilding other files
  // alone leaves them unchanged.
  compiled.Format("  compiled for Wavelab %i  (RELEASE build, %s %s)",
                  kWaveLabVersion, __DATE__, __TIME__);
  banner.Append(compiled);
  return banner;
}

// N is deduced from the array, so text too long for its field is cut and still terminated. A plain
// pointer does not compile here.
template <size_t N>
void CopyText(char (&field)[N], const char* text) {
  std::snprintf(field, N, "%s", text);
}

void FillProperties(TFIO_PluginProperties& p, bool host_flags) {
  p.flags1 = 0x48F;
  // The wider mask keeps both bits of 0x3 and adds 0x4, 0x8 and 0x10.
  p.flags2 = host_flags ? 0x1F : 0x3;
  p.flags3 = 0x10;
  p.pluginId = 25;
  CopyText(p.name, "Wavpack");
  CopyText(p.longName, "Wavpack");
  CopyText(p.shortName, "Wavpack");
  CopyText(p.defaultExtension, "wv");
  CopyText(p.extensions, "wv|exe");
  CopyText(p.description, "Wavpack  (" WAVPACK_WEBSITE ")");
  // The host receives the callbacks as these addresses, since none of them is exported by name.
  p.UnderstandFormat = UnderstandFormat;
  p.GetFileProperties = GetFileProperties;
  p.EditCompressionParameters = EditCompressionParameters;
  p.GetEncodingInfo = GetEncodingInfo;
  p.EditAttributes = EditAttributes;
  p.EncoderCan = EncoderCan;
  p.InitDecoding = InitDecoding;
  p.ProcessDecoding = ProcessDecoding;
  p.EndDecoding = EndDecoding;
  p.InitEncoding = InitEncoding;
  p.ProcessEncoding = ProcessEncoding;
  p.EndEncoding = EndEncoding;
}

// The first call's work: the log with its header, then the rule that
// separates it from the calls.
void StartProcess() {
  // A log that is already open is kept, and the system report below goes into it without a new
  // banner.
  if (!LogIsOpen()) {
    const LockedString path = LogPath();
    const LockedString banner = Banner();
    CreateLog(path.Text(), banner.Text());
  }
  SystemInfo system;
  GatherSystemInfo(system);
  WriteSystemReport(system);
  LogRule();
  LogEmptyLine();
}

int32_t Register(int32_t index, HostInfo* hostInfo,
                 TFIO_PluginProperties* properties) {
  if (g_first_call) {
    // Cleared before the work starts, so if StartProcess throws, the next call goes straight on to
    // registration instead of trying again.
    g_first_call = false;
    StartProcess();
  }
  LogSection section("plugin <%i>:", index);
  // Tested before the pointers, so a host that asks for index 1 with null records gets the plain
  // end of the list, not an error line.
  if (index >= 1) {
    LogLine("(no more plugs)");
    LogRule();
    LogEmptyLine();
    return 0;
  }
  if (hostInfo == nullptr || properties == nullptr) {
    LogLine("** Host passed invalid hostInfo or TFIO_PluginProperties **");
    return 0;
  }
  // Eight bytes take in the terminating zero, so the name must be exactly "WaveLab": a longer name
  // that merely begins with it differs at the eighth byte and is refused.
  if (std::memcmp(hostInfo->hostName, "WaveLab", 8) != 0) {
    // The name is printed whole, but never read past its field.
    LogLine("** don't support host '%.*s' **",
            static_cast<int>(sizeof(hostInfo->hostName)), hostInfo->hostName);
    return 0;
  }
  // Runs only after the checks have passed, so a refused call leaves an earlier copy as it was.
  // Attribute blocks are later allocated and released through the functions in this copy.
  SaveHostInfo(*hostInfo);
  FillProperties(*properties, hostInfo->hostFlags != 0);

  LogLine("plugin id: %u", properties->pluginId);
  LogLine("Correction Files supported");
  LogLine("Using own file IO");
  LogLine("Self-extracting file output supported");
  LogLine("Max Supported Channels: %i", 2);
  LogLine("Supported Bit Depths:");
  LogIndent();
  for (unsigned bits : SupportedBitDepths) LogLine("%u", bits);
  LogOutdent();
  return 1;
}

}  // namespace

void SetModuleInstance(void* instance) { g_module_instance = instance; }
void* ModuleInstance() { return g_module_instance; }
const HostInfo& SavedHostInfo() { return g_saved_host_info; }
void SaveHostInfo(const HostInfo& info) {
  std::memcpy(&g_saved_host_info, &info, sizeof(g_saved_host_info));
}

extern "C" int32_t FIO_InitPlugin(int32_t index, HostInfo* hostInfo,
                                  TFIO_PluginProperties* properties) {
  // No exception may cross the C boundary into the host. One thrown anywhere in Register becomes
  // 0, the same answer as a refusal.
  try {
    return Register(index, hostInfo, properties);
  } catch (...) {
    return 0;
  }
}
