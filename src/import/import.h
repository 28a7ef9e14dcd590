// Shared by the opening callbacks.
#pragma once

#include <wavpack/wavpack.h>

#include "import/host_format.h"
#include "plugin/process_params.h"

// libwavpack's open flags for the three ways a file is opened. DSD audio
// is delivered as PCM: 24-bit, at one eighth of the DSD rate.
constexpr int kRecognitionOpenFlags = OPEN_DSD_AS_PCM;
constexpr int kPropertiesOpenFlags = OPEN_TAGS | OPEN_2CH_MAX | OPEN_DSD_AS_PCM;
constexpr int kDecodingOpenFlags = OPEN_TAGS | OPEN_2CH_MAX | OPEN_NORMALIZE | OPEN_DSD_AS_PCM;

// Opens the session's streams through libwavpack into `params.wpc`;
// `error` receives the library's message (80 bytes) when it refuses, or
// when a hybrid file's open correction file cannot be read.
WavpackContext* OpenWavpack(process_params& params, int flags, char* error);

// The frames a decoding may hand the host: the file's `frames` (all of
// them when -1, unknown), and no more than `format` announced if it
// describes the file at all; a length changed since is logged.
uint64_t FrameLimit(int64_t frames, const AudioFormat* format);

// Stops the decoder (its threads, its walk and its handle), closes the
// libwavpack context, then both streams.
void CloseWavpack(process_params& params);

// True when the opened file holds DSD audio, which libwavpack delivers as
// PCM: only DSD has a native rate of its own.
bool IsDsdAudio(WavpackContext* wpc);

// Logs the file's type, bitrate (lossy files only) and shape.
void LogFileSummary(WavpackContext* wpc);

// The host format of an opened file; kNone logs "** bit depth ... not
// supported **" naming what the file holds.
HostFormat FileHostFormat(WavpackContext* wpc);
