#include "import/host_format.h"

#include <gtest/gtest.h>
#include <wavpack/wavpack.h>

#include <cstring>
#include <vector>

namespace {

TEST(HostFormat, BitsBytesAndFloatTogetherDecideTheFormat) {
  struct Case {
    int bits, bytes;
    bool is_float;
    HostFormat expected;
  };
  const Case cases[] = {
      {8, 1, false, HostFormat::kInt8},
      {16, 2, false, HostFormat::kInt16},
      {24, 3, false, HostFormat::kInt24},
      {32, 4, false, HostFormat::kInt32AsFloat},
      {32, 4, true, HostFormat::kFloat32},
      // Fewer bits than the stored bytes hold.
      {16, 3, false, HostFormat::kNone},
      {24, 4, false, HostFormat::kNone},
      {12, 2, false, HostFormat::kNone},
      {20, 3, false, HostFormat::kNone},
      {8, 2, false, HostFormat::kNone},
      // Float in fewer than four bytes, or with bits shifted away.
      {8, 1, true, HostFormat::kNone},
      {16, 2, true, HostFormat::kNone},
      {24, 3, true, HostFormat::kNone},
      {24, 4, true, HostFormat::kNone},
      {0, 0, false, HostFormat::kNone},
      {40, 5, false, HostFormat::kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecideHostFormat(c.bits, c.bytes, c.is_float), c.expected)
        << c.bits << " bits in " << c.bytes << " bytes" << (c.is_float ? ", float" : "");
  }
}

TEST(HostFormat, AnnouncedBitsAndBytesAgree) {
  struct Case {
    HostFormat format;
    int32_t bits;
    int bytes;
  };
  const Case cases[] = {{HostFormat::kInt8, 8, 1},         {HostFormat::kInt16, 16, 2},
                        {HostFormat::kInt24, 24, 3},       {HostFormat::kFloat32, -32, 4},
                        {HostFormat::kInt32AsFloat, -32, 4}, {HostFormat::kNone, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(HostBitsPerSample(c.format), c.bits) << static_cast<int>(c.format);
    EXPECT_EQ(HostSampleBytes(c.format), c.bytes) << static_cast<int>(c.format);
  }
}

TEST(HostFormat, BlockConversions) {
  auto block = [](int bytes, bool is_float, bool other = false) {
    BlockFormat f;
    f.bytes = bytes;
    f.is_float = is_float;
    f.other = other;
    return f;
  };
  struct Case {
    BlockFormat block;
    HostFormat announced;
    BlockConversion expected;
  };
  const Case cases[] = {
      {block(2, false), HostFormat::kInt16, BlockConversion::kAsAnnounced},
      {block(3, false), HostFormat::kInt24, BlockConversion::kAsAnnounced},
      {block(4, false), HostFormat::kInt32AsFloat, BlockConversion::kAsAnnounced},
      {block(1, false), HostFormat::kInt16, BlockConversion::kWiden},
      {block(2, false), HostFormat::kInt24, BlockConversion::kWiden},
      {block(3, false), HostFormat::kInt32AsFloat, BlockConversion::kWiden},
      {block(4, false), HostFormat::kInt24, BlockConversion::kNarrow},
      {block(4, false), HostFormat::kInt8, BlockConversion::kNarrow},
      {block(4, true), HostFormat::kFloat32, BlockConversion::kAsAnnounced},
      {block(4, true), HostFormat::kInt24, BlockConversion::kRefused},
      {block(4, true), HostFormat::kInt32AsFloat, BlockConversion::kRefused},
      {block(2, true), HostFormat::kFloat32, BlockConversion::kRefused},
      {block(3, false), HostFormat::kFloat32, BlockConversion::kRefused},
      {block(4, false), HostFormat::kFloat32, BlockConversion::kRefused},
      {block(1, false, true), HostFormat::kInt8, BlockConversion::kRefused},
      {block(2, false), HostFormat::kNone, BlockConversion::kRefused},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConversionOf(c.block, c.announced), c.expected)
        << c.block.bytes << " bytes" << (c.block.is_float ? " float" : "")
        << (c.block.other ? " other" : "") << " into " << static_cast<int>(c.announced);
  }
}

TEST(HostFormat, ShiftsWidenWhatFitsAndNarrowOnlyWhenExact) {
  std::vector<int32_t> wide = {-128, -1, 0, 127};
  ASSERT_TRUE(ShiftDecodedSamples(wide.data(), wide.size(), 1, 3));
  EXPECT_EQ(wide, (std::vector<int32_t>{-128 * 65536, -65536, 0, 127 * 65536}));

  std::vector<int32_t> exact = {-8388608 * 256, -256, 0, 8388607 * 256};
  ASSERT_TRUE(ShiftDecodedSamples(exact.data(), exact.size(), 4, 3));
  EXPECT_EQ(exact, (std::vector<int32_t>{-8388608, -1, 0, 8388607}));

  std::vector<int32_t> same = {5, -5};
  ASSERT_TRUE(ShiftDecodedSamples(same.data(), same.size(), 2, 2));
  EXPECT_EQ(same, (std::vector<int32_t>{5, -5}));

  std::vector<int32_t> inexact = {256, 257};
  EXPECT_FALSE(ShiftDecodedSamples(inexact.data(), inexact.size(), 4, 3));

  // A value outside its own container has no place in a wider one.
  for (int32_t outside : {128, -129, 1 << 20}) {
    EXPECT_FALSE(ShiftDecodedSamples(&outside, 1, 1, 3)) << outside;
  }
  for (int32_t outside : {32768, -32769}) {
    EXPECT_FALSE(ShiftDecodedSamples(&outside, 1, 2, 3)) << outside;
  }
}

// A file image of WavPack block headers (bodies of zeros) for the walker.
struct Image {
  std::vector<uint8_t> bytes;

