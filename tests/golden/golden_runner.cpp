// Plays one scenario of the golden log transcripts as WaveLab would, in a
// process of its own, so that the plug-in writes one whole log beside this
// program:
//
//   golden_runner SCENARIO MODULE
//
// SCENARIO is registration, decode-hybrid, damaged, save, aborted-save or
// edit-attributes; the files a scenario opens lie in the current directory
// (tests/golden/golden.py puts them there). The stand-in host closes the
// plug-in's message boxes with OK as they are reported; on Windows the
// attributes dialog is real, and a thread closes it. Exits 0
// when every call returned what the scenario expects.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "host.h"

namespace {

int g_failures = 0;
constexpr double kPi = 3.14159265358979323846;

void Expect(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "golden_runner: %s\n", what);
    ++g_failures;
  }
}

#if defined(_WIN32)
// Clicks OK in the attributes dialog once it shows.
class DialogCloser {
 public:
  DialogCloser() { thread_ = CreateThread(nullptr, 0, Run, nullptr, 0, nullptr); }
  ~DialogCloser() {
    WaitForSingleObject(thread_, 20000);
    CloseHandle(thread_);
  }

 private:
  static DWORD WINAPI Run(void*) {
    for (int i = 0; i < 1500; ++i) {
      HWND dialog = FindWindowA("#32770", "Torvane5 - v1.01");
      if (dialog != nullptr && IsWindowVisible(dialog)) {
        SendMessageA(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
        return 0;
      }
      Sleep(10);
    }
    return 1;
  }
  HANDLE thread_;
};
#else
// Nothing to close: the POSIX platform shows the attributes on stdout.
class DialogCloser {
 public:
  DialogCloser() {}
  ~DialogCloser() {}
};
#endif

void Decode(const TFIO_PluginProperties& plugin, const char* path) {
  AudioFormat format = {};
  std::string error;
  if (!host::OpenFile(plugin, path, format, &error)) {
    Expect(false, error.c_str());
    return;
  }
  const bool decoded = host::DecodeFile(
      plugin, path, format, 4096, [](const uint8_t*, size_t) { return true; }, nullptr,
      &error);
  Expect(decoded, error.c_str());
  host::ReleaseFormatBlocks(format);
}

// One second of a stereo sine at 1.5 times full scale, as WaveLab's floats:
// every conversion to integers clips.
std::vector<float> LoudSine(uint64_t frames) {
  std::vector<float> samples;
  for (uint64_t i = 0; i < frames; ++i) {
    samples.push_back(static_cast<float>(1.5 * std::sin(2 * kPi * 441.0 * i / 44100.0)));
    samples.push_back(static_cast<float>(1.5 * std::sin(2 * kPi * 662.0 * i / 44100.0)));
  }
  return samples;
}

void Save(const TFIO_PluginProperties& plugin, const char* path, int64_t abort_after) {
  const uint64_t frames = 44100;
  const std::vector<float> samples = LoudSine(frames);
  AudioFormat format = {};
  format.nChannels = 2;
  format.sampleRate = 44100;
  format.frames = format.frames2 = static_cast<int64_t>(frames);
  format.bitsPerSample = -32;
  format.dataBytes = static_cast<int64_t>(frames) * 2 * 4;
  host::SaveRequest request;
  request.options.bit_depth = 16;
  request.options.flags = 0x8000000;  // MD5
  request.abort_after = abort_after;
  if (abort_after < 0) {
    request.tags = {{"Title", "Golden Save"}, {"Performer", "The Stand-in Host"},
                    {"message", "clipped on purpose"}};
  }
  const host::SaveResult result =
      host::SaveFile(plugin, path, format, samples.data(), frames, request, nullptr);
  host::ReleaseFormatBlocks(format);
  if (abort_after < 0) {
    Expect(result.ok, ("the save failed: " + result.error).c_str());
  } else {
    Expect(!result.ok && result.error.empty(), "the save was not cancelled");
  }
}

void EditAttributes(const TFIO_PluginProperties& plugin) {
  AudioFormat format = {};
  const auto call = [&](int32_t mode, const char* name, const char* text) {
    return plugin.EditAttributes(0, &format, mode, name, text);
  };
  Expect(call(1, nullptr, nullptr) == 1, "isEmpty without a block");
  Expect(call(0, nullptr, nullptr) == 1, "edit without a block");
  Expect(call(2, "Title", "Golden Title") == 0, "setText Title");
  Expect(format.attributes != nullptr, "setText made no block");
  Expect(call(2, "message", "a comment") == 0, "setText message");
  Expect(call(2, "Performer", "Someone") == 0, "setText Performer");
  Expect(call(2, "Conductor", "nobody") == 0, "setText of a name without an entry");
  Expect(call(2, "Title", "") == 0, "setText with an empty text");
  Expect(call(2, nullptr, "no name") == 0, "setText without a name");
  Expect(call(1, nullptr, nullptr) == 0, "isEmpty with values");
  {
    DialogCloser closer;
    Expect(call(0, nullptr, nullptr) == 0, "edit with a block");
  }
  Expect(call(7, "Title", "seven") == 0, "an unknown mode");
  host::ReleaseFormatBlocks(format);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: golden_runner SCENARIO MODULE\n");
    return 2;
  }
  const std::string scenario = argv[1];
  std::string error;
  const std::unique_ptr<host::PluginModule> module = host::PluginModule::Load(argv[2], &error);
  if (module == nullptr) {
    std::fprintf(stderr, "golden_runner: %s\n", error.c_str());
    return 2;
  }
  HostInfo info = host::MakeHostInfo();
  const host::Registration registration = host::Register(*module, info);
  Expect(registration.result0 == 1 && registration.result1 == 0, "registration");
  const TFIO_PluginProperties& plugin = registration.properties;
  if (scenario == "registration") {
  } else if (scenario == "decode-hybrid") {
    Decode(plugin, "tagged.wv");
  } else if (scenario == "damaged") {
    Decode(plugin, "damaged.wv");
  } else if (scenario == "save") {
    Save(plugin, "saved.wv", -1);
  } else if (scenario == "aborted-save") {
    Save(plugin, "aborted.wv", 5000);
  } else if (scenario == "edit-attributes") {
    EditAttributes(plugin);
  } else {
    std::fprintf(stderr, "golden_runner: no scenario '%s'\n", scenario.c_str());
    return 2;
  }
  const host::MemoryStats memory = host::HostMemoryStats();
  Expect(memory.live_blocks == 0 && memory.bad_releases == 0, "blocks leaked or released twice");
  return g_failures == 0 ? 0 : 1;
}
