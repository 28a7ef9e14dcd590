// POSIX backend of the platform layer: the least that behaves as the
// plug-in expects of Windows. Message boxes go to stderr.
#include "platform/platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include <cerrno>
#include <cstring>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>

// The self-extractor stub, embedded by sfx_stub.S.
extern "C" const unsigned char torvane_sfx_stub[];
// Marks the byte after the stub's last one. Both symbols are declared as arrays so that their
// names give addresses, and ModuleResource takes the difference as the size.
extern "C" const unsigned char torvane_sfx_stub_end[];

namespace platform {

const char kPathSeparator = '/';

std::string HostExecutablePath() {
  char path[260] = {};
  // readlink adds no terminating zero and cuts a longer path silently, so the string is built from
  // the returned count, at most 259.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return std::string();
  return std::string(path, static_cast<size_t>(n));
}

namespace {
// The header reserves plain bytes so that it need not include pthread.h; this views them as the
// mutex that the constructor places there.
pthread_mutex_t* Mutex(unsigned char* storage) {
  return reinterpret_cast<pthread_mutex_t*>(storage);
}
}  // namespace

// These stop the build on a system whose types outgrow the bytes reserved in platform.h; otherwise
// the constructors would write past the member.
static_assert(sizeof(pthread_mutex_t) <= 64, "lock storage too small");
static_assert(sizeof(EVP_MD_CTX*) <= 32, "digest storage too small");

RecursiveLock::RecursiveLock() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // With a default mutex, a thread that locks again while holding the lock could wait for itself
  // forever.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  new (storage_) pthread_mutex_t;
  pthread_mutex_init(Mutex(storage_), &attr);
  pthread_mutexattr_destroy(&attr);
}

RecursiveLock::~RecursiveLock() { pthread_mutex_destroy(Mutex(storage_)); }
void RecursiveLock::Lock() { pthread_mutex_lock(Mutex(storage_)); }
void RecursiveLock::Unlock() { pthread_mutex_unlock(Mutex(storage_)); }

// Lives on the heap because the new thread reads it after StartThread may have returned.
// JoinThread deletes it, so each started thread must be joined exactly once.
struct ThreadRecord {
  pthread_t thread;
  void (*task)(void*);
  void* argument;
};

namespace {
void* RunTask(void* record) {
  auto* r = static_cast<ThreadRecord*>(record);
  r->task(r->argument);
  return nullptr;
}

sem_t* Sem(unsigned char* storage) { return reinterpret_cast<sem_t*>(storage); }
}  // namespace

Thread StartThread(void (*task)(void*), void* argument) {
  auto* record = AllocationFails() ? nullptr : new (std::nothrow) ThreadRecord;
  if (record == nullptr) return nullptr;
  record->task = task;
  record->argument = argument;
  // The task may already run before pthread_create has stored the thread id. That is harmless
  // because RunTask reads only `task` and `argument`, which are set above.
  if (pthread_create(&record->thread, nullptr, RunTask, record) != 0) {
    delete record;
    return nullptr;
  }
  return record;
}

void JoinThread(Thread thread) {
  // The record may be deleted only after the join, since the thread may still be reading it until
  // then.
  pthread_join(thread->thread, nullptr);
  delete thread;
}

static_assert(sizeof(sem_t) <= 32, "semaphore storage too small");

Semaphore::Semaphore() {
  new (storage_) sem_t;
  // The first 0 keeps the semaphore inside this process, the second is its starting count. When
  // this fails, `ok_` stays false and the destructor leaves the storage alone.
  ok_ = sem_init(Sem(storage_), 0, 0) == 0;
}

Semaphore::~Semaphore() {
  if (ok_) sem_destroy(Sem(storage_));
}

void Semaphore::Post() { sem_post(Sem(storage_)); }

void Semaphore::Wait() {
  // A signal handler can interrupt the wait before anything was taken. Returning then would let
  // the caller go on without a matching Post, so it waits again; any other error ends the loop.
  while (sem_wait(Sem(storage_)) != 0 && errno == EINTR) {
  }
}

namespace {
// Handles are descriptors plus one, so that descriptor 0 is not null.
int Descriptor(FileHandle file) {
  // Undoes Handle: handle 4 is descriptor 3. A null handle gives -1, which system calls refuse
  // with EBADF.
  return static_cast<int>(reinterpret_cast<intptr_t>(file)) - 1;
}
FileHandle Handle(int fd) {
  return fd < 0 ? nullptr : reinterpret_cast<FileHandle>(intptr_t{fd} + 1);
}
}  // namespace

