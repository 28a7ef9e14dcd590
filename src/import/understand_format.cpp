// UnderstandFormat: can the plug-in read this file? Plus the file summary
// written whenever a file is opened.
#include <cinttypes>
#include <cstdio>

#include "diag/log_file.h"
#include "import/import.h"
#include "platform/platform.h"
#include "plugin/callbacks.h"
#include "plugin/module.h"
#include "tags/attributes.h"
#include "util/locked_string.h"

// Passes libwavpack the addresses of members of `params`. The library keeps them for its read
// callbacks, so `params` must not move while the context is open. The correction stream is passed
// only when it has a handle.
WavpackContext* OpenWavpack(process_params& params, int flags, char* error) {
  params.wpc = WavpackOpenFileInputEx64(
      &StreamReader, &params.main_stream,
      params.correction_stream.handle ? &params.correction_stream : nullptr,
      error, flags, 0);
  // libwavpack goes on without a correction file it cannot read; a hybrid
  // file would then decode lossy although its correction file is there.
  if (params.wpc != nullptr && params.correction_stream.handle != nullptr) {
    // MODE_WVC is set only when the library really uses the correction file. A file that is not
    // hybrid passes this test even with a correction stream open.
    const int mode = WavpackGetMode(params.wpc);
    if ((mode & MODE_HYBRID) != 0 && (mode & MODE_WVC) == 0) {
      std::snprintf(error, 80, "can't read the .wvc correction file");
      // WavpackCloseFile returns null, so the caller sees the same null as for a refusal by the
      // library. The streams are left for CloseWavpack.
      params.wpc = WavpackCloseFile(params.wpc);
    }
  }
  return params.wpc;
}

// Works from the user of each resource down to the resource: the decoder uses the context, and the
// context reads through the streams. The null check lets it clean up after a failed open too, when
// only the streams are there.
void CloseWavpack(process_params& params) {
  params.decoder.reset();
  if (params.wpc != nullptr) WavpackCloseFile(params.wpc);
  params.wpc = nullptr;
  CloseStream(params.main_stream);
  CloseStream(params.correction_stream);
}

bool IsDsdAudio(WavpackContext* wpc) {
  return WavpackGetNativeSampleRate(wpc) != WavpackGetSampleRate(wpc);
}

void LogFileSummary(WavpackContext* wpc) {
  const int mode = WavpackGetMode(wpc);
  const int64_t samples = WavpackGetNumSamples64(wpc);
  const int64_t file_size = WavpackGetFileSize64(wpc);
  LogLine("type: v%i.x %s%s, ", WavpackGetVersion(wpc),
          (mode & MODE_HYBRID) ? "hybrid " : "",
          (mode & MODE_LOSSLESS) ? "lossless" : "lossy");
  if (!(mode & MODE_LOSSLESS)) {
    LogLine("bitrate: %i", static_cast<int>(WavpackGetInstantBitrate(wpc)));
  }
  // WavpackGetNumChannels gives the channels stored in the file, even when OPEN_2CH_MAX limits how
  // many are decoded.
  LogLine("%i ch, %i/%ibit%s, %s frames, %s (%s bytes)",
          WavpackGetNumChannels(wpc), static_cast<int>(WavpackGetSampleRate(wpc)),
          WavpackGetBitsPerSample(wpc), (mode & MODE_FLOAT) ? " float" : "",
          FormatThousands(samples).Text(), FormatByteSize(file_size).Text(),
          FormatThousands(file_size).Text());
  if (IsDsdAudio(wpc)) {
    LogLine("DSD audio at %u Hz: delivered as 24-bit PCM at %u Hz",
            static_cast<unsigned>(WavpackGetNativeSampleRate(wpc)),
            static_cast<unsigned>(WavpackGetSampleRate(wpc)));
  }
}

HostFormat FileHostFormat(WavpackContext* wpc) {
  const int bits = WavpackGetBitsPerSample(wpc);
  const int bytes = WavpackGetBytesPerSample(wpc);
  const bool is_float = (WavpackGetMode(wpc) & MODE_FLOAT) != 0;
  const HostFormat format = DecideHostFormat(bits, bytes, is_float);
  if (format != HostFormat::kNone) return format;
  // DecideHostFormat has refused the file. This search only picks the message: either the depth
  // itself is unknown, or the depth is listed but not in this container size or sample type.
  bool known_depth = false;
  for (unsigned depth : SupportedBitDepths) {
    known_depth = known_depth || static_cast<int>(depth) == bits;
  }
  if (!known_depth) {
    LogLine("** bit depth %i not supported **", bits);
  } else {
    LogLine("** bit depth %i in %i-byte %s samples not supported **", bits, bytes,
            is_float ? "float" : "integer");
  }
  return HostFormat::kNone;
}

namespace {

int32_t Understand(const char* fileName, const char* extension) {
  // Logged before the arguments are checked, hence the fallback for a null extension; `fileName`
  // is printed as an address and not read.
  LogSection section("UnderstandFormat: (handle: %" PRIxPTR ", ext: '%s')",
                     reinterpret_cast<uintptr_t>(fileName),
                     extension ? extension : "");
  if (extension == nullptr || fileName == nullptr ||
      (!EqualIgnoringCase(extension, "wv") && !EqualIgnoringCase(extension, "exe"))) {
    return 0;
  }
  process_params params;
  InitProcessParams(params);
  if (!OpenWithCorrection(params.main_stream, fileName, params.correction_stream)) {
    return 0;
  }
  char error[80] = {};
  if (OpenWavpack(params, kRecognitionOpenFlags, error) == nullptr) {
    LogLine("** couldn't open Wavpack file ('%s') **", error);
    // The context is null here, but OpenWithCorrection has opened the streams, and this closes
    // them.
    CloseWavpack(params);
    return 0;
  }
  LogFileSummary(params.wpc);
  // Must be asked before CloseWavpack, because FileHostFormat reads the open context.
  const bool supported = FileHostFormat(params.wpc) != HostFormat::kNone;
  CloseWavpack(params);
  if (!supported) return 0;
  LogLine("supported.");
  return 1;
}

}  // namespace

int32_t UnderstandFormat(const char* fileName, int32_t, int32_t,
                         const char* extension) {
  try {
    // No exception may cross into the host, so whatever is thrown counts as "cannot read this
    // file".
    return Understand(fileName, extension);
  } catch (...) {
    return 0;
  }
}
