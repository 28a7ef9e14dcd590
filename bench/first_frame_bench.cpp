// first_frame_bench: one decode of a WavPack file in this process, one way,
// and what it cost up to the first frame and in all: the time from the
// decoder's start to the return of its first call for samples, the bytes
// the process read by then and by the end (rchar: through read calls;
// read_bytes: from the disk, from /proc/self/io), the wall and CPU time of
// the whole decode and the peak RSS.
//
//   first_frame_bench [--module PATH] [--frames N] [--cold] [--stop-after-first]
//                     WAY FILE.wv
//
// WAY is `plug` (the host's sequence through the module: UnderstandFormat
// and GetFileProperties, then InitDecoding, ProcessDecoding until it
// returns 0, EndDecoding; the first frame's time runs from InitDecoding) or
// `lwv` (libwavpack 5.8.1 alone, as the plug-in opens a file, with worker
// threads when the process may run on more than one processor: from
// WavpackOpenFileInput to the return of the first WavpackUnpackSamples).
// --cold drops the file's pages (and its .wvc's) from the page cache first
// (POSIX_FADV_DONTNEED), so that read_bytes counts what comes from the
// disk. Prints one line of `name=value` fields; exits non-zero only when the
// decode fails.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <wavpack/wavpack.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

namespace {

double Seconds(clockid_t clock) {
  timespec ts = {};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
double Wall() { return Seconds(CLOCK_MONOTONIC); }
double Cpu() { return Seconds(CLOCK_PROCESS_CPUTIME_ID); }

// The process's I/O counters.
struct Io {
  uint64_t rchar = 0;       // bytes handed back by read calls
  uint64_t read_bytes = 0;  // bytes fetched from storage for this process
};

Io ReadIo() {
  Io io;
  FILE* file = std::fopen("/proc/self/io", "r");
  if (file == nullptr) return io;
  char name[32];
  unsigned long long value = 0;
  while (std::fscanf(file, "%31[^:]: %llu\n", name, &value) == 2) {
    if (std::strcmp(name, "rchar") == 0) io.rchar = value;
    if (std::strcmp(name, "read_bytes") == 0) io.read_bytes = value;
  }
  std::fclose(file);
  return io;
}

long PeakRssKib() {
  rusage usage = {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  return CPU_COUNT(&set);
}

// Drops `path`'s cached pages; a missing file is no error.
void DropCached(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
}

struct Figures {
  double first_seconds = 0;  // start to the first call's return
  Io at_first;               // read by then
  uint64_t frames = 0;       // frames delivered in all
};

bool DecodeWithPlugin(const std::string& module_path, const std::string& path,
                      int32_t frames_per_call, bool stop_after_first, Figures* f,
                      std::string* error) {
  auto module = host::PluginModule::Load(module_path, error);
  if (module == nullptr) return false;
  HostInfo info = host::MakeHostInfo();
  const host::Registration r = host::Register(*module, info);
  if (r.result0 != 1) {
    *error = "the plug-in did not register";
    return false;
  }
  const TFIO_PluginProperties& plugin = r.properties;
  AudioFormat format = {};
  if (!host::OpenFile(plugin, path, format, error)) return false;
  const size_t frame_bytes =
      static_cast<size_t>(format.nChannels) * host::HostBytesPerSample(format.bitsPerSample);
  std::vector<uint8_t> buffer(frame_bytes * static_cast<size_t>(frames_per_call));
  bool ok = true;
  const Io start = ReadIo();
  const double begin = Wall();
  void* session = plugin.InitDecoding(path.c_str(), &format);
  if (session == nullptr) {
    *error = "InitDecoding failed";
    ok = false;
  }
  for (bool first = true; ok; first = false) {
    const int32_t n = plugin.ProcessDecoding(session, buffer.data(), frames_per_call, nullptr);
    if (first) {
      f->first_seconds = Wall() - begin;
      f->at_first = ReadIo();
      f->at_first.rchar -= start.rchar;
      f->at_first.read_bytes -= start.read_bytes;
    }
    if (n < 0) {
      *error = "ProcessDecoding failed";
      ok = false;
    }
    if (n <= 0) break;
    f->frames += static_cast<uint64_t>(n);
    if (stop_after_first) break;
  }
  if (session != nullptr) plugin.EndDecoding(session);
  host::ReleaseFormatBlocks(format);
  return ok;
}

bool DecodeWithLibwavpack(const std::string& path, int32_t frames_per_call,
                          bool stop_after_first, Figures* f, std::string* error) {
  const int workers = std::min(UsableCpus() - 1, 15);
  const Io start = ReadIo();
  const double begin = Wall();
  char message[80] = {};
  WavpackContext* wpc = WavpackOpenFileInput(
      path.c_str(), message,
      OPEN_WVC | OPEN_TAGS | OPEN_2CH_MAX | OPEN_NORMALIZE | (workers << OPEN_THREADS_SHFT), 0);
  if (wpc == nullptr) {
    *error = std::string("libwavpack cannot open the file: ") + message;
    return false;
  }
  // With workers, a second of audio per thread a call, as wvunpack asks.
  const uint32_t chunk = workers > 0
                             ? static_cast<uint32_t>(workers + 1) * WavpackGetSampleRate(wpc)
                             : static_cast<uint32_t>(frames_per_call);
  std::vector<int32_t> words(size_t{chunk} * WavpackGetNumChannels(wpc));
  for (bool first = true;; first = false) {
    const uint32_t n = WavpackUnpackSamples(wpc, words.data(), chunk);
    if (first) {
      f->first_seconds = Wall() - begin;
      f->at_first = ReadIo();
      f->at_first.rchar -= start.rchar;
      f->at_first.read_bytes -= start.read_bytes;
    }
    if (n == 0) break;
    f->frames += n;
    if (stop_after_first) break;
  }
  WavpackCloseFile(wpc);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"One decode, one way: the cost of the first frame and of the whole."};
  std::string module_path = TORVANE_MODULE_PATH;
  int32_t frames = 4096;
  bool cold = false;
  bool stop_after_first = false;
  std::string way;
  std::string path;
  app.add_option("--module", module_path, "plug-in module to load")->capture_default_str();
  app.add_option("--frames", frames, "frames per call")->capture_default_str()->check(
      CLI::Range(1, 1 << 24));
  app.add_flag("--cold", cold, "drop the file's cached pages first");
  app.add_flag("--stop-after-first", stop_after_first, "end after the first call");
  app.add_option("way", way, "plug or lwv")->required()->check(CLI::IsMember({"plug", "lwv"}));
  app.add_option("file", path, "WavPack file")->required()->check(CLI::ExistingFile);
  CLI11_PARSE(app, argc, argv);

  if (cold) {
    DropCached(path);
    DropCached(path + "c");
  }
  const Io start = ReadIo();
  const double wall = Wall();
  const double cpu = Cpu();
  Figures f;
  std::string error;
  const bool ok = way == "plug"
                      ? DecodeWithPlugin(module_path, path, frames, stop_after_first, &f, &error)
                      : DecodeWithLibwavpack(path, frames, stop_after_first, &f, &error);
  const double wall_all = Wall() - wall;
  const double cpu_all = Cpu() - cpu;
  Io end = ReadIo();
  if (!ok) {
    std::fprintf(stderr, "first_frame_bench: %s\n", error.c_str());
    return 1;
  }
  std::printf("first_ms=%.3f first_rchar=%" PRIu64 " first_read_bytes=%" PRIu64
              " wall_s=%.4f cpu_s=%.4f rchar=%" PRIu64 " read_bytes=%" PRIu64
              " rss_kib=%ld frames=%" PRIu64 " cpus=%d\n",
              f.first_seconds * 1e3, f.at_first.rchar, f.at_first.read_bytes, wall_all,
              cpu_all, end.rchar - start.rchar, end.read_bytes - start.read_bytes,
              PeakRssKib(), f.frames, UsableCpus());
  return 0;
}
