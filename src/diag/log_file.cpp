/*
 * Keeps one process-wide text log behind g_log and writes indented entries to it. Text from
 * LogLine and LogSection passes through FormatEntry and WriteLogEntry to LogFile::WriteEntry,
 * which puts the prefix for the current level in front. A failed entry closes the log, and later
 * calls write nothing until CreateLog succeeds again. The functions that use the log share one
 * recursive lock, so they can call each other and the locking LogFile methods while holding it.
 */
#include "diag/log_file.h"

#include <cstdarg>
#include <cstring>

#include "platform/platform.h"

// Null while no log is open; CreateLog stores a log here only after its header was written.
LogFile* g_log = nullptr;

namespace {

// Guards g_log, the line buffer and the stream. It outlives every LogFile,
// so a thread that waited for it finds g_log already cleared after a failure.
platform::RecursiveLock g_log_lock;

constexpr char kRule[] =
    "________________________________________________________________________"
    "________\n";
// The 82nd byte is the terminator, which WriteRule leaves out by writing sizeof - 1 bytes.
static_assert(sizeof(kRule) == 82, "the rule is 80 underscores and a newline");

// Level n above 0 has 2n + 1 dots and a space, so level 2 shows five dots.
constexpr const char* kPrefixes[LogFile::kMaxLevel + 1] = {
    "",
    "... ",
    "..... ",
    "....... ",
    "......... ",
    "........... ",
    "............. ",
    "............... ",
    "................. ",
    "................... ",
    "..................... ",
    "....................... ",
    "......................... ",
    "........................... ",
    "............................. ",
    "............................... ",
    "................................. ",
    "................................... ",
    "..................................... ",
    "....................................... ",
    "......................................... ",
};

constexpr const char* kMonths[12] = {"Jan.", "Feb.", "Mar.", "Apr.",
                                     "May",  "Jun.", "Jul.", "Aug.",
                                     "Sep.", "Oct.", "Nov.", "Dec."};

// The clock can be replaced, so a month outside 1..12 yields a placeholder instead of an index
// outside the table.
const char* MonthAbbreviation(int month) {
  return month >= 1 && month <= 12 ? kMonths[month - 1] : "(outofrange)";
}

LogClock g_clock = nullptr;  // null: the system's local time

// Closes and frees the log, if one is open; later calls do nothing.
// Called with g_log_lock held.
void EndLog() {
  LogFile* dead = g_log;
  g_log = nullptr;
  delete dead;
}

// Tests g_log again under the lock, because another thread may have closed the log since
// FormatEntry looked.
void WriteLogEntry(const char* text) {
  if (text == nullptr) return;
  platform::LockGuard hold(g_log_lock);
  if (g_log != nullptr && !g_log->WriteEntry(text)) EndLog();
}

// Formats at most 2037 characters and writes them as one entry.
void FormatEntry(const char* format, va_list args) {
  if (!LogIsOpen()) return;
  char text[2038];
  // A negative result means the formatting failed, and the entry is dropped; text that is too long
  // is only cut.
  if (std::vsnprintf(text, sizeof(text), format, args) >= 0) {
    WriteLogEntry(text);
  }
}

char g_fatal_text[1024];

}  // namespace

const char* IndentPrefix(int level) {
  if (level < 0) level = 0;
  if (level > LogFile::kMaxLevel) level = LogFile::kMaxLevel;
  return kPrefixes[level];
}

// Month and day run together, as in " Mar.5,", while hours, minutes and seconds are padded to two
// digits.
void FormatDateLine(const platform::LocalTime& time, char* out, size_t size) {
  std::snprintf(out, size, " %s%i, %i - %02i:%02i:%02i -", MonthAbbreviation(time.month),
                time.day, time.year, time.hour, time.minute, time.second);
}

void SetLogClock(LogClock clock) { g_clock = clock; }

LogFile::LogFile(const char* path, const char* banner) {
  // A path that does not fit is a log that cannot be created, never a log
  // under a cut name.
  if (std::strlen(path) >= sizeof(path_)) {
    ReportFatal("Can't open logfile '%s'.\n\n(you're not viewing it, are you? ;)", path);
  }
  std::strncpy(path_, path, sizeof(path_) - 1);
  file_ = std::fopen(path_, "wt");
  if (file_ == nullptr) {
    ReportFatal("Can't open logfile '%s'.\n\n(you're not viewing it, are you? ;)",
                path_);
  }
  // The constructor cannot return a result, so it is kept for CreateLog, which deletes a log
  // without a header.
  header_written_ = WriteHeader(banner);
}

LogFile::~LogFile() {
  if (file_ != nullptr) std::fclose(file_);
}

// The error flag of a stream stays set, so a failed WriteRule or Flush, whose own results are
// ignored, makes the next entry fail.
bool LogFile::Write(const char* data, size_t size) {
  return std::fwrite(data, 1, size, file_) == size && !std::ferror(file_);
}

