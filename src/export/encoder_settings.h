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
constexpr int32_t kVeryHighBit = 0x1000;        // CONFIG_VERY_HIGH_FLAG
// "Very High" sets both bits, as `wavpack -hh` does. No options word held
// 0x1000 before (the dialog's fourth level box was never read), so no block
// stored then reads as Very High; a build without Very High drops 0x1000
// and saves a Very High block at High.
constexpr int32_t kLevelVeryHigh = kLevelHigh | kVeryHighBit;
constexpr int32_t kExtraCompression = 0x2000000;  // CONFIG_EXTRA_MODE
constexpr int32_t kFloatCruncher = 0x4000000;   // CONFIG_SKIP_WVX
constexpr int32_t kJointStereo = 0x10010;       // CONFIG_JOINT_OVERRIDE | _STEREO
constexpr int32_t kMd5Checksum = 0x8000000;     // CONFIG_MD5_CHECKSUM
// Every bit an options block may set; the rest are libwavpack's own.
constexpr int32_t kOptionBits = kLevelLow | kLevelVeryHigh | kExtraCompression |
                                kFloatCruncher | kJointStereo | kMd5Checksum;

enum class CompressionLevel { kLow, kNormal, kHigh, kVeryHigh };

// The level `flags` choose: Low when 0x200 is set, whatever else is; else
// Very High when 0x1000 is; else High when 0x800 is; else Normal.
CompressionLevel LevelOf(int32_t flags);

// The process-wide options: zero at load, changed only by the options dialog.
extern EncoderSettings g_encoder_settings;

// The one-line description of `settings`, e.g. "24 bit / High (EX,ST,MD5)",
// into `title` (at least 34 bytes for the depths the dialog offers, 39 for
// any). Very High reads "V.High" where the title would pass 33 characters,
// as in "No Change / V.High (EX,FL,ST,MD5)".
void OptionTitle(const EncoderSettings& settings, char* title);

// The EncoderCan log line for the offered values ("** " marks negatives).
void EncoderCanLine(int32_t sample_rate, int32_t channels, char* line, int size);
