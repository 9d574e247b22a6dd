/*
 * Tests the RIPEMD-128 and RIPEMD-256 hash classes and the shared TCYXHash helpers with gtest.
 * Published vectors are checked through the one-call CalcBinary path and through Init, Calc and
 * Done fed in random, single-byte and boundary-split pieces, so streamed and one-shot digests must
 * agree. Other cases pin the instance lifecycle, the class checks in CreateHash, and the KDF2,
 * MGF1, KDFx and MGFx derivations rebuilt from plain digests. They also cover the refusal of
 * negative sizes, and the stream and file entry points with their progress reports and read
 * failures.
 */
#include "engine/crypto/KVTCYXHash.h"

#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/crypto/tests/cyx_test_util.h"
#include "engine/foundation/KVTStream.h"

namespace kvt {
namespace KVTCYXHash_test {
namespace {

// One message with its expected uppercase hex digests for both algorithms; the digest fields point
// at string literals, which live for the whole program.
struct Vector {
  std::string message;
  const char* ripemd128;
  const char* ripemd256;
};

// The published test vectors of RIPEMD-128 and RIPEMD-256.
std::vector<Vector> published_vectors() {
  std::string eighty;
  // Eight copies of the ten-digit string give the 80-character vector.
  for (int i = 0; i < 8; ++i) eighty += "1234567890";
  return {
      {"", "CDF26213A150DC3ECB610F18F6B38B46",
       "02BA4C4E5F8ECD1877FC52D64D30E37A2D9774FB1E5D026380AE0168E3C5522D"},
      {"a", "86BE7AFA339D0FC7CFC785E72F578D33",
       "F9333E45D857F5D90A91BAB70A1EBA0CFB1BE4B0783C9ACFCD883A9134692925"},
      {"abc", "C14A12199C66E4BA84636B0F69144C77",
       "AFBD6E228B9D8CBBCEF5CA2D03E6DBA10AC0BC7DCBE4680E1E42D2E975459B65"},
      {"message digest", "9E327B3D6E523062AFC1132D7DF9D1B8",
       "87E971759A1CE47A514D5C914C392C9018C7C46BC14465554AFCDF54A5070C0E"},
      {"abcdefghijklmnopqrstuvwxyz", "FD2AA607F71DC8F510714922B371834E",
       "649D3034751EA216776BF9A18ACC81BC7896118A5197968782DD1FD97D8D5133"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "A1AA0689D0FAFA2DDC22E88B49133A06",
       "3843045583AAC6C8C8D9128573E7A9809AFB2A0F34CCC36EA9E72F16F6368E3F"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "D1E959EB179C911FAEA4624C60C5C702",
       "5740A408AC16B720B84424AE931CBB1FE363D1D0BF4017F1A89F7EA6DE77A0B8"},
      {eighty, "3F45EF194732C2DBB2C4A2C769795FA3",
       "06FDCC7A409548AAF91368C06A6275B553E3F099BF0EA4EDFD6778DF89A890DD"},
      {std::string(1000000, 'a'), "4A7F5723F954EBA1216C9D8F6320431F",
       "AC953744E10E31514C150D4D8D7B677342E33399788296E43AE4850CE4F97978"},
  };
}

// Passing this format makes the digest functions return hex text comparable to the vectors; calls
// without it return raw digest bytes.
const TCYXFormat* hex() { return &TFormat_HEX::Instance(); }

std::string label(const std::string& message) {
  // Messages up to 80 characters, the eighty vector included, are quoted in failure traces, while
  // the million-byte one shows as "1000000 bytes".
  return message.size() <= 80 ? "\"" + message + "\"" : std::to_string(message.size()) + " bytes";
}

TEST(RipeMD, PublishedVectorsInOnePiece) {
  for (const Vector& v : published_vectors()) {
    SCOPED_TRACE(label(v.message));
    EXPECT_EQ(TCYXHash::CalcBinary(&THash_RipeMD128::ClassInfo, v.message, hex()), v.ripemd128);
    EXPECT_EQ(TCYXHash::CalcBinary(&THash_RipeMD256::ClassInfo, v.message, hex()), v.ripemd256);
  }
}

// Feeds the message in pieces cut at random points (including empty pieces
// and pieces that cross block boundaries), for several seeds.
TEST(RipeMD, PublishedVectorsInRandomPieces) {
  std::mt19937 rng(20240611);
  for (const Vector& v : published_vectors()) {
    for (int trial = 0; trial < 20; ++trial) {
      SCOPED_TRACE(label(v.message) + " trial " + std::to_string(trial));
      THash_RipeMD128 h128;
      THash_RipeMD256 h256;
      h128.Init();
      h256.Init();
      // Small pieces for short messages, larger ones for the long message.
      const std::size_t max_piece = v.message.size() > 1000 ? 70000 : 70;
      std::size_t pos = 0;
      while (pos < v.message.size()) {
        std::size_t n = std::uniform_int_distribution<std::size_t>(0, max_piece)(rng);
        // Clamps the last piece to the bytes left: with 3 bytes remaining and a draw of 50, n
        // becomes 3, so pos lands exactly on the message end.
        if (n > v.message.size() - pos) n = v.message.size() - pos;
        h128.Calc(v.message.data() + pos, static_cast<std::int64_t>(n));
        h256.Calc(v.message.data() + pos, static_cast<std::int64_t>(n));
        pos += n;
      }
      h128.Done();
      h256.Done();
      EXPECT_EQ(h128.DigestStr(hex()), v.ripemd128);
      EXPECT_EQ(h256.DigestStr(hex()), v.ripemd256);
      if (v.message.size() > 1000) break;  // one trial of the long message is enough
    }
  }
}

// Messages whose padding falls on either side of the 56-byte limit, fed in
// one piece, byte by byte, and as 56 + rest: all must agree.
TEST(RipeMD, PaddingBoundaries) {
  // With an 0x80 byte and an 8-byte length appended, 55 bytes still fit one 64-byte block (55 + 1
  // + 8 = 64) but 56 need a second block; the other sizes probe the same edge one block later.
  for (const std::size_t size : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u}) {
    SCOPED_TRACE(size);
    std::string message(size, '\0');
    // Deterministic bytes that vary from position to position, so a misplaced byte changes the
    // digest.
    for (std::size_t i = 0; i < size; ++i) message[i] = static_cast<char>(i * 7 + 3);
    for (TCYXHashClass cls : {&THash_RipeMD128::ClassInfo, &THash_RipeMD256::ClassInfo}) {
      const std::string whole = TCYXHash::CalcBinary(cls, message);
      auto hash = CreateHash(cls);
      hash->Init();
      for (const char c : message) hash->Calc(&c, 1);
      hash->Done();
      EXPECT_EQ(hash->DigestStr(), whole);
      hash->Init();
      // The second Calc gets size - first bytes: zero for size 55, 72 for size 128.
      const std::size_t first = size < 56 ? size : 56;
      hash->Calc(message.data(), static_cast<std::int64_t>(first));
      hash->Calc(message.data() + first, static_cast<std::int64_t>(size - first));
      hash->Done();
      EXPECT_EQ(hash->DigestStr(), whole);
    }
  }
}

TEST(RipeMD, SizesAndCount) {
  THash_RipeMD128 h128;
  THash_RipeMD256 h256;
  EXPECT_EQ(h128.DigestSize(), 16);
  EXPECT_EQ(h256.DigestSize(), 32);
  EXPECT_EQ(h128.BlockSize(), 64);
  h128.Init();
  h128.Calc("abc", 3);
  h128.Calc("defg", 4);
  // The count is in bits: 3 + 4 = 7 bytes gives 56.
  EXPECT_EQ(h128.Count()[0], 56u);
  // A re-initialised instance starts over.
  h128.Init();
  h128.Calc("abc", 3);
  h128.Done();
  EXPECT_EQ(h128.DigestStr(hex()), "C14A12199C66E4BA84636B0F69144C77");
}

TEST(RipeMD, PaddingByteChangesTheDigest) {
  THash_RipeMD128 hash;
  // A padding byte other than the default must give a digest different from the published one.
  hash.SetPaddingByte(0x01);
  hash.Init();
  hash.Calc("abc", 3);
  hash.Done();
  EXPECT_NE(hash.DigestStr(hex()), "C14A12199C66E4BA84636B0F69144C77");
  hash.SetPaddingByte(0x80);  // the same as the default 0
  hash.Init();
  hash.Calc("abc", 3);
  hash.Done();
  EXPECT_EQ(hash.DigestStr(hex()), "C14A12199C66E4BA84636B0F69144C77");
}

TEST(CYXHash, CalcOnIdleInstance) {
  THash_RipeMD128 hash;
  // A zero-length Calc returns before the initialisation check, so only a non-empty call throws.
  EXPECT_NO_THROW(hash.Calc("x", 0));  // nothing to add: no check
  try {
    hash.Calc("x", 1);
    ADD_FAILURE() << "no exception";
  } catch (const ECYXException& e) {
    EXPECT_STREQ(e.what(), "Hash must be initialized");
  }
  // After Done the instance is idle again.
  hash.Init();
  hash.Done();
  EXPECT_THROW(hash.Calc("x", 1), ECYXException);
}

TEST(CYXHash, CreateHashRefusesOtherClasses) {
  // CreateHash throws for a null class, for the abstract classes and for a class that is not a
  // hash.
  EXPECT_THROW(CreateHash(nullptr), ECYXException);
  EXPECT_THROW(CreateHash(&TCYXHash::ClassInfo), ECYXException);      // abstract
  EXPECT_THROW(CreateHash(&THashBaseMD4::ClassInfo), ECYXException);  // abstract
  EXPECT_THROW(CreateHash(&TFormat_HEX::ClassInfo), ECYXException);   // not a hash
}

// Big-endian 4-byte encoding, e.g. 1 gives bytes 00 00 00 01; the derivation tests use it to
// rebuild the counters and lengths.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

TEST(CYXHash, KDF2) {
  const TCYXHashClass cls = &THash_RipeMD128::ClassInfo;
  // A mask size of 0 yields an empty string.
  EXPECT_EQ(TCYXHash::KDF2(cls, "data", "seed", 0), "");
  // MaskSize 20 with a 16-byte digest: two runs, 20 bytes kept.
  const std::string expected = (TCYXHash::CalcBinary(cls, "data" + be32(0) + "seed") +
                                TCYXHash::CalcBinary(cls, "data" + be32(1) + "seed"))
                                   .substr(0, 20);
  // The counter starts at 0 and sits between data and seed in each digest run.
  EXPECT_EQ(TCYXHash::KDF2(cls, "data", "seed", 20), expected);
  EXPECT_EQ(TCYXHash::KDF2(cls, "data", "seed", 20, hex()), TFormat_HEX::Instance().Encode(expected));
  // MGF1 is KDF2 without a seed; the buffer and byte-string forms agree.
  const std::string data("\x00\x01\x02\xFF", 4);
  EXPECT_EQ(TCYXHash::MGF1(cls, data, 37), TCYXHash::MGF1(cls, data.data(), 4, 37));
  EXPECT_EQ(TCYXHash::MGF1(cls, data, 37), TCYXHash::KDF2(cls, data, "", 37));
  // A 16-byte mask equals the digest size, so one run with counter 0 covers it.
  EXPECT_EQ(TCYXHash::MGF1(cls, data, 16), TCYXHash::CalcBinary(cls, data + be32(0)));
}

TEST(CYXHash, KDFx) {
  const TCYXHashClass cls = &THash_RipeMD256::ClassInfo;
  const std::string out = TCYXHash::KDFx(cls, "data", "seed", 3, nullptr, 7);
  ASSERT_EQ(out.size(), 3u);
  // Byte i = XOR of the digest of i || out[0..i) || index || |seed| || seed || |data| || data.
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::string digest = TCYXHash::CalcBinary(
        cls, be32(static_cast<std::uint32_t>(i)) + out.substr(0, i) + be32(7) + be32(4) + "seed" +
                 be32(4) + "data");
    char x = 0;
    // Folds all 32 bytes of the RIPEMD-256 digest into one byte by XOR.
    for (const char c : digest) x = static_cast<char>(x ^ c);
    EXPECT_EQ(out[i], x) << i;
  }
  EXPECT_EQ(TCYXHash::MGFx(cls, "data", 5, nullptr, 2), TCYXHash::KDFx(cls, "data", "", 5, nullptr, 2));
  // Changing the last argument from 2 to 3 must change the output.
  EXPECT_NE(TCYXHash::MGFx(cls, "data", 5, nullptr, 2), TCYXHash::MGFx(cls, "data", 5, nullptr, 3));
}

TEST(CYXHash, DerivationsRefuseNegativeSizes) {
  const TCYXHashClass cls = &THash_RipeMD128::ClassInfo;
  // Each lambda makes one size argument negative; each must throw an ECYXException carrying an
  // assertion message.
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { TCYXHash::KDF2(cls, "d", -1, nullptr, 0, 4); },
           [&] { TCYXHash::KDF2(cls, "d", 1, nullptr, -1, 4); },
           [&] { TCYXHash::KDF2(cls, "d", 1, nullptr, 0, -4); },
           [&] { TCYXHash::KDFx(cls, "d", 1, nullptr, 0, -1); },
           [&] { TCYXHash::MGFx(cls, "d", -1, 2); },
       }) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const ECYXException& e) {
      // rfind with start 0 returning 0 means the message begins with the prefix.
      EXPECT_EQ(std::string(e.what()).rfind("Assertion failure (KVTCYXHash.cpp, line ", 0), 0u)
          << e.what();
    }
  }
}

