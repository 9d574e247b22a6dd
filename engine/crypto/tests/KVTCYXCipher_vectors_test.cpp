// The ten block ciphers against their published test vectors (Rijndael in
// both its forms, also against OpenSSL and against each other), their
// key-use rules (padding, truncation, the 0-byte Blowfish key), and the
// library's wide-block DES constructions against their definition.
#include "engine/crypto/KVTCYXCipher.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/crypto/cipher_internal.h"
#include "engine/crypto/tests/cipher_test_util.h"

namespace kvt {
namespace KVTCYXCipher_vectors_test {
namespace {

using cipher_test::Bytes;
using cipher_test::from_hex;
using cipher_test::to_hex;

// One known-answer case, with every field in hex for from_hex. The plain and cipher fields must
// each be exactly one block of the cipher under test, and check_vector asserts this.
struct Vector {
  const char* key;
  const char* plain;
  const char* cipher;
};

// One block through cmECBx (Encode), back through Decode, and the block
// operations directly.
void check_vector(TCYXCipher& c, const Vector& v) {
  // Many vectors share one test body, so the key and plaintext are attached to any failure to show
  // which entry broke.
  SCOPED_TRACE(std::string("key ") + v.key + " plain " + v.plain);
  const Bytes key = from_hex(v.key), plain = from_hex(v.plain), expected = from_hex(v.cipher);
  // An ASSERT inside a void helper returns only from check_vector. A mis-sized entry is therefore
  // reported and skipped, while check_vectors goes on with the next vector instead of passing a
  // wrong length to Encode or EncryptBlock.
  ASSERT_EQ(static_cast<std::int32_t>(plain.size()), c.CipherContext().BlockSize);
  c.SetMode(cmECBx);
  // ECB uses no IV, so a null IV of length 0 is passed. Init runs again for every vector, so the
  // new key fully replaces the previous schedule.
  c.Init(key.data(), static_cast<std::int32_t>(key.size()), nullptr, 0);
  Bytes out(plain.size());
  c.Encode(plain.data(), out.data(), static_cast<std::int64_t>(out.size()));
  EXPECT_EQ(to_hex(out), to_hex(expected));
  Bytes back(out.size());
  // Decode runs on the same object straight after Encode, with no new Init. In ECB each block is
  // coded on its own, so no chaining state lies between the two calls.
  c.Decode(out.data(), back.data(), static_cast<std::int64_t>(back.size()));
  EXPECT_EQ(to_hex(back), to_hex(plain));
  // Calling the block operation directly skips the mode layer. Reusing `back` as output is fine
  // because `plain` was already checked against it.
  c.EncryptBlock(plain.data(), back.data(), static_cast<std::int32_t>(plain.size()));
  EXPECT_EQ(back, expected);
}

// A single cipher object serves the whole table. Consecutive vectors may differ in key length
// (Blowfish runs from 1 to 24 bytes), so this also checks that one Init leaves nothing of the
// previous key behind.
template <typename Cipher>
void check_vectors(const std::vector<Vector>& vectors) {
  Cipher c;
  for (const Vector& v : vectors) check_vector(c, v);
}

// --- Rijndael, in both forms ---------------------------------------------------
// Each test below runs once with the table code and once with the
// processor's AES instructions; the whole-block runs of ECB, CBC and CTS
// (eight blocks at a time) are reached through Encode and Decode.

using RijndaelForms = cipher_test::AesFormTest;
INSTANTIATE_TEST_SUITE_P(, RijndaelForms, ::testing::Bool(), cipher_test::aes_form_name);

TEST_P(RijndaelForms, Fips197AppendicesBAndC) {
  // The first three entries share one plaintext and use 16-, 24- and 32-byte keys, so each round
  // count gets one fixed answer.
  check_vectors<TCipher_Rijndael>({
      {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
       "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
       "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
      // FIPS-197 appendix B.
      {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
       "3925841d02dc09fbdc118597196a0b32"},
  });
}

// NIST SP 800-38A F.1 (ECB) and F.2 (CBC), all three key sizes: in one call,
// block by block and in place, both ways.
TEST_P(RijndaelForms, Sp800_38aEcbAndCbc) {
  // Four 16-byte blocks (64 bytes), written with a space between blocks. With eight-block runs, 64
  // bytes is less than one run.
  const Bytes plain = from_hex(
      "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
  // Only the CBC cases depend on this IV. The ECB cases receive it too, but ECB has no chaining to
  // seed.
  const Bytes iv = from_hex("000102030405060708090a0b0c0d0e0f");
  struct Case {
    const char* what;
    TCipherMode mode;
    const char* key;
    const char* cipher;
  };
  const Case cases[] = {
      {"F.1.1 ECB-AES128", cmECBx, "2b7e151628aed2a6abf7158809cf4f3c",
       "3ad77bb40d7a3660a89ecaf32466ef97 f5d3d58503b9699de785895a96fdbaaf"
       "43b1cd7f598ece23881b00e3ed030688 7b0c785e27e8ad3f8223207104725dd4"},
      {"F.1.3 ECB-AES192", cmECBx, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
       "bd334f1d6e45f25ff712a214571fa5cc 974104846d0ad3ad7734ecb3ecee4eef"
       "ef7afd2270e2e60adce0ba2face6444e 9a4b41ba738d6c72fb16691603c18e0e"},
      {"F.1.5 ECB-AES256", cmECBx,
       "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       "f3eed1bdb5d2a03c064b5a7e3db181f8 591ccb10d410ed26dc5ba74a31362870"
       "b6ed21b99ca6f4f9f153e7b1beafed1d 23304b7a39f9f3ff067d8d8f9e24ecc7"},
      {"F.2.1 CBC-AES128", cmCBCx, "2b7e151628aed2a6abf7158809cf4f3c",
       "7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2"
       "73bed6b8e3c1743b7116e69e22229516 3ff1caa1681fac09120eca307586e1a7"},
      {"F.2.3 CBC-AES192", cmCBCx, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
       "4f021db243bc633d7178183a9fa071e8 b4d9ada9ad7dedf4e5e738763f69145a"
       "571b242012fb7ae07fa9baac3df102e0 08b0e27988598881d920a9e64f5615cd"},
      {"F.2.5 CBC-AES256", cmCBCx,
       "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       "f58c4c04d6e5f1ba779eabfb5f7bfbd6 9cfc4e967edb808d679f777bc6702c7d"
       "39f23369a9d9bacfa530e26304231461 b2eb05e2c39be9fcda6c19078c6a9d1b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes key = from_hex(c.key), expected = from_hex(c.cipher);
    // A fresh object for each case, so no schedule or mode carries over between key sizes.
    TCipher_Rijndael aes;
    aes.SetMode(c.mode);
    // Codes `in` in place in calls of `piece` bytes. Init runs at the start of every call to the
    // lambda, so the CBC chain restarts from the IV. Without that, the decode run would continue
    // from the state the encode run left behind.
    const auto code = [&](const Bytes& in, bool encode, std::size_t piece) {
      aes.Init(key.data(), static_cast<std::int32_t>(key.size()), iv.data(), 16);
      // The form is fixed at Init. This confirms that the fixture's setting reached the schedule.
      EXPECT_EQ(aes.AesInstructions(), GetParam());
      Bytes out = in;
      for (std::size_t pos = 0; pos < out.size(); pos += piece) {
        // min trims the final piece to the bytes left. Both piece sizes used here (64 and 16)
        // divide 64, so every piece is whole here.
        const auto n = static_cast<std::int64_t>(std::min(piece, out.size() - pos));
        if (encode) {
          aes.Encode(out.data() + pos, out.data() + pos, n);
        } else {
          aes.Decode(out.data() + pos, out.data() + pos, n);
        }
      }
      return out;
    };
    // Piece 64 codes the message in one call; piece 16 makes four calls. Equal results show that
    // the chaining state passes correctly from one Encode or Decode call to the next.
    for (const std::size_t piece : {plain.size(), std::size_t{16}}) {
      SCOPED_TRACE(piece);
      EXPECT_EQ(to_hex(code(plain, true, piece)), to_hex(expected));
      EXPECT_EQ(to_hex(code(expected, false, piece)), to_hex(plain));
    }
    // Init runs once more so this final encode starts from the IV, not from the chain the decode
    // left.
    aes.Init(key.data(), static_cast<std::int32_t>(key.size()), iv.data(), 16);
    Bytes out(plain.size());
    aes.Encode(plain.data(), out.data(), static_cast<std::int64_t>(out.size()));
    EXPECT_EQ(out, expected);  // separate buffers
  }
}

// Pages and longer messages against OpenSSL, in ECB and CBC.
TEST_P(RijndaelForms, LongMessagesMatchOpenSsl) {
  // The key and IV are fixed pseudo-random bytes, seeded differently from the plaintext. For each
  // key size, the first `size` bytes of `key` are what both sides use.
  const Bytes key = cipher_test::pseudo_random(32, 1), iv = cipher_test::pseudo_random(16, 2);
  // 4096 bytes is 256 blocks, an exact number of eight-block runs. 16*37 is 37 blocks: four runs
  // of eight plus five single blocks.
  for (const std::size_t n : {std::size_t{4096}, std::size_t{16 * 37}}) {
    const Bytes plain = cipher_test::pseudo_random(n, 3);
    for (const std::int32_t size : {16, 24, 32}) {
      for (const TCipherMode mode : {cmCBCx, cmECBx}) {
        // This gives OpenSSL cipher names such as "AES-256-CBC" for size 32 in CBC mode.
        const std::string name =
            "AES-" + std::to_string(size * 8) + (mode == cmCBCx ? "-CBC" : "-ECB");
        SCOPED_TRACE(name + " " + std::to_string(n));
        const Bytes k(key.begin(), key.begin() + size);
        // ECB is given no IV on the OpenSSL side. Our side still gets `iv` at Init.
        const Bytes v = mode == cmCBCx ? iv : Bytes{};
        TCipher_Rijndael c;
        c.SetMode(mode);
        c.Init(key.data(), size, iv.data(), 16);
        Bytes out(plain.size());
        c.Encode(plain.data(), out.data(), static_cast<std::int64_t>(out.size()));
        EXPECT_EQ(out, cipher_test::openssl_code(name.c_str(), k, v, plain, true));
        // ECB and CBC decryption is defined for any whole-block input, so random bytes stand in
        // for ciphertext. Seed 4 keeps them distinct from the plaintext drawn with seed 3.
        const Bytes theirs = cipher_test::pseudo_random(n, 4);  // any bytes decode
        // A new Init resets the CBC chain that the Encode above advanced.
        c.Init(key.data(), size, iv.data(), 16);
        Bytes back = theirs;
        // The decode is done in place, unlike the encode, so both buffer layouts are compared with
        // OpenSSL.
        c.Decode(back.data(), back.data(), static_cast<std::int64_t>(back.size()));
        EXPECT_EQ(back, cipher_test::openssl_code(name.c_str(), k, v, theirs, false));
      }
    }
  }
}

// The two forms give the same bytes: every mode, lengths around the
// eight-block runs, one call and split calls (so runs start mid-message
// and a partial block follows them), in place; then the same feedback and
// MAC. A schedule keeps its form when copied after the setting changed.
TEST(BlockCipherVectors, RijndaelTableCodeAndAesInstructionsGiveTheSameBytes) {
  // Without the instructions the two forms cannot both be built, so there is nothing to compare.
  if (!detail::aes_instructions_available()) {
    GTEST_SKIP() << "the processor has no AES instructions";
  }
  const Bytes key = cipher_test::pseudo_random(32, 11), iv = cipher_test::pseudo_random(16, 12);
  // 441 bytes: 27 whole blocks plus a 9-byte tail, so the feedback modes end on a partial block.
  const Bytes message = cipher_test::pseudo_random(16 * 27 + 9, 13);
  for (const std::int32_t size : {16, 24, 32}) {
    // Each prototype is initialised while the global form setting is held by a scoped guard. The
    // asserts below show that the form is fixed into the schedule at Init.
    TCipher_Rijndael tables_proto, instructions_proto;
    {
      cipher_test::ScopedAesInstructions form(false);
      tables_proto.Init(key.data(), size, iv.data(), 16);
    }
    {
      cipher_test::ScopedAesInstructions form(true);
      instructions_proto.Init(key.data(), size, iv.data(), 16);
    }
    ASSERT_FALSE(tables_proto.AesInstructions());
    ASSERT_TRUE(instructions_proto.AesInstructions());
    // The setting stays `true` for the rest of this key size, including while the table prototype
    // is cloned and later assigned. The next assert shows that a copied schedule keeps its own
    // form rather than following the current setting.
    const cipher_test::ScopedAesInstructions flipped(true);
    const std::unique_ptr<TCYXCipher> tables = tables_proto.Clone();
    const std::unique_ptr<TCYXCipher> instructions = instructions_proto.Clone();
    ASSERT_FALSE(static_cast<const TCipher_Rijndael&>(*tables).AesInstructions());

    for (const TCipherMode mode : {cmCTSx, cmCBCx, cmECBx, cmCFB8, cmCFBx, cmOFB8, cmOFBx,
                                   cmCFS8, cmCFSx}) {
      // 16 is one block and 112 is just under one eight-block run. 128 is exactly one run and 144
      // is one run plus a block. 261 is two runs plus 5 bytes, and 441 is the whole message.
      for (const std::size_t n : {16, 16 * 7, 16 * 8, 16 * 9, 16 * 16 + 5, 16 * 27 + 9}) {
        // ECB is only run on whole-block lengths.
        if (mode == cmECBx && n % 16 != 0) continue;
        using Pieces = std::vector<std::size_t>;
        // Either one call, or calls of 48 bytes, then 144, then the rest. Example with n = 441:
        // 48, 144, 249, so the second call's run starts mid-message. With n = 112: 48, then 64.
        // With n = 16: a single 16-byte call.
        for (const Pieces& pieces : {Pieces{n}, Pieces{16 * 3, 16 * 9, n}}) {
          for (const bool encode : {true, false}) {
            SCOPED_TRACE("key " + std::to_string(size) + " mode " + std::to_string(mode) + " n " +
                         std::to_string(n) + " pieces " + std::to_string(pieces.size()) +
                         (encode ? " encode" : " decode"));
            // Assign copies the prototype's key, IV and form into the clone. Each encode or decode
            // run therefore starts from the same fresh state, whatever the previous iteration left
            // in the clone.
            const auto run = [&](TCYXCipher& c, const TCYXCipher& proto) {
              c.Assign(proto);
              c.SetMode(mode);
              Bytes buf(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(n));
              // The last entry of each piece list is n and is trimmed to the bytes left. The loop
              // therefore always ends by that entry, and i never runs past the list.
              for (std::size_t pos = 0, i = 0; pos < n; ++i) {
                const std::size_t piece = std::min(pieces[i], n - pos);
                if (encode) {
                  c.Encode(buf.data() + pos, buf.data() + pos, static_cast<std::int64_t>(piece));
                } else {
                  c.Decode(buf.data() + pos, buf.data() + pos, static_cast<std::int64_t>(piece));
                }
                pos += piece;
              }
              // The first 16 feedback bytes after the run are appended. A difference in chaining
              // state then fails the test even when the coded bytes agree.
              buf.insert(buf.end(), c.Feedback(), c.Feedback() + 16);
              // ECB is left out of the MAC comparison.
              if (mode != cmECBx) {
                const std::string mac = c.CalcMAC();
                buf.insert(buf.end(), mac.begin(), mac.end());
              }
              return buf;
            };
            // Comparing in hex gives a readable diff of where the two forms first differ.
            EXPECT_EQ(to_hex(run(*tables, tables_proto)),
                      to_hex(run(*instructions, instructions_proto)));
          }
        }
      }
    }
  }
}

// All keys are 8 bytes and all blocks one 8-byte block. One TCipher_1DES object is re-initialised
// for each row.
TEST(BlockCipherVectors, DesKnownAnswers) {
  check_vectors<TCipher_1DES>({
      {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
      // NIST variable-plaintext, variable-key, permutation and S-box tests,
      // and the classic sample data.
      {"0101010101010101", "95F8A5E5DD31D900", "8000000000000000"},
      {"0101010101010101", "DD7F121CA5015619", "4000000000000000"},
      {"0101010101010101", "2E8653104F3834EA", "2000000000000000"},
      {"0101010101010101", "166B40B44ABA4BD6", "0000000000000001"},
      {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
      {"4001010101010101", "0000000000000000", "0EEC1487DD8C26D5"},
      {"0101010101800101", "0000000000000000", "8638809E878787A0"},
      {"1007B01519190101", "0000000000000000", "C9F00FFC74079067"},
      {"3107919498080101", "0000000000000000", "CB49A2F9E91363E3"},
      {"9107D01589190101", "0000000000000000", "9592CB4110430787"},
      {"7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
      {"0131D9619DC1376E", "5CD54CA83DEF57DA", "7A389D10354BD271"},
      {"07A1133E4A0B2686", "0248D43806F67172", "868EBB51CAB4599A"},
      {"3849674C2602319E", "51454B582DDF440A", "7178876E01F19B2A"},
      {"04B915BA43FEB5B6", "42FD443059577FA2", "AF37FB421F8C4095"},
      {"0113B970FD34F2CE", "059B5E0851CF143A", "86A560F10EC6D85B"},
      {"0170F175468FB5E6", "0756D8E0774761D2", "0CD3DA020021DC09"},
      {"43297FAD38E373FE", "762514B829BF486A", "EA676B2CB7DB2B7A"},
      {"07A7137045DA2A16", "3BDD119049372802", "DFD64A815CAF1A0F"},
      {"04689104C2FD3B2F", "26955F6835AF609A", "5C513C9C4886C088"},
      {"37D06BB516CB7546", "164D5E404F275232", "0A2AEEAE3FF4AB77"},
      {"1F08260D1AC2465E", "6B056E18759F5CCA", "EF1BF03E5DFA575A"},
      {"584023641ABA6176", "004BD6EF09176062", "88BF0DB6D70DEE56"},
      {"025816164629B007", "480D39006EE762F2", "A1F9915541020B56"},
      {"49793EBC79B3258F", "437540C8698F3CFA", "6FBF1CAFCFFD0556"},
      {"4FB05E1515AB73A7", "072D43A077075292", "2F22E49BAB7CA1AC"},
      {"49E95D6D4CA229BF", "02FE55778117F12A", "5A6B612CC26CCE4A"},
      {"018310DC409B26D6", "1D9D5C5018F728C2", "5F4C038ED12B2E41"},
      {"1C587F1C13924FEF", "305532286D6F295A", "63FAC0D034D9F793"},
  });
}

TEST(BlockCipherVectors, TripleDesKnownAnswers) {
  // The 2DES key is 16 bytes and the 3DES key 24. These are the sizes the truncation test expects
  // each class to use.
  check_vectors<TCipher_2DES>({
      {"0123456789abcdeffedcba9876543210", "0123456789abcde7", "7f1d0a77826b8aff"},
  });
  check_vectors<TCipher_3DES>({
      {"0123456789abcdeffedcba987654321089abcdef01234567", "0123456789abcde7",
       "de0b7c06ae5e0ed5"},
  });
}

TEST(BlockCipherVectors, BlowfishSchneier) {
  // The rows from key "F0" onward grow the key one byte at a time up to 24 bytes. Because one
  // object is reused, each Init must fully replace the longer or shorter key before it.
  check_vectors<TCipher_Blowfish>({
      {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
      {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
      {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
      {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
      {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
      {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
      // Variable key length, plaintext FEDCBA9876543210.
      {"F0", "FEDCBA9876543210", "F9AD597C49DB005E"},
      {"F0E1", "FEDCBA9876543210", "E91D21C1D961A6D6"},
      {"F0E1D2", "FEDCBA9876543210", "E9C2B70A1BC65CF3"},
      {"F0E1D2C3B4A5968778", "FEDCBA9876543210", "15750E7A4F4EC577"},
      {"F0E1D2C3B4A5968778695A4B3C2D1E0F", "FEDCBA9876543210", "93142887EE3BE15C"},
      {"F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677", "FEDCBA9876543210",
       "05044B62FA52D080"},
  });
}

TEST(BlockCipherVectors, TwofishReference) {
  // In the first four rows, each key is the previous row's plaintext and each plaintext is the
  // previous row's ciphertext, so every answer chains on the one before it.
  check_vectors<TCipher_Twofish>({
      {"00000000000000000000000000000000", "00000000000000000000000000000000",
       "9F589F5CF6122C32B6BFEC2F2AE8C35A"},
      {"00000000000000000000000000000000", "9F589F5CF6122C32B6BFEC2F2AE8C35A",
       "D491DB16E7B1C39E86CB086B789F5419"},
      {"9F589F5CF6122C32B6BFEC2F2AE8C35A", "D491DB16E7B1C39E86CB086B789F5419",
       "019F9809DE1711858FAAC3A3BA20FBC3"},
      {"D491DB16E7B1C39E86CB086B789F5419", "019F9809DE1711858FAAC3A3BA20FBC3",
       "6363977DE839486297E661C6C9D668EB"},
      {"000000000000000000000000000000000000000000000000", "00000000000000000000000000000000",
       "EFA71F788965BD4453F860178FC19101"},
      {"EFA71F788965BD4453F860178FC191010000000000000000", "88B2B2706B105E36B446BB6D731A1E88",
       "39DA69D6BA4997D585B6DC073CA341B2"},
      {"88B2B2706B105E36B446BB6D731A1E88EFA71F788965BD44", "39DA69D6BA4997D585B6DC073CA341B2",
       "182B02D81497EA45F9DAACDC29193A65"},
      {"0000000000000000000000000000000000000000000000000000000000000000",
       "00000000000000000000000000000000", "57FF739D4DC92C1BD7FC01700CC8216F"},
      {"D43BB7556EA32E46F2A282B7D45B4E0D57FF739D4DC92C1BD7FC01700CC8216F",
       "90AFE91BB288544F2C32DC239B2635E6", "6CB4561C40BF0A9705931CB6D408E7FA"},
  });
}

TEST(BlockCipherVectors, SquareReference) {
  // All keys are 16 bytes.
  check_vectors<TCipher_Square>({
      {"00000000000000000000000000000000", "00000000000000000000000000000000",
       "3C00428F8ABBC0B84F057CC19C26F8CF"},
      {"000102030405060708090A0B0C0D0E0F", "00000000000000000000000000000000",
       "FF596FA668BFC3014200AE01E2BBA0A0"},
      {"000102030405060708090A0B0C0D0E0F", "000102030405060708090A0B0C0D0E0F",
       "7C3491D94994E70F0EC2E7A5CCB5A14F"},
      {"000102030405060708090A0B0C0D0E0F", "C76C696289898137077A4A59FAEEEA4D",
       "88C6FF4B92604C6E66656B02DDAF9F40"},
      {"915F4619BE41B2516355A50110A9CE91", "21A5DBEE154B8F6D6FF33B98F448E95A",
       "3388801F66E7FCC0BCE522A23A4F0C7F"},
      {"783348E75AEB0F2FD7B169BB8DC16787", "F7C013AC5B2B8952E5E554ABE9CED2D2",
       "A1C0E9215141343DEC2B556942C92BDE"},
      {"DC49DB1375A5584F6485B413B5F12BAF", "2F42B3B70369FC929AE068313F343A7A",
       "3FBE6811B998CDF3E50ABDE2F3C075E3"},
      {"5269F149D41BA0152497574D7F153125", "65C178B284D197CCD3F111A282F17F29",
       "D7B7209E0879744C782809B6D2E0B1B0"},
  });
}

// --- Key use ----------------------------------------------------------------

// E(block) with cipher class Class and the given key (ECB, one block).
Bytes encrypt_block(TCYXClass Class, const Bytes& key, const Bytes& block) {
  // Builds a fresh cipher of the class and runs one raw block with no mode. `block` must be
  // exactly the class's BlockSize, or the size assertion tested last fires.
  std::unique_ptr<TCYXCipher> c = CreateCipher(Class);
  c->Init(key.data(), static_cast<std::int32_t>(key.size()), nullptr, 0);
  Bytes out(block.size());
  c->EncryptBlock(block.data(), out.data(), static_cast<std::int32_t>(block.size()));
  return out;
}

// Takes the key by value and grows it with zero bytes. For example, 5 bytes with size 16 gives 11
// trailing zeros.
Bytes with_zeros(Bytes key, std::size_t size) {
  key.resize(size, 0);
  return key;
}

// Each case says that encrypting with `key` must match encrypting with `equivalent`. For example,
// "Rijndael 20 -> 24" means the 20 given bytes act like those bytes followed by 4 zeros, and "56
// -> 32" means everything past byte 32 is ignored.
TEST(BlockCipherKeys, ShortKeysAreZeroPaddedAndLongKeysCut) {
  // 56 bytes covers the longest key handed to Init in the cases.
  const Bytes digest = cipher_test::pseudo_random(56, 7);
  const auto prefix = [&](std::size_t n) { return Bytes(digest.begin(), digest.begin() + n); };
  struct Case {
    const char* what;
    TCYXClass cls;
    Bytes key;         // as given to Init
    Bytes equivalent;  // the key the cipher must actually use
  };
  const Case cases[] = {
      {"Rijndael 5 -> 16", &TCipher_Rijndael::ClassInfo, prefix(5), with_zeros(prefix(5), 16)},
      {"Rijndael 20 -> 24", &TCipher_Rijndael::ClassInfo, prefix(20), with_zeros(prefix(20), 24)},
      {"Rijndael 30 -> 32", &TCipher_Rijndael::ClassInfo, prefix(30), with_zeros(prefix(30), 32)},
      {"Rijndael 56 -> 32", &TCipher_Rijndael::ClassInfo, prefix(56), prefix(32)},
      {"Twofish 10 -> 16", &TCipher_Twofish::ClassInfo, prefix(10), with_zeros(prefix(10), 16)},
      {"Twofish 17 -> 24", &TCipher_Twofish::ClassInfo, prefix(17), with_zeros(prefix(17), 24)},
      {"Twofish 25 -> 32", &TCipher_Twofish::ClassInfo, prefix(25), with_zeros(prefix(25), 32)},
      {"Twofish 56 -> 32", &TCipher_Twofish::ClassInfo, prefix(56), prefix(32)},
      {"Square 32 -> 16", &TCipher_Square::ClassInfo, prefix(32), prefix(16)},
      {"Square 3 -> 16", &TCipher_Square::ClassInfo, prefix(3), with_zeros(prefix(3), 16)},
      {"1DES 32 -> 8", &TCipher_1DES::ClassInfo, prefix(32), prefix(8)},
      {"1DES 5 -> 8", &TCipher_1DES::ClassInfo, prefix(5), with_zeros(prefix(5), 8)},
      {"2DES 32 -> 16", &TCipher_2DES::ClassInfo, prefix(32), prefix(16)},
      {"2DES 12 -> 16", &TCipher_2DES::ClassInfo, prefix(12), with_zeros(prefix(12), 16)},
      {"3DES 32 -> 24", &TCipher_3DES::ClassInfo, prefix(32), prefix(24)},
      {"3DES 20 -> 24", &TCipher_3DES::ClassInfo, prefix(20), with_zeros(prefix(20), 24)},
      {"2DDES 32 -> 16", &TCipher_2DDES::ClassInfo, prefix(32), prefix(16)},
      {"3DDES 32 -> 24", &TCipher_3DDES::ClassInfo, prefix(32), prefix(24)},
      {"3TDES 32 -> 24", &TCipher_3TDES::ClassInfo, prefix(32), prefix(24)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A throwaway cipher supplies the block size, 8, 16 or 24 bytes depending on the class. Using
    // the same block for both keys means equal output can only come from equal schedules.
    const Bytes block = cipher_test::pseudo_random(
        static_cast<std::size_t>(CreateCipher(c.cls)->CipherContext().BlockSize), 3);
    EXPECT_EQ(encrypt_block(c.cls, c.key, block), encrypt_block(c.cls, c.equivalent, block));
  }
}

TEST(BlockCipherKeys, RijndaelRoundsFollowTheKeySize) {
  // Each pair is key length and expected rounds. 0 and 16 give 10, 17 to 24 give 12, and 25 and up
  // give 14. 56 is cut to 32 first, so it still gives 14.
  const std::pair<std::int32_t, std::int32_t> cases[] = {{0, 10}, {16, 10}, {17, 12}, {20, 12},
                                                         {24, 12}, {25, 14}, {32, 14}, {56, 14}};
  const Bytes key = cipher_test::pseudo_random(56, 1);
  for (const auto& [size, rounds] : cases) {
    SCOPED_TRACE(size);
    TCipher_Rijndael c;
    c.Init(key.data(), size, nullptr, 0);
    EXPECT_EQ(c.Rounds(), rounds);
    // The round count survives a copy of the schedule.
    std::unique_ptr<TCYXCipher> copy = c.Clone();
    EXPECT_EQ(static_cast<TCipher_Rijndael&>(*copy).Rounds(), rounds);
  }
}

TEST(BlockCipherKeys, BlowfishKeyIsCycledAndEmptyKeyLeavesPArrayUnmixed) {
  const Bytes block = from_hex("0123456789ABCDEF");
  // Cycling: a 4-byte key repeated to 72 bytes gives the same P-array.
  const Bytes key4 = from_hex("A1B2C3D4");
  Bytes key72;
  // Eighteen copies of the 4-byte key make 72 bytes, as many key bytes as the 18 32-bit words of
  // the P-array take.
  for (int i = 0; i < 18; ++i) key72.insert(key72.end(), key4.begin(), key4.end());
  EXPECT_EQ(encrypt_block(&TCipher_Blowfish::ClassInfo, key4, block),
            encrypt_block(&TCipher_Blowfish::ClassInfo, key72, block));
  // A 0-byte key leaves the P-array unmixed before the expansion: the same
  // as any all-zero key, for which the XOR mixing is the identity too.
  const Bytes empty_key_result = encrypt_block(&TCipher_Blowfish::ClassInfo, {}, block);
  EXPECT_EQ(empty_key_result, encrypt_block(&TCipher_Blowfish::ClassInfo, Bytes(1, 0), block));
  EXPECT_EQ(empty_key_result, encrypt_block(&TCipher_Blowfish::ClassInfo, Bytes(72, 0), block));
  // A one-byte nonzero key must give a different result, so the two equalities above cannot pass
  // just because every short key is ignored.
  EXPECT_NE(empty_key_result, encrypt_block(&TCipher_Blowfish::ClassInfo, Bytes(1, 1), block));
}

TEST(BlockCipherKeys, EdeWithEqualKeysIsSingleDes) {
  const Bytes k = from_hex("133457799BBCDFF1");
  const Bytes block = from_hex("0123456789ABCDEF");
  // With all keys equal, the middle DES decryption undoes the first encryption, leaving one
  // single-DES encryption.
  const Bytes single = encrypt_block(&TCipher_1DES::ClassInfo, k, block);
  Bytes k2 = k, k3 = k;
  k2.insert(k2.end(), k.begin(), k.end());
  // k3 is k repeated four times (32 bytes). 3DES cuts keys to 24 bytes, which leaves k three
  // times.
  k3.insert(k3.end(), k2.begin(), k2.end());
  EXPECT_EQ(encrypt_block(&TCipher_2DES::ClassInfo, k2, block), single);
  EXPECT_EQ(encrypt_block(&TCipher_3DES::ClassInfo, k3, block), single);
}

// --- The wide-block DES constructions, checked against their definition
// with single DES as the stage function.

using Stage = std::function<void(std::uint8_t*)>;  // codes one 8-byte part in place

// The cipher sits behind a shared_ptr because std::function needs a copyable callable. Every copy
// of the Stage in the Case array then shares one initialised DES object.
Stage des_stage(const Bytes& key, bool encrypt) {
  auto c = std::make_shared<TCipher_1DES>();
  c->Init(key.data(), 8, nullptr, 0);
  return [c, encrypt](std::uint8_t* part) {
    if (encrypt) {
      c->EncryptBlock(part, part, 8);
    } else {
      c->DecryptBlock(part, part, 8);
    }
  };
}

// Exchanges four bytes between two places, which is half of an 8-byte DES part.
void swap4(std::uint8_t* a, std::uint8_t* b) {
  for (int i = 0; i < 4; ++i) std::swap(a[i], b[i]);
}

// Stages s1, s2, s3 applied to every 8-byte part, with the word swaps of the
// construction between them.
Bytes wide_reference(Bytes block, const Stage& s1, const Stage& s2, const Stage& s3) {
  // 2 parts for the 16-byte constructions, 3 for the 24-byte one.
  const std::size_t parts = block.size() / 8;
  const auto all = [&](const Stage& s) {
    for (std::size_t p = 0; p < parts; ++p) s(block.data() + 8 * p);
  };
  // Swaps the right half of each part with the left half of the next. For 16 bytes, [L0 R0 | L1
  // R1] becomes [L0 L1 | R0 R1]. The swapped byte ranges never overlap, so swaps() is its own
  // inverse. That is why decryption can use the same pattern with the inverse stages in reverse
  // order.
  const auto swaps = [&] {
    swap4(block.data() + 4, block.data() + 8);
    if (parts == 3) swap4(block.data() + 12, block.data() + 16);
  };
  all(s1);
  swaps();
  all(s2);
  swaps();
  all(s3);
  return block;
}

TEST(BlockCipherKeys, WideDesConstructionsFollowTheirDefinition) {
  // k1, k2 and k3 are the three 8-byte thirds. 2DDES uses only k1 and k2, and its Init cuts the 24
  // bytes to 16.
  const Bytes key = cipher_test::pseudo_random(24, 11);
  const Bytes k1(key.begin(), key.begin() + 8), k2(key.begin() + 8, key.begin() + 16),
      k3(key.begin() + 16, key.end());
  struct Case {
    const char* what;
    TCYXClass cls;
    std::size_t block;
    Stage e1, e2, e3;  // encryption stages
    Stage d1, d2, d3;  // decryption stages
  };
  // Each decryption stage list is the encryption list reversed, with every stage inverted. For
  // 2DDES that is D(k1), E(k2), D(k1).
  const Case cases[] = {
      {"2DDES", &TCipher_2DDES::ClassInfo, 16, des_stage(k1, true), des_stage(k2, false),
       des_stage(k1, true), des_stage(k1, false), des_stage(k2, true), des_stage(k1, false)},
      {"3DDES", &TCipher_3DDES::ClassInfo, 16, des_stage(k1, true), des_stage(k2, false),
       des_stage(k3, true), des_stage(k3, false), des_stage(k2, true), des_stage(k1, false)},
      {"3TDES", &TCipher_3TDES::ClassInfo, 24, des_stage(k1, true), des_stage(k2, false),
       des_stage(k3, true), des_stage(k3, false), des_stage(k2, true), des_stage(k1, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<TCYXCipher> cipher = CreateCipher(c.cls);
    // One Init serves all four seeds, because single block operations carry no chaining state
    // between calls.
    cipher->Init(key.data(), 24, nullptr, 0);
    for (std::uint32_t seed = 0; seed < 4; ++seed) {
      const Bytes plain = cipher_test::pseudo_random(c.block, seed);
      Bytes out(c.block), back(c.block);
      cipher->EncryptBlock(plain.data(), out.data(), static_cast<std::int32_t>(c.block));
      EXPECT_EQ(out, wide_reference(plain, c.e1, c.e2, c.e3));
      cipher->DecryptBlock(out.data(), back.data(), static_cast<std::int32_t>(c.block));
      EXPECT_EQ(back, plain);
      // The class's decryption must both restore the plaintext and equal the reference built from
      // the inverse stages, so both directions are checked against the definition.
      EXPECT_EQ(back, wide_reference(out, c.d1, c.d2, c.d3));
    }
  }
}

TEST(BlockCipherKeys, WideDesConstructionsGoldenBlocks) {
  // Computed once with these classes after the definition check above; they
  // pin the stored format of data encrypted with the three constructions.
  const Bytes key = from_hex("0123456789ABCDEF FEDCBA9876543210 89ABCDEF01234567");
  struct Case {
    TCYXClass cls;
    const char* plain;
    const char* cipher;
  };
  const Case cases[] = {
      {&TCipher_2DDES::ClassInfo, "00112233445566778899AABBCCDDEEFF",
       "6219F4DC448846CED9573E7854981568"},
      {&TCipher_3DDES::ClassInfo, "00112233445566778899AABBCCDDEEFF",
       "67C2C8EB509A1064B06B00EBA75769F3"},
      {&TCipher_3TDES::ClassInfo, "00112233445566778899AABBCCDDEEFF0011223344556677",
       "60252B9A60287A7E50DA9AAA6EAA0B616374256BCAC877D1"},
  };
  for (const Case& c : cases) {
    // The class name identifies which of the three constructions failed.
    SCOPED_TRACE(c.cls->Name);
    EXPECT_EQ(to_hex(encrypt_block(c.cls, key, from_hex(c.plain))), c.cipher);
  }
}

TEST(BlockCipherKeys, BlockOperationsAssertTheirSize) {
  for (TCYXClass cls : {&TCipher_Blowfish::ClassInfo, &TCipher_Twofish::ClassInfo,
                        &TCipher_Rijndael::ClassInfo, &TCipher_Square::ClassInfo,
                        &TCipher_1DES::ClassInfo, &TCipher_2DES::ClassInfo,
                        &TCipher_3DES::ClassInfo, &TCipher_2DDES::ClassInfo,
                        &TCipher_3DDES::ClassInfo, &TCipher_3TDES::ClassInfo}) {
    SCOPED_TRACE(cls->Name);
    std::unique_ptr<TCYXCipher> c = CreateCipher(cls);
    // Any valid key will do. Only the block size checks are under test.
    c->Init("key", "");
    // 64 bytes is more than the largest wrong size used here (24 + 1 = 25), so no call reads or
    // writes past the buffer even if the check were missing.
    std::uint8_t buf[64] = {};
    // One byte too many for EncryptBlock and one too few for DecryptBlock. For Rijndael that is 17
    // and 15.
    const std::int32_t wrong = c->CipherContext().BlockSize + 1;
    try {
      c->EncryptBlock(buf, buf, wrong);
      ADD_FAILURE() << "no assertion";
    } catch (const ECYXException& e) {
      // The message must come from the size assertion itself, not from some other ECYXException
      // the call might throw.
      EXPECT_NE(std::string(e.what()).find("Assertion failure (KVTCYXCipher_"), std::string::npos)
          << e.what();
    }
    EXPECT_THROW(c->DecryptBlock(buf, buf, wrong - 2), ECYXException);
  }
}

}  // namespace
}  // namespace KVTCYXCipher_vectors_test
}  // namespace kvt
