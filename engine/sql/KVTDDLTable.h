#pragma once
// KVTDDLTable: the statements that create and change tables — CREATE
// TABLE, DROP TABLE, EMPTY TABLE, ALTER TABLE in all its forms and RENAME
// TABLE — and their shared column grammar (TKVTDDLTableManipulation).
// Each statement parses the rest of its text when the processor calls
// Parse, and ExecSQL works through a table component made for the
// statement's database and table. DEFAULT, MINVALUE and MAXVALUE values
// are expressions evaluated once, while parsing, and cast to the column's
// base type (integer columns keep Int64 limits).
//
// Ownership: each statement owns its parsed columns, foreign keys and
// name lists; the table component lives for one execution.
// Thread safety: one thread at a time (the processor's).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/adv_definitions.h"
#include "engine/sql/KVTSQLCommand.h"

namespace kvt {

// Parse errors of the table statements.
inline constexpr std::int32_t kErrDDLCreateBlank = 30249;
inline constexpr std::int32_t kErrDDLDropBlank = 30251;
inline constexpr std::int32_t kErrDDLEmptyBlank = 12461;
inline constexpr std::int32_t kErrDDLAlterBlank = 30261;
inline constexpr std::int32_t kErrDDLRenameBlank = 30354;
inline constexpr std::int32_t kErrDDLCreateNotExists = 12464;
inline constexpr std::int32_t kErrDDLCreateExists = 12465;
inline constexpr std::int32_t kErrDDLDropExists = 12463;
inline constexpr std::int32_t kErrDDLEmptyExists = 12462;
inline constexpr std::int32_t kErrDDLTrailingToken = 30246;
inline constexpr std::int32_t kErrDDLLeftParen = 30226;
inline constexpr std::int32_t kErrDDLFieldName = 30227;
inline constexpr std::int32_t kErrDDLFieldType = 30228;
inline constexpr std::int32_t kErrDDLOptionSeparator = 30229;
inline constexpr std::int32_t kErrDDLComment = 11963;
inline constexpr std::int32_t kErrDDLPrecision = 12517;
inline constexpr std::int32_t kErrDDLPrecisionEnd = 12518;
inline constexpr std::int32_t kErrDDLScale = 12519;
inline constexpr std::int32_t kErrDDLScaleEnd = 12520;
inline constexpr std::int32_t kErrDDLUnknownType = 30232;
inline constexpr std::int32_t kErrDDLSizeParen = 30233;
inline constexpr std::int32_t kErrDDLSizeValue = 30235;
inline constexpr std::int32_t kErrDDLSizeEnd = 30236;
inline constexpr std::int32_t kErrDDLAutoincEnd = 30290;
inline constexpr std::int32_t kErrDDLIntegerRange = 30291;
inline constexpr std::int32_t kErrDDLInteger = 30292;
inline constexpr std::int32_t kErrDDLAutoincOption = 30294;
inline constexpr std::int32_t kErrDDLAutoincType = 30295;
inline constexpr std::int32_t kErrDDLNotNull = 2011;
inline constexpr std::int32_t kErrDDLDefaultTwice = 30299;
inline constexpr std::int32_t kErrDDLPrimaryParen = 30327;
inline constexpr std::int32_t kErrDDLPrimaryField = 30244;
inline constexpr std::int32_t kErrDDLPrimarySeparator = 30245;
inline constexpr std::int32_t kErrDDLForeignKeyWord = 11467;
inline constexpr std::int32_t kErrDDLForeignParen = 11468;
inline constexpr std::int32_t kErrDDLForeignField = 11469;
inline constexpr std::int32_t kErrDDLForeignSeparator = 11470;
inline constexpr std::int32_t kErrDDLForeignMatch = 11471;
inline constexpr std::int32_t kErrDDLForeignOn = 11472;
inline constexpr std::int32_t kErrDDLForeignOnOther = 11473;
inline constexpr std::int32_t kErrDDLForeignSet = 11474;
inline constexpr std::int32_t kErrDDLForeignNoAction = 11475;
inline constexpr std::int32_t kErrDDLForeignAction = 11476;
inline constexpr std::int32_t kErrDDLForeignReferences = 11477;
inline constexpr std::int32_t kErrDDLForeignTable = 11478;
inline constexpr std::int32_t kErrDDLAlterActionWord = 30253;
inline constexpr std::int32_t kErrDDLAlterAction = 30252;
inline constexpr std::int32_t kErrDDLRenameColumnTo = 30352;
inline constexpr std::int32_t kErrDDLRenameTableTo = 30355;
inline constexpr std::int32_t kErrDDLConstraintName = 11495;
inline constexpr std::int32_t kErrDDLConstraintCascade = 11496;
inline constexpr std::int32_t kErrDDLNotImplemented = 30350;
// Execution errors.
inline constexpr std::int32_t kErrDDLTableExists = 30247;
inline constexpr std::int32_t kErrDDLCreateFailed = 30248;
inline constexpr std::int32_t kErrDDLDropFailed = 30250;
inline constexpr std::int32_t kErrDDLEmptyMissing = 12457;
inline constexpr std::int32_t kErrDDLEmptyFailed = 12458;
inline constexpr std::int32_t kErrDDLAlterNoSession = 12100;
inline constexpr std::int32_t kErrDDLCommentNoSession = 12099;
inline constexpr std::int32_t kErrDDLAddFieldExists = 30351;
inline constexpr std::int32_t kErrDDLModifyFieldMissing = 30259;
inline constexpr std::int32_t kErrDDLRestructureFailed = 30347;
inline constexpr std::int32_t kErrDDLAlterFailed = 30265;
inline constexpr std::int32_t kErrSQLFieldDefAssignNil = 12187;
inline constexpr std::int32_t kErrSQLFieldDefAssignClass = 12188;

enum TAlterType {
  atAdd, atDrop, atModify, atRenameColumn, atRenameTable, atDropConstraint,
  atAddConstraintPrimaryKey, atAddConstraintForeignKey, atModifyFunction, atRenameFunction
};

// One primary-key or index column.
struct TKVTIndexField {
  std::u16string FieldName;
  bool desc = false;
  bool nocase = false;
};

// One parsed column: each option with a flag saying the statement gave it,
// so that ALTER TABLE ... MODIFY changes only those.
struct TSQLFieldDef {
  void Assign(const TSQLFieldDef& Source);
  // The stated options into Def (all of them when the flags say so).
  void ApplyTo(TKVTAdvFieldDef& Def) const;

