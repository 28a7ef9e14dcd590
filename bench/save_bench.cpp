// save_bench: the time of saving float audio through the plug-in, as the
// host does, against libwavpack 5.8.1 alone packing the same input with the
// same configuration, side by side in one process; and the peak memory of
// a save.
//
//   save_bench [--module PATH] [--rounds N] [--seconds S,S] [--dir DIR]
//   save_bench [--module PATH] [--seconds S] [--dir DIR] --one WAY CONFIG
//
// The input is 24-bit stereo at 96 kHz as WaveLab holds it: floats of full
// scale 1.0 on the 24-bit grid, a gliding and a steady sine and noise about
// 40 dB down. The configurations: low, normal, high, high with extra, a
// 32-bit float target, and normal with an MD5 checksum; all but the float
// one store 24 bits.
//
// The ways:
//   lwv     libwavpack alone: float to 24-bit integers (scale, truncate,
//           clip), the MD5 of the stored bytes when asked for (OpenSSL),
//           WavpackPackSamples, the file written with write(2): the least
//           any encoder must do with the host's floats;
//   lwv+N   the same with N of libwavpack's encoding worker threads;
//   plug    host::SaveFile through the loaded module (EncoderCan, the
//           options, InitEncoding, ProcessEncoding, EndEncoding).
// Before timing, every way's file must decode (with libwavpack) to the same
// samples. It exits non-zero only on an error, never because of a ratio.
#include <fcntl.h>
#include <openssl/md5.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <wavpack/wavpack.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host.h"

