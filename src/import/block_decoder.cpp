#include "import/block_decoder.h"

#include <wavpack/wavpack.h>

#include <algorithm>
#include <new>

#include "diag/log_file.h"
#include "import/import.h"
#include "util/little_endian.h"
#include "util/locked_string.h"

namespace {

// Frames a chunk holds at least: about half a second, a block or so; it
// ends at the first cut past them. A DSD chunk decodes the block before it
// too, so it holds some sixteen blocks.
uint64_t ChunkSpacing(WavpackContext* wpc) {
  const uint32_t rate = WavpackGetSampleRate(wpc);
  return IsDsdAudio(wpc) ? std::clamp<uint64_t>(uint64_t{rate} * 2, 4096, 1048576)
                         : std::clamp<uint32_t>(rate / 2, 4096, 262144);
}

// The most frames and bytes a chunk may hold. Where the blocks offer no cut
// within them, one context decodes on from the cut reached.
constexpr uint64_t kMaxChunkFrames = uint64_t{1} << 22;
constexpr uint64_t kMaxChunkBytes = uint64_t{64} << 20;

// Frames per call in a WavPack 3 file, whose blocks the walk does not see.
constexpr uint32_t kLegacyCallFrames = 4096;

// Reads `file` for a walk; a read that fails is tried once more, as
// libwavpack's reader of the same file would go on past it.
ReadAt ReaderOf(platform::FileHandle file) {
  return [file](uint64_t offset, void* data, uint32_t count) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!platform::SeekFile(file, offset)) continue;
      const uint32_t n = platform::ReadFromFile(file, data, count);
      if (n != 0 || count == 0) return n;
    }
    return 0u;
  };
}

}  // namespace

BlockDecoder::BlockDecoder(const Setup& setup) : setup_(setup) {}

BlockDecoder::~BlockDecoder() {
  chunks_.reset();  // joins the threads before their bytes go
  if (file_ != nullptr) platform::CloseFile(file_);
  if (correction_file_ != nullptr) platform::CloseFile(correction_file_);
}

std::unique_ptr<BlockDecoder> BlockDecoder::Start(const Setup& setup) {
  std::unique_ptr<BlockDecoder> decoder;
  try {
    if (platform::AllocationFails()) throw std::bad_alloc();
    decoder.reset(new BlockDecoder(setup));
    BlockDecoder& d = *decoder;
    d.file_ = platform::OpenFileForReading(setup.path);
    if (d.file_ == nullptr || !platform::FileSize(d.file_, &d.file_size_)) {
      LogLine("** can't open the file again to read its blocks **");
      return nullptr;
    }
    d.walk_ = std::make_unique<BlockWalk>(ReaderOf(d.file_), d.file_size_, setup.channels);
    d.legacy_ = WavpackGetVersion(setup.wpc) < 4;
    bool session = d.legacy_;
    if (setup.correction && !d.legacy_) {
      d.correction_file_ = setup.correction_path != nullptr
                               ? platform::OpenFileForReading(setup.correction_path)
                               : nullptr;
      if (d.correction_file_ == nullptr ||
          !platform::FileSize(d.correction_file_, &d.correction_size_)) {
        LogLine("can't open the correction file again: decoding through libwavpack alone");
        session = true;
      } else {
        d.walk_->FollowCorrection(ReaderOf(d.correction_file_), d.correction_size_);
      }
    }
    if (session) {
      d.way_ = Way::kSession;
    } else {
      const bool correction = d.correction_file_ != nullptr;
      d.walk_->RecordHeaders();
      d.chunks_ = ChunkDecoder::Start(setup.threads, setup.open_flags, setup.channels,
                                      setup.decoded_channels, correction);
      if (d.chunks_ == nullptr && setup.threads > 0) {
        LogLine("no threads to decode on: decoding on the host's thread");
        d.chunks_ = ChunkDecoder::Start(0, setup.open_flags, setup.channels,
                                        setup.decoded_channels, correction);
      }
      if (d.chunks_ != nullptr) {
        d.walk_->RecordCuts(ChunkSpacing(setup.wpc));
        d.way_ = Way::kChunks;
      } else {
        d.way_ = Way::kFed;  // the same calls through one context
      }
    }
  } catch (const std::bad_alloc&) {
    LogLine("** out of memory reading the block formats **");
    return nullptr;
  }
  return decoder;
}

