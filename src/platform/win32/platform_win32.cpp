// Win32 backend of the platform layer: the real calls.
#include "platform/platform.h"

#include "diag/box_centering.h"
#include "plugin/module.h"
#include "util/locked_string.h"

#include <windows.h>
#include <shellapi.h>
#include <wincrypt.h>
#include <process.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace platform {

const char kPathSeparator = '\\';

// A null module asks for the host's .exe, not this DLL. A path that does not fit makes n equal the
// buffer size, so 259 characters are kept of the 260; a failed call gives an empty string.
std::string HostExecutablePath() {
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof(path));
  if (n == 0) return std::string();
  return std::string(path, n < sizeof(path) ? n : sizeof(path) - 1);
}

namespace {
CRITICAL_SECTION* Section(unsigned char* storage) {
  return reinterpret_cast<CRITICAL_SECTION*>(storage);
}
}  // namespace

// The RecursiveLock constructor builds the section in raw bytes with placement new, so the build
// stops if the type outgrows them.
static_assert(sizeof(CRITICAL_SECTION) <= 64, "lock storage too small");
// ShowMessageBox hands its flags to MessageBoxA untranslated, so the layer's own constants must
// have the same values as the system's.
static_assert(kMbIconError == MB_ICONERROR && kMbIconWarning == MB_ICONWARNING &&
                  kMbSetForeground == MB_SETFOREGROUND && kMbTopmost == MB_TOPMOST,
              "message box flags");

RecursiveLock::RecursiveLock() {
  new (storage_) CRITICAL_SECTION;
  InitializeCriticalSection(Section(storage_));
}

RecursiveLock::~RecursiveLock() { DeleteCriticalSection(Section(storage_)); }
// The owning thread may enter again without blocking, but each Lock needs its own Unlock on that
// same thread before another thread gets in.
void RecursiveLock::Lock() { EnterCriticalSection(Section(storage_)); }
void RecursiveLock::Unlock() { LeaveCriticalSection(Section(storage_)); }

// A Thread points to this heap record. StartThread creates it, the new thread reads it, and
// JoinThread frees it, so each started thread has to be joined exactly once.
struct ThreadRecord {
  HANDLE thread;
  void (*task)(void*);
  void* argument;
};

namespace {
// Reads only `task` and `argument`, which are set before the thread starts. `thread` is stored by
// the starter afterwards and may still be unset while this runs.
unsigned __stdcall RunTask(void* record) {
  auto* r = static_cast<ThreadRecord*>(record);
  r->task(r->argument);
  return 0;
}

HANDLE& SemaphoreHandle(unsigned char* storage) {
  return *reinterpret_cast<HANDLE*>(storage);
}
}  // namespace

Thread StartThread(void (*task)(void*), void* argument) {
  // A simulated failure and a real one take the same path: the nothrow form yields null instead of
  // throwing, and the caller gets a null Thread.
  auto* record = AllocationFails() ? nullptr : new (std::nothrow) ThreadRecord;
  if (record == nullptr) return nullptr;
  record->task = task;
  record->argument = argument;
  // _beginthreadex, not CreateThread: the task uses the C runtime.
  const uintptr_t handle = _beginthreadex(nullptr, 0, RunTask, record, 0, nullptr);
  // _beginthreadex reports failure as 0. No thread exists to use the record then, so it is freed
  // here.
  if (handle == 0) {
    delete record;
    return nullptr;
  }
  record->thread = reinterpret_cast<HANDLE>(handle);
  return record;
}

// The wait comes first because the task may use the record until it returns. The pointer is dead
// afterwards, and a task that joined its own thread would wait forever.
void JoinThread(Thread thread) {
  WaitForSingleObject(thread->thread, INFINITE);
  CloseHandle(thread->thread);
  delete thread;
}

// The count starts at zero, so a Wait blocks until the first Post. `ok_` records whether there is
// a handle for the destructor to close.
Semaphore::Semaphore() {
  SemaphoreHandle(storage_) = CreateSemaphoreA(nullptr, 0, 0x7FFFFFFF, nullptr);
  ok_ = SemaphoreHandle(storage_) != nullptr;
}