FileHandle OpenFileForReading(const char* path) {
  // Non-blocking, so that opening a FIFO or a device never waits; only a
  // regular file is kept, and read in blocking mode.
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat info;
  const int flags = fcntl(fd, F_GETFL);
  // Checks the opened descriptor rather than the path, so the file tested is the one that will be
  // read, even if the name changes meanwhile.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 ||
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return nullptr;
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return Handle(fd);
}

namespace {
FileHandle OpenForWriting(const char* path, int extra_flags) {
  // The process's umask may take bits away from 0644. The callers differ only in `extra_flags`:
  // O_TRUNC empties an existing file, O_EXCL refuses one.
  const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | extra_flags, 0644);
  if (fd < 0) return nullptr;
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return Handle(fd);
}

using Fault = int (*)();

// The test host's choice of failing writes, when the host process has one.
Fault HostWriteFault() {
  // The symbol is looked up once, at the first call, and the result is kept, null included. The
  // function found is still called for each write.
  static const Fault fault =
      reinterpret_cast<Fault>(dlsym(RTLD_DEFAULT, "torvane_fail_write"));
  return fault;
}

// The test host's choice of failing allocations, when the host process has one.
Fault HostAllocationFault() {
  static const Fault fault =
      reinterpret_cast<Fault>(dlsym(RTLD_DEFAULT, "torvane_fail_allocation"));
  return fault;
}
}  // namespace


FileHandle OpenFileForWriting(const char* path) {
  return OpenForWriting(path, O_TRUNC);
}

// Together with O_CREAT, O_EXCL checks and creates in one step, and it refuses a symbolic link
// even when its target is missing.
FileHandle CreateNewFile(const char* path) { return OpenForWriting(path, O_EXCL); }

void CloseFile(FileHandle file) {
  if (file != nullptr) close(Descriptor(file));
}

namespace {
using ReadLimit = uint32_t (*)(uint32_t size);

// The test host's choice of failing or short reads, when the host process
// has one: how many of `size` bytes a read may return.
ReadLimit HostReadLimit() {
  static const ReadLimit limit = reinterpret_cast<ReadLimit>(
      dlsym(RTLD_DEFAULT, "torvane_read_limit"));
  return limit;
}
}  // namespace