bool BlockDecoder::LayoutAt(uint64_t at, BlockFormat announced, BlockFormat* layout,
                            uint64_t* count) {
  try {
    walk_->WalkTo(at + *count);
  } catch (const std::bad_alloc&) {
    LogLine("** out of memory reading the block formats **");
    return false;
  }
  *layout = walk_->LayoutAt(at, announced, count);
  if (*count == 0) {
    LogLine("** can't read the blocks from frame %s on **", FormatThousands(at).Text());
    return false;
  }
  return true;
}

// Reads `size` bytes of `file` at `offset`; a read that fails is tried once
// more.
bool BlockDecoder::ReadBytes(platform::FileHandle file, uint64_t offset, uint8_t* data,
                             size_t size) {
  int failures = 0;
  while (size > 0) {
    const uint32_t want = static_cast<uint32_t>(std::min<size_t>(size, uint32_t{1} << 30));
    const uint32_t n =
        platform::SeekFile(file, offset) ? platform::ReadFromFile(file, data, want) : 0;
    if (n == 0) {
      if (++failures == 2) return false;
      continue;
    }
    data += n;
    offset += n;
    size -= n;
  }
  return true;
}

// The frames of `call`, which starts before the limit, that the host may
// take.
uint32_t BlockDecoder::FramesWithinLimit(const BlockWalk::Call& call) const {
  return static_cast<uint32_t>(std::min<uint64_t>(call.frames, setup_.limit - call.first_frame));
}

// The next call of the plan not yet handed to a chunk, cut to the frames the
// host may take, left at the front of the walk's calls; walks on as far as
// needed. False at the end of the plan.
bool BlockDecoder::NextCall(BlockWalk::Call* call) {
  std::deque<BlockWalk::Call>& calls = walk_->calls();
  while (calls.empty()) {
    if (walk_->ended() || walk_->delivered() >= setup_.limit) return false;
    const uint64_t before = walk_->delivered();
    walk_->WalkTo(before + 1);
    if (calls.empty() && !walk_->ended() && walk_->delivered() == before) {
      LogLine("** can't read the blocks from frame %s on **", FormatThousands(before).Text());
      return false;
    }
  }
  *call = calls.front();
  if (call->first_frame >= setup_.limit) return false;
  call->frames = FramesWithinLimit(*call);
  return true;
}

// --- Chunks ---------------------------------------------------------------------

