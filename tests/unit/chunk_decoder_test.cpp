/*
 * Encodes tones in memory, cuts the result at block boundaries and feeds the pieces to a threaded
 * decoder, comparing what comes back with the original samples. A BlockWalk finds the cuts,
 * CutIntoChunks turns them into byte ranges with frame counts, and Give copies one range into the
 * decoder's own buffer. The calls follow a fixed order: ask CanGive while filling, then Take a
 * chunk, read it, and Release it before the next Take. The tests cover ordering, chunks that
 * contradict their stated frame count, and shutdown with work outstanding.
 */
#include "import/chunk_decoder.h"

#include <gtest/gtest.h>
#include <wavpack/wavpack.h>

#include <cstring>
#include <vector>

#include "import/host_format.h"
#include "wavpack_tone.h"

namespace {

constexpr int kOpenFlags = OPEN_2CH_MAX | OPEN_NORMALIZE;

using testing_support::EncodedTone;

// `frames` frames in blocks of 4410.
EncodedTone Encode(uint32_t frames) { return testing_support::EncodeTone(frames, 4410); }

// Covers the bytes from offset up to but not including end, so one chunk's end is the next one's
// offset.
struct Chunk {
  uint64_t offset, end;
  uint32_t frames;
};

// The file's chunks as the decoding session cuts them, `spacing` frames or
// more each.
std::vector<Chunk> CutIntoChunks(const std::vector<uint8_t>& bytes, uint64_t spacing) {
  BlockWalk walk(
      [&bytes](uint64_t offset, void* data, uint32_t size) -> uint32_t {
        // Reading at or past the end reports 0 bytes; the check also keeps the subtraction below
        // from wrapping.
        if (offset >= bytes.size()) return 0;
        const size_t n = std::min<size_t>(size, bytes.size() - offset);
        std::memcpy(data, bytes.data() + offset, n);
        return static_cast<uint32_t>(n);
      },
      bytes.size(), 2);
  // Cuts are collected during the walk, so the spacing has to be set before WalkTo runs to the
  // end.
  walk.RecordCuts(spacing);
  walk.WalkTo(UINT64_MAX);
  std::vector<Chunk> chunks;
  Chunk next = {0, 0, 0};
  uint64_t frame = 0;
  for (BlockWalk::Cut cut; walk.TakeCut(&cut);) {
    // A cut closes the chunk begun at the previous one. Cuts at frames 4410 and 8820, for example,
    // give 4410 - 0 and 8820 - 4410, so 4410 frames each.
    chunks.push_back({next.offset, cut.offset, static_cast<uint32_t>(cut.frame - frame)});
    next.offset = cut.offset;
    frame = cut.frame;
  }
  // The bytes after the last cut form the final chunk; without a cut it is the whole file.
  chunks.push_back({next.offset, bytes.size(), static_cast<uint32_t>(walk.delivered() - frame)});
  return chunks;
}

std::vector<uint8_t> BytesOf(const std::vector<uint8_t>& file, const Chunk& chunk) {
  return std::vector<uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(chunk.offset),
                              file.begin() + static_cast<std::ptrdiff_t>(chunk.end));
}

// Hands `bytes` in as the next chunk.
bool Give(ChunkDecoder& decoder, const std::vector<uint8_t>& bytes, uint32_t frames,
          bool last) {
  uint8_t* to = decoder.NextBytes(bytes.size());
  if (to == nullptr) return false;
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!bytes.empty()) std::memcpy(to, bytes.data(), bytes.size());
  return decoder.Give(frames, last);
}

// Many more chunks than the threads hold at once come back in file order,
// together the samples encoded, on one, two and three threads.
TEST(ChunkDecoder, ChunksComeBackInFileOrderWithEverySample) {
  const EncodedTone file = Encode(44100 * 3 + 77);
  ASSERT_FALSE(file.bytes.empty());
  const std::vector<Chunk> chunks = CutIntoChunks(file.bytes, 4410);
  ASSERT_GE(chunks.size(), 10u);  // far more than three threads hold
  for (int threads : {1, 2, 3}) {
    SCOPED_TRACE(threads);
    auto decoder = ChunkDecoder::Start(threads, kOpenFlags, 2);
    ASSERT_NE(decoder, nullptr);
    std::vector<int32_t> decoded;
    size_t given = 0;
    // The first condition keeps going while input remains, the second drains what is still inside
    // once the last chunk has been given.
    while (given < chunks.size() || decoder->Pending() != 0) {
      while (given < chunks.size() && decoder->CanGive()) {
        ASSERT_TRUE(Give(*decoder, BytesOf(file.bytes, chunks[given]), chunks[given].frames,
                         given + 1 == chunks.size()));
        ++given;
      }
      EXPECT_LE(decoder->Pending(), size_t{ChunkDecoder::kSlotsPerThread} * threads);
      const ChunkDecoder::Decoded& chunk = decoder->Take();
      EXPECT_TRUE(chunk.ok);
      EXPECT_EQ(chunk.errors, 0);
      // The count is in frames of interleaved stereo, hence times 2. The samples are copied before
      // Release gives the chunk back.
      decoded.insert(decoded.end(), chunk.frames, chunk.frames + size_t{chunk.count} * 2);
      decoder->Release();
    }
    EXPECT_TRUE(decoded == file.samples);
  }
}

