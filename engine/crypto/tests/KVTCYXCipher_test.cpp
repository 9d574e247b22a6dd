// The cipher framework: the nine modes against OpenSSL (or, for this
// library's own modes, against a plain reference built on OpenSSL's block
// function), data fed in split calls, the state machine and its errors, the
// vector rules, Done and the MAC, the text forms, copying a key schedule,
// and wiping. The mode tests (suite CipherModesAesForms) run once per form
// of Rijndael: table code and the processor's AES instructions.
#include "engine/crypto/KVTCYXCipher.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/crypto/tests/cipher_test_util.h"
#include "engine/foundation/KVTStream.h"

namespace kvt {
namespace KVTCYXCipher_test {
namespace {

using cipher_test::Bytes;
using cipher_test::from_hex;
using cipher_test::openssl_code;
using cipher_test::pseudo_random;
using cipher_test::to_hex;

// Converts a byte vector's length to the signed 64-bit count that the cipher and stream calls
// take.
std::int64_t ssize(const Bytes& b) { return static_cast<std::int64_t>(b.size()); }

// Runs f and returns the text of the ECYXException it throws, so tests can compare exact messages;
// other exception types pass through uncaught, and a call that does not throw returns a marker
// that no expected message equals.
std::string error_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const ECYXException& e) {
    return e.what();
  }
  return "(no ECYXException)";
}

// The exact messages raised when a call comes in the wrong state and when a message was already
// ended by a partial block.
constexpr char kInvalidState[] = "Cipher is not in valid state for this action";
constexpr char kPadded[] = "Cipher has already been padded, cannot process message";

// Indexed by the mode's value, so the names must stay in the declaration order of TCipherMode; a
// wrong order would only mislabel the SCOPED_TRACE output.
const char* mode_name(TCipherMode m) {
  static const char* const names[] = {"cmCTSx", "cmCBCx", "cmCFB8", "cmCFBx", "cmOFB8",
                                      "cmOFBx", "cmCFS8", "cmCFSx", "cmECBx"};
  return names[m];
}

constexpr TCipherMode kAllModes[] = {cmCTSx, cmCBCx, cmCFB8, cmCFBx, cmOFB8,
                                     cmOFBx, cmCFS8, cmCFSx, cmECBx};

// Ten cipher classes; the round-trip, clone and assign tests walk all of them.
const TCYXClass kAllCiphers[] = {
    &TCipher_Blowfish::ClassInfo, &TCipher_Twofish::ClassInfo, &TCipher_Rijndael::ClassInfo,
    &TCipher_Square::ClassInfo,   &TCipher_1DES::ClassInfo,    &TCipher_2DES::ClassInfo,
    &TCipher_3DES::ClassInfo,     &TCipher_2DDES::ClassInfo,   &TCipher_3DDES::ClassInfo,
    &TCipher_3TDES::ClassInfo};

// Codes `data` with a fresh cipher of class `cls`, in pieces of the sizes
// `pieces` (the last piece takes the rest; empty: one call).
Bytes ours(TCYXClass cls, TCipherMode mode, const Bytes& key, const Bytes& iv, const Bytes& data,
           bool encode, const std::vector<std::size_t>& pieces = {}) {
  // A fresh cipher per call, so every result starts from the key and vector and no earlier call
  // leaks state into it.
  std::unique_ptr<TCYXCipher> c = CreateCipher(cls);
  c->SetMode(mode);
  c->Init(key.data(), static_cast<std::int32_t>(key.size()), iv.data(),
          static_cast<std::int32_t>(iv.size()));
  Bytes out(data.size());
  std::size_t pos = 0;
  // Piece i has the size pieces[i], cut to what is left; once the list runs out, one call takes
  // the rest. Example: 100 bytes with {10, 7, 15} give calls of 10, 7, 15 and 68. A 0 in the list
  // makes a zero-length call, and empty data makes no call at all.
  for (std::size_t i = 0; pos < data.size(); ++i) {
    const std::size_t n = i < pieces.size() ? std::min(pieces[i], data.size() - pos) : data.size() - pos;
    if (encode) {
      c->Encode(data.data() + pos, out.data() + pos, static_cast<std::int64_t>(n));
    } else {
      c->Decode(data.data() + pos, out.data() + pos, static_cast<std::int64_t>(n));
    }
    pos += n;
  }
  return out;
}

// --- The algorithms OpenSSL has --------------------------------------------

struct OpenSslAlgo {
  // Label for SCOPED_TRACE and for the skip note.
  const char* what;
  TCYXClass cls;
  Bytes key;          // our key
  Bytes openssl_key;  // the same key as OpenSSL takes it
  const char* prefix; // OpenSSL name stem
  const char* ecb;    // OpenSSL name of the ECB cipher
  const char* cfb8;   // OpenSSL name of the 8-bit CFB cipher, or nullptr
  bool legacy;        // needs the legacy provider
};

// Every key is a prefix of one 32-byte pseudo-random string (seed 99), so AES-128 takes its first
// 16 bytes, DES its first 8, and so on.
std::vector<OpenSslAlgo> openssl_algos() {
  const Bytes k = pseudo_random(32, 99);
  const auto part = [&](std::size_t n) { return Bytes(k.begin(), k.begin() + n); };
  Bytes ede2_as_ede3 = part(16);  // K1 K2 K1
  ede2_as_ede3.insert(ede2_as_ede3.end(), k.begin(), k.begin() + 8);
  // DES-EDE has no 8-bit CFB name here; the test for two-key EDE in CFB8 covers it through
  // OpenSSL's three-key cipher instead.
  return {
      {"AES-128", &TCipher_Rijndael::ClassInfo, part(16), part(16), "AES-128", "AES-128-ECB",
       "AES-128-CFB8", false},
      {"AES-192", &TCipher_Rijndael::ClassInfo, part(24), part(24), "AES-192", "AES-192-ECB",
       "AES-192-CFB8", false},
      {"AES-256", &TCipher_Rijndael::ClassInfo, part(32), part(32), "AES-256", "AES-256-ECB",
       "AES-256-CFB8", false},
      {"DES", &TCipher_1DES::ClassInfo, part(8), part(8), "DES", "DES-ECB", "DES-CFB8", true},
      {"DES-EDE", &TCipher_2DES::ClassInfo, part(16), part(16), "DES-EDE", "DES-EDE-ECB",
       nullptr, false},
      {"DES-EDE3", &TCipher_3DES::ClassInfo, part(24), part(24), "DES-EDE3", "DES-EDE3-ECB",
       "DES-EDE3-CFB8", false},
      {"Blowfish", &TCipher_Blowfish::ClassInfo, part(16), part(16), "BF", "BF-ECB", nullptr,
       true},
  };
}

// The OpenSSL name of `mode` for `a`, or nullptr when OpenSSL has no such
// mode for it.
std::string openssl_name(const OpenSslAlgo& a, TCipherMode mode) {
  // CTS, OFB8, CFS8 and CFSx have no OpenSSL counterpart and give an empty name, which makes the
  // caller skip that mode.
  switch (mode) {
    case cmECBx:
      return a.ecb;
    case cmCBCx:
      return std::string(a.prefix) + "-CBC";
    case cmCFBx:
      return std::string(a.prefix) + "-CFB";
    case cmOFBx:
      return std::string(a.prefix) + "-OFB";
    case cmCFB8:
      // The conditional keeps a null cfb8 from reaching the std::string constructor; it becomes an
      // empty name instead.
      return a.cfb8 != nullptr ? a.cfb8 : "";
    default:
      return "";
  }
}

// Returns true only when the algorithm needs the legacy provider and it cannot be loaded; it
// prints a note so that the skipped comparisons show in the test log.
bool skip_legacy(const OpenSslAlgo& a) {
  if (!a.legacy || cipher_test::openssl_legacy_available()) return false;
  std::printf("note: OpenSSL legacy provider not loadable; %s comparisons skipped\n", a.what);
  return true;
}

using CipherModesAesForms = cipher_test::AesFormTest;
// The Bool parameter gives two runs of every CipherModesAesForms test, one per Rijndael form;
// aes_form_name turns the flag into the test's name.
INSTANTIATE_TEST_SUITE_P(, CipherModesAesForms, ::testing::Bool(), cipher_test::aes_form_name);

TEST_P(CipherModesAesForms, MatchOpenSslInOneCallAndInSplitCalls) {
  for (const OpenSslAlgo& a : openssl_algos()) {
    if (skip_legacy(a)) continue;
    // The block size comes from the cipher itself: 16 for AES, 8 for DES, the EDE forms and
    // Blowfish.
    const std::size_t bs = static_cast<std::size_t>(CreateCipher(a.cls)->CipherContext().BlockSize);
    const Bytes iv = pseudo_random(bs, 5);
    for (const TCipherMode mode : {cmCBCx, cmCFB8, cmCFBx, cmOFBx, cmECBx}) {
      const std::string name = openssl_name(a, mode);
      if (name.empty()) continue;
      SCOPED_TRACE(std::string(a.what) + " " + mode_name(mode));
      // CBC and ECB get 64 whole blocks only; the stream modes get 64 blocks plus 7 bytes, so the
      // last call ends inside a keystream block (1031 bytes for AES).
      const bool whole_blocks = mode == cmCBCx || mode == cmECBx;
      const Bytes plain = pseudo_random(whole_blocks ? 64 * bs : 64 * bs + 7, 8);
      // OpenSSL's ECB takes no vector, so it is handed an empty one there.
      const Bytes expected = openssl_code(name.c_str(), a.openssl_key, mode == cmECBx ? Bytes{} : iv,
                                          plain, true);
      EXPECT_EQ(ours(a.cls, mode, a.key, iv, plain, true), expected);
      EXPECT_EQ(ours(a.cls, mode, a.key, iv, expected, false), plain);
      // Whole-block pieces keep CBC and ECB messages open; with bs 16 the calls are 16, 48, 0, 112
      // and then the remaining 848. The stream pieces cross block borders on purpose, so the
      // partial keystream has to carry over from one call to the next.
      const std::vector<std::size_t> pieces =
          whole_blocks ? std::vector<std::size_t>{bs, 3 * bs, 0, 7 * bs}
                       : std::vector<std::size_t>{10, 7, 15, 1, 0, bs, 2 * bs + 3};
      EXPECT_EQ(ours(a.cls, mode, a.key, iv, plain, true, pieces), expected);
      EXPECT_EQ(ours(a.cls, mode, a.key, iv, expected, false, pieces), plain);
    }
  }
}

// Two-key EDE acts as three-key EDE with K3 = K1, so the 16-byte key plus its first 8 bytes again
// gives OpenSSL the same cipher.
TEST(CipherModes, TwoKeyEdeCfb8MatchesOpenSslThreeKeyWithK3EqualK1) {
  const Bytes key = pseudo_random(16, 4);
  Bytes key3 = key;
  key3.insert(key3.end(), key.begin(), key.begin() + 8);
  const Bytes iv = pseudo_random(8, 2), plain = pseudo_random(77, 3);
  EXPECT_EQ(ours(&TCipher_2DES::ClassInfo, cmCFB8, key, iv, plain, true),
            openssl_code("DES-EDE3-CFB8", key3, iv, plain, true));
}

// A partial last block after CBC continues as CFB8 from the last ciphertext
// block and leaves the cipher padded until Done.
TEST_P(CipherModesAesForms, CbcTailIsCfb8AndPadsTheCipher) {
  for (const OpenSslAlgo& a : openssl_algos()) {
    if (a.cfb8 == nullptr || skip_legacy(a)) continue;
    SCOPED_TRACE(a.what);
    std::unique_ptr<TCYXCipher> c = CreateCipher(a.cls);
    const std::size_t bs = static_cast<std::size_t>(c->CipherContext().BlockSize);
    const Bytes iv = pseudo_random(bs, 1);
    // Two whole blocks and a 5-byte tail, so the single Encode call ends with a partial block.
    const Bytes plain = pseudo_random(2 * bs + 5, 2);
    c->SetMode(cmCBCx);
    c->Init(a.key.data(), static_cast<std::int32_t>(a.key.size()), iv.data(),
            static_cast<std::int32_t>(bs));
    Bytes out(plain.size());
    c->Encode(plain.data(), out.data(), ssize(out));
    EXPECT_EQ(c->State(), csPadded);

    // The expected bytes are assembled by hand: OpenSSL CBC over the two whole blocks, then
    // OpenSSL CFB8 over the tail with the last ciphertext block as its vector.
    const Bytes whole(plain.begin(), plain.begin() + 2 * bs);
    Bytes expected = openssl_code(openssl_name(a, cmCBCx).c_str(), a.openssl_key, iv, whole, true);
    const Bytes last_block(expected.end() - static_cast<std::ptrdiff_t>(bs), expected.end());
    const Bytes tail = openssl_code(a.cfb8, a.openssl_key, last_block,
                                    Bytes(plain.begin() + 2 * bs, plain.end()), true);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(out, expected);

    // Once padded, the cipher refuses both directions until Done.
    EXPECT_EQ(error_text([&] { c->Encode(plain.data(), out.data(), 1); }), kPadded);
    EXPECT_EQ(error_text([&] { c->Decode(plain.data(), out.data(), 1); }), kPadded);
    c->Done();
    Bytes again(plain.size());
    c->Encode(plain.data(), again.data(), ssize(again));
    EXPECT_EQ(again, expected);  // a new message starts from the vector
  }
}

// --- This library's own modes, against a plain reference ---------------------

using BlockFn = std::function<Bytes(const Bytes&)>;

// The byte modes: per byte B := E(F), T := S xor B[0], F shifts by one byte
// and takes the ciphertext byte (CFB8), B[0] (OFB8) or F's old last byte xor
// the ciphertext byte (CFS8).
Bytes reference_byte_mode(TCipherMode mode, const BlockFn& E, Bytes F, const Bytes& S,
                          bool encode) {
  // F is taken by value and shifts one byte per input byte; B is a whole block encryption per
  // byte, of which only B[0] is used.
  Bytes T(S.size());
  for (std::size_t i = 0; i < S.size(); ++i) {
    const Bytes B = E(F);
    T[i] = static_cast<std::uint8_t>(S[i] ^ B[0]);
    // The feedback byte is always the ciphertext byte: the output when encoding, the input when
    // decoding. OFB8 ignores it and feeds back the keystream byte in both directions.
    const std::uint8_t c = encode ? T[i] : S[i];
    // The old last byte must be read before the shift, because CFS8 XORs it with the ciphertext
    // byte.
    const std::uint8_t old_last = F.back();
    F.erase(F.begin());
    F.push_back(mode == cmCFB8 ? c : mode == cmOFB8 ? B[0] : static_cast<std::uint8_t>(old_last ^ c));
  }
  return T;
}

// CTS: T := E(S xor F), F := F xor T per whole block (decoding: T := D(S)
// xor F, F := F xor S), the tail by CFS8. Only encoding is modelled.
Bytes reference_cts(const BlockFn& E, Bytes F, const Bytes& S) {
  // The block size is the vector's length, so callers pass a vector of exactly one block.
  const std::size_t bs = F.size();
  Bytes T;
  std::size_t pos = 0;
  for (; pos + bs <= S.size(); pos += bs) {
    Bytes x(bs);
    for (std::size_t i = 0; i < bs; ++i) x[i] = S[pos + i] ^ F[i];
    const Bytes y = E(x);
    for (std::size_t i = 0; i < bs; ++i) F[i] ^= y[i];
    T.insert(T.end(), y.begin(), y.end());
  }
  // The tail continues in CFS8 from the feedback left by the whole blocks. Example: 11 * bs + 5
  // bytes give 11 blocks and then 5 CFS8 bytes.
  const Bytes tail = reference_byte_mode(cmCFS8, E, F, Bytes(S.begin() + pos, S.end()), true);
  T.insert(T.end(), tail.begin(), tail.end());
  return T;
}

// CFSx: per block (the last may be partial) B := E(F), T := S xor B, and the
// ciphertext is XORed into F.
Bytes reference_cfsx(const BlockFn& E, Bytes F, const Bytes& S, bool encode) {
  const std::size_t bs = F.size();
  Bytes T(S.size());
  for (std::size_t pos = 0; pos < S.size(); pos += bs) {
    const Bytes B = E(F);
    // A partial last block uses and feeds back only as many bytes as remain; the other bytes of F
    // stay as they were.
    for (std::size_t i = 0; i < bs && pos + i < S.size(); ++i) {
      T[pos + i] = S[pos + i] ^ B[i];
      F[i] ^= encode ? T[pos + i] : S[pos + i];
    }
  }
  return T;
}

TEST_P(CipherModesAesForms, OwnModesMatchTheirDefinition) {
  for (const OpenSslAlgo& a : openssl_algos()) {
    if (skip_legacy(a)) continue;
    // E is one block through OpenSSL ECB with the same key, so the references share nothing with
    // the library's block code.
    const BlockFn E = [&](const Bytes& x) { return openssl_code(a.ecb, a.openssl_key, {}, x, true); };
    const std::size_t bs = static_cast<std::size_t>(CreateCipher(a.cls)->CipherContext().BlockSize);
    const Bytes iv = pseudo_random(bs, 21);
    const Bytes plain = pseudo_random(11 * bs + 5, 22);  // CTS: a run of 8 blocks and more
    struct Case {
      TCipherMode mode;
      Bytes expected;
    };
    const Case cases[] = {
        {cmCTSx, reference_cts(E, iv, plain)},
        {cmCFS8, reference_byte_mode(cmCFS8, E, iv, plain, true)},
        {cmOFB8, reference_byte_mode(cmOFB8, E, iv, plain, true)},
        {cmCFB8, reference_byte_mode(cmCFB8, E, iv, plain, true)},
        {cmCFSx, reference_cfsx(E, iv, plain, true)},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(a.what) + " " + mode_name(c.mode));
      EXPECT_EQ(ours(a.cls, c.mode, a.key, iv, plain, true), c.expected);
      // Decoding is checked by round trip only. For CTS the 11 whole blocks go beyond one
      // eight-block batch of the AES-instruction decoder, so both its batch loop and its
      // single-block loop run.
      EXPECT_EQ(ours(a.cls, c.mode, a.key, iv, c.expected, false), plain);
      if (c.mode == cmCFSx) {
        // CFSx in pieces {10, 7, 15, 1, bs} and then the rest, plus the reference decoder checked
        // against the plaintext.
        EXPECT_EQ(ours(a.cls, c.mode, a.key, iv, plain, true, {10, 7, 15, 1, bs}), c.expected);
        EXPECT_EQ(reference_cfsx(E, iv, c.expected, false), plain);
      }
    }
  }
}

