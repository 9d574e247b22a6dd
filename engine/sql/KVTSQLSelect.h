#pragma once
// KVTSQLSelect: TKVTSQLSelect, one query block: GET TABLES [n], or
// SELECT [ALL | DISTINCT] [TOP n [, m]] select list [INTO table] FROM items
// [WHERE] [GROUP BY] [HAVING] [ORDER BY], read in that fixed order. Tokens
// after the last clause read, and a clause standing after one that comes
// later in the order, are left unread (so "... ORDER BY Name GROUP BY ID"
// orders and does not group); only INTO after FROM is reported.
//
// BuildAOTree makes the operator tree: a table operator per FROM table,
// joins (keys from USING, from ON equalities and, for inner and cross
// joins, from WHERE equalities; the rest of an outer join's ON decides its
// matches), grouping when the statement aggregates, TOP, the select list,
// HAVING, ORDER BY, and the WHERE condition in two passes (down into the
// operators, then onto the root). HAVING in a statement that does not
// aggregate is refused (12428) rather than ignored. A name resolves to the
// columns of the FROM tables first: a select-list alias stands for its
// column in ON, WHERE, GROUP BY and HAVING only where no FROM column has
// that name (ORDER BY finds aliases first, in the operator).
//
// Ownership: the statement owns its select-list expressions, FROM items,
// WHERE, GROUP BY list and HAVING; building the tree moves parts of them
// into the operators, so a statement builds its tree once.
// Thread safety: one thread at a time (the statement's).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/sql/KVTSQLCursorCommand.h"
#include "engine/sql/KVTSelectList.h"
#include "engine/sql/KVTTableReference.h"

namespace kvt {

class TKVTExpression;

// Parse errors of a query block.
inline constexpr std::int32_t kErrSelectBlank = 30155;          // "Blank SQL command"
inline constexpr std::int32_t kErrSelectGetTables = 11978;      // GET not followed by TABLES
inline constexpr std::int32_t kErrSelectFirstWord = 30156;      // neither GET nor SELECT
inline constexpr std::int32_t kErrSelectTopCount = 30158;       // no integer after TOP
inline constexpr std::int32_t kErrSelectTopFirstRow = 30159;    // no integer after TOP n ","
inline constexpr std::int32_t kErrSelectItemEmpty = 30160;      // empty select-list item
inline constexpr std::int32_t kErrSelectItemAlias = 30162;      // no name after AS
inline constexpr std::int32_t kErrSelectIntoName = 30165;       // no name after INTO
inline constexpr std::int32_t kErrSelectUsingParen = 30167;     // USING not followed by "("
inline constexpr std::int32_t kErrSelectJoinWordFirst = 30168;  // CROSS ... OUTER: 30168-30174
inline constexpr std::int32_t kErrSelectJoinExpected = 30175;   // join words without JOIN
inline constexpr std::int32_t kErrSelectJoinTable = 30176;      // no FROM item after JOIN
inline constexpr std::int32_t kErrSelectFromAlias = 30177;      // no name after AS of a table
inline constexpr std::int32_t kErrSelectParenItem = 30179;      // "(" item that is no FROM item
inline constexpr std::int32_t kErrSelectFromTable = 30180;      // no FROM item after FROM
inline constexpr std::int32_t kErrSelectFromNextTable = 30181;  // no FROM item after ","
inline constexpr std::int32_t kErrSelectFromExpected = 30184;   // no FROM
inline constexpr std::int32_t kErrSelectGroupBy = 30185;        // GROUP not followed by BY
inline constexpr std::int32_t kErrSelectIntoAfterFrom = 11337;
inline constexpr std::int32_t kErrSelectSubQueryEmpty = 11656;  // nothing after SELECT
inline constexpr std::int32_t kErrSelectSubQueryParen = 11657;  // sub-query not closed
inline constexpr std::int32_t kErrSelectSubQueryAlias = 11659;  // no name after AS
// While building the tree ("Search condition is not applicable"): a rest
// of ON, of HAVING, of WHERE; HAVING without aggregation also raises 12428.
inline constexpr std::int32_t kErrSelectOnNotApplicable = 12230;
inline constexpr std::int32_t kErrSelectHavingNotApplicable = 12428;
inline constexpr std::int32_t kErrSelectWhereNotApplicable = 30144;

class TKVTSQLSelect : public TKVTSQLCursorCommand {
 public:
  // Parse reads the statement from the lexer's current token (the
  // constructor does not). DoNotParseOrderBy (also implied by aSubQuery) leaves an ORDER BY
  // unread for the query expression around the statement.
  TKVTSQLSelect(TKVTLexer* Lexer, const TKVTSQLDatabaseParams& aDatabaseParams,
                const void* aStoredFunction, bool DoNotParseOrderBy, bool aSubQuery);
  ~TKVTSQLSelect() override;
  const char* ClassName() const noexcept override { return "TKVTSQLSelect"; }

  void Parse() override;
  std::unique_ptr<sql::TKVTAO> BuildAOTree(TKVTBaseSession* Session,
                                           TKVTSQLParams* Params) override;
  void UpdateExpressionParams() override;
  std::unique_ptr<TKVTSQLCommand> CreateCopy() const override;
  // Deep copies of the parse results.
  void Assign(const TKVTSQLCommand* Source) override;

  // Whether the statement groups: GROUP BY, or an aggregate in the list.
  bool IsAggregating();

  bool Distinct = false;
  std::int64_t TopRowCount = -1;
  std::int64_t FirstRowNo = -1;
  bool AllFields = false;
  TKVTFields SelectList;
  std::vector<std::unique_ptr<TKVTTableReference>> FromTables;
  std::unique_ptr<TKVTExpression> SearchCondition;  // WHERE
  TKVTFields GroupByFields;
  std::unique_ptr<TKVTExpression> HavingCondition;
  bool FDoNotParseOrderBy = false;

 private:
  std::unique_ptr<TKVTExpression> NewExpression();
  void ParseSelectList();
  // The current token starts "name . *".
  bool IsQualifiedStar() const;
  void ParseInto();
  void ParseFrom();
  std::unique_ptr<TKVTTableReference> ParseFromItem(std::int32_t ErrorCode);
  void ParseJoins(TKVTTableReference& Item);
  void ParseSubQueryItem(TKVTTableReference& Item);
  // The text of tokens First .. End - 1 of the command, one blank apart,
  // each written so that it lexes back to the same token.
  std::u16string SubQueryText(std::int32_t First, std::int32_t End) const;
  // NullSupplied: the item lies in an input that an outer join above it
  // may NULL-extend.
  std::unique_ptr<sql::TKVTAO> BuildSource(TKVTTableReference& Item, TKVTBaseSession* Session,
                                           TKVTSQLParams* Params, bool NullSupplied);
  // The table operators of every FROM table and sub-query, made before the
  // joins over them (BuildSource takes them from FLeaves).
  void BuildLeaves(TKVTTableReference& Item, TKVTBaseSession* Session, TKVTSQLParams* Params);
  // Whether a FROM table has a column Name.
  bool IsSourceColumn(std::u16string_view Name);
  // Select-list aliases stand for their items in ON, WHERE, GROUP BY and
  // HAVING only where no FROM table has a column of that name.
  void ReplaceAliases();

  std::int32_t from_items_ = 0;  // FROM items read, joined ones included
  std::vector<std::pair<const TKVTTableReference*, std::unique_ptr<sql::TKVTAO>>> FLeaves;
};

}  // namespace kvt
