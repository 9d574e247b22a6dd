// Cipher benchmarks: the cost of coding one 4 KiB database page. Workloads
// (each run on the same data; OpenSSL is the peer where it has the cipher):
//   BM_PageEncrypt/<algo><mode>/kvt    one page encrypted the way the
//   BM_PageDecrypt/<algo><mode>/kvt    database layer does it: a cipher
//                                      re-armed from an initialised
//                                      prototype (Assign, no key setup),
//                                      then Encode/Decode of 4096 bytes.
//                                      Every algorithm in CBC and in the byte
//                                      mode CFB8.
//   BM_PageEncrypt/<algo>cbc/openssl   the same page through EVP with the key
//   BM_PageDecrypt/<algo>cbc/openssl   set once and the vector re-set per page.
//   BM_PageEncryptFresh/<algo>cbc/kvt  a new cipher, Init and Encode per page
//                                      (no cached schedule).
//   BM_KeySetup/<algo>/kvt             Init: key schedule plus the filler
//   BM_KeySetup/<algo>/openssl         vector; EVP: context set-up with the key.
//   BM_EncryptBuffer/<algo>/<key|password>/<cached|uncached>
//                                      EncryptBuffer of one 4 KiB page in
//                                      CBC, as the page manager calls it,
//                                      with the expanded key schedule taken
//                                      from the schedule cache or built per
//                                      call (cache off: the digest of a
//                                      password, key setup and vector too).
//                                      The cached/uncached ratio is the setup
//                                      share of a page.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include "engine/crypto/KVTCYXCipher.h"
#include "engine/crypto/KVTCrypto.h"
#include "engine/crypto/crypto_schedule_cache.h"

namespace {

using kvt::TCYXCipher;

// Every page benchmark codes exactly this many bytes in place, and reports bytes processed as
// iterations times kPage.
constexpr std::size_t kPage = 4096;

// A fixed seed gives the same bytes on every call, so seed 1 (key), 2 (vector) and 3 (page) hand
// both libraries and outputs_agree identical inputs; each byte is the low 8 bits of one 32-bit
// draw.
std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> buf(n);
  for (auto& b : buf) b = static_cast<std::uint8_t>(rng());
  return buf;
}

// One cipher under test: cls picks the class for CreateCipher, and key_size is the key length in
// bytes given to Init and to EVP.
struct Algo {
  const char* name;
  kvt::TCYXClass cls;
  int key_size;
  const char* openssl_cbc;  // nullptr: OpenSSL has no such cipher
};

// Rijndael appears twice, with 16- and 32-byte keys, to match AES-128 and AES-256. Rows without an
// OpenSSL name get only the kvt benchmarks. outputs_agree reads kAlgos[0] and uses 16-byte key and
// vector buffers, so the first row must stay AES-128.
const Algo kAlgos[] = {
    {"aes128", &kvt::TCipher_Rijndael::ClassInfo, 16, "AES-128-CBC"},
    {"aes256", &kvt::TCipher_Rijndael::ClassInfo, 32, "AES-256-CBC"},
    {"blowfish", &kvt::TCipher_Blowfish::ClassInfo, 16, "BF-CBC"},
    {"twofish", &kvt::TCipher_Twofish::ClassInfo, 32, nullptr},
    {"square", &kvt::TCipher_Square::ClassInfo, 16, nullptr},
    {"des", &kvt::TCipher_1DES::ClassInfo, 8, "DES-CBC"},
    {"2des", &kvt::TCipher_2DES::ClassInfo, 16, "DES-EDE-CBC"},
    {"3des", &kvt::TCipher_3DES::ClassInfo, 24, "DES-EDE3-CBC"},
    {"2ddes", &kvt::TCipher_2DDES::ClassInfo, 16, nullptr},
    {"3ddes", &kvt::TCipher_3DDES::ClassInfo, 24, nullptr},
    {"3tdes", &kvt::TCipher_3TDES::ClassInfo, 24, nullptr},
};

// Builds an initialised cipher with the key from seed 1 and a vector from seed 2 sized to the
// cipher's BufferSize. The mode is set before Init. BM_PageOpenSsl and outputs_agree draw the same
// bytes, so both sides code with identical key and vector.
std::unique_ptr<TCYXCipher> prototype(const Algo& a, kvt::TCipherMode mode) {
  std::unique_ptr<TCYXCipher> c = kvt::CreateCipher(a.cls);
  const auto key = random_bytes(static_cast<std::size_t>(a.key_size), 1);
  const auto iv = random_bytes(static_cast<std::size_t>(c->BufferSize()), 2);
  c->SetMode(mode);
  c->Init(key.data(), a.key_size, iv.data(), c->BufferSize(), 0xFF);
  return c;
}

