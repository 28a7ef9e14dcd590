/*
 * Plays the host to an audio plug-in: lends it memory, registers it and drives its callbacks to
 * open, decode and save files. Opening fills an AudioFormat that decoding or saving then takes,
 * and the blocks hung into it go back through the ledger that HostAllocate fills. SaveFrames runs
 * one encoding session from the tags to EndEncoding. The exported functions at the end run the
 * other way: the plug-in calls them, and they answer from globals set beforehand, to inject
 * failures, short reads and message-box answers. Those globals are process-wide, so a setting
 * lasts until it is set again.
 */
#include "host.h"

#include "tags/attributes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

namespace host {
namespace {

// The host's bookkeeping. The plug-in calls back on the host's thread only,
// so no lock is needed.
struct Ledger {
  // Maps each block on loan to the size asked for; a request of 0 bytes is entered as 0, though
  // one byte is allocated.
  std::map<void*, uint32_t> live;
  std::set<void*> released;  // given back and not lent again since
  MemoryStats stats;
  // Allocations left until the one that fails; 0 means none is set to fail.
  uint64_t fail_countdown = 0;
};

Ledger& TheLedger() {
  static Ledger* ledger = new Ledger;  // outlives every static destructor
  return *ledger;
}

}  // namespace

void* HostAllocate(uint32_t size, int32_t /*one*/) {
  Ledger& ledger = TheLedger();
  // With a countdown of 2, the first call leaves 1 and goes on, the second reaches 0 and fails.
  // The countdown then stays at 0, so only that one allocation fails.
  if (ledger.fail_countdown != 0 && --ledger.fail_countdown == 0) {
    ++ledger.stats.failed;
    return nullptr;
  }
  // malloc(0) may return null, which would look like a failure; asking for one byte keeps null for
  // real failures.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) {
    ++ledger.stats.failed;
    return nullptr;
  }
  ledger.live[block] = size;
  // malloc can hand out an address that was released before. Taking it out here keeps an address
  // in at most one of `live` and `released`.
  ledger.released.erase(block);
  ++ledger.stats.allocations;
  ++ledger.stats.live_blocks;
  ledger.stats.live_bytes += size;
  return block;
}

void HostRelease(void* block) {
  Ledger& ledger = TheLedger();
  auto it = ledger.live.find(block);
  // A null pointer ends up here too, counted as a foreign release, as null is entered in neither
  // container.
  if (it == ledger.live.end()) {
    // Never passed to free(): the block is not the host's to free, or not
    // any more.
    const bool twice = ledger.released.count(block) != 0;
    // The conditional picks which counter to increment; `bad_releases` is the sum of both kinds.
    ++(twice ? ledger.stats.double_releases : ledger.stats.foreign_releases);
    ++ledger.stats.bad_releases;
    std::fprintf(stderr, "torvane-host: release of %p, %s\n", block,
                 twice ? "released already" : "a block the host never lent");
    return;
  }
  ledger.released.insert(block);
  // The size is read through `it`, so this has to come before the erase.
  ledger.stats.live_bytes -= it->second;
  --ledger.stats.live_blocks;
  ++ledger.stats.releases;
  ledger.live.erase(it);
  std::free(block);
}

// Returns a copy, so a caller can keep one from before a run and compare it with a later one.
MemoryStats HostMemoryStats() { return TheLedger().stats; }

// Counts from the next HostAllocate: 1 fails that one, 0 cancels a failure still pending.
void FailAllocationNumber(uint64_t n) { TheLedger().fail_countdown = n; }

// Each pass releases the first entry, which HostRelease erases, so the loop ends. These blocks are
// counted in `releases` just like those the plug-in gave back itself.
void ReleaseAllHostBlocks() {
  while (!TheLedger().live.empty()) {
    HostRelease(TheLedger().live.begin()->first);
  }
}

