// ProcessEncoding: converts, clips, checksums and packs one host buffer.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "diag/log_file.h"
#include "diag/report.h"
#include "export/encoding.h"
#include "plugin/callbacks.h"

namespace {

// One sample the exact way: NaN is 0, infinities stop at 2^62, the value
// truncates toward zero, and what lies beyond [bottom, top] is clipped with
// its peak kept.
int32_t ConvertOne(float in, double scale, int64_t top, int64_t bottom, int64_t* high,
                   int64_t* low) {
  constexpr double kLimit = 4611686018427387904.0;  // 2^62: infinities stop here
  double x = static_cast<double>(in) * scale;  // exact: a power of two
  if (std::isnan(x)) x = 0;
  x = x > kLimit ? kLimit : x < -kLimit ? -kLimit : x;
  int64_t v = static_cast<int64_t>(x);  // truncates toward zero
  if (v > top) {
    if (v > *high) *high = v;
    v = top;
  } else if (v < bottom) {
    if (v < *low) *low = v;
    v = bottom;
  }
  return static_cast<int32_t>(v);
}

}  // namespace

void ConvertForEncoding(const float* in, size_t count, int bits, int32_t* out,
                        int64_t* high, int64_t* low) {
  const int64_t scale = int64_t{1} << (bits - 1);
  const int64_t top = scale - 1, bottom = -scale;
  // Scaling by a power of two is exact in float too, short of overflow to
  // infinity. Products in (below, above) truncate into [bottom, top]; NaN,
  // infinities and everything else take the exact way. `below` may round
  // up to -scale at 32 bits, which only sends -scale the exact way.
  const float scale_f = static_cast<float>(scale);
  const float above = scale_f;
  const float below = static_cast<float>(-scale - 1);
  const auto convert_each = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      const float x = in[i] * scale_f;
      out[i] = x > below && x < above
                   ? static_cast<int32_t>(x)
                   : ConvertOne(in[i], static_cast<double>(scale), top, bottom, high, low);
    }
  };
  // Whole chunks first go through a loop without branches, which compilers
  // vectorize: a product outside the range converts as 0 and marks the
  // chunk, which is then converted again sample by sample.
  constexpr size_t kChunk = 64;
  size_t start = 0;
  for (; count - start >= kChunk; start += kChunk) {
    const float* chunk_in = in + start;
    int32_t* chunk_out = out + start;
    int outside = 0;
    for (size_t k = 0; k < kChunk; ++k) {
      const float x = chunk_in[k] * scale_f;
      const bool inside = x > below && x < above;
      outside |= !inside;
      chunk_out[k] = static_cast<int32_t>(inside ? x : 0.0f);
    }
    if (outside != 0) convert_each(start, start + kChunk);
  }
  convert_each(start, count);
}