// Reads the next chunk, from the cut reached to the next cut or the end of
// the plan, and hands it in. Null when it is handed in (or there is none),
// else why it cannot be.
const char* BlockDecoder::GiveNextChunk() {
  BlockWalk& walk = *walk_;
  const uint64_t spacing = ChunkSpacing(setup_.wpc);
  BlockWalk::Cut cut{};
  bool have_cut = false;
  try {
    while (!(have_cut = walk.TakeCut(&cut))) {
      if (walk.ended() || walk.delivered() >= setup_.limit) break;
      if (walk.delivered() - chunk_frame_ > kMaxChunkFrames) return "no place to cut the blocks";
      const uint64_t before = walk.delivered();
      walk.WalkTo(before + spacing);
      if (!walk.ended() && walk.delivered() == before && walk.calls().empty()) {
        return "can't read the blocks";
      }
    }
  } catch (const std::bad_alloc&) {
    return "out of memory for the chunk";
  }
  // The chunk's calls: those that end before the cut, up to the frames the
  // host may take.
  ChunkDecoder::Plan& plan = chunks_->NextPlan();
  std::deque<BlockWalk::Call>& calls = walk.calls();
  uint64_t end = chunk_offset_;
  uint64_t frame = chunk_frame_;
  bool last = !have_cut;
  size_t taken = 0;
  try {
    for (auto it = calls.begin() + static_cast<std::ptrdiff_t>(calls_given_); it != calls.end();
         ++it) {
      const BlockWalk::Call& call = *it;
      if (have_cut && call.end > cut.offset) break;
      if (call.first_frame >= setup_.limit) {
        last = true;
        break;
      }
      // A block behind the chunk's first frame cannot be shown to its context.
      if (call.lowest < (chunk_warm_.frames != 0 ? chunk_warm_.position : chunk_position_)) {
        return "a block lies behind the chunk's start";
      }
      const uint32_t frames = FramesWithinLimit(call);
      plan.call_frames.push_back(frames);
      end = call.end;
      frame = call.first_frame + frames;
      ++taken;
      if (frame >= setup_.limit) {
        last = true;
        break;
      }
    }
    if (have_cut && !last) end = cut.offset;
    if (end - chunk_offset_ > kMaxChunkBytes) return "no place to cut the blocks";
    // A chunk that starts by decoding the block before it holds that block
    // too, the first of its headers.
    if (chunk_warm_.frames != 0) plan.headers.push_back({0, true});
    const std::deque<BlockWalk::Header>& headers = walk.headers();
    for (auto it = headers.begin() + static_cast<std::ptrdiff_t>(headers_given_);
         it != headers.end() && it->offset < end; ++it) {
      plan.headers.push_back({static_cast<uint32_t>(it->offset - ChunkStart()), it->sound});
    }
  } catch (const std::bad_alloc&) {
    return "out of memory for the chunk";
  }
  if (taken == 0) {
    all_given_ = true;
    return nullptr;
  }
  plan.base = walk.initial_index() +
              (chunk_warm_.frames != 0 ? chunk_warm_.position : chunk_position_);
  plan.warm_frames = chunk_warm_.frames;
  const size_t size = static_cast<size_t>(end - ChunkStart());
  uint8_t* bytes = chunks_->NextBytes(size);
  if (bytes == nullptr) return "out of memory for the chunk";
  if (!ReadBytes(file_, ChunkStart(), bytes, size)) return "can't read the chunk";
  if (correction_file_ != nullptr) {
    const BlockWalk::Call& last =
        calls[calls_given_ + taken - 1];
    if (const char* failure = GiveCorrection(plan, last.correction_end)) return failure;
  }
  const size_t headers = plan.headers.size() - (chunk_warm_.frames != 0 ? 1 : 0);
  if (!chunks_->Give()) return "out of memory for the chunk";
  given_.push_back({chunk_offset_, chunk_frame_, chunk_position_, taken, headers, chunk_warm_,
                    chunk_correction_});
  calls_given_ += taken;
  headers_given_ += headers;
  chunk_offset_ = end;
  chunk_frame_ = frame;
  if (have_cut) {
    chunk_position_ = cut.position;
    chunk_warm_ = cut.warm;
    chunk_correction_ = cut.correction;
  }
  all_given_ = last;
  return nullptr;
}

// Puts the next chunk's correction bytes, from where its first block's
// pairing starts to `end`, with their headers, in the plan. Null when they
// are, else why they cannot be.
const char* BlockDecoder::GiveCorrection(ChunkDecoder::Plan& plan, uint64_t end) {
  const uint64_t from = chunk_correction_;
  end = std::max(end, from);
  if (end - from > kMaxChunkBytes) return "no place to cut the correction file";
  try {
    for (const BlockWalk::Header& header : walk_->correction_headers()) {
      if (header.offset >= end) break;
      if (header.offset >= from) {
        plan.correction_headers.push_back(
            {static_cast<uint32_t>(header.offset - from), header.sound});
      }
    }
  } catch (const std::bad_alloc&) {
    return "out of memory for the chunk";
  }
  const size_t size = static_cast<size_t>(end - from);
  uint8_t* bytes = chunks_->NextCorrectionBytes(size);
  if (bytes == nullptr) return "out of memory for the chunk";
  if (!ReadBytes(correction_file_, from, bytes, size)) return "can't read the correction file";
  return nullptr;
}