// Every cipher in every mode: decoding returns the message, the stream modes
// give the same bytes whether the message comes in one call or in pieces.
TEST_P(CipherModesAesForms, RoundTripEveryCipherInEveryMode) {
  for (const TCYXClass cls : kAllCiphers) {
    const TCipherContext ctx = CreateCipher(cls)->CipherContext();
    const auto bs = static_cast<std::size_t>(ctx.BlockSize);
    // The key length is the class's KeySize, so each cipher gets a key it accepts in full.
    const Bytes key = pseudo_random(static_cast<std::size_t>(ctx.KeySize), 31);
    const Bytes iv = pseudo_random(bs, 32);
    for (const TCipherMode mode : kAllModes) {
      // Lengths around one block and one large length. ECB keeps only the multiples of bs (0, bs
      // and 4096), because a partial block there throws.
      for (const std::size_t n : {std::size_t{0}, std::size_t{1}, bs - 1, bs, bs + 1, 3 * bs + 5,
                                  std::size_t{4096}}) {
        if (mode == cmECBx && n % bs != 0) continue;
        SCOPED_TRACE(std::string(cls->Name) + " " + mode_name(mode) + " " + std::to_string(n));
        // The length is the seed, so each length codes different data.
        const Bytes plain = pseudo_random(n, static_cast<std::uint32_t>(n));
        const Bytes coded = ours(cls, mode, key, iv, plain, true);
        EXPECT_EQ(ours(cls, mode, key, iv, coded, false), plain);
        // From one whole block on, the ciphertext must differ from the plaintext; shorter messages
        // are too short for that check to mean much.
        if (n >= bs) {
          EXPECT_NE(coded, plain);
        }
        // CBC, CTS and ECB are left out: there a partial block inside a piece pads or fails the
        // message, so splitting would change the result.
        const bool splittable = mode == cmCFB8 || mode == cmOFB8 || mode == cmCFS8 ||
                                mode == cmCFBx || mode == cmOFBx || mode == cmCFSx;
        if (splittable) {
          EXPECT_EQ(ours(cls, mode, key, iv, plain, true, {3, bs, 1, bs + 2}), coded);
          EXPECT_EQ(ours(cls, mode, key, iv, coded, false, {bs - 1, 2, 2 * bs}), plain);
        }
      }
    }
  }
}

