// The DES family: TCipher_1DES (FIPS 46-3), the triple-DES EDE ciphers
// TCipher_2DES and TCipher_3DES, and this library's wide-block
// constructions TCipher_2DDES, TCipher_3DDES (16-byte blocks) and
// TCipher_3TDES (24-byte blocks).
//
// A DES schedule is 32 words: per round two words holding the eight 6-bit
// subkey groups, one per byte (groups 1-4 in the first word, 5-8 in the
// second, most significant byte first). A decryption schedule is the
// encryption schedule with its rounds in reverse order.
#include "engine/crypto/KVTCYXCipher.h"

#include <cstring>
#include <utility>

#include "engine/crypto/KVTCYXData.h"
#include "engine/crypto/cipher_internal.h"

namespace kvt {

using detail::load_be32;
using detail::rotr32;
using detail::store_be32;

const TCYXClassInfo TCipher_1DES::ClassInfo = {"TCipher_1DES", &TCYXCipher::ClassInfo,
                                               &create_cyx_object<TCipher_1DES>};
const TCYXClassInfo TCipher_2DES::ClassInfo = {"TCipher_2DES", &TCipher_1DES::ClassInfo,
                                               &create_cyx_object<TCipher_2DES>};
const TCYXClassInfo TCipher_3DES::ClassInfo = {"TCipher_3DES", &TCipher_1DES::ClassInfo,
                                               &create_cyx_object<TCipher_3DES>};
const TCYXClassInfo TCipher_2DDES::ClassInfo = {"TCipher_2DDES", &TCipher_2DES::ClassInfo,
                                                &create_cyx_object<TCipher_2DDES>};
const TCYXClassInfo TCipher_3DDES::ClassInfo = {"TCipher_3DDES", &TCipher_3DES::ClassInfo,
                                                &create_cyx_object<TCipher_3DDES>};
const TCYXClassInfo TCipher_3TDES::ClassInfo = {"TCipher_3TDES", &TCipher_3DES::ClassInfo,
                                                &create_cyx_object<TCipher_3TDES>};

namespace {

constexpr int kScheduleWords = 32;

// PC-1 and PC-2 (bit 1 = most significant), and the left shifts per round.
constexpr std::uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                   10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                   63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                   14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr std::uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
                                   23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                                   41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                                   44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
constexpr std::uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Encryption schedule of the 8-byte key (all 64 bits read; PC-1 drops the
// parity bits).
void make_schedule(const std::uint8_t* key, std::uint32_t* schedule) {
  std::uint64_t k = 0;
  for (int i = 0; i < 8; ++i) k = (k << 8) | key[i];
  std::uint64_t cd = 0;  // 56 bits: C in the high 28, D in the low 28
  for (int i = 0; i < 56; ++i) cd = (cd << 1) | ((k >> (64 - kPC1[i])) & 1);
  std::uint32_t c = static_cast<std::uint32_t>(cd >> 28) & 0x0FFFFFFF;
  std::uint32_t d = static_cast<std::uint32_t>(cd) & 0x0FFFFFFF;
  for (int round = 0; round < 16; ++round) {
    const unsigned s = kShifts[round];
    c = ((c << s) | (c >> (28 - s))) & 0x0FFFFFFF;
    d = ((d << s) | (d >> (28 - s))) & 0x0FFFFFFF;
    const std::uint64_t both = (static_cast<std::uint64_t>(c) << 28) | d;
    std::uint64_t sub = 0;  // 48 bits
    for (int i = 0; i < 48; ++i) sub = (sub << 1) | ((both >> (56 - kPC2[i])) & 1);
    std::uint32_t w0 = 0, w1 = 0;
    for (int g = 0; g < 4; ++g) {
      w0 = (w0 << 8) | static_cast<std::uint32_t>((sub >> (42 - 6 * g)) & 0x3F);
      w1 = (w1 << 8) | static_cast<std::uint32_t>((sub >> (18 - 6 * g)) & 0x3F);
    }
    schedule[2 * round] = w0;
    schedule[2 * round + 1] = w1;
  }
  // The key bits in these locals are key material too.
  WipeBuffer(&k, sizeof k);
  WipeBuffer(&cd, sizeof cd);
  WipeBuffer(&c, sizeof c);
  WipeBuffer(&d, sizeof d);
}

void reverse_schedule(const std::uint32_t* from, std::uint32_t* to) {
  for (int round = 0; round < 16; ++round) {
    to[2 * round] = from[2 * (15 - round)];
    to[2 * round + 1] = from[2 * (15 - round) + 1];
  }
}

// The f function: E expansion by rotations (group j is bits 4j-4 .. 4j+1 of
// R, circularly), the subkey, the S-boxes and P through the SP tables.
inline std::uint32_t feistel(std::uint32_t r, std::uint32_t k0, std::uint32_t k1) {
  const auto& SP = cyx_data::kDesSP;
  return SP[0][(rotr32(r, 27) ^ (k0 >> 24)) & 0x3F] ^ SP[1][(rotr32(r, 23) ^ (k0 >> 16)) & 0x3F] ^
         SP[2][(rotr32(r, 19) ^ (k0 >> 8)) & 0x3F] ^ SP[3][(rotr32(r, 15) ^ k0) & 0x3F] ^
         SP[4][(rotr32(r, 11) ^ (k1 >> 24)) & 0x3F] ^ SP[5][(rotr32(r, 7) ^ (k1 >> 16)) & 0x3F] ^
         SP[6][(rotr32(r, 3) ^ (k1 >> 8)) & 0x3F] ^ SP[7][(rotr32(r, 31) ^ k1) & 0x3F];
}

// One DES operation on the 8 bytes at in, by schedule ks (encryption or
// decryption, depending on the schedule); in and out may be the same.
void des_block(const std::uint32_t* ks, const std::uint8_t* in, std::uint8_t* out) {
  std::uint32_t l = load_be32(in);
  std::uint32_t r = load_be32(in + 4);
  std::uint32_t w;
  // Initial permutation as five masked swaps.
  w = ((l >> 4) ^ r) & 0x0F0F0F0F; r ^= w; l ^= w << 4;
  w = ((l >> 16) ^ r) & 0x0000FFFF; r ^= w; l ^= w << 16;
  w = ((r >> 2) ^ l) & 0x33333333; l ^= w; r ^= w << 2;
  w = ((r >> 8) ^ l) & 0x00FF00FF; l ^= w; r ^= w << 8;
  w = ((l >> 1) ^ r) & 0x55555555; r ^= w; l ^= w << 1;
  for (int round = 0; round < 16; round += 2) {
    l ^= feistel(r, ks[2 * round], ks[2 * round + 1]);
    r ^= feistel(l, ks[2 * round + 2], ks[2 * round + 3]);
  }
  // The halves swap after the last round; then the final permutation.
  std::swap(l, r);
  w = ((l >> 1) ^ r) & 0x55555555; r ^= w; l ^= w << 1;
  w = ((r >> 8) ^ l) & 0x00FF00FF; l ^= w; r ^= w << 8;
  w = ((r >> 2) ^ l) & 0x33333333; l ^= w; r ^= w << 2;
  w = ((l >> 16) ^ r) & 0x0000FFFF; r ^= w; l ^= w << 16;
  w = ((l >> 4) ^ r) & 0x0F0F0F0F; r ^= w; l ^= w << 4;
  store_be32(out, l);
  store_be32(out + 4, r);
}

// The key zero-padded to `bytes`, then schedules built for its 8-byte
// parts; the padded copy is wiped before returning.
template <std::size_t N>
struct PaddedKey {
  std::uint8_t bytes[N] = {};
  PaddedKey(const void* key, std::int32_t size) {
    if (size > 0) std::memcpy(bytes, key, size < static_cast<std::int32_t>(N) ? size : N);
  }
  ~PaddedKey() { WipeBuffer(bytes, N); }
  PaddedKey(const PaddedKey&) = delete;
  PaddedKey& operator=(const PaddedKey&) = delete;
};

// SWAP (two parts): bytes 4..7 with bytes 8..11; SWAP3 (three parts): also
// bytes 12..15 with 16..19. A single part has no swap.
template <int Parts>
void swap_parts(std::uint8_t* b) {
  const auto swap4 = [](std::uint8_t* x, std::uint8_t* y) {
    std::uint8_t t[4];
    std::memcpy(t, x, 4);
    std::memcpy(x, y, 4);
    std::memcpy(y, t, 4);
  };
  if constexpr (Parts >= 2) swap4(b + 4, b + 8);
  if constexpr (Parts == 3) swap4(b + 12, b + 16);
}

// Three DES stages with schedules k1, k2, k3 over every 8-byte part of the
// block, the parts mixed by the swaps between stages. The first stage reads
// Source and writes Dest; the rest work on Dest.
template <int Parts>
void three_stages(const std::uint32_t* k1, const std::uint32_t* k2, const std::uint32_t* k3,
                  const void* Source, void* Dest) {
  const auto* s = static_cast<const std::uint8_t*>(Source);
  auto* d = static_cast<std::uint8_t*>(Dest);
  for (int p = 0; p < Parts; ++p) des_block(k1, s + 8 * p, d + 8 * p);
  swap_parts<Parts>(d);
  for (int p = 0; p < Parts; ++p) des_block(k2, d + 8 * p, d + 8 * p);
  swap_parts<Parts>(d);
  for (int p = 0; p < Parts; ++p) des_block(k3, d + 8 * p, d + 8 * p);
}

}  // namespace

const std::uint32_t* TCipher_1DES::schedule(int i) const noexcept {
  return reinterpret_cast<const std::uint32_t*>(User()) + kScheduleWords * i;
}
std::uint32_t* TCipher_1DES::schedule(int i) noexcept {
  return reinterpret_cast<std::uint32_t*>(User()) + kScheduleWords * i;
}

// --- TCipher_1DES: E(K1), D(K1) -------------------------------------------------

void TCipher_1DES::SetupKey(const void* Key, std::int32_t Size) {
  const PaddedKey<8> key(Key, Size);
  make_schedule(key.bytes, schedule(0));
  reverse_schedule(schedule(0), schedule(1));
}

void TCipher_1DES::EncryptBlock(const void* Source, void* Dest, std::int32_t Size) {
  KVT_CHECK_BLOCK_SIZE(Size);
  des_block(schedule(0), static_cast<const std::uint8_t*>(Source), static_cast<std::uint8_t*>(Dest));
}

void TCipher_1DES::DecryptBlock(const void* Source, void* Dest, std::int32_t Size) {
  KVT_CHECK_BLOCK_SIZE(Size);
  des_block(schedule(1), static_cast<const std::uint8_t*>(Source), static_cast<std::uint8_t*>(Dest));
}

// --- TCipher_2DES: E(K1), D(K2), D(K1), E(K2) -----------------------------------

void TCipher_2DES::SetupKey(const void* Key, std::int32_t Size) {
  const PaddedKey<16> key(Key, Size);
  make_schedule(key.bytes, schedule(0));
  reverse_schedule(schedule(0), schedule(2));
  make_schedule(key.bytes + 8, schedule(3));
  reverse_schedule(schedule(3), schedule(1));
}

void TCipher_2DES::EncryptBlock(const void* Source, void* Dest, std::int32_t Size) {
  KVT_CHECK_BLOCK_SIZE(Size);
  three_stages<1>(schedule(0), schedule(1), schedule(0), Source, Dest);
}

void TCipher_2DES::DecryptBlock(const void* Source, void* Dest, std::int32_t Size) {
  KVT_CHECK_BLOCK_SIZE(Size);
  three_stages<1>(schedule(2), schedule(3), schedule(2), Source, Dest);
}

// --- TCipher_3DES: E(K1), D(K2), E(K3), D(K3), E(K2), D(K1) ----------------------

void TCipher_3DES::SetupKey(const void* Key, std::int32_t Size) {
  const PaddedKey<24> key(Key, Size);
  make_schedule(key.bytes, schedule(0));
  reverse_schedule(schedule(0), schedule(5));
  make_schedule(key.bytes + 8, schedule(4));
  reverse_schedule(schedule(4), schedule(1));
  make_schedule(key.bytes + 16, schedule(2));
  reverse_schedule(schedule(2), schedule(3));
}

void TCipher_3DES::EncryptBlock(const void* Source, void* Dest, std::int32_t Size) {
  KVT_CHECK_BLOCK_SIZE(Size);
  three_stages<1>(schedule(0), schedule(1), schedule(2), Source, Dest);
}

void TCipher_3DES::DecryptBlock(const void* Source, void* Dest, std::int32_t Size) {
  KVT_CHECK_BLOCK_SIZE(Size);
  three_stages<1>(schedule(3), schedule(4), schedule(5), Source, Dest);
}

// --- Wide blocks: DES on every 8-byte part, the parts mixed between stages.

void TCipher_2DDES::EncryptBlock(const void* Source, void* Dest, std::int32_t Size) {
  KVT_CHECK_BLOCK_SIZE(Size);
  three_stages<2>(schedule(0), schedule(1), schedule(0), Source, Dest);
}

void TCipher_2DDES::DecryptBlock(const void* Source, void* Dest, std::int32_t Size) {
  KVT_CHECK_BLOCK_SIZE(Size);
  three_stages<2>(schedule(2), schedule(3), schedule(2), Source, Dest);
}

void TCipher_3DDES::EncryptBlock(const void* Source, void* Dest, std::int32_t Size) {
  KVT_CHECK_BLOCK_SIZE(Size);
  three_stages<2>(schedule(0), schedule(1), schedule(2), Source, Dest);
}

void TCipher_3DDES::DecryptBlock(const void* Source, void* Dest, std::int32_t Size) {
  KVT_CHECK_BLOCK_SIZE(Size);
  three_stages<2>(schedule(3), schedule(4), schedule(5), Source, Dest);
}

void TCipher_3TDES::EncryptBlock(const void* Source, void* Dest, std::int32_t Size) {
  KVT_CHECK_BLOCK_SIZE(Size);
  three_stages<3>(schedule(0), schedule(1), schedule(2), Source, Dest);
}

void TCipher_3TDES::DecryptBlock(const void* Source, void* Dest, std::int32_t Size) {
  KVT_CHECK_BLOCK_SIZE(Size);
  three_stages<3>(schedule(3), schedule(4), schedule(5), Source, Dest);
}

}  // namespace kvt
