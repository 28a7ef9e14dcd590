// make_wav: writes a PCM WAV file of a synthetic signal for the benchmark,
// a gliding and a steady sine plus white noise per channel, so that the
// codec has real work to do.
//
//   make_wav OUT.wav SECONDS RATE BITS [CHANNELS]   (BITS: 16 or 24;
//                                                    CHANNELS: 1..8, default 2)
//
// The same arguments always give the same bytes.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr double kTwoPi = 6.283185307179586;

// A small deterministic generator (xorshift64*); Uniform() is in [-1, 1).
struct Noise {
  uint64_t state;
  double Uniform() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    const uint64_t x = state * 0x2545F4914F6CDD1Dull;
    return static_cast<double>(x >> 11) * (2.0 / 9007199254740992.0) - 1.0;
  }
};

void Put16(std::FILE* f, uint32_t v) {
  const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  std::fwrite(b, 1, 2, f);
}

void Put32(std::FILE* f, uint32_t v) {
  Put16(f, v & 0xFFFF);
  Put16(f, v >> 16);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: make_wav OUT.wav SECONDS RATE BITS [CHANNELS]\n");
    return 2;
  }
  const int kChannels = argc == 6 ? std::atoi(argv[5]) : 2;
  if (kChannels < 1 || kChannels > 8) {
    std::fprintf(stderr, "make_wav: need CHANNELS 1..8\n");
    return 2;
  }
  const double seconds = std::atof(argv[2]);
  const long rate = std::atol(argv[3]);
  const int bits = std::atoi(argv[4]);
  if (seconds <= 0 || rate < 1000 || rate > 768000 || (bits != 16 && bits != 24)) {
    std::fprintf(stderr, "make_wav: need SECONDS > 0, RATE 1000..768000, BITS 16 or 24\n");
    return 2;
  }
  const uint64_t frames = static_cast<uint64_t>(seconds * rate + 0.5);
  const int bytes = bits / 8;
  const uint64_t data_bytes = frames * kChannels * bytes;
  if (data_bytes > 0xFFFFFFFFull - 36) {
    std::fprintf(stderr, "make_wav: too long for a WAV file\n");
    return 2;
  }
  std::FILE* f = std::fopen(argv[1], "wb");
  if (f == nullptr) {
    std::perror(argv[1]);
    return 1;
  }

  std::fwrite("RIFF", 1, 4, f);
  Put32(f, static_cast<uint32_t>(36 + data_bytes));
  std::fwrite("WAVEfmt ", 1, 8, f);
  Put32(f, 16);
  Put16(f, 1);  // PCM
  Put16(f, kChannels);
  Put32(f, static_cast<uint32_t>(rate));
  Put32(f, static_cast<uint32_t>(rate * kChannels * bytes));
  Put16(f, static_cast<uint16_t>(kChannels * bytes));
  Put16(f, static_cast<uint16_t>(bits));
  std::fwrite("data", 1, 4, f);
  Put32(f, static_cast<uint32_t>(data_bytes));

  const double full_scale = std::ldexp(1.0, bits - 1) - 1.0;
  Noise noise{0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(rate * bits)};
  std::vector<double> phase(size_t{2} * kChannels, 0.0);
  std::vector<uint8_t> block;
  block.reserve(65536);
  for (uint64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    for (int c = 0; c < kChannels; ++c) {
      // A tone that glides over the seconds, a steady one, and noise about
      // 40 dB down.
      const double glide = 220.0 * (1 + c) * (1.0 + 0.5 * std::sin(kTwoPi * 0.05 * t));
      const double steady = 1000.0 + 333.0 * c;
      phase[2 * c] += kTwoPi * glide / rate;
      phase[2 * c + 1] += kTwoPi * steady / rate;
      const double x = 0.35 * std::sin(phase[2 * c]) + 0.2 * std::sin(phase[2 * c + 1]) +
                       0.01 * noise.Uniform();
      const int32_t v = static_cast<int32_t>(std::lround(x * full_scale));
      for (int b = 0; b < bytes; ++b) block.push_back(static_cast<uint8_t>(v >> (8 * b)));
    }
    if (block.size() >= 60000) {
      std::fwrite(block.data(), 1, block.size(), f);
      block.clear();
    }
  }
  std::fwrite(block.data(), 1, block.size(), f);
  if (std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
