/*
 * Turns the 32-bit words libwavpack decodes into the bytes the host reads. ConvertDecodedSamples
 * picks one of three loops by the host format, and each loop writes count samples from the start
 * of out. Nothing is kept between calls and no size is checked, so out must have room for count
 * times HostSampleBytes(format) bytes.
 */
#include "import/sample_convert.h"

#include <cstring>

void ConvertToUnsigned8(const int32_t* in, size_t count, uint8_t* out) {
  for (size_t i = 0; i < count; ++i) {
    // The low byte of value + 128, wrapping: libwavpack does not clip
    // lossless 8-bit blocks, so any 32-bit value may arrive.
    out[i] = static_cast<uint8_t>(static_cast<uint32_t>(in[i]) + 128u);
  }
}

void ConvertToLittleEndian(const int32_t* in, size_t count, int bytes,
                           uint8_t* out) {
  if (bytes == 2) {
    for (size_t i = 0; i < count; ++i) {
      const uint32_t v = static_cast<uint32_t>(in[i]);
      // Taking bytes by shifting an unsigned copy gives the same order on every processor and
      // keeps two's complement: -2 is 0xFFFFFFFE and is stored as FE FF.
      out[2 * i] = static_cast<uint8_t>(v);
      out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    return;
  }
  if (bytes == 3) {
    for (size_t i = 0; i < count; ++i, out += 3) {
      const uint32_t v = static_cast<uint32_t>(in[i]);
      out[0] = static_cast<uint8_t>(v);
      out[1] = static_cast<uint8_t>(v >> 8);
      out[2] = static_cast<uint8_t>(v >> 16);
    }
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    uint32_t v = static_cast<uint32_t>(in[i]);
    for (int b = 0; b < bytes; ++b, v >>= 8) {
      *out++ = static_cast<uint8_t>(v);
    }
  }
}

void ConvertInt32ToFloat(const int32_t* in, size_t count, float* out) {
  // Rounding to float first and then scaling by a power of two rounds once.
  constexpr float kScale = 1.0f / 2147483648.0f;
  for (size_t i = 0; i < count; ++i) {
    // -2147483648 becomes exactly -1.0; 2147483647 has no float of its own, rounds up to 2^31 and
    // becomes 1.0.
    out[i] = static_cast<float>(in[i]) * kScale;
  }
}

void ConvertDecodedSamples(const int32_t* in, size_t count, HostFormat format,
                           void* out) {
  switch (format) {
    case HostFormat::kInt32AsFloat:
      ConvertInt32ToFloat(in, count, static_cast<float*>(out));
      break;
    case HostFormat::kInt8:
      ConvertToUnsigned8(in, count, static_cast<uint8_t*>(out));
      break;
    case HostFormat::kInt16:
    case HostFormat::kInt24:
      ConvertToLittleEndian(in, count, HostSampleBytes(format),
                            static_cast<uint8_t*>(out));
      break;
    // Nothing is written for these two, so out keeps what it held.
    case HostFormat::kFloat32:
    case HostFormat::kNone:
      break;
  }
}
