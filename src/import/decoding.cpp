// The decoding session: InitDecoding, ProcessDecoding, EndDecoding.
#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <iterator>
#include <new>
#include <vector>

#include "diag/log_file.h"
#include "diag/report.h"
#include "import/chunk_decoder.h"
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

// Starts the walk over the blocks of the session's main file, through a
// handle of its own. False, logged, when the file cannot be opened again.
bool StartBlockWalk(process_params& params) {
  platform::FileHandle file = platform::OpenFileForReading(params.main_stream.path);
  uint64_t size = 0;
  if (file == nullptr || !platform::FileSize(file, &size)) {
    if (file != nullptr) platform::CloseFile(file);
    LogLine("** can't open the file again to read its blocks **");
    return false;
  }
  params.walk_file = file;
  const ReadAt read = [file](uint64_t offset, void* data, uint32_t count) {
    return platform::SeekFile(file, offset) ? platform::ReadFromFile(file, data, count)
                                            : 0u;
  };
  try {
    if (platform::AllocationFails()) throw std::bad_alloc();
    params.walk =
        std::make_unique<BlockWalk>(read, size, WavpackGetNumChannels(params.wpc));
  } catch (const std::bad_alloc&) {
    LogLine("** out of memory reading the block formats **");
    return false;
  }
  return true;
}

// Worker threads for decoding the opened file on this machine.
int ChooseDecodeWorkers(WavpackContext* wpc) {
  if (!platform::WorkerThreadsAvailable()) {
    LogLine("no worker threads: the system has no condition variables");
    return 0;
  }
  int32_t count = 0;
  uint64_t active_mask = 0;
  platform::ProcessorCounts(&count, &active_mask);
  const int64_t frames = WavpackGetNumSamples64(wpc);
  return DecodeWorkers(UsableProcessors(count, active_mask),
                       frames < 0 ? UINT64_MAX : static_cast<uint64_t>(frames),
                       WavpackGetSampleRate(wpc),
                       WavpackGetReducedChannels(wpc) != WavpackGetNumChannels(wpc));
}

