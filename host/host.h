// The stand-in for WaveLab: loads a plug-in module as the host does, lends
// it tracked memory, and makes the host's calls. Used by torvane-host and by
// the tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plugin/host_records.h"

namespace host {

// --- Memory lent to the plug-in -------------------------------------------
// HostAllocate and HostRelease are what HostInfo's allocate and release point
// to. Every block is tracked; releasing a block that is not live is counted
// as a bad release instead of being passed to free().

void* HostAllocate(uint32_t size, int32_t one);
void HostRelease(void* block);

struct MemoryStats {
  uint64_t allocations = 0;     // successful HostAllocate calls
  uint64_t failed = 0;          // HostAllocate calls made to fail
  uint64_t releases = 0;        // HostRelease calls on live blocks
  uint64_t bad_releases = 0;    // HostRelease calls on anything else
  uint64_t live_blocks = 0;     // allocated and not yet released
  uint64_t live_bytes = 0;
};
MemoryStats HostMemoryStats();

// Makes the nth HostAllocate call from now (1 = the next one) return null;
// 0 makes none fail.
void FailAllocationNumber(uint64_t n);

// Releases every live block, as the host does when it drops a file.
void ReleaseAllHostBlocks();

// --- The plug-in module ---------------------------------------------------

class PluginModule {
 public:
  // Loads the module at `path`; null with `*error` set when it cannot be
  // loaded or has no FIO_InitPlugin. The module stays loaded for the life
  // of the process, as in WaveLab.
  static std::unique_ptr<PluginModule> Load(const std::string& path,
                                            std::string* error);

  FIO_InitPluginFn InitPlugin() const { return init_; }

 private:
  explicit PluginModule(FIO_InitPluginFn init) : init_(init) {}
  FIO_InitPluginFn init_;
};

// Directory of the running executable, with a trailing separator.
std::string ExecutableDirectory();

// The module built beside the running executable: Torvane.dll or torvane.so.
std::string DefaultModulePath();

// A HostInfo as WaveLab fills it, named `name`, with the tracked memory
// functions and `hostFlags`.
HostInfo MakeHostInfo(const char* name = "WaveLab", int32_t hostFlags = 1);

// Registration as WaveLab does it: index 0, then index 1.
struct Registration {
  int32_t result0 = 0;  // 1 when the plug-in registered at index 0
  int32_t result1 = 0;  // 0: no more plug-ins
  TFIO_PluginProperties properties = {};
};
Registration Register(const PluginModule& module, HostInfo& hostInfo);

// --- Opening a file as WaveLab does --------------------------------------

// The extension of `path` without its dot ("" when none).
std::string ExtensionOf(const std::string& path);

// `utf8` as UTF-16, for GetFileProperties.
std::u16string Utf16FromUtf8(const std::string& utf8);

// `utf8` in the system's ANSI code page, as WaveLab passes names (UTF-8
// itself on POSIX).
std::string AnsiFromUtf8(const std::string& utf8);

// True when stderr is a terminal, for progress bars.
bool StderrIsTerminal();

// UnderstandFormat, then GetFileProperties into `format`. Returns false,
// with `*error` set, when the plug-in refuses the file.
bool OpenFile(const TFIO_PluginProperties& plugin, const std::string& path,
              AudioFormat& format, std::string* error);

// Bytes per sample of the host layout announced by bitsPerSample.
int HostBytesPerSample(int32_t bitsPerSample);

// The whole decoding session: InitDecoding, ProcessDecoding with buffers of
// `frames_per_call` frames until it returns 0, EndDecoding. Each buffer's
// bytes go to `sink`; `progress` sees each progress value. Returns false,
// with `*error` set, when a call fails.
bool DecodeFile(const TFIO_PluginProperties& plugin, const std::string& path,
                AudioFormat& format, int32_t frames_per_call,
                const std::function<bool(const uint8_t*, size_t)>& sink,
                const std::function<void(double)>& progress, std::string* error);

// Gives the blocks that GetFileProperties hung into `format` back to the
// host's allocator, as WaveLab does when it closes the file.
void ReleaseFormatBlocks(AudioFormat& format);

// --- Message boxes (POSIX: reported by the plug-in's platform layer) -------

struct RecordedBox {
  void* owner;
  std::string caption;
  std::string text;
  unsigned flags;
};
std::vector<RecordedBox> RecordedBoxes();
void ClearRecordedBoxes();

}  // namespace host
