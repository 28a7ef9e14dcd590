// decode_bench: the time of decoding WavPack files through the plug-in, as
// the host does, against libwavpack alone doing the least any decoder must,
// side by side in one process; and the memory the plug-in holds while it
// decodes.
//
//   decode_bench [--module PATH] [--rounds N] [--frames N,N...] [--control] FILE.wv...
//   decode_bench [--module PATH] [--frames N] --one WAY FILE.wv
//
// The ways: libwavpack 5.6.0 alone on one thread (Debian's shared library,
// loaded at run time: the floor before 5.8.1), the linked libwavpack 5.8.1
// alone on one thread and with its worker threads, the plug-in held to one
// processor (so it starts no workers) and the plug-in as it is.
//
// It first measures peak RSS in fresh processes and the heap the plug-in
// holds while decoding, then checks that every way delivers identical
// bytes, then, for each file and frames-per-call size, runs every way once
// per round in rotating order, and prints each way's median wall and process
// CPU time and the median of the rounds' ratios to the first way. It exits
// non-zero only on an error (a way that fails or disagrees), never because
// of a ratio.
#include <dlfcn.h>
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <wavpack/wavpack.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "host.h"

namespace {

using Sink = std::function<bool(const uint8_t*, size_t)>;

// The open flags the plug-in decodes with.
constexpr int kDecodingFlags = OPEN_TAGS | OPEN_2CH_MAX | OPEN_NORMALIZE;

double ClockSeconds(clockid_t clock) {
  timespec ts = {};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double ProcessCpuSeconds() { return ClockSeconds(CLOCK_PROCESS_CPUTIME_ID); }
double WallSeconds() { return ClockSeconds(CLOCK_MONOTONIC); }

// The processors this process may run on.
int UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  return CPU_COUNT(&set);
}

// FNV-1a over every byte delivered, in order, and their count.
struct Digest {
  uint64_t hash = 14695981039346656037ull;
  uint64_t bytes = 0;
  void Add(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      hash = (hash ^ data[i]) * 1099511628211ull;
    }
    bytes += size;
  }
};

// What the timed runs do with each buffer: count it and touch its first
// byte, the same cheap work for both ways.
struct Tally {
  uint64_t bytes = 0;
  uint64_t touched = 0;
};

Sink TallySink(Tally& tally) {
  return [&tally](const uint8_t* data, size_t size) {
    tally.bytes += size;
    tally.touched += size ? data[0] : 0;
    return true;
  };
}

// --- Way A: libwavpack alone ----------------------------------------------

// Packs `count` words into their low 2 bytes, least significant first.
void Pack16(const int32_t* in, size_t count, uint8_t* out) {
  for (size_t i = 0; i < count; ++i, out += 2) {
    const uint32_t v = static_cast<uint32_t>(in[i]);
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
  }
}

// Packs `count` words into their low 3 bytes, least significant first.
void Pack24(const int32_t* in, size_t count, uint8_t* out) {
  for (size_t i = 0; i < count; ++i, out += 3) {
    const uint32_t v = static_cast<uint32_t>(in[i]);
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v >> 16);
  }
}

// The libwavpack calls a decoder makes, from one build of the library.
struct Codec {
  const char* name = "";
  decltype(&WavpackOpenFileInput) open = nullptr;
  decltype(&WavpackGetReducedChannels) channels = nullptr;
  decltype(&WavpackGetNumChannels) all_channels = nullptr;
  decltype(&WavpackGetBytesPerSample) bytes = nullptr;
  decltype(&WavpackGetBitsPerSample) bits = nullptr;
  decltype(&WavpackGetMode) mode = nullptr;
  decltype(&WavpackGetSampleRate) rate = nullptr;
  decltype(&WavpackUnpackSamples) unpack = nullptr;
  decltype(&WavpackGetNumErrors) errors = nullptr;
  decltype(&WavpackCloseFile) close = nullptr;
};

// The libwavpack this program links (5.8.1).
Codec LinkedCodec() {
  Codec c;
  c.name = "linked";
  c.open = &WavpackOpenFileInput;
  c.channels = &WavpackGetReducedChannels;
  c.all_channels = &WavpackGetNumChannels;
  c.bytes = &WavpackGetBytesPerSample;
  c.bits = &WavpackGetBitsPerSample;
  c.mode = &WavpackGetMode;
  c.rate = &WavpackGetSampleRate;
  c.unpack = &WavpackUnpackSamples;
  c.errors = &WavpackGetNumErrors;
  c.close = &WavpackCloseFile;
  return c;
}