// Gives the session a read-ahead buffer of `frames` frames; false when
// memory is short.
bool MakeReadAhead(process_params& params, uint32_t frames) {
  try {
    if (platform::AllocationFails()) throw std::bad_alloc();
    params.ahead.resize(size_t{frames} * params.decoded_channels);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Opens the session's file again from its start, now with `workers`
// threads and a read-ahead buffer for them. Without memory for the buffer
// the file stays open as it was. False when it cannot be opened again.
bool ReopenWithWorkers(process_params& params, int workers) {
  if (!MakeReadAhead(params, DecodeAheadFrames(workers, WavpackGetSampleRate(params.wpc)))) {
    return true;
  }
  WavpackCloseFile(params.wpc);
  params.wpc = nullptr;
  char error[80] = {};
  if (StreamReader.set_pos_abs(&params.main_stream, 0) != 0 ||
      (params.correction_stream.handle != nullptr &&
       StreamReader.set_pos_abs(&params.correction_stream, 0) != 0) ||
      OpenWavpack(params, kDecodingOpenFlags | (workers << OPEN_THREADS_SHFT), error) ==
          nullptr) {
    LogLine("** error opening file: '%s' **", error);
    return false;
  }
  return true;
}

// Frames a chunk decoded on the plug-in's threads holds at least: about
// half a second, a block or so; it ends at the first cut past them.
uint64_t ChunkSpacing(uint32_t sample_rate) {
  return std::clamp<uint32_t>(sample_rate / 2, 4096, 262144);
}

// The most frames and bytes a chunk may hold. Where the blocks offer no cut
// within them, libwavpack alone decodes on.
constexpr uint64_t kMaxChunkFrames = uint64_t{1} << 22;
constexpr uint64_t kMaxChunkBytes = uint64_t{64} << 20;

// Starts `threads` threads that decode the file in chunks: files decoded
// whole, PCM, without a correction file. False when the file does not
// qualify or the threads cannot start.
bool StartChunks(process_params& params, int threads) {
  if (params.correction_stream.handle != nullptr || IsDsdAudio(params.wpc) ||
      params.decoded_channels != WavpackGetNumChannels(params.wpc)) {
    return false;
  }
  params.chunks =
      ChunkDecoder::Start(threads, kDecodingOpenFlags & ~OPEN_TAGS, params.decoded_channels);
  if (params.chunks == nullptr) return false;
  params.walk->RecordCuts(ChunkSpacing(WavpackGetSampleRate(params.wpc)));
  return true;
}

// Finds where the next chunk ends: its cut, or the file's end (`*last`).
// False when the walk can go no further or finds no cut in reach.
bool NextCut(process_params& params, BlockWalk::Cut* cut, bool* last) {
  BlockWalk& walk = *params.walk;
  const uint64_t spacing = ChunkSpacing(WavpackGetSampleRate(params.wpc));
  *last = false;
  while (!walk.TakeCut(cut)) {
    if (walk.ended()) {
      uint64_t size = 0;
      if (!platform::FileSize(params.walk_file, &size)) return false;
      *cut = {size, walk.delivered()};
      *last = true;
      return true;
    }
    if (walk.delivered() - params.chunk_frame > kMaxChunkFrames) return false;
    const uint64_t before = walk.delivered();
    walk.WalkTo(before + spacing);
    if (!walk.ended() && walk.delivered() == before) return false;  // a read failed
  }
  return true;
}

// Reads the next chunk, up to its cut, and hands it to the threads. Null
// when it is handed in, else why it cannot be.
const char* GiveNextChunk(process_params& params) {
  BlockWalk::Cut cut;
  bool last = false;
  try {
    if (!NextCut(params, &cut, &last)) return "no place to cut the blocks";
    if (cut.frame - params.chunk_frame > kMaxChunkFrames ||
        cut.offset - params.chunk_offset > kMaxChunkBytes) {
      return "no place to cut the blocks";
    }
  } catch (const std::bad_alloc&) {
    return "out of memory for the chunk";
  }
  const uint32_t size = static_cast<uint32_t>(cut.offset - params.chunk_offset);
  uint8_t* bytes = params.chunks->NextBytes(size);
  if (bytes == nullptr) return "out of memory for the chunk";
  if (!platform::SeekFile(params.walk_file, params.chunk_offset) ||
      (size != 0 && platform::ReadFromFile(params.walk_file, bytes, size) != size)) {
    return "can't read the chunk";
  }
  if (!params.chunks->Give(static_cast<uint32_t>(cut.frame - params.chunk_frame), last)) {
    return "out of memory for the chunk";
  }
  params.chunk_offset = cut.offset;
  params.chunk_frame = cut.frame;
  params.chunks_all_given = last;
  return nullptr;
}

// Hands the threads chunks until a few per thread are ahead of the host or
// the file's last is handed in. False, logged, when chunks cannot go on.
bool FeedChunks(process_params& params) {
  while (!params.chunks_all_given && params.chunks->CanGive()) {
    if (const char* failure = GiveNextChunk(params)) {
      LogLine("%s after frame %s", failure, FormatThousands(params.chunk_frame).Text());
      return false;
    }
  }
  return true;
}

// Unpacks up to `count` frames into `out` through libwavpack alone, on
// this thread; `errors_unpacked` follows its error count.
uint32_t UnpackAlone(process_params& params, int32_t* out, uint32_t count) {
  const uint32_t n = WavpackUnpackSamples(params.wpc, out, count);
  params.errors_unpacked = WavpackGetNumErrors(params.wpc);
  return n;
}

// Stops decoding in chunks; libwavpack's own context, which has unpacked
// nothing yet, skips the frames the chunks handed on and decodes on alone.
// False, logged, when memory is short.
bool LeaveChunks(process_params& params) {
  LogLine("decoding on one thread from frame %s",
          FormatThousands(params.chunk_frames_out).Text());
  params.chunks.reset();
  params.walk->RecordCuts(0);
  const uint32_t channels = static_cast<uint32_t>(params.decoded_channels);
  std::vector<int32_t> skipped;
  try {
    if (platform::AllocationFails()) throw std::bad_alloc();
    skipped.resize(size_t{4096} * channels);
  } catch (const std::bad_alloc&) {
    LogLine("** out of memory skipping the frames decoded **");
    return false;
  }
  for (uint64_t left = params.chunk_frames_out; left > 0;) {
    const uint32_t n = WavpackUnpackSamples(
        params.wpc, skipped.data(), static_cast<uint32_t>(std::min<uint64_t>(left, 4096)));
    if (n == 0) break;
    left -= n;
  }
  params.errors_unpacked = WavpackGetNumErrors(params.wpc);
  return true;
}

// Unpacks up to `count` frames into `out` from the chunks the threads
// decode, in file order; fewer only at the file's end. Where chunks cannot
// go on (a chunk that does not decode as its blocks say, no cut, a failed
// read) libwavpack alone decodes on from the frame reached. -1 when memory
// is short for that.
int64_t UnpackChunks(process_params& params, int32_t* out, uint32_t count) {
  const uint32_t channels = static_cast<uint32_t>(params.decoded_channels);
  uint32_t done = 0;
  while (done < count) {
    if (!FeedChunks(params)) {
      if (!LeaveChunks(params)) return -1;
      break;
    }
    if (params.chunks->Pending() == 0) break;  // every chunk spent: the end
    const ChunkDecoder::Decoded& chunk = params.chunks->Take();
    if (!chunk.ok) {
      LogLine("a chunk after frame %s did not decode as its blocks say",
              FormatThousands(params.chunk_frames_out).Text());
      if (!LeaveChunks(params)) return -1;
      break;
    }
    const uint32_t n = std::min(count - done, chunk.count - params.chunk_next);
    std::memcpy(out + size_t{done} * channels,
                chunk.frames + size_t{params.chunk_next} * channels,
                size_t{n} * channels * sizeof(int32_t));
    params.chunk_next += n;
    params.chunk_frames_out += n;
    done += n;
    if (params.chunk_next == chunk.count) {
      params.errors_unpacked += chunk.errors;
      params.chunks->Release();
      params.chunk_next = 0;
    }
  }
  if (params.chunks == nullptr && done < count) {
    done += UnpackAlone(params, out + size_t{done} * channels, count - done);
  }
  return done;
}

// libwavpack makes up the first frames of a DSD file from the frames after
// them in the same call, and only in a call of 29 frames or more. Whole
// read-ahead fills make them the same however the host asks, as wvunpack
// gives them. False, logged, when memory is short.
bool ReadAheadForDsd(process_params& params) {
  if (!IsDsdAudio(params.wpc) || MakeReadAhead(params, 4096)) return true;
  LogLine("** out of memory allocating the read-ahead **");
  return false;
}

// Unpacks up to `count` frames into `out` like WavpackUnpackSamples: from
// the chunks the plug-in's threads decode when it has them (-1 when memory
// is short), else from the read-ahead buffer when the session has one. That
// is refilled whole, so that libwavpack's workers decode the blocks ahead,
// but never past the `run_left` frames (at least `count`) left in the
// current layout run, which ends where the host can take no more: a block
// the host may never take is not decoded. Returns fewer frames than asked
// only where libwavpack did. `errors_unpacked` follows libwavpack's error
// count as of the last frame handed out whose chunk or read-ahead fill is
// spent.
int64_t Unpack(process_params& params, int32_t* out, uint32_t count, uint32_t run_left) {
  if (params.chunks != nullptr) return UnpackChunks(params, out, count);
  if (params.ahead.empty()) return UnpackAlone(params, out, count);
  const uint32_t channels = static_cast<uint32_t>(params.decoded_channels);
  uint32_t done = 0;
  while (done < count) {
    if (params.ahead_next == params.ahead_held) {
      if (params.ahead_short) {  // hand on libwavpack's short stop first
        params.ahead_short = false;
        break;
      }
      const uint32_t capacity = std::min(
          static_cast<uint32_t>(params.ahead.size() / channels), run_left - done);
      params.ahead_held = WavpackUnpackSamples(params.wpc, params.ahead.data(), capacity);
      params.ahead_errors = WavpackGetNumErrors(params.wpc);
      params.ahead_next = 0;
      params.ahead_short = params.ahead_held < capacity && params.ahead_held > 0;
      if (params.ahead_held == 0) {
        params.errors_unpacked = params.ahead_errors;
        break;
      }
    }
    const uint32_t n = std::min(count - done, params.ahead_held - params.ahead_next);
    std::memcpy(out + size_t{done} * channels,
                params.ahead.data() + size_t{params.ahead_next} * channels,
                size_t{n} * channels * sizeof(int32_t));
    params.ahead_next += n;
    done += n;
    if (params.ahead_next == params.ahead_held) params.errors_unpacked = params.ahead_errors;
  }
  return done;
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
      !MatchesAnnounced(params->host_format, decoded, format) ||
      !StartBlockWalk(*params)) {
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
  // With workers to spare the plug-in decodes in chunks on as many threads
  // as processors; where it cannot, libwavpack's workers help.
  const int workers = ChooseDecodeWorkers(params->wpc);
  if (workers > 0 && !StartChunks(*params, workers + 1) &&
      !ReopenWithWorkers(*params, workers)) {
    CloseWavpack(*params);
    delete params;
    return nullptr;
  }
  if (params->ahead.empty() && !ReadAheadForDsd(*params)) {
    CloseWavpack(*params);
    delete params;
    return nullptr;
  }
  return params;
}

// The layout of the frames from `samples_done` on, and in `*count` how many
// of them (at most `*count`) it covers and libwavpack may unpack in one
// call. False, logged, when the blocks cannot be read that far.
bool LayoutAhead(process_params& params, BlockFormat* layout, uint64_t* count) {
  const uint64_t at = params.samples_done;
  const uint64_t reach =
      std::max<uint64_t>(*count, params.ahead.size() / params.decoded_channels);
  try {
    params.walk->WalkTo(at + reach);
  } catch (const std::bad_alloc&) {
    LogLine("** out of memory reading the block formats **");
    return false;
  }
  *layout = params.walk->LayoutAt(at, AnnouncedLayout(params.host_format), count);
  if (*count == 0) {
    LogLine("** can't read the blocks from frame %s on **", FormatThousands(at).Text());
    return false;
  }
  return true;
}

// Unpacks up to `count` frames of one layout, whose run has `run_left`
// frames left, into `out`, in the announced format. Returns the frames
// written, or -1.
int32_t DecodeStretch(process_params& params, uint8_t* out, uint32_t count,
                      uint32_t run_left, BlockFormat layout, BlockConversion conversion) {
  const HostFormat format = params.host_format;
  const int channels = params.decoded_channels;
  // Float samples as announced go straight to the host's buffer; everything
  // else passes through the scratch buffer.
  if (format == HostFormat::kFloat32 && conversion == BlockConversion::kAsAnnounced) {
    const int64_t n = Unpack(params, reinterpret_cast<int32_t*>(out), count, run_left);
    if (n < 0) return -1;
    params.samples_done += static_cast<uint64_t>(n);
    return static_cast<int32_t>(n);
  }
  if (!EnsureSample32Buffer(params, uint64_t{count} * channels)) {
    ReportMessage("Out of memory! - aborting");
    return -1;
  }
  int32_t* unpacked = params.sample32_buffer;
  const int64_t unpacked_frames = Unpack(params, unpacked, count, run_left);
  if (unpacked_frames < 0) return -1;
  const uint32_t n = static_cast<uint32_t>(unpacked_frames);
  const uint64_t first = params.samples_done;
  params.samples_done += n;
  const size_t values = size_t{n} * channels;
  if (conversion != BlockConversion::kAsAnnounced &&
      !ShiftDecodedSamples(unpacked, values, layout.bytes, HostSampleBytes(format))) {
    LogLine("** frames from %s on: %i-byte samples do not convert losslessly "
            "to %i bits **",
            FormatThousands(first).Text(), layout.bytes, HostSampleBytes(format) * 8);
    return -1;
  }
  if (format == HostFormat::kFloat32) {
    std::memcpy(out, unpacked, values * 4);
  } else {
    ConvertDecodedSamples(unpacked, values, format, out);
  }
  return static_cast<int32_t>(n);
}

int32_t Decode(process_params* params, void* buffer, int32_t frames,
               double* progress) {
  if (params == nullptr || buffer == nullptr || frames < 0) {
    LogLine("** invalid decode params **");
    return -1;
  }
  // A file's blocks may hold more frames than it announces; the host gets
  // no more than announced.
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
  while (delivered < wanted) {
    uint64_t run_left = std::min<uint64_t>(limit - params->samples_done, UINT32_MAX);
    BlockFormat layout;
    if (!LayoutAhead(*params, &layout, &run_left)) return -1;
    const uint32_t count = std::min(wanted - delivered, static_cast<uint32_t>(run_left));
    const BlockConversion conversion = ConversionOf(layout, params->host_format);
    if (conversion == BlockConversion::kRefused) {
      LogLine("** frames from %s on are %i-byte %s samples, which cannot be "
              "delivered as %i-bit **",
              FormatThousands(params->samples_done).Text(), layout.bytes,
              layout.other ? "non-PCM" : layout.is_float ? "float" : "integer",
              HostSampleBytes(params->host_format) * 8);
      return -1;
    }
    const int32_t n = DecodeStretch(*params, out, count, static_cast<uint32_t>(run_left),
                                    layout, conversion);
    if (n < 0) return -1;
    params->errors_delivered = params->errors_unpacked;
    delivered += static_cast<uint32_t>(n);
    out += static_cast<size_t>(n) * frame_bytes;
    if (static_cast<uint32_t>(n) < count) {
      params->ended_short = true;  // the file holds no more, so far
      break;
    }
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
  const int errors = params->errors_delivered;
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
