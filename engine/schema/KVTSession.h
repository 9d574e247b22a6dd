#pragma once
// KVTSession: TKVTBaseSession, the engine's abstract session: one connection
// of a session component to one database, in memory or in a file. It holds
// what identifies and opens the database (names, file name, modes, options,
// lock and encryption parameters), the session's named objects and
// variables, and declares the 51 virtual operations (connection, database
// information and maintenance, transactions, stored functions, views,
// cursor creation) that the in-process session of the tables layer
// implements; 42 of them are pure here.
//
// Lifecycle: created and configured by the session component, attached with
// SetConnected(true), used for cursors and statements, detached and freed
// with its component. A C++ destructor cannot reach the implementation's
// SetConnected: REQUIRES every implementation to detach in its own
// destructor. The base destructor wipes the encryption and connection
// secrets and frees the named objects and variables.
// Ownership: the session owns its named objects, its variables and its
// secrets; it borrows the session component manager. Cursors it creates
// belong to the caller.
// Thread safety: one thread at a time; attaching and detaching are
// serialized by the implementation under the engine's database-list lock.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/crypto/KVTCompression.h"
#include "engine/crypto/KVTCrypto.h"
#include "engine/foundation/KVTSQLParams.h"
#include "engine/foundation/engine_routines.h"
#include "engine/foundation/table_info.h"
#include "engine/schema/KVTStoredFunctionManager.h"

namespace kvt {

// The base session cannot create a database.
inline constexpr std::int32_t kErrCreateDatabaseNotSupported = 10888;

class TKVTCursor;
class TKVTLexer;                     // SQL lexer (expressions layer)
struct TToken;                     // one lexer token
class TKVTExpressions;             // argument expressions (expressions layer)
class TKVTStoredFunction;            // a parsed stored function (SQL layer)
class TKVTSessionComponentManager;   // the session component layer
class TKVTStream;
class TKVTVariant;
class TKVTViewDef;
class TKVTWideStringList;

// Options of a new disk database.
struct TKVTOptions {
  std::uint32_t MaxSessionCount = 0;
  std::uint32_t PageSize = 0;
  std::uint16_t ExtentPageCount = 0;
  std::uint32_t RandomSearchRetryCount = 0;
};

// Settings of a connection to a remote server; the in-process engine keeps
// them without using them.
struct TKVTConnectParams {
  std::string RemoteHost;
  std::string RemoteAddress;
  std::uint16_t RemotePort = 0;
  std::uint16_t RemoteService = 0;
  std::int32_t PacketSize = 0;
  std::int32_t ConnectTimeout = 0;
  std::int32_t ReceiveTimeout = 0;
  std::int32_t ConnectRetryCount = 0;
  std::int32_t ReceiveRetryCount = 0;
  TKVTCryptoInfo CryptoParams;
  TKVTCompressionAlgorithm CompressionAlgorithm = acaNone;
  std::uint8_t CompressionMode = 0;
  std::uint8_t Protocol = 0;
};

// A named object of a session.
class TKVTSessionNamedObject {
 public:
  explicit TKVTSessionNamedObject(std::u16string_view Name) : FName(Name) {}
  virtual ~TKVTSessionNamedObject() = default;
  std::u16string FName;
};

// The last value a sequence gave the session.
class TKVTSessionNamedObjectSequenceValue : public TKVTSessionNamedObject {
 public:
  TKVTSessionNamedObjectSequenceValue(std::u16string_view ValueName, std::int64_t Value)
      : TKVTSessionNamedObject(ValueName), FValue(Value) {}
  std::int64_t FValue;
};

class TKVTBaseSession;

// What SetDatabaseParams fills for the SQL layer.
struct TKVTSQLDatabaseParams {
  TKVTBaseSession* Session = nullptr;
  bool ParamsSet = false;
  std::string DatabaseName;
  std::string SessionName;
  bool InMemory = false;
  bool RequestLive = false;
  const TKVTSQLParams* Params = nullptr;  // the statement parameters, or none
  bool CaseInsensitive = false;
};

class TKVTBaseSession {
 public:
  // No named objects, SessionID -1, not temporary, not in memory, no
  // session variables.
  TKVTBaseSession();
  TKVTBaseSession(const TKVTBaseSession&) = delete;
  TKVTBaseSession& operator=(const TKVTBaseSession&) = delete;
  // Wipes and releases the secrets (ReleaseSecrets), frees the named
  // objects and the variables.
  virtual ~TKVTBaseSession();

