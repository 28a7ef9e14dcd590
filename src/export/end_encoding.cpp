// EndEncoding: finishes a save, puts the file in place and frees the session.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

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

// The frames packed as libwavpack counts them (32 bits): the context's own
// count, or the session's when chunks were packed by contexts of their own.
uint32_t SamplesPacked(process_params& session) {
  return session.encoder == nullptr ? WavpackGetSampleIndex(session.wpc)
                                    : static_cast<uint32_t>(session.samples_done);
}

// Writes the held first block again, now carrying the final sample count.
bool RewriteFirstBlock(process_params& session, char* errorText) {
  FileStream& stream = session.main_stream;
  bool updated = true;
  if (session.encoder == nullptr) {
    WavpackUpdateNumSamples(session.wpc, stream.first_block);
  } else {
    updated = SetFirstBlockTotal(session.encoder_config, session.samples_done,
                                 stream.first_block, stream.first_block_size);
  }
  if (!updated || StreamReader.set_pos_abs(&stream, 0) != 0 ||
      !WriteBlock(&stream, stream.first_block, static_cast<int32_t>(stream.first_block_size))) {
    // The file is written aside and dropped: nothing at the name changes.
    LogLine("** could not write the updated Wavpack header - saving aborted **");
    SetErrorText(errorText,
                 "could not write the updated Wavpack header - saving aborted, "
                 "nothing on disk was changed");
    return false;
  }
  return true;
}

const char kWriteFailedText[] = "could not write the file (disk full?) - saving aborted";

const char kNoDataText[] =
    "Warning: something went wrong during the encoding!\n"
    "        (no data was received).\n\n"
    "I'll try to finalise the file but it will most\n"
    "likely be empty/corrupt!";

// Remembers what the host's block shows once the save is in place at
// `target`, so that the next save of the block over this file keeps what
// the user did not change.
void RememberSavedTag(const char* target, WrittenTags* tags) {
  if (tags->mark == 0) return;
  platform::FileHandle file = platform::OpenFileForReading(target);
  tags->shown.has_file = file != nullptr && platform::IdentifyFile(file, &tags->shown.file);
  platform::CloseFile(file);
  RememberShown(tags->mark, std::move(tags->shown));
}

// Completes the file of a save that was not aborted: the audio not flushed
// yet, the tag, the first block's final count. False, with the log line and
// the error text, when the save fails; `*no_audio` tells that no audio block
// was written; `*tags` what the tag kept of the file replaced.
bool Complete(process_params& session, char* errorText, bool* no_audio, WrittenTags* tags) {
  if (session.failure != nullptr) {
    LogLine("** the save failed before its end - saving aborted **");
    SetErrorText(errorText, session.failure);
    return false;
  }
  if (!session.audio_finished && !FinishAudio(session, errorText)) return false;
  {
    const ReplacedFile replaced = ReadReplacedFile(session.main_stream.path);
    const bool written = WriteTags(static_cast<const FileAttributes*>(session.m_attributes1_copy),
                                   replaced, session.main_stream, tags);
    std::free(session.m_attributes1_copy);
    session.m_attributes1_copy = nullptr;
    if (!written) {
      ReportMessage("Couldn't append APEv2 tags to the file!\n\nSaving aborted.");
      SetErrorText(errorText, session.main_stream.write_failed
                                  ? kWriteFailedText
                                  : "could not append the APEv2 tags - saving aborted");
      return false;
    }
  }
  *no_audio = session.samples_done == 0 || session.main_stream.first_block == nullptr;
  const bool length_changed = SamplesPacked(session) != WavpackGetNumSamples(session.wpc);
  if (length_changed) LogLine("updating Wavpack header.");
  if (*no_audio) {
    ReportMessage("%s", kNoDataText);
    return true;
  }
  return length_changed ? RewriteFirstBlock(session, errorText) : true;
}

int32_t Finish(process_params* session, int64_t count, char* errorText) {
  LogSection section("EndEncoding:");
  if (session == nullptr) {
    LogLine("** invalid params **");
    return -1;
  }
  const int bits = WavpackGetBitsPerSample(session->wpc);
  bool remove = false, ok = true, no_audio = false;
  WrittenTags tags;
  if (count < 0) {
    LogLine("** encoding was aborted **");
    remove = true;
  } else {
    ok = Complete(*session, errorText, &no_audio, &tags);
  }
  WavpackCloseFile(session->wpc);
  session->wpc = nullptr;
  FileStream& stream = session->main_stream;
  // A save that is put in place reaches the disk before it replaces anything.
  const bool flushed = remove || !ok || platform::FlushFile(stream.handle);
  const bool write_failed = stream.write_failed;
  CloseStream(stream);
  CloseStream(session->correction_stream);

  // A save that did not succeed leaves whatever was at the name untouched.
  // A write that failed anywhere fails the save, even where libwavpack went
  // on as if it had not.
  const char* target = stream.path;
  if (count >= 0 && ok && write_failed) {
    LogLine("** could not write the file - saving aborted **");
    SetErrorText(errorText, kWriteFailedText);
    ok = false;
  } else if (!flushed) {
    LogLine("** could not flush the file to disk - saving aborted **");
    SetErrorText(errorText, "could not flush the file to disk - saving aborted");
    ok = false;
  }
  // Nothing received is no reason to lose a file that was there, nor to
  // leave one that holds no audio.
  if (ok && no_audio) {
    if (platform::PathExists(target)) {
      LogLine("** no audio was received - the existing file is kept **");
      SetErrorText(errorText, "no audio was received - the existing file was kept");
    } else {
      LogLine("** no audio was received - nothing is saved **");
      SetErrorText(errorText, "no audio was received - nothing was saved");
    }
    ok = false;
  }
  if (!remove && ok) {
    std::string fallback;
    const bool replaced = platform::ReplaceFileWith(
        target, session->temp_path, (session->config_flags & kCreateExe) != 0, &fallback);
    if (!fallback.empty()) {
      LogLine("** could not replace the file keeping its attributes (%s): moved in place "
              "instead **",
              fallback.c_str());
    }
    if (!replaced) {
      LogLine("** could not put the file in place **");
      SetErrorText(errorText, "could not replace the file with the saved one");
      ok = false;
    }
  }
  if (remove || !ok) platform::DeleteFileAt(session->temp_path);
  if (ok) RememberSavedTag(target, &tags);

  char report[1024];
  if (ok && ClippingReport(bits, session->overshoot_high, session->overshoot_low, report,
                           sizeof(report))) {
    ReportMessage("%s", report);
  }
  std::string not_kept;
  if (ok && NotKeptReport(tags.not_kept, &not_kept)) ReportMessage("%s", not_kept.c_str());
  ReleaseSession(session);
  LogRule();
  LogEmptyLine();
  LogFlush();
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