// The working copy is cloned once, outside the timed loop. Each iteration Assigns the prototype
// back, so chaining state left by the previous page never carries over. The page is coded in
// place, so later iterations code the previous output; only the length matters for timing.
void BM_PageKvt(benchmark::State& state, const Algo& a, kvt::TCipherMode mode, bool encrypt) {
  const std::unique_ptr<TCYXCipher> proto = prototype(a, mode);
  std::unique_ptr<TCYXCipher> work = proto->Clone();
  std::vector<std::uint8_t> page = random_bytes(kPage, 3);
  for (auto _ : state) {
    work->Assign(*proto);
    if (encrypt) {
      work->Encode(page.data(), page.data(), kPage);
    } else {
      work->Decode(page.data(), page.data(), kPage);
    }
    benchmark::DoNotOptimize(page.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPage));
}

// Allocation, SetMode and a full Init with no vector are timed on every iteration, together with
// the Encode. No state is reused between pages.
void BM_PageFresh(benchmark::State& state, const Algo& a) {
  const auto key = random_bytes(static_cast<std::size_t>(a.key_size), 1);
  std::vector<std::uint8_t> page = random_bytes(kPage, 3);
  for (auto _ : state) {
    std::unique_ptr<TCYXCipher> c = kvt::CreateCipher(a.cls);
    c->SetMode(kvt::cmCBCx);
    c->Init(key.data(), a.key_size, nullptr, 0, 0xFF);
    c->Encode(page.data(), page.data(), kPage);
    benchmark::DoNotOptimize(page.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPage));
}

// The same cipher object is re-initialised each iteration, so only Init is timed. No bytes are
// reported, so the result is time per Init. DoNotOptimize on Vector keeps the Init's effect
// observable.
void BM_KeySetupKvt(benchmark::State& state, const Algo& a) {
  const auto key = random_bytes(static_cast<std::size_t>(a.key_size), 1);
  std::unique_ptr<TCYXCipher> c = kvt::CreateCipher(a.cls);
  for (auto _ : state) {
    c->Init(key.data(), a.key_size, nullptr, 0, 0xFF);
    benchmark::DoNotOptimize(c->Vector());
  }
}

// Blowfish and single DES live in OpenSSL's legacy provider. The providers
// are unloaded at exit.
bool openssl_ready() {
  // A function-local static loads both providers on the first call only. Its destructor unloads
  // them at static destruction, in reverse order of loading.
  struct Providers {
    OSSL_PROVIDER* def = OSSL_PROVIDER_load(nullptr, "default");
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    ~Providers() {
      if (legacy != nullptr) OSSL_PROVIDER_unload(legacy);
      if (def != nullptr) OSSL_PROVIDER_unload(def);
    }
  };
  static const Providers providers;
  // Both providers are required. If either fails, every OpenSSL benchmark is skipped with an error
  // and outputs_agree passes without comparing.
  return providers.def != nullptr && providers.legacy != nullptr;
}

// Owns the fetched cipher and the context and frees both in the destructor. Copying is deleted
// because two copies would free the same pointers. A failed fetch leaves cipher null, which init
// reports as false.
struct EvpCipher {
  EVP_CIPHER* cipher = nullptr;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  explicit EvpCipher(const char* name) : cipher(EVP_CIPHER_fetch(nullptr, name, nullptr)) {}
  ~EvpCipher() {
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
  }
  EvpCipher(const EvpCipher&) = delete;
  EvpCipher& operator=(const EvpCipher&) = delete;
  // Initialises in two steps so the key length can be set between the cipher choice and the key.
  // The second call passes -1 to keep the direction chosen by the first. Padding is off, so a
  // 4096-byte update yields exactly 4096 bytes and no final call is needed. The chain stops at the
  // first failing step.
  bool init(const std::vector<std::uint8_t>& key, const std::uint8_t* iv, bool encrypt) {
    return cipher != nullptr &&
           EVP_CipherInit_ex2(ctx, cipher, nullptr, nullptr, encrypt ? 1 : 0, nullptr) == 1 &&
           EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size())) == 1 &&
           EVP_CipherInit_ex2(ctx, nullptr, key.data(), iv, -1, nullptr) == 1 &&
           EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
  }
};

