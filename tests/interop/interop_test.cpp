// Files made by the reference WavPack tools, opened and decoded through the
// loaded module as WaveLab does, compared with what wvunpack decodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif
#ifdef __linux__
#include <sched.h>

#include <chrono>
#include <thread>
#endif

#include "allocation_faults.h"
#include "host.h"
#include "one_processor.h"
#include "shown_messages.h"
#include "tags/attributes.h"
#include "test_support.h"

namespace {

using testing_support::ReadFile;
using testing_support::ReadLines;
using testing_support::ScratchDir;

struct FixtureCase {
  std::string name, file;
  bool accept = false;
  int host_channels = 0, host_bits = 0;
  std::string ref;
  int ref_channels = 0, ref_bits = 0;
  bool ref_float = false;
};

std::string FixtureDir() {
  const char* dir = std::getenv("TORVANE_FIXTURES");
  return dir ? std::string(dir) + "/" : std::string();
}

const std::vector<FixtureCase>& Cases() {
  static const std::vector<FixtureCase> cases = [] {
    std::vector<FixtureCase> all;
    std::istringstream manifest(ReadFile(FixtureDir() + "manifest.txt"));
    for (std::string line; std::getline(manifest, line);) {
      std::istringstream fields(line);
      FixtureCase c;
      int accept = 0, ref_float = 0;
      fields >> c.name >> c.file >> accept >> c.host_channels >> c.host_bits >> c.ref >>
          c.ref_channels >> c.ref_bits >> ref_float;
      c.accept = accept != 0;
      c.ref_float = ref_float != 0;
      if (!c.name.empty()) all.push_back(c);
    }
    return all;
  }();
  return cases;
}

const FixtureCase& Case(const std::string& name) {
  for (const FixtureCase& c : Cases()) {
    if (c.name == name) return c;
  }
  static const FixtureCase missing;
  ADD_FAILURE() << "no fixture " << name;
  return missing;
}

std::string PathOf(const FixtureCase& c) { return FixtureDir() + c.file; }

const TFIO_PluginProperties& Plugin() { return host::RegisteredPlugin(); }

using Messages = ShownMessages;

// The reference samples in the host's layout: the first host_channels of
// each frame; 32-bit integers as value / 2^31 floats.
std::vector<uint8_t> ExpectedHostBytes(const FixtureCase& c) {
  const std::string raw = ReadFile(FixtureDir() + c.ref);
  const size_t in_size = c.ref_bits / 8;
  const size_t frame_in = in_size * c.ref_channels;
  const size_t frames = frame_in ? raw.size() / frame_in : 0;
  std::vector<uint8_t> out;
  out.reserve(frames * c.host_channels * in_size);
  for (size_t f = 0; f < frames; ++f) {
    for (int ch = 0; ch < c.host_channels; ++ch) {
      const char* sample = raw.data() + f * frame_in + ch * in_size;
      if (c.ref_bits == 32 && !c.ref_float) {
        int32_t v;
        std::memcpy(&v, sample, 4);
        const float x = static_cast<float>(v / 2147483648.0);
        uint8_t bytes[4];
        std::memcpy(bytes, &x, 4);
        out.insert(out.end(), bytes, bytes + 4);
      } else {
        out.insert(out.end(), sample, sample + in_size);
      }
    }
  }
  return out;
}

// True when `got` is wvunpack's `expected` for case `c`, but for the first
// frames of a DSD file: libwavpack extrapolates those in float arithmetic,
// which a 32-bit x86 build (floats kept in x87 registers) may round a unit
// off from the 64-bit wvunpack that made the fixture.
bool SameAsWvunpack(const FixtureCase& c, const std::vector<uint8_t>& got,
                    const std::vector<uint8_t>& expected) {
  if (got.size() != expected.size()) return false;
  if (c.file.find("dsd") == std::string::npos || c.ref_bits != 24 || sizeof(void*) != 4) {
    return got == expected;
  }
  constexpr size_t kExtrapolated = 9;  // frames
  const size_t head =
      std::min(got.size(), kExtrapolated * 3 * static_cast<size_t>(c.host_channels));
  auto value = [](const uint8_t* p) {  // a 24-bit sample
    return static_cast<int32_t>(uint32_t{p[0]} << 8 | uint32_t{p[1]} << 16 |
                                uint32_t{p[2]} << 24) >> 8;
  };
  for (size_t i = 0; i < head; i += 3) {
    if (std::abs(value(got.data() + i) - value(expected.data() + i)) > 1) return false;
  }
  return std::equal(got.begin() + static_cast<std::ptrdiff_t>(head), got.end(),
                    expected.begin() + static_cast<std::ptrdiff_t>(head));
}

struct Decoded {
  AudioFormat format = {};
  std::vector<uint8_t> bytes;
  std::vector<double> progress;
  bool ok = false;
};

Decoded OpenAndDecode(const std::string& path, int32_t frames_per_call = 1000) {
  Decoded d;
  std::string error;
  if (!host::OpenFile(Plugin(), path, d.format, &error)) {
    ADD_FAILURE() << error;
    return d;
  }
  d.ok = host::DecodeFile(
      Plugin(), path, d.format, frames_per_call,
      [&](const uint8_t* bytes, size_t size) {
        d.bytes.insert(d.bytes.end(), bytes, bytes + size);
        return true;
      },
      [&](double p) { d.progress.push_back(p); }, &error);
  EXPECT_TRUE(d.ok) << error;
  host::ReleaseFormatBlocks(d.format);
  return d;
}

// Decodes the opened `path` whole, 4096 frames a call, appending its bytes
// to `bytes`; false, with the reason in `error`, when the decode fails.
bool DecodeInto(const std::string& path, AudioFormat& format,
                std::vector<uint8_t>* bytes, std::string* error) {
  return host::DecodeFile(
      Plugin(), path, format, 4096,
      [bytes](const uint8_t* data, size_t size) {
        bytes->insert(bytes->end(), data, data + size);
        return true;
      },
      nullptr, error);
}

void ExpectNoLeaks() {
  const host::MemoryStats memory = host::HostMemoryStats();
  EXPECT_EQ(memory.live_blocks, 0u);
  EXPECT_EQ(memory.bad_releases, 0u);
}

TEST(Interop, EveryAcceptedFileDecodesAsWvunpackDoes) {
  ASSERT_FALSE(Cases().empty()) << "no fixtures in '" << FixtureDir() << "'";
  Messages messages;
  for (const FixtureCase& c : Cases()) {
    // Damaged cases held against their source: EveryPathGivesOneAnswer
    // holds those.
    if (!c.accept || (c.ref == "paths.raw" && c.name != "paths")) continue;
    SCOPED_TRACE(c.name);
    const Decoded d = OpenAndDecode(PathOf(c));
    EXPECT_EQ(d.format.nChannels, c.host_channels);
    EXPECT_EQ(d.format.bitsPerSample, c.host_bits);
    EXPECT_EQ(d.format.frames, d.format.frames2);
    EXPECT_EQ(d.format.dataBytes,
              d.format.frames * c.host_channels * (c.ref_bits / 8));
    const std::vector<uint8_t> expected = ExpectedHostBytes(c);
    ASSERT_EQ(d.bytes.size(), expected.size());
    EXPECT_TRUE(SameAsWvunpack(c, d.bytes, expected)) << "samples differ from wvunpack's";
    if (c.name.find("truncated") == std::string::npos && !d.progress.empty()) {
      EXPECT_DOUBLE_EQ(d.progress.back(), 1.0);
    }
    ExpectNoLeaks();
  }
}

// DSD too: libwavpack makes up a DSD file's first frames from those after
// them in the same call.
TEST(Interop, RequestSizesDoNotChangeTheSamples) {
  for (const char* name : {"s24", "dsd"}) {
    const FixtureCase& c = Case(name);
    const std::vector<uint8_t> expected = ExpectedHostBytes(c);
    for (int32_t frames : {1, 7, 4096, 100000}) {
      const Decoded d = OpenAndDecode(PathOf(c), frames);
      EXPECT_TRUE(SameAsWvunpack(c, d.bytes, expected))
          << name << ", " << frames << " frames a call";
    }
  }
  ExpectNoLeaks();
}

TEST(Interop, RefusedFilesAreNotUnderstood) {
  for (const FixtureCase& c : Cases()) {
    if (c.accept) continue;
    const std::string ext = host::ExtensionOf(c.file);
    EXPECT_EQ(Plugin().UnderstandFormat(PathOf(c).c_str(), 0, 0, ext.c_str()), 0) << c.name;
  }
  // Extensions decide before the file is touched; letter case does not matter.
  const std::string s16 = PathOf(Case("s16"));
  EXPECT_EQ(Plugin().UnderstandFormat(s16.c_str(), 0, 0, "WV"), 1);
  EXPECT_EQ(Plugin().UnderstandFormat(s16.c_str(), 0, 0, "Exe"), 1);
  EXPECT_EQ(Plugin().UnderstandFormat(s16.c_str(), 0, 0, "wvc"), 0);
  EXPECT_EQ(Plugin().UnderstandFormat(s16.c_str(), 0, 0, "wav"), 0);
}

TEST(Interop, HybridIsLosslessOnlyWithItsCorrectionFile) {
  const std::vector<uint8_t> original = ExpectedHostBytes(Case("s16"));
  EXPECT_TRUE(OpenAndDecode(PathOf(Case("hybrid"))).bytes == original);
  const Decoded lossy = OpenAndDecode(PathOf(Case("hybrid-lossy")));
  EXPECT_EQ(lossy.bytes.size(), original.size());
  EXPECT_FALSE(lossy.bytes == original);
}

TEST(Interop, ThirtyTwoBitIntegerNoticeShowsOncePerFile) {
  Messages messages;
  const std::string s32 = PathOf(Case("s32"));
  const std::string s16 = PathOf(Case("s16"));
  for (const std::string& path : {s32, s32, s16, s32}) {
    AudioFormat format = {};
    std::string error;
    ASSERT_TRUE(host::OpenFile(Plugin(), path, format, &error)) << error;
    EXPECT_EQ(format.bitsPerSample, path == s32 ? -32 : 16);
    host::ReleaseFormatBlocks(format);
  }
  const std::string notice =
      "- This file uses 32bit PCM format -\n\nWavelab 5 does not support this format,\n"
      "so it is displayed, imported and re-saved\nas 32bit _float_ instead.\n\n"
      "Note that float cannot represent the full\n32bit PCM resolution, so some "
      "precision\nmay be lost in the translation.";
  EXPECT_EQ(messages.Texts(), (std::vector<std::string>{notice, notice}));
}

TEST(Interop, FloatFileShowsNoNotice) {
  Messages messages;
  OpenAndDecode(PathOf(Case("f32")));
  EXPECT_TRUE(messages.Texts().empty());
}

TEST(Interop, ChannelNoticeShowsOncePerFile) {
  Messages messages;
  OpenAndDecode(PathOf(Case("six")));
  OpenAndDecode(PathOf(Case("six")));
  EXPECT_EQ(messages.Texts(),
            std::vector<std::string>{"- This file has 6 channels -\n\n"
                                     "Only the first 2 channels will be loaded / played."});
}

TEST(Interop, DamagedBlocksAreCountedAndReported) {
  Messages messages;
  OpenAndDecode(PathOf(Case("damaged")));
  const std::vector<std::string> texts = messages.Texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "Warning: 1 bad blocks detected in source file!");
}

