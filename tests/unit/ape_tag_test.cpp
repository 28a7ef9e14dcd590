/*
 * Builds APE tags byte by byte and checks the tag reader, composer, display cut and block marks
 * against them. Item, Header and Tag produce the bytes a tag should have. Names and ByKind flatten
 * a parsed ApeTag into one string, and LibwavpackNames does the same through libwavpack, so two
 * readers of one file are compared with a single string. The files are written to a scratch
 * directory because both readers open real files.
 */
#include "tags/ape_tag.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tags/shown_tags.h"
#include "test_support.h"
#include "wavpack_tone.h"

namespace {

using testing_support::ScratchDir;

// Lowest byte first whatever the machine's own order: 2000, or 0x7D0, gives D0 07 00 00.
std::string Le32(uint32_t v) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(v >> (8 * i));
  return bytes;
}

// The size field counts the value alone, not the two numbers, the name or its zero byte: Item("A",
// "1") is 4 + 4 + 1 + 1 + 1 = 11 bytes and states a size of 1.
std::string Item(const std::string& name, const std::string& value, uint32_t flags = 0) {
  return Le32(static_cast<uint32_t>(value.size())) + Le32(flags) + name + std::string(1, '\0') +
         value;
}

// 8 + 4 × 4 + 8 = 32 bytes. Header and footer share this layout, and only the flags tell them
// apart.
std::string Header(uint32_t length, uint32_t count, uint32_t flags, uint32_t version = 2000) {
  return "APETAGEX" + Le32(version) + Le32(length) + Le32(count) + Le32(flags) +
         std::string(8, '\0');
}

// A tag of `body`'s `count` items; with its header when `with_header`.
std::string Tag(const std::string& body, uint32_t count, bool with_header = true) {
  // The stated length covers the items and the 32-byte footer but not the header: an 11-byte body
  // states 43 with or without one.
  const auto length = static_cast<uint32_t>(body.size() + 32);
  // 0x80000000 says that the tag has a header. 0xA0000000 adds 0x20000000, which says that this
  // block is itself the header.
  const uint32_t contains = with_header ? 0x80000000 : 0;
  return (with_header ? Header(length, count, 0xA0000000) : "") + body +
         Header(length, count, contains);
}

// 3 + 125 = 128 bytes, the fixed size of an ID3v1 tag.
std::string Id3v1() { return "TAG" + std::string(125, 'x'); }

const std::string kAudio = "wvpk" + std::string(60, 'a');

// "name=value;" for each item, binary ones marked.
std::string Names(const ApeTag& tag) {
  std::string names;
  for (size_t i = 0; i < tag.size(); ++i) {
    names += std::string(tag.IsText(i) ? "" : "bin:") + std::string(tag.Name(i)) + "=" +
             std::string(tag.Value(i)) + ";";
  }
  return names;
}

// The same for what libwavpack itself presents of the file at `path`: its
// text and binary items, each text value looked up by name as libwavpack
// finds it (the first of names alike).
std::string LibwavpackNames(const std::string& path, bool* opened) {
  // Without OPEN_TAGS libwavpack would not load the tag and the lookups below would find nothing.
  char error[80];
  WavpackContext* wpc = WavpackOpenFileInput(path.c_str(), error, OPEN_TAGS, 0);
  *opened = wpc != nullptr;
  // A file that does not open and a file without a tag both give "", so the caller needs `opened`
  // to tell them apart.
  if (wpc == nullptr) return "";
  std::string names;
  char name[1024], value[4096];
  for (int i = 0; WavpackGetTagItemIndexed(wpc, i, name, sizeof(name)) > 0; ++i) {
    // The string is built from the returned length, so a zero byte inside a value is kept, not
    // taken for its end.
    const int length = WavpackGetTagItem(wpc, name, value, sizeof(value));
    names += std::string(name) + "=" + std::string(value, static_cast<size_t>(length)) + ";";
  }
  for (int i = 0; WavpackGetBinaryTagItemIndexed(wpc, i, name, sizeof(name)) > 0; ++i) {
    const int length = WavpackGetBinaryTagItem(wpc, name, value, sizeof(value));
    names += "bin:" + std::string(name) + "=" + std::string(value, static_cast<size_t>(length)) +
             ";";
  }
  WavpackCloseFile(wpc);
  return names;
}

// Text items first, then binary ones, as LibwavpackNames lists them.
std::string ByKind(const ApeTag& tag) {
  // Gathered apart and joined at the end, so each kind keeps its stored order while text comes
  // before binary.
  std::string text, binary;
  for (size_t i = 0; i < tag.size(); ++i) {
    (tag.IsText(i) ? text : binary) += std::string(tag.IsText(i) ? "" : "bin:") +
                                       std::string(tag.Name(i)) + "=" +
                                       std::string(tag.Value(i)) + ";";
  }
  return text + binary;
}

