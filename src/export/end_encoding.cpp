// EndEncoding: finishes a save, puts the file in place and frees the session.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "diag/log_file.h"
#include "diag/report.h"
#include "export/encoding.h"
#include "plugin/callbacks.h"
#include "tags/tags.h"

bool ClippingReport(int bits, int64_t high, int64_t low, char* text, int size) {
  const int64_t scale = int64_t{1} << (bits - 1);
  int64_t plus = 0, minus = 0;
  float plus_percent = 0, minus_percent = 0;
  const bool positive = high > scale, negative = low != 0;
  if (!positive && !negative) return false;
  if (positive) {
    plus = high - scale;
    plus_percent = static_cast<float>(static_cast<double>(plus) / scale * 100);
  }
  if (negative) {
    minus = -scale - low;
    minus_percent = static_cast<float>(static_cast<double>(minus) / scale * 100);
  }
  std::snprintf(text, size,
                "Warning: the source data contained out-of-range samples\n"
                "that produced clipping in the output file:\n\n"
                "+ overshoot\t: %" PRId64 "\t (%.5f %%)\n"
                "- overshoot\t: %" PRId64 "\t (%.5f %%)\n\n"
                "Either the data has too much gain, or it was sample-rate\n"
                "converted which can also cause minor clipping.\n\n"
                "You may want to normalize and re-encode it.",
                plus, plus_percent, minus, minus_percent);
  return true;
}

namespace {

// Writes the held first block again, now carrying the final sample count.
bool RewriteFirstBlock(process_params& session, char* errorText) {
  FileStream& stream = session.main_stream;
  WavpackUpdateNumSamples(session.wpc, stream.first_block);
  if (StreamReader.set_pos_abs(&stream, 0) != 0 ||
      !WriteBlock(&stream, stream.first_block, static_cast<int32_t>(stream.first_block_size))) {
    LogLine("** could not write updated Wavpack header - file may be corrupt! **");
    SetErrorText(errorText, "could not write updated Wavpack header - file may be corrupt! ");
    return false;
  }
  return true;
}

int32_t Finish(process_params* session, int64_t count, char* errorText) {
  LogSection section("EndEncoding:");
  if (session == nullptr) {
    LogLine("** invalid params **");
    return -1;
  }
  const int bits = WavpackGetBitsPerSample(session->wpc);
  bool remove = false, ok = true;
  if (count < 0) {
    LogLine("** encoding was aborted **");
    remove = true;
  } else {
    bool tags_written = true;
    if (session->m_attributes1_copy != nullptr) {
      tags_written = WriteTags(static_cast<FileAttributes*>(session->m_attributes1_copy),
                               session->wpc);
      std::free(session->m_attributes1_copy);
      session->m_attributes1_copy = nullptr;
    }
    if (!tags_written) {
      ReportMessage("Couldn't append APEv2 tags to the file!\n\nSaving aborted.");
      remove = true;
    } else if (WavpackGetSampleIndex(session->wpc) != WavpackGetNumSamples(session->wpc)) {
      LogLine("updating Wavpack header.");
      if (session->main_stream.first_block == nullptr) {
        ReportMessage(
            "Warning: something went wrong during the encoding!\n"
            "        (no data was received).\n\n"
            "I'll try to finalise the file but it will most\n"
            "likely be empty/corrupt!");
      } else {
        ok = RewriteFirstBlock(*session, errorText);
      }
    }
  }
  WavpackCloseFile(session->wpc);
  session->wpc = nullptr;
  const bool write_failed = session->main_stream.write_failed;
  CloseStream(session->main_stream);
  CloseStream(session->correction_stream);

  // A save that did not succeed leaves whatever was at the name untouched.
  // A write that failed anywhere fails the save, even where libwavpack went
  // on as if it had not.
  const char* target = session->main_stream.path;
  if (count >= 0 && ok && write_failed) {
    LogLine("** could not write the file - saving aborted **");
    SetErrorText(errorText, "could not write the file (disk full?) - saving aborted");
    ok = false;
  }
  if (!remove && ok) {
    if (session->config_flags & kCreateExe) platform::MarkExecutable(session->temp_path);
    if (!platform::ReplaceFileWith(target, session->temp_path)) {
      LogLine("** could not put the file in place **");
      SetErrorText(errorText, "could not replace the file with the saved one");
      ok = false;
    }
  }
  if (remove || !ok) platform::DeleteFileAt(session->temp_path);

  char report[1024];
  if (ok && ClippingReport(bits, session->overshoot_high, session->overshoot_low, report,
                           sizeof(report))) {
    ReportMessage("%s", report);
  }
  ReleaseSession(session);
  LogRule();
  LogEmptyLine();
  return ok ? 0 : -1;
}

}  // namespace

int32_t EndEncoding(void* session, int64_t count, int32_t, char* errorText) {
  try {
    return Finish(static_cast<process_params*>(session), count, errorText);
  } catch (...) {
    return -1;
  }
}
