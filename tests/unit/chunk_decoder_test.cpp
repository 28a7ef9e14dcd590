/*
 * Checks that a WavPack file cut at block boundaries and decoded piece by piece gives the same
 * samples as the whole. Tones are encoded in memory, BlockWalk lists their calls, headers and cut
 * points, and these become one plan per chunk. A chunk is handed in by filling NextPlan(), then
 * NextBytes(), then calling Give(); results come back through Take(), and Release() frees the
 * slot. The reference is the encoded tone or, for hybrid files, libwavpack's own decode with the
 * correction file.
 */
#include "import/chunk_decoder.h"

#include <gtest/gtest.h>
#include <wavpack/wavpack.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "import/host_format.h"
#include "wavpack_tone.h"

namespace {

// Shared by the chunk decoder and the whole-file decode, so both deliver samples in the same form.
constexpr int kOpenFlags = OPEN_2CH_MAX | OPEN_NORMALIZE;

using testing_support::EncodedTone;

// `frames` frames in blocks of 4410.
EncodedTone Encode(uint32_t frames) { return testing_support::EncodeTone(frames, 4410); }

// Covers the file's bytes from `offset` up to but not including `end`; `frames` is the sum of the
// plan's calls.
struct Chunk {
  uint64_t offset, end;
  ChunkDecoder::Plan plan;
  uint32_t frames;
};

// The file's chunks as the decoding session cuts them, `spacing` frames or
// more each, with their plans.
std::vector<Chunk> CutIntoChunks(const std::vector<uint8_t>& bytes, uint64_t spacing) {
  BlockWalk walk(
      [&bytes](uint64_t offset, void* data, uint32_t size) -> uint32_t {
        // A read at or past the end gives 0 bytes, and one that crosses it comes back short. The
        // early return also keeps the subtraction below from wrapping.
        if (offset >= bytes.size()) return 0;
        const size_t n = std::min<size_t>(size, bytes.size() - offset);
        std::memcpy(data, bytes.data() + offset, n);
        return static_cast<uint32_t>(n);
      },
      bytes.size(), 2);
  // Recording is switched on before the walk, because the lists are filled as blocks go by.
  walk.RecordHeaders();
  walk.RecordCuts(spacing);
  walk.WalkTo(UINT64_MAX);
  std::vector<Chunk> chunks;
  Chunk next{};
  // Ends the open chunk at `end` and starts the next there, so chunks touch without gaps. Calls
  // and headers are taken from the front of their lists while they belong to this chunk, which
  // relies on both being in file order.
  auto close = [&](uint64_t end) {
    next.end = end;
    while (!walk.calls().empty() && walk.calls().front().end <= end) {
      next.plan.call_frames.push_back(walk.calls().front().frames);
      next.frames += walk.calls().front().frames;
      walk.calls().pop_front();
    }
    while (!walk.headers().empty() && walk.headers().front().offset < end) {
      const BlockWalk::Header& header = walk.headers().front();
      // Plans give header positions from the chunk's start: a block at file offset 50000 in a
      // chunk that begins at 48000 is noted as 2000.
      next.plan.headers.push_back({static_cast<uint32_t>(header.offset - next.offset), header.sound});
      walk.headers().pop_front();
    }
    chunks.push_back(next);
    next = Chunk{};
    next.offset = end;
  };
  for (BlockWalk::Cut cut; walk.TakeCut(&cut);) {
    close(cut.offset);
    // Set after close(), which resets `next`; the other way round the new chunk would lose its
    // base.
    next.plan.base = walk.initial_index() + cut.position;
  }
  // The last chunk has no cut after it and runs to the end of the file. A file without cuts
  // becomes a single chunk.
  close(bytes.size());
  return chunks;
}

std::vector<uint8_t> BytesOf(const std::vector<uint8_t>& file, const Chunk& chunk) {
  return std::vector<uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(chunk.offset),
                              file.begin() + static_cast<std::ptrdiff_t>(chunk.end));
}

// Hands `bytes` in as the next chunk, with the plan `plan`.
bool Give(ChunkDecoder& decoder, const std::vector<uint8_t>& bytes,
          const ChunkDecoder::Plan& plan) {
  // The plan and the bytes go into storage the decoder owns, and Give() then hands both over. A
  // slot must be free, which callers learn from CanGive() or by releasing the previous chunk
  // first.
  decoder.NextPlan() = plan;
  uint8_t* to = decoder.NextBytes(bytes.size());
  if (to == nullptr) return false;
  // An empty vector's data() may be null, which memcpy does not allow even for a length of 0.
  if (!bytes.empty()) std::memcpy(to, bytes.data(), bytes.size());
  return decoder.Give();
}

