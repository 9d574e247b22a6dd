/*
 * Tests for the database header encoding and for TKVTDatabaseFile, run against files written into
 * a temporary directory owned by the fixture. The header tests encode a header, compare it with
 * fixed bytes and decode it back. They also check that the running test binary does not contain
 * the signature. The file tests check that header validity depends on the version and on bytes
 * following the header, and that the signature scan finds a header at any offset, including across
 * read boundaries. Share modes, the native error codes, reads, writes, resizing and the read-only
 * fallback are covered too.
 */
#include "engine/storage/KVTDatabaseFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/storage/database_header_format.h"
#include "engine/storage/tests/storage_test_util.h"

namespace kvt {
namespace KVTDatabaseFile_test {
namespace {

using test::native_code;
using test::TempDir;

// A header as this engine writes it: page 4,096, extent 8, two sessions.
std::vector<std::uint8_t> header_bytes(double version) {
  // Fields are set one by one so each test can vary only the version; the rest must match the
  // fixed bytes in GoldenBytesRoundTrip.
  TKVTDBHeader h;
  h.Signature = DatabaseSignature();
  h.Version = version;
  h.PageSize = 4096;
  h.HeaderSize = 298;
  h.ExtentPageCount = 8;
  h.MaxSessionCount = 2;
  h.FSMHeaderSize = 12;
  h.TLHeaderSize = 12;
  h.LockedBytesCount = 3;
  h.FUnicodeNames = 0xFF;
  // The fixed-size encoding is copied into a vector so callers can append a tail or embed it in
  // larger files.
  const auto b = encode_db_header(h);
  return {b.begin(), b.end()};
}

TEST(DatabaseHeaderFormat, GoldenBytesRoundTrip) {
  // Bytes 0-25 of a new database (page 4,096, extent 8, two sessions).
  // The first byte is set at run time so that this binary does not carry
  // the signature (see ExecutableCarriesNoSignature).
  std::uint8_t golden[26] = {0x00, 0x56, 0x54, 0x35, 0x00, 0x00, 0x00, 0x00, 0x00,
                                   0x00, 0x1c, 0x40, 0x00, 0x10, 0x2a, 0x01, 0x08, 0x00,
                                   0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  golden[0] = 0x4b;
  const auto bytes = header_bytes(7.0);
  ASSERT_EQ(bytes.size(), kDBHeaderSize);
  EXPECT_EQ(0, std::memcmp(bytes.data(), golden, sizeof golden));
  // Bytes 294-297 carry FSMHeaderSize 12, TLHeaderSize 12, LockedBytesCount 3 and FUnicodeNames
  // 0xFF from header_bytes, beyond the 26 bytes compared above.
  EXPECT_EQ(bytes[294], 0x0c);
  EXPECT_EQ(bytes[295], 0x0c);
  EXPECT_EQ(bytes[296], 0x03);
  EXPECT_EQ(bytes[297], 0xff);
  std::array<std::uint8_t, kDBHeaderSize> a{};
  std::copy(bytes.begin(), bytes.end(), a.begin());
  const TKVTDBHeader h = decode_db_header(a);
  EXPECT_EQ(h.Version, 7.0);
  EXPECT_EQ(h.PageSize, 4096);
  EXPECT_EQ(h.MaxSessionCount, 2u);
  // Re-encoding the decoded header must give back the same bytes, so decoding drops no field.
  EXPECT_EQ(encode_db_header(h), a);

  const TKVTFSMHeader fsm{83, 1, 0x01020304};
  const auto fb = encode_fsm_header(fsm);
  // The free-space header is three little-endian 32-bit values: 83 gives 83,0,0,0 and 0x01020304
  // gives 4,3,2,1.
  const std::array<std::uint8_t, 12> fsm_golden = {83, 0, 0, 0, 1, 0, 0, 0, 4, 3, 2, 1};
  EXPECT_EQ(fb, fsm_golden);
  const TKVTFSMHeader back = decode_fsm_header(fb);
  EXPECT_EQ(back.TotalPageCount, 83);
  EXPECT_EQ(back.State, 0x01020304u);
}

TEST(DatabaseSignature, ExecutableCarriesNoSignature) {
  const auto exe = test::read_file("/proc/self/exe");
  // The size check keeps an empty or failed read from passing the search trivially.
  ASSERT_GT(exe.size(), 1000u);
  const auto& sig = DatabaseSignature();
  const auto it = std::search(exe.begin(), exe.end(), sig.begin(), sig.end());
  EXPECT_EQ(it, exe.end()) << "signature at " << (it - exe.begin());
}

class DatabaseFileTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(DatabaseFileTest, HeaderValidityByVersionAndLength) {
  struct Case {
    double version;
    std::size_t tail;  // bytes after the header
    bool valid;
  } cases[] = {{7.0, 1, true},      {5.0, 1, true},  {7.999999, 1, true},
               {4.999, 1, false},   {8.0, 1, false}, {7.0, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.version << " tail " << c.tail);
    auto bytes = header_bytes(c.version);
    bytes.resize(bytes.size() + c.tail, 0);
    const std::string path = dir_.file("h.db");
    test::write_file(path, bytes);
    TKVTDatabaseFile f;
    TKVTAccessMode am = amReadOnly;
    TKVTShareMode sm = smShared;
    // Each case reopens the same path read-only and shared, then checks the header at offset 0.
    f.OpenFile(path, {}, am, sm, false);
    EXPECT_EQ(f.IsDBHeaderValid(0), c.valid);
    f.CloseFile();
  }
}

TEST_F(DatabaseFileTest, SignatureScanFindsAppendedDatabase) {
  struct Case {
    const char* name;
    std::int64_t exe_size;
    bool false_signature;  // the signature bytes inside the executable
    std::int64_t expected;
  } cases[] = {
      {"plain file", 0, false, 0},
      {"behind 1,000,001 bytes", 1000001, false, 1000001},
      {"2 bytes before a chunk boundary", 4096 * 3 - 2, false, 4096 * 3 - 2},
      {"1 byte before a chunk boundary", 4096 - 1, false, 4096 - 1},
      {"spans the first 64 KiB read", 65536 - 2, false, 65536 - 2},
      {"3 bytes into the third 64 KiB read", 2 * 65536 - 1, false, 2 * 65536 - 1},
      {"false signature first", 10000, true, 10000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The filler stands in for program bytes before the database. The sizes put the header just
    // before 4,096-byte and 65,536-byte boundaries, so the signature is split across two reads.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(c.exe_size), 0x90);
    // The signature copied to 4094 straddles the 4,096 boundary with no header after it. The scan
    // must pass it by and report 10000.
    if (c.false_signature) std::memcpy(bytes.data() + 4094, DatabaseSignature().data(), 4);
    const auto header = header_bytes(7.0);
    bytes.insert(bytes.end(), header.begin(), header.end());
    // Bytes after the header are needed because a header with no tail is not valid (see
    // HeaderValidityByVersionAndLength).
    bytes.resize(bytes.size() + 333 + 4096, 0);
    const std::string path = dir_.file("exe");
    test::write_file(path, bytes);
    TKVTDatabaseFile f;
    TKVTAccessMode am = amReadOnly;
    TKVTShareMode sm = smShared;
    f.OpenFile(path, {}, am, sm, false);
    EXPECT_EQ(f.GetOffsetToSignature(DatabaseSignature(), 0), c.expected);
    f.CloseFile();
  }
}

TEST_F(DatabaseFileTest, SignatureScanWithoutHeaderAndOtherSignatures) {
  std::vector<std::uint8_t> bytes(20000, 0x41);
  std::memcpy(bytes.data() + 8190, "ABCD", 4);  // spans the second chunk boundary
  std::memcpy(bytes.data() + 12000, DatabaseSignature().data(), 4);  // not a header
  const std::string path = dir_.file("noheader");
  test::write_file(path, bytes);
  TKVTDatabaseFile f;
  TKVTAccessMode am = amReadOnly;
  TKVTShareMode sm = smShared;
  f.OpenFile(path, {}, am, sm, false);
  // A bare signature with no valid header after it is not reported, so the result is -1.
  EXPECT_EQ(f.GetOffsetToSignature(DatabaseSignature(), 0), -1);
  EXPECT_EQ(f.GetOffsetToSignature({'A', 'B', 'C', 'D'}, 0), 8190);
  // Starting at 100 yields 8090, so the returned offset is measured from the start offset given.
  EXPECT_EQ(f.GetOffsetToSignature({'A', 'B', 'C', 'D'}, 100), 8090);
}

TEST_F(DatabaseFileTest, ShareModesAndOpenErrors) {
  const std::string path = dir_.file("share.db");
  test::write_file(path, std::vector<std::uint8_t>(1000, 1));
  TKVTDatabaseFile first;
  TKVTAccessMode am = amReadWrite;
  TKVTShareMode sm = smExclusive;
  first.OpenFile(path, {}, am, sm, false);
  EXPECT_EQ(am, amReadWrite);

  TKVTDatabaseFile second;
  TKVTAccessMode am2 = amReadWrite;
  TKVTShareMode sm2 = smShared;
  // While the exclusive open is held, both a shared and an exclusive second open fail with the
  // same code and leave the object closed.
  EXPECT_EQ(native_code([&] { second.OpenFile(path, {}, am2, sm2, false); }), 30364);
  sm2 = smExclusive;
  EXPECT_EQ(native_code([&] { second.OpenFile(path, {}, am2, sm2, false); }), 30364);
  EXPECT_FALSE(second.IsOpened());
  first.CloseFile();
  sm2 = smShared;
  second.OpenFile(path, {}, am2, sm2, false);
  TKVTDatabaseFile third;  // shared opens coexist
  TKVTAccessMode am3 = amReadOnly;
  TKVTShareMode sm3 = smShared;
  third.OpenFile(path, {}, am3, sm3, false);
  EXPECT_FALSE(third.IsRegionLocked(0, 3));
  EXPECT_FALSE(third.IsByteLocked(5));
  EXPECT_TRUE(third.LockByte(5, 1, true));

  TKVTDatabaseFile missing;
  // A missing file, a call on an unopened object, an empty name, and a create on an already opened
  // object each raise a different native code.
  EXPECT_EQ(native_code([&] { missing.OpenFile(dir_.file("none"), {}, am3, sm3, false); }), 11351);
  EXPECT_EQ(native_code([&] { missing.IsByteLocked(0); }), 30376);
  EXPECT_EQ(native_code([&] { missing.CreateAndOpenFile("", u""); }), 30374);
  EXPECT_EQ(native_code([&] { third.CreateAndOpenFile(path, u""); }), 30377);
}

TEST_F(DatabaseFileTest, ReadWriteSizeAndEof) {
  TKVTDatabaseFile f;
  // The path goes in the second, UTF-16 argument; the first is left empty.
  f.CreateAndOpenFile("", utf8_to_utf16(dir_.file("rw.db")));
  const char text[] = "hello";
  // Writing 5 bytes at offset 100 grows an empty file to 105 bytes.
  f.WriteBuffer(text, 5, 100, 1234);
  EXPECT_EQ(f.GetSize(), 105);
  char back[5] = {};
  f.ReadBuffer(back, 5, 100, 1234);
  EXPECT_EQ(std::memcmp(back, text, 5), 0);
  // Reading 5 bytes at 101 would pass the end at 105, so the read fails.
  EXPECT_EQ(native_code([&] { f.ReadBuffer(back, 5, 101, 1234); }), 11673);
  // SetSize both truncates and extends the file.
  f.SetSize(50);
  EXPECT_EQ(f.GetSize(), 50);
  f.SetSize(8192);
  EXPECT_EQ(f.GetSize(), 8192);
  f.FlushFileBuffers();
  f.CloseFile();
  EXPECT_EQ(native_code([&] { f.CloseFile(); }), 30376);
  f.DeleteFile();
  EXPECT_FALSE(test::file_exists(dir_.file("rw.db")));
}

TEST_F(DatabaseFileTest, ReadOnlyFileFallsBackToReadOnly) {
  // Root ignores permission bits, so the fallback could not be observed.
  if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
  const std::string path = dir_.file("ro.db");
  test::write_file(path, std::vector<std::uint8_t>(10, 0));
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  TKVTDatabaseFile f;
  TKVTAccessMode am = amReadWrite;
  TKVTShareMode sm = smShared;
  // am is passed by reference: opening a 0444 file for read-write still succeeds, and am is
  // rewritten to amReadOnly.
  f.OpenFile(path, {}, am, sm, false);
  EXPECT_EQ(am, amReadOnly);
}

}  // namespace
}  // namespace KVTDatabaseFile_test
}  // namespace kvt
