// The PPM coder's parts: range coder, sub-allocator, model restarts, the
// framing of PpmCompress / PpmDecompress, and byte identity with streams of
// an independent PPMd variant G coder.
#include "engine/crypto/ppmd_coder.h"

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "engine/crypto/KVTCompression.h"
#include "engine/crypto/ppmd_model.h"
#include "engine/crypto/ppmd_suballocator.h"
#include "engine/crypto/range_coder.h"
#include "engine/crypto/tests/compression_test_util.h"

namespace kvt {
namespace ppmd_test {
namespace {

using test::Bytes;

Bytes ppm_compress(const Bytes& in, int order, int memory_mb) {
  HeapBuffer out;
  const std::int32_t n =
      PpmCompress(in.data(), static_cast<std::int32_t>(in.size()), out, order, memory_mb);
  if (n <= 0) return {};
  return Bytes(out.data(), out.data() + n);
}

// Decodes with room for `room` bytes; nothing when the call fails.
std::optional<Bytes> ppm_decompress(const Bytes& packed, std::size_t room) {
  Bytes out(room);
  const std::int32_t n = PpmDecompress(packed.data(), static_cast<std::int32_t>(packed.size()),
                                       out.data(), static_cast<std::int32_t>(room));
  if (n <= 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// ---------------------------------------------------------------------------
// Range coder

TEST(PpmRangeCoder, DecodesEveryIntervalItWasGiven) {
  struct Interval {
    bool bits;
    std::uint32_t cum, freq, total;
  };
  std::mt19937 rng(11);
  std::vector<Interval> intervals;
  for (int i = 0; i < 20000; ++i) {
    const bool bits = rng() % 3 == 0;
    std::uint32_t total = bits ? 1u << 14 : 2 + rng() % (ppmd::kMaxTotal - 1);
    if (i % 97 == 0) total = bits ? total : ppmd::kMaxTotal;  // the largest total
    std::uint32_t freq = 1 + rng() % (rng() % 2 ? total : 1 + total / 50);
    if (i % 101 == 0) freq = 1;  // the narrowest interval
    const std::uint32_t cum = rng() % (total - freq + 1);
    intervals.push_back({bits, cum, freq, total});
  }
  HeapBuffer out;
  ASSERT_TRUE(out.allocate(16, false));
  ppmd::RangeEncoder enc(out, 0, std::size_t{1} << 30);
  for (const Interval& v : intervals) {
    if (v.bits) {
      enc.encode_bits(v.cum, v.freq, 14);
    } else {
      enc.encode(v.cum, v.freq, v.total);
    }
  }
  enc.flush();

  ppmd::RangeDecoder dec(out.data(), enc.position());
  for (std::size_t i = 0; i < intervals.size(); ++i) {
    const Interval& v = intervals[i];
    const std::uint32_t count = v.bits ? dec.count_bits(14) : dec.count(v.total);
    ASSERT_GE(count, v.cum) << "interval " << i;
    ASSERT_LT(count, v.cum + v.freq) << "interval " << i;
    dec.decode(v.cum, v.freq);
  }
  // The decoder reads exactly what the encoder wrote.
  EXPECT_EQ(dec.position(), enc.position());
}

TEST(PpmRangeCoder, CountOutsideTheTotalFails) {
  // code 0xFFFFFFFF against range 0xFFFFFFFF / 3 gives the count 3.
  const std::uint8_t code[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  ppmd::RangeDecoder dec(code, sizeof code);
  EXPECT_THROW(dec.count(3), ppmd::PpmError);
}

TEST(PpmRangeCoder, RefusesWhatItCannotCodeAndInputCutShort) {
  HeapBuffer out;
  ASSERT_TRUE(out.allocate(16, false));
  ppmd::RangeEncoder enc(out, 0, 1024);
  EXPECT_THROW(enc.encode(0, 0, 10), ppmd::PpmError);  // empty interval
  EXPECT_THROW(enc.encode_bits(5, 0, 14), ppmd::PpmError);
  const std::uint8_t three[3] = {1, 2, 3};
  EXPECT_THROW(ppmd::RangeDecoder(three, sizeof three), ppmd::PpmError);
  // After the first four bytes, the first byte a shift needs is missing.
  const std::uint8_t four[4] = {0, 0, 0, 0};
  ppmd::RangeDecoder dec(four, sizeof four);
  EXPECT_EQ(dec.count_bits(14), 0u);
  EXPECT_THROW(dec.decode(0, 1), ppmd::PpmError);
}

// ---------------------------------------------------------------------------
// Sub-allocator

TEST(PpmSubAllocator, LiveBlocksNeverOverlapUntilTheMemoryIsExhausted) {
  ppmd::SubAllocator mem;
  constexpr std::uint32_t kSize = 1u << 20;
  ASSERT_TRUE(mem.start(kSize));
  struct Block {
    std::uint32_t off, units;
    std::uint8_t tag;
  };
  std::vector<Block> live;
  std::mt19937 rng(4);
  // Random traffic until the memory is exhausted; the reserve is released
  // and larger blocks are split on the way.
  bool exhausted = false;
  for (int i = 0; i < 400000 && !exhausted; ++i) {
    const std::uint32_t pick = rng() % 8;
    if (!live.empty() && pick < 2) {
      const std::size_t k = rng() % live.size();
      mem.free_units(live[k].off, live[k].units);
      live[k] = live.back();
      live.pop_back();
      continue;
    }
    if (!live.empty() && pick == 2) {
      // Grow or shrink a block of units, as the model does with its lists.
      Block& b = live[rng() % live.size()];
      if (b.units == 1) continue;
      if (b.units < ppmd::kMaxUnits && rng() % 2 == 0) {
        const std::uint32_t grown = mem.expand_units(b.off, b.units);
        if (grown == 0) {
          exhausted = true;
          break;
        }
        b.off = grown;
        ++b.units;
      } else {
        const std::uint32_t units = 1 + rng() % (b.units - 1);
        b.off = mem.shrink_units(b.off, b.units, units);
        b.units = units;
      }
      std::memset(mem.base() + b.off, b.tag, b.units * ppmd::kUnitSize);
      continue;
    }
    const bool context = pick == 3;
    const std::uint32_t units = context ? 1 : 1 + rng() % ppmd::kMaxUnits;
    const std::uint32_t off = context ? mem.alloc_context() : mem.alloc_units(units);
    if (off == 0) {
      exhausted = true;
      break;
    }
    const Block b{off, units, static_cast<std::uint8_t>(1 + rng() % 250)};
    std::memset(mem.base() + b.off, b.tag, b.units * ppmd::kUnitSize);
    live.push_back(b);
  }
  ASSERT_TRUE(exhausted);
  for (const Block& b : live) {
    ASSERT_GE(b.off, ppmd::kHeapStart);
    ASSERT_LE(b.off + b.units * ppmd::kUnitSize, mem.size());
    for (std::uint32_t i = 0; i < b.units * ppmd::kUnitSize; ++i) {
      ASSERT_EQ(mem.base()[b.off + i], b.tag) << "block at " << b.off;
    }
  }
  // A restart gives everything back.
  mem.restart();
  EXPECT_EQ(mem.gap_bytes(), kSize / ppmd::kUnitSize * ppmd::kUnitSize - ppmd::kReserveBytes);
}

// Where the memory runs out decides where the model restarts, so the order
// in which the sources are used is part of the format: the gap first, then
// the reserve, split from its 128-unit blocks.
TEST(PpmSubAllocator, TheReserveIsUsedOnlyOnceTheGapIsGone) {
  ppmd::SubAllocator mem;
  ASSERT_TRUE(mem.start(1u << 20));
  const std::uint32_t gap_units = mem.gap_bytes() / ppmd::kUnitSize;
  std::uint32_t lowest = mem.size();
  for (std::uint32_t i = 0; i < gap_units; ++i) {
    const std::uint32_t ctx = mem.alloc_context();
    ASSERT_NE(ctx, 0u);
    ASSERT_GE(ctx, ppmd::kHeapStart + ppmd::kReserveBytes);
    ASSERT_LT(ctx, lowest);  // from the top down
    lowest = ctx;
  }
  EXPECT_EQ(mem.gap_bytes(), 0u);
  // A request of the largest class finds its list empty when it releases
  // the reserve, and only larger classes are searched after that.
  EXPECT_EQ(mem.alloc_units(ppmd::kMaxUnits), 0u);
  std::uint32_t blocks = 0;
  while (mem.alloc_units(ppmd::kMaxUnits) != 0) ++blocks;
  EXPECT_EQ(blocks, ppmd::kReserveBlocks);
  EXPECT_EQ(mem.alloc_context(), 0u);
}

// ---------------------------------------------------------------------------
// Model and framing

TEST(PpmCoder, RoundTripsAtEveryOrder) {
  const std::vector<std::pair<const char*, Bytes>> inputs = {
      {"text", test::text_rows(40000)},
      {"random", test::random_bytes(6000)},
      {"repetitive", test::repetitive(60000)},
      {"one byte", Bytes{0x41}},
  };
  for (int order = ppmd::kMinModelOrder; order <= ppmd::kMaxModelOrder; ++order) {
    for (const auto& [name, in] : inputs) {
      SCOPED_TRACE(std::string(name) + " order " + std::to_string(order));
      const Bytes packed = ppm_compress(in, order, 1);
      ASSERT_FALSE(packed.empty());
      const auto back = ppm_decompress(packed, in.size());
      ASSERT_TRUE(back.has_value());
      EXPECT_TRUE(*back == in);
    }
  }
}

// With 1 MiB of model memory a few hundred KiB of varied text exhaust the
// model several times; the decoder must restart at the same symbols.
TEST(PpmCoder, RestartsWhenMemoryRunsOutAndTheDecoderFollows) {
  const Bytes in = test::text_rows(600000, 9);
  ppmd::SubAllocator enc_mem;
  ASSERT_TRUE(enc_mem.start(1u << 20));
  ppmd::Model encoder(8, enc_mem);
  HeapBuffer out;
  ASSERT_TRUE(out.allocate(1024, false));
  ppmd::RangeEncoder rc(out, 0, std::size_t{1} << 30);
  for (const std::uint8_t b : in) encoder.encode_symbol(rc, b);
  encoder.encode_symbol(rc, ppmd::kEndSymbol);
  rc.flush();
  EXPECT_GE(encoder.restart_count(), 2u);

  ppmd::SubAllocator dec_mem;
  ASSERT_TRUE(dec_mem.start(1u << 20));
  ppmd::Model decoder(8, dec_mem);
  ppmd::RangeDecoder rd(out.data(), rc.position());
  Bytes back;
  for (int s = decoder.decode_symbol(rd); s != ppmd::kEndSymbol; s = decoder.decode_symbol(rd)) {
    back.push_back(static_cast<std::uint8_t>(s));
    ASSERT_LE(back.size(), in.size());
  }
  EXPECT_TRUE(back == in);
  EXPECT_EQ(decoder.restart_count(), encoder.restart_count());
  EXPECT_EQ(rd.position(), rc.position());
}

// Every mode of the table, with an input large enough to run its model
// memory out at least once: random bytes at the small models, bytes of a
// 16-letter alphabet in the middle, text rows at the large ones (which
// fill the memory fastest there).
struct ModeInput {
  int mode;
  char kind;  // 'r' random, 'l' 16 letters, 't' text rows
  std::size_t size;
};

Bytes mode_input(const ModeInput& m) {
  switch (m.kind) {
    case 'r':
      return test::random_bytes(m.size, 20 + m.mode);
    case 'l': {
      Bytes b = test::random_bytes(m.size, 20 + m.mode);
      for (std::uint8_t& x : b) x = static_cast<std::uint8_t>('a' + x % 16);
      return b;
    }
    default:
      return test::text_rows(m.size, 20 + m.mode);
  }
}

class PpmEveryMode : public ::testing::TestWithParam<ModeInput> {};

TEST_P(PpmEveryMode, RoundTripsThroughModelRestarts) {
  const ModeInput m = GetParam();
  const auto row = ppm_mode_parameters(static_cast<std::uint8_t>(m.mode));
  ASSERT_TRUE(row.has_value());
  const Bytes in = mode_input(m);
  HeapBuffer out;
  std::uint32_t restarts = 0;
  const std::int32_t n = ppmd::compress(in.data(), static_cast<std::int32_t>(in.size()), out,
                                        row->MaxOrder, row->MemoryMB, restarts);
  ASSERT_GT(n, 0);
  EXPECT_GE(restarts, 1u);
  const Bytes packed(out.data(), out.data() + n);

  HeapBuffer back;
  std::int32_t size = static_cast<std::int32_t>(in.size());
  ASSERT_TRUE(DecompressBuffer(acaPPM, packed.data(), n, size, back));
  ASSERT_EQ(static_cast<std::size_t>(size), in.size());
  EXPECT_EQ(std::memcmp(back.data(), in.data(), in.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, PpmEveryMode,
                         ::testing::Values(ModeInput{1, 'r', 100000}, ModeInput{2, 'r', 120000},
                                           ModeInput{3, 'r', 300000}, ModeInput{4, 'l', 1100000},
                                           ModeInput{5, 'l', 1500000}, ModeInput{6, 'l', 1500000},
                                           ModeInput{7, 't', 4400000}, ModeInput{8, 't', 4700000},
                                           ModeInput{9, 't', 3600000}),
                         [](const ::testing::TestParamInfo<ModeInput>& info) {
                           return "mode" + std::to_string(info.param.mode);
                         });

TEST(PpmCoder, ModelMemoryDoesNotChangeTheOutputUntilItRunsOut) {
  const Bytes in = test::text_rows(20000, 5);
  EXPECT_EQ(ppm_compress(in, 6, 2), [&] {
    Bytes b = ppm_compress(in, 6, 50);
    // Only the memory field of the word differs.
    b[0] = static_cast<std::uint8_t>(PpmParameterWord(6, 2));
    b[1] = static_cast<std::uint8_t>(PpmParameterWord(6, 2) >> 8);
    return b;
  }());
}

// A thread keeps its model memory for the next call; what one call leaves
// behind must not change the next one.
TEST(PpmCoder, EachCallStartsFromCleanModelMemory) {
  const Bytes sample = test::text_rows(30000, 12);
  Bytes fresh;
  std::thread([&] { fresh = ppm_compress(sample, 6, 2); }).join();
  ASSERT_FALSE(fresh.empty());
  // Dirty a larger block (with restarts), then a smaller model reuses it.
  ASSERT_FALSE(ppm_compress(test::text_rows(400000, 13), 16, 3).empty());
  EXPECT_TRUE(ppm_compress(sample, 6, 2) == fresh);
  const auto back = ppm_decompress(fresh, sample.size());
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(*back == sample);
}

TEST(PpmCoder, ParameterWordFollowsTheFormat) {
  EXPECT_EQ(PpmParameterWord(16, 100), 0x663Fu);
  EXPECT_EQ(PpmParameterWord(2, 2), 0x6011u);
  const Bytes packed = ppm_compress(test::text_rows(100), 16, 100);
  ASSERT_GE(packed.size(), 4u);
  EXPECT_EQ(Bytes(packed.begin(), packed.begin() + 4), (Bytes{0x3F, 0x66, 0x00, 0x00}));
}

TEST(PpmCoder, RefusesWordsOfOtherFormats) {
  const Bytes in = test::text_rows(500);
  const Bytes good = ppm_compress(in, 4, 1);
  ASSERT_TRUE(ppm_decompress(good, in.size()).has_value());
  struct Case {
    const char* name;
    std::size_t byte;
    std::uint8_t value;
  };
  const Case cases[] = {
      {"variant H", 1, 0x70},      // bits 12-15 = 7
      {"variant A", 1, 0x00},      // bits 12-15 = 0
      {"order 1", 0, 0x00},        // bits 0-3 = 0, memory 1 MiB
      {"bits 16-23 set", 2, 0x01},
      {"bits 24-31 set", 3, 0x80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bad = good;
    bad[c.byte] = c.value;
    EXPECT_FALSE(ppm_decompress(bad, in.size()).has_value());
  }
}

TEST(PpmCoder, DecoderStopsAtTheCodedEndAndNeedsEveryByteBeforeIt) {
  const Bytes in = test::text_rows(3000);
  const Bytes packed = ppm_compress(in, 5, 1);
  ASSERT_FALSE(packed.empty());
  // Bytes after the stream are ignored.
  Bytes longer = packed;
  longer.insert(longer.end(), {1, 2, 3, 4, 5});
  const auto back = ppm_decompress(longer, in.size());
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(*back == in);
  // Every cut fails, the last flush byte included.
  for (std::size_t cut = 0; cut < packed.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_FALSE(ppm_decompress(Bytes(packed.begin(), packed.begin() + cut), in.size()));
  }
  // One byte less room than the data needs fails.
  EXPECT_FALSE(ppm_decompress(packed, in.size() - 1).has_value());
}

TEST(PpmCoder, CompressesTextBetterThanItsInputAndRandomDataAlmostNotAtAll) {
  const Bytes text = test::text_rows(100000);
  const Bytes noise = test::random_bytes(100000);
  EXPECT_LT(ppm_compress(text, 5, 30).size(), text.size() / 4);
  const std::size_t grown = ppm_compress(noise, 5, 30).size();
  EXPECT_LT(grown, noise.size() + noise.size() / 20 + 50);  // the first buffer suffices
}

// ---------------------------------------------------------------------------
// Streams of an independent PPMd variant G coder (golden/ppmd_varg_vectors.json)

struct VectorInput {
  const char* name;
  std::size_t length;
  const char* sha256;
};
struct VectorCase {
  const char* input;
  int order;
  int memory_mb;
  const char* hex;
};
#include "engine/crypto/tests/ppmd_varg_vectors.inc"

Bytes from_hex(const char* hex) {
  Bytes b;
  for (const char* p = hex; p[0] != 0 && p[1] != 0; p += 2) {
    b.push_back(static_cast<std::uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
  }
  return b;
}

std::string sha256_hex(const Bytes& b) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(b.data(), b.size(), md);
  static const char* const kDigits = "0123456789abcdef";
  std::string s;
  for (const unsigned char x : md) {
    s += kDigits[x >> 4];
    s += kDigits[x & 15];
  }
  return s;
}

// The vector inputs, rebuilt from the formulas the JSON gives.
Bytes vector_input(const std::string& name) {
  if (name == "one_A") return Bytes{0x41};
  if (name == "fox_1000") {
    const std::string unit = "The quick brown fox jumps over the lazy dog. ";
    std::string s;
    while (s.size() < 1000) s += unit;
    return Bytes(s.begin(), s.begin() + 1000);
  }
  if (name == "ramp_4096") {
    Bytes b(4096);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>((i * 7 + 3) % 256);
    return b;
  }
  if (name == "words_20000") {
    static const char* const kWords[] = {"flight", "model",  "battery",  "logger", "throttle",
                                         "motion", "start",  "time",     "cell",   "capacity",
                                         "pilot",  "service", "the",     "a",      "of",
                                         "and",    "3D",     "hard",     "normal", "voltage"};
    std::uint64_t x = 12345;
    std::string s;
    while (s.size() < 20000) {
      x = (x * 1103515245 + 12345) % (std::uint64_t{1} << 31);
      if (!s.empty()) s += ' ';
      s += kWords[(x >> 16) % 20];
    }
    return Bytes(s.begin(), s.begin() + 20000);
  }
  ADD_FAILURE() << "no formula for " << name;
  return {};
}

TEST(PpmVariantG, InputsMatchTheirDigests) {
  for (const VectorInput& v : kVectorInputs) {
    SCOPED_TRACE(v.name);
    const Bytes in = vector_input(v.name);
    EXPECT_EQ(in.size(), v.length);
    EXPECT_EQ(sha256_hex(in), v.sha256);
  }
}

// Our encoder writes the other coder's bytes, and decodes them back, at
// every order and memory size of the vectors; CompressBuffer does the same
// at the mode whose table row has that order and memory.
TEST(PpmVariantG, WritesAndReadsTheReferenceStreamsByteForByte) {
  for (const VectorCase& c : kVectorCases) {
    SCOPED_TRACE(std::string(c.input) + " order " + std::to_string(c.order) + " memory " +
                 std::to_string(c.memory_mb));
    const Bytes in = vector_input(c.input);
    const Bytes stream = from_hex(c.hex);
    EXPECT_EQ(ppm_compress(in, c.order, c.memory_mb), stream);
    const auto back = ppm_decompress(stream, in.size());
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == in);

    int mode = 0;
    for (int m = 1; m <= 9; ++m) {
      const auto row = ppm_mode_parameters(static_cast<std::uint8_t>(m));
      if (row->MaxOrder == c.order && row->MemoryMB == c.memory_mb) mode = m;
    }
    ASSERT_NE(mode, 0);
    HeapBuffer out;
    std::int32_t size = 0;
    ASSERT_TRUE(CompressBuffer(acaPPM, static_cast<std::uint8_t>(mode), in.data(),
                               static_cast<std::int32_t>(in.size()), out, size));
    EXPECT_EQ(Bytes(out.data(), out.data() + size), stream);
    HeapBuffer plain;
    std::int32_t plain_size = static_cast<std::int32_t>(in.size());
    ASSERT_TRUE(DecompressBuffer(acaPPM, stream.data(), static_cast<std::int32_t>(stream.size()),
                                 plain_size, plain));
    EXPECT_EQ(Bytes(plain.data(), plain.data() + plain_size), in);
  }
}

}  // namespace
}  // namespace ppmd_test
}  // namespace kvt