Semaphore::~Semaphore() {
  if (ok_) CloseHandle(SemaphoreHandle(storage_));
}

// Posts add up: two of them before anyone waits let two Waits through without blocking.
void Semaphore::Post() { ReleaseSemaphore(SemaphoreHandle(storage_), 1, nullptr); }
void Semaphore::Wait() { WaitForSingleObject(SemaphoreHandle(storage_), INFINITE); }

namespace {
HANDLE Native(FileHandle file) { return static_cast<HANDLE>(file); }
// CreateFileA signals failure with INVALID_HANDLE_VALUE, while this layer uses null. All three
// open functions go through here, so callers need only a null test.
FileHandle Handle(HANDLE h) { return h == INVALID_HANDLE_VALUE ? nullptr : h; }
}  // namespace

// Others may read the file meanwhile but not write it; the open fails if somebody already holds it
// for writing.
FileHandle OpenFileForReading(const char* path) {
  return Handle(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

// An existing file is emptied at once. The share mode of 0 keeps everyone else out until the
// handle closes, and read access lets the caller read back what it wrote.
FileHandle OpenFileForWriting(const char* path) {
  return Handle(CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

// Fails when the name is already taken. The system does the check and the creation in one step, so
// no other process can slip in between.
FileHandle CreateNewFile(const char* path) {
  return Handle(CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            CREATE_NEW, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

namespace {
using Fault = int (*)();

// The host process's function `name`, when it has one.
Fault HostFault(const char* name) {
  return reinterpret_cast<Fault>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(nullptr), name)));
}

// The test host's choice of failing writes, when the host process has one.
Fault HostWriteFault() {
  // Looked up on the first call only; a null result is kept as well, so an ordinary host pays for
  // one search.
  static const Fault fault = HostFault("torvane_fail_write");
  return fault;
}

// The test host's choice of failing allocations, when the host process has one.
Fault HostAllocationFault() {
  static const Fault fault = HostFault("torvane_fail_allocation");
  return fault;
}
}  // namespace

int HostChunkBlocks() {
  static const Fault chosen = HostFault("torvane_save_chunk_blocks");
  const int blocks = chosen != nullptr ? chosen() : 0;
  return blocks > 0 ? blocks : 0;
}


void CloseFile(FileHandle file) {
  if (file != nullptr) CloseHandle(Native(file));
}

namespace {
using ReadLimit = uint32_t (*)(uint32_t size);

// The test host's choice of failing or short reads, when the host process
// has one: how many of `size` bytes a read may return.
ReadLimit HostReadLimit() {
  static const ReadLimit limit = reinterpret_cast<ReadLimit>(
      reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA(nullptr), "torvane_read_limit")));
  return limit;
}
}  // namespace

// A result of 0 stands for the end of the file and for a failure alike. With a limit function, a
// request for 4096 bytes that is allowed 100 reads 100; an allowance above the request changes
// nothing.
uint32_t ReadFromFile(FileHandle file, void* data, uint32_t size) {
  if (ReadLimit limit = HostReadLimit()) {
    const uint32_t allowed = limit(size);
    if (allowed < size) size = allowed;
    if (size == 0) return 0;
  }
  DWORD done = 0;
  if (!ReadFile(Native(file), data, size, &done, nullptr)) return 0;
  return done;
}

uint32_t WriteToFile(FileHandle file, const void* data, uint32_t size) {
  // Returns before the fault function is asked, so empty writes do not count as attempts in a
  // test.
  if (size == 0) return 0;
  if (Fault fault = HostWriteFault()) {
    if (fault() != 0) {
      // Sets the error a full disk would leave, so that LastErrorText has a matching message for
      // the simulated failure.
      SetLastError(ERROR_DISK_FULL);
      return 0;
    }
  }
  DWORD done = 0;
  if (!WriteFile(Native(file), data, size, &done, nullptr)) return done;
  return done;
}

bool SeekFile(FileHandle file, uint64_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(Native(file), to, nullptr, FILE_BEGIN) != 0;
}

bool FilePointer(FileHandle file, uint64_t* offset) {
  LARGE_INTEGER zero = {}, at = {};
  // A move of zero bytes from the current position changes nothing but reports where the pointer
  // stands.
  if (!SetFilePointerEx(Native(file), zero, &at, FILE_CURRENT)) return false;
  *offset = static_cast<uint64_t>(at.QuadPart);
  return true;
}

bool FileSize(FileHandle file, uint64_t* size) {
  LARGE_INTEGER bytes = {};
  if (!GetFileSizeEx(Native(file), &bytes)) return false;
  *size = static_cast<uint64_t>(bytes.QuadPart);
  return true;
}

// True for files only. For a folder this returns false while PathExists returns true.
bool FileExists(const char* path) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(path, &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool PathExists(const char* path) {
  return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

bool DeleteFileAt(const char* path) { return DeleteFileA(path) != 0; }

bool FlushFile(FileHandle file) { return FlushFileBuffers(Native(file)) != 0; }

// Windows has no call that starts writing a range back without waiting for
// it; FlushFileBuffers at the end waits for all of it.
void StartWriteBack(FileHandle, uint64_t, uint64_t) {}

// Swaps `from` in with ReplaceFileA when `to` exists, and otherwise moves it. `fallback` is
// emptied first and gets the system's text only if the swap failed, so it can be filled even when
// the function returns true through the move.
bool ReplaceFileWith(const char* to, const char* from, bool, std::string* fallback) {
  fallback->clear();
  if (GetFileAttributesA(to) != INVALID_FILE_ATTRIBUTES) {
    // The replaced file waits under a backup name until its replacement is
    // in place, so that no failure leaves nothing at `to`.
    const std::string backup = std::string(from) + ".old";
    // The flag lets the swap go on when attributes or access rights of the old file cannot be
    // merged into the new one.
    if (ReplaceFileA(to, from, backup.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                     nullptr)) {
      DeleteFileA(backup.c_str());
      // What MOVEFILE_WRITE_THROUGH does for a move: the file in place
      // reaches the disk before the save reports success.
      HANDLE placed = CreateFileA(to, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (placed != INVALID_HANDLE_VALUE) {
        FlushFileBuffers(placed);
        CloseHandle(placed);
      }
      return true;
    }
    // Saved before LastErrorText, whose own system calls may change the thread's last error.
    const DWORD code = GetLastError();
    *fallback = LastErrorText();
    // The old file was moved to the backup name and the new one not moved
    // in: the old one goes back first.
    if (code == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 &&
        !MoveFileExA(backup.c_str(), to, MOVEFILE_WRITE_THROUGH)) {
      return false;
    }
  }
  // Reached when `to` did not exist, when the swap failed with the old file still in place, or
  // after the old file was moved back. Without MOVEFILE_COPY_ALLOWED the move works only within
  // one volume.
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// Two open handles refer to the same file when both volume and index match, whatever paths they
// were opened by. The index joins two halves: high 1 and low 2 give 0x100000002. Compare while
// both files are open, since the index of a deleted file can be reused.
bool IdentifyFile(FileHandle file, FileId* id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(Native(file), &info)) return false;
  id->volume = info.dwVolumeSerialNumber;
  id->index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

// Each failure on the way returns `path` unchanged, so the caller gets a path to work with in any
// case.
std::string FollowLinks(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return path;
  }
  // Vista and later; Windows XP has no symbolic links to files.
  using FinalPathFn = DWORD(WINAPI*)(HANDLE, LPSTR, DWORD, DWORD);
  static const auto final_path = reinterpret_cast<FinalPathFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetFinalPathNameByHandleA")));
  if (final_path == nullptr) return path;
  // Access 0 is enough to ask for the name, and full sharing avoids clashes with other users of
  // the file. FILE_FLAG_BACKUP_SEMANTICS lets the path be a folder.
  HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return path;
  char resolved[MAX_PATH + 8] = {};
  // Flags 0: FILE_NAME_NORMALIZED, VOLUME_NAME_DOS.
  const DWORD length = final_path(file, resolved, sizeof(resolved), 0);
  CloseHandle(file);
  // When the buffer is too small the call returns the size it needs, so a length at or above the
  // buffer size means there is no usable name.
  if (length == 0 || length >= sizeof(resolved)) return path;
  std::string target = resolved;
  // "\\?\C:\..." or "\\?\UNC\server\share\...".
  if (target.compare(0, 8, "\\\\?\\UNC\\") == 0) return "\\\\" + target.substr(8);
  // Tested second because a UNC result begins with these four characters too.
  // "\\?\UNC\server\share\a.wv" has become "\\server\share\a.wv" above; "\\?\C:\a.wv" becomes
  // "C:\a.wv" here.
  if (target.compare(0, 4, "\\\\?\\") == 0) return target.substr(4);
  return target;
}

// Call it right after the failed call, before anything else can overwrite the thread's error code.
std::string LastErrorText() {
  const DWORD code = GetLastError();
  char text[512] = {};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, text, sizeof(text), nullptr);
  // System messages end in a full stop and a line break; "Access is denied.\r\n" becomes "Access
  // is denied", ready to be put inside another sentence.
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' ||
                   text[n - 1] == '.')) {
    --n;
  }
  if (n == 0) return "system error " + std::to_string(code);
  return std::string(text, n);
}

bool AllocationFails() {
  const Fault fault = HostAllocationFault();
  return fault != nullptr && fault() != 0;
}

// malloc may return null for zero bytes, which a caller could not tell from a failure, so at least
// one byte is requested. The block has to go back through free.
void* AllocateBlock(size_t size) {
  if (AllocationFails()) return nullptr;
  return std::malloc(size ? size : 1);
}

namespace {
struct Md5State {
  HCRYPTPROV provider;
  HCRYPTHASH hash;
};
Md5State& State(unsigned char* storage) { return *reinterpret_cast<Md5State*>(storage); }
}  // namespace

static_assert(sizeof(Md5State) <= 32, "digest storage too small");

// Zero marks a handle as absent; Init and the destructor rely on that to know what there is to
// release.
Md5::Md5() { State(state_) = Md5State{0, 0}; }

Md5::~Md5() {
  Md5State& s = State(state_);
  // The hash belongs to the provider, so it goes first.
  if (s.hash) CryptDestroyHash(s.hash);
  if (s.provider) CryptReleaseContext(s.provider, 0);
}

// Starts a new digest: call Init, then Update as often as needed, then Final. A repeated Init
// drops the old hash and the failure mark but keeps the provider, which is costlier to acquire.
bool Md5::Init() {
  failed_ = false;
  Md5State& s = State(state_);
  if (s.hash) CryptDestroyHash(s.hash);
  s.hash = 0;
  if (!s.provider &&
      !CryptAcquireContextA(&s.provider, nullptr, nullptr, PROV_RSA_FULL,
                            CRYPT_VERIFYCONTEXT)) {
    s.provider = 0;
    return false;
  }
  return CryptCreateHash(s.provider, CALG_MD5, 0, 0, &s.hash) != 0;
}

void Md5::Update(const void* data, size_t size) {
  Md5State& s = State(state_);
  const auto* bytes = static_cast<const BYTE*>(data);
  while (s.hash && size > 0) {
    // CryptHashData takes a 32-bit length, so larger input goes in pieces of at most 1 GiB: 2.5
    // GiB is hashed as 1, 1 and 0.5.
    const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    // Update returns nothing, so the failure is remembered and makes Final return false.
    if (!CryptHashData(s.hash, bytes, chunk, 0)) failed_ = true;
    bytes += chunk;
    size -= chunk;
  }
}

// Reading the value closes the hash: more data needs another Init first. Without a hash, as after
// a failed Init, the result is false.
bool Md5::Final(uint8_t digest[16]) {
  Md5State& s = State(state_);
  DWORD length = 16;
  return !failed_ && s.hash && CryptGetHashParam(s.hash, HP_HASHVAL, digest, &length, 0) &&
         length == 16;
}

// Searches the plug-in's own module, whose handle DllMain stores, not the host's .exe. `*data`
// points into the loaded module: do not free it or use it after unloading. An empty resource
// counts as missing, and the outputs are set only on success.
bool ModuleResource(const char* type, int id, const void** data, size_t* size) {
  HMODULE module = static_cast<HMODULE>(ModuleInstance());
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), type);
  if (found == nullptr) return false;
  const DWORD bytes = SizeofResource(module, found);
  HGLOBAL loaded = LoadResource(module, found);
  const void* locked = loaded ? LockResource(loaded) : nullptr;
  if (bytes == 0 || locked == nullptr) return false;
  *data = locked;
  *size = bytes;
  return true;
}

