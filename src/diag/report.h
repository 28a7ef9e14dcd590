// Telling the user: message boxes that are also recorded in the log.
#pragma once

#include "diag/log_file.h"

// Shows the formatted text (at most 2047 characters) in a box centred on the
// foreground window, captioned "Torvane5:", and once it is closed copies the
// text into the log as a framed block at the left margin.
void ReportMessage(const char* format, ...) TORVANE_PRINTF(1, 2);

// Logs the formatted text (at most 1023 characters) as a warning between
// rules, then shows it in a box captioned "Torvane WARNING:".
void ReportWarning(const char* format, ...) TORVANE_PRINTF(1, 2);

// Shows a box with `owner` (a window handle or null), moved over the owner
// while it is shown. Returns the system's result.
int CenteredMessageBox(void* owner, const char* caption, const char* text,
                       unsigned flags);
