// The open target's oracle: libwavpack's own unpack of a file held in
// memory, frame by frame, converted into the host format by a plain
// reference conversion of its own, to hold every frame the plug-in
// delivers against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include <wavpack/wavpack.h>

namespace fuzz {

// The sample layout a WavPack block declares in its header flags.
struct BlockLayout {
  int bytes = 0;          // bytes stored per sample, 1 to 4
  bool is_float = false;  // FLOAT_DATA
  bool dsd = false;       // DSD_FLAG
};
// In a file opened as DSD (`dsd_file`), libwavpack decimates what it
// unpacks to 24-bit PCM: a DSD block comes as 3-byte integers, and a PCM
// block there is marked DSD, as nothing that reaches the host.
BlockLayout LayoutOfFlags(uint32_t flags, bool dsd_file = false);
bool operator==(const BlockLayout& a, const BlockLayout& b);
// "2-byte integer", "4-byte float", "DSD".
std::string Describe(const BlockLayout& layout);

// What the host receives for a file: bitsPerSample 8, 16, 24 or -32 (0:
// none), and for -32 whether the file holds 32-bit integers.
struct HostLayout {
  int32_t bits_per_sample = 0;
  bool int32_file = false;
  int channels = 0;
};
// Bytes one sample takes in the host's buffer.
int HostBytes(const HostLayout& host);

// The host's bytes for one value that libwavpack hands out in a block of
// `block` layout, written to `out` (HostBytes of them). Returns false, with
// `*why` set, when the value has no lossless, well-defined form there:
// float against integer, DSD, an integer that does not fit its own
// container, or a wider integer whose dropped bits are not all zero.
bool ConvertValue(int32_t value, const BlockLayout& block, const HostLayout& host,
                  uint8_t* out, std::string* why);

// libwavpack's unpack of a .wv (and its .wvc, if any) held in memory,
// opened with `flags` and no worker threads, one frame per call.
class ReferenceDecoder {
 public:
  ReferenceDecoder(const uint8_t* wv, size_t wv_size, const uint8_t* wvc, size_t wvc_size,
                   int flags);
  ~ReferenceDecoder();
  ReferenceDecoder(const ReferenceDecoder&) = delete;
  ReferenceDecoder& operator=(const ReferenceDecoder&) = delete;

  // False when libwavpack refuses the file.
  bool opened() const { return wpc_ != nullptr; }
  // The host format the file's first block stands for.
  const HostLayout& host() const { return host_; }

  // Holds the host's next `size` bytes of frames, in the announced
  // `bitsPerSample` and `nChannels`, against libwavpack's: aborts through
  // fuzz::Require, naming the frame, when the host gets a frame libwavpack
  // does not deliver, one whose conversion refuses, or a different byte.
  void CheckDelivered(int32_t bitsPerSample, int32_t nChannels, const uint8_t* data,
                      size_t size);

  // Holds where the host's frames ended against libwavpack's: aborts unless
  // the host took every frame libwavpack's unpack gives up to `limit` (and
  // before the first call that delivers none), or
  // stopped where a frame that cannot reach the host begins and `log` (the
  // plug-in's log of the session) says so at that frame: a layout the host
  // cannot take, or, within the `frames_per_call` frames of the call that
  // stopped, a value that does not convert losslessly.
  void CheckEnd(uint64_t limit, int32_t frames_per_call, const std::string& log);

  // The bad blocks a whole-file unpack that stops at `limit` frames (or at
  // the first call that delivers none) counts
  // for the blocks the host took frames of, when it took `taken` frames:
  // every error the unpack counts while it delivers a block's frames, or
  // reads past a bad block to them, belongs to that block; errors of the
  // open belong to the first frame, or count when the host took every frame
  // of a length above 0; those counted as the unpack ends before the limit
  // count when the host took every frame. -1 when the whole-file count
  // depends on how many frames each call asks for (libwavpack counts some
  // damage once per call): one frame a call and 4096 differ.
  int ExpectedErrors(uint64_t limit, uint64_t taken);
  // Where the unpack counted its errors so far, for a report.
  std::string ErrorsCounted() const;