bool Give(ChunkDecoder& decoder, const std::vector<uint8_t>& file, const Chunk& chunk) {
  return Give(decoder, BytesOf(file, chunk), chunk.plan);
}

// Many more chunks than the threads hold at once come back in file order,
// together the samples encoded, a call per block, on the calling thread and
// on one, two and three threads.
TEST(ChunkDecoder, ChunksComeBackInFileOrderWithEverySample) {
  // 30 blocks of 4410 frames and 77 frames more, so the file does not end on a full block.
  const EncodedTone file = Encode(44100 * 3 + 77);
  ASSERT_FALSE(file.bytes.empty());
  const std::vector<Chunk> chunks = CutIntoChunks(file.bytes, 4410);
  ASSERT_GE(chunks.size(), 10u);  // far more than three threads hold
  for (int threads : {0, 1, 2, 3}) {
    SCOPED_TRACE(threads);
    auto decoder = ChunkDecoder::Start(threads, kOpenFlags, 2);
    ASSERT_NE(decoder, nullptr);
    std::vector<int32_t> decoded;
    size_t given = 0;
    // Hands in as many chunks as fit, then takes one, until none are left on either side. Filling
    // up first keeps several chunks in work at once, so that results finished out of order would
    // show.
    while (given < chunks.size() || decoder->Pending() != 0) {
      while (given < chunks.size() && decoder->CanGive()) {
        ASSERT_TRUE(Give(*decoder, file.bytes, chunks[given]));
        ++given;
      }
      // With no threads the calling thread has the slots of one.
      EXPECT_LE(decoder->Pending(), size_t{ChunkDecoder::kSlotsPerThread} * std::max(threads, 1));
      const ChunkDecoder::Decoded& chunk = decoder->Take();
      EXPECT_TRUE(chunk.ok);
      // A chunk still counts as pending until Release(), so this index is that of the chunk just
      // taken. With 6 given and 6 pending it is chunk 0; after one release and one more given, 7 -
      // 6 makes it chunk 1.
      EXPECT_EQ(*chunk.call_frames, chunks[given - decoder->Pending()].plan.call_frames);
      for (const int32_t errors : *chunk.call_errors) EXPECT_EQ(errors, 0);
      // Each frame is two samples. They are copied out before Release(), after which the slot may
      // be used for another chunk.
      decoded.insert(decoded.end(), chunk.frames, chunk.frames + size_t{chunk.count} * 2);
      decoder->Release();
    }
    EXPECT_TRUE(decoded == file.samples);
  }
}

