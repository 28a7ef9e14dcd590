// Saving through the loaded module as WaveLab does: what lands on disk, and
// what an aborted or failed save leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host.h"
#include "shown_messages.h"
#include "test_support.h"

namespace {

using testing_support::ReadFile;
using testing_support::ScratchDir;
namespace fs = std::filesystem;

const TFIO_PluginProperties& Plugin() { return host::RegisteredPlugin(); }

// `frames` of a stereo signal inside full scale.
std::vector<float> Signal(uint64_t frames, int channels = 2) {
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
  format.dataBytes = static_cast<int64_t>(frames) * channels * (bits < 0 ? 4 : bits / 8);
  return format;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Every entry of the directory, by name.
std::vector<std::string> Entries(const ScratchDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Decodes `path` through the plug-in into 16-bit host samples.
std::vector<int16_t> Decode16(const std::string& path) {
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
  host::ReleaseFormatBlocks(format);
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

TEST(Save, RoundTripTruncatesTowardZero) {
  ScratchDir dir;
  const std::vector<float> samples = Signal(10000);
  AudioFormat format = SourceFormat(10000);
  const host::SaveResult r =
      host::SaveFile(Plugin(), dir.File("a.wv"), format, samples.data(), 10000, {}, nullptr);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.option_title, "No Change / Normal");
  EXPECT_EQ(r.bytes_written, static_cast<int64_t>(fs::file_size(dir.File("a.wv"))));
  const std::vector<int16_t> decoded = Decode16(dir.File("a.wv"));
  ASSERT_EQ(decoded.size(), samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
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
  host::ReleaseFormatBlocks(format);
  ASSERT_TRUE(r.ok) << r.error;
  const std::string bytes = ReadFile(dir.File("a.wv"));
  ASSERT_GT(bytes.size(), 32u);
  EXPECT_LT(bytes.size(), 100000u);
  EXPECT_EQ(bytes.substr(0, 4), "wvpk");
  EXPECT_EQ(bytes.substr(bytes.size() - 32, 8), "APETAGEX") << "the tag ends the file";
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"a.wv"});
}

TEST(Save, AbortLeavesTheOldFileAndNoTemporaryFile) {
  ScratchDir dir;
  const std::string old_bytes = "the only copy of a recording";
  WriteBytes(dir.File("take.wv"), old_bytes);
  const std::vector<float> samples = Signal(20000);
  AudioFormat format = SourceFormat(20000);
  host::SaveRequest request;
  request.frames_per_call = 1000;
  request.abort_after = 5000;
  const host::SaveResult r = host::SaveFile(Plugin(), dir.File("take.wv"), format,
                                            samples.data(), 20000, request, nullptr);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.end_result, 0) << "an aborted save is no failure";
  EXPECT_EQ(ReadFile(dir.File("take.wv")), old_bytes);
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"take.wv"});
}

