/*
 * Exercises the engine's stream layer. It covers the memory stream's growth, size, read, write and
 * seek rules, and block-wise copies between streams with progress reports and abort. It also
 * covers the field helpers that save and load typed values and raise a caller-supplied code, and
 * the file stream's open modes, sharing, resizing and existence checks. Errors are checked by code
 * through EXPECT_KVT_ERROR or by message text through message_of. CappedStream accepts no more
 * bytes than given at construction, which forces short writes. File tests each get a fresh
 * temporary directory, removed in TearDown.
 */
#include "engine/foundation/KVTStream.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/foundation/tests/stream_test_util.h"

namespace kvt {
namespace KVTStream_test {
namespace {

using test::Bytes;
using test::CappedStream;
using test::fill_stream;
using test::hex;
using test::stream_bytes;

// Runs f and returns the message of an engine Exception it throws, or an empty string when none is
// thrown; other exception types pass through.
std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return {};
}

// --- memory stream ---------------------------------------------------------

TEST(TKVTMemoryStream, GrowsByStepsAndCountsGrowthsWithinTheBuffer) {
  TKVTMemoryStream s;
  const Bytes ten(10, 0xAB);
  s.Write(ten.data(), 10);
  // The first write of only 10 bytes takes a full 1 KB buffer at once.
  EXPECT_EQ(s.BufferSize(), 1024);
  EXPECT_EQ(s.FastReallocCount(), 0);

  std::vector<std::uint8_t> more(1014, 0xCD);
  s.Write(more.data(), 1014);  // exactly fills the buffer
  EXPECT_EQ(s.StreamSize(), 1024);
  EXPECT_EQ(s.BufferSize(), 1024);
  // Growing exactly up to the buffer end counts as a growth served inside the existing buffer.
  EXPECT_EQ(s.FastReallocCount(), 1);

  s.Write(ten.data(), 1);  // 1,025 bytes: one 1 KB step
  EXPECT_EQ(s.BufferSize(), 2048);
  EXPECT_EQ(s.ReallocDelta(), 1024);
  // Growing past the buffer resets that count and records the 1024-byte step as the delta.
  EXPECT_EQ(s.FastReallocCount(), 0);
  // The contents survive the move to the larger block.
  EXPECT_EQ(s.Buffer()[0], std::byte{0xAB});
  EXPECT_EQ(s.Buffer()[1023], std::byte{0xCD});
}

TEST(TKVTMemoryStream, SizeRules) {
  struct Case {
    const char* what;
    std::int64_t start_size;  // grown from empty by SetSize
    std::int64_t new_size;
    std::int64_t buffer_after;
    std::int64_t delta_after;
  };
  // From 1000 bytes (a 1 KB buffer) to 3001, the buffer becomes 3001 rounded up to a multiple of
  // 4, 3004, and the delta is 3004 - 1024 = 1980. From 2000 to 1500 shrinks by 500, less than a
  // step, so the buffer stays; to 900 shrinks by 1100 and is cut.
  const Case cases[] = {
      {"first size below 1 KB takes 1 KB", 0, 10, 1024, 0},
      {"first size above 1 KB takes it exactly", 0, 5000, 5000, 0},
      {"growth by more than a step, rounded to 4", 1000, 3001, 3004, 1980},
      {"shrink within a step keeps the buffer", 2000, 1500, 2000, 0},
      {"shrink by a full step cuts to the size", 2000, 900, 900, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TKVTMemoryStream s;
    // A start size of 0 skips the setup, so those cases begin with no buffer.
    if (c.start_size > 0) s.SetSize(c.start_size);
    s.SetSize(c.new_size);
    EXPECT_EQ(s.StreamSize(), c.new_size);
    EXPECT_EQ(s.BufferSize(), c.buffer_after);
    EXPECT_EQ(s.ReallocDelta(), c.delta_after);
  }
}

TEST(TKVTMemoryStream, AdoptedFourByteBufferGrowsTo1KB) {
  EngineBuffer block = make_engine_buffer(4);
  std::memcpy(block.get(), "wxyz", 4);
  // The stream takes the 4-byte block as its contents, size 4.
  TKVTMemoryStream s(std::move(block));
  EXPECT_EQ(s.StreamSize(), 4);
  s.Seek(0, soEnd);
  s.Write("!", 1);
  // Growing past an adopted block still takes the 1 KB minimum.
  EXPECT_EQ(s.BufferSize(), 1024);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Buffer()), 5), "wxyz!");
}

