// Shared by the opening callbacks.
#pragma once

#include <wavpack/wavpack.h>

#include "import/host_format.h"
#include "plugin/process_params.h"

// libwavpack's open flags for the three ways a file is opened.
constexpr int kRecognitionOpenFlags = 0;
constexpr int kPropertiesOpenFlags = OPEN_TAGS | OPEN_2CH_MAX;
constexpr int kDecodingOpenFlags = OPEN_TAGS | OPEN_2CH_MAX | OPEN_NORMALIZE;

// Opens the session's streams through libwavpack into `params.wpc`;
// `error` receives the library's message (80 bytes) when it refuses, or
// when a hybrid file's open correction file cannot be read.
WavpackContext* OpenWavpack(process_params& params, int flags, char* error);

// Closes the libwavpack context, the block walk, then both streams.
void CloseWavpack(process_params& params);

// Logs the file's type, bitrate (lossy files only) and shape.
void LogFileSummary(WavpackContext* wpc);

// The host format of an opened file; kNone logs "** bit depth ... not
// supported **" naming what the file holds.
HostFormat FileHostFormat(WavpackContext* wpc);