TEST(ApeTag, ReadsWhereAndWhatLibwavpackReads) {
  // Real encoded audio, since libwavpack has to open each file before it shows any tag.
  const std::vector<uint8_t> tone = testing_support::EncodeTone(2000).bytes;
  const std::string audio(tone.begin(), tone.end());
  ASSERT_FALSE(audio.empty());
  // Flag 2 makes Cover binary, and its zero byte shows whether a reader goes by the stated size.
  const std::string two = Item("Title", "T") + Item("Cover", std::string("c\0d", 3), 2);
  const std::string a1 = Item("A", "1");
  // The same sum as in Tag, for the cases that put a tag together by hand with a wrong or missing
  // part.
  const auto len = [](const std::string& body) { return static_cast<uint32_t>(body.size() + 32); };
  // `read` is false only for a malformed tag; a file with no tag at all is read successfully and
  // leaves `names` empty.
  const struct {
    const char* shape;
    std::string file;
    bool read;
    std::string names;
  } cases[] = {
      {"no tag", audio, true, ""},
      {"footer and header at the end", audio + Tag(two, 2), true,
       "Title=T;bin:Cover=" + std::string("c\0d", 3) + ";"},
      {"footer only", audio + Tag(two, 2, false), true,
       "Title=T;bin:Cover=" + std::string("c\0d", 3) + ";"},
      {"before an ID3v1 tag", audio + Tag(a1, 1) + Id3v1(), true, "A=1;"},
      {"an ID3v1 tag alone", audio + Id3v1(), true, ""},
      {"a header at the start", Tag(a1, 1) + audio, true, "A=1;"},
      {"an empty name or value is left out",
       audio + Tag(Item("", "x") + Item("B", "") + Item("C", "3"), 3), true, "C=3;"},
      {"the walk stops at a value past the tag",
       audio + Tag(a1 + Le32(1000) + Le32(0) + "B" + std::string(1, '\0') + "x" + Item("C", "3"),
                   3),
       true, "A=1;"},
      {"fewer items than announced", audio + Tag(a1, 5), true, "A=1;"},
      {"another version is no tag", audio + a1 + Header(len(a1), 1, 0, 1000), true, ""},
      {"a header that disagrees with its footer",
       audio + Header(99, 1, 0xA0000000) + a1 + Header(len(a1), 1, 0x80000000), false, ""},
      {"a footer flagged as a header", audio + a1 + Header(len(a1), 1, 0x20000000), false, ""},
      // At the start, a block not flagged as a header is taken for a footer
      // and placed from the end of the file, as libwavpack places it.
      {"a footer claiming a header, at the start", Header(len(a1), 1, 0x80000000) + a1 + audio,
       false, ""},
      {"a footer at the start, items read from before the file's last 32 bytes",
       Header(len(two), 2, 0) + two + audio + two + std::string(32, 'z'), true,
       "Title=T;bin:Cover=" + std::string("c\0d", 3) + ";"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const std::string path = dir.File("f.wv");
    // The temporary stream is closed at the end of this statement, so the whole file is written
    // before it is opened for reading.
    std::ofstream(path, std::ios::binary) << c.file;
    platform::FileHandle file = platform::OpenFileForReading(path.c_str());
    ASSERT_NE(file, nullptr) << c.shape;
    ApeTag tag;
    EXPECT_EQ(ReadApeTag(file, &tag), c.read) << c.shape;
    platform::CloseFile(file);
    EXPECT_EQ(Names(tag), c.names) << c.shape;
    // libwavpack shows the fields of an ID3v1 tag alone as items of its own.
    if (c.file.size() >= 128 && c.file.compare(c.file.size() - 128, 3, "TAG") == 0 &&
        !tag.found()) {
      continue;
    }
    // Malformed tags give an empty string on both sides, so `opened` is checked too: a file
    // libwavpack refused would otherwise pass as one without items.
    bool opened = false;
    EXPECT_EQ(ByKind(tag), LibwavpackNames(path, &opened)) << c.shape;
    EXPECT_TRUE(opened) << c.shape;
  }
}

TEST(ApeTag, ComposesWhatItReadsWithHeaderAndFooter) {
  const std::vector<ApeItem> items = {{"Title", "AC|DC", 0},
                                      {"Genre", std::string("a\0b", 3), 0},
                                      {"Cover Art (Front)", std::string("x.jpg\0\xff\xd8", 8), 2}};
  ApeTagComposer composer;
  std::string body;
  for (const ApeItem& item : items) {
    EXPECT_TRUE(composer.Add(item));
    body += Item(item.name, item.value, item.flags);
    // StoredBytes gives the whole item, size, flags and name included, which is also what Bytes(i)
    // of a tag that was read gives below.
    EXPECT_EQ(StoredBytes(item), Item(item.name, item.value, item.flags));
  }
  const std::vector<char> bytes = composer.Bytes();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), Tag(body, 3));

  ScratchDir dir;
  const std::string path = dir.File("f.wv");
  std::ofstream(path, std::ios::binary) << kAudio << std::string(bytes.begin(), bytes.end());
  platform::FileHandle file = platform::OpenFileForReading(path.c_str());
  ApeTag read;
  EXPECT_TRUE(ReadApeTag(file, &read));
  platform::CloseFile(file);
  ASSERT_EQ(read.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(read.Bytes(i), StoredBytes(items[i])) << i;
    EXPECT_EQ(Digest(read.Bytes(i)), Digest(StoredBytes(items[i]))) << i;
  }
  EXPECT_NE(Digest(read.Bytes(0)), Digest(read.Bytes(1)));

  // Items stored one after another are written as they were, in one piece
  // or several.
  ApeTagComposer again;
  // The order 0, 2, 1 differs from the order read, so sorting or reusing the old positions would
  // show in the bytes.
  EXPECT_TRUE(again.AddStored(read.Bytes(0)));
  EXPECT_TRUE(again.AddStored(read.Bytes(2)));
  EXPECT_TRUE(again.AddStored(read.Bytes(1)));
  const std::vector<char> reordered = again.Bytes();
  EXPECT_EQ(std::string(reordered.begin(), reordered.end()),
            Tag(StoredBytes(items[0]) + StoredBytes(items[2]) + StoredBytes(items[1]), 3));

  // With no items there is no tag at all, not a bare header and footer.
  EXPECT_TRUE(ApeTagComposer().Bytes().empty());
  ApeTagComposer bounded;
  // A takes limit - 70 bytes, its value and 10 more. C needs 74 and would pass the limit by 4 on
  // items alone, while B needs 12 and fits, so a refused item does not close the composer to
  // smaller ones.
  EXPECT_TRUE(bounded.Add({"A", std::string(kMaxApeTagBytes - 80, 'a'), 0}));
  EXPECT_FALSE(bounded.Add({"C", std::string(64, 'c'), 0})) << "C would pass the limit";
  EXPECT_TRUE(bounded.Add({"B", "bb", 0})) << "B still fits";
  EXPECT_EQ(bounded.left_out(), 1u);
  // This comes to the limit + 6, so the limit does not count header and footer both.
  EXPECT_EQ(bounded.Bytes().size(), 32 + (kMaxApeTagBytes - 80 + 10) + 12 + 32u);
}

