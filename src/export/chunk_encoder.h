// Encoding on threads of the plug-in's own: the host's audio is cut into
// chunks of whole blocks, each chunk is packed through a libwavpack context
// of its own on one of the threads, and the blocks come back in file order
// for the host's thread to write. WavPack blocks decode independently, so a
// file made of such chunks differs from one encoded in one go only where a
// chunk starts its encoder afresh: each chunk's context first packs the
// end of the chunk before as short blocks, whose output is dropped, so that
// its first kept block starts from a state like the one-go encoder's.
// A chunk in flight holds one buffer: its blocks are kept over the samples
// libwavpack has already taken, and only spill into memory of their own
// when they would outrun them.
#pragma once

#include <wavpack/wavpack.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/platform.h"

// Frames in each block libwavpack makes with `config` (PCM): what it works
// out in WavpackPackInit when the configuration sets no block size.
uint32_t EncoderBlockSamples(const WavpackConfig& config);

// Frames a chunk of a save with `config` holds: `blocks` blocks, or when
// that is 0 about kChunkSeconds of them and at least kChunkBlocks (a fresh
// context's first block costs a pass more); kExtraChunkSeconds with extra
// mode above the fast one, whose search loses more at each cut (the fast
// filters lose little, and there a chunk's fresh memory costs more than
// the cuts); at most kMaxChunkSamples samples and never less than one
// block.
uint32_t ChunkFrames(const WavpackConfig& config, int blocks);
constexpr uint32_t kChunkSeconds = 4;
constexpr uint32_t kChunkBlocks = 16;
constexpr uint32_t kExtraChunkSeconds = 24;
constexpr uint32_t kMaxChunkSamples = uint32_t{1} << 21;

// Threads a save of `frames` announced frames in chunks of `chunk_frames`
// uses on `processors` processors: one a processor, at most
// kMaxEncodeThreads, when it takes more than one chunk; otherwise 0, and it
// is encoded in one go.
int EncodeThreads(int processors, uint64_t frames, uint32_t chunk_frames);
constexpr int kMaxEncodeThreads = 8;

// Frames the chunk that starts `left` announced frames before the end
// takes, in a save on `threads` threads in chunks of at most `chunk_frames`
// frames (whole blocks of `block` frames): a share of what is left, so that
// the last chunks are short and the threads end together, in whole blocks,
// at least a quarter of a chunk; `chunk_frames` when the end is not known
// (`left` 0).
uint32_t NextChunkFrames(uint32_t block, uint32_t chunk_frames, uint64_t left, int threads);

// Frames of the chunk before that the context of a chunk packs first and
// drops, as short blocks of WarmPieceFrames() frames: one of kWarmPieceFrames
// without extra mode, so that the pass a fresh context makes over its first
// block is over a short one, and its state follows the audio before; with
// extra mode above the fast one, whose search for the best filters carries
// from block to block and takes a step a block, kExtraWarmPieces of
// kExtraWarmPieceFrames, a few cheap steps whatever the chunk's length (each
// short block costs several times its share of the audio). The fast mode
// with extra warms up as without: its filters lose little at a cut, and its
// chunks are short, so the steps would cost more than they win. The chunk
// before may hold fewer.
uint32_t WarmFrames(const WavpackConfig& config);
uint32_t WarmPieceFrames(const WavpackConfig& config);
constexpr uint32_t kWarmPieceFrames = 1024;
constexpr uint32_t kExtraWarmPieces = 6;
constexpr uint32_t kExtraWarmPieceFrames = 512;

// The size of the WavPack block at `bytes`, of which `left` bytes are at
// hand; 0 when they hold no whole block.
size_t BlockSize(const uint8_t* bytes, size_t left);

// Moves the WavPack block at `block` (`size` bytes, the whole block) `offset`
// frames later in the file: adds it to the block index and makes the
// block's checksum, when it carries one, right again. False when the index
// leaves 40 bits.
bool ShiftBlockIndex(uint8_t* block, size_t size, uint64_t offset);

