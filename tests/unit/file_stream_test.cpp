/*
 * Exercises the stream layer between WavPack's reader and writer callbacks and real files, then
 * the record that holds a pair of such streams and a sample buffer. Files are made in a scratch
 * directory, opened through OpenStream and driven through the StreamReader callbacks or
 * WriteBlock, with the stream's own fields checked alongside. The stream counts its position from
 * the start of the file, while the callbacks count from base_offset. On writing, it also keeps a
 * copy of the first block. The later tests cover resetting the record, growing its buffer and the
 * format signature.
 */
#include "import/file_stream.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host.h"
#include "plugin/process_params.h"
#include "scoped_log.h"
#include "test_support.h"

namespace {

using testing_support::ReadFile;
using testing_support::ScratchDir;

void WriteBytes(const std::string& path, const std::string& bytes) {
  // Binary mode keeps Windows from changing newline bytes, and the temporary stream is closed by
  // the end of the statement.
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string Bytes(size_t n) {
  std::string bytes(n, '\0');
  // Gives 3, 10, 17 and so on, cut to eight bits. As 7 is odd, a value comes back only after 256
  // bytes, so data read from a wrong offset shows.
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
  return bytes;
}

// Writes a file of `size` bytes holding "start" at its beginning and `data`
// at `offset`, the rest a hole where the file system has them. Uses the
// system's calls, whose positions are 64-bit in 32-bit builds too (the i686
// mingw std::filesystem::resize_file cannot make a file this large).
bool WriteSparseFile(const std::string& path, int64_t size, int64_t offset,
                     const std::string& data) {
  const std::string start = "start";
#ifdef _WIN32
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  auto write_at = [file](int64_t at, const std::string& bytes) {
    LARGE_INTEGER position;
    position.QuadPart = at;
    DWORD written = 0;
    return SetFilePointerEx(file, position, nullptr, FILE_BEGIN) &&
           WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
  };
  LARGE_INTEGER end;
  end.QuadPart = size;
  // The end is set last, after both writes, and stretches the file to its full size.
  const bool ok = write_at(0, start) && write_at(offset, data) &&
                  SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
  // CloseHandle stands first so that the handle is closed even when a write failed.
  return CloseHandle(file) && ok;
#else
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (file < 0) return false;
  auto write_at = [file](int64_t at, const std::string& bytes) {
    return pwrite(file, bytes.data(), bytes.size(), at) == static_cast<ssize_t>(bytes.size());
  };
  // A short write counts as a failure, and ftruncate then extends the file without writing the
  // bytes between.
  const bool ok = write_at(0, start) && write_at(offset, data) && ftruncate(file, size) == 0;
  return close(file) == 0 && ok;
#endif
}

// `n` bytes that start as a WavPack block does.
std::string Block(size_t n) { return "wvpk" + Bytes(n - 4); }

class FileStreamTest : public ::testing::Test {
 protected:
  // Runs after each test, including those that closed the stream or did not open it. The first
  // block is released with free, which accepts null.
  void TearDown() override {
    CloseStream(stream_);
    std::free(stream_.first_block);
  }
  ScratchDir dir_;
  FileStream stream_;
};

TEST_F(FileStreamTest, PushedBackByteIsReadAgain) {
  WriteBytes(dir_.File("a.wv"), Bytes(100));
  ASSERT_TRUE(OpenStream(stream_, dir_.File("a.wv").c_str(), false));
  char first[3] = {}, again = 0;
  ASSERT_EQ(StreamReader.read_bytes(&stream_, first, 3), 3);
  // The position goes from 3 back to 2, and reading the byte again returns it to 3.
  EXPECT_EQ(StreamReader.push_back_byte(&stream_, first[2]), first[2]);
  ASSERT_EQ(StreamReader.read_bytes(&stream_, &again, 1), 1);
  EXPECT_EQ(again, first[2]);
  EXPECT_EQ(StreamReader.get_pos(&stream_), 3);
  EXPECT_EQ(stream_.position, 3u);
}

TEST_F(FileStreamTest, RelativeSeeksByMode) {
  WriteBytes(dir_.File("a.wv"), Bytes(100));
  ASSERT_TRUE(OpenStream(stream_, dir_.File("a.wv").c_str(), false));
  EXPECT_EQ(StreamReader.get_length(&stream_), 100);
  struct Case {
    int32_t delta;
    int mode;
    int result;
    int64_t at;
  };
  // Each row starts where the previous one ended: 10, then 15, then 12. Mode 2 counts from the
  // end, so -32 in a file of 100 bytes gives 68.
  const Case cases[] = {
      {10, 0, 0, 10}, {5, 1, 0, 15}, {-3, 1, 0, 12}, {-32, 2, 0, 68},
      {0, 2, 0, 100}, {7, 3, 1, 100},  // an unknown mode moves nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StreamReader.set_pos_rel(&stream_, c.delta, c.mode), c.result)
        << c.delta << " mode " << c.mode;
    EXPECT_EQ(StreamReader.get_pos(&stream_), c.at) << c.delta << " mode " << c.mode;
  }
  EXPECT_EQ(StreamReader.can_seek(&stream_), 1);
  char past_end;
  EXPECT_EQ(StreamReader.read_bytes(&stream_, &past_end, 1), 0);
}

// A file past 4 GiB (sparse): positions, lengths and seeks from its end
// keep all 64 bits.
TEST_F(FileStreamTest, PositionsPastFourGibibytes) {
  const std::string path = dir_.File("big.wv");
  // Cut to 32 bits this offset would be 1000, still inside the file, so a truncated position would
  // find zeros instead of the text.
  const int64_t beyond = (int64_t{1} << 32) + 1000;
  const int64_t size = (int64_t{5} << 30) + 64;
  ASSERT_TRUE(WriteSparseFile(path, size, beyond, "far data"));
  ASSERT_TRUE(OpenStream(stream_, path.c_str(), false));
  EXPECT_EQ(StreamReader.get_length(&stream_), size);
  ASSERT_EQ(StreamReader.set_pos_abs(&stream_, beyond), 0);
  EXPECT_EQ(StreamReader.get_pos(&stream_), beyond);
  EXPECT_EQ(stream_.position, static_cast<uint64_t>(beyond));
  char data[8] = {};
  ASSERT_EQ(StreamReader.read_bytes(&stream_, data, 8), 8);
  EXPECT_EQ(std::string(data, 8), "far data");
  EXPECT_EQ(StreamReader.push_back_byte(&stream_, 'a'), 'a');
  // Eight bytes were read and one pushed back, hence 7 past the start of the text. The relative
  // seek that follows must count from there to arrive at beyond again.
  EXPECT_EQ(StreamReader.get_pos(&stream_), beyond + 7);
  EXPECT_EQ(StreamReader.set_pos_rel(&stream_, -7, SEEK_CUR), 0);
  EXPECT_EQ(StreamReader.get_pos(&stream_), beyond);
  EXPECT_EQ(StreamReader.set_pos_rel(&stream_, -32, SEEK_END), 0);
  EXPECT_EQ(StreamReader.get_pos(&stream_), size - 32);
  EXPECT_EQ(StreamReader.set_pos_abs(&stream_, -1), -1) << "before the start";
}

TEST_F(FileStreamTest, KeepsTheFirstBlockOnly) {
  ASSERT_TRUE(OpenStream(stream_, dir_.File("out.wv").c_str(), true));
  std::string first = Block(64), second = Block(32);
  // The copy is taken while this block is written at the start of the data; the second block only
  // moves the position on, to 64 + 32 = 96.
  EXPECT_EQ(WriteBlock(&stream_, &first[0], 64), 1);
  EXPECT_EQ(WriteBlock(&stream_, &second[0], 32), 1);
  ASSERT_NE(stream_.first_block, nullptr);
  EXPECT_EQ(stream_.first_block_size, 64u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(stream_.first_block), 64), first);
  EXPECT_EQ(stream_.position, 96u);

  // Rewriting the first block in place captures nothing new.
  EXPECT_EQ(StreamReader.set_pos_abs(&stream_, 0), 0);
  std::string updated = Block(64);
  // Block gives the same bytes for the same size, so one is changed to tell the rewritten block
  // from the kept copy.
  updated[10] = 'U';
  EXPECT_EQ(WriteBlock(&stream_, &updated[0], 64), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(stream_.first_block), 64), first);
  // Closing before the file is read makes sure that buffered output has reached it.
  CloseStream(stream_);
  EXPECT_EQ(ReadFile(dir_.File("out.wv")), updated + second);
}