// Drops the correction headers before `before`, which no chunk or context
// still to come reads.
void BlockDecoder::DropCorrectionHeaders(uint64_t before) {
  std::deque<BlockWalk::Header>& headers = walk_->correction_headers();
  while (!headers.empty() && headers.front().offset < before) headers.pop_front();
}

// Where the next chunk's bytes start: at the block it decodes first, if any.
uint64_t BlockDecoder::ChunkStart() const {
  return chunk_warm_.frames != 0 ? chunk_warm_.offset : chunk_offset_;
}

// Hands in chunks until a few per thread are ahead of the host or the last
// is handed in. False, logged, when chunks cannot go on.
bool BlockDecoder::FeedChunks() {
  while (!all_given_ && !feed_failed_ && chunks_->CanGive()) {
    if (const char* failure = GiveNextChunk()) {
      LogLine("%s after frame %s", failure, FormatThousands(chunk_frame_).Text());
      feed_failed_ = true;
    }
  }
  return !feed_failed_;
}

// Leaves the chunks: the chunks handed in from `start` on are dropped, and
// one context decodes on from there, fed block by block.
void BlockDecoder::LeaveChunks(Given start) {
  LogLine("decoding on one thread from frame %s", FormatThousands(start.frame).Text());
  chunks_.reset();
  given_.clear();
  calls_given_ = 0;
  headers_given_ = 0;
  walk_->RecordCuts(0);
  way_ = Way::kFed;
  const bool warm = start.warm.frames != 0;
  fed_offset_ = warm ? start.warm.offset : start.offset;
  fed_position_ = warm ? start.warm.position : start.position;
  fed_warm_frames_ = start.warm.frames;
  fed_correction_ = fed_indexed_ = start.correction;
  if (correction_file_ != nullptr) DropCorrectionHeaders(start.correction);
}

// Makes buffer_ hold the frames of `call`, and a frame more, for a call
// planned to deliver none. False, logged, when memory is short.
bool BlockDecoder::HoldCall(const BlockWalk::Call& call) {
  try {
    buffer_.resize(std::max<size_t>(buffer_.size(),
                                    size_t{call.frames + 1} * setup_.decoded_channels));
  } catch (const std::bad_alloc&) {
    LogLine("** out of memory for the blocks from frame %s on **",
            FormatThousands(call.first_frame).Text());
    return false;
  }
  return true;
}

// The next call through the context fed block by block: the file's bytes up
// to the end of its block are appended, their headers shown as the whole
// file counts them. False when memory is short.
bool BlockDecoder::DecodeFed() {
  BlockWalk::Call call;
  if (!NextCall(&call)) {
    ended_ = true;
    return true;
  }
  if (call.lowest < fed_position_) {
    LogLine("a block before frame %s lies behind where the context started",
            FormatThousands(call.first_frame + call.frames).Text());
    return ReplayInSession();
  }
  std::deque<BlockWalk::Header>& headers = walk_->headers();
  const size_t size = static_cast<size_t>(call.end - fed_offset_);
  uint8_t* bytes = platform::AllocationFails() ? nullptr : fed_.Append(size);
  if (bytes == nullptr) {
    LogLine("** out of memory for the blocks from frame %s on **",
            FormatThousands(call.first_frame).Text());
    return false;
  }
  if (!ReadBytes(file_, fed_offset_, bytes, size)) {
    LogLine("** can't read the blocks from frame %s on **",
            FormatThousands(call.first_frame).Text());
    ended_ = true;
    return true;
  }
  try {
    headers_.clear();
    if (fed_warm_frames_ != 0) headers_.push_back({0, true});  // the block decoded first
    while (!headers.empty() && headers.front().offset < call.end) {
      headers_.push_back(
          {static_cast<uint32_t>(headers.front().offset - fed_offset_), headers.front().sound});
      headers.pop_front();
    }
  } catch (const std::bad_alloc&) {
    LogLine("** out of memory for the blocks from frame %s on **",
            FormatThousands(call.first_frame).Text());
    return false;
  }
  if (!HoldCall(call)) return false;
  ShowHeadersFrom(bytes, size, headers_, walk_->initial_index() + fed_position_);
  if (correction_file_ != nullptr) {
    if (!FeedCorrection(call)) return false;
    if (ended_) return true;  // the correction file could not be read
  }
  fed_offset_ = call.end;
  walk_->calls().pop_front();
  if (!fed_open_) {
    fed_open_ = fed_.Open(setup_.open_flags, setup_.channels, setup_.decoded_channels,
                          correction_file_ != nullptr);
    if (!fed_open_) {
      LogLine("** the blocks from frame %s on do not open **",
              FormatThousands(call.first_frame).Text());
      return ReplayInSession();
    }
  }
  if (fed_warm_frames_ != 0) {
    const uint32_t warm = fed_warm_frames_;
    fed_warm_frames_ = 0;
    if (!HoldCall({call.first_frame, warm, call.end})) return false;
    if (!fed_.Drop(buffer_.data(), warm)) {
      LogLine("** the block before frame %s does not decode as planned **",
              FormatThousands(call.first_frame).Text());
      return ReplayInSession();
    }
  }
  call_errors_ = 0;
  call_frames_ = fed_.Unpack(buffer_.data(), call.frames, &call_errors_);
  if (call_frames_ != call.frames) {
    LogLine("** the blocks from frame %s on deliver %s frames of %s in a context of their "
            "own **",
            FormatThousands(call.first_frame).Text(), FormatThousands(call_frames_).Text(),
            FormatThousands(call.frames).Text());
    return ReplayInSession();
  }
  ++calls_done_;
  Delivered(call);
  return true;
}

