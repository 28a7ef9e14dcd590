// The decoding session: InitDecoding, ProcessDecoding, EndDecoding.
#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <iterator>
#include <new>
#include <vector>

#include "diag/log_file.h"
#include "diag/report.h"
#include "import/block_decoder.h"
#include "import/decode_workers.h"
#include "import/host_format.h"
#include "import/import.h"
#include "import/sample_convert.h"
#include "platform/platform.h"
#include "plugin/callbacks.h"
#include "util/locked_string.h"

namespace {

// Signature of the format last opened for decoding, so the channel notice
// shows once per file.
uint32_t g_last_decoding_signature = 0;

// The block layout the announced format stands for.
BlockFormat AnnouncedLayout(HostFormat format) {
  BlockFormat layout;
  layout.bytes = HostSampleBytes(format);
  layout.is_float = format == HostFormat::kFloat32;
  return layout;
}

// True when the host's record describes a file rather than being blank.
bool DescribesFile(const AudioFormat* format) {
  return format != nullptr && (format->bitsPerSample != 0 || format->nChannels != 0);
}

// True when the host's record, if it describes the file at all, announces
// the format and channels that decoding delivers.
bool MatchesAnnounced(HostFormat decided, int channels, const AudioFormat* format) {
  if (!DescribesFile(format)) return true;
  if (format->bitsPerSample == HostBitsPerSample(decided) &&
      format->nChannels == channels) {
    return true;
  }
  LogLine("** file changed: announced %i ch, %i bit; now %i ch, %i bit **",
          static_cast<int>(format->nChannels), static_cast<int>(format->bitsPerSample),
          channels, static_cast<int>(HostBitsPerSample(decided)));
  return false;
}

// Threads that decode the opened file in chunks on this machine: as many
// as processors where there are two or more.
int ChooseDecodeThreads(WavpackContext* wpc) {
  if (!platform::WorkerThreadsAvailable()) {
    LogLine("no worker threads: the system has no condition variables");
    return 0;
  }
  int32_t count = 0;
  uint64_t active_mask = 0;
  platform::ProcessorCounts(&count, &active_mask);
  const int64_t frames = WavpackGetNumSamples64(wpc);
  return DecodeThreads(UsableProcessors(count, active_mask),
                       frames < 0 ? UINT64_MAX : static_cast<uint64_t>(frames),
                       WavpackGetSampleRate(wpc));
}

void* Open(const char* fileName, AudioFormat* format) {
  LogRule();
  LogEmptyLine();
  LogSection section("InitDecoding: (handle: %" PRIxPTR ")",
                     reinterpret_cast<uintptr_t>(fileName));
  auto* params =
      platform::AllocationFails() ? nullptr : new (std::nothrow) process_params;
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
  params->host_format = FileHostFormat(params->wpc);
  if (params->host_format == HostFormat::kNone ||
      !MatchesAnnounced(params->host_format, decoded, format)) {
    CloseWavpack(*params);
    delete params;
    return nullptr;
  }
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
  params->frame_limit = FrameLimit(WavpackGetNumSamples64(params->wpc), format);
  BlockDecoder::Setup setup;
  setup.path = params->main_stream.path;
  setup.wpc = params->wpc;
  // libwavpack reads the correction file only where the file's first audio
  // block is hybrid.
  setup.correction = (WavpackGetMode(params->wpc) & MODE_WVC) != 0;
  setup.correction_path = setup.correction ? params->correction_stream.path : nullptr;
  setup.open_flags = kDecodingOpenFlags & ~OPEN_TAGS;
  setup.channels = all;
  setup.decoded_channels = decoded;
  setup.limit = params->frame_limit;
  setup.threads = ChooseDecodeThreads(params->wpc);
  params->decoder = BlockDecoder::Start(setup);
  if (params->decoder == nullptr) {
    CloseWavpack(*params);
    delete params;
    return nullptr;
  }
  return params;
}

// Unpacks up to `count` frames of one layout into `out`, in the announced
// format. Returns the frames written, or -1; `*stopped` is set when frames
// past them do not convert.
int32_t DecodeStretch(process_params& params, uint8_t* out, uint32_t count,
                      BlockFormat layout, BlockConversion conversion, bool* stopped) {
  const HostFormat format = params.host_format;
  const int channels = params.decoded_channels;
  // Samples as announced go from the decoded frames to the host's buffer;
  // the others are shifted in the scratch buffer on the way. Integer
  // requests past what a scratch buffer could hold (4 GiB) fail whole.
  const bool shifted = conversion != BlockConversion::kAsAnnounced;
  if (shifted ? !EnsureSample32Buffer(params, uint64_t{count} * channels)
              : format != HostFormat::kFloat32 && uint64_t{count} * channels > UINT32_MAX / 4) {
    if (!shifted) LogLine("** out of memory allocating sample32_buffer **");
    ReportMessage("Out of memory! - aborting");
    return -1;
  }
  const size_t frame_bytes = static_cast<size_t>(channels) * HostSampleBytes(format);
  // The frames are taken from the decoder only once they convert: a host
  // that gets none of them has taken none.
  uint32_t done = 0;
  while (done < count) {
    const int32_t* frames = nullptr;
    const int64_t n = params.decoder->Peek(count - done, &frames);
    if (n < 0) return -1;
    if (n == 0) break;
    const size_t values = static_cast<size_t>(n) * channels;
    if (shifted) {
      int32_t* piece = params.sample32_buffer + size_t{done} * channels;
      std::memcpy(piece, frames, values * sizeof(int32_t));
      if (!ShiftDecodedSamples(piece, values, layout.bytes, HostSampleBytes(format))) {
        LogLine("** frames from %s on: %i-byte samples do not convert losslessly "
                "to %i bits **",
                FormatThousands(params.samples_done + done).Text(), layout.bytes,
                HostSampleBytes(format) * 8);
        *stopped = true;
        break;
      }
      frames = piece;
    }
    if (format == HostFormat::kFloat32) {
      std::memcpy(out + done * frame_bytes, frames, values * 4);
    } else {
      ConvertDecodedSamples(frames, values, format, out + done * frame_bytes);
    }
    params.decoder->Consume(static_cast<uint32_t>(n));
    done += static_cast<uint32_t>(n);
  }
  params.samples_done += done;
  return static_cast<int32_t>(done);
}

int32_t Decode(process_params* params, void* buffer, int32_t frames,
               double* progress) {
  if (params == nullptr || buffer == nullptr || frames < 0) {
    LogLine("** invalid decode params **");
    return -1;
  }
  // A file's blocks may hold more frames than it announces; the host gets
  // no more than announced.
  if (params->decode_failed) return -1;
  const uint64_t limit = params->frame_limit;
  if (params->samples_done >= limit) return 0;

  // Exactly frames × channels × the announced bytes reach the host's
  // buffer, whatever a block declares.
  const size_t frame_bytes =
      static_cast<size_t>(params->decoded_channels) * HostSampleBytes(params->host_format);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  const uint32_t wanted = static_cast<uint32_t>(
      std::min<uint64_t>(static_cast<uint32_t>(frames), limit - params->samples_done));
  uint32_t delivered = 0;
  bool failed = false;
  while (delivered < wanted) {
    uint64_t count = wanted - delivered;
    BlockFormat layout;
    if (!params->decoder->LayoutAt(params->samples_done, AnnouncedLayout(params->host_format),
                                   &layout, &count)) {
      failed = true;
      break;
    }
    const BlockConversion conversion = ConversionOf(layout, params->host_format);
    if (conversion == BlockConversion::kRefused) {
      LogLine("** frames from %s on are %i-byte %s samples, which cannot be "
              "delivered as %i-bit **",
              FormatThousands(params->samples_done).Text(), layout.bytes,
              layout.other ? "non-PCM" : layout.is_float ? "float" : "integer",
              HostSampleBytes(params->host_format) * 8);
      failed = true;
      break;
    }
    bool stopped = false;
    const int32_t n = DecodeStretch(*params, out, static_cast<uint32_t>(count), layout,
                                    conversion, &stopped);
    if (n < 0) {
      failed = true;
      break;
    }
    delivered += static_cast<uint32_t>(n);
    out += static_cast<size_t>(n) * frame_bytes;
    if (stopped) {
      failed = true;
      break;
    }
    if (static_cast<uint32_t>(n) < count) {
      params->ended_short = true;  // the file holds no more, so far
      break;
    }
  }
  if (failed) {
    // A failure after frames of this call reaches the host with the next.
    if (delivered == 0) return -1;
    params->decode_failed = true;
  }
  if (progress != nullptr) {
    // A length libwavpack does not know counts as 2^32 - 1 frames.
    *progress = static_cast<double>(params->samples_done) /
                (limit == UINT64_MAX ? 4294967295.0 : static_cast<double>(limit));
  }
  return static_cast<int32_t>(delivered);
}

int32_t End(process_params* params) {
  LogSection section("EndDecoding:");
  if (params == nullptr) {
    LogLine("** invalid handle **");
    return 0;
  }
  const int errors = params->decoder != nullptr ? params->decoder->errors() : 0;
  if (errors != 0) {
    LogLine("** CRC errors detected in %d block(s)! **", errors);
    ReportMessage("Warning: %i bad blocks detected in source file!", errors);
  }
  const uint64_t limit = params->frame_limit;
  if (params->ended_short && limit != UINT64_MAX && params->samples_done < limit) {
    const unsigned long long missing = limit - params->samples_done;
    LogLine("** file is truncated: %llu frames missing **", missing);
    ReportMessage("Warning: source file is truncated, %llu frames missing!", missing);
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

// The frames the host may take: the file's length (all of its frames when
// unknown), and no more than the host's record announced, if it describes
// the file; a length that changed since is logged.
uint64_t FrameLimit(int64_t frames, const AudioFormat* format) {
  const uint64_t limit = frames < 0 ? UINT64_MAX : static_cast<uint64_t>(frames);
  if (!DescribesFile(format) || format->frames == frames) return limit;
  LogLine("** file changed: announced %s frames; now %s frames **",
          FormatThousands(format->frames).Text(), FormatThousands(frames).Text());
  return format->frames < 0 ? limit
                            : std::min(limit, static_cast<uint64_t>(format->frames));
}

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
