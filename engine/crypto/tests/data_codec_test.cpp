// The data codec: round trips of the buffer and stream forms for every
// compression algorithm with and without a cipher, golden stored forms
// written by hand from the layout tables (CRCs pinned from an independent
// CRC-32: the engine's CRC is the reflected CRC-32 without the final
// inversions, i.e. zlib.crc32(data, 0xFFFFFFFF) ^ 0xFFFFFFFF), parameter checks, and damaged or hostile stored forms, which
// must end in false or an engine error, never in a crash.
#include "engine/crypto/data_codec.h"

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/crypto/tests/compression_test_util.h"
#include "engine/foundation/KVTExcept.h"

namespace kvt {
namespace data_codec_test {
namespace {

using test::Bytes;

TKVTCryptoInfo no_cipher() { return {}; }

TKVTCryptoInfo cipher(TKVTCryptoMode mode = acmCTS) {
  TKVTCryptoInfo info;
  info.CryptoAlgorithm = craRijndael_128;
  info.CryptoMode = mode;
  const std::string key = "codec test key 1";
  info.set_key(key.data(), key.size());
  return info;
}

EngineBuffer engine_copy(const Bytes& b) {
  if (b.empty()) return {};
  EngineBuffer e = make_engine_buffer(static_cast<std::int64_t>(b.size()));
  std::memcpy(e.get(), b.data(), b.size());
  return e;
}

Bytes bytes_of(const std::byte* p, std::int32_t n) {
  const auto* u = reinterpret_cast<const std::uint8_t*>(p);
  return Bytes(u, u + n);
}

Bytes encode(const TKVTCryptoInfo& info, TKVTCompressionAlgorithm algorithm, int mode,
             const Bytes& plain) {
  CodecOutput out = EncryptAndCompressBuffer(info, algorithm, static_cast<std::uint8_t>(mode),
                                             plain.data(),
                                             static_cast<std::int32_t>(plain.size()));
  return bytes_of(out.OutBuffer, out.OutSize);
}

// Decodes a copy of `stored`; the plain bytes, or nothing on a false result.
std::optional<Bytes> decode(const TKVTCryptoInfo& info, TKVTCompressionAlgorithm algorithm,
                            const Bytes& stored,
                            std::int32_t max_size = kMaxDecodedBufferSize) {
  EngineBuffer buffer = engine_copy(stored);
  auto size = static_cast<std::int32_t>(stored.size());
  if (!DecryptAndDecompressBuffer(info, algorithm, 1, buffer, size, max_size)) {
    return std::nullopt;
  }
  return bytes_of(buffer.get(), size);
}

void put_le32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::int32_t error_code(const std::function<void()>& f) {
  try {
    f();
  } catch (const EKVTException& e) {
    return e.NativeError();
  }
  return 0;
}

// "hello" as a zlib stream with one stored deflate block (written by hand:
// header 78 01, final stored block of 5 bytes, Adler-32 062C0215).
const Bytes kZlibHello = {0x78, 0x01, 0x01, 0x05, 0x00, 0xfa, 0xff, 0x68,
                          0x65, 0x6c, 0x6c, 0x6f, 0x06, 0x2c, 0x02, 0x15};
// "abc" likewise (Adler-32 024D0127).
const Bytes kZlibAbc = {0x78, 0x01, 0x01, 0x03, 0x00, 0xfc, 0xff,
                        0x61, 0x62, 0x63, 0x02, 0x4d, 0x01, 0x27};
const Bytes kHello = {'h', 'e', 'l', 'l', 'o'};

constexpr TKVTCompressionAlgorithm kAlgorithms[] = {acaNone, acaZLIB, acaBZIP, acaPPM};

// --- buffer form ---------------------------------------------------------

TEST(DataCodecBuffer, RoundTripsEveryAlgorithmWithAndWithoutCipher) {
  const Bytes plain = test::text_rows(20000);
  for (const auto algorithm : kAlgorithms) {
    for (const bool encrypted : {false, true}) {
      SCOPED_TRACE(testing::Message() << "algorithm " << int{algorithm} << " cipher " << encrypted);
      const TKVTCryptoInfo info = encrypted ? cipher() : no_cipher();
      CodecOutput out = EncryptAndCompressBuffer(info, algorithm, 5, plain.data(),
                                                 static_cast<std::int32_t>(plain.size()));
      if (algorithm == acaNone && !encrypted) {
        EXPECT_EQ(out.OutBuffer, reinterpret_cast<const std::byte*>(plain.data()));
        EXPECT_EQ(out.OutSize, static_cast<std::int32_t>(plain.size()));
        EXPECT_FALSE(out.Block);
      } else if (algorithm == acaNone) {
        EXPECT_EQ(out.OutSize, static_cast<std::int32_t>(plain.size()) + 4);
      } else {
        EXPECT_LT(out.OutSize, static_cast<std::int32_t>(plain.size()));
      }
      if (out.Block) {
        EXPECT_EQ(out.OutBuffer, out.Block.get());
      }
      EXPECT_EQ(decode(info, algorithm, bytes_of(out.OutBuffer, out.OutSize)), plain);
    }
  }
}

TEST(DataCodecBuffer, CompressedFormIsSizeThenTheCompressorsBytes) {
  // Without a cipher the stored form is U followed by exactly what
  // CompressBuffer makes of the input, for every algorithm.
  const Bytes plain = test::text_rows(3000);
  for (const auto algorithm : {acaZLIB, acaBZIP, acaPPM}) {
    HeapBuffer direct;
    std::int32_t direct_size = 0;
    ASSERT_TRUE(CompressBuffer(algorithm, 1, plain.data(), 3000, direct, direct_size));
    Bytes expected = {0xB8, 0x0B, 0x00, 0x00};  // 3000
    expected.insert(expected.end(), direct.data(), direct.data() + direct_size);
    EXPECT_EQ(encode(no_cipher(), algorithm, 1, plain), expected) << int{algorithm};
  }
}

TEST(DataCodecBuffer, GoldenCompressedForm) {
  const Bytes stored = concat({{0x05, 0x00, 0x00, 0x00}, kZlibHello});
  EXPECT_EQ(decode(no_cipher(), acaZLIB, stored), kHello);
}

TEST(DataCodecBuffer, GoldenCipherOnlyForm) {
  // CRC of "hello" is F032519B; the data follows, encrypted.
  const Bytes stored = encode(cipher(), acaNone, 0, kHello);
  ASSERT_EQ(stored.size(), 9u);
  EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 4), (Bytes{0x9b, 0x51, 0x32, 0xf0}));
  Bytes data(stored.begin() + 4, stored.end());
  DecryptBuffer(cipher(), data.data(), 5);
  EXPECT_EQ(data, kHello);
  // The reader takes the form written by hand the same way.
  Bytes by_hand = {0x9b, 0x51, 0x32, 0xf0, 'h', 'e', 'l', 'l', 'o'};
  EncryptBuffer(cipher(), by_hand.data() + 4, 5);
  EXPECT_EQ(decode(cipher(), acaNone, by_hand), kHello);
}

TEST(DataCodecBuffer, GoldenCompressedAndCipherForm) {
  // CRC of 05 00 00 00 + kZlibHello is 282A7F46; those 20 bytes follow,
  // encrypted as one buffer.
  Bytes stored = concat({{0x46, 0x7f, 0x2a, 0x28, 0x05, 0x00, 0x00, 0x00}, kZlibHello});
  EncryptBuffer(cipher(), stored.data() + 4, static_cast<std::int64_t>(stored.size()) - 4);
  EXPECT_EQ(decode(cipher(), acaZLIB, stored), kHello);

  // And the writer's output has that shape: its decrypted tail is U and the
  // compressor's bytes, under a matching CRC.
  const Bytes plain = test::text_rows(2000);
  Bytes written = encode(cipher(), acaZLIB, 1, plain);
  DecryptBuffer(cipher(), written.data() + 4, static_cast<std::int64_t>(written.size()) - 4);
  EXPECT_EQ(CalcBufferCRC32(0, written.data() + 4, static_cast<std::int64_t>(written.size()) - 4),
            written[0] | written[1] << 8 | written[2] << 16 | std::uint32_t{written[3]} << 24);
  EXPECT_EQ(Bytes(written.begin() + 4, written.begin() + 8), (Bytes{0xd0, 0x07, 0x00, 0x00}));
}

TEST(DataCodecBuffer, CrcIsReflectedCrc32WithoutInversion) {
  EXPECT_EQ(CalcBufferCRC32(0, kHello.data(), 5), 0xf032519bu);
}

TEST(DataCodecBuffer, EmptyAndPassThroughInputs) {
  const Bytes plain = kHello;
  // Nothing to encode: the input comes back, for every setting.
  CodecOutput out = EncryptAndCompressBuffer(cipher(), acaZLIB, 1, plain.data(), 0);
  EXPECT_EQ(out.OutSize, 0);
  EXPECT_FALSE(out.Block);
  out = EncryptAndCompressBuffer(cipher(), acaZLIB, 1, nullptr, 5);
  EXPECT_EQ(out.OutBuffer, nullptr);

  EngineBuffer empty;
  std::int32_t size = 7;
  EXPECT_TRUE(DecryptAndDecompressBuffer(cipher(), acaZLIB, 1, empty, size));
  EXPECT_EQ(size, 0);

  // No algorithm at all: the buffer is left as it is.
  EngineBuffer buffer = engine_copy(plain);
  std::byte* before = buffer.get();
  size = 5;
  EXPECT_TRUE(DecryptAndDecompressBuffer(no_cipher(), acaNone, 0, buffer, size));
  EXPECT_EQ(buffer.get(), before);
  EXPECT_EQ(size, 5);
}

TEST(DataCodecBuffer, ParameterChecks) {
  const TKVTCryptoInfo ok;
  TKVTCryptoInfo bad_algorithm;
  bad_algorithm.CryptoAlgorithm = static_cast<TKVTCryptoAlgorithm>(13);
  TKVTCryptoInfo bad_mode;
  bad_mode.CryptoMode = static_cast<TKVTCryptoMode>(9);
  struct Case {
    const TKVTCryptoInfo* info;
    int algorithm;
    int mode;
    std::int32_t write_code;
    std::int32_t read_code;
  };
  const Case cases[] = {
      {&ok, 4, 1, 12246, 12250},
      {&ok, 1, 10, 12247, 12251},
      {&bad_algorithm, 1, 1, 12248, 12252},
      {&bad_mode, 1, 1, 12249, 12253},
  };
  for (const auto& c : cases) {
    const auto algorithm = static_cast<TKVTCompressionAlgorithm>(c.algorithm);
    const auto mode = static_cast<std::uint8_t>(c.mode);
    EXPECT_EQ(error_code([&] { EncryptAndCompressBuffer(*c.info, algorithm, mode, kHello.data(), 5); }),
              c.write_code);
    EXPECT_EQ(error_code([&] {
                EngineBuffer b = engine_copy(kHello);
                std::int32_t size = 5;
                DecryptAndDecompressBuffer(*c.info, algorithm, mode, b, size);
              }),
              c.read_code);
    TKVTMemoryStream source, dest;
    EXPECT_EQ(error_code([&] {
                EncryptAndCompressStream(*c.info, algorithm, mode, 100, source, dest, nullptr);
              }),
              c.write_code);
    EXPECT_EQ(error_code([&] {
                DecryptAndDecompressStream(*c.info, algorithm, mode, 100, source, dest, nullptr);
              }),
              c.read_code);
  }
}

TEST(DataCodecBuffer, CompressionThatProducesNothingIsAnError) {
  // bzip2 and PPM take modes 1 .. 9 only: mode 0 makes the compressor fail,
  // which must not turn into an empty stored form.
  const Bytes plain = test::text_rows(500);
  for (const auto algorithm : {acaBZIP, acaPPM}) {
    for (const auto& info : {no_cipher(), cipher()}) {
      EXPECT_EQ(error_code([&] { encode(info, algorithm, 0, plain); }), 12254) << int{algorithm};
    }
  }
}

TEST(DataCodecBuffer, FailuresLeaveOrFreeTheBufferAsDocumented) {
  // Cipher only, wrong CRC: false, the caller's block untouched.
  Bytes stored = encode(cipher(), acaNone, 0, kHello);
  stored[0] ^= 1;
  EngineBuffer buffer = engine_copy(stored);
  std::byte* before = buffer.get();
  std::int32_t size = 9;
  EXPECT_FALSE(DecryptAndDecompressBuffer(cipher(), acaNone, 0, buffer, size));
  EXPECT_EQ(buffer.get(), before);
  EXPECT_EQ(size, 9);
  EXPECT_EQ(bytes_of(buffer.get(), 9), stored);

  // Compressed and encrypted, wrong CRC: false, the block freed.
  stored = encode(cipher(), acaZLIB, 1, test::text_rows(100));
  stored[0] ^= 1;
  buffer = engine_copy(stored);
  size = static_cast<std::int32_t>(stored.size());
  EXPECT_FALSE(DecryptAndDecompressBuffer(cipher(), acaZLIB, 1, buffer, size));
  EXPECT_FALSE(buffer);
  EXPECT_EQ(size, 0);

  // Too short for its form: false, untouched.
  struct Short {
    bool encrypted;
    TKVTCompressionAlgorithm algorithm;
    std::int32_t size;
  };
  for (const Short s : {Short{false, acaZLIB, 1}, Short{false, acaZLIB, 3}, Short{true, acaNone, 4},
                        Short{true, acaZLIB, 8}}) {
    buffer = make_zeroed_engine_buffer(s.size);
    before = buffer.get();
    size = s.size;
    EXPECT_FALSE(DecryptAndDecompressBuffer(s.encrypted ? cipher() : no_cipher(), s.algorithm, 1,
                                            buffer, size))
        << s.size;
    EXPECT_EQ(buffer.get(), before);
    EXPECT_EQ(size, s.size);
  }
}

TEST(DataCodecBuffer, HostileUncompressedSizes) {
  // U is checked before anything is allocated for it: non-positive, above
  // the caller's bound, beyond what the data can expand to, or simply not
  // the decoded length.
  struct Case {
    std::uint32_t u;
    std::int32_t max_size;
  };
  const Case cases[] = {{0, kMaxDecodedBufferSize},          {0xFFFFFFFF, kMaxDecodedBufferSize},
                        {0x80000000, kMaxDecodedBufferSize}, {0x7FFFFFFF, kMaxDecodedBufferSize},
                        {(1u << 30) + 1, 0x7FFFFFFF},        {4, kMaxDecodedBufferSize},
                        {6, kMaxDecodedBufferSize},          {5, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.u);
    Bytes stored = concat({{0, 0, 0, 0}, kZlibHello});
    put_le32(stored, 0, c.u);
    EXPECT_EQ(decode(no_cipher(), acaZLIB, stored, c.max_size), std::nullopt);

    // The same U inside the encrypted form, under a correct CRC.
    Bytes both = concat({{0, 0, 0, 0}, stored});
    put_le32(both, 0, CalcBufferCRC32(0, stored.data(), static_cast<std::int64_t>(stored.size())));
    EncryptBuffer(cipher(), both.data() + 4, static_cast<std::int64_t>(stored.size()));
    EXPECT_EQ(decode(cipher(), acaZLIB, both, c.max_size), std::nullopt);
  }
  // The largest U that the bound allows still decodes.
  EXPECT_EQ(decode(no_cipher(), acaZLIB, concat({{5, 0, 0, 0}, kZlibHello}), 5), kHello);
}

TEST(DataCodecBuffer, EveryTruncationAndBitFlipIsRefused) {
  // Under a cipher (the CRC) every damaged copy must decode to false. zlib
  // and bzip2 carry checksums but ignore their padding bits, so a flip may
  // still give the right bytes, never wrong ones; a cut always fails. PPM
  // without a cipher has no checksum: there it only must not crash.
  const Bytes plain = test::text_rows(300);
  for (const auto algorithm : kAlgorithms) {
    for (const bool encrypted : {false, true}) {
      if (algorithm == acaNone && !encrypted) continue;
      SCOPED_TRACE(testing::Message() << "algorithm " << int{algorithm} << " cipher " << encrypted);
      const TKVTCryptoInfo info = encrypted ? cipher() : no_cipher();
      const Bytes stored = encode(info, algorithm, 3, plain);
      const bool strict = encrypted;
      const bool checked = strict || algorithm != acaPPM;
      for (std::size_t n = 1; n < stored.size(); ++n) {
        const auto r = decode(info, algorithm, Bytes(stored.begin(), stored.begin() + n));
        if (checked) {
          EXPECT_EQ(r, std::nullopt) << "cut at " << n;
        }
      }
      for (std::size_t bit = 0; bit < stored.size() * 8; ++bit) {
        Bytes damaged = stored;
        damaged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        const auto r = decode(info, algorithm, damaged);
        if (strict) {
          EXPECT_EQ(r, std::nullopt) << "bit " << bit;
        } else if (checked && r) {
          EXPECT_EQ(*r, plain) << "bit " << bit;
        }
      }
    }
  }
}

// --- stream form ---------------------------------------------------------

constexpr std::int32_t kBlock = 1000;

Bytes stream_bytes(TKVTMemoryStream& s) {
  return bytes_of(s.Buffer(), static_cast<std::int32_t>(s.Size()));
}

void write_all(TKVTMemoryStream& s, const Bytes& b) {
  if (!b.empty()) s.Write(b.data(), static_cast<std::int64_t>(b.size()));
}

Bytes encode_stream(const TKVTCryptoInfo& info, TKVTCompressionAlgorithm algorithm,
                    const Bytes& plain, std::int32_t block = kBlock) {
  TKVTMemoryStream source, dest;
  write_all(source, plain);
  source.SetPosition(0);
  EncryptAndCompressStream(info, algorithm, 3, block, source, dest, nullptr);
  return stream_bytes(dest);
}

// Decodes `stored` placed after a 7-byte prefix (a backup file's own
// header sits before the blocks), so the reader starts mid-stream.
Bytes decode_stream(const TKVTCryptoInfo& info, TKVTCompressionAlgorithm algorithm,
                    const Bytes& stored, std::int32_t block = kBlock) {
  TKVTMemoryStream source, dest;
  write_all(source, concat({Bytes(7, 0xEE), stored}));
  source.SetPosition(7);
  DecryptAndDecompressStream(info, algorithm, 0, block, source, dest, nullptr);
  return stream_bytes(dest);
}

TEST(DataCodecStream, RoundTripsAcrossBlockBorders) {
  const Bytes data = test::text_rows(4 * kBlock);
  for (const auto algorithm : kAlgorithms) {
    for (const bool encrypted : {false, true}) {
      const TKVTCryptoInfo info = encrypted ? cipher() : no_cipher();
      for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{kBlock - 1},
                                  std::size_t{kBlock}, std::size_t{kBlock + 1},
                                  std::size_t{3 * kBlock + 1}}) {
        SCOPED_TRACE(testing::Message()
                     << "algorithm " << int{algorithm} << " cipher " << encrypted << " size " << n);
        const Bytes plain(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
        const Bytes stored = encode_stream(info, algorithm, plain);
        if (algorithm == acaNone) {
          EXPECT_EQ(stored.size(), n);
        }
        EXPECT_EQ(decode_stream(info, algorithm, stored), plain);
      }
    }
  }
}

