// AES on the AES-NI instructions (see rijndael_aesni.h). Every function that
// uses an AES intrinsic carries the target attribute KVT_AESNI; the round
// count is a template parameter so the round loops unroll and the round
// keys stay in registers (or aligned stack slots) over a whole run.
//
// CBC and CTS encoding are serial (each block needs the one before), so a
// run costs the latency of the rounds per block; everything else decodes
// kLanes independent blocks at once, which keeps the AES unit busy.
#include "engine/crypto/rijndael_aesni.h"

#ifdef KVT_HAVE_AESNI

#include <type_traits>

#include <immintrin.h>

#define KVT_AESNI __attribute__((target("aes,sse2")))

namespace kvt::detail::aesni {

namespace {

constexpr int kLanes = 8;  // blocks in flight in the parallel runs
constexpr std::size_t kAesBlock = 16;

KVT_AESNI inline __m128i load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
KVT_AESNI inline void store(std::uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

template <int Rounds>
KVT_AESNI inline void load_keys(const std::uint8_t* rk, __m128i* k) {
#pragma GCC unroll 16
  for (int r = 0; r <= Rounds; ++r) k[r] = load(rk + kAesBlock * static_cast<std::size_t>(r));
}

// The rounds after the first key addition (x already XORed with k[0]).
template <int Rounds, bool Encrypt>
KVT_AESNI inline __m128i rounds1(const __m128i* k, __m128i x) {
#pragma GCC unroll 16
  for (int r = 1; r < Rounds; ++r) {
    x = Encrypt ? _mm_aesenc_si128(x, k[r]) : _mm_aesdec_si128(x, k[r]);
  }
  return Encrypt ? _mm_aesenclast_si128(x, k[Rounds]) : _mm_aesdeclast_si128(x, k[Rounds]);
}

// kLanes blocks through the whole cipher, round by round across the lanes.
template <int Rounds, bool Encrypt>
KVT_AESNI inline void rounds_lanes(const __m128i* k, __m128i* x) {
#pragma GCC unroll 8
  for (int j = 0; j < kLanes; ++j) x[j] = _mm_xor_si128(x[j], k[0]);
#pragma GCC unroll 16
  for (int r = 1; r < Rounds; ++r) {
#pragma GCC unroll 8
    for (int j = 0; j < kLanes; ++j) {
      x[j] = Encrypt ? _mm_aesenc_si128(x[j], k[r]) : _mm_aesdec_si128(x[j], k[r]);
    }
  }
#pragma GCC unroll 8
  for (int j = 0; j < kLanes; ++j) {
    x[j] = Encrypt ? _mm_aesenclast_si128(x[j], k[Rounds]) : _mm_aesdeclast_si128(x[j], k[Rounds]);
  }
}

template <int Rounds, bool Encrypt>
KVT_AESNI void ecb_run(const std::uint8_t* rk, const std::uint8_t* s, std::uint8_t* d,
                       std::size_t count) {
  __m128i k[Rounds + 1];
  load_keys<Rounds>(rk, k);
  std::size_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    __m128i x[kLanes];
#pragma GCC unroll 8
    for (int j = 0; j < kLanes; ++j) x[j] = load(s + kAesBlock * (i + j));
    rounds_lanes<Rounds, Encrypt>(k, x);
#pragma GCC unroll 8
    for (int j = 0; j < kLanes; ++j) store(d + kAesBlock * (i + j), x[j]);
  }
  for (; i < count; ++i) {
    store(d + kAesBlock * i,
          rounds1<Rounds, Encrypt>(k, _mm_xor_si128(load(s + kAesBlock * i), k[0])));
  }
}

template <int Rounds, bool Cts>
KVT_AESNI void cbc_encrypt_run(const std::uint8_t* ek, const std::uint8_t* s, std::uint8_t* d,
                               std::size_t count, std::uint8_t* feedback) {
  __m128i k[Rounds + 1];
  load_keys<Rounds>(ek, k);
  __m128i f = load(feedback);
  for (std::size_t i = 0; i < count; ++i) {
    // S xor k[0] does not wait for the previous block; only xor F does.
    const __m128i whitened = _mm_xor_si128(load(s + kAesBlock * i), k[0]);
    const __m128i t = rounds1<Rounds, true>(k, _mm_xor_si128(whitened, f));
    store(d + kAesBlock * i, t);
    f = Cts ? _mm_xor_si128(f, t) : t;
  }
  store(feedback, f);
}

template <int Rounds, bool Cts>
KVT_AESNI void cbc_decrypt_run(const std::uint8_t* dk, const std::uint8_t* s, std::uint8_t* d,
                               std::size_t count, std::uint8_t* feedback) {
  __m128i k[Rounds + 1];
  load_keys<Rounds>(dk, k);
  __m128i f = load(feedback);
  std::size_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    __m128i x[kLanes];
#pragma GCC unroll 8
    for (int j = 0; j < kLanes; ++j) x[j] = load(s + kAesBlock * (i + j));
    rounds_lanes<Rounds, false>(k, x);
    // The ciphertext is read again here rather than held in registers; no
    // block of this batch has been stored yet, so in place this still reads
    // the ciphertext.
#pragma GCC unroll 8
    for (int j = 0; j < kLanes; ++j) {
      const __m128i c = load(s + kAesBlock * (i + j));
      x[j] = _mm_xor_si128(x[j], f);
      f = Cts ? _mm_xor_si128(f, c) : c;
    }
#pragma GCC unroll 8
    for (int j = 0; j < kLanes; ++j) store(d + kAesBlock * (i + j), x[j]);
  }
  for (; i < count; ++i) {
    const __m128i c = load(s + kAesBlock * i);
    const __m128i t = _mm_xor_si128(rounds1<Rounds, false>(k, _mm_xor_si128(c, k[0])), f);
    f = Cts ? _mm_xor_si128(f, c) : c;
    store(d + kAesBlock * i, t);
  }
  store(feedback, f);
}

// Calls run(std::integral_constant<int, R>) for the round count R of a
// schedule (10, 12 or 14).
template <typename Run>
void by_rounds(int rounds, const Run& run) {
  switch (rounds) {
    case 10:
      return run(std::integral_constant<int, 10>{});
    case 12:
      return run(std::integral_constant<int, 12>{});
    default:
      return run(std::integral_constant<int, 14>{});
  }
}

}  // namespace

