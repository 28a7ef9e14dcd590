// The plug-in's diagnostic log: one text file per host process, lines
// indented by a dotted prefix that shows how deeply the current step nests.
// Every function here does nothing while no log is open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/platform.h"

#define TORVANE_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

class LogFile {
 public:
  static constexpr int kMaxLevel = 20;

  // Creates or truncates `path` (text mode) and writes the header around
  // `banner`. When the file cannot be opened, shows the fatal box and ends
  // the process. Check HeaderWritten() afterwards.
  LogFile(const char* path, const char* banner);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  bool HeaderWritten() const { return header_written_; }
  const char* Path() const { return path_; }

  // Writes one entry: leading newlines as bare empty lines, then the
  // current prefix, the rest of the text unchanged and a newline. Returns
  // false when a write failed; the caller then ends the log.
  bool WriteEntry(const char* text);
  // Writes the rule line; a failure goes unnoticed.
  void WriteRule();
  // Hands buffered lines to the system.
  void Flush();

  uint8_t level = 0;        // 0 to kMaxLevel
  uint8_t saved_level = 0;  // put aside by LogSuspendIndent; 0 when none

 private:
  bool Write(const char* data, size_t size);
  bool WriteHeader(const char* banner);

  std::FILE* file_ = nullptr;
  char path_[260] = {};
  char line_[2048] = {};
  bool header_written_ = false;
};

// The process's log; null before creation and after a failed write. Read
// and changed only under the log's lock: elsewhere, ask LogIsOpen().
extern LogFile* g_log;

// Creates the process's log at `path` with `banner` and stores it in g_log,
// closing a log that was open; leaves g_log null when the header cannot be
// written. Ends the process
// through ReportFatal when the file cannot be opened.
void CreateLog(const char* path, const char* banner);

// True while the process's log is open.
bool LogIsOpen();

// Closes the process's log; every function here does nothing until a log
// is created again.
void CloseLog();

// The text written before a line at `level` (0 to 20): level n has 2n+1
// full stops and a blank; level 0 none.
const char* IndentPrefix(int level);

// The header's date line for `time` into `out` (`size` bytes, cut to fit):
// " Nov.25, 2006 - 17:05:10 -", the month's abbreviation straight before the
// day, which has no padding; a month outside 1 to 12 reads "(outofrange)".
void FormatDateLine(const platform::LocalTime& time, char* out, size_t size);

// The clock a new log's header reads: the system's local time, unless a
// test sets another; null sets the system's again.
using LogClock = platform::LocalTime (*)();
void SetLogClock(LogClock clock);

// Formats (at most 2037 characters) and writes one entry. The result is
// never formatted again, so a "%" in an argument is written as it is.
void LogLine(const char* format, ...) TORVANE_PRINTF(1, 2);
// Writes an empty line, without prefix.
void LogEmptyLine();
void LogIndent();
void LogOutdent();
void LogRule();
// Hands what the log holds to the system, so that it is on disk should the
// host end without closing the log: after each save.
void LogFlush();
void LogSuspendIndent();
void LogResumeIndent();

// Writes its heading as LogLine does and raises the level; its end lowers
// the level again. A section opened at the deepest level, or while no log
// is open, leaves the level as it found it.
class LogSection {
 public:
  explicit LogSection(const char* format, ...) TORVANE_PRINTF(2, 3);
  ~LogSection();
  LogSection(const LogSection&) = delete;
  LogSection& operator=(const LogSection&) = delete;

 private:
  bool raised_ = false;
};

// Shows the fatal box with the formatted text (at most 1023 characters)
// and, once it is closed, ends the process with exit code 666.
[[noreturn]] void ReportFatal(const char* format, ...) TORVANE_PRINTF(1, 2);