TEST_F(FileStreamTest, StubBeforeBaseOffsetIsNotTheFirstBlock) {
  ASSERT_TRUE(OpenStream(stream_, dir_.File("out.exe").c_str(), true));
  stream_.base_offset = 1000;
  // The stub starts with the same four characters as a block, so its place before base_offset is
  // what rules it out.
  std::string stub = Block(1000), block = Block(40);
  EXPECT_EQ(WriteBlock(&stream_, &stub[0], 1000), 1);
  EXPECT_EQ(stream_.first_block, nullptr);
  // The stream stands at byte 1000 of the file, which the callback reports as 1000 - 1000 = 0.
  EXPECT_EQ(StreamReader.get_pos(&stream_), 0);
  EXPECT_EQ(WriteBlock(&stream_, &block[0], 40), 1);
  ASSERT_NE(stream_.first_block, nullptr);
  EXPECT_EQ(stream_.first_block_size, 40u);
  // Positions count from the data's start.
  EXPECT_EQ(StreamReader.set_pos_abs(&stream_, 0), 0);
  EXPECT_EQ(stream_.position, 1000u);
  EXPECT_EQ(StreamReader.get_pos(&stream_), 0);
}

TEST_F(FileStreamTest, OnlyAWavPackBlockIsTakenForTheFirstBlock) {
  // A save without audio writes its tag where the first block would be.
  ASSERT_TRUE(OpenStream(stream_, dir_.File("out.wv").c_str(), true));
  // The tag is long enough but starts with other characters; the second buffer starts like a block
  // but has 31 bytes, one short of a 32-byte header.
  std::string tag = "APETAGEX" + Bytes(56), short_block = Block(31);
  EXPECT_EQ(WriteBlock(&stream_, &tag[0], 64), 1);
  EXPECT_EQ(stream_.first_block, nullptr);
  // Going back to 0 puts the next write where a first block is expected again, so its size alone
  // keeps it out.
  EXPECT_EQ(StreamReader.set_pos_abs(&stream_, 0), 0);
  EXPECT_EQ(WriteBlock(&stream_, &short_block[0], 31), 1);
  EXPECT_EQ(stream_.first_block, nullptr) << "shorter than a block header";
}