// A name too long for the field is cut to fit and stays terminated.
HostInfo MakeHostInfo(const char* name, int32_t hostFlags) {
  HostInfo info = {};
  std::snprintf(info.hostName, sizeof(info.hostName), "%s", name);
  info.allocate = HostAllocate;
  info.release = HostRelease;
  info.hostFlags = hostFlags;
  return info;
}

// Asks for plug-in 0 and then plug-in 1. Only the first call's properties are kept; of the second,
// just the result code, so a caller can see how the module answers an index past the first.
Registration Register(const PluginModule& module, HostInfo& hostInfo) {
  Registration r;
  r.result0 = module.InitPlugin()(0, &hostInfo, &r.properties);
  TFIO_PluginProperties more = {};
  r.result1 = module.InitPlugin()(1, &hostInfo, &more);
  return r;
}

std::vector<const void*> CallbackSlots(const TFIO_PluginProperties& p) {
  return {reinterpret_cast<const void*>(p.UnderstandFormat),
          reinterpret_cast<const void*>(p.GetFileProperties),
          reinterpret_cast<const void*>(p.EditCompressionParameters),
          reinterpret_cast<const void*>(p.GetEncodingInfo),
          reinterpret_cast<const void*>(p.EditAttributes),
          reinterpret_cast<const void*>(p.EncoderCan),
          reinterpret_cast<const void*>(p.InitDecoding),
          reinterpret_cast<const void*>(p.ProcessDecoding),
          reinterpret_cast<const void*>(p.EndDecoding),
          reinterpret_cast<const void*>(p.InitEncoding),
          reinterpret_cast<const void*>(p.ProcessEncoding),
          reinterpret_cast<const void*>(p.EndEncoding)};
}

// Loads and registers on the first call only; later calls return the same properties. Failure to
// load aborts, so callers have nothing to check. `module` is static as well because the properties
// hold function pointers into it, which are used long after the lambda returns.
const TFIO_PluginProperties& RegisteredPlugin() {
  static const TFIO_PluginProperties plugin = [] {
    std::string error;
    static const auto module = PluginModule::Load(DefaultModulePath(), &error);
    if (module == nullptr) {
      std::fprintf(stderr, "torvane-host: %s\n", error.c_str());
      std::abort();
    }
    HostInfo info = MakeHostInfo();
    return Register(*module, info).properties;
  }();
  return plugin;
}

// Gives the text after the last dot, without the dot: "a.b.wv" gives "wv". A dot before the last
// separator belongs to a directory, so "dir.x/file" gives an empty string.
std::string ExtensionOf(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  const size_t separator = path.find_last_of("/\\");
  if (dot == std::string::npos ||
      (separator != std::string::npos && separator > dot)) {
    return std::string();
  }
  return path.substr(dot + 1);
}

