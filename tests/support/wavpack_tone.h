// A WavPack file made by libwavpack in memory, for tests that link it: 16-bit
// stereo at 44.1 kHz, a wandering tone with some noise, so that blocks
// differ.
#pragma once

#include <wavpack/wavpack.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace testing_support {

struct EncodedTone {
  std::vector<uint8_t> bytes;    // the file
  std::vector<int32_t> samples;  // as libwavpack took them, interleaved
};

// `frames` frames in blocks of `block_samples` (0: libwavpack's choice);
// with `correction`, hybrid at 3 bits a sample, its correction file there.
// Empty when libwavpack refuses.
inline EncodedTone EncodeTone(uint32_t frames, uint32_t block_samples = 0,
                              std::vector<uint8_t>* correction = nullptr) {
  EncodedTone encoded;
  const auto write = [](void* id, void* data, int32_t count) -> int {
    auto* bytes = static_cast<std::vector<uint8_t>*>(id);
    const auto* p = static_cast<const uint8_t*>(data);
    bytes->insert(bytes->end(), p, p + count);
    return 1;
  };
  WavpackContext* wpc = WavpackOpenFileOutput(write, &encoded.bytes, correction);
  WavpackConfig config = {};
  config.bytes_per_sample = 2;
  config.bits_per_sample = 16;
  config.channel_mask = 3;
  config.num_channels = 2;
  config.sample_rate = 44100;
  config.block_samples = static_cast<int>(block_samples);
  if (block_samples != 0) config.flags = CONFIG_MERGE_BLOCKS;
  if (correction != nullptr) {
    config.flags |= CONFIG_HYBRID_FLAG | CONFIG_CREATE_WVC;
    config.bitrate = 3.0f;
  }
  encoded.samples.resize(size_t{frames} * 2);
  uint32_t noise = 12345;
  for (size_t i = 0; i < encoded.samples.size(); ++i) {
    noise = noise * 1103515245u + 12345u;
    const double phase = static_cast<double>(i / 2) * (0.01 + 1e-8 * static_cast<double>(i));
    encoded.samples[i] = static_cast<int32_t>(12000 * std::sin(phase)) +
                         static_cast<int32_t>((noise >> 16) % 512) - 256;
  }
  const bool ok = WavpackSetConfiguration64(wpc, &config, frames, nullptr) &&
                  WavpackPackInit(wpc) &&
                  WavpackPackSamples(wpc, encoded.samples.data(), frames) &&
                  WavpackFlushSamples(wpc);
  WavpackCloseFile(wpc);
  if (!ok) encoded = EncodedTone();
  return encoded;
}

}  // namespace testing_support
