/*
 * Parses a SELECT statement, or the GET TABLES shortcut, into its clauses, then builds an operator
 * tree from them. Parse reads the lexer's tokens in clause order: select list, INTO, FROM items
 * with their joins and parenthesised subqueries, WHERE, GROUP BY, HAVING and ORDER BY. Each clause
 * is stored on the statement. BuildAOTree first builds the table leaves so column names are known,
 * then replaces select-list aliases and joins the FROM items. On top it places grouping, TOP, the
 * result fields, HAVING, ORDER BY and the rest of WHERE. Conditions are used up as operators take
 * their parts, and any part left over raises "not applicable". Assign, CreateCopy and
 * UpdateExpressionParams make unparsed copies and bind a statement's expressions to a stored
 * function, local parameters and a session.
 */
#include "engine/sql/KVTSQLSelect.h"

#include <utility>

#include "engine/expressions/KVTExprNodeBoolean.h"
#include "engine/expressions/KVTExprNodeComparison.h"
#include "engine/expressions/KVTExprNodeField.h"
#include "engine/expressions/KVTExpressions.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTSQLParams.h"
#include "engine/foundation/string_helpers.h"
#include "engine/sql/KVTAOGroupBy.h"
#include "engine/sql/KVTAOJoin.h"
#include "engine/sql/KVTAOTable.h"
#include "engine/sql/KVTRelationalAlgebra.h"
#include "engine/sql/KVTSQLUnion.h"
#include "engine/sql/parse_depth.h"
#include "engine/sql/plan_choices.h"
#include "engine/sql/sql_texts.h"

