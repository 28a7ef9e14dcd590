// Saving through the loaded module as WaveLab does: what lands on disk, and
// what an aborted or failed save leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "export/encoder_settings.h"
#include "allocation_faults.h"
#include "host.h"
#include "shown_messages.h"
#include "test_support.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using testing_support::ReadFile;
using testing_support::ScratchDir;
namespace fs = std::filesystem;

// The tests reach the plug-in through the callbacks of its registered record, as a host does, and
// not by linking to its functions.
const TFIO_PluginProperties& Plugin() { return host::RegisteredPlugin(); }

// Option bits of the host's options block, as libwavpack names them.
constexpr int32_t kHighFlag = 0x800;           // CONFIG_HIGH_FLAG
constexpr int32_t kCruncherFlag = 0x4000000;   // CONFIG_SKIP_WVX
constexpr int32_t kMd5Flag = 0x8000000;        // CONFIG_MD5_CHECKSUM

// `frames` of a stereo signal inside full scale.
std::vector<float> Signal(uint64_t frames, int channels = 2) {
  // Samples are interleaved and the sine runs over the sample index, so neighbouring channels
  // differ slightly and swapped channels would be noticed. The peak of 0.8 is about 26214 at 16
  // bits, so no sample clips unless a test changes it.
  std::vector<float> samples(frames * channels);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 0.8f * static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
  }
  return samples;
}

AudioFormat SourceFormat(uint64_t frames, int channels = 2, int32_t bits = 16) {
  AudioFormat format = {};
  format.nChannels = channels;
  format.sampleRate = 44100;
  format.frames = format.frames2 = static_cast<int64_t>(frames);
  format.bitsPerSample = bits;
  // A negative depth stands for floating point and takes four bytes a sample. 1000 stereo frames
  // at 16 bits make 1000 * 2 * 2 = 4000 bytes, and at -32 they make 8000. The refusal tests also
  // pass depths that no save accepts, so the result need not describe real audio.
  format.dataBytes = static_cast<int64_t>(frames) * channels * (bits < 0 ? 4 : bits / 8);
  return format;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  // Binary mode keeps Windows from changing line ends. The temporary stream is closed at the end
  // of the statement, so the bytes are in the file before the plug-in opens it.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Every entry of the directory, by name.
std::vector<std::string> Entries(const ScratchDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  // The order of a directory iteration is unspecified. Sorting lets tests compare the whole
  // listing, which is how a temporary file left behind is found.
  std::sort(names.begin(), names.end());
  return names;
}

// Decodes `path` through the plug-in into 16-bit host samples.
std::vector<int16_t> Decode16(const std::string& path) {
  // The file has to announce 16-bit audio, because the bytes are reinterpreted as int16_t without
  // a look at the format. A failed open or decode is recorded and the function goes on, so callers
  // then also see a wrong sample count.
  AudioFormat format = {};
  std::string error;
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(host::OpenFile(Plugin(), path, format, &error)) << error;
  EXPECT_TRUE(host::DecodeFile(
      Plugin(), path, format, 4096,
      [&](const uint8_t* data, size_t size) {
        bytes.insert(bytes.end(), data, data + size);
        return true;
      },
      nullptr, &error))
      << error;
  // The blocks attached to the format are given back here, so that callers can expect the host's
  // count of live blocks to return to zero.
  host::ReleaseFormatBlocks(format);
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// How a save is packed: by one context in one go on one processor, or in
// chunks of one block on the plug-in's threads, or with chunks asked for on
// one processor.
enum class Packing { kSerial, kChunks, kOneProcessor };

const char* PackingName(Packing packing) {
  return packing == Packing::kSerial ? "serial"
         : packing == Packing::kChunks ? "in chunks"
                                       : "chunks asked for on one processor";
}

// Saves that start in its lifetime are packed as `packing` says. ok() is
// false where this machine cannot: chunks on one processor, or an affinity
// that cannot be set.
class PackingScope {
 public:
  // Serial and one-processor packing both pin the process to one processor and differ in the chunk
  // setting alone. Chunks need at least two processors. Callers must check ok() before they save,
  // because the constructor does not stop when the machine cannot provide what was asked.
  explicit PackingScope(Packing packing) {
#if defined(_WIN32)
    DWORD_PTR system = 0;
    ok_ = GetProcessAffinityMask(GetCurrentProcess(), &saved_, &system) != 0;
    int processors = 0;
    // Each step clears the lowest set bit, so the loop runs once per processor: 1011 becomes 1010,
    // then 1000, then 0, which counts three.
    for (DWORD_PTR m = saved_; m != 0; m &= m - 1) ++processors;
#else
    // On Linux, process id 0 means the calling thread. Threads started later inherit its mask, so
    // the affinity has to be set before the save starts its threads.
    ok_ = sched_getaffinity(0, sizeof(saved_), &saved_) == 0;
    const int processors = ok_ ? CPU_COUNT(&saved_) : 0;
#endif
    if (packing == Packing::kChunks) ok_ = ok_ && processors >= 2;
    if (packing != Packing::kChunks && ok_) {
#if defined(_WIN32)
      // The value and its two's complement negation share just the lowest set bit: 1100 gives
      // 0100. That picks one processor which the process is already allowed to use.
      one_ = SetProcessAffinityMask(GetCurrentProcess(), saved_ & (~saved_ + 1)) != 0;
#else
      cpu_set_t one;
      CPU_ZERO(&one);
      // The first processor of the saved set is taken, not processor 0, because the process may be
      // barred from that one.
      for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &saved_)) {
          CPU_SET(cpu, &one);
          break;
        }
      }
      one_ = sched_setaffinity(0, sizeof(one), &one) == 0;
#endif
      ok_ = one_;
    }
    // Zero asks for a save in one go, and 1 for chunks of one block. With kOneProcessor the
    // request stands although the process is pinned, which is the case that must fall back to the
    // serial file.
    host::SetSaveChunkBlocks(packing == Packing::kSerial ? 0 : 1);
  }
  // The chunk setting is global to the host, so it is put back even where ok() is false. The
  // affinity is restored only if this object changed it, which one_ records.
  ~PackingScope() {
    host::SetSaveChunkBlocks(0);
#if defined(_WIN32)
    if (one_) SetProcessAffinityMask(GetCurrentProcess(), saved_);
#else
    if (one_) sched_setaffinity(0, sizeof(saved_), &saved_);
#endif
  }
  // A copy would restore the affinity and the chunk setting a second time, possibly in the middle
  // of a later scope.
  PackingScope(const PackingScope&) = delete;
  PackingScope& operator=(const PackingScope&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
  bool one_ = false;
#if defined(_WIN32)
  DWORD_PTR saved_ = 0;
#else
  // This has no initial value. It is read only after sched_getaffinity has filled it: one_ can
  // become true only when ok_ was true before.
  cpu_set_t saved_;
#endif
};

// kOneProcessor is left out of the failure tests: SaveChunks shows that it writes the same bytes
// as kSerial.
constexpr Packing kPackings[] = {Packing::kSerial, Packing::kChunks};

TEST(Save, RoundTripTruncatesTowardZero) {
  ScratchDir dir;
  const std::vector<float> samples = Signal(10000);
  AudioFormat format = SourceFormat(10000);
  const host::SaveResult r =
      host::SaveFile(Plugin(), dir.File("a.wv"), format, samples.data(), 10000, {}, nullptr);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.option_title, "No Change / Normal");
  // Without tags the audio is the whole file, so the reported byte count equals its size. With
  // tags the count stops where the tag starts, as the SaveChunks test checks.
  EXPECT_EQ(r.bytes_written, static_cast<int64_t>(fs::file_size(dir.File("a.wv"))));
  const std::vector<int16_t> decoded = Decode16(dir.File("a.wv"));
  ASSERT_EQ(decoded.size(), samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    // Sample 100 is 0.8 * sin(1), which is about 22058.66 at 16 bits. Truncation stores 22058
    // where rounding would store 22059. On the negative side truncation also goes toward zero,
    // unlike floor.
    ASSERT_EQ(decoded[i], static_cast<int16_t>(std::trunc(samples[i] * 32768.0))) << i;
  }
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"a.wv"});
  EXPECT_EQ(host::HostMemoryStats().live_blocks, 0u);
}

TEST(Save, ReplacesAnExistingFileWhole) {
  ScratchDir dir;
  // A larger old file: none of its bytes may remain after the new tag.
  WriteBytes(dir.File("a.wv"), std::string(500000, 'O'));
  const std::vector<float> samples = Signal(1000);
  AudioFormat format = SourceFormat(1000);
  host::SaveRequest request;
  request.tags = {{"Title", "New"}};
  const host::SaveResult r =
      host::SaveFile(Plugin(), dir.File("a.wv"), format, samples.data(), 1000, request, nullptr);
  // The blocks are released before the assertions, since a failing ASSERT leaves the test at once
  // and would skip the release.
  host::ReleaseFormatBlocks(format);
  ASSERT_TRUE(r.ok) << r.error;
  const std::string bytes = ReadFile(dir.File("a.wv"));
  ASSERT_GT(bytes.size(), 32u);
  // 1000 stereo frames at 16 bits are 4000 bytes before packing. A save that wrote over the front
  // of the old file without shortening it would leave 500000 bytes.
  EXPECT_LT(bytes.size(), 100000u);
  EXPECT_EQ(bytes.substr(0, 4), "wvpk");
  EXPECT_EQ(bytes.substr(bytes.size() - 32, 8), "APETAGEX") << "the tag ends the file";
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"a.wv"});
}

TEST(Save, AbortLeavesTheOldFileAndNoTemporaryFile) {
  // Cancelled after chunks were handed to the threads, and before the end.
  const std::vector<float> samples = Signal(60000);
  for (Packing packing : kPackings) {
    SCOPED_TRACE(PackingName(packing));
    PackingScope scope(packing);
    // A packing that this machine cannot provide is passed over, and the other one still runs.
    if (!scope.ok()) continue;
    ScratchDir dir;
    const std::string old_bytes = "the only copy of a recording";
    WriteBytes(dir.File("take.wv"), old_bytes);
    AudioFormat format = SourceFormat(60000);
    host::SaveRequest request;
    request.frames_per_call = 1000;
    // Buffers of 1000 frames are sent until 40000 of the 60000 are through, so the abort falls
    // between two buffers with audio already packed.
    request.abort_after = 40000;
    const host::SaveResult r = host::SaveFile(Plugin(), dir.File("take.wv"), format,
                                              samples.data(), 60000, request, nullptr);
    EXPECT_FALSE(r.ok);
    // The session's end must tell an abort, which gives 0, from a failed save, which gives -1
    // elsewhere in these tests. In both cases the file at the target name is the old one.
    EXPECT_EQ(r.end_result, 0) << "an aborted save is no failure";
    EXPECT_EQ(ReadFile(dir.File("take.wv")), old_bytes);
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"take.wv"});
  }
}