// The key is set once. Each iteration only re-sets the vector and runs one update in place; return
// values inside the loop are not checked, and n receives the output length.
void BM_PageOpenSsl(benchmark::State& state, const Algo& a, bool encrypt) {
  if (!openssl_ready()) {
    state.SkipWithError("OpenSSL providers not loadable");
    return;
  }
  EvpCipher evp(a.openssl_cbc);
  const auto key = random_bytes(static_cast<std::size_t>(a.key_size), 1);
  // A temporary kvt cipher supplies the block size, so the OpenSSL vector has the same length and
  // bytes as the one prototype uses. The temporary is destroyed at the end of the statement.
  const int bs = kvt::CreateCipher(a.cls)->BufferSize();
  const auto iv = random_bytes(static_cast<std::size_t>(bs), 2);
  if (!evp.init(key, iv.data(), encrypt)) {
    state.SkipWithError("OpenSSL refused the cipher");
    return;
  }
  std::vector<std::uint8_t> page = random_bytes(kPage, 3);
  int n = 0;
  for (auto _ : state) {
    EVP_CipherInit_ex2(evp.ctx, nullptr, nullptr, iv.data(), -1, nullptr);
    EVP_CipherUpdate(evp.ctx, page.data(), &n, page.data(), static_cast<int>(kPage));
    benchmark::DoNotOptimize(page.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPage));
}

// Each iteration redoes the whole init with key and vector on the already-fetched cipher, so the
// fetch itself is not timed. OpenSSL reads only the cipher's vector length from the 16 bytes,
// which covers both 8- and 16-byte blocks.
void BM_KeySetupOpenSsl(benchmark::State& state, const Algo& a) {
  if (!openssl_ready()) {
    state.SkipWithError("OpenSSL providers not loadable");
    return;
  }
  EvpCipher evp(a.openssl_cbc);
  const auto key = random_bytes(static_cast<std::size_t>(a.key_size), 1);
  const auto iv = random_bytes(16, 2);
  for (auto _ : state) {
    if (!evp.init(key, iv.data(), true)) {
      state.SkipWithError("OpenSSL refused the cipher");
      return;
    }
  }
}

// Both libraries give the same AES-128-CBC page, checked once at start.
bool outputs_agree() {
  // Compares one AES-128-CBC page coded by prototype with one coded by EVP.
  const Algo& a = kAlgos[0];
  if (!openssl_ready()) return true;
  // prototype draws its key from seed 1 and its vector from seed 2, the same draws made below for
  // EVP, and ours and theirs start as identical copies of the seed-3 page.
  const std::unique_ptr<TCYXCipher> c = prototype(a, kvt::cmCBCx);
  std::vector<std::uint8_t> ours = random_bytes(kPage, 3), theirs = ours;
  c->Encode(ours.data(), ours.data(), kPage);
  EvpCipher evp(a.openssl_cbc);
  const auto key = random_bytes(16, 1);
  const auto iv = random_bytes(16, 2);
  int n = 0;
  return evp.init(key, iv.data(), true) &&
         EVP_CipherUpdate(evp.ctx, theirs.data(), &n, theirs.data(), static_cast<int>(kPage)) == 1 &&
         ours == theirs;
}

// This namespace-scope constant is initialised before main runs, so every benchmark is registered
// before benchmark::Initialize. The lambdas hold references into the static kAlgos array, which
// lives for the whole program; mode is captured by value.
const bool kRegistered = [] {
  for (const Algo& a : kAlgos) {
    const std::string n = a.name;
    // Each algorithm gets both modes. For example, row aes128 in CBC yields
    // "BM_PageEncrypt/aes128cbc/kvt" and "BM_PageDecrypt/aes128cbc/kvt".
    for (const auto& [mode, mode_name] :
         {std::pair{kvt::cmCBCx, "cbc"}, std::pair{kvt::cmCFB8, "cfb8"}}) {
      benchmark::RegisterBenchmark(("BM_PageEncrypt/" + n + mode_name + "/kvt").c_str(),
                                   [&a, mode](benchmark::State& s) { BM_PageKvt(s, a, mode, true); });
      benchmark::RegisterBenchmark(("BM_PageDecrypt/" + n + mode_name + "/kvt").c_str(),
                                   [&a, mode](benchmark::State& s) { BM_PageKvt(s, a, mode, false); });
    }
    if (a.openssl_cbc != nullptr) {
      benchmark::RegisterBenchmark(("BM_PageEncrypt/" + n + "cbc/openssl").c_str(),
                                   [&a](benchmark::State& s) { BM_PageOpenSsl(s, a, true); });
      benchmark::RegisterBenchmark(("BM_PageDecrypt/" + n + "cbc/openssl").c_str(),
                                   [&a](benchmark::State& s) { BM_PageOpenSsl(s, a, false); });
    }
    benchmark::RegisterBenchmark(("BM_PageEncryptFresh/" + n + "cbc/kvt").c_str(),
                                 [&a](benchmark::State& s) { BM_PageFresh(s, a); });
    benchmark::RegisterBenchmark(("BM_KeySetup/" + n + "/kvt").c_str(),
                                 [&a](benchmark::State& s) { BM_KeySetupKvt(s, a); });
    if (a.openssl_cbc != nullptr) {
      benchmark::RegisterBenchmark(("BM_KeySetup/" + n + "/openssl").c_str(),
                                   [&a](benchmark::State& s) { BM_KeySetupOpenSsl(s, a); });
    }
  }
  return true;
}();