TEST_P(CipherModesAesForms, InPlaceCodingEqualsSeparateBuffers) {
  const Bytes key = pseudo_random(16, 1), iv = pseudo_random(16, 2);
  const Bytes plain = pseudo_random(16 * 19 + 3, 3);
  for (const TCYXClass cls : {&TCipher_Twofish::ClassInfo, &TCipher_Rijndael::ClassInfo}) {
    for (const TCipherMode mode : kAllModes) {
      SCOPED_TRACE(std::string(cls->Name) + " " + mode_name(mode));
      // ECB drops the 3 tail bytes so it codes 19 whole blocks; every other mode takes all 307
      // bytes.
      const Bytes data = mode == cmECBx ? Bytes(plain.begin(), plain.end() - 3) : plain;
      const Bytes expected = ours(cls, mode, key, iv, data, true);
      std::unique_ptr<TCYXCipher> c = CreateCipher(cls);
      c->SetMode(mode);
      c->Init(key.data(), 16, iv.data(), 16);
      Bytes buf = data;
      c->Encode(buf.data(), buf.data(), ssize(buf));
      EXPECT_EQ(buf, expected);
      // A second Init restarts from the vector, so the in-place decode sees the same start as the
      // encode.
      c->Init(key.data(), 16, iv.data(), 16);
      c->Decode(buf.data(), buf.data(), ssize(buf));
      EXPECT_EQ(buf, data);
    }
  }
}

