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
        if (offset >= bytes.size()) return 0;
        const size_t n = std::min<size_t>(size, bytes.size() - offset);
        std::memcpy(data, bytes.data() + offset, n);
        return static_cast<uint32_t>(n);
      },
      bytes.size(), 2);
  walk.RecordHeaders();
  walk.RecordCuts(spacing);
  walk.WalkTo(UINT64_MAX);
  std::vector<Chunk> chunks;
  Chunk next{};
  auto close = [&](uint64_t end) {
    next.end = end;
    while (!walk.calls().empty() && walk.calls().front().end <= end) {
      next.plan.call_frames.push_back(walk.calls().front().frames);
      next.frames += walk.calls().front().frames;
      walk.calls().pop_front();
    }
    while (!walk.headers().empty() && walk.headers().front().offset < end) {
      const BlockWalk::Header& header = walk.headers().front();
      next.plan.headers.push_back({static_cast<uint32_t>(header.offset - next.offset), header.sound});
      walk.headers().pop_front();
    }
    chunks.push_back(next);
    next = Chunk{};
    next.offset = end;
  };
  for (BlockWalk::Cut cut; walk.TakeCut(&cut);) {
    close(cut.offset);
    next.plan.base = walk.initial_index() + cut.position;
  }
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
  decoder.NextPlan() = plan;
  uint8_t* to = decoder.NextBytes(bytes.size());
  if (to == nullptr) return false;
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
    while (given < chunks.size() || decoder->Pending() != 0) {
      while (given < chunks.size() && decoder->CanGive()) {
        ASSERT_TRUE(Give(*decoder, file.bytes, chunks[given]));
        ++given;
      }
      EXPECT_LE(decoder->Pending(), size_t{ChunkDecoder::kSlotsPerThread} * std::max(threads, 1));
      const ChunkDecoder::Decoded& chunk = decoder->Take();
      EXPECT_TRUE(chunk.ok);
      EXPECT_EQ(*chunk.call_frames, chunks[given - decoder->Pending()].plan.call_frames);
      for (const int32_t errors : *chunk.call_errors) EXPECT_EQ(errors, 0);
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
  auto with_last = [&first](int64_t change) {
    ChunkDecoder::Plan plan = first.plan;
    plan.call_frames.back() = static_cast<uint32_t>(plan.call_frames.back() + change);
    return plan;
  };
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
  std::vector<uint8_t> junk(first.end - first.offset, 'w');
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
    if (plan.call_frames.size() > first.plan.call_frames.size()) plan.call_frames.back() = 4410;
    ASSERT_TRUE(Give(*decoder, c.bytes, plan));
    const ChunkDecoder::Decoded& chunk = decoder->Take();
    EXPECT_EQ(chunk.ok, c.ok);
    EXPECT_EQ(chunk.count, c.count);
    if (chunk.count != 0) {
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
  const Chunk& second = chunks[1];
  ASSERT_GE(second.plan.headers.size(), 2u);
  std::vector<uint8_t> bytes = BytesOf(file.bytes, second);
  std::vector<ShownHeader> headers = second.plan.headers;
  headers[1].sound = false;
  ShowHeadersFrom(bytes.data(), bytes.size(), headers, second.plan.base);
  for (const ShownHeader& header : headers) {
    uint8_t* block = bytes.data() + header.at;
    EXPECT_EQ(block[12] & block[13] & block[14] & block[15], 0xFF) << "length unknown";
    EXPECT_EQ(WavpackVerifySingleBlock(block, 0) != 0, header.sound) << header.at;
  }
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
    EXPECT_EQ(std::memcmp(chunk.frames, file.samples.data() + size_t{chunks[0].frames} * 2,
                          size_t{chunk.count} * 8),
              0);
    decoder->Release();
  }
}

// Threads stop however many chunks are still handed in and not taken.
TEST(ChunkDecoder, StopsWithChunksStillHandedIn) {
  EXPECT_EQ(ChunkDecoder::Start(-1, kOpenFlags, 2), nullptr);
  const EncodedTone file = Encode(44100 * 3);
  ASSERT_FALSE(file.bytes.empty());
  const std::vector<Chunk> chunks = CutIntoChunks(file.bytes, 4410);
  ASSERT_GT(chunks.size(), 2u * ChunkDecoder::kSlotsPerThread);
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
