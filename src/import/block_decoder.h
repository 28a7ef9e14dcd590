// The one decoding pipeline of a session. The block walk, which runs just
// ahead of the decoding, plans the libwavpack calls: one per block, never
// past the frames the host may take. Where a correction file is read, the
// walk follows it too, pairing its blocks with the file's as libwavpack
// does, and each chunk or fed block carries the correction bytes its
// blocks pair with. The calls are made
//  - in chunks, from one cut to the next, on threads of the plug-in's own
//    when there are processors to spare and else on the host's thread;
//  - on the host's thread through one context fed block by block (and its
//    correction bytes), from the cut reached, where chunks cannot go on or
//    no cut comes within a chunk's most frames or bytes;
//  - through the session's own context, for WavPack 3 files (in calls of
//    a fixed size there), files whose correction file cannot be opened
//    again for the walk, and from the file's start again, dropping the
//    frames handed on, where the fed context cannot go on as the whole
//    file's decode does (a block behind the frame it started at).
// Every way makes the same calls, so the same frames come out, damage
// silences the same frames and errors are counted the same.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "import/chunk_decoder.h"
#include "import/host_format.h"
#include "platform/platform.h"

struct WavpackContext;

class BlockDecoder {
 public:
  struct Setup {
    const char* path;        // the main file, opened again for the walk
    WavpackContext* wpc;     // the session's context, opened on the file
    bool correction;         // a correction file is read
    const char* correction_path;  // that file, opened again for the walk
    int open_flags;          // the flags wpc was opened with
    int channels;            // the file's channels
    int decoded_channels;    // the channels decoded
    uint64_t limit;          // frames the host may take
    int threads;             // threads to decode chunks on; 0: none
  };
  // Null, logged, when the file cannot be opened again or memory is short.
  static std::unique_ptr<BlockDecoder> Start(const Setup& setup);
  ~BlockDecoder();
  BlockDecoder(const BlockDecoder&) = delete;
  BlockDecoder& operator=(const BlockDecoder&) = delete;

  // The layout of delivered frame `at`, and in `*count` how many frames
  // from it on (at most `*count`) share it. Walks as far as that needs.
  // False, logged, when the blocks cannot be read that far.
  bool LayoutAt(uint64_t at, BlockFormat announced, BlockFormat* layout, uint64_t* count);

  // The next frames decoded, in `*frames`, without taking them: how many
  // (at most `count`, 0 only at the end), valid until Consume. -1 when
  // memory is short.
  int64_t Peek(uint32_t count, const int32_t** frames);
  // Takes `count` frames that Peek showed.
  void Consume(uint32_t count);

  // The errors of the calls whose frames the host has all taken.
  int32_t errors() const { return errors_; }

 private:
  enum class Way { kChunks, kFed, kSession };
  struct Run {  // the frames decoded and not yet handed on
    const int32_t* frames = nullptr;
    size_t next = 0;        // the first frame not handed on
    const uint32_t* call_frames = nullptr;
    const int32_t* call_errors = nullptr;
    bool counted = false;   // the errors of the call being handed on count
    size_t calls = 0;       // calls in the run
    size_t call = 0;        // the call being handed on
    uint32_t call_left = 0; // its frames not yet handed on
    bool from_chunk = false;
  };

  struct Given {  // a chunk handed in and not yet released
    uint64_t offset;   // where it starts
    uint64_t frame;    // its first frame
    int64_t position;  // libwavpack's sample index there
    size_t calls;      // its calls, at the front of the walk's
    size_t headers;    // its headers, at the front of the walk's
    BlockWalk::Warm warm;  // the block before it decoded first, if any
    uint64_t correction;   // where its correction bytes start
  };

  explicit BlockDecoder(const Setup& setup);
  uint32_t FramesWithinLimit(const BlockWalk::Call& call) const;
  bool NextCall(BlockWalk::Call* call);
  bool FeedChunks();
  const char* GiveNextChunk();
  uint64_t ChunkStart() const;
  void LeaveChunks(Given start);
  bool HoldCall(const BlockWalk::Call& call);
  bool DecodeFed();
  bool DecodeInSession();
  bool ReplayInSession();
  int32_t SessionTrailingErrors();
  int32_t UnshownOpenErrors();
  void Delivered(const BlockWalk::Call& call);
  void NextCallOfRun();
  bool Refill();
  bool ReadBytes(platform::FileHandle file, uint64_t offset, uint8_t* data, size_t size);
  const char* GiveCorrection(ChunkDecoder::Plan& plan, uint64_t end);
  bool FeedCorrection(const BlockWalk::Call& call);
  void DropCorrectionHeaders(uint64_t before);

  Setup setup_;
  platform::FileHandle file_ = nullptr;  // the walk's own handle
  uint64_t file_size_ = 0;
  platform::FileHandle correction_file_ = nullptr;  // of the correction file,
                                                    // where the walk follows it
  uint64_t correction_size_ = 0;
  std::unique_ptr<BlockWalk> walk_;
  Way way_ = Way::kSession;
  bool legacy_ = false;              // WavPack 3: no blocks to plan by
  std::unique_ptr<ChunkDecoder> chunks_;
  uint64_t chunk_offset_ = 0;        // where the next chunk starts
  uint64_t chunk_frame_ = 0;         // its first frame
  int64_t chunk_position_ = 0;       // libwavpack's sample index there
  BlockWalk::Warm chunk_warm_;       // the block decoded first and dropped
  uint64_t chunk_correction_ = 0;    // where its correction bytes start
  bool all_given_ = false;           // no chunk after those handed in
  bool feed_failed_ = false;         // chunks cannot go on past those given
  std::deque<Given> given_;
  size_t calls_given_ = 0;           // the walk's calls handed to chunks
  size_t headers_given_ = 0;         // the walk's headers handed to chunks
  ChunkContext fed_;                 // kFed: the context fed block by block
  bool fed_open_ = false;
  uint64_t fed_offset_ = 0;          // kFed: bytes appended up to here
  int64_t fed_position_ = 0;         // kFed: libwavpack's sample index at its start
  uint32_t fed_warm_frames_ = 0;     // kFed: frames to decode first and drop
  uint64_t fed_correction_ = 0;      // kFed: correction bytes appended up to here
  uint64_t fed_indexed_ = 0;         // kFed: correction headers before here
                                     // have their indexes shown
  std::vector<ShownHeader> headers_;  // scratch: headers of a piece
  std::vector<int32_t> buffer_;      // kFed, kSession: the call's frames
  uint32_t call_frames_ = 0;         // kFed, kSession: as delivered
  int32_t call_errors_ = 0;
  int32_t session_errors_ = 0;       // kSession: libwavpack's count so far,
                                     // those of its open included
  Run run_;
  uint64_t planned_ = 0;             // frames of the calls made so far
  uint64_t calls_done_ = 0;          // the plan's calls made and handed on
  bool ended_ = false;               // no frame comes after the run
  bool trailing_counted_ = false;
  bool open_errors_added_ = false;
  int32_t errors_ = 0;
};