TEST(Interop, ATruncatedFileIsReportedWhenItsDecodeRunsOut) {
  Messages messages;
  const Decoded d = OpenAndDecode(PathOf(Case("truncated")));
  const int64_t delivered = static_cast<int64_t>(d.bytes.size()) / 4;
  ASSERT_LT(delivered, d.format.frames);
  const std::string missing = std::to_string(d.format.frames - delivered);
  EXPECT_EQ(messages.Texts(),
            std::vector<std::string>{"Warning: source file is truncated, " + missing +
                                     " frames missing!"});
}

// Decoded in chunks on the plug-in's threads where the machine has two
// processors or more: every request size gives wvunpack's samples, and
// damage and truncation are reported as on one thread.
TEST(Interop, LongFilesDecodeAsWvunpackDoesAtEveryRequestSize) {
  struct Expected {
    const char* name;
    const char* message;  // "" none; "truncated" the truncation warning
  };
  for (const Expected& e : {Expected{"longh", ""}, Expected{"longf", ""},
                            Expected{"longh-damaged", "Warning: 1 bad blocks detected in source file!"},
                            Expected{"longh-truncated", "truncated"}}) {
    const FixtureCase& c = Case(e.name);
    const std::vector<uint8_t> expected = ExpectedHostBytes(c);
    for (int32_t frames : {1000, 4096, 100000}) {
      SCOPED_TRACE(std::string(e.name) + " at " + std::to_string(frames) + " frames a call");
      Messages messages;
      const Decoded d = OpenAndDecode(PathOf(c), frames);
      EXPECT_TRUE(d.bytes == expected) << "samples differ from wvunpack's";
      std::vector<std::string> texts;
      if (std::string(e.message) == "truncated") {
        const int64_t missing = d.format.frames - static_cast<int64_t>(d.bytes.size()) / 6;
        ASSERT_GT(missing, 0);
        texts.push_back("Warning: source file is truncated, " + std::to_string(missing) +
                        " frames missing!");
      } else if (e.message[0] != '\0') {
        texts.push_back(e.message);
      }
      EXPECT_EQ(messages.Texts(), texts);
      ExpectNoLeaks();
    }
  }
}

// The first stream's blocks of a WavPack file, as frame spans counted from
// the first block's index.
struct BlockSpan {
  uint64_t first, frames;
};
std::vector<BlockSpan> AudioBlocks(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  auto le32 = [&data](size_t at) {
    return uint32_t{data[at]} | uint32_t{data[at + 1]} << 8 | uint32_t{data[at + 2]} << 16 |
           uint32_t{data[at + 3]} << 24;
  };
  std::vector<BlockSpan> spans;
  bool have_origin = false;
  uint64_t origin = 0;
  for (size_t at = 0; at + 32 <= data.size();) {
    if (std::memcmp(&data[at], "wvpk", 4) != 0) {
      ++at;
      continue;
    }
    const uint64_t index = uint64_t{data[at + 10]} << 32 | le32(at + 16);
    const uint32_t samples = le32(at + 20);
    constexpr uint32_t kInitialBlock = 0x800;  // the header flag of a set's first block
    if (samples != 0 && (le32(at + 24) & kInitialBlock) != 0) {
      if (!have_origin) origin = index;
      have_origin = true;
      spans.push_back({index - origin, samples});
    }
    at += le32(at + 4) + 8;
  }
  return spans;
}

// One answer on every path: each shape gives the same samples and the same
// report on one processor and on all of them, at every request size. The
// answer: undamaged shapes give wvunpack's samples; in damaged ones exactly
// the damaged blocks are silenced (a damaged correction block leaves its
// block lossy, as a missing one does), each counted once, or twice where
// libwavpack finds both its metadata and its samples bad; past a gap no
// block can be placed, and each is counted once; a block behind the frame
// reached is skipped and counted, with its correction block put back, and
// one far ahead of it is dropped and counted.
TEST(Interop, EveryPathGivesOneAnswer) {
  enum class Answer { kSource, kSilenced, kLossy };
  struct Shape {
    const char* name;
    const char* source;  // the case whose samples the shape is held against
    Answer answer;
    int counted = 0;     // kSource: the bad blocks reported, past gaps
  };
  const Shape shapes[] = {
      {"paths", "paths", Answer::kSource},
      {"paths-joined", "paths-joined", Answer::kSource},
      {"paths-gap-truncated", "paths-gap-truncated", Answer::kSource},
      {"paths-nock-damaged", "paths", Answer::kSilenced},
      {"paths-ffmpeg-nock-damaged", "paths", Answer::kSilenced},
      {"paths-hybrid-nock-damaged", "paths", Answer::kSilenced},
      {"paths-hybrid-nock-wvc-damaged", "paths", Answer::kLossy},
      {"paths-hybrid", "paths", Answer::kSource},
      {"paths-hybrid-joined", "paths-hybrid-joined", Answer::kSource},
      {"paths-hybrid-wvc-damaged", "paths", Answer::kLossy},
      {"paths-hybrid-wvc-gap", "paths", Answer::kLossy},
      {"paths-stale-block", "paths-stale-block", Answer::kSource, 1},
      {"paths-hybrid-stale-block", "paths-hybrid-stale-block", Answer::kSource, 2},
      {"paths-block-far-ahead", "paths-block-far-ahead", Answer::kSource, 1},
      {"paths-damaged", "paths", Answer::kSilenced},
      {"paths-truncated", "paths-truncated", Answer::kSource},
      {"paths-six", "paths-six", Answer::kSource},
      {"dsd", "dsd", Answer::kSource},
      {"paths-dsd", "paths-dsd", Answer::kSource},
  };
  // The channel notice shows once per file, whatever the path.
  auto reported = [](Messages& messages) {
    std::vector<std::string> texts = messages.Texts();
    texts.erase(std::remove_if(texts.begin(), texts.end(),
                               [](const std::string& t) { return t.rfind("- This file", 0) == 0; }),
                texts.end());
    return texts;
  };
  for (const Shape& shape : shapes) {
    const FixtureCase& c = Case(shape.name);
    const std::string name(shape.name);
    Decoded answer;
    std::vector<std::string> report;
    bool first = true;
    for (const bool one_processor : {false, true}) {
      std::unique_ptr<testing_support::OneProcessor> pinned;
      if (one_processor) {
        pinned = std::make_unique<testing_support::OneProcessor>();
        if (!pinned->ok()) continue;
      }
      for (const int32_t frames : {1, 7, 4096, 1048576}) {
        SCOPED_TRACE(name + (one_processor ? ", one processor, " : ", all processors, ") +
                     std::to_string(frames) + " frames a call");
        Messages messages;
        Decoded d = OpenAndDecode(PathOf(c), frames);
        ExpectNoLeaks();
        if (first) {
          answer = std::move(d);
          report = reported(messages);
          first = false;
          continue;
        }
        EXPECT_TRUE(d.bytes == answer.bytes) << "samples differ from the first path's";
        EXPECT_EQ(reported(messages), report);
      }
    }
    SCOPED_TRACE(name);
    const std::vector<uint8_t> source = ExpectedHostBytes(Case(shape.source));
    const size_t frame_bytes = size_t{static_cast<uint32_t>(c.host_channels)} *
                               static_cast<size_t>(std::abs(c.host_bits) / 8);
    const int64_t delivered = static_cast<int64_t>(answer.bytes.size() / frame_bytes);
    std::vector<std::string> expected;
    if (shape.answer == Answer::kSource) {
      EXPECT_TRUE(SameAsWvunpack(c, answer.bytes, source)) << "samples differ from wvunpack's";
      int unplaced = 0;
      for (const BlockSpan& block : AudioBlocks(PathOf(c))) {
        if (static_cast<int64_t>(block.first) >= delivered) ++unplaced;
      }
      if (name.find("gap") != std::string::npos) {
        EXPECT_GE(unplaced, 1);
        expected.push_back("Warning: " + std::to_string(unplaced) +
                           " bad blocks detected in source file!");
      }
      if (shape.counted != 0) {
        expected.push_back("Warning: " + std::to_string(shape.counted) +
                           " bad blocks detected in source file!");
      }
      if (name.find("truncated") != std::string::npos) {
        expected.push_back("Warning: source file is truncated, " +
                           std::to_string(answer.format.frames - delivered) +
                           " frames missing!");
      }
      EXPECT_EQ(report, expected);
      continue;
    }
    ASSERT_EQ(answer.bytes.size(), source.size());
    int damaged = 0;
    for (const BlockSpan& block : AudioBlocks(PathOf(c))) {
      const size_t from = static_cast<size_t>(block.first) * frame_bytes;
      const size_t to = std::min<size_t>(source.size(), from + block.frames * frame_bytes);
      if (from >= to ||
          std::equal(source.begin() + from, source.begin() + to, answer.bytes.begin() + from)) {
        continue;
      }
      ++damaged;
      if (shape.answer == Answer::kSilenced) {
        EXPECT_TRUE(std::all_of(answer.bytes.begin() + from, answer.bytes.begin() + to,
                                [](uint8_t b) { return b == 0; }))
            << "the damaged block from frame " << block.first << " is not silenced whole";
      }
    }
    EXPECT_GE(damaged, 1);
    ASSERT_EQ(report.size(), 1u);
    int counted = 0;
    EXPECT_EQ(std::sscanf(report[0].c_str(), "Warning: %d bad blocks detected", &counted), 1)
        << report[0];
    EXPECT_GE(counted, damaged);
    EXPECT_LE(counted, 2 * damaged);
  }
}

