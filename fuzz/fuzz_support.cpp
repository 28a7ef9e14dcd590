/*
 * Registers the plug-in and keeps a process-wide scratch directory, both made on first use and
 * held in function-local statics for the rest of the run. Log text goes through one file in that
 * directory: RestartLog points the plug-in's log there, LogText reads it back and LogNotes filters
 * what was read. Require is the common exit for a broken expectation, and the setup, file and
 * memory helpers report through it. ResealBlocks edits the input in place before it is written
 * out, and Input consumes it from the front.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/log_file.h"
#include "plugin/module.h"

namespace fuzz {

const TFIO_PluginProperties& Plugin() {
  static const TFIO_PluginProperties plugin = [] {
    const std::string log = host::ExecutableDirectory() + "Torvane.log";
    char target[16] = {};
    // readlink adds no terminator, so the zeroed buffer and the size less one supply it. A longer
    // target is cut to 15 characters and cannot equal "/dev/null", so it is replaced.
    if (readlink(log.c_str(), target, sizeof(target) - 1) < 0 ||
        std::strcmp(target, "/dev/null") != 0) {
      std::remove(log.c_str());
      // Another fuzzing process beside this one may make the link first.
      Require(symlink("/dev/null", log.c_str()) == 0 || errno == EEXIST,
              "cannot link the log to /dev/null");
    }
    HostInfo info = host::MakeHostInfo();
    TFIO_PluginProperties properties = {};
    Require(FIO_InitPlugin(0, &info, &properties) == 1, "the plug-in did not register");
    TFIO_PluginProperties none = {};
    FIO_InitPlugin(1, &info, &none);
    return properties;
  }();
  return plugin;
}

const std::string& ScratchDirectory() {
  static const std::string directory = [] {
    char name[] = "/tmp/torvane-fuzz-XXXXXX";
    Require(mkdtemp(name) != nullptr, "cannot make a scratch directory");
    return std::string(name) + "/";
  }();
  return directory;
}

namespace {
std::string LogPath() { return ScratchDirectory() + "Torvane.log"; }
}  // namespace

void RestartLog() { CreateLog(LogPath().c_str(), "fuzz"); }

std::string LogText() {
  // Buffered lines must reach the file first, since it is read through a separate handle.
  LogFlush();
  std::string text;
  FILE* file = std::fopen(LogPath().c_str(), "rb");
  if (file == nullptr) return text;
  char part[4096];
  for (size_t n; (n = std::fread(part, 1, sizeof(part), file)) > 0;) text.append(part, n);
  std::fclose(file);
  return text;
}

std::string LogNotes(const std::string& log) {
  std::string notes;
  for (size_t at = 0; at < log.size();) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    if (line.find("** ") != std::string::npos) notes += "\n  " + line;
    // For a last line without a newline this steps past the size, which ends the loop.
    at = end + 1;
  }
  return notes.empty() ? " none" : notes;
}

int ReportedBadBlocks() {
  int count = 0;
  for (const host::RecordedBox& box : host::RecordedBoxes()) {
    int n = 0;
    char rest[64] = {};
    // Both fields must match: "Warning: 3 bad blocks detected in source file!" gives n = 3 and
    // rest = "file!". A later matching box overwrites the count.
    if (std::sscanf(box.text.c_str(), "Warning: %d bad blocks detected in source %63[^\n]",
                    &n, rest) == 2 &&
        std::strcmp(rest, "file!") == 0) {
      count = n;
    }
  }
  return count;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  Require(file != nullptr, "cannot write a scratch file");
  Require(size == 0 || std::fwrite(data, 1, size, file) == size, "short scratch write");
  std::fclose(file);
}

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz: invariant broken: %s\n", what);
  std::abort();
}

void RequireHostMemoryBalanced(const host::MemoryStats& before) {
  const host::MemoryStats after = host::HostMemoryStats();
  Require(after.live_blocks == before.live_blocks, "a block lent by the host leaked");
  Require(after.bad_releases == before.bad_releases,
          "a block released twice, or one the host never lent");
}

namespace {
uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
         uint32_t{p[3]} << 24;
}
}  // namespace

void ResealBlocks(uint8_t* data, size_t size) {
  if (size < 32) return;
  const uint8_t* first = static_cast<const uint8_t*>(memmem(data, size, "wvpk", 4));
  if (first == nullptr) return;
  for (size_t at = static_cast<size_t>(first - data);
       at + 32 <= size && std::memcmp(data + at, "wvpk", 4) == 0;) {
    // The size field leaves out the block's first 8 bytes. The 64-bit sum cannot wrap, and end is
    // at least 8 past at, so the walk always moves on.
    const uint64_t end = at + uint64_t{Le32(data + at + 4)} + 8;
    if (end > size) return;
    // Sub-blocks: id, size in words (three bytes with ID_LARGE), data.
    for (size_t dp = at + 32; dp + 2 <= end;) {
      const uint8_t id = data[dp];
      size_t length = size_t{data[dp + 1]} * 2, head = 2;
      if (id & 0x80) {
        if (dp + 4 > end) break;
        // The three size bytes count words, hence shifts of 1, 9 and 17: bytes 01 02 00 give 2 +
        // 1024 = 1026 data bytes.
        length += size_t{data[dp + 2]} << 9 | size_t{data[dp + 3]} << 17;
        head = 4;
      }
      if ((id & 0x3f) == 0x2f && dp + head + length <= end && (length == 2 || length == 4)) {
        uint32_t sum = 0xffffffffu;
        // Sums the little-endian 16-bit words from the block header up to this sub-block's id, so
        // storing the result does not change its own input. Header and sub-block lengths are even,
        // which keeps dp on a word boundary.
        for (size_t i = at; i + 1 < dp; i += 2) sum = sum * 3 + data[i] + (data[i + 1] << 8);
        // A two-byte checksum folds the high half in: 0x12345678 leaves 0x444c in the low half,
        // stored as 4c 44.
        if (length == 2) sum ^= sum >> 16;
        for (size_t i = 0; i < length; ++i) data[dp + head + i] = static_cast<uint8_t>(sum >> (8 * i));
      }
      dp += head + length;
    }
    at = static_cast<size_t>(end);
  }
}

uint8_t Input::U8() {
  if (size_ == 0) return 0;
  --size_;
  return *data_++;
}

uint16_t Input::U16() {
  // Read in its own statement because the operands of | have no fixed order; bytes 34 12 must give
  // 0x1234.
  const uint16_t low = U8();
  return static_cast<uint16_t>(low | U8() << 8);
}

uint32_t Input::U32() {
  const uint32_t low = U16();
  return low | uint32_t{U16()} << 16;
}

std::string Input::Text(size_t n) {
  if (n > size_) n = size_;
  std::string text(reinterpret_cast<const char*>(data_), n);
  data_ += n;
  size_ -= n;
  return text;
}

}  // namespace fuzz
