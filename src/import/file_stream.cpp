/*
 * Gives libwavpack file access through a table of callbacks and takes the blocks it produces for
 * writing. The opening functions put a platform handle into a FileStream, which the callbacks then
 * receive back as their opaque id. Reads, writes and absolute seeks keep the stream's own position
 * in step with the file, and relative seeks are computed from it. Positions handed to and taken
 * from the library count from base_offset, while the stored position counts from the start of the
 * file.
 */
#include "import/file_stream.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/log_file.h"

namespace {

// On a null handle the stream stays untouched, so a failed open never replaces a handle it already
// holds.
bool Open(FileStream& stream, const char* path, platform::FileHandle handle) {
  if (handle == nullptr) {
    LogLine("** failed **");
    return false;
  }
  stream.handle = handle;
  std::snprintf(stream.path, sizeof(stream.path), "%s", path);
  return true;
}

}  // namespace

bool OpenStream(FileStream& stream, const char* path, bool for_writing) {
  LogLine("Opening '%s' for %s:", path, for_writing ? "writing" : "reading");
  return Open(stream, path,
              for_writing ? platform::OpenFileForWriting(path)
                          : platform::OpenFileForReading(path));
}

// Creates the file at actual_path but records path in the stream, so later log lines show path.
// The reason is filled only on failure, and before Open logs, so that logging cannot replace the
// system's last error.
bool OpenNewStreamAs(FileStream& stream, const char* path, const char* actual_path,
                     std::string* reason) {
  LogLine("Opening '%s' for %s:", path, "writing");
  const platform::FileHandle handle = platform::CreateNewFile(actual_path);
  if (handle == nullptr) *reason = platform::LastErrorText();
  return Open(stream, path, handle);
}

// Clearing the handle makes a second call harmless.
void CloseStream(FileStream& stream) {
  if (stream.handle == nullptr) return;
  LogLine("closing '%s'.", stream.path);
  platform::CloseFile(stream.handle);
  stream.handle = nullptr;
}

bool OpenWithCorrection(FileStream& main, const char* path,
                        FileStream& correction) {
  if (!OpenStream(main, path, false)) return false;

  // "<path up to its last dot>.wvc" in 260 bytes. A path without a dot is
  // cut to 255 characters first; a longer stem has no correction file.
  char name[260];
  const char* dot = std::strrchr(path, '.');
  size_t stem = dot ? static_cast<size_t>(dot - path) : std::strlen(path);
  // The 5 bytes are ".wvc" and the terminating zero: a stem of 255 just fits, 255 + 4 + 1 = 260.
  if (stem > sizeof(name) - 5) {
    if (dot != nullptr) {
      LogLine("** name too long for a .wvc correction file - none looked for **");
      return true;
    }
    stem = sizeof(name) - 5;
  }
  std::snprintf(name, sizeof(name), "%.*s.wvc", static_cast<int>(stem), path);
  if (!platform::FileExists(name)) return true;

  LogLine("found .wvc correction file - opening:");
  if (!OpenStream(correction, name, false)) {
    LogLine("** couldn't open .wvc correction file **");
    // Callers drop the session on false without closing its streams, so main must not stay open
    // here.
    CloseStream(main);
    return false;
  }
  return true;
}

namespace {

FileStream& Stream(void* id) { return *static_cast<FileStream*>(id); }

int32_t ReadBytes(void* id, void* data, int32_t count) {
  FileStream& stream = Stream(id);
  // A negative count would turn into a huge unsigned size in the cast below.
  if (count <= 0) return 0;
  const uint32_t got =
      platform::ReadFromFile(stream.handle, data, static_cast<uint32_t>(count));
  stream.position += got;
  return static_cast<int32_t>(got);
}

int64_t GetPos(void* id) {
  FileStream& stream = Stream(id);
  uint64_t at = 0;
  platform::FilePointer(stream.handle, &at);
  return static_cast<int64_t>(at - stream.base_offset);
}

int SetPosAbs(void* id, int64_t pos) {
  FileStream& stream = Stream(id);
  if (pos < 0) return -1;
  const uint64_t offset = stream.base_offset + static_cast<uint64_t>(pos);
  if (!platform::SeekFile(stream.handle, offset)) return -1;
  // Set only after the seek succeeded, so a failed one leaves the position as it was.
  stream.position = offset;
  return 0;
}

int64_t GetLength(void* id) {
  uint64_t size = 0;
  if (!platform::FileSize(Stream(id).handle, &size)) return 0;
  return static_cast<int64_t>(size);
}

int SetPosRel(void* id, int64_t delta, int mode) {
  FileStream& stream = Stream(id);
  switch (mode) {
    case SEEK_SET:
      return SetPosAbs(id, delta);
    case SEEK_CUR:
      // With base_offset 100 and position 150, a delta of -1 asks for 49, which SetPosAbs turns
      // into file offset 149.
      return SetPosAbs(id, static_cast<int64_t>(stream.position - stream.base_offset) + delta);
    case SEEK_END:
      return SetPosAbs(id, GetLength(id) + delta);
    default:
      return 1;
  }
}

// Writes nothing back: it steps back one byte, so the next read fetches it from the file again. At
// the stream's start the target is negative and the result is -1.
int PushBackByte(void* id, int c) {
  return SetPosRel(id, -1, SEEK_CUR) == 0 ? c : -1;
}

int CanSeek(void*) { return 1; }

}  // namespace

// The null last entry is the close callback: WavpackCloseFile leaves the handles open, which lets
// the decoder rewind and reopen the same streams. CloseStream ends them.
WavpackStreamReader64 StreamReader = {ReadBytes, nullptr,   GetPos,  SetPosAbs,
                                      SetPosRel, PushBackByte, GetLength, CanSeek,
                                      nullptr,   nullptr};

int WriteBlock(void* id, void* data, int32_t count) {
  FileStream& stream = Stream(id);
  if (count < 0) return 0;
  const uint32_t size = static_cast<uint32_t>(count);
  // Keeps a copy of the block written at the stream's start; the size test comes first so that
  // memcmp never reads past a short block.
  if (stream.position == stream.base_offset && stream.first_block == nullptr &&
      size >= 32 && std::memcmp(data, "wvpk", 4) == 0) {
    stream.first_block = static_cast<uint8_t*>(platform::AllocateBlock(size));
    if (stream.first_block == nullptr) {
      LogLine("** out of memory allocating 1st block **");
      stream.write_failed = true;
      return 0;
    }
    std::memcpy(stream.first_block, data, size);
    stream.first_block_size = size;
  }
  const uint32_t written = platform::WriteToFile(stream.handle, data, size);
  stream.position += written;
  if (written != size) stream.write_failed = true;
  constexpr uint64_t kWriteBackBytes = 1 << 20;
  // Starts write-back in stretches of at least 1 MiB. From zero, two blocks of 600,000 bytes reach
  // 1,200,000, past 1,048,576, so the second starts it for all 1,200,000.
  if (stream.position >= stream.written_back + kWriteBackBytes) {
    platform::StartWriteBack(stream.handle, stream.written_back,
                             stream.position - stream.written_back);
    stream.written_back = stream.position;
  }
  return written == size ? 1 : 0;
}
