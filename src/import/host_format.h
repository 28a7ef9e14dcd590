// The sample format a file is delivered in, decided once per file from the
// codec's bits per sample, bytes per sample and float flag together, and
// the WavPack block headers that say what each stretch of a file holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

// What the host receives. 32-bit integer files are delivered as float.
enum class HostFormat { kNone, kInt8, kInt16, kInt24, kFloat32, kInt32AsFloat };

// The host format of a file the codec describes as `bits` significant bits
// in `bytes` bytes per sample, float or not; kNone when they do not form
// one: 8, 16 or 24 bits in as many bytes, 32-bit integer, 32-bit float.
HostFormat DecideHostFormat(int bits, int bytes, bool is_float);

// bitsPerSample as announced to the host: 8, 16, 24 or -32 (0 for kNone).
int32_t HostBitsPerSample(HostFormat format);

// Bytes one sample takes in the host's buffer (0 for kNone).
int HostSampleBytes(HostFormat format);

// True when `frames` frames (-1: unknown) of `channels` samples of
// `sample_bytes` each fit the host's 64-bit frame and byte counts.
bool HostFieldsHold(int64_t frames, int channels, int sample_bytes);

// --- Block formats ---------------------------------------------------------

// The sample layout of one WavPack block, from its header flags.
struct BlockFormat {
  int bytes = 0;          // bytes stored per sample, 1 to 4
  bool is_float = false;  // float data
  bool other = false;     // a layout no PCM host format can take

  bool operator==(const BlockFormat& o) const {
    return bytes == o.bytes && is_float == o.is_float && other == o.other;
  }
  bool operator!=(const BlockFormat& o) const { return !(*this == o); }
};

// The layout libwavpack delivers a block of header flags `flags` in, in a
// file opened as DSD (`dsd_file`: its DSD blocks decimated to 24-bit PCM)
// or as PCM; DSD in a PCM file and PCM in a DSD file are `other`.
BlockFormat BlockFormatFromFlags(uint32_t flags, bool dsd_file = false);

// How one block's decoded values reach the announced host format.
enum class BlockConversion {
  kAsAnnounced,  // the block holds what was announced
  kWiden,        // integers of a narrower container: shift left
  kNarrow,       // integers of a wider container: shift right when exact
  kRefused,      // no lossless, well-defined conversion
};

// The conversion of `block` into `announced`.
BlockConversion ConversionOf(BlockFormat block, HostFormat announced);

// A stretch of the frames libwavpack delivers that share one block layout:
// from `first_frame` (counted in delivered frames) to the next run.
struct FormatRun {
  uint64_t first_frame;
  BlockFormat format;
};

// Reads `size` bytes at `offset` of the file into `data`; returns the bytes
// read, fewer only at the end of the file or on a read error.
using ReadAt = std::function<uint32_t(uint64_t offset, void* data, uint32_t size)>;

// Follows a file's WavPack blocks in the order, and by the rules, that
// libwavpack 5's open and unpacking meet them, and records the layout of
// every frame libwavpack delivers: the first verified audio block sets the
// index frames count from (whenever it is not 0, or the length is unknown);
// a damaged block (checksum or structure) is dropped; the first audio
// block decides whether the file is DSD, delivered as 24-bit PCM; a block that ends at
// or before the frame reached is skipped (a file joined after another
// restarts at 0); a gap before a block is filled with silence, up to
// 262,144 frames, past which the block is dropped; a block that starts
// before the frame reached is delivered whole again, in a run of its own,
// unless libwavpack's setup of it fails (a stereo block in a mono file),
// which mutes only its frames past the frame reached. Where a correction
// file is followed, each sound audio block is paired with its correction
// block as libwavpack's reader of the correction file pairs them: by block
// index from where the last pairing left off, a correction block that does
// not verify or is not found counting an error and leaving its block lossy.
// Walks lazily: only as far as asked.
class BlockWalk {
 public:
  // `channels` is the file's channel count as libwavpack reports it. Past
  // `max_runs` runs, one last run with the `other` layout covers the rest.
  BlockWalk(ReadAt read, uint64_t file_size, int channels, size_t max_runs = 4096);