std::u16string Utf16FromUtf8(const std::string& utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    // The lead byte tells how many bytes follow, and the mask strips its length bits: 0xE2 has 2
    // to follow and keeps 0xE2 & 0x0F = 2. A byte from 0x80 to 0xBF in lead position counts as a
    // character of its own.
    const int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    uint32_t c = more == 0 ? lead : lead & (0x3F >> more);
    ++i;
    // The bound on `i` stops a sequence cut off by the end of the string from reading past it; the
    // bits gathered so far are then used.
    for (int k = 0; k < more && i < utf8.size(); ++k, ++i) {
      c = (c << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
    }
    if (c >= 0x10000) {
      // Beyond 16 bits a character takes a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose
      // upper bits 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// The two callbacks differ in their conventions: UnderstandFormat takes an ANSI path and answers 1
// for yes, GetFileProperties takes UTF-16 and returns 0 for success. `error` must not be null.
// What the plug-in hangs into `format` is the caller's to give back with ReleaseFormatBlocks.
bool OpenFile(const TFIO_PluginProperties& plugin, const std::string& path,
              AudioFormat& format, std::string* error) {
  const std::string ansi = AnsiFromUtf8(path);
  const std::string extension = ExtensionOf(path);
  if (plugin.UnderstandFormat(ansi.c_str(), 0, 0, extension.c_str()) != 1) {
    *error = "the plug-in cannot read '" + path + "'";
    return false;
  }
  const std::u16string wide = Utf16FromUtf8(path);
  if (plugin.GetFileProperties(wide.c_str(), &format) != 0) {
    *error = "GetFileProperties failed for '" + path + "'";
    return false;
  }
  return true;
}

// The sign is dropped, so -32 gives 4 bytes, as 32 would.
int HostBytesPerSample(int32_t bitsPerSample) {
  return (bitsPerSample < 0 ? -bitsPerSample : bitsPerSample) / 8;
}

namespace {
// Bytes after every decode buffer that the plug-in must leave alone.
constexpr size_t kGuardBytes = 64 * 1024;
// Not zero, so that silence written past the buffer shows up as a change.
constexpr uint8_t kGuardByte = 0xA5;

// kGuardBytes of kGuardByte, to compare a guard zone with.
const uint8_t* GuardPattern() {
  static const std::vector<uint8_t> pattern(kGuardBytes, kGuardByte);
  return pattern.data();
}
}  // namespace

// Expects a `format` that OpenFile has filled and a positive `frames_per_call`. `sink` gets each
// call's bytes in turn and stops the decode by returning false; `progress` may be empty.
bool DecodeFile(const TFIO_PluginProperties& plugin, const std::string& path,
                AudioFormat& format, int32_t frames_per_call,
                const std::function<bool(const uint8_t*, size_t)>& sink,
                const std::function<void(double)>& progress, std::string* error) {
  const std::string ansi = AnsiFromUtf8(path);
  void* session = plugin.InitDecoding(ansi.c_str(), &format);
  if (session == nullptr) {
    *error = "InitDecoding failed for '" + path + "'";
    return false;
  }
  // Computed after InitDecoding, which gets `format` to write to, so the buffer fits the format as
  // that call leaves it. Two channels of 24 bits make 6 bytes a frame, and 4096 frames a call
  // 24576 bytes.
  const size_t frame_bytes =
      static_cast<size_t>(format.nChannels) * HostBytesPerSample(format.bitsPerSample);
  // The buffer as the host sizes it, followed by a guard zone that must come
  // back untouched from every call.
  const size_t size = frame_bytes * frames_per_call;
  std::vector<uint8_t> buffer(size + kGuardBytes);
  std::fill(buffer.begin() + size, buffer.end(), kGuardByte);
  bool ok = true;
  for (;;) {
    double position = -1.0;
    const int32_t n =
        plugin.ProcessDecoding(session, buffer.data(), frames_per_call, &position);
    // Checked before the return value, so an overrun is reported even by a call that fails or
    // delivers the last of the file.
    if (std::memcmp(buffer.data() + size, GuardPattern(), kGuardBytes) != 0) {
      *error = "ProcessDecoding wrote past the end of the buffer";
      ok = false;
      break;
    }
    if (n < 0) {
      *error = "ProcessDecoding failed";
      ok = false;
      break;
    }
    if (n == 0) break;
    // Must come before the sink, which would otherwise be told to read beyond the samples' part of
    // the buffer.
    if (n > frames_per_call) {
      *error = "ProcessDecoding delivered more frames than asked for";
      ok = false;
      break;
    }
    if (progress) progress(position);
    if (!sink(buffer.data(), frame_bytes * static_cast<size_t>(n))) {
      *error = "cannot write the decoded samples";
      ok = false;
      break;
    }
  }
  // The loop leaves by break and not by return, so that the session is ended after an error too.
  plugin.EndDecoding(session);
  return ok;
}

// The texts go first, as their pointers are stored in the block released after them. Clearing the
// pointers in `format` makes a second call do nothing.
void ReleaseFormatBlocks(AudioFormat& format) {
  if (format.cdText != nullptr) {
    auto* cd = static_cast<CDTextBlock*>(format.cdText);
    for (char* text : cd->texts) {
      if (text != nullptr) HostRelease(text);
    }
    HostRelease(format.cdText);
    format.cdText = nullptr;
  }
  if (format.attributes != nullptr) {
    HostRelease(format.attributes);
    format.attributes = nullptr;
  }
}

SaveResult SaveFile(const TFIO_PluginProperties& plugin, const std::string& path,
                    AudioFormat& format, const float* samples, uint64_t frames,
                    const SaveRequest& request,
                    const std::function<void(double)>& progress) {
  // Widened before it is negated, since the most negative 32-bit count has no positive counterpart
  // in 32 bits.
  const uint64_t channels = format.nChannels < 0 ? -int64_t{format.nChannels} : format.nChannels;
  return SaveFrames(
      plugin, path, format,
      [samples, channels](uint64_t first, uint32_t) { return samples + first * channels; },
      frames, request, progress);
}

// Sets the tags, negotiates the format, then feeds `source` to one encoding session. `source` is
// asked for consecutive runs of frames and returns null when it cannot supply them. Errors before
// the session opens return at once; later ones go on to EndEncoding, so an opened session is
// closed.
SaveResult SaveFrames(const TFIO_PluginProperties& plugin, const std::string& path,
                      AudioFormat& format, const FrameSource& source, uint64_t frames,
                      const SaveRequest& request,
                      const std::function<void(double)>& progress) {
  SaveResult result;
  for (const auto& tag : request.tags) {
    const std::string text = AnsiFromUtf8(tag.second);
    if (plugin.EditAttributes(0, &format, 2, tag.first.c_str(), text.c_str()) != 0) {
      result.error = "EditAttributes could not set " + tag.first;
      return result;
    }
  }
  SaveOptions options = request.options;
  // `options` is a local copy, so the pointer is cleared again on both ways out below; left in
  // `format`, it would dangle after the return.
  format.compressionParameters = request.pass_options ? &options : nullptr;
  // The host asks what the encoder takes. WaveLab converts its audio to a
  // proposal; the stand-in has no converter and saves the channels it has,
  // so it asks on a copy.
  AudioFormat asked = format;
  // Changes to the rate or channels stay in `asked`, while its pointers are still those of
  // `format`, so both EditCompressionParameters calls see the same `options`.
  plugin.EncoderCan(&asked.sampleRate, &asked.nChannels);
  plugin.EditCompressionParameters(0, &asked, 1, nullptr);
  char title[256] = {};
  plugin.EditCompressionParameters(0, &format, 2, title);
  result.option_title = title;

  char error[1024] = {};
  const std::string ansi = AnsiFromUtf8(path);
  void* session = plugin.InitEncoding(ansi.c_str(), &format, error);
  if (session == nullptr) {
    result.error = error[0] ? error : "InitEncoding failed";
    format.compressionParameters = nullptr;
    return result;
  }
  // Armed only now, so the count starts after InitEncoding: 1 fails the first allocation the
  // plug-in asks about in the calls below.
  if (request.failing_allocation_after_init != 0) {
    FailPluginAllocationNumber(request.failing_allocation_after_init);
  }
  // A negative `abort_after` means no abort. With 1000 frames, a value of 300 stops after 300 and
  // counts as aborting, while 1000 or more saves everything as a normal save.
  const uint64_t limit = request.abort_after >= 0
                             ? std::min<uint64_t>(frames, request.abort_after)
                             : frames;
  // A step of 0 would never advance `done`, and the loop would not end.
  const uint32_t step = request.frames_per_call ? request.frames_per_call : 1;
  const bool aborting =
      request.abort_after >= 0 && static_cast<uint64_t>(request.abort_after) < frames;
  const bool marks_last_buffer = request.ending == SaveRequest::Ending::kLastBuffer;
  bool failed = false;
  uint64_t done = 0;
  const float nothing = 0;  // what a call of no frames points at
  // Tested at the bottom so that a save of no frames still makes one ProcessEncoding call, with
  // `n` at 0 and `samples` pointing at `nothing`.
  do {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(step, limit - done));
    // The last buffer is marked by a null pointer in place of `taken`. For 1000 frames in steps of
    // 400 that is the third call, of 200 frames, where `done + n` reaches 1000.
    const bool last = !aborting && marks_last_buffer && done + n == frames;
    uint32_t taken = 0;
    const float* samples = n != 0 ? source(done, n) : &nothing;
    if (samples == nullptr) {
      result.error = "cannot read the source audio";
      failed = true;
      break;
    }
    if (plugin.ProcessEncoding(session, samples, n,
                               last ? nullptr : &taken, &result.bytes_written,
                               error) != 0) {
      result.error = error[0] ? error : "ProcessEncoding failed";
      failed = true;
      break;
    }
    done += n;
    if (progress && frames) progress(static_cast<double>(done) / frames);
    if (last) break;
  } while (done < limit);
  // In this ending the mark comes in a call of its own, with no frames, once all the audio has
  // been handed over.
  if (!aborting && !failed && request.ending == SaveRequest::Ending::kEmptyLastCall &&
      plugin.ProcessEncoding(session, &nothing, 0, nullptr,
                             &result.bytes_written, error) != 0) {
    result.error = error[0] ? error : "ProcessEncoding failed";
    failed = true;
  }
  // Cleared so that `end_error` holds only what EndEncoding writes, not the message of an earlier
  // failure, which `result.error` has copied already.
  error[0] = '\0';
  // An abort is told to EndEncoding as -1 frames. `end_normally_after_failure` passes the frames
  // of the calls that succeeded instead, as if the save had gone through.
  const bool ends_aborted = aborting || (failed && !request.end_normally_after_failure);
  result.end_result = plugin.EndEncoding(
      session, ends_aborted ? -1 : static_cast<int64_t>(done), 0, error);
  result.end_error = error;
  // The first error is kept: a failure in EndEncoding does not replace the one that led to it.
  if (result.end_result != 0 && result.error.empty()) {
    result.error = error[0] ? error : "EndEncoding failed";
  }
  format.compressionParameters = nullptr;
  // A save that was aborted on request is not `ok` either, even when EndEncoding returns 0.
  result.ok = !failed && !aborting && result.end_result == 0;
  return result;
}

void HostBytesToFloats(const uint8_t* bytes, size_t count, int32_t bitsPerSample,
                       float* out) {
  // Whole chunks go through loops of a fixed count, which g++ -O2 vectorizes.
  constexpr size_t kChunk = 64;
  // Counts the samples the chunk loops have converted; the loops after them finish the rest. Of
  // 100 samples, one chunk takes 64 and the tail loop the other 36.
  size_t done = 0;
  switch (bitsPerSample) {
    case 8:
      // 8-bit samples are unsigned around 128: 0 becomes -1.0, 128 becomes 0 and 255 becomes
      // 0.9921875.
      for (size_t i = 0; i < count; ++i) out[i] = (bytes[i] - 128) * (1.0f / 128);
      break;
    case 16:
      for (; done + kChunk <= count; done += kChunk) {
        int16_t v[kChunk];
        // Copied because `bytes` need not be aligned for int16_t. The words are taken in the
        // machine's own order, which matches the low-byte-first tail loop on a little-endian
        // machine.
        std::memcpy(v, bytes + 2 * done, sizeof v);
        for (size_t i = 0; i < kChunk; ++i) out[done + i] = v[i] * (1.0f / 32768);
      }
      for (size_t i = done; i < count; ++i) {
        const int16_t v = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        out[i] = v * (1.0f / 32768);
      }
      break;
    case 24:
      // A chunk's samples are widened four at a time from three words of
      // the twelve bytes they fill, then converted in a vectorized loop.
      for (; done + kChunk <= count; done += kChunk) {
        int32_t v[kChunk];
        for (size_t i = 0; i < kChunk; i += 4) {
          uint32_t w[3];
          std::memcpy(w, bytes + 3 * (done + i), sizeof w);
          // Each sample is moved to the top 24 bits, and the arithmetic shift back extends its
          // sign: FF FF FF becomes 0xFFFFFF00, then -1. The second sample has its low byte in the
          // top of `w[0]` and the other two in the bottom of `w[1]`; the shift by 8 drops the
          // neighbour's byte that comes along.
          v[i] = static_cast<int32_t>(w[0] << 8) >> 8;
          v[i + 1] = static_cast<int32_t>((w[0] >> 16) | (w[1] << 16)) >> 8;
          v[i + 2] = static_cast<int32_t>((w[1] >> 8) | (w[2] << 24)) >> 8;
          v[i + 3] = static_cast<int32_t>(w[2]) >> 8;
        }
        for (size_t i = 0; i < kChunk; ++i) out[done + i] = v[i] * (1.0f / 8388608);
      }
      for (size_t i = done; i < count; ++i) {
        const uint8_t* p = bytes + 3 * i;
        const int32_t v = static_cast<int32_t>((uint32_t{p[0]} << 8) | (uint32_t{p[1]} << 16) |
                                               (uint32_t{p[2]} << 24)) >> 8;
        out[i] = v * (1.0f / 8388608);
      }
      break;
    default:
      // Other depths are taken as 4-byte floats and copied bit for bit. The test keeps memcpy from
      // getting the null pointers an empty vector may have.
      if (count != 0) std::memcpy(out, bytes, count * 4);
  }
}

// Bytes that do not fill a whole sample are dropped: 10 bytes at 24 bits give 3 floats.
// `bitsPerSample` must not be 0, as its byte count is the divisor.
std::vector<float> HostBytesToFloats(const std::vector<uint8_t>& bytes,
                                     int32_t bitsPerSample) {
  std::vector<float> out(bytes.size() / HostBytesPerSample(bitsPerSample));
  HostBytesToFloats(bytes.data(), out.size(), bitsPerSample, out.data());
  return out;
}

namespace {
uint64_t g_writes = 0;
// 0 fails no write, since the count is at least 1 by the time it is compared.
uint64_t g_failing_write = 0;
}  // namespace

// Restarts the count, so `n` is relative to this call: 1 fails the next write, and the writes
// after the failing one succeed again.
void FailWriteNumber(uint64_t n) {
  g_writes = 0;
  g_failing_write = n;
}

uint64_t WritesAttempted() { return g_writes; }

namespace {
uint64_t g_reads = 0;
uint64_t g_limited_read = 0;
uint32_t g_read_limit = 0;
}  // namespace

// Shortens the `n`th read from now to at most `bytes`; all the others keep their full size.
void LimitReadNumber(uint64_t n, uint32_t bytes) {
  g_reads = 0;
  g_limited_read = n;
  g_read_limit = bytes;
}

uint64_t ReadsAttempted() { return g_reads; }

namespace {
// Apart from the ledger's `fail_countdown`: these count allocations the plug-in makes itself, not
// those it asks of HostAllocate.
uint64_t g_allocations = 0;
uint64_t g_failing_allocation = 0;
}  // namespace

void FailPluginAllocationNumber(uint64_t n) {
  g_allocations = 0;
  g_failing_allocation = n;
}

uint64_t PluginAllocationsAttempted() { return g_allocations; }

namespace {
bool g_hide_condition_variables = false;
}  // namespace

void HideConditionVariables(bool hide) { g_hide_condition_variables = hide; }

int g_save_chunk_blocks = 0;
void SetSaveChunkBlocks(int blocks) { g_save_chunk_blocks = blocks; }

namespace {
std::vector<RecordedBox>& Boxes() {
  // Left on the heap for good, like the ledger, so a box reported while static objects are being
  // destroyed still has a list to go to.
  static auto* boxes = new std::vector<RecordedBox>;
  return *boxes;
}
}  // namespace

std::vector<RecordedBox> RecordedBoxes() { return Boxes(); }
void ClearRecordedBoxes() { Boxes().clear(); }

// Passed on as it stands by torvane_answer_message_box, so 0 lets boxes show, and any other value
// closes them with that answer.
int g_box_answer = 1;  // IDOK
void AnswerMessageBoxes(int answer) { g_box_answer = answer; }

}  // namespace host

// Asked by the plug-in's platform layer before each file write: nonzero
// makes the write fail.
extern "C"
#if defined(_WIN32)
    __declspec(dllexport)
#endif
        int torvane_fail_write(void) {
  // Counted before the comparison, so the first write after a reset is number 1.
  ++host::g_writes;
  return host::g_writes == host::g_failing_write ? 1 : 0;
}

// Called by the plug-in's platform layer for every message box as it shows.
extern "C"
#if defined(_WIN32)
    __declspec(dllexport)
#endif
        void torvane_record_message_box(void* owner, const char* caption,
                                        const char* text, unsigned flags) {
  host::RecordedBox box;
  box.owner = owner;
  box.caption = caption != nullptr ? caption : "";
  box.text = text != nullptr ? text : "";
  box.flags = flags;
  box.shown = true;
  host::Boxes().push_back(box);
}

// Asked by the plug-in's platform layer before each box: nonzero closes the
// box with that answer before any window is made.
extern "C"
#if defined(_WIN32)
    __declspec(dllexport)
#endif
        int torvane_answer_message_box(void) {
  return host::g_box_answer;
}

// Called by the plug-in's platform layer when the call that showed a box
// returns: completes the box's record, or records a box that never showed.
extern "C"
#if defined(_WIN32)
    __declspec(dllexport)
#endif
        void torvane_record_message_box_result(const char* caption, const char* text,
                                               int result, unsigned long error) {
  const std::string caption_text = caption != nullptr ? caption : "";
  const std::string box_text = text != nullptr ? text : "";
  std::vector<host::RecordedBox>& boxes = host::Boxes();
  // Only the newest record can be the box that returns, and only if it is still open and has the
  // same caption and text. Otherwise the box was not recorded as showing, and it gets a new record
  // without `shown` set.
  if (boxes.empty() || boxes.back().returned || boxes.back().caption != caption_text ||
      boxes.back().text != box_text) {
    host::RecordedBox missing;
    missing.caption = caption_text;
    missing.text = box_text;
    boxes.push_back(missing);
  }
  // Whichever way it went, the last record is now the one for this box.
  boxes.back().returned = true;
  boxes.back().result = result;
  boxes.back().error = error;
}

// Asked by the plug-in before each allocation of its own that it can
// survive failing: nonzero makes the allocation fail.
extern "C"
#if defined(_WIN32)
    __declspec(dllexport)
#endif
        int torvane_fail_allocation(void) {
  ++host::g_allocations;
  return host::g_allocations == host::g_failing_allocation ? 1 : 0;
}

// Asked by the plug-in's Windows platform layer: nonzero hides the
// condition variables of kernel32.
extern "C"
#if defined(_WIN32)
    __declspec(dllexport)
#endif
        int torvane_hide_condition_variables(void) {
  return host::g_hide_condition_variables ? 1 : 0;
}

// Asked by the plug-in when a save starts: the blocks a chunk holds when it
// saves in chunks, 0 for its own choice.
extern "C"
#if defined(_WIN32)
    __declspec(dllexport)
#endif
        int torvane_save_chunk_blocks(void) {
  return host::g_save_chunk_blocks;
}

// Asked by the plug-in's platform layer before each file read of `size`
// bytes: how many of them the read may return.
extern "C"
#if defined(_WIN32)
    __declspec(dllexport)
#endif
        uint32_t torvane_read_limit(uint32_t size) {
  ++host::g_reads;
  if (host::g_reads != host::g_limited_read) return size;
  // The limit can only shorten a read: with a limit of 100, a read of 4096 bytes gets 100, and one
  // of 50 keeps its 50.
  return host::g_read_limit < size ? host::g_read_limit : size;
}
