// torvane-host: loads the Torvane plug-in as WaveLab does and drives it.
#include <CLI/CLI.hpp>
#include <sndfile.h>

#include <cstdio>
#include <string>

#include "host.h"
#include "tags/attributes.h"

namespace {

// CLI11 fills this from the register subcommand. RunRegister reads the fields except repeat, which
// main uses for its own loop.
struct RegisterOptions {
  std::string host_name = "WaveLab";
  int32_t host_flags = 1;
  int index = -1;  // -1: index 0, then index 1, as WaveLab does
  // Applies to both calls of the default sequence, whereas no_properties affects the index 0 call
  // but not the one at index 1, which gets a real record.
  bool no_host_info = false;
  bool no_properties = false;
  int repeat = 1;
};

// Each comparison adds 0 or 1, so a record with two null slots among its twelve gives 10.
int CountCallbacks(const TFIO_PluginProperties& p) {
  int set = 0;
  for (const void* slot : host::CallbackSlots(p)) set += slot != nullptr;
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

// Calls the module's entry point directly instead of host::Register, so that the index can be
// chosen and either pointer can be null. The return value is the process exit code: 0 when the
// plug-in answered 1, otherwise 1.
int RunRegister(const host::PluginModule& module, const RegisterOptions& o) {
  HostInfo info = host::MakeHostInfo(o.host_name.c_str(), o.host_flags);
  TFIO_PluginProperties properties = {};
  HostInfo* info_arg = o.no_host_info ? nullptr : &info;
  TFIO_PluginProperties* properties_arg =
      o.no_properties ? nullptr : &properties;

  // With an explicit index there is one call, and its answer alone decides the exit code. Any
  // negative index falls through to the two-call sequence below.
  if (o.index >= 0) {
    const int32_t result = module.InitPlugin()(o.index, info_arg, properties_arg);
    std::printf("FIO_InitPlugin(%d) = %d\n", o.index, result);
    if (result == 1) PrintProperties(properties);
    return result == 1 ? 0 : 1;
  }
  const int32_t result0 = module.InitPlugin()(0, info_arg, properties_arg);
  std::printf("FIO_InitPlugin(0) = %d\n", result0);
  if (result0 == 1) PrintProperties(properties);
  // A second, zeroed record keeps the index 1 call away from the one filled at index 0. Its result
  // is printed but does not change the exit code.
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
  // The record is copied out even when the plug-in declines, so callers must look at the return
  // value before they use its callbacks.
  if (r.result0 != 1) std::fprintf(stderr, "torvane-host: the plug-in did not register\n");
  return r.result0 == 1;
}

// The 64-bit counts are cast because int64_t is long on some platforms and long long on others,
// while %lld needs long long. A bits value of -32 stands for 32-bit float.
void PrintFormat(const AudioFormat& f) {
  std::printf("channels:        %d\n", f.nChannels);
  std::printf("sample rate:     %d\n", f.sampleRate);
  std::printf("frames:          %lld\n", static_cast<long long>(f.frames));
  std::printf("data bytes:      %lld\n", static_cast<long long>(f.dataBytes));
  std::printf("bits per sample: %d\n", f.bitsPerSample);
}

// Both blocks are optional and a null one prints nothing, not even its heading. They are only read
// here; OpenedFile gives them back.
void PrintTags(const AudioFormat& f) {
  const auto* block = static_cast<const FileAttributes*>(f.attributes);
  if (block != nullptr) {
    std::printf("attributes:\n");
    for (uint32_t i = 0; i < block->count; ++i) {
      const AttributeEntry& e = block->entries[i];
      // A slot needs both a key and a value to be shown, so an attribute with an empty value does
      // not appear.
      if (e.key[0] != '\0' && e.value[0] != '\0') {
        std::printf("  %s = %s\n", e.key, e.value);
      }
    }
  }
  const auto* cd = static_cast<const CDTextBlock*>(f.cdText);
  if (cd != nullptr) {
    // The order must match the indexes of CDTextBlock's texts: texts[0] is printed as the title
    // and texts[5] as the message.
    static const char* const kSlots[6] = {"title",    "performer", "songwriter",
                                          "composer", "arranger",  "message"};
    std::printf("cd-text:\n");
    for (int i = 0; i < 6; ++i) {
      if (cd->texts[i] != nullptr) std::printf("  %s: %s\n", kSlots[i], cd->texts[i]);
    }
  }
}

// A file opened as WaveLab opens it (UnderstandFormat, GetFileProperties);
// the blocks the plug-in handed over go back to the host with it.
class OpenedFile {
 public:
  // The failure text is printed here, so callers need only test ok() and return. format_ is
  // already zeroed by its initializer when OpenFile receives it.
  OpenedFile(const TFIO_PluginProperties& plugin, const std::string& path) {
    std::string error;
    ok_ = host::OpenFile(plugin, path, format_, &error);
    if (!ok_) std::fprintf(stderr, "torvane-host: %s\n", error.c_str());
  }
  // Runs after a refused open as well, so blocks handed over before the refusal are also returned.
  // It must run before main reads the memory statistics, which is why the object is local to each
  // Run function.
  ~OpenedFile() { host::ReleaseFormatBlocks(format_); }
  // A copy would hold the same block pointers, and the second destructor would release them again.
  // That counts as a bad release and makes main return 1.
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;

  bool ok() const { return ok_; }
  AudioFormat& format() { return format_; }

 private:
  AudioFormat format_ = {};
  bool ok_ = false;
};

int RunInfo(const TFIO_PluginProperties& plugin, const std::string& path) {
  OpenedFile file(plugin, path);
  if (!file.ok()) return 1;
  PrintFormat(file.format());
  PrintTags(file.format());
  return 0;
}

// Opens `path` and shows its attributes through EditAttributes in edit mode:
// the attributes dialog on Windows, a table on stdout on POSIX.
int RunTags(const TFIO_PluginProperties& plugin, const std::string& path) {
  OpenedFile file(plugin, path);
  if (!file.ok()) return 1;
  // EditAttributes reports success as 0, which here becomes exit code 0; any other answer becomes
  // 1.
  return plugin.EditAttributes(0, &file.format(), 0, nullptr, nullptr) == 0 ? 0 : 1;
}

// The libsndfile format for the host layout that bitsPerSample announces:
// a WAV file, or the host's bytes alone for a name ending in ".raw" (which
// holds any length).
int SndFileFormat(int32_t bitsPerSample, const std::string& out_path) {
  // The length test comes first because size() - 4 would wrap around for a shorter name and
  // compare would throw. The match is case-sensitive: "a.raw" gives bare bytes, "a.RAW" a WAV
  // file.
  const bool raw =
      out_path.size() >= 4 && out_path.compare(out_path.size() - 4, 4, ".raw") == 0;
  const int container = raw ? SF_FORMAT_RAW : SF_FORMAT_WAV;
  switch (bitsPerSample) {
    case 8: return container | SF_FORMAT_PCM_U8;
    case 16: return container | SF_FORMAT_PCM_16;
    case 24: return container | SF_FORMAT_PCM_24;
    case -32: return container | SF_FORMAT_FLOAT;
    // 0 means that no libsndfile format matches the layout. RunDecode tests for it and does not
    // open the output.
    default: return 0;
  }
}

// Redraws one line by returning to its start with \r, so whoever finishes the work has to print
// the newline. For 0.25, 0.25 * 40 + 0.5 = 10.5 gives 10 filled characters, and the label reads
// 25%. Only the bar is capped at the full width; the percentage is not.
void ShowProgress(double fraction) {
  const int width = 40;
  const int filled = static_cast<int>(fraction * width + 0.5);
  std::fprintf(stderr, "\r  [%-*.*s] %3d%%", width, filled > width ? width : filled,
               "========================================",
               static_cast<int>(fraction * 100 + 0.5));
  std::fflush(stderr);
}

// The file is opened before the output is created because the output's rate, channels and sample
// layout come from what the plug-in reports. The same format record then goes on to DecodeFile.
int RunDecode(const TFIO_PluginProperties& plugin, const std::string& path,
              const std::string& out_path, int32_t frames_per_call) {
  OpenedFile file(plugin, path);
  if (!file.ok()) return 1;
  AudioFormat& format = file.format();
  SF_INFO info = {};
  info.samplerate = format.sampleRate;
  info.channels = format.nChannels;
  info.format = SndFileFormat(format.bitsPerSample, out_path);
  SNDFILE* out = info.format ? sf_open(host::AnsiFromUtf8(out_path).c_str(), SFM_WRITE, &info)
                             : nullptr;
  if (out == nullptr) {
    std::fprintf(stderr, "torvane-host: cannot write '%s': %s\n", out_path.c_str(),
                 sf_strerror(nullptr));
    return 1;
  }
  const bool show = host::StderrIsTerminal();
  std::string error;
  const bool ok = host::DecodeFile(
      plugin, path, format, frames_per_call,
      [out](const uint8_t* bytes, size_t size) {
        // The bytes are written without conversion, which is right only because SndFileFormat
        // chose the format matching the host layout. sf_write_raw counts bytes, and a short write,
        // such as on a full disk, returns false to the decoder.
        return sf_write_raw(out, bytes, static_cast<sf_count_t>(size)) ==
               static_cast<sf_count_t>(size);
      },
      [show](double fraction) {
        if (show) ShowProgress(fraction);
      },
      &error);
  // Ends the progress line, so that an error message starts on a line of its own.
  if (show) std::fprintf(stderr, "\n");
  // Closed before ok is tested, so both outcomes release the handle and let libsndfile complete
  // the header. After a failure the partial output file stays on disk.
  sf_close(out);
  if (!ok) {
    std::fprintf(stderr, "torvane-host: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

// The host format WaveLab announces for a source of libsndfile's `format`.
int32_t HostBitsFor(int format) {
  // The mask drops the container and byte order bits and leaves the sample type. Types without a
  // case, such as 32-bit integer, double or compressed ones, are announced as float, which matches
  // the float read in RunEncode.
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return 8;
    case SF_FORMAT_PCM_16: return 16;
    case SF_FORMAT_PCM_24: return 24;
    default: return -32;
  }
}

// The host's bits for samples of `in` that sf_read_raw gives in the layout
// HostBytesToFloats takes (unsigned 8-bit, little-endian 16- and 24-bit);
// 0 for any other.
int RawPcmBits(SNDFILE* in, const SF_INFO& info) {
  // Asks whether the file's byte order differs from this machine's. If it does, the raw bytes
  // cannot be used as they are, and 0 sends RunEncode to libsndfile's float read.
  if (sf_command(in, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) != SF_FALSE) return 0;
  switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_U8: return 8;
    case SF_FORMAT_PCM_16: return 16;
    case SF_FORMAT_PCM_24: return 24;
    // Signed 8-bit lands here although HostBitsFor announces it as 8: HostBytesToFloats takes
    // 8-bit samples as unsigned, so the raw path would shift them by half the range.
    default: return 0;
  }
}

// Holds the save options as typed, shared by encode and transcode. ToRequest turns them into a
// SaveRequest; chunk_blocks is not part of that and goes from main to SetSaveChunkBlocks.
struct SaveCommand {
  std::string bits = "keep";
  std::string level = "normal";
  bool extra = false, float_cruncher = false, joint_stereo = false, md5 = false;
  std::vector<std::string> tags;
  int64_t abort_after = -1;
  uint32_t frames_per_call = 4096;
  std::string ending = "last";
  int32_t options_flags = 0;      // bits added to the options block's flags
  std::string options_bit_depth;  // the options block's depth as a number
  int chunk_blocks = 0;           // blocks a chunk holds; 0: the plug-in's choice
};

// Returns false for an unknown bits or level word or a malformed tag. The option checks in
// AddSaveOptions already reject unknown words, so in this program a false result means a bad tag,
// and main words its message accordingly. After false the request may be partly filled.
bool ToRequest(const SaveCommand& c, host::SaveRequest* request) {
  if (c.bits == "keep") request->options.bit_depth = 0;
  else if (c.bits == "8") request->options.bit_depth = 8;
  else if (c.bits == "16") request->options.bit_depth = 16;
  else if (c.bits == "24") request->options.bit_depth = 24;
  else if (c.bits == "32f") request->options.bit_depth = -32;
  else return false;
  // The bits are combined with OR, so the options are independent of each other: high with md5
  // gives 0x800 | 0x8000000 = 0x8000800. The normal level adds no bit.
  int32_t flags = 0;
  if (c.level == "low") flags |= 0x200;
  else if (c.level == "high") flags |= 0x800;
  else if (c.level == "very-high") flags |= 0x1800;  // as wavpack -hh
  else if (c.level != "normal") return false;
  if (c.extra) flags |= 0x2000000;
  if (c.float_cruncher) flags |= 0x4000000;
  if (c.joint_stereo) flags |= 0x10010;
  if (c.md5) flags |= 0x8000000;
  // The raw bits can add to the named options but cannot clear one of them.
  request->options.flags = flags | c.options_flags;
  if (!c.options_bit_depth.empty()) {
    // Placed after the --bits mapping so that it overrides it, and it can pass depths that --bits
    // does not offer. Base 0 makes stol honour prefixes: "0x18" reads as 24, and "010" is octal
    // and reads as 8.
    request->options.bit_depth = static_cast<int32_t>(std::stol(c.options_bit_depth, nullptr, 0));
  }
  // "last" needs no branch because the request starts with kLastBuffer.
  if (c.ending == "empty") request->ending = host::SaveRequest::Ending::kEmptyLastCall;
  else if (c.ending == "none") request->ending = host::SaveRequest::Ending::kNoLastCall;
  for (const std::string& tag : c.tags) {
    // Splits at the first '=', so "Title=a=b" sets Title to "a=b". "Title=" is accepted with an
    // empty value, while "=x" and a text without '=' are refused.
    const size_t eq = tag.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    request->tags.emplace_back(tag.substr(0, eq), tag.substr(eq + 1));
  }
  request->abort_after = c.abort_after;
  request->frames_per_call = c.frames_per_call;
  return true;
}

// CLI11 keeps references to the fields and writes them during parsing, so c must outlive the
// parse. capture_default_str takes the shown defaults from the current field values, which keeps
// the help text in step with SaveCommand.
void AddSaveOptions(CLI::App* cmd, SaveCommand& c) {
  cmd->add_option("--bits", c.bits, "target: keep, 8, 16, 24 or 32f")
      ->check(CLI::IsMember({"keep", "8", "16", "24", "32f"}))
      ->capture_default_str();
  cmd->add_option("--level", c.level, "compression: low, normal, high or very-high")
      ->check(CLI::IsMember({"low", "normal", "high", "very-high"}))
      ->capture_default_str();
  cmd->add_flag("--extra", c.extra, "extra compression");
  cmd->add_flag("--float-cruncher", c.float_cruncher, "float cruncher");
  cmd->add_flag("--joint-stereo", c.joint_stereo, "joint stereo override");
  cmd->add_flag("--md5", c.md5, "store an MD5 checksum");
  cmd->add_option("--tag", c.tags, "NAME=VALUE, set with WaveLab's attribute names");
  cmd->add_option("--abort-after", c.abort_after, "cancel the save after FRAMES frames");
  cmd->add_option("--frames", c.frames_per_call, "frames per ProcessEncoding call")
      ->capture_default_str()
      ->check(CLI::Range(1u, 1u << 20));
  cmd->add_option("--ending", c.ending,
                  "how the audio ends: last (the last buffer's call is marked as the "
                  "last one), empty (a marked last call of 0 frames follows), none (no "
                  "call is marked)")
      ->check(CLI::IsMember({"last", "empty", "none"}))
      ->capture_default_str();
  cmd->add_option("--options-flags", c.options_flags,
                  "raw bits added to the options block's flags, e.g. 0x80");
  cmd->add_option("--options-bit-depth", c.options_bit_depth,
                  "the options block's bit depth as a number, overriding --bits")
      ->check(CLI::Number);
  cmd->add_option("--chunk-blocks", c.chunk_blocks,
                  "blocks a chunk holds when the save is encoded in chunks on two "
                  "processors or more; 0 for the plug-in's choice")
      ->check(CLI::Range(0, 1 << 16));
}

// Turns a save's result into the exit code: 0 written, 1 failed, 3 cancelled as asked. A cancel is
// recognised by --abort-after together with an empty error text; with an error text the save
// counts as failed even if a cancel was requested.
int FinishSave(const host::SaveResult& r, const SaveCommand& c, bool show) {
  if (show) std::fprintf(stderr, "\n");
  std::printf("options: %s\n", r.option_title.c_str());
  if (!r.ok) {
    if (c.abort_after >= 0 && r.error.empty()) {
      std::printf("save cancelled after %lld frames\n", static_cast<long long>(c.abort_after));
      return 3;
    }
    std::fprintf(stderr, "torvane-host: %s\n", r.error.c_str());
    return 1;
  }
  std::printf("written: %lld bytes\n", static_cast<long long>(r.bytes_written));
  return 0;
}

// Saves straight from libsndfile without opening anything through the plug-in, so the format
// record is built here by hand. ReleaseFormatBlocks is therefore called explicitly, where the
// other commands rely on OpenedFile.
int RunEncode(const TFIO_PluginProperties& plugin, const std::string& in_path,
              const std::string& out_path, const SaveCommand& c,
              const host::SaveRequest& request) {
  SF_INFO info = {};
  SNDFILE* in = sf_open(host::AnsiFromUtf8(in_path).c_str(), SFM_READ, &info);
  if (in == nullptr) {
    std::fprintf(stderr, "torvane-host: cannot read '%s': %s\n", in_path.c_str(),
                 sf_strerror(nullptr));
    return 1;
  }
  AudioFormat format = {};
  format.nChannels = info.channels;
  format.sampleRate = info.samplerate;
  format.frames = format.frames2 = info.frames;
  format.bitsPerSample = HostBitsFor(info.format);
  // info.frames is a 64-bit count and comes first, so the whole product is computed in 64 bits.
  // 1000 stereo frames of 16 bits give 1000 * 2 * 2 = 4000 bytes.
  format.dataBytes =
      info.frames * info.channels * host::HostBytesPerSample(format.bitsPerSample);
  // The audio is read one host buffer at a time, as the save asks for it.
  // Plain little-endian PCM is read raw and converted here, to the same
  // floats as libsndfile's float read, at a fraction of its cost.
  const int raw_bits = RawPcmBits(in, info);
  std::vector<uint8_t> raw;
  std::vector<float> buffer;
  // The first-frame argument is ignored: the data comes from libsndfile's current read position,
  // so the frames must be requested in order and without gaps. The returned pointer refers to
  // buffer, which the next call overwrites, as FrameSource allows.
  const host::FrameSource source = [&](uint64_t, uint32_t count) -> const float* {
    const size_t samples = size_t{count} * info.channels;
    buffer.resize(samples);
    if (raw_bits == 0) {
      // Fewer frames than asked count as a failure, here and in the raw branch, and the null
      // pointer ends the save as aborted instead of saving stale samples.
      return sf_readf_float(in, buffer.data(), count) == count ? buffer.data() : nullptr;
    }
    // For 4096 stereo frames of 24 bits this is 8192 * 3 = 24576 bytes.
    raw.resize(samples * (raw_bits / 8));
    const auto size = static_cast<sf_count_t>(raw.size());
    if (sf_read_raw(in, raw.data(), size) != size) return nullptr;
    host::HostBytesToFloats(raw.data(), samples, raw_bits, buffer.data());
    return buffer.data();
  };
  const bool show = host::StderrIsTerminal();
  const host::SaveResult r = host::SaveFrames(
      plugin, out_path, format, source, static_cast<uint64_t>(info.frames), request,
      [show](double fraction) {
        if (show) ShowProgress(fraction);
      });
  // Must come after SaveFrames, because the source reads from this handle throughout the save.
  sf_close(in);
  host::ReleaseFormatBlocks(format);
  return FinishSave(r, c, show);
}

// Decodes the whole input into memory, then saves it with the format record from the open, so
// attributes read from IN are still attached when OUT is written. Memory use grows with the file's
// length, unlike in RunEncode.
int RunTranscode(const TFIO_PluginProperties& plugin, const std::string& in_path,
                 const std::string& out_path, const SaveCommand& c,
                 const host::SaveRequest& request) {
  OpenedFile file(plugin, in_path);
  if (!file.ok()) return 1;
  AudioFormat& format = file.format();
  std::string error;
  std::vector<uint8_t> bytes;
  if (!host::DecodeFile(
          plugin, in_path, format, 4096,
          [&bytes](const uint8_t* data, size_t size) {
            bytes.insert(bytes.end(), data, data + size);
            return true;
          },
          nullptr, &error)) {
    std::fprintf(stderr, "torvane-host: %s\n", error.c_str());
    return 1;
  }
  const std::vector<float> samples = host::HostBytesToFloats(bytes, format.bitsPerSample);
  // Counts the frames actually decoded instead of relying on format.frames. The division drops an
  // incomplete last frame, and the test avoids dividing by zero channels.
  const uint64_t frames = format.nChannels ? samples.size() / format.nChannels : 0;
  const bool show = host::StderrIsTerminal();
  const host::SaveResult r = host::SaveFile(plugin, out_path, format, samples.data(), frames,
                                            request, [show](double fraction) {
                                              if (show) ShowProgress(fraction);
                                            });
  return FinishSave(r, c, show);
}

}  // namespace

// Parses the arguments, loads the module, runs one subcommand and then checks the memory balance.
// Its own exit code 2 means that the module did not load, the plug-in did not register or a tag
// was malformed.
int main(int argc, char** argv) {
  CLI::App app{"torvane-host: drives the Torvane WavPack plug-in as WaveLab 5 does"};
  // Unix paths begin with "/": they are never options here.
  app.allow_windows_style_options(false);
  std::string module_path = host::DefaultModulePath();
  app.add_option("--module", module_path, "plug-in module to load")
      ->capture_default_str();
  // Exactly one subcommand is accepted, which is why several of them can share the variables file,
  // out_file and save below.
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

  CLI::App* tags_cmd = app.add_subcommand(
      "tags", "open FILE as WaveLab does and show its attributes (EditAttributes edit)");
  tags_cmd->add_option("FILE", file, "WavPack file (.wv or .exe)")->required();

  int32_t frames_per_call = 4096;
  CLI::App* decode_cmd =
      app.add_subcommand("decode", "open FILE as WaveLab does and decode it to a WAV (OUT.raw: the host's bytes alone)");
  decode_cmd->add_option("FILE", file, "WavPack file (.wv or .exe)")->required();
  decode_cmd->add_option("OUT", out_file, "WAV file to write")->required();
  bool no_condition_variables = false;
  decode_cmd->add_flag("--no-condition-variables", no_condition_variables,
                       "decode as on Windows XP, whose kernel32 has no condition variables "
                       "(the Windows plug-in then runs no worker threads)");
  decode_cmd->add_option("--frames", frames_per_call, "frames per ProcessDecoding call")
      ->capture_default_str()
      ->check(CLI::Range(1, 1 << 20));

  SaveCommand save;
  CLI::App* encode_cmd = app.add_subcommand(
      "encode", "save the WAV IN as OUT (.wv, or .exe to self-extract) as WaveLab does");
  encode_cmd->add_option("IN", file, "source audio (any WAV libsndfile reads)")->required();
  encode_cmd->add_option("OUT", out_file, "WavPack file to write")->required();
  AddSaveOptions(encode_cmd, save);

  CLI::App* transcode_cmd = app.add_subcommand(
      "transcode", "open IN with the plug-in and save it as OUT, as Open then Save As");
  transcode_cmd->add_option("IN", file, "WavPack file (.wv or .exe)")->required();
  transcode_cmd->add_option("OUT", out_file, "WavPack file to write")->required();
  AddSaveOptions(transcode_cmd, save);

  // args holds pointers into the strings of utf8, so utf8 must stay alive and unchanged until
  // parsing is done. CLI11_PARSE returns from main on a bad argument or --help, before any module
  // is loaded.
  std::vector<std::string> utf8 = host::Utf8Arguments(argc, argv);
  std::vector<char*> args;
  for (std::string& arg : utf8) args.push_back(&arg[0]);
  CLI11_PARSE(app, static_cast<int>(args.size()), args.data());

  std::string error;
  auto module = host::PluginModule::Load(module_path, &error);
  if (!module) {
    std::fprintf(stderr, "torvane-host: %s\n", error.c_str());
    return 2;
  }
  // Handled before RegisterQuietly so that the module sees just the calls asked for, with no
  // ordinary registration ahead of them. It returns directly, without the memory check at the end,
  // and with several repeats the last result counts.
  if (*register_cmd) {
    int result = 0;
    for (int i = 0; i < reg.repeat; ++i) result = RunRegister(*module, reg);
    return result;
  }
  TFIO_PluginProperties plugin = {};
  if (!RegisterQuietly(*module, &plugin)) return 2;
  // A lambda lets each command return early and still reach the memory check. By the time it
  // returns, the OpenedFile objects inside the commands have been destroyed and their blocks
  // released.
  const auto run = [&]() -> int {
    if (*info_cmd) return RunInfo(plugin, file);
    if (*tags_cmd) return RunTags(plugin, file);
    if (*decode_cmd) {
      // Set before RunDecode so that it already holds when the decoding session begins.
      host::HideConditionVariables(no_condition_variables);
      return RunDecode(plugin, file, out_file, frames_per_call);
    }
    if (*encode_cmd || *transcode_cmd) {
      host::SaveRequest request;
      if (!ToRequest(save, &request)) {
        std::fprintf(stderr, "torvane-host: bad --tag (NAME=VALUE)\n");
        return 2;
      }
      // Set before either kind of save starts; the default 0 leaves the choice to the plug-in.
      host::SetSaveChunkBlocks(save.chunk_blocks);
      return *encode_cmd ? RunEncode(plugin, file, out_file, save, request)
                         : RunTranscode(plugin, file, out_file, save, request);
    }
    // Gives the lambda a value on its last path. One subcommand is required and register has
    // already returned, so one of the tests above matches.
    return 2;
  };
  const int result = run();
  // Every block lent to the plug-in has come back by now.
  const host::MemoryStats memory = host::HostMemoryStats();
  // An unbalanced count replaces the command's own result with 1, even after a successful save or
  // a cancel that would have returned 3.
  if (memory.live_blocks != 0 || memory.bad_releases != 0) {
    std::fprintf(stderr, "torvane-host: %llu blocks leaked, %llu bad releases\n",
                 static_cast<unsigned long long>(memory.live_blocks),
                 static_cast<unsigned long long>(memory.bad_releases));
    return 1;
  }
  return result;
}