size_t PackForChecksum(const int32_t* samples, size_t count, int bits, int bytes,
                       uint8_t* out) {
  if (bits <= 8) {
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(samples[i] + 128);
    return count;
  }
  // In place, each sample's bytes land at or before the sample itself, so
  // one forward pass never overwrites a sample it has not read yet. The
  // common widths store their bytes straight.
  if (bytes == 2) {
    for (size_t i = 0; i < count; ++i) {
      const uint32_t v = static_cast<uint32_t>(samples[i]);
      out[2 * i] = static_cast<uint8_t>(v);
      out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    return count * 2;
  }
  if (bytes == 3) {
    for (size_t i = 0; i < count; ++i) {
      const uint32_t v = static_cast<uint32_t>(samples[i]);
      out[3 * i] = static_cast<uint8_t>(v);
      out[3 * i + 1] = static_cast<uint8_t>(v >> 8);
      out[3 * i + 2] = static_cast<uint8_t>(v >> 16);
    }
    return count * 3;
  }
  for (size_t i = 0; i < count; ++i) {
    const uint32_t v = static_cast<uint32_t>(samples[i]);
    for (int b = 0; b < bytes; ++b) out[i * bytes + b] = static_cast<uint8_t>(v >> (8 * b));
  }
  return count * bytes;
}

size_t PackForChecksum(int32_t* samples, size_t count, int bits, int bytes) {
  return PackForChecksum(samples, count, bits, bytes, reinterpret_cast<uint8_t*>(samples));
}

void FailSession(process_params& session, const char* error) {
  if (session.failure == nullptr) session.failure = error;
}

namespace {

// Finishes the checksum when it runs: logs it and returns true with the
// digest in `digest`; false when none is stored.
bool FinishChecksum(process_params& session, uint8_t digest[16]) {
  if (!session.md5_running) return false;
  session.md5_running = false;
  if (!session.md5_context.Final(digest)) {
    LogLine("** could not finish the MD5 checksum - no MD5 is stored **");
    return false;
  }
  char line[] = "MD5 signature: 00000000000000000000000000000000";
  char* hex = line + std::strlen("MD5 signature: ");
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  LogLine("%s", line);
  return true;
}

// Writes the oldest chunk handed in once it is packed, its blocks numbered
// for the whole file: the file's first block on its own, which the stream
// keeps, and the others in one write. False when it did not pack or a
// write failed.
bool WriteOldestChunk(process_params& session) {
  ChunkEncoder& encoder = *session.encoder;
  const ChunkEncoder::Encoded& chunk = encoder.Take();
  bool ok = chunk.ok;
  size_t at = 0;
  if (ok && session.main_stream.first_block == nullptr && chunk.size != 0) {
    at = BlockSize(chunk.bytes, chunk.size);
    ok = at != 0 && WriteBlock(&session.main_stream, chunk.bytes, static_cast<int32_t>(at)) != 0;
  }
  if (ok && at < chunk.size) {
    ok = WriteBlock(&session.main_stream, chunk.bytes + at,
                    static_cast<int32_t>(chunk.size - at)) != 0;
  }
  encoder.Release();
  return ok;
}

// Hands in the chunk filled so far; `md5`, when given, is stored in its
// last block.
void GiveChunk(process_params& session, const uint8_t* md5) {
  session.encoder->Give(session.chunk_filled, session.samples_done - session.chunk_filled,
                        md5);
  session.chunk_filled = 0;
}

// Ends the audio of a save packed in chunks: the last chunk, with the
// checksum, is handed in, and every chunk is written.
bool FinishChunks(process_params& session, char* errorText) {
  uint8_t digest[16] = {};
  const bool checksum = FinishChecksum(session, digest);
  LogLine("flushing Wavpack stream.");
  if (session.chunk_filled != 0) GiveChunk(session, checksum ? digest : nullptr);
  bool ok = true;
  while (session.encoder->Pending() != 0) ok = WriteOldestChunk(session) && ok;
  if (!ok) {
    LogLine("** could not flush Wavpack stream **");
    SetErrorText(errorText, "could not flush the Wavpack stream");
    FailSession(session, "could not flush the Wavpack stream");
  }
  return ok;
}

}  // namespace

bool FinishAudio(process_params& session, char* errorText) {
  session.audio_finished = true;
  if (session.encoder != nullptr) return FinishChunks(session, errorText);
  uint8_t digest[16] = {};
  if (FinishChecksum(session, digest)) WavpackStoreMD5Sum(session.wpc, digest);
  LogLine("flushing Wavpack stream.");
  if (!WavpackFlushSamples(session.wpc)) {
    LogLine("** could not flush Wavpack stream **");
    SetErrorText(errorText, "could not flush the Wavpack stream");
    FailSession(session, "could not flush the Wavpack stream");
    return false;
  }
  return true;
}

namespace {

// Converts `n` host samples into `out` for packing, checksums them, and
// keeps the clipping peaks; false when memory is short.
bool Convert(process_params& session, const float* samples, size_t n, int32_t* out) {
  WavpackContext* wpc = session.wpc;
  if (WavpackGetMode(wpc) & MODE_FLOAT) {
    if (session.md5_running) session.md5_context.Update(samples, n * 4);
    std::memcpy(out, samples, n * 4);
    return true;
  }
  const int bits = WavpackGetBitsPerSample(wpc);
  ConvertForEncoding(samples, n, bits, out, &session.overshoot_high, &session.overshoot_low);
  if (!session.md5_running) return true;
  // The checksum's bytes are made aside: the samples are still to be packed.
  constexpr size_t kPiece = 16384;
  if (!EnsureSample32Buffer(session, std::min(n, kPiece))) return false;
  auto* bytes = reinterpret_cast<uint8_t*>(session.sample32_buffer);
  const int width = WavpackGetBytesPerSample(wpc);
  for (size_t at = 0; at < n; at += kPiece) {
    const size_t count = std::min(n - at, kPiece);
    session.md5_context.Update(bytes, PackForChecksum(out + at, count, bits, width, bytes));
  }
  return true;
}

// Hands `frames` frames to the chunks, handing in each chunk filled and
// writing the oldest ones packed to make room; false when the session has
// failed.
bool PackInChunks(process_params& session, const float* samples, uint32_t frames,
                  char* errorText) {
  ChunkEncoder& encoder = *session.encoder;
  const size_t channels = static_cast<size_t>(WavpackGetNumChannels(session.wpc));
  const char* failure = nullptr;
  while (frames != 0 && failure == nullptr) {
    // A full chunk waits for the next frames: the last one stores the
    // checksum.
    const uint32_t target = encoder.FramesAt(session.samples_done - session.chunk_filled);
    if (session.chunk_filled == target) {
      GiveChunk(session, nullptr);
      continue;
    }
    // Chunks go to the file as soon as they are packed, and the host waits
    // for one only when every chunk is under way.
    if (encoder.OldestPacked() || (session.chunk_filled == 0 && !encoder.CanGive())) {
      if (!WriteOldestChunk(session)) failure = "an error occurred during encoding";
      continue;
    }
    int32_t* chunk = encoder.NextSamples();
    const uint32_t n = std::min(frames, target - session.chunk_filled);
    if (chunk == nullptr ||
        !Convert(session, samples, n * channels, chunk + session.chunk_filled * channels)) {
      ReportMessage("Out of memory! - aborting");
      FailSession(session, "out of memory");
      return false;
    }
    session.chunk_filled += n;
    session.samples_done += n;
    samples += n * channels;
    frames -= n;
  }
  if (failure != nullptr) {
    LogLine("** error packing samples **");
    SetErrorText(errorText, failure);
    FailSession(session, failure);
    return false;
  }
  return true;
}

// Packs one buffer of `frames` frames; false when the session has failed.
bool PackFrames(process_params& session, const float* samples, uint32_t frames,
                char* errorText) {
  if (session.encoder != nullptr) return PackInChunks(session, samples, frames, errorText);
  WavpackContext* wpc = session.wpc;
  const size_t n = size_t{frames} * static_cast<size_t>(WavpackGetNumChannels(wpc));
  const bool checksum = session.md5_running;
  int packed;
  if (WavpackGetMode(wpc) & MODE_FLOAT) {
    if (checksum) session.md5_context.Update(samples, n * 4);
    packed = WavpackPackSamples(
        wpc, reinterpret_cast<int32_t*>(const_cast<float*>(samples)), frames);
  } else {
    if (!EnsureSample32Buffer(session, n)) {
      ReportMessage("Out of memory! - aborting");
      FailSession(session, "out of memory");
      return false;
    }
    const int bits = WavpackGetBitsPerSample(wpc);
    ConvertForEncoding(samples, n, bits, session.sample32_buffer, &session.overshoot_high,
                       &session.overshoot_low);
    packed = WavpackPackSamples(wpc, session.sample32_buffer, frames);
    if (checksum) {
      const size_t bytes = PackForChecksum(session.sample32_buffer, n, bits,
                                           WavpackGetBytesPerSample(wpc));
      session.md5_context.Update(session.sample32_buffer, bytes);
    }
  }
  if (!packed) {
    LogLine("** error packing samples **");
    SetErrorText(errorText, "an error occurred during encoding");
    FailSession(session, "an error occurred during encoding");
    return false;
  }
  session.samples_done += frames;
  return true;
}

int32_t Pack(process_params* session, const float* samples, uint32_t frames,
             uint32_t* framesTaken, int64_t* bytesWritten, char* errorText) {
  if (session == nullptr) {
    LogLine("** invalid encode params **");
    return -1;
  }
  if (frames != 0) {
    // A failed session takes no more audio; nor does one whose audio ended.
    if (session->failure == nullptr && session->audio_finished) {
      LogLine("** samples received after the last call **");
      FailSession(*session, "samples received after the last call");
    }
    if (session->failure != nullptr) {
      SetErrorText(errorText, session->failure);
      return -1;
    }
    if (!PackFrames(*session, samples, frames, errorText)) return -1;
    if (framesTaken != nullptr) {
      *framesTaken = frames;
    } else if (!FinishAudio(*session, errorText)) {
      return -1;
    }
  }
  if (bytesWritten != nullptr) {
    *bytesWritten = static_cast<int64_t>(session->main_stream.position);
  }
  return 0;
}

}  // namespace

int32_t ProcessEncoding(void* session, const float* samples, uint32_t frames,
                        uint32_t* framesTaken, int64_t* bytesWritten, char* errorText) {
  try {
    return Pack(static_cast<process_params*>(session), samples, frames, framesTaken,
                bytesWritten, errorText);
  } catch (...) {
    return -1;
  }
}