// A host that stops early hears nothing of damage it never took, even
// where a thread decoded it ahead; one that goes on hears of it once.
TEST(Interop, BadBlocksCountOnlyWhereTheHostTookTheirFrames) {
  const FixtureCase& c = Case("longh-damaged");  // damaged halfway through
  for (const double stop : {0.3, 0.9}) {
    SCOPED_TRACE("stopping at " + std::to_string(stop));
    Messages messages;
    AudioFormat format = {};
    std::string error;
    ASSERT_TRUE(host::OpenFile(Plugin(), PathOf(c), format, &error)) << error;
    const size_t stop_bytes = static_cast<size_t>(format.dataBytes * stop);
    size_t taken = 0;
    host::DecodeFile(
        Plugin(), PathOf(c), format, 4096,
        [&](const uint8_t*, size_t size) {
          taken += size;
          return taken < stop_bytes;
        },
        nullptr, &error);
    host::ReleaseFormatBlocks(format);
    ExpectNoLeaks();
    EXPECT_EQ(messages.Texts(),
              stop < 0.5 ? std::vector<std::string>{}
                         : std::vector<std::string>{
                               "Warning: 1 bad blocks detected in source file!"});
  }
}

// A file that grows between GetFileProperties and InitDecoding: the host
// gets the frames it was announced, no more.
TEST(Interop, ALengthChangedSinceTheDescriptionIsLoggedAndHeld) {
  ScratchDir dir;
  const std::string path = dir.File("changing.wv");
  ASSERT_TRUE(testing_support::CopyFileTo(FixtureDir() + "c24.wv", path));
  AudioFormat format = {};
  std::string error;
  ASSERT_TRUE(host::OpenFile(Plugin(), path, format, &error)) << error;
  ASSERT_EQ(format.frames, 100000);
  ASSERT_TRUE(testing_support::CopyFileTo(PathOf(Case("longh")), path));
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(DecodeInto(path, format, &bytes, &error)) << error;
  host::ReleaseFormatBlocks(format);
  ExpectNoLeaks();
  const std::vector<uint8_t> longer = ExpectedHostBytes(Case("longh"));
  EXPECT_TRUE(bytes.size() == 100000u * 6 &&
              std::equal(bytes.begin(), bytes.end(), longer.begin()));
}

#ifdef __linux__
// Threads of this process now.
size_t ThreadCount() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

// Threads of this process once they number `expected`, or after 5 s: a
// joined thread may leave /proc a moment after the join returns (later
// still under an emulator).
size_t ThreadCountSettlingAt(size_t expected) {
  size_t count = ThreadCount();
  for (int wait = 0; count != expected && wait < 500; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    count = ThreadCount();
  }
  return count;
}
#endif

// Decoding threads run only inside a decoding session: for long files, in
// any mode, decoded whole or to their first streams, as many as the
// processors this process may use; never for short files.
TEST(Interop, WorkersLiveOnlyInsideTheSessionOfALongWholeDecode) {
#ifndef __linux__
  GTEST_SKIP() << "threads are counted through /proc";
#else
  cpu_set_t mask;
  CPU_ZERO(&mask);
  ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
  const int processors = CPU_COUNT(&mask);
  const size_t spare = processors < 2 ? 0 : std::min(processors, 16);
  struct Expected {
    const char* name;
    size_t workers;
  };
  Messages messages;  // the six-channel notice
  for (const Expected& e : {Expected{"longh", spare}, Expected{"longf", spare},
                            Expected{"longsix", spare}, Expected{"s16h", 0}}) {
    SCOPED_TRACE(e.name);
    const std::string path = PathOf(Case(e.name));
    AudioFormat format = {};
    std::string error;
    ASSERT_TRUE(host::OpenFile(Plugin(), path, format, &error)) << error;
    const size_t before = ThreadCount();
    void* session = Plugin().InitDecoding(path.c_str(), &format);
    ASSERT_NE(session, nullptr);
    std::vector<uint8_t> buffer(size_t{4096} * format.nChannels * 4);
    double progress = 0;
    EXPECT_EQ(Plugin().ProcessDecoding(session, buffer.data(), 4096, &progress), 4096);
    EXPECT_EQ(ThreadCount(), before + e.workers);
    EXPECT_EQ(Plugin().EndDecoding(session), 0);
    EXPECT_EQ(ThreadCountSettlingAt(before), before);
    host::ReleaseFormatBlocks(format);
  }
  ExpectNoLeaks();
#endif
}

TEST(Interop, AHostThatStopsEarlyHearsNothingOfTruncation) {
  Messages messages;
  for (const char* name : {"truncated", "s16"}) {
    const std::string path = PathOf(Case(name));
    AudioFormat format = {};
    std::string error;
    ASSERT_TRUE(host::OpenFile(Plugin(), path, format, &error)) << error;
    void* session = Plugin().InitDecoding(path.c_str(), &format);
    ASSERT_NE(session, nullptr);
    std::vector<uint8_t> buffer(4 * 1000);
    double progress = 0;
    EXPECT_EQ(Plugin().ProcessDecoding(session, buffer.data(), 1000, &progress), 1000);
    EXPECT_EQ(Plugin().EndDecoding(session), 0);
    host::ReleaseFormatBlocks(format);
  }
  EXPECT_TRUE(messages.Texts().empty());
}

// A host record that no longer describes the file (changed between the
// open and the decode) is refused; a record left empty describes nothing
// and is taken.
TEST(Interop, ARecordThatNoLongerFitsTheFileIsRefused) {
  const std::string path = PathOf(Case("s16"));
  struct Change {
    int32_t channels;
    int32_t bits;
    bool accepted;
  };
  for (const Change& c : {Change{1, 16, false}, Change{2, 24, false}, Change{0, 0, true}}) {
    AudioFormat format = {};
    std::string error;
    ASSERT_TRUE(host::OpenFile(Plugin(), path, format, &error)) << error;
    AudioFormat changed = format;
    changed.nChannels = c.channels;
    changed.bitsPerSample = c.bits;
    void* session = Plugin().InitDecoding(path.c_str(), &changed);
    EXPECT_EQ(session != nullptr, c.accepted) << c.channels << " ch, " << c.bits << " bit";
    if (session != nullptr) {
      EXPECT_EQ(Plugin().EndDecoding(session), 0);
    }
    host::ReleaseFormatBlocks(format);
  }
  ExpectNoLeaks();
}

// A file announcing 2,147,483,000 frames of 24-bit stereo (its blocks hold
// 100,000): requests of more than 4 GiB (INT32_MAX frames are 12.9 GB;
// 0x40000001 frames wrap to 6 bytes at 32 bits, and their scratch samples
// to 8) fail whole. Nothing reaches the host's buffer, nothing is consumed,
// and the next request gets the file's first frames.
TEST(Interop, RequestsOfMoreThanFourGibibytesFailWhole) {
  const std::string path = FixtureDir() + "long-announced.wv";
  const std::string expected = ReadFile(FixtureDir() + "c24.raw");
  ASSERT_GE(expected.size(), 6000u);
  for (const int32_t frames : {INT32_MAX, int32_t{0x40000001}}) {
    Messages messages;
    AudioFormat format = {};
    std::string error;
    ASSERT_TRUE(host::OpenFile(Plugin(), path, format, &error)) << error;
    EXPECT_EQ(format.frames, 2147483000);
    EXPECT_EQ(format.dataBytes, int64_t{2147483000} * 6);
    void* session = Plugin().InitDecoding(path.c_str(), &format);
    ASSERT_NE(session, nullptr);
    std::vector<uint8_t> buffer(12000, 0xA5);
    double progress = -1;
    EXPECT_EQ(Plugin().ProcessDecoding(session, buffer.data(), frames, &progress), -1)
        << frames;
    EXPECT_EQ(progress, -1) << frames;
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xA5), 12000) << frames;
    EXPECT_EQ(Plugin().ProcessDecoding(session, buffer.data(), 1000, &progress), 1000);
    EXPECT_EQ(std::memcmp(buffer.data(), expected.data(), 6000), 0) << frames;
    EXPECT_EQ(std::count(buffer.begin() + 6000, buffer.end(), 0xA5), 6000) << frames;
    EXPECT_EQ(Plugin().EndDecoding(session), 0);
    host::ReleaseFormatBlocks(format);
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{"Out of memory! - aborting"})
        << frames;
  }
  ExpectNoLeaks();
}

#if !defined(_WIN32)
// Nothing that is not a regular file is opened, and opening never waits.
TEST(Interop, FifosAreNeitherFilesNorCorrectionFiles) {
  ScratchDir dir;
  const std::string file = dir.File("piped.wv");
  ASSERT_TRUE(testing_support::CopyFileTo(PathOf(Case("s16")), file));
  ASSERT_EQ(mkfifo(dir.File("piped.wvc").c_str(), 0600), 0);
  const Decoded d = OpenAndDecode(file);
  EXPECT_TRUE(d.bytes == ExpectedHostBytes(Case("s16")));

  ASSERT_EQ(mkfifo(dir.File("fifo.wv").c_str(), 0600), 0);
  EXPECT_EQ(Plugin().UnderstandFormat(dir.File("fifo.wv").c_str(), 0, 0, "wv"), 0);
  ExpectNoLeaks();
}
#endif

