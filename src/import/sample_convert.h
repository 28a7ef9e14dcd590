// Conversions from libwavpack's 32-bit sample words into the host's byte
// layouts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "import/host_format.h"

// 8-bit: value + 128 as an unsigned byte.
void ConvertToUnsigned8(const int32_t* in, size_t count, uint8_t* out);
// The low `bytes` (2 or 3) bytes of each value, least significant first.
void ConvertToLittleEndian(const int32_t* in, size_t count, int bytes,
                           uint8_t* out);
// value / 2^31, rounded to the nearest float.
void ConvertInt32ToFloat(const int32_t* in, size_t count, float* out);

// Converts `count` decoded values of an integer file, in the container of
// `format`, into the host layout of `format`: 32-bit integers as float, 8
// bits as unsigned bytes, 16 and 24 bits as their low bytes.
void ConvertDecodedSamples(const int32_t* in, size_t count, HostFormat format,
                           void* out);
