/*
 * Checks how decoded 32-bit integers become the host's sample bytes: 8-bit samples are offset to
 * unsigned, 16- and 24-bit ones keep their low bytes, and 32-bit ones are scaled to floats. The
 * count passed to ConvertDecodedSamples is in samples, not bytes, so the output must have room for
 * the count times the sample size.
 */
#include "import/sample_convert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

TEST(SampleConversion, EightBitIsOffsetByHalfScale) {
  // Lossless 8-bit blocks are not clipped: values outside a byte (crafted
  // files) keep the low byte of value + 128, without overflow.
  const int32_t in[] = {-128, -1, 0, 1, 127, INT32_MAX, INT32_MAX - 127, INT32_MIN, 383};
  const uint8_t expected[] = {0, 127, 128, 129, 255, 127, 0, 128, 255};
  uint8_t out[9] = {};
  ConvertDecodedSamples(in, 9, HostFormat::kInt8, out);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], expected[i]) << "value " << in[i];
}

TEST(SampleConversion, IntegersKeepTheirLowBytesLittleEndian) {
  struct Case {
    int32_t value;
    int bytes;
    std::vector<uint8_t> out;
  };
  const Case cases[] = {
      {1, 2, {1, 0}},
      {-1, 2, {0xFF, 0xFF}},
      {-32768, 2, {0x00, 0x80}},
      {0x1234, 2, {0x34, 0x12}},
      {1, 3, {1, 0, 0}},
      {-1, 3, {0xFF, 0xFF, 0xFF}},
      {-8388608, 3, {0x00, 0x00, 0x80}},
      {0x123456, 3, {0x56, 0x34, 0x12}},
  };
  for (const Case& c : cases) {
    // The buffer is exactly one sample long and filled with 0xAA, so a byte that is not written
    // shows up.
    std::vector<uint8_t> out(c.bytes, 0xAA);
    ConvertDecodedSamples(&c.value, 1, c.bytes == 2 ? HostFormat::kInt16 : HostFormat::kInt24,
                          out.data());
    EXPECT_EQ(out, c.out) << c.value << " in " << c.bytes << " bytes";
  }
}

TEST(SampleConversion, TwentyBitValuesInTheirContainerUseThreeBytes) {
  // 20 significant bits arrive shifted into their 24-bit container.
  const int32_t in[] = {-524288 * 16, 524287 * 16};
  uint8_t out[6] = {};
  ConvertDecodedSamples(in, 2, HostFormat::kInt24, out);
  const uint8_t expected[] = {0x00, 0x00, 0x80, 0xF0, 0xFF, 0x7F};
  EXPECT_EQ(std::memcmp(out, expected, 6), 0);
}

TEST(SampleConversion, ThirtyTwoBitIntegersBecomeFloats) {
  struct Case {
    int32_t value;
    float expected;
  };
  // Values are divided by 2^31. 0x7FFFFF80 is 2^31 - 128, which needs just 24 significant bits and
  // so stays exact, as the largest float below 1.0.
  const Case cases[] = {
      {INT32_MIN, -1.0f},
      {1 << 30, 0.5f},
      {0, 0.0f},
      {-(1 << 30), -0.5f},
      {INT32_MAX, 1.0f},  // 2^31 - 1 rounds to the nearest float, 1.0
      {1, 1.0f / 2147483648.0f},
      {0x7FFFFF80, static_cast<float>(0x7FFFFF80 / 2147483648.0)},
  };
  for (const Case& c : cases) {
    float out = -99.0f;
    ConvertDecodedSamples(&c.value, 1, HostFormat::kInt32AsFloat, &out);
    EXPECT_EQ(out, c.expected) << c.value;
  }
}

TEST(SampleConversion, ConvertsEveryValueOfALongRun) {
  std::vector<int32_t> in(1001);
  // Runs from -18000 to 19000, so both signs occur and every value fits 16 bits.
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int32_t>(i * 37) - 18000;
  std::vector<uint8_t> out(in.size() * 2);
  ConvertDecodedSamples(in.data(), in.size(), HostFormat::kInt16, out.data());
  for (size_t i = 0; i < in.size(); ++i) {
    // The cast brings back the sign: -18000 is stored as B0 B9, read as 47536, and becomes -18000
    // again.
    const int16_t back = static_cast<int16_t>(out[2 * i] | (out[2 * i + 1] << 8));
    ASSERT_EQ(back, in[i]) << "index " << i;
  }
}

}  // namespace
