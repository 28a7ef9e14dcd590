#include "import/host_format.h"

#include <gtest/gtest.h>
#include <wavpack/wavpack.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "import/import.h"
#include "scoped_log.h"

namespace {

// The three inputs must agree as a set: bits have to fill the bytes exactly, so 24 bits in 3 bytes
// gives kInt24 while 24 bits in 4 bytes gives kNone. Float is accepted just as 32 bits in 4 bytes.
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

// Float output is announced as a negative bit count, so kFloat32 and kInt32AsFloat both give -32
// in 4 bytes. The two stay separate values because the blocks they accept differ: one takes stored
// floats, the other stored integers.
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

// The low two flag bits hold the stored bytes less one, so 1 means 2 bytes and 3 means 4. With
// DSD_FLAG set those bits and FLOAT_DATA are ignored and the answer is 3 bytes of integer PCM. A
// block whose kind differs from the file's still gets its byte count, but `other` marks it as
// undeliverable.
TEST(HostFormat, DsdBlocksComeAsTwentyFourBitPcmInADsdFileOnly) {
  struct Case {
    uint32_t flags;
    bool dsd_file;
    int bytes;
    bool is_float, other;
  };
  const Case cases[] = {
      {1, false, 2, false, false},
      {3 | FLOAT_DATA, false, 4, true, false},
      {DSD_FLAG, true, 3, false, false},
      {DSD_FLAG | FLOAT_DATA | 3, true, 3, false, false},  // stored bytes mean nothing
      {DSD_FLAG, false, 3, false, true},                  // DSD in a PCM file
      {1, true, 2, false, true},                          // PCM in a DSD file
  };
  for (const Case& c : cases) {
    const BlockFormat f = BlockFormatFromFlags(c.flags, c.dsd_file);
    EXPECT_EQ(f.bytes, c.bytes) << std::hex << c.flags << " " << c.dsd_file;
    EXPECT_EQ(f.is_float, c.is_float) << std::hex << c.flags << " " << c.dsd_file;
    EXPECT_EQ(f.other, c.other) << std::hex << c.flags << " " << c.dsd_file;
  }
}

// A block is compared with the format already announced. Integer blocks may be widened or narrowed
// to an integer container or to kInt32AsFloat; float blocks go nowhere but to kFloat32, and
// kFloat32 takes nothing else. An `other` block is refused even where its byte count matches, as
// in the 1-byte case into kInt8.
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

// The last two arguments are the source and target byte counts, and samples are changed in place.
// Going from 1 to 3 bytes multiplies by 65,536, so 127 becomes 8,323,072; going from 4 to 3
// divides by 256, so -256 becomes -1. Equal counts leave the values alone.
TEST(HostFormat, ShiftsWidenWhatFitsAndNarrowOnlyWhenExact) {
  std::vector<int32_t> wide = {-128, -1, 0, 127};
  ASSERT_TRUE(ShiftDecodedSamples(wide.data(), wide.size(), 1, 3));
  EXPECT_EQ(wide, (std::vector<int32_t>{-128 * 65536, -65536, 0, 127 * 65536}));

  // -8388608 * 256 is exactly the lowest int32_t, so this covers the full negative range without
  // overflowing the literal arithmetic.
  std::vector<int32_t> exact = {-8388608 * 256, -256, 0, 8388607 * 256};
  ASSERT_TRUE(ShiftDecodedSamples(exact.data(), exact.size(), 4, 3));
  EXPECT_EQ(exact, (std::vector<int32_t>{-8388608, -1, 0, 8388607}));

  std::vector<int32_t> same = {5, -5};
  ASSERT_TRUE(ShiftDecodedSamples(same.data(), same.size(), 2, 2));
  EXPECT_EQ(same, (std::vector<int32_t>{5, -5}));

  // 257 is not a multiple of 256, so narrowing would lose its low byte. One such sample makes the
  // whole call return false, even though 256 before it would narrow exactly.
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

// The arguments are frames, channels and bytes per sample, and the total byte count must fit an
// int64_t. With 2 channels of 4 bytes a frame takes 8 bytes, so INT64_MAX / 8 frames still fit and
// one more does not. A length of -1 passes as unknown, other negative lengths fail, and so does a
// channel count of zero.
TEST(HostFormat, HostFieldsHoldLengthsUpToTheirByteCount) {
  EXPECT_TRUE(HostFieldsHold(-1, 2, 2));  // unknown
  EXPECT_TRUE(HostFieldsHold(0, 2, 2));
  EXPECT_TRUE(HostFieldsHold(int64_t{1} << 40, 2, 3));  // libwavpack's longest
  EXPECT_TRUE(HostFieldsHold(INT64_MAX / 8, 2, 4));
  EXPECT_FALSE(HostFieldsHold(INT64_MAX / 8 + 1, 2, 4));
  EXPECT_FALSE(HostFieldsHold(-2, 2, 2));
  EXPECT_FALSE(HostFieldsHold(100, 0, 2));
}

// A file image of WavPack blocks (bodies of empty metadata) for the walk.
struct Image {
  std::vector<uint8_t> bytes;
  // Handed to BlockWalk as the file's channel count. Block() does not write it anywhere; a block's
  // own channels follow from MONO_FLAG in its flags.
  int channels = 2;

  // Appends a block of `body` bytes (none, or at least 16) after its 32-byte
  // header: a bitstream of zeros, which libwavpack sets up; a damaged one
  // carries a checksum that does not match before it.
  void Block(uint64_t index, uint32_t samples, uint32_t flags, uint32_t total = 100000,
             bool damaged = false, uint32_t body = 16) {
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
    const size_t at = bytes.size();
    bytes.insert(bytes.end(), body, 0);
    if (body == 0) return;
    size_t item = at;
    if (damaged) {
      bytes[item] = ID_BLOCK_CHECKSUM;
      bytes[item + 1] = 1;
      bytes[item + 2] = 0xAA;
      item += 4;
    }
    bytes[item] = ID_WV_BITSTREAM;
    bytes[item + 1] = static_cast<uint8_t>((at + body - item - 2) / 2);
  }
  void Junk(size_t n) { bytes.insert(bytes.end(), n, 'w'); }

  // The callback keeps a pointer to this Image, which must outlive it and the walk using it. Given
  // `reads`, it counts calls and returns 0 bytes from call number `fail_from` on, counted from 0;
  // a negative `fail_from` counts without failing. Near the end of the image it returns fewer
  // bytes than asked for.
  ReadAt Reader(int* reads = nullptr, int fail_from = -1) const {
    return [this, reads, fail_from](uint64_t offset, void* data, uint32_t size) -> uint32_t {
      // The increment sits before the other tests so that failed calls are counted too. The caller
      // can reset the counter between walks, which is how reads are made to work again.
      if (reads != nullptr && (*reads)++ >= fail_from && fail_from >= 0) return 0;
      if (offset >= bytes.size()) return 0;
      const size_t n = std::min<size_t>(size, bytes.size() - offset);
      std::memcpy(data, bytes.data() + offset, n);
      return static_cast<uint32_t>(n);
    };
  }

  // The runs of the whole file, as "frame:layout" with layout the bytes
  // stored, "f" for float or "x" for what no host format takes.
  std::string Runs(size_t max_runs = 4096) const {
    BlockWalk walk(Reader(), bytes.size(), channels, max_runs);
    walk.WalkTo(UINT64_MAX);
    EXPECT_TRUE(walk.ended());
    return Describe(walk.runs());
  }

  // `other` outranks float, and float outranks the byte count, so a block that cannot be delivered
  // shows as "x" whatever its stored bytes. Two neighbouring runs can show the same layout, as in
  // "0:2 1000:2", since runs are listed as the walk keeps them and not merged here.
  static std::string Describe(const std::vector<FormatRun>& runs) {
    std::string text;
    for (const FormatRun& run : runs) {
      if (!text.empty()) text += ' ';
      text += std::to_string(run.first_frame) + ':' +
              (run.format.other ? "x"
               : run.format.is_float ? "f"
                                     : std::to_string(run.format.bytes));
    }
    return text;
  }

  static void Put(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
};

// A block that is both first and last of its set holds the whole set in one stream. Without
// MONO_FLAG it is stereo, matching Image's default of 2 channels.
constexpr uint32_t kFirst = INITIAL_BLOCK | FINAL_BLOCK;
// All ones in the total field is WavPack's mark for a length not known.
constexpr uint32_t kUnknown = 0xFFFFFFFF;

TEST(BlockWalk, OneRunForAUniformFile) {
  Image file;
  for (int i = 0; i < 5; ++i) file.Block(i * 1000, 1000, kFirst | 1);
  EXPECT_EQ(file.Runs(), "0:2");
}

// Junk between blocks is searched through and adds no frames. The 8-bit shift changes the
// significant bits but not the 3-byte container, so no run starts at 1000. The float block at 2000
// lacks INITIAL_BLOCK and is passed over, as is the block with no samples, leaving changes at 2000
// and 3000.
TEST(BlockWalk, ARunStartsWhereABlockChangesFormat) {
  Image file;
  file.Junk(5000);  // a self-extractor's stub, say
  file.Block(0, 1000, kFirst | 2);
  file.Block(1000, 1000, kFirst | 2 | (8u << SHIFT_LSB));  // same container
  file.Block(2000, 1000, kFirst | 3);
  file.Block(2000, 1000, FINAL_BLOCK | FLOAT_DATA | 3);  // not the first stream
  file.Junk(100);
  file.Block(3000, 1000, kFirst | 3 | FLOAT_DATA);
  file.Block(4000, 0, kFirst | 1);  // no audio
  EXPECT_EQ(file.Runs(), "0:3 2000:4 3000:f");
}

// Each case is a file as libwavpack meets it, block by block, and the runs
// of the frames it delivers.
TEST(BlockWalk, FollowsLibwavpacksRules) {
  struct B {
    uint64_t index;
    uint32_t samples, flags, total = 100000;
    bool damaged = false;
  };
  struct Case {
    const char* name;
    std::vector<B> blocks;
    const char* runs;
    int channels = 2;
  };
  const Case cases[] = {
      {"joined: the second file restarts at 0 and is skipped",
       {{0, 1000, kFirst | 1, 2000}, {1000, 1000, kFirst | 1, 2000},
        {0, 1000, kFirst | 0, 3000}, {1000, 1000, kFirst | 0, 3000},
        {2000, 1000, kFirst | 0, 3000}},
       "0:2 2000:1"},  // libwavpack stops at 2000, its announced length
      {"joined, second longer: its block past the frame reached comes whole",
       {{0, 1000, kFirst | 1, 1500}, {1000, 500, kFirst | 1, 1500},
        {0, 1000, kFirst | 0, 3000}, {1000, 1000, kFirst | 0, 3000},
        {2000, 1000, kFirst | 0, 3000}},
       "0:2 1500:1 2500:1"},
      {"cut from a longer file: frames count from the first index",
       {{44100, 1000, kFirst | 1, 100000}, {45100, 1000, kFirst | 2, 100000}},
       "0:2 1000:3"},
      {"first index 0 with the length unknown",
       {{0, 1000, kFirst | 1, kUnknown}, {1000, 1000, kFirst | 2, kUnknown}},
       "0:2 1000:3"},
      {"a length from an earlier block without audio keeps index 0 as origin",
       {{0, 0, kFirst | 1, 5000}, {1000, 1000, kFirst | 1, 5000},
        {2000, 1000, kFirst | 2, 5000}},
       "0:2 1000:3"},
      {"a damaged block is dropped; its frames come as silence",
       {{0, 1000, kFirst | 1}, {1000, 1000, kFirst | 3, 100000, true},
        {2000, 1000, kFirst | 1}},
       "0:2"},
      {"a damaged first block: the next one sets the origin",
       {{0, 1000, kFirst | 0, 100000, true}, {1000, 1000, kFirst | 1}},
       "0:2"},
      {"a gap beyond 262,144 frames drops the block",
       {{0, 1000, kFirst | 1}, {300000, 1000, kFirst | 0}, {1000, 1000, kFirst | 2}},
       "0:2 1000:3"},
      {"a gap up to 262,144 frames is silence before the block",
       {{0, 1000, kFirst | 1}, {201000, 1000, kFirst | 0}},
       "0:2 201000:1"},
      {"a block that starts before the frame reached has a run of its own",
       {{0, 1000, kFirst | 1}, {500, 1000, kFirst | 1}, {1500, 1000, kFirst | 1}},
       "0:2 1000:2 2000:2"},
      {"and so has one that is the last", {{0, 1000, kFirst | 1}, {500, 1000, kFirst | 1}},
       "0:2 1000:2 2000:2"},
      {"a run of its own ends where the next block's layout starts",
       {{0, 1000, kFirst | 1}, {500, 1000, kFirst | 1}, {1500, 1000, kFirst | 2}},
       "0:2 1000:2 2000:3"},
      {"a first stream not its set's last in a stereo-only file ends the walk",
       {{0, 1000, kFirst | 1}, {1000, 1000, INITIAL_BLOCK | MONO_FLAG | 1},
        {1000, 1000, FINAL_BLOCK | MONO_FLAG | 1}},
       "0:2 1000:x"},
      {"a multichannel file decodes its first streams only",
       {{0, 1000, INITIAL_BLOCK | 1}, {0, 1000, FINAL_BLOCK | 2},
        {1000, 1000, INITIAL_BLOCK | 1}, {1000, 1000, FINAL_BLOCK | 2}},
       "0:2"},
      {"in a mono file, a stereo block met again gives only its frames past the "
       "frame reached, muted, as its setup fails",
       {{0, 1000, kFirst | MONO_FLAG | 1}, {500, 1000, kFirst | 1},
        {1500, 1000, kFirst | MONO_FLAG | 2}},
       "0:2 1500:3", 1},
      {"a mono block in a stereo file cannot be delivered",
       {{0, 1000, kFirst | 1}, {1000, 1000, kFirst | MONO_FLAG | 1}}, "0:2 1000:x"},
      {"nor can one where a multichannel file's first streams are stereo",
       {{0, 1000, INITIAL_BLOCK | 1}, {0, 1000, FINAL_BLOCK | 2},
        {1000, 1000, INITIAL_BLOCK | MONO_FLAG | 1}, {1000, 1000, FINAL_BLOCK | 2}},
       "0:2 1000:x", 6},
      {"but a false stereo block in a stereo file can",
       {{0, 1000, kFirst | 1}, {1000, 1000, kFirst | MONO_FLAG | FALSE_STEREO | 2}},
       "0:2 1000:3"},
      {"no block at all", {}, ""},
  };
  for (const Case& c : cases) {
    Image file;
    file.channels = c.channels;
    for (const B& b : c.blocks) file.Block(b.index, b.samples, b.flags, b.total, b.damaged);
    EXPECT_EQ(file.Runs(), c.runs) << c.name;
  }
}

// A block met again whose setup fails (here, for holding no bitstream) is
// muted from the frame reached, not delivered again from its start.
TEST(BlockWalk, ABlockMetAgainThatDoesNotSetUpGivesOnlyItsFramesPastTheFrameReached) {
  Image file;
  file.Block(0, 1000, kFirst | 1);
  file.Block(500, 1000, kFirst | 1);
  file.bytes[file.bytes.size() - 16] = ID_DUMMY;  // its bitstream is gone
  file.Block(1500, 1000, kFirst | 2);
  EXPECT_EQ(file.Runs(), "0:2 1500:3");
}

// A damaged block without a body fails on its missing checksum alone, which
// a context shown its header does not check: the walk counts those where
// the file opens, and only there.
TEST(BlockWalk, BodilessDamagedBlocksWhereTheFileOpensAreCountedApart) {
  Image file;
  file.Block(0, 1000, kFirst | 1 | HAS_CHECKSUM, 100000, false, 0);
  file.Block(0, 1000, kFirst | 1, 100000, true);  // damaged, with a body
  file.Block(0, 1000, kFirst | 1);
  file.Block(1000, 1000, kFirst | 1 | HAS_CHECKSUM, 100000, false, 0);
  file.Block(1000, 1000, kFirst | 1);
  BlockWalk walk(file.Reader(), file.bytes.size(), 2);
  walk.WalkTo(UINT64_MAX);
  EXPECT_EQ(walk.unshown_open_errors(), 1);
  EXPECT_EQ(Image::Describe(walk.runs()), "0:2");
}

// `count` goes in as the frames wanted and comes out as the frames the answer holds for. Before
// any block is met it becomes 0 and the announced layout is returned.
TEST(BlockWalk, LayoutAtCoversTheRunAndStopsWhereTheWalkStopped) {
  Image file;
  for (int i = 0; i < 4; ++i) file.Block(i * 1000, 1000, kFirst | (i < 2 ? 1 : 2));
  BlockWalk walk(file.Reader(), file.bytes.size(), 2);
  const BlockFormat announced = BlockFormatFromFlags(1);
  uint64_t count = 5000;
  EXPECT_EQ(walk.LayoutAt(0, announced, &count).bytes, 2);
  EXPECT_EQ(count, 0u) << "nothing known before walking";

  walk.WalkTo(1500);  // two blocks met
  EXPECT_FALSE(walk.ended());
  count = 5000;
  EXPECT_EQ(walk.LayoutAt(100, announced, &count).bytes, 2);
  // The two blocks met reach frame 2000, so 1,900 frames from 100 are known. The same number comes
  // back after the full walk, but then because the 3-byte run starts at 2000.
  EXPECT_EQ(count, 1900u);

  walk.WalkTo(UINT64_MAX);
  count = 5000;
  EXPECT_EQ(walk.LayoutAt(100, announced, &count).bytes, 2);
  EXPECT_EQ(count, 1900u) << "the run ends where the layout changes";
  count = 5000;
  EXPECT_EQ(walk.LayoutAt(3500, announced, &count).bytes, 3);
  // The file has 4,000 frames, so just 500 are left from 3500, yet the count is not cut down.
  // Callers have to bound it by the file's length themselves.
  EXPECT_EQ(count, 5000u) << "the last run lasts to the end";
}

// Silence delivered before any block is, in the announced layout: here the
// gap to a block whose 40-bit index lies just past 2^32 frames on, of which
// libwavpack fills the low 32 bits' worth (2,041 frames) before dropping it.
TEST(BlockWalk, SilenceBeforeAnyBlockIsDeliveredInTheAnnouncedLayout) {
  Image file;
  file.Block((uint64_t{1} << 32) - 41, 1000, FINAL_BLOCK | 2);  // the origin, not a first stream
  file.Block(2000, 1000, kFirst | 2);
  file.Block(2041, 1000, kFirst | 1);
  BlockWalk walk(file.Reader(), file.bytes.size(), 2);
  walk.WalkTo(1);
  const BlockFormat announced = BlockFormatFromFlags(3);
  uint64_t count = 5000;
  EXPECT_EQ(walk.LayoutAt(0, announced, &count).bytes, 4);
  EXPECT_EQ(count, 2041u);
}

// One call a block, with the silence of a gap before it; before a block that
// cannot be delivered, a call of its silence alone.
TEST(BlockWalk, CallsTakeABlockAndTheSilenceBeforeIt) {
  Image file;
  file.Block(0, 1000, kFirst | 1);
  file.Block(3000, 1000, kFirst | 1);
  file.Block(5000, 1000, kFirst | MONO_FLAG | 1);  // mono in a stereo file
  BlockWalk walk(file.Reader(), file.bytes.size(), 2);
  walk.WalkTo(UINT64_MAX);
  std::string calls;
  for (const BlockWalk::Call& call : walk.calls()) {
    calls += std::to_string(call.first_frame) + '+' + std::to_string(call.frames) + ' ';
  }
  EXPECT_EQ(calls, "0+1000 1000+3000 4000+1000 ");
  EXPECT_EQ(Image::Describe(walk.runs()), "0:2 5000:x");
}

// A read that returns nothing inside the file's stated size is not taken for the end of the file:
// ended() stays false and the runs found so far are kept. A later WalkTo goes on from there and
// finds the change at 2000.
TEST(BlockWalk, AFailedReadLeavesTheWalkWhereItWasUntilTried) {
  Image file;
  for (int i = 0; i < 3; ++i) file.Block(i * 1000, 1000, kFirst | (i == 2 ? 2 : 1));
  int reads = 0;
  BlockWalk walk(file.Reader(&reads, 4), file.bytes.size(), 2);  // two blocks read
  walk.WalkTo(UINT64_MAX);
  EXPECT_FALSE(walk.ended());
  EXPECT_EQ(Image::Describe(walk.runs()), "0:2");
  // The failure starts at call number 4, so counting up from -100 leaves more than a hundred good
  // reads, plenty for the remaining block.
  reads = -100;  // reads work again
  walk.WalkTo(UINT64_MAX);
  EXPECT_TRUE(walk.ended());
  EXPECT_EQ(Image::Describe(walk.runs()), "0:2 2000:3");
}

// Layouts alternate every 10 frames, which would make 20 runs. With a limit of 8, seven are kept
// as they are and the eighth, at frame 70, is turned into one that no host format takes, so later
// changes cannot be delivered under a wrong layout.
TEST(BlockWalk, TooManyChangesEndInARunThatCannotBeDelivered) {
  Image file;
  for (int i = 0; i < 20; ++i) file.Block(i * 10, 10, kFirst | (i % 2));
  EXPECT_EQ(file.Runs(8), "0:1 10:2 20:1 30:2 40:1 50:2 60:1 70:x");
}

// The search gives up after 1 MiB without a header, so 100 bytes beyond that hide the second block
// and the walk ends with one run. That is an ordinary end, which Runs() checks through ended().
TEST(BlockWalk, NoHeaderWithinTheSearchLimitEndsTheWalk) {
  Image file;
  file.Block(0, 1000, kFirst | 1);
  file.Junk(1024 * 1024 + 100);
  file.Block(1000, 1000, kFirst | 3);
  EXPECT_EQ(file.Runs(), "0:2");
  Image near;
  near.Block(0, 1000, kFirst | 1);
  near.Junk(1024 * 1024);  // a header exactly 1 MiB on is still found
  near.Block(1000, 1000, kFirst | 3);
  EXPECT_EQ(near.Runs(), "0:2 1000:4");
}

// Cuts fall only on blocks where a fresh decode agrees with the whole
// file's: each a sound single-stream block with the first block's channels
// whose first frame is the frame reached, at least the spacing apart.
TEST(BlockWalk, CutsFallWhereAFreshDecodeAgreesWithTheWholeFile) {
  struct B {
    uint64_t index;
    uint32_t samples, flags;
    bool damaged = false;
  };
  struct Case {
    const char* name;
    uint64_t spacing;
    std::vector<B> blocks;
    const char* cuts;  // "frame@block" of each cut, blocks counted from 0,
                       // "<block" for the one decoded first
  };
  const Case cases[] = {
      {"every block of a uniform file", 1000,
       {{0, 1000, kFirst | 1}, {1000, 1000, kFirst | 1}, {2000, 1000, kFirst | 1}},
       "1000@1 2000@2"},
      {"the spacing apart", 2500,
       {{0, 1000, kFirst | 1}, {1000, 1000, kFirst | 1}, {2000, 1000, kFirst | 1},
        {3000, 1000, kFirst | 1}, {4000, 1000, kFirst | 1}, {5000, 1000, kFirst | 1},
        {6000, 1000, kFirst | 1}},
       "3000@3 6000@6"},
      {"a file cut from a longer one counts from its first index", 1000,
       {{44100, 1000, kFirst | 1}, {45100, 1000, kFirst | 1}}, "1000@1"},
      {"not after a gap, nor at a damaged block", 1000,
       {{0, 1000, kFirst | 1}, {1000, 1000, kFirst | 1, true}, {2000, 1000, kFirst | 1},
        {3000, 1000, kFirst | 1}},
       "3000@3"},
      {"not at a joined file's blocks that are skipped or met again", 1000,
       {{0, 1000, kFirst | 1}, {1000, 500, kFirst | 1}, {0, 1000, kFirst | 1},
        {1000, 1000, kFirst | 1}, {2000, 1000, kFirst | 1}, {3000, 1000, kFirst | 1}},
       "1000@1 2500@4 3500@5"},
      {"not past a skipped block that counts an error", 1000,
       {{0, 1000, kFirst | 1}, {1000, 1000, kFirst | 1}, {500, 500, kFirst | 1},
        {2000, 1000, kFirst | 1}, {3000, 1000, kFirst | 1}},
       "1000@1 3000@4"},
      {"not at a block met again from its start", 1000,
       {{0, 1000, kFirst | 1}, {500, 1000, kFirst | 1}, {1500, 1000, kFirst | 1}},
       "2000@2"},
      {"only in the first block's sample layout and channels", 1000,
       {{0, 1000, kFirst | 1}, {1000, 1000, kFirst | 2}, {2000, 1000, kFirst | 1 | FLOAT_DATA},
        {3000, 1000, kFirst | 1 | MONO_FLAG | FALSE_STEREO}, {4000, 1000, kFirst | 1}},
       "4000@4"},
      {"at the first streams of a file decoded to them", 1000,
       {{0, 1000, INITIAL_BLOCK | 1}, {0, 1000, FINAL_BLOCK | 1},
        {1000, 1000, INITIAL_BLOCK | 1}, {1000, 1000, FINAL_BLOCK | 1}},
       "1000@2"},
      {"in a DSD file, each with the whole block before it to decode first", 1000,
       {{0, 1000, kFirst | DSD_FLAG}, {1000, 1000, kFirst | DSD_FLAG},
        {2000, 1000, kFirst | DSD_FLAG}},
       "1000@1<0 2000@2<1"},
      {"but not after a gap, nor after a block met again", 1000,
       {{0, 1000, kFirst | DSD_FLAG}, {1500, 1000, kFirst | DSD_FLAG},
        {2500, 1000, kFirst | DSD_FLAG}, {3000, 1000, kFirst | DSD_FLAG},
        {4000, 1000, kFirst | DSD_FLAG}, {5000, 1000, kFirst | DSD_FLAG}},
       "5000@5<4"},
  };
  for (const Case& c : cases) {
    Image file;
    std::vector<uint64_t> offsets;
    for (const B& b : c.blocks) {
      offsets.push_back(file.bytes.size());
      file.Block(b.index, b.samples, b.flags, 100000, b.damaged);
    }
    BlockWalk walk(file.Reader(), file.bytes.size(), 2);
    walk.RecordCuts(c.spacing);
    walk.WalkTo(UINT64_MAX);
    std::string cuts;
    for (BlockWalk::Cut cut; walk.TakeCut(&cut);) {
      const auto block = std::find(offsets.begin(), offsets.end(), cut.offset);
      if (!cuts.empty()) cuts += ' ';
      cuts += std::to_string(cut.frame) + '@' +
              (block == offsets.end() ? "?" : std::to_string(block - offsets.begin()));
      if (cut.warm.frames != 0) {
        const auto warm = std::find(offsets.begin(), offsets.end(), cut.warm.offset);
        EXPECT_EQ(cut.warm.frames, c.blocks[static_cast<size_t>(warm - offsets.begin())].samples);
        cuts += '<' + (warm == offsets.end() ? "?" : std::to_string(warm - offsets.begin()));
      }
    }
    EXPECT_EQ(cuts, c.cuts) << c.name;
  }
}

// Correction blocks pair with the file's blocks by index, each pairing
// from where the last left off, as libwavpack's reader of the correction
// file pairs them: one not found, damaged or put back (the next is ahead)
// counts an error; one behind is read past. Cuts fall only at blocks whose
// correction block lies where the pairing before left off and verifies,
// and their correction bytes start there.
TEST(BlockWalk, CorrectionBlocksPairAsLibwavpackPairsThem) {
  constexpr uint32_t kHybrid = kFirst | 1 | HYBRID_FLAG;
  struct W {
    uint64_t index;
    bool damaged = false;
    size_t junk = 0;  // bytes of 'w' before it
  };
  struct Case {
    const char* name;
    std::vector<W> correction;
    const char* cuts;      // "frame@block/correction block", counted from 0
    const char* damaged;   // the correction blocks recorded as damaged
    int32_t trailing;      // errors of a last block behind the frame reached
  };
  const Case cases[] = {
      {"each block's in turn", {{0}, {1000}, {2000}, {3000}, {500}}, "1000@1/1 2000@2/2 3000@3/3",
       "", 1},
      {"one missing: the next is put back and pairs next", {{0}, {2000}, {3000}},
       "2000@2/1 3000@3/2", "", 2},
      {"one damaged", {{0}, {1000, true}, {2000}, {3000}}, "2000@2/2 3000@3/3", "1", 2},
      {"one behind, read past", {{0}, {500}, {1000}, {2000}, {3000}}, "2000@2/3 3000@3/4", "", 2},
      {"junk before one, searched past", {{0}, {1000, false, 100}, {2000}, {3000}},
       "2000@2/2 3000@3/3", "", 2},
      {"the correction file ending early", {{0}, {1000}}, "1000@1/1", "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image file;
    for (uint64_t i = 0; i < 4; ++i) file.Block(i * 1000, 1000, kHybrid);
    file.Block(500, 1000, kHybrid);  // behind the frame reached: skipped
    Image correction;
    std::vector<uint64_t> offsets;
    for (const W& w : c.correction) {
      correction.Junk(w.junk);
      offsets.push_back(correction.bytes.size());
      correction.Block(w.index, w.index == 500 ? 1000 : 1000, kHybrid, 100000, w.damaged);
    }
    BlockWalk walk(file.Reader(), file.bytes.size(), 2);
    walk.FollowCorrection(correction.Reader(), correction.bytes.size());
    walk.RecordHeaders();
    walk.RecordCuts(1000);
    walk.WalkTo(UINT64_MAX);
    EXPECT_TRUE(walk.correction_followed());
    auto block_of = [&offsets](uint64_t offset) {
      const auto at = std::find(offsets.begin(), offsets.end(), offset);
      return at == offsets.end() ? std::string("?") : std::to_string(at - offsets.begin());
    };
    std::string cuts;
    for (BlockWalk::Cut cut; walk.TakeCut(&cut);) {
      if (!cuts.empty()) cuts += ' ';
      cuts += std::to_string(cut.frame) + '@' + std::to_string(cut.offset / 48) + '/' +
              block_of(cut.correction);
    }
    EXPECT_EQ(cuts, c.cuts);
    std::string damaged;
    for (const BlockWalk::Header& header : walk.correction_headers()) {
      if (!header.sound) damaged += (damaged.empty() ? "" : " ") + block_of(header.offset);
    }
    EXPECT_EQ(damaged, c.damaged);
    EXPECT_EQ(walk.trailing_errors(), c.trailing);
    // Each call reads the correction file at least as far as the one before.
    uint64_t reached = 0;
    for (const BlockWalk::Call& call : walk.calls()) {
      EXPECT_GE(call.correction_end, reached);
      reached = call.correction_end;
    }
    EXPECT_LE(reached, correction.bytes.size());
  }
  // Not followed where the first audio block is not hybrid.
  Image plain;
  plain.Block(0, 1000, kFirst | 1);
  Image correction;
  correction.Block(0, 1000, kFirst | 1);
  BlockWalk walk(plain.Reader(), plain.bytes.size(), 2);
  walk.FollowCorrection(correction.Reader(), correction.bytes.size());
  walk.WalkTo(UINT64_MAX);
  EXPECT_FALSE(walk.correction_followed());
  EXPECT_EQ(walk.calls().front().correction_end, 0u);
}

// Cuts are recorded only while asked for, and taken once each.
TEST(BlockWalk, CutsAreRecordedOnlyWhileAskedForAndTakenOnce) {
  Image file;
  for (int i = 0; i < 6; ++i) file.Block(i * 1000, 1000, kFirst | 1);
  BlockWalk walk(file.Reader(), file.bytes.size(), 2);
  // The third block covers 2000 to 3000, so the walk stops with frame 3000 reached and the next
  // block can be the first cut.
  walk.WalkTo(2500);  // three blocks met before cuts are asked for
  walk.RecordCuts(1000);
  walk.WalkTo(4500);
  BlockWalk::Cut cut{};
  ASSERT_TRUE(walk.TakeCut(&cut));
  EXPECT_EQ(cut.frame, 3000u);
  // Blocks here are 48 bytes, a 32-byte header and the default 16-byte body, so the fourth starts
  // at 144.
  EXPECT_EQ(cut.offset, 3u * 48);
  ASSERT_TRUE(walk.TakeCut(&cut));
  EXPECT_EQ(cut.frame, 4000u);
  EXPECT_FALSE(walk.TakeCut(&cut));
  // A spacing of 0 stops the recording. The walk still goes on to the end and counts the sixth
  // block, as delivered() shows.
  walk.RecordCuts(0);
  walk.WalkTo(UINT64_MAX);
  EXPECT_FALSE(walk.TakeCut(&cut)) << "no cuts once stopped";
  EXPECT_EQ(walk.delivered(), 6000u);
}

// The host gets no more frames than it was announced, and a length that
// changed since it was told is logged.
TEST(FrameLimit, TheAnnouncedLengthHoldsAndAChangeIsLogged) {
  struct Case {
    int64_t file_frames;
    bool described;
    int64_t announced;
    uint64_t limit;
    const char* line;  // null: nothing logged
  };
  // The limit is the smaller of the two lengths, with -1 setting no bound: 2,000 frames against
  // 1,000 announced gives 1,000, and 500 gives 500. Both unknown gives UINT64_MAX. In a blank
  // record the zero in `frames` is not taken as an announced length, so the file's own count
  // stands and nothing is logged.
  const Case cases[] = {
      {1000, false, 0, 1000, nullptr},  // a blank record
      {-1, false, 0, UINT64_MAX, nullptr},
      {1000, true, 1000, 1000, nullptr},
      {-1, true, -1, UINT64_MAX, nullptr},
      {2000, true, 1000, 1000, "** file changed: announced 1,000 frames; now 2,000 frames **"},
      {500, true, 1000, 500, "** file changed: announced 1,000 frames; now 500 frames **"},
      {-1, true, 1000, 1000, "** file changed: announced 1,000 frames; now -1 frames **"},
      {1000, true, -1, 1000, "** file changed: announced -1 frames; now 1,000 frames **"},
  };
  for (const Case& c : cases) {
    // Made anew for each case, so lines from one case cannot show up in the next. The full list of
    // lines is compared, which also catches a line logged where none is due.
    ScopedLog log;
    AudioFormat format = {};
    if (c.described) {
      format.nChannels = 2;
      format.bitsPerSample = 16;
      format.frames = c.announced;
    }
    EXPECT_EQ(FrameLimit(c.file_frames, &format), c.limit) << c.file_frames << " " << c.announced;
    EXPECT_EQ(log.Lines(), c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{})
        << c.file_frames << " " << c.announced;
  }
  // With no record at all there is nothing to compare with, and the file's length is the limit.
  EXPECT_EQ(FrameLimit(1000, nullptr), 1000u);
}

}  // namespace
