/*
 * Checks the rules an export follows, from the option bits to the finished blocks: how options
 * become a title and an encoder configuration, how float samples become integers and checksum
 * bytes, how clipping is reported, and how chunks are planned and blocks renumbered. The rules
 * stand as tables of inputs with expected results, and libwavpack itself makes and verifies the
 * blocks of the renumbering test. The process-wide g_encoder_settings is the one state that tests
 * share, so a test that changes it must put the saved value back before it ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "export/chunk_encoder.h"
#include "export/encoding.h"
#include "platform/platform.h"
#include "plugin/callbacks.h"
#include "scoped_log.h"

namespace {

// A title is the depth, a slash, the level, then the options in brackets in the fixed order EX,
// FL, ST, MD5. Depth 0 reads "No Change" and a negative depth loses its sign, so -32 gives "32
// bit". Either 0x10 or 0x10000 alone is enough for ST.
TEST(OptionTitle, DescribesDepthLevelAndOptions) {
  struct Case {
    int32_t flags, bit_depth;
    const char* title;
  };
  // The length limit traced: "No Change / Very High (EX,FL,ST,MD5)" would take 36 characters, so
  // it becomes "V.High" and takes exactly 33. With "32 bit" in front the full wording already
  // comes to 33 and stays.
  const Case cases[] = {
      {0, 0, "No Change / Normal"},
      {kFloatCruncher, -32, "32 bit / Normal (FL)"},
      {kLevelHigh | kExtraCompression | kJointStereo | kMd5Checksum, 24,
       "24 bit / High (EX,ST,MD5)"},
      {kLevelLow | kFloatCruncher, -32, "32 bit / Low (FL)"},
      {0x10, 16, "16 bit / Normal (ST)"},
      {0x10000, 8, "8 bit / Normal (ST)"},
      {kLevelLow | kLevelHigh, 0, "No Change / Low"},
      {kExtraCompression | kFloatCruncher | kJointStereo | kMd5Checksum, 0,
       "No Change / Normal (EX,FL,ST,MD5)"},
      {0x1, 0, "No Change / Normal"},  // other bits add nothing
      {kLevelVeryHigh, 0, "No Change / Very High"},
      {kVeryHighBit, 16, "16 bit / Very High"},
      {kLevelVeryHigh | kExtraCompression | kJointStereo | kMd5Checksum, 24,
       "24 bit / Very High (EX,ST,MD5)"},
      {kLevelLow | kVeryHighBit, 8, "8 bit / Low"},
      // Past 33 characters Very High is shortened, and only then.
      {kLevelVeryHigh | kExtraCompression | kFloatCruncher | kJointStereo | kMd5Checksum, 0,
       "No Change / V.High (EX,FL,ST,MD5)"},
      {kLevelVeryHigh | kExtraCompression | kFloatCruncher | kJointStereo | kMd5Checksum, -32,
       "32 bit / Very High (EX,FL,ST,MD5)"},
  };
  for (const Case& c : cases) {
    char title[64];
    // A buffer filled with a visible character shows any write beyond the terminator, even of
    // zeros, which a zeroed buffer would hide.
    std::memset(title, 'x', sizeof(title));
    OptionTitle(EncoderSettings{c.flags, c.bit_depth}, title);
    EXPECT_STREQ(title, c.title) << std::hex << c.flags << " " << std::dec << c.bit_depth;
    EXPECT_EQ(title[std::strlen(title) + 1], 'x') << "nothing written past the title";
  }
}

TEST(CompressionLevel, OldWordsReadAsBeforeAndOnlyTheNewBitIsVeryHigh) {
  // Every word of the bits the options had before Very High, with and
  // without some of libwavpack's own: Low wins, then High, else Normal.
  const int32_t old_bits[] = {kLevelLow, kLevelHigh, kExtraCompression, kFloatCruncher,
                              0x10, 0x10000, kMd5Checksum, 0x80, 0x80000, 0x40000};
  const int count = static_cast<int>(sizeof(old_bits) / sizeof(old_bits[0]));
  // Each value of set picks one subset of the ten entries, so 1,024 flag words are tried, from no
  // bits to all of them.
  for (int set = 0; set < (1 << count); ++set) {
    int32_t flags = 0;
    for (int i = 0; i < count; ++i) {
      if (set & (1 << i)) flags |= old_bits[i];
    }
    const CompressionLevel before = (flags & kLevelLow)    ? CompressionLevel::kLow
                                    : (flags & kLevelHigh) ? CompressionLevel::kHigh
                                                           : CompressionLevel::kNormal;
    // Stops at the first wrong word, where a broken rule could otherwise print a failure for each
    // of the 1,024.
    ASSERT_EQ(LevelOf(flags), before) << std::hex << flags;
    // Adding the new bit outranks High and Normal but not Low, so a word with the Low bit still
    // reads as Low.
    ASSERT_EQ(LevelOf(flags | kVeryHighBit),
              (flags & kLevelLow) ? CompressionLevel::kLow : CompressionLevel::kVeryHigh)
        << std::hex << flags;
  }
}

// A zero rate is filled in as 44100, but in the table the answer follows the channels: 0 Hz with 0
// channels answers 1, while 0 Hz with 6 channels answers 0 and proposes 2. Negative values pass
// through unchanged.
TEST(EncoderCan, ProposesRateAndChannelsItTakes) {
  struct Case {
    int32_t rate, channels;
    int32_t result, rate_after, channels_after;
  };
  const Case cases[] = {
      {44100, 2, 1, 44100, 2}, {0, 6, 0, 44100, 2},  {0, 0, 1, 44100, 0},
      {-1, 8, 1, -1, 8},       {96000, 1, 1, 96000, 1}, {48000, 4, 0, 48000, 2},
      {48000, -3, 1, 48000, -3},
  };
  for (const Case& c : cases) {
    int32_t rate = c.rate, channels = c.channels;
    EXPECT_EQ(EncoderCan(&rate, &channels), c.result) << c.rate << " " << c.channels;
    EXPECT_EQ(rate, c.rate_after) << c.rate << " " << c.channels;
    EXPECT_EQ(channels, c.channels_after) << c.rate << " " << c.channels;
  }
  // With one pointer null the other value is still corrected and the answer is 0; with both null
  // there is nothing to correct and the answer is 1. The rate is still 0 at its own call because
  // the call before it was given no rate.
  int32_t rate = 0, channels = 5;
  EXPECT_EQ(EncoderCan(nullptr, &channels), 0);
  EXPECT_EQ(channels, 2);
  EXPECT_EQ(EncoderCan(&rate, nullptr), 0);
  EXPECT_EQ(rate, 44100);
  EXPECT_EQ(EncoderCan(nullptr, nullptr), 1);
}

// The tabs are what keep the columns. With tab stops every 8 characters, the plain rate ends at
// column 32 and the marked one at 35, and the tab takes both to 40. Changing a field width can
// break this for one form only.
TEST(EncoderCan, LogLineMarksNegativeValuesAndKeepsColumns) {
  struct Case {
    int32_t rate, channels;
    const char* line;
  };
  const Case cases[] = {
      {44100, 2, "EncoderCan: sampleRate:    44100\t, nChannels     2\t"},
      {-1, 8, "EncoderCan: sampleRate: **    -1 **\t, nChannels     8\t"},
      {0, -2, "EncoderCan: sampleRate:        0\t, nChannels ** -2 **\t"},
  };
  for (const Case& c : cases) {
    char line[128];
    EncoderCanLine(c.rate, c.channels, line, sizeof(line));
    EXPECT_STREQ(line, c.line);
  }
}

TEST(EditCompressionParameters, ValidatesInPlaceAndTitlesFromOwnSettings) {
  AudioFormat format = {};
  format.sampleRate = 48000;
  format.nChannels = 4;
  // The answer is 0 here although the channel count was corrected, and 0 again below for a format
  // that needed no change, so callers must look at the format itself to learn what happened.
  EXPECT_EQ(EditCompressionParameters(0, &format, 1, nullptr), 0);
  EXPECT_EQ(format.sampleRate, 48000);
  EXPECT_EQ(format.nChannels, 2);

  EncoderSettings host_block{kLevelHigh, 24};
  format.compressionParameters = &host_block;  // the title never reads it
  char title[64] = {};
  EXPECT_EQ(EditCompressionParameters(0, &format, 2, title), 0);
  // Expects the process's own settings to ask for no depth change and the normal level, although
  // the host block says High and 24 bits. A test that left other settings behind would break this
  // one.
  EXPECT_STREQ(title, "No Change / Normal");
  EXPECT_EQ(EditCompressionParameters(0, &format, 7, title), 0);
}

TEST(GetEncodingInfo, AnswersItsQueries) {
  // An unlikely start value shows who touches it: query 2 answers 1 and leaves it alone, query 3
  // hands it back as a double, and the unknown query 9 answers 0.
  int32_t value = -12345;
  EXPECT_EQ(GetEncodingInfo(2, &value), 1.0);
  EXPECT_EQ(GetEncodingInfo(3, &value), -12345.0);
  EXPECT_EQ(GetEncodingInfo(9, &value), 0.0);
}

TEST(EncoderConfig, FollowsFormatAndOptions) {
  struct Case {
    const char* name;
    int32_t channels, bits;
    EncoderSettings options;
    bool exe;
    // norm is the expected float_norm_exp: 127 when the target is float and 0 when it is integer.
    // It follows the target rather than the source, so float saved at 24 bits has 0 and 16-bit
    // audio saved as float has 127.
    int bits_out, bytes_out, norm, mask, flags;
  };
  const Case cases[] = {
      {"16-bit stereo kept", 2, 16, {0, 0}, false, 16, 2, 0, 0x3, 0},
      {"float kept", 2, -32, {0, 0}, false, 32, 4, 127, 0x3, 0},
      {"float to 24", 2, -32, {0, 24}, false, 24, 3, 0, 0x3, 0},
      {"16 to float", 1, 16, {0, -32}, false, 32, 4, 127, 0x4, 0},
      {"8 bit", 6, 16, {kMd5Checksum, 8}, true, 8, 1, 0, 0x3F,
       kMd5Checksum | static_cast<int>(kCreateExe)},
      {"negative count", -2, 24, {kLevelHigh, 0}, false, 24, 3, 0, 0x3, kLevelHigh},
      // CONFIG_HIGH_FLAG | CONFIG_VERY_HIGH_FLAG, as wavpack -hh sets.
      {"very high", 2, 16, {kLevelVeryHigh, 0}, false, 16, 2, 0, 0x3, 0x1800},
      {"eight channels", 8, 16, {0, 0}, false, 16, 2, 0, 0x63F, 0},
  };
  for (const Case& c : cases) {
    AudioFormat format = {};
    format.nChannels = c.channels;
    format.sampleRate = 44100;
    format.bitsPerSample = c.bits;
    // Left uninitialised on purpose of the check: block_samples and the other fields compared
    // below can be relied on only if BuildConfig sets each of them itself.
    WavpackConfig config;
    // Must be an assertion, since after a refusal the fields compared next may never have been
    // written.
    ASSERT_TRUE(BuildConfig(format, c.options, c.exe, &config)) << c.name;
    EXPECT_EQ(config.bits_per_sample, c.bits_out) << c.name;
    EXPECT_EQ(config.bytes_per_sample, c.bytes_out) << c.name;
    EXPECT_EQ(config.float_norm_exp, c.norm) << c.name;
    EXPECT_EQ(config.channel_mask, c.mask) << c.name;
    EXPECT_EQ(config.num_channels, std::abs(c.channels)) << c.name;
    EXPECT_EQ(config.flags, c.flags) << c.name;
    EXPECT_EQ(config.sample_rate, 44100) << c.name;
    EXPECT_EQ(config.block_samples, 0) << c.name;
  }
  // No channels and more than eight are refused, and the sign does not matter: -9 fails as 9 does,
  // while -2 above is taken as 2.
  for (int32_t channels : {0, 9, -9}) {
    AudioFormat format = {};
    format.nChannels = channels;
    WavpackConfig config;
    EXPECT_FALSE(BuildConfig(format, {0, 0}, false, &config)) << channels;
  }
  // Indexed by channel count, with 0 where there is no layout. The masks use the WAVE speaker
  // bits: four channels are front and back pairs (0x33), five add the centre (0x37), six add the
  // low-frequency channel (0x3F). Seven are the five plus the side pair (0x637), and only eight
  // have both additions (0x63F).
  const int32_t masks[] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x637, 0x63F, 0};
  for (int32_t channels = 0; channels <= 9; ++channels) {
    EXPECT_EQ(ChannelMask(channels), masks[channels]) << channels;
  }
}

TEST(EncoderConfig, HostOptionsWinOverOwnSettings) {
  // The checks that follow are EXPECT rather than ASSERT, so a failure still reaches the line that
  // restores the settings. An ASSERT would return early and leak the changed settings into later
  // tests.
  const EncoderSettings saved = g_encoder_settings;
  g_encoder_settings = {kLevelLow, 8};
  AudioFormat format = {};
  EncoderSettings host_block{kLevelHigh, 24};
  // The format has no parameter block yet, so the process-wide settings answer; once the host
  // attaches one, both its depth and its flags replace them.
  EXPECT_EQ(OptionsInForce(format).bit_depth, 8);
  format.compressionParameters = &host_block;
  EXPECT_EQ(OptionsInForce(format).bit_depth, 24);
  EXPECT_EQ(OptionsInForce(format).flags, kLevelHigh);
  g_encoder_settings = saved;
}

TEST(EncoderConfig, OnlyOptionBitsAreTaken) {
  const EncoderSettings saved = g_encoder_settings;
  // taken and dropped split the flag word without overlap. For 0x2000 with Very High (0x1800) the
  // word is 0x3800, of which 0x1800 is taken and 0x2000 reported as dropped. The create-exe bit is
  // dropped too: it reaches a configuration through BuildConfig's own argument, not through
  // options.
  const struct {
    int32_t flags, taken, dropped;
  } cases[] = {
      {kLevelHigh | kMd5Checksum, kLevelHigh | kMd5Checksum, 0},
      {kLevelVeryHigh | kExtraCompression, kLevelVeryHigh | kExtraCompression, 0},
      {0x2000 | kLevelVeryHigh, kLevelVeryHigh, 0x2000},  // CONFIG_BITRATE_KBPS
      {0x80000 | kLevelLow, kLevelLow, 0x80000},  // CONFIG_CREATE_WVC
      {0x80 | kFloatCruncher, kFloatCruncher, 0x80},  // CONFIG_FLOAT_DATA
      {static_cast<int32_t>(kCreateExe), 0, static_cast<int32_t>(kCreateExe)},
      {-1, kOptionBits, ~kOptionBits},
  };
  for (const auto& c : cases) {
    AudioFormat format = {};
    EncoderSettings host_block{c.flags, 16};
    format.compressionParameters = &host_block;
    // A nonzero start value proves that dropped is written even when nothing was dropped, where 0
    // is expected.
    int32_t dropped = 12345;
    EXPECT_EQ(OptionsInForce(format, &dropped).flags, c.taken) << std::hex << c.flags;
    EXPECT_EQ(dropped, c.dropped) << std::hex << c.flags;
    // The process-wide settings pass the same gate.
    g_encoder_settings = {c.flags, 0};
    format.compressionParameters = nullptr;
    EXPECT_EQ(OptionsInForce(format, &dropped).flags, c.taken) << std::hex << c.flags;
    EXPECT_EQ(dropped, c.dropped) << std::hex << c.flags;
  }
  g_encoder_settings = saved;
}

TEST(EncoderConfig, TargetDepthsASaveCanStore) {
  // Option 0 keeps the source depth and any other value replaces it. The sign is part of the
  // depth: -32 is float and can be stored, while 32 is integer and cannot.
  const struct {
    int32_t source, option, target;
    bool supported;
  } cases[] = {
      {16, 0, 16, true},  {-32, 0, -32, true}, {16, -32, -32, true}, {-32, 24, 24, true},
      {24, 8, 8, true},   {16, 12, 12, false}, {16, 32, 32, false},  {32, 0, 32, false},
      {0, 0, 0, false},   {16, -16, -16, false}, {-64, 0, -64, false}, {20, 0, 20, false},
  };
  for (const auto& c : cases) {
    AudioFormat format = {};
    format.bitsPerSample = c.source;
    const int32_t target = TargetBitDepth(format, {0, c.option});
    EXPECT_EQ(target, c.target) << c.source << " " << c.option;
    EXPECT_EQ(IsSupportedTargetDepth(target), c.supported) << target;
  }
}

// The cruncher suppresses the checksum only when the target is float. With the same two flags a
// 24-bit or 8-bit target still stores it, so the decision needs the target depth as well as the
// flags.
TEST(EncoderConfig, TheFloatCruncherLeavesOutTheChecksum) {
  EXPECT_TRUE(StoresChecksum(kMd5Checksum, -32));
  EXPECT_TRUE(StoresChecksum(kMd5Checksum | kFloatCruncher, 24));
  EXPECT_TRUE(StoresChecksum(kMd5Checksum | kFloatCruncher, 8));
  EXPECT_FALSE(StoresChecksum(kMd5Checksum | kFloatCruncher, -32));
  EXPECT_FALSE(StoresChecksum(kFloatCruncher, 16));
  EXPECT_FALSE(StoresChecksum(0, -32));
}

TEST(TemporaryName, BesideTheTargetAndShortWhenLong) {
  const std::string sep(1, platform::kPathSeparator);
  const std::string dir = sep + "music" + sep + "takes" + sep;  // 13 characters
  struct Case {
    std::string target;
    int attempt;
    bool fits;
    std::string name;
  };
  const std::string long_name = std::string(240, 'n') + ".wv";  // 256 with dir
  const std::string deep = sep + std::string(240, 'd') + sep;   // 242
  const std::string deeper = sep + std::string(250, 'd') + sep; // 252
  // The whole path may have 259 characters. A 254-character target plus ".part" is exactly 259 and
  // fits; attempt 1 adds a digit, makes 260 and falls back to the short name. The short name
  // always carries its number, even 0. In the 252-character directory its 9 characters make 261,
  // so no name fits at all.
  const Case cases[] = {
      {dir + "a.wv", 0, true, dir + "a.wv.part"},
      {dir + "a.wv", 7, true, dir + "a.wv.part7"},
      {"a.wv", 0, true, "a.wv.part"},
      {dir + long_name, 0, true, dir + "~tv0.part"},
      {dir + long_name, 12, true, dir + "~tv12.part"},
      {std::string(254, 'x'), 0, true, std::string(254, 'x') + ".part"},
      {std::string(254, 'x'), 1, true, "~tv1.part"},
      {std::string(255, 'x'), 0, true, "~tv0.part"},
      {deep + "a.wv", 0, true, deep + "a.wv.part"},
      {deep + std::string(13, 'a') + ".wv", 0, true, deep + "~tv0.part"},
      {deeper + "abcd.wv", 0, false, ""},  // 259 characters
  };
  for (const Case& c : cases) {
    // Room for 259 characters and the terminator. It is not initialised, so a call that fails must
    // still write an empty string for the comparison below to hold.
    char name[260];
    EXPECT_EQ(TemporaryName(c.target.c_str(), c.attempt, name, sizeof(name)), c.fits)
        << c.target.size() << " " << c.attempt;
    EXPECT_EQ(std::string(name), c.name) << c.target.size() << " " << c.attempt;
  }
}

TEST(SelfExtractingName, EndsInExeInAnyCase) {
  // The dot is required, so "exe" does not count, but ".exe" with nothing before it does. Names
  // shorter than the ending, the empty one included, must be handled.
  const struct {
    const char* name;
    bool exe;
  } cases[] = {{"a.exe", true}, {"A.EXE", true}, {"song.ExE", true}, {".exe", true},
               {"exe", false},  {"a.ex", false}, {"a.exe.wv", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(IsSelfExtractingName(c.name), c.exe) << c.name;
}

TEST(ConvertForEncoding, TruncatesClipsAndKeepsPeaks) {
  struct Case {
    int bits;
    float in;
    int32_t out;
    // The truncated value before clipping, when it lies outside the range; 0 when it does not. For
    // 1.5 at 16 bits, 1.5 * 32768 = 49152 is kept as the high peak while the sample itself becomes
    // 32767.
    int64_t high, low;
  };
  // Truncation goes toward zero: 0.99996 * 32768 is about 32766.7 and gives 32766, and -1.00002
  // gives about -32768.7, which truncates to -32768 and leaves no peak. Exactly +1.0 does leave
  // one, 32768, since the largest sample is 32767; ClippingReport later disregards that one step.
  const Case cases[] = {
      {16, 1.0f, 32767, 32768, 0},
      {16, -1.0f, -32768, 0, 0},
      {16, 1.5f, 32767, 49152, 0},
      {16, -0.00001f, 0, 0, 0},
      {16, 0.99996f, 32766, 0, 0},
      {16, -1.25f, -32768, 0, -40960},
      {8, 0.5f, 64, 0, 0},
      {8, -0.5f, -64, 0, 0},
      {24, 0.5f, 4194304, 0, 0},
      {24, 1.0f, 8388607, 8388608, 0},
      {32, -1.0f, INT32_MIN, 0, 0},
      {32, 0.25f, 1 << 29, 0, 0},
      {16, std::numeric_limits<float>::quiet_NaN(), 0, 0, 0},
      // Either side of the range's edges: truncation keeps values within
      // one step outside the edge, and a peak is kept only past it.
      {16, -1.00002f, -32768, 0, 0},
      {16, -1.0000306f, -32768, 0, -32769},
      {16, 0.99999f, 32767, 0, 0},
      {24, -1.0000001f, -8388608, 0, -8388609},
      {24, 1.0000001f, 8388607, 8388609, 0},
      {8, -1.0078125f, -128, 0, -129},
      {32, 1.0f, INT32_MAX, int64_t{1} << 31, 0},
      {32, -1.0000001f, INT32_MIN, 0, -2147483904},
      {32, 0.99999994f, 2147483520, 0, 0},
      // Large enough to overflow a float product to infinity.
      {32, 3.0e38f, INT32_MAX, int64_t{1} << 62, 0},
      {16, -3.0e38f, -32768, 0, -(int64_t{1} << 62)},
  };
  for (const Case& c : cases) {
    // Not a value any case expects, so a sample that is never written shows up, also where 0 is
    // expected.
    int32_t out = 7;
    int64_t high = 0, low = 0;
    ConvertForEncoding(&c.in, 1, c.bits, &out, &high, &low);
    EXPECT_EQ(out, c.out) << c.bits << " bits, " << c.in;
    EXPECT_EQ(high, c.high) << c.bits << " bits, " << c.in;
    EXPECT_EQ(low, c.low) << c.bits << " bits, " << c.in;
  }
  // Peaks only grow: a later 1.2 leaves the 1.5 peak.
  const float run[] = {1.5f, 1.2f, -2.0f, -1.1f};
  int32_t out[4];
  int64_t high = 0, low = 0;
  ConvertForEncoding(run, 4, 16, out, &high, &low);
  // The smaller values that follow each peak, 39321 from 1.2 and -36044 from -1.1, must not
  // replace it. The caller therefore sets both peaks to 0 once, before the first buffer, and
  // passes them on from call to call.
  EXPECT_EQ(high, 49152);
  EXPECT_EQ(low, -65536);
  const float infinite[] = {std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};
  ConvertForEncoding(infinite, 2, 16, out, &high, &low);
  EXPECT_EQ(out[0], 32767);
  EXPECT_EQ(out[1], -32768);
}

// The rule in plain double arithmetic, against which every float pattern of
// a sweep is checked in one batch per depth.
TEST(ConvertForEncoding, AgreesWithTheRuleOverASweepOfFloats) {
  std::vector<float> in;
  // Long runs of ordinary audio, one of them broken by a single clip, an
  // infinity and a NaN at scattered places; the sweep's tail is not a whole
  // number of the converter's chunks.
  uint32_t audio = 777;
  for (int i = 0; i < 5000; ++i) {
    audio = audio * 1664525u + 1013904223u;
    // Dividing by 2^31 and scaling by 0.99 keeps these samples within 0.99 of zero, so none clips
    // at any depth and only the three values planted below interrupt the run.
    in.push_back(static_cast<float>(static_cast<int32_t>(audio)) / 2147483648.0f * 0.99f);
  }
  in[700] = 1.5f;
  in[2999] = std::numeric_limits<float>::infinity();
  in[4321] = std::numeric_limits<float>::quiet_NaN();
  // Steps through 300 neighbouring floats on both sides of each edge. Past -1.0 they move the
  // 16-bit product by about 1.17, enough to cross from -32768 to -32769; around 0.0 they are
  // denormals.
  for (float edge : {1.0f, -1.0f, 0.5f, -0.5f, 0.0f}) {
    float up = edge, down = edge;
    for (int i = 0; i < 300; ++i) {
      in.push_back(up = std::nextafter(up, 10.0f));
      in.push_back(down = std::nextafter(down, -10.0f));
    }
  }
  uint32_t bits_pattern = 12345;
  for (int i = 0; i < 20000; ++i) {
    bits_pattern = bits_pattern * 1664525u + 1013904223u;
    float f;
    // Takes the bits as a float unchanged, so the sweep also meets NaNs, infinities, denormals and
    // huge values.
    std::memcpy(&f, &bits_pattern, sizeof(f));
    in.push_back(f);
  }
  for (int bits : {8, 16, 24, 32}) {
    const int64_t scale = int64_t{1} << (bits - 1);
    std::vector<int32_t> out(in.size());
    int64_t high = 0, low = 0, want_high = 0, want_low = 0;
    ConvertForEncoding(in.data(), in.size(), bits, out.data(), &high, &low);
    for (size_t i = 0; i < in.size(); ++i) {
      // Exact, because a double holds a float times a power of two without rounding; the reference
      // therefore has no error of its own.
      double x = static_cast<double>(in[i]) * static_cast<double>(scale);
      // NaN has to go before the clamp and the cast: clamping does not remove it, and converting
      // it to an integer is undefined.
      if (std::isnan(x)) x = 0;
      // The bound is 2^62, which brings infinities and products too large for int64_t into range
      // before the cast.
      x = std::clamp(x, -4611686018427387904.0, 4611686018427387904.0);
      int64_t v = static_cast<int64_t>(x);
      // The peak takes v before v is cut to the range; the other way round it would never exceed
      // the edge.
      if (v > scale - 1) want_high = std::max(want_high, v), v = scale - 1;
      if (v < -scale) want_low = std::min(want_low, v), v = -scale;
      ASSERT_EQ(out[i], v) << bits << " bits, " << in[i];
    }
    EXPECT_EQ(high, want_high) << bits << " bits";
    EXPECT_EQ(low, want_low) << bits << " bits";
  }
}

TEST(PackForChecksum, GivesTheWaveDataBytes) {
  // Eight-bit WAVE data is unsigned, so 128 is added: 64 becomes 0xC0 and -128 becomes 0x00. Wider
  // samples keep their sign and are stored low byte first.
  int32_t eight[] = {64, -128, 127, 0};
  EXPECT_EQ(PackForChecksum(eight, 4, 8, 1), 4u);
  const uint8_t eight_bytes[] = {0xC0, 0x00, 0xFF, 0x80};
  // The bytes replace the samples in the same array, so a caller must have finished with the
  // samples before packing. Only as many bytes as the returned count are compared.
  EXPECT_EQ(std::memcmp(eight, eight_bytes, 4), 0);

  int32_t twenty_four[] = {0x123456, -1, -8388608};
  EXPECT_EQ(PackForChecksum(twenty_four, 3, 24, 3), 9u);
  const uint8_t bytes24[] = {0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80};
  EXPECT_EQ(std::memcmp(twenty_four, bytes24, 9), 0);

  int32_t sixteen[] = {1, -2, 0x7FFF};
  EXPECT_EQ(PackForChecksum(sixteen, 3, 16, 2), 6u);
  const uint8_t bytes16[] = {0x01, 0x00, 0xFE, 0xFF, 0xFF, 0x7F};
  EXPECT_EQ(std::memcmp(sixteen, bytes16, 6), 0);

  int32_t thirty_two[] = {0x12345678, INT32_MIN};
  EXPECT_EQ(PackForChecksum(thirty_two, 2, 32, 4), 8u);
  const uint8_t bytes32[] = {0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x00, 0x80};
  EXPECT_EQ(std::memcmp(thirty_two, bytes32, 8), 0);
}

TEST(ClippingReport, GivesPeaksBeyondFullScale) {
  char text[1024];
  // Both sides are measured from 32768, the full scale at 16 bits: 49152 - 32768 = 16384, or 50 %,
  // and 40960 - 32768 = 8192, or 25 %.
  ASSERT_TRUE(ClippingReport(16, 49152, -40960, text, sizeof(text)));
  EXPECT_STREQ(text,
               "Warning: the source data contained out-of-range samples\n"
               "that produced clipping in the output file:\n\n"
               "+ overshoot\t: 16384\t (50.00000 %)\n"
               "- overshoot\t: 8192\t (25.00000 %)\n\n"
               "Either the data has too much gain, or it was sample-rate\n"
               "converted which can also cause minor clipping.\n\n"
               "You may want to normalize and re-encode it.");
  EXPECT_FALSE(ClippingReport(16, 32768, 0, text, sizeof(text)))
      << "an input of exactly +1.0 is no clipping";
  EXPECT_FALSE(ClippingReport(16, 0, 0, text, sizeof(text)));
  // One side past full scale is enough for a report, and the other is then printed as 0. A single
  // step at 24 bits is 1 / 8388608, about 0.00001 %, hence the five decimals.
  ASSERT_TRUE(ClippingReport(24, 0, -8388609, text, sizeof(text)));
  EXPECT_NE(std::strstr(text, "+ overshoot\t: 0\t (0.00000 %)\n"), nullptr) << text;
  EXPECT_NE(std::strstr(text, "- overshoot\t: 1\t (0.00001 %)\n"), nullptr) << text;
}

TEST(Md5, MatchesTheRfc1321Vectors) {
  const struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890"
       "1234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    platform::Md5 md5;
    ASSERT_TRUE(md5.Init());
    // In two pieces, to check that updates chain.
    const size_t half = c.input.size() / 2;
    md5.Update(c.input.data(), half);
    md5.Update(c.input.data() + half, c.input.size() - half);
    uint8_t digest[16];
    ASSERT_TRUE(md5.Final(digest));
    char hex[33];
    // Each call writes two digits and a terminator that the next call overwrites; the last one
    // lands in hex[32].
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    EXPECT_STREQ(hex, c.digest) << '"' << c.input << '"';
  }
}

#if defined(_WIN32)
// A checksum step that fails leaves no digest, so none is stored: here the
// step after a digest is finished, which the CryptoAPI refuses (libcrypto
// 3.0 takes it).
TEST(Md5, AFailedStepLeavesNoDigest) {
  const auto hex = [](const uint8_t* digest) {
    std::string text;
    char two[3];
    for (int i = 0; i < 16; ++i) {
      std::snprintf(two, sizeof(two), "%02x", digest[i]);
      text += two;
    }
    return text;
  };
  platform::Md5 md5;
  uint8_t digest[16] = {};
  ASSERT_TRUE(md5.Init());
  md5.Update("abc", 3);
  ASSERT_TRUE(md5.Final(digest));
  EXPECT_EQ(hex(digest), "900150983cd24fb0d6963f7d28e17f72");
  md5.Update("d", 1);
  // Update's own result is not looked at here: the failure has to be remembered and come out of
  // Final, which is where a caller decides whether to store a digest.
  EXPECT_FALSE(md5.Final(digest));
  ASSERT_TRUE(md5.Init()) << "a new digest starts clean";
  md5.Update("abc", 3);
  ASSERT_TRUE(md5.Final(digest));
  EXPECT_EQ(hex(digest), "900150983cd24fb0d6963f7d28e17f72");
}
#endif

// The blocks libwavpack makes for `frames` frames of a stereo 16-bit
// signal with `flags` (and `bitrate` bits a sample in hybrid mode).
std::vector<std::vector<uint8_t>> PackedBlocks(int32_t flags, float bitrate, uint32_t frames) {
  std::vector<std::vector<uint8_t>> blocks;
  WavpackContext* wpc = WavpackOpenFileOutput(
      [](void* id, void* data, int32_t count) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        // Copies each block as it is delivered, so the tests can alter and compare blocks after
        // the context is closed.
        static_cast<std::vector<std::vector<uint8_t>>*>(id)->emplace_back(bytes, bytes + count);
        return 1;
      },
      &blocks, nullptr);
  WavpackConfig config = {};
  config.num_channels = 2;
  config.channel_mask = 3;
  config.sample_rate = 44100;
  config.bits_per_sample = 16;
  config.bytes_per_sample = 2;
  config.flags = flags;
  config.bitrate = bitrate;
  std::vector<int32_t> samples(size_t{frames} * 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    // A sine of amplitude 12000 plus a repeatable disturbance from -300 to 300, so the values stay
    // well inside 16 bits and each run packs the same signal.
    samples[i] = static_cast<int32_t>(12000 * std::sin(static_cast<double>(i) * 0.01)) +
                 static_cast<int32_t>(i * 7919 % 601) - 300;
  }
  const bool ok = WavpackSetConfiguration(wpc, &config, frames) && WavpackPackInit(wpc) &&
                  WavpackPackSamples(wpc, samples.data(), frames) && WavpackFlushSamples(wpc);
  // Closed before the result is checked, and also when a step above failed, so the context is
  // released either way.
  WavpackCloseFile(wpc);
  EXPECT_TRUE(ok);
  return blocks;
}

uint64_t HeaderIndex(const std::vector<uint8_t>& block) {
  // The index has 40 bits: its top byte is at offset 10 and the low 32 bits lie at 16 to 19,
  // lowest first. With 1 at offset 10 and zeros in the rest the index is 2^32.
  uint64_t index = block[10];
  for (int i = 3; i >= 0; --i) index = index << 8 | block[16 + i];
  return index;
}

TEST(ShiftBlockIndex, RenumbersAndKeepsTheChecksumRight) {
  const struct {
    const char* name;
    int32_t flags;
    float bitrate;
  } modes[] = {
      {"lossless: a 4-byte checksum", 0, 0},
      {"hybrid: a 2-byte checksum", CONFIG_HYBRID_FLAG, 3.0f},
  };
  // Chosen for their carries: around 0x10000 between the low bytes, and at 0xFFFFFFFF into the
  // separate top byte for a block whose index is not 0. The last leaves room for the 30,000 frames
  // below the 40-bit limit.
  const uint64_t offsets[] = {1,           11025,        0xFFFF,          0x10000,
                              0xFFFFFFFFu, uint64_t{1} << 32, (uint64_t{1} << 40) - 40000};
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.name);
    const auto blocks = PackedBlocks(mode.flags, mode.bitrate, 30000);
    // At least two blocks, so that one with a nonzero index is renumbered too.
    ASSERT_GE(blocks.size(), 2u);
    for (const auto& original : blocks) {
      ASSERT_EQ(BlockSize(original.data(), original.size()), original.size());
      const uint64_t index = HeaderIndex(original);
      for (uint64_t offset : offsets) {
        std::vector<uint8_t> block = original;
        ASSERT_TRUE(ShiftBlockIndex(block.data(), block.size(), offset)) << offset;
        EXPECT_EQ(HeaderIndex(block), index + offset) << offset;
        EXPECT_TRUE(WavpackVerifySingleBlock(block.data(), 1)) << "checksum at " << offset;
        // Only the index moves: the rest of the header and the audio stay.
        EXPECT_TRUE(std::equal(block.begin() + 32, block.end() - 4, original.begin() + 32))
            << offset;
        // This byte sits next to the index's top byte, so a carry or a write that is too wide
        // would damage it.
        EXPECT_EQ(block[11], original[11]) << "the total's high byte, at " << offset;
      }
      std::vector<uint8_t> block = original;
      EXPECT_FALSE(ShiftBlockIndex(block.data(), block.size(), uint64_t{1} << 40))
          << "past 40 bits";
    }
  }
}

WavpackConfig StereoConfig(int32_t rate, int32_t flags) {
  WavpackConfig config = {};
  config.num_channels = 2;
  config.sample_rate = rate;
  config.bits_per_sample = 16;
  config.bytes_per_sample = 2;
  config.flags = flags;
  return config;
}

// A chunk is what is left divided by twice the threads, rounded up to whole blocks, but never more
// than a full chunk nor less than a quarter of one. For 28 * 44100 frames on two threads that is
// 308,700 frames, or 28 blocks; one frame more makes 29. A remainder of 0 means the length is
// unknown.
TEST(ChunkPlan, ChunksShortenTowardTheEnd) {
  constexpr uint32_t kBlock = 11025, kChunk = 32 * kBlock;
  const struct {
    const char* name;
    uint64_t left;
    int threads;
    uint32_t blocks;
  } cases[] = {
      {"far from the end: whole chunks", 600 * 44100, 2, 32},
      {"four chunks on two threads: still whole", 4 * uint64_t{kChunk}, 2, 32},
      {"less: a quarter of what is left", 28 * 44100, 2, 28},
      {"the share rounds up to whole blocks", 28 * 44100 + 1, 2, 29},
      {"more threads: smaller shares", 28 * 44100, 4, 14},
      {"near the end: a quarter chunk", 4 * 44100, 2, 8},
      {"the last frames: a quarter chunk", 1, 2, 8},
      {"the end not known: whole chunks", 0, 2, 32},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NextChunkFrames(kBlock, kChunk, c.left, c.threads), c.blocks * kBlock) << c.name;
  }
  // A quarter of a one-block chunk would be less than a block, so one whole block is the least
  // that is returned.
  EXPECT_EQ(NextChunkFrames(kBlock, kBlock, 1, 2), kBlock) << "chunks of one block";
  EXPECT_EQ(NextChunkFrames(kBlock, 3 * kBlock, 28 * 44100, 2), 3 * kBlock)
      << "never past the chunk";
}

TEST(ChunkPlan, WarmUpIsAFewShortBlocks) {
  const struct {
    int32_t flags;
    uint32_t pieces, piece_frames;
  } cases[] = {
      {0, 1, kWarmPieceFrames},  // one short block
      {0x800, 1, kWarmPieceFrames},
      {0x1800, 1, kWarmPieceFrames},
      {CONFIG_EXTRA_MODE, kExtraWarmPieces, kExtraWarmPieceFrames},  // a few search steps
      {CONFIG_EXTRA_MODE | 0x800, kExtraWarmPieces, kExtraWarmPieceFrames},
      {CONFIG_EXTRA_MODE | 0x1800, kExtraWarmPieces, kExtraWarmPieceFrames},
      {CONFIG_EXTRA_MODE | CONFIG_FAST_FLAG, 1, kWarmPieceFrames},  // fast: as without
  };
  for (const auto& c : cases) {
    const WavpackConfig config = StereoConfig(44100, c.flags);
    EXPECT_EQ(WarmPieceFrames(config), c.piece_frames) << std::hex << c.flags;
    EXPECT_EQ(WarmFrames(config), c.pieces * c.piece_frames) << std::hex << c.flags;
  }
  // Shorter than the shortest chunk, so that every chunk but the file's
  // first warms up on the whole warm-up.
  const WavpackConfig extra = StereoConfig(44100, CONFIG_EXTRA_MODE);
  // The divisor 4 mirrors the quarter chunk that NextChunkFrames may go down to; the two must
  // change together.
  EXPECT_LT(WarmFrames(extra), ChunkFrames(extra, 0) / 4);
}

TEST(ChunkPlan, ChunksOfSecondsAndBlocks) {
  // Without extra mode a chunk is 4 seconds but at least 16 blocks. In extra mode the limit of
  // 2^21 samples decides: in stereo that is 1,048,576 frames, which hold 95 whole blocks of
  // 11,025, 47 of 22,050 or 43 of 24,000. A nonzero block count from the host overrides both.
  const struct {
    int32_t rate, flags, blocks;
    uint32_t frames;
  } cases[] = {
      {44100, 0, 0, 16 * 11025},                  // 4 s of 11,025-frame blocks
      {44100, 0x800, 0, 16 * 22050},              // 16 blocks: 8 s
      {96000, 0, 0, 16 * 24000},                  // 16 blocks: 4 s
      {44100, CONFIG_EXTRA_MODE, 0, 95 * 11025},  // 24 s: 2^21 samples at most
      {44100, 0x800 | CONFIG_EXTRA_MODE, 0, 47 * 22050},
      {96000, CONFIG_EXTRA_MODE, 0, 43 * 24000},
      {44100, CONFIG_FAST_FLAG | CONFIG_EXTRA_MODE, 0, 16 * 11025},  // fast: 4 s
      {96000, CONFIG_FAST_FLAG | CONFIG_EXTRA_MODE, 0, 16 * 24000},
      {44100, CONFIG_EXTRA_MODE, 3, 3 * 11025},   // the host's choice
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChunkFrames(StereoConfig(c.rate, c.flags), c.blocks), c.frames)
        << c.rate << " " << std::hex << c.flags << " " << std::dec << c.blocks;
  }
}

}  // namespace

