#pragma once
// KVTSQLInsert: TKVTSQLInsert, the INSERT statement:
//   INSERT INTO table [ "(" column {"," column} ")" ]
//     ( VALUES "(" expression {"," expression} ")" | query expression | nothing )
// Each run opens a table component of the target table and appends one
// record from the VALUES list (by the column list when there is one, else
// by position; fields without a value keep their defaults), or copies the
// query's rows into it through the record copier. Without VALUES or a query
// it appends one record of defaults. A column list whose length differs
// from the VALUES list, and a "," after the VALUES list (several rows), are
// refused when parsing.
//
// INSERT ... SELECT is not atomic: a row the table refuses (or whose value
// does not fit its column) is left out and logged, the other rows are
// copied, and the statement then fails with 11350 and the log.
//
// Ownership: owns its column list, value expressions, query and the table
// component of a run (closed and freed at the end of the run; a statement
// kept for re-runs keeps it open until a run fails or the statement goes).
// Thread safety: one thread at a time (the owning processor's).
#include <cstdint>
#include <memory>

#include "engine/expressions/KVTExpressions.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/sql/KVTSQLCommand.h"

namespace kvt {

class TKVTSQLUnion;

inline constexpr std::int32_t kErrInsertBlank = 30204;          // "Blank SQL command"
inline constexpr std::int32_t kErrInsertEnd = 30205;            // nothing after INSERT
inline constexpr std::int32_t kErrInsertInto = 30206;           // INTO expected
inline constexpr std::int32_t kErrInsertFieldName = 2156;       // column of the list
inline constexpr std::int32_t kErrInsertListSeparator = 30212;  // ")" or "," expected
inline constexpr std::int32_t kErrInsertListEnd = 30213;        // nothing after the list
inline constexpr std::int32_t kErrInsertValuesParen = 30214;    // "(" after VALUES
inline constexpr std::int32_t kErrInsertValuesEnd = 30203;      // VALUES list not closed
inline constexpr std::int32_t kErrInsertValueEmpty = 30357;     // empty VALUES item
inline constexpr std::int32_t kErrInsertFromSelect = 11350;     // the copier logged failures
inline constexpr std::int32_t kErrInsertValueUndefined = 30356; // no value
// A non-empty column list and a VALUES list of different lengths.
inline constexpr std::int32_t kErrInsertListLengths = 30358;
// A "," after the closing ")" of VALUES: one row per statement.
inline constexpr std::int32_t kErrInsertSeveralRows = 30360;
// More values than the table has fields.
inline constexpr std::int32_t kErrInsertTooManyValues = 30363;

class TKVTSQLInsert : public TKVTSQLCommand {
 public:
  TKVTSQLInsert(TKVTLexer* Lexer, const TKVTSQLDatabaseParams& aDatabaseParams,
                const void* aStoredFunction);
  ~TKVTSQLInsert() override;
  const char* ClassName() const noexcept override { return "TKVTSQLInsert"; }

  void Parse() override;
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  void UpdateParams(const TKVTSQLParams& SQLParams) override;
  void UpdateExpressionParams() override;
  std::unique_ptr<TKVTSQLCommand> CreateCopy() const override;
  void Assign(const TKVTSQLCommand* Source) override;

  TKVTWideStringList FieldNames;
  TKVTExpressions FieldValues;
  std::unique_ptr<TKVTSQLUnion> InternalSelecter;  // INSERT ... SELECT
  std::unique_ptr<TKVTTable> FTable;  // during a run; between runs when kept

 private:
  void ExecValues(TKVTTable& Table);
  void ExecSelect(TKVTTable& Table);
  void CloseTable() noexcept;
};

}  // namespace kvt