// Leaves the fed context, which cannot go on as the whole file's decode
// does (a block in its bytes lies behind the frame it started at, say), for
// the session's own context: it makes the plan's calls from the file's
// start again, on a walk made afresh, drops the frames of those already
// handed on with their errors, and makes the next one. False when memory
// is short.
bool BlockDecoder::ReplayInSession() {
  LogLine("decoding through libwavpack alone, again from the file's start");
  fed_.Reset();
  fed_open_ = false;
  walk_ = std::make_unique<BlockWalk>(ReaderOf(file_), file_size_, setup_.channels);
  way_ = Way::kSession;
  const int32_t open_errors = WavpackGetNumErrors(setup_.wpc);
  try {
    for (uint64_t done = 0; done < calls_done_; ++done) {
      BlockWalk::Call call;
      if (!NextCall(&call)) break;
      walk_->calls().pop_front();
      if (!HoldCall(call)) return false;
      WavpackUnpackSamples(setup_.wpc, buffer_.data(), call.frames != 0 ? call.frames : 1);
    }
  } catch (const std::bad_alloc&) {
    LogLine("** out of memory reading the block formats **");
    return false;
  }
  // The errors of the open count with the first call that counts.
  session_errors_ = WavpackGetNumErrors(setup_.wpc) - (open_errors_added_ ? 0 : open_errors);
  return DecodeInSession();
}

