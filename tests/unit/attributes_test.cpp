#include "tags/attributes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diag/report.h"
#include "host.h"
#include "plugin/callbacks.h"
#include "plugin/module.h"
#include "platform/platform.h"
#include "scoped_log.h"
#include "shown_messages.h"

namespace {

// The stand-in host's memory, as registration would lend it.
class AttributesTest : public ::testing::Test {
 protected:
  // The host info is saved before the baseline is taken, so blocks already live at that point are
  // not blamed on the test.
  void SetUp() override {
    SaveHostInfo(host::MakeHostInfo());
    before_ = host::HostMemoryStats().live_blocks;
  }
  // A block the test left in `format_` is released first, so the counts differ only if something
  // else was allocated and not given back. A test that ends with a null pointer, such as a failed
  // allocation, skips the release.
  void TearDown() override {
    if (format_.attributes != nullptr) host::HostRelease(format_.attributes);
    EXPECT_EQ(host::HostMemoryStats().live_blocks, before_);
  }
  FileAttributes* Block() { return static_cast<FileAttributes*>(format_.attributes); }
  uint32_t Count() { return CountAttributes(Block(), format_.attributesSize); }
  // Needs a block to exist and `entry` to lie within it. strcpy checks no bounds, so key and value
  // must fit their fields with the terminator.
  void Set(uint32_t entry, const char* key, const char* value) {
    std::strcpy(Block()->entries[entry].key, key);
    std::strcpy(Block()->entries[entry].value, value);
  }

  AudioFormat format_ = {};
  uint64_t before_ = 0;
};

TEST_F(AttributesTest, NewBlockHoldsTheTableKeysWithEmptyValues) {
  ASSERT_TRUE(AllocAttributes(3, format_));
  // Three entries asked for on top of the nine table keys make 12, after a 4-byte count: 12 × 3770
  // + 4 = 45244.
  EXPECT_EQ(format_.attributesSize, 12 * 3770 + 4);
  EXPECT_EQ(Block()->count, 12u);
  const char* keys[] = {"title", "performer", "songWriter", "composer", "arranger",
                        "comment", "track", "album", "artist"};
  for (int i = 0; i < 9; ++i) {
    EXPECT_STREQ(Block()->entries[i].key, keys[i]);
    EXPECT_STREQ(Block()->entries[i].value, "");
  }
  // Nine keys are filled in by now, but a key without a value does not count.
  EXPECT_EQ(Count(), 0u);
}

TEST_F(AttributesTest, CountsOnlyEntriesWithKeyAndValue) {
  // Nine table entries and two extra make 11, so indexes 9 and 10 below are the free ones.
  ASSERT_TRUE(AllocAttributes(2, format_));
  Set(0, "title", "A Title");
  Set(5, "comment", "");
  Set(9, "Year", "2006");
  Set(10, "", "orphan value");
  // Entries 0 and 9 have both parts. Entry 5 lacks a value and entry 10 a key, so neither counts.
  EXPECT_EQ(Count(), 2u);
  EXPECT_EQ(CountAttributes(nullptr, 1000000), 0u);
}

TEST_F(AttributesTest, FindsByNameRegardlessOfCase) {
  ASSERT_TRUE(AllocAttributes(1, format_));
  Set(5, "comment", "a comment");
  Set(9, "Year", "2006");
  struct Case {
    const char* name;
    const char* value;  // null: not found
  };
  // "message" is a second name for the "comment" entry, while "messages" must fail, so names are
  // matched whole. "TITLE" gives an empty string, not null: the entry exists and merely has no
  // value.
  const Case cases[] = {
      {"comment", "a comment"}, {"COMMENT", "a comment"}, {"message", "a comment"},
      {"Message", "a comment"}, {"year", "2006"},         {"TITLE", ""},
      {"genre", nullptr},       {"messages", nullptr},
  };
  for (const Case& c : cases) {
    const char* found = FindAttribute(Block(), format_.attributesSize, c.name);
    if (c.value == nullptr) {
      EXPECT_EQ(found, nullptr) << c.name;
    } else {
      ASSERT_NE(found, nullptr) << c.name;
      EXPECT_STREQ(found, c.value) << c.name;
    }
  }
}

TEST(AttributeBounds, OnlyWholeEntriesWithinTheSizeMayBeRead) {
  // Written out as a number, so a change in the entry's layout fails these cases instead of moving
  // the expected values along.
  constexpr int64_t kEntry = 3770;
  struct Case {
    uint32_t count;
    int64_t size;
    uint32_t entries;
  };
  // The answer is the smaller of the count and the whole entries that fit after the 4-byte count.
  // With 9 entries less one byte, (33933 - 4) / 3770 gives 8; near INT32_MAX, (2147483647 - 4) /
  // 3770 gives 569624. Sizes too small for the count, and negative ones, give 0.
  const Case cases[] = {
      {9, 4 + 9 * kEntry, 9},       {9, 4 + 12 * kEntry, 9},  // room after count
      {12, 4 + 9 * kEntry, 9},      {9, 4 + 9 * kEntry - 1, 8},
      {UINT32_MAX, 4 + 2 * kEntry + 100, 2},
      {9, 4 + kEntry - 1, 0},       {9, 4, 0},
      {9, 3, 0},                    {9, 0, 0},
      {9, -1, 0},                   {0, 4 + 9 * kEntry, 0},
      // Sizes near INT32_MAX: the entry count is worked out by division,
      // never as count × entry size, which passes 2^32.
      {2, INT32_MAX, 2},
      {UINT32_MAX, INT32_MAX, (INT32_MAX - 4) / kEntry},
      {1139249, INT32_MAX, (INT32_MAX - 4) / kEntry},  // × kEntry wraps to 1,434
      {UINT32_MAX, INT64_MAX, UINT32_MAX},
  };
  // The stated sizes reach far past this object, so the answer has to come from the count and the
  // size alone, without touching entries.
  static FileAttributes block;
  for (const Case& c : cases) {
    block.count = c.count;
    EXPECT_EQ(EntriesWithin(&block, c.size), c.entries) << c.count << " in " << c.size;
  }
  EXPECT_EQ(EntriesWithin(nullptr, 4 + 9 * kEntry), 0u);
}

// A host that states a size near INT32_MAX for a block of two entries gets
// a copy of those two, whole.
TEST(AttributeBounds, AHugeStatedSizeCopiesTheEntriesTheCountGives) {
  // Room for exactly two entries; being static, it starts zeroed.
  alignas(FileAttributes) static unsigned char storage[BlockSizeFor(2)];
  auto& block = *reinterpret_cast<FileAttributes*>(storage);
  block.count = 2;
  std::strcpy(block.entries[0].key, "Title");
  std::strcpy(block.entries[0].value, "first");
  std::strcpy(block.entries[1].key, "Comment");
  std::strcpy(block.entries[1].value, "second");
  // This size alone would allow 569624 entries, so only the count of 2 keeps the copy from reading
  // past `storage`.
  FileAttributes* copy = CopyAttributes(&block, INT32_MAX);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->count, 2u);
  EXPECT_STREQ(copy->entries[1].key, "Comment");
  EXPECT_STREQ(copy->entries[1].value, "second");
  EXPECT_EQ(CountAttributes(&block, INT32_MAX), 2u);
  // The copy is released with free(), not HostRelease(): it belongs to the C heap and not to the
  // host.
  std::free(copy);
}

