// The plug-in's one view of the operating system. Everything here has a
// Win32 backend (win32/) and a POSIX backend (posix/); no other source file
// includes <windows.h> or POSIX headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Separator between directory and file name in the paths the system hands out.
extern const char kPathSeparator;

// Full path of the host process's executable, at most 259 characters
// (longer paths are cut); empty when the system cannot tell.
std::string HostExecutablePath();

// A recursive lock: the thread that holds it may take it again, and must
// release it as often as it took it. Neither copyable nor movable.
class RecursiveLock {
 public:
  RecursiveLock();
  ~RecursiveLock();
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;

  void Lock();
  void Unlock();

 private:
  alignas(8) unsigned char storage_[64];
};

// Holds a RecursiveLock for the lifetime of the guard.
class LockGuard {
 public:
  explicit LockGuard(RecursiveLock& lock) : lock_(lock) { lock_.Lock(); }
  ~LockGuard() { lock_.Unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  RecursiveLock& lock_;
};

// --- Threads ---------------------------------------------------------------
// A thread running one task; null when none runs.
struct ThreadRecord;
using Thread = ThreadRecord*;

// Runs `task(argument)` on a new thread. Null, with the task not run, when
// no thread can start (or the test host fails the allocation).
Thread StartThread(void (*task)(void*), void* argument);
// Waits until the thread's task has returned, then releases the thread.
void JoinThread(Thread thread);

// A counting semaphore starting at 0 (a Win32 semaphore, a POSIX sem_t):
// Post adds one, Wait waits until it can take one. Neither copyable nor
// movable; `ok()` is false when the system could not make one.
class Semaphore {
 public:
  Semaphore();
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  bool ok() const { return ok_; }
  void Post();
  void Wait();

 private:
  alignas(8) unsigned char storage_[32];
  bool ok_ = false;
};

// --- Files -----------------------------------------------------------------
// A file handle is an opaque pointer, null when no file is open.
using FileHandle = void*;

// Opens an existing file for reading, shared with other readers, hinting
// sequential access. Null on failure.
FileHandle OpenFileForReading(const char* path);
// Opens a file with read and write access and no sharing, hinting
// sequential access: created when missing, emptied when it exists. Null on
// failure.
FileHandle OpenFileForWriting(const char* path);
// Like OpenFileForWriting, but fails when anything exists at `path`.
FileHandle CreateNewFile(const char* path);
void CloseFile(FileHandle file);
// Reads up to `size` bytes; returns the count read, 0 at the end or on error.
uint32_t ReadFromFile(FileHandle file, void* data, uint32_t size);
// Writes `size` bytes and returns the count written; fewer on error.
uint32_t WriteToFile(FileHandle file, const void* data, uint32_t size);
// Moves the file pointer to `offset` from the start.
bool SeekFile(FileHandle file, uint64_t offset);
bool FilePointer(FileHandle file, uint64_t* offset);
bool FileSize(FileHandle file, uint64_t* size);
// True when `path` names an existing file: not a directory, and on POSIX a
// regular file (no FIFO, device or socket).
bool FileExists(const char* path);
// True when anything exists at `path`.
bool PathExists(const char* path);
bool DeleteFileAt(const char* path);
// Hands everything written to `file` to the disk (FlushFileBuffers, fsync);
// false when the system reports that it could not.
bool FlushFile(FileHandle file);
// Starts writing the `size` bytes written at `offset` to the disk and
// returns without waiting (Linux: sync_file_range), so that a later
// FlushFile has less left to wait for. Nothing where the system has no such
// call (Windows); a failure is not reported: FlushFile still decides.
void StartWriteBack(FileHandle file, uint64_t offset, uint64_t size);
// Moves the closed file `from` to `to`, replacing a file there, and makes the
// move itself durable (MOVEFILE_WRITE_THROUGH, or a flush of the file put
// in place; fsync of the directory on POSIX, where a directory that cannot
// be synced is no failure). On Windows a file replaced keeps what Windows
// keeps with it through ReplaceFile: attributes, ACL, alternate data
// streams, creation time, short name. Where the volume cannot do that, the
// file is moved in place as it is and `*fallback` receives the reason;
// otherwise it is left empty. On POSIX `from` first takes the permission
// bits of the file it replaces, and `executable` adds an execute bit beside
// every read bit. On failure the file at `to` is the old one.
bool ReplaceFileWith(const char* to, const char* from, bool executable, std::string* fallback);

// A file's identity: the same through every name of one file (another
// spelling of its path, a link to it), different for any other file that
// exists at the same time. POSIX: device and inode; Windows: the volume's
// serial number and the file index.
struct FileId {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileId& other) const {
    return volume == other.volume && index == other.index;
  }
  bool operator!=(const FileId& other) const { return !(*this == other); }
};
// The identity of the open `file`; false when the system cannot tell.
bool IdentifyFile(FileHandle file, FileId* id);
// The path a save to `path` replaces: when `path` is a symbolic link (on
// Windows any reparse point the system resolves, where it offers
// GetFinalPathNameByHandle), the path of the file it finally points to;
// otherwise, and whenever that cannot be found, `path` itself.
std::string FollowLinks(const char* path);