namespace {

constexpr int kChannels = 2;
constexpr int kRate = 96000;
constexpr int kBits = 24;

// libwavpack's configuration flags, as the options block carries them.
constexpr int32_t kLow = CONFIG_FAST_FLAG;
constexpr int32_t kHigh = CONFIG_HIGH_FLAG;
constexpr int32_t kExtra = CONFIG_EXTRA_MODE;
constexpr int32_t kMd5 = CONFIG_MD5_CHECKSUM;

struct Config {
  const char* name;
  int32_t flags;
  int32_t bit_depth;  // the options block's target: 0 keep, -32 float
};

const Config kConfigs[] = {
    {"low", kLow, 0},           {"normal", 0, 0},       {"high", kHigh, 0},
    {"high+extra", kHigh | kExtra, 0}, {"float", 0, -32}, {"md5", kMd5, 0},
};

double ClockSeconds(clockid_t clock) {
  timespec ts = {};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

int UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  return CPU_COUNT(&set);
}

// The host's floats: a deterministic signal on the 24-bit grid.
std::vector<float> MakeInput(double seconds) {
  const uint64_t frames = static_cast<uint64_t>(seconds * kRate + 0.5);
  std::vector<float> out(frames * kChannels);
  uint64_t state = 0x9E3779B97F4A7C15ull;
  double phase[kChannels][2] = {};
  constexpr double kTwoPi = 6.283185307179586;
  for (uint64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    for (int c = 0; c < kChannels; ++c) {
      state ^= state >> 12;
      state ^= state << 25;
      state ^= state >> 27;
      const double noise =
          static_cast<double>((state * 0x2545F4914F6CDD1Dull) >> 11) * (2.0 / 9007199254740992.0) -
          1.0;
      phase[c][0] += kTwoPi * 220.0 * (1 + c) * (1.0 + 0.5 * std::sin(kTwoPi * 0.05 * t)) / kRate;
      phase[c][1] += kTwoPi * (1000.0 + 333.0 * c) / kRate;
      const double x =
          0.35 * std::sin(phase[c][0]) + 0.2 * std::sin(phase[c][1]) + 0.01 * noise;
      out[i * kChannels + c] = static_cast<float>(std::lround(x * 8388607.0) / 8388608.0);
    }
  }
  return out;
}

// --- Way A: libwavpack alone ----------------------------------------------

int WriteAll(void* id, void* data, int32_t bcount) {
  const int fd = *static_cast<int*>(id);
  const char* p = static_cast<const char*>(data);
  while (bcount > 0) {
    const ssize_t n = write(fd, p, static_cast<size_t>(bcount));
    if (n <= 0) return 0;
    p += n;
    bcount -= static_cast<int32_t>(n);
  }
  return 1;
}

// Packs `input` into `path` with libwavpack alone, `frames_per_call` frames
// at a time, as the host hands them to the plug-in.
bool SaveWithLibwavpack(const std::vector<float>& input, const Config& cfg, int workers,
                        uint32_t frames_per_call, const std::string& path,
                        std::string* error) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    *error = "cannot create " + path;
    return false;
  }
  const bool is_float = cfg.bit_depth < 0;
  const uint64_t frames = input.size() / kChannels;
  WavpackContext* wpc = WavpackOpenFileOutput(WriteAll, &fd, nullptr);
  WavpackConfig config;
  std::memset(&config, 0, sizeof(config));
  config.bits_per_sample = is_float ? 32 : kBits;
  config.bytes_per_sample = is_float ? 4 : 3;
  config.float_norm_exp = is_float ? 127 : 0;
  config.flags = cfg.flags;
  config.num_channels = kChannels;
  config.sample_rate = kRate;
  config.channel_mask = 3;
  config.worker_threads = workers;
  bool ok = wpc != nullptr && WavpackSetConfiguration64(wpc, &config, static_cast<int64_t>(frames),
                                                        nullptr) &&
            WavpackPackInit(wpc);
  MD5_CTX md5;
  const bool checksum = (cfg.flags & kMd5) != 0;
  if (checksum) MD5_Init(&md5);
  std::vector<int32_t> words(size_t{frames_per_call} * kChannels);
  std::vector<uint8_t> bytes(words.size() * 4);
  for (uint64_t at = 0; ok && at < frames; at += frames_per_call) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(frames_per_call, frames - at));
    const float* in = input.data() + at * kChannels;
    const size_t count = size_t{n} * kChannels;
    if (is_float) {
      if (checksum) MD5_Update(&md5, in, count * 4);
      ok = WavpackPackSamples(wpc, reinterpret_cast<int32_t*>(const_cast<float*>(in)), n);
      continue;
    }
    for (size_t i = 0; i < count; ++i) {
      const float x = in[i] * 8388608.0f;
      const int32_t v = x >= 8388607.0f ? 8388607 : x <= -8388608.0f ? -8388608 : static_cast<int32_t>(x);
      words[i] = v;
    }
    if (checksum) {
      for (size_t i = 0; i < count; ++i) {
        const uint32_t v = static_cast<uint32_t>(words[i]);
        bytes[3 * i] = static_cast<uint8_t>(v);
        bytes[3 * i + 1] = static_cast<uint8_t>(v >> 8);
        bytes[3 * i + 2] = static_cast<uint8_t>(v >> 16);
      }
      MD5_Update(&md5, bytes.data(), count * 3);
    }
    ok = WavpackPackSamples(wpc, words.data(), n);
  }
  if (ok && checksum) {
    uint8_t digest[16];
    MD5_Final(digest, &md5);
    ok = WavpackStoreMD5Sum(wpc, digest);
  }
  ok = ok && WavpackFlushSamples(wpc);
  if (wpc != nullptr) WavpackCloseFile(wpc);
  ok = close(fd) == 0 && ok;
  if (!ok) *error = "libwavpack alone could not pack " + path;
  return ok;
}

// --- Way B: the plug-in ------------------------------------------------------

