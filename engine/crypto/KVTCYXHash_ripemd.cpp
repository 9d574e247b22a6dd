// The RIPEMD-128 and RIPEMD-256 compression functions (Dobbertin, Bosselaers,
// Preneel, "RIPEMD-160: A strengthened version of RIPEMD", with the 128-bit
// and 256-bit variants defined there). Both run two parallel lines of four
// rounds of 16 steps over the sixteen little-endian words of one 64-byte
// block. RIPEMD-256 keeps the two lines apart (eight chaining values) and
// swaps one register between them after each round.
#include "engine/crypto/KVTCYXHash.h"

#include "engine/crypto/cipher_internal.h"

#include <bit>
#include <cstdint>
#include <utility>

namespace kvt {

namespace {

// Message word of each step, left and right line.
constexpr std::uint8_t kWordLeft[64] = {
    0, 1, 2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,  //
    7, 4, 13, 1,  10, 6,  15, 3,  12, 0,  9,  5,  2,  14, 11, 8,   //
    3, 10, 14, 4, 9,  15, 8,  1,  2,  7,  0,  6,  13, 11, 5,  12,  //
    1, 9, 11, 10, 0,  8,  12, 4,  13, 3,  7,  15, 14, 5,  6,  2};
constexpr std::uint8_t kWordRight[64] = {
    5,  14, 7,  0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12,  //
    6,  11, 3,  7, 0, 13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,   //
    15, 5,  1,  3, 7, 14, 6,  9,  11, 8,  12, 2,  10, 0,  4,  13,  //
    8,  6,  4,  1, 3, 11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14};
// Rotation of each step, left and right line.
constexpr std::uint8_t kShiftLeft[64] = {
    11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,   //
    7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12,  //
    11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,   //
    11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12};
constexpr std::uint8_t kShiftRight[64] = {
    8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,   //
    9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11,  //
    9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,   //
    15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8};
// Round constants.
constexpr std::uint32_t kConstLeft[4] = {0x00000000u, 0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu};
constexpr std::uint32_t kConstRight[4] = {0x50A28BE6u, 0x5C4DD124u, 0x6D703EF3u, 0x00000000u};

// The four boolean functions; the left line uses them in the order 0..3,
// the right line in the order 3..0.
constexpr std::uint32_t boolean_function(int round, std::uint32_t x, std::uint32_t y,
                                         std::uint32_t z) noexcept {
  switch (round) {
    case 0: return x ^ y ^ z;
    case 1: return (x & y) | (~x & z);
    case 2: return (x | ~y) ^ z;
    default: return (x & z) | (y & ~z);
  }
}

struct Line {
  std::uint32_t a, b, c, d;
};

// One step: A := rol(A + f(B, C, D) + X + K, s), then (A, B, C, D) := (D, A, B, C).
inline void step(Line& l, std::uint32_t f, std::uint32_t x, std::uint32_t k, int s) noexcept {
  const std::uint32_t t = std::rotl(l.a + f + x + k, s);
  l.a = l.d;
  l.d = l.c;
  l.c = l.b;
  l.b = t;
}

// Round r (0..3) of both lines.
inline void run_round(int r, Line& left, Line& right, const std::uint32_t* x) noexcept {
  for (int j = 16 * r; j < 16 * r + 16; ++j) {
    step(left, boolean_function(r, left.b, left.c, left.d), x[kWordLeft[j]], kConstLeft[r],
         kShiftLeft[j]);
    step(right, boolean_function(3 - r, right.b, right.c, right.d), x[kWordRight[j]],
         kConstRight[r], kShiftRight[j]);
  }
}

void load_words(const std::uint8_t* block, std::uint32_t* x) noexcept {
  for (int i = 0; i < 16; ++i) x[i] = le_u32(block + 4 * i);
}

}  // namespace

void THash_RipeMD128::CompressBlock(const std::uint8_t* Buffer) {
  std::uint32_t x[16];
  load_words(Buffer, x);
  std::uint32_t* h = FDigest.data();
  Line left{h[0], h[1], h[2], h[3]};
  Line right = left;
  for (int r = 0; r < 4; ++r) run_round(r, left, right, x);
  // Combine the two lines into the chaining values.
  const std::uint32_t t = h[1] + left.c + right.d;
  h[1] = h[2] + left.d + right.a;
  h[2] = h[3] + left.a + right.b;
  h[3] = h[0] + left.b + right.c;
  h[0] = t;
  WipeBuffer(x, sizeof x);
}

void THash_RipeMD256::CompressBlock(const std::uint8_t* Buffer) {
  std::uint32_t x[16];
  load_words(Buffer, x);
  std::uint32_t* h = FDigest.data();
  Line left{h[0], h[1], h[2], h[3]};
  Line right{h[4], h[5], h[6], h[7]};
  // After round r, register r (A, B, C, D) changes lines.
  run_round(0, left, right, x);
  std::swap(left.a, right.a);
  run_round(1, left, right, x);
  std::swap(left.b, right.b);
  run_round(2, left, right, x);
  std::swap(left.c, right.c);
  run_round(3, left, right, x);
  std::swap(left.d, right.d);
  h[0] += left.a;
  h[1] += left.b;
  h[2] += left.c;
  h[3] += left.d;
  h[4] += right.a;
  h[5] += right.b;
  h[6] += right.c;
  h[7] += right.d;
  WipeBuffer(x, sizeof x);
}

}  // namespace kvt
