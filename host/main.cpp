// torvane-host: loads the Torvane plug-in as WaveLab does and drives it.
#include <CLI/CLI.hpp>
#include <sndfile.h>

#include <cstdio>
#include <string>

#include "host.h"
#include "tags/attributes.h"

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

// Registers the plug-in as WaveLab does; false when it declines.
bool RegisterQuietly(const host::PluginModule& module,
                     TFIO_PluginProperties* properties) {
  HostInfo info = host::MakeHostInfo();
  const host::Registration r = host::Register(module, info);
  *properties = r.properties;
  if (r.result0 != 1) std::fprintf(stderr, "torvane-host: the plug-in did not register\n");
  return r.result0 == 1;
}

void PrintFormat(const AudioFormat& f) {
  std::printf("channels:        %d\n", f.nChannels);
  std::printf("sample rate:     %d\n", f.sampleRate);
  std::printf("frames:          %lld\n", static_cast<long long>(f.frames));
  std::printf("data bytes:      %lld\n", static_cast<long long>(f.dataBytes));
  std::printf("bits per sample: %d\n", f.bitsPerSample);
}

void PrintTags(const AudioFormat& f) {
  const auto* block = static_cast<const FileAttributes*>(f.attributes);
  if (block != nullptr) {
    std::printf("attributes:\n");
    for (uint32_t i = 0; i < block->count; ++i) {
      const AttributeEntry& e = block->entries[i];
      if (e.key[0] != '\0' && e.value[0] != '\0') {
        std::printf("  %s = %s\n", e.key, e.value);
      }
    }
  }
  const auto* cd = static_cast<const CDTextBlock*>(f.cdText);
  if (cd != nullptr) {
    static const char* const kSlots[6] = {"title",    "performer", "songwriter",
                                          "composer", "arranger",  "message"};
    std::printf("cd-text:\n");
    for (int i = 0; i < 6; ++i) {
      if (cd->texts[i] != nullptr) std::printf("  %s: %s\n", kSlots[i], cd->texts[i]);
    }
  }
}

int RunInfo(const TFIO_PluginProperties& plugin, const std::string& path) {
  AudioFormat format = {};
  std::string error;
  if (!host::OpenFile(plugin, path, format, &error)) {
    std::fprintf(stderr, "torvane-host: %s\n", error.c_str());
    host::ReleaseFormatBlocks(format);
    return 1;
  }
  PrintFormat(format);
  PrintTags(format);
  host::ReleaseFormatBlocks(format);
  return 0;
}

// The libsndfile format for the host layout that bitsPerSample announces.
int SndFileFormat(int32_t bitsPerSample) {
  switch (bitsPerSample) {
    case 8: return SF_FORMAT_WAV | SF_FORMAT_PCM_U8;
    case 16: return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    case 24: return SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    case -32: return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    default: return 0;
  }
}

void ShowProgress(double fraction) {
  const int width = 40;
  const int filled = static_cast<int>(fraction * width + 0.5);
  std::fprintf(stderr, "\r  [%-*.*s] %3d%%", width, filled > width ? width : filled,
               "========================================",
               static_cast<int>(fraction * 100 + 0.5));
  std::fflush(stderr);
}

int RunDecode(const TFIO_PluginProperties& plugin, const std::string& path,
              const std::string& out_path, int32_t frames_per_call) {
  AudioFormat format = {};
  std::string error;
  if (!host::OpenFile(plugin, path, format, &error)) {
    std::fprintf(stderr, "torvane-host: %s\n", error.c_str());
    host::ReleaseFormatBlocks(format);
    return 1;
  }
  SF_INFO info = {};
  info.samplerate = format.sampleRate;
  info.channels = format.nChannels;
  info.format = SndFileFormat(format.bitsPerSample);
  SNDFILE* out = info.format ? sf_open(host::AnsiFromUtf8(out_path).c_str(), SFM_WRITE, &info)
                             : nullptr;
  if (out == nullptr) {
    std::fprintf(stderr, "torvane-host: cannot write '%s': %s\n", out_path.c_str(),
                 sf_strerror(nullptr));
    host::ReleaseFormatBlocks(format);
    return 1;
  }
  const bool show = host::StderrIsTerminal();
  const bool ok = host::DecodeFile(
      plugin, path, format, frames_per_call,
      [out](const uint8_t* bytes, size_t size) {
        return sf_write_raw(out, bytes, static_cast<sf_count_t>(size)) ==
               static_cast<sf_count_t>(size);
      },
      [show](double fraction) {
        if (show) ShowProgress(fraction);
      },
      &error);
  if (show) std::fprintf(stderr, "\n");
  sf_close(out);
  host::ReleaseFormatBlocks(format);
  if (!ok) {
    std::fprintf(stderr, "torvane-host: %s\n", error.c_str());
    return 1;
  }
  const host::MemoryStats memory = host::HostMemoryStats();
  if (memory.live_blocks != 0 || memory.bad_releases != 0) {
    std::fprintf(stderr, "torvane-host: %llu blocks leaked, %llu bad releases\n",
                 static_cast<unsigned long long>(memory.live_blocks),
                 static_cast<unsigned long long>(memory.bad_releases));
    return 1;
  }
  return 0;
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

  std::string file, out_file;
  CLI::App* info_cmd = app.add_subcommand(
      "info", "open FILE as WaveLab does and print what the plug-in reports");
  info_cmd->add_option("FILE", file, "WavPack file (.wv or .exe)")->required();

  int32_t frames_per_call = 4096;
  CLI::App* decode_cmd =
      app.add_subcommand("decode", "open FILE as WaveLab does and decode it to a WAV");
  decode_cmd->add_option("FILE", file, "WavPack file (.wv or .exe)")->required();
  decode_cmd->add_option("OUT", out_file, "WAV file to write")->required();
  decode_cmd->add_option("--frames", frames_per_call, "frames per ProcessDecoding call")
      ->capture_default_str()
      ->check(CLI::Range(1, 1 << 20));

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
  TFIO_PluginProperties plugin = {};
  if (!RegisterQuietly(*module, &plugin)) return 2;
  if (*info_cmd) return RunInfo(plugin, file);
  if (*decode_cmd) return RunDecode(plugin, file, out_file, frames_per_call);
  return 2;
}
