// torvane-host: loads the Torvane plug-in as WaveLab does and drives it.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include "host.h"

namespace {

struct RegisterOptions {
  std::string host_name = "WaveLab";
  int32_t host_flags = 1;
  int index = -1;  // -1: index 0, then index 1, as WaveLab does
  bool no_host_info = false;
  bool no_properties = false;
  int repeat = 1;
};

int CountCallbacks(const TFIO_PluginProperties& p) {
  const void* slots[] = {
      reinterpret_cast<const void*>(p.UnderstandFormat),
      reinterpret_cast<const void*>(p.GetFileProperties),
      reinterpret_cast<const void*>(p.EditCompressionParameters),
      reinterpret_cast<const void*>(p.GetEncodingInfo),
      reinterpret_cast<const void*>(p.EditAttributes),
      reinterpret_cast<const void*>(p.EncoderCan),
      reinterpret_cast<const void*>(p.InitDecoding),
      reinterpret_cast<const void*>(p.ProcessDecoding),
      reinterpret_cast<const void*>(p.EndDecoding),
      reinterpret_cast<const void*>(p.InitEncoding),
      reinterpret_cast<const void*>(p.ProcessEncoding),
      reinterpret_cast<const void*>(p.EndEncoding),
  };
  int set = 0;
  for (const void* slot : slots) set += slot != nullptr;
  return set;
}

void PrintProperties(const TFIO_PluginProperties& p) {
  std::printf("name:              %s\n", p.name);
  std::printf("long name:         %s\n", p.longName);
  std::printf("short name:        %s\n", p.shortName);
  std::printf("default extension: %s\n", p.defaultExtension);
  std::printf("extensions:        %s\n", p.extensions);
  std::printf("description:       %s\n", p.description);
  std::printf("flags:             0x%X 0x%X 0x%X\n", p.flags1, p.flags2,
              p.flags3);
  std::printf("plugin id:         %u\n", p.pluginId);
  std::printf("callbacks:         %d of 12 set\n", CountCallbacks(p));
}

int RunRegister(const host::PluginModule& module, const RegisterOptions& o) {
  HostInfo info = host::MakeHostInfo(o.host_name.c_str(), o.host_flags);
  TFIO_PluginProperties properties = {};
  HostInfo* info_arg = o.no_host_info ? nullptr : &info;
  TFIO_PluginProperties* properties_arg =
      o.no_properties ? nullptr : &properties;

  if (o.index >= 0) {
    const int32_t result = module.InitPlugin()(o.index, info_arg, properties_arg);
    std::printf("FIO_InitPlugin(%d) = %d\n", o.index, result);
    if (result == 1) PrintProperties(properties);
    return result == 1 ? 0 : 1;
  }
  const int32_t result0 = module.InitPlugin()(0, info_arg, properties_arg);
  std::printf("FIO_InitPlugin(0) = %d\n", result0);
  if (result0 == 1) PrintProperties(properties);
  TFIO_PluginProperties more = {};
  const int32_t result1 = module.InitPlugin()(1, info_arg, &more);
  std::printf("FIO_InitPlugin(1) = %d\n", result1);
  return result0 == 1 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"torvane-host: drives the Torvane WavPack plug-in as WaveLab 5 does"};
  std::string module_path = host::DefaultModulePath();
  app.add_option("--module", module_path, "plug-in module to load")
      ->capture_default_str();
  app.require_subcommand(1);

  RegisterOptions reg;
  CLI::App* register_cmd =
      app.add_subcommand("register", "register the plug-in and print its record");
  register_cmd->add_option("--host-name", reg.host_name, "HostInfo.hostName")
      ->capture_default_str();
  register_cmd->add_option("--host-flags", reg.host_flags, "HostInfo.hostFlags")
      ->capture_default_str();
  register_cmd->add_option("--index", reg.index,
                           "call this index only (default: 0, then 1)");
  register_cmd->add_flag("--no-host-info", reg.no_host_info,
                         "pass a null HostInfo");
  register_cmd->add_flag("--no-properties", reg.no_properties,
                         "pass a null TFIO_PluginProperties");
  register_cmd->add_option("--repeat", reg.repeat, "register this many times")
      ->capture_default_str()
      ->check(CLI::Range(1, 100));

  CLI11_PARSE(app, argc, argv);

  std::string error;
  auto module = host::PluginModule::Load(module_path, &error);
  if (!module) {
    std::fprintf(stderr, "torvane-host: %s\n", error.c_str());
    return 2;
  }
  if (*register_cmd) {
    int result = 0;
    for (int i = 0; i < reg.repeat; ++i) result = RunRegister(*module, reg);
    return result;
  }
  return 2;
}
