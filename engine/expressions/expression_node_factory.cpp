/*
 * Holds the table that maps each reserved word that starts a function form to the family whose
 * parser reads that form and to the operator of the resulting node. The expression parser calls
 * FindFunctionWord first and then passes the entry it got to ParseFunctionForm, which sends it to
 * that family's reader in function_forms.cpp. The node helpers build arithmetic and concatenation
 * nodes and classify existing nodes by their dynamic type and operator; a chain of concatenations
 * is merged into one node. The SQL-layer factory is one process-wide pointer shared by every
 * parse, read and swapped atomically.
 */
#include "engine/expressions/expression_node_factory.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "engine/expressions/KVTExprNodeArithmetic.h"
#include "engine/expressions/KVTExprNodeStringFunction.h"
#include "engine/expressions/function_forms.h"
#include "engine/foundation/KVTExcept.h"

namespace kvt {

namespace {

// Process-wide registration slot. It is atomic so that GetSqlNodeFactory may read it while
// SetSqlNodeFactory swaps it. The pointer is borrowed: nothing in this file deletes it.
std::atomic<SqlNodeFactory*> g_sql_node_factory{nullptr};

using F = FunctionFamily;

// The words that start a function form, with the family that parses the
// form and the operator of its node.
constexpr std::array kFunctionWords = {
    FunctionWord{rwCOUNT, F::Aggregate, doCOUNT},
    FunctionWord{rwAVG, F::Aggregate, doAVG},
    FunctionWord{rwMAX, F::Aggregate, doMAX},
    FunctionWord{rwMIN, F::Aggregate, doMIN},
    FunctionWord{rwSUM, F::Aggregate, doSUM},
    FunctionWord{rwSTDDEV, F::Aggregate, doSTDDEV},
    FunctionWord{rwSTDEV, F::Aggregate, doSTDDEV},
    FunctionWord{rwGROUP_CONCAT, F::Aggregate, doGROUP_CONCAT},
    FunctionWord{rwABS, F::Arithmetic, doABS},
    FunctionWord{rwCEILING, F::Arithmetic, doCEILING},
    FunctionWord{rwCEIL, F::Arithmetic, doCEILING},
    FunctionWord{rwFLOOR, F::Arithmetic, doFLOOR},
    FunctionWord{rwSIGN, F::Arithmetic, doSIGN},
    FunctionWord{rwEXP, F::Arithmetic, doEXP},
    FunctionWord{rwLOG10, F::Arithmetic, doLOG10},
    FunctionWord{rwCOS, F::Arithmetic, doCOS},
    FunctionWord{rwSIN, F::Arithmetic, doSIN},
    FunctionWord{rwACOS, F::Arithmetic, doACOS},
    FunctionWord{rwASIN, F::Arithmetic, doASIN},
    FunctionWord{rwATAN, F::Arithmetic, doATAN},
    FunctionWord{rwCOT, F::Arithmetic, doCOT},
    FunctionWord{rwTAN, F::Arithmetic, doTAN},
    FunctionWord{rwSQR, F::Arithmetic, doSQR},
    FunctionWord{rwSQUARE, F::Arithmetic, doSQR},
    FunctionWord{rwSQRT, F::Arithmetic, doSQRT},
    FunctionWord{rwDEGREES, F::Arithmetic, doDEGREES},
    FunctionWord{rwRADIANS, F::Arithmetic, doRADIANS},
    FunctionWord{rwCUMSUM, F::Arithmetic, doCUMSUM},
    FunctionWord{rwCUMPROD, F::Arithmetic, doCUMPROD},
    FunctionWord{rwMOD, F::Arithmetic, doMOD},
    FunctionWord{rwPOWER, F::Arithmetic, doPOWER},
    FunctionWord{rwPOW, F::Arithmetic, doPOWER},
    FunctionWord{rwATAN2, F::Arithmetic, doATAN2},
    FunctionWord{rwROUND, F::Arithmetic, doROUND},
    FunctionWord{rwTRUNCATE, F::Arithmetic, doTRUNCATE},
    FunctionWord{rwTRUNC, F::Arithmetic, doTRUNCATE},
    FunctionWord{rwHEX, F::Arithmetic, doHEX},
    FunctionWord{rwLOG, F::Arithmetic, doLOG},
    FunctionWord{rwLN, F::Arithmetic, doLOG},
    FunctionWord{rwRANDOM, F::Arithmetic, doRANDOM},
    FunctionWord{rwRAND, F::Arithmetic, doRANDOM},
    FunctionWord{rwPI, F::Arithmetic, doPI},
    FunctionWord{rwPOSITION, F::String, doPOS},
    FunctionWord{rwPOS, F::String, doPOS},
    FunctionWord{rwLENGTH, F::String, doLENGTH},
    FunctionWord{rwUPPER, F::String, doUPPER},
    FunctionWord{rwLOWER, F::String, doLOWER},
    FunctionWord{rwLTRIM, F::String, doLTRIM},
    FunctionWord{rwRTRIM, F::String, doRTRIM},
    FunctionWord{rwASCII, F::String, doASCII},
    FunctionWord{rwCHR, F::String, doCHR},
    FunctionWord{rwCHAR, F::String, doCHR},
    FunctionWord{rwTRIM, F::String, doTRIM},
    FunctionWord{rwSUBSTRING, F::String, doSUBString},
    FunctionWord{rwCONCAT, F::String, doCONCAT},
    FunctionWord{rwREPEAT, F::String, doREPEAT},
    FunctionWord{rwREPLACE, F::String, doREPLACE},
    FunctionWord{rwSYSDATE, F::Date, doSYSDATE},
    FunctionWord{rwNOW, F::Date, doSYSDATE},
    FunctionWord{rwCURRENT_TIMESTAMP, F::Date, doSYSDATE},
    FunctionWord{rwCURRENT_TIME, F::Date, doCURRENT_TIME},
    FunctionWord{rwCURRENT_DATE, F::Date, doCURRENT_DATE},
    FunctionWord{rwTODATE, F::Date, doTODATE},
    FunctionWord{rwTOSTRING, F::Date, doTOString},
    FunctionWord{rwDATEADD, F::Date, doUNDEFINED},
    FunctionWord{rwDATEDIFF, F::Date, doUNDEFINED},
    FunctionWord{rwEXTRACT, F::Date, doUNDEFINED},
    FunctionWord{rwYEAR, F::Date, doYEAR},
    FunctionWord{rwQUARTER, F::Date, doQUARTER},
    FunctionWord{rwMONTH, F::Date, doMONTH},
    FunctionWord{rwDAY, F::Date, doDAY},
    FunctionWord{rwWEEK, F::Date, doWEEK},
    FunctionWord{rwISOWEEK, F::Date, doISOWEEK},
    FunctionWord{rwWEEKDAY, F::Date, doWEEKDAY},
    FunctionWord{rwDAYOFWEEK, F::Date, doDAYOFWEEK},
    FunctionWord{rwDAYOFYEAR, F::Date, doDAYOFYEAR},
    FunctionWord{rwDAYNAME, F::Date, doDAYNAME},
    FunctionWord{rwMONTHNAME, F::Date, doMONTHNAME},
    FunctionWord{rwHOUR, F::Date, doHOUR},
    FunctionWord{rwMINUTE, F::Date, doMINUTE},
    FunctionWord{rwSECOND, F::Date, doSECOND},
    FunctionWord{rwMSECOND, F::Date, doMSECOND},
    FunctionWord{rwISNULL, F::Conditional, doISNULLFUNCTION},
    FunctionWord{rwNULLIF, F::Conditional, doNULLIFFUNCTION},
    FunctionWord{rwCOALESCE, F::Conditional, doUNDEFINED},
    FunctionWord{rwIFNULL, F::Conditional, doUNDEFINED},
    FunctionWord{rwCASE, F::Conditional, doUNDEFINED},
    FunctionWord{rwLAST_AUTOINC, F::SystemOrCast, doLASTAUTOINC},
    FunctionWord{rwCAST, F::SystemOrCast, doCAST},
    FunctionWord{rwTOBLOB, F::Blob, doTOBLOB},
};

}  // namespace

// Linear search in which the first entry with a matching Word wins, so a word listed twice would
// shadow its later entry. Synonyms are separate entries with the same operator: rwCEIL and
// rwCEILING both give doCEILING. The result points into the static table and stays valid for the
// program's lifetime.
const FunctionWord* FindFunctionWord(TReservedWord Word) noexcept {
  const auto it = std::find_if(kFunctionWords.begin(), kFunctionWords.end(),
                               [Word](const FunctionWord& w) { return w.Word == Word; });
  return it == kFunctionWords.end() ? nullptr : &*it;
}

// The syntax of the built families is in function_forms.cpp. The families
// whose nodes are not in this library yet raise the not-supported error,
// so that a filter using them fails clearly instead of parsing to nothing.
TKVTExprNode::NodePtr ParseFunctionForm(TKVTExpression& Expr, const FunctionWord& Word) {
  // Dispatch is by family only. Each family's reader then picks the form by the entry's operator
  // or by the word itself, because several entries share doUNDEFINED: DATEADD, DATEDIFF and
  // EXTRACT, and COALESCE, IFNULL and CASE.
  switch (Word.Family) {
    case FunctionFamily::Aggregate: return ParseAggregateFunction(Expr, Word);
    case FunctionFamily::Arithmetic: return ParseArithmeticFunction(Expr, Word);
    case FunctionFamily::String: return ParseStringFunction(Expr, Word);
    case FunctionFamily::Date: return ParseDateFunction(Expr, Word);
    case FunctionFamily::Conditional: return ParseConditionalFunction(Expr, Word);
    case FunctionFamily::SystemOrCast: return ParseSystemOrCastFunction(Expr, Word);
    case FunctionFamily::Blob: return ParseBlobFunction(Expr, Word);
  }
  // Reached only when Family holds a value outside the listed enumerators; the caller then sees
  // the same nullptr as a form that did not parse.
  return nullptr;
}

TKVTExprNode::NodePtr CreateArithmeticNode(TKVTExpression* Expr, TKVTDataOperator Op,
                                           std::vector<TKVTExprNode::NodePtr> Operands,
                                           bool CaseInsensitive, bool PartialKey) {
  // The node is built with the operator and flags first and the operands are appended in order
  // afterwards. Null entries in Operands are skipped, so {a, nullptr} gives a node with one child.
  // RANDOM or PI written without "(" arrive with an empty vector and get no children.
  auto node = std::make_unique<TKVTExprNodeArithmetic>(Expr, Op, CaseInsensitive, PartialKey);
  for (TKVTExprNode::NodePtr& operand : Operands) {
    if (operand) node->AddChild(std::move(operand));
  }
  return node;
}

TKVTExprNode::NodePtr CreateConcatNode(TKVTExpression* Expr, TKVTExprNode::NodePtr Node1,
                                       TKVTExprNode::NodePtr Node2) {
  // a || b || c: one node with three operands.
  if (Node1 && Node1->Operator() == doCONCAT &&
      dynamic_cast<TKVTExprNodeStringFunction*>(Node1.get()) != nullptr) {
    // Chaining case: a || b || c arrives as (a || b) || c, with Node1 the earlier concatenation,
    // so c is appended as its third child instead of nesting a new node. The operator alone is not
    // relied on: the node must also be a TKVTExprNodeStringFunction.
    if (Node2) Node1->AddChild(std::move(Node2));
    return Node1;
  }
  // Node1 is null or is not a concatenation, so a fresh two-operand string-function node is built.
  // Its two trailing flags are fixed at true and false rather than read from Expr.
  return std::make_unique<TKVTExprNodeStringFunction>(Expr, doCONCAT, std::move(Node1),
                                                      std::move(Node2), true, false);
}

bool IsStringFunctionNode(const TKVTExprNode* Node) noexcept {
  // A null Node fails the dynamic_cast and yields false before Operator is called.
  if (dynamic_cast<const TKVTExprNodeStringFunction*>(Node) == nullptr) return false;
  // LENGTH, POS and ASCII give numbers: LENGTH(s) + 1 is an addition.
  const TKVTDataOperator op = Node->Operator();
  // UPPER(x) yields true, so a following "+" can be read as concatenation; LENGTH(x), POS(...) and
  // ASCII(x) yield false.
  return op != doLENGTH && op != doPOS && op != doASCII;
}

bool IsArithmeticNode(const TKVTExprNode* Node, TKVTDataOperator Op) noexcept {
  // A null Node or a node of another class yields false; the dynamic_cast is tested before
  // Operator, so Operator is never called on null.
  return dynamic_cast<const TKVTExprNodeArithmetic*>(Node) != nullptr && Node->Operator() == Op;
}

SqlNodeFactory* GetSqlNodeFactory() noexcept {
  // The acquire load pairs with the exchange in SetSqlNodeFactory, so a factory that was fully
  // built before it was registered is seen fully built.
  return g_sql_node_factory.load(std::memory_order_acquire);
}

SqlNodeFactory* SetSqlNodeFactory(SqlNodeFactory* Factory) noexcept {
  // Returns the previous pointer so that a test can restore it afterwards; no ownership moves in
  // either direction.
  return g_sql_node_factory.exchange(Factory, std::memory_order_acq_rel);
}

}  // namespace kvt
