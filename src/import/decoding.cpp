// The decoding session: InitDecoding, ProcessDecoding, EndDecoding.
#include <cinttypes>
#include <new>

#include "diag/log_file.h"
#include "diag/report.h"
#include "import/import.h"
#include "import/sample_convert.h"
#include "plugin/callbacks.h"

namespace {

// Signature of the format last opened for decoding, so the channel notice
// shows once per file.
uint32_t g_last_decoding_signature = 0;

void* Open(const char* fileName, AudioFormat* format) {
  LogRule();
  LogEmptyLine();
  LogSection section("InitDecoding: (handle: %" PRIxPTR ")",
                     reinterpret_cast<uintptr_t>(fileName));
  auto* params = new (std::nothrow) process_params;
  if (params == nullptr) {
    LogLine("** out of memory allocating process_params **");
    return nullptr;
  }
  InitProcessParams(*params);
  if (fileName == nullptr ||
      !OpenWithCorrection(params->main_stream, fileName,
                          params->correction_stream)) {
    delete params;
    return nullptr;
  }
  char error[80] = {};
  if (OpenWavpack(*params, kDecodingOpenFlags, error) == nullptr) {
    LogLine("** error opening file: '%s' **", error);
    CloseWavpack(*params);
    delete params;
    return nullptr;
  }
  if (format != nullptr) {
    const uint32_t signature = FormatSignature(*format);
    const int all = WavpackGetNumChannels(params->wpc);
    const int decoded = WavpackGetReducedChannels(params->wpc);
    if (signature != g_last_decoding_signature && all != decoded) {
      ReportMessage(
          "- This file has %i channels -\n\n"
          "Only the first %i channels will be loaded / played.",
          all, decoded);
    }
    g_last_decoding_signature = signature;
  }
  return params;
}

int32_t Decode(process_params* params, void* buffer, int32_t frames,
               double* progress) {
  if (params == nullptr || buffer == nullptr || frames < 0) {
    LogLine("** invalid decode params **");
    return -1;
  }
  WavpackContext* wpc = params->wpc;
  const uint32_t total = WavpackGetNumSamples(wpc);
  if (params->samples_done == total) return 0;

  const int bits = WavpackGetBitsPerSample(wpc);
  const bool is_float = (WavpackGetMode(wpc) & MODE_FLOAT) != 0;
  const int channels = WavpackGetReducedChannels(wpc);
  const uint32_t wanted = static_cast<uint32_t>(frames);

  uint32_t n;
  if (is_float) {
    n = WavpackUnpackSamples(wpc, static_cast<int32_t*>(buffer), wanted);
  } else {
    if (!EnsureSample32Buffer(*params, uint64_t{wanted} * channels)) {
      ReportMessage("Out of memory! - aborting");
      return -1;
    }
    n = WavpackUnpackSamples(wpc, params->sample32_buffer, wanted);
  }
  params->samples_done += n;
  if (progress != nullptr) {
    *progress = static_cast<double>(params->samples_done) / static_cast<double>(total);
  }
  if (!is_float) {
    ConvertDecodedSamples(params->sample32_buffer, size_t{n} * channels, bits,
                          WavpackGetBytesPerSample(wpc), buffer);
  }
  return static_cast<int32_t>(n);
}

int32_t End(process_params* params) {
  LogSection section("EndDecoding:");
  if (params == nullptr) {
    LogLine("** invalid handle **");
    return 0;
  }
  const int errors = WavpackGetNumErrors(params->wpc);
  if (errors != 0) {
    LogLine("** CRC errors detected in %d block(s)! **", errors);
    ReportMessage("Warning: %i bad blocks detected in source file!", errors);
  }
  LogLine("closing Wavpack file.");
  CloseWavpack(*params);
  FreeSample32Buffer(*params);
  delete params;
  LogRule();
  LogEmptyLine();
  return 0;
}

}  // namespace

void* InitDecoding(const char* fileName, AudioFormat* format) {
  try {
    return Open(fileName, format);
  } catch (...) {
    return nullptr;
  }
}

int32_t ProcessDecoding(void* session, void* buffer, int32_t frames,
                        double* progress) {
  try {
    return Decode(static_cast<process_params*>(session), buffer, frames, progress);
  } catch (...) {
    return -1;
  }
}

int32_t EndDecoding(void* session) {
  try {
    return End(static_cast<process_params*>(session));
  } catch (...) {
    return 0;
  }
}
