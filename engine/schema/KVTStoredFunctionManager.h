#pragma once
// KVTStoredFunctionManager: the base of a database's catalogue of stored
// functions and procedures. The SQL layer implements the catalogue; the
// disk database extends it to keep the catalogue in its file. The base holds
// only the catalogue header, whose State changes with every change of the
// catalogue so that other sessions notice it.
//
// Saved form (Save, little-endian): the 8-byte header (Count Int32, State
// UInt32) unless skipped, then Count function headers, the names and the
// SQL texts; the layout of those parts is the SQL layer's.
// Ownership: the manager belongs to its database data, which it borrows.
// Thread safety: callers bracket every use with Lock/Unlock.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kvt {

class TKVTBaseSession;
class TKVTDatabaseData;  // the open database (tables layer)
class TKVTExpressions;
class TKVTLexer;
class TKVTMemoryStream;
class TKVTSQLParams;
class TKVTStoredFunction;
class TKVTStream;
struct TToken;
class TKVTVariant;
class TKVTWideStringList;

struct TKVTSFMHeader {
  std::int32_t Count = 0;   // functions in the catalogue
  std::uint32_t State = 0;  // + 1 per change, wrapping to 0
};
inline constexpr std::int32_t kSFMHeaderSize = 8;

// An owned stored function. The deleter travels with the pointer (the SQL
// layer, which defines TKVTStoredFunction, supplies it), so layers below it
// can hand a function on without knowing its class.
using TKVTStoredFunctionPtr = std::unique_ptr<TKVTStoredFunction, void (*)(TKVTStoredFunction*)>;

// Declares, inside a class body, the overrides of every operation of
// TKVTStoredFunctionManager: a catalogue implements all of them, and the
// disk database's catalogue forwards all of them to the one it owns.
#define KVT_STORED_FUNCTION_MANAGER_OVERRIDES                                                   \
  void Lock(bool Write) override;                                                               \
  void Unlock(bool Write) override;                                                             \
  void InternalCreateStoredFunction(TKVTStoredFunctionPtr StoredFunction,                       \
                                    std::u16string_view SQLScript) override;                    \
  void InternalDropStoredFunction(std::u16string_view FunctionName) override;                   \
  void InternalAlterStoredFunction(TKVTStoredFunctionPtr NewFunction,                           \
                                   std::u16string_view FunctionName,                            \
                                   std::u16string_view NewSQLScript) override;                  \
  void InternalAlterStoredFunctionRename(std::u16string_view FunctionName,                      \
                                         std::u16string_view NewFunctionName) override;         \
  void Load(TKVTStream& Stream, bool SkipSFMHeader) override;                                   \
  void Save(TKVTMemoryStream& MemoryStream, bool bSkipSFMHeader) override;                      \
  bool ExecuteStoredFunction(TKVTBaseSession* Session, std::u16string_view FunctionName,        \
                             TKVTVariant& ResultValue, TKVTSQLParams* Params) override;         \
  std::u16string FindStoredFunction(std::u16string_view FunctionName) override;                 \
  TKVTStoredFunction* GetStoredFunctionByName(std::u16string_view FunctionName,                 \
                                              TKVTBaseSession* Session) override;               \
  TKVTStoredFunction* ParseStoredFunctionParams(TKVTBaseSession* Session, TKVTLexer& Lexer,     \
                                                TKVTStoredFunction* ParentFunction,             \
                                                TToken& Token,                                  \
                                                std::unique_ptr<TKVTExpressions>& Params)       \
      override;                                                                                 \
  void GetStoredFunctions(std::vector<std::u16string>& FunctionNames,                           \
                          std::vector<std::u16string>* FunctionSQLScripts,                      \
                          bool SortNamesByAlphabet) override;                                   \
  void GetStoredFunctions(TKVTWideStringList& FunctionNames,                                    \
                          TKVTWideStringList* FunctionSQLScripts,                               \
                          bool SortNamesByAlphabet) override;                                   \
  void ExportStoredFunctionsToSQL(std::u16string& SQL) override;                                \
  TKVTStoredFunctionPtr ParseDefinitionText(TKVTBaseSession* Session,                           \
                                            std::u16string_view SQLScript,                      \
                                            std::int32_t ErrorCode) override;                   \
  TKVTStoredFunctionPtr ParseStoredFunction(TKVTBaseSession* Session, TKVTLexer& Lexer,         \
                                            TToken& Token, std::u16string& SQLScript) override

