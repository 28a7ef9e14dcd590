// InitEncoding: starts a save.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "diag/log_file.h"
#include "diag/report.h"
#include "export/encoding.h"
#include "plugin/callbacks.h"
#include "tags/attributes.h"
#include "util/locked_string.h"

void SetErrorText(char* buffer, const char* message) {
  if (buffer != nullptr) std::strncpy(buffer, message, 1023);
}

bool IsSelfExtractingName(const char* name) {
  const size_t length = std::strlen(name);
  return length >= 4 && EqualIgnoringCase(name + length - 4, ".exe");
}

int32_t ChannelMask(int32_t channels) {
  static const int32_t kMasks[] = {0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x637, 0x63F};
  return channels >= 1 && channels <= 8 ? kMasks[channels - 1] : 0;
}

EncoderSettings OptionsInForce(const AudioFormat& format) {
  if (format.compressionParameters == nullptr) return g_encoder_settings;
  EncoderSettings host_options;
  std::memcpy(&host_options, format.compressionParameters, sizeof(host_options));
  return host_options;
}

bool BuildConfig(const AudioFormat& format, const EncoderSettings& options,
                 bool self_extracting, WavpackConfig* config) {
  const int32_t target = options.bit_depth != 0 ? options.bit_depth : format.bitsPerSample;
  const int32_t channels = std::abs(format.nChannels);
  std::memset(config, 0, sizeof(*config));
  config->bits_per_sample = std::abs(target);
  config->bytes_per_sample = (config->bits_per_sample + 7) / 8;
  config->flags = options.flags | (self_extracting ? kCreateExe : 0);
  config->num_channels = channels;
  config->float_norm_exp = target < 0 ? 127 : 0;
  config->sample_rate = format.sampleRate;
  config->channel_mask = ChannelMask(channels);
  return config->channel_mask != 0;
}

namespace {

// Writes the self-extractor stub at the head of the file. Returns its size,
// or 0 on failure.
uint32_t WriteStub(process_params& session) {
  const void* stub = nullptr;
  size_t size = 0;
  if (!platform::ModuleResource("SFX", kSfxResourceId, &stub, &size) ||
      size > UINT32_MAX / 2) {
    ReportMessage("Couldn't write Self-Extractor stub (out of disk space]");
    return 0;
  }
  session.main_stream.base_offset = static_cast<uint32_t>(size);
  const int ok = WriteBlock(&session.main_stream, const_cast<void*>(stub),
                            static_cast<int32_t>(size));
  return ok ? static_cast<uint32_t>(size) : 0;
}

// Creates the file the save is written to: beside the target, under a name
// nothing uses yet, so that the target stays untouched until the save ends.
bool OpenTemporaryOutput(process_params& session, const char* name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int n = std::snprintf(session.temp_path, sizeof(session.temp_path),
                                attempt ? "%s.part%d" : "%s.part", name, attempt);
    if (n < 0 || n >= static_cast<int>(sizeof(session.temp_path))) break;
    if (platform::PathExists(session.temp_path)) continue;
    if (OpenNewStreamAs(session.main_stream, name, session.temp_path)) return true;
    break;
  }
  session.temp_path[0] = '\0';
  return false;
}

}  // namespace

void ReleaseSession(process_params* session) {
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

// Releases a session that failed to start, with its unfinished file.
void Abandon(process_params* session) {
  const bool created = session->main_stream.handle != nullptr;
  char temp_path[sizeof(session->temp_path)];
  std::memcpy(temp_path, session->temp_path, sizeof(temp_path));
  ReleaseSession(session);
  if (created) platform::DeleteFileAt(temp_path);
}

void* Start(const char* fileName, AudioFormat* format, char* errorText) {
  LogRule();
  LogEmptyLine();
  char name[260];
  std::snprintf(name, sizeof(name), "%s", fileName ? fileName : "");
  LogSection section("InitEncoding: ('%s')", name);
  if (format == nullptr) return nullptr;
  const bool self_extracting = IsSelfExtractingName(name);

  LogLine("Source: %i ch, %i/%ibit%s, %s frames, %s (%s bytes)", format->nChannels,
          format->sampleRate, std::abs(format->bitsPerSample),
          format->bitsPerSample < 0 ? " float" : "",
          FormatThousands(format->frames).Text(),
          FormatByteSize(format->dataBytes).Text(),
          FormatThousands(format->dataBytes).Text());
  const EncoderSettings options = OptionsInForce(*format);
  if (options.bit_depth != 0 && options.bit_depth != format->bitsPerSample) {
    LogLine("Storing as %i bit%s.", std::abs(options.bit_depth),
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
  auto* session = new (std::nothrow) process_params;
  if (session == nullptr) {
    LogLine("** out of memory allocating process_params **");
    SetErrorText(errorText, "out of memory");
    return nullptr;
  }
  InitProcessParams(*session);
  if (format->attributes != nullptr && format->attributesSize > 0) {
    session->m_attributes1_copy = CopyAttributes(format->attributes, format->attributesSize);
    if (session->m_attributes1_copy == nullptr) {
      LogLine("** out of memory allocating m_attributes1_copy **");
      SetErrorText(errorText, "out of memory preserving tags");
      Abandon(session);
      return nullptr;
    }
  }
  session->config_flags = static_cast<uint32_t>(config.flags);
  if (!OpenTemporaryOutput(*session, name)) {
    Abandon(session);
    return nullptr;
  }
  if (self_extracting && WriteStub(*session) == 0) {
    Abandon(session);
    return nullptr;
  }
  session->wpc = WavpackOpenFileOutput(WriteBlock, &session->main_stream, nullptr);
  if (session->wpc == nullptr) {
    LogLine("** error opening file **");
    SetErrorText(errorText, "error opening Wavpack file");
    Abandon(session);
    return nullptr;
  }
  if (!WavpackSetConfiguration(session->wpc, &config, 0xFFFFFFFF)) {
    LogLine("** could not apply encoding options **");
    SetErrorText(errorText, "could not apply Wavpack encoding options");
    Abandon(session);
    return nullptr;
  }
  if (!WavpackPackInit(session->wpc)) {
    LogLine("** could not initialise Wavpack coding **");
    SetErrorText(errorText, "could not initialise Wavpack coding");
    Abandon(session);
    return nullptr;
  }
  if (session->config_flags & kMd5Checksum) {
    LogLine("taking MD5 checksum.");
    session->md5_context.Init();
  }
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
