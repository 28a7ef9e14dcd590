// The WAV bytes the stub composes itself: the header wvunpack writes when
// the WavPack data stores none, and the samples packed as WAV keeps them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sfx {

// What the header describes, as libwavpack reports it for the open file.
struct PcmFormat {
  int channels = 0;
  int32_t channel_mask = 0;  // WavpackGetChannelMask
  uint32_t sample_rate = 0;
  int bytes_per_sample = 0;  // 1..4, the container
  int bits_per_sample = 0;   // valid bits, up to 8 * bytes_per_sample
  bool is_float = false;     // IEEE float (WavpackGetFloatNormExp != 0)
};

// Returns the bytes before the first sample of a WAV file holding
// total_samples frames (-1: unknown length, sized as about 2 GB) as
// wvunpack 5.6 writes them: "RIFF" with a 28-byte "junk" chunk or, above
// 0xff000000 data bytes, "RF64" with a "ds64" chunk; then "fmt ", which is
// WAVE_FORMAT_EXTENSIBLE (40 bytes) when there are more than two channels
// or the mask is not the plain mono (4) or stereo (3) one, else 16 bytes;
// then the "data" chunk header.
std::vector<unsigned char> MakeWavHeader(const PcmFormat& format,
                                         int64_t total_samples);

// Stores count samples (libwavpack's 32-bit values, float bits for float
// data) as little-endian WAV samples of bytes_per_sample bytes: 8-bit
// unsigned (value + 128), wider ones signed. Returns the end of what it
// wrote at out, which holds count * bytes_per_sample bytes.
unsigned char* PackSamples(const int32_t* samples, size_t count,
                           int bytes_per_sample, unsigned char* out);

}  // namespace sfx