TEST(Save, ASourceThatFailsEndsTheSaveAbortedAndKeepsTheOldFile) {
  ScratchDir dir;
  const std::string old_bytes = "the only copy of a recording";
  WriteBytes(dir.File("take.wv"), old_bytes);
  const std::vector<float> samples = Signal(20000);
  AudioFormat format = SourceFormat(20000);
  host::SaveRequest request;
  request.frames_per_call = 1000;
  std::vector<uint64_t> asked;
  const host::FrameSource source = [&](uint64_t first, uint32_t count) -> const float* {
    asked.push_back(first);
    EXPECT_EQ(count, 1000u);
    // Buffers starting at frames 0 to 6000 are delivered, which makes seven. The eighth request,
    // at frame 7000, gets null and must be the last, hence the expected count of eight.
    return first < 7000 ? samples.data() + first * 2 : nullptr;  // stereo
  };
  const host::SaveResult r =
      host::SaveFrames(Plugin(), dir.File("take.wv"), format, source, 20000, request, nullptr);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "cannot read the source audio");
  EXPECT_EQ(r.end_result, 0) << "the host ends the save as aborted";
  EXPECT_EQ(asked.size(), 8u) << "no buffer is asked for after the failed one";
  EXPECT_EQ(ReadFile(dir.File("take.wv")), old_bytes);
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"take.wv"});
  EXPECT_EQ(host::HostMemoryStats().live_blocks, 0u);
}

TEST(Save, FailedWritesFailTheSaveAndKeepTheOldFile) {
  const std::vector<float> samples = Signal(300000);
  host::SaveRequest request;
  request.tags = {{"Title", "T"}};
  for (Packing packing : kPackings) {
    SCOPED_TRACE(PackingName(packing));
    PackingScope scope(packing);
    if (!scope.ok()) continue;
    // A clean save first, to count its writes: the stub-less file is
    // written as blocks, then the tag, then the rewritten first block.
    uint64_t writes = 0;
    {
      ScratchDir dir;
      AudioFormat format = SourceFormat(300000);
      // Zero means that no write is to fail. The clean save then yields the total number of
      // writes, from which the failing positions below are derived.
      host::FailWriteNumber(0);
      const host::SaveResult r = host::SaveFile(Plugin(), dir.File("a.wv"), format,
                                                samples.data(), 300000, request, nullptr);
      host::ReleaseFormatBlocks(format);
      ASSERT_TRUE(r.ok) << r.error;
      writes = host::WritesAttempted();
      // With at least four writes the positions 1, writes / 2, writes - 1 and writes are four
      // different ones. With four writes they are 1, 2, 3 and 4.
      ASSERT_GE(writes, 4u) << "several blocks, the tag and the rewrite";
    }
    // Chunks reach the file when they are packed: a block's write fails
    // while the audio comes or at its end.
    const char* const kPacking = "an error occurred during encoding";
    const char* const kFlushing = "could not flush the Wavpack stream";
    // A null error means that the text is not pinned for that position, though it must still not
    // be empty. The last two positions rest on the order of the writes: the tag is the last but
    // one and the rewritten first block is the last.
    const struct {
      const char* where;
      uint64_t write;
      const char* error;
      const char* error_in_chunks;
    } cases[] = {
        {"first block", 1, kPacking, kFlushing},
        {"a later block", writes / 2, nullptr, nullptr},
        {"the tag", writes - 1, "could not write the file (disk full?) - saving aborted",
         nullptr},
        {"the header rewrite", writes,
         "could not write the updated Wavpack header - saving aborted, nothing on disk was "
         "changed",
         nullptr},
    };
    for (const auto& c : cases) {
      ShownMessages messages;
      ScratchDir dir;
      WriteBytes(dir.File("a.wv"), "old");
      AudioFormat format = SourceFormat(300000);
      host::FailWriteNumber(c.write);
      const host::SaveResult r = host::SaveFile(Plugin(), dir.File("a.wv"), format,
                                                samples.data(), 300000, request, nullptr);
      // The fault is switched off before the checks, so that it cannot reach into the next save.
      host::FailWriteNumber(0);
      host::ReleaseFormatBlocks(format);
      EXPECT_FALSE(r.ok) << c.where;
      EXPECT_FALSE(r.error.empty()) << c.where;
      if (packing == Packing::kChunks && c.error_in_chunks != nullptr) {
        EXPECT_TRUE(r.error == c.error || r.error == c.error_in_chunks) << c.where << ": "
                                                                        << r.error;
      } else if (c.error != nullptr) {
        EXPECT_EQ(r.error, c.error) << c.where;
      }
      EXPECT_EQ(ReadFile(dir.File("a.wv")), "old") << c.where;
      EXPECT_EQ(Entries(dir), std::vector<std::string>{"a.wv"}) << c.where;
      // Only the tag's failure has a message of its own.
      const std::vector<std::string> shown = messages.Texts();
      // The tag's case is recognised by its write number. The other failures reach the host as an
      // error text and must not open a box as well.
      if (c.write == writes - 1) {
        EXPECT_EQ(shown, std::vector<std::string>{
                             "Couldn't append APEv2 tags to the file!\n\nSaving aborted."});
      } else {
        EXPECT_TRUE(shown.empty()) << c.where << ": " << ::testing::PrintToString(shown);
      }
    }
  }
}

// Every write of a save with tags and MD5 fails in turn, to a plain and to
// a self-extracting target: the save fails, the old file stays byte for
// byte and no temporary file is left.
TEST(SaveFaults, EachWriteFailingInTurn) {
  const uint64_t frames = 100000;
  const std::vector<float> samples = Signal(frames);
  host::SaveRequest request;
  request.tags = {{"Title", "T"}, {"Performer", "P"}};
  // The MD5 and two tags are requested so that their steps are part of the sequence in which the
  // writes fail.
  request.options.flags = kMd5Checksum;
  for (Packing packing : kPackings) {
    PackingScope scope(packing);
    if (!scope.ok()) continue;
    for (const char* name : {"a.wv", "a.exe"}) {
      uint64_t n = 1;
      // The number of writes is not known beforehand, so n grows until a save finishes without
      // reaching its nth write. A save with seven writes fails for n = 1 to 7 and ends the loop at
      // n = 8.
      for (;; ++n) {
        SCOPED_TRACE(std::string(PackingName(packing)) + ", " + name + " write " +
                     std::to_string(n));
        ShownMessages messages;
        ScratchDir dir;
        WriteBytes(dir.File(name), "old");
        AudioFormat format = SourceFormat(frames);
        host::FailWriteNumber(n);
        const host::SaveResult r = host::SaveFile(Plugin(), dir.File(name), format,
                                                  samples.data(), frames, request, nullptr);
        // The count is taken before the fault is switched off, so that it belongs to this save
        // alone.
        const uint64_t writes = host::WritesAttempted();
        host::FailWriteNumber(0);
        host::ReleaseFormatBlocks(format);
        EXPECT_EQ(host::HostMemoryStats().live_blocks, 0u);
        if (writes < n) {  // the save never came to the nth write
          EXPECT_TRUE(r.ok) << r.error;
          break;
        }
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.error.empty());
        EXPECT_EQ(ReadFile(dir.File(name)), "old");
        EXPECT_EQ(Entries(dir), std::vector<std::string>{name});
      }
      // The loop ends one past the last write, so n > 4 proves that at least four writes were made
      // to fail. Without this check, a fault that never fired would let the test pass at n = 1.
      EXPECT_GT(n, 4u) << name;
      ::testing::Test::RecordProperty(std::string(PackingName(packing)) + " " + name + "_writes",
                                      static_cast<int>(n - 1));
    }
  }
}

// Every allocation of a save with tags and MD5 fails in turn, the host's
// and the plug-in's own: the save fails with a reason and keeps the old
// file, or succeeds whole; every block comes back.
TEST(SaveFaults, EachAllocationFailingInTurn) {
  const uint64_t frames = 20000;
  const std::vector<float> samples = Signal(frames);
  host::SaveRequest request;
  request.tags = {{"Title", "T"}, {"message", "M"}};
  request.options.flags = kMd5Checksum;
  // The allocations that the host provides and those the plug-in makes itself are counted apart,
  // so each kind gets its own series from 1 upwards.
  for (AllocationFault kind : AllocationFault::Both()) {
    uint64_t n = 1;
    for (;; ++n) {
      SCOPED_TRACE(std::string(kind.Name()) + " allocation " + std::to_string(n));
      ShownMessages messages;
      ScratchDir dir;
      WriteBytes(dir.File("a.wv"), "old");
      AudioFormat format = SourceFormat(frames);
      kind.Fail(n);
      const host::SaveResult r = host::SaveFile(Plugin(), dir.File("a.wv"), format,
                                                samples.data(), frames, request, nullptr);
      // Whether the nth allocation was reached is asked before Stop. Stop in turn comes before the
      // files are read and compared, so that no allocation of the checks is the one to fail.
      const bool reached = kind.Reached(n);
      AllocationFault::Stop();
      host::ReleaseFormatBlocks(format);
      const host::MemoryStats memory = host::HostMemoryStats();
      EXPECT_EQ(memory.live_blocks, 0u);
      EXPECT_EQ(memory.bad_releases, 0u);
      // Success is allowed even when an allocation failed, since a save may get by without it. It
      // must then hold all the audio: 20000 frames decode to 40000 samples.
      if (r.ok) {
        EXPECT_EQ(Decode16(dir.File("a.wv")).size(), frames * 2) << "a save that succeeded";
      } else {
        EXPECT_FALSE(r.error.empty());
        EXPECT_EQ(ReadFile(dir.File("a.wv")), "old");
      }
      EXPECT_EQ(Entries(dir), std::vector<std::string>{"a.wv"});
      // Success cannot end this loop as it does in the write test, because a save may succeed
      // despite a failed allocation. The loop ends when a save needed fewer than n allocations.
      if (!reached) break;
    }
    EXPECT_GE(n, 2u) << kind.Name() << ": no allocation was failed";
    ::testing::Test::RecordProperty(std::string(kind.Name()) + "_allocations",
                                    static_cast<int>(n - 1));
  }
}

