// Decoding a file's blocks through libwavpack contexts of the plug-in's
// own, over bytes held in memory. A chunk is the file's bytes from one cut
// to the next (BlockWalk finds the cuts: places where a context opened
// afresh delivers exactly what a decode of the whole file delivers from
// there); its block headers are shown to the context with their indexes
// counted as the whole file counts them, so that a file joined after
// another chunks like any other, as long as no block lies behind the
// chunk's first frame. A hybrid file's chunk also holds the correction
// bytes its blocks pair with, their headers shown from the same origin, as
// the context's correction stream. Each block's frames are unpacked in a
// call of their own, the calls the walk plans, so that damage silences the
// same frames on every path.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/platform.h"

struct WavpackContext;

// A block header in bytes shown to a context: where it starts, whether its
// block verified (checksum and structure) in the file, and whether its
// index is shown already (a correction header read before its block was
// appended), so that only its damage is left to show.
struct ShownHeader {
  uint32_t at;
  bool sound;
  bool index_shown = false;
};

// Rewrites, in `bytes` (`size` of them, the file's from some offset on),
// the headers `headers` (offsets into `bytes`): each block index becomes
// its distance from `base` (40 bits, wrapping as libwavpack's do) and the
// stated length unknown; a block that did not verify is made to fail
// libwavpack's check of its structure, so that a ChunkContext, which
// checks no block checksum again, drops it as the whole file's decode
// does. A header whose
// block does not lie whole in `bytes` is left alone.
void ShowHeadersFrom(uint8_t* bytes, size_t size, const std::vector<ShownHeader>& headers,
                     int64_t base);

// A libwavpack context over bytes handed in as decoding goes: a stream
// that cannot seek, whose bytes before the read position are dropped when
// more are appended.
class ChunkContext {
 public:
  ChunkContext() = default;
  ~ChunkContext();
  ChunkContext(const ChunkContext&) = delete;
  ChunkContext& operator=(const ChunkContext&) = delete;

  // Where the next `size` bytes of the file (of the correction file, for
  // `correction`) go; null when memory is short. The stream's bytes before
  // its read position are dropped first.
  uint8_t* Append(size_t size, bool correction = false);
  // The stream's bytes not dropped, `*size` of them; valid until the next
  // Append.
  uint8_t* Held(bool correction, size_t* size);
  // ShowHeadersFrom over the stream's bytes not yet read, `headers` counted
  // from its read position.
  void ShowHeaders(const std::vector<ShownHeader>& headers, int64_t base,
                   bool correction = false);
  // Opens the context on the bytes appended so far with `open_flags`, with
  // no block checksums checked again (ShowHeadersFrom), and with the
  // correction file's bytes as its correction stream for `correction`.
  // False when libwavpack refuses them, decodes other than `decoded`
  // channels, or, where all are decoded, finds other than `channels`: a
  // context opened past a multichannel file's first block knows only the
  // ones it decodes.
  bool Open(int open_flags, int channels, int decoded, bool correction = false);
  // True when the last Open got a context from libwavpack, whatever its
  // channels.
  bool opened() const { return wpc_ != nullptr; }
  // Closes the context and drops the bytes of both streams, keeping their
  // memory.
  void Reset();
  // One call of the plan: unpacks up to `frames` frames into `out`, or,
  // for a call planned to deliver none, asks for one (`out` holds it);
  // returns the frames unpacked and adds the errors libwavpack counted in
  // the call to `*errors`.
  uint32_t Unpack(int32_t* out, uint32_t frames, int32_t* errors);
  // Unpacks `frames` frames into `scratch` and drops them with the errors
  // libwavpack counted on them: a block decoded only for the state it
  // leaves. False when fewer came.
  bool Drop(int32_t* scratch, uint32_t frames);