  // Follows the correction file `read` reads (`size` bytes) from its start
  // beside the file's blocks, where the file's first audio block is hybrid;
  // only before the walk has met it. Its pairing errors count with the
  // blocks they pair with, cuts fall only at blocks whose correction block
  // lies where the pairing before left off and verifies, and each cut and
  // call says where in it a fresh context starts and how far the bytes
  // libwavpack reads of it reach.
  void FollowCorrection(ReadAt read, uint64_t size);
  // True when the correction file is followed (the first audio block met
  // is hybrid).
  bool correction_followed() const { return correction_on_; }
  // Where libwavpack reads the correction file next: the headers before it
  // are read for the last time.
  uint64_t correction_position() const { return correction_pos_; }

  // Walks on until the layouts of the first `frames` delivered frames are
  // known, the file ends or a read fails (a later call reads again).
  // Throws std::bad_alloc when a block does not fit in memory.
  void WalkTo(uint64_t frames);

  // True when the walk has met the file's last block.
  bool ended() const { return ended_; }

  // The layout of delivered frame `frame`, and in `*count` how many frames
  // from it on (at most `*count`) share it and may be unpacked in one
  // libwavpack call; 0 when the walk has not reached `frame`. Frames of a
  // file without WavPack 4 blocks, and silence before its first block that
  // is delivered, take `announced`.
  BlockFormat LayoutAt(uint64_t frame, BlockFormat announced, uint64_t* count) const;

  const std::vector<FormatRun>& runs() const { return runs_; }

  // Frames delivered by the blocks met so far.
  uint64_t delivered() const { return delivered_; }

  // A place where decoding may start afresh: libwavpack opened on the
  // file's bytes from `offset` on, their block indexes shown from
  // `position`, delivers exactly the frames a decode of the whole file
  // delivers from frame `frame` on. It is the start of a sound block with
  // the first audio block's channels and sample layout (one stream, or the
  // first of a set whose first streams alone are decoded), whose first
  // frame is the frame reached. In a DSD file, whose frames are filtered
  // from the ones before them, libwavpack is opened instead at the block
  // before, `warm`, whose frames it decodes first and drops.
  struct Warm {
    uint64_t offset = 0;
    uint32_t frames = 0;   // 0: none
    int64_t position = 0;  // libwavpack's sample index there
  };
  struct Cut {
    uint64_t offset;
    uint64_t frame;
    int64_t position;  // libwavpack's sample index there, from the origin
    Warm warm;
    uint64_t correction = 0;  // where the correction file's bytes start
  };
  // From here on, records the cuts the walk meets, each at least `spacing`
  // frames after the one before (the file's start counts as one at 0);
  // 0 records none and drops those not taken.
  void RecordCuts(uint64_t spacing);
  // Takes the oldest cut recorded and not yet taken; false when none is.
  bool TakeCut(Cut* cut);

  // One libwavpack call of the decoding plan, in file order. Each block's
  // frames (with the silence of a gap before it) are unpacked in a call of
  // their own, so that a damaged block silences the same frames however
  // the host asks and on any number of threads; a block dropped at a
  // discontinuity makes a call that delivers nothing and counts its error.
  // The errors libwavpack counts in a call are its block's.
  struct Call {
    uint64_t first_frame;  // frames delivered before it
    uint32_t frames;       // frames it delivers
    uint64_t end;          // where the block it reads ends in the file
    uint64_t correction_end = 0;  // how far the correction file is read by
                                  // then (0 where none is followed)
    // The lowest index, from the origin, of the sound first blocks of a
    // set it reads: a context shown indexes from a later one than this
    // cannot place that block as the whole file's decode does.
    int64_t lowest = INT64_MAX;
  };
  // The calls met and not yet taken, oldest first; the caller pops them.
  std::deque<Call>& calls() { return calls_; }
  // A block header met: where it starts, and whether its block verified
  // (checksum and structure).
  struct Header {
    uint64_t offset;
    bool sound;
  };
  // From here on, records the headers of the blocks met, so that a fresh
  // context can be shown them as the whole file's decode finds them.
  void RecordHeaders() { record_headers_ = true; }
  // The headers recorded and not yet taken, oldest first; the caller pops
  // them.
  std::deque<Header>& headers() { return headers_; }
  // The same for the correction file's headers libwavpack reads: `sound`
  // is false for a block it pairs and finds damaged.
  std::deque<Header>& correction_headers() { return correction_headers_; }
  // The errors libwavpack counts on the blocks after the last call, when
  // asked for one frame more: blocks behind the frame reached, damaged or
  // empty blocks whose setup fails.
  int32_t trailing_errors() const { return pending_errors_; }
  // The damaged blocks before the first audio block that libwavpack counts
  // where the file opens and a context shown their headers does not: those
  // without a body, which fail on their checksum alone.
  int32_t unshown_open_errors() const { return unshown_open_errors_; }
  // The block index frames are counted from.
  int64_t initial_index() const { return initial_index_; }

