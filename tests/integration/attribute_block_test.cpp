// Attribute blocks that a host lends the module as it likes: a count that
// passes the block's size, texts that fill their fields without a
// terminator, more entries than a save writes. Through the loaded module,
// on blocks of exactly their stated size, so that a read past it is caught
// under AddressSanitizer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"
#include "tags/attributes.h"
#include "test_support.h"

namespace {

using testing_support::ReadFile;
using testing_support::ScratchDir;

const TFIO_PluginProperties& Plugin() { return host::RegisteredPlugin(); }

constexpr int32_t kEntry = 3770;
constexpr int kKey = 769;
constexpr int kValue = 3001;

// `size` bytes from the host's allocator, zeroed, with `count` in the count
// field and the table's keys in the first nine entries that fit.
FileAttributes* LendBlock(int32_t size, uint32_t count) {
  static const char* const kTable[9] = {"title",    "performer", "songWriter",
                                        "composer", "arranger",  "comment",
                                        "track",    "album",     "artist"};
  auto* block = static_cast<FileAttributes*>(host::HostAllocate(size, 1));
  std::memset(block, 0, size);
  if (size >= 4) block->count = count;
  for (int32_t i = 0; i < 9 && 4 + (i + 1) * kEntry <= size; ++i) {
    std::strcpy(block->entries[i].key, kTable[i]);
  }
  return block;
}

// Fills a field with `c`, leaving no terminator.
void Fill(char* field, int size, char c) { std::memset(field, c, size); }

// The bytes of the block from entry `entry` on, `length` of them.
std::string BytesOf(const FileAttributes* block, int entry, int length) {
  return std::string(reinterpret_cast<const char*>(block) + 4 + entry * kEntry, length);
}

void ExpectNoLeaks() {
  const host::MemoryStats memory = host::HostMemoryStats();
  EXPECT_EQ(memory.live_blocks, 0u);
  EXPECT_EQ(memory.bad_releases, 0u);
}

// Ten whole entries and 1000 bytes of an eleventh, under a count of a
// million: a title, then an entry whose key and value fill their fields,
// then the start of an entry "Genre" = "Rock" that is not whole.
class OverstatedBlock : public ::testing::Test {
 protected:
  static constexpr int32_t kSize = 4 + 10 * kEntry + 1000;
  void SetUp() override {
    block_ = LendBlock(kSize, 1000000);
    std::strcpy(block_->entries[0].value, "A Title");
    Fill(block_->entries[9].key, kKey, 'K');
    Fill(block_->entries[9].value, kValue, 'v');
    char* partial = reinterpret_cast<char*>(block_) + 4 + 10 * kEntry;
    std::strcpy(partial, "Genre");
    std::strcpy(partial + kKey, "Rock");
    format_.attributes = block_;
    format_.attributesSize = kSize;
  }
  void TearDown() override {
    host::ReleaseFormatBlocks(format_);
    ExpectNoLeaks();
  }
  int32_t Edit(int32_t mode, const char* name = nullptr, const char* text = nullptr) {
    return Plugin().EditAttributes(0, &format_, mode, name, text);
  }

  FileAttributes* block_ = nullptr;
  AudioFormat format_ = {};
};

TEST_F(OverstatedBlock, EditAttributesReadsOnlyTheWholeEntries) {
  const std::string partial_before = BytesOf(block_, 10, 1000);
  const std::string long_key(kKey, 'K');
  struct Case {
    std::string name, text;
    int32_t result;
  };
  const Case cases[] = {
      {"Genre", "Jazz", 0},        // not found: its entry is not whole
      {long_key, "new", 0},        // the key as its field holds it
      {long_key + "K", "x", 0},    // longer than the field: not found
      {"Title", "Other", 0},
  };
  EXPECT_EQ(Edit(1), 0) << "isEmpty";
  for (const Case& c : cases) {
    EXPECT_EQ(Edit(2, c.name.c_str(), c.text.c_str()), c.result) << c.name.size();
  }
  EXPECT_EQ(BytesOf(block_, 10, 1000), partial_before);
  EXPECT_STREQ(block_->entries[9].value, "new");
  EXPECT_STREQ(block_->entries[0].value, "Other");
  EXPECT_EQ(format_.attributes, block_);
}

TEST_F(OverstatedBlock, IsEmptyCountsOnlyTheWholeEntries) {
  block_->entries[0].value[0] = '\0';
  block_->entries[9].key[0] = '\0';
  EXPECT_EQ(Edit(1), 1) << "the only value left is in the entry that is not whole";
  format_.attributesSize = 2;
  EXPECT_EQ(Edit(1), 1) << "smaller than its count field";
}

#if !defined(_WIN32)
TEST_F(OverstatedBlock, EditShowsTheWholeEntriesWithinTheirFields) {
  ::testing::internal::CaptureStdout();
  const int32_t result = Edit(0);
  const std::string shown = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, 0);
  const std::string expected = std::string("Name                 Value\n") +
                               "title                A Title\n" + std::string(kKey, 'K') +
                               " " + std::string(kValue - 1, 'v') + "\n";
  EXPECT_EQ(shown, expected);
}
#endif