// Debian's shared libwavpack (5.6.0, the reference tools' library), loaded
// with its own symbols first so that it does not bind to the linked one.
// `*version` receives its version; false when it cannot be loaded.
bool LoadSystemCodec(Codec* c, std::string* version) {
  void* lib = dlopen("libwavpack.so.1", RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
  if (lib == nullptr) return false;
  bool ok = true;
  const auto bind = [&](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
    ok = ok && fn != nullptr;
  };
  bind(c->open, "WavpackOpenFileInput");
  bind(c->channels, "WavpackGetReducedChannels");
  bind(c->all_channels, "WavpackGetNumChannels");
  bind(c->bytes, "WavpackGetBytesPerSample");
  bind(c->bits, "WavpackGetBitsPerSample");
  bind(c->mode, "WavpackGetMode");
  bind(c->rate, "WavpackGetSampleRate");
  bind(c->unpack, "WavpackUnpackSamples");
  bind(c->errors, "WavpackGetNumErrors");
  bind(c->close, "WavpackCloseFile");
  decltype(&WavpackGetLibraryVersionString) version_string = nullptr;
  bind(version_string, "WavpackGetLibraryVersionString");
  if (ok) *version = version_string();
  c->name = "system";
  return ok;
}

// Opens `path` with libwavpack's own file reader and the plug-in's decoding
// flags, unpacks `frames` frames at a time into 32-bit words and packs them
// into the host's bytes for `sink`. With `workers` threads (5.8.1 only) it
// unpacks a second of audio per thread at a time, so that the workers get
// whole blocks, and hands it on `frames` at a time. Handles 16- and 24-bit
// integer files; false with `*error` set otherwise or on failure.
bool DecodeWithLibwavpack(const Codec& codec, const std::string& path, int32_t frames,
                          int workers, const Sink& sink, std::string* error) {
  char message[80] = {};
  const int flags = kDecodingFlags | (workers << OPEN_THREADS_SHFT);
  WavpackContext* wpc = codec.open(path.c_str(), message, flags, 0);
  if (wpc == nullptr) {
    *error = "libwavpack cannot open '" + path + "': " + message;
    return false;
  }
  const int channels = codec.channels(wpc);
  const int bytes = codec.bytes(wpc);
  const int bits = codec.bits(wpc);
  if ((codec.mode(wpc) & MODE_FLOAT) != 0 || (bits != 16 && bits != 24)) {
    codec.close(wpc);
    *error = "'" + path + "' is not a 16- or 24-bit integer file";
    return false;
  }
  const uint32_t chunk =
      workers > 0 ? static_cast<uint32_t>(workers + 1) * codec.rate(wpc)
                  : static_cast<uint32_t>(frames);
  // libwavpack 5.6.0 clears frames times all the file's channels however
  // few it delivers: the buffer holds that many.
  std::vector<int32_t> words(size_t{chunk} * codec.all_channels(wpc));
  std::vector<uint8_t> out(size_t(frames) * channels * bytes);
  bool ok = true;
  for (;;) {
    const uint32_t got = codec.unpack(wpc, words.data(), chunk);
    if (got == 0) break;
    for (uint32_t at = 0; ok && at < got; at += static_cast<uint32_t>(frames)) {
      const uint32_t n = std::min(got - at, static_cast<uint32_t>(frames));
      const int32_t* from = words.data() + size_t{at} * channels;
      const size_t count = size_t{n} * channels;
      if (bytes == 2) {
        Pack16(from, count, out.data());
      } else {
        Pack24(from, count, out.data());
      }
      if (!sink(out.data(), count * bytes)) {
        *error = "the sink refused the samples";
        ok = false;
      }
    }
    if (!ok) break;
  }
  // 5.6.0 also counts the blocks of the streams it skips as bad: only a
  // file decoded whole has its errors checked (the samples are compared).
  if (ok && codec.errors(wpc) != 0 && codec.all_channels(wpc) == channels) {
    *error = "libwavpack found bad blocks in '" + path + "'";
    ok = false;
  }
  codec.close(wpc);
  return ok;
}

// --- Way B: the plug-in, as the host drives it ------------------------------

// host::OpenFile (UnderstandFormat, GetFileProperties), then host::DecodeFile
// (InitDecoding, ProcessDecoding until 0, EndDecoding), then the host drops
// the blocks the properties hung into the format.
bool DecodeWithPlugin(const TFIO_PluginProperties& plugin, const std::string& path,
                      int32_t frames, const Sink& sink, std::string* error) {
  AudioFormat format = {};
  const bool ok = host::OpenFile(plugin, path, format, error) &&
                  host::DecodeFile(plugin, path, format, frames, sink, nullptr, error);
  host::ReleaseFormatBlocks(format);
  return ok;
}

// Holds the calling thread, and the threads it starts, to the processor it
// runs on, while it lives: the plug-in then sees one processor and decodes
// without workers.
class OneCpu {
 public:
  OneCpu() {
    CPU_ZERO(&saved_);
    sched_getaffinity(0, sizeof(saved_), &saved_);
    cpu_set_t one;
    CPU_ZERO(&one);
    const int cpu = sched_getcpu();
    CPU_SET(cpu < 0 ? 0 : cpu, &one);
    sched_setaffinity(0, sizeof(one), &one);
  }
  ~OneCpu() { sched_setaffinity(0, sizeof(saved_), &saved_); }
  OneCpu(const OneCpu&) = delete;
  OneCpu& operator=(const OneCpu&) = delete;

 private:
  cpu_set_t saved_;
};

// --- The ways ---------------------------------------------------------------

using Decode = std::function<bool(const std::string& path, int32_t frames, const Sink&,
                                  std::string*)>;

struct Way {
  std::string name;
  Decode decode;
};

// The ways this machine can run, the first the baseline of the ratios:
// libwavpack 5.6.0 alone (when Debian's library loads), 5.8.1 alone on one
// thread and with workers, the plug-in on one processor and as it is.
// `plugin` is null for the libwavpack ways only.
std::vector<Way> MakeWays(const TFIO_PluginProperties* plugin, bool control) {
  static const Codec linked = LinkedCodec();
  static Codec system;
  static std::string system_version;
  static const bool have_system = LoadSystemCodec(&system, &system_version);
  const int workers = std::min(UsableCpus() - 1, 15);
  std::vector<Way> ways;
  if (have_system) {
    ways.push_back({"lwv" + system_version, [](const std::string& p, int32_t f,
                                                const Sink& s, std::string* e) {
                      return DecodeWithLibwavpack(system, p, f, 0, s, e);
                    }});
  }
  ways.push_back({"lwv5.8.1", [](const std::string& p, int32_t f, const Sink& s,
                                 std::string* e) {
                    return DecodeWithLibwavpack(linked, p, f, 0, s, e);
                  }});
  if (control) {
    ways.push_back({ways.front().name + "'", ways.front().decode});
    return ways;
  }
  if (workers > 0) {
    ways.push_back({"lwv5.8.1+" + std::to_string(workers),
                    [workers](const std::string& p, int32_t f, const Sink& s,
                              std::string* e) {
                      return DecodeWithLibwavpack(linked, p, f, workers, s, e);
                    }});
  }
  if (plugin != nullptr) {
    ways.push_back({"plug1cpu", [plugin](const std::string& p, int32_t f, const Sink& s,
                                         std::string* e) {
                      OneCpu one;
                      return DecodeWithPlugin(*plugin, p, f, s, e);
                    }});
    ways.push_back({"plug", [plugin](const std::string& p, int32_t f, const Sink& s,
                                     std::string* e) {
                      return DecodeWithPlugin(*plugin, p, f, s, e);
                    }});
  }
  return ways;
}

// --- Timing ---------------------------------------------------------------

struct Runs {
  std::vector<double> seconds;
  double Min() const { return *std::min_element(seconds.begin(), seconds.end()); }
  double Median() const {
    std::vector<double> s = seconds;
    std::sort(s.begin(), s.end());
    const size_t n = s.size();
    return n % 2 ? s[n / 2] : 0.5 * (s[n / 2 - 1] + s[n / 2]);
  }
};

struct Seconds {
  double cpu = -1.0;  // process CPU time, every thread's
  double wall = -1.0;
};

// Runs `decode` once into a tally; its seconds, or negative ones on failure
// with `*error` set.
Seconds TimeOnce(const Decode& decode, const std::string& path, int32_t frames,
                 uint64_t expected_bytes, std::string* error) {
  Tally tally;
  const Sink sink = TallySink(tally);
  const double cpu = ProcessCpuSeconds();
  const double wall = WallSeconds();
  const bool ok = decode(path, frames, sink, error);
  Seconds s{ProcessCpuSeconds() - cpu, WallSeconds() - wall};
  if (!ok) return Seconds{};
  if (tally.bytes != expected_bytes) {
    *error = "a timed run delivered a different number of bytes";
    return Seconds{};
  }
  return s;
}

// --- Memory ---------------------------------------------------------------

// Bytes the process's heap has handed out and not taken back, mmapped
// blocks included.
uint64_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<uint64_t>(m.uordblks) + static_cast<uint64_t>(m.hblkhd);
}