TEST(Save, FailedWritesFailTheSaveAndKeepTheOldFile) {
  // A clean save first, to count its writes: the stub-less file is written
  // as blocks, then the tag, then the rewritten first block.
  const std::vector<float> samples = Signal(300000);
  host::SaveRequest request;
  request.tags = {{"Title", "T"}};
  uint64_t writes = 0;
  {
    ScratchDir dir;
    AudioFormat format = SourceFormat(300000);
    host::FailWriteNumber(0);
    const host::SaveResult r = host::SaveFile(Plugin(), dir.File("a.wv"), format,
                                              samples.data(), 300000, request, nullptr);
    host::ReleaseFormatBlocks(format);
    ASSERT_TRUE(r.ok) << r.error;
    writes = host::WritesAttempted();
    ASSERT_GE(writes, 4u) << "several blocks, the tag and the rewrite";
  }
  const struct {
    const char* where;
    uint64_t write;
    const char* error;
  } cases[] = {
      {"first block", 1, "an error occurred during encoding"},
      {"a later block", writes / 2, nullptr},
      {"the tag", writes - 1, "could not write the file (disk full?) - saving aborted"},
      {"the header rewrite", writes,
       "could not write updated Wavpack header - file may be corrupt! "},
  };
  for (const auto& c : cases) {
    ShownMessages messages;
    ScratchDir dir;
    WriteBytes(dir.File("a.wv"), "old");
    AudioFormat format = SourceFormat(300000);
    host::FailWriteNumber(c.write);
    const host::SaveResult r = host::SaveFile(Plugin(), dir.File("a.wv"), format,
                                              samples.data(), 300000, request, nullptr);
    host::FailWriteNumber(0);
    host::ReleaseFormatBlocks(format);
    EXPECT_FALSE(r.ok) << c.where;
    EXPECT_FALSE(r.error.empty()) << c.where;
    if (c.error != nullptr) {
      EXPECT_EQ(r.error, c.error) << c.where;
    }
    EXPECT_EQ(ReadFile(dir.File("a.wv")), "old") << c.where;
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"a.wv"}) << c.where;
    // Only the tag's failure has a message of its own.
    const std::vector<std::string> shown = messages.Texts();
    if (c.write == writes - 1) {
      EXPECT_EQ(shown, std::vector<std::string>{
                           "Couldn't append APEv2 tags to the file!\n\nSaving aborted."});
    } else {
      EXPECT_TRUE(shown.empty()) << c.where << ": " << ::testing::PrintToString(shown);
    }
  }
}

TEST(Save, ClippingIsReportedOnceAtTheEnd) {
  ShownMessages messages;
  ScratchDir dir;
  std::vector<float> samples = Signal(1000);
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
  EXPECT_EQ(ReadFile(dir.File("a.wv")).find("APETAGEX"), std::string::npos);
}

TEST(Save, NoDataKeepsTheFileAndSaysSo) {
  ShownMessages messages;
  ScratchDir dir;
  AudioFormat format = SourceFormat(0);
  const host::SaveResult r =
      host::SaveFile(Plugin(), dir.File("empty.wv"), format, nullptr, 0, {}, nullptr);
  EXPECT_EQ(r.end_result, 0);
  EXPECT_TRUE(fs::exists(dir.File("empty.wv")));
  EXPECT_EQ(messages.Texts(),
            std::vector<std::string>{
                "Warning: something went wrong during the encoding!\n"
                "        (no data was received).\n\n"
                "I'll try to finalise the file but it will most\n"
                "likely be empty/corrupt!"});
}

uint32_t Word(const std::string& bytes, size_t at) {
  uint32_t v;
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
  ASSERT_GT(stub.size(), 1000u);
  const std::vector<float> samples = Signal(50000);
  AudioFormat format = SourceFormat(50000);
  const host::SaveResult r = host::SaveFile(Plugin(), dir.File("Song.EXE"), format,
                                            samples.data(), 50000, {}, nullptr);
  ASSERT_TRUE(r.ok) << r.error;
  const std::string bytes = ReadFile(dir.File("Song.EXE"));
  ASSERT_GT(bytes.size(), stub.size() + 32);
  EXPECT_EQ(bytes.substr(0, stub.size()), stub);
  EXPECT_EQ(bytes.substr(stub.size(), 4), "wvpk");
  // The rewritten first block carries the final count, at the stub's length.
  EXPECT_EQ(Word(bytes, stub.size() + 12), 50000u);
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
    std::memset(error, 'x', sizeof(error));
    EXPECT_EQ(Plugin().InitEncoding(dir.File("a.wv").c_str(), &format, error), nullptr);
    EXPECT_STREQ(error, c.error);
    EXPECT_EQ(error[1022], '\0') << "the text is followed by zeros up to 1023 bytes";
    EXPECT_EQ(error[1023], 'x') << "and nothing beyond";
  }
  EXPECT_TRUE(Entries(dir).empty());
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
