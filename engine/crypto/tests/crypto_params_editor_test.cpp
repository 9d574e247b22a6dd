/*
 * Tests the crypto parameter editor: its defaults, how password text becomes stored bytes, how key
 * and vector setters interact with the password, range checks with their native error codes and
 * messages, and copying settings to and from TKVTCryptoInfo records. Each test builds fresh
 * editors and checks them against accessors, against records built by hand, or against what
 * derive_key and EncryptBuffer make of both. No state is shared between tests.
 */
#include "engine/crypto/crypto_params_editor.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/foundation/tests/kvt_foundation_test_util.h"

namespace kvt {
namespace crypto_params_editor_test {
namespace {

TEST(CryptoParamsEditor, Defaults) {
  TKVTCryptoParamsEditor editor;
  EXPECT_EQ(editor.Password(), "KVTmoonbeam");
  EXPECT_EQ(editor.KeySize(), 56);
  EXPECT_EQ(editor.CryptoAlgorithm(), craNone);
  EXPECT_EQ(editor.CryptoMode(), acmCTS);
  EXPECT_FALSE(editor.UseInitVector());
  EXPECT_EQ(editor.InitVectorSize(), 0);
  // The 56 key bytes and 32 vector bytes read here are the same bounds the range test probes: 56
  // and 32 are accepted, 57 and 33 fail.
  for (int i = 0; i < 56; ++i) EXPECT_EQ(editor.GetKey()[i], 0);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(editor.GetInitVector()[i], 0);
}

// Choosing only an algorithm encrypts under the default password.
TEST(CryptoParamsEditor, AlgorithmAloneUsesTheDefaultPassword) {
  TKVTCryptoParamsEditor editor;
  editor.SetCryptoAlgorithm(craBlowfish);
  const TKVTCryptoInfo from_editor = editor.GetCryptoParams();
  TKVTCryptoInfo by_hand;
  by_hand.CryptoAlgorithm = craBlowfish;
  by_hand.Password.assign("KVTmoonbeam");
  std::string a(100, 'x'), b(100, 'x');
  // Encrypting the same 100 bytes under both records and comparing the ciphertexts shows the
  // editor's record gives the same key as one holding only the default password; nothing is
  // decrypted.
  EncryptBuffer(from_editor, a.data(), 100);
  EncryptBuffer(by_hand, b.data(), 100);
  EXPECT_EQ(a, b);
}

// The editor takes password text and keeps its code-page bytes, the same
// bytes a record's set_password gives; a character the code page lacks is
// refused and the old password stays.
TEST(CryptoParamsEditor, PasswordTextBecomesCodePageBytes) {
  TKVTCryptoParamsEditor editor;
  editor.SetPassword(u"Příliš žluťoučký kůň");
  EXPECT_EQ(editor.Password(),
            "P\xF8\xEDli\x9A \x9Elu\x9Dou\xE8k\xFD k\xF9\xF2");
  editor.SetCryptoAlgorithm(craRijndael_256);
  TKVTCryptoInfo by_record;
  by_record.CryptoAlgorithm = craRijndael_256;
  by_record.set_password(u"Příliš žluťoučký kůň");
  // Comparing derived keys checks that the editor's stored bytes and the record's set_password
  // agree on the same text.
  EXPECT_EQ(derive_key(editor.GetCryptoParams()), derive_key(by_record));

  // The failing call must leave the earlier password, which the next check reads back.
  EXPECT_KVT_ERROR(editor.SetPassword(u"\u041F\u0430\u0440\u043E\u043B\u044C"),
                   kErrPasswordNotInCodePage);
  EXPECT_EQ(editor.Password(), "P\xF8\xEDli\x9A \x9Elu\x9Dou\xE8k\xFD k\xF9\xF2");
}

TEST(CryptoParamsEditor, KeyMaterialClearsThePassword) {
  // Each setter runs on its own fresh editor, so a password cleared by one setter cannot hide a
  // setter that leaves it.
  const std::vector<std::pair<const char*, std::function<void(TKVTCryptoParamsEditor&)>>> setters = {
      {"SetKey", [](TKVTCryptoParamsEditor& e) { e.SetKey("0123456789", 10); }},
      {"SetKeyValue", [](TKVTCryptoParamsEditor& e) { e.SetKeyValue(3, 0x42); }},
      {"SetKeySize", [](TKVTCryptoParamsEditor& e) { e.SetKeySize(16); }},
      {"MakeRandomKey", [](TKVTCryptoParamsEditor& e) { e.MakeRandomKey(24); }},
  };
  for (const auto& [name, set] : setters) {
    SCOPED_TRACE(name);
    TKVTCryptoParamsEditor editor;
    set(editor);
    EXPECT_EQ(editor.Password(), "");
  }
  TKVTCryptoParamsEditor editor;
  editor.SetKey("0123456789", 10);
  EXPECT_EQ(editor.KeySize(), 10);
  // Index 9 is the tenth and last byte of "0123456789".
  EXPECT_EQ(editor.GetKeyValue(9), '9');
  // MakeRandomKey sets KeySize to its argument, here from 10 back up to 56.
  editor.MakeRandomKey(56);
  EXPECT_EQ(editor.KeySize(), 56);
  // Vectors do not touch the password.
  TKVTCryptoParamsEditor vectors;
  // With no argument the vector gets 32 bytes and UseInitVector turns on.
  vectors.MakeRandomInitVector();
  EXPECT_EQ(vectors.InitVectorSize(), 32);
  EXPECT_TRUE(vectors.UseInitVector());
  EXPECT_EQ(vectors.Password(), "KVTmoonbeam");
}

TEST(CryptoParamsEditor, RangeErrorsKeepTheSettings) {
  // The zeroed 64-byte buffer is larger than every size tried, so even the 57- and 33-byte calls
  // would not read past it.
  std::uint8_t buffer[64] = {};
  struct Case {
    const char* what;
    std::function<void(TKVTCryptoParamsEditor&)> call;
    std::int32_t code;
    const char* text;
  };
  // Each case calls one step past a limit (key 0 to 56 bytes, vector 0 to 32) and names the native
  // error; where text is given, the whole message is compared too.
  const Case cases[] = {
      {"SetKey 57", [&](auto& e) { e.SetKey(buffer, 57); }, 10719,
       "Error setting Key, invalid KeySize = 57. KeySize should be >= 0 and < 56 - Native error: 10719"},
      {"SetKey -1", [&](auto& e) { e.SetKey(buffer, -1); }, 10719, nullptr},
      {"SetKeySize 57", [](auto& e) { e.SetKeySize(57); }, 10720, nullptr},
      {"GetKeyValue past KeySize", [](auto& e) { e.SetKeySize(4); (void)e.GetKeyValue(4); }, 10721,
       "Error setting Key, invalid index = 4. Index should be >= 0 and < 4 - Native error: 10721"},
      {"SetKeyValue -1", [](auto& e) { e.SetKeyValue(-1, 0); }, 10722, nullptr},
      {"MakeRandomKey 57", [](auto& e) { e.MakeRandomKey(57); }, 10723, nullptr},
      {"MakeRandomInitVector 33", [](auto& e) { e.MakeRandomInitVector(33); }, 11984, nullptr},
      {"SetInitVector 33", [&](auto& e) { e.SetInitVector(buffer, 33); }, 11985,
       "Error setting InitVector, invalid index = 33. Index should be >= 0 and < 32 - Native error: 11985"},
      {"GetInitVectorValue 32", [](auto& e) { (void)e.GetInitVectorValue(32); }, 10717, nullptr},
      {"SetInitVectorValue -1", [](auto& e) { e.SetInitVectorValue(-1, 0); }, 10718, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TKVTCryptoParamsEditor editor;
    // A call that does not throw records a failure, and the settings are still checked after it.
    try {
      c.call(editor);
      ADD_FAILURE() << "no exception";
    } catch (const EKVTException& e) {
      EXPECT_EQ(e.NativeError(), c.code);
      if (c.text != nullptr) {
        EXPECT_STREQ(e.what(), c.text);
      }
    }
    // The check comes first: nothing changed (a successful SetKeySize(4)
    // in one case cleared the password before the failing call).
    if (std::string(c.what) != "GetKeyValue past KeySize") {
      EXPECT_EQ(editor.Password(), "KVTmoonbeam");
      EXPECT_EQ(editor.KeySize(), 56);
    }
    // Every case starts with an empty vector; a failed call must neither grow it nor turn
    // UseInitVector on.
    EXPECT_EQ(editor.InitVectorSize(), 0);
    EXPECT_FALSE(editor.UseInitVector());
  }
  // The limits themselves are accepted.
  TKVTCryptoParamsEditor editor;
  // The limits are inclusive: 56 key bytes, 32 vector bytes and a zero-size random vector are all
  // accepted.
  EXPECT_NO_THROW(editor.SetKey(buffer, 56));
  EXPECT_NO_THROW(editor.SetInitVector(buffer, 32));
  EXPECT_NO_THROW(editor.MakeRandomInitVector(0));
}

TEST(CryptoParamsEditor, SetInitVectorValueGrowsTheVector) {
  TKVTCryptoParamsEditor editor;
  // Setting index 31 on an empty vector grows it to 32 bytes and turns UseInitVector on.
  editor.SetInitVectorValue(31, 0xAB);
  EXPECT_EQ(editor.InitVectorSize(), 32);
  EXPECT_TRUE(editor.UseInitVector());
  EXPECT_EQ(editor.GetInitVectorValue(31), 0xAB);
  editor.SetInitVectorValue(3, 1);  // inside: the size stays
  EXPECT_EQ(editor.InitVectorSize(), 32);
  TKVTCryptoParamsEditor fresh;
  // Index 4 gives size 5, so growth is to index plus one, not to the full 32.
  fresh.SetInitVectorValue(4, 1);
  EXPECT_EQ(fresh.InitVectorSize(), 5);
}

TEST(CryptoParamsEditor, RecordsDoNotCarryTheVectorSize) {
  TKVTCryptoParamsEditor editor;
  editor.SetKey("abcdefgh", 8);
  editor.SetInitVector("12345678", 8);
  editor.SetCryptoAlgorithm(craDES_Single_8);
  editor.SetCryptoMode(acmCBC);
  const TKVTCryptoInfo info = editor.GetCryptoParams();
  // Although 8 vector bytes were set, the record's InitVectorSize stays 0; the flag and the bytes
  // themselves are carried.
  EXPECT_EQ(info.InitVectorSize, 0);
  EXPECT_TRUE(info.UseInitVector);
  EXPECT_EQ(info.KeyInfo.KeySize, 8);
  EXPECT_EQ(std::memcmp(info.InitVector.data(), "12345678", 8), 0);
  // SetKey cleared the password, so the record carries none.
  EXPECT_TRUE(info.Password.empty());
  EXPECT_EQ(info.CryptoAlgorithm, craDES_Single_8);
  EXPECT_EQ(info.CryptoMode, acmCBC);

  TKVTCryptoParamsEditor other;
  other.SetCryptoParams(info);
  // SetCryptoParams takes the flag and key but not the record's vector size; 0 here is the
  // editor's own size.
  EXPECT_EQ(other.InitVectorSize(), 0);  // not taken
  EXPECT_TRUE(other.UseInitVector());
  EXPECT_EQ(other.Password(), "");
  EXPECT_EQ(other.KeySize(), 8);
  EXPECT_EQ(other.CryptoAlgorithm(), craDES_Single_8);

  // Unknown algorithm and mode values leave the old ones.
  TKVTCryptoInfo odd = info.Clone();
  // 13 and 9 lie outside the enums, so they are ignored, while the password in the same record is
  // still taken.
  odd.CryptoAlgorithm = static_cast<TKVTCryptoAlgorithm>(13);
  odd.CryptoMode = static_cast<TKVTCryptoMode>(9);
  odd.Password.assign("new");
  other.SetCryptoParams(odd);
  EXPECT_EQ(other.CryptoAlgorithm(), craDES_Single_8);
  EXPECT_EQ(other.CryptoMode(), acmCBC);
  EXPECT_EQ(other.Password(), "new");

  TKVTCryptoParamsEditor copy;
  copy.SetInitVectorSize(7);
  // Assign copies key, mode, password and vector bytes but keeps the target's vector size, the 7
  // set just before.
  copy.Assign(editor);
  EXPECT_EQ(copy.InitVectorSize(), 7);  // the vector size stays
  EXPECT_EQ(copy.KeySize(), 8);
  EXPECT_EQ(copy.Password(), "");
  EXPECT_EQ(copy.CryptoMode(), acmCBC);
  EXPECT_EQ(std::memcmp(copy.GetInitVector(), "12345678", 8), 0);
}

}  // namespace
}  // namespace crypto_params_editor_test
}  // namespace kvt
