// TCipher_Blowfish: Blowfish as published (16 rounds, 64-bit blocks as two
// big-endian words). The private area holds the P-array (18 words) followed
// by the four S-boxes (4 x 256 words).
#include "engine/crypto/KVTCYXCipher.h"

#include <cstring>

#include "engine/crypto/KVTCYXData.h"
#include "engine/crypto/cipher_internal.h"

namespace kvt {

using detail::load_be32;
using detail::store_be32;

const TCYXClassInfo TCipher_Blowfish::ClassInfo = {"TCipher_Blowfish", &TCYXCipher::ClassInfo,
                                                   &create_cyx_object<TCipher_Blowfish>};

namespace {

constexpr int kPWords = 18;
static_assert((kPWords + 4 * 256) * 4 == 4168);

struct BlowfishState {
  std::uint32_t* P;
  std::uint32_t* S;  // four boxes of 256 words one after the other

  std::uint32_t f(std::uint32_t x) const {
    return ((S[x >> 24] + S[256 + ((x >> 16) & 0xFF)]) ^ S[512 + ((x >> 8) & 0xFF)]) +
           S[768 + (x & 0xFF)];
  }
  void encrypt(std::uint32_t& left, std::uint32_t& right) const {
    std::uint32_t l = left, r = right;
    for (int i = 0; i < 16; i += 2) {
      l ^= P[i];
      r ^= f(l);
      r ^= P[i + 1];
      l ^= f(r);
    }
    left = r ^ P[17];
    right = l ^ P[16];
  }
  void decrypt(std::uint32_t& left, std::uint32_t& right) const {
    std::uint32_t l = left, r = right;
    for (int i = 17; i > 1; i -= 2) {
      l ^= P[i];
      r ^= f(l);
      r ^= P[i - 1];
      l ^= f(r);
    }
    left = r ^ P[0];
    right = l ^ P[1];
  }
};

BlowfishState state_of(std::uint8_t* user) {
  auto* p = reinterpret_cast<std::uint32_t*>(user);
  return {p, p + kPWords};
}

}  // namespace

void TCipher_Blowfish::SetupKey(const void* Key, std::int32_t Size) {
  const BlowfishState st = state_of(User());
  std::memcpy(st.P, cyx_data::kBlowfishInit.data(), sizeof(std::uint32_t) * cyx_data::kBlowfishInit.size());
  // The key bytes, cycled, are XORed into the P-array four at a time (first
  // byte most significant). A 0-byte key leaves it as it is.
  if (Size > 0) {
    const auto* key = static_cast<const std::uint8_t*>(Key);
    std::int32_t j = 0;
    for (int i = 0; i < kPWords; ++i) {
      std::uint32_t word = 0;
      for (int b = 0; b < 4; ++b) {
        word = (word << 8) | key[j];
        if (++j >= Size) j = 0;
      }
      st.P[i] ^= word;
    }
  }
  // Encrypt the zero block repeatedly, replacing the P-array and then the
  // S-boxes two words at a time.
  std::uint32_t l = 0, r = 0;
  for (int i = 0; i < kPWords + 4 * 256; i += 2) {
    st.encrypt(l, r);
    st.P[i] = l;  // P and S are contiguous
    st.P[i + 1] = r;
  }
}

void TCipher_Blowfish::EncryptBlock(const void* Source, void* Dest, std::int32_t Size) {
  KVT_CHECK_BLOCK_SIZE(Size);
  const auto* in = static_cast<const std::uint8_t*>(Source);
  std::uint32_t l = load_be32(in), r = load_be32(in + 4);
  state_of(User()).encrypt(l, r);
  auto* out = static_cast<std::uint8_t*>(Dest);
  store_be32(out, l);
  store_be32(out + 4, r);
}

void TCipher_Blowfish::DecryptBlock(const void* Source, void* Dest, std::int32_t Size) {
  KVT_CHECK_BLOCK_SIZE(Size);
  const auto* in = static_cast<const std::uint8_t*>(Source);
  std::uint32_t l = load_be32(in), r = load_be32(in + 4);
  state_of(User()).decrypt(l, r);
  auto* out = static_cast<std::uint8_t*>(Dest);
  store_be32(out, l);
  store_be32(out + 4, r);
}

}  // namespace kvt
