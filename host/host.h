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
// as a bad release (a double or a foreign one) and reported on stderr,
// instead of being passed to free().

void* HostAllocate(uint32_t size, int32_t one);
void HostRelease(void* block);

struct MemoryStats {
  uint64_t allocations = 0;     // successful HostAllocate calls
  uint64_t failed = 0;          // HostAllocate calls made to fail
  uint64_t releases = 0;        // HostRelease calls on live blocks
  uint64_t bad_releases = 0;    // HostRelease calls on anything else:
  uint64_t double_releases = 0;  //   on blocks released already
  uint64_t foreign_releases = 0; //   on pointers the host never lent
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

// The twelve callback slots the plug-in fills, in record order.
std::vector<const void*> CallbackSlots(const TFIO_PluginProperties& properties);

// The module built beside the running executable, loaded and registered
// once per process as WaveLab does; what the tests drive.
const TFIO_PluginProperties& RegisteredPlugin();

// --- Opening a file as WaveLab does --------------------------------------

// The extension of `path` without its dot ("" when none).
std::string ExtensionOf(const std::string& path);

// `utf8` as UTF-16, for GetFileProperties.
std::u16string Utf16FromUtf8(const std::string& utf8);

// `utf8` in the system's ANSI code page, as WaveLab passes names (UTF-8
// itself on POSIX).
std::string AnsiFromUtf8(const std::string& utf8);

// The program's arguments in UTF-8 (on Windows taken from the wide command
// line, since argv is in the ANSI code page there).
std::vector<std::string> Utf8Arguments(int argc, char** argv);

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
// with `*error` set, when a call fails or writes into the guard zone that
// follows each buffer.
bool DecodeFile(const TFIO_PluginProperties& plugin, const std::string& path,
                AudioFormat& format, int32_t frames_per_call,
                const std::function<bool(const uint8_t*, size_t)>& sink,
                const std::function<void(double)>& progress, std::string* error);

// Gives the blocks that GetFileProperties hung into `format` back to the
// host's allocator, as WaveLab does when it closes the file.
void ReleaseFormatBlocks(AudioFormat& format);

// --- Saving a file as WaveLab does ----------------------------------------

// The options block the host passes with a save (AudioFormat's
// compressionParameters): libwavpack flags and a target bit depth.
struct SaveOptions {
  int32_t flags = 0;
  int32_t bit_depth = 0;  // 0 keep, 8, 16, 24, -32
};

struct SaveRequest {
  SaveOptions options;
  bool pass_options = true;  // false: the plug-in's own settings govern
  // Attributes set through EditAttributes setText before the save, with
  // WaveLab's names ("Title", "Performer", "message", ...).
  std::vector<std::pair<std::string, std::string>> tags;
  uint32_t frames_per_call = 4096;
  int64_t abort_after = -1;  // frames after which the user cancels; -1 never
  // How the audio ends: the last buffer's call marked as the last one (as
  // WaveLab does), a last call of 0 frames after the buffers, or no call
  // marked as the last one at all.
  enum class Ending { kLastBuffer, kEmptyLastCall, kNoLastCall };
  Ending ending = Ending::kLastBuffer;
  // After a failed ProcessEncoding, end the save with the frames sent as if
  // nothing had happened, rather than as aborted.
  bool end_normally_after_failure = false;
  // The nth of the plug-in's own allocations after InitEncoding (1 = the
  // first) fails; 0: none.
  uint64_t failing_allocation_after_init = 0;
};

struct SaveResult {
  bool ok = false;
  std::string option_title;  // from EditCompressionParameters getOptionTitle
  std::string error;         // the plug-in's error text, or the host's reason
  int32_t end_result = 0;    // what EndEncoding returned
  std::string end_error;     // the error text EndEncoding wrote
  int64_t bytes_written = 0; // the last position ProcessEncoding reported
};

// The whole save of `frames` interleaved float frames: setText for each tag,
// EncoderCan, EditCompressionParameters (validate, getOptionTitle),
// InitEncoding, ProcessEncoding in host-sized buffers (the last call with no
// frames-taken pointer), EndEncoding. `format` describes the samples and may
// carry an attribute block from an earlier open.
SaveResult SaveFile(const TFIO_PluginProperties& plugin, const std::string& path,
                    AudioFormat& format, const float* samples, uint64_t frames,
                    const SaveRequest& request,
                    const std::function<void(double)>& progress);

// Where a save's frames come from: `count` interleaved frames from frame
// `first` on, valid until the next call; nullptr when they cannot be had.
using FrameSource = std::function<const float*(uint64_t first, uint32_t count)>;

// SaveFile with the frames taken from `source` one host buffer at a time,
// so that a long file never needs to be held whole. A source that fails
// ends the save as aborted.
SaveResult SaveFrames(const TFIO_PluginProperties& plugin, const std::string& path,
                      AudioFormat& format, const FrameSource& source, uint64_t frames,
                      const SaveRequest& request,
                      const std::function<void(double)>& progress);

// The host's samples as floats of full scale 1.0, as WaveLab holds them:
// `count` samples of `bitsPerSample` (8: unsigned; 16, 24: little-endian
// signed; otherwise float) into `out`. An integer v of b bits becomes
// v / 2^(b - 1) exactly, the floats libsndfile's normalized read gives.
void HostBytesToFloats(const uint8_t* bytes, size_t count, int32_t bitsPerSample,
                       float* out);
std::vector<float> HostBytesToFloats(const std::vector<uint8_t>& bytes,
                                     int32_t bitsPerSample);

// --- File writes (the plug-in's platform layer asks before each) ----------

// Counts the plug-in's file writes from now on and makes the nth of them
// (1 = the next) fail; 0 makes none fail.
void FailWriteNumber(uint64_t n);
// Writes the plug-in attempted since the last FailWriteNumber.
uint64_t WritesAttempted();

// --- File reads (asked the same way) ----------------------------------------

// Counts the plug-in's file reads from now on and lets the nth of them
// (1 = the next) return at most `bytes` bytes: 0 makes it fail, fewer than
// asked makes it short. n = 0 limits none.
void LimitReadNumber(uint64_t n, uint32_t bytes);

// Makes the plug-in see no condition variables, as on Windows XP, where it
// decodes without worker threads (only the Windows build asks).
void HideConditionVariables(bool hide);
// Makes a save that the plug-in encodes in chunks (on two processors or
// more) use chunks of `blocks` blocks; 0 leaves the plug-in's own choice.
void SetSaveChunkBlocks(int blocks);
// Reads the plug-in attempted since the last LimitReadNumber.
uint64_t ReadsAttempted();

// --- The plug-in's own memory (its platform layer asks before each block) --

// Counts the allocations the plug-in makes for itself from now on and makes
// the nth of them (1 = the next) fail; 0 makes none fail.
void FailPluginAllocationNumber(uint64_t n);
// Allocations the plug-in attempted since the last FailPluginAllocationNumber.
uint64_t PluginAllocationsAttempted();

// --- Message boxes (reported by the plug-in's platform layer) ------------

// A box the plug-in showed, or tried to: `shown` once the box was seen (a
// real box under Windows at its WM_INITDIALOG, an answered box at once);
// `returned` once the call returned, with MessageBoxA's result and
// GetLastError() (an answered box: the answer and 0).
struct RecordedBox {
  void* owner = nullptr;
  std::string caption;
  std::string text;
  unsigned flags = 0;
  bool shown = false;
  bool returned = false;
  int result = 0;
  unsigned long error = 0;
};
std::vector<RecordedBox> RecordedBoxes();
void ClearRecordedBoxes();

// The button (IDOK is 1) every box the plug-in reports from now on is closed
// with, without a window: the default, 1, makes the tests independent of
// window creation. 0 makes the Windows plug-in show real boxes, for the
// tests of the box itself (its hook, its place); the POSIX plug-in shows
// none and answers IDOK.
void AnswerMessageBoxes(int answer);

}  // namespace host