// Appends the correction bytes `call` reads to the fed context, with their
// headers shown as the whole file counts them: a header once its bytes are
// there, the damage of its block once the block is whole there. False,
// logged, when memory is short; a read that fails ends the decoding.
bool BlockDecoder::FeedCorrection(const BlockWalk::Call& call) {
  if (call.correction_end > fed_correction_) {
    const size_t size = static_cast<size_t>(call.correction_end - fed_correction_);
    uint8_t* bytes = platform::AllocationFails() ? nullptr : fed_.Append(size, true);
    if (bytes == nullptr) {
      LogLine("** out of memory for the blocks from frame %s on **",
              FormatThousands(call.first_frame).Text());
      return false;
    }
    if (!ReadBytes(correction_file_, fed_correction_, bytes, size)) {
      LogLine("** can't read the correction file from frame %s on **",
              FormatThousands(call.first_frame).Text());
      ended_ = true;
      return true;
    }
    fed_correction_ = call.correction_end;
  }
  size_t held = 0;
  uint8_t* bytes = fed_.Held(true, &held);
  const uint64_t start = fed_correction_ - held;
  std::deque<BlockWalk::Header>& headers = walk_->correction_headers();
  try {
    headers_.clear();
    for (const BlockWalk::Header& header : headers) {
      if (header.offset + 32 > fed_correction_) break;
      if (header.offset >= start) {
        headers_.push_back({static_cast<uint32_t>(header.offset - start), header.sound,
                            header.offset < fed_indexed_});
        fed_indexed_ = std::max(fed_indexed_, header.offset + 1);
      }
    }
  } catch (const std::bad_alloc&) {
    LogLine("** out of memory for the blocks from frame %s on **",
            FormatThousands(call.first_frame).Text());
    return false;
  }
  ShowHeadersFrom(bytes, held, headers_, walk_->initial_index() + fed_position_);
  // A header is done with once its bytes are no longer held, or once its
  // index is shown, the walk has read past it and, where its block is
  // damaged, the block is whole here and made to fail.
  const uint64_t read = walk_->correction_position();
  auto done = [&](const BlockWalk::Header& header) {
    if (header.offset < start) return true;
    if (header.offset >= fed_indexed_ || header.offset >= read) return false;
    if (header.sound) return true;
    const uint64_t size = ReadLe32(bytes + (header.offset - start) + 4);
    return header.offset + size + 8 <= fed_correction_;
  };
  while (!headers.empty() && done(headers.front())) headers.pop_front();
  return true;
}

// The next call through the session's own context.
bool BlockDecoder::DecodeInSession() {
  BlockWalk::Call call{planned_, kLegacyCallFrames, 0};
  if (legacy_) {
    if (planned_ >= setup_.limit) {
      ended_ = true;
      return true;
    }
    call.frames = static_cast<uint32_t>(std::min<uint64_t>(call.frames, setup_.limit - planned_));
  } else if (NextCall(&call)) {
    walk_->calls().pop_front();
  } else {
    ended_ = true;
    return true;
  }
  if (!HoldCall(call)) return false;
  ++calls_done_;
  call_frames_ = WavpackUnpackSamples(setup_.wpc, buffer_.data(),
                                      call.frames != 0 ? call.frames : 1);
  const int32_t errors = WavpackGetNumErrors(setup_.wpc);
  call_errors_ = errors - session_errors_;
  session_errors_ = errors;
  if (legacy_) {
    if (call_frames_ < call.frames) ended_ = true;
    call.frames = call_frames_;
  }
  Delivered(call);
  return true;
}

// With the first call that counts: the damaged blocks where the file opens
// that the contexts shown their headers cannot count, which the session's
// own context counted when it opened.
int32_t BlockDecoder::UnshownOpenErrors() {
  if (open_errors_added_) return 0;
  open_errors_added_ = true;
  return way_ == Way::kSession ? 0 : walk_->unshown_open_errors();
}

// The errors the session's context counts when asked for a frame past the
// plan: the blocks after the last call, with their correction blocks.
int32_t BlockDecoder::SessionTrailingErrors() {
  if (!HoldCall({planned_, 0, 0})) return 0;
  WavpackUnpackSamples(setup_.wpc, buffer_.data(), 1);
  const int32_t errors = WavpackGetNumErrors(setup_.wpc);
  const int32_t counted = errors - session_errors_;
  session_errors_ = errors;
  return counted;
}

// Makes the call just decoded into buffer_ the run handed on; a call that
// delivers other than planned ends the decoding after it.
void BlockDecoder::Delivered(const BlockWalk::Call& call) {
  if (call_frames_ != call.frames) {
    LogLine("** the blocks from frame %s on deliver %s frames of %s **",
            FormatThousands(call.first_frame).Text(), FormatThousands(call_frames_).Text(),
            FormatThousands(call.frames).Text());
    ended_ = true;
  }
  planned_ = call.first_frame + call_frames_;
  run_ = Run();
  run_.frames = buffer_.data();
  run_.call_frames = &call_frames_;
  run_.call_errors = &call_errors_;
  run_.calls = 1;
  run_.call_left = call_frames_;
}