// Both modes code block one as E(S xor IV). After that CBC feeds back T and CTS feeds back F xor
// T, so block two must differ.
TEST(CipherModes, CtsAndCbcShareOnlyTheirFirstBlock) {
  const Bytes key = pseudo_random(16, 1), iv = pseudo_random(16, 2), plain = pseudo_random(48, 3);
  const Bytes cbc = ours(&TCipher_Rijndael::ClassInfo, cmCBCx, key, iv, plain, true);
  const Bytes cts = ours(&TCipher_Rijndael::ClassInfo, cmCTSx, key, iv, plain, true);
  EXPECT_TRUE(std::equal(cbc.begin(), cbc.begin() + 16, cts.begin()));
  EXPECT_FALSE(std::equal(cbc.begin() + 16, cbc.begin() + 32, cts.begin() + 16));
}

// 40 bytes are five Blowfish blocks, so even ECB accepts the input; a wrong mode gives wrong bytes
// but no error.
TEST(CipherModes, DecodingInAnotherModeGivesOtherBytesWithoutError) {
  const Bytes key = pseudo_random(16, 1), iv = pseudo_random(8, 2), plain = pseudo_random(40, 3);
  const Bytes coded = ours(&TCipher_Blowfish::ClassInfo, cmCBCx, key, iv, plain, true);
  for (const TCipherMode other : kAllModes) {
    if (other == cmCBCx) continue;
    SCOPED_TRACE(mode_name(other));
    EXPECT_NE(ours(&TCipher_Blowfish::ClassInfo, other, key, iv, coded, false), plain);
  }
}