  // Appends a block of `body` bytes after its 32-byte header.
  void Block(uint64_t index, uint32_t samples, uint32_t flags, uint32_t body = 16,
             uint32_t total = 100000) {
    uint8_t h[32] = {'w', 'v', 'p', 'k'};
    Put(h + 4, body + 24);
    h[8] = 0x10;
    h[9] = 4;
    h[10] = static_cast<uint8_t>(index >> 32);
    Put(h + 12, total);
    Put(h + 16, static_cast<uint32_t>(index));
    Put(h + 20, samples);
    Put(h + 24, flags);
    bytes.insert(bytes.end(), h, h + 32);
    bytes.insert(bytes.end(), body, 0);
  }
  void Junk(size_t n) { bytes.insert(bytes.end(), n, 'w'); }

  std::vector<FormatRun> Runs(size_t max_runs = 4096) const {
    const ReadAt read = [this](uint64_t offset, void* data, uint32_t size) -> uint32_t {
      if (offset >= bytes.size()) return 0;
      const size_t n = std::min<size_t>(size, bytes.size() - offset);
      std::memcpy(data, bytes.data() + offset, n);
      return static_cast<uint32_t>(n);
    };
    return ReadFormatRuns(read, bytes.size(), max_runs);
  }

  static void Put(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
};

constexpr uint32_t kFirst = INITIAL_BLOCK | FINAL_BLOCK;

TEST(BlockFormats, OneRunForAUniformFile) {
  Image file;
  for (int i = 0; i < 5; ++i) file.Block(i * 1000, 1000, kFirst | 1);
  const std::vector<FormatRun> runs = file.Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].first_frame, 0u);
  EXPECT_EQ(runs[0].format.bytes, 2);
  EXPECT_FALSE(runs[0].format.is_float);
}

TEST(BlockFormats, ARunStartsWhereABlockChangesFormat) {
  Image file;
  file.Junk(5000);  // a self-extractor's stub, say
  file.Block(0, 1000, kFirst | 2);
  file.Block(1000, 1000, kFirst | 2 | (8u << SHIFT_LSB));  // same container
  file.Block(2000, 1000, kFirst | 3);
  file.Block(2000, 1000, FINAL_BLOCK | FLOAT_DATA | 3);  // not the first stream
  file.Junk(100);
  file.Block(3000, 1000, kFirst | 3 | FLOAT_DATA);
  file.Block(4000, 0, kFirst | 1);  // no audio
  const std::vector<FormatRun> runs = file.Runs();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].first_frame, 0u);
  EXPECT_EQ(runs[0].format.bytes, 3);
  EXPECT_EQ(runs[1].first_frame, 2000u);
  EXPECT_EQ(runs[1].format.bytes, 4);
  EXPECT_FALSE(runs[1].format.is_float);
  EXPECT_EQ(runs[2].first_frame, 3000u);
  EXPECT_TRUE(runs[2].format.is_float);
}

TEST(BlockFormats, UnknownLengthCountsFromTheFirstBlock) {
  Image file;
  file.Block(50000, 1000, kFirst | 1, 16, 0xFFFFFFFF);
  file.Block(51000, 1000, kFirst | 2, 16, 0xFFFFFFFF);
  const std::vector<FormatRun> runs = file.Runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].first_frame, 1000u);
}

TEST(BlockFormats, TooManyChangesEndInARunThatCannotBeDelivered) {
  Image file;
  for (int i = 0; i < 20; ++i) file.Block(i * 10, 10, kFirst | (i % 2));
  const std::vector<FormatRun> runs = file.Runs(8);
  ASSERT_EQ(runs.size(), 8u);
  EXPECT_TRUE(runs.back().format.other);
  EXPECT_EQ(runs.back().first_frame, 70u);
}

TEST(BlockFormats, NoHeaderWithinTheSearchLimitEndsTheWalk) {
  Image file;
  file.Block(0, 1000, kFirst | 1);
  file.Junk(1024 * 1024 + 100);
  file.Block(1000, 1000, kFirst | 3);
  EXPECT_EQ(file.Runs().size(), 1u);
  EXPECT_TRUE(Image().Runs().empty());
}

}  // namespace
