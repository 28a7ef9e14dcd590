#include "reference_decode.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"

namespace fuzz {

namespace {

uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
         uint32_t{p[3]} << 24;
}

// --- A stream held in memory, as libwavpack's reader -----------------------

ReferenceDecoder::Stream& StreamOf(void* id) {
  return *static_cast<ReferenceDecoder::Stream*>(id);
}

int32_t ReadBytes(void* id, void* data, int32_t count) {
  ReferenceDecoder::Stream& stream = StreamOf(id);
  if (count < 0) return 0;
  if (stream.owner != nullptr) stream.owner->NoteRead(stream.position, count);
  const int64_t left = std::max<int64_t>(0, stream.size - stream.position);
  const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, left));
  if (n > 0) std::memcpy(data, stream.data + stream.position, static_cast<size_t>(n));
  stream.position += n;
  return n;
}

int32_t WriteBytes(void*, void*, int32_t) { return 0; }

int64_t GetPos(void* id) { return StreamOf(id).position; }

int SetPosAbs(void* id, int64_t position) {
  if (position < 0) return -1;
  StreamOf(id).position = position;
  return 0;
}

int SetPosRel(void* id, int64_t delta, int mode) {
  ReferenceDecoder::Stream& stream = StreamOf(id);
  int64_t base = 0;
  switch (mode) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = stream.position; break;
    case SEEK_END: base = stream.size; break;
    default: return -1;
  }
  return SetPosAbs(id, base + delta);
}

int PushBackByte(void* id, int c) {
  ReferenceDecoder::Stream& stream = StreamOf(id);
  if (stream.position == 0) return EOF;
  --stream.position;
  return c;
}

int64_t GetLength(void* id) { return StreamOf(id).size; }

int CanSeek(void*) { return 1; }

int TruncateHere(void*) { return -1; }

WavpackStreamReader64 kMemoryReader = {ReadBytes, WriteBytes,   GetPos,    SetPosAbs,
                                       SetPosRel, PushBackByte, GetLength, CanSeek,
                                       TruncateHere, nullptr};

// The frame's values as text, for the report.
std::string Hex(const uint8_t* bytes, size_t n) {
  std::string text;
  char part[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(part, sizeof(part), i ? " %02x" : "%02x", bytes[i]);
    text += part;
  }
  return text;
}

// `v` with a comma between each group of three digits, as the log writes
// frame numbers.
std::string Thousands(uint64_t v) {
  std::string digits = std::to_string(v);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

[[noreturn]] void Fail(const std::string& what) {
  Require(false, what.c_str());
  std::abort();
}

// False, with `*why` set, when no value of a `block` layout reaches the
// host format: DSD, or float against integer.
bool LayoutConverts(const BlockLayout& block, const HostLayout& host, std::string* why) {
  const bool float_file = host.bits_per_sample == -32 && !host.int32_file;
  if (block.dsd || block.is_float != float_file) {
    *why = Describe(block) + " samples in a file delivered as " +
           (float_file ? "float" : std::to_string(HostBytes(host) * 8) + "-bit integers");
    return false;
  }
  return true;
}

}  // namespace

// --- The reference conversion -------------------------------------------

BlockLayout LayoutOfFlags(uint32_t flags, bool dsd_file) {
  BlockLayout layout;
  layout.bytes = static_cast<int>(flags & BYTES_STORED) + 1;
  layout.is_float = (flags & FLOAT_DATA) != 0;
  layout.dsd = (flags & DSD_FLAG) != 0;
  if (dsd_file) {
    if (!layout.dsd) {
      layout.dsd = true;
    } else {
      layout = BlockLayout();
      layout.bytes = 3;
    }
  }
  return layout;
}

bool operator==(const BlockLayout& a, const BlockLayout& b) {
  return a.bytes == b.bytes && a.is_float == b.is_float && a.dsd == b.dsd;
}

std::string Describe(const BlockLayout& layout) {
  if (layout.dsd) return "DSD";
  return std::to_string(layout.bytes) + (layout.is_float ? "-byte float" : "-byte integer");
}

