#include "tags/ape_tag.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using testing_support::ScratchDir;

std::string Le32(uint32_t v) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(v >> (8 * i));
  return bytes;
}

std::string Item(const std::string& name, const std::string& value, uint32_t flags = 0) {
  return Le32(static_cast<uint32_t>(value.size())) + Le32(flags) + name + std::string(1, '\0') +
         value;
}

std::string Header(uint32_t length, uint32_t count, uint32_t flags, uint32_t version = 2000) {
  return "APETAGEX" + Le32(version) + Le32(length) + Le32(count) + Le32(flags) +
         std::string(8, '\0');
}

// A tag of `body`'s `count` items; with its header when `with_header`.
std::string Tag(const std::string& body, uint32_t count, bool with_header = true) {
  const auto length = static_cast<uint32_t>(body.size() + 32);
  const uint32_t contains = with_header ? 0x80000000 : 0;
  return (with_header ? Header(length, count, 0xA0000000) : "") + body +
         Header(length, count, contains);
}

std::string Id3v1() { return "TAG" + std::string(125, 'x'); }

const std::string kAudio = "wvpk" + std::string(60, 'a');

std::string Names(const std::vector<ApeItem>& items) {
  std::string names;
  for (const ApeItem& item : items) names += item.name + "=" + item.value + ";";
  return names;
}

TEST(ApeTag, ReadsTheTagWhereLibwavpackFindsIt) {
  const std::string two = Item("Title", "T") + Item("Cover", std::string("c\0d", 3), 2);
  const struct {
    const char* shape;
    std::string file;
    bool read;
    std::string names;
  } cases[] = {
      {"no tag", kAudio, true, ""},
      {"footer and header at the end", kAudio + Tag(two, 2), true,
       "Title=T;Cover=" + std::string("c\0d", 3) + ";"},
      {"footer only", kAudio + Tag(two, 2, false), true,
       "Title=T;Cover=" + std::string("c\0d", 3) + ";"},
      {"before an ID3v1 tag", kAudio + Tag(Item("A", "1"), 1) + Id3v1(), true, "A=1;"},
      {"an ID3v1 tag alone", kAudio + Id3v1(), true, ""},
      {"a header at the start", Tag(Item("A", "1"), 1) + kAudio, true, "A=1;"},
      {"an empty name or value is left out",
       kAudio + Tag(Item("", "x") + Item("B", "") + Item("C", "3"), 3), true, "C=3;"},
      {"the walk stops at a value past the tag",
       kAudio + Tag(Item("A", "1") + Le32(1000) + Le32(0) + "B" + std::string(1, '\0') + "x" +
                        Item("C", "3"),
                    3),
       true, "A=1;"},
      {"fewer items than announced", kAudio + Tag(Item("A", "1"), 5), true, "A=1;"},
      {"another version is no tag", kAudio + Item("A", "1") + Header(43, 1, 0, 1000), true, ""},
      {"a header that disagrees with its footer",
       kAudio + Header(99, 1, 0xA0000000) + Item("A", "1") + Header(43, 1, 0x80000000), false,
       ""},
      {"a tag longer than the file", Header(5000, 1, 0), false, ""},
      {"a footer flagged as a header", kAudio + Item("A", "1") + Header(42, 1, 0x20000000), false,
       ""},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const std::string path = dir.File("f.wv");
    std::ofstream(path, std::ios::binary) << c.file;
    platform::FileHandle file = platform::OpenFileForReading(path.c_str());
    ASSERT_NE(file, nullptr) << c.shape;
    std::vector<ApeItem> items = {ApeItem{"stale", "x", 0}};
    EXPECT_EQ(ReadApeTag(file, &items), c.read) << c.shape;
    EXPECT_EQ(Names(items), c.names) << c.shape;
    platform::CloseFile(file);
  }
}

TEST(ApeTag, WritesWhatItReadsWithHeaderAndFooter) {
  const std::vector<ApeItem> items = {{"Title", "AC|DC", 0},
                                      {"Genre", std::string("a\0b", 3), 0},
                                      {"Cover Art (Front)", std::string("x.jpg\0\xff\xd8", 8), 2}};
  uint32_t left_out = 9;
  const std::vector<char> bytes = ApeTagBytes(items, &left_out);
  EXPECT_EQ(left_out, 0u);
  std::string body;
  for (const ApeItem& item : items) body += Item(item.name, item.value, item.flags);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), Tag(body, 3));

  ScratchDir dir;
  const std::string path = dir.File("f.wv");
  std::ofstream(path, std::ios::binary) << kAudio << std::string(bytes.begin(), bytes.end());
  platform::FileHandle file = platform::OpenFileForReading(path.c_str());
  std::vector<ApeItem> read;
  EXPECT_TRUE(ReadApeTag(file, &read));
  platform::CloseFile(file);
  EXPECT_EQ(Names(read), Names(items));
  EXPECT_EQ(ApeTagDigest(read), ApeTagDigest(items));
  EXPECT_NE(ApeTagDigest(read), ApeTagDigest({items[0], items[1]}));

  EXPECT_TRUE(ApeTagBytes({}, &left_out).empty());
  const std::vector<char> bounded =
      ApeTagBytes({{"A", std::string(kMaxApeTagBytes - 80, 'a'), 0}, {"B", "bb", 0},
                   {"C", std::string(64, 'c'), 0}},
                  &left_out);
  EXPECT_EQ(left_out, 1u) << "C would pass the limit; B still fits";
  EXPECT_EQ(bounded.size(), 32 + (kMaxApeTagBytes - 80 + 10) + 12 + 32u);
}

TEST(ApeTag, ShownValueCutsAndJoinsAsTheImportShowsIt) {
  const struct {
    std::string stored;
    std::string shown;
  } cases[] = {
      {"plain", "plain"},
      {std::string("a\0b\0c", 5), "a|b|c"},
      {"AC|DC", "AC|DC"},
      {"1234567", "1234567"},    // fits a buffer of 8 with its terminator
      {"12345678", "1234..."},   // does not
      {std::string("1\0" "2345678", 9), "1|23..."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShownValue(c.stored, 8), c.shown) << ::testing::PrintToString(c.stored);
  }
}

TEST(ApeTag, OnlyTheTagAnImportShowedCountsAsShown) {
  RememberShownTag("/music/a.wv", 1);
  RememberShownTag("/music/b.wv", 2);
  RememberShownTag("/music/a.wv", 3);  // opened again, with another tag
  EXPECT_TRUE(TagWasShown("/music/a.wv", 3));
  EXPECT_FALSE(TagWasShown("/music/a.wv", 1));
  EXPECT_TRUE(TagWasShown("/music/b.wv", 2));
  EXPECT_FALSE(TagWasShown("/music/c.wv", 2));
  for (int i = 0; i < 64; ++i) RememberShownTag(("/other/" + std::to_string(i)).c_str(), 0);
  EXPECT_FALSE(TagWasShown("/music/b.wv", 2)) << "the last 64 are kept";
}

}  // namespace