bool available() noexcept {
  static const bool has = __builtin_cpu_supports("aes") != 0;
  return has;
}

KVT_AESNI void decryption_keys(const std::uint8_t* Ek, int Rounds, std::uint8_t* Dk) noexcept {
  const auto block = [](int r) { return kAesBlock * static_cast<std::size_t>(r); };
  store(Dk, load(Ek + block(Rounds)));
  for (int r = 1; r < Rounds; ++r) {
    store(Dk + block(r), _mm_aesimc_si128(load(Ek + block(Rounds - r))));
  }
  store(Dk + block(Rounds), load(Ek));
}

KVT_AESNI void encrypt_block(const std::uint8_t* Ek, int Rounds, const void* Source,
                             void* Dest) noexcept {
  __m128i s = _mm_xor_si128(load(static_cast<const std::uint8_t*>(Source)), load(Ek));
  for (int r = 1; r < Rounds; ++r) s = _mm_aesenc_si128(s, load(Ek + kAesBlock * r));
  store(static_cast<std::uint8_t*>(Dest), _mm_aesenclast_si128(s, load(Ek + kAesBlock * Rounds)));
}

KVT_AESNI void decrypt_block(const std::uint8_t* Dk, int Rounds, const void* Source,
                             void* Dest) noexcept {
  __m128i s = _mm_xor_si128(load(static_cast<const std::uint8_t*>(Source)), load(Dk));
  for (int r = 1; r < Rounds; ++r) s = _mm_aesdec_si128(s, load(Dk + kAesBlock * r));
  store(static_cast<std::uint8_t*>(Dest), _mm_aesdeclast_si128(s, load(Dk + kAesBlock * Rounds)));
}

void ecb(const std::uint8_t* Keys, int Rounds, bool Encrypt, const std::uint8_t* Source,
         std::uint8_t* Dest, std::size_t Count) noexcept {
  by_rounds(Rounds, [&](auto r) {
    if (Encrypt) {
      ecb_run<decltype(r)::value, true>(Keys, Source, Dest, Count);
    } else {
      ecb_run<decltype(r)::value, false>(Keys, Source, Dest, Count);
    }
  });
}

void cbc_encrypt(const std::uint8_t* Ek, int Rounds, bool Cts, const std::uint8_t* Source,
                 std::uint8_t* Dest, std::size_t Count, std::uint8_t* Feedback) noexcept {
  by_rounds(Rounds, [&](auto r) {
    if (Cts) {
      cbc_encrypt_run<decltype(r)::value, true>(Ek, Source, Dest, Count, Feedback);
    } else {
      cbc_encrypt_run<decltype(r)::value, false>(Ek, Source, Dest, Count, Feedback);
    }
  });
}

void cbc_decrypt(const std::uint8_t* Dk, int Rounds, bool Cts, const std::uint8_t* Source,
                 std::uint8_t* Dest, std::size_t Count, std::uint8_t* Feedback) noexcept {
  by_rounds(Rounds, [&](auto r) {
    if (Cts) {
      cbc_decrypt_run<decltype(r)::value, true>(Dk, Source, Dest, Count, Feedback);
    } else {
      cbc_decrypt_run<decltype(r)::value, false>(Dk, Source, Dest, Count, Feedback);
    }
  });
}

}  // namespace kvt::detail::aesni

#endif  // KVT_HAVE_AESNI
