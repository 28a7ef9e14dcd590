// Files for the self-extractor: a move-only owner of a stdio stream, and the
// few operations the stub needs, with 64-bit positions on every target.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace sfx {

// Owns a stdio stream and closes it when it goes away.
class File {
 public:
  File() = default;
  explicit File(std::FILE* stream) : stream_(stream) {}
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  std::FILE* get() const { return stream_; }
  explicit operator bool() const { return stream_ != nullptr; }

  // Flushes and closes the stream; false when a write or the close failed.
  // The File is empty afterwards either way.
  bool Close();

 private:
  std::FILE* stream_ = nullptr;
};

// A file being created: it must not exist yet, and it is removed again
// unless Commit succeeds, also when an exception passes.
class NewFile {
 public:
  // Creates path for binary writing; check with operator bool (errno is
  // EEXIST when the path is taken).
  explicit NewFile(std::string path);
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile() { Discard(); }

  std::FILE* get() const { return file_.get(); }
  explicit operator bool() const { return static_cast<bool>(file_); }

  // Closes and keeps the file; false, with the file removed, when its data
  // could not all be written.
  bool Commit();

  // Closes and removes the file unless it was committed.
  void Discard();

 private:
  std::string path_;
  File file_;
};

// Opens an existing file for binary reading; empty on failure (errno set).
File OpenForReading(const std::string& path);

// Removes a file; false when it could not be removed.
bool RemoveFile(const std::string& path);

// Moves as fseek does (whence SEEK_SET, SEEK_CUR or SEEK_END) with a 64-bit
// offset; false on failure.
bool Seek(std::FILE* stream, int64_t offset, int whence);

// Returns the byte position, or -1 on failure.
int64_t Tell(std::FILE* stream);

// Returns the size in bytes and leaves the position at the end, or -1.
int64_t SizeOf(std::FILE* stream);

// Reads exactly size bytes at offset; false on a short read or a failure.
bool ReadAt(std::FILE* stream, int64_t offset, void* data, size_t size);

// Returns path up to and including its last separator ("" when it has none).
std::string DirectoryOf(const std::string& path);

// Returns the file name of path without its last extension ("a.b.exe" gives
// "a.b"; a leading dot does not start an extension).
std::string StemOf(const std::string& path);

// The separator the stub puts between a directory and a file name.
extern const char kPathSeparator;

}  // namespace sfx