// Loops because read may return less than asked before the end of the file. An error after some
// bytes gives the count so far, so a short count alone does not tell the end from a failure.
uint32_t ReadFromFile(FileHandle file, void* data, uint32_t size) {
  if (ReadLimit limit = HostReadLimit()) {
    const uint32_t allowed = limit(size);
    // The limit can only shorten a read: for 4096 bytes, an answer of 100 reads 100, and 9000
    // changes nothing. An answer of 0 looks like the end or an error.
    if (allowed < size) size = allowed;
    if (size == 0) return 0;
  }
  uint32_t done = 0;
  while (done < size) {
    const ssize_t n = read(Descriptor(file), static_cast<char*>(data) + done,
                           size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<uint32_t>(n);
  }
  return done;
}

uint32_t WriteToFile(FileHandle file, const void* data, uint32_t size) {
  // An empty write returns before the host's fault function is asked, so it does not count as one
  // of the writes the host may fail.
  if (size == 0) return 0;
  if (Fault fault = HostWriteFault()) {
    if (fault() != 0) {
      // Lets LastErrorText report a full disk, as after a real failure.
      errno = ENOSPC;
      return 0;
    }
  }
  uint32_t done = 0;
  while (done < size) {
    const ssize_t n = write(Descriptor(file),
                            static_cast<const char*>(data) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<uint32_t>(n);
  }
  return done;
}

bool SeekFile(FileHandle file, uint64_t offset) {
  // off_t is signed, so a larger offset would turn negative in the cast below.
  if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
  return lseek(Descriptor(file), static_cast<off_t>(offset), SEEK_SET) >= 0;
}

bool FilePointer(FileHandle file, uint64_t* offset) {
  // Moving by 0 from the current place reports the position without changing it.
  const off_t at = lseek(Descriptor(file), 0, SEEK_CUR);
  if (at < 0) return false;
  *offset = static_cast<uint64_t>(at);
  return true;
}

bool FileSize(FileHandle file, uint64_t* size) {
  struct stat info;
  if (fstat(Descriptor(file), &info) != 0) return false;
  *size = static_cast<uint64_t>(info.st_size);
  return true;
}

bool FileExists(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

bool PathExists(const char* path) {
  struct stat info;
  // lstat looks at the link itself, so a link whose target is missing still counts as existing
  // here, while FileExists, which follows links, says false.
  return lstat(path, &info) == 0;
}

bool DeleteFileAt(const char* path) { return unlink(path) == 0; }

void StartWriteBack(FileHandle file, uint64_t offset, uint64_t size) {
#if defined(__linux__)
  // On Linux a size of 0 does not mean nothing: it covers everything from `offset` to the end of
  // the file.
  sync_file_range(Descriptor(file), static_cast<off_t>(offset), static_cast<off_t>(size),
                  SYNC_FILE_RANGE_WRITE);
#else
  (void)file, (void)offset, (void)size;
#endif
}

bool FlushFile(FileHandle file) {
  int result;
  do {
    result = fsync(Descriptor(file));
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

namespace {
// The directory part of `path`, "." when it has none.
std::string DirectoryPart(const char* path) {
  // For example, "/a/b.wv" gives "/a", "/b.wv" gives "/" and "b.wv" gives ".".
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return ".";
  if (slash == path) return "/";
  return std::string(path, static_cast<size_t>(slash - path));
}
}  // namespace

// Settles the permissions on `from`, renames it over `to`, then flushes the directory. rename
// swaps the name in one step but works only within one file system, so `from` must be on the same
// one as `to`. The contents of `from` are not flushed here; that is FlushFile's work, before the
// file is closed.
bool ReplaceFileWith(const char* to, const char* from, bool executable, std::string* fallback) {
  fallback->clear();
  struct stat info;
  if (stat(from, &info) != 0) return false;
  mode_t mode = info.st_mode & 07777;
  struct stat replaced;
  if (stat(to, &replaced) == 0 && S_ISREG(replaced.st_mode)) mode = replaced.st_mode & 07777;
  // Shifting the read bits by two places puts them on the execute bits: 0644 gives 0444 >> 2 =
  // 0111 and so 0755, while 0640 becomes 0750.
  if (executable) mode |= (mode & 0444) >> 2;
  // Done before the rename, so that the file never appears at `to` with the wrong permissions, and
  // a failure leaves the old file in place.
  if (mode != (info.st_mode & 07777) && chmod(from, mode) != 0) return false;
  if (rename(from, to) != 0) return false;
  const int directory = open(DirectoryPart(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    // Makes the new name survive a crash. The result is ignored because the move has already
    // happened.
    fsync(directory);
    close(directory);
  }
  return true;
}

bool IdentifyFile(FileHandle file, FileId* id) {
  struct stat info;
  if (fstat(Descriptor(file), &info) != 0) return false;
  id->volume = static_cast<uint64_t>(info.st_dev);
  id->index = static_cast<uint64_t>(info.st_ino);
  return true;
}

std::string FollowLinks(const char* path) {
  struct stat info;
  // lstat is needed to see the link rather than its target. A path that is no link comes back
  // exactly as given, not made absolute.
  if (lstat(path, &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  char* resolved = realpath(path, nullptr);
  // realpath fails when the link leads nowhere, for instance; the path of the link itself is then
  // used.
  if (resolved == nullptr) return path;
  std::string target = resolved;
  std::free(resolved);
  return target;
}

std::string LastErrorText() {
  char text[256] = {};
  // The GNU strerror_r returns its text, which need not be `text`.
  return strerror_r(errno, text, sizeof(text));
}

bool WorkerThreadsAvailable() { return true; }

int HostChunkBlocks() {
  static const Fault chosen = reinterpret_cast<Fault>(
      dlsym(RTLD_DEFAULT, "torvane_save_chunk_blocks"));
  // Only the lookup is kept; the host is asked at each call and may change its answer. Zero and
  // negative answers both become 0.
  const int blocks = chosen != nullptr ? chosen() : 0;
  return blocks > 0 ? blocks : 0;
}

bool AllocationFails() {
  const Fault fault = HostAllocationFault();
  return fault != nullptr && fault() != 0;
}

void* AllocateBlock(size_t size) {
  if (AllocationFails()) return nullptr;
  // malloc(0) may return null, which the caller would take for a lack of memory.
  return std::malloc(size ? size : 1);
}

namespace {
// The digest's storage holds just one pointer, to a context that libcrypto allocates. Returning a
// reference lets Init assign it in place.
EVP_MD_CTX*& Context(unsigned char* state) {
  return *reinterpret_cast<EVP_MD_CTX**>(state);
}

#define TORVANE_TEXT(x) #x
// The second macro is needed so that the argument is expanded before # turns it into text: a major
// version of 3 gives "3" and not the macro's name.
#define TORVANE_NUMBER_TEXT(x) TORVANE_TEXT(x)

// libcrypto's digest calls, loaded at the first checksum rather than with
// the module: most sessions take none, and loading the library costs about
// as much as starting the rest of the host. It stays loaded.
struct Crypto {
  // decltype takes the signatures from the OpenSSL headers without linking to the functions. `ok`
  // is true only when all six were found, so a partly resolved library is never used.
  decltype(&EVP_MD_CTX_new) ctx_new = nullptr;
  decltype(&EVP_MD_CTX_free) ctx_free = nullptr;
  decltype(&EVP_md5) md5 = nullptr;
  decltype(&EVP_DigestInit_ex) init = nullptr;
  decltype(&EVP_DigestUpdate) update = nullptr;
  decltype(&EVP_DigestFinal_ex) final = nullptr;
  bool ok = false;
};

template <typename Function>
void Resolve(void* library, const char* name, Function* function) {
  *function = reinterpret_cast<Function>(dlsym(library, name));
}

const Crypto& LoadedCrypto() {
  // Runs once, even when several threads ask at the same time. A failure is kept as well: without
  // the library, each later Init returns false and no new attempt is made.
  static const Crypto crypto = [] {
    Crypto c;
    void* library = dlopen("libcrypto.so." TORVANE_NUMBER_TEXT(OPENSSL_VERSION_MAJOR),
                           RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return c;
    Resolve(library, "EVP_MD_CTX_new", &c.ctx_new);
    Resolve(library, "EVP_MD_CTX_free", &c.ctx_free);
    Resolve(library, "EVP_md5", &c.md5);
    Resolve(library, "EVP_DigestInit_ex", &c.init);
    Resolve(library, "EVP_DigestUpdate", &c.update);
    Resolve(library, "EVP_DigestFinal_ex", &c.final);
    c.ok = c.ctx_new && c.ctx_free && c.md5 && c.init && c.update && c.final;
    return c;
  }();
  return crypto;
}
}  // namespace

Md5::Md5() { Context(state_) = nullptr; }

Md5::~Md5() {
  // A context exists only after Init found the library complete, so `ctx_free` is set here.
  if (Context(state_) != nullptr) LoadedCrypto().ctx_free(Context(state_));
}

bool Md5::Init() {
  failed_ = false;
  const Crypto& crypto = LoadedCrypto();
  if (!crypto.ok) return false;
  // The context is made at the first Init and reused by later ones, so one object can take several
  // digests in turn.
  if (Context(state_) == nullptr) Context(state_) = crypto.ctx_new();
  return Context(state_) != nullptr &&
         crypto.init(Context(state_), crypto.md5(), nullptr) == 1;
}

void Md5::Update(const void* data, size_t size) {
  // Without a context this does nothing, and Final then returns false. A failure is remembered
  // until the next Init, so callers need to check only Final.
  if (Context(state_) != nullptr &&
      LoadedCrypto().update(Context(state_), data, size) != 1) {
    failed_ = true;
  }
}

bool Md5::Final(uint8_t digest[16]) {
  unsigned int length = 0;
  return !failed_ && Context(state_) != nullptr &&
         LoadedCrypto().final(Context(state_), digest, &length) == 1 && length == 16;
}

bool ModuleResource(const char* type, int id, const void** data, size_t* size) {
  // The stub is the one resource here; for any other type or id the outputs are left untouched.
  if (std::strcmp(type, "SFX") != 0 || id != 111) return false;
  *data = torvane_sfx_stub;
  *size = static_cast<size_t>(torvane_sfx_stub_end - torvane_sfx_stub);
  return *size != 0;
}

bool LeftControlHeld() { return false; }

bool QueryOsVersion(OsVersion* version) {
  struct utsname name;
  if (uname(&name) != 0) return false;
  version->platform_id = 0xFFFFFFFF;
  std::snprintf(version->system_name, sizeof(version->system_name), "%.32s", name.sysname);
  unsigned major = 0, minor = 0, patch = 0;
  // Reads numbers as far as they go: "6.8.0-41-generic" gives 6, 8 and 0. Parts that are not found
  // keep their 0; the full text goes into `service_pack`.
  std::sscanf(name.release, "%u.%u.%u", &major, &minor, &patch);
  version->major = major;
  version->minor = minor;
  version->build = patch;
  std::snprintf(version->service_pack, sizeof(version->service_pack), "%s", name.release);
  return true;
}

bool WideVersionQueryWorks() { return true; }

uint64_t TotalPhysicalMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGE_SIZE);
  // sysconf returns -1 for a value it cannot tell, which gives 0 here. The cast comes before the
  // multiplication so that it is done in 64 bits.
  return pages > 0 && page_size > 0 ? static_cast<uint64_t>(pages) * page_size : 0;
}

ProcessorNameLookup ProcessorName(char* name) {
  name[0] = '\0';
  std::FILE* cpuinfo = std::fopen("/proc/cpuinfo", "r");
  if (cpuinfo == nullptr) return ProcessorNameLookup::kKeyMissing;
  char line[512];
  ProcessorNameLookup result = ProcessorNameLookup::kNoName;
  while (std::fgets(line, sizeof(line), cpuinfo) != nullptr) {
    // The first matching line is enough, as the file repeats it for each processor. When there is
    // none, the result stays kNoName.
    if (std::strncmp(line, "model name", 10) != 0) continue;
    const char* value = std::strchr(line, ':');
    if (value == nullptr) continue;
    // Skips the colon and one space after it. Below, strcspn leaves out the newline and the size
    // 33 cuts the name to 32 characters.
    value += value[1] == ' ' ? 2 : 1;
    std::snprintf(name, 33, "%.*s", static_cast<int>(std::strcspn(value, "\n")), value);
    result = ProcessorNameLookup::kFound;
    break;
  }
  std::fclose(cpuinfo);
  return result;
}

void ProcessorCounts(int32_t* count, uint64_t* active_mask) {
  *count = static_cast<int32_t>(sysconf(_SC_NPROCESSORS_CONF));
  *active_mask = 0;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    // The mask has 64 bits, so processors from 64 on are left out, although `count` includes them.
    // Processors 0 and 2 give the mask 5; if the query fails, it stays 0.
    for (int cpu = 0; cpu < 64; ++cpu) {
      if (CPU_ISSET(cpu, &set)) *active_mask |= uint64_t{1} << cpu;
    }
  }
}

std::string SystemLanguageName() {
  // The order in which POSIX looks up the message language. A variable that is set but empty
  // counts as unset.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return "C";
}

unsigned AnsiCodePage() { return AnsiCodePageIsMultiByte() ? 65001 : 28591; }

namespace {

using BoxRecorder = void (*)(void* owner, const char* caption,
                             const char* text, unsigned flags);

using BoxResultRecorder = void (*)(const char* caption, const char* text, int result,
                                   unsigned long error);

// The host's recorders of message boxes, when the host process has them.
BoxRecorder HostBoxRecorder() {
  static const BoxRecorder recorder = reinterpret_cast<BoxRecorder>(
      dlsym(RTLD_DEFAULT, "torvane_record_message_box"));
  return recorder;
}
BoxResultRecorder HostBoxResultRecorder() {
  static const BoxResultRecorder recorder = reinterpret_cast<BoxResultRecorder>(
      dlsym(RTLD_DEFAULT, "torvane_record_message_box_result"));
  return recorder;
}

// The host's answer to every box; IDOK (1) when it gives none.
int HostBoxAnswer() {
  using BoxAnswer = int (*)(void);
  static const BoxAnswer answer =
      reinterpret_cast<BoxAnswer>(dlsym(RTLD_DEFAULT, "torvane_answer_message_box"));
  // 0 means that the host makes no choice, so it cannot be passed on as an answer.
  const int given = answer != nullptr ? answer() : 0;
  return given != 0 ? given : 1;
}

}  // namespace

int ShowMessageBox(void* owner, const char* text, const char* caption,
                   unsigned flags) {
  // Both strings are made non-null first, since fprintf's %s and the recorders receive them.
  if (text == nullptr) text = "";
  if (caption == nullptr) caption = "";
  std::fprintf(stderr, "%s\n%s\n", caption, text);
  std::fflush(stderr);
  // Asked once, so that the result recorder and the caller get the same value even if the host
  // changes its answer between calls.
  const int answer = HostBoxAnswer();
  if (BoxRecorder recorder = HostBoxRecorder()) {
    recorder(owner, caption, text, flags);
  }
  if (BoxResultRecorder recorder = HostBoxResultRecorder()) {
    recorder(caption, text, answer, 0);
  }
  return answer;
}

int ShowMessageBoxOverOwner(void* owner, const char* text, const char* caption,
                            unsigned flags) {
  return ShowMessageBox(owner, text, caption, flags);
}

void* ForegroundWindow() { return nullptr; }

void OpenWebAddress(void* owner, const char* address) {
  using AddressOpener = void (*)(void*, const char*);
  static const AddressOpener opener =
      reinterpret_cast<AddressOpener>(dlsym(RTLD_DEFAULT, "torvane_open_address"));
  if (opener != nullptr) opener(owner, address);
}

namespace {
// One setting for the whole process, read without a lock by both converters, so it should be set
// before other threads convert text.
TestCodePage g_code_page = TestCodePage::kUtf8;
}  // namespace

bool UseCodePageForTesting(TestCodePage page) {
  g_code_page = page;
  return true;
}

bool AnsiCodePageIsMultiByte() { return g_code_page == TestCodePage::kUtf8; }

int WideToAnsi(const char16_t* units, int count, char* out, int size) {
  int n = 0;
  auto put = [&](const char* bytes, int length) {
    // Writes a character whole or not at all, so the output never ends inside a multi-byte
    // sequence. The caller then returns 0, though earlier characters are already in `out`.
    if (n + length > size) return false;
    for (int i = 0; i < length; ++i) out[n++] = bytes[i];
    return true;
  };
  for (int i = 0; i < count; ++i) {
    uint32_t c = units[i];
    if (g_code_page == TestCodePage::kLatin1) {
      // Latin-1 is handled before surrogates are paired, so a character outside the 16-bit range
      // becomes two question marks.
      const char byte = c <= 0xFF ? static_cast<char>(c) : '?';
      if (!put(&byte, 1)) return 0;
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair and steps over its second unit: D83D DE00 gives 10000 + F400 + 200
      // = 1F600 (hex), written below as F0 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A surrogate without its partner has no UTF-8 form.
      c = '?';
    }
    char bytes[4];
    int length;
    if (c < 0x80) {
      bytes[0] = static_cast<char>(c);
      length = 1;
    } else if (c < 0x800) {
      bytes[0] = static_cast<char>(0xC0 | (c >> 6));
      bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
      length = 2;
    } else if (c < 0x10000) {
      bytes[0] = static_cast<char>(0xE0 | (c >> 12));
      bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
      length = 3;
    } else {
      bytes[0] = static_cast<char>(0xF0 | (c >> 18));
      bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
      length = 4;
    }
    if (!put(bytes, length)) return 0;
  }
  return n;
}

int AnsiToWide(const char* text, int size, char16_t* out, int capacity) {
  int n = 0;
  auto put = [&](uint32_t c) {
    if (c >= 0x10000) {
      // Both halves of a pair must fit, or neither is written. Hex 1F600 less 10000 is F600, which
      // gives D83D and DE00.
      if (n + 2 > capacity) return false;
      c -= 0x10000;
      out[n++] = static_cast<char16_t>(0xD800 + (c >> 10));
      out[n++] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
      return true;
    }
    if (n + 1 > capacity) return false;
    out[n++] = static_cast<char16_t>(c);
    return true;
  };
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  for (int i = 0; i < size;) {
    uint32_t c = bytes[i++];
    if (g_code_page == TestCodePage::kUtf8 && c >= 0x80) {
      // Strict UTF-8; a malformed sequence becomes U+FFFD.
      const int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
      uint32_t value = more == 3 ? c & 0x07 : more == 2 ? c & 0x0F : c & 0x1F;
      // `i` is already past the lead byte, so this checks that the whole tail lies inside the
      // input before the loop reads it.
      bool valid = more > 0 && i + more <= size;
      for (int k = 0; valid && k < more; ++k) {
        if ((bytes[i + k] & 0xC0) != 0x80) valid = false;
        else value = (value << 6) | (bytes[i + k] & 0x3F);
      }
      if (valid) {
        i += more;
        c = value;
      } else {
        // `i` has moved past the lead byte only, so the bytes after it are read afresh: E2 41
        // gives U+FFFD and then "A".
        c = 0xFFFD;
      }
    }
    if (!put(c)) return 0;
  }
  return n;
}

void ExitProcessNormally(int code) { std::exit(code); }

LocalTime CurrentLocalTime() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  // Fills the local `parts`, where localtime would use a buffer shared by all threads.
  localtime_r(&now, &parts);
  // tm_year counts from 1900 and tm_mon from 0, so 106 and 0 become 2006 and 1.
  return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                   parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

}  // namespace platform