// The high bit means the key is down at this moment; the mask drops the low bit, which tells of
// earlier presses.
bool LeftControlHeld() { return (GetAsyncKeyState(VK_LCONTROL) & 0x8000) != 0; }

bool QueryOsVersion(OsVersion* version) {
  OSVERSIONINFOA info = {};
  info.dwOSVersionInfoSize = sizeof(info);  // the basic record, 148 bytes
  // From Windows 8.1 on, this call reports the version the host's manifest declares support for,
  // which can be lower than the real one.
  if (!GetVersionExA(&info)) return false;
  version->platform_id = info.dwPlatformId;
  version->major = info.dwMajorVersion;
  version->minor = info.dwMinorVersion;
  version->build = info.dwBuildNumber;
  // Copies the whole 128-byte field, terminator included, so `service_pack` must have that much
  // room.
  std::memcpy(version->service_pack, info.szCSDVersion, sizeof(info.szCSDVersion));
  return true;
}

bool WideVersionQueryWorks() {
  OSVERSIONINFOW info = {};
  // The text field makes the difference from the ANSI record: 20 bytes of numbers plus 128
  // two-byte units, against 20 plus 128.
  info.dwOSVersionInfoSize = sizeof(info);  // 276 bytes
  return GetVersionExW(&info) != 0;
}

