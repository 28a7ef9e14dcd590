// process_params: the plug-in's record of one decoding or encoding session.
// The host holds only a pointer to it, from the Init callback to the End
// callback.
#pragma once

#include <wavpack/wavpack.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "export/chunk_encoder.h"
#include "import/block_decoder.h"
#include "import/file_stream.h"
#include "import/host_format.h"
#include "plugin/host_records.h"
#include "util/wavpack_memory.h"

struct process_params {
  FileStream main_stream;        // the .wv (or self-extracting .exe)
  FileStream correction_stream;  // the .wvc, open only when reading one
  WavpackContext* wpc;           // null until opened
  int32_t* sample32_buffer;      // scratch samples, null until needed
  uint32_t sample32_capacity;    // elements sample32_buffer holds
  uint64_t samples_done;         // frames decoded or packed so far
  uint32_t config_flags;         // libwavpack configuration flags in use
  platform::Md5 md5_context;     // checksum of the stored audio
  void* m_attributes1_copy;      // the encoder's copy of the attributes
  int64_t overshoot_high;        // largest value above the positive limit
  int64_t overshoot_low;         // most negative value below the negative limit
  int32_t decoded_channels;      // channels a decoding hands to the host
  HostFormat host_format;        // decoding: what the host was announced
  std::unique_ptr<BlockDecoder> decoder;  // decoding: the one pipeline that
                                          // decodes the file's blocks
  uint64_t frame_limit;          // decoding: frames the host may take
  bool ended_short;              // decoding: the file ran out of frames
  bool decode_failed;            // decoding: a failure after frames handed
                                 // on; the next call fails
  char temp_path[260];           // encoding: where the file is written until
                                 // EndEncoding puts it in place
  bool md5_running;              // encoding: the checksum takes the audio
                                 // and is stored when the audio ends
  bool audio_finished;           // encoding: checksum stored, encoder flushed
  const char* failure;           // encoding: error text of the first failure,
                                 // null while none; the save fails at its end
  std::unique_ptr<ChunkEncoder> encoder;  // encoding: the plug-in's threads
                                 // packing chunks; null when the save is
                                 // packed by `wpc` alone
  uint32_t chunk_filled;         // encoding: frames in the chunk being filled
  WavpackConfig encoder_config;  // encoding: every context's configuration
  WavpackMemorySession memory_session;  // keeps libwavpack's large blocks
                                        // for reuse while the session lasts
};

// Both streams closed and empty; pointers null; counters zero.
void InitProcessParams(process_params& params);

// Makes sample32_buffer hold at least `count` elements, replacing (not
// copying) a smaller one. Logs and returns false when memory is short.
bool EnsureSample32Buffer(process_params& params, uint64_t count);

// Releases sample32_buffer.
void FreeSample32Buffer(process_params& params);

// The sum, wrapping at 32 bits, of the fields that identify a file to the
// host; notices compare it to show themselves once per file.
uint32_t FormatSignature(const AudioFormat& format);