// The system's reason for the last failed call of this thread, as one line
// without a final full stop, e.g. "Permission denied". Ask right after the
// call: logging may change it.
std::string LastErrorText();

// The test host may make chosen writes fail: when the host process defines
//   int torvane_fail_write(void);
// WriteToFile asks it before each write and, when it returns nonzero, writes
// nothing and fails as on a full disk. WaveLab defines no such function.

// --- Memory of the plug-in's own -------------------------------------------
// A block of `size` bytes (at least one) from the C heap, to be released
// with std::free; null when memory is short. The test host may make chosen
// blocks fail as it does writes: when the host process defines
//   int torvane_fail_allocation(void);
// AllocateBlock asks it first and returns null when it answers nonzero.
void* AllocateBlock(size_t size);
// Asks the same question for an allocation made otherwise (new, a string's
// buffer): true when it must fail. Never true in a real host.
bool AllocationFails();

// --- MD5 (RFC 1321) --------------------------------------------------------
// A maintained implementation: the CryptoAPI on Windows, libcrypto on POSIX.
class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;
  // Starts a new digest; false when the system offers none.
  bool Init();
  void Update(const void* data, size_t size);
  // Ends the digest started by Init; false when it or any Update since
  // Init failed, so that no wrong checksum is ever stored.
  bool Final(uint8_t digest[16]);

 private:
  alignas(8) unsigned char state_[32];
  bool failed_ = false;  // an Update since Init failed
};

// --- Module resources ------------------------------------------------------
// The bytes of the module's resource of `type` and `id`; false when there is
// none or it is empty. The bytes stay valid while the module is loaded.
bool ModuleResource(const char* type, int id, const void** data, size_t* size);

// --- System facts ----------------------------------------------------------

struct OsVersion {
  uint32_t platform_id = 0;  // Windows: dwPlatformId (0 Win32s, 1 9x, 2 NT)
  uint32_t major = 0, minor = 0;
  uint32_t build = 0;        // dwBuildNumber as the system gives it
  char service_pack[128] = {};  // szCSDVersion
  // Set only where the Windows names do not apply (POSIX: uname's sysname).
  char system_name[33] = {};
};
// The basic version query; false when it fails.
bool QueryOsVersion(OsVersion* version);
// True when the wide-character version query succeeds.
bool WideVersionQueryWorks();
// Total physical memory in bytes; 0 when unknown.
uint64_t TotalPhysicalMemory();
enum class ProcessorNameLookup { kFound, kNoName, kKeyMissing };
// The processor's name, cut to 32 characters, into `name` (33 bytes).
ProcessorNameLookup ProcessorName(char* name);
// Processors the system reports, and the mask of those this process may
// run on (its affinity).
void ProcessorCounts(int32_t* count, uint64_t* active_mask);
// True when libwavpack's worker threads can run here: always on POSIX; on
// Windows from Vista on, whose kernel32 has condition variables. The test
// host may make it false, as on Windows XP: when the host process defines
//   int torvane_hide_condition_variables(void);
// and it returns nonzero.
bool WorkerThreadsAvailable();
// Blocks a chunk of a save holds when the test host chooses: when the host
// process defines
//   int torvane_save_chunk_blocks(void);
// its answer when positive; otherwise, and in a real host, 0.
int HostChunkBlocks();
// The system default language's name, and the ANSI code page.
std::string SystemLanguageName();
unsigned AnsiCodePage();