TEST_F(FileStreamTest, NoMemoryForTheFirstBlockWritesNothingAndSticks) {
  ScopedLog log;
  ASSERT_TRUE(OpenStream(stream_, dir_.File("out.wv").c_str(), true));
  std::string first = Block(64);
  // The failure is switched on for this one WriteBlock and off straight after, so that later
  // allocations succeed.
  host::FailPluginAllocationNumber(1);
  EXPECT_EQ(WriteBlock(&stream_, &first[0], 64), 0);
  host::FailPluginAllocationNumber(0);
  EXPECT_EQ(stream_.first_block, nullptr);
  // The copy is made before anything is written, so a failed allocation leaves the file untouched.
  // write_failed records it beyond the return value.
  EXPECT_EQ(stream_.position, 0u);
  EXPECT_TRUE(stream_.write_failed);
  EXPECT_EQ(log.Lines().back(), "** out of memory allocating 1st block **");
}

TEST_F(FileStreamTest, OpenFailuresAndClosingAreLogged) {
  ScopedLog log;
  FileStream missing;
  EXPECT_FALSE(OpenStream(missing, dir_.File("missing.wv").c_str(), false));
  EXPECT_EQ(missing.handle, nullptr);
  WriteBytes(dir_.File("a.wv"), "x");
  ASSERT_TRUE(OpenStream(stream_, dir_.File("a.wv").c_str(), false));
  CloseStream(stream_);
  // The second close finds no open handle and adds no line to the log.
  CloseStream(stream_);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "Opening '" + dir_.File("missing.wv") + "' for reading:",
                             "** failed **",
                             "Opening '" + dir_.File("a.wv") + "' for reading:",
                             "closing '" + dir_.File("a.wv") + "'.",
                         }));
}

