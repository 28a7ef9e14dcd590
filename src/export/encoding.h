// Shared by the three encoding callbacks.
#pragma once

#include <wavpack/wavpack.h>

#include <cstdint>

#include "export/encoder_settings.h"
#include "plugin/host_records.h"
#include "plugin/process_params.h"

constexpr uint32_t kCreateExe = 0x40000;  // CONFIG_CREATE_EXE
constexpr int kSfxResourceId = 111;

// Copies `message` into the host's error buffer: 1023 bytes, the message
// and then zeros. Nothing when the buffer is null.
void SetErrorText(char* buffer, const char* message);

// True when `name` ends in ".exe", in any letter case.
bool IsSelfExtractingName(const char* name);

// The speaker mask for 1 to 8 channels; 0 for any other count.
int32_t ChannelMask(int32_t channels);

// The options in force: the host's block when it gives one, else ours.
EncoderSettings OptionsInForce(const AudioFormat& format);

// libwavpack's configuration for saving `format` with `options`; false when
// the channel count is not 1 to 8.
bool BuildConfig(const AudioFormat& format, const EncoderSettings& options,
                 bool self_extracting, WavpackConfig* config);

// Closes and frees everything the session holds, and the session itself.
// Files stay as they are.
void ReleaseSession(process_params* session);

// Converts host floats to `bits`-bit integers by truncation toward zero,
// clipping to the format's range and raising `high` / lowering `low` to the
// peaks met beyond it.
void ConvertForEncoding(const float* in, size_t count, int bits, int32_t* out,
                        int64_t* high, int64_t* low);

// Rewrites `count` samples in place as a wave file's data bytes: unsigned
// bytes for 8 bits, else the low `bytes` bytes, least significant first.
// Returns the byte count.
size_t PackForChecksum(int32_t* samples, size_t count, int bits, int bytes);

// The clipping report for a save of `bits` bits, or false when the peaks
// show no clipping.
bool ClippingReport(int bits, int64_t high, int64_t low, char* text, int size);