// --- State machine --------------------------------------------------------------

TEST(CipherState, CodingNeedsInitAndOneDirectionPerMessage) {
  const Bytes key = pseudo_random(16, 1);
  std::uint8_t buf[16] = {};
  TCipher_Rijndael c;
  EXPECT_EQ(c.State(), csNew);
  EXPECT_EQ(error_text([&] { c.Encode(buf, buf, 16); }), kInvalidState);
  EXPECT_EQ(error_text([&] { c.Decode(buf, buf, 16); }), kInvalidState);
  // Done on a cipher without a key leaves it unusable rather than ready.
  c.Done();
  EXPECT_EQ(c.State(), csNew);
  EXPECT_EQ(error_text([&] { c.Encode(buf, buf, 16); }), kInvalidState);

  // No vector: one is made from the filler block.
  c.Init(key.data(), 16, nullptr, 0);
  EXPECT_EQ(c.State(), csInitialized);
  c.Encode(buf, buf, 16);
  EXPECT_EQ(c.State(), csEncode);
  EXPECT_EQ(error_text([&] { c.Decode(buf, buf, 16); }), kInvalidState);
  c.Encode(buf, buf, 0);  // allowed, codes nothing
  c.Done();
  EXPECT_EQ(c.State(), csDone);
  // After Done, either direction may start a new message.
  c.Decode(buf, buf, 16);
  EXPECT_EQ(c.State(), csDecode);
  EXPECT_EQ(error_text([&] { c.Encode(buf, buf, 16); }), kInvalidState);
  // Protect wipes the key, so the cipher needs Init again.
  c.Protect();
  EXPECT_EQ(c.State(), csNew);
  EXPECT_EQ(error_text([&] { c.Decode(buf, buf, 16); }), kInvalidState);
}

TEST(CipherState, PartialBlockPadsCbcAndCts) {
  for (const TCipherMode mode : {cmCBCx, cmCTSx}) {
    SCOPED_TRACE(mode_name(mode));
    const Bytes key = pseudo_random(16, 1), plain = pseudo_random(20, 2);
    // Square with 16-byte blocks: 20 bytes are one block plus a 4-byte tail, which pads the
    // cipher.
    TCipher_Square c;
    c.SetMode(mode);
    c.Init(key.data(), 16, nullptr, 0);
    Bytes first(20), second(20);
    c.Encode(plain.data(), first.data(), 20);
    EXPECT_EQ(c.State(), csPadded);
    EXPECT_EQ(error_text([&] { c.Encode(plain.data(), second.data(), 16); }), kPadded);
    c.Done();
    // After Done the message restarts from the vector, so the same input gives the same output.
    c.Encode(plain.data(), second.data(), 20);
    EXPECT_EQ(second, first);
    // Whole blocks only: no padding, the message goes on.
    c.Init(key.data(), 16, nullptr, 0);
    c.Encode(plain.data(), second.data(), 16);
    EXPECT_EQ(c.State(), csEncode);
  }
}

TEST(CipherState, EcbTailRules) {
  const Bytes key = pseudo_random(8, 1), plain = pseudo_random(17, 2);
  TCipher_1DES c;
  c.SetMode(cmECBx);
  c.Init(key.data(), 8, nullptr, 0);
  // 0xAA marks bytes the cipher does not write.
  Bytes out(17, 0xAA);
  c.Encode(plain.data(), out.data(), 0);
  EXPECT_EQ(c.State(), csInitialized);  // nothing coded, state kept
  c.Encode(plain.data(), out.data(), 16);
  EXPECT_EQ(c.State(), csInitialized);  // whole blocks keep the state too
  // Seventeen bytes hold two whole DES blocks and one byte left over.
  EXPECT_EQ(error_text([&] { c.Encode(plain.data(), out.data(), 17); }),
            "Message length for 8 must be a multiple of 8 bytes");
  EXPECT_EQ(c.State(), csPadded);
  // The whole blocks were coded before the error.
  const Bytes expected = ours(&TCipher_1DES::ClassInfo, cmECBx, key, {}, Bytes(plain.begin(), plain.begin() + 16), true);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
  EXPECT_EQ(out[16], 0xAA);

  TCipher_Twofish t;
  t.SetMode(cmECBx);
  // The text overload of Init; Twofish blocks are 16 bytes, so 20 bytes fail in ECB.
  t.Init("k", "");
  std::uint8_t buf[20] = {};
  EXPECT_EQ(error_text([&] { t.Decode(buf, buf, 20); }),
            "Message length for 8 must be a multiple of 16 bytes");
}