  // --- virtual operations, in the engine's order -------------------------------
  virtual bool GetConnected() = 0;
  // True: attaches to the shared database object for the settings (found
  // or created); False: rolls back an open transaction and detaches.
  virtual void SetConnected(bool Value) = 0;
  virtual void SetCaseInsensitive(bool Value) { FCaseInsensitive = Value; }
  // Base: 10888 "Error - operation is not supported".
  virtual void CreateDatabase();
  virtual void FlushFileBuffers() = 0;
  virtual double GetFormatVersion() = 0;
  virtual std::int32_t GetTotalPageCount() = 0;
  virtual std::int32_t GetFreePageCount() = 0;
  virtual bool IsDatabaseEncrypted() = 0;
  virtual bool IsDatabaseEncryptedByPassword() = 0;
  virtual bool IsCryptoParamsValid() = 0;
  virtual bool GetDatabaseExists() = 0;
  virtual void GetTablesList(TKVTWideStringList& List) = 0;
  virtual TKVTTableInfoArray GetTablesInfo(bool SortByTableName) = 0;
  virtual TKVTTableState GetTableState(std::u16string_view TableName) = 0;
  virtual bool TableExists(std::u16string_view TableName) = 0;
  virtual std::u16string ExportDatabaseToSQL(bool ExportStructure, bool AddDropTableCommand,
                                             bool ExportIndexes, bool AddDropIndexCommand,
                                             bool ExportData, bool ExportBLOBFields,
                                             bool UseBracketsForNames, bool ExportForeignKeys,
                                             bool ExportStoredFunctions, bool ExportViews) = 0;
  virtual void LoadDatabaseFromStream(TKVTStream& Stream) = 0;
  virtual void SaveDatabaseToStream(TKVTStream& Stream, TKVTCompressionAlgorithm CompressionAlgorithm,
                                    std::uint8_t CompressionMode, std::int32_t BlockSize) = 0;
  virtual void MakeExeDatabase(std::u16string_view ExeFileName,
                               std::u16string_view ExeDatabaseFileName) = 0;
  virtual void RemoveDatabaseFromExe() = 0;
  virtual bool IsKuvetraDatabaseFile() = 0;
  virtual bool GetInTransaction() = 0;
  virtual void StartTransaction() = 0;
  virtual void Commit(bool FlushFileBuffers) = 0;
  virtual void Rollback() = 0;
  // Base: nothing (a remote session's data path).
  virtual void ReceiveData(const void* Buffer, std::int32_t BufferSize);
  virtual void OnDisconnect() {}
  // Base: nothing; the implementation drops every lock of the session.
  virtual void RemoveAllLocks() {}
  // Base: nothing; the implementation empties the page cache.
  virtual void ClearCache() {}
  // Base: empty.
  virtual std::u16string GetTableComment(std::u16string_view TableName);
  // Base: nothing.
  virtual void SetTableComment(std::u16string_view TableName, std::u16string_view Comment);
  // Base: nothing.
  virtual void DoOnError(std::int32_t ErrorCode, std::int32_t NativeError,
                         std::u16string_view ErrorMessage);
  virtual void CreateStoredFunction(std::u16string_view SQLScript) = 0;
  // Hands StoredFunction (parsed from SQLScript) to the catalogue.
  virtual void CreateStoredFunction(TKVTStoredFunctionPtr StoredFunction,
                                    std::u16string_view SQLScript) = 0;
  // Parses CREATE FUNCTION / PROCEDURE from the lexer's position; the
  // caller owns StoredFunction.
  virtual void ParseStoredFunction(TKVTLexer& Lexer, TToken& Token,
                                   TKVTStoredFunctionPtr& StoredFunction,
                                   std::u16string& SQLScript) = 0;
  virtual void DropStoredFunction(std::u16string_view FunctionName) = 0;
  virtual void AlterStoredFunction(std::u16string_view FunctionName,
                                   std::u16string_view NewSQLScript) = 0;
  virtual void AlterStoredFunctionRename(std::u16string_view FunctionName,
                                         std::u16string_view NewFunctionName) = 0;
  virtual bool ExecuteStoredFunction(std::u16string_view FunctionName, TKVTVariant& ResultValue,
                                     TKVTSQLParams* Params) = 0;
  // Its SQL text, empty when there is none.
  virtual std::u16string FindStoredFunction(std::u16string_view FunctionName) = 0;
  // Borrowed from the catalogue; nullptr when there is none.
  virtual TKVTStoredFunction* GetStoredFunctionByName(std::u16string_view FunctionName) = 0;
  // Parses a parameter list; the caller owns Params.
  virtual TKVTStoredFunction* ParseStoredFunctionParams(TKVTLexer& Lexer,
                                                        TKVTStoredFunction* ParentFunction,
                                                        TToken& Token,
                                                        std::unique_ptr<TKVTExpressions>& Params) = 0;
  virtual void GetStoredFunctions(std::vector<std::u16string>& FunctionNames,
                                  std::vector<std::u16string>* FunctionSQLScripts,
                                  bool SortNamesByAlphabet) = 0;
  virtual void GetStoredFunctions(TKVTWideStringList& FunctionNames,
                                  TKVTWideStringList* FunctionSQLScripts,
                                  bool SortNamesByAlphabet) = 0;
  virtual void ExportStoredFunctionsToSQL(std::u16string& SQL) = 0;
  virtual void CreateView(std::u16string_view ViewName, std::u16string_view SelectStatement,
                          const TKVTWideStringList* Columns, bool bWithCheckOption,
                          std::u16string_view Comment) = 0;
  virtual void DropView(std::u16string_view ViewName, bool bCascade) = 0;
  // Borrowed from the database; nullptr when there is none.
  virtual TKVTViewDef* FindView(std::u16string_view ViewName) = 0;
  // Forgets the database object without detaching; the caller then frees
  // the session.
  virtual void CloseLocalSessionWithoutDatabase() = 0;
  // A new cursor on TableName (with bOpenView and a view of that name: over
  // the view's result, marked as a view); the caller owns it.
  virtual std::unique_ptr<TKVTCursor> CreateCursor(std::u16string_view TableName,
                                                   bool bOpenView) = 0;

