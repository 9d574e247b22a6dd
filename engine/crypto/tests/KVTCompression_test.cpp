// CompressBuffer / DecompressBuffer: arguments, byte identity with the
// libraries' own one-shot calls, round trips, the output bound, and
// truncated, bit-flipped and hostile input of every algorithm.
#include "engine/crypto/KVTCompression.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <bzlib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "engine/crypto/KVTBZip2D.h"
#include "engine/crypto/KVTZlib.h"
#include "engine/crypto/compression_internal.h"
#include "engine/crypto/ppmd_coder.h"
#include "engine/crypto/tests/compression_test_util.h"

namespace kvt {
namespace KVTCompression_test {
namespace {

using test::Bytes;

// Wraps CompressBuffer and checks its result contract: on failure size is 0 and the buffer is
// empty, on success size equals the buffer's length. size starts at -1 so a call that never sets
// it is caught.
std::optional<Bytes> compress(TKVTCompressionAlgorithm algorithm, int mode, const Bytes& in) {
  HeapBuffer out;
  std::int32_t size = -1;
  const bool ok = CompressBuffer(algorithm, static_cast<std::uint8_t>(mode), in.data(),
                                 static_cast<std::int32_t>(in.size()), out, size);
  if (!ok) {
    EXPECT_EQ(size, 0);
    EXPECT_TRUE(out.empty());
    return std::nullopt;
  }
  EXPECT_EQ(static_cast<std::size_t>(size), out.size());
  return Bytes(out.data(), out.data() + size);
}

// Decompresses with `expected` as the size on entry.
std::optional<Bytes> decompress(TKVTCompressionAlgorithm algorithm, const Bytes& packed,
                                std::int32_t expected) {
  HeapBuffer out;
  // For zlib and bzip2, 0 means the size is unknown. Otherwise the output must come to exactly
  // this size.
  std::int32_t size = expected;
  const bool ok = DecompressBuffer(algorithm, packed.data(),
                                   static_cast<std::int32_t>(packed.size()), size, out);
  if (!ok) {
    EXPECT_EQ(size, 0);
    EXPECT_TRUE(out.empty());
    return std::nullopt;
  }
  EXPECT_EQ(static_cast<std::size_t>(size), out.size());
  return Bytes(out.data(), out.data() + size);
}

// Overload for size_t sizes such as in.size(); calls that pass std::int32_t{0} pick the other
// overload.
std::optional<Bytes> decompress(TKVTCompressionAlgorithm algorithm, const Bytes& packed,
                                std::size_t expected) {
  return decompress(algorithm, packed, static_cast<std::int32_t>(expected));
}

struct Input {
  const char* name;
  Bytes data;
};

const std::vector<Input>& inputs() {
  // Built once and shared by every test. The inputs are a single byte, text, incompressible random
  // bytes, zeros and repetitive data.
  static const std::vector<Input> all = {
      {"one byte", Bytes{0x5A}},
      {"text 1000", test::text_rows(1000)},
      {"text 100000", test::text_rows(100000, 7)},
      {"random 20000", test::random_bytes(20000)},
      {"zeros 65536", Bytes(65536, 0)},
      {"repetitive 30000", test::repetitive(30000)},
  };
  return all;
}

// ---------------------------------------------------------------------------
// Arguments and names

TEST(CompressBuffer, RefusesWhatNoAlgorithmTakes) {
  const Bytes in = test::text_rows(200);
  struct Case {
    const char* name;
    TKVTCompressionAlgorithm algorithm;
    int mode;
    std::int32_t size;
  };
  // Unknown algorithms, modes out of range, and empty or negative sizes. The later tests use modes
  // 0 to 9 for zlib and 1 to 9 for bzip2 and PPM.
  const Case cases[] = {
      {"none", acaNone, 6, 200},
      {"unknown algorithm 4", static_cast<TKVTCompressionAlgorithm>(4), 6, 200},
      {"unknown algorithm 255", static_cast<TKVTCompressionAlgorithm>(255), 6, 200},
      {"zlib, empty input", acaZLIB, 6, 0},
      {"zlib, negative size", acaZLIB, 6, -5},
      {"zlib, mode 10", acaZLIB, 10, 200},
      {"bzip2, mode 0", acaBZIP, 0, 200},
      {"bzip2, mode 10", acaBZIP, 10, 200},
      {"PPM, mode 0", acaPPM, 0, 200},
      {"PPM, mode 10", acaPPM, 10, 200},
      {"PPM, empty input", acaPPM, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeapBuffer out;
    ASSERT_TRUE(out.allocate(8, true));  // a leftover buffer is released
    // Starts nonzero so the test sees the call reset it to 0.
    std::int32_t size = 123;
    EXPECT_FALSE(CompressBuffer(c.algorithm, static_cast<std::uint8_t>(c.mode), in.data(), c.size,
                                out, size));
    EXPECT_EQ(size, 0);
    EXPECT_TRUE(out.empty());
  }
}

TEST(DecompressBuffer, RefusesWhatNoAlgorithmTakes) {
  const Bytes in = test::text_rows(200);
  // The data are valid zlib, so each case fails on its arguments alone.
  const Bytes packed = *compress(acaZLIB, 6, in);
  struct Case {
    const char* name;
    TKVTCompressionAlgorithm algorithm;
    std::int32_t size;
    std::int32_t expected;
  };
  // PPM with an expected size of 0 fails: unlike zlib and bzip2, it cannot decode without being
  // told the size.
  const Case cases[] = {
      {"none", acaNone, static_cast<std::int32_t>(packed.size()), 200},
      {"unknown algorithm 9", static_cast<TKVTCompressionAlgorithm>(9),
       static_cast<std::int32_t>(packed.size()), 200},
      {"empty input", acaZLIB, 0, 200},
      {"negative expected size", acaZLIB, static_cast<std::int32_t>(packed.size()), -1},
      {"PPM without the size", acaPPM, static_cast<std::int32_t>(packed.size()), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeapBuffer out;
    std::int32_t size = c.expected;
    EXPECT_FALSE(DecompressBuffer(c.algorithm, packed.data(), c.size, size, out));
    EXPECT_EQ(size, 0);
    EXPECT_TRUE(out.empty());
  }
}

TEST(CompressionAlgorithmNames, MapBothWays) {
  // Names match regardless of case but otherwise exactly: a leading space, an unknown name or an
  // empty string all give acaNone.
  EXPECT_EQ(StrToCompressionAlgorithm("ZLIB"), acaZLIB);
  EXPECT_EQ(StrToCompressionAlgorithm("zlib"), acaZLIB);
  EXPECT_EQ(StrToCompressionAlgorithm("zLiB"), acaZLIB);
  EXPECT_EQ(StrToCompressionAlgorithm("bzip"), acaBZIP);
  EXPECT_EQ(StrToCompressionAlgorithm("Ppm"), acaPPM);
  EXPECT_EQ(StrToCompressionAlgorithm("none"), acaNone);
  EXPECT_EQ(StrToCompressionAlgorithm("LZMA"), acaNone);
  EXPECT_EQ(StrToCompressionAlgorithm(""), acaNone);
  EXPECT_EQ(StrToCompressionAlgorithm(" ZLIB"), acaNone);
  EXPECT_EQ(CompressionAlgorithmToStr(acaNone), "NONE");
  EXPECT_EQ(CompressionAlgorithmToStr(acaZLIB), "ZLIB");
  EXPECT_EQ(CompressionAlgorithmToStr(acaBZIP), "BZIP");
  EXPECT_EQ(CompressionAlgorithmToStr(acaPPM), "PPM");
  // An unknown value maps to the empty string, not to NONE.
  EXPECT_EQ(CompressionAlgorithmToStr(static_cast<TKVTCompressionAlgorithm>(4)), "");
}

// ---------------------------------------------------------------------------
// Byte identity with the libraries

TEST(CompressBuffer, ZlibEqualsCompress2AtEveryLevel) {
  for (const Input& input : inputs()) {
    for (int level = 0; level <= 9; ++level) {
      SCOPED_TRACE(std::string(input.name) + " level " + std::to_string(level));
      // compressBound gives zlib's worst-case output size, so compress2 cannot run out of room.
      uLongf size = compressBound(static_cast<uLong>(input.data.size()));
      Bytes direct(size);
      ASSERT_EQ(compress2(direct.data(), &size, input.data.data(),
                          static_cast<uLong>(input.data.size()), level),
                Z_OK);
      direct.resize(size);
      const auto ours = compress(acaZLIB, level, input.data);
      ASSERT_TRUE(ours.has_value());
      // The level is passed unchanged as the mode, so the output must match compress2 byte for
      // byte at every level.
      EXPECT_TRUE(*ours == direct);
    }
  }
}

TEST(CompressBuffer, Bzip2EqualsBuffToBuffCompressAtEveryBlockSize) {
  for (const Input& input : inputs()) {
    for (int block = 1; block <= 9; ++block) {
      SCOPED_TRACE(std::string(input.name) + " block size " + std::to_string(block));
      // The input plus 1% plus 600 bytes is bzip2's documented worst-case output size.
      unsigned size = static_cast<unsigned>(input.data.size() + input.data.size() / 100 + 600);
      Bytes direct(size);
      // Copied because BZ2_bzBuffToBuffCompress takes a non-const source pointer.
      Bytes source = input.data;
      // Verbosity 0 and work factor 0 (the library default). The mode is bzip2's block size in
      // units of 100k.
      ASSERT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(direct.data()), &size,
                                         reinterpret_cast<char*>(source.data()),
                                         static_cast<unsigned>(source.size()), block, 0, 0),
                BZ_OK);
      direct.resize(size);
      const auto ours = compress(acaBZIP, block, input.data);
      ASSERT_TRUE(ours.has_value());
      EXPECT_TRUE(*ours == direct);
    }
  }
}

TEST(CompressBuffer, FirstBufferIsInputPlusTenPercentPlus12RoundedTo256) {
  EXPECT_EQ(detail::first_compress_size(1000), 1280u);  // 1,112 rounded up
  // 1 + 0 + 12 = 13, which rounds up to 256.
  EXPECT_EQ(detail::first_compress_size(1), 256u);
  EXPECT_EQ(detail::first_compress_size(2304), 2560u);  // 2,546 rounded up
}

TEST(CompressBuffer, ZlibModeZeroStoresAValidStreamLargerThanItsInput) {
  const Bytes in = test::random_bytes(5000);
  // Level 0 stores without compressing, so zlib's framing makes the output larger than the random
  // input, yet it must still decode.
  const auto packed = compress(acaZLIB, 0, in);
  ASSERT_TRUE(packed.has_value());
  EXPECT_GT(packed->size(), in.size());
  const auto back = decompress(acaZLIB, *packed, in.size());
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(*back == in);
}

// ---------------------------------------------------------------------------
// Round trips

TEST(DecompressBuffer, RoundTripsEveryAlgorithmAndMode) {
  struct Algo {
    TKVTCompressionAlgorithm algorithm;
    int first_mode;
  };
  // zlib modes start at 0, bzip2 and PPM modes at 1.
  for (const Algo a : {Algo{acaZLIB, 0}, Algo{acaBZIP, 1}, Algo{acaPPM, 1}}) {
    for (int mode = a.first_mode; mode <= 9; ++mode) {
      for (const Input& input : inputs()) {
        SCOPED_TRACE(CompressionAlgorithmToStr(a.algorithm) + " mode " + std::to_string(mode) +
                     " " + input.name);
        const auto packed = compress(a.algorithm, mode, input.data);
        ASSERT_TRUE(packed.has_value());
        const auto back = decompress(a.algorithm, *packed, input.data.size());
        ASSERT_TRUE(back.has_value());
        EXPECT_TRUE(*back == input.data);
      }
    }
  }
}

// One output buffer passed block after block keeps its block while the
// outputs fit in it, and every output is still right.
TEST(DecompressBuffer, OneBufferServesBlockAfterBlock) {
  for (const TKVTCompressionAlgorithm algorithm : {acaZLIB, acaBZIP, acaPPM}) {
    SCOPED_TRACE(CompressionAlgorithmToStr(algorithm));
    HeapBuffer packed, plain;
    const std::uint8_t* packed_block = nullptr;
    const std::uint8_t* plain_block = nullptr;
    // The sizes shrink, so every later output fits in the buffers the first pass grew, and the
    // same memory can be reused.
    for (const std::size_t size : {std::size_t{20000}, std::size_t{12000}, std::size_t{5000}}) {
      SCOPED_TRACE(size);
      const Bytes in = test::text_rows(size, static_cast<unsigned>(size));
      std::int32_t packed_size = 0;
      ASSERT_TRUE(CompressBuffer(algorithm, 1, in.data(), static_cast<std::int32_t>(in.size()),
                                 packed, packed_size));
      const Bytes stored(packed.data(), packed.data() + packed_size);
      // A reused buffer must give the same bytes as a fresh one.
      EXPECT_EQ(compress(algorithm, 1, in), stored);
      std::int32_t plain_size = static_cast<std::int32_t>(in.size());
      ASSERT_TRUE(DecompressBuffer(algorithm, stored.data(), packed_size, plain_size, plain));
      ASSERT_EQ(plain.size(), in.size());
      EXPECT_TRUE(std::equal(in.begin(), in.end(), plain.data()));
      // Skipped on the first pass, which only records where the buffers are.
      if (packed_block != nullptr) {
        EXPECT_EQ(packed.data(), packed_block);
        EXPECT_EQ(plain.data(), plain_block);
      }
      packed_block = packed.data();
      plain_block = plain.data();
    }
  }
}

TEST(DecompressBuffer, PpmModesWriteTheirParameterWords) {
  const Bytes in = test::text_rows(300);
  for (int mode = 1; mode <= 9; ++mode) {
    SCOPED_TRACE(mode);
    // Each mode maps to a maximum order and a memory size, which PpmParameterWord packs into the
    // stream's first bytes.
    const auto params = ppm_mode_parameters(static_cast<std::uint8_t>(mode));
    ASSERT_TRUE(params.has_value());
    const std::uint32_t word = PpmParameterWord(params->MaxOrder, params->MemoryMB);
    const auto packed = compress(acaPPM, mode, in);
    ASSERT_TRUE(packed.has_value());
    // The word is stored low byte first in two bytes, followed by two zero bytes. Comparing word
    // >> 8 with byte 1 holds only while the word fits 16 bits.
    EXPECT_EQ((*packed)[0], word & 0xFF);
    EXPECT_EQ((*packed)[1], word >> 8);
    EXPECT_EQ((*packed)[2], 0);
    EXPECT_EQ((*packed)[3], 0);
  }
  const auto mode9 = compress(acaPPM, 9, in);
  // Pins mode 9's leading bytes literally, so any change in its parameters shows up here.
  EXPECT_EQ(Bytes(mode9->begin(), mode9->begin() + 4), (Bytes{0x3F, 0x66, 0x00, 0x00}));
}

// ---------------------------------------------------------------------------
// The expected size is a bound and a promise

TEST(DecompressBuffer, SucceedsOnlyWithExactlyTheExpectedSize) {
  const Bytes in = test::text_rows(5000);
  for (const auto algorithm : {acaZLIB, acaBZIP, acaPPM}) {
    SCOPED_TRACE(CompressionAlgorithmToStr(algorithm));
    const auto packed = compress(algorithm, 5, in);
    ASSERT_TRUE(packed.has_value());
    // The expected size is an exact requirement: one less, far less and one more all fail, and
    // only the true 5000 succeeds.
    EXPECT_FALSE(decompress(algorithm, *packed, in.size() - 1).has_value());
    EXPECT_FALSE(decompress(algorithm, *packed, std::size_t{1}).has_value());
    EXPECT_FALSE(decompress(algorithm, *packed, in.size() + 1).has_value());
    EXPECT_TRUE(decompress(algorithm, *packed, in.size()).has_value());
  }
}

TEST(DecompressBuffer, ZlibAndBzip2FindTheSizeWhenItIsUnknown) {
  for (const Input& input : inputs()) {
    for (const auto algorithm : {acaZLIB, acaBZIP}) {
      SCOPED_TRACE(CompressionAlgorithmToStr(algorithm) + " " + input.name);
      const auto packed = compress(algorithm, 9, input.data);
      ASSERT_TRUE(packed.has_value());
      // std::int32_t{0} picks the first overload and leaves the decoder to find the size itself.
      const auto back = decompress(algorithm, *packed, std::int32_t{0});
      ASSERT_TRUE(back.has_value());
      EXPECT_TRUE(*back == input.data);
    }
  }
}

// 16 MiB of zeros compress to a few KiB; a caller expecting 1,000 bytes
// gets a failure, not 16 MiB.
TEST(DecompressBuffer, ABombStopsAtTheExpectedSize) {
  // 16 << 20 is 16 MiB of zeros.
  const Bytes zeros(16 << 20, 0);
  for (const auto algorithm : {acaZLIB, acaBZIP, acaPPM}) {
    SCOPED_TRACE(CompressionAlgorithmToStr(algorithm));
    const auto packed = compress(algorithm, 9, zeros);
    ASSERT_TRUE(packed.has_value());
    // Shows the packed data are small, so the failure below comes from the expanded size and not
    // from the packed size.
    EXPECT_LT(packed->size(), 20000u);
    EXPECT_FALSE(decompress(algorithm, *packed, std::size_t{1000}).has_value());
  }
}

// ---------------------------------------------------------------------------
// Damaged input

TEST(DecompressBuffer, EveryTruncationFails) {
  const Bytes in = test::text_rows(4000, 3);
  for (const auto algorithm : {acaZLIB, acaBZIP, acaPPM}) {
    const auto packed = compress(algorithm, 1, in);
    ASSERT_TRUE(packed.has_value());
    // Every cut from 1 byte up to one byte short of the whole stream must fail.
    for (std::size_t cut = 1; cut < packed->size(); ++cut) {
      SCOPED_TRACE(CompressionAlgorithmToStr(algorithm) + " cut at " + std::to_string(cut));
      const Bytes part(packed->begin(), packed->begin() + static_cast<std::ptrdiff_t>(cut));
      EXPECT_FALSE(decompress(algorithm, part, in.size()).has_value());
      if (algorithm != acaPPM) {
        // Skipped for PPM, because DecompressBuffer refuses PPM with an unknown size in any case.
        EXPECT_FALSE(decompress(algorithm, part, std::int32_t{0}).has_value());
      }
    }
  }
}

// zlib and bzip2 carry checksums: a flipped bit fails, unless it lies in
// padding the decoder never reads (then the data come out unchanged). PPM
// data carry none: a flip may decode to other bytes, which callers catch
// with their own CRC, but never to more than the expected size.
TEST(DecompressBuffer, EveryBitFlipFailsOrChangesNothingItCouldCheck) {
  const Bytes in = test::text_rows(600, 4);
  for (const auto algorithm : {acaZLIB, acaBZIP, acaPPM}) {
    const auto packed = compress(algorithm, 1, in);
    ASSERT_TRUE(packed.has_value());
    // Checked at the end so that a decoder which accepts every flip fails the test.
    int failures = 0;
    for (std::size_t bit = 0; bit < packed->size() * 8; ++bit) {
      SCOPED_TRACE(CompressionAlgorithmToStr(algorithm) + " bit " + std::to_string(bit));
      Bytes damaged = *packed;
      damaged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
      const auto back = decompress(algorithm, damaged, in.size());
      if (!back) {
        ++failures;
        continue;
      }
      // Any success must still give exactly the expected size.
      EXPECT_EQ(back->size(), in.size());
      if (algorithm != acaPPM) {
        // For zlib and bzip2, an accepted flip must leave the output unchanged.
        EXPECT_TRUE(*back == in);
      }
    }
    EXPECT_GT(failures, 0) << CompressionAlgorithmToStr(algorithm);
  }
}

TEST(DecompressBuffer, HostileInputFails) {
  const Bytes noise = test::random_bytes(3000, 17);
  // A zlib header that asks for a preset dictionary (FDICT set, FCHECK
  // valid): the engine never writes one, so it is a failure, not a reason
  // to grow the buffer.
  Bytes dict_header = {0x78, 0xBB, 0x00, 0x00, 0x00, 0x01, 0x03, 0x00};
  // A bzip2 stream header followed by nothing.
  const Bytes bzip_header_only = {'B', 'Z', 'h', '9'};
  struct Case {
    const char* name;
    TKVTCompressionAlgorithm algorithm;
    const Bytes* data;
  };
  const Case cases[] = {
      {"zlib noise", acaZLIB, &noise},
      {"bzip2 noise", acaBZIP, &noise},
      {"PPM noise", acaPPM, &noise},
      {"zlib preset dictionary", acaZLIB, &dict_header},
      {"bzip2 header only", acaBZIP, &bzip_header_only},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 4096 bytes is well above any output these inputs could claim honestly, so the failure comes
    // from the data, not from the bound.
    EXPECT_FALSE(decompress(c.algorithm, *c.data, std::size_t{4096}).has_value());
    if (c.algorithm != acaPPM) {
      EXPECT_FALSE(decompress(c.algorithm, *c.data, std::int32_t{0}).has_value());
    }
  }
}

// ---------------------------------------------------------------------------
// Bindings

TEST(CompressionBindings, RaiseTheirOwnErrorsWithTheirTexts) {
  const Bytes in = test::text_rows(100);
  HeapBuffer out;
  std::int32_t size = 0;
  try {
    // Level 42 is outside zlib's range, so the library reports Z_STREAM_ERROR and the binding
    // raises it.
    ZlibCompressBuf(in.data(), 100, out, size, 42);
    ADD_FAILURE() << "no exception";
  } catch (const ECompressionError& e) {
    EXPECT_EQ(e.Status(), Z_STREAM_ERROR);
    EXPECT_STREQ(e.what(), "ZLib error -2: stream error");
  }
  try {
    // Block size 0 is outside bzip2's range of 1 to 9, so the library reports BZ_PARAM_ERROR.
    BZip2CompressBuf(in.data(), 100, out, size, 0);
    ADD_FAILURE() << "no exception";
  } catch (const EBZCompressionError& e) {
    EXPECT_EQ(e.Status(), BZ_PARAM_ERROR);
    EXPECT_STREQ(e.what(), "error -2");
  }
  // The decompression error builds its text from its status in the same way.
  EXPECT_STREQ(EBZDecompressionError(BZ_DATA_ERROR).what(), "error -4");
  EXPECT_STREQ(EBZip2Error(1007).what(), "Compression Error 1007");
  // Neither failed call leaves any output behind.
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(size, 0);
}

// ---------------------------------------------------------------------------
// Parallel calls

// Every call has its own model and library streams: PPM calls on several
// threads give the same bytes as one after another.
TEST(CompressBuffer, ParallelCallsGiveTheSameBytes) {
  constexpr int kThreads = 6;
  std::vector<Bytes> inputs_by_thread;
  std::vector<Bytes> expected;
  for (int t = 0; t < kThreads; ++t) {
    inputs_by_thread.push_back(test::text_rows(30000, 100 + static_cast<unsigned>(t)));
    // The expected bytes come from serial calls made before any thread starts. Thread t uses mode
    // 1 + t, so modes 1 to 6 are covered.
    expected.push_back(*compress(acaPPM, 1 + t, inputs_by_thread.back()));
  }
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop variable changes; the threads only read the inputs
    // and expected vectors.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        const Bytes& in = inputs_by_thread[static_cast<std::size_t>(t)];
        HeapBuffer packed;
        std::int32_t size = 0;
        if (!CompressBuffer(acaPPM, static_cast<std::uint8_t>(1 + t), in.data(),
                            static_cast<std::int32_t>(in.size()), packed, size) ||
            Bytes(packed.data(), packed.data() + size) != expected[static_cast<std::size_t>(t)]) {
          // An atomic count gathers failures from all threads for a single check after the joins.
          ++mismatches;
          continue;
        }
        HeapBuffer back;
        std::int32_t back_size = static_cast<std::int32_t>(in.size());
        // Each round also decodes with the exact size, so state shared between calls would show up
        // on either side.
        if (!DecompressBuffer(acaPPM, packed.data(), size, back_size, back) ||
            Bytes(back.data(), back.data() + back_size) != in) {
          ++mismatches;
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace KVTCompression_test
}  // namespace kvt