// A chunk that does not deliver exactly the frames its blocks were said to
// hold, or that libwavpack cannot open, comes back not ok; the file's last
// chunk is asked for no more than said.
TEST(ChunkDecoder, AChunkThatDisagreesWithItsBlocksComesBackNotOk) {
  const EncodedTone file = Encode(44100);
  ASSERT_FALSE(file.bytes.empty());
  const std::vector<Chunk> chunks = CutIntoChunks(file.bytes, 4410 * 3);
  ASSERT_GE(chunks.size(), 2u);
  const Chunk& first = chunks[0];
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t frames;
    bool last;
    bool ok;
    uint32_t count;
  };
  std::vector<uint8_t> junk(first.end - first.offset, 'w');
  // A chunk that is not the last is read past its stated count: told one frame fewer, it still
  // returns first.frames, and the surplus makes it not ok. Marked as last, it stops at the stated
  // count, so 100 fewer is fine while 100 more falls short.
  const Case cases[] = {
      {"as its blocks say", BytesOf(file.bytes, first), first.frames, false, true, first.frames},
      {"a frame fewer", BytesOf(file.bytes, first), first.frames - 1, false, false,
       first.frames},
      {"a frame more", BytesOf(file.bytes, first), first.frames + 1, false, false, first.frames},
      {"the last, asked for fewer", BytesOf(file.bytes, first), first.frames - 100, true, true,
       first.frames - 100},
      {"the last, asked for more", BytesOf(file.bytes, first), first.frames + 100, true, false,
       first.frames},
      {"no WavPack blocks", junk, first.frames, false, false, 0},
  };
  auto decoder = ChunkDecoder::Start(2, kOpenFlags, 2);
  ASSERT_NE(decoder, nullptr);
  // One decoder serves the whole table, so a chunk that fails must leave it able to decode the
  // next row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Give(*decoder, c.bytes, c.frames, c.last));
    const ChunkDecoder::Decoded& chunk = decoder->Take();
    EXPECT_EQ(chunk.ok, c.ok);
    EXPECT_EQ(chunk.count, c.count);
    if (chunk.count != 0) {
      // A stereo frame is two 32-bit samples, 8 bytes.
      EXPECT_EQ(std::memcmp(chunk.frames, file.samples.data(), size_t{chunk.count} * 8), 0);
    }
    decoder->Release();
  }
  // A chunk in another channel count than expected.
  auto mono = ChunkDecoder::Start(1, kOpenFlags, 1);
  ASSERT_NE(mono, nullptr);
  ASSERT_TRUE(Give(*mono, BytesOf(file.bytes, first), first.frames, false));
  EXPECT_FALSE(mono->Take().ok);
  mono->Release();
}

// Threads stop however many chunks are still handed in and not taken.
TEST(ChunkDecoder, StopsWithChunksStillHandedIn) {
  EXPECT_EQ(ChunkDecoder::Start(0, kOpenFlags, 2), nullptr);
  const EncodedTone file = Encode(44100 * 3);
  ASSERT_FALSE(file.bytes.empty());
  const std::vector<Chunk> chunks = CutIntoChunks(file.bytes, 4410);
  // With more chunks than slots, the filling loop below ends because CanGive refuses and not
  // because the input ran out.
  ASSERT_GT(chunks.size(), 2u * ChunkDecoder::kSlotsPerThread);
  for (size_t taken : {0, 1, 3}) {
    auto decoder = ChunkDecoder::Start(2, kOpenFlags, 2);
    ASSERT_NE(decoder, nullptr);
    for (size_t i = 0; i < chunks.size() && decoder->CanGive(); ++i) {
      ASSERT_TRUE(Give(*decoder, BytesOf(file.bytes, chunks[i]), chunks[i].frames, false));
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