// Gives the file's first block (`size` bytes, kept as first written) the
// file's final length, `total` frames, as WavpackUpdateNumSamples does for a
// context that packed them all: the total in its header, the sizes in the
// RIFF header libwavpack made for it, and its checksum. False when memory
// is short or the block is no WavPack block.
bool SetFirstBlockTotal(const WavpackConfig& config, uint64_t total, uint8_t* block,
                        size_t size);

class ChunkEncoder {
 public:
  // A chunk as handed back: its blocks, numbered for the whole file.
  struct Encoded {
    uint8_t* bytes;
    size_t size;
    bool ok;               // every libwavpack call and renumbering succeeded
  };

  // Starts `threads` threads that pack chunks of at most `chunk_frames`
  // frames with `config`, for a save of `frames` announced frames (0 when
  // not known). Null when a thread, a semaphore or memory cannot be had;
  // the threads started are then joined again.
  static std::unique_ptr<ChunkEncoder> Start(int threads, const WavpackConfig& config,
                                             uint32_t chunk_frames, uint64_t frames);
  // Stops the threads, abandoning the chunks not yet packed; waits for the
  // ones under way.
  ~ChunkEncoder();
  ChunkEncoder(const ChunkEncoder&) = delete;
  ChunkEncoder& operator=(const ChunkEncoder&) = delete;

  // Chunks handed in and not yet released, at most: one a thread, and
  // kSpareSlots more, filled while the threads pack.
  static constexpr int kSpareSlots = 1;

  uint32_t chunk_frames() const { return chunk_frames_; }
  // Frames the chunk that starts at `first_frame` takes: NextChunkFrames.
  uint32_t FramesAt(uint64_t first_frame) const;
  // True while a chunk can be filled and handed in.
  bool CanGive() const { return given_ - taken_ < slots_.size(); }
  // Chunks handed in and not yet taken and released.
  uint64_t Pending() const { return given_ - taken_; }
  // True when the oldest chunk handed in is packed: Take() does not wait.
  bool OldestPacked() const;

  // The samples of the next chunk to hand in, room for chunk_frames()
  // frames of the configuration's channels, as WavpackPackSamples takes
  // them; null when memory is short. Only while CanGive().
  int32_t* NextSamples();
  // Hands in the next chunk: `frames` frames of NextSamples(), starting at
  // `first_frame`, right after the chunk handed in before. The file's first
  // chunk (at frame 0) alone carries the RIFF header libwavpack makes;
  // later ones are packed after the last WarmFrames() frames of the chunk
  // before. `md5`, when not null, is the 16-byte sum its last block stores.
  void Give(uint32_t frames, uint64_t first_frame, const uint8_t* md5);

  // The oldest chunk handed in, once packed; waits for it. Only when
  // Pending() is not 0. Valid until Release(); its bytes lie over the
  // chunk's samples as a rule, which NextSamples() then hands out again.
  const Encoded& Take();
  // Done with the chunk Take() returned.
  void Release();

 private:
  struct Slot;
  ChunkEncoder(const WavpackConfig& config, uint32_t chunk_frames, uint64_t frames);
  static void Run(void* encoder);
  void Encode(Slot& slot) const;

  WavpackConfig config_;
  uint32_t chunk_frames_;
  uint32_t warm_frames_;  // the most a chunk warms up on
  size_t channels_;
  uint64_t announced_;  // frames announced, 0 when not known
  // The last frames of the chunk handed in last, at most warm_frames_.
  std::unique_ptr<int32_t[]> tail_;
  uint32_t tail_frames_ = 0;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<platform::Thread> threads_;
  platform::Semaphore work_;  // posted once a chunk is handed in, and to stop
  std::atomic<uint64_t> started_{0};  // chunks a thread has taken to pack
  std::atomic<bool> stop_{false};
  uint64_t given_ = 0;
  uint64_t taken_ = 0;
  bool holding_ = false;  // Take() returned the oldest chunk
  Encoded held_{};
};