  // A byte that growth leaves uninitialized: each is read into before
  // libwavpack reads it.
  struct Byte {
    uint8_t value;
    Byte() {}  // no initialization, on purpose
  };
  // A stream libwavpack reads.
  struct Stream {
    std::vector<Byte> bytes;
    size_t pos = 0;
    int pushed = -1;  // a byte pushed back, or -1
  };

 private:
  Stream stream_;
  Stream correction_;
  WavpackContext* wpc_ = nullptr;
  int32_t errors_ = 0;  // libwavpack's count as of the last call
};

class ChunkDecoder {
 public:
  // A chunk as handed back: its frames, and per call of its plan the
  // frames delivered and the errors counted.
  struct Decoded {
    const int32_t* frames;  // `count` frames of the channels decoded
    uint32_t count;
    const std::vector<uint32_t>* call_frames;
    const std::vector<int32_t>* call_errors;
    bool ok;  // opened, with the expected channels, and every call
              // delivered the frames planned
  };

  // Starts `threads` threads that open chunks with `open_flags` and expect
  // `channels` channels, of which they decode `decoded` (0: all), with the
  // chunk's correction bytes as a correction stream for `correction`; with
  // 0 threads each chunk is decoded on the calling thread when taken. Null
  // when a thread, a semaphore or memory cannot be had; the threads started
  // are then joined again.
  static std::unique_ptr<ChunkDecoder> Start(int threads, int open_flags, int channels,
                                             int decoded = 0, bool correction = false);
  // Stops the threads, abandoning the chunks not yet decoded; waits for the
  // ones under way.
  ~ChunkDecoder();
  ChunkDecoder(const ChunkDecoder&) = delete;
  ChunkDecoder& operator=(const ChunkDecoder&) = delete;

  // Chunks handed in and not yet released, per thread, at most: one
  // decoded while the host takes the other.
  static constexpr int kSlotsPerThread = 2;

  // True while a chunk can be handed in: a few per thread are decoded ahead
  // of the one taken.
  bool CanGive() const { return given_ - taken_ < slots_.size(); }
  // Chunks handed in and not yet taken and released.
  uint64_t Pending() const { return given_ - taken_; }

  // The next chunk to hand in, filled by the caller before Give: its bytes
  // (NextBytes), the headers in them and the frames of each call.
  struct Plan {
    std::vector<ShownHeader> headers;   // offsets into the chunk's bytes
    std::vector<ShownHeader> correction_headers;  // into its correction bytes
    int64_t base = 0;                   // the block index its first frame has
    std::vector<uint32_t> call_frames;  // per call, the frames planned
    uint32_t warm_frames = 0;           // frames decoded first and dropped
  };
  // Where the next chunk's `size` bytes go before Give; null when memory is
  // short. Only while CanGive().
  uint8_t* NextBytes(size_t size);
  // Where its `size` correction bytes go, after NextBytes; null when memory
  // is short.
  uint8_t* NextCorrectionBytes(size_t size);
  // The next chunk's plan, emptied, to fill before Give.
  Plan& NextPlan();
  // Hands in the next chunk, whose bytes and plan are filled. False, with
  // nothing handed in, when memory for its frames is short.
  bool Give();

  // The oldest chunk handed in, once decoded; waits for it. Only when
  // Pending() is not 0. Valid until Release().
  const Decoded& Take();
  // Done with the chunk Take() returned.
  void Release();

 private:
  struct Slot;
  ChunkDecoder(int open_flags, int channels, int decoded, bool correction);
  static void Run(void* decoder);
  void Decode(Slot& slot) const;

  int open_flags_;
  int channels_;
  int decoded_;  // channels decoded
  bool correction_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<platform::Thread> threads_;
  platform::Semaphore work_;  // posted once a chunk is handed in, and to stop
  std::atomic<uint64_t> started_{0};  // chunks a thread has taken to decode
  std::atomic<bool> stop_{false};
  uint64_t given_ = 0;
  uint64_t taken_ = 0;
  bool holding_ = false;  // Take() returned the oldest chunk
  Decoded held_{};
};