TEST(TKVTMemoryStream, AnnouncedSizeIsTakenAtOnce) {
  TKVTMemoryStream s;
  // The announced size is used for the next allocation, so a single written byte gets all 50000.
  s.SetApproximateSize(50000);
  s.Write("a", 1);
  EXPECT_EQ(s.BufferSize(), 50000);
  // An announcement below the buffer changes nothing.
  s.SetApproximateSize(100);
  // The delta still shows the one growth from 0 to 50000, so no reallocation happened.
  EXPECT_EQ(s.ReallocDelta(), 50000);
}

TEST(TKVTMemoryStream, ReadsStopAtTheEnd) {
  TKVTMemoryStream s;
  fill_stream(s, hex("01 02 03 04 05"));
  std::uint8_t out[8] = {};
  s.SetPosition(3);
  EXPECT_EQ(s.Read(out, 8), 2);  // only the bytes up to the size
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(s.Position(), 5);
  EXPECT_EQ(s.Read(out, 1), 0);  // at the size
  s.SetPosition(100);
  EXPECT_EQ(s.Read(out, 1), 0);  // beyond it
  // Reads at a position outside 0..size return 0 without failing, and a zero or negative count
  // reads nothing.
  s.SetPosition(-1);
  EXPECT_EQ(s.Read(out, 1), 0);  // before the start
  s.SetPosition(0);
  EXPECT_EQ(s.Read(out, 0), 0);
  EXPECT_EQ(s.Read(out, -3), 0);
}

