/*
 * Implements the base session: wiping connection and crypto settings, default no-op hooks, a list
 * of named session objects that hold per-session sequence values, and session variables created on
 * first use.
 */
#include "engine/schema/KVTSession.h"

#include <cstring>
#include <utility>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/wipe.h"

namespace kvt {

TKVTBaseSession::TKVTBaseSession() = default;

TKVTBaseSession::~TKVTBaseSession() {
  // Secrets are wiped before the owned objects are released; ReleaseSecrets is noexcept, so it
  // cannot throw out of the destructor.
  ReleaseSecrets();
  FSessionNamedObjectList.clear();
  FSessionVariables.reset();
}

void TKVTBaseSession::ReleaseSecrets() noexcept {
  // Moving a fresh record in wipes the old holders (secret_bytes.h); the
  // plain fields beside them are then zero.
  FCryptoParams = TKVTCryptoInfo{};
  FConnectParams.CryptoParams = TKVTCryptoInfo{};
  // The remaining plain connection fields are zeroed as well, and then both host strings are wiped
  // and freed.
  FConnectParams.CompressionAlgorithm = acaNone;
  FConnectParams.CompressionMode = 0;
  FConnectParams.Protocol = 0;
  FConnectParams.RemotePort = 0;
  FConnectParams.RemoteService = 0;
  FConnectParams.PacketSize = 0;
  FConnectParams.ConnectTimeout = 0;
  FConnectParams.ReceiveTimeout = 0;
  FConnectParams.ConnectRetryCount = 0;
  FConnectParams.ReceiveRetryCount = 0;
  WipeAndFreeAnsiString(FConnectParams.RemoteHost, false);
  WipeAndFreeAnsiString(FConnectParams.RemoteAddress, false);
}

void TKVTBaseSession::CreateDatabase() { RaiseNotSupportedYet(kErrCreateDatabaseNotSupported); }

void TKVTBaseSession::ReceiveData(const void*, std::int32_t) {}

std::u16string TKVTBaseSession::GetTableComment(std::u16string_view) { return {}; }

void TKVTBaseSession::SetTableComment(std::u16string_view, std::u16string_view) {}

void TKVTBaseSession::DoOnError(std::int32_t, std::int32_t, std::u16string_view) {}

TKVTSessionNamedObject* TKVTBaseSession::GetNamedObject(std::u16string_view ObjectName) const {
  // Exact names, compared as bytes: the char16_t comparison of the
  // standard library goes unit by unit, and an autoincrement insert looks
  // up its sequence's name at every row.
  const std::size_t bytes = ObjectName.size() * sizeof(char16_t);
  // The search is linear, in insertion order. Sizes are compared first, so memcmp never reads past
  // the shorter name. Names that differ only in letter case are different objects here.
  for (const auto& object : FSessionNamedObjectList) {
    if (object->FName.size() == ObjectName.size() &&
        std::memcmp(object->FName.data(), ObjectName.data(), bytes) == 0) {
      return object.get();
    }
  }
  return nullptr;
}

void TKVTBaseSession::SetSequenceValue(std::u16string_view Name, std::int64_t Value) {
  if (TKVTSessionNamedObject* object = GetNamedObject(Name)) {
    auto* sequence = dynamic_cast<TKVTSessionNamedObjectSequenceValue*>(object);
    // A name already held by an object of another kind raises EInvalidCast rather than being
    // replaced.
    if (sequence == nullptr) throw EInvalidCast();
    sequence->FValue = Value;
    return;
  }
  // An unknown name appends a new entry, so a later call with the same name updates that entry in
  // place.
  FSessionNamedObjectList.push_back(
      std::make_unique<TKVTSessionNamedObjectSequenceValue>(Name, Value));
}

void TKVTBaseSession::SetDatabaseParams(TKVTSQLDatabaseParams& DBParams) {
  DBParams.Session = this;
  DBParams.ParamsSet = true;
  DBParams.DatabaseName = FDatabaseName;
  DBParams.SessionName = FSessionName;
  DBParams.InMemory = FInMemory;
  DBParams.CaseInsensitive = FCaseInsensitive;
  // RequestLive and a null Params are set whatever this session's own settings are.
  DBParams.RequestLive = true;
  DBParams.Params = nullptr;
}

TKVTSQLParams& TKVTBaseSession::SessionVariables() {
  // The variables are created on first use and kept until the destructor resets them.
  if (!FSessionVariables) FSessionVariables = std::make_unique<TKVTSQLParams>();
  return *FSessionVariables;
}

}  // namespace kvt
