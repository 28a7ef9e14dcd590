/*
 * Resets a session record, manages its scratch sample buffer and sums a format's fields into a
 * signature. Buffer pointer and capacity change together, so a null buffer goes with capacity
 * zero.
 */
#include "plugin/process_params.h"

#include <cstdlib>

#include "diag/log_file.h"

// Overwrites raw pointers without freeing them, so blocks they own must be released first;
// md5_context and memory_session stay untouched.
void InitProcessParams(process_params& params) {
  params.main_stream = FileStream();
  params.correction_stream = FileStream();
  params.wpc = nullptr;
  params.sample32_buffer = nullptr;
  params.sample32_capacity = 0;
  params.samples_done = 0;
  params.config_flags = 0;
  params.m_attributes1_copy = nullptr;
  params.overshoot_high = 0;
  params.overshoot_low = 0;
  params.decoded_channels = 0;
  params.host_format = HostFormat::kNone;
  params.decoder.reset();
  params.frame_limit = 0;
  params.ended_short = false;
  params.decode_failed = false;
  params.temp_path[0] = '\0';
  params.md5_running = false;
  params.audio_finished = false;
  params.failure = nullptr;
  params.encoder.reset();
  params.chunk_filled = 0;
  params.encoder_config = WavpackConfig();
}

bool EnsureSample32Buffer(process_params& params, uint64_t count) {
  if (params.sample32_buffer != nullptr && params.sample32_capacity >= count) {
    return true;
  }
  // The old block goes first, so a failed request leaves no buffer at all.
  FreeSample32Buffer(params);
  // Keeps the byte size within 32 bits: 1073741823 elements make 4294967292 bytes. A zero count
  // still requests 4 bytes.
  if (count <= UINT32_MAX / 4) {
    params.sample32_buffer =
        static_cast<int32_t*>(platform::AllocateBlock(count ? count * 4 : 4));
  }
  if (params.sample32_buffer == nullptr) {
    LogLine("** out of memory allocating sample32_buffer **");
    return false;
  }
  params.sample32_capacity = static_cast<uint32_t>(count);
  return true;
}

void FreeSample32Buffer(process_params& params) {
  std::free(params.sample32_buffer);
  params.sample32_buffer = nullptr;
  params.sample32_capacity = 0;
}

// Only the low 32 bits of the frame counts take part; float's -32 wraps, which subtracts 32.
uint32_t FormatSignature(const AudioFormat& format) {
  return static_cast<uint32_t>(format.nChannels) +
         static_cast<uint32_t>(format.sampleRate) +
         static_cast<uint32_t>(format.frames) +
         static_cast<uint32_t>(format.frames2) +
         static_cast<uint32_t>(format.hostWord) +
         static_cast<uint32_t>(format.bitsPerSample);
}
