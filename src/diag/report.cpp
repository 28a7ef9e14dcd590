/*
 * Shows messages and warnings in boxes and copies them into the log while one is open. A message
 * is boxed first and logged once the box closes, while a warning is logged before its box opens.
 * Both format their text once and log it through "%s".
 */
#include "diag/report.h"

#include <cstdarg>
#include <cstdio>

#include "plugin/about.h"
#include "platform/platform.h"

namespace {
char g_warning_text[1024];
}  // namespace

int CenteredMessageBox(void* owner, const char* caption, const char* text,
                       unsigned flags) {
  // The platform calls take the text before the caption, the reverse of this function's order.
  if (owner == nullptr) {
    return platform::ShowMessageBox(nullptr, text, caption, flags);
  }
  return platform::ShowMessageBoxOverOwner(owner, text, caption, flags);
}

void ReportMessage(const char* format, ...) {
  char title[128] = {};
  char text[2048] = {};
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  std::snprintf(title, sizeof(title), "Torvane%i:", kWaveLabVersion);

  CenteredMessageBox(platform::ForegroundWindow(), title, text,
                     platform::kMbTopmost | platform::kMbIconWarning);

  if (!LogIsOpen()) return;
  LogSuspendIndent();
  LogEmptyLine();
  LogLine("MESSAGE: -----------------------------------------------");
  // LogLine stops at 2037 characters, so the longest messages lose their last few here but not in
  // the box.
  LogLine("%s", text);
  LogLine("--------------------------------------------------------");
  LogEmptyLine();
  LogResumeIndent();
}

void ReportWarning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(g_warning_text, sizeof(g_warning_text), format, args);
  va_end(args);
  if (LogIsOpen()) {
    LogRule();
    LogEmptyLine();
    LogLine("*WARNING*: %s", g_warning_text);
    LogRule();
  }
  platform::ShowMessageBox(nullptr, g_warning_text, "Torvane WARNING:",
                           platform::kMbSetForeground | platform::kMbIconWarning);
}