TEST_F(FileStreamTest, CorrectionFileBesideTheFileIsOpened) {
  struct Case {
    const char* name;
    const char* beside;     // created next to the file
    bool beside_is_dir;
    bool opens;
    bool correction;
  };
  // The last extension is replaced by .wvc, so "song.v1.wv" looks for "song.v1.wvc"; a name
  // without one gets it appended. A missing or unusable correction file does not make the open
  // fail.
  const Case cases[] = {
      {"song.wv", "song.wvc", false, true, true},
      {"song.wv", nullptr, false, true, false},
      {"song.wv", "song.wvc", true, true, false},  // a directory is no .wvc
      {"song.exe", "song.wvc", false, true, true},
      {"song.v1.wv", "song.v1.wvc", false, true, true},
      {"noext", "noext.wvc", false, true, true},
  };
  for (const Case& c : cases) {
    // A fresh directory for each row keeps one row's song.wvc from being found by the next.
    ScratchDir dir;
    WriteBytes(dir.File(c.name), "main");
    if (c.beside != nullptr) {
      if (c.beside_is_dir) std::filesystem::create_directory(dir.File(c.beside));
      else WriteBytes(dir.File(c.beside), "correction");
    }
    process_params params;
    InitProcessParams(params);
    EXPECT_EQ(OpenWithCorrection(params.main_stream, dir.File(c.name).c_str(),
                                 params.correction_stream),
              c.opens)
        << c.name;
    EXPECT_NE(params.main_stream.handle, nullptr) << c.name;
    EXPECT_EQ(params.correction_stream.handle != nullptr, c.correction) << c.name;
    CloseStream(params.main_stream);
    CloseStream(params.correction_stream);
  }
}

TEST(ProcessParams, StartsClosedAndEmpty) {
  process_params params;
  InitProcessParams(params);
  // A record that has been used: every field set.
  params.main_stream.position = 99;
  params.main_stream.path[0] = 'x';
  params.correction_stream.base_offset = 1000;
  // No real context stands behind this pointer, so InitProcessParams must overwrite it without
  // closing or reading it. The same holds for m_attributes1_copy below.
  params.wpc = reinterpret_cast<WavpackContext*>(&params);
  params.sample32_capacity = 5;
  params.samples_done = 7;
  params.m_attributes1_copy = &params;
  params.overshoot_high = 1;
  params.overshoot_low = -1;
  InitProcessParams(params);
  EXPECT_EQ(params.main_stream.handle, nullptr);
  EXPECT_EQ(params.main_stream.position, 0u);
  EXPECT_STREQ(params.main_stream.path, "");
  EXPECT_EQ(params.correction_stream.first_block, nullptr);
  EXPECT_EQ(params.correction_stream.base_offset, 0u);
  EXPECT_EQ(params.wpc, nullptr);
  EXPECT_EQ(params.sample32_buffer, nullptr);
  EXPECT_EQ(params.sample32_capacity, 0u);
  EXPECT_EQ(params.samples_done, 0u);
  EXPECT_EQ(params.m_attributes1_copy, nullptr);
  EXPECT_EQ(params.overshoot_high, 0);
  EXPECT_EQ(params.overshoot_low, 0);
}