bool LogFile::WriteHeader(const char* banner) {
  const platform::LocalTime now =
      g_clock != nullptr ? g_clock() : platform::CurrentLocalTime();
  char date[64];
  FormatDateLine(now, date, sizeof(date));
  // Every item gets a newline and kRule brings its own, so the file starts with an empty line and
  // another follows each rule.
  const char* items[] = {"", banner, kRule, date, kRule};
  for (const char* item : items) {
    if (!Write(item, std::strlen(item)) || !Write("\n", 1)) return false;
  }
  return true;
}

bool LogFile::WriteEntry(const char* text) {
  platform::LockGuard hold(g_log_lock);
  if (text[0] == '\0') return Write("\n", 1);
  // Leading newlines go out before the prefix: "\n\nabc" at level 1 gives two empty lines, then
  // "... abc". Text made only of newlines ends below without a further line.
  for (; *text == '\n'; ++text) {
    if (!Write("\n", 1)) return false;
  }
  if (*text == '\0') return true;

  const char* prefix = IndentPrefix(level);
  const size_t prefix_size = std::strlen(prefix);
  const size_t text_size = std::strlen(text);
  // The extra 1 is the final newline; no terminator is needed, as Write takes a size.
  if (prefix_size + text_size + 1 > sizeof(line_)) {
    // Too long for the line buffer: the same bytes, in three writes.
    return Write(prefix, prefix_size) && Write(text, text_size) &&
           Write("\n", 1);
  }
  std::memcpy(line_, prefix, prefix_size);
  std::memcpy(line_ + prefix_size, text, text_size);
  line_[prefix_size + text_size] = '\n';
  return Write(line_, prefix_size + text_size + 1);
}

void LogFile::WriteRule() {
  platform::LockGuard hold(g_log_lock);
  std::fwrite(kRule, 1, sizeof(kRule) - 1, file_);
}

void LogFile::Flush() {
  platform::LockGuard hold(g_log_lock);
  std::fflush(file_);
}

void CreateLog(const char* path, const char* banner) {
  platform::LockGuard hold(g_log_lock);
  // The old log is closed first, so its path can be opened again; if the new header fails, no log
  // is left open.
  EndLog();
  auto* log = new LogFile(path, banner);
  if (log->HeaderWritten()) {
    g_log = log;
  } else {
    delete log;
  }
}

bool LogIsOpen() {
  platform::LockGuard hold(g_log_lock);
  return g_log != nullptr;
}

void CloseLog() {
  platform::LockGuard hold(g_log_lock);
  EndLog();
}

void LogLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatEntry(format, args);
  va_end(args);
}

void LogEmptyLine() { WriteLogEntry(""); }

void LogIndent() {
  platform::LockGuard hold(g_log_lock);
  if (g_log != nullptr && g_log->level < LogFile::kMaxLevel) ++g_log->level;
}

void LogOutdent() {
  platform::LockGuard hold(g_log_lock);
  if (g_log != nullptr && g_log->level > 0) --g_log->level;
}

void LogFlush() {
  platform::LockGuard hold(g_log_lock);
  if (g_log != nullptr) g_log->Flush();
}

void LogRule() {
  platform::LockGuard hold(g_log_lock);
  if (g_log != nullptr) g_log->WriteRule();
}

void LogSuspendIndent() {
  platform::LockGuard hold(g_log_lock);
  if (g_log == nullptr) return;
  g_log->saved_level = g_log->level;
  g_log->level = 0;
}

void LogResumeIndent() {
  platform::LockGuard hold(g_log_lock);
  // A saved level of 0 means there is nothing to restore, so a resume without a suspend leaves the
  // level alone.
  if (g_log == nullptr || g_log->saved_level == 0) return;
  g_log->level = g_log->saved_level;
  g_log->saved_level = 0;
}

// Writes the heading at the current level and only then indents what follows. raised_ records
// whether this section raised the level, so the destructor does not lower it when the maximum was
// already reached or no log was open.
LogSection::LogSection(const char* format, ...) {
  if (!LogIsOpen()) return;
  va_list args;
  va_start(args, format);
  FormatEntry(format, args);
  va_end(args);
  // The heading's own write may have closed the log, so g_log is tested again.
  platform::LockGuard hold(g_log_lock);
  if (g_log != nullptr && g_log->level < LogFile::kMaxLevel) {
    ++g_log->level;
    raised_ = true;
  }
}

LogSection::~LogSection() {
  if (raised_) LogOutdent();
}

void ReportFatal(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Longer messages are cut to 1023 characters.
  std::vsnprintf(g_fatal_text, sizeof(g_fatal_text), format, args);
  va_end(args);
  platform::ShowMessageBox(nullptr, g_fatal_text, "Torvane *FATAL*:",
                           platform::kMbSetForeground | platform::kMbIconError);
  platform::ExitProcessNormally(666);
}