long MaxRssKib() {
  rusage usage = {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct HeapFigures {
  uint64_t after_first_call = 0;  // heap above the baseline after the first buffer
  uint64_t peak = 0;              // largest heap above the baseline after any buffer
  uint64_t calls = 0;             // buffers delivered
};

// Decodes through the plug-in, sampling the heap after every buffer, with
// the heap in use just before host::OpenFile as the baseline.
bool MeasureHeap(const TFIO_PluginProperties& plugin, const std::string& path,
                 int32_t frames, HeapFigures* figures, std::string* error) {
  const uint64_t baseline = HeapInUse();
  HeapFigures f;
  const Sink sink = [&](const uint8_t*, size_t) {
    const uint64_t now = HeapInUse();
    const uint64_t above = now > baseline ? now - baseline : 0;
    if (f.calls++ == 0) f.after_first_call = above;
    f.peak = std::max(f.peak, above);
    return true;
  };
  if (!DecodeWithPlugin(plugin, path, frames, sink, error)) return false;
  *figures = f;
  return true;
}

// Single mode (--one): decodes `path` once, one way, and prints the peak RSS
// (KiB) after the first buffer and at the end, as "first end". The memory
// table runs it in fresh processes; callgrind runs it to count instructions.
int RunOne(const std::string& module_path, const std::string& way,
           const std::string& path, int32_t frames) {
  long first = -1;
  bool seen = false;
  const Sink sink = [&](const uint8_t*, size_t) {
    if (!seen) first = MaxRssKib();
    seen = true;
    return true;
  };
  std::string error;
  bool ok = false;
  auto module = host::PluginModule::Load(module_path, &error);
  HostInfo info = host::MakeHostInfo();
  TFIO_PluginProperties plugin = {};
  if (module != nullptr) {
    const host::Registration r = host::Register(*module, info);
    plugin = r.properties;
    if (r.result0 != 1) error = "the plug-in did not register";
    for (const Way& w : MakeWays(&plugin, false)) {
      if (w.name == way) ok = r.result0 == 1 && w.decode(path, frames, sink, &error);
    }
    if (!ok && error.empty()) error = "no way '" + way + "' here";
  }
  if (!ok) {
    std::fprintf(stderr, "decode_bench: %s\n", error.c_str());
    return 1;
  }
  std::printf("%ld %ld\n", first, MaxRssKib());
  return 0;
}

struct RssFigures {
  long first = 0;  // KiB after the first buffer
  long end = 0;    // KiB at the end
};

// Runs this program again in --one mode in a new process (fork, then exec).
// Linux carries the RSS a process has when it forks into the child's
// ru_maxrss, so this is called while this process is still small.
bool MeasureRss(const std::string& self, const std::string& module_path,
                const std::string& way, const std::string& path, int32_t frames,
                RssFigures* figures, std::string* error) {
  int fds[2];
  if (pipe(fds) != 0) {
    *error = "pipe failed";
    return false;
  }
  std::fflush(stdout);
  const std::string frames_text = std::to_string(frames);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    *error = "fork failed";
    return false;
  }
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execl(self.c_str(), self.c_str(), "--module", module_path.c_str(), "--one",
          way.c_str(), "--frames", frames_text.c_str(), path.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char chunk[256];
  ssize_t n;
  while ((n = read(fds[0], chunk, sizeof(chunk))) > 0) out.append(chunk, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      std::sscanf(out.c_str(), "%ld %ld", &figures->first, &figures->end) != 2) {
    *error = "the memory child failed for '" + path + "'";
    return false;
  }
  return true;
}

std::string LoadAverage() {
  char text[64] = {};
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fgets(text, sizeof(text), f) == nullptr) text[0] = '\0';
    std::fclose(f);
  }
  std::string s(text);
  size_t cut = 0;
  for (int fields = 0; fields < 3 && cut != std::string::npos; ++fields) {
    cut = s.find(' ', cut + (fields ? 1 : 0));
  }
  return s.substr(0, cut);
}

