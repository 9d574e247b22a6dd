#pragma once
// Test helpers for the cipher tests: hex conversion, deterministic data,
// OpenSSL as an oracle (one-shot coding with a named EVP cipher, padding
// off), and running a test once per form of Rijndael (table code and the
// processor's AES instructions). OpenSSL 3 keeps Blowfish and single DES in
// its legacy provider; openssl_legacy_available() loads it (with the
// default provider) once.
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include "engine/crypto/cipher_internal.h"

namespace kvt::cipher_test {

// Rijndael key schedules made in this scope use the AES instructions
// (where the processor has them) or the table code; the previous setting
// comes back at the end of the scope.
class ScopedAesInstructions {
 public:
  explicit ScopedAesInstructions(bool allowed)
      : previous_(detail::set_aes_instructions_allowed(allowed)) {}
  ~ScopedAesInstructions() { detail::set_aes_instructions_allowed(previous_); }
  ScopedAesInstructions(const ScopedAesInstructions&) = delete;
  ScopedAesInstructions& operator=(const ScopedAesInstructions&) = delete;

 private:
  bool previous_;
};

// Base of a test run once per form of Rijndael: GetParam() true for the
// AES instructions (skipped on a processor without them), false for the
// table code. Instantiate with
//   INSTANTIATE_TEST_SUITE_P(, Suite, ::testing::Bool(), aes_form_name);
class AesFormTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam() && !detail::aes_instructions_available()) {
      GTEST_SKIP() << "the processor has no AES instructions";
    }
    form_.emplace(GetParam());
  }
  void TearDown() override { form_.reset(); }

 private:
  std::optional<ScopedAesInstructions> form_;
};

inline std::string aes_form_name(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "AesInstructions" : "TableCode";
}

using Bytes = std::vector<std::uint8_t>;

inline Bytes from_hex(std::string_view hex) {
  Bytes out;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  int high = -1;
  for (const char c : hex) {
    const int v = nibble(c);
    if (v < 0) continue;  // spaces between groups
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

inline std::string to_hex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (const std::uint8_t b : bytes) {
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

// n bytes from a fixed seed.
inline Bytes pseudo_random(std::size_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(gen());
  return out;
}

// The providers stay loaded until the process ends (unloaded then, so the
// leak checker sees nothing left).
inline bool openssl_legacy_available() {
  struct Providers {
    OSSL_PROVIDER* def = OSSL_PROVIDER_load(nullptr, "default");
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    ~Providers() {
      if (legacy != nullptr) OSSL_PROVIDER_unload(legacy);
      if (def != nullptr) OSSL_PROVIDER_unload(def);
    }
  };
  static const Providers providers;
  return providers.def != nullptr && providers.legacy != nullptr;
}

// Codes `data` with the OpenSSL cipher `name` ("AES-128-CBC", "BF-CFB", ...)
// in one call. Fails the test (and returns empty) when OpenSSL refuses.
inline Bytes openssl_code(const char* name, const Bytes& key, const Bytes& iv, const Bytes& data,
                          bool encrypt) {
  openssl_legacy_available();
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  if (cipher == nullptr) {
    ADD_FAILURE() << "OpenSSL has no cipher " << name;
    return {};
  }
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(data.size() + 64);
  int n1 = 0, n2 = 0;
  bool ok = EVP_CipherInit_ex2(ctx, cipher, nullptr, nullptr, encrypt ? 1 : 0, nullptr) == 1 &&
            EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size())) == 1 &&
            EVP_CipherInit_ex2(ctx, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), -1,
                               nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
            EVP_CipherUpdate(ctx, out.data(), &n1, data.data(), static_cast<int>(data.size())) == 1 &&
            EVP_CipherFinal_ex(ctx, out.data() + n1, &n2) == 1;
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  if (!ok) {
    ADD_FAILURE() << "OpenSSL failed to code with " << name;
    return {};
  }
  out.resize(static_cast<std::size_t>(n1 + n2));
  return out;
}

}  // namespace kvt::cipher_test