TEST(TKVTMemoryStream, WriteBeyondTheEndZeroFillsTheGap) {
  TKVTMemoryStream s;
  // Seeking past the end is allowed; the size grows only on the write.
  EXPECT_EQ(s.Seek(100, soBeginning), 100);
  EXPECT_EQ(s.Write("x", 1), 1);
  EXPECT_EQ(s.StreamSize(), 101);
  const Bytes bytes = stream_bytes(s);
  EXPECT_TRUE(
      std::all_of(bytes.begin(), bytes.begin() + 100, [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(bytes[100], 'x');
  // Shrinking and growing again does not bring old bytes back.
  s.SetSize(50);
  s.SetSize(101);
  // After shrinking to 50, regrowing zeroes bytes 50 and up, though the kept buffer still held
  // them.
  EXPECT_EQ(stream_bytes(s)[100], 0);
}

TEST(TKVTMemoryStream, WriteAtNegativePositionWritesNothing) {
  TKVTMemoryStream s;
  fill_stream(s, hex("01 02 03"));
  // A write that starts before 0 is refused whole: it returns 0 and changes neither bytes nor
  // size.
  s.Seek(-2, soBeginning);
  EXPECT_EQ(s.Write("abc", 3), 0);
  EXPECT_EQ(s.StreamSize(), 3);
  EXPECT_EQ(stream_bytes(s), hex("01 02 03"));
  // -10 from an end of 3 is position -7, also refused.
  s.Seek(-10, soEnd);
  EXPECT_EQ(s.Write("abc", 3), 0);
  EXPECT_EQ(stream_bytes(s), hex("01 02 03"));
}

TEST(TKVTMemoryStream, SeekOriginsAndOverflow) {
  TKVTMemoryStream s;
  fill_stream(s, Bytes(10, 1));
  EXPECT_EQ(s.Seek(4, soBeginning), 4);
  EXPECT_EQ(s.Seek(3, soCurrent), 7);
  EXPECT_EQ(s.Seek(-1, soEnd), 9);
  EXPECT_EQ(s.Seek(5, soEnd), 15);  // stored unclamped
  s.SetSize(8);                     // a position past the new end moves to it
  EXPECT_EQ(s.Position(), 8);
  // Moving one past INT64_MAX would overflow the position, so Seek throws EIntOverflow instead of
  // wrapping.
  s.SetPosition(INT64_MAX);
  EXPECT_THROW(s.Seek(1, soCurrent), EIntOverflow);
}

TEST(TKVTMemoryStream, SetSizeZeroReleasesTheBuffer) {
  TKVTMemoryStream s;
  fill_stream(s, Bytes(3000, 7));
  // Size 0 frees the buffer outright instead of keeping it under the shrink rule, and resets the
  // position.
  s.SetSize(0);
  EXPECT_EQ(s.Buffer(), nullptr);
  EXPECT_EQ(s.BufferSize(), 0);
  EXPECT_EQ(s.StreamSize(), 0);
  EXPECT_EQ(s.Position(), 0);
}

TEST(TKVTMemoryStream, SetBufferHandsTheOldBlockBack) {
  TKVTMemoryStream s;
  fill_stream(s, hex("0A 0B 0C"));
  EngineBuffer other = make_engine_buffer(5);
  std::memcpy(other.get(), "hello", 5);
  // SetBuffer takes the new block, uses only its first 4 bytes as contents, rewinds, and returns
  // the old block to the caller.
  EngineBuffer previous = s.SetBuffer(std::move(other), 4);
  ASSERT_TRUE(previous);
  EXPECT_EQ(std::memcmp(previous.get(), "\x0A\x0B\x0C", 3), 0);  // neither wiped nor freed
  EXPECT_EQ(s.StreamSize(), 4);
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(stream_bytes(s), Bytes({'h', 'e', 'l', 'l'}));
  // A size beyond the block is refused.
  EXPECT_THROW((void)s.SetBuffer(make_engine_buffer(2), 3), ERangeError);
}

// --- block-wise copies -----------------------------------------------------

struct ProgressLog {
  std::vector<double> reports;
  int abort_after = -1;  // abort once this many reports were seen
  TKVTProgressEvent handler() {
    // Records each percent; once more than abort_after reports were seen it sets abort, so
    // abort_after = 1 stops on the second report.
    return [this](TKVTStream&, double percent, bool& abort) {
      reports.push_back(percent);
      if (abort_after >= 0 && static_cast<int>(reports.size()) > abort_after) abort = true;
    };
  }
};

TEST(TKVTStream, SaveToStreamCopiesInBlocksAndRestoresPositions) {
  TKVTMemoryStream src;
  fill_stream(src, hex("00 01 02 03 04 05 06 07 08 09"));
  src.SetPosition(6);
  src.SetBlockSize(3);
  TKVTMemoryStream dst;
  fill_stream(dst, hex("AA BB"));
  dst.SetPosition(1);
  ProgressLog log;
  src.SetOnProgress(log.handler());

  // The whole source is copied from byte 0, not from its position 6, into the destination at its
  // position 1, overwriting BB and extending it.
  src.SaveToStream(dst);
  EXPECT_EQ(stream_bytes(dst), hex("AA 00 01 02 03 04 05 06 07 08 09"));
  EXPECT_EQ(src.Position(), 6);
  EXPECT_EQ(dst.Position(), 1);
  // Ten bytes in 3-byte blocks: 0 before, then 30, 60, 90 after each full block, 100 after the
  // last 1-byte block, and a closing 100.
  EXPECT_EQ(log.reports, (std::vector<double>{0, 30, 60, 90, 100, 100}));
}

TEST(TKVTStream, SaveToStreamOfAnEmptyStream) {
  TKVTMemoryStream src;
  TKVTMemoryStream dst;
  ProgressLog log;
  src.SetOnProgress(log.handler());
  src.SaveToStream(dst);
  EXPECT_EQ(dst.StreamSize(), 0);
  // With nothing to copy there are only the opening 0 and the closing 100.
  EXPECT_EQ(log.reports, (std::vector<double>{0, 100}));
}

TEST(TKVTStream, AbortStopsAfterTheCurrentBlock) {
  TKVTMemoryStream src;
  fill_stream(src, Bytes(10, 5));
  src.SetBlockSize(4);
  src.SetPosition(2);
  TKVTMemoryStream dst;
  ProgressLog log;
  log.abort_after = 1;  // the report after the first block asks to stop
  src.SetOnProgress(log.handler());
  src.SaveToStream(dst);
  // The first 4-byte block is written before the abort takes effect, and both positions are still
  // restored.
  EXPECT_EQ(dst.StreamSize(), 4);
  EXPECT_EQ(log.reports, (std::vector<double>{0, 40}));  // no 100 % report
  EXPECT_EQ(src.Position(), 2);
  EXPECT_EQ(dst.Position(), 0);
}

TEST(TKVTStream, LoadFromStreamWithPositionTakesAWindow) {
  TKVTMemoryStream src;
  fill_stream(src, hex("00 01 02 03 04 05 06 07 08 09"));
  src.SetPosition(9);
  src.SetBlockSize(2);
  TKVTMemoryStream dst;
  dst.SetBlockSize(2);
  fill_stream(dst, hex("FF FF FF FF FF FF FF FF"));
  dst.SetPosition(7);
  ProgressLog log;
  dst.SetOnProgress(log.handler());

  // Copies 5 bytes from source offset 2 and replaces the destination with them; the old 8 bytes do
  // not survive.
  dst.LoadFromStreamWithPosition(src, 2, 5);
  EXPECT_EQ(stream_bytes(dst), hex("02 03 04 05 06"));
  EXPECT_EQ(src.Position(), 9);
  EXPECT_EQ(dst.Position(), 7);  // restored, past the new end
  // Progress is the share of the whole source stream.
  EXPECT_EQ(log.reports, (std::vector<double>{0, 40, 60, 70, 100}));

  // Without a window the whole source is taken.
  dst.LoadFromStream(src);
  EXPECT_EQ(stream_bytes(dst), stream_bytes(src));
}

TEST(TKVTStream, CopyErrors) {
  TKVTMemoryStream src;
  fill_stream(src, Bytes(10, 1));
  TKVTMemoryStream dst;

  src.SetBlockSize(0);
  // A block size of 0 is refused on the side doing the copy: 10418 for the source of a save, 10419
  // for the destination of a load.
  EXPECT_KVT_ERROR(src.SaveToStream(dst), 10418);
  dst.SetBlockSize(0);
  EXPECT_KVT_ERROR(dst.LoadFromStream(src), 10419);
  dst.SetBlockSize(4);
  src.SetBlockSize(4);

  // The source ends before the window does.
  EXPECT_KVT_ERROR(dst.LoadFromStreamWithPosition(src, 8, 5), 10148);
  // Positions are restored even when the copy fails.
  EXPECT_EQ(src.Position(), 0);

  CappedStream capped(5);
  // The capped destination takes only 5 of the 10 bytes, and the short write raises 10147.
  EXPECT_KVT_ERROR(src.SaveToStream(capped), 10147);
  EXPECT_EQ(capped.StreamSize(), 5);  // the destination keeps what was written
  EXPECT_EQ(src.Position(), 0);

  CappedStream capped_dst(3);
  capped_dst.SetBlockSize(4);
  // A destination that accepts only 3 of a 4-byte block makes the load raise 10149.
  EXPECT_KVT_ERROR(capped_dst.LoadFromStream(src), 10149);
  const std::string text = message_of([&] {
    CappedStream c(5);
    src.SaveToStream(c);
  });
  // The first 4-byte block fits; the second is cut after 1 byte at the cap of 5, and the message
  // reports those values.
  EXPECT_NE(text.find("Cannot write to stream. Position = 4, Stream size = 5, Block size = 4, "
                      "Bytes Write = 1 - Native error: 10147"),
            std::string::npos)
      << text;
}

// --- field helpers ---------------------------------------------------------

TEST(StreamFieldHelpers, GoldenBytes) {
  TKVTMemoryStream s;
  // The last argument of each helper is the code it raises when a transfer falls short.
  SaveWideStringToStream(u"abc", s, 1);
  SaveWideStringToStream(u"", s, 2);
  SaveBooleanToStream(true, s, 3);
  SaveBooleanToStream(false, s, 4);
  save_le_to_stream<std::int32_t>(-2, s, 5);
  save_le_to_stream<std::uint16_t>(0x1234, s, 6);
  // A string is a 4-byte byte length then UTF-16 units, so "abc" takes 4 + 6 bytes and "" only its
  // length; a boolean is one byte; integers are little-endian, -2 as FE FF FF FF.
  const Bytes golden =
      hex("06 00 00 00 61 00 62 00 63 00 | 00 00 00 00 | FF | 00 | FE FF FF FF | 34 12");
  EXPECT_EQ(stream_bytes(s), golden);

  fill_stream(s, golden);
  std::u16string text = u"old";
  bool flag = false;
  LoadWideStringFromStream(text, s, 1);
  EXPECT_EQ(text, u"abc");
  LoadWideStringFromStream(text, s, 2);
  EXPECT_EQ(text, u"");
  LoadBooleanFromStream(flag, s, 3);
  EXPECT_TRUE(flag);
  LoadBooleanFromStream(flag, s, 4);
  EXPECT_FALSE(flag);
  EXPECT_EQ(load_le_from_stream<std::int32_t>(s, 5), -2);
  EXPECT_EQ(load_le_from_stream<std::uint16_t>(s, 6), 0x1234);
  // Every byte was consumed.
  EXPECT_EQ(stream_remaining(s), 0);

  // Any non-zero byte reads as true.
  fill_stream(s, hex("01"));
  LoadBooleanFromStream(flag, s, 7);
  EXPECT_TRUE(flag);
}

TEST(StreamFieldHelpers, BadWideStringsEndInTheCallersCode) {
  struct Case {
    const char* what;
    const char* bytes;
  };
  // Each case must raise the caller's 4242 and leave the target string unchanged. The huge length
  // is 7FFFFFFF with only 2 bytes behind it, and length 3 needs one byte more than the 2 present.
  const Case cases[] = {
      {"length cut short", "06 00"},
      {"negative length", "FF FF FF FF 41 00"},
      {"huge length from a tiny stream", "FF FF FF 7F 41 00"},
      {"text shorter than its length", "06 00 00 00 61 00 62 00"},
      {"odd length without its last byte", "03 00 00 00 41 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TKVTMemoryStream s;
    fill_stream(s, hex(c.bytes));
    std::u16string text = u"unchanged";
    EXPECT_KVT_ERROR(LoadWideStringFromStream(text, s, 4242), 4242);
    EXPECT_EQ(text, u"unchanged");
  }
}

TEST(StreamFieldHelpers, OddLengthDropsTheLastByte) {
  TKVTMemoryStream s;
  // Length 3 holds one full unit "A" and a stray byte; the stray byte is still consumed, so the
  // position lands at 4 + 3 = 7.
  fill_stream(s, hex("03 00 00 00 41 00 42 | 01"));
  std::u16string text;
  LoadWideStringFromStream(text, s, 1);
  EXPECT_EQ(text, u"A");
  EXPECT_EQ(s.Position(), 7);  // the next field starts where the writer's would
}

TEST(StreamFieldHelpers, ShortTransfersNameTheField) {
  TKVTMemoryStream s;
  fill_stream(s, hex("01 02 03"));
  s.SetPosition(1);
  std::uint8_t out[4];
  const std::string text = message_of([&] { LoadDataFromStream(out, 4, s, 777); });
  // From position 1 only 2 of the 4 bytes remain; the code 777 appears zero-padded to five digits.
  EXPECT_NE(text.find("Cannot read from stream. Position = 1, Stream size = 3, Block size = 4, "
                      "Bytes Read = 2 - Native error: 00777"),
            std::string::npos)
      << text;
  // A negative count is an error with the given code.
  EXPECT_KVT_ERROR(LoadDataFromStream(out, -1, s, 778), 778);

  CappedStream capped(2);
  EXPECT_KVT_ERROR(SaveDataToStream("abcd", 4, capped, 779), 779);
  // Once the cap of 2 is reached, even a one-byte boolean fails.
  EXPECT_KVT_ERROR(SaveBooleanToStream(true, capped, 780), 780);
  // Zero bytes always succeed.
  SaveDataToStream(nullptr, 0, capped, 781);
  LoadDataFromStream(nullptr, 0, s, 782);
}

TEST(StreamFieldHelpers, RequireStreamBytes) {
  TKVTMemoryStream s;
  fill_stream(s, Bytes(10, 0));
  s.SetPosition(4);
  // From position 4 of 10 exactly 6 bytes remain, so 6 passes and 7 fails.
  require_stream_bytes(s, 6, 1);
  EXPECT_KVT_ERROR(require_stream_bytes(s, 7, 1), 1);
  EXPECT_KVT_ERROR(require_stream_bytes(s, -1, 2), 2);
  // A position past the end counts as nothing remaining, and asking for 0 still passes.
  s.SetPosition(20);
  EXPECT_EQ(stream_remaining(s), 0);
  require_stream_bytes(s, 0, 3);
}

// --- file stream -----------------------------------------------------------

class FileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so a mutable std::string holds the pattern.
    std::string pattern = (std::filesystem::temp_directory_path() / "kvtstreamXXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  // Removes the directory and any files the test left.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path file(const char* name) const { return dir_ / name; }
  void write_file(const std::filesystem::path& p, const std::string& content) const {
    // Binary mode writes the content byte for byte.
    std::ofstream(p, std::ios::binary) << content;
  }

  std::filesystem::path dir_;
};

TEST_F(FileStreamTest, CreateWriteReadResize) {
  const auto path = file("data.bin");
  {
    TKVTFileStream f(path, file_mode::kCreate);
    // A non-negative handle means the open worked.
    EXPECT_GE(f.Handle(), 0);
    EXPECT_EQ(f.Write("hello world", 11), 11);
    EXPECT_EQ(f.Size(), 11);
    f.SetPosition(6);
    char buf[16] = {};
    // Only 5 bytes remain after position 6, and buf was zeroed, so it reads as a C string.
    EXPECT_EQ(f.Read(buf, 16), 5);
    EXPECT_STREQ(buf, "world");
    EXPECT_EQ(f.Read(buf, 1), 0);  // end of file
    f.SetSize(5);                  // the position moves back to the new end
    EXPECT_EQ(f.Position(), 5);
    EXPECT_EQ(f.Seek(-2, soEnd), 3);
    f.SetSize(100);  // growing keeps the position
    EXPECT_EQ(f.Position(), 3);
    EXPECT_EQ(f.Size(), 100);
    // A negative absolute seek on a file throws ERangeError, where the memory stream stores any
    // position.
    EXPECT_THROW(f.Seek(-1, soBeginning), ERangeError);
  }
  {
    // The create mode truncates an existing file.
    TKVTFileStream f(path, file_mode::kCreate);
    EXPECT_EQ(f.Size(), 0);
  }
}

TEST_F(FileStreamTest, ZeroFillOverwritesTheWholeFile) {
  const auto path = file("z.bin");
  write_file(path, std::string(5000, 'q'));
  TKVTFileStream f(path, file_mode::kOpenReadWrite);
  // ZeroFill writes zeros over all 5000 bytes and leaves the position at the end.
  f.ZeroFill();
  EXPECT_EQ(f.Position(), 5000);
  f.SetPosition(0);
  std::vector<char> all(5000, 1);
  EXPECT_EQ(f.Read(all.data(), 5000), 5000);
  EXPECT_TRUE(std::all_of(all.begin(), all.end(), [](char c) { return c == 0; }));
}

TEST_F(FileStreamTest, OpenAndCreateFailures) {
  const auto missing = file("missing.dat");
  const std::string text = message_of(
      [&] { TKVTFileStream f(missing, file_mode::kOpenRead | file_mode::kShareDenyWrite); });
  EXPECT_NE(text.find("Cannot open file. FileName = " + missing.string() + ", Mode = 32"),
            std::string::npos)
      << text;
  // Opening a missing file raises 10105, a directory is refused with the same code, and a create
  // under a missing directory raises 10104.
  EXPECT_KVT_ERROR(TKVTFileStream(missing, file_mode::kOpenRead), 10105);
  EXPECT_KVT_ERROR(TKVTFileStream(dir_, file_mode::kOpenRead), 10105);  // a directory
  EXPECT_KVT_ERROR(TKVTFileStream(file("no/such/dir.dat"), file_mode::kCreate), 10104);
  write_file(file("x"), "x");
  EXPECT_KVT_ERROR(TKVTFileStream(file("x"), 0x0003), 10105);  // no such access
}

TEST_F(FileStreamTest, SharingBetweenOpens) {
  const auto path = file("shared.dat");
  write_file(path, "abc");
  using namespace file_mode;
  struct Case {
    const char* what;
    std::uint16_t first;
    std::uint16_t second;
    bool second_opens;
  };
  // The first stream stays open while the second is tried, and closes at the end of each turn, so
  // the cases do not affect each other.
  const Case cases[] = {
      {"two loaders that deny writing", kOpenRead | kShareDenyWrite, kOpenRead | kShareDenyWrite,
       true},
      {"a writer while a loader denies writing", kOpenRead | kShareDenyWrite, kOpenReadWrite,
       false},
      {"a loader while a writer is open", kOpenReadWrite | kShareDenyNone,
       kOpenRead | kShareDenyWrite, false},
      {"a reader beside an exclusive open", kOpenReadWrite | kShareExclusive,
       kOpenRead | kShareDenyNone, false},
      {"create while a loader denies writing", kOpenRead | kShareDenyWrite, kCreate, false},
      {"backup reader beside a reader", kOpenRead | kShareDenyNone, kOpenRead | kShareDenyNone,
       true},
      {"write-only beside deny-none", kOpenWrite | kShareDenyNone, kOpenRead | kShareDenyNone,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TKVTFileStream first(path, c.first);
    if (c.second_opens) {
      TKVTFileStream second(path, c.second);
    } else {
      // A refused create raises the create code 10104; other refused opens raise 10105.
      if (c.second == kCreate) {
        EXPECT_KVT_ERROR(TKVTFileStream(path, c.second), 10104);
      } else {
        EXPECT_KVT_ERROR(TKVTFileStream(path, c.second), 10105);
      }
    }
  }
  // A refused create left the file as it was.
  TKVTFileStream after(path, kOpenRead);
  EXPECT_EQ(after.Size(), 3);
  // Once the first open is gone, the second goes through.
  TKVTFileStream writer(path, kOpenReadWrite);
}

TEST_F(FileStreamTest, SaveToFileAndLoadFromFile) {
  TKVTMemoryStream src;
  Bytes data(250000);
  // Each byte is i * 7 cut to 8 bits, giving a varying pattern.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  fill_stream(src, data);
  src.SaveToFile(file("copy.bin"));
  TKVTMemoryStream back;
  back.LoadFromFile(file("copy.bin"));
  EXPECT_EQ(stream_bytes(back), data);
  // Loading from a missing file raises the open code 10105.
  EXPECT_KVT_ERROR(back.LoadFromFile(file("absent.bin")), 10105);
}

TEST_F(FileStreamTest, SetStreamPositionChecksTheResult) {
  TKVTFileStream f(file("p.bin"), file_mode::kCreate);
  // The first argument is the error code, the second the target position.
  SetStreamPosition(f, 1, 10);
  EXPECT_EQ(f.Position(), 10);
  // A negative target fails; the message gives -4, the current position 10 and size 0, since
  // seeking alone did not grow the file.
  const std::string text = message_of([&] { SetStreamPosition(f, 55, -4); });
  EXPECT_NE(
      text.find("Cannot set stream position to -4. Position = 10, Size = 0 - Native error: 00055"),
      std::string::npos)
      << text;
}

TEST_F(FileStreamTest, FileExists) {
  write_file(file("here.txt"), "1");
  const std::string here = file("here.txt").string();
  const std::u16string here16 = file("here.txt").u16string();
  EXPECT_TRUE(FileExistsAnsi(here.c_str()));
  EXPECT_TRUE(FileExistsWide(here16.c_str()));
  EXPECT_FALSE(FileExistsAnsi(dir_.string().c_str()));  // a folder is no file
  // A null name counts as not existing.
  EXPECT_FALSE(FileExistsAnsi(nullptr));
  // The wide name wins when given; both empty is false.
  EXPECT_TRUE(FileExistsEx("/no/such/file", here16));
  EXPECT_FALSE(FileExistsEx(here, u"/no/such/file"));
  EXPECT_TRUE(FileExistsEx(here, u""));
  EXPECT_FALSE(FileExistsEx("", u""));
}

TEST(TKVTStream, LockIsReentrant) {
  TKVTMemoryStream s;
  s.Lock();
  // A second Lock on the same thread does not block, and each Lock needs its own Unlock.
  s.Lock();
  s.Unlock();
  s.Unlock();
}

}  // namespace
}  // namespace KVTStream_test
}  // namespace kvt
