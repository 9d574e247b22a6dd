// TCipher_Square: the Square block cipher (128-bit key and block, 8 rounds)
// as published: Square = rho[k8] ... rho[k1] sigma[k0] theta^-1 with
// rho[k] = sigma[k] pi gamma theta, where theta multiplies each row by
// c(x) = 2 + x + x^2 + 3x^3 modulo x^4 + 1, gamma substitutes bytes, pi
// transposes the 4x4 byte matrix and sigma adds the round key.
//
// Rows are little-endian words (row i = bytes 4i..4i+3). Folding theta^-1
// into the first key and moving each theta behind the key addition turns the
// rounds into table rounds: encryption adds theta(k0), runs seven rounds of
// theta pi gamma with keys theta(k1)..theta(k7), and a last pi gamma with k8.
// Decryption mirrors it with theta^-1 and the inverse S-box. The private
// area holds both key lists: encryption theta(k0), ..., theta(k7), k8, then
// decryption k8, k7, ..., k1, theta(k0) (2 x 9 x 16 bytes).
#include "engine/crypto/KVTCYXCipher.h"

#include <cstring>

#include "engine/crypto/KVTCYXData.h"
#include "engine/crypto/cipher_internal.h"

namespace kvt {


const TCYXClassInfo TCipher_Square::ClassInfo = {"TCipher_Square", &TCYXCipher::ClassInfo,
                                                 &create_cyx_object<TCipher_Square>};

namespace {

constexpr int kRounds = 8;
constexpr int kKeyWords = 4 * (kRounds + 1);
static_assert(2 * kKeyWords * 4 == 288);

// 2 * x in the field modulo x^8+x^7+x^6+x^5+x^4+x^2+1.
constexpr std::uint8_t times2(std::uint8_t x) {
  return static_cast<std::uint8_t>((x << 1) ^ ((x & 0x80) ? 0xF5 : 0));
}

// theta on one row: byte j of the result is sum over k of c[(j-k) mod 4] *
// byte k. With c = (2, 1, 1, 3): 2a_j + a_{j-1} + a_{j-2} + 3a_{j-3}.
std::uint32_t theta_row(std::uint32_t row) {
  std::uint8_t a[4], b[4];
  for (int i = 0; i < 4; ++i) a[i] = static_cast<std::uint8_t>(row >> (8 * i));
  for (int j = 0; j < 4; ++j) {
    const std::uint8_t a0 = a[j], a1 = a[(j + 3) % 4], a2 = a[(j + 2) % 4], a3 = a[(j + 1) % 4];
    b[j] = static_cast<std::uint8_t>(times2(a0) ^ a1 ^ a2 ^ times2(a3) ^ a3);
  }
  return std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) |
         (std::uint32_t{b[3]} << 24);
}

// Byte i of each of the four rows.
inline std::uint8_t b(std::uint32_t row, int i) { return static_cast<std::uint8_t>(row >> (8 * i)); }

// One table round: output row i gathers column i of the input.
inline void table_round(const cyx_data::WordTables& T, const std::uint32_t* in,
                        const std::uint32_t* key, std::uint32_t* out) {
  for (int i = 0; i < 4; ++i) {
    out[i] = T[0][b(in[0], i)] ^ T[1][b(in[1], i)] ^ T[2][b(in[2], i)] ^ T[3][b(in[3], i)] ^ key[i];
  }
}

// The last round: substitution and transposition only.
inline void last_round(const cyx_data::ByteTable& S, const std::uint32_t* in,
                       const std::uint32_t* key, std::uint32_t* out) {
  for (int i = 0; i < 4; ++i) {
    out[i] = (std::uint32_t{S[b(in[0], i)]} | (std::uint32_t{S[b(in[1], i)]} << 8) |
              (std::uint32_t{S[b(in[2], i)]} << 16) | (std::uint32_t{S[b(in[3], i)]} << 24)) ^
             key[i];
  }
}

void run(const std::uint32_t* keys, const cyx_data::WordTables& T, const cyx_data::ByteTable& S,
         const void* Source, void* Dest) {
  const auto* in = static_cast<const std::uint8_t*>(Source);
  std::uint32_t s[4], t[4];
  for (int i = 0; i < 4; ++i) s[i] = le_u32(in + 4 * i) ^ keys[i];
  for (int r = 1; r < kRounds; ++r) {
    table_round(T, s, keys + 4 * r, t);
    std::memcpy(s, t, sizeof s);
  }
  last_round(S, s, keys + 4 * kRounds, t);
  auto* out = static_cast<std::uint8_t*>(Dest);
  for (int i = 0; i < 4; ++i) put_le_u32(out + 4 * i, t[i]);
}

}  // namespace

void TCipher_Square::SetupKey(const void* Key, std::int32_t Size) {
  std::uint8_t key[16] = {};
  if (Size > 0) std::memcpy(key, Key, static_cast<std::size_t>(Size < 16 ? Size : 16));
  std::uint32_t k[kRounds + 1][4];
  for (int i = 0; i < 4; ++i) k[0][i] = le_u32(key + 4 * i);
  // Key evolution: row 0 takes the last row rotated by one byte (byte 1
  // first) and the round constant 1, 2, 4, ... in its first byte; each
  // further row adds the new row before it.
  std::uint8_t constant = 1;
  for (int t = 1; t <= kRounds; ++t) {
    k[t][0] = k[t - 1][0] ^ detail::rotr32(k[t - 1][3], 8) ^ constant;
    k[t][1] = k[t - 1][1] ^ k[t][0];
    k[t][2] = k[t - 1][2] ^ k[t][1];
    k[t][3] = k[t - 1][3] ^ k[t][2];
    constant = times2(constant);
  }
  auto* enc = reinterpret_cast<std::uint32_t*>(User());
  std::uint32_t* dec = enc + kKeyWords;
  for (int t = 0; t <= kRounds; ++t) {
    for (int i = 0; i < 4; ++i) {
      enc[4 * t + i] = t < kRounds ? theta_row(k[t][i]) : k[t][i];
      dec[4 * t + i] = t < kRounds ? k[kRounds - t][i] : theta_row(k[0][i]);
    }
  }
  WipeBuffer(key, sizeof key);
  WipeBuffer(k, sizeof k);
}

void TCipher_Square::EncryptBlock(const void* Source, void* Dest, std::int32_t Size) {
  KVT_CHECK_BLOCK_SIZE(Size);
  run(reinterpret_cast<const std::uint32_t*>(User()), cyx_data::kSquareTe, cyx_data::kSquareSBox,
      Source, Dest);
}

void TCipher_Square::DecryptBlock(const void* Source, void* Dest, std::int32_t Size) {
  KVT_CHECK_BLOCK_SIZE(Size);
  run(reinterpret_cast<const std::uint32_t*>(User()) + kKeyWords, cyx_data::kSquareTd,
      cyx_data::kSquareInvSBox, Source, Dest);
}

}  // namespace kvt
