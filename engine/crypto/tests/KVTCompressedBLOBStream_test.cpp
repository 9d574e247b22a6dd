/*
 * Tests a stream that stores a value in a host stream, either as a chain of compressed blocks,
 * each led by a 20-byte header, or as plain bytes when the algorithm is acaNone. Helpers build
 * hosts with kStart foreign bytes ahead of the chain. They write a value through one stream in
 * fixed pieces and read it back through a fresh stream opened on the descriptor the first one
 * returned, so that descriptor is the only state carried between them. walk follows
 * OffsetToNextHeader from StartPosition to list the stored headers. The tests cover round trips,
 * appends, truncation, failed and pending stores, damaged chains with and without repair, and a
 * host that is a temporary stream.
 */
#include "engine/crypto/KVTCompressedBLOBStream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "engine/crypto/KVTTemporaryStream.h"
#include "engine/crypto/tests/compression_test_util.h"
#include "engine/crypto/tests/torn_write_stream.h"
#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"

namespace kvt {
namespace KVTCompressedBLOBStream_test {
namespace {

using test::Bytes;

// Positions in the tests are counted from here: the first header lies at 7, and block 0's
// compressed bytes start at 7 + 20 = 27.
constexpr std::int64_t kStart = 7;  // the chain starts after a few foreign bytes

// Callers also pass block size 0. AppendRewritesOnlyTheLastBlock shows the stream then takes the
// mode's default, 524288 for zlib mode 1.
TKVTBLOBDescriptor descriptor(TKVTCompressionAlgorithm algorithm, std::uint8_t mode,
                              std::int32_t block_size) {
  TKVTBLOBDescriptor d;
  d.BlockSize = block_size;
  d.StartPosition = kStart;
  d.CompressionAlgorithm = algorithm;
  d.CompressionMode = mode;
  return d;
}

// A host stream with kStart bytes 0xEE before the value.
std::unique_ptr<TKVTMemoryStream> new_host() {
  auto host = std::make_unique<TKVTMemoryStream>();
  const Bytes prefix(kStart, 0xEE);
  host->Write(prefix.data(), kStart);
  return host;
}

// A host with the same prefix whose FailAt-th write, counted after the
// prefix, is torn.
std::unique_ptr<test::TornWriteStream> torn_host(std::int64_t FailAt) {
  auto host = std::make_unique<test::TornWriteStream>();
  const Bytes prefix(kStart, 0xEE);
  host->Write(prefix.data(), kStart);
  // Resetting the counter after the prefix makes fail_at count only the writes the stream makes:
  // fail_at 1 tears the stream's first write.
  host->writes = 0;
  host->fail_at = FailAt;
  return host;
}

Bytes host_bytes(TKVTMemoryStream& host) {
  // Copies the whole host, prefix included, so comparisons see every stored byte and not just the
  // chain.
  const auto* p = reinterpret_cast<const std::uint8_t*>(host.Buffer());
  return Bytes(p, p + host.StreamSize());
}

void replace_host(TKVTMemoryStream& host, const Bytes& bytes) {
  // Both size and position are reset, so the new bytes land at offset 0 and nothing of the old
  // content is left past their end.
  host.SetSize(0);
  host.SetPosition(0);
  host.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

// Writes `data` in pieces of `piece` bytes to a new value and returns the
// descriptor the owner would keep.
TKVTBLOBDescriptor store(TKVTMemoryStream& host, const TKVTBLOBDescriptor& d, const Bytes& data,
                         std::int64_t piece) {
  // Opened as a new value (third argument true) without repair. The descriptor is taken while the
  // stream is still open, and the round-trip tests load with it to check it covers the last
  // partial piece.
  TKVTCompressedBLOBStream s(host, d, true, false);
  // The last piece may be shorter: 34321 bytes in 4096-byte pieces are eight full pieces and one
  // of 1553.
  for (std::int64_t at = 0; at < static_cast<std::int64_t>(data.size()); at += piece) {
    const std::int64_t n =
        std::min<std::int64_t>(piece, static_cast<std::int64_t>(data.size()) - at);
    EXPECT_EQ(s.Write(data.data() + at, n), n);
  }
  return s.BLOBDescriptor();
}

Bytes load(TKVTStream& host, const TKVTBLOBDescriptor& d, std::int64_t piece, bool repair = false) {
  // Opened on an existing value (third argument false), with repair only when the caller asks. The
  // size read is whatever the opened stream reports for the descriptor.
  TKVTCompressedBLOBStream s(host, d, false, repair);
  Bytes out(static_cast<std::size_t>(s.Size()));
  // Each Read must return the full count asked for; a short read shows up as a test failure, not
  // as a retry.
  for (std::int64_t at = 0; at < s.Size(); at += piece) {
    const std::int64_t n = std::min<std::int64_t>(piece, s.Size() - at);
    EXPECT_EQ(s.Read(out.data() + at, n), n);
  }
  return out;
}

// The headers as stored: position and fields.
struct StoredHeader {
  std::int64_t at;
  TKVTCompressedStreamBlockHeader h;
};
std::vector<StoredHeader> walk(TKVTStream& host, const TKVTBLOBDescriptor& d) {
  std::vector<StoredHeader> out;
  std::int64_t at = d.StartPosition;
  // Follows NumBlocks and the stored offsets without any checks, so the tests only walk chains
  // they have just written.
  for (std::int64_t i = 0; i < d.NumBlocks; ++i) {
    host.SetPosition(at);
    out.push_back({at, LoadBlockHeaderFromStream(host, 1)});
    // Each offset counts from its own header's start, so adding it to that header's position gives
    // the next header's absolute position.
    at += out.back().h.OffsetToNextHeader;
  }
  return out;
}

TEST(KVTCompressedBLOBStream, DefaultBlockSizes) {
  // Sampled modes: 1 and 3 share 524288, 4 and 6 share 1048576, 7 and 12 share 1572864, and mode 0
  // alone gets 102400.
  const std::pair<std::uint8_t, std::int32_t> cases[] = {{0, 102400},  {1, 524288},  {3, 524288},
                                                         {4, 1048576}, {6, 1048576}, {7, 1572864},
                                                         {12, 1572864}};
  for (const auto& [mode, size] : cases) {
    EXPECT_EQ(TKVTCompressedBLOBStream::DefaultBlockSize(mode), size) << int(mode);
  }
}

// Values written in 1-byte, 4 KiB and whole-block pieces read back the same
// in any piece size, for every algorithm, and form a chain laid out as the
// format says.
TEST(KVTCompressedBLOBStream, RoundTripsInAnyPieces) {
  constexpr std::int32_t kBlock = 10000;
  // 34321 bytes are three full blocks and a 4321-byte last block, which the header walk below
  // expects.
  const Bytes data = test::text_rows(3 * kBlock + 4321, 5);
  const struct {
    TKVTCompressionAlgorithm algorithm;
    std::uint8_t mode;
  } codecs[] = {{acaZLIB, 1}, {acaZLIB, 9}, {acaBZIP, 1}, {acaPPM, 1}, {acaNone, 0}};
  for (const auto& c : codecs) {
    for (const std::int64_t piece : {std::int64_t{1}, std::int64_t{4096}, std::int64_t{kBlock}}) {
      SCOPED_TRACE(::testing::Message() << "algorithm " << int(c.algorithm) << " mode "
                                        << int(c.mode) << " piece " << piece);
      auto host = new_host();
      const TKVTBLOBDescriptor d =
          store(*host, descriptor(c.algorithm, c.mode, kBlock), data, piece);
      EXPECT_EQ(d.UncompressedSize, static_cast<std::int64_t>(data.size()));
      for (const std::int64_t read_piece :
           {std::int64_t{1}, std::int64_t{4096}, std::int64_t{99999}}) {
        EXPECT_EQ(load(*host, d, read_piece), data) << "read piece " << read_piece;
      }
      // The byte just before StartPosition must still be prefix: storing never writes ahead of the
      // chain.
      EXPECT_EQ(host_bytes(*host)[kStart - 1], 0xEE);
      if (c.algorithm == acaNone) {
        // Plain storage adds no headers, so the host is the prefix plus the value: 7 + 34321.
        EXPECT_EQ(host->StreamSize(), kStart + static_cast<std::int64_t>(data.size()));
        continue;
      }
      ASSERT_EQ(d.NumBlocks, 4);
      const auto headers = walk(*host, d);
      std::int64_t at = kStart;
      for (std::size_t i = 0; i < headers.size(); ++i) {
        EXPECT_EQ(headers[i].at, at);
        EXPECT_EQ(headers[i].h.UncompressedSize, i < 3 ? kBlock : 4321);
        // Each header takes 20 bytes, and its block's compressed bytes follow directly with no
        // gap.
        EXPECT_EQ(headers[i].h.OffsetToNextHeader, 20 + headers[i].h.CompressedSize);
        at += headers[i].h.OffsetToNextHeader;
      }
      // The last offset ends exactly at the host's end, so nothing is appended after the chain.
      EXPECT_EQ(host->StreamSize(), at);
    }
  }
}

// Values of every size around the block size: the stream serves them
// before they are flushed, the owner's flush stores them whole, and they
// read back from the host with the descriptor the owner keeps.
TEST(KVTCompressedBLOBStream, RoundTripsEverySizeAroundTheBlock) {
  constexpr std::int64_t kBlock = 1000;
  // The sizes cover an empty value, a partial only block (999), an exact block (1000), one byte
  // over (1001), and four blocks with a 7-byte tail (3007).
  const std::int64_t sizes[] = {0, 1, kBlock - 1, kBlock, kBlock + 1, 3 * kBlock + 7};
  for (const TKVTCompressionAlgorithm algorithm : {acaZLIB, acaNone}) {
    for (const std::int64_t size : sizes) {
      // A piece equal to size writes the value in one call. For size 0 the loop body never runs,
      // so the zero piece cannot loop forever.
      for (const std::int64_t piece : {size, std::int64_t{333}}) {
        SCOPED_TRACE(::testing::Message() << "algorithm " << int(algorithm) << " size " << size
                                          << " piece " << piece);
        const Bytes data = test::random_bytes(static_cast<std::size_t>(size), 21);
        auto host = new_host();
        TKVTCompressedBLOBStream s(*host, descriptor(algorithm, 6, kBlock), true, false);
        for (std::int64_t at = 0; at < size; at += piece) {
          const std::int64_t n = std::min(piece, size - at);
          ASSERT_EQ(s.Write(data.data() + at, n), n);
        }
        Bytes before_flush(static_cast<std::size_t>(size));
        // Reading back before Flush shows the stream serves bytes that have not been flushed yet.
        s.SetPosition(0);
        EXPECT_EQ(s.Read(before_flush.data(), size), size);
        EXPECT_EQ(before_flush, data);

        s.Flush();
        const TKVTBLOBDescriptor d = s.BLOBDescriptor();
        EXPECT_EQ(d.UncompressedSize, size);
        if (algorithm != acaNone) {
          // Ceiling division: 3007 gives (3007 + 999) / 1000 = 4 blocks, 1000 gives 1 and 0 gives
          // 0.
          EXPECT_EQ(d.NumBlocks, (size + kBlock - 1) / kBlock);
        }
        EXPECT_EQ(load(*host, d, 256), data);
        if (size == 0) {
          // An empty value stores nothing, not even a header, so the host keeps only its prefix.
          EXPECT_EQ(host->StreamSize(), kStart);
        }
      }
    }
  }
}

// A host that fails a write while a block is stored: the store raises the
// host's error, and the stream stays failed, so no later call can store,
// or report as stored, a value that lost bytes on the way.
TEST(KVTCompressedBLOBStream, AFailedStoreRaisesAndFailsTheStream) {
  // 2,500 bytes in blocks of 1,000: the write stores blocks 0 and 1
  // (header and bytes: writes 1 to 4); the flush stores the partial last
  // block (writes 5 and 6).
  const Bytes data = test::text_rows(2500, 22);
  // fail_at counts the host's writes after the prefix. error is the code expected from the store
  // once that write is torn.
  const struct {
    const char* what;
    std::int64_t fail_at;
    bool while_writing;
    std::int32_t error;
  } cases[] = {
      {"last block's header", 5, false, 10100},
      {"last block's bytes", 6, false, 10101},
      {"a full block's bytes while writing", 4, true, 10101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Read before the case and compared after it, because the counter is shared by every stream in
    // the process.
    const std::int64_t unreported = TKVTCompressedBLOBStream::UnreportedStoreFailures();
    auto host = torn_host(c.fail_at);
    {
      TKVTCompressedBLOBStream s(*host, descriptor(acaZLIB, 6, 1000), true, false);
      if (c.while_writing) {
        // The 2500-byte write stores two full blocks by itself, so tearing write 4 makes the Write
        // call raise.
        EXPECT_KVT_ERROR(s.Write(data.data(), 2500), c.error);
      } else {
        ASSERT_EQ(s.Write(data.data(), 2500), 2500);
        EXPECT_FALSE(s.Failed());
        EXPECT_KVT_ERROR(s.Flush(), c.error);
      }
      // The flag must be set whichever call met the failure, Write or Flush.
      EXPECT_TRUE(s.Failed());
      // Taken now so the test can show that the calls below never reach the host.
      const std::int64_t writes = host->writes;
      // The first error again, from everything that stores or exposes the
      // value; the host is not touched again.
      EXPECT_KVT_ERROR(s.Flush(), c.error);
      EXPECT_KVT_ERROR(s.BLOBDescriptor(), c.error);
      EXPECT_KVT_ERROR(s.CompressedStream(), c.error);
      EXPECT_KVT_ERROR(s.Write(data.data(), 1), c.error);
      EXPECT_KVT_ERROR(s.SetSize(0), c.error);
      EXPECT_EQ(host->writes, writes);
    }
    // The destructor stores nothing more; the failure was reported.
    EXPECT_EQ(host->writes, c.fail_at);
    // A failure already raised to the caller is not counted again as unreported.
    EXPECT_EQ(TKVTCompressedBLOBStream::UnreportedStoreFailures(), unreported);
  }
}

// A plain value whose host takes fewer bytes than written: the write
// reports the short count and the owner's flush the error.
TEST(KVTCompressedBLOBStream, AShortPlainWriteFailsTheStream) {
  // The second write is torn. The test expects it to take 50 of the 100 bytes, and Write passes
  // that count on.
  auto host = torn_host(2);
  TKVTCompressedBLOBStream s(*host, descriptor(acaNone, 0, 0), true, false);
  const Bytes data = test::random_bytes(100, 23);
  ASSERT_EQ(s.Write(data.data(), 100), 100);
  EXPECT_EQ(s.Write(data.data(), 100), 50);
  EXPECT_TRUE(s.Failed());
  // Write does not raise for the short count; the error appears on Flush and BLOBDescriptor
  // instead.
  EXPECT_KVT_ERROR(s.Flush(), 10101);
  EXPECT_KVT_ERROR(s.BLOBDescriptor(), 10101);
}

// What the owner leaves pending: Discard drops it unstored, the destructor
// stores it as a last resort and counts a store it cannot make.
TEST(KVTCompressedBLOBStream, PendingBlocksAtTheEnd) {
  // 2510 bytes: the first 2500 are written as the value, and the last 10 serve as the append in
  // the second case.
  const Bytes data = test::text_rows(2510, 24);
  const TKVTBLOBDescriptor d0 = descriptor(acaZLIB, 6, 1000);
  {
    SCOPED_TRACE("discarded: the value is the blocks stored");
    // With fail_at 0 the test expects every write to reach the host.
    auto host = torn_host(0);
    {
      TKVTCompressedBLOBStream s(*host, d0, true, false);
      ASSERT_EQ(s.Write(data.data(), 2500), 2500);
      // Discard drops the 500 pending bytes, so size and position fall back to the 2000 held in
      // blocks 0 and 1.
      s.Discard();
      EXPECT_EQ(s.Size(), 2000);
      EXPECT_EQ(s.Position(), 2000);
      const TKVTBLOBDescriptor d = s.BLOBDescriptor();
      EXPECT_EQ(d.NumBlocks, 2);
      EXPECT_EQ(d.UncompressedSize, 2000);
      EXPECT_EQ(load(*host, d, 4096), Bytes(data.begin(), data.begin() + 2000));
    }
    // Four writes: header and bytes for each of the two stored blocks. The destructor stored
    // nothing after the discard.
    EXPECT_EQ(host->writes, 4);
  }
  {
    SCOPED_TRACE("discarded after an append to a stored partial block");
    auto host = new_host();
    const TKVTBLOBDescriptor d =
        store(*host, d0, Bytes(data.begin(), data.begin() + 2500), 2500);
    const Bytes stored = host_bytes(*host);
    {
      TKVTCompressedBLOBStream s(*host, d, false, false);
      s.Seek(0, soEnd);
      ASSERT_EQ(s.Write(data.data() + 2500, 10), 10);
      s.Discard();
      EXPECT_EQ(s.Size(), 2500);
      EXPECT_EQ(s.BLOBDescriptor().UncompressedSize, 2500);
    }
    // Discard leaves the host byte for byte as it was: the stored partial block was not rewritten.
    EXPECT_EQ(host_bytes(*host), stored);
  }
  {
    SCOPED_TRACE("left to the destructor, stored");
    const std::int64_t unreported = TKVTCompressedBLOBStream::UnreportedStoreFailures();
    auto host = new_host();
    {
      TKVTCompressedBLOBStream s(*host, d0, true, false);
      ASSERT_EQ(s.Write(data.data(), 300), 300);
    }
    // The descriptor is built by hand because the stream is gone. One 300-byte block is what the
    // destructor is expected to have stored.
    TKVTBLOBDescriptor d = d0;
    d.NumBlocks = 1;
    d.UncompressedSize = 300;
    EXPECT_EQ(load(*host, d, 4096), Bytes(data.begin(), data.begin() + 300));
    EXPECT_EQ(TKVTCompressedBLOBStream::UnreportedStoreFailures(), unreported);
  }
  {
    SCOPED_TRACE("left to the destructor, failing");
    const std::int64_t unreported = TKVTCompressedBLOBStream::UnreportedStoreFailures();
    // fail_at 1 tears the destructor's first write, since nothing was stored before it.
    auto host = torn_host(1);
    {
      TKVTCompressedBLOBStream s(*host, d0, true, false);
      ASSERT_EQ(s.Write(data.data(), 300), 300);
    }
    EXPECT_EQ(host->writes, 1);
    // The destructor's failed store shows up only in this counter, one more than before.
    EXPECT_EQ(TKVTCompressedBLOBStream::UnreportedStoreFailures(), unreported + 1);
  }
}

// The layout of a value with the default block size, and an append that
// rewrites only the partial last block.
TEST(KVTCompressedBLOBStream, AppendRewritesOnlyTheLastBlock) {
  auto host = new_host();
  // 600010 bytes: 600000 are stored first and the last 10 are appended later.
  const Bytes data = test::text_rows(600010, 6);
  TKVTBLOBDescriptor d =
      store(*host, descriptor(acaZLIB, 1, 0), Bytes(data.begin(), data.begin() + 600000), 600000);
  EXPECT_EQ(d.BlockSize, 524288);
  ASSERT_EQ(d.NumBlocks, 2);
  auto headers = walk(*host, d);
  EXPECT_EQ(headers[0].h.UncompressedSize, 524288);
  // 600000 - 524288 = 75712 bytes in the partial last block.
  EXPECT_EQ(headers[1].h.UncompressedSize, 75712);
  EXPECT_EQ(headers[1].at, kStart + 20 + headers[0].h.CompressedSize);
  const Bytes before = host_bytes(*host);
  // Everything before header 1 (prefix, header 0 and block 0) must survive the append untouched.
  const Bytes first_block(before.begin(), before.begin() + headers[1].at);
  {
    TKVTCompressedBLOBStream s(*host, d, false, false);
    s.Seek(0, soEnd);
    ASSERT_EQ(s.Write(data.data() + 600000, 10), 10);
    d = s.BLOBDescriptor();
  }
  EXPECT_EQ(d.NumBlocks, 2);
  EXPECT_EQ(d.UncompressedSize, 600010);
  headers = walk(*host, d);
  // 75712 + 10 = 75722: the append grew the last block instead of starting a third one.
  EXPECT_EQ(headers[1].h.UncompressedSize, 75722);
  const Bytes now = host_bytes(*host);
  // Only the leading part of the host is compared, because the rewritten last block may change its
  // length.
  EXPECT_TRUE(std::equal(first_block.begin(), first_block.end(), now.begin()));
  EXPECT_EQ(load(*host, d, 65536), data);
}

TEST(KVTCompressedBLOBStream, WritesOnlyAtTheEnd) {
  auto host = new_host();
  const Bytes data = test::text_rows(25000, 7);
  TKVTCompressedBLOBStream s(*host, descriptor(acaZLIB, 6, 10000), true, false);
  ASSERT_EQ(s.Write(data.data(), 25000), 25000);

  // Inside the value: nothing happens.
  s.SetPosition(100);
  // A write inside the value is refused with a count of 0 and leaves the size unchanged.
  EXPECT_EQ(s.Write(data.data(), 10), 0);
  EXPECT_EQ(s.Size(), 25000);

  // Past the end: the gap reads as zeros.
  s.Seek(1000, soEnd);
  // Seeking past the end is allowed: 25000 + 1000 = 26000.
  EXPECT_EQ(s.Position(), 26000);
  const std::uint8_t one = 0x5A;
  ASSERT_EQ(s.Write(&one, 1), 1);
  EXPECT_EQ(s.Size(), 26001);
  Bytes expected = data;
  expected.resize(26000, 0);
  expected.push_back(one);
  const TKVTBLOBDescriptor d = s.BLOBDescriptor();
  EXPECT_EQ(d.UncompressedSize, 26001);
  // 26001 bytes in 10000-byte blocks are two full blocks and one of 6001.
  EXPECT_EQ(d.NumBlocks, 3);
  EXPECT_EQ(load(*host, d, 3000), expected);

  // Negative seeks stop at 0; SetSize grows with zeros.
  EXPECT_EQ(s.Seek(-5, soBeginning), 0);
  // Growing with SetSize leaves the position where Seek put it, as the last check shows.
  s.SetSize(30000);
  expected.resize(30000, 0);
  EXPECT_EQ(load(*host, s.BLOBDescriptor(), 7000), expected);
  EXPECT_EQ(s.Position(), 0);
}

TEST(KVTCompressedBLOBStream, Truncates) {
  constexpr std::int32_t kBlock = 10000;
  const Bytes data = test::text_rows(35000, 8);
  {
    SCOPED_TRACE("to a multiple of the block size");
    auto host = new_host();
    const TKVTBLOBDescriptor d0 = store(*host, descriptor(acaZLIB, 1, kBlock), data, 35000);
    const std::int64_t host_size = host->StreamSize();
    TKVTCompressedBLOBStream s(*host, d0, false, false);
    // Position 34000 lies beyond the new size, so SetSize must pull it back to 20000.
    s.SetPosition(34000);
    s.SetSize(20000);
    EXPECT_EQ(s.Position(), 20000);
    const TKVTBLOBDescriptor d = s.BLOBDescriptor();
    EXPECT_EQ(d.NumBlocks, 2);
    EXPECT_EQ(d.UncompressedSize, 20000);
    // 20000 is exactly two blocks, so no block is rewritten and the host keeps its size.
    EXPECT_EQ(host->StreamSize(), host_size);  // dropped blocks stay behind
    EXPECT_EQ(load(*host, d, 4096), Bytes(data.begin(), data.begin() + 20000));
  }
  {
    SCOPED_TRACE("to 100 bytes, then appended again");
    auto host = new_host();
    const TKVTBLOBDescriptor d0 = store(*host, descriptor(acaZLIB, 1, kBlock), data, 35000);
    TKVTCompressedBLOBStream s(*host, d0, false, false);
    Bytes probe(10);
    s.SetPosition(5);
    // Filling the cache first lets the reads after SetSize and after the append below show new
    // contents rather than the cached block.
    ASSERT_EQ(s.Read(probe.data(), 10), 10);  // block 0 is now in the read cache
    // 100 falls inside block 0, so that block is rewritten with its first 100 bytes and blocks 1
    // to 3 are dropped.
    s.SetSize(100);
    const TKVTBLOBDescriptor d = s.BLOBDescriptor();
    ASSERT_EQ(d.NumBlocks, 1);
    const auto headers = walk(*host, d);
    EXPECT_EQ(headers[0].h.UncompressedSize, 100);
    EXPECT_EQ(headers[0].h.OffsetToNextHeader, headers[0].h.CompressedSize + 20);
    // Unlike the whole-block case, here the host is cut back to the end of the rewritten block.
    EXPECT_EQ(host->StreamSize(), kStart + headers[0].h.OffsetToNextHeader);
    EXPECT_EQ(load(*host, d, 4096), Bytes(data.begin(), data.begin() + 100));

    s.Seek(0, soEnd);
    // Grows the value to 15000 bytes, which fit in two blocks of 10000.
    ASSERT_EQ(s.Write(data.data() + 100, 14900), 14900);
    Bytes got(15000);
    s.SetPosition(0);
    ASSERT_EQ(s.Read(got.data(), 15000), 15000);
    EXPECT_EQ(got, Bytes(data.begin(), data.begin() + 15000));
    EXPECT_EQ(load(*host, s.BLOBDescriptor(), 4096), got);
  }
}

// The chain a BLOB host holds, damaged in the ways a disk or an attacker
// can: each case fails with its error when the stream opens (or, for the
// block contents, when a read first touches the block), never by a crash.
TEST(KVTCompressedBLOBStream, RejectsDamagedChains) {
  constexpr std::int32_t kBlock = 10000;
  const Bytes data = test::text_rows(25000, 9);
  auto good_host = new_host();
  const TKVTBLOBDescriptor good = store(*good_host, descriptor(acaZLIB, 1, kBlock), data, 25000);
  const Bytes good_bytes = host_bytes(*good_host);
  const auto headers = walk(*good_host, good);
  // Offset of header 1. Most damage is aimed at it or at header 2, so block 0 stays intact for the
  // repair checks.
  const std::int64_t h1 = headers[1].at;

  // memcpy writes the value in the machine's byte order over whatever field lies at the given
  // offset.
  auto put_i32 = [](Bytes& b, std::int64_t at, std::int32_t v) {
    std::memcpy(b.data() + at, &v, 4);
  };
  auto put_i64 = [](Bytes& b, std::int64_t at, std::int64_t v) {
    std::memcpy(b.data() + at, &v, 8);
  };

  struct Case {
    const char* what;
    std::function<void(Bytes&, TKVTBLOBDescriptor&)> damage;
    std::int32_t open_error;  // 0: opens
    std::int32_t read_error;  // 0: reads back
    // Number of blocks a repairing open is expected to keep; -1 skips the repair check.
    std::int64_t repaired_blocks;
  };
  // As the cases use them, the header offsets are +0 compressed size, +4 uncompressed size, +8 CRC
  // and +12 the 8-byte next-header offset.
  const Case cases[] = {
      {"host cut inside header 1", [&](Bytes& b, TKVTBLOBDescriptor&) { b.resize(h1 + 10); }, 10082,
       0, 1},
      {"host cut inside block 1", [&](Bytes& b, TKVTBLOBDescriptor&) { b.resize(h1 + 25); }, 10082,
       0, 1},
      {"next-header offset 0", [&](Bytes& b, TKVTBLOBDescriptor&) { put_i64(b, h1 + 12, 0); },
       10083, 0, 1},
      {"negative compressed size",
       [&](Bytes& b, TKVTBLOBDescriptor&) {
         // Offset 12 matches the size (20 - 8 = 12), so the two fields agree and only the sign is
         // at fault.
         put_i32(b, h1, -8);
         put_i64(b, h1 + 12, 12);
       },
       10083, 0, 1},
      {"huge compressed size",
       [&](Bytes& b, TKVTBLOBDescriptor&) {
         // The offset again matches the size (20 + 0x7FFFFFF0), and the case expects the same
         // error as the cut hosts.
         put_i32(b, h1, 0x7FFFFFF0);
         put_i64(b, h1 + 12, 20 + 0x7FFFFFF0LL);
       },
       10082, 0, 1},
      {"short middle block", [&](Bytes& b, TKVTBLOBDescriptor&) { put_i32(b, h1 + 4, 9999); },
       10088, 0, 1},
      {"last block larger than the block size",
       [&](Bytes& b, TKVTBLOBDescriptor&) { put_i32(b, headers[2].at + 4, kBlock + 1); }, 10088, 0,
       2},
      {"empty last block", [&](Bytes& b, TKVTBLOBDescriptor&) { put_i32(b, headers[2].at + 4, 0); },
       10088, 0, 2},
      {"more blocks claimed than stored",
       [&](Bytes&, TKVTBLOBDescriptor& d) { d.NumBlocks = INT64_MAX; }, 10088, 0, 2},
      {"chain shorter than claimed",
       [&](Bytes& b, TKVTBLOBDescriptor& d) {
         // Three blocks are claimed, but the host is cut right at header 2, so the chain ends one
         // block early.
         d.NumBlocks = 3;
         b.resize(headers[2].at);
       },
       10082, 0, 2},
      {"negative block count", [&](Bytes&, TKVTBLOBDescriptor& d) { d.NumBlocks = -1; }, 10082, 0,
       0},
      {"block size changed", [&](Bytes&, TKVTBLOBDescriptor& d) { d.BlockSize = 4096; }, 10088, 0,
       0},
      {"block size 0", [&](Bytes&, TKVTBLOBDescriptor& d) { d.BlockSize = 0; }, 10098, 0, -1},
      {"CRC of block 1", [&](Bytes& b, TKVTBLOBDescriptor&) { b[h1 + 8] ^= 0x01; }, 0, 10089, -1},
      {"block 1 claims fewer bytes than it holds",
       [&](Bytes& b, TKVTBLOBDescriptor& d) {
         // With two blocks claimed, block 1 is the last block and may be partial. Its header
         // claims 5000 bytes though it holds 10000, which opens but fails on read.
         d.NumBlocks = 2;
         put_i32(b, h1 + 4, 5000);
       },
       0, 10087, -1},
      {"compressed bytes of block 0",
       [&](Bytes& b, TKVTBLOBDescriptor&) { b[kStart + 20 + 2] ^= 0xFF; }, 0, 10087, -1},
      {"start past the host's end",
       [&](Bytes&, TKVTBLOBDescriptor& d) { d.StartPosition = 1 << 30; }, 10082, 0, 0},
  };
  // Each case damages a fresh copy of the good bytes and descriptor.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = good_bytes;
    TKVTBLOBDescriptor d = good;
    c.damage(bytes, d);
    TKVTMemoryStream host;
    replace_host(host, bytes);
    if (c.open_error != 0) {
      EXPECT_KVT_ERROR(TKVTCompressedBLOBStream(host, d, false, false), c.open_error);
      if (c.repaired_blocks >= 0) {
        // The test expects the repaired value to cover min(blocks * 10000, 25000) bytes (2 blocks
        // give 20000) and to read back as the value's leading bytes.
        TKVTCompressedBLOBStream repaired(host, d, false, true);
        EXPECT_EQ(repaired.BLOBDescriptor().NumBlocks, c.repaired_blocks);
        EXPECT_EQ(repaired.Size(), std::min<std::int64_t>(c.repaired_blocks * kBlock, 25000));
        EXPECT_EQ(load(host, d, 4096, true), Bytes(data.begin(), data.begin() + repaired.Size()));
      }
      continue;
    }
    TKVTCompressedBLOBStream s(host, d, false, false);
    Bytes out(static_cast<std::size_t>(s.Size()));
    // Damaged contents open fine and only fail once the read reaches the block.
    EXPECT_KVT_ERROR(s.Read(out.data(), s.Size()), c.read_error);
  }
}

TEST(KVTCompressedBLOBStream, PlainValues) {
  TKVTMemoryStream host;
  const Bytes bytes = test::random_bytes(15, 3);
  replace_host(host, bytes);
  TKVTBLOBDescriptor d = descriptor(acaNone, 0, 0);
  // The value is bytes 2 to 11 of a 15-byte host.
  d.StartPosition = 2;
  d.UncompressedSize = 10;
  {
    TKVTCompressedBLOBStream s(host, d, false, false);
    Bytes out(100);
    // Asking for 100 bytes reads only the 10 the value holds.
    EXPECT_EQ(s.Read(out.data(), 100), 10);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 10, bytes.begin() + 2));
    EXPECT_EQ(s.CompressionRate(), 0.0);
    s.SetSize(4);
    // Truncating a plain value cuts the host itself, to start 2 plus 4 bytes.
    EXPECT_EQ(host.Size(), 6);
  }
  d.UncompressedSize = 20;
  // 20 bytes from position 2 need a host of 22, but it holds 6 after the truncation above, so the
  // open fails.
  EXPECT_KVT_ERROR(TKVTCompressedBLOBStream(host, d, false, false), 10081);
  TKVTCompressedBLOBStream repaired(host, d, false, true);
  // With repair the test expects the open to succeed and to report the claimed 20.
  EXPECT_EQ(repaired.Size(), 20);
}

TEST(KVTCompressedBLOBStream, CompressionRateFollowsTheBlocks) {
  auto host = new_host();
  const Bytes data = test::text_rows(50000, 10);
  TKVTCompressedBLOBStream s(*host, descriptor(acaBZIP, 9, 20000), true, false);
  // Nothing is stored yet, so the rate is 0.
  EXPECT_EQ(s.CompressionRate(), 0.0);
  ASSERT_EQ(s.Write(data.data(), 50000), 50000);
  const double rate = s.CompressionRate();
  const TKVTBLOBDescriptor d = s.BLOBDescriptor();
  std::int64_t packed = 0;
  for (const auto& h : walk(*host, d)) packed += h.h.CompressedSize;
  // The percentage saved counts only the blocks' compressed bytes, headers excluded: 10000 packed
  // out of 50000 would give 80.
  EXPECT_DOUBLE_EQ(rate, (1.0 - static_cast<double>(packed) / 50000.0) * 100.0);
  EXPECT_GT(rate, 50.0);
  // CompressedSize is expected to equal the host's whole size, prefix included.
  EXPECT_EQ(s.CompressedSize(), host->Size());
}

// A BLOB hosted by a temporary stream that spills to an encrypted file.
TEST(KVTCompressedBLOBStream, LivesInATemporaryStream) {
  EngineWipeEnabled = true;
  TKVTTemporaryStream host;
  host.SetMemoryLimit(50000);
  const Bytes data = test::random_bytes(300000, 13);
  TKVTBLOBDescriptor d = descriptor(acaZLIB, 1, 65536);
  // The temporary host has no prefix, so the chain starts at 0.
  d.StartPosition = 0;
  {
    TKVTCompressedBLOBStream s(host, d, true, false);
    ASSERT_EQ(s.Write(data.data(), 100000), 100000);
    // Flush comes first, so the pending block is on the host before the host moves into its file.
    s.Flush();
    host.SetSize(host.Size() + 1);  // moves into the file
    ASSERT_FALSE(host.InMemory());
    // Continues the same value once the host lives in the file; the load afterwards must return
    // all 300000 bytes.
    ASSERT_EQ(s.Write(data.data() + 100000, 200000), 200000);
    d = s.BLOBDescriptor();
  }
  EXPECT_EQ(load(host, d, 4096), data);
  EngineWipeEnabled.reset_for_testing();
}

}  // namespace
}  // namespace KVTCompressedBLOBStream_test
}  // namespace kvt
