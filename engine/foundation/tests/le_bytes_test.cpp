// le_bytes.h: known byte sequences of each width read and written at every
// alignment, doubles by their exact bit patterns, and the generic accessors.
#include "engine/foundation/le_bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace kvt {
namespace le_bytes_test {
namespace {

// Each case gives a value, its width in bytes (2, 4 or 8), and its stored bytes lowest first; for
// example, 0xA1B2 is stored as B2 A1.
struct Case {
  const char* name;
  std::uint64_t value;
  int width;                      // bytes
  std::vector<std::uint8_t> le;  // the stored form
};

const Case kCases[] = {
    {"u16 small", 0x0001, 2, {0x01, 0x00}},
    {"u16 mixed", 0xA1B2, 2, {0xB2, 0xA1}},
    {"u16 max", 0xFFFF, 2, {0xFF, 0xFF}},
    {"u32 mixed", 0x12345678, 4, {0x78, 0x56, 0x34, 0x12}},
    {"u32 high bit", 0x80000001, 4, {0x01, 0x00, 0x00, 0x80}},
    {"u64 mixed", 0x0102030405060708ULL, 8, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
    {"u64 high bit", 0x8000000000000000ULL, 8, {0, 0, 0, 0, 0, 0, 0, 0x80}},
    {"u64 max", ~0ULL, 8, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
};

// A buffer filled with a marker, so a write outside the field shows.
constexpr std::uint8_t kMarker = 0xC5;

// Dispatching by width lets one case table drive every reader; any width other than 2 or 4 reads 8
// bytes. The overloads cover the uint8_t and std::byte forms of each accessor.
std::uint64_t read_width(const std::uint8_t* p, int width) {
  switch (width) {
    case 2: return le_u16(p);
    case 4: return le_u32(p);
    default: return le_u64(p);
  }
}
std::uint64_t read_width(const std::byte* p, int width) {
  switch (width) {
    case 2: return le_u16(p);
    case 4: return le_u32(p);
    default: return le_u64(p);
  }
}
// The narrowing casts keep only the low bytes, and those hold the whole value for every case of
// that width.
void write_width(std::uint8_t* p, int width, std::uint64_t v) {
  switch (width) {
    case 2: put_le_u16(p, static_cast<std::uint16_t>(v)); break;
    case 4: put_le_u32(p, static_cast<std::uint32_t>(v)); break;
    default: put_le_u64(p, v); break;
  }
}
void write_width(std::byte* p, int width, std::uint64_t v) {
  switch (width) {
    case 2: put_le_u16(p, static_cast<std::uint16_t>(v)); break;
    case 4: put_le_u32(p, static_cast<std::uint32_t>(v)); break;
    default: put_le_u64(p, v); break;
  }
}

// Offsets 0 to 7 place each field at eight successive positions; the furthest field ends at byte
// 15, inside the 24-byte buffers.
TEST(LeBytes, KnownBytesReadAndWrittenAtEveryAlignment) {
  for (const Case& c : kCases) {
    for (std::size_t off = 0; off < 8; ++off) {
      SCOPED_TRACE(testing::Message() << c.name << " at offset " << off);
      std::array<std::uint8_t, 24> buf;
      buf.fill(kMarker);
      std::memcpy(buf.data() + off, c.le.data(), c.le.size());
      EXPECT_EQ(read_width(buf.data() + off, c.width), c.value);
      EXPECT_EQ(read_width(reinterpret_cast<const std::byte*>(buf.data()) + off, c.width), c.value);

      std::array<std::uint8_t, 24> out;
      out.fill(kMarker);
      write_width(out.data() + off, c.width, c.value);
      // Comparing whole buffers catches both a wrong byte and any write outside the field, since
      // the marker must survive everywhere else.
      EXPECT_EQ(out, buf);
      out.fill(kMarker);
      write_width(reinterpret_cast<std::byte*>(out.data()) + off, c.width, c.value);
      EXPECT_EQ(out, buf);
    }
  }
}

TEST(LeBytes, DoublesKeepTheirExactBits) {
  const std::uint64_t patterns[] = {
      0x0000000000000000ULL,  // +0.0
      0x8000000000000000ULL,  // -0.0
      0x3FF0000000000000ULL,  // 1.0
      0xC00921FB54442D18ULL,  // -pi
      0x7FF0000000000000ULL,  // +inf
      0x7FF8000000000001ULL,  // quiet NaN with payload
      0xFFF4000000000000ULL,  // negative signalling NaN
      0x0000000000000001ULL,  // smallest subnormal
  };
  for (const std::uint64_t bits : patterns) {
    // Only offsets of 1 or more are used, because buf[off - 1] is checked for the marker.
    for (std::size_t off : {1U, 3U, 5U}) {
      SCOPED_TRACE(testing::Message() << std::hex << bits << " at offset " << off);
      std::array<std::uint8_t, 16> buf;
      buf.fill(kMarker);
      put_le_f64(buf.data() + off, std::bit_cast<double>(bits));
      // Byte i must hold bits 8i to 8i+7 of the pattern, lowest byte first.
      for (int i = 0; i < 8; ++i) EXPECT_EQ(buf[off + i], static_cast<std::uint8_t>(bits >> (8 * i)));
      EXPECT_EQ(buf[off - 1], kMarker);
      EXPECT_EQ(buf[off + 8], kMarker);
      // Bit patterns are compared, not doubles, because NaN never equals itself and -0.0 equals
      // +0.0.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(le_f64(buf.data() + off)), bits);

      std::array<std::byte, 16> b{};
      put_le_f64(b.data() + off, std::bit_cast<double>(bits));
      EXPECT_EQ(std::bit_cast<std::uint64_t>(le_f64(b.data() + off)), bits);
      EXPECT_EQ(std::memcmp(b.data() + off, buf.data() + off, 8), 0);
    }
  }
  // 1.0 has the pattern 0x3FF0000000000000, so its two nonzero bytes come last.
  std::array<std::uint8_t, 8> one{0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
  EXPECT_EQ(le_f64(one.data()), 1.0);
}

TEST(LeBytes, GenericAccessorsMatchTheFixedWidthOnes) {
  std::array<std::byte, 32> b{};
  std::byte* p = b.data() + 1;  // odd throughout
  // The fields follow each other with no gap (1, 2, 4, 8, 4 and 8 bytes), ending at byte 28 of the
  // 32-byte array.
  le_put(p, std::int8_t{-2});
  le_put(p + 1, std::int16_t{-300});
  le_put(p + 3, std::int32_t{-70000});
  le_put(p + 7, std::int64_t{-5000000000LL});
  le_put(p + 15, 1.5f);
  le_put(p + 19, -0.0);
  // Signed values are stored in two's complement: -2 is FE, -300 is 65536 - 300 = 0xFED4, and
  // -70000 is 2^32 - 70000 = 0xFFFEEE90.
  EXPECT_EQ(std::to_integer<int>(p[0]), 0xFE);
  EXPECT_EQ(le_u16(p + 1), 0xFED4);
  EXPECT_EQ(le_u32(p + 3), 0xFFFEEE90u);
  EXPECT_EQ(le_u64(p + 7), static_cast<std::uint64_t>(-5000000000LL));
  EXPECT_EQ(le_u32(p + 15), 0x3FC00000u);
  EXPECT_EQ(le_u64(p + 19), 0x8000000000000000ULL);

  EXPECT_EQ(le_get<std::int8_t>(p), -2);
  EXPECT_EQ(le_get<std::int16_t>(p + 1), -300);
  EXPECT_EQ(le_get<std::int32_t>(p + 3), -70000);
  EXPECT_EQ(le_get<std::int64_t>(p + 7), -5000000000LL);
  EXPECT_EQ(le_get<float>(p + 15), 1.5f);
  const double z = le_get<double>(p + 19);
  // -0.0 compares equal to 0.0, so signbit checks that the sign survived.
  EXPECT_EQ(z, 0.0);
  EXPECT_TRUE(std::signbit(z));
  EXPECT_EQ(le_get<std::uint32_t>(p + 3), 0xFFFEEE90u);
  // The bytes F8 7F at the top form 0x7FF8000000000000, the quiet NaN pattern, which here is read
  // from a temporary array.
  EXPECT_TRUE(std::isnan(le_get<double>(std::array<std::uint8_t, 8>{0, 0, 0, 0, 0, 0, 0xF8, 0x7F}.data())));
}

}  // namespace
}  // namespace le_bytes_test
}  // namespace kvt