TEST(Save, ClippingIsReportedOnceAtTheEnd) {
  ShownMessages messages;
  ScratchDir dir;
  std::vector<float> samples = Signal(1000);
  // The overshoot is what lies beyond full scale: 0.5 * 32768 = 16384 on the positive side and
  // 0.25 * 32768 = 8192 on the negative side. The later 1.2 is a smaller overshoot and must not
  // replace the larger one, so the report holds the peak and not the last value.
  samples[10] = 1.5f;
  samples[11] = -1.25f;
  samples[12] = 1.2f;
  AudioFormat format = SourceFormat(1000);
  const host::SaveResult r =
      host::SaveFile(Plugin(), dir.File("a.wv"), format, samples.data(), 1000, {}, nullptr);
  EXPECT_TRUE(r.ok) << r.error;
  const std::vector<std::string> texts = messages.Texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("+ overshoot\t: 16384\t (50.00000 %)\n"
                          "- overshoot\t: 8192\t (25.00000 %)"),
            std::string::npos)
      << texts[0];
}

TEST(Save, FullScaleAloneIsNoClipping) {
  ShownMessages messages;
  ScratchDir dir;
  std::vector<float> samples = Signal(1000);
  // At 16 bits, 1.0 scales to 32768, one more than int16_t can hold, while -1.0 fits exactly. The
  // positive sample thus has to be limited, but the user gets no clipping message for it.
  samples[0] = 1.0f;
  samples[1] = -1.0f;
  AudioFormat format = SourceFormat(1000);
  const host::SaveResult r =
      host::SaveFile(Plugin(), dir.File("a.wv"), format, samples.data(), 1000, {}, nullptr);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(messages.Texts().empty());
}

TEST(Save, WithoutAttributesNoTagIsWritten) {
  ScratchDir dir;
  const std::vector<float> samples = Signal(1000);
  AudioFormat format = SourceFormat(1000);
  ASSERT_TRUE(host::SaveFile(Plugin(), dir.File("a.wv"), format, samples.data(), 1000, {},
                             nullptr)
                  .ok);
  // The whole file is searched, not just its end, so a header or footer in the wrong place would
  // be found too.
  EXPECT_EQ(ReadFile(dir.File("a.wv")).find("APETAGEX"), std::string::npos);
}

TEST(Save, NoDataSavesNothingAndSaysSo) {
  ShownMessages messages;
  ScratchDir dir;
  AudioFormat format = SourceFormat(0);
  const host::SaveResult r =
      host::SaveFile(Plugin(), dir.File("empty.wv"), format, nullptr, 0, {}, nullptr);
  // An empty save is a failure, unlike an aborted one. The user gets the warning box, the host
  // gets the text, and no file may appear under the new name.
  EXPECT_EQ(r.end_result, -1);
  EXPECT_EQ(r.end_error, "no audio was received - nothing was saved");
  EXPECT_FALSE(fs::exists(dir.File("empty.wv")));
  EXPECT_EQ(messages.Texts(),
            std::vector<std::string>{
                "Warning: something went wrong during the encoding!\n"
                "        (no data was received).\n\n"
                "I'll try to finalise the file but it will most\n"
                "likely be empty/corrupt!"});
}

uint32_t Word(const std::string& bytes, size_t at) {
  uint32_t v;
  // memcpy is used because the fields may lie at odd addresses inside the string. The value is
  // read in the machine's byte order, which matches the little-endian fields of WavPack and APEv2
  // on the machines these tests run on. Four bytes must be available from `at`.
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

TEST(Save, SelfExtractingOutputStartsWithTheStub) {
  ScratchDir dir;
#if defined(_WIN32)
  const std::string stub = ReadFile(host::ExecutableDirectory() + "torvane-sfx.exe");
#else
  const std::string stub = ReadFile(host::ExecutableDirectory() + "torvane-sfx");
#endif
  // A stub file that could not be read would come back short or empty, and the prefix comparison
  // below would then prove nothing.
  ASSERT_GT(stub.size(), 1000u);
  const std::vector<float> samples = Signal(50000);
  AudioFormat format = SourceFormat(50000);
  // The extension is in capitals on purpose: the choice of a self-extractor must not depend on its
  // case.
  const host::SaveResult r = host::SaveFile(Plugin(), dir.File("Song.EXE"), format,
                                            samples.data(), 50000, {}, nullptr);
  ASSERT_TRUE(r.ok) << r.error;
  const std::string bytes = ReadFile(dir.File("Song.EXE"));
  ASSERT_GT(bytes.size(), stub.size() + 32);
  EXPECT_EQ(bytes.substr(0, stub.size()), stub);
  EXPECT_EQ(bytes.substr(stub.size(), 4), "wvpk");
  // The rewritten first block carries the final count, at the stub's length.
  EXPECT_EQ(Word(bytes, stub.size() + 12), 50000u);
  // The finished executable must open again as an audio file, stub included. 50000 stereo frames
  // give 100000 samples.
  EXPECT_EQ(Decode16(dir.File("Song.EXE")).size(), 100000u);
#if !defined(_WIN32)
  EXPECT_NE(fs::status(dir.File("Song.EXE")).permissions() & fs::perms::owner_exec,
            fs::perms::none);
#endif
}

TEST(Save, RefusalsAndInvalidSessions) {
  ScratchDir dir;
  const struct {
    int32_t channels;
    const char* error;
  } cases[] = {{0, "channel count not supported"}, {9, "channel count not supported"}};
  for (const auto& c : cases) {
    AudioFormat format = SourceFormat(100, c.channels);
    char error[1024];
    // The buffer is filled with a letter so that the extent of the write can be seen. Bytes 0 to
    // 1022 belong to the text and its zeros, and byte 1023 must still hold the letter.
    std::memset(error, 'x', sizeof(error));
    EXPECT_EQ(Plugin().InitEncoding(dir.File("a.wv").c_str(), &format, error), nullptr);
    EXPECT_STREQ(error, c.error);
    EXPECT_EQ(error[1022], '\0') << "the text is followed by zeros up to 1023 bytes";
    EXPECT_EQ(error[1023], 'x') << "and nothing beyond";
  }
  EXPECT_TRUE(Entries(dir).empty());
  // Null sessions are answered with -1 even though the error buffer is null as well, so these
  // calls have nowhere to write a reason.
  EXPECT_EQ(Plugin().ProcessEncoding(nullptr, nullptr, 0, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(Plugin().EndEncoding(nullptr, 0, 0, nullptr), -1);
  // A directory that does not exist cannot take the file.
  AudioFormat format = SourceFormat(100);
  char error[1024] = {};
  EXPECT_EQ(Plugin().InitEncoding(dir.File("missing/a.wv").c_str(), &format, error),
            nullptr);
}

TEST(Save, HostOptionsGovernTheSave) {
  ScratchDir dir;
  const std::vector<float> samples = Signal(1000);
  AudioFormat format = SourceFormat(1000);
  host::SaveRequest request;
  // The source is 16-bit and the options block asks for 24. The block has to win, which the
  // reopened file shows in its announced depth.
  request.options.bit_depth = 24;
  ASSERT_TRUE(host::SaveFile(Plugin(), dir.File("a.wv"), format, samples.data(), 1000,
                             request, nullptr)
                  .ok);
  AudioFormat reopened = {};
  std::string error;
  ASSERT_TRUE(host::OpenFile(Plugin(), dir.File("a.wv"), reopened, &error)) << error;
  EXPECT_EQ(reopened.bitsPerSample, 24);
  host::ReleaseFormatBlocks(reopened);
}

}  // namespace

// --- Off the main path: odd host calls, failures, names and files ---------

namespace {

// The system's own texts for the failures the tests cause.
#if defined(_WIN32)
std::string SystemReason(DWORD code) {
  char text[512] = {};
  // FORMAT_MESSAGE_IGNORE_INSERTS is needed because some system messages contain placeholders and
  // no arguments are passed for them. The trailing full stop, blanks and line end are then cut, so
  // that the text can stand inside parentheses.
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, text, sizeof(text), nullptr);
  while (n > 0 && std::strchr("\r\n .", text[n - 1]) != nullptr) --n;
  return std::string(text, n);
}
const std::string kNoSuchDirectory = SystemReason(ERROR_PATH_NOT_FOUND);
const std::string kDiskFull = SystemReason(ERROR_DISK_FULL);
#else
const std::string kNoSuchDirectory = "No such file or directory";
const std::string kDiskFull = "No space left on device";
#endif

using Ending = host::SaveRequest::Ending;

// The MD5 stored in the WavPack blocks of `bytes` (from offset `at`), as
// lowercase hex; empty when none is stored.
std::string StoredMd5(const std::string& bytes, size_t at = 0) {
  while (at + 32 <= bytes.size() && bytes.compare(at, 4, "wvpk") == 0) {
    // A WavPack block's size field leaves out its first eight bytes, so the next block starts 8 +
    // size further on: a field of 1000 puts it at offset 1008. The minimum keeps the walk inside a
    // file that was cut short.
    const size_t end = std::min<size_t>(bytes.size(), at + 8 + Word(bytes, at + 4));
    for (size_t sub = at + 32; sub + 2 <= end;) {
      const uint8_t id = static_cast<uint8_t>(bytes[sub]);
      // Metadata sizes are stored in 16-bit words, so a size byte of 8 means the 16 bytes of an
      // MD5. The short form has a two-byte head, and the large form has a four-byte one.
      size_t size = static_cast<uint8_t>(bytes[sub + 1]) * 2u, head = 2;
      if (id & 0x80) {  // large: three size bytes
        size = (static_cast<uint8_t>(bytes[sub + 1]) | static_cast<uint8_t>(bytes[sub + 2]) << 8 |
                static_cast<uint8_t>(bytes[sub + 3]) << 16) * 2u;
        head = 4;
      }
      // The mask removes the two top bits of the id, which mark a large block and an odd length,
      // so the checksum is found in either form. The bounds are checked before its 16 bytes are
      // read.
      if ((id & 0x3F) == 0x26 && size >= 16 && sub + head + 16 <= end) {
        std::string hex;
        char digits[3];
        for (size_t i = 0; i < 16; ++i) {
          std::snprintf(digits, sizeof(digits), "%02x",
                        static_cast<uint8_t>(bytes[sub + head + i]));
          hex += digits;
        }
        return hex;
      }
      sub += head + size;
    }
    at = end;
  }
  return std::string();
}

// Decodes `path` through the plug-in: the host's bytes, in the format it
// announces into `*format`.
std::vector<uint8_t> DecodeBytes(const std::string& path, AudioFormat* format) {
  *format = AudioFormat{};
  std::string error;
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(host::OpenFile(Plugin(), path, *format, &error)) << error;
  EXPECT_TRUE(host::DecodeFile(
      Plugin(), path, *format, 4096,
      [&](const uint8_t* data, size_t size) {
        bytes.insert(bytes.end(), data, data + size);
        return true;
      },
      nullptr, &error))
      << error;
  // The attached blocks are gone after this, while the plain fields of `*format` stay. Callers go
  // on to read its frame count and bit depth.
  host::ReleaseFormatBlocks(*format);
  return bytes;
}

// The float samples' bytes, as a float target stores them.
std::vector<uint8_t> FloatBytes(const std::vector<float>& samples) {
  std::vector<uint8_t> bytes(samples.size() * 4);
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

// The 16-bit bytes a 16-bit target stores for `samples`.
std::vector<uint8_t> Int16Bytes(const std::vector<float>& samples) {
  std::vector<uint8_t> bytes(samples.size() * 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    // The expected value is computed apart from the plug-in, with the same truncation toward zero.
    // Samples must lie inside full scale: 1.0 would give 32768, which the cast to int16_t cannot
    // represent.
    const auto v = static_cast<int16_t>(std::trunc(samples[i] * 32768.0));
    std::memcpy(&bytes[i * 2], &v, 2);
  }
  return bytes;
}

// The three ways in which a host can tell the end of the audio: with the last buffer, with an
// extra call that brings no frames, or not at all until EndEncoding.
const char* EndingName(Ending ending) {
  return ending == Ending::kLastBuffer      ? "last buffer marked"
         : ending == Ending::kEmptyLastCall ? "empty last call"
                                            : "no last call";
}

}  // namespace

TEST(SaveEnd, EveryFrameIsStoredHoweverTheAudioEnds) {
  // 100,000 frames in buffers of 4096: the last buffer is a short one.
  const uint64_t frames = 100000;
  // 24 full buffers carry 98304 frames, which leaves 1696 for the last one. A save that drops or
  // pads the short buffer fails the comparison of frames and bytes.
  const std::vector<float> samples = Signal(frames);
  for (const int32_t depth : {16, -32}) {
    // The reference is reset for each depth, because the checksum covers the stored samples and
    // these differ between 16-bit and float. kLastBuffer must stay first in the list below, since
    // it sets the reference for the other two endings.
    std::string reference_md5;
    for (const Ending ending : {Ending::kLastBuffer, Ending::kEmptyLastCall, Ending::kNoLastCall}) {
      const std::string label =
          std::string(EndingName(ending)) + ", depth " + std::to_string(depth);
      ScratchDir dir;
      AudioFormat format = SourceFormat(frames);
      host::SaveRequest request;
      request.options = {kMd5Flag, depth};
      request.tags = {{"Title", "Whole"}};
      request.ending = ending;
      const host::SaveResult r = host::SaveFile(Plugin(), dir.File("a.wv"), format,
                                                samples.data(), frames, request, nullptr);
      host::ReleaseFormatBlocks(format);
      ASSERT_TRUE(r.ok) << label << ": " << r.error;
      EXPECT_EQ(r.end_result, 0) << label;
      const std::string bytes = ReadFile(dir.File("a.wv"));
      EXPECT_EQ(Word(bytes, 12), frames) << label << ": the header's final count";
      EXPECT_EQ(bytes.substr(bytes.size() - 32, 8), "APETAGEX") << label;
      AudioFormat decoded_format;
      const std::vector<uint8_t> decoded = DecodeBytes(dir.File("a.wv"), &decoded_format);
      EXPECT_EQ(decoded_format.frames, static_cast<int64_t>(frames)) << label;
      // The vectors are compared inside EXPECT_TRUE because EXPECT_EQ would try to print them on
      // failure, and they hold 400000 or 800000 bytes.
      EXPECT_TRUE(decoded == (depth < 0 ? FloatBytes(samples) : Int16Bytes(samples)))
          << label << ": " << decoded.size() << " bytes decoded";
      // The same audio has the same checksum, however its end was told.
      const std::string md5 = StoredMd5(bytes);
      EXPECT_EQ(md5.size(), 32u) << label << ": an MD5 is stored";
      if (ending == Ending::kLastBuffer) reference_md5 = md5;
      EXPECT_EQ(md5, reference_md5) << label;
    }
  }
  EXPECT_EQ(host::HostMemoryStats().live_blocks, 0u);
}

TEST(SaveEnd, AudioAfterTheLastCallFailsTheSave) {
  ScratchDir dir;
  WriteBytes(dir.File("a.wv"), "old");
  const std::vector<float> samples = Signal(1000);
  AudioFormat format = SourceFormat(1000);
  char error[1024] = {};
  // The callbacks are called directly here, since the test needs a buffer sent after the one that
  // ended the audio.
  void* session = Plugin().InitEncoding(dir.File("a.wv").c_str(), &format, error);
  ASSERT_NE(session, nullptr) << error;
  EXPECT_EQ(Plugin().ProcessEncoding(session, samples.data(), 500, nullptr, nullptr, error), 0);
  // The first call counted as the last one, so this buffer is refused although it follows on
  // correctly: 1000 samples in is frame 500 of a stereo signal.
  EXPECT_EQ(Plugin().ProcessEncoding(session, samples.data() + 1000, 500, nullptr, nullptr,
                                     error),
            -1);
  EXPECT_STREQ(error, "samples received after the last call");
  // The text is cleared so that the next check sees what EndEncoding writes itself. The session
  // must remember its first failure and refuse to replace the old file, even if the host ends it
  // as a normal save.
  error[0] = '\0';
  EXPECT_EQ(Plugin().EndEncoding(session, 1000, 0, error), -1);
  EXPECT_STREQ(error, "samples received after the last call");
  EXPECT_EQ(ReadFile(dir.File("a.wv")), "old");
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"a.wv"});
}

