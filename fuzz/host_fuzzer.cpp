// Host calls in any order with any records, as a host might make them: the
// input is a sequence of operations, each a byte followed by its fields.
//   0  AudioFormat fields: channels, rate, bit depth, frames
//   1  an options block (flags and target depth), passed or not
//   2  an attribute block of any bytes and count, lent with its size
//   3  EditAttributes: mode, name, text
//   4  EncoderCan   5  EditCompressionParameters   6  GetEncodingInfo
//   7  a save: a file at the target or not, then ProcessEncoding calls of
//      any frame counts, last-call markers and the abort sign, EndEncoding
// After every save: no block leaked or released wrongly; a save of audio
// that succeeded decodes with libwavpack to exactly the frames handed over; a
// file that was at the target is replaced by that save or left byte for
// byte; no temporary file is left.
#include <wavpack/wavpack.h>

#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

constexpr int32_t kDepths[] = {0, 8, 16, 24, -32, 32, 12, -16, 20, -8};
constexpr uint32_t kMaxFramesPerSave = 60000;

std::string ReadWhole(const std::string& path, bool* exists) {
  FILE* file = std::fopen(path.c_str(), "rb");
  *exists = file != nullptr;
  std::string data;
  if (file == nullptr) return data;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof(chunk), file)) > 0;) data.append(chunk, n);
  std::fclose(file);
  return data;
}

// The names in the scratch directory other than the target's.
std::vector<std::string> Leftovers(const std::string& target_name) {
  std::vector<std::string> names;
  DIR* dir = opendir(fuzz::ScratchDirectory().c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != ".." && name != target_name) names.push_back(name);
  }
  closedir(dir);
  return names;
}

int32_t Depth(fuzz::Input& input) {
  const uint8_t pick = input.U8();
  return pick < 200 ? kDepths[pick % (sizeof(kDepths) / sizeof(kDepths[0]))]
                    : static_cast<int32_t>(input.U32());
}

struct Options {
  int32_t flags;
  int32_t bit_depth;
};

