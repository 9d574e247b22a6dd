// TKVTLocalBLOBStream on its own: reads and seeks reach the compressed
// value, a read stream refuses writes (kErrBLOBStreamReadOnlyWrite) and
// size changes (kErrBLOBStreamReadOnlySetSize) while a read-write stream
// appends and cuts, and destroying a stream whose last block is still
// pending drops that block unstored (nobody keeps the value) and touches
// the host only while it is alive.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/crypto/KVTCompressedBLOBStream.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/tables/KVTLocalBLOBStream.h"

namespace kvt {
namespace local_blob_stream_test {
namespace {

std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 13 + i / 7);
  return v;
}

TKVTBLOBDescriptor zlib_descriptor() {
  TKVTBLOBDescriptor d;
  d.BlockSize = 1000;
  d.CompressionAlgorithm = acaZLIB;
  d.CompressionMode = 6;
  return d;
}

// A host that notes its writes and its destruction in a log the test keeps.
class LoggingHost final : public TKVTMemoryStream {
 public:
  explicit LoggingHost(std::vector<std::string>& Log) : log_(Log) {}
  ~LoggingHost() override { log_.push_back("host gone"); }
  std::int64_t Write(const void* Buffer, std::int64_t Count) override {
    log_.push_back("host written");
    return TKVTMemoryStream::Write(Buffer, Count);
  }

 private:
  std::vector<std::string>& log_;
};

// A stream of Mode over a copy of Value's compressed bytes.
std::unique_ptr<TKVTLocalBLOBStream> stream_over(const std::vector<std::uint8_t>& Value,
                                                 TKVTBLOBOpenMode Mode) {
  TKVTMemoryStream stored;
  TKVTBLOBDescriptor d;
  {
    TKVTCompressedBLOBStream writer(stored, zlib_descriptor(), true, false);
    writer.Write(Value.data(), static_cast<std::int64_t>(Value.size()));
    d = writer.BLOBDescriptor();
  }
  auto host = std::make_unique<TKVTMemoryStream>();
  stored.SetPosition(0);
  host->LoadFromStream(stored);
  auto value = std::make_unique<TKVTCompressedBLOBStream>(*host, d, false, false);
  return std::make_unique<TKVTLocalBLOBStream>(std::move(host), std::move(value), nullptr, Mode,
                                               1);
}

TEST(LocalBLOBStream, ReadStreamReadsAndSeeksButRefusesChanges) {
  const auto bytes = pattern(3500);  // three full blocks and a partial one
  auto s = stream_over(bytes, bomRead);
  EXPECT_EQ(s->GetSize(), 3500);
  EXPECT_EQ(s->Seek(1995, soBeginning), 1995);
  std::uint8_t got[10] = {};
  EXPECT_EQ(s->Read(got, 10), 10);  // across a block boundary
  EXPECT_EQ(std::vector<std::uint8_t>(got, got + 10),
            std::vector<std::uint8_t>(bytes.begin() + 1995, bytes.begin() + 2005));
  EXPECT_EQ(s->Seek(-4, soEnd), 3496);
  EXPECT_EQ(s->Read(got, 10), 4);
  EXPECT_EQ(s->Seek(0, soCurrent), 3500);

  EXPECT_KVT_ERROR(s->Write(got, 1), kErrBLOBStreamReadOnlyWrite);
  EXPECT_KVT_ERROR(s->SetSize(0), kErrBLOBStreamReadOnlySetSize);
  EXPECT_KVT_ERROR(s->SetSize(5000), kErrBLOBStreamReadOnlySetSize);
  EXPECT_EQ(s->GetSize(), 3500);
}

TEST(LocalBLOBStream, ReadWriteStreamAppendsAndCuts) {
  const auto bytes = pattern(1500);
  auto s = stream_over(bytes, bomReadWrite);
  s->Seek(0, soEnd);
  const std::uint8_t tail[3] = {1, 2, 3};
  EXPECT_EQ(s->Write(tail, 3), 3);
  EXPECT_EQ(s->GetSize(), 1503);
  s->SetSize(10);
  EXPECT_EQ(s->GetSize(), 10);
  std::uint8_t got[10] = {};
  s->SetPosition(0);
  EXPECT_EQ(s->Read(got, 10), 10);
  EXPECT_EQ(std::vector<std::uint8_t>(got, got + 10),
            std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 10));
}

// The compressed stream keeps a partial last block in memory; a value the
// table data stored was flushed and copied out before, so what is pending
// when the stream goes is dropped: no compression, no write, and nothing
// counted as a lost store.
TEST(LocalBLOBStream, DestroyingDropsThePendingBlockUnstored) {
  std::vector<std::string> log;
  const std::int64_t unreported = TKVTCompressedBLOBStream::UnreportedStoreFailures();
  {
    auto host = std::make_unique<LoggingHost>(log);
    auto value = std::make_unique<TKVTCompressedBLOBStream>(*host, zlib_descriptor(), true, false);
    TKVTLocalBLOBStream s(std::move(host), std::move(value), nullptr, bomWrite, 1);
    const auto bytes = pattern(2300);  // two full blocks stored, 300 bytes pending
    ASSERT_EQ(s.Write(bytes.data(), 2300), 2300);
    log.push_back("stream destroyed");
  }
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log.back(), "host gone");
  EXPECT_EQ(log[log.size() - 2], "stream destroyed");
  EXPECT_EQ(TKVTCompressedBLOBStream::UnreportedStoreFailures(), unreported);
}

}  // namespace
}  // namespace local_blob_stream_test
}  // namespace kvt