// A chunk whose calls do not deliver exactly the frames planned, or that
// libwavpack cannot open, comes back not ok; a last call asked for fewer
// frames than its block holds delivers just those.
TEST(ChunkDecoder, AChunkThatDisagreesWithItsPlanComesBackNotOk) {
  const EncodedTone file = Encode(44100);
  ASSERT_FALSE(file.bytes.empty());
  const std::vector<Chunk> chunks = CutIntoChunks(file.bytes, 4410 * 3);
  ASSERT_GE(chunks.size(), 2u);
  const Chunk& first = chunks[0];
  ASSERT_GE(first.plan.call_frames.size(), 2u);
  // Changes the frames asked of the last call only; the signed 64-bit argument lets the change be
  // negative.
  auto with_last = [&first](int64_t change) {
    ChunkDecoder::Plan plan = first.plan;
    plan.call_frames.back() = static_cast<uint32_t>(plan.call_frames.back() + change);
    return plan;
  };
  // A larger number of calls appends one of 0 frames, which the loop below sets to 4410.
  auto with_calls = [&first](size_t calls) {
    ChunkDecoder::Plan plan = first.plan;
    plan.call_frames.resize(calls);
    return plan;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    ChunkDecoder::Plan plan;
    bool ok;
    uint32_t count;
  };
  // As long as the real chunk but without a block header anywhere, so opening it must fail.
  std::vector<uint8_t> junk(first.end - first.offset, 'w');
  // `count` is what was really delivered, also when the chunk is not ok. Asking one frame too
  // many, or for one call too many, still yields the chunk's full `first.frames`; only the verdict
  // changes.
  const Case cases[] = {
      {"as planned", BytesOf(file.bytes, first), first.plan, true, first.frames},
      {"the last call asks 100 fewer", BytesOf(file.bytes, first), with_last(-100), true,
       first.frames - 100},
      {"the last call asks one more", BytesOf(file.bytes, first), with_last(1), false,
       first.frames},
      {"a call more than the bytes hold", BytesOf(file.bytes, first),
       with_calls(first.plan.call_frames.size() + 1), false, first.frames},
      {"no WavPack blocks", junk, first.plan, false, 0},
  };
  auto decoder = ChunkDecoder::Start(2, kOpenFlags, 2);
  ASSERT_NE(decoder, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkDecoder::Plan plan = c.plan;
    // A call for 0 frames could be met by delivering nothing, so the extra call has to ask for
    // real ones.
    if (plan.call_frames.size() > first.plan.call_frames.size()) plan.call_frames.back() = 4410;
    ASSERT_TRUE(Give(*decoder, c.bytes, plan));
    const ChunkDecoder::Decoded& chunk = decoder->Take();
    EXPECT_EQ(chunk.ok, c.ok);
    EXPECT_EQ(chunk.count, c.count);
    if (chunk.count != 0) {
      // Eight bytes a frame: two 32-bit samples. The first chunk begins with the file's first
      // frame, so it is compared with the start of the tone.
      EXPECT_EQ(std::memcmp(chunk.frames, file.samples.data(), size_t{chunk.count} * 8), 0);
    }
    decoder->Release();
  }
  // A chunk in another channel count than expected.
  auto mono = ChunkDecoder::Start(1, kOpenFlags, 1);
  ASSERT_NE(mono, nullptr);
  ASSERT_TRUE(Give(*mono, file.bytes, first));
  EXPECT_FALSE(mono->Take().ok);
  mono->Release();
}

// Headers shown from another origin count from it, state no length, and a
// block that did not verify fails libwavpack's check of its structure; a
// chunk of a file whose indexes start anywhere decodes as the whole file's
// frames from there.
TEST(ChunkDecoder, HeadersShownCountFromTheChunksFirstFrame) {
  const EncodedTone file = Encode(44100 * 2);
  ASSERT_FALSE(file.bytes.empty());
  const std::vector<Chunk> chunks = CutIntoChunks(file.bytes, 4410 * 3);
  ASSERT_GE(chunks.size(), 3u);
  // The second chunk is used because its frames do not start at the file's beginning, so its
  // headers really have to be changed.
  const Chunk& second = chunks[1];
  ASSERT_GE(second.plan.headers.size(), 2u);
  std::vector<uint8_t> bytes = BytesOf(file.bytes, second);
  std::vector<ShownHeader> headers = second.plan.headers;
  // Marks an intact block as one that did not verify, so its failure in the loop below can only
  // come from ShowHeadersFrom.
  headers[1].sound = false;
  ShowHeadersFrom(bytes.data(), bytes.size(), headers, second.plan.base);
  for (const ShownHeader& header : headers) {
    uint8_t* block = bytes.data() + header.at;
    // Bytes 12 to 15 of a WavPack header hold the file's total length, and all ones means unknown.
    // ANDed together they give 0xFF only if each of them is 0xFF.
    EXPECT_EQ(block[12] & block[13] & block[14] & block[15], 0xFF) << "length unknown";
    // The 0 asks for the structure check without the checksum.
    EXPECT_EQ(WavpackVerifySingleBlock(block, 0) != 0, header.sound) << header.at;
  }
  // The block index has 40 bits: the low 32 in bytes 16 to 19 and the top 8 in byte 10. ORed
  // together they are 0 only if each byte is.
  EXPECT_EQ(bytes[16] | bytes[17] | bytes[18] | bytes[19] | bytes[10], 0)
      << "the chunk's first block counts from 0";
  // Indexes moved anywhere, 40-bit wrap included, are shown as before.
  for (int64_t shift : {int64_t{0}, int64_t{44100}, int64_t{1} << 39}) {
    SCOPED_TRACE(shift);
    std::vector<uint8_t> moved = BytesOf(file.bytes, second);
    std::vector<ShownHeader> all_sound = second.plan.headers;
    ShowHeadersFrom(moved.data(), moved.size(), all_sound, -shift);  // indexes + shift
    ChunkDecoder::Plan plan = second.plan;
    plan.base = shift;  // the moved chunk's first index
    auto decoder = ChunkDecoder::Start(0, kOpenFlags, 2);
    ASSERT_NE(decoder, nullptr);
    ASSERT_TRUE(Give(*decoder, moved, plan));
    const ChunkDecoder::Decoded& chunk = decoder->Take();
    ASSERT_TRUE(chunk.ok);
    // The second chunk's samples follow those of the first, at two per frame.
    EXPECT_EQ(std::memcmp(chunk.frames, file.samples.data() + size_t{chunks[0].frames} * 2,
                          size_t{chunk.count} * 8),
              0);
    decoder->Release();
  }
}