TEST(SaveOptions, OnlyOptionBitsReachTheEncoder) {
  // libwavpack's own flags in the host's block: a correction file (0x80000),
  // float data (0x80), a self-extractor (0x40000) for a .wv name.
  const uint64_t frames = 20000;
  const std::vector<float> samples = Signal(frames);
  // The last case sets all bits but the MD5 one, so known options and foreign bits arrive
  // together. With a 16-bit target the audio must still come back exact.
  const struct {
    int32_t flags;
    int32_t depth;
  } cases[] = {
      {0x80000, 16},          {0x80000 | kMd5Flag, -32}, {0x80, 16},
      {0x80 | kHighFlag, 24}, {0x80, -32},               {0x40000 | 0x80000 | 0x80, 16},
      {~kMd5Flag, 16},
  };
  for (const auto& c : cases) {
    std::ostringstream label;
    label << "flags 0x" << std::hex << c.flags << std::dec << ", depth " << c.depth;
    ScratchDir dir;
    AudioFormat format = SourceFormat(frames);
    host::SaveRequest request;
    request.options = {c.flags, c.depth};
    const host::SaveResult r = host::SaveFile(Plugin(), dir.File("a.wv"), format,
                                              samples.data(), frames, request, nullptr);
    ASSERT_TRUE(r.ok) << label.str() << ": " << r.error;
    // A correction file would appear as a second entry, so the listing proves that the flag for it
    // was dropped.
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"a.wv"}) << label.str() << ": no .wvc";
    const std::string bytes = ReadFile(dir.File("a.wv"));
    EXPECT_EQ(bytes.substr(0, 4), "wvpk") << label.str() << ": no stub";
    AudioFormat decoded_format;
    const std::vector<uint8_t> decoded = DecodeBytes(dir.File("a.wv"), &decoded_format);
    EXPECT_EQ(decoded_format.bitsPerSample, c.depth) << label.str();
    // At 16 bits and in float the decoded bytes are compared with the samples. At 24 bits just the
    // amount is checked, at three bytes a sample: 40000 samples give 120000 bytes.
    if (c.depth == 16) {
      EXPECT_TRUE(decoded == Int16Bytes(samples)) << label.str();
    } else if (c.depth == -32) {
      EXPECT_TRUE(decoded == FloatBytes(samples)) << label.str();
    } else {
      EXPECT_EQ(decoded.size(), samples.size() * 3) << label.str();
    }
    // The MD5 bit is an option and must get through where the foreign bits do not, so a checksum
    // is present exactly when that bit was set.
    EXPECT_EQ(StoredMd5(bytes).empty(), (c.flags & kMd5Flag) == 0) << label.str();
  }
}

TEST(SaveOptions, UnsupportedTargetDepthsAreRefusedWithoutAFile) {
  // The refused value is the option's depth, or the source's where the option is 0: {24, 64} is
  // refused as 64, and {12, 0} as 12. Negative integers such as -16 are refused, since -32 is the
  // float depth a save can store.
  const struct {
    int32_t source_bits;
    int32_t depth;  // the options block's; 0 keeps the source's
    int32_t refused;
  } cases[] = {{16, 12, 12}, {16, 32, 32}, {16, -16, -16}, {16, -24, -24}, {16, 1, 1},
               {0, 0, 0},    {12, 0, 12},  {32, 0, 32},    {-16, 0, -16}, {24, 64, 64},
               // The extremes a host's options block can hold.
               {16, INT32_MAX, INT32_MAX}, {16, INT32_MIN, INT32_MIN}, {INT32_MIN, 0, INT32_MIN}};
  for (const auto& c : cases) {
    ScratchDir dir;
    WriteBytes(dir.File("old.wv"), "old");
    // A new name, an existing file and a self-extractor are tried, so that a refusal is seen to
    // come before a file is created, replaced or given its stub.
    for (const char* name : {"a.wv", "old.wv", "a.exe"}) {
      const std::string label = std::string(name) + ", source " +
                                std::to_string(c.source_bits) + ", depth " +
                                std::to_string(c.depth);
      AudioFormat format = SourceFormat(100, 2, c.source_bits);
      // The block lives on the stack and is only lent to the format. It has to outlive the
      // InitEncoding call that reads it, and it is not passed to ReleaseFormatBlocks.
      host::SaveOptions options{0, c.depth};
      format.compressionParameters = &options;
      char error[1024] = {};
      EXPECT_EQ(Plugin().InitEncoding(dir.File(name).c_str(), &format, error), nullptr)
          << label;
      EXPECT_EQ(std::string(error), "unsupported target bit depth " + std::to_string(c.refused))
          << label;
    }
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"old.wv"});
    EXPECT_EQ(ReadFile(dir.File("old.wv")), "old");
  }
  // Every depth a save can store is taken.
  for (const int32_t depth : {8, 16, 24, -32}) {
    ScratchDir dir;
    const std::vector<float> samples = Signal(100);
    AudioFormat format = SourceFormat(100, 2, depth);
    EXPECT_TRUE(host::SaveFile(Plugin(), dir.File("a.wv"), format, samples.data(), 100, {},
                               nullptr)
                    .ok)
        << depth;
  }
}