// A block lent by the host with exactly `size_` bytes: its count says far
// more entries than that, the last whole entry's key and value fill their
// fields without a terminator, and part of one more entry follows.
class OverstatedBlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    block_ = static_cast<FileAttributes*>(host::HostAllocate(kSize, 1));
    ASSERT_NE(block_, nullptr);
    std::memset(block_, 0, kSize);
    // A million entries are claimed where ten whole ones fit.
    block_->count = 1000000;
    for (uint32_t i = 0; i < 9; ++i) std::strcpy(block_->entries[i].key, AttributeTable[i]);
    std::strcpy(block_->entries[0].value, "A Title");
    // With no terminator in the key, a plain strlen would run on into the value that follows it.
    std::memset(block_->entries[9].key, 'K', sizeof(block_->entries[9].key));
    std::memset(block_->entries[9].value, 'v', sizeof(block_->entries[9].value));
    // Entry 10 holds only 1000 of its bytes: its key and the start of its value.
    char* partial = reinterpret_cast<char*>(block_) + 4 + 10 * sizeof(AttributeEntry);
    std::strcpy(partial, "Genre");
    // The value begins 769 bytes into an entry, right after the key. The partial entry therefore
    // looks complete, and a reader that went one entry too far would find "Genre" with the value
    // "Rock".
    std::strcpy(partial + 769, "Rock");
  }
  void TearDown() override { host::HostRelease(block_); }

  static constexpr int32_t kSize = 4 + 10 * 3770 + 1000;
  FileAttributes* block_ = nullptr;
};