// libwavpack's own decode of a file and its correction file held in
// memory, `call` frames a call: the frames and the errors it counts.
struct WholeDecode {
  std::vector<int32_t> frames;
  // Stays -1 when the file cannot be opened, which no real error count equals.
  int32_t errors = -1;
};
// Gives libwavpack a set of stream callbacks over the two vectors and unpacks until a call comes
// back short. If opening fails, the result has no frames, and the caller's size check catches it.
WholeDecode DecodeWhole(const std::vector<uint8_t>& file, const std::vector<uint8_t>& correction,
                        uint32_t call) {
  // A read position in one vector, with room for the single byte libwavpack may push back; -1
  // means there is none.
  struct Memory {
    const std::vector<uint8_t>* bytes;
    int64_t pos = 0;
    int pushed = -1;
  };
  // The callbacks hold no state of their own and reach it through `id`, so one static table serves
  // both the main and the correction file.
  static WavpackStreamReader64 reader = {
      [](void* id, void* data, int32_t count) -> int32_t {
        auto* m = static_cast<Memory*>(id);
        auto* out = static_cast<uint8_t*>(data);
        int32_t done = 0;
        // A byte pushed back is delivered before the rest and counts towards the total returned.
        if (count > 0 && m->pushed >= 0) {
          *out++ = static_cast<uint8_t>(m->pushed);
          m->pushed = -1;
          done = 1;
        }
        const int64_t left = static_cast<int64_t>(m->bytes->size()) - m->pos;
        // After a seek past the end `left` is negative, and so is `n`; the checks below then copy
        // nothing and leave the position alone.
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(count - done, left));
        if (n > 0) std::memcpy(out, m->bytes->data() + m->pos, static_cast<size_t>(n));
        m->pos += std::max(n, 0);
        return done + std::max(n, 0);
      },
      [](void*, void*, int32_t) -> int32_t { return 0; },
      [](void* id) -> int64_t {
        auto* m = static_cast<Memory*>(id);
        // A byte pushed back has yet to be read again, so the position is one lower: with `pos` at
        // 33 and a byte waiting, the answer is 32.
        return m->pos - (m->pushed >= 0 ? 1 : 0);
      },
      [](void* id, int64_t pos) -> int {
        auto* m = static_cast<Memory*>(id);
        m->pos = pos;
        // Moving elsewhere drops the waiting byte, which belonged to the old position.
        m->pushed = -1;
        return 0;
      },
      [](void* id, int64_t delta, int mode) -> int {
        auto* m = static_cast<Memory*>(id);
        // The pushed byte has to be allowed for here too, or a relative seek would land one byte
        // too far.
        const int64_t here = m->pos - (m->pushed >= 0 ? 1 : 0);
        m->pos = (mode == SEEK_SET ? 0
                  : mode == SEEK_CUR ? here
                                     : static_cast<int64_t>(m->bytes->size())) + delta;
        m->pushed = -1;
        return 0;
      },
      [](void* id, int c) -> int {
        static_cast<Memory*>(id)->pushed = c & 0xFF;
        return c;
      },
      [](void* id) -> int64_t { return static_cast<int64_t>(static_cast<Memory*>(id)->bytes->size()); },
      [](void*) -> int { return 1; },
      nullptr,
      nullptr};
  Memory main{&file}, wvc{&correction};
  char error[80] = {};
  WholeDecode whole;
  WavpackContext* wpc = WavpackOpenFileInputEx64(&reader, &main, &wvc, error, kOpenFlags, 0);
  if (wpc == nullptr) return whole;
  std::vector<int32_t> buffer(size_t{call} * 2);
  for (;;) {
    const uint32_t n = WavpackUnpackSamples(wpc, buffer.data(), call);
    whole.frames.insert(whole.frames.end(), buffer.begin(), buffer.begin() + size_t{n} * 2);
    // Fewer frames than asked for means the end of the file. The check follows the insert, so a
    // short last call is still kept.
    if (n < call) break;
  }
  // Read before closing, which frees the context.
  whole.errors = WavpackGetNumErrors(wpc);
  WavpackCloseFile(wpc);
  return whole;
}