class TKVTStoredFunctionManager {
 public:
  // An empty catalogue with a zero header.
  explicit TKVTStoredFunctionManager(TKVTDatabaseData* DatabaseData)
      : FDatabaseData(DatabaseData) {}
  TKVTStoredFunctionManager(const TKVTStoredFunctionManager&) = delete;
  TKVTStoredFunctionManager& operator=(const TKVTStoredFunctionManager&) = delete;
  virtual ~TKVTStoredFunctionManager() = default;

  // --- virtual operations, in the engine's order -------------------------------
  // The catalogue's reader/writer lock (true = write).
  virtual void Lock(bool Write) = 0;
  virtual void Unlock(bool Write) = 0;
  // Change the in-memory catalogue with their own checks; Header.Count
  // follows the number of functions and Header.State grows by one
  // (ChangeState) per change.
  virtual void InternalCreateStoredFunction(TKVTStoredFunctionPtr StoredFunction,
                                            std::u16string_view SQLScript) = 0;
  virtual void InternalDropStoredFunction(std::u16string_view FunctionName) = 0;
  // NewFunction: NewSQLScript parsed beforehand, outside the lock.
  virtual void InternalAlterStoredFunction(TKVTStoredFunctionPtr NewFunction,
                                           std::u16string_view FunctionName,
                                           std::u16string_view NewSQLScript) = 0;
  virtual void InternalAlterStoredFunctionRename(std::u16string_view FunctionName,
                                                 std::u16string_view NewFunctionName) = 0;
  // Reads the catalogue; with SkipSFMHeader the stream starts with the
  // function headers and the count comes from Header.Count.
  virtual void Load(TKVTStream& Stream, bool SkipSFMHeader) = 0;
  // Writes the catalogue into MemoryStream from position 0 (without the
  // header when bSkipSFMHeader).
  virtual void Save(TKVTMemoryStream& MemoryStream, bool bSkipSFMHeader) = 0;
  virtual bool ExecuteStoredFunction(TKVTBaseSession* Session, std::u16string_view FunctionName,
                                     TKVTVariant& ResultValue, TKVTSQLParams* Params) = 0;
  virtual std::u16string FindStoredFunction(std::u16string_view FunctionName) = 0;
  // Session: the session whose parser reads a definition on first use.
  virtual TKVTStoredFunction* GetStoredFunctionByName(std::u16string_view FunctionName,
                                                      TKVTBaseSession* Session) = 0;
  virtual TKVTStoredFunction* ParseStoredFunctionParams(TKVTBaseSession* Session,
                                                        TKVTLexer& Lexer,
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
  // Parsing without the catalogue lock: a definition text of its own, and
  // the definition of a CREATE statement at the lexer (the recorded text
  // into SQLScript). A text that does not parse raises ErrorCode with the
  // parse error and the text. The base cannot parse: kErrNotSupportedYet.
  virtual TKVTStoredFunctionPtr ParseDefinitionText(TKVTBaseSession* Session,
                                                    std::u16string_view SQLScript,
                                                    std::int32_t ErrorCode);
  virtual TKVTStoredFunctionPtr ParseStoredFunction(TKVTBaseSession* Session, TKVTLexer& Lexer,
                                                    TToken& Token, std::u16string& SQLScript);

  TKVTSFMHeader Header;

 protected:
  // Header.State + 1, wrapping to 0 past its maximum.
  void ChangeState() noexcept { Header.State = Header.State + 1u; }

  TKVTDatabaseData* FDatabaseData;  // borrowed
};

}  // namespace kvt
