#include "engine/crypto/KVTRng.h"

#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/crypto/tests/cyx_test_util.h"
#include "engine/foundation/KVTStream.h"

namespace kvt {
namespace KVTRng_test {
namespace {

using cyx_test::error_text;

std::string output(TRandom& generator, std::int32_t size) {
  std::string out(static_cast<std::size_t>(size), '\0');
  generator.Buffer(out.data(), size);
  return out;
}

TEST(ScrambleWithSeed, WorkedExamples) {
  std::uint8_t b = 0;
  EXPECT_EQ(ScrambleWithSeed(0, &b, 1), 1u);
  EXPECT_EQ(b, 0);
  b = 0;
  EXPECT_EQ(ScrambleWithSeed(1, &b, 1), 0x08088405u + 1u);
  EXPECT_EQ(b, 0x08);
  EXPECT_EQ(ScrambleWithSeed(77, nullptr, 4), 77u);
  EXPECT_EQ(ScrambleWithSeed(77, &b, 0), 77u);
}

// Carry-less product of a and b (the feedback table's rule).
std::uint16_t clmul(std::uint8_t a, std::uint8_t b) {
  std::uint16_t r = 0;
  for (int bit = 7; bit >= 0; --bit) {
    r = static_cast<std::uint16_t>(r << 1);
    if ((a >> bit) & 1) r ^= b;
  }
  return r;
}

// The first four output bytes of a 32-bit register worked out by hand from
// the seeding and the shift rule: outputs are register bytes 0, 1, 2, then
// byte 3 after the first step XORed the high byte of its feedback into it.
TEST(RandomLFSR, WorkedExampleOf32BitRegister) {
  std::uint8_t reg[256] = {};
  reg[0] = 'A';
  ScrambleWithSeed(RandomBasicSeed, reg, 256);
  const std::uint8_t taps = 0xAF;  // 0xF5 with its bits reversed
  const std::uint8_t expected[4] = {
      reg[0], reg[1], reg[2],
      static_cast<std::uint8_t>(reg[3] ^ (clmul(reg[0], taps) >> 8))};

  TRandom_LFSR generator("A", 32);
  EXPECT_EQ(generator.RegisterBytes(), 4);
  const std::string out = output(generator, 4);
  // The first byte made goes to the last position.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(static_cast<std::uint8_t>(out[3 - i]), expected[i]) << i;
}

TEST(RandomLFSR, SameSeedSameOutput) {
  TRandom_LFSR a("password", 2032);
  TRandom_LFSR b("password", 2032);
  EXPECT_EQ(a.RegisterBytes(), 254);
  EXPECT_EQ(output(a, 1000), output(b, 1000));
  TRandom_LFSR c("Password", 2032);
  TRandom_LFSR d("password", 2032);
  EXPECT_NE(output(c, 64), output(d, 64));
  // Time-seeded: differs from the password-seeded stream.
  TRandom_LFSR e("password", 2032);
  TRandom_LFSR f("password", 2032);
  f.Seed(nullptr, -1);
  EXPECT_NE(output(e, 64), output(f, 64));
  EXPECT_EQ(f.Count(), 64);
}

TEST(RandomLFSR, BufferRunsBackwards) {
  TRandom_LFSR whole("x", 128);
  TRandom_LFSR single("x", 128);
  const std::string out = output(whole, 4);
  for (int i = 3; i >= 0; --i) EXPECT_EQ(output(single, 1)[0], out[static_cast<std::size_t>(i)]);
}

TEST(RandomLFSR, RegisterSizeSelection) {
  struct Case {
    std::int32_t value;
    std::int32_t bits;
  };
  const Case cases[] = {{100, 96}, {5, 128}, {0, 128}, {-3, 128}, {32, 32},
                        {2031, 1232}, {2032, 2032}, {100000, 2032}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    TRandom_LFSR generator;
    generator.SetRegisterSize(c.value);
    EXPECT_EQ(generator.Size(), c.bits);
    EXPECT_EQ(generator.RegisterBytes(), c.bits / 8);
  }
}

TEST(Random, CongruentialGenerator) {
  TRandom a("key", 32);
  TRandom b("key", 32);
  EXPECT_EQ(a.Size(), 32);
  EXPECT_EQ(output(a, 100), output(b, 100));
  // Seeding adds the password bytes into the register modulo 256 per byte:
  // "ab" and "a" + "b" at the same places give one register.
  TRandom c;
  TRandom d;
  c.Seed("abcde", 5);
  d.Seed("ebcda", 5);  // 'a' + 'e' and 'e' + 'a' land on byte 0 both times
  EXPECT_EQ(output(c, 16), output(d, 16));
  // The output is the top byte of each next state.
  TRandom e;
  e.Seed(nullptr, 0);  // the basic seed
  std::uint8_t zero = 0;
  ScrambleWithSeed(RandomBasicSeed, &zero, 1);
  EXPECT_EQ(static_cast<std::uint8_t>(output(e, 1)[0]), zero);
}

TEST(Random, IntRanges) {
  TRandom generator("ranges", 32);
  for (int i = 0; i < 2000; ++i) {
    const std::int32_t v = generator.Int(10);
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 10);
    const std::int32_t w = generator.Int(-10);
    ASSERT_GE(w, -10);
    ASSERT_LE(w, 10);
  }
  // The extreme ranges compute without overflow.
  for (int i = 0; i < 100; ++i) {
    EXPECT_GE(generator.Int(2147483647), 0);
    (void)generator.Int(-2147483647 - 1);
  }
  const std::int32_t before = generator.Count();
  (void)generator.Int(1000);
  EXPECT_EQ(generator.Count() - before, 8);  // 4 by Buffer, 4 by Int
}

TEST(Random, KeystreamCoding) {
  TRandom_LFSR coder("secret", 256);
  std::string data = "attack at dawn, attack at dawn";
  const std::string plain = data;
  coder.CodeBuffer(data.data(), static_cast<std::int32_t>(data.size()), paEncode);
  EXPECT_NE(data, plain);
  // Every run reseeds from the password, so decoding starts the same stream.
  coder.CodeBuffer(data.data(), static_cast<std::int32_t>(data.size()), paDecode);
  EXPECT_EQ(data, plain);
  coder.CodeBuffer(data.data(), static_cast<std::int32_t>(data.size()), paCalc);
  EXPECT_EQ(data, plain);
  // An action outside the set passes the data unchanged.
  coder.SetActions({paDecode});
  coder.CodeBuffer(data.data(), static_cast<std::int32_t>(data.size()), paEncode);
  EXPECT_EQ(data, plain);
}

TEST(RandomState, TextRoundTrip) {
  TRandom_LFSR a("state", 2032);
  (void)output(a, 123);
  const std::string text = a.GetStateText();
  TRandom_LFSR b;
  b.SetStateText(text);
  EXPECT_EQ(b.Size(), 2032);
  EXPECT_EQ(b.Count(), 123);
  EXPECT_EQ(output(a, 500), output(b, 500));

  TRandom c("state", 32);
  (void)output(c, 7);
  TRandom d;
  d.SetStateText(c.GetStateText());
  EXPECT_EQ(output(c, 50), output(d, 50));
}

TEST(RandomState, ProtectedState) {
  auto scrambler = std::make_shared<TRandom_LFSR>("chain", 128);
  TRandom_LFSR a("state", 2032, false, scrambler);
  const std::string text = a.GetStateText();
  const std::string blob = FormatToBytes(text, 4196);
  EXPECT_EQ(static_cast<std::uint8_t>(blob[280]), 0x01);  // protected flag
  TRandom_LFSR plain;
  EXPECT_EQ(error_text([&] { plain.SetStateText(text); }), "Random Data are protected.");
  TRandom_LFSR b("", 0, false, std::make_shared<TRandom_LFSR>("chain", 128));
  b.SetStateText(text);
  EXPECT_EQ(b.Size(), 2032);
}

// Re-signs a blob after a change so that only the changed field is wrong.
std::string resigned(std::string blob) {
  const std::size_t check_at = blob.size() - 4;
  const auto check = static_cast<std::uint16_t>(
      ~UpdateCrc16(0xFFFF, blob.data(), static_cast<std::int32_t>(check_at)));
  blob[check_at] = static_cast<char>(check);
  blob[check_at + 1] = static_cast<char>(check >> 8);
  return BytesToFormat(blob, 4196);
}

TEST(RandomState, CorruptStatesAreRefused) {
  TRandom_LFSR source("state", 2032);
  const std::string good = FormatToBytes(source.GetStateText(), 4196);
  ASSERT_EQ(good.size(), 282u);
  auto with = [&](std::size_t offset, std::uint8_t value) {
    std::string b = good;
    b[offset] = static_cast<char>(value);
    return b;
  };
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"flipped register byte", BytesToFormat(with(10, good[10] ^ 1), 4196)},
      {"flipped check", BytesToFormat(with(278, good[278] ^ 1), 4196)},
      {"flags high byte", resigned(with(281, 0x02))},
      {"flags of another kind", BytesToFormat(with(281, 0x00), 4196)},
      {"blob too short", BytesToFormat(good.substr(0, 281), 4196)},
      {"blob of a TRandom", TRandom("x", 32).GetStateText()},
      {"FPtr past the register", resigned(with(270, 254))},
      {"FPtr negative", resigned(with(273, 0x80))},
      {"FLast not the size's", resigned(with(274, 200))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TRandom_LFSR target("before", 64);
    TRandom_LFSR twin("before", 64);
    EXPECT_EQ(error_text([&] { target.SetStateText(c.text); }), "Invalid Random Data detected.");
    EXPECT_EQ(output(target, 32), output(twin, 32));  // a refused blob changes nothing
  }
  // The untouched blob, re-signed, still loads.
  TRandom_LFSR target;
  target.SetStateText(resigned(good));
  EXPECT_EQ(target.Size(), 2032);
}

TEST(RandomState, StreamRoundTripAndNameCheck) {
  TRandom_LFSR a("stream", 2032);
  TKVTMemoryStream stream;
  a.SaveToStream(stream);
  // "LFSR", four hex digits, CR LF, then 376 base64 characters in lines of 64.
  std::string text(static_cast<std::size_t>(stream.Size()), '\0');
  stream.SetPosition(0);
  stream.Read(text.data(), stream.Size());
  EXPECT_EQ(text.substr(0, 10), "LFSR0182\r\n");  // 376 + 5 x CR LF = 386 = 0x182
  EXPECT_EQ(text.size(), 10u + 386);

  stream.SetPosition(0);
  TRandom_LFSR b;
  b.LoadFromStream(stream);
  EXPECT_EQ(output(a, 100), output(b, 100));

  TKVTMemoryStream congruential;
  TRandom("x", 32).SaveToStream(congruential);
  congruential.SetPosition(0);
  TRandom_LFSR c;
  EXPECT_THROW(c.LoadFromStream(congruential), EAbort);  // "Random" is not "LFSR"

  // A stream cut short fails the exact read.
  TKVTMemoryStream cut;
  cut.Write(text.data(), 100);
  cut.SetPosition(0);
  EXPECT_EQ(error_text([&] { c.LoadFromStream(cut); }), "Stream read error");
  // A length field that is not hexadecimal.
  TKVTMemoryStream bad;
  bad.Write("LFSR01G2\r\n", 10);
  bad.SetPosition(0);
  EXPECT_EQ(error_text([&] { c.LoadFromStream(bad); }), "Invalid Random Data detected.");
}

}  // namespace
}  // namespace KVTRng_test
}  // namespace kvt