// The value size of the APEv2 item `name` in `file`, or -1 when the file
// has no such item.
int64_t ItemValueSize(const std::string& file, const std::string& name) {
  const size_t at = file.find(std::string(1, '\0') + name + std::string(1, '\0'));
  if (at == std::string::npos || at < 7) return -1;
  uint32_t size = 0;
  std::memcpy(&size, file.data() + at + 1 - 8, 4);
  return size;
}

// The item count in the APEv2 footer that ends `file`, or -1.
int64_t TagItemCount(const std::string& file) {
  if (file.size() < 32 || file.compare(file.size() - 32, 8, "APETAGEX") != 0) return -1;
  uint32_t count = 0;
  std::memcpy(&count, file.data() + file.size() - 32 + 16, 4);
  return count;
}

host::SaveResult Save(const std::string& path, AudioFormat& format) {
  std::vector<float> samples(2 * 2000, 0.25f);
  format.nChannels = 2;
  format.sampleRate = 44100;
  format.frames = format.frames2 = 2000;
  format.bitsPerSample = 16;
  format.dataBytes = 2000 * 4;
  return host::SaveFile(Plugin(), path, format, samples.data(), 2000, {}, nullptr);
}

TEST(AttributeBlockSave, WritesOnlyTheWholeEntriesWithinTheirFields) {
  ScratchDir dir;
  // Eleven whole entries and part of a twelfth: a value filling its field,
  // then a key filling its field.
  const int32_t size = 4 + 11 * kEntry + 1000;
  FileAttributes* block = LendBlock(size, 1000000);
  std::strcpy(block->entries[0].value, "A Title");
  std::strcpy(block->entries[9].key, "Long");
  Fill(block->entries[9].value, kValue, 'v');
  Fill(block->entries[10].key, kKey, 'K');
  std::strcpy(block->entries[10].value, "k");
  char* partial = reinterpret_cast<char*>(block) + 4 + 11 * kEntry;
  std::strcpy(partial, "Genre");
  std::strcpy(partial + kKey, "Rock");
  AudioFormat format = {};
  format.attributes = block;
  format.attributesSize = size;

  const host::SaveResult r = Save(dir.File("a.wv"), format);
  ASSERT_TRUE(r.ok) << r.error;
  const std::string file = ReadFile(dir.File("a.wv"));
  EXPECT_EQ(TagItemCount(file), 3);
  EXPECT_EQ(ItemValueSize(file, "title"), 7);
  EXPECT_EQ(ItemValueSize(file, "Long"), kValue - 1) << "a value is at most 3000 bytes";
  EXPECT_EQ(ItemValueSize(file, std::string(kKey, 'K')), 1);
  EXPECT_EQ(file.find("Genre"), std::string::npos);
  host::ReleaseFormatBlocks(format);
  ExpectNoLeaks();
}

TEST(AttributeBlockSave, BlocksWithoutWholeEntriesWriteNoTag) {
  for (int32_t size : {2, 4, 4 + kEntry - 1}) {
    ScratchDir dir;
    AudioFormat format = {};
    format.attributes = LendBlock(size, 9);
    format.attributesSize = size;
    const host::SaveResult r = Save(dir.File("a.wv"), format);
    ASSERT_TRUE(r.ok) << size << ": " << r.error;
    EXPECT_EQ(TagItemCount(ReadFile(dir.File("a.wv"))), -1) << size;
    host::ReleaseFormatBlocks(format);
    ExpectNoLeaks();
  }
}

TEST(AttributeBlockSave, WritesTheTableAndAtMost256OtherEntries) {
  ScratchDir dir;
  const uint32_t entries = 9 + 300;
  const int32_t size = 4 + static_cast<int32_t>(entries) * kEntry;
  FileAttributes* block = LendBlock(size, entries);
  std::strcpy(block->entries[8].value, "An Artist");
  for (uint32_t i = 9; i < entries; ++i) {
    std::snprintf(block->entries[i].key, kKey, "x%03u", i - 9);
    std::strcpy(block->entries[i].value, "1");
  }
  AudioFormat format = {};
  format.attributes = block;
  format.attributesSize = size;
  const host::SaveResult r = Save(dir.File("a.wv"), format);
  ASSERT_TRUE(r.ok) << r.error;

  const std::string file = ReadFile(dir.File("a.wv"));
  EXPECT_EQ(TagItemCount(file), 1 + 256);
  EXPECT_EQ(ItemValueSize(file, "artist"), 9);
  EXPECT_EQ(ItemValueSize(file, "x255"), 1);
  EXPECT_EQ(ItemValueSize(file, "x256"), -1);
  // Opened again, the same items in the same order.
  AudioFormat opened = {};
  std::string error;
  ASSERT_TRUE(host::OpenFile(Plugin(), dir.File("a.wv"), opened, &error)) << error;
  const auto* read = static_cast<const FileAttributes*>(opened.attributes);
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(read->count, 9u + 256u);
  for (uint32_t i = 9; i < read->count; ++i) {
    EXPECT_STREQ(read->entries[i].key, block->entries[i].key) << i;
  }
  host::ReleaseFormatBlocks(opened);
  host::ReleaseFormatBlocks(format);
  ExpectNoLeaks();
}

}  // namespace