namespace kvt {

namespace {

using sql_texts::kMsgTokenExpectedFound;
// Message formats that take the text of the offending token, then its line and column.
constexpr std::u16string_view kMsgIntegerExpected =
    u"Integer expected, but '%s' found at line %d, column %d";
constexpr std::u16string_view kMsgExpressionExpected =
    u"Expression expected, but '%s' found at line %d, column %d";
constexpr std::u16string_view kMsgPseudonymExpected =
    u"Field pseudonym expected, but '%s' found at line %d, column %d";
using sql_texts::kMsgFieldNameExpected;
// Raised for a HAVING without grouping, and for any part of an ON, WHERE or HAVING condition that
// is still left after every operator that could take it has taken its parts.
constexpr std::u16string_view kMsgNotApplicable = u"Search condition is not applicable";

// The statement stores its stored function as an untyped const pointer, and expressions need the
// typed, mutable one; a null pointer stays null.
TKVTStoredFunction* stored_function_of(const void* p) {
  return static_cast<TKVTStoredFunction*>(const_cast<void*>(p));
}

// Every word that can open a join clause or sit inside its prefix, so ParseJoins keeps looping
// while the current token is one of them; a bare JOIN is among them.
bool is_join_word(const TToken& t) {
  for (TReservedWord w : {rwCROSS, rwNATURAL, rwINNER, rwLEFT, rwRIGHT, rwFULL, rwOUTER, rwJOIN})
    if (IsReservedWord(t, w)) return true;
  return false;
}

// The name join columns of Item are qualified with: its alias, else its
// table name (empty for a joined item).
std::u16string qualifier_of(const TKVTTableReference& Item) {
  // With "FROM t AS x" the qualifier is "x"; with "FROM t" it is "t".
  return Item.Pseudonym.empty() ? Item.TableName : Item.Pseudonym;
}

// The table operators of a source tree, left to right.
void table_leaves(kvt::TKVTAO* AO, std::vector<sql::TKVTAOTable*>& Out) {
  // A join with only one child passes null for the other, and the recursion stops there.
  if (AO == nullptr) return;
  // A table operator counts as a leaf and is not searched further, even when it was built over a
  // subquery.
  if (auto* table = dynamic_cast<sql::TKVTAOTable*>(AO)) {
    Out.push_back(table);
    return;
  }
  // Visiting the left child before the right one lists the leaves of a join tree in FROM order.
  table_leaves(AO->LeftAO(), Out);
  table_leaves(AO->RightAO(), Out);
}

// An operator below the root copies only the columns the statement reads;
// one that reads none of a table (COUNT(*), constant items) still needs
// that table's rows, so its first column is kept through the whole path.
void keep_a_column_of_each_table(sql::TKVTAO& Source) {
  std::vector<sql::TKVTAOTable*> leaves;
  table_leaves(&Source, leaves);
  for (sql::TKVTAOTable* leaf : leaves) {
    // A table with no linked columns has no first column to keep.
    if (leaf->FieldCount() == 0) continue;
    const sql::TKVTFieldLink& first = leaf->FieldLinks().front();
    std::vector<std::int32_t> found;
    // Only the side effect of this lookup matters: with its third argument true it unhides the
    // column on the way down to Source, and the positions it finds are thrown away. The alias is
    // preferred over the table name, as in qualifier_of.
    Source.FieldExists(first.FieldName,
                       leaf->TableAlias().empty() ? leaf->TableName() : leaf->TableAlias(), true,
                       &found, false);
  }
}

// Which of two sources holds a column: 1 or 2, 0 for neither or both.
// Names are looked up without unhiding anything.
int comma_join_side(const TKVTExprNodeField& Field, sql::TKVTAO& A, sql::TKVTAO& B) {
  std::vector<std::int32_t> in_a, in_b;
  const bool a = A.FieldExists(Field.FieldName(), Field.TableName(), false, &in_a, false) > 0;
  const bool b = B.FieldExists(Field.FieldName(), Field.TableName(), false, &in_b, false) > 0;
  // Equal flags mean the column is either unknown to both sides or found on both, and neither case
  // picks a side; an unqualified "id" present in both tables gives 0.
  if (a == b) return 0;
  return a ? 1 : 2;
}

// Whether a part of the top AND of Where is an equality of a column of A
// and a column of B (what becomes a join key of A and B).
bool where_joins(TKVTExpression& Where, sql::TKVTAO& A, sql::TKVTAO& B) {
  TKVTExprNode* root = Where.RootExprNode();
  if (root == nullptr) return false;
  const auto joins = [&](TKVTExprNode* Part) {
    auto* c = dynamic_cast<TKVTExprNodeComparison*>(Part);
    // Only a two-operand equality between two bare column references counts; "a.x = b.y + 1" does
    // not.
    if (c == nullptr || c->Operator() != doEQ || c->ChildrenCount() != 2) return false;
    auto* f1 = dynamic_cast<TKVTExprNodeField*>(c->Child(0));
    auto* f2 = dynamic_cast<TKVTExprNodeField*>(c->Child(1));
    if (f1 == nullptr || f2 == nullptr) return false;
    const int s1 = comma_join_side(*f1, A, B);
    const int s2 = comma_join_side(*f2, A, B);
    // Each column must resolve, and to a different side: A.x = B.y gives sides 1 and 2 and counts,
    // while A.x = A.z gives 1 and 1 and does not.
    return s1 != 0 && s2 != 0 && s1 != s2;
  };
  // For a boolean AND at the root, only its direct children are tested; any other root must itself
  // be such an equality.
  if (root->Operator() == doAND && dynamic_cast<TKVTExprNodeBoolean*>(root) != nullptr) {
    for (std::int32_t i = 0; i < root->ChildrenCount(); ++i)
      if (joins(root->Child(i))) return true;
    return false;
  }
  return joins(root);
}

// The names that tell the tables of the FROM items apart, in FROM order;
// false when some table has none of its own.
bool star_qualifiers(const std::vector<std::unique_ptr<sql::TKVTAO>>& Sources,
                     std::vector<std::u16string>& Names) {
  Names.clear();
  for (const auto& source : Sources) {
    std::vector<sql::TKVTAOTable*> leaves;
    table_leaves(source.get(), leaves);
    // A source with no table leaf has nothing to be named by, so the tables of "*" cannot be
    // listed.
    if (leaves.empty()) return false;
    for (sql::TKVTAOTable* leaf : leaves) {
      std::u16string name = leaf->TableAlias().empty() ? leaf->TableName() : leaf->TableAlias();
      // A table known by no name could not be qualified when "*" is expanded table by table.
      if (name.empty()) return false;
      // Two leaves answering to one name would make "name.*" ambiguous.
      for (const std::u16string& n : Names)
        if (sql_texts::same_name(n, name)) return false;
      // A table's own name and another's alias must not meet either.
      for (const auto& other : Sources) {
        // With "FROM t1 AS t2, t2" the first leaf's name "t2" matches the second leaf's table
        // name, so the result is false.
        std::vector<sql::TKVTAOTable*> others;
        table_leaves(other.get(), others);
        for (sql::TKVTAOTable* o : others)
          if (o != leaf && (sql_texts::same_name(o->TableName(), name) ||
                            sql_texts::same_name(o->TableAlias(), name)))
            return false;
      }
      Names.push_back(std::move(name));
    }
  }
  // True only when every leaf has a nonempty name that no other leaf answers to; Names then holds
  // one name per leaf in FROM order.
  return true;
}

// Each item's ValueExpr is cleared in From after Append, so From keeps no pointer to the
// expression; From ends empty.
void move_items(std::vector<TKVTSelectListItem>& From, TKVTFields& To) {
  for (TKVTSelectListItem& item : From) {
    To.Append(item);
    item.ValueExpr = nullptr;
  }
  From.clear();
}

}  // namespace

// A subquery never parses its own ORDER BY, whatever DoNotParseOrderBy says; the tokens are left
// to the query around it.
TKVTSQLSelect::TKVTSQLSelect(TKVTLexer* Lexer, const TKVTSQLDatabaseParams& aDatabaseParams,
                             const void* aStoredFunction, bool DoNotParseOrderBy, bool aSubQuery)
    : TKVTSQLCursorCommand(Lexer, aDatabaseParams, aStoredFunction),
      FDoNotParseOrderBy(DoNotParseOrderBy || aSubQuery) {
  FSubQuery = aSubQuery;
}

TKVTSQLSelect::~TKVTSQLSelect() = default;

// Every condition of the statement is made here with the statement's session, local parameters,
// stored function, database, in-memory flag, session name and case rule, so names in it resolve as
// the statement's own do.
std::unique_ptr<TKVTExpression> TKVTSQLSelect::NewExpression() {
  auto e = std::make_unique<TKVTExpression>(FDatabaseParams.Session, LParams, nullptr, nullptr,
                                            stored_function_of(LStoredFunction));
  // The statement's parameters are read through, never changed.
  e->SetParams(const_cast<TKVTSQLParams*>(FDatabaseParams.Params));
  e->SetInMemory(GetInMemory());
  e->SetDatabaseName(GetDatabaseName());
  e->SetSessionName(GetSessionName());
  e->SetCaseInsensitive(FDatabaseParams.CaseInsensitive);
  return e;
}

// --- grammar -----------------------------------------------------------------------------

void TKVTSQLSelect::Parse() {
  // No token at all means the command text held nothing.
  if (!GetCurrentToken()) RaiseKVTError(kErrSelectBlank, u"Blank SQL command");
  // GET TABLES reads every column of the system table TABLES, ordered by the column number that
  // may follow it, 1 when none does.
  if (IsReservedWord(Token, rwGET)) {
    if (!GetNextToken() || !IsReservedWord(Token, rwTABLES))
      RaiseExpected(kErrSelectGetTables, u"TABLES");
    AllFields = true;
    auto item = std::make_unique<TKVTTableReference>();
    item->TableName = u"TABLES";
    item->SystemTable = true;
    item->InMemory = GetInMemory();
    item->DatabaseName = GetDatabaseName();
    item->SessionName = GetSessionName();
    FromTables.push_back(std::move(item));
    TKVTSortSpecification order;
    order.ColumnNumber = 1;
    if (GetNextToken()) {
      if (Token.TokenType == tktInt) {
        const std::int64_t n = TokenInteger();
        // Numbers above the 32-bit maximum are clamped, so 5000000000 becomes 2147483647.
        order.ColumnNumber = n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<std::int32_t>(n);
      }
      // The token after TABLES is passed over whether or not it was a number.
      GetNextToken();
    }
    OrderBySpecs.push_back(order);
    return;
  }
  if (!IsReservedWord(Token, rwSELECT)) RaiseTokenError(kErrSelectFirstWord, kMsgSQLTokenExpected);
  GetNextToken();
  // ALL is accepted and leaves Distinct false.
  if (IsReservedWord(Token, rwALL) || IsReservedWord(Token, rwDISTINCT)) {
    Distinct = IsReservedWord(Token, rwDISTINCT);
    GetNextToken();
  }
  // TOP n [, m] with non-negative integers: n becomes TopRowCount and m becomes FirstRowNo; a
  // negative number or any non-integer raises.
  if (IsReservedWord(Token, rwTOP)) {
    if (!GetNextToken() || Token.TokenType != tktInt || TokenInteger() < 0)
      RaiseTokenError(kErrSelectTopCount, kMsgIntegerExpected);
    TopRowCount = TokenInteger();
    GetNextToken();
    if (Token.TokenType == tktComma) {
      if (!GetNextToken() || Token.TokenType != tktInt || TokenInteger() < 0)
        RaiseTokenError(kErrSelectTopFirstRow, kMsgIntegerExpected);
      FirstRowNo = TokenInteger();
      GetNextToken();
    }
  }
  ParseSelectList();
  if (IsReservedWord(Token, rwINTO)) ParseInto();
  ParseFrom();
  // A second INTO after FROM gets its own message instead of being left as an unexpected token.
  if (IsReservedWord(Token, rwINTO)) {
    RaiseKVTError(kErrSelectIntoAfterFrom, u"INTO clause should be before FROM, line %d, column %d",
                  {Token.LineNum, Token.ColumnNum});
  }
  if (IsReservedWord(Token, rwWHERE)) {
    GetNextToken();
    SearchCondition = NewExpression();
    SearchCondition->ParseForBooleanExpression(*LLex);
    // The expression parser moves the lexer on by itself, so Token is reread from the lexer's
    // position.
    GetCurrentToken();
  }
  if (IsReservedWord(Token, rwGROUP)) {
    if (!GetNextToken() || !IsReservedWord(Token, rwBY)) RaiseExpected(kErrSelectGroupBy, u"BY");
    // BY must be followed by at least one token, the first grouping name.
    if (!GetNextToken()) RaiseTokenError(kErrSQLFieldListNoField, kMsgFieldNameExpected);
    ParseFieldList(GroupByFields);
  }
  if (IsReservedWord(Token, rwHAVING)) {
    GetNextToken();
    HavingCondition = NewExpression();
    HavingCondition->ParseForBooleanExpression(*LLex);
    GetCurrentToken();
  }
  if (!FDoNotParseOrderBy && IsReservedWord(Token, rwORDER)) ParseOrderBy();
  // Whatever follows is left to the query expression around the statement.
}

void TKVTSQLSelect::ParseSelectList() {
  // A bare "*" as the first item makes the statement read all columns and ends the select list at
  // once.
  if (Token.TokenType != tktNone && IsTokenText(Token, u"*")) {
    AllFields = true;
    GetNextToken();
    return;
  }
  AllFields = false;
  for (;;) {
    // The name, the dot and the star are three tokens, which is why three GetNextToken calls
    // follow.
    if (IsQualifiedStar()) {
      // table.* : every column of that table.
      TKVTSelectListItem item;
      item.TableName.assign(Token.Text);
      item.FieldName = u"*";
      item.AllFields = true;
      GetNextToken();
      GetNextToken();
      GetNextToken();
      SelectList.Append(item);
      if (Token.TokenType != tktComma) return;
      GetNextToken();
      continue;
    }
    // The first token is kept so that an empty item reports where the item began, not where
    // expression parsing stopped.
    const TToken first = Token;
    std::unique_ptr<TKVTExpression> e = NewExpression();
    if (Token.TokenType != tktNone) e->ParseForValueExpression(*LLex);
    GetCurrentToken();
    if (e->IsEmpty()) {
      if (first.TokenType != tktNone) Token = first;
      RaiseTokenError(kErrSelectItemEmpty, kMsgExpressionExpected);
    }
    TKVTSelectListItem item;
    // After AS a keyword is taken as an alias too; without AS any name, or any reserved word other
    // than FROM and INTO, becomes the alias, so "SELECT a b FROM t" names column a "b".
    if (IsReservedWord(Token, rwAS)) {
      if (!GetNextToken() || !kNameOrKeywordTokens.Has(Token.TokenType))
        RaiseTokenError(kErrSelectItemAlias, kMsgPseudonymExpected);
      item.Pseudonym.assign(Token.Text);
      GetNextToken();
    } else if (IsNameToken(Token) ||
               (Token.TokenType == tktReservedWord && !IsReservedWord(Token, rwFROM) &&
                !IsReservedWord(Token, rwINTO))) {
      item.Pseudonym.assign(Token.Text);
      GetNextToken();
    }
    // A plain column keeps only its table and field names and the parsed expression is dropped;
    // for any other expression, ownership passes to the item's raw ValueExpr.
    if (e->IsField()) {
      e->GetFieldInfo(item.TableName, item.FieldName);
      item.AllFields = item.FieldName == u"*";
    } else {
      item.IsExpression = true;
      item.ValueExpr = e.release();
    }
    SelectList.Append(item);
    if (Token.TokenType != tktComma) return;
    GetNextToken();
  }
}

// For "t . *" starting at token no, tokens no+1 and no+2 are checked, and the bound on no+2 keeps
// every read inside the command's token list.
bool TKVTSQLSelect::IsQualifiedStar() const {
  if (!kNameOrKeywordTokens.Has(Token.TokenType)) return false;
  const auto& tokens = LLex->CurrentCommand().Tokens;
  const auto no = static_cast<std::size_t>(LLex->GetCurrentTokenNo());
  return no + 2 < tokens.size() && tokens[no + 1].TokenType == tktDot &&
         IsTokenText(tokens[no + 2], u"*");
}

void TKVTSQLSelect::ParseInto() {
  TableName.clear();
  DatabaseName.clear();
  IntoMemory = false;
  if (!GetNextToken() || !kNameOrKeywordTokens.Has(Token.TokenType))
    RaiseTokenError(kErrSelectIntoName, kMsgSQLTableNameExpected);
  // MEMORY is checked before ParseTableName moves past it.
  const bool memory = IsReservedWord(Token, rwMEMORY);
  ParseTableName();
  IntoTable = TableName;
  // MEMORY names the in-memory database "MEMORY", also when the statement's
  // own database is in memory too.
  IntoDatabase = memory ? std::string("MEMORY") : DatabaseName;
  // The target's names are not the statement's: FROM tables still default
  // to the statement's own database.
  TableName.clear();
  TableAlias.clear();
  DatabaseName.clear();
}

// Items are separated by commas; the first item's errors carry kErrSelectFromTable and every later
// item's carry kErrSelectFromNextTable.
void TKVTSQLSelect::ParseFrom() {
  if (!IsReservedWord(Token, rwFROM)) RaiseExpected(kErrSelectFromExpected, u"FROM");
  std::int32_t code = kErrSelectFromTable;
  for (;;) {
    // This steps over FROM, or over the comma before the next item.
    if (!GetNextToken() || !kNameKeywordOrLeftParenTokens.Has(Token.TokenType))
      RaiseTokenError(code, kMsgSQLTableNameExpected);
    FromTables.push_back(ParseFromItem(code));
    if (Token.TokenType != tktComma) return;
    code = kErrSelectFromNextTable;
  }
}

std::unique_ptr<TKVTTableReference> TKVTSQLSelect::ParseFromItem(std::int32_t ErrorCode) {
  // Joins and parentheses recurse through here, so the depth guard and the item count also cover
  // nested and joined items.
  const detail::ParseDepthGuard depth(Token);
  detail::count_item(from_items_, Token);
  auto item = std::make_unique<TKVTTableReference>();
  // "(" opens either a subquery, when SELECT follows, or a parenthesised FROM item such as "(a
  // JOIN b ON ...)".
  if (Token.TokenType == tktLeftParenthesis) {
    TToken next;
    if (LLex->LookNextToken(next) && IsReservedWord(next, rwSELECT)) {
      GetNextToken();
      ParseSubQueryItem(*item);
    } else {
      if (!GetNextToken() || !kNameKeywordOrLeftParenTokens.Has(Token.TokenType))
        RaiseTokenError(kErrSelectParenItem, kMsgFieldNameExpected);
      // The inner item replaces the fresh one and its ")" is skipped when present; the ParseJoins
      // call at the end then reads joins after the parentheses, as in "(a JOIN b) JOIN c".
      item = ParseFromItem(kErrSelectParenItem);
      if (Token.TokenType == tktRightParenthesis) GetNextToken();
    }
  } else if (kNameOrKeywordTokens.Has(Token.TokenType)) {
    // MEMORY t reads table t of the in-memory database named "MEMORY".
    if (IsReservedWord(Token, rwMEMORY)) {
      item->InMemory = true;
      item->DatabaseName = "MEMORY";
      if (!GetNextToken() || !kNameOrKeywordTokens.Has(Token.TokenType))
        RaiseTokenError(ErrorCode, kMsgSQLTableNameExpected);
    } else {
      item->InMemory = GetInMemory();
      item->DatabaseName = GetDatabaseName();
    }
    item->TableName.assign(Token.Text);
    GetNextToken();
    // In "db.t" the first name becomes the database name, converted to UTF-8, and the second
    // becomes the table name.
    if (Token.TokenType == tktDot) {
      item->DatabaseName = utf16_to_utf8(item->TableName);
      if (!GetNextToken() || !kNameOrKeywordTokens.Has(Token.TokenType))
        RaiseTokenError(ErrorCode, kMsgSQLTableNameExpected);
      item->TableName.assign(Token.Text);
      GetNextToken();
    }
    // Unlike select-list aliases, a FROM alias must be a name token, with or without AS.
    if (IsReservedWord(Token, rwAS)) {
      if (!GetNextToken() || !IsNameToken(Token))
        RaiseTokenError(kErrSelectFromAlias, kMsgPseudonymExpected);
      item->Pseudonym.assign(Token.Text);
      GetNextToken();
    } else if (IsNameToken(Token)) {
      item->Pseudonym.assign(Token.Text);
      GetNextToken();
    }
    item->TableType = attTable;
    item->SessionName = GetSessionName();
  } else {
    RaiseTokenError(ErrorCode, kMsgSQLTableNameExpected);
  }
  ParseJoins(*item);
  return item;
}

void TKVTSQLSelect::ParseSubQueryItem(TKVTTableReference& Item) {
  // Token is SELECT.
  TToken next;
  // SELECT as the last token of the command leaves no subquery to parse.
  if (!LLex->LookNextToken(next)) {
    RaiseKVTError(kErrSelectSubQueryEmpty,
                  u"Error parsing sub-query - invalid SQL statement: \r\n%s", {Token.Text});
  }
  Item.TableType = attSubQuery;
  Item.DatabaseName = GetDatabaseName();
  Item.SessionName = GetSessionName();
  // The first token number is kept so the subquery's text can be rebuilt from its tokens.
  const std::int32_t first = LLex->GetCurrentTokenNo();
  // The subquery shares the statement's lexer and local parameters and parses until a token it
  // does not take.
  auto query = std::make_unique<TKVTSQLUnion>(LLex, FDatabaseParams, LStoredFunction, false);
  query->LParams = LParams;
  query->Parse();
  query->LLex = nullptr;  // the lexer is the statement's
  Item.SubQuery = std::move(query);
  // The text runs from SELECT up to, but not including, the token where the subquery stopped.
  Item.SubQuerySQL = SubQueryText(first, LLex->GetCurrentTokenNo());
  // When the tokens run out, the error points at the last token of the command if there is one.
  if (!GetCurrentToken()) {
    std::int32_t line = Token.LineNum, column = Token.ColumnNum;
    if (!LLex->CurrentCommand().Tokens.empty()) {
      line = LLex->CurrentCommand().Tokens.back().LineNum;
      column = LLex->CurrentCommand().Tokens.back().ColumnNum;
    }
    RaiseKVTError(kErrSelectSubQueryParen, u"Missing symbol ')' at line %d, column %d",
                  {line, column});
  }
  if (Token.TokenType != tktRightParenthesis) {
    RaiseKVTError(kErrSelectSubQueryParen, u"Missing symbol ')' at line %d, column %d",
                  {Token.LineNum, Token.ColumnNum});
  }
  GetNextToken();
  if (IsReservedWord(Token, rwAS)) {
    if (!GetNextToken() || !IsNameToken(Token))
      RaiseTokenError(kErrSelectSubQueryAlias, kMsgPseudonymExpected);
    Item.Pseudonym.assign(Token.Text);
    GetNextToken();
  } else if (IsNameToken(Token)) {
    Item.Pseudonym.assign(Token.Text);
    GetNextToken();
  }
}

namespace {

// Text in Open and Close with every Close inside doubled, so it lexes back
// to the same text.
void append_quoted(std::u16string& Out, std::u16string_view Text, char16_t Open, char16_t Close) {
  Out += Open;
  for (char16_t c : Text) {
    Out += c;
    // For Close ']' the text "a]b" comes out as "[a]]b]", and "O'Brien" in quotes comes out as
    // 'O''Brien'.
    if (c == Close) Out += c;
  }
  Out += Close;
}

}  // namespace

// Tokens from First up to End, clipped to the token count, are joined by single spaces; quoted and
// bracketed tokens are quoted again, and a parameter p comes out as :'p'.
std::u16string TKVTSQLSelect::SubQueryText(std::int32_t First, std::int32_t End) const {
  const auto& tokens = LLex->CurrentCommand().Tokens;
  std::u16string text;
  for (std::int32_t i = First; i < End && i < static_cast<std::int32_t>(tokens.size()); ++i) {
    const TToken& t = tokens[static_cast<std::size_t>(i)];
    if (i > First) text += u' ';
    switch (t.TokenType) {
      case tktQuotedString:
        append_quoted(text, t.Text, u'\'', u'\'');
        break;
      case tktBracketedString:
        append_quoted(text, t.Text, u'[', u']');
        break;
      case tktBackQuotedString:
        append_quoted(text, t.Text, u'`', u'`');
        break;
      case tktParameter:
        text += u':';
        append_quoted(text, t.Text, u'\'', u'\'');
        break;
      default:
        text += t.Text;
        break;
    }
  }
  return text;
}

// Each pass reads one join clause and hands it to Item.MakeJoin; the loop ends at the first token
// that is not a join word.
void TKVTSQLSelect::ParseJoins(TKVTTableReference& Item) {
  while (Token.TokenType == tktReservedWord && is_join_word(Token)) {
    TKVTJoinType type = ajtInner;
    bool natural = false, word = false;
    // This records that a join word was consumed, so a missing JOIN afterwards is an error, and it
    // requires the next token to be a reserved word.
    const auto next_keyword = [&](std::int32_t code) {
      word = true;
      if (!GetNextToken() || Token.TokenType != tktReservedWord)
        RaiseTokenError(code, kMsgSQLUnexpectedToken);
    };
    if (IsReservedWord(Token, rwCROSS)) {
      // After CROSS only JOIN is expected: no NATURAL, side word or OUTER is looked for.
      type = ajtCross;
      next_keyword(kErrSelectJoinWordFirst);
    } else {
      // OUTER is only taken after NATURAL, LEFT, RIGHT or FULL; after INNER it remains the current
      // token and JOIN is reported as expected.
      bool outer_may_follow = false;
      if (IsReservedWord(Token, rwNATURAL)) {
        natural = true;
        outer_may_follow = true;
        // Each position in the join prefix has its own error code, counted up from
        // kErrSelectJoinWordFirst.
        next_keyword(kErrSelectJoinWordFirst + 1);
      }
      if (IsReservedWord(Token, rwINNER)) {
        next_keyword(kErrSelectJoinWordFirst + 2);
      } else if (IsReservedWord(Token, rwLEFT)) {
        type = ajtLeftOuter;
        outer_may_follow = true;
        next_keyword(kErrSelectJoinWordFirst + 3);
      } else if (IsReservedWord(Token, rwRIGHT)) {
        type = ajtRightOuter;
        outer_may_follow = true;
        next_keyword(kErrSelectJoinWordFirst + 4);
      } else if (IsReservedWord(Token, rwFULL)) {
        type = ajtFullOuter;
        outer_may_follow = true;
        next_keyword(kErrSelectJoinWordFirst + 5);
      }
      if (outer_may_follow && IsReservedWord(Token, rwOUTER))
        next_keyword(kErrSelectJoinWordFirst + 6);
    }
    // When nothing was consumed, as with a bare OUTER, join parsing ends quietly and the token is
    // left to the caller.
    if (!IsReservedWord(Token, rwJOIN)) {
      if (word) RaiseExpected(kErrSelectJoinExpected, u"JOIN");
      return;
    }
    if (!GetNextToken() || !kNameKeywordOrLeftParenTokens.Has(Token.TokenType))
      RaiseTokenError(kErrSelectJoinTable, kMsgSQLTableNameExpected);
    // The right side goes through ParseFromItem, which reads its own joins, so "a JOIN b JOIN c"
    // nests the second join under b.
    std::unique_ptr<TKVTTableReference> right = ParseFromItem(kErrSelectJoinTable);
    std::unique_ptr<TKVTExpression> on;
    std::unique_ptr<std::vector<std::u16string>> using_names;
    // ON and USING are both optional; with neither, on and using_names stay null.
    if (IsReservedWord(Token, rwON)) {
      GetNextToken();
      on = NewExpression();
      on->ParseForBooleanExpression(*LLex);
      GetCurrentToken();
    } else if (IsReservedWord(Token, rwUSING)) {
      if (!GetNextToken() || Token.TokenType != tktLeftParenthesis)
        RaiseExpected(kErrSelectUsingParen, u"(");
      GetNextToken();
      using_names = std::make_unique<std::vector<std::u16string>>();
      ParseFieldNames(*using_names);
      if (Token.TokenType == tktRightParenthesis) GetNextToken();
    }
    Item.MakeJoin(std::move(right), type, natural, std::move(using_names), std::move(on));
  }
}

// --- operator tree ----------------------------------------------------------------------

bool TKVTSQLSelect::IsAggregating() {
  // GROUP BY, or any aggregated expression in the list, makes the statement group; "*" without
  // GROUP BY never does.
  if (GroupByFields.ItemCount() > 0) return true;
  if (AllFields) return false;
  for (TKVTSelectListItem& item : SelectList.Items())
    if (item.IsExpression && item.ValueExpr != nullptr && item.ValueExpr->IsAggregated())
      return true;
  return false;
}

std::unique_ptr<sql::TKVTAO> TKVTSQLSelect::BuildSource(TKVTTableReference& Item,
                                                        TKVTBaseSession* Session,
                                                        TKVTSQLParams* Params, bool NullSupplied) {
  const bool ci = FDatabaseParams.CaseInsensitive;
  // A leaf already built by BuildLeaves for this exact item is handed out once and removed, so
  // each table operator is built once.
  for (auto it = FLeaves.begin(); it != FLeaves.end(); ++it) {
    if (it->first != &Item) continue;
    std::unique_ptr<sql::TKVTAO> leaf = std::move(it->second);
    FLeaves.erase(it);
    return leaf;
  }
  if (Item.TableType == attSubQuery) {
    // The table operator runs the parsed query and reads its rows.
    if (!Item.SubQuery) RaiseNilPointer(kErrSubQueryNoTree);
    auto table = std::make_unique<sql::TKVTAOTable>(
        Session, Params, Item.DatabaseName.empty() ? GetDatabaseName() : Item.DatabaseName,
        Item.SessionName, std::move(Item.SubQuery), Item.Pseudonym, Item.InMemory,
        Item.SubQuerySQL);
    table->SetCaseInsensitive(ci);
    Item.Params.reset();
    return table;
  }
  if (Item.TableType == attTable) {
    auto table = std::make_unique<sql::TKVTAOTable>(
        Session, Params, Item.DatabaseName.empty() ? GetDatabaseName() : Item.DatabaseName,
        Item.SessionName, Item.TableName, Item.Pseudonym, Item.InMemory, Item.SystemTable);
    table->SetCaseInsensitive(ci);
    table->SetRequestLive(FRequestLive);
    Item.Params.reset();
    return table;
  }
  // From here on Item is a joined item, and its two sides are built first.
  const TKVTJoinType type = Item.JoinType;
  const bool outer = type == ajtLeftOuter || type == ajtRightOuter || type == ajtFullOuter;
  // Rows of an input that an outer join may NULL-extend must not lose a
  // WHERE equality to join keys below it: WHERE filters them after the
  // outer join.
  const bool left_null = NullSupplied || type == ajtRightOuter || type == ajtFullOuter;
  const bool right_null = NullSupplied || type == ajtLeftOuter || type == ajtFullOuter;
  std::unique_ptr<sql::TKVTAO> left = BuildSource(*Item.LeftTable, Session, Params, left_null);
  std::unique_ptr<sql::TKVTAO> right = BuildSource(*Item.RightTable, Session, Params, right_null);
  TKVTFields list1, list2;
  const bool using_list = Item.UsingFields != nullptr && !Item.UsingFields->empty();
  // The ON condition is moved out of the item; this operator tree now owns it.
  std::unique_ptr<TKVTExpression> on = std::move(Item.SearchCondition);
  if (on && on->IsEmpty()) on.reset();
  // CROSS and NATURAL joins get no key lists; NATURAL finds its columns in the join operator.
  if (type != ajtCross && !Item.NaturalJoin) {
    if (using_list) {
      for (const std::u16string& name : *Item.UsingFields) {
        TKVTSelectListItem l, r;
        // USING (id) on "a JOIN b AS x" gives the key pair a.id and x.id.
        l.TableName = qualifier_of(*Item.LeftTable);
        l.FieldName = name;
        r.TableName = qualifier_of(*Item.RightTable);
        r.FieldName = name;
        list1.Append(l);
        list2.Append(r);
      }
    } else {
      std::vector<TKVTSelectListItem> l1, l2;
      // ON equalities between the two inputs are extracted as keys before WHERE equalities.
      if (on) on->ExtractJoinConditions(left.get(), right.get(), l1, l2);
      // WHERE equalities become keys of inner joins only: for an outer
      // join they filter the joined rows, NULL-extended ones included.
      if (!outer && !NullSupplied && SearchCondition && !SearchCondition->IsEmpty())
        SearchCondition->ExtractJoinConditions(left.get(), right.get(), l1, l2);
      move_items(l1, list1);
      move_items(l2, list2);
    }
  }
  // Extraction may have taken every part of ON, and an empty ON is dropped.
  if (on && on->IsEmpty()) on.reset();
  std::unique_ptr<TKVTExpression> match;
  // For "a LEFT JOIN b ON a.id = b.id AND b.flag = 1", the b.flag part moves onto b's input and
  // a.id = b.id stays as the match.
  if (on && outer) {
    // The ON parts on the null-supplying input filter that input; the rest
    // decides matches inside the join, so unmatched preserved rows are
    // still NULL-extended.
    if (type == ajtLeftOuter) on->ApplyFilterParts(right.get(), false, false, false, false);
    if (type == ajtRightOuter) on->ApplyFilterParts(left.get(), false, false, false, false);
    if (!on->IsEmpty()) match = std::move(on);
    on.reset();
  }
  const bool has_lists = type != ajtCross && !Item.NaturalJoin;
  auto join = std::make_unique<sql::TKVTAOJoin>(
      Session, Params, GetSessionName(), std::move(left), std::move(right), type, Item.NaturalJoin,
      using_list, has_lists ? &list1 : nullptr, has_lists ? &list2 : nullptr, std::move(match));
  join->SetCaseInsensitive(ci);
  // The ON parts of an inner or cross join go onto the join operator; whatever is still left
  // refers to columns the join cannot supply and raises, after CheckInvalidFieldNames is called.
  if (on) {
    on->ApplyFilterParts(join.get(), false, true, false, false);
    if (!on->IsEmpty()) {
      on->CheckInvalidFieldNames();
      RaiseKVTError(kErrSelectOnNotApplicable, kMsgNotApplicable);
    }
  }
  return join;
}

// Recurses through joins so that only table and subquery items, in FROM order, get a prebuilt
// leaf.
void TKVTSQLSelect::BuildLeaves(TKVTTableReference& Item, TKVTBaseSession* Session,
                                TKVTSQLParams* Params) {
  if (Item.TableType == attJoinedTable) {
    if (Item.LeftTable) BuildLeaves(*Item.LeftTable, Session, Params);
    if (Item.RightTable) BuildLeaves(*Item.RightTable, Session, Params);
    return;
  }
  // NullSupplied does not matter here: BuildSource returns for table and subquery items before it
  // reads that flag.
  std::unique_ptr<sql::TKVTAO> leaf = BuildSource(Item, Session, Params, false);
  FLeaves.emplace_back(&Item, std::move(leaf));
}

// True when any prebuilt leaf has a column called Name, searched with no qualifier and without
// unhiding it.
bool TKVTSQLSelect::IsSourceColumn(std::u16string_view Name) {
  for (auto& [item, leaf] : FLeaves) {
    std::vector<std::int32_t> found;
    if (leaf && leaf->FieldExists(Name, u"", false, &found, false) > 0) return true;
  }
  return false;
}

namespace {

bool same_alias(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && WideUpperCaseText(a) == WideUpperCaseText(b);
}

// ON conditions at every depth of a joined item get the aliases replaced: left side, then right
// side, then the item's own.
void replace_in_on_conditions(TKVTTableReference& Item,
                              const std::vector<TKVTSelectListItem>& Aliases) {
  if (Item.TableType != attJoinedTable) return;
  if (Item.LeftTable) replace_in_on_conditions(*Item.LeftTable, Aliases);
  if (Item.RightTable) replace_in_on_conditions(*Item.RightTable, Aliases);
  if (Item.SearchCondition) Item.SearchCondition->ReplacePseudonyms(Aliases);
}

}  // namespace

void TKVTSQLSelect::ReplaceAliases() {
  if (AllFields) return;
  std::vector<TKVTSelectListItem> aliases;
  for (const TKVTSelectListItem& item : SelectList.Items()) {
    // An alias that is also a real column name is left alone, so WHERE a still means the table's
    // column a in "SELECT b AS a FROM t" when t has a column a.
    if (item.Pseudonym.empty() || IsSourceColumn(item.Pseudonym)) continue;
    TKVTSelectListItem alias = item;
    alias.ValueExpr = nullptr;  // names only; the expression stays the list's
    aliases.push_back(std::move(alias));
  }
  if (aliases.empty()) return;
  for (auto& item : FromTables) replace_in_on_conditions(*item, aliases);
  if (SearchCondition) SearchCondition->ReplacePseudonyms(aliases);
  if (HavingCondition) HavingCondition->ReplacePseudonyms(aliases);
  // A grouping name that is an alias of a column groups by that column.
  for (TKVTSelectListItem& group : GroupByFields.Items()) {
    if (!group.TableName.empty()) continue;
    for (const TKVTSelectListItem& alias : aliases) {
      // Only aliases of plain columns qualify: "SELECT t.x AS y ... GROUP BY y" groups by t.x.
      if (alias.IsExpression || alias.AllFields || !same_alias(group.FieldName, alias.Pseudonym))
        continue;
      group.FieldName = alias.FieldName;
      group.TableName = alias.TableName;
      break;
    }
  }
}

std::unique_ptr<sql::TKVTAO> TKVTSQLSelect::BuildAOTree(TKVTBaseSession* Session,
                                                        TKVTSQLParams* Params) {
  const bool ci = FDatabaseParams.CaseInsensitive;
  // Empty conditions are dropped at the start, so later steps only have to test for null.
  if (SearchCondition && SearchCondition->IsEmpty()) SearchCondition.reset();
  if (HavingCondition && HavingCondition->IsEmpty()) HavingCondition.reset();
  // 0. The FROM tables, so that a name is known to be one of their columns
  // before WHERE equalities become join keys.
  FLeaves.clear();
  for (auto& item : FromTables) BuildLeaves(*item, Session, Params);
  // ReplaceAliases needs the prebuilt leaves through IsSourceColumn, so it runs after BuildLeaves
  // and before any condition is handed to an operator.
  ReplaceAliases();
  // 1. The source: the FROM items, joined from left to right; except that
  // the next item joined is the first one left that shares a WHERE
  // equality with the items joined so far, so a list whose equalities do
  // not follow its order builds no cross product while a keyed join is
  // possible.
  std::vector<std::unique_ptr<sql::TKVTAO>> sources;
  // Each BuildSource call here takes the leaf prebuilt for its item.
  for (auto& item : FromTables) sources.push_back(BuildSource(*item, Session, Params, false));
  std::vector<std::u16string> star_tables;  // the tables of "*", in FROM order
  // Reordering needs at least three items, a WHERE, the ConnectedJoinOrder plan choice, and
  // distinct table names, so that "*" can still be listed in FROM order.
  const bool reorder = sources.size() > 2 && SearchCondition && sql::plan_choices().ConnectedJoinOrder &&
                       star_qualifiers(sources, star_tables);
  // This is done before where_joins, which only tests the root and the direct children of an AND
  // root.
  if (reorder) SearchCondition->MoveAndNodesToRoot();
  bool reordered = false;
  std::unique_ptr<sql::TKVTAO> root;
  while (!sources.empty()) {
    // When no item shares an equality with the tree, pick stays 0, and the first item left is
    // cross-joined; FROM a, b, c WHERE a.id = c.id AND c.k = b.k joins a with c first, then b.
    std::size_t pick = 0;
    if (root && reorder) {
      for (std::size_t k = 0; k < sources.size(); ++k) {
        if (where_joins(*SearchCondition, *root, *sources[k])) {
          pick = k;
          break;
        }
      }
      reordered = reordered || pick != 0;
    }
    std::unique_ptr<sql::TKVTAO> next = std::move(sources[pick]);
    sources.erase(sources.begin() + static_cast<std::ptrdiff_t>(pick));
    if (!root) {
      root = std::move(next);
      continue;
    }
    std::vector<TKVTSelectListItem> l1, l2;
    if (SearchCondition) SearchCondition->ExtractJoinConditions(root.get(), next.get(), l1, l2);
    TKVTFields list1, list2;
    // Any WHERE equality between the tree and the next item gives an inner join on those keys;
    // with none the join is a cross join.
    const bool keyed = !l1.empty();
    move_items(l1, list1);
    move_items(l2, list2);
    root = std::make_unique<sql::TKVTAOJoin>(Session, Params, GetSessionName(), std::move(root),
                                             std::move(next), keyed ? ajtInner : ajtCross, false,
                                             false, keyed ? &list1 : nullptr,
                                             keyed ? &list2 : nullptr);
    root->SetCaseInsensitive(ci);
  }
  if (!root) RaiseNilPointer(kErrSubQueryNoTree);
  keep_a_column_of_each_table(*root);
  // Join-key extraction may have used up the whole WHERE.
  if (SearchCondition && SearchCondition->IsEmpty()) SearchCondition.reset();
  // 2. Whether the statement groups.
  const bool aggregating = IsAggregating();
  // 3. WHERE, first pass: parts move down to the operators that can take
  // them.
  if (SearchCondition)
    FCorrelated = SearchCondition->ApplyFilterParts(root.get(), false, false, FSubQuery, true);
  // 4. Grouping.
  if (aggregating) {
    root = std::make_unique<sql::TKVTAOGroupBy>(Session, Params, GetSessionName(), std::move(root),
                                                &GroupByFields);
    root->SetCaseInsensitive(ci);
  }
  // 5. TOP.
  if (TopRowCount >= 0) root->SetTopRowCount(FirstRowNo, TopRowCount);
  // 6. The select list.
  std::vector<TKVTSelectListItem> none;
  // Without reordering none stays empty, and "*" passes that empty list.
  if (AllFields && reordered) {
    // "*" lists the columns table by table in FROM order, whatever the
    // order of the joins.
    for (const std::u16string& table : star_tables) {
      TKVTSelectListItem all;
      all.AllFields = true;
      all.TableName = table;
      none.push_back(std::move(all));
    }
  }
  root->SetResultFields(AllFields ? none : SelectList.Items(), Distinct);
  // 7. HAVING. A condition the statement cannot apply is refused rather
  // than ignored.
  if (HavingCondition) {
    // A HAVING in a statement that does not group has nothing to apply to.
    if (!aggregating) RaiseKVTError(kErrSelectHavingNotApplicable, kMsgNotApplicable);
    // Once a pass has reported correlation, later passes pass true as the fourth argument and
    // leave FCorrelated set.
    if (FCorrelated)
      HavingCondition->ApplyFilterParts(root.get(), true, false, true, false);
    else
      FCorrelated = HavingCondition->ApplyFilterParts(root.get(), true, false, FSubQuery, true);
    if (!HavingCondition->IsEmpty()) {
      HavingCondition->CheckInvalidFieldNames();
      RaiseKVTError(kErrSelectHavingNotApplicable, kMsgNotApplicable);
    }
  }
  // 8. ORDER BY.
  ApplyOrderBy(*root);
  // 9. WHERE, second pass: what is left goes onto the root.
  if (SearchCondition && !SearchCondition->IsEmpty()) {
    if (FCorrelated)
      SearchCondition->ApplyFilterParts(root.get(), false, false, true, false);
    else
      FCorrelated = SearchCondition->ApplyFilterParts(root.get(), false, false, FSubQuery, false);
    if (!SearchCondition->IsEmpty()) {
      SearchCondition->CheckInvalidFieldNames();
      RaiseKVTError(kErrSelectWhereNotApplicable, kMsgNotApplicable);
    }
  }
  return root;
}

// --- copies ------------------------------------------------------------------------------

void TKVTSQLSelect::UpdateExpressionParams() {
  // Rebinds every expression of the statement to the current stored function and local parameters;
  // a session is only set when one is present.
  TKVTStoredFunction* sf = stored_function_of(LStoredFunction);
  SelectList.UpdateExpressionParams(sf, LParams, FDatabaseParams.Session);
  for (auto& item : FromTables) item->UpdateExpressionParams(sf, FDatabaseParams.Session, LParams);
  for (TKVTExpression* e : {SearchCondition.get(), HavingCondition.get()}) {
    if (e == nullptr) continue;
    e->SetStoredFunction(sf);
    e->SetLocalParams(LParams);
    if (FDatabaseParams.Session != nullptr) e->SetSession(FDatabaseParams.Session);
    e->UpdateExpressionParams();
  }
  GroupByFields.UpdateExpressionParams(sf, LParams);
}

std::unique_ptr<TKVTSQLCommand> TKVTSQLSelect::CreateCopy() const {
  // The copy has no lexer and is not parsed; its flags and clauses come from Assign.
  return std::make_unique<TKVTSQLSelect>(nullptr, FDatabaseParams, LStoredFunction, false, false);
}

namespace {

std::unique_ptr<TKVTExpression> copy_of(const TKVTExpression* Source) {
  // Null gives null; a copy keeps the source's session, local parameters, in-memory flag, database
  // name and session name.
  if (Source == nullptr) return nullptr;
  auto e = std::make_unique<TKVTExpression>(Source->Session(), Source->LocalParams());
  e->Assign(*Source, true);
  e->SetInMemory(Source->InMemory());
  e->SetDatabaseName(Source->DatabaseName());
  e->SetSessionName(Source->SessionName());
  return e;
}

}  // namespace

void TKVTSQLSelect::Assign(const TKVTSQLCommand* Source) {
  TKVTSQLCursorCommand::Assign(Source);
  // The base part is assigned before the null test, so a null Source still goes through the base
  // Assign.
  if (Source == nullptr) return;
  // Source must be a TKVTSQLSelect.
  const auto& src = static_cast<const TKVTSQLSelect&>(*Source);
  Distinct = src.Distinct;
  TopRowCount = src.TopRowCount;
  FirstRowNo = src.FirstRowNo;
  AllFields = src.AllFields;
  FDoNotParseOrderBy = src.FDoNotParseOrderBy;
  SelectList.Assign(&src.SelectList);
  // FROM items are copied one by one, each new item filled by its own Assign.
  FromTables.clear();
  for (const auto& item : src.FromTables) {
    auto copy = std::make_unique<TKVTTableReference>();
    copy->Assign(item.get());
    FromTables.push_back(std::move(copy));
  }
  SearchCondition = copy_of(src.SearchCondition.get());
  GroupByFields.Assign(&src.GroupByFields);
  HavingCondition = copy_of(src.HavingCondition.get());
}

}  // namespace kvt
