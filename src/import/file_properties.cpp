// GetFileProperties: describes a WavPack file to the host and hands it the
// file's tags.
#include <cinttypes>

#include "diag/log_file.h"
#include "diag/report.h"
#include "import/import.h"
#include "platform/platform.h"
#include "plugin/callbacks.h"
#include "tags/tags.h"
#include "tags/text_convert.h"
#include "util/locked_string.h"

namespace {

// Signature of the file last described, so its notice shows once.
uint32_t g_last_properties_signature = 0;

bool AnsiIsMultiByte() {
  static const bool multi_byte = platform::AnsiCodePageIsMultiByte();
  return multi_byte;
}

int32_t Describe(const char16_t* fileName, AudioFormat* format) {
  LogSection section("GetFileProperties: (handle: %" PRIxPTR ")",
                     reinterpret_cast<uintptr_t>(fileName));
  if (fileName == nullptr || format == nullptr) return 1;
  process_params params;
  InitProcessParams(params);
  char name[260];
  AnsiFileName(fileName, AnsiIsMultiByte(), name);
  if (!OpenWithCorrection(params.main_stream, name, params.correction_stream)) {
    return 1;
  }
  // The tag as stored, read on a handle of its own: what the import shows,
  // and the identity of the file it shows. libwavpack reads the tag only when
  // it has no APEv2 tag (an ID3v1 tag).
  ApeTag stored;
  platform::FileId id;
  bool identified = false;
  // A file whose tag cannot be read is not named as the one the attributes
  // show: a save over it writes them, and keeps nothing it cannot see.
  platform::FileHandle tag_file = platform::OpenFileForReading(name);
  if (tag_file != nullptr) {
    identified = platform::IdentifyFile(tag_file, &id) && ReadApeTag(tag_file, &stored);
  }
  platform::CloseFile(tag_file);
  char error[80] = {};
  const int flags = stored.found() ? kPropertiesOpenFlags & ~OPEN_TAGS : kPropertiesOpenFlags;
  if (OpenWavpack(params, flags, error) == nullptr) {
    LogLine("** couldn't open Wavpack file (err: '%s') **", error);
    CloseWavpack(params);
    return 1;
  }
  WavpackContext* wpc = params.wpc;
  const bool is_float = (WavpackGetMode(wpc) & MODE_FLOAT) != 0;
  const HostFormat host_format = FileHostFormat(wpc);
  if (host_format == HostFormat::kNone) {
    CloseWavpack(params);
    return 1;
  }
  const int channels = WavpackGetReducedChannels(wpc);
  // A length libwavpack does not know is -1.
  const int64_t frames = WavpackGetNumSamples64(wpc);
  if (!HostFieldsHold(frames, channels, HostSampleBytes(host_format))) {
    LogLine("** %s frames of %i ch are more than the host's fields hold **",
            FormatThousands(frames).Text(), channels);
    CloseWavpack(params);
    return 1;
  }

  format->nChannels = channels;
  format->sampleRate = static_cast<int32_t>(WavpackGetSampleRate(wpc));
  format->frames = frames;
  format->frames2 = frames;
  format->dataBytes = frames * channels * HostSampleBytes(host_format);
  format->bitsPerSample = HostBitsPerSample(host_format);
  LogFileSummary(wpc);

  const uint32_t signature = FormatSignature(*format) + (is_float ? 1u : 0u);
  if (host_format == HostFormat::kInt32AsFloat &&
      signature != g_last_properties_signature) {
    ReportMessage(
        "- This file uses 32bit PCM format -\n\n"
        "Wavelab 5 does not support this format,\n"
        "so it is displayed, imported and re-saved\n"
        "as 32bit _float_ instead.\n\n"
        "Note that float cannot represent the full\n"
        "32bit PCM resolution, so some precision\n"
        "may be lost in the translation.");
  }
  g_last_properties_signature = signature;

  const bool tags_taken = ImportTags(wpc, stored, identified ? &id : nullptr, *format);
  CloseWavpack(params);
  return tags_taken ? 0 : 1;
}

}  // namespace

int32_t GetFileProperties(const char16_t* fileName, AudioFormat* format) {
  try {
    return Describe(fileName, format);
  } catch (...) {
    return 1;
  }
}
