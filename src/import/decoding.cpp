// The decoding session: InitDecoding, ProcessDecoding, EndDecoding.
#include <cinttypes>
#include <cstring>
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

// Packs the first `keep` of every `all` interleaved channels to the front.
void KeepFirstChannels(int32_t* samples, uint32_t frames, int all, int keep) {
  for (uint32_t f = 0; f < frames; ++f) {
    for (int c = 0; c < keep; ++c) {
      samples[size_t{f} * keep + c] = samples[size_t{f} * all + c];
    }
  }
}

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
  const int all = WavpackGetNumChannels(params->wpc);
  const int decoded = WavpackGetReducedChannels(params->wpc);
  params->decoded_channels = decoded;
  if (format != nullptr) {
    const uint32_t signature = FormatSignature(*format);
    if (signature != g_last_decoding_signature && all != decoded) {
      ReportMessage(
          "- This file has %i channels -\n\n"
          "Only the first %i channels will be loaded / played.",
          all, decoded);
    }
    g_last_decoding_signature = signature;
  }
  if (all != decoded) {
    // Limited to its first stream, libwavpack counts every block of the
    // other streams as damaged. Decode every stream and keep the first.
    WavpackCloseFile(params->wpc);
    params->wpc = nullptr;
    if (StreamReader.set_pos_abs(&params->main_stream, 0) != 0 ||
        (params->correction_stream.handle != nullptr &&
         StreamReader.set_pos_abs(&params->correction_stream, 0) != 0) ||
        OpenWavpack(*params, kDecodingOpenFlags & ~OPEN_2CH_MAX, error) == nullptr) {
      LogLine("** error opening file: '%s' **", error);
      CloseWavpack(*params);
      delete params;
      return nullptr;
    }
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
  const int channels = params->decoded_channels;
  // What libwavpack unpacks: every channel of a file decoded whole.
  const int unpacked_channels = WavpackGetReducedChannels(wpc);
  const uint32_t wanted = static_cast<uint32_t>(frames);

  // Float samples of a file decoded whole go straight to the host's buffer;
  // everything else passes through the scratch buffer.
  const bool direct = is_float && unpacked_channels == channels;
  int32_t* unpacked = static_cast<int32_t*>(buffer);
  if (!direct) {
    if (!EnsureSample32Buffer(*params, uint64_t{wanted} * unpacked_channels)) {
      ReportMessage("Out of memory! - aborting");
      return -1;
    }
    unpacked = params->sample32_buffer;
  }
  const uint32_t n = WavpackUnpackSamples(wpc, unpacked, wanted);
  params->samples_done += n;
  if (progress != nullptr) {
    *progress = static_cast<double>(params->samples_done) / static_cast<double>(total);
  }
  if (unpacked_channels != channels) {
    KeepFirstChannels(unpacked, n, unpacked_channels, channels);
  }
  if (is_float) {
    if (!direct) std::memcpy(buffer, unpacked, size_t{n} * channels * 4);
  } else {
    ConvertDecodedSamples(unpacked, size_t{n} * channels, bits,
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
