/*
 * Tests the engine's encryption layer: turning passwords or raw keys into keys, the 268-byte
 * crypto header that guards a database, in-place page encryption for every algorithm and mode, the
 * cipher schedule cache, random bytes and CRC32. Small helpers build TKVTCryptoInfo settings and
 * run EncryptBuffer or DecryptBuffer on copies, so each expectation compares fresh byte vectors.
 * Header tests build a header with MakeCryptoHeader or a fixed-control-block builder, write and
 * read it with WriteCryptoHeader and ReadCryptoHeader, and judge it with CheckCryptoHeader or
 * CheckDatabaseCryptoHeader, some against golden bytes. Some tests share process-wide state: the
 * sticky EngineWipeEnabled flag, reset where a test counts on it, and the schedule cache, cleared
 * or resized by the tests that count its hits.
 */
#include "engine/crypto/KVTCrypto.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/crypto/KVTCYXCipher.h"
#include "engine/crypto/KVTCYXHash.h"
#include "engine/crypto/crypto_schedule_cache.h"
#include "engine/crypto/tests/cipher_test_util.h"
#include "engine/foundation/KVTConst.h"
#include "engine/foundation/code_page.h"
#include "engine/foundation/tests/kvt_foundation_test_util.h"

namespace kvt {
namespace KVTCrypto_test {
namespace {

using cipher_test::Bytes;
using cipher_test::from_hex;
using cipher_test::to_hex;

// Settings that carry only a password. No key bytes are set, so derive_key has to hash the
// password, as PasswordDigestPerAlgorithm checks.
TKVTCryptoInfo with_password(TKVTCryptoAlgorithm algorithm, TKVTCryptoMode mode,
                             std::string_view password) {
  TKVTCryptoInfo info;
  info.CryptoAlgorithm = algorithm;
  info.CryptoMode = mode;
  info.Password.assign(password);
  return info;
}

// Settings that carry raw key bytes and no password. derive_key then returns the first KeySize of
// these bytes, at most 56.
TKVTCryptoInfo with_key(TKVTCryptoAlgorithm algorithm, TKVTCryptoMode mode, const Bytes& key) {
  TKVTCryptoInfo info;
  info.CryptoAlgorithm = algorithm;
  info.CryptoMode = mode;
  info.set_key(key.data(), key.size());
  return info;
}

// The buffer is taken by value and coded in place, so the caller's vector is untouched and the
// coded copy is returned.
Bytes encrypted(const TKVTCryptoInfo& info, Bytes data) {
  EncryptBuffer(info, data.data(), static_cast<std::int64_t>(data.size()));
  return data;
}

Bytes decrypted(const TKVTCryptoInfo& info, Bytes data) {
  DecryptBuffer(info, data.data(), static_cast<std::int64_t>(data.size()));
  return data;
}

// The twelve algorithms used by the loops below. Unknown values such as 13 are tested on their
// own.
const TKVTCryptoAlgorithm kAllAlgorithms[] = {
    craRijndael_128, craRijndael_256, craBlowfish,      craTwofish_128,
    craTwofish_256,  craSquare,       craDES_Single_8,  craDES_Double_8,
    craDES_Double_16, craDES_Triple_8, craDES_Triple_16, craDES_Triple_24};
// The nine modes. Value 9 is the first one outside this table, which UnknownAlgorithmOrMode and
// CorruptFieldsEndInTheRightError use.
const TKVTCryptoMode kAllModes[] = {acmCTS, acmCBC, acmCFB,  acmOFB, acmCFS,
                                    acmECB, acmCFB8, acmOFB8, acmCFS8};

// Gives the block width that the size loop and the ECB length rule use. For example,
// craDES_Triple_24 gives 24, so 4096 % 24 = 16 and ECB must throw for a 4096-byte page.
std::int32_t block_size(TKVTCryptoAlgorithm algorithm) {
  switch (algorithm) {
    case craRijndael_128: case craRijndael_256: case craTwofish_128: case craTwofish_256:
    case craSquare: case craDES_Double_16: case craDES_Triple_16: return 16;
    case craDES_Triple_24: return 24;
    default: return 8;
  }
}

// --- Keys from passwords ----------------------------------------------------

TEST(CryptoKeys, PasswordDigestPerAlgorithm) {
  // "abc" and "message digest" give the published RIPEMD digests; the
  // default password's digests are this library's (its RIPEMD passes the
  // published vectors).
  struct Case {
    TKVTCryptoAlgorithm algorithm;
    const char* password;
    std::string key;
  };
  // Rijndael_128 and Twofish_128 expect the same 16-byte digest of "abc", and Rijndael_256 and
  // DES_Single_8 expect the same 32-byte one. The digest follows the key width, not the cipher.
  // The last entry is computed at run time with RipeMD128.
  const Case cases[] = {
      {craRijndael_128, "abc", "C14A12199C66E4BA84636B0F69144C77"},
      {craTwofish_128, "abc", "C14A12199C66E4BA84636B0F69144C77"},
      {craRijndael_256, "abc", "AFBD6E228B9D8CBBCEF5CA2D03E6DBA10AC0BC7DCBE4680E1E42D2E975459B65"},
      {craBlowfish, "message digest",
       "87E971759A1CE47A514D5C914C392C9018C7C46BC14465554AFCDF54A5070C0E"},
      {craDES_Single_8, "abc", "AFBD6E228B9D8CBBCEF5CA2D03E6DBA10AC0BC7DCBE4680E1E42D2E975459B65"},
      {craRijndael_128, "KVTmoonbeam",
       TCYXHash::CalcBinary(&THash_RipeMD128::ClassInfo, "KVTmoonbeam", &TFormat_HEX::Instance())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.algorithm) + " " + c.password);
    // The mode is given only because the helper needs one.
    const SecretBytes key = derive_key(with_password(c.algorithm, acmCTS, c.password));
    EXPECT_EQ(to_hex(Bytes(key.data(), key.data() + key.size())), c.key);
  }
  // Without a password: the first KeySize key bytes, at most 56.
  TKVTCryptoInfo info = with_key(craBlowfish, acmCTS, cipher_test::pseudo_random(56, 1));
  // 60 is over the 56-byte limit, so the key comes out as 56 bytes. A KeySize of 5 below gives 5
  // bytes.
  info.KeyInfo.KeySize = 60;
  EXPECT_EQ(derive_key(info).size(), 56u);
  info.KeyInfo.KeySize = 5;
  EXPECT_EQ(derive_key(info).size(), 5u);
}

// A non-ASCII password becomes a key through its bytes in the engine's code
// page (Windows-1250, spelled out here by hand), so a database encrypted by
// a program that hashed those bytes opens, and one keyed by the UTF-8 bytes
// of the same text does not.
TEST(CryptoKeys, NonAsciiPasswordHashesItsWindows1250Bytes) {
  // Every expected byte below is a Windows-1250 byte, so the test stops if the engine uses another
  // code page.
  ASSERT_EQ(engine_code_page().number(), 1250);
  // The escapes keep the password independent of the source file's encoding. The next line checks
  // that the plain literal spells the same text.
  const std::u16string password = u"P\u0159\u00EDli\u0161 \u017Elu\u0165ou\u010Dk\u00FD k\u016F\u0148";
  ASSERT_EQ(password, u"Příliš žluťoučký kůň");
  const Bytes cp1250 = from_hex("50F8ED6C699A209E6C759D6F75E86BFD206BF9F2");
  const std::string cp1250_text(cp1250.begin(), cp1250.end());
  // password_bytes gives the code page bytes, not UTF-8.
  EXPECT_EQ(password_bytes(password).view(), cp1250_text);

  struct Case {
    TKVTCryptoAlgorithm algorithm;
    TCYXHashClass hash;
  };
  // A 16-byte key cipher hashes with RipeMD128, a 32-byte one with RipeMD256.
  for (const Case& c : {Case{craRijndael_128, &THash_RipeMD128::ClassInfo},
                        Case{craTwofish_256, &THash_RipeMD256::ClassInfo}}) {
    SCOPED_TRACE(std::to_string(c.algorithm));
    TKVTCryptoInfo info;
    info.CryptoAlgorithm = c.algorithm;
    // set_password takes the UTF-16 text and stores its code page bytes, so the key equals the
    // hash of cp1250.
    info.set_password(password);
    const SecretBytes key = derive_key(info);
    EXPECT_EQ(key.view(), TCYXHash::CalcBuffer(c.hash, cp1250.data(),
                                               static_cast<std::int64_t>(cp1250.size())));
  }

  // The header is made from the raw Windows-1250 bytes, standing for a program that hashed those
  // bytes itself.
  TKVTCryptoInfo made = with_password(craRijndael_256, acmCBC, cp1250_text);
  TKVTCryptoHeader header;
  MakeCryptoHeader(made, header);
  TKVTCryptoInfo typed;
  // The UTF-16 password typed by a user is converted to the same bytes. The algorithm stays at its
  // default, but the database check still tests the password, as the wrong-password case in
  // CorruptFieldsEndInTheRightError shows.
  typed.set_password(password);
  EXPECT_NO_THROW(CheckDatabaseCryptoHeader(header, typed, u"f.kvt"));
  const TKVTCryptoInfo utf8 = with_password(
      craRijndael_256, acmCBC,
      "P\xC5\x99\xC3\xADli\xC5\xA1 \xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88");
  // The UTF-8 bytes of the same text hash to another key, so the control block does not check.
  EXPECT_FALSE(CheckCryptoHeader(header, utf8));
}

// A character the code page lacks is refused rather than turned into '?',
// which would let different passwords open the same database. The message
// gives the position, never the character; the old password stays.
TEST(CryptoKeys, PasswordCharacterOutsideTheCodePageIsRefused) {
  struct Case {
    const char16_t* text;
    std::int32_t position;
  };
  // Positions count characters from 1, and a surrogate pair counts as one. In "pass" followed by
  // the emoji, p, a, s and s are 1 to 4, so the emoji is 5.
  const Case cases[] = {
      {u"\u041F\u0430\u0440\u043E\u043B\u044C", 1},  // Cyrillic
      {u"ab\u00E6", 3},                                // in Windows-1252, not in 1250
      {u"pass\U0001F600word", 5},                      // a surrogate pair: one character
      {u"x\xD800y", 2},                                // a lone high surrogate
      {u"\u010D\xDC00", 2},                            // a lone low surrogate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    TKVTCryptoInfo info;
    info.Password.assign("old");
    try {
      info.set_password(c.text);
      // Reached only if set_password returned normally.
      ADD_FAILURE() << "no exception";
    } catch (const EKVTException& e) {
      EXPECT_EQ(e.NativeError(), kErrPasswordNotInCodePage);
      EXPECT_EQ(std::string(e.what()),
                "Error - the password contains a character that code page 1250 cannot represent, "
                "position = " + std::to_string(c.position) + " - Native error: 10726");
    }
    // A refused password leaves the stored one unchanged.
    EXPECT_EQ(info.Password.view(), "old");
  }
  // Everything the code page has is taken, the euro sign and controls too.
  EXPECT_EQ(password_bytes(u"\u20AC\t\u02D9").view(), "\x80\t\xFF");
  // An empty password converts to no bytes and is not refused.
  EXPECT_TRUE(password_bytes(u"").empty());
}

// --- Golden crypto headers --------------------------------------------------
// Made by tests/golden/make_crypto_header_golden.py from the format rules
// with a fixed control block 00 01 .. FF (MakeCryptoHeader uses random
// bytes) and an independent cipher implementation.

struct GoldenHeader {
  // Label shown by SCOPED_TRACE.
  const char* what;
  // A lambda without captures converts to this pointer. Each call builds the settings again.
  TKVTCryptoInfo (*settings)();
  // 268 bytes in hex: the 256-byte coded control block, then the CRC at 256..259, the algorithm at
  // 260, the mode at 261, the ask-password flag at 262 and reserved bytes to 267.
  const char* hex;
};

const GoldenHeader kGoldenHeaders[] = {
    {"craRijndael_256, acmCFB8, password abc",
     [] { return with_password(craRijndael_256, acmCFB8, "abc"); },
     "30062530BE200F7CF39D4A2A9BE3D86FB0224D880E10AFF68932E86EF932310B"
     "A451A026AD222F0E3478720C35041B8CCDDC3EB6D25B8559D15DD77A423EEBB8"
     "E151CEEFF41071C5CF81C7215E0E48E8F7054546915F48192D57FB0C62D1986B"
     "F4B51E725A07496FDA771A72ABC5242877BCC1049659FF8D9020A4654BC42BE9"
     "CA19B6DCA82B8D5F7E72B28A0EDA9CF283048DDE82EE20FB410371A01A53547C"
     "02CB0C622721FB49CA3C72182750A11D82027BE1239F361ABFDD06F2BC4E565B"
     "785A9CD8E5BB14945E3C066663040950EBF5E1E5E6A88146285E4600393CD3E3"
     "50272D4D064258174E985E41B36E4CD005AAEF4A001E2BFE6C5A047405BEEAAE"
     "2B0993240206010000000000"},
    {"craRijndael_128, acmOFB, password abc",
     [] { return with_password(craRijndael_128, acmOFB, "abc"); },
     "8BB4D84F9E661A7BC3991ED686F66FE869DE3EA89A116AFBB048E40DC681589A"
     "6F1013FE5867955E40C08ACE055FF799238F7D67B0F93A60F6AF74A6C64A891D"
     "E1F610E3A29960B6829D0163C80E1CEBBF745E38400F58E6084ACE42DD53E493"
     "1E5559293ECF4514C2A9977F4AA61F239BD9B015F2AC5F3E5CAF48541222CBF7"
     "542C38F33959EBFABCBCC65AF74BA4B1585524EFACB84368DF15406A0B765C21"
     "6752FFF27CC8B968EF6D77D64CBE9F6691F16FE8B2773364BC4D2D93462FF57F"
     "65A001A33D3D7D835A58588ADEFC631482743018FB3D1A59EF7016EC4FC7EEB4"
     "7D38B7A814DC50A78FB4023BB839F197FCBD0E9D61C38F219EF54C058B5976B9"
     "2B0993240103010000000000"},
    {"craRijndael_128, acmCBC, key 00..0F, vector A0..AF",
     [] {
       // Settings given by key, with an explicit vector.
       TKVTCryptoInfo info = with_key(craRijndael_128, acmCBC, from_hex("000102030405060708090A0B0C0D0E0F"));
       const Bytes iv = from_hex("A0A1A2A3A4A5A6A7A8A9AAABACADAEAF");
       info.set_init_vector(iv.data(), iv.size());
       return info;
     },
     "FEF1A8B625F0C43A7108B623A6FB90CA81BE93897D16FA4AA347F381E169776A"
     "CC46FE5E4E4D1456CE9F53CD2E5116EB241B29B80D9F0478C606FB5308048EC3"
     "BD54FDE2DC6CACD0EF00DB281CF5BAC6CBA347A89606760106293A492D1AE8E0"
     "114BB899DC6977767B25136FF3022DC68DB51C65EAF47AEFB8734BE2267FF296"
     "780A4043092522E501A4AD437E62F538BA020C4ED154D58252D4F8232EFD136B"
     "033F0FE4CDEF22E052AB196194B0861BBF9FB2CFC8B1371F03A8D5E1E0AF805F"
     "A32813731033A5B5C50680870F0F532DCFAA94EC016BB39A608778E9F49D1675"
     "14C1DCA0774EA9E8BC3AF516CA33D5597C062CA14D4C3A1984D45E4F147FA54C"
     "2B0993240101000000000000"},
    {"craDES_Triple_8, acmCFB, key 10..27",
     [] {
       // A 24-byte key.
       return with_key(craDES_Triple_8, acmCFB,
                       from_hex("101112131415161718191A1B1C1D1E1F2021222324252627"));
     },
     "E2B04BA91CB9E94EC728DBC56D27C91A34B3FE245C9EE1F29AFD09BCF6D8388F"
     "B1BC2081EB7BF288A41A572EE22DA19AFB7C7F4842758E7AB2DD934A8B82518A"
     "9695EB8FBCF5BDCDCD5B44332E7B1E63A1B639AC2B8F20517EAFA470CD00C81E"
     "3534C1CE29D6EC0530E1D058C4E4826E171D47568E05A1F9FB526D28AE3E3D31"
     "B7121BE823B7CC23360C9B82140D76CBE2BF0E1791F64E6C44D41584B885CF84"
     "E1BE262CF576D4C3D1B37C0A30A0FE8728B56A13272CD4F14FE5FB62892245AF"
     "5A4860CADE489B93F59103422DB2C2E69932586727FF7DFB78C58500F97DD93E"
     "A6E074562CD49D6485C3873B86468F71C773F5C3BF61C33C087EB1C9A33FF3D8"
     "2B0993240A02000000000000"},
};

// The steps of MakeCryptoHeader with the fixed control block.
TKVTCryptoHeader fixed_header(const TKVTCryptoInfo& info) {
  TKVTCryptoHeader h;
  for (int i = 0; i < 256; ++i) h.ControlBlock.Data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  // The CRC is taken over the plain block before EncryptBuffer overwrites it in place. Swapping
  // these steps would store the CRC of the coded bytes.
  h.ControlBlockCRC = CalcBufferCRC32(0, h.ControlBlock.Data.data(), 256);
  h.CryptoAlgorithm = info.CryptoAlgorithm;
  h.CryptoMode = info.CryptoMode;
  EncryptBuffer(info, h.ControlBlock.Data.data(), 256);
  // 1 only when the settings hold a password. Key-only settings store 0.
  h.CryptoAskPassword = info.Password.empty() ? 0 : 1;
  return h;
}

Bytes stored(const TKVTCryptoHeader& h) {
  // The vector is sized to kCryptoHeaderSize so that it matches the fixed-extent span
  // WriteCryptoHeader writes into.
  Bytes bytes(kCryptoHeaderSize);
  WriteCryptoHeader(h, std::span<std::uint8_t, kCryptoHeaderSize>(bytes.data(), kCryptoHeaderSize));
  return bytes;
}

TEST(CryptoHeader, WorkedExampleOfTheLayout) {
  // Bytes 256..267 of the first golden header, read by hand from the table:
  // the CRC of 00 01 .. FF without inversion (0x2493092B) little-endian,
  // algorithm 2, mode 6 (acmCFB8), a password (1), five zero bytes.
  const Bytes golden = from_hex(kGoldenHeaders[0].hex);
  // The golden string must be exactly one stored header. Otherwise the offsets read below mean
  // nothing.
  ASSERT_EQ(golden.size(), kCryptoHeaderSize);
  std::uint8_t plain[256];
  for (int i = 0; i < 256; ++i) plain[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(CalcBufferCRC32(0, plain, 256), 0x2493092Bu);
  EXPECT_EQ(to_hex(Bytes(golden.begin() + 256, golden.end())), "2B0993240206010000000000");
  // 11295 is the error code ReadCryptoHeader reports if the length is wrong. The tests at the end
  // of CorruptFieldsEndInTheRightError check this.
  const TKVTCryptoHeader h = ReadCryptoHeader(golden, 11295);
  EXPECT_EQ(h.ControlBlockCRC, 0x2493092Bu);
  EXPECT_EQ(h.CryptoAlgorithm, craRijndael_256);
  EXPECT_EQ(h.CryptoMode, acmCFB8);
  EXPECT_EQ(h.CryptoAskPassword, 1);
}

TEST(CryptoHeader, GoldenHeaders) {
  for (const GoldenHeader& g : kGoldenHeaders) {
    SCOPED_TRACE(g.what);
    const TKVTCryptoInfo info = g.settings();
    // Writing: the fixed block, coded with these settings, must give the golden bytes.
    EXPECT_EQ(to_hex(stored(fixed_header(info))), g.hex);
    const TKVTCryptoHeader read = ReadCryptoHeader(from_hex(g.hex), 11295);
    // Reading and writing back must keep every byte, the reserved ones included.
    EXPECT_EQ(stored(read), from_hex(g.hex));  // written back byte for byte
    // The settings that made the bytes must also accept them.
    EXPECT_TRUE(CheckCryptoHeader(read, info));
  }
}

TEST(CryptoHeader, MakeAndCheck) {
  for (const TKVTCryptoAlgorithm algorithm : kAllAlgorithms) {
    for (const TKVTCryptoMode mode : kAllModes) {
      SCOPED_TRACE(std::to_string(algorithm) + "/" + std::to_string(mode));
      const TKVTCryptoInfo info = with_password(algorithm, mode, "right");
      TKVTCryptoHeader header;
      // 256 is whole 8- and 16-byte blocks but not whole 24-byte blocks (256 % 24 = 16), so only
      // this pair fails in ECB.
      if (mode == acmECB && algorithm == craDES_Triple_24) {
        // 256 bytes are not whole 24-byte blocks: the library's length error.
        EXPECT_THROW(MakeCryptoHeader(info, header), ECYXException);
        continue;
      }
      MakeCryptoHeader(info, header);
      EXPECT_EQ(header.CryptoAlgorithm, algorithm);
      EXPECT_EQ(header.CryptoMode, mode);
      EXPECT_EQ(header.CryptoAskPassword, 1);
      EXPECT_TRUE(CheckCryptoHeader(header, info));
      EXPECT_FALSE(CheckCryptoHeader(header, with_password(algorithm, mode, "wrong")));
      // A key of sixteen 1-bytes in place of the password is also refused.
      EXPECT_FALSE(CheckCryptoHeader(header, with_key(algorithm, mode, Bytes(16, 1))));
    }
  }
  // A key instead of a password; and the control block is random.
  const TKVTCryptoInfo keyed = with_key(craBlowfish, acmCTS, cipher_test::pseudo_random(56, 7));
  TKVTCryptoHeader a, b;
  MakeCryptoHeader(keyed, a);
  MakeCryptoHeader(keyed, b);
  // Key-only settings set no ask-password flag.
  EXPECT_EQ(a.CryptoAskPassword, 0);
  EXPECT_TRUE(CheckCryptoHeader(a, keyed));
  // Each header gets a fresh random control block, so two headers for the same settings differ.
  EXPECT_NE(a.ControlBlock.Data, b.ControlBlock.Data);
  // Clone copies the settings. One flipped bit in the last of the 56 key bytes is enough to fail
  // the check.
  TKVTCryptoInfo other_key = keyed.Clone();
  other_key.KeyInfo.Key[55] ^= 1;
  EXPECT_FALSE(CheckCryptoHeader(a, other_key));
}

TEST(CryptoHeader, Unencrypted) {
  TKVTCryptoInfo none;
  TKVTCryptoHeader header;
  // A nonzero reserved byte shows that MakeCryptoHeader clears the whole header for unencrypted
  // settings.
  header.Reserverd[0] = 9;
  MakeCryptoHeader(none, header);
  EXPECT_EQ(stored(header), Bytes(kCryptoHeaderSize, 0));  // zeros, algorithm 0
  // craNone in the settings accepts any header, also an encrypted one's.
  TKVTCryptoHeader encrypted_header;
  MakeCryptoHeader(with_password(craTwofish_256, acmCBC, "pw"), encrypted_header);
  // With craNone settings, CheckCryptoHeader does not look at the header.
  EXPECT_TRUE(CheckCryptoHeader(encrypted_header, none));
}

TEST(CryptoHeader, CorruptFieldsEndInTheRightError) {
  const TKVTCryptoInfo settings = with_password(craRijndael_256, acmCTS, "secret");
  TKVTCryptoHeader made;
  MakeCryptoHeader(settings, made);
  const Bytes good = stored(made);
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint8_t value;  // XORed into the byte
    // The expected native error. 10712 is the invalid-key error, 10027 an unknown algorithm, 10028
    // an unknown mode.
    std::int32_t error;  // 0: opens
  };
  // Example: at offset 260, XOR with craRijndael_256 ^ 13 turns the stored value into 13, which is
  // past the table. XOR with craRijndael_256 itself gives 0, which reads as unencrypted and opens.
  // The flag and reserved bytes are not checked.
  const Case cases[] = {
      {"control block byte", 17, 0x01, 10712},
      {"last control block byte", 255, 0x80, 10712},
      {"CRC byte", 258, 0x01, 10712},
      {"algorithm to another cipher", 260, craRijndael_256 ^ craBlowfish, 10712},
      {"algorithm to the same cipher, other digest", 260, craRijndael_256 ^ craRijndael_128, 10712},
      {"algorithm past the table", 260, craRijndael_256 ^ 13, 10027},
      {"algorithm 255", 260, craRijndael_256 ^ 0xFF, 10027},
      {"mode to another mode", 261, acmCTS ^ acmOFB, 10712},
      {"mode past the table", 261, acmCTS ^ 9, 10028},
      {"ask-password flag", 262, 0x01, 0},
      {"reserved byte", 265, 0xFF, 0},
      {"algorithm to none", 260, craRijndael_256, 0},  // read as unencrypted
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = good;
    bytes[c.offset] ^= c.value;
    const TKVTCryptoHeader header = ReadCryptoHeader(bytes, 11295);
    // A fresh copy of the settings for each case.
    TKVTCryptoInfo info = settings.Clone();
    if (c.error == 0) {
      EXPECT_NO_THROW(CheckDatabaseCryptoHeader(header, info, u"db.kvt"));
    } else {
      EXPECT_KVT_ERROR(CheckDatabaseCryptoHeader(header, info, u"db.kvt"), c.error);
    }
  }
  TKVTCryptoInfo info = settings.Clone();
  // The untouched header opens, so each failure above comes from its one changed byte.
  EXPECT_NO_THROW(CheckDatabaseCryptoHeader(made, info, u"db.kvt"));
  // The error names the file.
  TKVTCryptoInfo wrong = with_password(craNone, acmCTS, "wrong");
  try {
    CheckDatabaseCryptoHeader(made, wrong, u"db.kvt");
    ADD_FAILURE() << "no exception";
  } catch (const EKVTException& e) {
    EXPECT_STREQ(e.what(),
                 "Error opening database file 'db.kvt', invalid encryption key - Native error: 10712");
  }
  // Stored bytes of the wrong length: the caller's code.
  EXPECT_KVT_ERROR(ReadCryptoHeader(Bytes(267), 11295), 11295);
  EXPECT_KVT_ERROR(ReadCryptoHeader(Bytes(269), 11295), 11295);
  EXPECT_KVT_ERROR(ReadCryptoHeader(Bytes(), 4242), 4242);
}

// Opening a plain database after an encrypted one must not stop the wiping
// the encrypted one needs.
TEST(CryptoHeader, PlainOpenKeepsWipingOn) {
  // EngineWipeEnabled is process-wide, so the test clears it first to start from off.
  EngineWipeEnabled.reset_for_testing();
  TKVTCryptoInfo plain_settings;
  TKVTCryptoHeader plain;
  MakeCryptoHeader(plain_settings, plain);
  CheckDatabaseCryptoHeader(plain, plain_settings, u"plain.kvt");
  // A plain database alone does not turn wiping on.
  EXPECT_FALSE(EngineWipeEnabled);
  TKVTCryptoInfo secret = with_password(craSquare, acmCFB8, "s");
  TKVTCryptoHeader encrypted_header;
  MakeCryptoHeader(secret, encrypted_header);
  CheckDatabaseCryptoHeader(encrypted_header, secret, u"secret.kvt");
  EXPECT_TRUE(EngineWipeEnabled);
  TKVTCryptoInfo plain_again;
  CheckDatabaseCryptoHeader(plain, plain_again, u"plain.kvt");
  // A plain open after an encrypted one leaves the flag on.
  EXPECT_TRUE(EngineWipeEnabled);
}

// --- Buffer encryption ------------------------------------------------------

TEST(CryptoBuffer, UnencryptedLeavesEverythingAlone) {
  // Starts from off so that the craNone calls are shown not to switch it on.
  EngineWipeEnabled.reset_for_testing();
  const Bytes page = cipher_test::pseudo_random(4096, 3);
  // With craNone the password and mode are ignored and the bytes pass through unchanged.
  TKVTCryptoInfo none = with_password(craNone, acmECB, "ignored");
  EXPECT_EQ(encrypted(none, page), page);
  EXPECT_EQ(decrypted(none, page), page);
  none.CryptoMode = static_cast<TKVTCryptoMode>(200);  // not even looked at
  EXPECT_EQ(encrypted(none, page), page);
  EXPECT_FALSE(EngineWipeEnabled);
  (void)encrypted(with_password(craSquare, acmCTS, "x"), page);
  EXPECT_TRUE(EngineWipeEnabled);
  EngineWipeEnabled = false;  // sticky: stays on
  EXPECT_TRUE(EngineWipeEnabled);
}

TEST(CryptoBuffer, EveryAlgorithmAndModeRoundTrips) {
  for (const TKVTCryptoAlgorithm algorithm : kAllAlgorithms) {
    for (const TKVTCryptoMode mode : kAllModes) {
      SCOPED_TRACE(std::to_string(algorithm) + "/" + std::to_string(mode));
      const TKVTCryptoInfo info = with_password(algorithm, mode, "page key");
      const std::int32_t bs = block_size(algorithm);
      // The sizes cover empty, shorter than a block, an odd length, one block, three blocks, a
      // page and a page plus one.
      for (const std::int32_t size : {0, 1, 17, bs, 3 * bs, 4096, 4097}) {
        SCOPED_TRACE(size);
        const Bytes page = cipher_test::pseudo_random(static_cast<std::size_t>(size), 11);
        // ECB codes only whole blocks. For example, Blowfish (8) at 17 bytes gives 17 % 8 = 1 and
        // throws. Size 0 gives 0 and passes.
        if (mode == acmECB && size % bs != 0) {
          Bytes copy = page;
          EXPECT_THROW(EncryptBuffer(info, copy.data(), size), ECYXException);
          continue;
        }
        const Bytes coded = encrypted(info, page);
        // Below 8 bytes, coded bytes can equal the plain ones: always at 0 bytes, and one time in
        // 256 at 1 byte.
        if (size >= 8) {
          EXPECT_NE(coded, page);
        }
        // Every call starts afresh: the same page gives the same bytes.
        EXPECT_EQ(encrypted(info, page), coded);
        // Decrypting with the same settings restores the page.
        EXPECT_EQ(decrypted(info, coded), page);
      }
    }
  }
}

TEST(CryptoBuffer, EqualPagesEncryptEqually) {
  const TKVTCryptoInfo info = with_password(craBlowfish, acmOFB, "same");
  Bytes two_pages(8192);
  // Both halves get the same pattern, i * 7 cut to a byte.
  for (std::size_t i = 0; i < 4096; ++i) two_pages[i] = two_pages[4096 + i] = static_cast<std::uint8_t>(i * 7);
  EncryptBuffer(info, two_pages.data(), 4096);
  EncryptBuffer(info, two_pages.data() + 4096, 4096);
  // Each call starts the cipher from the same state, so equal pages give equal coded bytes
  // whatever their position.
  EXPECT_TRUE(std::equal(two_pages.begin(), two_pages.begin() + 4096, two_pages.begin() + 4096));
}

TEST(CryptoBuffer, ModeAndVectorRules) {
  const Bytes page = cipher_test::pseudo_random(1000, 5);
  // acmCFS8 is coded as 8-bit output feedback, exactly like acmOFB8.
  for (const TKVTCryptoAlgorithm algorithm : {craRijndael_128, craBlowfish, craDES_Triple_24}) {
    EXPECT_EQ(encrypted(with_password(algorithm, acmCFS8, "p"), page),
              encrypted(with_password(algorithm, acmOFB8, "p"), page));
  }
  // A vector flag with a vector size of 0 is the same as no vector.
  TKVTCryptoInfo flagged = with_password(craTwofish_256, acmCBC, "p");
  flagged.UseInitVector = true;
  flagged.InitVector[0] = 0x55;
  // InitVectorSize is still 0, so the byte written into InitVector has no effect.
  EXPECT_EQ(encrypted(flagged, page), encrypted(with_password(craTwofish_256, acmCBC, "p"), page));
  // With a vector size the vector counts; without the flag it does not.
  flagged.InitVectorSize = 16;
  EXPECT_NE(encrypted(flagged, page), encrypted(with_password(craTwofish_256, acmCBC, "p"), page));
  flagged.UseInitVector = false;
  EXPECT_EQ(encrypted(flagged, page), encrypted(with_password(craTwofish_256, acmCBC, "p"), page));
}

TEST(CryptoBuffer, OversizedKeyAndVectorAreCut) {
  const Bytes page = cipher_test::pseudo_random(512, 9);
  // A vector longer than the 8-byte block uses its first 8 bytes.
  TKVTCryptoInfo long_iv = with_key(craBlowfish, acmCBC, Bytes(20, 3));
  const Bytes iv = cipher_test::pseudo_random(32, 4);
  // 32 vector bytes against 8. Blowfish's block is 8 bytes, so only the first 8 count.
  long_iv.set_init_vector(iv.data(), 32);
  TKVTCryptoInfo block_iv = with_key(craBlowfish, acmCBC, Bytes(20, 3));
  block_iv.set_init_vector(iv.data(), 8);
  EXPECT_EQ(encrypted(long_iv, page), encrypted(block_iv, page));
  // Sizes past the record's capacity are read as the capacity.
  long_iv.InitVectorSize = 1000;
  EXPECT_EQ(encrypted(long_iv, page), encrypted(block_iv, page));
  TKVTCryptoInfo huge_key = with_key(craBlowfish, acmCBC, cipher_test::pseudo_random(56, 8));
  const Bytes full = encrypted(huge_key, page);
  // 0xFFFF is cut to the 56 key bytes held, so the output matches the full key.
  huge_key.KeyInfo.KeySize = 0xFFFF;
  EXPECT_EQ(encrypted(huge_key, page), full);
  // A zero-length key is allowed (Blowfish leaves its P-array unmixed).
  EXPECT_EQ(decrypted(with_key(craBlowfish, acmCTS, {}), encrypted(with_key(craBlowfish, acmCTS, {}), page)),
            page);
}

TEST(CryptoBuffer, UnknownAlgorithmOrMode) {
  Bytes page(64);
  // 13 is the first value past the algorithm table.
  EXPECT_KVT_ERROR(EncryptBuffer(with_password(static_cast<TKVTCryptoAlgorithm>(13), acmCTS, "p"),
                                 page.data(), 64),
                   10027);
  EXPECT_KVT_ERROR(DecryptBuffer(with_password(craSquare, static_cast<TKVTCryptoMode>(9), "p"),
                                 page.data(), 64),
                   10028);
  // Both bad: the algorithm is reported.
  EXPECT_KVT_ERROR(EncryptBuffer(with_key(static_cast<TKVTCryptoAlgorithm>(99),
                                          static_cast<TKVTCryptoMode>(99), Bytes(8)),
                                 page.data(), 64),
                   10027);
  try {
    EncryptBuffer(with_password(craSquare, static_cast<TKVTCryptoMode>(77), "p"), page.data(), 64);
  } catch (const EKVTException& e) {
    EXPECT_STREQ(e.what(), "Error - unknown crypto mode = 77 - Native error: 10028");
  }
  // The errors are raised before any byte is coded, so the page stays all zero.
  EXPECT_EQ(page, Bytes(64));  // nothing was coded
}

// The page path against OpenSSL: a password's RIPEMD-256 digest as the
// Blowfish key, no vector (the encryption of FF..FF), 64-bit CFB.
TEST(CryptoBuffer, BlowfishPageAgainstOpenSSL) {
  // Without Blowfish in OpenSSL there is nothing to compare against, so the test is skipped, not
  // failed.
  if (!cipher_test::openssl_legacy_available()) {
    GTEST_SKIP() << "OpenSSL's legacy provider (Blowfish) cannot be loaded";
  }
  const TKVTCryptoInfo info = with_password(craBlowfish, acmCFB, "KVTmoonbeam");
  const SecretBytes key = derive_key(info);
  const Bytes key_bytes(key.data(), key.data() + key.size());
  // The vector OpenSSL needs is made by coding eight FF bytes with the key in ECB.
  const Bytes vector = cipher_test::openssl_code("BF-ECB", key_bytes, {}, Bytes(8, 0xFF), true);
  const Bytes page = cipher_test::pseudo_random(4096, 21);
  EXPECT_EQ(encrypted(info, page), cipher_test::openssl_code("BF-CFB", key_bytes, vector, page, true));
}

TEST(CryptoBuffer, ScheduleCacheGivesTheSameBytes) {
  CryptoScheduleCache& cache = crypto_schedule_cache();
  // Emptied so that every first call below builds and stores its cipher.
  cache.clear();
  const Bytes page = cipher_test::pseudo_random(4096, 31);
  std::vector<Bytes> cached;
  for (const TKVTCryptoAlgorithm algorithm : kAllAlgorithms) {
    cached.push_back(encrypted(with_password(algorithm, acmCTS, "cache"), page));
  }
  // Hits are counted from here, so only the second round is measured.
  const std::uint64_t hits_before = cache.hits();
  for (std::size_t i = 0; i < std::size(kAllAlgorithms); ++i) {
    EXPECT_EQ(encrypted(with_password(kAllAlgorithms[i], acmCTS, "cache"), page), cached[i]);
  }
  EXPECT_EQ(cache.hits() - hits_before, std::size(kAllAlgorithms));  // 12 entries fit
  // Without the cache every call builds a cipher; the bytes are the same.
  cache.set_capacity(0);
  EXPECT_EQ(cache.size(), 0u);
  for (std::size_t i = 0; i < std::size(kAllAlgorithms); ++i) {
    EXPECT_EQ(encrypted(with_password(kAllAlgorithms[i], acmCTS, "cache"), page), cached[i]);
  }
  // 16 entries leave room for all twelve algorithms again.
  cache.set_capacity(16);
  // A changed key in the same record finds no stale entry.
  TKVTCryptoInfo info = with_key(craRijndael_128, acmCBC, Bytes(16, 1));
  const Bytes first = encrypted(info, page);
  // The key is changed inside the same record. The cache must notice the new bytes rather than
  // reuse the old schedule.
  info.KeyInfo.Key[0] = 2;
  const Bytes second = encrypted(info, page);
  EXPECT_NE(first, second);
  EXPECT_EQ(decrypted(info, second), page);
  // Going back to the old key gives the old bytes again.
  info.KeyInfo.Key[0] = 1;
  EXPECT_EQ(encrypted(info, page), first);
  // A key and a password with the same bytes are different entries.
  EXPECT_NE(encrypted(with_key(craRijndael_256, acmCTS, Bytes{'a', 'b', 'c'}), page),
            encrypted(with_password(craRijndael_256, acmCTS, "abc"), page));
}

TEST(CryptoBuffer, ThreadsShareTheCache) {
  const TKVTCryptoInfo info = with_password(craTwofish_128, acmCFB, "threads");
  const Bytes page = cipher_test::pseudo_random(4096, 41);
  const Bytes expected = encrypted(info, page);
  std::vector<std::thread> threads;
  // One counter per thread, so the threads never write the same int.
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        if (encrypted(info, page) != expected) ++mismatches[static_cast<std::size_t>(t)];
        // At i = 0, 10, 20, 30 and 40 each thread clears the shared cache while the others may be
        // using it.
        if (i % 10 == 0) crypto_schedule_cache().clear();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // The expected value was computed before any thread started, so a race would show as a mismatch.
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

// --- Random bytes and CRC ----------------------------------------------------

TEST(CryptoRandom, SeedStringsAndRandomBytes) {
  const SecretBytes a = RandomSeedString(100);
  const SecretBytes b = RandomSeedString(100);
  ASSERT_EQ(a.size(), 100u);
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NE(a.data()[i], 0) << i;  // codes 1..255
  EXPECT_NE(a, b);
  // A length of 0 gives an empty result.
  EXPECT_TRUE(RandomSeedString(0).empty());

  Bytes x(64), y(64);
  MakeRandomBytes(x.data(), 64);
  MakeRandomBytes(y.data(), 64);
  // Two calls give different bytes, and neither is all zero.
  EXPECT_NE(x, y);
  EXPECT_NE(x, Bytes(64));
  Bytes untouched(4, 7);
  // A length of 0 writes nothing.
  MakeRandomBytes(untouched.data(), 0);
  EXPECT_EQ(untouched, Bytes(4, 7));
}

TEST(CryptoCRC, CalcBufferCRC32) {
  // With the same start value, CalcBufferCRC32 gives the same result as UpdateCRC32.
  EXPECT_EQ(CalcBufferCRC32(0x12345678u, "abc", 3), UpdateCRC32(0x12345678u, "abc", 3));
  // A length of 0 returns the start value unchanged.
  EXPECT_EQ(CalcBufferCRC32(7, "abc", 0), 7u);
  // A negative length throws ERangeError instead of being read as a size.
  EXPECT_THROW(CalcBufferCRC32(0, "abc", -1), ERangeError);
}

}  // namespace
}  // namespace KVTCrypto_test
}  // namespace kvt
