#include "engine/crypto/KVTTemporaryStream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"

namespace kvt {
namespace KVTTemporaryStream_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

Bytes read_all(TKVTStream& s) {
  Bytes out(static_cast<std::size_t>(s.Size()));
  s.SetPosition(0);
  const std::int64_t got = s.Read(out.data(), static_cast<std::int64_t>(out.size()));
  EXPECT_EQ(got, static_cast<std::int64_t>(out.size()));
  return out;
}

Bytes file_bytes(const std::filesystem::path& name) {
  std::ifstream in(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Whether any 32-byte piece of `plain` (taken every 4 KiB) shows up in
// `stored`.
bool shows_plain(const Bytes& stored, const Bytes& plain) {
  for (std::size_t at = 0; at + 32 <= plain.size(); at += 4096) {
    const auto found =
        std::search(stored.begin(), stored.end(), plain.begin() + at, plain.begin() + at + 32);
    if (found != stored.end()) return true;
  }
  return false;
}

// Each test gets its own temporary directory, so it can see every file the
// streams leave behind; the wipe switch is set per case.
class TempStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kvt_tmpstream_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    const char* old = std::getenv("TMPDIR");
    had_tmpdir_ = old != nullptr;
    if (had_tmpdir_) old_tmpdir_ = old;
    ::setenv("TMPDIR", dir_.c_str(), 1);
    InitTempDirectory();
  }
  void TearDown() override {
    if (had_tmpdir_) {
      ::setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    InitTempDirectory();
    std::filesystem::remove_all(dir_);
    EngineWipeEnabled.reset_for_testing();
  }
  static void set_encryption(bool on) {
    EngineWipeEnabled.reset_for_testing();
    EngineWipeEnabled = on;
  }
  std::size_t file_count() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir_),
                                                  std::filesystem::directory_iterator()));
  }

  std::filesystem::path dir_;
  bool had_tmpdir_ = false;
  std::string old_tmpdir_;
};

TEST_F(TempStreamTest, TemporaryFileNamesAreUniqueCreatedFiles) {
  std::filesystem::path a, b;
  GetTemporaryFileName(a);
  GetTemporaryFileName(b);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.parent_path(), dir_);
  EXPECT_EQ(a.extension(), ".tmp");
  EXPECT_EQ(a.filename().string().substr(0, 3), "KVT");
  EXPECT_TRUE(std::filesystem::exists(a));
  EXPECT_EQ(std::filesystem::file_size(a), 0u);

  ::setenv("TMPDIR", (dir_ / "missing").c_str(), 1);
  InitTempDirectory();
  std::filesystem::path c;
  EXPECT_THROW(GetTemporaryFileName(c), ERangeError);
}

// The move into a file across the memory limit, plain and encrypted: the
// bytes survive, the file holds them (encrypted: not in clear) and goes away
// with the stream.
TEST_F(TempStreamTest, SpillAcrossTheMemoryLimit) {
  constexpr std::int64_t kLimit = TKVTTemporaryStream::kDefaultMemoryLimit;
  for (const bool encrypted : {false, true}) {
    for (const std::int64_t size : {kLimit - 1, kLimit, kLimit + 1}) {
      SCOPED_TRACE(::testing::Message() << (encrypted ? "encrypted " : "plain ") << size);
      set_encryption(encrypted);
      const Bytes data = random_bytes(static_cast<std::size_t>(size), 7);
      std::filesystem::path name;
      {
        TKVTTemporaryStream s;
        ASSERT_EQ(s.Write(data.data(), size), size);
        EXPECT_TRUE(s.InMemory());  // writing past the limit keeps it in memory
        s.SetPosition(1234);
        s.SetSize(size);
        const bool moved = size > kLimit;
        EXPECT_EQ(s.InMemory(), !moved);
        EXPECT_EQ(s.MemoryStream() == nullptr, moved);
        EXPECT_EQ(s.FileStream() != nullptr, moved);
        EXPECT_EQ(s.Position(), 1234);
        EXPECT_EQ(read_all(s), data);
        if (!moved) {
          EXPECT_EQ(file_count(), 0u);
          continue;
        }
        name = s.FileName();
        EXPECT_EQ(name, s.FileStream()->FileName());
        EXPECT_EQ(file_count(), 1u);  // one file: the reserved name is the one used
        EXPECT_EQ(s.FileStream()->Encrypts(), encrypted);
        // Appending after the move and reading far away forces every block
        // to the file.
        const Bytes more = random_bytes(70000, 8);
        s.SetPosition(size);
        ASSERT_EQ(s.Write(more.data(), 70000), 70000);
        Bytes expected = data;
        expected.insert(expected.end(), more.begin(), more.end());
        EXPECT_EQ(read_all(s), expected);
        const Bytes stored = file_bytes(name);
        EXPECT_EQ(static_cast<std::int64_t>(stored.size()), size + 70000);
        EXPECT_EQ(shows_plain(stored, expected), !encrypted);
        // A later small size keeps the file.
        s.SetSize(10);
        EXPECT_FALSE(s.InMemory());
        EXPECT_EQ(s.Size(), 10);
        EXPECT_EQ(s.Position(), 10);
        EXPECT_EQ(read_all(s), Bytes(data.begin(), data.begin() + 10));
      }
      if (!name.empty()) {
        EXPECT_FALSE(std::filesystem::exists(name));
      }
      EXPECT_EQ(file_count(), 0u);
    }
  }
}

