// The PPM coder's parts: range coder, sub-allocator, model restarts, and
// the framing of PpmCompress / PpmDecompress.
#include "engine/crypto/ppmd_coder.h"

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/crypto/ppmd_model.h"
#include "engine/crypto/ppmd_suballocator.h"
#include "engine/crypto/range_coder.h"
#include "engine/crypto/tests/compression_test_util.h"

namespace kvt {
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
  EXPECT_FALSE(dec.read_past_end());
}

TEST(PpmRangeCoder, CountOutsideTheTotalFails) {
  // code 0xFFFFFFFF against range 0xFFFFFFFF / 3 gives the count 3.
  const std::uint8_t code[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  ppmd::RangeDecoder dec(code, sizeof code);
  EXPECT_THROW(dec.count(3), ppmd::PpmError);
}

// ---------------------------------------------------------------------------
// Sub-allocator

TEST(PpmSubAllocator, LiveBlocksNeverOverlapAndFreedSpaceComesBack) {
  ppmd::SubAllocator mem;
  constexpr std::uint32_t kSize = 1u << 20;
  ASSERT_TRUE(mem.start(kSize));
  struct Block {
    std::uint32_t off, units;
    std::uint8_t tag;
  };
  std::vector<Block> live;
  std::mt19937 rng(4);
  const auto check_all = [&] {
    for (const Block& b : live) {
      ASSERT_GE(b.off, mem.units_start());
      ASSERT_LE(b.off + b.units * ppmd::kUnitSize, kSize);
      for (std::uint32_t i = 0; i < b.units * ppmd::kUnitSize; ++i) {
        ASSERT_EQ(mem.base()[b.off + i], b.tag) << "block at " << b.off;
      }
    }
  };
  // Random traffic until the memory is exhausted; glueing and splitting
  // happen on the way. Tags avoid 0xFF, which starts a free block.
  bool exhausted = false;
  for (int i = 0; i < 400000 && !exhausted; ++i) {
    if (!live.empty() && rng() % 3 == 0) {
      const std::size_t k = rng() % live.size();
      mem.free_units(live[k].off, live[k].units);
      live[k] = live.back();
      live.pop_back();
      continue;
    }
    const bool context = rng() % 4 == 0;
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
  check_all();

  // With everything freed, glueing must give back nearly the whole space
  // in the largest blocks.
  for (const Block& b : live) mem.free_units(b.off, b.units);
  live.clear();
  // Glueing runs at the latest after 255 requests that found nothing.
  std::uint32_t big = 0;
  for (int failures = 0; failures < 300;) {
    if (mem.alloc_units(ppmd::kMaxUnits) != 0) {
      ++big;
    } else {
      ++failures;
    }
  }
  EXPECT_GE(big, kSize / (ppmd::kMaxUnits * ppmd::kUnitSize) * 8 / 10);
}

TEST(PpmSubAllocator, UnitsTakeTheFreeTextSpaceLast) {
  ppmd::SubAllocator mem;
  ASSERT_TRUE(mem.start(1u << 20));
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(mem.push_text('x'));
  const std::uint32_t text_end = mem.text_pos();
  std::uint32_t contexts = 0;
  while (mem.alloc_context() != 0) ++contexts;
  // Every unit above the text, and no byte of the text, went to contexts.
  EXPECT_GT(mem.units_start(), text_end);
  EXPECT_LE(mem.units_start() - text_end, ppmd::kUnitSize);
  EXPECT_EQ(contexts, ((1u << 20) - mem.units_start()) / ppmd::kUnitSize);
  // What is left of the text space ends the text within one unit.
  int pushed = 1;
  while (mem.push_text('x')) ++pushed;
  EXPECT_LE(pushed, static_cast<int>(ppmd::kUnitSize));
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
  EXPECT_FALSE(rd.read_past_end());
}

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

// The stored format must not change: these bytes are what the engine writes
// for the sample at the smallest and the largest mode.
TEST(PpmCoder, GoldenOutput) {
  const std::string sample = "flight;model;battery;flight;model;throttle;flight;model;battery";
  const Bytes in(sample.begin(), sample.end());
  const auto hex = [](const Bytes& b) {
    static const char* const kDigits = "0123456789ABCDEF";
    std::string s;
    for (const std::uint8_t x : b) {
      s += kDigits[x >> 4];
      s += kDigits[x & 15];
    }
    return s;
  };
  EXPECT_EQ(hex(ppm_compress(in, 2, 2)), "11600000660839FB31B0B25C0FF73C4ACCF085EE14C99160462098D320A771C445C213F0B23B0200");
  EXPECT_EQ(hex(ppm_compress(in, 16, 100)), "3F660000660839FB31B0B25C0FF73C4ACCF085EE14C991604629089E425393CFC5DF6385BB00");
}

}  // namespace
}  // namespace kvt