// A save that receives no audio fails: a file at the name stays as it was,
// and none is left at a new name, with a tag, an MD5 or neither.
TEST(SaveEnd, NoAudioNeverLeavesOrReplacesAFile) {
  const std::string no_data =
      "Warning: something went wrong during the encoding!\n"
      "        (no data was received).\n\n"
      "I'll try to finalise the file but it will most\n"
      "likely be empty/corrupt!";
  const std::string old_bytes = "the only copy of a recording";
  for (const bool existing : {false, true}) {
    // A tag or a checksum gives the save something to store although there is no audio. It must
    // not make an empty save count as a file worth keeping.
    for (const int extra : {0, 1, 2}) {  // nothing, a tag, an MD5
      for (const Ending ending : {Ending::kLastBuffer, Ending::kNoLastCall}) {
        const std::string label = std::string(existing ? "existing file" : "new file") +
                                  (extra == 1 ? ", tag" : extra == 2 ? ", md5" : "") + ", " +
                                  EndingName(ending);
        ShownMessages messages;
        ScratchDir dir;
        if (existing) WriteBytes(dir.File("a.wv"), old_bytes);
        AudioFormat format = SourceFormat(0);
        host::SaveRequest request;
        if (extra == 1) request.tags = {{"Title", "Nothing"}};
        if (extra == 2) request.options.flags = kMd5Flag;
        request.ending = ending;
        const host::SaveResult r =
            host::SaveFile(Plugin(), dir.File("a.wv"), format, nullptr, 0, request, nullptr);
        host::ReleaseFormatBlocks(format);
        // The same single warning is expected in all combinations. What differs is the text given
        // to the host, which says whether an existing file was kept.
        EXPECT_EQ(messages.Texts(), std::vector<std::string>{no_data}) << label;
        EXPECT_EQ(r.end_result, -1) << label;
        if (existing) {
          EXPECT_EQ(r.end_error, "no audio was received - the existing file was kept") << label;
          EXPECT_EQ(Entries(dir), std::vector<std::string>{"a.wv"}) << label;
          EXPECT_EQ(ReadFile(dir.File("a.wv")), old_bytes) << label;
        } else {
          EXPECT_EQ(r.end_error, "no audio was received - nothing was saved") << label;
          EXPECT_EQ(Entries(dir), std::vector<std::string>{}) << label;
        }
      }
    }
  }
}

TEST(SaveEnd, AFailureInsideTheSessionFailsItsEnd) {
  // The host goes on to EndEncoding with the frames it sent as if nothing
  // had happened; the save still fails and the old file stays.
  const uint64_t frames = 30000;
  const std::vector<float> samples = Signal(frames);
  // The faults are placed by counting. For a 16-bit target the first allocation after InitEncoding
  // is the sample buffer and the second belongs to the first block. A float target needs no
  // converted buffer, so there the block is already the first. A change in the order of
  // allocations shifts these numbers.
  const struct {
    const char* what;
    int32_t depth;
    Ending ending;
    uint64_t failing_allocation;  // the plug-in's own after InitEncoding: 1 = the first
    uint64_t failing_write;
    const char* process_error;  // null: the call fails without one
    const char* end_error;
    bool out_of_memory_box;
  } cases[] = {
      {"no memory for the sample buffer", 16, Ending::kLastBuffer, 1, 0, nullptr,
       "out of memory", true},
      {"no memory for the first block", 16, Ending::kLastBuffer, 2, 0,
       "an error occurred during encoding", "an error occurred during encoding", false},
      {"no memory for a float target's first block", -32, Ending::kLastBuffer, 1, 0,
       "an error occurred during encoding", "an error occurred during encoding", false},
      {"first block written at the end, without memory", 16, Ending::kNoLastCall, 2, 0,
       nullptr, "could not flush the Wavpack stream", false},
      {"a failed block write", 16, Ending::kLastBuffer, 0, 1,
       "an error occurred during encoding", "an error occurred during encoding", false},
  };
  for (const auto& c : cases) {
    ShownMessages messages;
    ScratchDir dir;
    WriteBytes(dir.File("a.wv"), "old");
    AudioFormat format = SourceFormat(frames);
    host::SaveRequest request;
    request.options.bit_depth = c.depth;
    request.ending = c.ending;
    request.frames_per_call = c.ending == Ending::kNoLastCall ? 1000 : 4096;
    // By default a failed call would make the host end the save as aborted, which yields 0. This
    // setting lets EndEncoding be called as after a good save, so that the session's own memory of
    // the failure is tested.
    request.end_normally_after_failure = true;
    // The allocation fault is handed to the save helper, which counts from after InitEncoding. The
    // write fault is armed here before the save starts, which does for a .wv name because it has
    // no stub to write first.
    request.failing_allocation_after_init = c.failing_allocation;
    host::FailWriteNumber(c.failing_write);
    // Small buffers and no last call: libwavpack writes its first block only
    // when EndEncoding flushes, so save just one buffer.
    const uint64_t sent = c.ending == Ending::kNoLastCall ? 1000 : frames;
    const host::SaveResult r = host::SaveFile(Plugin(), dir.File("a.wv"), format,
                                              samples.data(), sent, request, nullptr);
    // Both faults are disarmed before the results are examined, whichever of them the case used.
    host::FailPluginAllocationNumber(0);
    host::FailWriteNumber(0);
    EXPECT_FALSE(r.ok) << c.what;
    // Without an expected text the call's own error is left unchecked. The session's end must then
    // still give the reason, such as "out of memory".
    if (c.process_error != nullptr) {
      EXPECT_EQ(r.error, c.process_error) << c.what;
    }
    EXPECT_EQ(r.end_result, -1) << c.what;
    EXPECT_EQ(r.end_error, c.end_error) << c.what;
    EXPECT_EQ(ReadFile(dir.File("a.wv")), "old") << c.what;
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"a.wv"}) << c.what;
    EXPECT_EQ(messages.Texts(),
              c.out_of_memory_box ? std::vector<std::string>{"Out of memory! - aborting"}
                                  : std::vector<std::string>{})
        << c.what;
  }
  // A buffer too large to convert is short of memory too.
  ScratchDir dir;
  WriteBytes(dir.File("a.wv"), "old");
  AudioFormat format = SourceFormat(frames);
  char error[1024] = {};
  void* session = Plugin().InitEncoding(dir.File("a.wv").c_str(), &format, error);
  ASSERT_NE(session, nullptr) << error;
  {
    ShownMessages messages;
    uint32_t taken = 0;
    // 0x40000000 stereo frames are 2^31 samples, far more than the vector behind the pointer
    // holds. The call therefore has to refuse the buffer before it reads a sample from it.
    EXPECT_EQ(Plugin().ProcessEncoding(session, samples.data(), 0x40000000u, &taken, nullptr,
                                       error),
              -1);
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{"Out of memory! - aborting"});
  }
  EXPECT_EQ(Plugin().ProcessEncoding(session, samples.data(), 100, nullptr, nullptr, error), -1)
      << "a failed session takes no more audio";
  // The end repeats the first reason, "out of memory", and not the refusal of the small buffer
  // sent afterwards. It also closes the session, after which the temporary file must be gone.
  EXPECT_EQ(Plugin().EndEncoding(session, 100, 0, error), -1);
  EXPECT_STREQ(error, "out of memory");
  EXPECT_EQ(ReadFile(dir.File("a.wv")), "old");
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"a.wv"});
}

TEST(SaveEnd, TheFloatCruncherStoresNoChecksum) {
  // Float samples that need more than 24 bits: the cruncher drops what a
  // lossless file keeps, so no checksum could match them.
  const uint64_t frames = 20000;
  std::vector<float> samples = Signal(frames);
  // The factors run from 1 to about 1 + 6e-7, which is a few steps of a float's last bits near 1.
  // This fills the low bits that the sine alone might not use.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] *= 1.0f + 1e-7f * (i % 7);
  // The checksum is left out only where the cruncher is on and the stored samples are float,
  // whether that follows from the source or from the option. With a 24-bit or 16-bit target the
  // cruncher has no float data to reduce, so the MD5 stays. The last two rows take away one flag
  // at a time.
  const struct {
    int32_t source_bits;
    int32_t depth;
    int32_t flags;
    bool md5;
  } cases[] = {
      {-32, 0, kCruncherFlag | kMd5Flag, false},  {16, -32, kCruncherFlag | kMd5Flag, false},
      {-32, 24, kCruncherFlag | kMd5Flag, true},  {-32, 16, kCruncherFlag | kMd5Flag, true},
      {-32, 0, kMd5Flag, true},                   {-32, 0, kCruncherFlag, false},
  };
  for (const auto& c : cases) {
    std::ostringstream label;
    label << "source " << c.source_bits << ", depth " << c.depth << ", flags 0x" << std::hex
          << c.flags;
    ScratchDir dir;
    AudioFormat format = SourceFormat(frames, 2, c.source_bits);
    host::SaveRequest request;
    request.options = {c.flags, c.depth};
    const host::SaveResult r = host::SaveFile(Plugin(), dir.File("a.wv"), format,
                                              samples.data(), frames, request, nullptr);
    ASSERT_TRUE(r.ok) << label.str() << ": " << r.error;
    EXPECT_EQ(StoredMd5(ReadFile(dir.File("a.wv"))).empty(), !c.md5) << label.str();
  }
}

TEST(SaveFiles, CreationFailuresGiveTheSystemsReason) {
  ScratchDir dir;
  WriteBytes(dir.File("Old.exe"), "old");
  const std::vector<float> samples = Signal(1000);
  const std::string& missing = kNoSuchDirectory;
  const std::string& full = kDiskFull;
  // The first two cases fail when the file is created, with no write fault armed. In the other
  // two, write 1 is the stub, the first thing that goes into an executable, so the failure comes
  // before the first sample.
  const struct {
    const char* name;
    uint64_t failing_write;
    std::string error;
  } cases[] = {
      {"missing/a.wv", 0, "could not create the file (" + missing + ")"},
      {"missing/a.exe", 0, "could not create the file (" + missing + ")"},
      {"New.exe", 1, "could not write the self-extractor stub (" + full + ")"},
      {"Old.exe", 1, "could not write the self-extractor stub (" + full + ")"},
  };
  for (const auto& c : cases) {
    ShownMessages messages;
    AudioFormat format = SourceFormat(1000);
    host::FailWriteNumber(c.failing_write);
    const host::SaveResult r =
        host::SaveFile(Plugin(), dir.File(c.name), format, samples.data(), 1000, {}, nullptr);
    host::FailWriteNumber(0);
    EXPECT_FALSE(r.ok) << c.name;
    // The error is compared whole, so the system's own reason must be the one in the parentheses.
    // It has to be taken before clean-up calls can overwrite it.
    EXPECT_EQ(r.error, c.error) << c.name;
    EXPECT_TRUE(messages.Texts().empty()) << c.name;
    // New.exe must not be left half written, and Old.exe must be the sole entry, which also rules
    // out a temporary file.
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"Old.exe"}) << c.name;
    EXPECT_EQ(ReadFile(dir.File("Old.exe")), "old") << c.name;
  }
}