// Random writes (also past the end), reads and size changes against a plain
// vector, plain and encrypted. Covers writes that extend into a new partial
// block, blocks evicted with pending changes and cut blocks re-encrypted.
TEST_F(TempStreamTest, MatchesAModelUnderRandomUse) {
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    set_encryption(encrypted);
    TKVTMemoryStream empty;
    TKVTTempFileStream s(empty);
    ASSERT_EQ(s.Encrypts(), encrypted);
    Bytes model;
    std::mt19937 rng(99);
    constexpr std::int64_t kSpan = 5 * TKVTTempFileStream::kTempBlockSize;
    for (int step = 0; step < 400; ++step) {
      SCOPED_TRACE(step);
      const int op = static_cast<int>(rng() % 10);
      if (op < 5) {
        const std::int64_t at = rng() % kSpan;
        const std::int64_t count = 1 + rng() % (op == 0 ? 100000 : 5000);
        const Bytes data = random_bytes(static_cast<std::size_t>(count), rng());
        s.SetPosition(at);
        ASSERT_EQ(s.Write(data.data(), count), count);
        if (static_cast<std::int64_t>(model.size()) < at + count) model.resize(at + count, 0);
        std::memcpy(model.data() + at, data.data(), data.size());
      } else if (op < 8) {
        const std::int64_t at = rng() % kSpan;
        const std::int64_t count = 1 + rng() % 70000;
        Bytes got(static_cast<std::size_t>(count));
        s.SetPosition(at);
        const std::int64_t n = s.Read(got.data(), count);
        const std::int64_t want = std::max<std::int64_t>(
            0, std::min<std::int64_t>(count, static_cast<std::int64_t>(model.size()) - at));
        ASSERT_EQ(n, want);
        ASSERT_TRUE(std::equal(got.begin(), got.begin() + n, model.begin() + at));
      } else {
        const std::int64_t size = rng() % kSpan;
        s.SetSize(size);
        model.resize(static_cast<std::size_t>(size), 0);
        ASSERT_LE(s.Position(), size);
      }
      ASSERT_EQ(s.Size(), static_cast<std::int64_t>(model.size()));
    }
    EXPECT_EQ(read_all(s), model);
  }
}

TEST_F(TempStreamTest, FileStreamEdges) {
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    set_encryption(encrypted);
    TKVTMemoryStream empty;
    TKVTTempFileStream s(empty);

    // One write that ends inside a new partial block after full ones.
    const Bytes big = random_bytes(102400, 3);
    ASSERT_EQ(s.Write(big.data(), 102400), 102400);
    EXPECT_EQ(read_all(s), big);

    // Two adjacent writes, then a read elsewhere evicts the block.
    const Bytes a = random_bytes(100, 4), b = random_bytes(100, 5);
    s.SetPosition(0);
    ASSERT_EQ(s.Write(a.data(), 100), 100);
    ASSERT_EQ(s.Write(b.data(), 100), 100);
    EXPECT_EQ(s.Size(), 102400);  // inside the stream: no growth
    std::uint8_t far[10];
    s.SetPosition(90000);
    ASSERT_EQ(s.Read(far, 10), 10);
    Bytes got(200);
    s.SetPosition(0);
    ASSERT_EQ(s.Read(got.data(), 200), 200);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), got.begin()));
    EXPECT_TRUE(std::equal(b.begin(), b.end(), got.begin() + 100));

    // Shrink to 40,000 and read back; read past the end is cut.
    s.SetSize(40000);
    Bytes expected(big.begin(), big.begin() + 40000);
    std::memcpy(expected.data(), a.data(), 100);
    std::memcpy(expected.data() + 100, b.data(), 100);
    EXPECT_EQ(read_all(s), expected);
    Bytes tail(1000);
    s.SetPosition(39900);
    EXPECT_EQ(s.Read(tail.data(), 1000), 100);
    EXPECT_EQ(std::filesystem::file_size(s.FileName()), 40000u);

    // A negative position neither reads nor writes.
    s.Seek(-5, soBeginning);
    EXPECT_EQ(s.Read(tail.data(), 10), 0);
    EXPECT_EQ(s.Write(tail.data(), 10), 0);
    EXPECT_EQ(s.Size(), 40000);

    // A gap written past the end reads as zeros.
    s.SetPosition(50000);
    ASSERT_EQ(s.Write(a.data(), 100), 100);
    Bytes gap(10000);
    s.SetPosition(40000);
    ASSERT_EQ(s.Read(gap.data(), 10000), 10000);
    EXPECT_EQ(gap, Bytes(10000, 0));
  }
}

