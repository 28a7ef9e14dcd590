// What every fuzz target shares: the plug-in registered once as WaveLab
// registers it, a scratch directory, the input read as fields, and the
// checks that end a run with a crash report when an invariant breaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host.h"

namespace fuzz {

// The plug-in's callbacks, registered once per process through
// FIO_InitPlugin with the stand-in host's tracked memory. The log beside
// the executable is a link to /dev/null, so that a campaign formats every
// line without filling the disk.
const TFIO_PluginProperties& Plugin();

// A directory of this process's own, with a trailing separator.
const std::string& ScratchDirectory();

// Starts the plug-in's log afresh, as a file in the scratch directory, so
// that LogText reads what the calls from now on write to it.
void RestartLog();
// What the plug-in's log holds since the last RestartLog.
std::string LogText();

// The lines of a log's `text` that note something wrong ("** ... **"),
// each after a newline; " none" when there are none.
std::string LogNotes(const std::string& text);

// The count of the last "Warning: N bad blocks detected in source file!"
// the plug-in showed since the recorded boxes were cleared; 0 when none.
int ReportedBadBlocks();

// Writes `size` bytes to `path`, replacing it.
void WriteFile(const std::string& path, const uint8_t* data, size_t size);

// Recomputes the block checksum of every WavPack block found by walking
// `data` from its first "wvpk", so that mutated headers and flags reach the
// decoder instead of being dropped as damaged blocks.
void ResealBlocks(uint8_t* data, size_t size);

// Aborts, with `what` on stderr, when `condition` is false.
void Require(bool condition, const char* what);

// Aborts when a block lent since `before` is still live, or a release
// since then was of a block the host never lent or had taken back.
void RequireHostMemoryBalanced(const host::MemoryStats& before);

// Fields taken off the front of the input, then the rest of it. Fields
// past the end read as zero.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t U8();
  uint16_t U16();
  uint32_t U32();
  // `n` bytes (fewer at the end) as a string.
  std::string Text(size_t n);
  const uint8_t* Rest() const { return data_; }
  size_t RestSize() const { return size_; }

 private:
  const uint8_t* data_;
  size_t size_;
};

}  // namespace fuzz