const AttributeEntry* Entry(const FileAttributes* block, const char* key) {
  for (uint32_t i = 0; i < block->count; ++i) {
    if (std::strcmp(block->entries[i].key, key) == 0) return &block->entries[i];
  }
  return nullptr;
}

TEST(Interop, TagsBecomeAttributesAndCdText) {
  AudioFormat format = {};
  std::string error;
  ASSERT_TRUE(host::OpenFile(Plugin(), PathOf(Case("apetag")), format, &error)) << error;
  const auto* block = static_cast<const FileAttributes*>(format.attributes);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(format.attributesSize, static_cast<int32_t>((9 + 5) * 3770 + 4));
  EXPECT_EQ(block->count, 11u);  // the table and two extra entries
  EXPECT_STREQ(block->entries[0].key, "Title");
  EXPECT_STREQ(block->entries[0].value, "Tag Title");
  EXPECT_STREQ(block->entries[5].key, "Comment");
  EXPECT_STREQ(block->entries[5].value, "Caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_STREQ(block->entries[8].key, "Artist");
  EXPECT_STREQ(block->entries[9].key, "Genre");
  EXPECT_STREQ(block->entries[9].value, "Rock|Pop");
  EXPECT_STREQ(block->entries[10].key, "Year");
  EXPECT_STREQ(block->entries[10].value, "2006");
  EXPECT_STREQ(block->entries[1].key, "performer");
  EXPECT_STREQ(block->entries[1].value, "");

  const auto* cd = static_cast<const CDTextBlock*>(format.cdText);
  ASSERT_NE(cd, nullptr);
  ASSERT_NE(cd->texts[0], nullptr);
  EXPECT_STREQ(cd->texts[0], "Tag Title");
  ASSERT_NE(cd->texts[1], nullptr);
  EXPECT_STREQ(cd->texts[1], "Tag Artist");
  EXPECT_EQ(cd->texts[2], nullptr);
  ASSERT_NE(cd->texts[5], nullptr);
  EXPECT_NE(std::string(cd->texts[5]).find("Caf"), std::string::npos);
  host::ReleaseFormatBlocks(format);
  ExpectNoLeaks();
}

TEST(Interop, Id3v1TagIsReadToo) {
  AudioFormat format = {};
  std::string error;
  ASSERT_TRUE(host::OpenFile(Plugin(), PathOf(Case("id3")), format, &error)) << error;
  const auto* block = static_cast<const FileAttributes*>(format.attributes);
  ASSERT_NE(block, nullptr);
  const AttributeEntry* title = Entry(block, "Title");
  ASSERT_NE(title, nullptr);
  EXPECT_STREQ(title->value, "Old Title");
  const AttributeEntry* album = Entry(block, "Album");
  ASSERT_NE(album, nullptr);
  EXPECT_STREQ(album->value, "Old Album");
  host::ReleaseFormatBlocks(format);
  ExpectNoLeaks();
}

TEST(Interop, FileWithoutTagsGetsTheNineEmptyEntries) {
  AudioFormat format = {};
  std::string error;
  ASSERT_TRUE(host::OpenFile(Plugin(), PathOf(Case("s16")), format, &error)) << error;
  const auto* block = static_cast<const FileAttributes*>(format.attributes);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->count, 9u);
  for (uint32_t i = 0; i < block->count; ++i) {
    EXPECT_STREQ(block->entries[i].value, "") << block->entries[i].key;
  }
  EXPECT_EQ(format.cdText, nullptr);
  host::ReleaseFormatBlocks(format);
}

TEST(Interop, AllocationFailuresLeaveNothingBehind) {
  // Fail each of the allocations an open with tags makes, in turn.
  for (uint64_t n = 1; n <= 4; ++n) {
    AudioFormat format = {};
    host::FailAllocationNumber(n);
    std::string error;
    const std::u16string name = host::Utf16FromUtf8(PathOf(Case("apetag")));
    const int32_t result = Plugin().GetFileProperties(name.c_str(), &format);
    host::FailAllocationNumber(0);
    if (n == 1) {
      EXPECT_EQ(result, 1) << "no attribute block";
      EXPECT_EQ(format.attributes, nullptr);
    } else {
      EXPECT_EQ(result, 0) << "a CD-Text string lost, the open goes on; n=" << n;
    }
    host::ReleaseFormatBlocks(format);
    ExpectNoLeaks();
  }
}

// Processors this process may run on.
int UsableProcessorsHere() {
#if defined(_WIN32)
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 1;
  int count = 0;
  for (; process != 0; process &= process - 1) ++count;
  return count;
#elif defined(__linux__)
  cpu_set_t mask;
  CPU_ZERO(&mask);
  return sched_getaffinity(0, sizeof mask, &mask) == 0 ? CPU_COUNT(&mask) : 1;
#else
  return 1;
#endif
}

// Every read of a whole open and decode fails in turn, or comes back short:
// the plug-in refuses the file, fails the decode, or delivers what it could
// and tells the user what is missing; it gives every block back.
TEST(Interop, EachReadFailingOrShortInTurn) {
  // Long files, which decode chunk by chunk on every processor count, held
  // against their decode with no read failing (which the other tests hold
  // against wvunpack's).
  for (const char* name : {"apetag", "hybrid", "paths-hybrid", "longh", "paths-dsd"}) {
    const FixtureCase& c = Case(name);
    const std::vector<uint8_t> expected = OpenAndDecode(PathOf(c)).bytes;
    ASSERT_FALSE(expected.empty()) << name;
    for (uint32_t allowed : {0u, 7u}) {
      uint64_t n = 1;
      int whole_past_a_failure = 0;  // whole decodes though a read failed
      for (;; ++n) {
        SCOPED_TRACE(std::string(name) + " read " + std::to_string(n) + " limited to " +
                     std::to_string(allowed) + " bytes");
        Messages messages;
        host::LimitReadNumber(n, allowed);
        AudioFormat format = {};
        std::string error;
        std::vector<uint8_t> bytes;
        bool decoded = host::OpenFile(Plugin(), PathOf(c), format, &error);
        if (decoded) {
          decoded = host::DecodeFile(
              Plugin(), PathOf(c), format, 4096,
              [&](const uint8_t* data, size_t size) {
                bytes.insert(bytes.end(), data, data + size);
                return true;
              },
              nullptr, &error);
          EXPECT_NE(error, "ProcessDecoding wrote past the end of the buffer");
        }
        host::ReleaseFormatBlocks(format);
        const uint64_t reads = host::ReadsAttempted();
        host::LimitReadNumber(0, 0);
        ExpectNoLeaks();
        // A read that fails once loses at most one block, which libwavpack
        // counts once; a failure it reads past loses nothing and is no damage.
        const std::vector<std::string> texts = messages.Texts();
        const bool bad_blocks =
            std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
              return t.find("bad blocks") != std::string::npos;
            });
        if (decoded && bytes == expected) {
          EXPECT_FALSE(bad_blocks);
          if (reads >= n) ++whole_past_a_failure;
        }
        if (decoded && bytes.size() == expected.size() && bytes != expected) {
          EXPECT_EQ(texts, std::vector<std::string>{
                               "Warning: 1 bad blocks detected in source file!"});
        }
        if (decoded && bytes != expected) {
          EXPECT_LE(bytes.size(), expected.size());
          EXPECT_FALSE(messages.Texts().empty())
              << "samples lost without a word: " << bytes.size() << " bytes, the first "
              << std::mismatch(bytes.begin(), bytes.end(), expected.begin()).first -
                     bytes.begin()
              << " as expected";
        }
        if (reads < n) break;  // the limit was never reached
      }
      EXPECT_GT(n, 10u) << name;
      // The chunks' reads and the block walk's are tried once more: a read
      // that fails there loses nothing.
      if (std::string(name) == "longh") {
        EXPECT_GE(whole_past_a_failure, 2) << allowed;
      }
      ::testing::Test::RecordProperty(std::string(name) + "_reads_" + std::to_string(allowed),
                                      static_cast<int>(n - 1));
    }
  }
}

// The block's entries after the table's nine, as "key=value".
std::vector<std::string> Extras(const FileAttributes* block) {
  std::vector<std::string> extras;
  for (uint32_t i = 9; i < block->count; ++i) {
    extras.push_back(std::string(block->entries[i].key) + "=" + block->entries[i].value);
  }
  return extras;
}

struct TableEntry {
  int index;
  const char* key;
  const char* value;
};

void ExpectTable(const FileAttributes* block, const std::vector<TableEntry>& expected) {
  for (const TableEntry& e : expected) {
    EXPECT_STREQ(block->entries[e.index].key, e.key) << e.index;
    EXPECT_STREQ(block->entries[e.index].value, e.value) << e.index;
  }
}

TEST(Interop, ATaggersTagKeepsItsOrderAndValues) {
  AudioFormat format = {};
  std::string error;
  ASSERT_TRUE(host::OpenFile(Plugin(), PathOf(Case("manytags")), format, &error)) << error;
  const auto* block = static_cast<const FileAttributes*>(format.attributes);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(format.attributesSize, static_cast<int32_t>((9 + 34) * 3770 + 4));
  // A name given twice in different cases: the first item fills the table
  // entry, the later one stays an extra entry with its own value.
  ExpectTable(block, {{0, "Title", "First Title"},
                      {1, "Performer", "A Performer"},
                      {2, "Songwriter", "A Writer"},
                      {3, "Composer", "A Composer"},
                      {4, "Arranger", "Third"},
                      {5, "Comment", "Caf\xC3\xA9"},
                      {6, "Track", "3/12"},
                      {7, "Album", "An Album"},
                      {8, "Artist", "Tag Artist"}});
  EXPECT_EQ(Extras(block),
            (std::vector<std::string>{
                "Year=2006", "Genre=Rock|Pop", "Disc=1/2", "Label=A Label",
                "ISRC=XX0000000001", "Catalog=CAT-1", "Barcode=0123", "Media=CD",
                "Language=eng", "Script=Latn", "Mood=calm", "BPM=120", "Key=Am",
                "Lyricist=Someone", "Conductor=Someone Else", "Publisher=A Publisher",
                "Copyright=2006 Someone", "ReplayGain_Track_Gain=-6.2 dB",
                "ReplayGain_Track_Peak=0.98", "ReplayGain_Album_Gain=-6.0 dB",
                "ReplayGain_Album_Peak=0.99", "MUSICBRAINZ_TRACKID=0000-1111",
                "Encoder=wavpack", "TITLE=Second Title", "Website=none"}));
  const auto* cd = static_cast<const CDTextBlock*>(format.cdText);
  ASSERT_NE(cd, nullptr);
  ASSERT_NE(cd->texts[0], nullptr);
  EXPECT_STREQ(cd->texts[0], "First Title");
  ASSERT_NE(cd->texts[1], nullptr);
  EXPECT_STREQ(cd->texts[1], "A Performer") << "the later of artist and performer";
  host::ReleaseFormatBlocks(format);
  ExpectNoLeaks();  // the replaced strings went back
}

