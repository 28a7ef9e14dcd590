#include "tags/attributes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "diag/report.h"
#include "host.h"
#include "plugin/callbacks.h"
#include "plugin/module.h"
#include "platform/platform.h"
#include "scoped_log.h"

namespace {

// The stand-in host's memory, as registration would lend it.
class AttributesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SaveHostInfo(host::MakeHostInfo());
    before_ = host::HostMemoryStats().live_blocks;
  }
  void TearDown() override {
    if (format_.attributes != nullptr) host::HostRelease(format_.attributes);
    EXPECT_EQ(host::HostMemoryStats().live_blocks, before_);
  }
  FileAttributes* Block() { return static_cast<FileAttributes*>(format_.attributes); }
  void Set(uint32_t entry, const char* key, const char* value) {
    std::strcpy(Block()->entries[entry].key, key);
    std::strcpy(Block()->entries[entry].value, value);
  }

  AudioFormat format_ = {};
  uint64_t before_ = 0;
};

TEST_F(AttributesTest, NewBlockHoldsTheTableKeysWithEmptyValues) {
  ASSERT_TRUE(AllocAttributes(3, format_));
  EXPECT_EQ(format_.attributesSize, 12 * 3770 + 4);
  EXPECT_EQ(Block()->count, 12u);
  const char* keys[] = {"title", "performer", "songWriter", "composer", "arranger",
                        "comment", "track", "album", "artist"};
  for (int i = 0; i < 9; ++i) {
    EXPECT_STREQ(Block()->entries[i].key, keys[i]);
    EXPECT_STREQ(Block()->entries[i].value, "");
  }
  EXPECT_EQ(CountAttributes(Block()), 0u);
}

TEST_F(AttributesTest, CountsOnlyEntriesWithKeyAndValue) {
  ASSERT_TRUE(AllocAttributes(2, format_));
  Set(0, "title", "A Title");
  Set(5, "comment", "");
  Set(9, "Year", "2006");
  Set(10, "", "orphan value");
  EXPECT_EQ(CountAttributes(Block()), 2u);
  EXPECT_EQ(CountAttributes(nullptr), 0u);
}

TEST_F(AttributesTest, FindsByNameRegardlessOfCase) {
  ASSERT_TRUE(AllocAttributes(1, format_));
  Set(5, "comment", "a comment");
  Set(9, "Year", "2006");
  struct Case {
    const char* name;
    const char* value;  // null: not found
  };
  const Case cases[] = {
      {"comment", "a comment"}, {"COMMENT", "a comment"}, {"message", "a comment"},
      {"Message", "a comment"}, {"year", "2006"},         {"TITLE", ""},
      {"genre", nullptr},       {"messages", nullptr},
  };
  for (const Case& c : cases) {
    const char* found = FindAttribute(Block(), c.name);
    if (c.value == nullptr) {
      EXPECT_EQ(found, nullptr) << c.name;
    } else {
      ASSERT_NE(found, nullptr) << c.name;
      EXPECT_STREQ(found, c.value) << c.name;
    }
  }
}

TEST_F(AttributesTest, FailedAllocationIsLogged) {
  ScopedLog log;
  host::FailAllocationNumber(1);
  EXPECT_FALSE(AllocAttributes(0, format_));
  EXPECT_EQ(format_.attributes, nullptr);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{
                             "** out of memory allocating file attributes **"});
}

struct Box {
  std::string caption, text;
};

// The boxes shown during a test: recorded by the stand-in host on POSIX,
// closed by watchers under Windows.
class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override { host::ClearRecordedBoxes(); }
  std::vector<Box> Shown() {
    std::vector<Box> boxes;
#if defined(_WIN32)
    for (auto* watcher : {&message_watcher_, &warning_watcher_}) {
      for (const auto& closed : watcher->Closed()) {
        std::string text = closed.text;
        for (size_t at; (at = text.find('\r')) != std::string::npos;) text.erase(at, 1);
        boxes.push_back(Box{closed.caption, text});
      }
    }
#else
    for (const auto& recorded : host::RecordedBoxes()) {
      boxes.push_back(Box{recorded.caption, recorded.text});
    }
#endif
    return boxes;
  }
  testing_support::BoxWatcher message_watcher_{"Torvane5:"};
  testing_support::BoxWatcher warning_watcher_{"Torvane WARNING:"};
};

TEST_F(ReportTest, MessageIsFramedAtTheMarginAndShownOnce) {
  ScopedLog log;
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
#if !defined(_WIN32)
  EXPECT_EQ(host::RecordedBoxes()[0].flags, 0x40030u);  // MB_TOPMOST | MB_ICONWARNING
#endif
}

TEST_F(ReportTest, WarningIsLoggedAtTheCurrentLevelBetweenRules) {
  ScopedLog log;
  LogIndent();
  ReportWarning("Couldn't open %s", "the key");
  const std::string rule(80, '_');
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             rule, "", "... *WARNING*: Couldn't open the key", rule}));
  const auto boxes = Shown();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Torvane WARNING:");
  EXPECT_EQ(boxes[0].text, "Couldn't open the key");
#if !defined(_WIN32)
  EXPECT_EQ(host::RecordedBoxes()[0].owner, nullptr);
  EXPECT_EQ(host::RecordedBoxes()[0].flags, 0x10030u);  // MB_SETFOREGROUND | MB_ICONWARNING
#endif
}

TEST_F(ReportTest, BoxesShowWithoutALog) {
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
  int32_t Call(int32_t mode, const char* name = nullptr, const char* text = nullptr) {
    return EditAttributes(0, &format_, mode, name, text);
  }
};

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
  EXPECT_EQ(CountAttributes(Block()), 4u);
}

TEST_F(EditAttributesTest, UnknownNamesAreLoggedAndIgnored) {
  ScopedLog log;
  EXPECT_EQ(Call(2, "Genre", "Rock"), 0);
  EXPECT_EQ(CountAttributes(Block()), 0u);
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
  EXPECT_EQ(std::strlen(Block()->entries[5].value), 3000u);
  // Two bytes a character: the text ends before the first that does not fit.
  const std::string accents(2000, '\xE9');
  EXPECT_EQ(Call(2, "album", accents.c_str()), 0);
  EXPECT_EQ(std::strlen(Block()->entries[7].value), 3000u);
  platform::UseCodePageForTesting(platform::TestCodePage::kUtf8);
}

TEST_F(EditAttributesTest, FailedBlockAllocationReturnsOne) {
  host::FailAllocationNumber(1);
  EXPECT_EQ(Call(2, "Title", "x"), 1);
  EXPECT_EQ(format_.attributes, nullptr);
}

}  // namespace