// The int16 samples a 16-bit save stores for `samples`.
std::vector<int16_t> Int16Samples(const std::vector<float>& samples) {
  const std::vector<uint8_t> bytes = Int16Bytes(samples);
  std::vector<int16_t> values(bytes.size() / 2);
  std::memcpy(values.data(), bytes.data(), bytes.size());
  return values;
}

TEST(SaveFiles, LongNamesFallBackToAShortTemporaryName) {
  ScratchDir dir;
  const std::vector<float> samples = Signal(5000);
  // The directory's length is subtracted from 259, so a name of `room` characters makes a path of
  // exactly 259.
  const size_t room = 259 - dir.path().size();  // characters a name may add
  ASSERT_GT(room, 120u) << dir.path();
  // Names that fit in 259 characters, but not with ".part" after them.
  const std::string name = std::string(room - 6, 'n') + ".wv";
  const std::string exe = std::string(room - 4, 'x') + ".exe";
  WriteBytes(dir.File(exe), "old");
  for (const std::string& target : {name, exe}) {
    AudioFormat format = SourceFormat(5000);
    host::SaveRequest request;
    request.tags = {{"Title", "Long"}};
    const host::SaveResult r = host::SaveFile(Plugin(), dir.File(target), format,
                                              samples.data(), 5000, request, nullptr);
    host::ReleaseFormatBlocks(format);
    // The audio is decoded under the long name too, so reading must accept a path of full length
    // as well as saving.
    ASSERT_TRUE(r.ok) << dir.File(target).size() << " characters: " << r.error;
    EXPECT_EQ(Decode16(dir.File(target)), Int16Samples(samples)) << target.size();
  }
  std::vector<std::string> expected = {exe, name};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Entries(dir), expected) << "no temporary file is left";
}

TEST(SaveFiles, NamesWithoutRoomForATemporaryNameAreRefused) {
  ScratchDir dir;
  const size_t room = 259 - dir.path().size();
  // A directory so long that even a short temporary name beside the target
  // passes 259 characters, and a name that passes them itself; its first
  // 259 characters name a file that could be made.
  const std::string deep = std::string(room - 5, 'd');
  ASSERT_TRUE(fs::create_directory(dir.File(deep)));
  const char separator = static_cast<char>(fs::path::preferred_separator);
  const std::string cases[] = {
      dir.File(deep) + separator + "a.wv",       // 259 characters
      dir.File(std::string(room, 'c') + ".wv"),  // 262
  };
  for (const std::string& target : cases) {
    AudioFormat format = SourceFormat(100);
    char error[1024] = {};
    EXPECT_EQ(Plugin().InitEncoding(target.c_str(), &format, error), nullptr) << target.size();
    EXPECT_STREQ(error, "the file name is too long") << target.size();
  }
  // The listing shows that the name of 262 characters was not cut to 259 and created under another
  // name.
  EXPECT_EQ(Entries(dir), std::vector<std::string>{deep});
  EXPECT_TRUE(fs::is_empty(dir.File(deep)));
}

// --- Through fresh torvane-host processes, for their logs ------------------

#if defined(_WIN32)
const char kHostName[] = "torvane-host.exe";
#else
const char kHostName[] = "torvane-host";
#endif