 private:
  struct Block;
  enum class Step { kBlock, kEnd, kStuck };
  struct Pairing;
  Step Next(Block* block);
  bool Pair(const Block& block, int64_t index, int64_t initial, Pairing* pairing);
  uint64_t FindCorrectionHeader(uint64_t from, uint8_t* header, uint64_t* pos);
  void Meet(const Block& block, int64_t index);
  void PushCall(uint64_t first, uint32_t frames, uint64_t end);
  void AddRun(BlockFormat format, bool alone);

  ReadAt read_;
  uint64_t file_size_;
  int channels_;
  size_t max_runs_;
  std::vector<uint8_t> block_;  // the block being verified
  std::vector<FormatRun> runs_;
  uint64_t next_ = 0;           // where libwavpack looks for the next header
  uint64_t delivered_ = 0;      // frames delivered up to the blocks met
  int64_t initial_index_ = 0;   // the index frames are counted from
  int64_t total_ = -1;          // the length open found so far
  int64_t position_ = 0;        // libwavpack's sample index
  bool opened_ = false;         // the first audio block was met
  bool reduced_ = false;        // only the first stream is decoded
  bool dsd_ = false;            // opened as DSD, delivered as PCM
  bool ended_ = false;
  uint32_t first_flags_ = 0;    // the first audio block's header flags
  uint64_t cut_spacing_ = 0;    // 0: no cuts recorded
  uint64_t last_cut_ = 0;       // the frame of the last cut recorded
  std::deque<Cut> cuts_;
  Warm last_whole_;             // the last block met, when delivered whole in a
                                // call of its own in the first block's flags
  std::deque<Call> calls_;
  bool record_headers_ = false;
  std::deque<Header> headers_;
  int32_t pending_errors_ = 0;  // counted on the blocks since the last call
  int64_t lowest_since_call_ = INT64_MAX;  // of the blocks since the last call
  int32_t unshown_open_errors_ = 0;
  // The correction file, where followed.
  ReadAt correction_read_;
  uint64_t correction_size_ = 0;
  bool correction_asked_ = false;  // FollowCorrection was called
  bool correction_on_ = false;     // and the first audio block is hybrid
  uint64_t correction_pos_ = 0;    // where libwavpack reads it next
  uint64_t correction_extent_ = 0; // the bytes read of it so far
  bool paired_cleanly_ = true;     // the block being met, where followed
  uint64_t paired_from_ = 0;       // where its pairing started
  std::vector<uint8_t> correction_block_;  // the one being verified
  std::vector<uint8_t> paired_block_;      // the block being met's, if any
  std::deque<Header> correction_headers_;
  uint64_t last_correction_header_ = 0;  // the last one recorded
  bool correction_headers_met_ = false;
};

// Moves `count` integers decoded in a container of `from_bytes` into one of
// `to_bytes` in place. False, with the values partly moved, when a value
// does not fit its own container or narrowing would drop a set bit.
bool ShiftDecodedSamples(int32_t* samples, size_t count, int from_bytes, int to_bytes);
