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

// The options in force: the host's block when it gives one, else ours,
// with only the option bits of its flags. `*dropped`, when given, receives
// the flags left out.
EncoderSettings OptionsInForce(const AudioFormat& format, int32_t* dropped = nullptr);

// The bit depth a save of `format` with `options` stores: the options' when
// they set one, else the source's; negative for floating point.
int32_t TargetBitDepth(const AudioFormat& format, const EncoderSettings& options);

// True for the depths a save can store: 8, 16, 24 and -32.
bool IsSupportedTargetDepth(int32_t depth);

// libwavpack's configuration for saving `format` with `options`; false when
// the channel count is not 1 to 8.
bool BuildConfig(const AudioFormat& format, const EncoderSettings& options,
                 bool self_extracting, WavpackConfig* config);

// Whether a save with `flags` to a target of `depth` stores the checksum of
// its audio: asked for, and not lost to the float cruncher, which stores
// floating-point audio lossily.
bool StoresChecksum(int32_t flags, int32_t depth);

// Name `attempt` (0 to 99) of the file a save to `target` is written to
// before it replaces the target, in the target's directory: "<target>.part"
// ("<target>.partN" after the first), or the short "<directory>~tvN.part"
// when that does not fit in `size` bytes. False when neither fits.
bool TemporaryName(const char* target, int attempt, char* out, size_t size);

// Ends the audio of a save once: finishes the checksum and stores it when it
// runs, then flushes libwavpack. False, logged and with its error text, when
// the flush fails; the session has failed then.
bool FinishAudio(process_params& session, char* errorText);

// Marks the session failed with `error` unless it failed already.
void FailSession(process_params& session, const char* error);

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
// The same bytes written to `out` instead, which may be `samples` itself.
size_t PackForChecksum(const int32_t* samples, size_t count, int bits, int bytes,
                       uint8_t* out);

// The clipping report for a save of `bits` bits, or false when the peaks
// show no clipping.
bool ClippingReport(int bits, int64_t high, int64_t low, char* text, int size);