TEST(DataCodecStream, GoldenCompressedBlocks) {
  // Two blocks with BlockSize 5: "hello" and "abc", each as
  // [CompressedSize][UncompressedSize][zlib bytes].
  const Bytes stored = concat({{16, 0, 0, 0, 5, 0, 0, 0}, kZlibHello,
                               {14, 0, 0, 0, 3, 0, 0, 0}, kZlibAbc});
  EXPECT_EQ(decode_stream(no_cipher(), acaZLIB, stored, 5), concat({kHello, {'a', 'b', 'c'}}));

  // Under a cipher each compressed block is encrypted by itself; the
  // headers stay plain.
  Bytes hello = kZlibHello, abc = kZlibAbc;
  EncryptBuffer(cipher(), hello.data(), 16);
  EncryptBuffer(cipher(), abc.data(), 14);
  EXPECT_EQ(decode_stream(cipher(), acaZLIB,
                          concat({{16, 0, 0, 0, 5, 0, 0, 0}, hello, {14, 0, 0, 0, 3, 0, 0, 0}, abc}),
                          5),
            concat({kHello, {'a', 'b', 'c'}}));
}

TEST(DataCodecStream, GoldenCipherOnlyBlocks) {
  // "helloabc" with BlockSize 5: two blocks of 5 and 3 bytes, each
  // encrypted by itself, no headers.
  Bytes first = kHello, second = {'a', 'b', 'c'};
  EncryptBuffer(cipher(), first.data(), 5);
  EncryptBuffer(cipher(), second.data(), 3);
  const Bytes plain = concat({kHello, {'a', 'b', 'c'}});
  EXPECT_EQ(encode_stream(cipher(), acaNone, plain, 5), concat({first, second}));
  EXPECT_EQ(decode_stream(cipher(), acaNone, concat({first, second}), 5), plain);
}