uint64_t TotalPhysicalMemory() {
  MEMORYSTATUSEX status = {};
  status.dwLength = sizeof(status);
  return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

ProcessorNameLookup ProcessorName(char* name) {
  // Cleared first, so that `name` is an empty string on both failure returns.
  name[0] = '\0';
  HKEY key = nullptr;
  // Read access only: opening it for writing fails without administrator rights.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                    0, KEY_READ, &key) != ERROR_SUCCESS) {
    return ProcessorNameLookup::kKeyMissing;
  }
  char value[260] = {};
  // One byte is held back: registry text may lack its terminator, and the last zero of the cleared
  // buffer then ends it.
  DWORD type = 0, size = sizeof(value) - 1;
  const bool found = RegQueryValueExA(key, "ProcessorNameString", nullptr, &type,
                                      reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS &&
                     type == REG_SZ;
  RegCloseKey(key);
  if (!found) return ProcessorNameLookup::kNoName;
  // `name` must hold 33 bytes: at most 32 characters and the terminator.
  std::snprintf(name, 33, "%.32s", value);
  return ProcessorNameLookup::kFound;
}

// The two outputs can disagree: on a machine with 8 processors, a process confined to the first
// two gets a count of 8 and a mask of 0x3.
void ProcessorCounts(int32_t* count, uint64_t* active_mask) {
  SYSTEM_INFO info = {};
  GetSystemInfo(&info);
  *count = static_cast<int32_t>(info.dwNumberOfProcessors);
  // The processors this process may run on, as on POSIX; the system's
  // where the process's cannot be read.
  DWORD_PTR process = 0, system = 0;
  *active_mask = GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0
                     ? static_cast<uint64_t>(process)
                     : static_cast<uint64_t>(info.dwActiveProcessorMask);
}

std::string SystemLanguageName() {
  char name[256] = {};
  GetLocaleInfoA(LOCALE_SYSTEM_DEFAULT, LOCALE_SLANGUAGE, name, sizeof(name));
  return name;
}

unsigned AnsiCodePage() { return GetACP(); }

namespace {

using BoxRecorder = void (*)(void* owner, const char* caption, const char* text,
                             unsigned flags);
using BoxResultRecorder = void (*)(const char* caption, const char* text, int result,
                                   unsigned long error);

// The host's recorders of message boxes, when the host process has them.
BoxRecorder HostBoxRecorder() {
  static const BoxRecorder recorder = reinterpret_cast<BoxRecorder>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA(nullptr), "torvane_record_message_box")));
  return recorder;
}
BoxResultRecorder HostBoxResultRecorder() {
  static const BoxResultRecorder recorder =
      reinterpret_cast<BoxResultRecorder>(reinterpret_cast<void*>(GetProcAddress(
          GetModuleHandleA(nullptr), "torvane_record_message_box_result")));
  return recorder;
}