// Encryption is chosen when the stream is made: a stream made with the
// switch off keeps storing plain bytes after the switch turns on.
TEST_F(TempStreamTest, EncryptionIsDecidedAtCreation) {
  set_encryption(false);
  TKVTMemoryStream empty;
  TKVTTempFileStream s(empty);
  EngineWipeEnabled = true;
  EXPECT_FALSE(s.Encrypts());
  const Bytes data = random_bytes(70000, 11);
  ASSERT_EQ(s.Write(data.data(), 70000), 70000);
  s.SetSize(65536);  // the pending block reaches the file
  const Bytes stored = file_bytes(s.FileName());
  EXPECT_TRUE(std::equal(stored.begin(), stored.end(), data.begin()));
}

// A source that fails halfway through the copy: the new file is removed.
class FailingSource : public TKVTMemoryStream {
 public:
  std::int64_t Read(void* Buffer, std::int64_t Count) override {
    if (Position() > 0) return 0;
    return TKVTMemoryStream::Read(Buffer, Count);
  }
};

TEST_F(TempStreamTest, FailedCreationLeavesNoFile) {
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    set_encryption(encrypted);
    FailingSource source;
    const Bytes data = random_bytes(300000, 12);
    source.Write(data.data(), 300000);
    EXPECT_KVT_ERROR(TKVTTempFileStream{source}, 10146);
    EXPECT_EQ(file_count(), 0u);

    // The temporary stream stays in memory with its content.
    TKVTTemporaryStream t;
    t.SetMemoryLimit(1000);
    t.Write(data.data(), 5000);
    ::setenv("TMPDIR", (dir_ / "missing").c_str(), 1);
    InitTempDirectory();
    EXPECT_THROW(t.SetSize(6000), ERangeError);
    ::setenv("TMPDIR", dir_.c_str(), 1);
    InitTempDirectory();
    EXPECT_TRUE(t.InMemory());
    EXPECT_EQ(read_all(t), Bytes(data.begin(), data.begin() + 5000));
    t.SetSize(6000);
    EXPECT_FALSE(t.InMemory());
    EXPECT_EQ(file_count(), 1u);
  }
  EXPECT_EQ(file_count(), 0u);
}

// An unlinked stream (and a temporary stream that moves into one) leaves
// no name in the directory from the start, yet keeps its bytes, enciphered
// on disk when the switch is on.
TEST_F(TempStreamTest, UnlinkedStreamsHaveNoName) {
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    set_encryption(encrypted);
    const Bytes data = random_bytes(100000, 13);
    TKVTTemporaryStream t;
    t.SetUnlinked(true);
    t.SetMemoryLimit(1000);
    ASSERT_EQ(t.Write(data.data(), 100000), 100000);
    t.SetSize(100000);
    ASSERT_FALSE(t.InMemory());
    EXPECT_EQ(file_count(), 0u);
    EXPECT_FALSE(std::filesystem::exists(t.FileName()));
    EXPECT_EQ(read_all(t), data);
    TKVTFileStream raw_view(std::filesystem::path("/proc/self/fd") /
                                std::to_string(t.FileStream()->FileHandle()),
                            file_mode::kOpenRead);
    Bytes stored(100000);
    ASSERT_EQ(raw_view.Read(stored.data(), 100000), 100000);
    EXPECT_EQ(shows_plain(stored, data), !encrypted);
  }
  EXPECT_EQ(file_count(), 0u);
}

}  // namespace
}  // namespace KVTTemporaryStream_test
}  // namespace kvt