void Save(fuzz::Input& input, AudioFormat& format) {
  const TFIO_PluginProperties& plugin = fuzz::Plugin();
  const uint8_t how = input.U8();
  const std::string name = (how & 1) ? "target.exe" : "target.wv";
  const std::string path = fuzz::ScratchDirectory() + name;
  std::remove(path.c_str());
  const std::string old = "old file " + std::to_string(how);
  if (how & 2) fuzz::WriteFile(path, reinterpret_cast<const uint8_t*>(old.data()), old.size());
  fuzz::Require(Leftovers(name).empty(), "the scratch directory was not empty");

  char error[1024] = {};
  void* session = plugin.InitEncoding(path.c_str(), &format, error);
  bool ok = session != nullptr;
  uint64_t handed_over = 0;
  if (session != nullptr) {
    const int channels = format.nChannels < 0 ? -format.nChannels : format.nChannels;
    bool aborted = false;
    for (int calls = input.U8() % 8; calls > 0 && ok; --calls) {
      const uint8_t kind = input.U8();
      if (kind % 16 == 15) {
        aborted = true;
        break;
      }
      uint32_t frames = input.U16() % 5000;
      if (handed_over + frames > kMaxFramesPerSave) frames = 0;
      std::vector<float> samples(static_cast<size_t>(frames) * (channels > 0 ? channels : 1));
      for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<float>(static_cast<int>((i * 37 + kind) % 401) - 200) / 150.0f;
      }
      uint32_t taken = 0;
      int64_t written = 0;
      const bool last = (kind & 16) != 0;
      if (plugin.ProcessEncoding(session, samples.data(), frames, last ? nullptr : &taken,
                                 &written, error) != 0) {
        ok = false;
      } else {
        handed_over += frames;
      }
    }
    const int32_t end = plugin.EndEncoding(
        session, aborted ? -1 : static_cast<int64_t>(handed_over), 0, error);
    ok = ok && !aborted && end == 0;
  }

  bool exists = false;
  const std::string now = ReadWhole(path, &exists);
  // A save without audio where no file was succeeds with the no-data box
  // and keeps what was written, which holds no block to open.
  if (ok && exists && now != old && handed_over > 0) {
    char wv_error[80] = {};
    WavpackContext* wpc = WavpackOpenFileInput(path.c_str(), wv_error, 0, 0);
    fuzz::Require(wpc != nullptr, "a save that succeeded cannot be opened by libwavpack");
    fuzz::Require(WavpackGetNumSamples(wpc) == handed_over,
                  "a save that succeeded holds other than the frames handed over");
    WavpackCloseFile(wpc);
  } else if (!ok) {
    fuzz::Require(!(how & 2) || (exists && now == old), "a failed save changed the old file");
  }
  const std::vector<std::string> left = Leftovers(name);
  fuzz::Require(left.empty(), "a save left a temporary file behind");
  std::remove(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TFIO_PluginProperties& plugin = fuzz::Plugin();
  fuzz::Input input(data, size);
  const host::MemoryStats before = host::HostMemoryStats();
  AudioFormat format = {};
  Options options = {};
  for (int steps = 0; input.RestSize() > 0 && steps < 24; ++steps) {
    switch (input.U8() % 8) {
      case 0:
        format.nChannels = static_cast<int8_t>(input.U8()) % 10;
        format.sampleRate = input.U8() < 200 ? 44100 : static_cast<int32_t>(input.U32());
        format.bitsPerSample = Depth(input);
        format.frames = format.frames2 = input.U32();
        break;
      case 1:
        options.flags = static_cast<int32_t>(input.U32());
        options.bit_depth = Depth(input);
        format.compressionParameters = (input.U8() & 1) ? &options : nullptr;
        break;
      case 2: {
        if (format.attributes != nullptr) host::HostRelease(format.attributes);
        const uint32_t block_size = input.U16() % (4 * 3770 + 8);
        auto* block = static_cast<uint8_t*>(host::HostAllocate(block_size, 1));
        format.attributes = block;
        format.attributesSize = block ? static_cast<int32_t>(block_size) : 0;
        if (block == nullptr) break;
        std::memset(block, 0, block_size);
        const std::string bytes = input.Text(block_size);
        std::memcpy(block, bytes.data(), bytes.size());
        if (block_size >= 4) {
          const uint32_t count = input.U8() < 128 ? input.U8() % 6 : input.U32();
          std::memcpy(block, &count, 4);
        }
        break;
      }
      case 3: {
        const int32_t mode = input.U8() % 4;
        const uint8_t lengths = input.U8();
        const std::string name = input.Text(input.U8() % 48);
        const std::string text = input.Text(input.U16() % 3200);
        plugin.EditAttributes(0, &format, mode, (lengths & 1) ? nullptr : name.c_str(),
                              (lengths & 2) ? nullptr : text.c_str());
        break;
      }
      case 4: {
        int32_t rate = static_cast<int32_t>(input.U32());
        int32_t channels = static_cast<int8_t>(input.U8());
        plugin.EncoderCan((input.U8() & 1) ? nullptr : &rate, &channels);
        break;
      }
      case 5: {
        char title[256] = {};
        plugin.EditCompressionParameters(0, &format, input.U8() % 4, title);
        fuzz::Require(std::memchr(title, 0, sizeof(title)) != nullptr,
                      "the option title overran its buffer");
        break;
      }
      case 6: {
        int32_t value = 0;
        plugin.GetEncodingInfo(static_cast<int8_t>(input.U8()), &value);
        break;
      }
      case 7:
        Save(input, format);
        break;
    }
  }
  format.compressionParameters = nullptr;
  host::ReleaseFormatBlocks(format);
  fuzz::RequireHostMemoryBalanced(before);
  return 0;
}
