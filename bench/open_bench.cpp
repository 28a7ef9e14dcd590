// open_bench: what opening a file as the host does costs through the
// plug-in (UnderstandFormat, then GetFileProperties with its tag import,
// then the host's release of the blocks), for files that differ only in
// their tags, side by side in one process.
//
//   open_bench [--module PATH] [--rounds N] [--save] FILE.wv...
//   open_bench [--module PATH] [--save] --one FILE.wv
//
// It first opens each file once in a fresh process (--one) for its peak
// RSS, then runs rounds: each round opens every file once, the order
// rotating from round to round, after one uncounted round. It prints per
// file the attribute block the plug-in lent from the host, the process CPU
// time and wall time of one open (min and median), the ratio of each file's
// median to the first file's, and libwavpack's own open of the file with
// OPEN_TAGS (WavpackOpenFileInput and WavpackCloseFile) for comparison.
// With --save each round also opens a copy of each file (FILE.save.wv),
// decodes it and saves it over itself with the attribute block of its open,
// as WaveLab's Open and Save do, timing the save, and gives the saved
// copy's size as a share of the file's; the peak RSS is then that of one
// such open and save. It exits non-zero only on an error, never
// because of a figure.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <wavpack/wavpack.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host.h"
#include "tags/attributes.h"

namespace {

double Seconds(clockid_t clock) {
  timespec ts = {};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Timing {
  double cpu = 0, wall = 0;
};

template <typename F>
Timing Time(F&& work) {
  const double cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID), wall = Seconds(CLOCK_MONOTONIC);
  work();
  return {Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu, Seconds(CLOCK_MONOTONIC) - wall};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Min(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct Opened {
  uint32_t entries = 0;       // the attribute block's count
  int32_t block_bytes = 0;    // its attributesSize
  uint64_t host_bytes = 0;    // everything the host lent and the file holds
};

// Opens `path` as the host does and gives the blocks back. False with
// `*error` set when the plug-in refuses the file.
bool OpenOnce(const TFIO_PluginProperties& plugin, const std::string& path, Opened* opened,
              std::string* error) {
  AudioFormat format = {};
  const uint64_t before = host::HostMemoryStats().live_bytes;
  if (!host::OpenFile(plugin, path, format, error)) return false;
  if (opened != nullptr) {
    const auto* block = static_cast<const FileAttributes*>(format.attributes);
    opened->entries = block != nullptr ? block->count : 0;
    opened->block_bytes = format.attributesSize;
    opened->host_bytes = host::HostMemoryStats().live_bytes - before;
  }
  host::ReleaseFormatBlocks(format);
  return true;
}

// Opens `path` as the host does, decodes it and saves it over itself with
// the attribute block of the open; only the save is timed, into `*save`.
bool OpenAndSaveOver(const TFIO_PluginProperties& plugin, const std::string& path, Timing* save,
                     std::string* error) {
  AudioFormat format = {};
  if (!host::OpenFile(plugin, path, format, error)) return false;
  std::vector<uint8_t> bytes;
  bool ok = host::DecodeFile(
      plugin, path, format, 4096,
      [&bytes](const uint8_t* data, size_t size) {
        bytes.insert(bytes.end(), data, data + size);
        return true;
      },
      nullptr, error);
  if (ok) {
    const std::vector<float> samples = host::HostBytesToFloats(bytes, format.bitsPerSample);
    bytes = std::vector<uint8_t>();
    host::SaveResult saved;
    const Timing t = Time([&] {
      saved = host::SaveFile(plugin, path, format, samples.data(),
                             samples.size() / static_cast<size_t>(format.nChannels), {},
                             nullptr);
    });
    if (save != nullptr) *save = t;
    ok = saved.ok;
    if (!ok) *error = "the save over '" + path + "' failed: " + saved.error;
  }
  host::ReleaseFormatBlocks(format);
  return ok;
}

std::string SaveCopyOf(const std::string& path) { return path + ".save.wv"; }

bool OpenWithLibwavpack(const std::string& path, std::string* error) {
  char message[80] = {};
  WavpackContext* wpc = WavpackOpenFileInput(path.c_str(), message, OPEN_TAGS, 0);
  if (wpc == nullptr) {
    *error = "libwavpack cannot open '" + path + "': " + message;
    return false;
  }
  WavpackCloseFile(wpc);
  return true;
}

bool Register(const std::string& module_path, TFIO_PluginProperties* plugin,
              std::string* error) {
  static std::unique_ptr<host::PluginModule> module;
  module = host::PluginModule::Load(module_path, error);
  if (module == nullptr) return false;
  HostInfo info = host::MakeHostInfo();
  const host::Registration r = host::Register(*module, info);
  if (r.result0 != 1) {
    *error = "the plug-in did not register";
    return false;
  }
  *plugin = r.properties;
  return true;
}

long MaxRssKib() {
  rusage usage = {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Single mode (--one): opens `path` once (with `save`, opens and saves its
// copy) and prints the peak RSS in KiB.
int RunOne(const std::string& module_path, const std::string& path, bool save) {
  TFIO_PluginProperties plugin = {};
  std::string error;
  if (!Register(module_path, &plugin, &error) ||
      !(save ? OpenAndSaveOver(plugin, SaveCopyOf(path), nullptr, &error)
             : OpenOnce(plugin, path, nullptr, &error))) {
    std::fprintf(stderr, "open_bench: %s\n", error.c_str());
    return 1;
  }
  std::printf("%ld\n", MaxRssKib());
  return 0;
}

// Runs this program in --one mode in a new process; its peak RSS in KiB,
// or -1. Called while this process is still small, since a child starts
// with the RSS its parent had at the fork.
long MeasureRss(const std::string& self, const std::string& module_path,
                const std::string& path, bool save) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return -1;
  }
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    if (save) {
      execl(self.c_str(), self.c_str(), "--module", module_path.c_str(), "--save", "--one",
            path.c_str(), static_cast<char*>(nullptr));
    } else {
      execl(self.c_str(), self.c_str(), "--module", module_path.c_str(), "--one",
            path.c_str(), static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char chunk[64];
  ssize_t n;
  while ((n = read(fds[0], chunk, sizeof(chunk))) > 0) out.append(chunk, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::strtol(out.c_str(), nullptr, 10);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Opening files as the host does, side by side"};
  std::string module_path = TORVANE_MODULE_PATH;
  int rounds = 21;
  bool one = false, save = false;
  std::vector<std::string> files;
  app.add_option("--module", module_path, "plug-in module to load")->capture_default_str();
  app.add_option("--rounds", rounds, "timed rounds")->capture_default_str();
  app.add_flag("--one", one, "open the one file once and print the peak RSS (KiB)");
  app.add_flag("--save", save, "also save a copy of each file over itself, timed");
  app.add_option("files", files, "WavPack files, the first the reference")->required();
  CLI11_PARSE(app, argc, argv);
  if (one) return RunOne(module_path, files.at(0), save);

  std::vector<long> rss;
  for (const std::string& path : files) {
    std::error_code copy_error;
    if (save && !std::filesystem::copy_file(path, SaveCopyOf(path),
                                            std::filesystem::copy_options::overwrite_existing,
                                            copy_error)) {
      std::fprintf(stderr, "open_bench: cannot copy '%s'\n", path.c_str());
      return 1;
    }
    rss.push_back(MeasureRss("/proc/self/exe", module_path, path, save));
  }
  TFIO_PluginProperties plugin = {};
  std::string error;
  if (!Register(module_path, &plugin, &error)) {
    std::fprintf(stderr, "open_bench: %s\n", error.c_str());
    return 1;
  }
  const size_t n = files.size();
  std::vector<Opened> opened(n);
  std::vector<std::vector<double>> cpu(n), wall(n), wavpack(n), saves(n);
  for (int round = -1; round < rounds; ++round) {
    for (size_t k = 0; k < n; ++k) {
      const size_t i = (k + static_cast<size_t>(round + 1)) % n;
      bool ok = true;
      const Timing t = Time([&] { ok = OpenOnce(plugin, files[i], &opened[i], &error); });
      const Timing w = Time([&] { ok = ok && OpenWithLibwavpack(files[i], &error); });
      Timing s;
      if (save) ok = ok && OpenAndSaveOver(plugin, SaveCopyOf(files[i]), &s, &error);
      if (!ok) {
        std::fprintf(stderr, "open_bench: %s\n", error.c_str());
        return 1;
      }
      if (round < 0) continue;
      cpu[i].push_back(t.cpu * 1e3);
      wall[i].push_back(t.wall * 1e3);
      wavpack[i].push_back(w.cpu * 1e3);
      saves[i].push_back(s.wall * 1e3);
    }
  }
  const host::MemoryStats memory = host::HostMemoryStats();
  if (memory.live_blocks != 0 || memory.bad_releases != 0) {
    std::fprintf(stderr, "open_bench: the host's blocks do not balance\n");
    return 1;
  }

  std::printf("One open as the host does it, %d rounds (ms; ratio: median CPU / the first "
              "file's)%s:\n",
              rounds, save ? "; a save of a copy over itself (wall ms); peak RSS of one "
                             "open, or with --save of one open and save" : "");
  std::printf("  %-16s %8s %11s %9s %9s %9s %9s %8s %10s %9s %10s %9s\n", "file", "entries",
              "block bytes", "host KiB", "cpu med", "cpu min", "wall med", "ratio",
              "libwavpack", "save med", "saved size", "RSS KiB");
  const double reference = Median(cpu[0]);
  for (size_t i = 0; i < n; ++i) {
    // The saved copy's size against the file's: what the saves kept.
    std::error_code size_error;
    const double saved_size =
        save ? static_cast<double>(std::filesystem::file_size(SaveCopyOf(files[i]), size_error)) /
                   static_cast<double>(std::filesystem::file_size(files[i], size_error))
             : 0.0;
    std::printf("  %-16s %8u %11d %9.1f %9.3f %9.3f %9.3f %8.2f %10.3f %9.3f %10.3f %9ld\n",
                BaseName(files[i]).c_str(), opened[i].entries, opened[i].block_bytes,
                static_cast<double>(opened[i].host_bytes) / 1024, Median(cpu[i]),
                Min(cpu[i]), Median(wall[i]), Median(cpu[i]) / reference,
                Median(wavpack[i]), save ? Median(saves[i]) : 0.0, saved_size, rss[i]);
  }
  return 0;
}
