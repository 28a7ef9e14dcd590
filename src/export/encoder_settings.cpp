/*
 * Describes the encoder options as a one-line title and answers the host's questions before a
 * save. EditCompressionParameters steers: with left Control held it first shows the options
 * dialog, then mode 1 passes the host's format to EncoderCan, which corrects it in place, and mode
 * 2 has OptionTitle describe g_encoder_settings. The dialog runs first, so a title asked for in
 * the same call shows what was just chosen. The host callbacks here catch exceptions and return a
 * plain value instead.
 */
#include "export/encoder_settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/log_file.h"
#include "platform/platform.h"
#include "plugin/callbacks.h"
#include "ui/options_dialog.h"
#include "util/locked_string.h"

EncoderSettings g_encoder_settings = {0, 0};

// Very High is stored as 0x1800, which holds High's bit too, so 0x1000 has to be tested before
// 0x800 or Very High would read as High.
CompressionLevel LevelOf(int32_t flags) {
  if (flags & kLevelLow) return CompressionLevel::kLow;
  if (flags & kVeryHighBit) return CompressionLevel::kVeryHigh;
  if (flags & kLevelHigh) return CompressionLevel::kHigh;
  return CompressionLevel::kNormal;
}

namespace {

constexpr size_t kTitleLength = 33;  // the longest title the host has been given

// The title with `very_high` as Very High's name, into `title` (64 bytes).
void ComposeTitle(const EncoderSettings& settings, const char* very_high, char* title) {
  if (settings.bit_depth == 0) {
    std::strcpy(title, "No Change");
  } else {
    // The sign is lost here: a floating-point depth of -32 reads "32 bit".
    std::sprintf(title, "%lld bit", Magnitude(settings.bit_depth));
  }
  const int32_t flags = settings.flags;
  // Indexed by CompressionLevel, so the names must stay in the order of its enumerators.
  const char* const kLevels[] = {"Low", "Normal", "High", very_high};
  std::strcat(title, " / ");
  std::strcat(title, kLevels[static_cast<int>(LevelOf(flags))]);
  if ((flags & (kExtraCompression | kFloatCruncher | kJointStereo | kMd5Checksum)) == 0) {
    return;
  }
  const struct {
    int32_t bits;
    const char* tag;
  } kTags[] = {{kExtraCompression, "EX"},
               {kFloatCruncher, "FL"},
               {kJointStereo, "ST"},
               {kMd5Checksum, "MD5"}};
  std::strcat(title, " (");
  bool first = true;
  for (const auto& t : kTags) {
    // Joint stereo is two bits, and either one brings the tag, as in the test above; so the
    // parentheses are never empty.
    if ((flags & t.bits) == 0) continue;
    if (!first) std::strcat(title, ",");
    std::strcat(title, t.tag);
    first = false;
  }
  std::strcat(title, ")");
}

}  // namespace

void OptionTitle(const EncoderSettings& settings, char* title) {
  char composed[64];  // "No Change / Very High (EX,FL,ST,MD5)" at most
  ComposeTitle(settings, "Very High", composed);
  // "24 bit / Very High (EX,FL,ST,MD5)" is exactly 33 characters and stays; with "No Change" it is
  // 36, and "V.High" brings it down to 33.
  if (std::strlen(composed) > kTitleLength) ComposeTitle(settings, "V.High", composed);
  std::memcpy(title, composed, std::strlen(composed) + 1);
}

void EncoderCanLine(int32_t sample_rate, int32_t channels, char* line, int size) {
  const bool bad_rate = sample_rate < 0, bad_channels = channels < 0;
  // The "** " mark takes three characters, so the number's width shrinks by three (8 to 5, 5 to 2)
  // and the columns stay aligned.
  std::snprintf(line, size, "EncoderCan: sampleRate: %s%*i%s, nChannels %s%*i%s",
                bad_rate ? "** " : "", bad_rate ? 5 : 8, sample_rate,
                bad_rate ? " **\t" : "\t", bad_channels ? "** " : "",
                bad_channels ? 2 : 5, channels, bad_channels ? " **\t" : "\t");
}

int32_t EncoderCan(int32_t* sampleRate, int32_t* nChannels) {
  try {
    char line[128];
    EncoderCanLine(sampleRate ? *sampleRate : 0, nChannels ? *nChannels : 0, line,
                   sizeof(line));
    LogLine("%s", line);
    bool changed = false;
    if (sampleRate != nullptr) {
      if (*sampleRate < 0) return 1;
      if (*sampleRate == 0) {
        *sampleRate = 44100;
        changed = true;
      }
    }
    if (nChannels != nullptr) {
      if (*nChannels == 0) return 1;
      if (*nChannels > 2) {
        *nChannels = 2;
        changed = true;
      }
    }
    // 0 tells the caller that a value was replaced: 48000 Hz with 6 channels comes back as 2
    // channels and 0, with 2 channels it stays and gives 1.
    return changed ? 0 : 1;
  } catch (...) {
    return 0;
  }
}

double GetEncodingInfo(int32_t query, int32_t* value) {
  try {
    if (query == 2) {
      LogLine("GetEncodingInfo: (compressionRatio)");
      return 1.0;
    }
    if (query == 3) return value ? static_cast<double>(*value) : 0.0;
    LogLine("GetEncodingInfo: (** UNKNOWN **)");
    return 0.0;
  } catch (...) {
    return 0.0;
  }
}

int32_t EditCompressionParameters(int32_t, AudioFormat* format, int32_t mode,
                                  char* title) {
  try {
    static const char* const kModes[] = {"edit", "validate", "getOptionTitle"};
    LogSection section("EditCompressionParameters: (%s)",
                       mode >= 0 && mode <= 2 ? kModes[mode] : "** UNKNOWN **");
    LogLine("... BIT DEPTH IS %i", format ? format->bitsPerSample : 0);
    if (platform::LeftControlHeld()) {
      LogLine("user held CONTROL, opening encoding options dialogs");
      LogIndent();
      ShowOptionsDialog(platform::ForegroundWindow());
      LogOutdent();
    }
    if (mode == 1 && format != nullptr) {
      EncoderCan(&format->sampleRate, &format->nChannels);
    } else if (mode == 2 && title != nullptr) {
      OptionTitle(g_encoder_settings, title);
    }
  } catch (...) {
  }
  return 0;
}