// The host's answer to every box, when the host process has the function:
// nonzero means no window is made for a box.
using BoxAnswer = int (*)(void);
int HostBoxAnswer() {
  static const BoxAnswer answer = reinterpret_cast<BoxAnswer>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA(nullptr), "torvane_answer_message_box")));
  return answer != nullptr ? answer() : 0;
}

// Hands a box the host answers to its recorders, as shown and closed with
// `answer`, and writes it to stderr as the POSIX backend does; makes no
// window.
int RecordAnsweredBox(HWND owner, const char* text, const char* caption, unsigned flags,
                      int answer) {
  if (text == nullptr) text = "";
  if (caption == nullptr) caption = "";
  std::fprintf(stderr, "%s\n%s\n", caption, text);
  std::fflush(stderr);
  if (BoxRecorder recorder = HostBoxRecorder()) recorder(owner, caption, text, flags);
  if (BoxResultRecorder recorder = HostBoxResultRecorder()) {
    recorder(caption, text, answer, 0);
  }
  return answer;
}

// The box being shown; valid while one box is up.
HWND g_box_owner = nullptr;
LockedString g_box_caption;
const char* g_box_text = nullptr;
unsigned g_box_flags = 0;
bool g_box_centred = false;
bool g_box_recorded = false;
HHOOK g_box_hook = nullptr;