TEST_F(OverstatedBlockTest, ReadersStayWithinTheSizeAndTheFields) {
  EXPECT_EQ(EntriesWithin(block_, kSize), 10u);
  // Entry 0 and the unterminated entry 9 count. Entries 1 to 8 have keys only, and entry 10 is not
  // whole.
  EXPECT_EQ(CountAttributes(block_, kSize), 2u);
  EXPECT_EQ(KeyLength(block_->entries[9]), 769u);
  EXPECT_EQ(ValueLength(block_->entries[9]), 3000u);
  struct Case {
    std::string name;
    const char* value;  // null: not found
  };
  // The unterminated key matches at exactly 769 characters, in either case; one fewer or one more
  // must fail, so a shared prefix is not enough.
  const Case cases[] = {
      {"TITLE", block_->entries[0].value},
      {std::string(769, 'k'), block_->entries[9].value},
      {std::string(768, 'K'), nullptr},
      {std::string(770, 'K'), nullptr},
      {"Genre", nullptr},  // in the entry that is not whole
  };
  for (const Case& c : cases) {
    // Compares pointers, not text: the result must point into the block itself.
    EXPECT_EQ(FindAttribute(block_, kSize, c.name.c_str()), c.value) << c.name.size();
  }
}

TEST_F(OverstatedBlockTest, CopyHoldsOnlyTheWholeEntries) {
  FileAttributes* copy = CopyAttributes(block_, kSize);
  ASSERT_NE(copy, nullptr);
  // The copy states the entries it really holds, not the million its source claims, so later
  // readers can go by its count.
  EXPECT_EQ(copy->count, 10u);
  EXPECT_EQ(std::memcmp(copy->entries, block_->entries, 10 * sizeof(AttributeEntry)), 0);
  std::free(copy);
  // Sizes that cannot hold even the count still give a block, an empty one, rather than null.
  for (int32_t size : {3, 0, -5}) {
    copy = CopyAttributes(block_, size);
    ASSERT_NE(copy, nullptr) << size;
    EXPECT_EQ(copy->count, 0u) << size;
    std::free(copy);
  }
}

TEST_F(AttributesTest, FailedAllocationIsLogged) {
  ScopedLog log;
  // Makes the next host allocation fail, so it has to come right before the call under test.
  host::FailAllocationNumber(1);
  EXPECT_FALSE(AllocAttributes(0, format_));
  EXPECT_EQ(format_.attributes, nullptr);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{
                             "** out of memory allocating file attributes **"});
}

struct Box {
  std::string caption, text;
};

// The boxes shown during a test, as the plug-in's platform layer reported
// them to the stand-in host, which closes each with OK.
class ReportTest : public ::testing::Test {
 protected:
  // The host's record outlasts a test, and the tests below expect exact numbers of boxes.
  void SetUp() override { host::ClearRecordedBoxes(); }
  // Checks that the boxes were shown and closed, then keeps caption and text. The host's record
  // stays in place, so tests can still read owner and flags from it afterwards.
  std::vector<Box> Shown() {
    const std::vector<host::RecordedBox> recorded = host::RecordedBoxes();
    ExpectBoxesShownAndClosed(recorded);
    std::vector<Box> boxes;
    for (const auto& box : recorded) boxes.push_back(Box{box.caption, box.text});
    return boxes;
  }
};

TEST_F(ReportTest, MessageIsFramedAtTheMarginAndShownOnce) {
  ScopedLog log;
  // Level 3 gives the seven dots before "after" below. The framed message ignores the level and
  // leaves it unchanged.
  for (int i = 0; i < 3; ++i) LogIndent();
  ReportMessage("100%% of %s\nsecond line", "it");
  LogLine("after");
  EXPECT_EQ(g_log->level, 3);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "",
                             "MESSAGE: -----------------------------------------------",
                             "100% of it",
                             "second line",
                             "--------------------------------------------------------",
                             "",
                             "....... after",
                         }));
  const auto boxes = Shown();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Torvane5:");
  EXPECT_EQ(boxes[0].text, "100% of it\nsecond line");
  EXPECT_EQ(host::RecordedBoxes()[0].flags, 0x40030u);  // MB_TOPMOST | MB_ICONWARNING
}

TEST_F(ReportTest, WarningIsLoggedAtTheCurrentLevelBetweenRules) {
  ScopedLog log;
  LogIndent();
  ReportWarning("Couldn't open %s", "the key");
  const std::string rule(80, '_');
  // Only the warning line carries the indent, three dots at level 1; the rules and the blank line
  // start at the margin.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             rule, "", "... *WARNING*: Couldn't open the key", rule}));
  const auto boxes = Shown();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Torvane WARNING:");
  EXPECT_EQ(boxes[0].text, "Couldn't open the key");
  EXPECT_EQ(host::RecordedBoxes()[0].owner, nullptr);
  EXPECT_EQ(host::RecordedBoxes()[0].flags, 0x10030u);  // MB_SETFOREGROUND | MB_ICONWARNING
}