// --- Keyboard --------------------------------------------------------------
// True while the left Control key is down.
bool LeftControlHeld();

// Message box types, with the values of the Win32 MB_ constants.
enum MessageBoxFlags : unsigned {
  kMbIconError = 0x00000010,
  kMbIconWarning = 0x00000030,
  kMbSetForeground = 0x00010000,
  kMbTopmost = 0x00040000,
};

// Shows a modal box with an OK button and returns when it is closed.
// `owner` is a window handle or null. Returns the system's result (IDOK).
// When the host process defines (exports, under Windows) the C functions
//   void torvane_record_message_box(void* owner, const char* caption,
//                                   const char* text, unsigned flags);
//   void torvane_record_message_box_result(const char* caption,
//                                          const char* text, int result,
//                                          unsigned long error);
// the first gets each box as it shows (under Windows, once the box has
// handled WM_INITDIALOG) and the second MessageBoxA's result and
// GetLastError() after it returns, whether or not a box showed. When the
// host process also defines (exports)
//   int torvane_answer_message_box(void);
// and it returns nonzero, no window is made: the caption and the text go to
// stderr, the recorders get the box as shown and closed with that answer
// (error 0), and the call returns the answer. WaveLab defines none of these.
// The POSIX backend, which has no windows, always does so; its answer is
// IDOK (1) unless the host gives another.
int ShowMessageBox(void* owner, const char* text, const char* caption,
                   unsigned flags);

// Shows a box like ShowMessageBox, moved to the centre of `owner` (kept
// inside the nearest monitor's work area) while a window hook of the calling
// thread watches for it. Boxes of other captions, owners or classes are
// never moved. Without a hook the box shows where the system puts it.
int ShowMessageBoxOverOwner(void* owner, const char* text, const char* caption,
                            unsigned flags);

// The window the user works in now, or null.
void* ForegroundWindow();

// Asks the shell to "open" `address` (a web page) in the normal show state,
// with `owner` (a window handle or null) as the owner window. A failure is
// not reported. When the host process defines the C function
//   void torvane_open_address(void* owner, const char* address);
// the address goes to it instead of the shell, so that tests start no
// browser; WaveLab defines no such function. The POSIX backend has no shell
// to ask and only hands the address to that function.
void OpenWebAddress(void* owner, const char* address);

// Ends the process through the runtime's normal exit: exit handlers run
// and open streams are flushed.
[[noreturn]] void ExitProcessNormally(int code);

// --- The ANSI code page -----------------------------------------------------
// True when a character of the system's ANSI code page may take two bytes
// or more.
bool AnsiCodePageIsMultiByte();
// Converts `count` UTF-16 units into at most `size` bytes of the ANSI code
// page, characters without a mapping becoming the default character.
// Returns the bytes written, or 0 when the result does not fit.
int WideToAnsi(const char16_t* units, int count, char* out, int size);
// Converts `size` bytes of ANSI text into at most `capacity` UTF-16 units.
// Returns the units written, or 0 on failure.
int AnsiToWide(const char* text, int size, char16_t* out, int capacity);

// The POSIX backend's stand-ins for an ANSI code page: UTF-8 (the default,
// as Linux file names are) or the single-byte Latin-1. Returns false where
// the system's own code page applies (Windows).
enum class TestCodePage { kUtf8, kLatin1 };
bool UseCodePageForTesting(TestCodePage page);

struct LocalTime {
  int year;    // e.g. 2006
  int month;   // 1 to 12
  int day;     // 1 to 31
  int hour;    // 0 to 23
  int minute;  // 0 to 59
  int second;  // 0 to 59
};

// The current local wall-clock time.
LocalTime CurrentLocalTime();

}  // namespace platform