TEST(ProcessParams, ScratchBufferOnlyGrows) {
  process_params params;
  InitProcessParams(params);
  ASSERT_TRUE(EnsureSample32Buffer(params, 1000));
  int32_t* first = params.sample32_buffer;
  EXPECT_EQ(params.sample32_capacity, 1000u);
  // A smaller request, and further down an equal one, keeps both the buffer and its capacity.
  // Capacity counts elements, not bytes.
  ASSERT_TRUE(EnsureSample32Buffer(params, 500));
  EXPECT_EQ(params.sample32_buffer, first);
  EXPECT_EQ(params.sample32_capacity, 1000u);
  ASSERT_TRUE(EnsureSample32Buffer(params, 1000));
  EXPECT_EQ(params.sample32_buffer, first);
  ASSERT_TRUE(EnsureSample32Buffer(params, 4000));
  EXPECT_EQ(params.sample32_capacity, 4000u);
  params.sample32_buffer[3999] = 1;  // the whole capacity is usable
  FreeSample32Buffer(params);
  EXPECT_EQ(params.sample32_buffer, nullptr);
}

TEST(ProcessParams, ScratchBufferBeyond32BitBytesFails) {
  ScopedLog log;
  process_params params;
  InitProcessParams(params);
  // 2^30 elements of 4 bytes are 2^32 bytes, the first size that no longer fits 32 bits.
  EXPECT_FALSE(EnsureSample32Buffer(params, uint64_t{1} << 30));
  EXPECT_EQ(params.sample32_buffer, nullptr);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{
                             "** out of memory allocating sample32_buffer **"});
}

// Requests whose byte size passes 2^32, some of which wrap to a few bytes
// in 32-bit arithmetic, fail whole, also when a smaller buffer is held.
TEST(ProcessParams, ScratchRequestsPastFourGibibytesFailWhole) {
  ScopedLog log;
  const uint64_t requests[] = {
      uint64_t{0x7FFFFFFF} * 2,      // INT32_MAX stereo frames
      uint64_t{0x40000001} * 2,      // 8 bytes, wrapped at 32 bits
      (uint64_t{1} << 32) + 500,     // 500 elements, wrapped at 32 bits
      uint64_t{0x7FFFFFFF} * 8,      // INT32_MAX frames of 8 channels
      UINT64_MAX,
  };
  for (const uint64_t request : requests) {
    process_params params;
    InitProcessParams(params);
    EXPECT_FALSE(EnsureSample32Buffer(params, request)) << request;
    EXPECT_EQ(params.sample32_buffer, nullptr) << request;
    EXPECT_EQ(params.sample32_capacity, 0u) << request;
    ASSERT_TRUE(EnsureSample32Buffer(params, 1000));
    EXPECT_FALSE(EnsureSample32Buffer(params, request)) << request << " with 1000 held";
    // A failed request also gives up the buffer held before, so a caller cannot go on using the
    // old one.
    EXPECT_EQ(params.sample32_buffer, nullptr) << request;
    FreeSample32Buffer(params);
  }
  // Each request is tried twice, without and with a buffer held, and each failure logs one line.
  EXPECT_EQ(log.Lines().size(), 2 * std::size(requests));
}

TEST(ProcessParams, FormatSignatureSumsAndWraps) {
  AudioFormat f = {};
  f.nChannels = 2;
  f.sampleRate = 44100;
  f.frames = (int64_t{7} << 32) + 1000;  // only the low words count
  f.frames2 = 1000;
  f.hostWord = 5;
  f.bitsPerSample = -32;
  f.dataBytes = 123456;  // not part of it
  // The sum is unsigned, so the depth of -32 simply subtracts: 2 + 44100 + 1000 + 1000 + 5 - 32 =
  // 46075.
  EXPECT_EQ(FormatSignature(f), 2u + 44100u + 1000u + 1000u + 5u - 32u);
  f.sampleRate = INT32_MAX;
  f.hostWord = INT32_MAX;
  // The two large fields add up to 2^32 - 2 and the rest to 1970, so the sum wraps to 1968.
  EXPECT_EQ(FormatSignature(f),
            static_cast<uint32_t>(2u + 0x7FFFFFFFu + 1000u + 1000u + 0x7FFFFFFFu - 32u));
}

}  // namespace
