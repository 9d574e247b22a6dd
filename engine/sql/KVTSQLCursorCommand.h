#pragma once
// KVTSQLCursorCommand: TKVTSQLCursorCommand, the base of every statement
// that returns rows (query blocks, query expressions). It runs the
// statement's operator tree (built by the class's BuildAOTree, locked while
// it runs, results into an INTO table when one is named), keeps the result
// cursor the tree's root hands over, reads the ORDER BY clause and applies
// it to a tree, and prepares and runs the statement as a sub-query of
// another statement.
//
// ORDER BY ( INDEX name | item {"," item} ), item := (integer | name)
// ["." name] [ASC | DESC] [NOCASE]. Column numbers start at 1; 0 or less
// raises 11666 as a number beyond the result columns does.
//
// Ownership: the statement owns its operator tree and the result cursor
// handed over by the tree's root; the parameter nodes in LParamExprNodes
// belong to the tree.
// Thread safety: one thread at a time (the statement's).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/KVTSQLCommand.h"
#include "engine/sql/KVTSelectList.h"

namespace kvt {

namespace sql {
class TKVTAO;
}

// ORDER BY parse errors.
inline constexpr std::int32_t kErrOrderByExpected = 30188;    // ORDER not followed by BY
inline constexpr std::int32_t kErrOrderByIndexName = 11244;   // no name after INDEX
inline constexpr std::int32_t kErrOrderBySpecStart = 30187;   // no name or integer
inline constexpr std::int32_t kErrOrderByAfterDot = 30186;    // no name after "."
inline constexpr std::int32_t kErrOrderByAfterComma = 30189;  // no item after ","
// Sub-queries ("Nil pointer occured"): no tree built; run without a tree
// (also a correlated node evaluated before it was bound); a run that
// leaves no result.
inline constexpr std::int32_t kErrSubQueryNoTree = 12424;
inline constexpr std::int32_t kErrSubQueryRunNoTree = 12426;
inline constexpr std::int32_t kErrSubQueryNoResult = 12427;

class TKVTSQLCursorCommand : public TKVTSQLCommand {
 public:
  // No tree, no order, no INTO target; the live-result flag from the
  // context.
  TKVTSQLCursorCommand(TKVTLexer* Lexer, const TKVTSQLDatabaseParams& aDatabaseParams,
                       const void* aStoredFunction);
  ~TKVTSQLCursorCommand() override;

  // Builds the tree (or, with FReopen, runs the kept tree again), locks
  // its tables for the run, sets the INTO target and executes; as root the
  // result cursor is taken over from the tree and marked read-only unless
  // it is a live base table.
  void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
  TKVTCursor* GetResultCursor() override;
  // Builds the operator tree the next ExecSQL runs, without running it, so
  // a caller can read the tree's result columns (and narrow them) first.
  void BuildTreeForRun();
  TKVTDataSet* GetResultDataset() override;
  // New values into the tree's parameter nodes.
  void UpdateParams(const TKVTSQLParams& SQLParams) override;
  // The order and the live flag; the tree is freed.
  void Assign(const TKVTSQLCommand* Source) override;

  // The operator tree of the statement over Session with local Params.
  virtual std::unique_ptr<sql::TKVTAO> BuildAOTree(TKVTBaseSession* Session,
                                                   TKVTSQLParams* Params) = 0;

  // --- sub-queries -------------------------------------------------------------
  // Builds the tree of the statement as a sub-query (12424 when there is
  // none) and returns whether it refers to fields outside it. bIn orders
  // the result by its first column so it can be searched by key.
  bool PrepareSubQuery(bool bIn);
  // Runs the prepared tree for the current outer row (12426 without a
  // tree, 12427 when no result is left), its tables locked for reading.
  void ExecuteSubQuery();

  // --- ORDER BY ----------------------------------------------------------------
  // Reads the clause from the current token ORDER; leaves the lexer after
  // it.
  void ParseOrderBy();
  // The sort keys or the index name to AO.
  void ApplyOrderBy(sql::TKVTAO& AO);
  // Takes Source's order when Source has sort keys.
  void CopyOrderBy(const TKVTSQLCursorCommand& Source);
  bool HasOrderBy() const noexcept { return !OrderBySpecs.empty() || !OrderByIndex.empty(); }

  sql::TKVTAO* GetRootAO() const noexcept { return RootAO.get(); }
  // The tables of the session's database that the statement reads, taken
  // from its tree when the tree is built (a copying run frees the tree's
  // inner operators once the rows are copied); empty before the first run.
  const std::vector<std::u16string>& TablesRead() const noexcept { return FTablesRead; }
  // Hands the result cursor taken over from the tree to the caller (null
  // when the statement holds none of its own); GetResultCursor answers
  // null then until the statement runs again.
  std::unique_ptr<TKVTCursor> ReleaseResultCursor() noexcept;
  // Whether the last run handed over the cursor of a base table read live:
  // the tree's source then has no cursor left, so the statement cannot be
  // run again from its tree.
  bool HandedOverLiveCursor() const noexcept;

  bool FLockTablesInWriteMode = false;
  // Run as root, the result stays in the root's result dataset (no cursor
  // is handed over); ReadOnly then tells whether that dataset is a copy.
  bool FKeepResultInDataset = false;
  bool FSubQuery = false;
  bool FCorrelated = false;
  bool FRequestLive = false;
  std::vector<TKVTSortSpecification> OrderBySpecs;
  std::u16string OrderByIndex;

 protected:
  // Frees the tree and the cursor taken from it.
  void FreeTree() noexcept;
  // Raises Code "Token '<Expected>' expected, but '<token>' found ...".
  [[noreturn]] void RaiseExpected(std::int32_t Code, std::u16string_view Expected) const;
  // The current integer token's value; the int64 maximum when it is
  // larger, -1 when it is no decimal number.
  std::int64_t TokenInteger() const;
  // The INTO target onto the tree.
  void ApplyIntoTarget();

  std::unique_ptr<sql::TKVTAO> RootAO;
  std::unique_ptr<TKVTCursor> FResultCursor;  // handed over by the root
  std::vector<std::u16string> FTablesRead;
  bool FTreeBuilt = false;                    // the parse results went into a tree
  bool FTreeNotRunYet = false;                // built by BuildTreeForRun, not yet run
};

}  // namespace kvt