// --- EncryptBuffer with and without the schedule cache -----------------------

struct DbAlgo {
  const char* name;
  kvt::TKVTCryptoAlgorithm algorithm;
};

// Five algorithms, each with key or password and cached or uncached, register 20 EncryptBuffer
// benchmarks.
const DbAlgo kDbAlgos[] = {
    {"aes128", kvt::craRijndael_128}, {"blowfish", kvt::craBlowfish},
    {"twofish256", kvt::craTwofish_256}, {"square", kvt::craSquare},
    {"3des", kvt::craDES_Triple_8},
};

// The key case uses 56 bytes from seed 1, and the password case a fixed string. The schedule cache
// is process-wide, so it is cleared first, keeping entries from earlier benchmarks out of this
// run. Capacity 0 makes every call build its schedule.
void BM_EncryptBuffer(benchmark::State& state, const DbAlgo& a, bool password, bool cached) {
  kvt::TKVTCryptoInfo info;
  info.CryptoAlgorithm = a.algorithm;
  info.CryptoMode = kvt::acmCBC;
  if (password) {
    info.Password.assign("KVTmoonbeam");
  } else {
    const auto key = random_bytes(56, 1);
    info.set_key(key.data(), key.size());
  }
  kvt::CryptoScheduleCache& cache = kvt::crypto_schedule_cache();
  cache.clear();
  cache.set_capacity(cached ? 16 : 0);
  const std::vector<std::uint8_t> plain = random_bytes(kPage, 3);
  std::vector<std::uint8_t> page = plain;
  // This untimed first call fills the cache, and its output becomes the reference page. Each
  // iteration restores the same plaintext, so every timed call must reproduce the reference;
  // otherwise the run is reported as an error.
  kvt::EncryptBuffer(info, page.data(), kPage);  // warms the cache
  const std::vector<std::uint8_t> expected = page;
  for (auto _ : state) {
    // The 4 KiB copy back to plaintext is inside the timed region and is part of every
    // measurement.
    page = plain;
    kvt::EncryptBuffer(info, page.data(), kPage);
    benchmark::DoNotOptimize(page.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPage));
  if (page != expected) state.SkipWithError("EncryptBuffer gave another page");
  // Leaves the shared cache at capacity 16, the value the cached runs use.
  cache.set_capacity(16);
}

// Names follow the loop order, key before password and cached before uncached. The first is
// "BM_EncryptBuffer/aes128/key/cached".
const bool kRegisteredEncryptBuffer = [] {
  for (const DbAlgo& a : kDbAlgos) {
    for (const bool password : {false, true}) {
      for (const bool cached : {true, false}) {
        const std::string name = std::string("BM_EncryptBuffer/") + a.name +
                                 (password ? "/password" : "/key") +
                                 (cached ? "/cached" : "/uncached");
        benchmark::RegisterBenchmark(name.c_str(), [&a, password, cached](benchmark::State& s) {
          BM_EncryptBuffer(s, a, password, cached);
        });
      }
    }
  }
  return true;
}();

}  // namespace

// The agreement check runs before any benchmark, and a mismatch exits with status 1.
int main(int argc, char** argv) {
  if (!outputs_agree()) {
    std::fprintf(stderr, "AES-128-CBC output differs from OpenSSL\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  // Command-line arguments the library does not recognise also end the program with status 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
