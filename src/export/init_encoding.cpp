// InitEncoding: starts a save.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "diag/log_file.h"
#include "diag/report.h"
#include "export/encoding.h"
#include "import/decode_workers.h"
#include "plugin/callbacks.h"
#include "tags/attributes.h"
#include "util/locked_string.h"

void SetErrorText(char* buffer, const char* message) {
  // strncpy fills all 1023 bytes whatever the message's length, so a shorter buffer would be
  // overrun even by a short text.
  if (buffer != nullptr) std::strncpy(buffer, message, 1023);
}

bool IsSelfExtractingName(const char* name) {
  const size_t length = std::strlen(name);
  // The length test comes first because name + length - 4 would point before the start of a
  // shorter name.
  return length >= 4 && EqualIgnoringCase(name + length - 4, ".exe");
}

int32_t ChannelMask(int32_t channels) {
  // Entry n - 1 serves n channels and has n bits set, one a speaker: 2 channels give 0x3, 6 give
  // 0x3F. BuildConfig takes the 0 for other counts as its sign of failure.
  static const int32_t kMasks[] = {0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x637, 0x63F};
  return channels >= 1 && channels <= 8 ? kMasks[channels - 1] : 0;
}

EncoderSettings OptionsInForce(const AudioFormat& format, int32_t* dropped) {
  EncoderSettings options = g_encoder_settings;
  if (format.compressionParameters != nullptr) {
    // The host's block replaces both fields, so nothing of the dialog's choice remains; it must
    // hold at least sizeof(EncoderSettings) bytes.
    std::memcpy(&options, format.compressionParameters, sizeof(options));
  }
  if (dropped != nullptr) *dropped = options.flags & ~kOptionBits;
  options.flags &= kOptionBits;
  return options;
}

int32_t TargetBitDepth(const AudioFormat& format, const EncoderSettings& options) {
  return options.bit_depth != 0 ? options.bit_depth : format.bitsPerSample;
}

bool IsSupportedTargetDepth(int32_t depth) {
  return depth == 8 || depth == 16 || depth == 24 || depth == -32;
}

bool StoresChecksum(int32_t flags, int32_t depth) {
  // With the cruncher on, a 24-bit target keeps its checksum, while -32 loses it.
  return (flags & kMd5Checksum) != 0 && !((flags & kFloatCruncher) != 0 && depth < 0);
}

bool TemporaryName(const char* target, int attempt, char* out, size_t size) {
  // snprintf returns the length the whole name needs without its terminator, so a result equal to
  // `size` already means that it was cut.
  int n = std::snprintf(out, size, attempt ? "%s.part%d" : "%s.part", target, attempt);
  if (n >= 0 && static_cast<size_t>(n) < size) return true;
  // The directory part ends after the last separator (or drive colon).
  const char* separators = platform::kPathSeparator == '/' ? "/" : "/\\:";
  size_t directory = 0;
  for (size_t i = 0; target[i] != '\0'; ++i) {
    if (std::strchr(separators, target[i]) != nullptr) directory = i + 1;
  }
  // Only the first `directory` bytes of the target are copied: for "D:\music\long.wv" that is 9,
  // and attempt 3 gives "D:\music\~tv3.part". A target without a separator gives 0 and a bare
  // name.
  n = std::snprintf(out, size, "%.*s~tv%d.part", static_cast<int>(directory), target,
                    attempt);
  if (n >= 0 && static_cast<size_t>(n) < size) return true;
  // Clears the cut-off name snprintf left, so that it cannot be taken for a usable path.
  if (size > 0) out[0] = '\0';
  return false;
}

