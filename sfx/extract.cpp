#include "extract.h"

#include <wavpack/wavpack.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "message.h"
#include "sfx_file.h"
#include "wav_format.h"

namespace sfx {

namespace {

// --- The appended data as a libwavpack stream -----------------------------

// A window on file that starts at byte start: libwavpack's position 0 is
// file position start, and its length is what follows start.
struct AppendedData {
  std::FILE* file;
  int64_t start;
  int64_t file_size;
};

AppendedData* Data(void* id) { return static_cast<AppendedData*>(id); }

int32_t ReadBytes(void* id, void* data, int32_t count) {
  if (count <= 0) return 0;
  return static_cast<int32_t>(
      std::fread(data, 1, static_cast<size_t>(count), Data(id)->file));
}

int32_t WriteBytes(void*, void*, int32_t) { return 0; }

int64_t GetPos(void* id) {
  const int64_t position = Tell(Data(id)->file);
  return position < 0 ? -1 : position - Data(id)->start;
}

// Returns 0 when the file is now at window position target, -1 otherwise.
int MoveTo(AppendedData* d, int64_t target) {
  if (target < 0) return -1;
  return Seek(d->file, d->start + target, SEEK_SET) ? 0 : -1;
}

int SetPosAbs(void* id, int64_t position) { return MoveTo(Data(id), position); }

int SetPosRel(void* id, int64_t delta, int mode) {
  AppendedData* d = Data(id);
  switch (mode) {
    case SEEK_SET:
      return MoveTo(d, delta);
    case SEEK_CUR: {
      const int64_t position = GetPos(id);
      return position < 0 ? -1 : MoveTo(d, position + delta);
    }
    case SEEK_END:
      return MoveTo(d, d->file_size - d->start + delta);
    default:
      return -1;
  }
}

int PushBackByte(void* id, int c) { return std::ungetc(c, Data(id)->file); }

int64_t GetLength(void* id) { return Data(id)->file_size - Data(id)->start; }

int CanSeek(void*) { return 1; }

int TruncateHere(void*) { return -1; }

int Close(void*) { return 0; }

// The reader over an AppendedData; libwavpack keeps a pointer to it while
// the context is open.
WavpackStreamReader64 AppendedDataReader() {
  return {ReadBytes,    WriteBytes, GetPos,  SetPosAbs,    SetPosRel,
          PushBackByte, GetLength,  CanSeek, TruncateHere, Close};
}

struct ContextCloser {
  void operator()(WavpackContext* context) const { WavpackCloseFile(context); }
};
using Context = std::unique_ptr<WavpackContext, ContextCloser>;

// --- Writing the WAV file --------------------------------------------------

bool Write(std::FILE* out, const void* data, size_t size) {
  return std::fwrite(data, 1, size, out) == size;
}

// Writes the stored wrapper block libwavpack holds now and frees it; the
// first skip bytes are left out.
bool WriteWrapper(WavpackContext* wpc, std::FILE* out, uint32_t skip = 0) {
  const uint32_t size = WavpackGetWrapperBytes(wpc);
  const bool written =
      Write(out, WavpackGetWrapperData(wpc) + skip, size - skip);
  WavpackFreeWrapper(wpc);
  return written;
}

PcmFormat FormatOf(WavpackContext* wpc) {
  PcmFormat format;
  format.channels = WavpackGetNumChannels(wpc);
  format.channel_mask = WavpackGetChannelMask(wpc);
  format.sample_rate = WavpackGetSampleRate(wpc);
  format.bytes_per_sample = WavpackGetBytesPerSample(wpc);
  format.bits_per_sample = WavpackGetBitsPerSample(wpc);
  format.is_float = WavpackGetFloatNormExp(wpc) != 0;
  return format;
}

// Decodes every sample into out, packed as WAV stores them; returns the
// number of frames, or -1 on a write failure.
int64_t WriteSamples(WavpackContext* wpc, const PcmFormat& format,
                     std::FILE* out) {
  const size_t channels = static_cast<size_t>(format.channels);
  const uint32_t frames_per_pass =
      static_cast<uint32_t>(std::max<size_t>(1, 65536 / channels));
  std::vector<int32_t> samples(frames_per_pass * channels);
  std::vector<unsigned char> bytes(
      samples.size() * static_cast<size_t>(format.bytes_per_sample));
  int64_t frames = 0;
  while (const uint32_t got =
             WavpackUnpackSamples(wpc, samples.data(), frames_per_pass)) {
    const unsigned char* end = PackSamples(
        samples.data(), got * channels, format.bytes_per_sample, bytes.data());
    if (!Write(out, bytes.data(), static_cast<size_t>(end - bytes.data())))
      return -1;
    frames += got;
  }
  return frames;
}

// Writes the whole WAV file as wvunpack 5.6 does for a WAV source: the
// stored header (or a composed one), the samples, a pad byte after odd-sized
// data, and the stored trailer less as many leading zero bytes as padding was
// written (older encoders stored the pad byte in the trailer). A composed
// header is rewritten when the frame count differs from the one announced.
// Returns the frames written, or -1 after reporting a failure.
int64_t WriteWav(WavpackContext* wpc, std::FILE* out, const char* wav_path) {
  const PcmFormat format = FormatOf(wpc);
  const int64_t announced = WavpackGetNumSamples64(wpc);
  const bool composed_header = WavpackGetWrapperBytes(wpc) == 0;
  if (composed_header && format.is_float &&
      WavpackGetFloatNormExp(wpc) != 127) {
    Message("the float data is not normalised as WAV needs it");
    return -1;
  }

  bool ok = true;
  if (composed_header) {
    const std::vector<unsigned char> header = MakeWavHeader(format, announced);
    ok = Write(out, header.data(), header.size());
  } else {
    ok = WriteWrapper(wpc, out);
  }

  const int64_t frames = ok ? WriteSamples(wpc, format, out) : -1;
  ok = frames >= 0;

  const int64_t data_bytes = frames * format.channels * format.bytes_per_sample;
  const uint32_t padding = ok && data_bytes % 2 ? 1 : 0;
  if (padding) ok = Write(out, "", 1);

  if (ok && !composed_header && WavpackGetWrapperBytes(wpc)) {
    uint32_t skip = 0;
    const unsigned char* trailer = WavpackGetWrapperData(wpc);
    while (skip < padding && skip < WavpackGetWrapperBytes(wpc) &&
           !trailer[skip])
      ++skip;
    ok = WriteWrapper(wpc, out, skip);
  }

  if (ok && composed_header && announced != frames) {
    const std::vector<unsigned char> header = MakeWavHeader(format, frames);
    ok = Seek(out, 0, SEEK_SET) && Write(out, header.data(), header.size());
  }

  if (!ok) {
    Message("cannot write %s: %s", wav_path, std::strerror(errno));
    return -1;
  }
  return frames;
}

}  // namespace

Outcome Extract(std::FILE* file, int64_t data_start,
                const std::string& wav_path) {
  const int64_t file_size = SizeOf(file);
  unsigned char magic[4];
  if (file_size <= data_start ||
      !ReadAt(file, data_start, magic, sizeof magic)) {
    Message("no WavPack data is appended to this program");
    return Outcome::kFailed;
  }
  if (std::memcmp(magic, "wvpk", 4) != 0 || !Seek(file, data_start, SEEK_SET)) {
    Message("the data appended to this program is not WavPack");
    return Outcome::kFailed;
  }

  AppendedData data = {file, data_start, file_size};
  WavpackStreamReader64 reader = AppendedDataReader();
  char error[80] = "";
  const Context wpc(WavpackOpenFileInputEx64(&reader, &data, nullptr, error,
                                             OPEN_WRAPPER, 0));
  if (!wpc) {
    Message("cannot read the WavPack data: %s", error);
    return Outcome::kFailed;
  }
  if (WavpackGetFileFormat(wpc.get()) != WP_FORMAT_WAV) {
    Message("the WavPack data holds a .%s file; only WAV can be restored",
            WavpackGetFileExtension(wpc.get()));
    return Outcome::kFailed;
  }

  NewFile out(wav_path);
  if (!out) {
    if (errno == EEXIST)
      Message("%s exists already; it is left as it is", wav_path.c_str());
    else
      Message("cannot create %s: %s", wav_path.c_str(), std::strerror(errno));
    return Outcome::kFailed;
  }
  const int64_t frames = WriteWav(wpc.get(), out.get(), wav_path.c_str());
  if (frames < 0) return Outcome::kFailed;  // out removes the partial file
  if (!out.Commit()) {
    Message("cannot write %s: %s", wav_path.c_str(), std::strerror(errno));
    return Outcome::kFailed;
  }

  bool damaged = false;
  const int64_t announced = WavpackGetNumSamples64(wpc.get());
  if (announced != -1 && frames != announced) {
    Message("the WavPack data is %s %lld samples",
            frames < announced ? "missing" : "longer by",
            static_cast<long long>(frames < announced ? announced - frames
                                                      : frames - announced));
    damaged = true;
  }
  if (const int errors = WavpackGetNumErrors(wpc.get())) {
    Message("%d damaged block(s): missing data or CRC errors", errors);
    damaged = true;
  }
  if (damaged) {
    Message("%s holds what could be decoded", wav_path.c_str());
    return Outcome::kDamaged;
  }
  Message("restored %s", wav_path.c_str());
  return Outcome::kRestored;
}

}  // namespace sfx
