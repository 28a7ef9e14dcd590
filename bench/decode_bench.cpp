// decode_bench: the CPU time of decoding WavPack files through the plug-in,
// as the host does, against libwavpack alone doing the least any decoder
// must, side by side in one process; and the memory the plug-in holds while
// it decodes.
//
//   decode_bench [--module PATH] [--rounds N] [--frames N,N...] [--control] FILE.wv...
//   decode_bench [--module PATH] [--frames N] --one plugin|libwavpack FILE.wv
//
// It first measures peak RSS in fresh processes and the heap the plug-in
// holds while decoding, then checks that both ways deliver identical bytes,
// then, for each file and frames-per-call size, runs the two ways in turn,
// one run each per round, and prints the min and median process CPU time of
// each way and the ratios plug-in / libwavpack. It exits non-zero only on an
// error (a way that fails or disagrees), never because of a ratio.
#include <malloc.h>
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
#include <vector>

#include "host.h"

namespace {

using Sink = std::function<bool(const uint8_t*, size_t)>;

// The open flags the plug-in decodes with.
constexpr int kDecodingFlags = OPEN_TAGS | OPEN_2CH_MAX | OPEN_NORMALIZE;

double ProcessCpuSeconds() {
  timespec ts = {};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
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

// Opens `path` with libwavpack's own file reader and the plug-in's decoding
// flags, unpacks `frames` frames at a time into 32-bit words and packs them
// into the host's bytes for `sink`. Handles 16- and 24-bit integer files;
// false with `*error` set otherwise or on failure.
bool DecodeWithLibwavpack(const std::string& path, int32_t frames, const Sink& sink,
                          std::string* error) {
  char message[80] = {};
  WavpackContext* wpc = WavpackOpenFileInput(path.c_str(), message, kDecodingFlags, 0);
  if (wpc == nullptr) {
    *error = "libwavpack cannot open '" + path + "': " + message;
    return false;
  }
  const int channels = WavpackGetReducedChannels(wpc);
  const int bytes = WavpackGetBytesPerSample(wpc);
  const int bits = WavpackGetBitsPerSample(wpc);
  if ((WavpackGetMode(wpc) & MODE_FLOAT) != 0 || (bits != 16 && bits != 24)) {
    WavpackCloseFile(wpc);
    *error = "'" + path + "' is not a 16- or 24-bit integer file";
    return false;
  }
  std::vector<int32_t> words(static_cast<size_t>(frames) * channels);
  std::vector<uint8_t> out(words.size() * bytes);
  bool ok = true;
  for (;;) {
    const uint32_t n =
        WavpackUnpackSamples(wpc, words.data(), static_cast<uint32_t>(frames));
    if (n == 0) break;
    const size_t count = size_t{n} * channels;
    if (bytes == 2) {
      Pack16(words.data(), count, out.data());
    } else {
      Pack24(words.data(), count, out.data());
    }
    if (!sink(out.data(), count * bytes)) {
      *error = "the sink refused the samples";
      ok = false;
      break;
    }
  }
  if (ok && WavpackGetNumErrors(wpc) != 0) {
    *error = "libwavpack found bad blocks in '" + path + "'";
    ok = false;
  }
  WavpackCloseFile(wpc);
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

// Runs `decode` once into a tally; its CPU seconds, or a negative value on
// failure with `*error` set.
double TimeOnce(const std::function<bool(const Sink&, std::string*)>& decode,
                uint64_t expected_bytes, std::string* error) {
  Tally tally;
  const Sink sink = TallySink(tally);
  const double start = ProcessCpuSeconds();
  const bool ok = decode(sink, error);
  const double seconds = ProcessCpuSeconds() - start;
  if (!ok) return -1.0;
  if (tally.bytes != expected_bytes) {
    *error = "a timed run delivered a different number of bytes";
    return -1.0;
  }
  return seconds;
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
  if (way == "libwavpack") {
    ok = DecodeWithLibwavpack(path, frames, sink, &error);
  } else {
    auto module = host::PluginModule::Load(module_path, &error);
    HostInfo info = host::MakeHostInfo();
    TFIO_PluginProperties plugin = {};
    if (module != nullptr) {
      const host::Registration r = host::Register(*module, info);
      plugin = r.properties;
      if (r.result0 != 1) error = "the plug-in did not register";
      ok = r.result0 == 1 && DecodeWithPlugin(plugin, path, frames, sink, &error);
    }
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
                 "decode the first FILE once, this way (plugin or libwavpack), at the "
                 "first frames size, and print the peak RSS in KiB after the first "
                 "buffer and at the end")
      ->check(CLI::IsMember({"plugin", "libwavpack"}));
  app.add_flag("--control", control,
               "time libwavpack alone against itself in place of the plug-in, to "
               "show the ratios' noise floor");
  app.add_option("FILE", files, "WavPack files (16- or 24-bit integer)")->required();
  CLI11_PARSE(app, argc, argv);

  if (!one_way.empty()) {
    return RunOne(module_path, one_way, files.at(0), frame_sizes.at(0));
  }

  // Peak RSS first, from fresh processes, while this one is still small.
  const std::string self = SelfPath();
  const int32_t memory_frames = frame_sizes.front();
  std::printf("Peak RSS (KiB) of a new process decoding each file, %d frames per "
              "call, after the first buffer and at the end:\n",
              memory_frames);
  std::printf("  %-22s %15s %15s %15s %15s\n", "file", "libwavpack 1st",
              "libwavpack end", "plug-in 1st", "plug-in end");
  for (const std::string& path : files) {
    RssFigures a, b;
    std::string error;
    if (!MeasureRss(self, module_path, "libwavpack", path, memory_frames, &a, &error) ||
        !MeasureRss(self, module_path, "plugin", path, memory_frames, &b, &error)) {
      std::fprintf(stderr, "decode_bench: %s\n", error.c_str());
      return 1;
    }
    std::printf("  %-22s %15ld %15ld %15ld %15ld\n", BaseName(path).c_str(), a.first,
                a.end, b.first, b.end);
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

  // Both ways must deliver the same bytes before either is timed.
  std::vector<std::vector<uint64_t>> expected_bytes(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    for (const int32_t frames : frame_sizes) {
      Digest a, b;
      const Sink sink_a = [&a](const uint8_t* d, size_t n) {
        a.Add(d, n);
        return true;
      };
      const Sink sink_b = [&b](const uint8_t* d, size_t n) {
        b.Add(d, n);
        return true;
      };
      if (!DecodeWithLibwavpack(files[i], frames, sink_a, &error) ||
          !DecodeWithPlugin(plugin, files[i], frames, sink_b, &error)) {
        std::fprintf(stderr, "decode_bench: %s\n", error.c_str());
        return 1;
      }
      if (a.bytes != b.bytes || a.hash != b.hash || a.bytes == 0) {
        std::fprintf(stderr,
                     "decode_bench: '%s' at %d frames: libwavpack gives %" PRIu64
                     " bytes (hash %016" PRIx64 "), the plug-in %" PRIu64
                     " bytes (hash %016" PRIx64 ")\n",
                     files[i].c_str(), frames, a.bytes, a.hash, b.bytes, b.hash);
        return 1;
      }
      std::printf("identical bytes: %-22s %5d frames/call  %10" PRIu64
                  " bytes  hash %016" PRIx64 "\n",
                  BaseName(files[i]).c_str(), frames, a.bytes, a.hash);
      expected_bytes[i].push_back(a.bytes);
    }
  }
  std::printf("\n");

  std::printf("Process CPU seconds per decode, %d rounds of one run each way "
              "(lwv = libwavpack alone, plug = through the plug-in%s);\n"
              "ratios plug-in / libwavpack of the medians, of the mins, and the "
              "median of the rounds' own ratios:\n",
              rounds, control ? ", here CONTROL: libwavpack alone again" : "");
  std::printf("  %-22s %6s %9s %9s %9s %9s %8s %8s %8s\n", "file", "frames", "lwv min",
              "lwv med", "plug min", "plug med", "r(med)", "r(min)", "med(r)");
  for (size_t i = 0; i < files.size(); ++i) {
    for (size_t k = 0; k < frame_sizes.size(); ++k) {
      const std::string& path = files[i];
      const int32_t frames = frame_sizes[k];
      const auto way_a = [&](const Sink& sink, std::string* e) {
        return DecodeWithLibwavpack(path, frames, sink, e);
      };
      const auto way_b = [&](const Sink& sink, std::string* e) {
        return control ? DecodeWithLibwavpack(path, frames, sink, e)
                       : DecodeWithPlugin(plugin, path, frames, sink, e);
      };
      Runs a, b, ratio;
      // Round -1 is a warm-up and not counted. Odd rounds run the plug-in
      // first, so a drift of the machine's speed favours neither way.
      for (int r = -1; r < rounds; ++r) {
        double ta, tb;
        if (r % 2 == 0) {
          ta = TimeOnce(way_a, expected_bytes[i][k], &error);
          tb = ta < 0 ? -1.0 : TimeOnce(way_b, expected_bytes[i][k], &error);
        } else {
          tb = TimeOnce(way_b, expected_bytes[i][k], &error);
          ta = tb < 0 ? -1.0 : TimeOnce(way_a, expected_bytes[i][k], &error);
        }
        if (ta < 0 || tb < 0) {
          std::fprintf(stderr, "decode_bench: %s\n", error.c_str());
          return 1;
        }
        if (r >= 0) {
          a.seconds.push_back(ta);
          b.seconds.push_back(tb);
          ratio.seconds.push_back(tb / ta);
        }
      }
      std::printf("  %-22s %6d %9.4f %9.4f %9.4f %9.4f %8.3f %8.3f %8.3f\n",
                  BaseName(path).c_str(), frames, a.Min(), a.Median(), b.Min(),
                  b.Median(), b.Median() / a.Median(), b.Min() / a.Min(),
                  ratio.Median());
      std::fflush(stdout);
    }
  }
  return 0;
}
