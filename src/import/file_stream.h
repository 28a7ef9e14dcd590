// The plug-in's own file input and output under libwavpack: FileStream,
// the StreamReader table the library reads through, and WriteBlock, the
// block output function it writes through.
#pragma once

#include <wavpack/wavpack.h>

#include <cstdint>
#include <string>

#include "platform/platform.h"

struct FileStream {
  uint64_t position = 0;         // file pointer as the stream tracks it
  platform::FileHandle handle = nullptr;  // null while closed
  char path[260] = {};           // as opened, cut to 259 characters
  uint8_t* first_block = nullptr;  // copy of the block written at base_offset
  uint32_t first_block_size = 0;
  uint32_t base_offset = 0;      // where the WavPack data starts (stub size)
  bool write_failed = false;     // a write through WriteBlock fell short
  uint64_t written_back = 0;     // WriteBlock started the disk's write of
                                 // the file's bytes up to here
};

// Opens `path` for reading (shared, existing) or for writing (exclusive,
// created when missing). Logs the attempt; false leaves the stream closed.
bool OpenStream(FileStream& stream, const char* path, bool for_writing);

// Opens a new file at `actual_path` for writing, failing when anything is
// there already; logs and names the stream as `path`. On failure `*reason`
// receives the system's reason.
bool OpenNewStreamAs(FileStream& stream, const char* path, const char* actual_path,
                     std::string* reason);

// Closes the stream if it is open; harmless on a closed stream.
void CloseStream(FileStream& stream);

// Opens `path` into `main` and, when "<path without extension>.wvc" exists
// beside it, that file into `correction`. False when the main file, or an
// existing correction file, cannot be opened; `main` is closed again then.
bool OpenWithCorrection(FileStream& main, const char* path,
                        FileStream& correction);

// libwavpack's 64-bit reader over FileStream; positions count from
// base_offset and reach past 4 GiB.
extern WavpackStreamReader64 StreamReader;

// libwavpack's block output with a FileStream as `id`: writes the block at
// the file pointer, keeping a copy of the first WavPack block ("wvpk")
// written at base_offset; a tag written there is never taken for it.
// Returns 1 when every byte was written, else 0 and sets write_failed, which
// stays set. No memory for the copy writes nothing and fails likewise. Each
// further MiB written starts on its way to the disk while the save goes on.
int WriteBlock(void* id, void* data, int32_t count);