// A hybrid file decoded in chunks, each with the correction bytes its
// blocks pair with, gives libwavpack's whole decode with its correction
// file and counts its errors, whether the correction file is whole (the
// encoded samples), has a block damaged or missing, or junk before one.
TEST(ChunkDecoder, HybridChunksDecodeAsTheWholeFileWithItsCorrectionFile) {
  std::vector<uint8_t> correction;
  const EncodedTone file = testing_support::EncodeTone(44100 * 2, 4410, &correction);
  ASSERT_FALSE(file.bytes.empty());
  std::vector<size_t> blocks;  // where the correction file's blocks start
  // Steps from header to header. The size at byte 4 is little-endian and leaves out the header's
  // first 8 bytes, hence the + 8: bytes F8 0F 00 mean 4088, and the next block starts 4096 further
  // on.
  for (size_t at = 0; at + 32 <= correction.size();
       at += size_t{correction[at + 4]} + (size_t{correction[at + 5]} << 8) +
             (size_t{correction[at + 6]} << 16) + 8) {
    blocks.push_back(at);
  }
  ASSERT_GE(blocks.size(), 10u);
  // A block in the middle is chosen, so that intact blocks lie on both sides and decoding has to
  // find its way back after the fault.
  const size_t fifth = blocks[4], sixth = blocks[5];
  struct Case {
    const char* name;
    std::vector<uint8_t> correction;
    bool counts;  // libwavpack counts an error
  };
  std::vector<Case> cases = {{"whole", correction, false},
                             {"a block damaged", correction, true},
                             {"a block missing", correction, true},
                             {"junk before a block", correction, false}};
  // Flips bits halfway into the fifth block; its size field is untouched, so the blocks after it
  // are still found where they were.
  cases[1].correction[(fifth + sixth) / 2] ^= 0x5A;
  cases[2].correction.erase(cases[2].correction.begin() + static_cast<std::ptrdiff_t>(fifth),
                            cases[2].correction.begin() + static_cast<std::ptrdiff_t>(sixth));
  cases[3].correction.insert(cases[3].correction.begin() + static_cast<std::ptrdiff_t>(fifth), 100,
                             'w');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WholeDecode whole = DecodeWhole(file.bytes, c.correction, 4410);
    // Faults in the correction file affect the samples' accuracy and not their number.
    ASSERT_EQ(whole.frames.size(), file.samples.size());
    EXPECT_EQ(whole.errors != 0, c.counts);
    // The readers keep a reference to the vector, which has to outlive the walk; the main file and
    // the case's correction bytes both do.
    auto read = [](const std::vector<uint8_t>& bytes) {
      return [&bytes](uint64_t offset, void* data, uint32_t size) -> uint32_t {
        if (offset >= bytes.size()) return 0;
        const size_t n = std::min<size_t>(size, bytes.size() - offset);
        std::memcpy(data, bytes.data() + offset, n);
        return static_cast<uint32_t>(n);
      };
    };
    BlockWalk walk(read(file.bytes), file.bytes.size(), 2);
    // Named before the walk starts, since each call is paired with its correction blocks along the
    // way.
    walk.FollowCorrection(read(c.correction), c.correction.size());
    walk.RecordHeaders();
    walk.RecordCuts(4410 * 2);
    walk.WalkTo(UINT64_MAX);
    auto decoder = ChunkDecoder::Start(0, kOpenFlags, 2, 0, true);
    ASSERT_NE(decoder, nullptr);
    std::vector<int32_t> decoded;
    // Starts from the errors the walk reports outside the chunks; those of the single calls are
    // added as chunks come back.
    int32_t errors = walk.trailing_errors();
    size_t chunks = 0;
    // Where the current chunk starts in the main file and in the correction file. The two advance
    // separately.
    uint64_t offset = 0, from = 0;
    int64_t base = walk.initial_index();
    // Takes one chunk through the whole cycle, up to `end` in the main file, and moves on to
    // `next_from` in the correction file. The plan is filled in place, so NextPlan() has to hand
    // out empty lists.
    auto give = [&](uint64_t end, uint64_t next_from) {
      ChunkDecoder::Plan& plan = decoder->NextPlan();
      // Starts at `from`, so a chunk whose calls pair with no correction blocks is given an empty
      // range.
      uint64_t correction_end = from;
      while (!walk.calls().empty() && walk.calls().front().end <= end) {
        plan.call_frames.push_back(walk.calls().front().frames);
        correction_end = std::max(correction_end, walk.calls().front().correction_end);
        walk.calls().pop_front();
      }
      while (!walk.headers().empty() && walk.headers().front().offset < end) {
        plan.headers.push_back({static_cast<uint32_t>(walk.headers().front().offset - offset),
                                walk.headers().front().sound});
        walk.headers().pop_front();
      }
      // This list is filtered by range and not emptied from the front: the next range starts where
      // the cut says, which need not be where this one ended.
      for (const BlockWalk::Header& header : walk.correction_headers()) {
        if (header.offset >= from && header.offset < correction_end) {
          plan.correction_headers.push_back(
              {static_cast<uint32_t>(header.offset - from), header.sound});
        }
      }
      plan.base = base;
      uint8_t* bytes = decoder->NextBytes(end - offset);
      ASSERT_NE(bytes, nullptr);
      std::memcpy(bytes, file.bytes.data() + offset, end - offset);
      uint8_t* corr = decoder->NextCorrectionBytes(correction_end - from);
      ASSERT_NE(corr, nullptr);
      std::memcpy(corr, c.correction.data() + from, correction_end - from);
      ASSERT_TRUE(decoder->Give());
      const ChunkDecoder::Decoded& chunk = decoder->Take();
      EXPECT_TRUE(chunk.ok);
      decoded.insert(decoded.end(), chunk.frames, chunk.frames + size_t{chunk.count} * 2);
      for (const int32_t e : *chunk.call_errors) errors += e;
      decoder->Release();
      ++chunks;
      offset = end;
      from = next_from;
    };
    for (BlockWalk::Cut cut; walk.TakeCut(&cut);) {
      // The chunk just ended still needs the old base, so the new one is set after it has been
      // handed in.
      give(cut.offset, cut.correction);
      base = walk.initial_index() + cut.position;
    }
    // No chunk follows the last one, so its second argument is not used.
    give(file.bytes.size(), 0);
    EXPECT_GE(chunks, 4u);
    EXPECT_TRUE(decoded == whole.frames);
    EXPECT_EQ(errors, whole.errors);
    // Only the undamaged correction file restores the original samples; the other cases are held
    // to libwavpack's result alone.
    if (c.correction == correction) {
      EXPECT_TRUE(decoded == file.samples) << "lossless";
    }
  }
}