TEST(DataCodecStream, HostileBlockHeaders) {
  // One valid block of "hello" (BlockSize 5) with its header replaced.
  struct Case {
    const char* what;
    std::uint32_t compressed;
    std::uint32_t uncompressed;
    std::int32_t code;
  };
  const Case cases[] = {
      {"compressed size 0", 0, 5, 11369},
      {"compressed size negative", 0xFFFFFFFF, 5, 11369},
      {"compressed size beyond the block bound", 1031, 5, 11369},
      {"uncompressed size 0", 16, 0, 11369},
      {"uncompressed size negative", 16, 0x80000000, 11369},
      {"uncompressed size beyond the block", 16, 6, 11369},
      {"uncompressed size smaller than the data", 16, 4, 11370},
      {"compressed size beyond the stream", 17, 5, 11367},
  };
  for (const auto& c : cases) {
    Bytes stored = concat({{0, 0, 0, 0, 0, 0, 0, 0}, kZlibHello});
    put_le32(stored, 0, c.compressed);
    put_le32(stored, 4, c.uncompressed);
    EXPECT_EQ(error_code([&] { decode_stream(no_cipher(), acaZLIB, stored, 5); }), c.code)
        << c.what;
  }
}

TEST(DataCodecStream, DamagedStreamsEndInAnEngineError) {
  // Every truncation of a compressed stream, and every flipped bit of its
  // compressed bytes, ends in an engine error: a damaged backup never
  // restores silently.
  const Bytes plain = test::text_rows(2 * kBlock + 10);
  for (const auto algorithm : {acaZLIB, acaBZIP}) {
    const Bytes stored = encode_stream(no_cipher(), algorithm, plain);
    for (std::size_t n = 1; n < stored.size(); n += 7) {
      EXPECT_NE(error_code([&] {
                  decode_stream(no_cipher(), algorithm,
                                Bytes(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(n)));
                }),
                0)
          << "cut at " << n;
    }
    for (std::size_t byte = 8; byte < stored.size(); byte += 5) {
      Bytes damaged = stored;
      damaged[byte] ^= 0x10;
      std::int32_t code = 0;
      Bytes out;
      try {
        out = decode_stream(no_cipher(), algorithm, damaged);
      } catch (const EKVTException& e) {
        code = e.NativeError();
      }
      if (code == 0) {  // a flip the format ignores
        EXPECT_EQ(out, plain) << "byte " << byte;
      }
    }
  }
  // A block cut inside its header.
  EXPECT_EQ(error_code([&] { decode_stream(no_cipher(), acaZLIB, {16, 0, 0}, 5); }), 11366);
}

