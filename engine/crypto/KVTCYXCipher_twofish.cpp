// TCipher_Twofish: Twofish as published (16 rounds, 128-bit blocks as four
// little-endian words), with fully keyed S-boxes. The private area holds the
// 40 round subkeys followed by the four key-dependent S-box tables (each
// entry already multiplied by its MDS column): 160 + 4096 bytes.
#include "engine/crypto/KVTCYXCipher.h"

#include <cstring>

#include "engine/crypto/KVTCYXData.h"
#include "engine/crypto/cipher_internal.h"

namespace kvt {

using detail::rotl32;
using detail::rotr32;

const TCYXClassInfo TCipher_Twofish::ClassInfo = {"TCipher_Twofish", &TCYXCipher::ClassInfo,
                                                  &create_cyx_object<TCipher_Twofish>};

namespace {

constexpr int kSubkeys = 40;
static_assert(kSubkeys * 4 + 4 * 256 * 4 == 4256);

// Reed-Solomon code over GF(2^8) modulo x^8+x^6+x^3+x^2+1.
constexpr std::uint8_t kRS[4][8] = {
    {0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
    {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
    {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
    {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03}};

std::uint8_t rs_mul(std::uint32_t a, std::uint32_t b) {
  std::uint32_t r = 0;
  while (b != 0) {
    if (b & 1) r ^= a;
    a <<= 1;
    if (a & 0x100) a ^= 0x14D;
    b >>= 1;
  }
  return static_cast<std::uint8_t>(r);
}

// The byte chains of h for each input byte position: which q is applied
// before XOR with key word k (k = 3, 2, 1, 0 as the key length allows), and
// the q applied last. q index per [position][stage], stage 0 = first.
//   k = 4 stage: q1 q0 q0 q1;  k >= 3 stage: q1 q1 q0 q0;
//   then q0 q1 q0 q1 / q0 q0 q1 q1 / q1 q0 q1 q0 (XOR with L1, L0 between).
constexpr int kQ4[4] = {1, 0, 0, 1};
constexpr int kQ3[4] = {1, 1, 0, 0};
constexpr int kQ2[4] = {0, 1, 0, 1};
constexpr int kQ1[4] = {0, 0, 1, 1};
constexpr int kQ0[4] = {1, 0, 1, 0};

// The byte i of h's S-box chain for input x and key words L[0..k-1].
std::uint8_t h_byte(int i, std::uint8_t x, const std::uint32_t* L, int k) {
  const auto& q = cyx_data::kTwofishQ;
  std::uint8_t y = x;
  const auto byte_of = [i](std::uint32_t w) { return static_cast<std::uint8_t>(w >> (8 * i)); };
  if (k == 4) y = q[kQ4[i]][y] ^ byte_of(L[3]);
  if (k >= 3) y = q[kQ3[i]][y] ^ byte_of(L[2]);
  y = q[kQ2[i]][y] ^ byte_of(L[1]);
  y = q[kQ1[i]][y] ^ byte_of(L[0]);
  return q[kQ0[i]][y];
}

std::uint32_t h(std::uint32_t x, const std::uint32_t* L, int k) {
  const auto& M = cyx_data::kTwofishMds;
  return M[0][h_byte(0, static_cast<std::uint8_t>(x), L, k)] ^
         M[1][h_byte(1, static_cast<std::uint8_t>(x >> 8), L, k)] ^
         M[2][h_byte(2, static_cast<std::uint8_t>(x >> 16), L, k)] ^
         M[3][h_byte(3, static_cast<std::uint8_t>(x >> 24), L, k)];
}

struct TwofishKey {
  const std::uint32_t* K;  // 40 subkeys
  const std::uint32_t* S;  // 4 x 256 keyed S-box entries

  std::uint32_t g0(std::uint32_t x) const {
    return S[x & 0xFF] ^ S[256 + ((x >> 8) & 0xFF)] ^ S[512 + ((x >> 16) & 0xFF)] ^
           S[768 + (x >> 24)];
  }
  std::uint32_t g1(std::uint32_t x) const { return g0(rotl32(x, 8)); }
};

TwofishKey key_of(const std::uint8_t* user) {
  const auto* p = reinterpret_cast<const std::uint32_t*>(user);
  return {p, p + kSubkeys};
}

}  // namespace

void TCipher_Twofish::SetupKey(const void* Key, std::int32_t Size) {
  // Zero-padded to 16, 24 or 32 bytes; bytes past 32 are not used.
  std::uint8_t key[32] = {};
  const std::int32_t used = Size < 32 ? Size : 32;
  if (used > 0) std::memcpy(key, Key, static_cast<std::size_t>(used));
  const int k = used <= 16 ? 2 : (used <= 24 ? 3 : 4);

  // The key's even and odd 32-bit words (Me and Mo in Twofish's key
  // schedule) and the S-box key words.
  std::uint32_t even_words[4] = {}, odd_words[4] = {}, s[4] = {};
  for (int i = 0; i < k; ++i) {
    even_words[i] = le_u32(key + 8 * i);
    odd_words[i] = le_u32(key + 8 * i + 4);
    // S words in reverse order: S[k-1-i] from key bytes 8i..8i+7.
    std::uint32_t w = 0;
    for (int row = 0; row < 4; ++row) {
      std::uint8_t acc = 0;
      for (int col = 0; col < 8; ++col) acc ^= rs_mul(kRS[row][col], key[8 * i + col]);
      w |= std::uint32_t{acc} << (8 * row);
    }
    s[k - 1 - i] = w;
  }

  auto* K = reinterpret_cast<std::uint32_t*>(User());
  std::uint32_t* S = K + kSubkeys;
  constexpr std::uint32_t rho = 0x01010101;
  for (int i = 0; i < kSubkeys / 2; ++i) {
    const std::uint32_t a = h(2 * i * rho, even_words, k);
    const std::uint32_t b = rotl32(h((2 * i + 1) * rho, odd_words, k), 8);
    K[2 * i] = a + b;
    K[2 * i + 1] = rotl32(a + 2 * b, 9);
  }
  const auto& M = cyx_data::kTwofishMds;
  for (int j = 0; j < 4; ++j) {
    for (unsigned x = 0; x < 256; ++x) {
      S[256 * j + x] = M[j][h_byte(j, static_cast<std::uint8_t>(x), s, k)];
    }
  }
  WipeBuffer(key, sizeof key);
  WipeBuffer(even_words, sizeof even_words);
  WipeBuffer(odd_words, sizeof odd_words);
  WipeBuffer(s, sizeof s);
}

void TCipher_Twofish::EncryptBlock(const void* Source, void* Dest, std::int32_t Size) {
  KVT_CHECK_BLOCK_SIZE(Size);
  const TwofishKey key = key_of(User());
  const std::uint32_t* K = key.K;
  const auto* in = static_cast<const std::uint8_t*>(Source);
  std::uint32_t r0 = le_u32(in) ^ K[0];
  std::uint32_t r1 = le_u32(in + 4) ^ K[1];
  std::uint32_t r2 = le_u32(in + 8) ^ K[2];
  std::uint32_t r3 = le_u32(in + 12) ^ K[3];
  for (int round = 0; round < 16; round += 2) {
    std::uint32_t t0 = key.g0(r0), t1 = key.g1(r1);
    r2 = rotr32(r2 ^ (t0 + t1 + K[2 * round + 8]), 1);
    r3 = rotl32(r3, 1) ^ (t0 + 2 * t1 + K[2 * round + 9]);
    t0 = key.g0(r2);
    t1 = key.g1(r3);
    r0 = rotr32(r0 ^ (t0 + t1 + K[2 * round + 10]), 1);
    r1 = rotl32(r1, 1) ^ (t0 + 2 * t1 + K[2 * round + 11]);
  }
  auto* out = static_cast<std::uint8_t*>(Dest);
  put_le_u32(out, r2 ^ K[4]);
  put_le_u32(out + 4, r3 ^ K[5]);
  put_le_u32(out + 8, r0 ^ K[6]);
  put_le_u32(out + 12, r1 ^ K[7]);
}

void TCipher_Twofish::DecryptBlock(const void* Source, void* Dest, std::int32_t Size) {
  KVT_CHECK_BLOCK_SIZE(Size);
  const TwofishKey key = key_of(User());
  const std::uint32_t* K = key.K;
  const auto* in = static_cast<const std::uint8_t*>(Source);
  std::uint32_t r2 = le_u32(in) ^ K[4];
  std::uint32_t r3 = le_u32(in + 4) ^ K[5];
  std::uint32_t r0 = le_u32(in + 8) ^ K[6];
  std::uint32_t r1 = le_u32(in + 12) ^ K[7];
  for (int round = 14; round >= 0; round -= 2) {
    std::uint32_t t0 = key.g0(r2), t1 = key.g1(r3);
    r0 = rotl32(r0, 1) ^ (t0 + t1 + K[2 * round + 10]);
    r1 = rotr32(r1 ^ (t0 + 2 * t1 + K[2 * round + 11]), 1);
    t0 = key.g0(r0);
    t1 = key.g1(r1);
    r2 = rotl32(r2, 1) ^ (t0 + t1 + K[2 * round + 8]);
    r3 = rotr32(r3 ^ (t0 + 2 * t1 + K[2 * round + 9]), 1);
  }
  auto* out = static_cast<std::uint8_t*>(Dest);
  put_le_u32(out, r0 ^ K[0]);
  put_le_u32(out + 4, r1 ^ K[1]);
  put_le_u32(out + 8, r2 ^ K[2]);
  put_le_u32(out + 12, r3 ^ K[3]);
}

}  // namespace kvt
