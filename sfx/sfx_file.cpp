/*
 * Wraps stdio streams in owners that close them, and creates output files that are removed again
 * unless they are committed. A new file is opened exclusively and written through get(); then
 * Commit keeps it, or Discard, which the destructor also runs, deletes it. Both act only while the
 * stream is still held, so an emptied File marks the matter as settled. The reading and sizing
 * helpers build on Seek and Tell, which have one version per system.
 */
#include "sfx_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace sfx {

File::File(File&& other) noexcept
    : stream_(std::exchange(other.stream_, nullptr)) {}

File& File::operator=(File&& other) noexcept {
  // Without this test, assigning a File to itself would close the stream and keep the dead
  // pointer.
  if (this != &other) {
    if (stream_) std::fclose(stream_);
    stream_ = std::exchange(other.stream_, nullptr);
  }
  return *this;
}

File::~File() {
  if (stream_) std::fclose(stream_);
}

bool File::Close() {
  if (!stream_) return false;
  // ferror catches a write that failed earlier, which a successful flush of the remaining buffer
  // would not show.
  const bool written = std::fflush(stream_) == 0 && !std::ferror(stream_);
  // Runs even when the flush failed; the pointer is cleared first, so the destructor cannot close
  // the stream again.
  const bool closed = std::fclose(std::exchange(stream_, nullptr)) == 0;
  return written && closed;
}

File CreateNewFile(const std::string& path);  // per system, below

NewFile::NewFile(std::string path)
    : path_(std::move(path)), file_(CreateNewFile(path_)) {}

bool NewFile::Commit() {
  if (!file_) return false;
  if (file_.Close()) return true;
  // RemoveFile may change errno, so the cause of the failed close is saved for the caller.
  const int error = errno;
  RemoveFile(path_);
  errno = error;
  return false;
}

void NewFile::Discard() {
  if (!file_) return;
  // Closes the stream before the removal, because Windows does not delete a file that stdio still
  // holds open.
  file_ = File();
  RemoveFile(path_);
}

File OpenForReading(const std::string& path) {
  return File(std::fopen(path.c_str(), "rb"));
}

bool RemoveFile(const std::string& path) {
  return std::remove(path.c_str()) == 0;
}

bool ReadAt(std::FILE* stream, int64_t offset, void* data, size_t size) {
  return Seek(stream, offset, SEEK_SET) &&
         std::fread(data, 1, size, stream) == size;
}

int64_t SizeOf(std::FILE* stream) {
  return Seek(stream, 0, SEEK_END) ? Tell(stream) : -1;
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of(kPathSeparator == '/' ? "/" : "/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string StemOf(const std::string& path) {
  const std::string name = path.substr(DirectoryOf(path).size());
  const size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// --- Per-system parts ------------------------------------------------------

#ifdef _WIN32

const char kPathSeparator = '\\';

File CreateNewFile(const std::string& path) {
  const int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                       _S_IREAD | _S_IWRITE);
  if (fd < 0) return File();
  std::FILE* stream = _fdopen(fd, "wb");
  if (!stream) _close(fd);
  return File(stream);
}

bool Seek(std::FILE* stream, int64_t offset, int whence) {
  return _fseeki64(stream, offset, whence) == 0;
}

int64_t Tell(std::FILE* stream) { return _ftelli64(stream); }

#else

const char kPathSeparator = '/';

File CreateNewFile(const std::string& path) {
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return File();
  std::FILE* stream = fdopen(fd, "wb");
  if (!stream) close(fd);
  return File(stream);
}

bool Seek(std::FILE* stream, int64_t offset, int whence) {
  return fseeko(stream, static_cast<off_t>(offset), whence) == 0;
}

int64_t Tell(std::FILE* stream) { return ftello(stream); }

#endif

}  // namespace sfx