TEST(CipherState, ChangingTheModeEndsTheMessage) {
  const Bytes key = pseudo_random(16, 1), iv = pseudo_random(16, 2), plain = pseudo_random(16, 3);
  TCipher_Rijndael c;
  c.SetMode(cmCBCx);
  c.Init(key.data(), 16, iv.data(), 16);
  Bytes out(16);
  c.Encode(plain.data(), out.data(), 16);
  // Setting the mode the cipher already has changes nothing.
  c.SetMode(cmCBCx);  // same mode: the message goes on
  EXPECT_EQ(c.State(), csEncode);
  // A new mode ends the message and resets the feedback to the vector.
  c.SetMode(cmCFBx);
  EXPECT_EQ(c.State(), csDone);
  EXPECT_EQ(Bytes(c.Feedback(), c.Feedback() + 16), iv);
  // Decoding may start now, in the new mode, from the vector.
  Bytes back(16);
  c.Decode(out.data(), back.data(), 16);
  EXPECT_EQ(back, ours(&TCipher_Rijndael::ClassInfo, cmCFBx, key, iv, out, false));
}

// --- Vector ---------------------------------------------------------------------

TEST(CipherVector, FillerVectorIsTheEncryptedFillerBlock) {
  const Bytes key = pseudo_random(16, 1);
  for (const std::uint8_t filler : {std::uint8_t{0xFF}, std::uint8_t{0x00}, std::uint8_t{0x5A}}) {
    SCOPED_TRACE(static_cast<int>(filler));
    TCipher_Rijndael c;
    // With no vector given, the vector is the encryption of a block of filler bytes, and so is the
    // starting feedback.
    c.Init(key.data(), 16, nullptr, 0, filler);
    const Bytes expected = openssl_code("AES-128-ECB", key, {}, Bytes(16, filler), true);
    EXPECT_EQ(Bytes(c.Vector(), c.Vector() + 16), expected);
    EXPECT_EQ(Bytes(c.Feedback(), c.Feedback() + 16), expected);
    // A second Init gives the same vector, so it is made from the filler again, not from the
    // previous vector.
    c.Init(key.data(), 16, nullptr, 0, filler);
    EXPECT_EQ(Bytes(c.Vector(), c.Vector() + 16), expected);
  }
}

TEST(CipherVector, ShortVectorIsFilledAndLongVectorIsCut) {
  const Bytes key = pseudo_random(24, 1);
  const Bytes long_iv = pseudo_random(32, 2);
  const Bytes plain = pseudo_random(40, 3);
  // 8-byte blocks: the bytes past the block must not reach the key schedule.
  for (const TCYXClass cls : {&TCipher_1DES::ClassInfo, &TCipher_3DES::ClassInfo,
                              &TCipher_Blowfish::ClassInfo, &TCipher_Rijndael::ClassInfo}) {
    SCOPED_TRACE(cls->Name);
    std::unique_ptr<TCYXCipher> c = CreateCipher(cls);
    // BufferSize serves as the block size: 8 for the DES and Blowfish ciphers, 16 for Rijndael.
    const auto bs = static_cast<std::size_t>(c->BufferSize());
    c->Init(key.data(), 24, long_iv.data(), 32);
    EXPECT_EQ(Bytes(c->Vector(), c->Vector() + bs), Bytes(long_iv.begin(), long_iv.begin() + bs));
    EXPECT_EQ(ours(cls, cmCBCx, key, long_iv, plain, true),
              ours(cls, cmCBCx, key, Bytes(long_iv.begin(), long_iv.begin() + bs), plain, true));

    // Three vector bytes are filled up with the filler byte 0xC3 as it is, not encrypted, unlike
    // the case where no vector is given.
    c->Init(key.data(), 24, long_iv.data(), 3, 0xC3);
    Bytes expected(bs, 0xC3);
    std::copy(long_iv.begin(), long_iv.begin() + 3, expected.begin());
    EXPECT_EQ(Bytes(c->Vector(), c->Vector() + bs), expected);
  }
}

// --- Done, MAC and text forms -----------------------------------------------------

TEST(CipherMac, MacIsTheEncryptedFeedbackAndDoneIsIdempotent) {
  const Bytes key = pseudo_random(16, 1), iv = pseudo_random(16, 2), plain = pseudo_random(64, 3);
  TCipher_Rijndael c;
  c.SetMode(cmCBCx);
  c.Init(key.data(), 16, iv.data(), 16);
  Bytes out(64);
  c.Encode(plain.data(), out.data(), 64);
  // CalcMAC ends the message: the state becomes csDone and the feedback goes back to the vector.
  const std::string mac = c.CalcMAC();
  // CBC: the feedback is the last ciphertext block; the MAC is its encryption.
  const Bytes last(out.end() - 16, out.end());
  EXPECT_EQ(Bytes(mac.begin(), mac.end()), openssl_code("AES-128-ECB", key, {}, last, true));
  EXPECT_EQ(c.State(), csDone);
  EXPECT_EQ(Bytes(c.Feedback(), c.Feedback() + 16), iv);
  c.Done();  // nothing changes the second time
  // The MAC stays in Buffer, which the second Done leaves alone.
  EXPECT_EQ(Bytes(c.Buffer(), c.Buffer() + 16), Bytes(mac.begin(), mac.end()));
  EXPECT_EQ(c.CalcMAC(&TFormat_HEX::Instance()), to_hex(Bytes(mac.begin(), mac.end())));

  c.SetMode(cmECBx);
  // ECB has no feedback chain, so no MAC can be taken.
  EXPECT_EQ(error_text([&] { c.CalcMAC(); }), "Invalid Cipher mode to compute MAC");
}