  std::u16string FieldName;
  bool newFieldType = false;
  TKVTAdvancedFieldType FieldType = aftUnknown;
  bool newLength = false;
  std::int32_t Length = 0;
  bool newRequired = false, Required = false;
  bool newAutoincIncrement = false;
  std::int64_t AutoincIncrement = 0;
  bool newAutoincLastValue = false;
  std::int64_t AutoincLastValue = 0;
  bool newAutoincMinValue = false;
  std::int64_t AutoincMinValue = 0;
  bool newAutoincMaxValue = false;
  std::int64_t AutoincMaxValue = 0;
  bool newAutoincCycled = false, AutoincCycled = false;
  bool newBlobBlockSize = false;
  std::int32_t BlobBlockSize = 0;
  bool newBlobCompressionAlgorithm = false;
  TKVTCompressionAlgorithm BlobCompressionAlgorithm = acaNone;
  bool newBlobCompressionMode = false;
  std::uint8_t BlobCompressionMode = 0;
  bool newDefaultValue = false;
  TKVTVariant DefaultValue{bftUnknown};
  bool newMinValue = false;
  TKVTVariant MinValue{bftUnknown};
  bool newMaxValue = false;
  TKVTVariant MaxValue{bftUnknown};
  bool newPrimaryKey = false, PrimaryKey = false;
  bool newUnique = false, Unique = false;
};

class TKVTDDLTableManipulation : public TKVTSQLCommand {
 public:
  using TKVTSQLCommand::TKVTSQLCommand;
  // The inherited component with its definitions cleared and one advanced
  // definition per parsed column.
  std::unique_ptr<TKVTTable> CreateTableObject() override;
  void Assign(const TKVTSQLCommand* Source) override;

  std::unique_ptr<TKVTForeignKeyDefs> FForeignKeyDefs;
  std::vector<std::unique_ptr<TSQLFieldDef>> SQLFieldDefs;
  std::u16string PrimaryIndexName;
  std::vector<TKVTIndexField> PrimaryKeyFields;
  std::vector<std::u16string> UniqueFields;
  bool bLeftParethesis = false;
  std::u16string FComment;

