/*
 * Composes a WAV header in memory and packs decoded 32-bit samples into their container bytes.
 * MakeWavHeader settles the sizes first, since they decide between RIFF and RF64, and then appends
 * the fields in file order through Bytes, which writes into the vector being returned. PackSamples
 * keeps no state, so a caller can carry on from the pointer it returns.
 */
#include "wav_format.h"

namespace sfx {

namespace {

// Appends little-endian fields to a byte vector.
class Bytes {
 public:
  explicit Bytes(std::vector<unsigned char>* out) : out_(out) {}
  // The array type admits only four-character literals; the terminator is not stored.
  void Tag(const char (&id)[5]) { out_->insert(out_->end(), id, id + 4); }
  void U16(uint32_t v) { Put(v, 2); }
  void U32(uint64_t v) { Put(v, 4); }
  void U64(uint64_t v) { Put(v, 8); }
  void Zeros(size_t n) { out_->insert(out_->end(), n, 0); }

 private:
  // Appends the low n bytes of v, lowest first, and drops the rest: Put(0x1234, 2) gives 0x34,
  // 0x12.
  void Put(uint64_t v, int n) {
    for (int i = 0; i < n; ++i)
      out_->push_back(static_cast<unsigned char>(v >> 8 * i));
  }
  std::vector<unsigned char>* out_;
};

constexpr int64_t kRiffHeaderBytes = 12;  // "RIFF", size, "WAVE"
constexpr int64_t kChunkHeaderBytes = 8;  // id, size
constexpr int64_t kJunkChunkBytes = 36;   // "junk", 28, 28 zeros
constexpr int64_t kDs64Bytes = 28;        // riff, data, samples, table length
constexpr uint32_t kExtensible = 0xfffe;

}  // namespace

std::vector<unsigned char> MakeWavHeader(const PcmFormat& f,
                                         int64_t total_samples) {
  const int frame_bytes = f.bytes_per_sample * f.channels;
  const uint32_t format_tag = f.is_float ? 3 : 1;
  // Rounds down to whole frames, 536869888 of them at 4 bytes each; frame_bytes must not be zero
  // here.
  if (total_samples == -1) total_samples = 0x7ffff000 / frame_bytes;

  const int64_t data_bytes = total_samples * frame_bytes;
  // The limit lies below 2^32, so the RIFF size, which adds the header chunks, still fits its
  // 32-bit field.
  const bool rf64 = data_bytes > 0xff000000;
  // One formula gives both plain masks: 5 - 1 = 4 for mono and 5 - 2 = 3 for stereo.
  const bool extensible = f.channels > 2 || f.channel_mask != 0x5 - f.channels;
  const int64_t fmt_bytes = extensible ? 40 : 16;

  // The RIFF size leaves out its own 8-byte id and size; counting them here makes up for the "fmt
  // " chunk header, which is not added separately. 100 frames of plain 16-bit stereo give 12 + 16
  // + 8 + 400 + 36 = 472 in a 480-byte file. Odd data counts one pad byte.
  int64_t riff_bytes = kRiffHeaderBytes + fmt_bytes + kChunkHeaderBytes +
                       ((data_bytes + 1) & ~int64_t{1});
  riff_bytes += rf64 ? kChunkHeaderBytes + kDs64Bytes : kJunkChunkBytes;

  std::vector<unsigned char> header;
  Bytes out(&header);
  out.Tag(rf64 ? "RF64" : "RIFF");
  out.U32(rf64 ? 0xffffffffu : static_cast<uint32_t>(riff_bytes));
  out.Tag("WAVE");
  if (rf64) {
    out.Tag("ds64");
    out.U32(kDs64Bytes);
    out.U64(static_cast<uint64_t>(riff_bytes));
    out.U64(static_cast<uint64_t>(data_bytes));
    out.U64(static_cast<uint64_t>(total_samples));
    out.U32(0);
  } else {
    out.Tag("junk");
    out.U32(kJunkChunkBytes - kChunkHeaderBytes);
    out.Zeros(kJunkChunkBytes - kChunkHeaderBytes);
  }

  out.Tag("fmt ");
  out.U32(static_cast<uint64_t>(fmt_bytes));
  out.U16(extensible ? kExtensible : format_tag);
  out.U16(static_cast<uint32_t>(f.channels));
  out.U32(f.sample_rate);
  out.U32(static_cast<uint32_t>(f.sample_rate *
                                static_cast<uint32_t>(frame_bytes)));
  out.U16(static_cast<uint32_t>(frame_bytes));
  // The extensible form states the container width here and the valid bits further down, so 24
  // bits in 4 bytes are stored as 32, then 24.
  out.U16(static_cast<uint32_t>(extensible ? f.bytes_per_sample * 8
                                           : f.bits_per_sample));
  if (extensible) {
    out.U16(22);  // cbSize
    out.U16(static_cast<uint32_t>(f.bits_per_sample));
    out.U32(static_cast<uint32_t>(f.channel_mask));
    // KSDATAFORMAT_SUBTYPE_PCM or _IEEE_FLOAT: the format tag, then the
    // rest of the GUID 00000000-0010-8000-00aa00389b71.
    out.U16(format_tag);
    static const unsigned char kGuidTail[14] = {
        0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71};
    header.insert(header.end(), kGuidTail, kGuidTail + 14);
  }

  out.Tag("data");
  out.U32(rf64 ? 0xffffffffu : static_cast<uint32_t>(data_bytes));
  return header;
}

unsigned char* PackSamples(const int32_t* samples, size_t count,
                           int bytes_per_sample, unsigned char* out) {
  // Unsigned addition wraps, so -128 becomes 0 and 127 becomes 255.
  if (bytes_per_sample == 1) {
    for (size_t i = 0; i < count; ++i)
      *out++ =
          static_cast<unsigned char>(static_cast<uint32_t>(samples[i]) + 0x80);
    return out;
  }
  for (size_t i = 0; i < count; ++i) {
    const uint32_t value = static_cast<uint32_t>(samples[i]);
    for (int b = 0; b < bytes_per_sample; ++b)
      *out++ = static_cast<unsigned char>(value >> 8 * b);
  }
  return out;
}

}  // namespace sfx