// Threads stop however many chunks are still handed in and not taken.
TEST(ChunkDecoder, StopsWithChunksStillHandedIn) {
  // A negative number of threads is refused, whereas 0 is valid and decodes on the calling thread.
  EXPECT_EQ(ChunkDecoder::Start(-1, kOpenFlags, 2), nullptr);
  const EncodedTone file = Encode(44100 * 3);
  ASSERT_FALSE(file.bytes.empty());
  const std::vector<Chunk> chunks = CutIntoChunks(file.bytes, 4410);
  // There must be more chunks than slots, so the loop below stops because the decoder is full and
  // not because the chunks run out.
  ASSERT_GT(chunks.size(), 2u * ChunkDecoder::kSlotsPerThread);
  // At the end of each round the decoder is destroyed with chunks still pending: a full set, one
  // fewer, then three fewer. The test passes only if its destructor returns.
  for (size_t taken : {0, 1, 3}) {
    auto decoder = ChunkDecoder::Start(2, kOpenFlags, 2);
    ASSERT_NE(decoder, nullptr);
    for (size_t i = 0; i < chunks.size() && decoder->CanGive(); ++i) {
      ASSERT_TRUE(Give(*decoder, file.bytes, chunks[i]));
    }
    EXPECT_EQ(decoder->Pending(), 2u * ChunkDecoder::kSlotsPerThread);
    for (size_t i = 0; i < taken; ++i) {
      EXPECT_TRUE(decoder->Take().ok);
      decoder->Release();
    }
    EXPECT_EQ(decoder->Pending(), 2u * ChunkDecoder::kSlotsPerThread - taken);
  }
}

}  // namespace