// Keeps each Report triple in call order so the test can compare the whole sequence at once.
class RecordingProgress : public ICYXProgress {
 public:
  void Report(std::int64_t Min, std::int64_t Max, std::int64_t Pos) override {
    calls.push_back({Min, Max, Pos});
  }
  std::vector<std::array<std::int64_t, 3>> calls;
};

TEST(CYXHash, CalcStream) {
  std::string data(1000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31);
  TKVTMemoryStream stream;
  stream.Write(data.data(), 1000);
  const TCYXHashClass cls = &THash_RipeMD256::ClassInfo;

  // A negative size: the whole stream, wherever the position was.
  stream.SetPosition(700);
  // With a negative size the whole stream is hashed, not just the 300 bytes after position 700,
  // and the position ends at 1000.
  EXPECT_EQ(TCYXHash::CalcStream(cls, stream, -1), TCYXHash::CalcBinary(cls, data));
  EXPECT_EQ(stream.Position(), 1000);

  // Size bytes from the position, in chunks of whole blocks.
  const std::int32_t saved_chunk = HashChunkSize.load();
  HashChunkSize = 100;  // rounded up to 128
  RecordingProgress progress;
  stream.SetPosition(10);
  EXPECT_EQ(TCYXHash::CalcStream(cls, stream, 500, nullptr, &progress),
            TCYXHash::CalcBinary(cls, data.substr(10, 500)));
  HashChunkSize = saved_chunk;
  // Range 10 to 510 in 128-byte chunks: a report at the start, then after each chunk at 138, 266
  // and 394, and the final 116 bytes (500 = 3 * 128 + 116) end at 510.
  const std::vector<std::array<std::int64_t, 3>> expected = {
      {10, 510, 10}, {10, 510, 138}, {10, 510, 266}, {10, 510, 394}, {10, 510, 510}};
  EXPECT_EQ(progress.calls, expected);

  // A stream that ends early fails the exact read.
  stream.SetPosition(900);
  EXPECT_EQ(cyx_test::error_text([&] { TCYXHash::CalcStream(cls, stream, 200); }),
            "Stream read error");
}

TEST(CYXHash, CalcFile) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("kvt_hash_file_" + std::to_string(::getpid()));
  std::ofstream(file, std::ios::binary) << "message digest";
  EXPECT_EQ(TCYXHash::CalcFile(&THash_RipeMD128::ClassInfo, file, hex()),
            "9E327B3D6E523062AFC1132D7DF9D1B8");
  std::filesystem::remove(file);
  // Once the file is removed, CalcFile throws EKVTException rather than ECYXException.
  EXPECT_THROW(TCYXHash::CalcFile(&THash_RipeMD128::ClassInfo, file), EKVTException);
}

}  // namespace
}  // namespace KVTCYXHash_test
}  // namespace kvt