TEST(CipherBinary, TextFormsRoundTrip) {
  const Bytes key = pseudo_random(16, 1);
  const std::string message = "a message of some length, not a whole number of blocks";
  TCipher_Twofish c;
  c.SetMode(cmCFBx);
  c.Init(key.data(), 16, nullptr, 0);
  // Each EncodeBinary and DecodeBinary is preceded by Init so every message starts from the same
  // key and vector.
  const std::string hex = c.EncodeBinary(message, &TFormat_HEX::Instance());
  const Bytes raw = ours(&TCipher_Twofish::ClassInfo, cmCFBx, key, {},
                         Bytes(message.begin(), message.end()), true);
  EXPECT_EQ(hex, to_hex(raw));
  c.Init(key.data(), 16, nullptr, 0);
  EXPECT_EQ(c.DecodeBinary(hex, &TFormat_HEX::Instance()), message);
  c.Init(key.data(), 16, nullptr, 0);
  const std::string mime = c.EncodeBinary(message, &TFormat_MIME64::Instance());
  c.Init(key.data(), 16, nullptr, 0);
  EXPECT_EQ(c.DecodeBinary(mime, &TFormat_MIME64::Instance()), message);
  // Empty input gives empty text in both directions.
  EXPECT_EQ(c.EncodeBinary("", &TFormat_HEX::Instance()), "");
  EXPECT_EQ(c.DecodeBinary(""), "");
}

// --- Copying a key schedule ---------------------------------------------------------

TEST(CipherCopy, CloneAndAssignGiveAFreshCipherWithTheSameKey) {
  for (const TCYXClass cls : kAllCiphers) {
    SCOPED_TRACE(cls->Name);
    std::unique_ptr<TCYXCipher> proto = CreateCipher(cls);
    const auto bs = static_cast<std::size_t>(proto->BufferSize());
    const Bytes key = pseudo_random(static_cast<std::size_t>(proto->CipherContext().KeySize), 4);
    const Bytes plain = pseudo_random(8 * bs + 3, 5);
    proto->SetMode(cmCTSx);
    proto->Init(key.data(), static_cast<std::int32_t>(key.size()), nullptr, 0);
    // The reference codes with a fresh cipher from the same key and no vector.
    const Bytes expected = ours(cls, cmCTSx, key, {}, plain, true);

    // Each copy codes the same bytes, so a copy's use never moves the prototype's message along.
    for (int round = 0; round < 2; ++round) {  // the prototype stays unchanged
      std::unique_ptr<TCYXCipher> copy = proto->Clone();
      Bytes out(plain.size());
      copy->Encode(plain.data(), out.data(), ssize(out));
      EXPECT_EQ(out, expected);
    }
    // Assign into a cipher that was used with another key.
    std::unique_ptr<TCYXCipher> reused = CreateCipher(cls);
    // The reused cipher gets another key and an unfinished OFB8 message; Assign must replace both,
    // and the mode as well.
    reused->Init("other key", "");
    Bytes scratch(plain.size());
    reused->SetMode(cmOFB8);
    reused->Encode(plain.data(), scratch.data(), ssize(scratch));
    reused->Assign(*proto);
    EXPECT_EQ(reused->Mode(), cmCTSx);
    Bytes out(plain.size());
    reused->Encode(plain.data(), out.data(), ssize(out));
    EXPECT_EQ(out, expected);
    // Assigning again gives a fresh start for decoding.
    reused->Assign(*proto);
    reused->Decode(out.data(), out.data(), ssize(out));
    EXPECT_EQ(out, plain);
  }
}

TEST(CipherCopy, CloneContinuesAStreamAndOtherClassesAreRefused) {
  const Bytes key = pseudo_random(16, 1), plain = pseudo_random(45, 2);
  TCipher_Rijndael c;
  c.SetMode(cmOFBx);
  c.Init(key.data(), 16, nullptr, 0);
  Bytes out(45);
  // For 16-byte blocks, 21 bytes stop 5 bytes into the second keystream block; the copy must take
  // over that position.
  c.Encode(plain.data(), out.data(), 21);  // stops inside a keystream block
  std::unique_ptr<TCYXCipher> copy = c.Clone();
  copy->Encode(plain.data() + 21, out.data() + 21, 24);
  EXPECT_EQ(out, ours(&TCipher_Rijndael::ClassInfo, cmOFBx, key, {}, plain, true));

  TCipher_Twofish other;
  // Assign and CreateCipher refuse another cipher class, a related class with another layout, the
  // abstract base, a class that is not a cipher, and null.
  EXPECT_THROW(other.Assign(c), ECYXException);
  TCipher_3DES three;
  TCipher_3DDES wide;
  EXPECT_THROW(wide.Assign(three), ECYXException);  // related classes, other layout
  EXPECT_THROW(CreateCipher(&TCYXCipher::ClassInfo), ECYXException);
  EXPECT_THROW(CreateCipher(&TFormat_HEX::ClassInfo), ECYXException);
  EXPECT_THROW(CreateCipher(nullptr), ECYXException);
}

// --- Wiping -------------------------------------------------------------------------

// Shows the private area of a cipher.
class ExposedBlowfish : public TCipher_Blowfish {
 public:
  using TCYXCipher::User;
};

TEST(CipherWipe, ProtectAndInitLeaveNoKeyMaterialBehind) {
  const auto all_zero = [](const std::uint8_t* p, std::size_t n) {
    return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0; });
  };
  // UserSize is the size of Blowfish's private key area, checked byte by byte.
  const std::size_t user = static_cast<std::size_t>(TCipher_Blowfish::Context().UserSize);
  ExposedBlowfish c;
  EXPECT_TRUE(all_zero(c.User(), user));
  c.SetMode(cmCBCx);
  // Init and one Encode put key material into the private area.
  c.Init("secret key", "12345678");
  std::uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  c.Encode(buf, buf, 8);
  EXPECT_FALSE(all_zero(c.User(), user));
  c.Protect();
  EXPECT_EQ(c.State(), csNew);
  EXPECT_TRUE(all_zero(c.User(), user));
  // Vector, feedback and buffer are one 8-byte Blowfish block each, all zero after Protect.
  EXPECT_TRUE(all_zero(c.Vector(), 8));
  EXPECT_TRUE(all_zero(c.Feedback(), 8));
  EXPECT_TRUE(all_zero(c.Buffer(), 8));
}