TEST(Interop, TagBombGivesABoundedBlock) {
  AudioFormat format = {};
  std::string error;
  ASSERT_TRUE(host::OpenFile(Plugin(), PathOf(Case("bomb")), format, &error)) << error;
  const auto* block = static_cast<const FileAttributes*>(format.attributes);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(format.attributesSize, static_cast<int32_t>((9 + 256) * 3770 + 4));
  EXPECT_EQ(block->count, 9u + 256u);
  // Table keys wherever they stand: the early one under its own name, the
  // later ones found by name.
  ExpectTable(block, {{0, "title", "Bomb Title"},
                      {5, "Comment", "early comment"},
                      {8, "artist", "Bomb Artist"},
                      {1, "performer", ""}});
  std::vector<std::string> first_items;
  for (int i = 0; first_items.size() < 256; ++i) {
    if (i == 3) continue;  // the comment's place
    char item[32];
    std::snprintf(item, sizeof(item), "i%06d=x", i);
    first_items.push_back(item);
  }
  EXPECT_EQ(Extras(block), first_items);
  const auto* cd = static_cast<const CDTextBlock*>(format.cdText);
  ASSERT_NE(cd, nullptr);
  ASSERT_NE(cd->texts[0], nullptr);
  EXPECT_STREQ(cd->texts[0], "Bomb Title");
  ASSERT_NE(cd->texts[1], nullptr);
  EXPECT_STREQ(cd->texts[1], "Bomb Artist");
  ASSERT_NE(cd->texts[5], nullptr);
  EXPECT_STREQ(cd->texts[5], "early comment");
  host::ReleaseFormatBlocks(format);
  ExpectNoLeaks();
}

TEST(Interop, OtherItemsAreBoundedAtTheEdge) {
  const struct {
    const char* fixture;
    const char* last_extra;
  } cases[] = {{"edge256", "i000255=x"}, {"edge257", "i000255=x"}};
  for (const auto& c : cases) {
    AudioFormat format = {};
    std::string error;
    ASSERT_TRUE(host::OpenFile(Plugin(), PathOf(Case(c.fixture)), format, &error)) << error;
    const auto* block = static_cast<const FileAttributes*>(format.attributes);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->count, 9u + 256u) << c.fixture;
    EXPECT_EQ(Extras(block).back(), c.last_extra) << c.fixture;
    EXPECT_STREQ(block->entries[0].value, "Last Title") << c.fixture;
    host::ReleaseFormatBlocks(format);
    ExpectNoLeaks();
  }
}

// An APEv2 item as a file stores it: value size, flags, name, zero, value.
std::string StoredItem(const std::string& name, const std::string& value, uint32_t flags) {
  std::string item(8, '\0');
  const auto size = static_cast<uint32_t>(value.size());
  for (int i = 0; i < 4; ++i) {
    item[i] = static_cast<char>(size >> (8 * i));
    item[4 + i] = static_cast<char>(flags >> (8 * i));
  }
  return item + name + std::string(1, '\0') + value;
}

// Opens `path`, decodes it whole and saves it to `target` with `request`,
// as WaveLab's Open, then Save or Save As.
void OpenAndSave(const std::string& path, const std::string& target,
                 const host::SaveRequest& request) {
  AudioFormat format = {};
  std::string error;
  ASSERT_TRUE(host::OpenFile(Plugin(), path, format, &error)) << error;
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(DecodeInto(path, format, &bytes, &error)) << error;
  const std::vector<float> samples = host::HostBytesToFloats(bytes, format.bitsPerSample);
  const host::SaveResult saved = host::SaveFile(Plugin(), target, format, samples.data(),
                                                samples.size() / format.nChannels, request,
                                                nullptr);
  host::ReleaseFormatBlocks(format);
  EXPECT_TRUE(saved.ok) << saved.error;
}

TEST(Interop, ASaveOverTheOpenedFileKeepsWhatTheUserDidNotChange) {
  ScratchDir dir;
  const std::string path = dir.File("kept.wv");
  ASSERT_TRUE(testing_support::CopyFileTo(PathOf(Case("kept")), path));
  std::string lyrics;
  for (int i = 1; i <= 1500; ++i) lyrics += (i > 1 ? " " : "") + std::to_string(i);
  const std::string cover = StoredItem("Cover Art (Front)", std::string("cover.jpg\0JFIF\0data", 19), 2);

  // Save As to a new name: the host's values alone, a "|" that the opened
  // file stores as a character still one.
  OpenAndSave(path, dir.File("other.wv"), {});
  const std::string other = ReadFile(dir.File("other.wv"));
  EXPECT_NE(other.find(StoredItem("Title", "AC|DC live", 0)), std::string::npos);
  EXPECT_EQ(other.find(cover), std::string::npos) << "a binary item from a file not replaced";

  // Save over it, one value edited.
  host::SaveRequest request;
  request.tags = {{"Album", "A|New"}};
  OpenAndSave(path, path, request);
  const std::string saved = ReadFile(path);
  for (const std::string& item :
       {StoredItem("Title", "AC|DC live", 0), StoredItem("Artist", "First", 0),
        StoredItem("ARTIST", "Second", 0), StoredItem("Genre", std::string("Rock\0Pop", 8), 0),
        StoredItem("Lyrics", lyrics, 0), StoredItem("album", std::string("A\0New", 5), 0),
        cover}) {
    EXPECT_NE(saved.find(item), std::string::npos) << ::testing::PrintToString(item.substr(8, 40));
  }
  // One tag, its footer last, holding the seven items.
  const size_t header = saved.find("APETAGEX");
  ASSERT_NE(header, std::string::npos);
  EXPECT_EQ(saved.find("APETAGEX", header + 1), saved.size() - 32);
  EXPECT_EQ(static_cast<uint8_t>(saved[header + 16]), 7u);

  // An edited long value wins; the rest stays as stored.
  request.tags = {{"Lyrics", "la la"}};
  OpenAndSave(path, path, request);
  const std::string edited = ReadFile(path);
  EXPECT_NE(edited.find(StoredItem("Lyrics", "la la", 0)), std::string::npos);
  EXPECT_EQ(edited.find(lyrics), std::string::npos);
  EXPECT_NE(edited.find(StoredItem("Title", "AC|DC live", 0)), std::string::npos);
  EXPECT_NE(edited.find(cover), std::string::npos);
  ExpectNoLeaks();
}

// --- A whole editing session: opens, edits and saves in one process ------

// The bytes of an APEv2 tag holding `items` (each as StoredItem makes it).
std::string TagOf(const std::vector<std::string>& items) {
  std::string body;
  for (const std::string& item : items) body += item;
  auto header = [&](uint32_t flags) {
    std::string h = "APETAGEX";
    for (uint32_t v : {2000u, static_cast<uint32_t>(body.size() + 32),
                       static_cast<uint32_t>(items.size()), flags}) {
      for (int i = 0; i < 4; ++i) h += static_cast<char>(v >> (8 * i));
    }
    return h + std::string(8, '\0');
  };
  return items.empty() ? "" : header(0xA0000000) + body + header(0x80000000);
}

// Files, documents and the host's calls of one session, as WaveLab makes
// them: a document keeps the attribute block of its open across saves.
class Session {
 public:
  explicit Session(const ScratchDir& dir) : dir_(dir) {}
  ~Session() {
    for (auto& doc : docs_) host::ReleaseFormatBlocks(doc.second.format);
  }

  // Writes `file` as the plain fixture's audio, with `prefix` before it and
  // a tag of `items` after it. Rewriting an existing file keeps it the same
  // file, as a tagger's rewrite in place does.
  void Write(const std::string& file, const std::vector<std::string>& items,
             const std::string& prefix = "") {
    WriteAround(file, prefix, TagOf(items));
  }
  // The audio between `prefix` and `suffix`.
  void WriteAround(const std::string& file, const std::string& prefix,
                   const std::string& suffix) {
    std::ofstream(Path(file), std::ios::binary | std::ios::trunc)
        << prefix << ReadFile(PathOf(Case("s16"))) << suffix;
  }
  // Opens `file` as document `doc`, and decodes it unless `decode` is false
  // (a document never saved).
  void Open(const std::string& doc, const std::string& file, bool decode = true) {
    Doc& d = docs_[doc];
    host::ReleaseFormatBlocks(d.format);
    d.format = AudioFormat{};
    std::string error;
    ASSERT_TRUE(host::OpenFile(Plugin(), Path(file), d.format, &error)) << error;
    if (!decode) return;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(DecodeInto(Path(file), d.format, &bytes, &error)) << error;
    d.samples = host::HostBytesToFloats(bytes, d.format.bitsPerSample);
  }
  void Edit(const std::string& doc, const std::string& name, const std::string& value) {
    docs_[doc].edits.emplace_back(name, value);
  }
  void Save(const std::string& doc, const std::string& file) {
    Doc& d = docs_[doc];
    host::SaveRequest request;
    request.tags = d.edits;
    d.edits.clear();
    const host::SaveResult saved =
        host::SaveFile(Plugin(), Path(file), d.format, d.samples.data(),
                       d.samples.size() / d.format.nChannels, request, nullptr);
    EXPECT_TRUE(saved.ok) << saved.error;
  }
  void Close(const std::string& doc) {
    host::ReleaseFormatBlocks(docs_[doc].format);
    docs_.erase(doc);
  }
  std::string Path(const std::string& file) const { return dir_.File(file); }

