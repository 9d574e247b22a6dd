// TCipher_Rijndael: AES (FIPS-197) with 128-bit blocks. Where the processor
// has the AES instructions (x86-64 AES-NI, checked once at run time) the
// block operations and the whole-block runs of ECB, CBC and CTS use them
// (rijndael_aesni.cpp); elsewhere the combined-table form: each round is
// sixteen table look-ups and XORs on 32-bit words. The private area holds
// the encryption round keys (4 x (rounds + 1) words, room for 60) followed
// by the decryption round keys of the equivalent inverse cipher (same count,
// InvMixColumns applied to the inner ones); as big-endian words for the
// tables, or in memory byte order for the AES instructions. Each schedule
// records which form it holds, and copies (Clone, Assign) carry that along.
#include "engine/crypto/KVTCYXCipher.h"

#include <atomic>
#include <cstring>

#include "engine/crypto/KVTCYXData.h"
#include "engine/crypto/cipher_internal.h"
#include "engine/crypto/rijndael_aesni.h"

namespace kvt {

using detail::load_be32;
using detail::store_be32;
namespace data = cyx_data;

const TCYXClassInfo TCipher_Rijndael::ClassInfo = {"TCipher_Rijndael", &TCYXCipher::ClassInfo,
                                                   &create_cyx_object<TCipher_Rijndael>};

namespace {

constexpr int kMaxRoundKeyWords = 60;  // 4 x (14 + 1)
static_assert(2 * kMaxRoundKeyWords * 4 == 480);

inline std::uint32_t sub_word(std::uint32_t w) {
  const auto& S = data::kAesSBox;
  return (std::uint32_t{S[w >> 24]} << 24) | (std::uint32_t{S[(w >> 16) & 0xFF]} << 16) |
         (std::uint32_t{S[(w >> 8) & 0xFF]} << 8) | std::uint32_t{S[w & 0xFF]};
}

#ifdef KVT_HAVE_AESNI
bool cpu_has_aesni() { return detail::aesni::available(); }
#else
constexpr bool cpu_has_aesni() { return false; }
#endif

std::atomic<bool> aesni_allowed{true};

}  // namespace

bool detail::aes_instructions_available() noexcept { return cpu_has_aesni(); }

bool detail::set_aes_instructions_allowed(bool allowed) noexcept {
  return aesni_allowed.exchange(allowed);
}

void TCipher_Rijndael::copy_fields_from(const TCYXCipher& Source) {
  FRounds = static_cast<const TCipher_Rijndael&>(Source).FRounds;
  FAesInstructions = static_cast<const TCipher_Rijndael&>(Source).FAesInstructions;
}

void TCipher_Rijndael::SetupKey(const void* Key, std::int32_t Size) {
  int nk;  // key words
  if (Size <= 16) {
    FRounds = 10;
    nk = 4;
  } else if (Size <= 24) {
    FRounds = 12;
    nk = 6;
  } else {
    FRounds = 14;
    nk = 8;
  }
  std::uint8_t key[32] = {};
  if (Size > 0) std::memcpy(key, Key, static_cast<std::size_t>(Size < 32 ? Size : 32));

  auto* ek = reinterpret_cast<std::uint32_t*>(User());
  std::uint32_t* dk = ek + kMaxRoundKeyWords;
  const int total = 4 * (FRounds + 1);
  for (int i = 0; i < nk; ++i) ek[i] = load_be32(key + 4 * i);
  std::uint32_t rcon = 1;
  for (int i = nk; i < total; ++i) {
    std::uint32_t t = ek[i - 1];
    if (i % nk == 0) {
      t = sub_word(detail::rotl32(t, 8)) ^ (rcon << 24);
      rcon = (rcon << 1) ^ ((rcon & 0x80) ? 0x11B : 0);
    } else if (nk > 6 && i % nk == 4) {
      t = sub_word(t);
    }
    ek[i] = ek[i - nk] ^ t;
  }
  WipeBuffer(key, sizeof key);

  FAesInstructions = aesni_allowed && cpu_has_aesni();
#ifdef KVT_HAVE_AESNI
  if (FAesInstructions) {
    // The AES instructions take the round keys in memory byte order, and
    // aesimc gives InvMixColumns of the inner ones.
    auto* ek_bytes = reinterpret_cast<std::uint8_t*>(ek);
    for (int i = 0; i < total; ++i) store_be32(ek_bytes + 4 * i, ek[i]);
    detail::aesni::decryption_keys(ek_bytes, FRounds, reinterpret_cast<std::uint8_t*>(dk));
    return;
  }
#endif

  // Decryption keys: the rounds in reverse order, InvMixColumns on the inner
  // ones (Td applied after S cancels the inverse S-box inside Td).
  for (int r = 0; r <= FRounds; ++r) {
    for (int c = 0; c < 4; ++c) dk[4 * r + c] = ek[4 * (FRounds - r) + c];
  }
  const auto& S = data::kAesSBox;
  const auto& Td = data::kAesTd;
  for (int i = 4; i < 4 * FRounds; ++i) {
    const std::uint32_t w = dk[i];
    dk[i] = Td[0][S[w >> 24]] ^ Td[1][S[(w >> 16) & 0xFF]] ^ Td[2][S[(w >> 8) & 0xFF]] ^
            Td[3][S[w & 0xFF]];
  }
}

namespace {

// The table rounds of either direction. Output word I of a round takes byte
// 3 (most significant) of word I, byte 2 of word I+Step, byte 1 of word
// I+2*Step and byte 0 of word I+3*Step (indices modulo 4): Step 1 is
// ShiftRows, Step 3 its inverse.
template <int Step, int I>
inline std::uint32_t round_word(const data::WordTables& T, const std::uint32_t (&s)[4],
                                std::uint32_t k) {
  return T[0][s[I] >> 24] ^ T[1][(s[(I + Step) % 4] >> 16) & 0xFF] ^
         T[2][(s[(I + 2 * Step) % 4] >> 8) & 0xFF] ^ T[3][s[(I + 3 * Step) % 4] & 0xFF] ^ k;
}

template <int Step, int I>
inline std::uint32_t last_word(const data::ByteTable& S, const std::uint32_t (&s)[4],
                               std::uint32_t k) {
  return ((std::uint32_t{S[s[I] >> 24]} << 24) |
          (std::uint32_t{S[(s[(I + Step) % 4] >> 16) & 0xFF]} << 16) |
          (std::uint32_t{S[(s[(I + 2 * Step) % 4] >> 8) & 0xFF]} << 8) |
          std::uint32_t{S[s[(I + 3 * Step) % 4] & 0xFF]}) ^
         k;
}

template <int Step>
void table_rounds(const data::WordTables& T, const data::ByteTable& S, const std::uint32_t* rk,
                  int rounds, const void* Source, void* Dest) {
  const auto* in = static_cast<const std::uint8_t*>(Source);
  std::uint32_t s[4] = {load_be32(in) ^ rk[0], load_be32(in + 4) ^ rk[1],
                        load_be32(in + 8) ^ rk[2], load_be32(in + 12) ^ rk[3]};
  for (int r = 1; r < rounds; ++r) {
    rk += 4;
    const std::uint32_t t[4] = {round_word<Step, 0>(T, s, rk[0]), round_word<Step, 1>(T, s, rk[1]),
                                round_word<Step, 2>(T, s, rk[2]), round_word<Step, 3>(T, s, rk[3])};
    s[0] = t[0];
    s[1] = t[1];
    s[2] = t[2];
    s[3] = t[3];
  }
  rk += 4;
  auto* out = static_cast<std::uint8_t*>(Dest);
  store_be32(out, last_word<Step, 0>(S, s, rk[0]));
  store_be32(out + 4, last_word<Step, 1>(S, s, rk[1]));
  store_be32(out + 8, last_word<Step, 2>(S, s, rk[2]));
  store_be32(out + 12, last_word<Step, 3>(S, s, rk[3]));
}

}  // namespace

void TCipher_Rijndael::EncryptBlock(const void* Source, void* Dest, std::int32_t Size) {
  KVT_CHECK_BLOCK_SIZE(Size);
#ifdef KVT_HAVE_AESNI
  if (FAesInstructions) return detail::aesni::encrypt_block(User(), FRounds, Source, Dest);
#endif
  table_rounds<1>(data::kAesTe, data::kAesSBox, reinterpret_cast<const std::uint32_t*>(User()),
                  FRounds, Source, Dest);
}

void TCipher_Rijndael::DecryptBlock(const void* Source, void* Dest, std::int32_t Size) {
  KVT_CHECK_BLOCK_SIZE(Size);
#ifdef KVT_HAVE_AESNI
  if (FAesInstructions) {
    return detail::aesni::decrypt_block(decryption_keys(), FRounds, Source, Dest);
  }
#endif
  table_rounds<3>(data::kAesTd, data::kAesInvSBox,
                  reinterpret_cast<const std::uint32_t*>(User()) + kMaxRoundKeyWords, FRounds,
                  Source, Dest);
}

const std::uint8_t* TCipher_Rijndael::decryption_keys() const noexcept {
  return User() + 4 * kMaxRoundKeyWords;
}

bool TCipher_Rijndael::code_buffers([[maybe_unused]] TCipherMode Mode,
                                    [[maybe_unused]] bool Encoding,
                                    [[maybe_unused]] const std::uint8_t* Source,
                                    [[maybe_unused]] std::uint8_t* Dest,
                                    [[maybe_unused]] std::int64_t Count,
                                    [[maybe_unused]] std::uint8_t* Feedback) {
#ifdef KVT_HAVE_AESNI
  if (!FAesInstructions || Count <= 0) return false;
  const auto n = static_cast<std::size_t>(Count);
  const std::uint8_t* keys = Encoding ? User() : decryption_keys();
  switch (Mode) {
    case cmECBx:
      detail::aesni::ecb(keys, FRounds, Encoding, Source, Dest, n);
      return true;
    case cmCBCx:
    case cmCTSx:
      if (Encoding) {
        detail::aesni::cbc_encrypt(keys, FRounds, Mode == cmCTSx, Source, Dest, n, Feedback);
      } else {
        detail::aesni::cbc_decrypt(keys, FRounds, Mode == cmCTSx, Source, Dest, n, Feedback);
      }
      return true;
    default:
      break;
  }
#endif
  return false;
}

}  // namespace kvt