// Makes the next decoded frames the run handed on. False when memory is
// short; an empty run at the end.
bool BlockDecoder::Refill() {
  if (run_.from_chunk) {
    chunks_->Release();
    const Given& done = given_.front();
    walk_->calls().erase(walk_->calls().begin(),
                         walk_->calls().begin() + static_cast<std::ptrdiff_t>(done.calls));
    walk_->headers().erase(walk_->headers().begin(),
                           walk_->headers().begin() + static_cast<std::ptrdiff_t>(done.headers));
    calls_given_ -= done.calls;
    calls_done_ += done.calls;
    headers_given_ -= done.headers;
    given_.pop_front();
    if (correction_file_ != nullptr) {
      DropCorrectionHeaders(given_.empty() ? chunk_correction_ : given_.front().correction);
    }
  }
  run_ = Run();
  if (ended_) return true;
  if (way_ == Way::kChunks) {
    FeedChunks();
    if (chunks_->Pending() != 0) {
      const ChunkDecoder::Decoded& chunk = chunks_->Take();
      if (chunk.ok) {
        run_.frames = chunk.frames;
        run_.call_frames = chunk.call_frames->data();
        run_.call_errors = chunk.call_errors->data();
        run_.calls = chunk.call_frames->size();
        run_.call_left = run_.calls != 0 ? run_.call_frames[0] : 0;
        run_.from_chunk = true;
        return true;
      }
      LogLine("a chunk after frame %s did not decode as its blocks say",
              FormatThousands(given_.front().frame).Text());
      LeaveChunks(given_.front());
    } else if (all_given_) {
      ended_ = true;
      return true;
    } else {
      LeaveChunks({chunk_offset_, chunk_frame_, chunk_position_, 0, 0, chunk_warm_,
                   chunk_correction_});
    }
  }
  return way_ == Way::kFed ? DecodeFed() : DecodeInSession();
}

// Moves the hand-out to the run's next call.
void BlockDecoder::NextCallOfRun() {
  run_.counted = false;
  if (++run_.call < run_.calls) run_.call_left = run_.call_frames[run_.call];
}

int64_t BlockDecoder::Peek(uint32_t count, const int32_t** frames) {
  for (;;) {
    if (run_.call == run_.calls) {
      if (!Refill()) return -1;
      if (run_.calls != 0) continue;
      // The end: the blocks after the last call count once a frame more is
      // asked for.
      if (!trailing_counted_ && walk_->ended() && !legacy_) {
        // Where the plan ends before the announced length, the session's
        // context reads on as the walk does, and its correction file too.
        errors_ += way_ == Way::kSession && planned_ < setup_.limit ? SessionTrailingErrors()
                                                                     : walk_->trailing_errors();
        trailing_counted_ = true;
      }
      return 0;
    }
    if (run_.call_left != 0) break;
    // A call that delivers nothing counts once the host asks past it.
    errors_ += run_.call_errors[run_.call] + UnshownOpenErrors();
    NextCallOfRun();
  }
  *frames = run_.frames + run_.next * static_cast<size_t>(setup_.decoded_channels);
  uint64_t held = run_.call_left;
  for (size_t call = run_.call + 1; call < run_.calls && held < count; ++call) {
    held += run_.call_frames[call];
  }
  return static_cast<int64_t>(std::min<uint64_t>(count, held));
}

// A call's errors count once the host takes its first frame, as a decode
// of the whole file stopped at the announced length counts them for the
// blocks whose frames (a gap's silence before one included) the host took.
void BlockDecoder::Consume(uint32_t count) {
  run_.next += count;
  while (count > 0) {
    if (run_.call_left == 0) {  // a call that delivers nothing: taken past
      errors_ += run_.call_errors[run_.call] + UnshownOpenErrors();
      NextCallOfRun();
      continue;
    }
    const uint32_t n = std::min(count, run_.call_left);
    run_.call_left -= n;
    count -= n;
    if (!run_.counted && n > 0) {
      errors_ += run_.call_errors[run_.call] + UnshownOpenErrors();
      run_.counted = true;
    }
    if (run_.call_left == 0) NextCallOfRun();
  }
}