bool SaveWithPlugin(const TFIO_PluginProperties& plugin, const std::vector<float>& input,
                    const Config& cfg, uint32_t frames_per_call, const std::string& path,
                    std::string* error) {
  const uint64_t frames = input.size() / kChannels;
  AudioFormat format = {};
  format.nChannels = kChannels;
  format.sampleRate = kRate;
  format.frames = format.frames2 = static_cast<int64_t>(frames);
  format.bitsPerSample = kBits;
  format.dataBytes = static_cast<int64_t>(frames) * kChannels * 3;
  host::SaveRequest request;
  request.options.flags = cfg.flags;
  request.options.bit_depth = cfg.bit_depth;
  request.frames_per_call = frames_per_call;
  const host::SaveResult r =
      host::SaveFile(plugin, path, format, input.data(), frames, request, nullptr);
  host::ReleaseFormatBlocks(format);
  if (!r.ok) *error = "the plug-in could not save " + path + ": " + r.error;
  return r.ok;
}

// FNV-1a of the samples a file decodes to, with libwavpack; 0 on failure.
uint64_t DecodedHash(const std::string& path) {
  char message[80];
  WavpackContext* wpc = WavpackOpenFileInput(path.c_str(), message, 0, 0);
  if (wpc == nullptr) return 0;
  uint64_t hash = 14695981039346656037ull;
  std::vector<int32_t> words(4096 * kChannels);
  uint32_t n;
  while ((n = WavpackUnpackSamples(wpc, words.data(), 4096)) > 0) {
    const auto* b = reinterpret_cast<const uint8_t*>(words.data());
    for (size_t i = 0; i < size_t{n} * kChannels * 4; ++i) hash = (hash ^ b[i]) * 1099511628211ull;
  }
  if (WavpackGetNumErrors(wpc) != 0) hash = 0;
  WavpackCloseFile(wpc);
  return hash;
}