TEST_F(ReportTest, BoxesShowWithoutALog) {
  // Checks the precondition: a log left open by an earlier test would make this one prove nothing.
  ASSERT_EQ(g_log, nullptr);
  ReportMessage("no log");
  ReportWarning("no log either");
  EXPECT_EQ(Shown().size(), 2u);
}

}  // namespace

namespace {

// EditAttributes as WaveLab calls it, on the stand-in host's memory.
class EditAttributesTest : public AttributesTest {
 protected:
  // Works on the fixture's `format_`, so a block made by one call is there for the next and is
  // released by the inherited teardown. Mode 1 asks whether there are no attributes, mode 2 sets a
  // text.
  int32_t Call(int32_t mode, const char* name = nullptr, const char* text = nullptr) {
    return EditAttributes(0, &format_, mode, name, text);
  }
};

// The calls build on each other: the block appears with the first text that is not empty, and mode
// 1 changes its answer from 1 to 0.
TEST_F(EditAttributesTest, IsEmptyUntilATextIsSet) {
  EXPECT_EQ(Call(1), 1) << "no block";
  EXPECT_EQ(Call(0), 1) << "edit without a block shows nothing";
  EXPECT_EQ(Call(2, "Title", ""), 0);
  EXPECT_EQ(format_.attributes, nullptr) << "an empty text creates nothing";
  EXPECT_EQ(Call(2, "Title", "A Title"), 0);
  ASSERT_NE(format_.attributes, nullptr);
  EXPECT_EQ(Block()->count, 9u);
  EXPECT_EQ(format_.attributesSize, 9 * 3770 + 4);
  EXPECT_EQ(Call(1), 0);
  EXPECT_STREQ(Block()->entries[0].value, "A Title");
  EXPECT_STREQ(Block()->entries[0].key, "title") << "keys never change";
  EXPECT_EQ(Call(7), 0);
}

TEST_F(EditAttributesTest, WaveLabNamesFindTheirEntries) {
  EXPECT_EQ(Call(2, "message", "a comment"), 0);
  EXPECT_EQ(Call(2, "Performer", "Someone"), 0);
  EXPECT_EQ(Call(2, "Album", "An Album"), 0);
  EXPECT_STREQ(Block()->entries[5].value, "a comment");
  EXPECT_STREQ(Block()->entries[1].value, "Someone");
  EXPECT_STREQ(Block()->entries[8].value, "Someone") << "Performer also sets Artist";
  EXPECT_STREQ(Block()->entries[7].value, "An Album");
  // Three calls fill four entries, because the performer is stored twice.
  EXPECT_EQ(Count(), 4u);
}

TEST_F(EditAttributesTest, UnknownNamesAreLoggedAndIgnored) {
  ScopedLog log;
  EXPECT_EQ(Call(2, "Genre", "Rock"), 0);
  // Holds whether or not the call made a block, since a null block counts as 0.
  EXPECT_EQ(Count(), 0u);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "EditAttributes: mode: setText, tag: 'Genre', text: 'Rock'",
                             "... ** Couldn't find Wavelab tag 'Genre' - may need to update "
                             "plugin! **"}));
}

TEST_F(EditAttributesTest, TextsBecomeUtf8AndAreCutAt3000) {
  if (!platform::UseCodePageForTesting(platform::TestCodePage::kLatin1)) {
    GTEST_SKIP() << "the system's own code page applies";
  }
  EXPECT_EQ(Call(2, "Title", "caf\xE9"), 0);
  EXPECT_STREQ(Block()->entries[0].value, "caf\xC3\xA9");
  const std::string long_text(4000, 'x');
  EXPECT_EQ(Call(2, "comment", long_text.c_str()), 0);
  // The limit applies to the UTF-8 bytes, after conversion. The 2000 accented letters below become
  // 4000 bytes, of which 1500 letters fill the 3000 exactly.
  EXPECT_EQ(std::strlen(Block()->entries[5].value), 3000u);
  // Two bytes a character: the text ends before the first that does not fit.
  const std::string accents(2000, '\xE9');
  EXPECT_EQ(Call(2, "album", accents.c_str()), 0);
  EXPECT_EQ(std::strlen(Block()->entries[7].value), 3000u);
  // The code page setting outlasts the test, so Latin-1 must not stay in force for later ones.
  platform::UseCodePageForTesting(platform::TestCodePage::kUtf8);
}

// A failure returns 1, where a text that was set, or ignored as unknown, returns 0.
TEST_F(EditAttributesTest, FailedBlockAllocationReturnsOne) {
  host::FailAllocationNumber(1);
  EXPECT_EQ(Call(2, "Title", "x"), 1);
  EXPECT_EQ(format_.attributes, nullptr);
}

}  // namespace
