// The stand-in host's samples as floats: an integer v of b bits must become
// v / 2^(b - 1) exactly, whichever path (vectorized chunk or tail) takes it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host.h"

namespace {

// `values` as the host lays out samples of `bits` bits.
std::vector<uint8_t> HostBytes(const std::vector<int32_t>& values, int bits) {
  std::vector<uint8_t> bytes;
  for (int32_t v : values) {
    if (bits == 8) {
      bytes.push_back(static_cast<uint8_t>(v + 128));
      continue;
    }
    for (int b = 0; b < bits / 8; ++b) bytes.push_back(static_cast<uint8_t>(v >> (8 * b)));
  }
  return bytes;
}

// Converts the first `count` values and checks each against v / 2^(bits-1).
void ExpectExact(const std::vector<int32_t>& values, int bits, size_t count) {
  const std::vector<uint8_t> bytes = HostBytes(values, bits);
  std::vector<float> out(count + 1, 7.0f);  // one past the end must stay
  host::HostBytesToFloats(bytes.data(), count, bits, out.data());
  for (size_t i = 0; i < count; ++i) {
    const float expected = static_cast<float>(std::ldexp(static_cast<double>(values[i]), -(bits - 1)));
    ASSERT_EQ(out[i], expected) << bits << " bits, sample " << i << " of " << count
                                << ", value " << values[i];
  }
  EXPECT_EQ(out[count], 7.0f) << bits << " bits, " << count << " samples";
}

TEST(HostSamples, EveryIntegerBecomesItsExactFraction) {
  std::vector<int32_t> all8, all16;
  for (int32_t v = -128; v < 128; ++v) all8.push_back(v);
  for (int32_t v = -32768; v < 32768; ++v) all16.push_back(v);
  // 24 bits: the extremes and their neighbours in every lane of a group of
  // four, then a stride through the whole range.
  std::vector<int32_t> some24;
  for (int32_t v : {-8388608, 8388607, -1, 0, 1, -8388607, 8388606, 0x123456, -0x123456}) {
    for (int lane = 0; lane < 4; ++lane) some24.push_back(v);
  }
  for (int64_t v = -8388608; v < 8388608; v += 4099) some24.push_back(static_cast<int32_t>(v));
  // Counts that end inside the first chunk, on its edge, after it, and far on.
  for (size_t count : {size_t{0}, size_t{1}, size_t{3}, size_t{63}, size_t{64}, size_t{65},
                       size_t{130}}) {
    ExpectExact(all16, 16, count);
    ExpectExact(some24, 24, count);
    ExpectExact(all8, 8, count);
  }
  ExpectExact(all8, 8, all8.size());
  ExpectExact(all16, 16, all16.size());
  ExpectExact(some24, 24, some24.size());
  ExpectExact(some24, 24, some24.size() - 5);
}

TEST(HostSamples, FloatsPassUnchangedAndTheVectorFormAgrees) {
  const std::vector<float> floats = {0.5f, -1.0f, 1.5f, -0.0f, std::nanf("7"), 1e-30f};
  std::vector<uint8_t> bytes(floats.size() * 4);
  std::memcpy(bytes.data(), floats.data(), bytes.size());
  const std::vector<float> out = host::HostBytesToFloats(bytes, -32);
  ASSERT_EQ(out.size(), floats.size());
  EXPECT_EQ(std::memcmp(out.data(), floats.data(), bytes.size()), 0);

  std::vector<int32_t> values;
  for (int32_t v = -8388608; v < 8388608; v += 65537) values.push_back(v);
  const std::vector<uint8_t> packed = HostBytes(values, 24);
  const std::vector<float> whole = host::HostBytesToFloats(packed, 24);
  ASSERT_EQ(whole.size(), values.size());
  std::vector<float> direct(values.size());
  host::HostBytesToFloats(packed.data(), values.size(), 24, direct.data());
  EXPECT_EQ(whole, direct);
}

}  // namespace
