#pragma once
// KVTDDLObjects: the index, transaction, database and view statements —
// CREATE [UNIQUE] INDEX, DROP INDEX, START TRANSACTION, COMMIT [FLUSH],
// ROLLBACK, CREATE / DROP DATABASE and CREATE / DROP VIEW — and
// FreeListObjects. Index statements work through a table component opened
// exclusively, database statements through a database component, and
// transaction and view statements call the statement's engine session.
//
// A view's select text is rebuilt from its tokens so that it lexes back to
// the same tokens: quoted strings in double quotes with inner double
// quotes doubled, bracketed names with "]" doubled, back-quoted names with
// back quotes doubled, and a parameter as ":" and its back-quoted name.
//
// Ownership: each statement owns its parsed fields; components live for one
// execution. The database statements wipe the password's memory when they
// go.
// Thread safety: one thread at a time (the processor's).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/KVTWideStringList.h"
#include "engine/sql/KVTDDLTable.h"
#include "engine/sql/KVTSQLCommand.h"

namespace kvt {

class TKVTDatabase;

inline constexpr std::int32_t kErrIndexBlank = 30266;
inline constexpr std::int32_t kErrIndexUniqueWord = 30267;
inline constexpr std::int32_t kErrIndexWord = 30268;
inline constexpr std::int32_t kErrIndexNotWord = 11236;
inline constexpr std::int32_t kErrIndexNot = 11237;
inline constexpr std::int32_t kErrIndexExistsWord = 11238;
inline constexpr std::int32_t kErrIndexExists = 11239;
inline constexpr std::int32_t kErrIndexName = 30269;
inline constexpr std::int32_t kErrIndexOnWord = 30270;
inline constexpr std::int32_t kErrIndexOn = 30271;
inline constexpr std::int32_t kErrIndexTable = 30272;
inline constexpr std::int32_t kErrIndexMemoryTable = 11301;
inline constexpr std::int32_t kErrIndexParen = 30273;
inline constexpr std::int32_t kErrIndexField = 30274;
inline constexpr std::int32_t kErrDropIndexEnd = 30278;
inline constexpr std::int32_t kErrDropIndexExistsWord = 11241;
inline constexpr std::int32_t kErrDropIndexExists = 11242;
inline constexpr std::int32_t kErrDropIndexExistsEnd = 11243;
inline constexpr std::int32_t kErrDropIndexMemoryTable = 11302;
inline constexpr std::int32_t kErrDropIndexNoDot = 30279;
inline constexpr std::int32_t kErrDropIndexDot = 30280;
inline constexpr std::int32_t kErrDropIndexNoName = 30281;
inline constexpr std::int32_t kErrStartEnd = 10845;
inline constexpr std::int32_t kErrStartWord = 10846;
inline constexpr std::int32_t kErrTransactionNoSession = 10847;
inline constexpr std::int32_t kErrCreateDatabaseBlank = 11748;
inline constexpr std::int32_t kErrCreateDatabaseKind = 11749;
inline constexpr std::int32_t kErrCreateDatabaseMemoryName = 11750;
inline constexpr std::int32_t kErrDropDatabaseBlank = 11752;
inline constexpr std::int32_t kErrDropDatabaseKind = 11753;
inline constexpr std::int32_t kErrDropDatabaseMemoryName = 11754;
inline constexpr std::int32_t kErrCreateDatabaseFileName = 11755;
inline constexpr std::int32_t kErrCreateDatabaseWord = 11756;
inline constexpr std::int32_t kErrDropDatabaseWord = 11757;
inline constexpr std::int32_t kErrDropDatabaseFileName = 11758;
inline constexpr std::int32_t kErrCreateViewBlank = 12585;
inline constexpr std::int32_t kErrCreateViewNot = 12586;
inline constexpr std::int32_t kErrCreateViewExists = 12587;
inline constexpr std::int32_t kErrCreateViewColumnsEnd = 12588;
inline constexpr std::int32_t kErrCreateViewColumnSeparator = 12591;
inline constexpr std::int32_t kErrCreateViewAfterColumns = 12592;
inline constexpr std::int32_t kErrCreateViewAs = 12593;
inline constexpr std::int32_t kErrCreateViewSelectEnd = 12594;
inline constexpr std::int32_t kErrCreateViewSelect = 12595;
inline constexpr std::int32_t kErrCreateViewWithEnd = 12596;
inline constexpr std::int32_t kErrCreateViewCheckEnd = 12597;
inline constexpr std::int32_t kErrCreateViewNoSession = 12598;
inline constexpr std::int32_t kErrCreateViewName = 12599;
inline constexpr std::int32_t kErrCreateViewNameEnd = 12600;
inline constexpr std::int32_t kErrDropViewBlank = 12601;
inline constexpr std::int32_t kErrDropViewExists = 12602;
inline constexpr std::int32_t kErrDropViewName = 12604;
inline constexpr std::int32_t kErrDropViewNoSession = 12605;

class TKVTDDLCreateIndex : public TKVTSQLCommand {
 public:
  using TKVTSQLCommand::TKVTSQLCommand;
  const char* ClassName() const noexcept override { return "TKVTDDLCreateIndex"; }
  void Parse() override;
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  std::unique_ptr<TKVTSQLCommand> CreateCopy() const override;
  void Assign(const TKVTSQLCommand* Source) override;
  bool Unique = false;
  bool IfNotExists = false;
  std::u16string IndexName;
  std::vector<TKVTIndexField> KVTIndexFields;
};

class TKVTDDLDropIndex : public TKVTSQLCommand {
 public:
  using TKVTSQLCommand::TKVTSQLCommand;
  const char* ClassName() const noexcept override { return "TKVTDDLDropIndex"; }
  void Parse() override;
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  std::unique_ptr<TKVTSQLCommand> CreateCopy() const override;
  void Assign(const TKVTSQLCommand* Source) override;
  bool IfExists = false;
  std::u16string IndexName;
};

class TKVTStartTransaction : public TKVTSQLCommand {
 public:
  using TKVTSQLCommand::TKVTSQLCommand;
  const char* ClassName() const noexcept override { return "TKVTStartTransaction"; }
  void Parse() override;
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  std::unique_ptr<TKVTSQLCommand> CreateCopy() const override;
};

class TKVTCommit : public TKVTSQLCommand {
 public:
  using TKVTSQLCommand::TKVTSQLCommand;
  const char* ClassName() const noexcept override { return "TKVTCommit"; }
  void Parse() override;
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  std::unique_ptr<TKVTSQLCommand> CreateCopy() const override;
  void Assign(const TKVTSQLCommand* Source) override;
  bool FFlushFileBuffers = false;
};

class TKVTRollback : public TKVTSQLCommand {
 public:
  using TKVTSQLCommand::TKVTSQLCommand;
  const char* ClassName() const noexcept override { return "TKVTRollback"; }
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  std::unique_ptr<TKVTSQLCommand> CreateCopy() const override;
};

class TKVTDatabaseManagement : public TKVTSQLCommand {
 public:
  using TKVTSQLCommand::TKVTSQLCommand;
  ~TKVTDatabaseManagement() override;
  void Assign(const TKVTSQLCommand* Source) override;