TEST(ApeTag, ShownValueCutsAndJoinsAsTheImportShowsIt) {
  // The size 8 includes the terminator, leaving 7 characters: a longer value keeps 4 and gets
  // three dots. Zero bytes become bars one for one: "1", a zero byte and "2345678" make 9
  // characters and are cut to "1|23...".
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

TEST(ShownTags, ABlockCarriesItsMarkInEveryByteCopy) {
  const size_t size = static_cast<size_t>(AttributeBlockSize(1));
  // Zero-filled, so the first key has nothing behind its text and reads as unmarked below.
  std::vector<char> a(size), b(size);
  auto* block_a = reinterpret_cast<FileAttributes*>(a.data());
  auto* block_b = reinterpret_cast<FileAttributes*>(b.data());
  block_a->count = block_b->count = 10;
  std::strcpy(block_a->entries[0].key, "title");
  std::strcpy(block_b->entries[0].key, "Title");
  EXPECT_EQ(BlockMark(block_a, 10), 0u) << "a block never marked";
  const uint64_t mark_a = MarkBlock(block_a, 10);
  const uint64_t mark_b = MarkBlock(block_b, 10);
  EXPECT_NE(mark_a, 0u);
  EXPECT_NE(mark_a, mark_b);
  EXPECT_STREQ(block_a->entries[0].key, "title") << "the key reads as before";
  // The copy lies at another address, so the mark has to travel in the bytes and cannot depend on
  // the block's pointer.
  std::vector<char> copy = a;
  EXPECT_EQ(BlockMark(reinterpret_cast<FileAttributes*>(copy.data()), 10), mark_a);
  EXPECT_EQ(BlockMark(block_a, 0), 0u) << "no entry to read";

  ShownTag shown;
  shown.has_file = true;
  shown.file.index = 7;
  shown.entries.resize(1);
  shown.entries[0].key = "title";
  RememberShown(mark_a, shown);
  ShownTag found;
  ASSERT_TRUE(FindShown(mark_a, &found));
  EXPECT_EQ(found.file.index, 7u);
  EXPECT_EQ(found.entries[0].key, "title");
  EXPECT_FALSE(FindShown(mark_b, &found));
  // 0 stands for "no mark", so looking it up must not find an entry.
  EXPECT_FALSE(FindShown(0, &found));

  // A first key that leaves no room keeps no mark.
  std::memset(block_b->entries[0].key, 'k', kAttributeKeySize - 1);
  // This block was marked above. The long key now covers that place, so neither call may return
  // the earlier mark.
  EXPECT_EQ(MarkBlock(block_b, 10), 0u);
  EXPECT_EQ(BlockMark(block_b, 10), 0u);
}

}  // namespace