bool BuildConfig(const AudioFormat& format, const EncoderSettings& options,
                 bool self_extracting, WavpackConfig* config) {
  const int32_t target = TargetBitDepth(format, options);
  // The sign of the channel count is ignored. A count beyond 8 becomes 0, whose mask is 0, and
  // that makes the function return false at the end.
  const long long magnitude = Magnitude(format.nChannels);
  const int32_t channels = magnitude <= 8 ? static_cast<int32_t>(magnitude) : 0;
  // Fields not set below stay zero; a zero block size leaves the choice of block length to
  // libwavpack.
  std::memset(config, 0, sizeof(*config));
  // Any depth but a supported one is refused after this; it must not
  // overflow on the way.
  config->bits_per_sample = Magnitude(target) <= 32 ? static_cast<int>(Magnitude(target)) : 0;
  // Rounds up to whole bytes: 24 bits take 3, and the 0 of an oversized depth stays 0.
  config->bytes_per_sample = (config->bits_per_sample + 7) / 8;
  config->flags = options.flags | (self_extracting ? kCreateExe : 0);
  config->num_channels = channels;
  // 127 tells libwavpack that the floats have their full scale at 1.0; integer targets leave it 0.
  config->float_norm_exp = target < 0 ? 127 : 0;
  config->sample_rate = format.sampleRate;
  config->channel_mask = ChannelMask(channels);
  return config->channel_mask != 0;
}

namespace {

// Logs `format` with `reason` as a failure and hands it to the host as the
// error text.
void FailWithReason(char* errorText, const char* format, const char* reason) {
  char text[512];  // the system's reasons are short
  std::snprintf(text, sizeof(text), format, reason);
  LogLine("** %s **", text);
  SetErrorText(errorText, text);
}

// Writes the self-extractor stub at the head of the file. Returns its size,
// or 0 on failure, with the reason logged and in the error text.
uint32_t WriteStub(process_params& session, char* errorText) {
  const void* stub = nullptr;
  size_t size = 0;
  // The limit is 2147483647 bytes, the largest size that survives the cast to int32_t for
  // WriteBlock below.
  if (!platform::ModuleResource("SFX", kSfxResourceId, &stub, &size) ||
      size > UINT32_MAX / 2) {
    ReportMessage("Couldn't write Self-Extractor stub (out of disk space]");
    SetErrorText(errorText, "could not write the self-extractor stub (missing from the plug-in)");
    return 0;
  }
  session.main_stream.base_offset = static_cast<uint32_t>(size);
  if (!WriteBlock(&session.main_stream, const_cast<void*>(stub), static_cast<int32_t>(size))) {
    // Fetched before anything is logged, as further system calls may replace the last error.
    const std::string reason = platform::LastErrorText();
    FailWithReason(errorText, "could not write the self-extractor stub (%s)", reason.c_str());
    return 0;
  }
  return static_cast<uint32_t>(size);
}

// Creates the file the save is written to: beside the target, under a name
// nothing uses yet, so that the target stays untouched until the save ends.
// Logs and sets the error text on failure.
bool OpenTemporaryOutput(process_params& session, const char* name, char* errorText) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!TemporaryName(name, attempt, session.temp_path, sizeof(session.temp_path))) {
      LogLine("** no temporary name beside '%s' fits in 259 characters **", name);
      SetErrorText(errorText, "the file name is too long");
      return false;
    }
    // A name in use is passed over, never overwritten; it may belong to another save. A failure to
    // create the file, in contrast, ends the search at once.
    if (platform::PathExists(session.temp_path)) continue;
    std::string reason;
    if (OpenNewStreamAs(session.main_stream, name, session.temp_path, &reason)) return true;
    session.temp_path[0] = '\0';
    FailWithReason(errorText, "could not create the file (%s)", reason.c_str());
    return false;
  }
  session.temp_path[0] = '\0';
  FailWithReason(errorText, "could not create the file (%s)", "no free temporary name");
  return false;
}

}  // namespace

// Copes with a session at any stage: one that failed early in Start holds nulls, and one from
// EndEncoding has its context and streams closed already, so CloseStream may run twice on the same
// stream. The context goes before the stream it was opened on.
void ReleaseSession(process_params* session) {
  session->encoder.reset();  // its threads end here
  if (session->wpc != nullptr) WavpackCloseFile(session->wpc);
  session->wpc = nullptr;
  CloseStream(session->main_stream);
  CloseStream(session->correction_stream);
  std::free(session->m_attributes1_copy);
  std::free(session->main_stream.first_block);
  FreeSample32Buffer(*session);
  delete session;
}