int HostBytes(const HostLayout& host) {
  return (host.bits_per_sample < 0 ? -host.bits_per_sample : host.bits_per_sample) / 8;
}

bool ConvertValue(int32_t value, const BlockLayout& block, const HostLayout& host,
                  uint8_t* out, std::string* why) {
  if (!LayoutConverts(block, host, why)) return false;
  const int container = HostBytes(host);
  if (block.is_float) {  // the library's float bits, as they are
    const uint32_t bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
    return true;
  }
  // The value in the host's container: a narrower block's value scaled up,
  // a wider block's scaled down, both only when nothing is lost.
  int64_t v = value;
  if (block.bytes < container) {
    const int64_t limit = int64_t{1} << (8 * block.bytes - 1);
    if (v < -limit || v >= limit) {
      *why = std::to_string(value) + " does not fit its " + Describe(block) + " container";
      return false;
    }
    v *= int64_t{1} << (8 * (container - block.bytes));
  } else if (block.bytes > container) {
    const int64_t unit = int64_t{1} << (8 * (block.bytes - container));
    if (v % unit != 0) {
      *why = std::to_string(value) + " of a " + Describe(block) + " block loses bits in " +
             std::to_string(container * 8) + " bits";
      return false;
    }
    v /= unit;
  }
  if (container == 4) {  // a 32-bit integer file: value / 2^31 as float
    const float f = static_cast<float>(static_cast<int32_t>(v)) * (1.0f / 2147483648.0f);
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
  } else if (container == 1) {  // unsigned: the low byte of value + 128
    out[0] = static_cast<uint8_t>((static_cast<uint64_t>(v) + 128) & 0xff);
  } else {  // the low bytes, least significant first
    const uint64_t bits = static_cast<uint64_t>(v);
    for (int i = 0; i < container; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
  }
  return true;
}

// --- libwavpack's unpack, frame by frame -------------------------------------

ReferenceDecoder::ReferenceDecoder(const uint8_t* wv, size_t wv_size, const uint8_t* wvc,
                                   size_t wvc_size, int flags) {
  flags_ = flags;
  wv_.data = wv;
  wv_.size = static_cast<int64_t>(wv_size);
  wv_.owner = this;
  wvc_.data = wvc;
  wvc_.size = static_cast<int64_t>(wvc_size);
  char error[80] = {};
  wpc_ = WavpackOpenFileInputEx64(&kMemoryReader, &wv_, wvc != nullptr ? &wvc_ : nullptr,
                                  error, flags, 0);
  if (wpc_ == nullptr) return;
  open_errors_ = WavpackGetNumErrors(wpc_);

  legacy_ = WavpackGetVersion(wpc_) < 4;
  // The open decides at the first audio block whether it decimates DSD.
  for (const BodyRead& read : reads_) {
    if (!read.audio) continue;
    dsd_file_ = (read.flags & DSD_FLAG) != 0;
    break;
  }
  for (BodyRead& read : reads_) read.layout = LayoutOfFlags(read.flags, dsd_file_);
  const int bytes = WavpackGetBytesPerSample(wpc_);
  const int bits = WavpackGetBitsPerSample(wpc_);
  const bool is_float = (WavpackGetMode(wpc_) & MODE_FLOAT) != 0;
  file_layout_.bytes = bytes;
  file_layout_.is_float = is_float;
  // 8, 16 or 24 bits in as many bytes, 32-bit integers as float, 32-bit
  // float; nothing else reaches the host.
  if (is_float ? bits == 32 && bytes == 4 : bits == 8 * bytes && bytes >= 1 && bytes <= 4) {
    host_.bits_per_sample = bytes == 4 ? -32 : bits;
    host_.int32_file = !is_float && bytes == 4;
  }
  host_.channels = WavpackGetReducedChannels(wpc_);
  total_ = WavpackGetNumSamples64(wpc_);
  stride_ = std::max(WavpackGetNumChannels(wpc_), host_.channels);
  frame_.resize(static_cast<size_t>(std::max(stride_, 2)));

  // The open keeps the first block with samples that passes the check: the
  // first frames come from it when it starts a frame, and its index less
  // the sample index libwavpack starts at is what libwavpack subtracts
  // from every block's index.
  if (!legacy_) {
    for (const BodyRead& read : reads_) {
      if (!read.audio) continue;
      initial_index_ = read.index - WavpackGetSampleIndex64(wpc_);
      if (read.initial) {
        have_source_ = true;
        source_serial_ = 1;
        source_ = read;
      }
      break;
    }
  }
  in_force_ = have_source_ ? source_.layout : file_layout_;
  reads_.clear();

  // libwavpack makes up the first frames of a DSD file from those after
  // them in the same call, when the call asks for enough frames: the
  // values of a long first call, as the plug-in and wvunpack make one.
  if (dsd_file_) {
    Stream wv = wv_, wvc = wvc_;
    wv.position = wvc.position = 0;
    wv.owner = nullptr;
    WavpackContext* first = WavpackOpenFileInputEx64(
        &kMemoryReader, &wv, wvc_.data != nullptr ? &wvc : nullptr, error, flags, 0);
    if (first != nullptr) {
      constexpr uint32_t kFirstCall = 64;
      std::vector<int32_t> values(size_t{kFirstCall} * frame_.size());
      const uint32_t n = WavpackUnpackSamples(first, values.data(), kFirstCall);
      values.resize(size_t{std::min(n, kDsdMadeUpFrames)} * host_.channels);
      dsd_start_ = std::move(values);
      WavpackCloseFile(first);
    }
  }
}

ReferenceDecoder::~ReferenceDecoder() {
  if (wpc_ != nullptr) WavpackCloseFile(wpc_);
}

void ReferenceDecoder::NoteRead(int64_t position, int32_t count) {
  if (position < 32 || position + count > wv_.size) return;
  const uint8_t* header = wv_.data + position - 32;
  const uint32_t size = Le32(header + 4);
  if (std::memcmp(header, "wvpk", 4) != 0 || size < 24 ||
      size - 24 != static_cast<uint32_t>(count)) {
    return;
  }
  BodyRead read;
  const uint32_t flags = Le32(header + 24);
  read.flags = flags;
  read.layout = LayoutOfFlags(flags, dsd_file_);
  read.initial = (flags & INITIAL_BLOCK) != 0;
  read.index = int64_t{header[10]} << 32 | Le32(header + 16);
  if (Le32(header + 20) != 0) {
    scratch_.assign(header, header + 32 + count);
    read.audio = WavpackVerifySingleBlock(scratch_.data(), 1) != 0;
  }
  reads_.push_back(read);
}

bool ReferenceDecoder::Advance() {
  while (!ended_) {
    const int64_t index_before = WavpackGetSampleIndex64(wpc_);
    const int errors_before = WavpackGetNumErrors(wpc_);
    const int64_t position_before = wv_.position;
    reads_.clear();
    const uint32_t n = WavpackUnpackSamples(wpc_, frame_.data(), 1);
    if (n == 1 && unpacked_ < dsd_start_.size() / host_.channels) {
      std::copy_n(dsd_start_.begin() + unpacked_ * host_.channels, host_.channels,
                  frame_.begin());
    }
    unpacked_ += n;
    // The last initial block with samples is the one the frame comes from;
    // the other streams' blocks read after it in the same call complete its
    // frames.
    bool source_read = false;
    for (const BodyRead& read : reads_) {
      if (!read.audio) continue;
      if (read.initial) {
        have_source_ = source_read = true;
        ++source_serial_;
        source_ = read;
        source_mixed_ = false;
      } else if (source_read && !(read.layout == source_.layout)) {
        source_mixed_ = true;
      }
    }
    const int counted = WavpackGetNumErrors(wpc_) - errors_before;
    const bool errors = counted != 0;
    if (n == 0) {
      pending_errors_ += counted;
      if (first_end_ == UINT64_MAX) first_end_ = unpacked_;
      // A call with none counts once the host asks past it, each of them:
      // libwavpack may stop short after a discontinuity and still go on.
      if (pending_errors_ != 0) {
        Errors end;
        end.count = pending_errors_;
        end.frame = end.block_first = unpacked_;
        end.at_end = true;
        errors_.push_back(end);
      }
      pending_errors_ = 0;
      if (wv_.position != position_before) continue;
      ended_ = true;
      for (Stretch& stretch : stretches_) stretch.finished = true;
      return false;
    }
    const bool fill =
        !legacy_ && have_source_ && index_before < source_.index - initial_index_;
    const uint64_t source = legacy_ ? 0 : source_serial_;
    if (stretches_.empty() || stretches_.back().source != source ||
        stretches_.back().fill != fill) {
      if (!stretches_.empty()) stretches_.back().finished = true;
      Stretch stretch;
      stretch.source = source;
      stretch.fill = fill;
      stretch.first = unpacked_ - 1;
      if (legacy_) {
        stretch.layout = file_layout_;
      } else if (fill) {  // silence belongs to the layout in force before it
        stretch.layout = in_force_;
      } else {
        stretch.layout = in_force_ = source_.layout;
        stretch.mixed = source_mixed_;
        stretch.mono = (source_.flags & MONO_DATA) == MONO_FLAG;
      }
      stretches_.push_back(std::move(stretch));
    }
    Stretch& stretch = stretches_.back();
    stretch.mixed = stretch.mixed || (!fill && source_mixed_);
    // libwavpack counts a block it mutes in the call that ends the block.
    stretch.damaged = errors;
    stretch.values.insert(stretch.values.end(), frame_.begin(),
                          frame_.begin() + host_.channels);
    ++stretch.frames;
    if (counted + pending_errors_ != 0) {
      Errors call;
      call.count = counted + pending_errors_;
      call.frame = unpacked_ - 1;
      call.block_first = stretch.first;
      errors_.push_back(call);
      pending_errors_ = 0;
    }
    return true;
  }
  return false;
}

ReferenceDecoder::Verdict ReferenceDecoder::Next(uint8_t* out, std::string* why,
                                                 BlockLayout* layout) {
  if (total_ >= 0 && next_frame_ >= static_cast<uint64_t>(total_)) {
    *why = "the file announces " + std::to_string(total_) + " frames";
    return Verdict::kMissing;
  }
  for (;;) {
    while (!stretches_.empty() && stretches_.front().finished &&
           stretches_.front().taken == stretches_.front().frames) {
      stretches_.pop_front();
    }
    if (!stretches_.empty() && stretches_.front().taken < stretches_.front().frames) break;
    if (!Advance()) {
      *why = "libwavpack's unpack ends after " + std::to_string(next_frame_) + " frames";
      return Verdict::kMissing;
    }
  }
  Stretch& stretch = stretches_.front();
  // Whether libwavpack found the block damaged is known once it ends.
  while (!stretch.finished && Advance()) {
  }
  const int32_t* values = stretch.values.data() + stretch.taken * host_.channels;
  ++stretch.taken;
  ++next_frame_;
  *layout = stretch.layout;
  if (stretch.mixed) {
    *why = "the block's streams declare different layouts";
    return Verdict::kRefused;
  }
  if (!LayoutConverts(stretch.layout, host_, why)) return Verdict::kRefused;
  // libwavpack fills two channels' frames with a mono block's samples in an
  // order that depends on how it is called.
  if (stretch.mono && host_.channels == 2) {
    *why = "a mono block where two channels are decoded";
    return Verdict::kRefused;
  }
  // libwavpack mutes what is left of a damaged block in the call that finds
  // the damage, so its values depend on how it is called.
  if (stretch.damaged) return Verdict::kUnchecked;
  const int bytes = HostBytes(host_);
  for (int c = 0; c < host_.channels; ++c) {
    if (!ConvertValue(values[c], stretch.layout, host_, out + c * bytes, why)) {
      *why = "channel " + std::to_string(c) + ": " + *why;
      return Verdict::kRefused;
    }
  }
  return Verdict::kCompare;
}

void ReferenceDecoder::AdvanceTo(uint64_t frames) {
  while (!ended_ && unpacked_ < frames && Advance()) {
  }
}

void ReferenceDecoder::CheckEnd(uint64_t limit, int32_t frames_per_call,
                                const std::string& log) {
  if (!opened()) return;
  const uint64_t stop = next_frame_;
  if (total_ >= 0) limit = std::min(limit, static_cast<uint64_t>(total_));
  if (stop >= limit) return;
  std::string why;
  BlockLayout layout;
  std::vector<uint8_t> scratch(static_cast<size_t>(std::max(host_.channels, 1)) * 4);
  Verdict verdict = Next(scratch.data(), &why, &layout);
  // libwavpack's unpack ends here too, or a call delivered none before.
  if (verdict == Verdict::kMissing || first_end_ <= stop) return;
  const std::string at = "** frames from " + Thousands(stop) + " on";
  char head[160];
  std::snprintf(head, sizeof(head),
                "the host took %" PRIu64 " frames of %" PRIu64 "; frame %" PRIu64 " (%s block) ",
                stop, limit, stop, Describe(layout).c_str());
  if (verdict == Verdict::kRefused) {
    if (log.find(at + " are ") != std::string::npos ||
        log.find(at + ": ") != std::string::npos) {
      return;
    }
    Fail(head + std::string("cannot reach the host (") + why +
         "), but the log has no line '" + at + " ...'; its notes:" + LogNotes(log));
  }
  // A call refuses the whole stretch it unpacks when one of its values
  // does not convert. What libwavpack gives for a damaged block depends on
  // how it is called, so a damaged block in the call may not convert either.
  if (log.find(at + ": ") != std::string::npos) {
    if (verdict == Verdict::kUnchecked) return;
    for (int32_t i = 1; i < frames_per_call && next_frame_ < limit; ++i) {
      const Verdict next = Next(scratch.data(), &why, &layout);
      if (next == Verdict::kRefused || next == Verdict::kUnchecked) return;
    }
    Fail(std::string(head) + "and the frames after it in the call convert, but the log has '" + at +
         ": ...'; its notes:" + LogNotes(log));
  }
  Fail(std::string(head) + "converts, and the host stopped (" +
       (verdict == Verdict::kUnchecked ? "libwavpack found its block damaged"
                                       : "libwavpack's unpack goes on") +
       "); the log's notes:" + LogNotes(log));
}

int ReferenceDecoder::WholeFileErrors(uint64_t limit, uint32_t per_call) const {
  Stream wv = wv_, wvc = wvc_;
  wv.position = wvc.position = 0;
  wv.owner = nullptr;
  char error[80] = {};
  WavpackContext* wpc = WavpackOpenFileInputEx64(
      &kMemoryReader, &wv, wvc_.data != nullptr ? &wvc : nullptr, error, flags_, 0);
  if (wpc == nullptr) return 0;
  std::vector<int32_t> values(size_t{per_call} * frame_.size());
  for (uint64_t done = 0; done < limit;) {
    const uint32_t n = WavpackUnpackSamples(
        wpc, values.data(), static_cast<uint32_t>(std::min<uint64_t>(per_call, limit - done)));
    if (n == 0) break;
    done += n;
  }
  const int errors = WavpackGetNumErrors(wpc);
  WavpackCloseFile(wpc);
  return errors;
}

int ReferenceDecoder::ExpectedErrors(uint64_t limit, uint64_t taken) {
  if (!opened()) return 0;
  if (total_ >= 0) limit = std::min(limit, static_cast<uint64_t>(total_));
  if (WholeFileErrors(limit, 1) != WholeFileErrors(limit, 4096)) return -1;
  // Far enough to know whether the host took every frame, and what the
  // blocks it took frames of counted.
  while (!ended_ && first_end_ == UINT64_MAX && unpacked_ < limit) {
    if (unpacked_ > taken && (stretches_.empty() || stretches_.back().first >= taken)) break;
    if (!Advance()) break;
  }
  const uint64_t announced = limit;
  const bool ended = first_end_ < limit;  // the decode ends before the limit
  // unless the host took frames of libwavpack's going on after that call
  const bool went_on = ended && taken > first_end_;
  if (ended && !went_on) limit = first_end_;
  const bool took_all = taken >= limit;
  // A length of 0 frames is taken without a call to libwavpack.
  int count = taken > 0 || (took_all && announced > 0) ? open_errors_ : 0;
  for (const Errors& e : errors_) {
    if (e.at_end ? e.frame < announced && taken >= e.frame
                 : e.frame < limit && e.block_first < taken) {
      count += e.count;
    }
  }
  return count;
}

std::string ReferenceDecoder::ErrorsCounted() const {
  std::string text = std::to_string(open_errors_) + " at the open";
  for (size_t i = 0; i < errors_.size();) {
    // The errors of one block's frames together.
    const Errors& e = errors_[i];
    int count = 0;
    size_t j = i;
    for (; j < errors_.size() && errors_[j].at_end == e.at_end &&
           errors_[j].block_first == e.block_first;
         ++j) {
      count += errors_[j].count;
    }
    const uint64_t last = errors_[j - 1].frame;
    text += ", " + std::to_string(count) +
            (e.at_end ? " as the unpack ended after " + std::to_string(e.frame) + " frames"
                      : " by frame" + (last == e.frame ? " " + std::to_string(e.frame)
                                                       : "s " + std::to_string(e.frame) +
                                                             " to " + std::to_string(last)) +
                            " of the block from " + std::to_string(e.block_first));
    i = j;
  }
  return text + "; the unpack " + (ended_ ? "ended" : "went on") + " after " +
         std::to_string(unpacked_) + " frames";
}

void ReferenceDecoder::CheckDelivered(int32_t bitsPerSample, int32_t nChannels,
                                      const uint8_t* data, size_t size) {
  char head[160];
  if (next_frame_ == 0) {
    if (!opened()) Fail("frame 0 delivered, but libwavpack's own open refuses the file");
    if (bitsPerSample != host_.bits_per_sample || nChannels != host_.channels) {
      std::snprintf(head, sizeof(head),
                    "announced %" PRId32 " bits, %" PRId32 " channels; libwavpack's "
                    "open gives %" PRId32 " bits, %d channels",
                    bitsPerSample, nChannels, host_.bits_per_sample, host_.channels);
      Fail(head);
    }
  }
  const size_t frame_bytes = static_cast<size_t>(host_.channels) * HostBytes(host_);
  Require(frame_bytes != 0 && size % frame_bytes == 0, "a buffer of part of a frame");
  std::vector<uint8_t> expected(frame_bytes);
  for (size_t at = 0; at < size; at += frame_bytes) {
    const uint64_t frame = next_frame_;
    std::string why;
    BlockLayout layout;
    const Verdict verdict = Next(expected.data(), &why, &layout);
    std::snprintf(head, sizeof(head), "frame %" PRIu64 " (%s block): ", frame,
                  Describe(layout).c_str());
    switch (verdict) {
      case Verdict::kMissing:
        std::snprintf(head, sizeof(head), "frame %" PRIu64 ": ", frame);
        Fail(head + std::string("delivered, but ") + why);
      case Verdict::kRefused:
        Fail(head + std::string("delivered, but its conversion refuses: ") + why);
      case Verdict::kUnchecked:
        break;
      case Verdict::kCompare:
        if (std::memcmp(data + at, expected.data(), frame_bytes) != 0) {
          Fail(head + std::string("delivered ") + Hex(data + at, frame_bytes) +
               ", libwavpack's unpack gives " + Hex(expected.data(), frame_bytes));
        }
        break;
    }
  }
}

}  // namespace fuzz