 private:
  struct Doc {
    AudioFormat format = {};
    std::vector<float> samples;
    std::vector<std::pair<std::string, std::string>> edits;
  };
  const ScratchDir& dir_;
  std::map<std::string, Doc> docs_;
};

// The host's log from byte `from` on.
std::string LogFrom(size_t from) {
  const std::string log = ReadFile(host::ExecutableDirectory() + "Torvane.log");
  return from < log.size() ? log.substr(from) : "";
}

// One session and what it must leave: byte runs `file` holds afterwards
// (items exactly as stored, in order where runs join them), items it no
// longer holds, texts the log holds, and the texts of all the boxes shown,
// in order (none: no item is named as not kept).
struct SessionCase {
  const char* what;
  std::function<void(Session&)> run;
  std::string file;
  std::vector<std::string> holds, lacks, logged, boxes;
  bool posix_only = false;
};

TEST(InteropSession, EverySaveKeepsWhatTheUserDidNotChangeAndNothingOfAnotherFile) {
  const std::string title = StoredItem("Title", "Song", 0);
  const std::string cover = StoredItem(
      "Cover Art (Front)", "cover.jpg" + std::string(1, '\0') + std::string(20000, 'c'), 2);
  std::vector<std::string> many;  // 1,202 items: a long comment after 300, a long name last
  for (int i = 0; i < 1200; ++i) {
    many.push_back(StoredItem("i" + std::to_string(i), "x", 0));
    if (i == 299) many.push_back(StoredItem("Comment", std::string(5000, 'm'), 0));
  }
  many.push_back(StoredItem(std::string(800, 'N'), "long", 0));
  const std::vector<SessionCase> cases = {
      {"open, edit the title, save; edit the album, save again: the cover stays",
       [&](Session& s) {
         s.Write("x.wv", {title, cover});
         s.Open("d", "x.wv");
         s.Edit("d", "Title", "New");
         s.Save("d", "x.wv");
         s.Edit("d", "Album", "Al");
         s.Save("d", "x.wv");
       },
       "x.wv", {StoredItem("Title", "New", 0) + cover + StoredItem("album", "Al", 0)}, {title},
       {"keeping 2 items of the file as stored"}, {}},
      {"open, save, save with no edit: everything stays as stored",
       [&](Session& s) {
         s.Write("x.wv", {cover, title});
         s.Open("d", "x.wv");
         s.Save("d", "x.wv");
         s.Save("d", "x.wv");
       },
       "x.wv", {cover + title}, {}, {"keeping 2 items of the file as stored"}, {}},
      {"another program rewrites the tag in place (the title last, same value): all stays",
       [&](Session& s) {
         s.Write("x.wv", {title, cover});
         s.Open("d", "x.wv");
         s.Write("x.wv", {cover, title});
         s.Save("d", "x.wv");
       },
       "x.wv", {cover + title}, {}, {"keeping 2 items of the file as stored"}, {}},
      {"another program changes the title, the user does not: the other program's stays",
       [&](Session& s) {
         s.Write("x.wv", {title, cover});
         s.Open("d", "x.wv");
         s.Write("x.wv", {StoredItem("Title", "Theirs", 0), cover});
         s.Save("d", "x.wv");
       },
       "x.wv", {StoredItem("Title", "Theirs", 0) + cover}, {title}, {}, {}},
      {"both change the title: the user's wins, and the log and a box say so",
       [&](Session& s) {
         s.Write("x.wv", {title, cover});
         s.Open("d", "x.wv");
         s.Write("x.wv", {StoredItem("Title", "Theirs", 0), cover});
         s.Edit("d", "Title", "Mine");
         s.Save("d", "x.wv");
       },
       "x.wv", {StoredItem("Title", "Mine", 0) + cover}, {StoredItem("Title", "Theirs", 0)},
       {"not kept: 'Title' (text, 6 bytes): the tag changed since it was shown"},
       {"'Title' (text, 6 bytes): the tag changed since it was shown"}},
      {"Save As over a file opened and closed before: nothing of that file",
       [&](Session& s) {
         s.Write("a.wv", {StoredItem("Title", "A", 0)});
         s.Write("b.wv", {StoredItem("Title", "B", 0), cover});
         s.Open("b", "b.wv");
         s.Close("b");
         s.Open("a", "a.wv");
         s.Save("a", "b.wv");
       },
       "b.wv", {StoredItem("Title", "A", 0)}, {cover, StoredItem("Title", "B", 0)},
       {"not kept: 'Cover Art (Front)' (binary, 20,010 bytes): the attributes came from "
        "another file"},
       {"Warning: the saved file does not keep 2 tag items\nthat the file it replaced had:\n\n"
        "'Title' (text, 1 byte): the attributes came from another file\n"
        "'Cover Art (Front)' (binary, 20,010 bytes): the attributes came from another file\n\n"
        "The audio and the attributes WaveLab holds were saved."}},
      {"another spelling of the same path, after 70 other files were opened",
       [&](Session& s) {
         s.Write("x.wv", {title, cover});
         s.Open("d", "x.wv");
         for (int i = 0; i < 70; ++i) {
           s.Write("o" + std::to_string(i) + ".wv", {StoredItem("Title", "O", 0)});
           s.Open("o", "o" + std::to_string(i) + ".wv", false);
         }
         std::filesystem::create_directory(s.Path("sub"));
         s.Save("d", "sub/../x.wv");
       },
       "x.wv", {title + cover}, {}, {"keeping 2 items of the file as stored"}, {}},
      {"an edited value that held a literal \"|\" keeps it a character",
       [&](Session& s) {
         s.Write("x.wv", {StoredItem("Title", "AC|DC Live", 0)});
         s.Open("d", "x.wv");
         s.Edit("d", "Title", "AC|DC Live (remastered)");
         s.Save("d", "x.wv");
       },
       "x.wv", {StoredItem("Title", "AC|DC Live (remastered)", 0)}, {}, {}, {}},
      {"items the host never saw: past its window, a long comment after them, long names",
       [&](Session& s) {
         s.Write("x.wv", many);
         s.Open("d", "x.wv");
         s.Save("d", "x.wv");
       },
       "x.wv", {TagOf(many)}, {}, {"keeping 1,202 items of the file as stored"}, {}},
      {"a text and a binary item of one name both stay",
       [&](Session& s) {
         s.Write("x.wv", {StoredItem("Lyrics", "la", 0), StoredItem("Lyrics", "bin", 2)});
         s.Open("d", "x.wv");
         s.Save("d", "x.wv");
       },
       "x.wv", {StoredItem("Lyrics", "la", 0) + StoredItem("Lyrics", "bin", 2)}, {}, {}, {}},
      {"a save through a symbolic link writes the file it points to",
       [&](Session& s) {
         s.Write("real.wv", {title, cover});
         std::filesystem::create_symlink(s.Path("real.wv"), s.Path("link.wv"));
         s.Open("d", "link.wv");
         s.Edit("d", "Title", "Linked");
         s.Save("d", "link.wv");
         EXPECT_TRUE(std::filesystem::is_symlink(s.Path("link.wv")));
       },
       "real.wv", {StoredItem("Title", "Linked", 0) + cover}, {}, {}, {}, true},
      {"a tag at the start not flagged as a header is no tag, as for libwavpack",
       [&](Session& s) {
         const std::string tag = TagOf({title, cover});
         s.Write("x.wv", {}, tag.substr(tag.size() - 32) + title + cover);
         s.Open("d", "x.wv");
         s.Save("d", "x.wv");
       },
       "x.wv", {}, {cover, title}, {"the tag of the file replaced is damaged"}, {}},
      {"another program leaves the tag damaged: the attributes the host holds are saved",
       [&](Session& s) {
         s.Write("x.wv", {title, cover});
         s.Open("d", "x.wv");
         s.WriteAround("x.wv", "", TagOf({title, cover}).substr(32));  // no header
         s.Save("d", "x.wv");
       },
       "x.wv", {title}, {cover}, {"the tag of the file replaced is damaged"}, {}},
  };
  for (const SessionCase& c : cases) {
    SCOPED_TRACE(c.what);
#if defined(_WIN32)
    if (c.posix_only) continue;
#endif
    ScratchDir dir;
    Messages messages;
    const size_t log_from = ReadFile(host::ExecutableDirectory() + "Torvane.log").size();
    {
      Session session(dir);
      c.run(session);
    }
    const std::string saved = ReadFile(dir.File(c.file));
    for (const std::string& run : c.holds) {
      EXPECT_NE(saved.find(run), std::string::npos)
          << "lacks " << ::testing::PrintToString(run.substr(8, 40));
    }
    for (const std::string& item : c.lacks) {
      EXPECT_EQ(saved.find(item), std::string::npos)
          << "holds " << ::testing::PrintToString(item.substr(8, 40));
    }
    const std::string log = LogFrom(log_from);
    for (const std::string& line : c.logged) {
      EXPECT_NE(log.find(line), std::string::npos) << "the log lacks: " << line;
    }
    if (c.boxes.empty()) {
      EXPECT_EQ(log.find("not kept: "), std::string::npos) << log;
    }
    const std::vector<std::string> shown = messages.Texts();
    EXPECT_EQ(shown.size(), c.boxes.size()) << ::testing::PrintToString(shown);
    for (size_t i = 0; i < shown.size() && i < c.boxes.size(); ++i) {
      EXPECT_NE(shown[i].find(c.boxes[i]), std::string::npos) << shown[i];
    }
    ExpectNoLeaks();
  }
}