  bool FInMemory = false;
  std::string FDatabaseName;
  std::string FDatabaseFileName;
  std::u16string FDatabaseFileNameUnicode;
  std::int32_t FMaxSessionsCount = 0;
  std::int32_t FPageSize = 0;
  std::string FPassword;

 protected:
  // FILE name [options] or MEMORY name, with the statement's codes.
  void ParseDatabase(bool WithOptions, std::int32_t BlankCode, std::int32_t FileCode,
                     std::int32_t FileNameCode, std::int32_t MemoryNameCode,
                     std::int32_t WordCode);
  // A database component for the named database, its name check off.
  std::unique_ptr<TKVTDatabase> MakeDatabase() const;
};

class TKVTCreateDatabase : public TKVTDatabaseManagement {
 public:
  using TKVTDatabaseManagement::TKVTDatabaseManagement;
  const char* ClassName() const noexcept override { return "TKVTCreateDatabase"; }
  void Parse() override;
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  std::unique_ptr<TKVTSQLCommand> CreateCopy() const override;
};

class TKVTDropDatabase : public TKVTDatabaseManagement {
 public:
  using TKVTDatabaseManagement::TKVTDatabaseManagement;
  const char* ClassName() const noexcept override { return "TKVTDropDatabase"; }
  void Parse() override;
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  std::unique_ptr<TKVTSQLCommand> CreateCopy() const override;
};

class TKVTDDLCreateView : public TKVTDDLTableManipulation {
 public:
  using TKVTDDLTableManipulation::TKVTDDLTableManipulation;
  const char* ClassName() const noexcept override { return "TKVTDDLCreateView"; }
  void Parse() override;
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  std::unique_ptr<TKVTSQLCommand> CreateCopy() const override;
  void Assign(const TKVTSQLCommand* Source) override;
  bool FIfNotExists = false;
  bool FWithCheckOption = false;
  std::unique_ptr<TKVTWideStringList> FColumnNames;
  std::u16string FSelectStatement;
};

class TKVTDDLDropView : public TKVTDDLTableManipulation {
 public:
  using TKVTDDLTableManipulation::TKVTDDLTableManipulation;
  const char* ClassName() const noexcept override { return "TKVTDDLDropView"; }
  void Parse() override;
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  std::unique_ptr<TKVTSQLCommand> CreateCopy() const override;
  void Assign(const TKVTSQLCommand* Source) override;
  bool FCascade = false;
  bool FIfExists = false;
};

// Frees every statement of List, going on past one whose freeing fails;
// the entries stay (empty).
void FreeListObjects(std::vector<std::unique_ptr<TKVTSQLCommand>>& List) noexcept;

// A token written back as SQL text that lexes to the same token (the view
// text rebuild).
std::u16string TokenToSQLText(const TToken& Token);

}  // namespace kvt