 protected:
  // "(" element, ... ")" from the current token; leaves the token after ")".
  void ParseColumnList();
  // COMMENT's text from the token after COMMENT into FComment.
  void ParseCommentText();
  // Table-level forms; false (the lexer back where it was) when the tokens
  // are not that form.
  bool ParseTablePrimaryKey();
  bool ParseTableForeignKey();
  // The primary index and the unique indexes into the component's
  // IndexDefs and RestructureIndexDefs.
  void AddPrimaryIndex(TKVTTable& Table) const;
  void AddUniqueIndexes(TKVTTable& Table) const;
  // Raises Code with "Token '<Expected>' expected, but ..." at the token.
  [[noreturn]] void RaiseExpected(std::int32_t Code, std::u16string_view Expected) const;

 private:
  void ParseColumnDefinition();
  void ParseColumnType(TSQLFieldDef& Def);
  void ParseAutoincOptions(TSQLFieldDef& Def);
  // The next token as an Int64 (30292 / 30291).
  std::int64_t ReadInteger();
  // A value expression from the token after the keyword, evaluated now and
  // cast to the column's base type; leaves the token after it.
  void ReadColumnValue(const TSQLFieldDef& Def, TKVTVariant& Value);
  void ReadKeyFlags(TKVTIndexField& Field);
};

class TKVTDDLCreateTable : public TKVTDDLTableManipulation {
 public:
  using TKVTDDLTableManipulation::TKVTDDLTableManipulation;
  const char* ClassName() const noexcept override { return "TKVTDDLCreateTable"; }
  void Parse() override;
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  std::unique_ptr<TKVTSQLCommand> CreateCopy() const override;
  void Assign(const TKVTSQLCommand* Source) override;
  bool FIfNotExists = false;
};

class TKVTDDLDropTable : public TKVTDDLTableManipulation {
 public:
  using TKVTDDLTableManipulation::TKVTDDLTableManipulation;
  const char* ClassName() const noexcept override { return "TKVTDDLDropTable"; }
  void Parse() override;
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  std::unique_ptr<TKVTSQLCommand> CreateCopy() const override;
  void Assign(const TKVTSQLCommand* Source) override;
  bool FCascade = false;
};

class TKVTDDLEmptyTable : public TKVTDDLTableManipulation {
 public:
  using TKVTDDLTableManipulation::TKVTDDLTableManipulation;
  const char* ClassName() const noexcept override { return "TKVTDDLEmptyTable"; }
  void Parse() override;
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  std::unique_ptr<TKVTSQLCommand> CreateCopy() const override;
  void Assign(const TKVTSQLCommand* Source) override;
  bool FIfExists = false;
};

class TKVTDDLAlterTable : public TKVTDDLTableManipulation {
 public:
  using TKVTDDLTableManipulation::TKVTDDLTableManipulation;
  const char* ClassName() const noexcept override { return "TKVTDDLAlterTable"; }
  void Parse() override;
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  std::unique_ptr<TKVTSQLCommand> CreateCopy() const override;
  void Assign(const TKVTSQLCommand* Source) override;

  TAlterType AlterType = atAdd;
  std::vector<std::u16string> DropColumnNamesList;
  std::vector<std::u16string> RenameColumnOldNamesList;
  std::vector<std::u16string> RenameColumnNewNamesList;
  std::u16string NewTableName;
  std::string NewDatabaseName;
  bool NewInMemory = false;
  std::u16string DropConstraintName;
  bool DropConstraintCascade = false;
  bool FModifyComment = false;

 protected:
  void ExecAlter(TKVTTable& Table);
};

// RENAME [TABLE] t TO u: an ALTER TABLE renaming the table.
class TKVTDDLRenameTable : public TKVTDDLAlterTable {
 public:
  using TKVTDDLAlterTable::TKVTDDLAlterTable;
  const char* ClassName() const noexcept override { return "TKVTDDLRenameTable"; }
  void Parse() override;
  std::unique_ptr<TKVTSQLCommand> CreateCopy() const override;
};

}  // namespace kvt