TEST(Interop, OverLongItemNameIsSkipped) {
  AudioFormat format = {};
  std::string error;
  ASSERT_TRUE(host::OpenFile(Plugin(), PathOf(Case("longname")), format, &error)) << error;
  const auto* block = static_cast<const FileAttributes*>(format.attributes);
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(block->entries[0].value, "Before");
  EXPECT_EQ(Extras(block), std::vector<std::string>{"Year=2006"});
  host::ReleaseFormatBlocks(format);
  ExpectNoLeaks();
}

// A CD-Text slot may hold the host's strings when an import begins: from an
// earlier open of the same record, or in a block the host passed in. The
// import replaces them and gives back only what it made itself.
TEST(Interop, ImportGivesBackOnlyTheStringsItMade) {
  const std::u16string name = host::Utf16FromUtf8(PathOf(Case("manytags")));
  const uint64_t bad_before = host::HostMemoryStats().bad_releases;

  // An earlier open of the same record.
  AudioFormat format = {};
  std::string error;
  ASSERT_TRUE(host::OpenFile(Plugin(), PathOf(Case("manytags")), format, &error)) << error;
  void* first_block = format.attributes;
  ASSERT_NE(format.cdText, nullptr);
  const CDTextBlock first_texts = *static_cast<const CDTextBlock*>(format.cdText);
  EXPECT_EQ(Plugin().GetFileProperties(name.c_str(), &format), 0);
  EXPECT_EQ(host::HostMemoryStats().bad_releases, bad_before);
  for (int slot : {0, 1, 5}) {
    ASSERT_NE(first_texts.texts[slot], nullptr) << slot;
    EXPECT_NE(static_cast<CDTextBlock*>(format.cdText)->texts[slot], first_texts.texts[slot]);
    // Still the host's: it gives each back once, without complaint.
    const uint64_t releases = host::HostMemoryStats().releases;
    host::HostRelease(first_texts.texts[slot]);
    EXPECT_EQ(host::HostMemoryStats().releases, releases + 1) << "slot " << slot;
  }
  host::HostRelease(first_block);
  host::ReleaseFormatBlocks(format);
  ExpectNoLeaks();

  // A CD-Text block the host passed in, with strings of its own memory.
  AudioFormat passed = {};
  passed.cdText = host::HostAllocate(sizeof(CDTextBlock), 1);
  ASSERT_NE(passed.cdText, nullptr);
  auto* cd = static_cast<CDTextBlock*>(passed.cdText);
  char own[6][16];
  for (int slot = 0; slot < 6; ++slot) {
    std::snprintf(own[slot], sizeof(own[slot]), "host %d", slot);
    cd->texts[slot] = own[slot];
  }
  EXPECT_EQ(Plugin().GetFileProperties(name.c_str(), &passed), 0);
  EXPECT_EQ(host::HostMemoryStats().bad_releases, bad_before);
  ASSERT_EQ(passed.cdText, cd);
  EXPECT_STREQ(cd->texts[0], "First Title");
  for (int slot : {2, 3, 4}) EXPECT_EQ(cd->texts[slot], own[slot]) << "never written";
  for (int slot : {2, 3, 4}) cd->texts[slot] = nullptr;
  host::ReleaseFormatBlocks(passed);
  ExpectNoLeaks();
}

// Every allocation of a whole open and decode of a tagged file fails
// in turn, the host's and the plug-in's own: the open or the decode fails,
// or the samples come through whole; every block comes back.
TEST(Interop, EachAllocationFailingInTurn) {
  const std::string path = PathOf(Case("apetag"));
  const std::vector<uint8_t> expected = ExpectedHostBytes(Case("apetag"));
  for (AllocationFault kind : AllocationFault::Both()) {
    uint64_t n = 1;
    for (;; ++n) {
      SCOPED_TRACE(std::string(kind.Name()) + " allocation " + std::to_string(n));
      Messages messages;
      kind.Fail(n);
      AudioFormat format = {};
      std::string error;
      std::vector<uint8_t> bytes;
      bool decoded = host::OpenFile(Plugin(), path, format, &error);
      if (decoded) {
        decoded = DecodeInto(path, format, &bytes, &error);
      }
      host::ReleaseFormatBlocks(format);
      const bool reached = kind.Reached(n);
      AllocationFault::Stop();
      ExpectNoLeaks();
      if (decoded) {
        EXPECT_TRUE(bytes == expected) << "a decode that succeeded lost samples";
      }
      if (!reached) break;
    }
    EXPECT_GT(n, 3u) << kind.Name();
    ::testing::Test::RecordProperty(std::string(kind.Name()) + "_allocations", static_cast<int>(n - 1));
  }
}

// Every allocation of a decode on threads (where the machine has
// processors to spare) fails in turn, from InitDecoding on: the decode
// fails, or its samples come through whole and its damage is reported
// once, whether its chunks went on or libwavpack alone decoded on.
TEST(Interop, EachAllocationOfADecodeOnThreadsFailingInTurn) {
  struct Expected {
    const char* name;
    std::vector<std::string> messages;
  };
  // The damaged file only where it decodes on threads: its bad block is
  // then counted in a chunk, or by libwavpack alone past a failure.
  std::vector<Expected> files = {{"longh", {}}};
  if (UsableProcessorsHere() >= 2) {
    files.push_back({"longh-damaged", {"Warning: 1 bad blocks detected in source file!"}});
    // whose context past a failure starts at the block before the chunk
    files.push_back({"paths-dsd", {}});
    // whose chunks carry their correction bytes, one of them damaged; and
    // one missing, whose pairing puts back the next header, which a
    // context fed block by block is shown once
    files.push_back(
        {"paths-hybrid-wvc-damaged", {"Warning: 1 bad blocks detected in source file!"}});
    files.push_back({"paths-hybrid-wvc-gap", {"Warning: 1 bad blocks detected in source file!"}});
  }
  for (const Expected& e : files) {
    const std::string path = PathOf(Case(e.name));
    const std::vector<uint8_t> expected = ExpectedHostBytes(Case(e.name));
    for (AllocationFault kind : AllocationFault::Both()) {
      uint64_t n = 1;
      for (;; ++n) {
        SCOPED_TRACE(std::string(e.name) + ", " + kind.Name() + " allocation " +
                     std::to_string(n));
        Messages messages;
        AudioFormat format = {};
        std::string error;
        ASSERT_TRUE(host::OpenFile(Plugin(), path, format, &error)) << error;
        kind.Fail(n);
        std::vector<uint8_t> bytes;
        bool failed_by_last_buffer = false;  // not while EndDecoding reports
        const bool decoded = host::DecodeFile(
            Plugin(), path, format, 4096,
            [&](const uint8_t* data, size_t size) {
              failed_by_last_buffer = kind.Reached(n);
              bytes.insert(bytes.end(), data, data + size);
              return true;
            },
            nullptr, &error);
        const bool reached = kind.Reached(n);
        AllocationFault::Stop();
        host::ReleaseFormatBlocks(format);
        ExpectNoLeaks();
        if (decoded) {
          EXPECT_TRUE(SameAsWvunpack(Case(e.name), bytes, expected))
              << "a decode that succeeded lost samples";
          // A failure while EndDecoding shows its box may leave the box
          // where Windows put it; the damage is still reported.
          if (!reached || failed_by_last_buffer) {
            EXPECT_EQ(messages.Texts(), e.messages);
          }
        }
        if (!reached) break;
      }
      ::testing::Test::RecordProperty(std::string(e.name) + "_" + kind.Name() + "_allocations",
                                      static_cast<int>(n - 1));
    }
  }
}

TEST(Interop, ProcessingAfterTheEndKeepsReturningZero) {
  const std::string path = PathOf(Case("s16"));
  AudioFormat format = {};
  std::string error;
  ASSERT_TRUE(host::OpenFile(Plugin(), path, format, &error));
  void* session = Plugin().InitDecoding(path.c_str(), &format);
  ASSERT_NE(session, nullptr);
  std::vector<uint8_t> buffer(4 * 40000);
  double progress = -1;
  EXPECT_EQ(Plugin().ProcessDecoding(session, buffer.data(), 20000, &progress), 20000);
  EXPECT_DOUBLE_EQ(progress, 20000.0 / 30000.0);
  EXPECT_EQ(Plugin().ProcessDecoding(session, buffer.data(), 40000, &progress), 10000);
  EXPECT_DOUBLE_EQ(progress, 1.0);
  progress = -7;
  EXPECT_EQ(Plugin().ProcessDecoding(session, buffer.data(), 40000, &progress), 0);
  EXPECT_EQ(Plugin().ProcessDecoding(session, buffer.data(), 40000, &progress), 0);
  EXPECT_EQ(progress, -7);
  EXPECT_EQ(Plugin().EndDecoding(session), 0);
  EXPECT_EQ(Plugin().ProcessDecoding(nullptr, buffer.data(), 10, &progress), -1);
  EXPECT_EQ(Plugin().EndDecoding(nullptr), 0);
  host::ReleaseFormatBlocks(format);
}

// --- Crafted sample layouts -------------------------------------------------

struct CraftedCase {
  std::string name, file, expect;
};

std::vector<CraftedCase> CraftedCases() {
  std::vector<CraftedCase> all;
  std::istringstream list(ReadFile(FixtureDir() + "crafted.txt"));
  for (std::string line; std::getline(list, line);) {
    std::istringstream fields(line);
    CraftedCase c;
    fields >> c.name >> c.file >> c.expect;
    if (!c.name.empty()) all.push_back(c);
  }
  return all;
}