// --- Streams and files ------------------------------------------------------------

struct RecordingProgress : ICYXProgress {
  // Keeps the last Min and Max reported and every Pos, in order.
  std::vector<std::int64_t> positions;
  std::int64_t min = -1, max = -1;
  void Report(std::int64_t Min, std::int64_t Max, std::int64_t Pos) override {
    min = Min;
    max = Max;
    positions.push_back(Pos);
  }
};

// Returns the stream so that a SetPosition call can follow.
TKVTMemoryStream& fill(TKVTMemoryStream& s, const Bytes& data) {
  s.Write(data.data(), ssize(data));
  return s;
}

// Rewinds to 0 before reading the whole stream, so the stream's position changes.
Bytes contents(TKVTMemoryStream& s) {
  Bytes out(static_cast<std::size_t>(s.Size()));
  s.SetPosition(0);
  s.Read(out.data(), ssize(out));
  return out;
}

// Chunks of CipherChunkSize rounded to whole blocks keep a block mode's
// message intact across chunks; the chunk size changes nothing but the
// progress reports.
TEST(CipherStream, EncodesFromThePositionInChunksAndReportsProgress) {
  const Bytes key = pseudo_random(16, 1), iv = pseudo_random(16, 2);
  const Bytes data = pseudo_random(20000, 3);
  // CipherChunkSize is global, so the old value is kept and put back after the loop.
  const std::int32_t old_chunk = CipherChunkSize.load();
  for (const std::int32_t chunk : {8192, 1000, 0}) {  // 1000 rounds up to 1008; 0 means 8192
    SCOPED_TRACE(chunk);
    CipherChunkSize = chunk;
    TKVTMemoryStream source, dest;
    fill(source, data);
    source.SetPosition(100);
    // Dest already holds two bytes and sits after them, so the coded bytes must follow them.
    dest.Write("xy", 2);  // the output goes to Dest's position
    TCipher_Rijndael c;
    c.SetMode(cmCBCx);
    c.Init(key.data(), 16, iv.data(), 16);
    RecordingProgress progress;
    c.EncodeStream(source, dest, -1, &progress);  // to the end: 19900 bytes
    const Bytes rest(data.begin() + 100, data.end());
    Bytes expected = {'x', 'y'};
    const Bytes coded = ours(&TCipher_Rijndael::ClassInfo, cmCBCx, key, iv, rest, true);
    expected.insert(expected.end(), coded.begin(), coded.end());
    EXPECT_EQ(contents(dest), expected);
    EXPECT_EQ(source.Position(), 20000);
    EXPECT_EQ(progress.min, 100);
    EXPECT_EQ(progress.max, 20000);
    // 1000 rounded up to whole 16-byte blocks is 1008 (63 blocks).
    const std::int64_t step = chunk == 1000 ? 1008 : 8192;
    ASSERT_FALSE(progress.positions.empty());
    EXPECT_EQ(progress.positions.front(), 100);
    EXPECT_EQ(progress.positions.back(), 20000);
    // One report at the start and one per chunk. For 8192: ceil(19900 / 8192) = 3, plus 1 gives 4
    // reports (100, 8292, 16484, 20000). For 1008 there are 20 chunks and 21 reports.
    EXPECT_EQ(static_cast<std::int64_t>(progress.positions.size()),
              (19900 + step - 1) / step + 1);

    // And back, with an explicit size.
    TKVTMemoryStream coded_stream, back;
    fill(coded_stream, coded).SetPosition(0);
    c.Init(key.data(), 16, iv.data(), 16);
    c.DecodeStream(coded_stream, back, ssize(coded));
    EXPECT_EQ(contents(back), rest);
  }
  CipherChunkSize = old_chunk;
}

TEST(CipherStream, ShortSourceFailsAndStateRulesApply) {
  const Bytes data = pseudo_random(100, 3);
  TKVTMemoryStream source, dest;
  fill(source, data).SetPosition(0);
  TCipher_Twofish c;
  // Without Init the stream call fails on the state before anything is read.
  EXPECT_EQ(error_text([&] { c.EncodeStream(source, dest, 10); }), kInvalidState);
  c.Init("key", "");
  // Asking 200 bytes of a 100-byte source fails with a read error.
  EXPECT_EQ(error_text([&] { c.EncodeStream(source, dest, 200); }), "Stream read error");
  source.SetPosition(0);
  c.Init("key", "");
  c.EncodeStream(source, dest, 0);  // nothing to do
  EXPECT_EQ(dest.Size(), 0);
}

TEST(CipherStream, FilesRoundTrip) {
  // The process id in the directory name keeps parallel test runs apart.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kvt_cipher_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const Bytes data = pseudo_random(30000, 9);
  {
    std::ofstream f(dir / "plain", std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  const Bytes key = pseudo_random(24, 1);
  TCipher_3DES c;
  c.SetMode(cmCFBx);
  c.Init(key.data(), 24, nullptr, 0);
  c.EncodeFile(dir / "plain", dir / "coded");
  c.Init(key.data(), 24, nullptr, 0);
  c.DecodeFile(dir / "coded", dir / "back");
  const auto read = [](const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(read(dir / "coded"), ours(&TCipher_3DES::ClassInfo, cmCFBx, key, {}, data, true));
  EXPECT_EQ(read(dir / "back"), data);
  // A missing source file throws from the file layer, as an EKVTException.
  EXPECT_THROW(c.EncodeFile(dir / "missing", dir / "x"), EKVTException);
  // Removes the whole directory and the three files in it.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace KVTCYXCipher_test
}  // namespace kvt
