// The encoder's options and the host callbacks that deal with them before a
// save.
#pragma once

#include <cstdint>

// The options: libwavpack configuration flags and a target bit depth. Also
// the layout of the host's options block (AudioFormat.compressionParameters).
struct EncoderSettings {
  int32_t flags;      // libwavpack CONFIG_ flags of the options below
  int32_t bit_depth;  // 0 keep; 8, 16, 24; -32 float
};

// Option bits, as libwavpack's CONFIG_ flags.
constexpr int32_t kLevelLow = 0x200;            // CONFIG_FAST_FLAG
constexpr int32_t kLevelHigh = 0x800;           // CONFIG_HIGH_FLAG
constexpr int32_t kExtraCompression = 0x2000000;  // CONFIG_EXTRA_MODE
constexpr int32_t kFloatCruncher = 0x4000000;   // CONFIG_SKIP_WVX
constexpr int32_t kJointStereo = 0x10010;       // CONFIG_JOINT_OVERRIDE | _STEREO
constexpr int32_t kMd5Checksum = 0x8000000;     // CONFIG_MD5_CHECKSUM
// Every bit an options block may set; the rest are libwavpack's own.
constexpr int32_t kOptionBits = kLevelLow | kLevelHigh | kExtraCompression |
                                kFloatCruncher | kJointStereo | kMd5Checksum;

// The process-wide options: zero at load, changed only by the options dialog.
extern EncoderSettings g_encoder_settings;

// The one-line description of `settings`, e.g. "24 bit / High (EX,ST,MD5)",
// into `title` (at least 34 bytes).
void OptionTitle(const EncoderSettings& settings, char* title);

// The EncoderCan log line for the offered values ("** " marks negatives).
void EncoderCanLine(int32_t sample_rate, int32_t channels, char* line, int size);