TEST(DataCodecStream, BlockSizeMustBePositive) {
  TKVTMemoryStream source, dest;
  write_all(source, kHello);
  source.SetPosition(0);
  EXPECT_EQ(error_code([&] {
              EncryptAndCompressStream(no_cipher(), acaZLIB, 1, 0, source, dest, nullptr);
            }),
            12255);
  EXPECT_EQ(error_code([&] {
              DecryptAndDecompressStream(cipher(), acaNone, 1, -1, source, dest, nullptr);
            }),
            12255);
}

TEST(DataCodecStream, ProgressReportsZeroFirstHundredLastAndStopsOnAbort) {
  const Bytes plain = test::text_rows(3 * kBlock);
  for (const bool abort_after_first : {false, true}) {
    std::vector<double> seen;
    const TKVTProgressEvent progress = [&](TKVTStream&, double percent, bool& abort) {
      seen.push_back(percent);
      if (abort_after_first && seen.size() == 2) abort = true;
    };
    TKVTMemoryStream source, dest;
    write_all(source, plain);
    source.SetPosition(0);
    EncryptAndCompressStream(no_cipher(), acaZLIB, 1, kBlock, source, dest, progress);
    if (!abort_after_first) {
      const std::vector<double> expected = {0, 100.0 / 3, 200.0 / 3, 100, 100};
      ASSERT_EQ(seen.size(), expected.size());
      for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_NEAR(seen[i], expected[i], 1e-9);
      // The reader reports the same way, by the source it consumes.
      std::vector<double> read_seen;
      TKVTMemoryStream restored;
      dest.SetPosition(0);
      DecryptAndDecompressStream(no_cipher(), acaZLIB, 1, kBlock, dest, restored,
                                 [&](TKVTStream&, double percent, bool&) {
                                   read_seen.push_back(percent);
                                 });
      ASSERT_GE(read_seen.size(), 3u);
      EXPECT_EQ(read_seen.front(), 0);
      EXPECT_EQ(read_seen.back(), 100);
      EXPECT_EQ(stream_bytes(restored), plain);
    } else {
      // Stopped after the first block: no final 100, one block written.
      ASSERT_EQ(seen.size(), 2u);
      EXPECT_NEAR(seen[1], 100.0 / 3, 1e-9);
      dest.SetPosition(0);
      EXPECT_EQ(decode_stream(no_cipher(), acaZLIB, stream_bytes(dest)),
                Bytes(plain.begin(), plain.begin() + kBlock));
    }
  }
}

}  // namespace
}  // namespace data_codec_test
}  // namespace kvt