namespace {

// With processors to spare, starts the threads that pack the save in
// chunks; where they cannot start, `wpc` packs it alone.
void StartChunks(process_params& session, const AudioFormat& format,
                 const WavpackConfig& config) {
  // Each early return leaves `encoder` null, which EndEncoding reads as a save packed by `wpc`
  // alone.
  if (!platform::WorkerThreadsAvailable()) return;
  int32_t count = 0;
  uint64_t active_mask = 0;
  platform::ProcessorCounts(&count, &active_mask);
  // A length of zero or less becomes 0, which the chunk functions take as not known.
  const uint64_t frames = format.frames > 0 ? static_cast<uint64_t>(format.frames) : 0;
  const uint32_t chunk_frames = ChunkFrames(config, platform::HostChunkBlocks());
  const int threads = EncodeThreads(UsableProcessors(count, active_mask), frames, chunk_frames);
  if (threads == 0) return;
  // Kept for EndEncoding, which needs the configuration to put the final length into the first
  // block when no single context has packed the whole file.
  session.encoder_config = config;
  session.encoder = ChunkEncoder::Start(threads, config, chunk_frames, frames);
  if (session.encoder != nullptr) {
    // Each thread's context holds its own block buffers.
    session.memory_session.SetContexts(threads);
    LogLine("encoding in chunks of %s frames on %i threads.",
            FormatThousands(chunk_frames).Text(), threads);
  }
}

// Releases a session that failed to start, with its unfinished file.
void Abandon(process_params* session) {
  // Both the handle test and the path must be taken before ReleaseSession, which deletes the
  // session. The file is deleted after that, once its stream is closed. When no file was created,
  // nothing is deleted.
  const bool created = session->main_stream.handle != nullptr;
  char temp_path[sizeof(session->temp_path)];
  std::memcpy(temp_path, session->temp_path, sizeof(temp_path));
  ReleaseSession(session);
  if (created) platform::DeleteFileAt(temp_path);
}

// Checks the request before it allocates anything, so the early failures just return null; once
// the session exists, each failure goes through Abandon, which also removes the temporary file.
// The pointer returned is the session that the host hands back to EndEncoding.
void* Start(const char* fileName, AudioFormat* format, char* errorText) {
  LogRule();
  LogEmptyLine();
  char name[260];
  const char* given = fileName ? fileName : "";
  std::snprintf(name, sizeof(name), "%s", given);
  // A cut name is only noted here and refused further down, so the log still shows the source and
  // the options of the failed save.
  const bool name_fits = std::strlen(given) < sizeof(name);
  LogSection section("InitEncoding: ('%s')", name);
  if (format == nullptr) return nullptr;
  // Decided by the name the host gave, before links are followed: a link named "a.exe" makes a
  // self-extractor whatever its target is called.
  const bool self_extracting = IsSelfExtractingName(name);

  LogLine("Source: %i ch, %i/%lldbit%s, %s frames, %s (%s bytes)", format->nChannels,
          format->sampleRate, Magnitude(format->bitsPerSample),
          format->bitsPerSample < 0 ? " float" : "",
          FormatThousands(format->frames).Text(),
          FormatByteSize(format->dataBytes).Text(),
          FormatThousands(format->dataBytes).Text());
  int32_t dropped = 0;
  const EncoderSettings options = OptionsInForce(*format, &dropped);
  if (dropped != 0) {
    LogLine("** options block flags 0x%X are no options - ignored **",
            static_cast<unsigned>(dropped));
  }
  if (options.bit_depth != 0 && options.bit_depth != format->bitsPerSample) {
    LogLine("Storing as %lld bit%s.", Magnitude(options.bit_depth),
            options.bit_depth < 0 ? " float" : "");
  } else {
    LogLine("Storing unmodified.");
  }
  WavpackConfig config;
  if (!BuildConfig(*format, options, self_extracting, &config)) {
    LogLine("**channel count %i not supported**", format->nChannels);
    SetErrorText(errorText, "channel count not supported");
    return nullptr;
  }
  const int32_t depth = TargetBitDepth(*format, options);
  if (!IsSupportedTargetDepth(depth)) {
    char text[64];
    std::snprintf(text, sizeof(text), "unsupported target bit depth %i", static_cast<int>(depth));
    LogLine("** %s **", text);
    SetErrorText(errorText, text);
    return nullptr;
  }
  const bool checksum = StoresChecksum(config.flags, depth);
  // Cleared before the flags reach the session and libwavpack, so that neither expects a sum which
  // is not going to be stored.
  if (!checksum) config.flags &= ~kMd5Checksum;
  auto* session =
      platform::AllocationFails() ? nullptr : new (std::nothrow) process_params;
  if (session == nullptr) {
    LogLine("** out of memory allocating process_params **");
    SetErrorText(errorText, "out of memory");
    return nullptr;
  }
  InitProcessParams(*session);
  if (format->attributes != nullptr && format->attributesSize > 0) {
    // The tags are written only in EndEncoding, long after this call has returned, so the session
    // keeps a copy of its own.
    session->m_attributes1_copy = CopyAttributes(format->attributes, format->attributesSize);
    if (session->m_attributes1_copy == nullptr) {
      LogLine("** out of memory allocating m_attributes1_copy **");
      SetErrorText(errorText, "out of memory preserving tags");
      Abandon(session);
      return nullptr;
    }
  }
  // EndEncoding reads kCreateExe from here when it puts the file in place.
  session->config_flags = static_cast<uint32_t>(config.flags);
  if (!name_fits) {
    LogLine("** file name longer than 259 characters **");
    SetErrorText(errorText, "the file name is too long");
    Abandon(session);
    return nullptr;
  }
  // A save through a symbolic link writes the file it points to, and the
  // link stays a link.
  const std::string linked = platform::FollowLinks(name);
  if (linked != name) {
    // From here on `name` is the link's target, so the temporary file is made in the target's
    // directory and later replaces the target, not the link.
    if (linked.size() < sizeof(name)) {
      LogLine("'%s' is a link to '%s': saving there.", name, linked.c_str());
      std::snprintf(name, sizeof(name), "%s", linked.c_str());
    } else {
      LogLine("** '%s' is a link to a path longer than 259 characters: the link is replaced **",
              name);
    }
  }
  if (!OpenTemporaryOutput(*session, name, errorText)) {
    Abandon(session);
    return nullptr;
  }
  // The stub has to be written before libwavpack puts out its first block, because it must stand
  // at the head of the file.
  if (self_extracting && WriteStub(*session, errorText) == 0) {
    Abandon(session);
    return nullptr;
  }
  // The null is the id for a correction file: only the main stream gets blocks.
  session->wpc = WavpackOpenFileOutput(WriteBlock, &session->main_stream, nullptr);
  if (session->wpc == nullptr) {
    LogLine("** error opening file **");
    SetErrorText(errorText, "error opening Wavpack file");
    Abandon(session);
    return nullptr;
  }
  const WavpackConfig configured = config;  // libwavpack may change its copy
  // 0xFFFFFFFF announces an unknown length. EndEncoding then finds that the count packed differs
  // from it and rewrites the first block with the real one.
  if (!WavpackSetConfiguration(session->wpc, &config, 0xFFFFFFFF)) {
    LogLine("** could not apply encoding options **");
    SetErrorText(errorText, "could not apply Wavpack encoding options");
    Abandon(session);
    return nullptr;
  }
  // Needed even when chunks are packed by contexts of their own: EndEncoding still asks this one
  // for the bit depth and the announced length.
  if (!WavpackPackInit(session->wpc)) {
    LogLine("** could not initialise Wavpack coding **");
    SetErrorText(errorText, "could not initialise Wavpack coding");
    Abandon(session);
    return nullptr;
  }
  if (checksum) {
    LogLine("taking MD5 checksum.");
    // A failure here does not stop the save; with md5_running false it goes on without a checksum.
    session->md5_running = session->md5_context.Init();
    if (!session->md5_running) {
      LogLine("** could not start the MD5 checksum - no MD5 is stored **");
    }
  } else if (options.flags & kMd5Checksum) {
    // `options` still has the bit that was cleared in `config`, which is how a sum asked for but
    // lost to the cruncher is told from one never wanted.
    LogLine("no MD5 checksum: the float cruncher stores floating-point audio lossily.");
  }
  // Comes last and cannot fail the save, since `wpc` is ready to pack everything alone. It gets
  // the untouched copy, so the chunks start from the settings as they were built.
  StartChunks(*session, *format, configured);
  return session;
}

}  // namespace

void* InitEncoding(const char* fileName, AudioFormat* format, char* errorText) {
  try {
    return Start(fileName, format, errorText);
  } catch (...) {
    return nullptr;
  }
}