struct Way {
  std::string name;
  std::function<bool(const Config&, const std::string&, std::string*)> save;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

long MaxRssKib() {
  rusage usage = {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"save_bench: saving through the plug-in against libwavpack alone"};
  std::string module_path = TORVANE_MODULE_PATH;
  std::string dir = ".";
  int rounds = 11;
  uint32_t frames_per_call = 16384;
  std::vector<double> seconds = {30};
  std::vector<std::string> one;
  app.add_option("--module", module_path, "plug-in module to load")->capture_default_str();
  app.add_option("--dir", dir, "where the files are written")->capture_default_str();
  app.add_option("--rounds", rounds, "timed runs of each way per configuration")
      ->check(CLI::Range(1, 1000))
      ->capture_default_str();
  app.add_option("--frames", frames_per_call, "frames per ProcessEncoding call")
      ->check(CLI::Range(1, 1 << 20))
      ->capture_default_str();
  app.add_option("--seconds", seconds, "input lengths; the first is timed")
      ->delimiter(',')
      ->capture_default_str();
  app.add_option("--one", one,
                 "save once, WAY (lwv, lwv+N, plug) and CONFIG, at the first length, and "
                 "print the peak RSS in KiB before and after")
      ->expected(2);
  CLI11_PARSE(app, argc, argv);

  std::string error;
  auto module = host::PluginModule::Load(module_path, &error);
  if (module == nullptr) {
    std::fprintf(stderr, "save_bench: %s\n", error.c_str());
    return 1;
  }
  static HostInfo host_info = host::MakeHostInfo();
  const host::Registration registration = host::Register(*module, host_info);
  if (registration.result0 != 1) {
    std::fprintf(stderr, "save_bench: the plug-in did not register\n");
    return 1;
  }
  const TFIO_PluginProperties& plugin = registration.properties;
  const std::vector<float> input = MakeInput(seconds.front());

  const int workers = std::min(UsableCpus() - 1, 15);
  std::vector<Way> ways;
  ways.push_back({"lwv", [&](const Config& c, const std::string& p, std::string* e) {
                    return SaveWithLibwavpack(input, c, 0, frames_per_call, p, e);
                  }});
  if (workers > 0) {
    ways.push_back({"lwv+" + std::to_string(workers),
                    [&](const Config& c, const std::string& p, std::string* e) {
                      return SaveWithLibwavpack(input, c, workers, frames_per_call, p, e);
                    }});
  }
  ways.push_back({"plug", [&](const Config& c, const std::string& p, std::string* e) {
                    return SaveWithPlugin(plugin, input, c, frames_per_call, p, e);
                  }});

  if (!one.empty()) {
    const long before = MaxRssKib();
    for (const Way& w : ways) {
      for (const Config& c : kConfigs) {
        if (w.name != one[0] || c.name != one[1]) continue;
        const std::string path = dir + "/one-" + w.name + "-" + c.name + ".wv";
        if (!w.save(c, path, &error)) {
          std::fprintf(stderr, "save_bench: %s\n", error.c_str());
          return 1;
        }
        std::printf("%ld %ld\n", before, MaxRssKib());
        return 0;
      }
    }
    std::fprintf(stderr, "save_bench: no way '%s' or configuration '%s'\n", one[0].c_str(),
                 one[1].c_str());
    return 1;
  }

  // Every way's file must hold the same samples before any is timed.
  for (const Config& c : kConfigs) {
    uint64_t first = 0;
    for (const Way& w : ways) {
      const std::string path = dir + "/check-" + w.name + "-" + c.name + ".wv";
      if (!w.save(c, path, &error)) {
        std::fprintf(stderr, "save_bench: %s\n", error.c_str());
        return 1;
      }
      const uint64_t hash = DecodedHash(path);
      if (hash == 0 || (first != 0 && hash != first)) {
        std::fprintf(stderr, "save_bench: %s: %s's file decodes differently\n", c.name,
                     w.name.c_str());
        return 1;
      }
      first = hash;
      std::remove(path.c_str());
    }
    std::printf("same samples from %zu ways: %-11s hash %016" PRIx64 "\n", ways.size(), c.name,
                first);
  }

  char load[64] = {};
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fgets(load, sizeof(load), f) == nullptr) load[0] = '\0';
    std::fclose(f);
  }
  std::printf("\nSeconds per save of %.0f s of 24-bit stereo at 96 kHz, %u frames per call, "
              "%d rounds, each way once per round in rotating order (%d processors usable, "
              "load %.14s);\nper way: median wall and process CPU time, and the median of "
              "the rounds' own ratios to lwv:\n",
              seconds.front(), frames_per_call, rounds, UsableCpus(), load);
  std::printf("  %-11s %-6s %9s %9s %8s %8s\n", "config", "way", "wall med", "cpu med",
              "wall r", "cpu r");
  for (const Config& c : kConfigs) {
    std::vector<std::vector<double>> wall(ways.size()), cpu(ways.size()), rw(ways.size()),
        rc(ways.size());
    for (int r = -1; r < rounds; ++r) {
      std::vector<double> tw(ways.size()), tc(ways.size());
      for (size_t j = 0; j < ways.size(); ++j) {
        const size_t w = (j + static_cast<size_t>(r + 1)) % ways.size();
        const std::string path = dir + "/timed-" + ways[w].name + ".wv";
        const double c0 = ClockSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const double w0 = ClockSeconds(CLOCK_MONOTONIC);
        if (!ways[w].save(c, path, &error)) {
          std::fprintf(stderr, "save_bench: %s\n", error.c_str());
          return 1;
        }
        tc[w] = ClockSeconds(CLOCK_PROCESS_CPUTIME_ID) - c0;
        tw[w] = ClockSeconds(CLOCK_MONOTONIC) - w0;
        std::remove(path.c_str());
      }
      if (r < 0) continue;
      for (size_t w = 0; w < ways.size(); ++w) {
        wall[w].push_back(tw[w]);
        cpu[w].push_back(tc[w]);
        rw[w].push_back(tw[w] / tw[0]);
        rc[w].push_back(tc[w] / tc[0]);
      }
    }
    for (size_t w = 0; w < ways.size(); ++w) {
      std::printf("  %-11s %-6s %9.4f %9.4f %8.3f %8.3f\n", c.name, ways[w].name.c_str(),
                  Median(wall[w]), Median(cpu[w]), Median(rw[w]), Median(rc[w]));
    }
    std::fflush(stdout);
  }
  return 0;
}