// `samples` (stereo, 44.1 kHz) as a 16-bit WAV file.
void WriteWav(const std::string& path, const std::vector<float>& samples) {
  std::string wav = "RIFF" + std::string(4, '\0') + "WAVEfmt ";
  const auto put32 = [&wav](uint32_t v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
  const auto put16 = [&wav](uint16_t v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
  // The fields of a PCM header in file order: a 16-byte format chunk, format 1, two channels,
  // 44100 frames and 176400 bytes a second, four bytes a frame and 16 bits a sample.
  put32(16), put16(1), put16(2), put32(44100), put32(44100 * 4), put16(4), put16(16);
  wav += "data";
  const std::vector<int16_t> values = Int16Samples(samples);
  put32(static_cast<uint32_t>(values.size() * 2));
  wav.append(reinterpret_cast<const char*>(values.data()), values.size() * 2);
  // The size after "RIFF" is known only at the end, so four zero bytes hold its place until here.
  // It leaves out the first eight bytes: 3000 stereo frames give a file of 44 + 12000 bytes and a
  // field of 12036.
  const uint32_t riff = static_cast<uint32_t>(wav.size() - 8);
  std::memcpy(&wav[4], &riff, 4);
  WriteBytes(path, wav);
}

// A command line for a copy of torvane-host in `dir` (its log lands there)
// that loads the built module and runs `args`.
std::vector<std::string> HostCommand(const ScratchDir& dir, const std::vector<std::string>& args) {
  // The copy is made once for a directory, so a second command there uses the same executable and
  // the log beside it.
  if (!fs::exists(dir.File(kHostName))) {
    testing_support::CopyFileTo(host::ExecutableDirectory() + kHostName, dir.File(kHostName));
  }
  std::vector<std::string> argv = {dir.File(kHostName), "--module", host::DefaultModulePath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// The log's lines from the first InitEncoding on, each without its dotted
// prefix.
std::vector<std::string> SaveLogLines(const ScratchDir& dir) {
  std::vector<std::string> lines;
  bool started = false;
  for (const std::string& line : testing_support::ReadLines(dir.File("Torvane.log"))) {
    const size_t text = line.find_first_not_of('.');
    // A line that is empty or all dots has no other character, and the position would be npos.
    // Taking the line's length instead gives an empty text and keeps substr within range.
    std::string bare = line.substr(text == std::string::npos ? line.size() : text);
    // One blank is removed after the dots, and none where the line had no dots. "... taking MD5
    // checksum." becomes "taking MD5 checksum.", so the tests do not depend on how deep a line is
    // indented.
    if (text != 0 && !bare.empty() && bare[0] == ' ') bare.erase(0, 1);
    started = started || bare.rfind("InitEncoding:", 0) == 0;
    if (started) lines.push_back(bare);
  }
  return lines;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(SaveLog, ChoicesAndFailuresAreLogged) {
  const std::vector<float> samples = Signal(3000);
  const std::string& missing = kNoSuchDirectory;
  // Options go to the host's command line, and the two lists name lines that must or must not be
  // in the log. Lines are matched whole. The float cruncher case needs both lists: the notice has
  // to appear, and the usual checksum line must be missing.
  const struct {
    std::vector<std::string> options;
    bool saved;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {{"--options-flags", "0x80080", "--md5"},
       true,
       {"** options block flags 0x80080 are no options - ignored **", "taking MD5 checksum."},
       {}},
      {{"--bits", "32f", "--float-cruncher", "--md5"},
       true,
       {"no MD5 checksum: the float cruncher stores floating-point audio lossily."},
       {"taking MD5 checksum."}},
      {{"--bits", "24", "--float-cruncher", "--md5"}, true, {"taking MD5 checksum."}, {}},
      {{"--options-bit-depth", "12"}, false, {"** unsupported target bit depth 12 **"}, {}},
      {{"--options-bit-depth", "-16"}, false, {"** unsupported target bit depth -16 **"}, {}},
  };
  for (const auto& c : cases) {
    const std::string label = ::testing::PrintToString(c.options);
    ScratchDir dir;
    WriteWav(dir.File("in.wav"), samples);
    std::vector<std::string> args = {"encode", dir.File("in.wav"), dir.File("out.wv")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto run = testing_support::RunProcess(HostCommand(dir, args), dir.path());
    // A refused save must be visible to a caller of the process, too: exit code 1 and no output
    // file. A saved one gives 0 even where the log holds a notice about ignored flags.
    EXPECT_EQ(run.exit_code, c.saved ? 0 : 1) << label << run.output;
    EXPECT_EQ(fs::exists(dir.File("out.wv")), c.saved) << label;
    const std::vector<std::string> lines = SaveLogLines(dir);
    for (const std::string& line : c.present) {
      EXPECT_TRUE(Contains(lines, line)) << label << ": no \"" << line << "\" in\n"
                                         << ::testing::PrintToString(lines);
    }
    for (const std::string& line : c.absent) {
      EXPECT_FALSE(Contains(lines, line)) << label << ": \"" << line << "\"";
    }
  }
  // An output that cannot be created names the system's reason.
  {
    ScratchDir dir;
    WriteWav(dir.File("in.wav"), samples);
    const auto run = testing_support::RunProcess(
        HostCommand(dir, {"encode", dir.File("in.wav"), dir.File("missing/out.wv")}),
        dir.path());
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_TRUE(Contains(SaveLogLines(dir), "** could not create the file (" + missing + ") **"))
        << ::testing::PrintToString(SaveLogLines(dir));
  }
  // With no last call, EndEncoding finishes the checksum and flushes, then
  // rewrites the header.
  ScratchDir dir;
  WriteWav(dir.File("in.wav"), samples);
  const auto run = testing_support::RunProcess(
      HostCommand(dir, {"encode", dir.File("in.wav"), dir.File("out.wv"), "--md5", "--ending",
                        "none"}),
      dir.path());
  EXPECT_EQ(run.exit_code, 0) << run.output;
  std::vector<std::string> lines = SaveLogLines(dir);
  const auto end = std::find(lines.begin(), lines.end(), "EndEncoding:");
  ASSERT_NE(end, lines.end()) << ::testing::PrintToString(lines);
  // The lines up to and including "EndEncoding:" are removed, so the indexes below count from the
  // session's end. The ASSERT above makes end + 1 valid, and the size check below guards the three
  // reads.
  lines.erase(lines.begin(), end + 1);
  ASSERT_GE(lines.size(), 3u);
  // The order matters: the checksum has to be complete before the flush can store it, and the
  // header is rewritten once the blocks are out. An MD5 is 16 bytes, hence 32 hex digits.
  EXPECT_EQ(lines[0].rfind("MD5 signature: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[0].size(), std::string("MD5 signature: ").size() + 32) << lines[0];
  EXPECT_EQ(lines[1], "flushing Wavpack stream.");
  EXPECT_EQ(lines[2], "updating Wavpack header.");
}

#if !defined(_WIN32)
TEST(SaveLog, AChecksumThatCannotStartIsLeftOut) {
  // A system whose crypto library offers only FIPS algorithms has no MD5.
  ScratchDir dir;
  WriteBytes(dir.File("fips-only.cnf"),
             "openssl_conf = openssl_init\n[openssl_init]\nalg_section = algorithms\n"
             "[algorithms]\ndefault_properties = fips=yes\n");
  const std::vector<float> samples = Signal(3000);
  WriteWav(dir.File("in.wav"), samples);
  // The configuration is passed through env, so it applies to the child process and leaves the
  // crypto library in the test's own process as it was.
  std::vector<std::string> argv = {"/usr/bin/env", "OPENSSL_CONF=" + dir.File("fips-only.cnf")};
  const std::vector<std::string> command =
      HostCommand(dir, {"encode", dir.File("in.wav"), dir.File("out.wv"), "--md5"});
  argv.insert(argv.end(), command.begin(), command.end());
  const auto run = testing_support::RunProcess(argv, dir.path());
  // A missing checksum is no reason to fail a save. The audio is stored, and the log says that the
  // MD5 was left out.
  EXPECT_EQ(run.exit_code, 0) << run.output;
  const std::vector<std::string> lines = SaveLogLines(dir);
  EXPECT_TRUE(Contains(lines, "** could not start the MD5 checksum - no MD5 is stored **"))
      << ::testing::PrintToString(lines);
  for (const std::string& line : lines) EXPECT_NE(line.rfind("MD5 signature:", 0), 0u) << line;
  EXPECT_EQ(StoredMd5(ReadFile(dir.File("out.wv"))), "");
  EXPECT_EQ(Decode16(dir.File("out.wv")), Int16Samples(samples));
}

TEST(SaveFiles, TheReplacedFilesPermissionBitsStay) {
  const std::vector<float> samples = Signal(1000);
  // A process can read its umask only by setting one, so it is set and put back at once. The value
  // is needed for the modes expected of new files.
  const mode_t mask = umask(022);
  umask(mask);
  // A .wv file takes over the old mode as it is. An .exe also gets the execute bit wherever the
  // old file had the read bit: 0640 has read for owner and group, which adds 0110 and gives 0750.
  // The plain rows for new files depend on the umask.
  const struct {
    const char* name;
    int existing;  // the old file's mode; -1: none
    int mode;
  } cases[] = {
      {"a.wv", 0600, 0600},
      {"a.wv", 0640, 0640},
      {"a.wv", 0664, 0664},
      {"a.wv", -1, static_cast<int>(0644 & ~mask)},
      {"a.exe", 0600, 0700},
      {"a.exe", 0644, 0755},
      {"a.exe", 0640, 0750},
      {"a.exe", -1, static_cast<int>((0644 & ~mask) | ((0644 & ~mask) >> 2))},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const std::string target = dir.File(c.name);
    if (c.existing >= 0) {
      WriteBytes(target, "old");
      // The mode is set by chmod because one given at creation would be narrowed by the umask, and
      // 0664 might then never be tested.
      ASSERT_EQ(chmod(target.c_str(), static_cast<mode_t>(c.existing)), 0);
    }
    AudioFormat format = SourceFormat(1000);
    ASSERT_TRUE(host::SaveFile(Plugin(), target, format, samples.data(), 1000, {}, nullptr).ok)
        << c.name;
    struct stat info;
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    // The mask removes the file type from st_mode and keeps the permission, set-id and sticky
    // bits.
    EXPECT_EQ(info.st_mode & 07777, static_cast<mode_t>(c.mode))
        << c.name << " over mode " << std::oct << c.existing;
  }
}

// The system calls on files of torvane-host run with `args` in `dir`, as
// strace sees them; empty, with `*why`, when strace cannot run here.
std::vector<std::string> TracedCalls(const ScratchDir& dir, const std::vector<std::string>& args,
                                     std::string* why) {
  if (access("/usr/bin/strace", X_OK) != 0) {
    *why = "no /usr/bin/strace";
    return {};
  }
  // LeakSanitizer cannot stop a process that is being traced.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // The environment is changed for the child alone. Options already in ASAN_OPTIONS are kept, and
  // the leak setting is appended after them. strace follows threads and writes to its own file, so
  // its lines do not mix with the host's output.
  std::vector<std::string> argv = {
      "/usr/bin/env",
      std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0",
      "/usr/bin/strace", "-f", "-qq", "-s", "1024", "-o", dir.File("trace.txt"),
      "-e", "trace=openat,fsync,fdatasync,rename,renameat,renameat2"};
  const std::vector<std::string> command = HostCommand(dir, args);
  argv.insert(argv.end(), command.begin(), command.end());
  const auto run = testing_support::RunProcess(argv, dir.path());
  if (run.exit_code != 0) {
    *why = "strace failed: " + run.output;
    return {};
  }
  return testing_support::ReadLines(dir.File("trace.txt"));
}

TEST(SaveFiles, TheSavedFileReachesTheDiskBeforeItReplacesTheOld) {
  ScratchDir dir;
  const std::vector<float> samples = Signal(2000);
  WriteWav(dir.File("in.wav"), samples);
  WriteBytes(dir.File("out.wv"), "old");
  std::string why;
  const std::vector<std::string> calls =
      TracedCalls(dir, {"encode", dir.File("in.wav"), dir.File("out.wv")}, &why);
  // No calls means that strace is missing or could not run, as in some containers. That says
  // nothing about the save, so the test is skipped with the reason.
  if (calls.empty()) GTEST_SKIP() << why;
  // openat(..., "X.part", ...) = fd; fsync(fd); rename("X.part", "X"); then
  // an fsync of the directory's descriptor.
  const std::string temp = dir.File("out.wv.part");
  std::string temp_fd, dir_fd;
  // The steps form a small state machine: a call counts only if the one before it in the list has
  // been seen. Calls in between are ignored, but a rename before the fsync leaves the machine at
  // step 1 and fails the test.
  int step = 0;
  for (const std::string& call : calls) {
    // Each line starts with the process id and blanks.
    const size_t body = call.find_first_not_of("0123456789 ");
    const std::string text = call.substr(body == std::string::npos ? call.size() : body);
    // The descriptor is what follows the last "= ": a line ending in ") = 5" gives "5", and the
    // next step looks for "fsync(5)". This ties the fsync to the file that was opened and not to
    // some other.
    const size_t equals = text.rfind("= ");
    const std::string result = equals == std::string::npos ? "" : text.substr(equals + 2);
    if (step == 0 && text.find("\"" + temp + "\"") != std::string::npos &&
        text.rfind("openat(", 0) == 0) {
      temp_fd = result;
      step = 1;
    } else if (step == 1 && text.rfind("fsync(" + temp_fd + ")", 0) == 0) {
      // The data has to be on the disk before the rename. Otherwise a power loss could leave the
      // target's name on a file whose contents were never written, with the old file already gone.
      step = 2;
    } else if (step == 2 && text.find("rename") == 0 &&
               text.find("\"" + temp + "\", ") != std::string::npos) {
      step = 3;
    } else if (step == 3 && text.rfind("openat(", 0) == 0 &&
               text.find("O_DIRECTORY") != std::string::npos) {
      dir_fd = result;
      // The rename is a change to the directory, so the directory needs an fsync of its own before
      // the new name is sure to survive a crash.
      step = 4;
    } else if (step == 4 && text.rfind("fsync(" + dir_fd + ")", 0) == 0) {
      step = 5;
    }
  }
  EXPECT_EQ(step, 5) << "open, fsync, rename, fsync of the directory; traced:\n"
                     << ::testing::PrintToString(calls);
  EXPECT_EQ(Decode16(dir.File("out.wv")), Int16Samples(samples));
}
#endif

#if defined(_WIN32)
// A file saved over goes through ReplaceFile, which keeps what Windows
// keeps with a file (attributes, ACL, streams, creation time; Wine's keeps
// none of them, so only the path is checked here): no fallback is logged,
// the old file held under a backup name is gone, the new audio is in place.
TEST(SaveFiles, AFileSavedOverIsReplacedNotMoved) {
  ScratchDir dir;
  WriteBytes(dir.File("kept.wv"), "old");
  const std::vector<float> samples = Signal(1000);
  WriteWav(dir.File("in.wav"), samples);
  const auto run =
      testing_support::RunProcess(HostCommand(dir, {"encode", "in.wav", "kept.wv"}), dir.path());
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(Decode16(dir.File("kept.wv")), Int16Samples(samples));
  const std::vector<std::string> lines = SaveLogLines(dir);
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("moved in place instead"), std::string::npos) << line;
  }
  // Entries sorts by character code, so the capital T comes before the lowercase names. A backup
  // left beside the target would be one entry more.
  EXPECT_EQ(Entries(dir), (std::vector<std::string>{"Torvane.log", "in.wav", "kept.wv",
                                                    kHostName}));
}
#endif

namespace {

// Where the WavPack data of a saved file starts: its first block header
// ("wvpk", then a version from 0x402 to 0x410), after the self-extractor
// stub if any.
size_t WavpackStart(const std::string& bytes) {
  // The four letters can also occur inside the stub, because an extractor has to look for them
  // itself. A hit counts only if a plausible version follows, and otherwise the search goes on one
  // byte further.
  for (size_t at = bytes.find("wvpk"); at != std::string::npos && at + 32 <= bytes.size();
       at = bytes.find("wvpk", at + 1)) {
    const auto version = static_cast<uint8_t>(bytes[at + 8]);
    if (version >= 0x02 && version <= 0x10 && bytes[at + 9] == '\x04') return at;
  }
  return std::string::npos;
}

// Where the APEv2 tag (header, items, footer) that ends `bytes` starts.
size_t TagStart(const std::string& bytes) {
  if (bytes.size() < 64 || bytes.compare(bytes.size() - 32, 8, "APETAGEX") != 0) {
    return std::string::npos;
  }
  // The footer's size field lies 12 bytes into its 32, so 20 bytes before the end. It counts the
  // items and the footer but not the header, which is why another 32 are taken off: a field of 60
  // puts the start 92 bytes before the end.
  return bytes.size() - Word(bytes, bytes.size() - 20) - 32;
}

// The first WavPack block of a saved file.
std::string FirstBlock(const std::string& bytes) {
  const size_t at = WavpackStart(bytes);
  return at == std::string::npos ? std::string() : bytes.substr(at, 8 + Word(bytes, at + 4));
}

// What is wrong with the run of WavPack blocks from `at` up to the tag, or
// the end: each block's index follows the block before (the blocks of one
// stretch of several streams share theirs), their frames add up to
// `frames`, and only the first carries a RIFF header. Empty when nothing.
std::string BlockRunProblem(const std::string& bytes, size_t at, uint64_t frames) {
  // Without a tag TagStart returns npos, the largest value, and the minimum becomes the end of the
  // file.
  const size_t end = std::min(bytes.size(), TagStart(bytes));
  uint64_t start = 0, length = 0;
  for (int n = 0; at + 32 <= end && bytes.compare(at, 4, "wvpk") == 0; ++n) {
    const size_t next = at + 8 + Word(bytes, at + 4);
    if (next > end) return "block " + std::to_string(n) + " runs past the audio";
    // The block index has 40 bits: the low 32 are at offset 16 and the high eight in the byte at
    // offset 10.
    const uint64_t index = uint64_t{static_cast<uint8_t>(bytes[at + 10])} << 32 |
                           Word(bytes, at + 16);
    const uint32_t samples = Word(bytes, at + 20);
    // A new index begins a new stretch, which has to start where the last one ended: after a block
    // at 0 with 11025 frames comes 11025. Blocks that repeat the index carry further channels of
    // the same frames, so their length must match and is not added again.
    if (n == 0 || index != start) {
      if (index != start + length) {
        return "block " + std::to_string(n) + " at frame " + std::to_string(index) +
               ", not " + std::to_string(start + length);
      }
      start = index;
      length = samples;
    } else if (samples != length) {
      return "block " + std::to_string(n) + " holds other frames than its stretch's";
    }
    for (size_t sub = at + 32; sub + 2 <= next;) {
      const auto id = static_cast<uint8_t>(bytes[sub]);
      size_t size = static_cast<uint8_t>(bytes[sub + 1]) * 2u, head = 2;
      if (id & 0x80) {
        size = (static_cast<uint8_t>(bytes[sub + 1]) | static_cast<uint8_t>(bytes[sub + 2]) << 8 |
                static_cast<uint8_t>(bytes[sub + 3]) << 16) * 2u;
        head = 4;
      }
      // Id 0x21 is the RIFF header. Chunks that are packed by encoders of their own could each
      // bring one, but the finished file may have it in its first block alone.
      if ((id & 0x3F) == 0x21 && n != 0) {
        return "block " + std::to_string(n) + " carries a RIFF header";
      }
      sub += head + size;
    }
    at = next;
  }
  // The walk also stops at bytes that are not a block. Since it has to end exactly at the tag, a
  // gap or leftover data is reported here.
  if (at != end) return "bytes after the last block";
  if (start + length != frames) return "the blocks hold " + std::to_string(start + length) + " frames";
  return std::string();
}

// What one packing produced, kept after its scratch directory and message recorder are gone, so
// that the packings can be compared with one another.
struct SavedShape {
  host::SaveResult result;
  std::string bytes;
  std::vector<uint8_t> decoded;
  std::vector<std::string> shown;
};

}  // namespace

// One table of save shapes, each saved in one go, in chunks of one block
// on the plug-in's threads, and with chunks asked for on one processor: the
// chunks decode to the same samples, store the same checksum and the same
// first block (the RIFF header and the final length), report the same
// clipping and end in the same tag; on one processor the file is the serial
// one byte for byte.
TEST(SaveChunks, EveryShapeSavesAsInOneGo) {
  constexpr int32_t kFastFlag = 0x200, kExtraFlag = 0x2000000;
  // Rows that leave out the last two members get 70001 frames and chunks of one block. The odd
  // frame count makes the final block a short one. The two long rows use 40 * 11025 frames, with
  // and without 5000 more, so the audio ends on a block boundary in one and inside a block in the
  // other.
  const struct {
    const char* name;
    int32_t bit_depth;  // the options' target; 0 keeps the source's 16 bits
    int32_t flags;
    int channels;
    bool clipping;
    const char* file;
    uint64_t frames = 70001;
    int chunk_blocks = 1;
  } shapes[] = {
      // Chunks of one block: in extra mode each warms up on the whole chunk
      // before, which is shorter than a warm-up.
      {"low, 16-bit", 0, kFastFlag, 2, false, "a.wv"},
      {"normal, 16-bit, MD5", 0, kMd5Flag, 2, false, "a.wv"},
      {"high, 24-bit, MD5", 24, kHighFlag | kMd5Flag, 2, false, "a.wv"},
      {"high extra, 8-bit, MD5", 8, kHighFlag | kExtraFlag | kMd5Flag, 2, false, "a.wv"},
      {"normal extra, 32-bit float, MD5", -32, kExtraFlag | kMd5Flag, 2, false, "a.wv"},
      {"low, mono 16-bit, clipping", 0, kFastFlag | kMd5Flag, 1, true, "a.wv"},
      {"normal, 6 channels, 24-bit", 24, kMd5Flag, 6, false, "a.wv"},
      {"self-extracting, high, MD5", 0, kHighFlag | kMd5Flag, 2, false, "a.exe"},
      // Chunks of up to 16 and 4 blocks of 11,025 frames, which shorten
      // toward the end: warm-ups of several short blocks; the last chunk
      // ending with the file.
      {"normal extra, 16-bit, MD5, warm-ups of several blocks", 0, kExtraFlag | kMd5Flag, 2,
       false, "a.wv", 40 * 11025 + 5000, 16},
      {"normal, 16-bit, MD5, chunks shortening to the file's end", 0, kMd5Flag, 2, false,
       "a.wv", 40 * 11025, 4},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const uint64_t frames = shape.frames;
    std::vector<float> samples = Signal(frames, shape.channels);
    if (shape.clipping) {
      // 997 is odd, so the altered samples have even and odd indexes in turn and get -1.25 and
      // 1.5. Spread over the whole signal, they fall into many chunks, whose overshoots have to be
      // merged into one report.
      for (size_t i = 0; i < samples.size(); i += 997) samples[i] = i % 2 ? 1.5f : -1.25f;
    }
    host::SaveRequest request;
    request.options.bit_depth = shape.bit_depth;
    request.options.flags = shape.flags;
    request.tags = {{"Title", shape.name}};
    std::vector<SavedShape> saved;
    // The order is relied on below, where saved[0] is the serial file, saved[1] the one in chunks
    // and saved[2] the one on a single processor.
    for (Packing packing : {Packing::kSerial, Packing::kChunks, Packing::kOneProcessor}) {
      PackingScope scope(packing);
      if (!scope.ok()) break;
      // PackingScope has asked for chunks of one block, and this replaces the number with the
      // shape's own. The scope's destructor sets it back to zero in either case.
      if (packing != Packing::kSerial) host::SetSaveChunkBlocks(shape.chunk_blocks);
      ScratchDir dir;
      ShownMessages messages;
      AudioFormat format = SourceFormat(frames, shape.channels);
      SavedShape s;
      s.result = host::SaveFile(Plugin(), dir.File(shape.file), format, samples.data(), frames,
                                request, nullptr);
      host::ReleaseFormatBlocks(format);
      ASSERT_TRUE(s.result.ok) << PackingName(packing) << ": " << s.result.error;
      s.bytes = ReadFile(dir.File(shape.file));
      // The count covers the stub and the audio, and leaves out the tag that is appended after
      // them.
      EXPECT_EQ(s.result.bytes_written, static_cast<int64_t>(TagStart(s.bytes)))
          << PackingName(packing) << ": the audio ends where the tag starts";
      s.shown = messages.Texts();
      AudioFormat decoded_format = {};
      s.decoded = DecodeBytes(dir.File(shape.file), &decoded_format);
      saved.push_back(std::move(s));
    }
    // The serial save alone leaves nothing to compare, so the test is skipped on a machine with
    // one processor.
    if (saved.size() < 2) GTEST_SKIP() << "one processor here: no chunks";
    const SavedShape& serial = saved[0];
    const SavedShape& chunks = saved[1];
    // The host is given at most two channels.
    EXPECT_EQ(serial.decoded.size(), frames * std::min(shape.channels, 2) *
                                         (shape.bit_depth == 0 ? 2 : std::abs(shape.bit_depth) / 8));
    EXPECT_TRUE(chunks.decoded == serial.decoded) << "the samples differ";
    // This proves that chunks were really used. Had the plug-in quietly packed in one go, the two
    // files would be equal and the comparisons around it would show nothing.
    EXPECT_FALSE(chunks.bytes == serial.bytes) << "the chunks start their encoders afresh";
    const size_t start = WavpackStart(serial.bytes);
    ASSERT_EQ(WavpackStart(chunks.bytes), start);
    EXPECT_EQ(BlockRunProblem(serial.bytes, start, frames), "") << "serial";
    EXPECT_EQ(BlockRunProblem(chunks.bytes, start, frames), "") << "in chunks";
    // The checksum must be that of the audio in its original order, although the chunks are packed
    // at the same time.
    EXPECT_EQ(StoredMd5(chunks.bytes, start), StoredMd5(serial.bytes, start));
    EXPECT_EQ(StoredMd5(serial.bytes, start).empty(), (shape.flags & kMd5Flag) == 0);
    // The first block is rewritten at the end with the final length. It must come out the same
    // however the rest was packed.
    EXPECT_TRUE(FirstBlock(chunks.bytes) == FirstBlock(serial.bytes)) << "the first block";
    EXPECT_TRUE(chunks.bytes.compare(0, start, serial.bytes, 0, start) == 0)
        << "the self-extractor stub";
    // substr throws if it is given npos, so the tag's presence is asserted first.
    ASSERT_NE(TagStart(chunks.bytes), std::string::npos);
    EXPECT_TRUE(chunks.bytes.substr(TagStart(chunks.bytes)) ==
                serial.bytes.substr(TagStart(serial.bytes)))
        << "the tag";
    EXPECT_EQ(chunks.shown, serial.shown);
    EXPECT_EQ(serial.shown.size(), shape.clipping ? 1u : 0u);
    // Two processors allow a third result, unless pinning failed. There the request for chunks
    // must have been set aside, which byte equality with the serial file shows.
    if (saved.size() == 3) {
      EXPECT_TRUE(saved[2].bytes == serial.bytes) << "one processor: not the serial file";
    }
  }
}