  // A stream held in memory, as libwavpack reads it.
  struct Stream {
    const uint8_t* data = nullptr;
    int64_t size = 0;
    int64_t position = 0;
    ReferenceDecoder* owner = nullptr;  // set for the main stream only
  };
  // Called by the main stream's reader for a read of `count` bytes at
  // `position`: notes a block body read just after its header.
  void NoteRead(int64_t position, int32_t count);

 private:
  // A block whose body libwavpack read.
  struct BodyRead {
    uint32_t flags = 0;    // as the header states them
    BlockLayout layout;
    bool initial = false;  // INITIAL_BLOCK
    bool audio = false;    // holds samples and passes libwavpack's check
    int64_t index = 0;     // block index as stored
  };
  // Consecutive frames that come from one block (or are silence libwavpack
  // puts in for a stretch no block holds), with their values.
  struct Stretch {
    uint64_t source = 0;    // serial of the block read; 0 before any
    bool fill = false;      // silence for a missing stretch
    BlockLayout layout;     // the layout the values are in
    bool mixed = false;     // the block's other streams have other layouts
    bool mono = false;      // a mono block (not false stereo)
    bool damaged = false;   // libwavpack counted an error as its last frame came
    bool finished = false;  // no more frames come from it
    std::vector<int32_t> values;
    size_t frames = 0, taken = 0;
    uint64_t first = 0;     // index of its first frame
  };
  // Errors libwavpack counted in the calls that unpacked one frame.
  struct Errors {
    int count = 0;
    uint64_t frame = 0;          // the frame those calls delivered
    uint64_t block_first = 0;    // the first frame of its stretch
    bool at_end = false;         // counted by the calls that delivered none, at the end
  };
  enum class Verdict { kCompare, kUnchecked, kRefused, kMissing };

  // Decodes one more frame into the stretches; false once libwavpack
  // delivers no more.
  bool Advance();
  // Advances until libwavpack has unpacked `frames` frames or ends.
  void AdvanceTo(uint64_t frames);
  // The errors a fresh unpack of the file counts, asking `per_call` frames
  // a call, stopping at `limit` frames or where it ends.
  int WholeFileErrors(uint64_t limit, uint32_t per_call) const;
  // The verdict on the next frame, whose bytes go to `out`; `*why` says
  // what refuses or why the bytes are not compared.
  Verdict Next(uint8_t* out, std::string* why, BlockLayout* layout);

  WavpackContext* wpc_ = nullptr;
  int flags_ = 0;
  Stream wv_, wvc_;
  HostLayout host_;
  BlockLayout file_layout_;
  bool legacy_ = false;
  bool dsd_file_ = false;  // opened as DSD: its DSD blocks come as 24-bit PCM
  // A DSD file's first frames as a long first call gives them.
  static constexpr uint32_t kDsdMadeUpFrames = 9;
  std::vector<int32_t> dsd_start_;
  size_t unpacked_ = 0;  // frames libwavpack's unpack delivered so far
  int64_t total_ = -1;        // frames the file announces; -1 unknown
  int64_t initial_index_ = 0;  // subtracted from block indices
  int stride_ = 0;            // values per frame libwavpack writes
  std::vector<int32_t> frame_;
  std::vector<BodyRead> reads_;  // since the last call
  std::vector<uint8_t> scratch_;
  // The block the frames now come from.
  bool have_source_ = false;
  uint64_t source_serial_ = 0;
  BodyRead source_;
  bool source_mixed_ = false;
  BlockLayout in_force_;  // layout of the last frame from a block
  std::deque<Stretch> stretches_;
  bool ended_ = false;
  uint64_t next_frame_ = 0;  // index of the next frame handed out
  int open_errors_ = 0;      // errors the open counted
  // Frames unpacked when a call first delivered none: where a decode that
  // stops there, as libwavpack's own tools do, ends.
  uint64_t first_end_ = UINT64_MAX;
  int pending_errors_ = 0;   // counted by calls that delivered no frame, since
  std::vector<Errors> errors_;
};

}  // namespace fuzz