// Each file whose blocks declare fewer bits than their bytes hold, float in
// fewer than four bytes, or another layout from a later block on, is refused
// or decoded within the buffer the host sized from the announced format
// (DecodeFile checks a guard zone after it on every call).
TEST(InteropCrafted, TheAnnouncedFormatIsWhatReachesTheBuffer) {
  const std::vector<CraftedCase> cases = CraftedCases();
  ASSERT_FALSE(cases.empty()) << "no crafted.txt in '" << FixtureDir() << "'";
  // The files' blocks are sound: a decode that stops at a layout it refuses
  // warns of no bad blocks, and none of them shows any other message.
  Messages messages;
  for (const CraftedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = FixtureDir() + c.file;
    AudioFormat format = {};
    std::string error;
    const bool opened = host::OpenFile(Plugin(), path, format, &error);
    if (c.expect == "refuse") {
      EXPECT_FALSE(opened);
      // A host that skips the question gets no description and no session.
      const std::u16string wide = host::Utf16FromUtf8(path);
      EXPECT_EQ(Plugin().GetFileProperties(wide.c_str(), &format), 1);
      const std::string ansi = host::AnsiFromUtf8(path);
      void* session = Plugin().InitDecoding(ansi.c_str(), &format);
      EXPECT_EQ(session, nullptr);
      if (session != nullptr) Plugin().EndDecoding(session);
      host::ReleaseFormatBlocks(format);
      ExpectNoLeaks();
      continue;
    }
    ASSERT_TRUE(opened) << error;
    const int bytes = host::HostBytesPerSample(format.bitsPerSample);
    EXPECT_TRUE(format.bitsPerSample == 24 || format.bitsPerSample == -32)
        << format.bitsPerSample;
    EXPECT_EQ(format.dataBytes, format.frames * format.nChannels * bytes);
    std::vector<uint8_t> decoded;
    const bool ok = DecodeInto(path, format, &decoded, &error);
    host::ReleaseFormatBlocks(format);
    ExpectNoLeaks();
    if (c.expect == "fail") {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, "ProcessDecoding failed");
      EXPECT_LT(decoded.size(), static_cast<size_t>(format.dataBytes));
      continue;
    }
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(decoded.size(), static_cast<size_t>(format.dataBytes));
    const std::string raw = ReadFile(FixtureDir() + c.expect);
    EXPECT_TRUE(decoded.size() == raw.size() &&
                std::memcmp(decoded.data(), raw.data(), raw.size()) == 0)
        << "differs from " << c.expect;
  }
  EXPECT_EQ(messages.Texts(), std::vector<std::string>{});
}

// --- The log, through fresh torvane-host processes -------------------------

#if defined(_WIN32)
const char kHostName[] = "torvane-host.exe";
#else
const char kHostName[] = "torvane-host";
#endif

// The log lines `torvane-host info FILE` leaves, from its UnderstandFormat on.
std::vector<std::string> InfoLog(const std::string& file, int* exit_code) {
  ScratchDir dir;
  const std::string host_copy = dir.File(kHostName);
  testing_support::CopyFileTo(host::ExecutableDirectory() + kHostName, host_copy);
  const auto run = testing_support::RunProcess(
      {host_copy, "--module", host::DefaultModulePath(), "info", file}, dir.path());
  *exit_code = run.exit_code;
  std::vector<std::string> lines = ReadLines(dir.File("Torvane.log"));
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("UnderstandFormat:", 0) == 0) {
      return std::vector<std::string>(lines.begin() + i, lines.end());
    }
  }
  return {};
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines) {
    if (l == line) return true;
  }
  return false;
}

TEST(InteropLog, RefusalsNameTheirReason) {
  const struct {
    const char* name;
    const char* line;
  } cases[] = {
      {"s12", "... ** bit depth 12 not supported **"},
      {"s20", "... ** bit depth 20 not supported **"},
      {"crafted:bits16-in-3-bytes",
       "... ** bit depth 16 in 3-byte integer samples not supported **"},
      {"crafted:float-in-2-bytes",
       "... ** bit depth 16 in 2-byte float samples not supported **"},
      {"plain", "... ** couldn't open Wavpack file ('not compatible with this version of WavPack file!') **"},
  };
  for (const auto& c : cases) {
    int exit_code = 0;
    const std::string name = c.name;
    const std::string path = name.rfind("crafted:", 0) == 0
                                 ? FixtureDir() + name.substr(8) + ".wv"
                                 : PathOf(Case(name));
    const std::vector<std::string> log = InfoLog(path, &exit_code);
    EXPECT_NE(exit_code, 0) << c.name;
    EXPECT_TRUE(Contains(log, c.line)) << c.name << ": " << ::testing::PrintToString(log);
    EXPECT_FALSE(Contains(log, "... supported.")) << c.name;
  }
}

TEST(InteropLog, SkippedTagItemsAreCounted) {
  const struct {
    const char* name;
    const char* line;  // null: no such line
  } cases[] = {
      {"bomb", "..... ** 99741 further tag items skipped **"},
      {"edge257", "..... ** 1 further tag items skipped **"},
      {"edge256", nullptr},
      {"manytags", nullptr},
      {"longname", "..... ** skipping tag 1: its name of 800 characters is too long **"},
  };
  for (const auto& c : cases) {
    int exit_code = 0;
    const std::vector<std::string> log = InfoLog(PathOf(Case(c.name)), &exit_code);
    EXPECT_EQ(exit_code, 0) << c.name;
    int item_lines = 0;
    bool skipped_line = false;
    for (const std::string& line : log) {
      if (line.rfind("..... \"", 0) == 0) ++item_lines;
      if (line.find("further tag items skipped") != std::string::npos) skipped_line = true;
    }
    if (c.line != nullptr) {
      EXPECT_TRUE(Contains(log, c.line)) << c.name << ": " << ::testing::PrintToString(log);
    } else {
      EXPECT_FALSE(skipped_line) << c.name;
    }
    EXPECT_LE(item_lines, 9 + 256) << c.name << ": one line per item taken";
  }
}

TEST(InteropLog, SummaryTellsHybridWithAndWithoutCorrection) {
  int exit_code = 0;
  std::vector<std::string> log = InfoLog(PathOf(Case("hybrid")), &exit_code);
  EXPECT_EQ(exit_code, 0);
  EXPECT_TRUE(Contains(log, "... found .wvc correction file - opening:"));
  EXPECT_TRUE(Contains(log, "... type: v5.x hybrid lossless, "));
  for (const std::string& line : log) EXPECT_EQ(line.rfind("... bitrate:", 0), std::string::npos);

  log = InfoLog(PathOf(Case("hybrid-lossy")), &exit_code);
  EXPECT_EQ(exit_code, 0);
  EXPECT_FALSE(Contains(log, "... found .wvc correction file - opening:"));
  EXPECT_TRUE(Contains(log, "... type: v5.x hybrid lossy, "));
  bool bitrate = false;
  for (const std::string& line : log) bitrate = bitrate || line.rfind("... bitrate: ", 0) == 0;
  EXPECT_TRUE(bitrate);

  log = InfoLog(PathOf(Case("dirwvc")), &exit_code);
  EXPECT_EQ(exit_code, 0);
  EXPECT_FALSE(Contains(log, "... found .wvc correction file - opening:"));
}

TEST(InteropLog, ACorrectionFileNameThatCannotBeFormedIsLogged) {
  // A name of 259 characters, the most a Windows path takes, whose stem
  // leaves no room for ".wvc" within 260 bytes.
  ScratchDir dir;
  std::string directory = dir.path();
  while (directory.size() < 200) {
    directory += std::string(40, 'd') + "/";
    std::filesystem::create_directory(directory);
  }
  const std::string path = directory + std::string(256 - directory.size(), 'n') + ".wv";
  ASSERT_EQ(path.size(), 259u);
  testing_support::CopyFileTo(PathOf(Case("s16")), path);
  int exit_code = 0;
  const std::vector<std::string> log = InfoLog(path, &exit_code);
  EXPECT_EQ(exit_code, 0);
  EXPECT_TRUE(Contains(log, "... ** name too long for a .wvc correction file - none looked for **"))
      << ::testing::PrintToString(log);
}

TEST(InteropLog, DsdIsSaidToComeAsPcm) {
  int exit_code = 0;
  const std::vector<std::string> log = InfoLog(PathOf(Case("dsd")), &exit_code);
  EXPECT_EQ(exit_code, 0);
  EXPECT_TRUE(Contains(log, "... DSD audio at 2822400 Hz: delivered as 24-bit PCM at 352800 Hz"))
      << ::testing::PrintToString(log);
  const std::vector<std::string> pcm = InfoLog(PathOf(Case("s16")), &exit_code);
  for (const std::string& line : pcm) EXPECT_EQ(line.find("DSD"), std::string::npos) << line;
}

// Where the system has no condition variables (Windows before Vista), a
// long decode runs without worker threads, says so, and gives the same
// samples.
TEST(InteropLog, WithoutConditionVariablesTheDecodeRunsWithoutWorkers) {
#if !defined(_WIN32)
  GTEST_SKIP() << "only Windows asks for condition variables";
#else
  const FixtureCase& c = Case("longh");
  for (const bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "hidden" : "there");
    ScratchDir dir;
    const std::string host_copy = dir.File(kHostName);
    testing_support::CopyFileTo(host::ExecutableDirectory() + kHostName, host_copy);
    std::vector<std::string> argv = {host_copy, "--module", host::DefaultModulePath(),
                                     "decode", PathOf(c), dir.File("out.raw")};
    if (hidden) argv.push_back("--no-condition-variables");
    const auto run = testing_support::RunProcess(argv, dir.path());
    EXPECT_EQ(run.exit_code, 0) << run.output;
    const std::string bytes = ReadFile(dir.File("out.raw"));
    EXPECT_TRUE(std::vector<uint8_t>(bytes.begin(), bytes.end()) == ExpectedHostBytes(c));
    EXPECT_EQ(Contains(ReadLines(dir.File("Torvane.log")),
                       "... no worker threads: the system has no condition variables"),
              hidden);
  }
#endif
}

TEST(InteropLog, SummaryGivesTheFullChannelCount) {
  int exit_code = 0;
  const std::vector<std::string> log = InfoLog(PathOf(Case("six")), &exit_code);
  EXPECT_EQ(exit_code, 0);
  bool six = false;
  for (const std::string& line : log) six = six || line.rfind("... 6 ch, 44100/16bit, 20,000 frames, ", 0) == 0;
  EXPECT_TRUE(six) << ::testing::PrintToString(log);
}

}  // namespace