  // --- named objects and parameters ------------------------------------------------
  // The first named object whose name equals ObjectName exactly
  // (case-sensitive), or nullptr.
  TKVTSessionNamedObject* GetNamedObject(std::u16string_view ObjectName) const;
  // Sets the Value of the named object Name (taken to be a sequence value;
  // EInvalidCast when it is another kind), else adds one.
  void SetSequenceValue(std::u16string_view Name, std::int64_t Value);
  // Session := this, ParamsSet, names, InMemory and CaseInsensitive
  // copied, RequestLive true, no Params.
  void SetDatabaseParams(TKVTSQLDatabaseParams& DBParams);
  // Creates the session variables on first use.
  TKVTSQLParams& SessionVariables();
  bool HasSessionVariables() const noexcept { return FSessionVariables != nullptr; }
  std::int32_t NamedObjectCount() const noexcept {
    return static_cast<std::int32_t>(FSessionNamedObjectList.size());
  }
  bool Connected() { return GetConnected(); }
  bool InTransaction() { return GetInTransaction(); }

  // Overwrites and releases the passwords, then zero-fills every other byte
  // of the crypto and connection settings (keys, vectors, sizes, modes).
  void ReleaseSecrets() noexcept;

  // --- state (the engine's fields; each a property without the F) --------------
  TKVTSessionComponentManager* FSessionHandle = nullptr;
  std::string FDatabaseName;
  std::string FSessionName;
  std::string FDatabaseFileName;
  std::u16string FDatabaseFileNameUnicode;
  std::int32_t FSessionID = -1;
  bool FReadOnly = false, FExclusive = false, FTemporary = false, FInMemory = false;
  TKVTOptions FOptions;
  TKVTLockParams FLockParams;
  TKVTCryptoInfo FCryptoParams;
  bool FCaseInsensitive = false;
  TKVTConnectParams FConnectParams;

 private:
  std::vector<std::unique_ptr<TKVTSessionNamedObject>> FSessionNamedObjectList;
  std::unique_ptr<TKVTSQLParams> FSessionVariables;
};

}  // namespace kvt
