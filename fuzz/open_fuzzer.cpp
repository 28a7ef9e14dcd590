// Opens and decodes a file as WaveLab does: UnderstandFormat,
// GetFileProperties, then the whole decoding session. The input is
//   byte 0     bit 0: a .wvc correction file follows the .wv
//              bit 1: the file is named .exe rather than .wv
//              bits 2-3: the nth read fails (1) or returns 7 bytes (2)
//              bit 4: the blocks' checksums are left as they are, rather
//              than made to fit the mutated blocks
//   bytes 1-2  n, the read to fail or shorten
//   bytes 3-4  frames per ProcessDecoding call, less 1
//   bytes 5-8  where the .wv ends and the .wvc begins in the rest
//   the rest   the file's bytes.
// The stand-in host checks a guard zone after every decode buffer, and
// every block it lent must come back exactly once. Unless a read is made to
// fail, every frame delivered must be the one libwavpack's own unpack of the
// same bytes gives, converted by the reference conversion; the host must get
// every frame that unpack gives up to the announced length, or stop where a
// frame the host cannot take begins, with the log's line for it; and the bad
// blocks reported must be those that unpack, stopped at the announced
// length, counts for the blocks the host took frames of.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "import/import.h"
#include "reference_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TFIO_PluginProperties& plugin = fuzz::Plugin();
  fuzz::Input input(data, size);
  const uint8_t options = input.U8();
  const uint16_t faulty_read = input.U16();
  const int32_t frames_per_call = int32_t{input.U16()} + 1;
  const uint32_t split = input.U32();

  const std::string stem = fuzz::ScratchDirectory() + "file";
  const std::string name = stem + ((options & 2) ? ".exe" : ".wv");
  const std::string correction = stem + ".wvc";
  std::vector<uint8_t> bytes(input.Rest(), input.Rest() + input.RestSize());
  const size_t main_size = (options & 1) ? split % (bytes.size() + 1) : bytes.size();
  if ((options & 16) == 0) {
    fuzz::ResealBlocks(bytes.data(), main_size);
    fuzz::ResealBlocks(bytes.data() + main_size, bytes.size() - main_size);
  }
  fuzz::WriteFile(name, bytes.data(), main_size);
  if (options & 1) {
    fuzz::WriteFile(correction, bytes.data() + main_size, bytes.size() - main_size);
  } else {
    std::remove(correction.c_str());
  }

  const host::MemoryStats before = host::HostMemoryStats();
  const int fault = (options >> 2) & 3;
  host::LimitReadNumber(fault == 1 || fault == 2 ? faulty_read : 0, fault == 2 ? 7 : 0);
  fuzz::RestartLog();
  host::ClearRecordedBoxes();
  AudioFormat format = {};
  std::string error;
  if (host::OpenFile(plugin, name, format, &error)) {
    const uint64_t announced_bytes = static_cast<uint64_t>(format.dataBytes);
    uint64_t delivered = 0;
    // A failed or short read changes what the plug-in's libwavpack sees
    // only, so such runs are not compared.
    std::unique_ptr<fuzz::ReferenceDecoder> reference;
    if (fault == 0) {
      reference = std::make_unique<fuzz::ReferenceDecoder>(
          bytes.data(), main_size, (options & 1) ? bytes.data() + main_size : nullptr,
          bytes.size() - main_size, kDecodingOpenFlags);
    }
    host::DecodeFile(
        plugin, name, format, frames_per_call,
        [&](const uint8_t* data, size_t size) {
          delivered += size;
          if (reference) {
            reference->CheckDelivered(format.bitsPerSample, format.nChannels, data, size);
          }
          return true;
        },
        nullptr, &error);
    fuzz::Require(error != "ProcessDecoding wrote past the end of the buffer",
                  "ProcessDecoding wrote past the host's buffer");
    fuzz::Require(format.frames < 0 || delivered <= announced_bytes,
                  "more audio delivered than announced");
    if (reference) {
      const size_t frame_bytes =
          static_cast<size_t>(format.nChannels) * host::HostBytesPerSample(format.bitsPerSample);
      const uint64_t taken = frame_bytes != 0 ? delivered / frame_bytes : 0;
      const uint64_t limit =
          format.frames < 0 ? UINT64_MAX : static_cast<uint64_t>(format.frames);
      const std::string log = fuzz::LogText();
      reference->CheckEnd(limit, frames_per_call, log);
      const int expected = reference->ExpectedErrors(limit, taken);
      const int reported = fuzz::ReportedBadBlocks();
      if (expected >= 0 && reported != expected) {
        char what[160];
        std::snprintf(what, sizeof(what),
                      "%d bad blocks reported after %llu frames; libwavpack's unpack "
                      "counts %d for them (",
                      reported, static_cast<unsigned long long>(taken), expected);
        fuzz::Require(false, (what + reference->ErrorsCounted() + "); the log's notes:" +
                              fuzz::LogNotes(log))
                                 .c_str());
      }
    }
  }
  host::ReleaseFormatBlocks(format);
  host::LimitReadNumber(0, 0);
  fuzz::RequireHostMemoryBalanced(before);
  return 0;
}