// The atom of the system's dialog class "#32770", which message boxes use.
constexpr ATOM kDialogClassAtom = 32770;

ScreenRect ToScreenRect(const RECT& r) {
  return ScreenRect{r.left, r.top, r.right, r.bottom};
}

// Finds the plug-in's own box (the calling thread's dialog of its caption),
// and nothing else, once the box has handled its initialisation: by then its
// caption is set and the system has sized and placed it (Wine does both
// inside WM_INITDIALOG), and it is not visible yet. Moves it over its owner
// when asked to, and hands it to the host's recorder once.
LRESULT CALLBACK BoxHook(int code, WPARAM wparam, LPARAM lparam) {
  const auto* call = reinterpret_cast<const CWPRETSTRUCT*>(lparam);
  if (code >= 0 && call != nullptr && call->message == WM_INITDIALOG) {
    HWND box = call->hwnd;
    char caption[200] = {};
    GetWindowTextA(box, caption, sizeof(caption));
    if (GetClassLongA(box, GCW_ATOM) == kDialogClassAtom &&
        std::strcmp(caption, g_box_caption.Text()) == 0) {
      // The system may give the box another owner than the one asked for
      // (the root of the owner's chain, or none): such a box stays put.
      if (g_box_centred && reinterpret_cast<HWND>(GetWindowLongPtrA(
                               box, GWLP_HWNDPARENT)) == g_box_owner) {
        RECT box_rect, owner_rect;
        GetWindowRect(box, &box_rect);
        GetWindowRect(g_box_owner, &owner_rect);
        MONITORINFO monitor = {};
        monitor.cbSize = sizeof(monitor);
        GetMonitorInfoA(MonitorFromWindow(box, MONITOR_DEFAULTTONEAREST), &monitor);
        const ScreenPoint at =
            CenterBoxOnOwner(ToScreenRect(owner_rect), ToScreenRect(box_rect),
                             ToScreenRect(monitor.rcWork));
        MoveWindow(box, at.x, at.y, box_rect.right - box_rect.left,
                   box_rect.bottom - box_rect.top, FALSE);
      }
      BoxRecorder recorder = HostBoxRecorder();
      if (recorder != nullptr && !g_box_recorded) {
        g_box_recorded = true;
        recorder(g_box_owner, caption, g_box_text, g_box_flags);
      }
    }
  }
  return CallNextHookEx(g_box_hook, code, wparam, lparam);
}