std::string BaseName(const std::string& path) {
  return path.substr(path.find_last_of('/') + 1);
}

std::string SelfPath() {
  char path[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  return std::string(path, n > 0 ? size_t(n) : 0);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"decode_bench: decoding through the plug-in against libwavpack alone"};
  std::string module_path = TORVANE_MODULE_PATH;
  int rounds = 21;
  std::vector<int32_t> frame_sizes = {4096, 1024};
  std::vector<std::string> files;
  std::string one_way;
  bool control = false;
  app.add_option("--module", module_path, "plug-in module to load")->capture_default_str();
  app.add_option("--rounds", rounds, "timed runs of each way per file and size")
      ->check(CLI::Range(1, 1000))
      ->capture_default_str();
  app.add_option("--frames", frame_sizes, "frames per call, each size in turn")
      ->delimiter(',')
      ->allow_extra_args(false)
      ->check(CLI::Range(1, 1 << 20))
      ->capture_default_str();
  app.add_option("--one", one_way,
                 "decode the first FILE once, this way (lwv5.6.0, lwv5.8.1, lwv5.8.1+N, "
                 "plug1cpu, plug), at the "
                 "first frames size, and print the peak RSS in KiB after the first "
                 "buffer and at the end")
      ;
  app.add_flag("--control", control,
               "time the first way against itself in place of the others, to "
               "show the ratios' noise floor");
  app.add_option("FILE", files, "WavPack files (16- or 24-bit integer)")->required();
  CLI11_PARSE(app, argc, argv);

  if (!one_way.empty()) {
    return RunOne(module_path, one_way, files.at(0), frame_sizes.at(0));
  }

  // Peak RSS first, from fresh processes, while this one is still small.
  const std::string self = SelfPath();
  const int32_t memory_frames = frame_sizes.front();
  const std::vector<std::string> rss_ways = {"lwv5.8.1", "plug1cpu", "plug"};
  std::printf("Peak RSS (KiB) of a new process decoding each file, %d frames per "
              "call, after the first buffer / at the end:\n  %-22s",
              memory_frames, "file");
  for (const std::string& w : rss_ways) std::printf(" %19s", w.c_str());
  std::printf("\n");
  for (const std::string& path : files) {
    std::printf("  %-22s", BaseName(path).c_str());
    for (const std::string& w : rss_ways) {
      RssFigures r;
      std::string error;
      if (!MeasureRss(self, module_path, w, path, memory_frames, &r, &error)) {
        std::fprintf(stderr, "decode_bench: %s\n", error.c_str());
        return 1;
      }
      std::printf(" %9ld/%9ld", r.first, r.end);
    }
    std::printf("\n");
  }
  std::printf("\n");

  std::string error;
  auto module = host::PluginModule::Load(module_path, &error);
  if (module == nullptr) {
    std::fprintf(stderr, "decode_bench: %s\n", error.c_str());
    return 1;
  }
  static HostInfo host_info = host::MakeHostInfo();
  const host::Registration registration = host::Register(*module, host_info);
  if (registration.result0 != 1) {
    std::fprintf(stderr, "decode_bench: the plug-in did not register\n");
    return 1;
  }
  const TFIO_PluginProperties& plugin = registration.properties;

  // The plug-in's heap while it decodes, and the blocks it borrows.
  std::printf("Heap in use above the level before opening, plug-in way (KiB):\n");
  std::printf("  %-22s %7s %10s %10s %10s %12s\n", "file", "frames", "calls",
              "1st call", "peak", "host blocks");
  for (const std::string& path : files) {
    for (const int32_t frames : frame_sizes) {
      const host::MemoryStats before = host::HostMemoryStats();
      HeapFigures heap;
      if (!MeasureHeap(plugin, path, frames, &heap, &error)) {
        std::fprintf(stderr, "decode_bench: %s\n", error.c_str());
        return 1;
      }
      const host::MemoryStats after = host::HostMemoryStats();
      if (after.live_blocks != 0 || after.bad_releases != before.bad_releases) {
        std::fprintf(stderr, "decode_bench: the plug-in leaked or misreleased host blocks\n");
        return 1;
      }
      std::printf("  %-22s %7d %10" PRIu64 " %10.1f %10.1f %12" PRIu64 "\n",
                  BaseName(path).c_str(), frames, heap.calls,
                  heap.after_first_call / 1024.0, heap.peak / 1024.0,
                  after.allocations - before.allocations);
    }
  }
  std::printf("\n");

  const std::vector<Way> ways = MakeWays(&plugin, control);

  // Every way must deliver the same bytes before any is timed.
  std::vector<std::vector<uint64_t>> expected_bytes(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    for (const int32_t frames : frame_sizes) {
      std::vector<Digest> digests(ways.size());
      for (size_t w = 0; w < ways.size(); ++w) {
        Digest& d = digests[w];
        const Sink sink = [&d](const uint8_t* data, size_t n) {
          d.Add(data, n);
          return true;
        };
        if (!ways[w].decode(files[i], frames, sink, &error)) {
          std::fprintf(stderr, "decode_bench: %s: %s\n", ways[w].name.c_str(), error.c_str());
          return 1;
        }
        if (d.bytes == 0 || d.bytes != digests[0].bytes || d.hash != digests[0].hash) {
          std::fprintf(stderr,
                       "decode_bench: '%s' at %d frames: %s gives %" PRIu64
                       " bytes (hash %016" PRIx64 "), %s %" PRIu64
                       " bytes (hash %016" PRIx64 ")\n",
                       files[i].c_str(), frames, ways[0].name.c_str(), digests[0].bytes,
                       digests[0].hash, ways[w].name.c_str(), d.bytes, d.hash);
          return 1;
        }
      }
      std::printf("identical bytes from %zu ways: %-22s %5d frames/call  %10" PRIu64
                  " bytes  hash %016" PRIx64 "\n",
                  ways.size(), BaseName(files[i]).c_str(), frames, digests[0].bytes,
                  digests[0].hash);
      expected_bytes[i].push_back(digests[0].bytes);
    }
  }
  std::printf("\n");

  std::printf("Seconds per decode, %d rounds of one run each way (%d processors usable, "
              "load average at start %s);\nper way: median wall and process CPU "
              "time (every thread's), and the median of the rounds' own ratios "
              "way / %s, wall and CPU%s:\n",
              rounds, UsableCpus(), LoadAverage().c_str(), ways[0].name.c_str(),
              control ? " (CONTROL: the first way again)" : "");
  for (size_t i = 0; i < files.size(); ++i) {
    for (size_t k = 0; k < frame_sizes.size(); ++k) {
      const std::string& path = files[i];
      const int32_t frames = frame_sizes[k];
      std::vector<Runs> wall(ways.size()), cpu(ways.size()), rwall(ways.size()),
          rcpu(ways.size());
      // Round -1 is a warm-up and not counted. Each round starts at another
      // way, so that a drift of the machine's speed favours none.
      for (int r = -1; r < rounds; ++r) {
        std::vector<Seconds> t(ways.size());
        for (size_t j = 0; j < ways.size(); ++j) {
          const size_t w = (j + static_cast<size_t>(r + 1)) % ways.size();
          t[w] = TimeOnce(ways[w].decode, path, frames, expected_bytes[i][k], &error);
          if (t[w].cpu < 0) {
            std::fprintf(stderr, "decode_bench: %s: %s\n", ways[w].name.c_str(),
                         error.c_str());
            return 1;
          }
        }
        if (r < 0) continue;
        for (size_t w = 0; w < ways.size(); ++w) {
          wall[w].seconds.push_back(t[w].wall);
          cpu[w].seconds.push_back(t[w].cpu);
          rwall[w].seconds.push_back(t[w].wall / t[0].wall);
          rcpu[w].seconds.push_back(t[w].cpu / t[0].cpu);
        }
      }
      std::printf("  %s, %d frames/call\n", BaseName(path).c_str(), frames);
      std::printf("    %-14s %9s %9s %9s %9s\n", "way", "wall med", "cpu med",
                  "wall r", "cpu r");
      for (size_t w = 0; w < ways.size(); ++w) {
        std::printf("    %-14s %9.4f %9.4f %9.3f %9.3f\n", ways[w].name.c_str(),
                    wall[w].Median(), cpu[w].Median(), rwall[w].Median(),
                    rcpu[w].Median());
      }
      std::fflush(stdout);
    }
  }
  return 0;
}
