// The session base through a test double, and the SQL processor's
// parameter re-binding.
#include "engine/schema/KVTSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <new>

#include "engine/foundation/tests/kvt_foundation_test_util.h"
#include "engine/schema/KVTStoredFunctionManager.h"
#include "engine/schema/tests/schema_test_doubles.h"

namespace kvt {
namespace KVTSession_test {
namespace {

using test::TestSession;

// A fresh TestSession has id -1 and no variables or named objects. CreateDatabase is not
// overridden by the double, and here it raises 10888.
TEST(KVTBaseSession, ConstructionValues) {
  TestSession s;
  EXPECT_EQ(s.FSessionID, -1);
  EXPECT_FALSE(s.FTemporary);
  EXPECT_FALSE(s.FInMemory);
  EXPECT_FALSE(s.HasSessionVariables());
  EXPECT_EQ(s.NamedObjectCount(), 0);
  EXPECT_KVT_ERROR(s.CreateDatabase(), 10888);
  EXPECT_EQ(s.GetTableComment(u"T"), u"");
}

// Named objects are found with case, so "SEQ" misses. A second SetSequenceValue updates the same
// object in place, so the pointer already held sees 8 and the count stays 1.
TEST(KVTBaseSession, SequenceValuesAreNamedObjectsFoundCaseSensitively) {
  TestSession s;
  s.SetSequenceValue(u"Seq", 5);
  auto* object = dynamic_cast<TKVTSessionNamedObjectSequenceValue*>(s.GetNamedObject(u"Seq"));
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->FValue, 5);
  EXPECT_EQ(s.GetNamedObject(u"SEQ"), nullptr);
  s.SetSequenceValue(u"Seq", 8);
  EXPECT_EQ(s.NamedObjectCount(), 1);
  EXPECT_EQ(object->FValue, 8);
}

// SetDatabaseParams copies the session's name, database, memory and case settings into p. It
// points p at the session, marks it as set, turns RequestLive on and leaves Params null.
TEST(KVTBaseSession, DatabaseParamsDescribeTheSession) {
  TestSession s;
  s.FDatabaseName = "db";
  s.FSessionName = "main";
  s.FInMemory = true;
  s.SetCaseInsensitive(true);
  TKVTSQLDatabaseParams p;
  s.SetDatabaseParams(p);
  EXPECT_EQ(p.Session, &s);
  EXPECT_TRUE(p.ParamsSet);
  EXPECT_EQ(p.DatabaseName, "db");
  EXPECT_EQ(p.SessionName, "main");
  EXPECT_TRUE(p.InMemory);
  EXPECT_TRUE(p.RequestLive);
  EXPECT_TRUE(p.CaseInsensitive);
  EXPECT_EQ(p.Params, nullptr);
  s.SessionVariables().AddCreated()->SetName(u"v");
  EXPECT_EQ(s.SessionVariables().Count(), 1);
}

// The cursor comes back as a unique_ptr, so the caller owns it; it is already bound to the session
// and table name.
TEST(KVTBaseSession, CursorsBelongToTheCaller) {
  TestSession s;
  std::unique_ptr<TKVTCursor> c = s.CreateCursor(u"Orders", false);
  EXPECT_EQ(c->FTableName, u"Orders");
  EXPECT_EQ(c->FSession, &s);
}

// Nothing of the key or vector a session held is left where it lived.
TEST(KVTBaseSession, DestructionWipesTheSecrets) {
  // The session is built by placement new in a byte array, so its memory can still be searched
  // after the explicit destructor call. The search looks for 8-byte runs of the key and of the
  // part used as the init vector.
  alignas(TestSession) std::array<std::byte, sizeof(TestSession)> storage;
  const std::array<std::uint8_t, 16> key = {0x5A, 0xC3, 0x11, 0x9E, 0x77, 0x42, 0xD0, 0x0B,
                                            0x6F, 0x38, 0xE1, 0x24, 0x99, 0xAB, 0xCD, 0xEF};
  auto* s = new (storage.data()) TestSession;
  s->FCryptoParams.set_key(key.data(), key.size());
  s->FCryptoParams.set_init_vector(key.data() + 4, 8);
  s->FCryptoParams.Password = SecretBytes("secret");
  s->FConnectParams.CryptoParams.set_key(key.data(), key.size());
  s->connected = true;
  s->~TestSession();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(storage.data());
  const auto* end = bytes + storage.size();
  EXPECT_EQ(std::search(bytes, end, key.begin(), key.begin() + 8), end);
  EXPECT_EQ(std::search(bytes, end, key.begin() + 4, key.begin() + 12), end);
}

// ReleaseSecrets zeroes the key size, sets the algorithm back to craNone and clears the
// connection's remote host.
TEST(KVTBaseSession, ReleaseSecretsZeroesTheSettings) {
  TestSession s;
  const std::uint8_t key[4] = {1, 2, 3, 4};
  s.FCryptoParams.set_key(key, 4);
  s.FCryptoParams.CryptoAlgorithm = craRijndael_256;
  s.FConnectParams.RemoteHost = "host";
  s.ReleaseSecrets();
  EXPECT_EQ(s.FCryptoParams.KeyInfo.KeySize, 0);
  EXPECT_EQ(s.FCryptoParams.CryptoAlgorithm, craNone);
  EXPECT_TRUE(s.FConnectParams.RemoteHost.empty());
}

// PrepareStatement stops at the embedded null character. ExecuteQuery sets FRowsAffected back to
// 0. The parameters are re-bound only on an open after their value has changed, and FParamsChanged
// reports that for the latest open.
TEST(KVTSQLProcessor, ParametersAreReboundOnlyWhenTheyChange) {
  test::CountingProcessor p;
  p.PrepareStatement(std::u16string_view(u"SELECT 1\0garbage", 16));
  EXPECT_EQ(p.SQLText(), u"SELECT 1");
  TKVTSQLParam* param = p.SQLParams().AddCreated();
  param->SetName(u"p");
  param->SetAsInteger(1);
  p.FRowsAffected = 3;
  p.ExecuteQuery();  // first open: nothing to re-bind
  EXPECT_EQ(p.update_calls, 0);
  EXPECT_EQ(p.FRowsAffected, 0);
  p.OpenQuery(nullptr);
  EXPECT_EQ(p.update_calls, 0);
  EXPECT_FALSE(p.FParamsChanged);
  param->SetAsInteger(2);
  p.OpenQuery(nullptr);
  EXPECT_EQ(p.update_calls, 1);
  EXPECT_TRUE(p.FParamsChanged);
  p.OpenQuery(nullptr);
  EXPECT_EQ(p.update_calls, 1);
  EXPECT_FALSE(p.FParamsChanged);
}

// The header is an int32 followed by a uint32, 8 bytes in all.
TEST(KVTStoredFunctionManager, HeaderIsEightBytes) {
  EXPECT_EQ(kSFMHeaderSize, static_cast<std::int32_t>(sizeof(std::int32_t) + sizeof(std::uint32_t)));
}

}  // namespace
}  // namespace KVTSession_test
}  // namespace kvt