// Shows the box with the hook of the calling thread watching for it, and
// hands MessageBoxA's result and error to the host's recorder.
int ShowWatchedBox(HWND owner, const char* text, const char* caption, unsigned flags,
                   bool centred) {
  g_box_owner = owner;
  g_box_caption.Assign(caption);
  g_box_text = text;
  g_box_flags = flags;
  g_box_centred = centred;
  g_box_recorded = false;
  g_box_hook = SetWindowsHookExA(WH_CALLWNDPROCRET, BoxHook, nullptr, GetCurrentThreadId());
  SetLastError(0);
  const int result = MessageBoxA(owner, text, caption, flags);
  const DWORD error = GetLastError();
  if (g_box_hook != nullptr) {
    UnhookWindowsHookEx(g_box_hook);
    g_box_hook = nullptr;
  }
  g_box_text = nullptr;
  if (BoxResultRecorder recorder = HostBoxResultRecorder()) {
    recorder(caption, text, result, error);
  }
  return result;
}

}  // namespace

int ShowMessageBox(void* owner, const char* text, const char* caption,
                   unsigned flags) {
  if (const int answer = HostBoxAnswer()) {
    return RecordAnsweredBox(static_cast<HWND>(owner), text, caption, flags, answer);
  }
  if (HostBoxRecorder() == nullptr) {
    return MessageBoxA(static_cast<HWND>(owner), text, caption, flags);
  }
  return ShowWatchedBox(static_cast<HWND>(owner), text, caption, flags, false);
}

int ShowMessageBoxOverOwner(void* owner, const char* text, const char* caption,
                            unsigned flags) {
  if (const int answer = HostBoxAnswer()) {
    return RecordAnsweredBox(static_cast<HWND>(owner), text, caption, flags, answer);
  }
  return ShowWatchedBox(static_cast<HWND>(owner), text, caption, flags, true);
}

void* ForegroundWindow() { return GetForegroundWindow(); }

void OpenWebAddress(void* owner, const char* address) {
  using AddressOpener = void (*)(void*, const char*);
  static const AddressOpener opener = reinterpret_cast<AddressOpener>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA(nullptr), "torvane_open_address")));
  // A host that exports the function receives the address instead of the shell, so no browser
  // opens.
  if (opener != nullptr) {
    opener(owner, address);
    return;
  }
  ShellExecuteA(static_cast<HWND>(owner), "open", address, nullptr, nullptr, SW_SHOWNORMAL);
}

bool UseCodePageForTesting(TestCodePage) { return false; }

// True for double-byte code pages such as 932, where a character may take 2 bytes, and false for
// 1252, where each takes 1. A failed query also gives false.
bool AnsiCodePageIsMultiByte() {
  CPINFO info = {};
  return GetCPInfo(CP_ACP, &info) && info.MaxCharSize >= 2;
}

// Returns the bytes written, or 0 on failure. With a `size` of 0 it writes nothing and returns the
// bytes needed. The output is terminated only if `count` covers a terminating zero. The cast holds
// because wchar_t is 16 bits wide on Windows.
int WideToAnsi(const char16_t* units, int count, char* out, int size) {
  return WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<const wchar_t*>(units),
                             count, out, size, nullptr, nullptr);
}

// The counterpart of WideToAnsi, with the same rules: a `capacity` of 0 asks for the units needed,
// and no terminator is added.
int AnsiToWide(const char* text, int size, char16_t* out, int capacity) {
  return MultiByteToWideChar(CP_ACP, 0, text, size,
                             reinterpret_cast<wchar_t*>(out), capacity);
}

// std::exit runs the atexit handlers and the destructors of static objects before the process
// ends.
void ExitProcessNormally(int code) { std::exit(code); }

LocalTime CurrentLocalTime() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return LocalTime{now.wYear, now.wMonth,  now.wDay,
                   now.wHour, now.wMinute, now.wSecond};
}

}  // namespace platform
