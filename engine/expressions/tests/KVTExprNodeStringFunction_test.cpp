// String and BLOB function nodes: every operator over ANSI and 16-bit
// texts with NULL and empty operands, the errors (NULL counts, huge
// results, unknown operators, bad BLOB texts), the declared types and sizes
// with the CAST nodes concatenation puts into the tree (and copies),
// evaluation over many records that leaves records and constants alone, and
// text results that reuse their buffers from row to row.
#include "engine/expressions/KVTExprNodeStringFunction.h"

#include <gtest/gtest.h>

#include "engine/foundation/KVTMemory.h"

#include "engine/expressions/KVTExprNodeCast.h"
#include "engine/expressions/tests/value_node_test_util.h"

namespace kvt {
namespace KVTExprNodeStringFunction_test {
namespace {

using namespace test;

// Builds a string function node and attaches the operands with AddChild in vector order, so the
// first element is operand 0. The trailing true/false are passed unchanged to every node built
// here.
NodePtr fn(TKVTDataOperator op, std::vector<NodePtr> children) {
  auto node = std::make_unique<TKVTExprNodeStringFunction>(nullptr, op, true, false);
  for (NodePtr& c : children) node->AddChild(std::move(c));
  return node;
}
// TRIM with explicit characters uses the dedicated constructor: the characters node comes before
// the source node, and t picks leading, trailing or both.
NodePtr trim(TKVTTrimType t, NodePtr c, NodePtr s) {
  return std::make_unique<TKVTExprNodeStringFunction>(nullptr, doTRIM, std::move(c), std::move(s), t,
                                                      true, false);
}

// An ANSI literal given as Unicode, stored in the engine code page.
NodePtr lit_cp(std::u16string_view s) { return lit_str(engine_code_page().encode(s)); }

// The one-operand TRIM form strips blanks only. The two-operand form strips any of the given
// characters, so 'xy' removes both x's from 'xyx'.
TEST(StringNode, Functions) {
  // Each case holds a label, a tree and the expected image, and optionally an error code that
  // evaluation must raise instead, with "" as its image. Some results follow from the cases.
  // CONCAT drops a NULL operand. SUBSTRING starts at the first character for FROM 0 and FROM -1. A
  // NULL position or length is an error, but a NULL text is not. ASCII(65) gives 54 because the
  // number becomes the text "65". CHR(321) gives "A" like 65, and 321 - 256 = 65. REPLACE scans
  // left to right without overlap, so 'aaa' becomes "ba".
  NodeCase cases[] = {
      {"CONCAT(NULL, 'a')", fn(doCONCAT, nodes(lit_null(bftVarchar), lit_str("a"))), "a"},
      {"CONCAT('a', NULL)", fn(doCONCAT, nodes(lit_str("a"), lit_null())), "a"},
      {"CONCAT(1, 'a')", fn(doCONCAT, nodes(lit_int(1), lit_str("a"))), "1a"},
      {"CONCAT(NULL, NULL)", fn(doCONCAT, nodes(lit_null(), lit_null())), "N"},
      {"CONCAT ansi + wide", fn(doCONCAT, nodes(lit_str("ab"), lit_wide(u"Ωc"), lit_str("d"))), "abΩcd"},
      {"UPPER(NULL)", fn(doUPPER, nodes(lit_null(bftVarchar))), "N"},
      {"UPPER ansi", fn(doUPPER, nodes(lit_cp(u"žluťoučký kůň"))), "ŽLUŤOUČKÝ KŮŇ"},
      {"LOWER wide", fn(doLOWER, nodes(lit_wide(u"ΩMEGA"))), "ωmega"},
      {"UPPER(12)", fn(doUPPER, nodes(lit_int(12))), "12"},
      {"LENGTH(NULL)", fn(doLENGTH, nodes(lit_null())), "0"},
      {"LENGTH('abc')", fn(doLENGTH, nodes(lit_str("abc"))), "3"},
      {"LENGTH(wide)", fn(doLENGTH, nodes(lit_wide(u"Ωab"))), "3"},
      {"LENGTH(12345)", fn(doLENGTH, nodes(lit_int(12345))), "5"},
      {"POS('b', NULL)", fn(doPOS, nodes(lit_str("b"), lit_null())), "0"},
      {"POS('', 'abc')", fn(doPOS, nodes(lit_str(""), lit_str("abc"))), "0"},
      {"POS('c', 'abc')", fn(doPOS, nodes(lit_str("c"), lit_str("abc"))), "3"},
      {"POS('C', 'abc') case-sensitive", fn(doPOS, nodes(lit_str("C"), lit_str("abc"))), "0"},
      {"POS(wide, ansi)", fn(doPOS, nodes(lit_wide(u"ť"), lit_cp(u"luťa"))), "3"},
      {"POS(3, 123)", fn(doPOS, nodes(lit_int(3), lit_int(123))), "3"},
      {"SUBSTRING('abcdef' FROM 2 FOR 3)", fn(doSUBString, nodes(lit_str("abcdef"), lit_int(2), lit_int(3))), "bcd"},
      {"SUBSTRING('abcdef' FROM 0 FOR 2)", fn(doSUBString, nodes(lit_str("abcdef"), lit_int(0), lit_int(2))), "ab"},
      {"SUBSTRING('abc' FROM -1 FOR 2)", fn(doSUBString, nodes(lit_str("abc"), lit_int(-1), lit_int(2))), "ab"},
      {"SUBSTRING('abc' FROM 2)", fn(doSUBString, nodes(lit_str("abc"), lit_int(2))), "bc"},
      {"SUBSTRING('abc' FROM 2 FOR -1)", fn(doSUBString, nodes(lit_str("abc"), lit_int(2), lit_int(-1))), "N"},
      {"SUBSTRING('abc' FROM 5)", fn(doSUBString, nodes(lit_str("abc"), lit_int(5))), "N"},
      {"SUBSTRING(NULL FROM 1)", fn(doSUBString, nodes(lit_null(bftVarchar), lit_int(1))), "N"},
      {"SUBSTRING(wide FROM 2 FOR 2)", fn(doSUBString, nodes(lit_wide(u"Ωmega"), lit_int(2), lit_int(2))), "me"},
      {"SUBSTRING('abc' FROM 2^31-1)", fn(doSUBString, nodes(lit_str("abc"), lit_i32(INT32_MAX), lit_i32(INT32_MAX))), "N"},
      {"SUBSTRING('abc' FROM NULL)", fn(doSUBString, nodes(lit_str("abc"), lit_null())), "", kErrValueIsNull},
      {"SUBSTRING('abc' FROM 1 FOR NULL)", fn(doSUBString, nodes(lit_str("abc"), lit_int(1), lit_null())), "", kErrValueIsNull},
      {"TRIM(LEADING 'x' FROM 'xxabx')", trim(attLeading, lit_str("x"), lit_str("xxabx")), "abx"},
      {"TRIM(TRAILING 'x' FROM 'xxabx')", trim(attTrailing, lit_str("x"), lit_str("xxabx")), "xxab"},
      {"TRIM(BOTH 'x' FROM 'xxx')", trim(attBoth, lit_str("x"), lit_str("xxx")), "N"},
      {"TRIM(BOTH 'xy' FROM 'xyx')", trim(attBoth, lit_str("xy"), lit_str("xyx")), "y"},
      {"TRIM(BOTH NULL FROM 'a')", trim(attBoth, lit_null(bftVarchar), lit_str("a")), "N"},
      {"TRIM(BOTH 'x' FROM NULL)", trim(attBoth, lit_str("x"), lit_null(bftVarchar)), "N"},
      {"TRIM(BOTH 'ž' FROM wide)", trim(attBoth, lit_cp(u"ž"), lit_wide(u"žΩž")), "Ω"},
      {"TRIM('  a  ')", fn(doTRIM, nodes(lit_str("  a  "))), "a"},
      {"TRIM('   ')", fn(doTRIM, nodes(lit_str("   "))), "N"},
      {"LTRIM(tab, line break)", fn(doLTRIM, nodes(lit_str("\t\r\n a \t"))), "a \t"},
      {"RTRIM wide", fn(doRTRIM, nodes(lit_wide(u"\t a \r\n"))), "\t a"},
      {"ASCII('')", fn(doASCII, nodes(lit_str(""))), "N"},
      {"ASCII('A')", fn(doASCII, nodes(lit_str("Abc"))), "65"},
      {"ASCII(65)", fn(doASCII, nodes(lit_int(65))), "54"},
      {"ASCII('Č') code point", fn(doASCII, nodes(lit_wide(u"Č"))), "268"},
      {"CHR(321)", fn(doCHR, nodes(lit_int(321))), "A"},
      {"CHR(NULL)", fn(doCHR, nodes(lit_null())), "", kErrValueIsNull},
      {"REPEAT('ab', 3)", fn(doREPEAT, nodes(lit_str("ab"), lit_int(3))), "ababab"},
      {"REPEAT('abc', 5)", fn(doREPEAT, nodes(lit_str("abc"), lit_int(5))), "abcabcabcabcabc"},
      {"REPEAT('abc', 1)", fn(doREPEAT, nodes(lit_str("abc"), lit_int(1))), "abc"},
      {"REPEAT(wide, 3)", fn(doREPEAT, nodes(lit_wide(u"Ωb"), lit_int(3))), "ΩbΩbΩb"},
      {"REPEAT('ab', 0)", fn(doREPEAT, nodes(lit_str("ab"), lit_int(0))), "N"},
      {"REPEAT(NULL, 2)", fn(doREPEAT, nodes(lit_null(bftVarchar), lit_int(2))), "N"},
      {"REPEAT('ab', NULL)", fn(doREPEAT, nodes(lit_str("ab"), lit_null())), "", kErrValueIsNull},
      {"REPEAT('ab', 2000000000)", fn(doREPEAT, nodes(lit_str("ab"), lit_int(2000000000))), "", kErrMemoryLimitExceeded},
      {"REPEAT(wide, 2^31-1)", fn(doREPEAT, nodes(lit_wide(u"ab"), lit_i32(INT32_MAX))), "", kErrMemoryLimitExceeded},
      {"REPLACE('aAa', 'a', 'b')", fn(doREPLACE, nodes(lit_str("aAa"), lit_str("a"), lit_str("b"))), "bAb"},
      {"REPLACE(s, '', 'x')", fn(doREPLACE, nodes(lit_str("abc"), lit_str(""), lit_str("x"))), "abc"},
      {"REPLACE(s, NULL, 'x')", fn(doREPLACE, nodes(lit_str("abc"), lit_null(), lit_str("x"))), "abc"},
      {"REPLACE('aaa', 'aa', 'b') no overlap", fn(doREPLACE, nodes(lit_str("aaa"), lit_str("aa"), lit_str("b"))), "ba"},
      {"REPLACE(wide)", fn(doREPLACE, nodes(lit_wide(u"ΩxΩ"), lit_str("x"), lit_wide(u"ťť"))), "ΩťťΩ"},
      {"REPLACE('ab', 'ab', NULL)", fn(doREPLACE, nodes(lit_str("ab"), lit_str("ab"), lit_null())), "N"},
      {"unknown operator", fn(doADD, nodes(lit_str("a"))), "", kErrStringUnknownOperator},
  };
  // The runner evaluates every tree in the table and compares its image, or the raised error, with
  // the case.
  run_node_cases(cases);
}

// The result kind follows the operands. A 16-bit operand anywhere in CONCAT makes the whole result
// 16-bit, an ANSI source stays ANSI through REPEAT, and LENGTH returns a signed 32-bit number.
TEST(StringNode, ResultsKeepTheTextKind) {
  EXPECT_EQ(fn(doUPPER, nodes(lit_wide(u"a")))->GetDataValue()->DataType(), bftWideVarchar);
  EXPECT_EQ(fn(doREPEAT, nodes(lit_str("a"), lit_int(2)))->GetDataValue()->DataType(), bftVarchar);
  EXPECT_EQ(fn(doCONCAT, nodes(lit_str("a"), lit_wide(u"b")))->GetDataValue()->DataType(), bftWideVarchar);
  EXPECT_EQ(fn(doLENGTH, nodes(lit_str("a")))->GetDataValue()->DataType(), bftSignedInt32);
}

// Declared sizes come from operands where the result is bounded by them. UPPER keeps its operand's
// 4, TRIM keeps the source's 6 rather than the characters' 1, and CONCAT adds 10 + 20 = 30. REPEAT
// and REPLACE cannot be bounded, so both declare kStringFunctionSize whatever their inputs.
TEST(StringNode, DeclaredTypesAndSizes) {
  TypeCase cases[] = {
      {"LENGTH", fn(doLENGTH, nodes(lit_str("abc"))), aftInteger, 0},
      {"CHR", fn(doCHR, nodes(lit_int(65))), aftWideChar, 1},
      {"REPEAT", fn(doREPEAT, nodes(lit_str("abc"), lit_int(3))), aftString, kStringFunctionSize},
      {"REPLACE", fn(doREPLACE, nodes(lit_wide(u"abc"), lit_str("a"), lit_str("b"))), aftWideString, kStringFunctionSize},
      {"UPPER", fn(doUPPER, nodes(lit_str("abcd"))), aftString, 4},
      {"TRIM with char", trim(attBoth, lit_str("x"), lit_str("abcdef")), aftString, 6},
      {"CONCAT 10 + 20", fn(doCONCAT, nodes(lit_str(std::string(10, 'a')), lit_str(std::string(20, 'b')))), aftString, 30},
  };
  run_type_cases(cases);
}

TEST(StringNode, ConcatCastsOperandsThatAreNoTextAndCopiesTheCasts) {
  // A long text and a number: the number sits under a CAST, and the
  // declared size keeps the long text's whole size.
  NodePtr n = fn(doCONCAT, nodes(lit_str(std::string(2000, 'a')), lit_int(7)));
  EXPECT_EQ(n->GetDataType(), aftString);
  EXPECT_EQ(n->GetDataSize(), 2000 + kStringFunctionSize);
  // After construction the literal 7 is no longer operand 1; a CAST node stands between it and the
  // concatenation.
  auto* cast = dynamic_cast<TKVTExprNodeCast*>(n->Child(1));
  ASSERT_NE(cast, nullptr);
  EXPECT_EQ(cast->CastType(), aftString);
  EXPECT_EQ(eval(*n), std::string(2000, 'a') + "7");
  // MakeCopy must carry the inserted CAST and the widened size. Otherwise the copy would have to
  // rebuild them and could declare 2000 + 1 instead.
  NodePtr copy = n->MakeCopy(nullptr);
  EXPECT_NE(dynamic_cast<TKVTExprNodeCast*>(copy->Child(1)), nullptr);
  EXPECT_EQ(copy->GetDataSize(), 2000 + kStringFunctionSize);
  EXPECT_EQ(eval(*copy), eval(*n));
  // A number first: 1024 for it, the text's size for the text.
  NodePtr first = fn(doCONCAT, nodes(lit_int(1), lit_str("a")));
  EXPECT_EQ(first->GetDataType(), aftString);
  EXPECT_EQ(first->GetDataSize(), kStringFunctionSize + 1);
  EXPECT_NE(dynamic_cast<TKVTExprNodeCast*>(first->Child(0)), nullptr);
  EXPECT_EQ(eval(*first), "1a");
}

// The limit is checked on the length of the result being built, not on the operands.
TEST(StringNode, LimitFollowsTheMemoryManager) {
  // Far below 256 Mi characters, REPEAT builds what is asked.
  NodePtr big = fn(doREPEAT, nodes(lit_str("xy"), lit_int(1 << 20)));
  // 2 characters repeated 1 << 20 times give 2 << 20 characters.
  EXPECT_EQ(big->GetDataValue()->StrLen(), 2 << 20);
  // Each of the 4096 'a' characters becomes 1 << 17 'b' characters, 2^12 · 2^17 = 2^29, twice the
  // 2^28 that the limit allows. The operands themselves stay small.
  NodePtr grow = fn(doREPLACE, nodes(lit_str(std::string(4096, 'a')), lit_str("a"),
                                     lit_str(std::string(1 << 17, 'b'))));
  EXPECT_KVT_ERROR(grow->GetDataValue(), kErrMemoryLimitExceeded);  // 2^29 characters
}

// A BLOB literal is decoded once, in the constructor, from hexadecimal or base64 text, and
// GetDataValue hands back the stored bytes.
TEST(BlobNode, Literals) {
  TKVTExprNodeBLOBFunction hex(nullptr, doTOBLOB, std::string_view("41420043"), bvfHEX);
  const TKVTVariant* v = hex.GetDataValue();
  ASSERT_FALSE(v->IsNull());
  EXPECT_EQ(v->DataType(), bftBlob);
  // Eight hexadecimal digits give four bytes. The zero byte in the middle counts in the size, so
  // the value is length-counted and not ended by a zero.
  EXPECT_EQ(v->DataSize(), 4);
  EXPECT_EQ(std::memcmp(v->PData(), "AB\0C", 4), 0);
  EXPECT_EQ(hex.GetDataType(), aftBlob);
  // A BLOB declares size 0, unlike text results.
  EXPECT_EQ(hex.GetDataSize(), 0);
  TKVTExprNodeBLOBFunction b64(nullptr, doTOBLOB, std::string_view("QUJD"), bvfMIME64);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b64.GetDataValue()->PData()), 3), "ABC");
  NodePtr copy = b64.MakeCopy(nullptr);
  EXPECT_EQ(copy->GetDataValue()->DataSize(), 3);
  // The copy holds its own buffer, so freeing or changing the source cannot touch the copy's
  // bytes.
  EXPECT_NE(copy->StoredValue().PData(), b64.StoredValue().PData());
  TKVTExprNodeBLOBFunction empty(nullptr, doTOBLOB, std::string_view(""), bvfMIME64);
  // An empty text decodes to NULL, not to a zero-length BLOB.
  EXPECT_TRUE(empty.GetDataValue()->IsNull());
  // An operator other than TOBLOB is accepted at construction and reported only when the value is
  // asked for. A bad text, by contrast, throws from the constructor itself.
  TKVTExprNodeBLOBFunction wrong(nullptr, doUPPER, std::string_view("QUJD"), bvfMIME64);
  EXPECT_KVT_ERROR(wrong.GetDataValue(), kErrBlobUnknownOperator);

  // A bad text: 11344 quoting at most 64 characters of it.
  const std::string bad = "zz" + std::string(1000, '1');
  try {
    TKVTExprNodeBLOBFunction n(nullptr, doTOBLOB, bad, bvfHEX);
    ADD_FAILURE() << "a bad hexadecimal text decoded";
  } catch (const EKVTException& e) {
    EXPECT_EQ(e.NativeError(), kErrBlobLiteralInvalid);
    const std::string what = e.what();
    // The quote keeps the first 64 characters, "zz" plus 62 digits, then "...". bvfHEX is shown as
    // format = 1.
    EXPECT_NE(what.find("\"zz" + std::string(62, '1') + "...\", format = 1"), std::string::npos) << what;
  }
}

class StringRows : public TableFixture {};

// Nine expressions are evaluated over 100 records. The records must not be written to, and no
// constant may change while operands are converted or trimmed.
TEST_F(StringRows, ManyRowsLeaveRecordsAndConstantsAlone) {
  std::vector<NodePtr> exprs;
  exprs.push_back(fn(doUPPER, nodes(field(u"B"))));
  exprs.push_back(fn(doLOWER, nodes(field(u"C"))));
  exprs.push_back(fn(doTRIM, nodes(field(u"B"))));
  exprs.push_back(trim(attBoth, lit_str("x"), field(u"B")));
  exprs.push_back(fn(doCONCAT, nodes(field(u"B"), lit_str("-"), field(u"A"), field(u"C"))));
  exprs.push_back(fn(doSUBString, nodes(field(u"B"), lit_int(2), lit_int(2))));
  exprs.push_back(fn(doREPLACE, nodes(field(u"B"), lit_str("x"), lit_str("yy"))));
  exprs.push_back(fn(doREPEAT, nodes(field(u"C"), lit_i32(2))));
  exprs.push_back(fn(doLENGTH, nodes(field(u"A"))));
  std::vector<std::byte*> rows;
  for (int i = 0; i < 100; ++i) {
    // Rows with i % 9 == 1 (1, 10, ..., 91) are all NULL. The rest have A = i, B = " xab<i>x ",
    // and a C whose third letter cycles through the alphabet with i % 26.
    rows.push_back(i % 9 == 1 ? row(std::nullopt)
                              : row(i, " xab" + std::to_string(i) + "x ", u"Žx" + std::u16string(1, u'a' + i % 26)));
  }
  const auto before = buffers;
  std::vector<std::vector<std::string>> constants_before;
  for (NodePtr& e : exprs) {
    e->AssignCursor(&cursor);
    e->GetDataType();  // concatenation puts its CAST in place now
    // The constants are imaged after the CASTs are placed, so the comparison covers the final
    // tree.
    constants_before.push_back(constant_images(*e));
  }
  for (std::byte* r : rows) {
    for (NodePtr& e : exprs) {
      e->AssignCursorBuffer(r);
      e->GetDataValue();
    }
  }
  EXPECT_TRUE(buffers == before);
  for (std::size_t i = 0; i < exprs.size(); ++i) EXPECT_EQ(constant_images(*exprs[i]), constants_before[i]) << i;
  // Row 99: A = 99, B = " xab99x ", C = "Žxv".
  EXPECT_EQ(eval(*exprs[0]), " XAB99X ");
  EXPECT_EQ(eval(*exprs[1]), "žxv");
  // TRIM BOTH 'x' removes nothing here because the text begins and ends with a blank.
  EXPECT_EQ(eval(*exprs[3]), " xab99x ");
  EXPECT_EQ(eval(*exprs[4]), " xab99x -99Žxv");
  EXPECT_EQ(eval(*exprs[6]), " yyab99yy ");
  EXPECT_EQ(eval(*exprs[7]), "ŽxvŽxv");
  // LENGTH of the number 99 measures its text "99", so it gives 2.
  EXPECT_EQ(eval(*exprs[8]), "2");
}

// Forty rows, with i % 7 == 3 (3, 10, 17, 24, 31, 38) all NULL.
TEST_F(StringRows, TextResultsReuseTheirBuffersFromRowToRow) {
  // Results longer than a value's inline bytes, ANSI and 16-bit: once every
  // node has seen its longest result, evaluating the rows again asks the
  // memory manager for nothing and gives the same texts.
  std::vector<NodePtr> exprs;
  exprs.push_back(fn(doUPPER, nodes(fn(doCONCAT, nodes(field(u"B"), field(u"B"))))));
  exprs.push_back(fn(doCONCAT, nodes(field(u"B"), lit_str("-"), field(u"C"))));
  exprs.push_back(fn(doLOWER, nodes(field(u"C"))));
  exprs.push_back(fn(doTRIM, nodes(fn(doCONCAT, nodes(lit_str("  "), field(u"C"), lit_str("  "))))));
  exprs.push_back(trim(attLeading, lit_str("a"), fn(doREPEAT, nodes(field(u"B"), lit_i32(3)))));
  exprs.push_back(fn(doSUBString, nodes(fn(doREPEAT, nodes(field(u"B"), lit_i32(3))), lit_int(2))));
  exprs.push_back(fn(doREPLACE, nodes(fn(doREPEAT, nodes(field(u"B"), lit_i32(3))), lit_str("b"), lit_str("cc"))));
  exprs.push_back(fn(doREPEAT, nodes(field(u"C"), lit_i32(2))));
  std::vector<std::byte*> rows;
  for (int i = 0; i < 40; ++i) {
    // n runs from 5 to 10, so the first pass already meets the longest B and C. Row 5 (n = 10) is
    // not a NULL row.
    const std::size_t n = 5 + static_cast<std::size_t>(i % 6);
    rows.push_back(i % 7 == 3 ? row(std::nullopt)
                              : row(i, std::string(n, static_cast<char>('a' + i % 3)),
                                    u"\u017d" + std::u16string(n - 1, static_cast<char16_t>(u'A' + i % 26))));
  }
  for (NodePtr& e : exprs) {
    e->AssignCursor(&cursor);
    e->GetDataType();
  }
  // Evaluates every expression over every row, row by row, and collects the images in that order
  // so two passes compare element by element.
  const auto pass = [&] {
    std::vector<std::string> out;
    for (std::byte* r : rows) {
      for (NodePtr& e : exprs) {
        e->AssignCursorBuffer(r);
        out.push_back(eval(*e));
      }
    }
    return out;
  };
  // The first pass lets each node's result buffer grow to its longest text.
  const std::vector<std::string> first = pass();
  EXPECT_EQ(first[0], "AAAAAAAAAA");  // row 0: B = "aaaaa", C = "\u017dAAAA"
  EXPECT_EQ(first[1], "aaaaa-\u017dAAAA");
  // The memory manager's call count is read between the passes. An equal count after the second
  // pass shows that every node rewrote its existing buffers.
  const std::int64_t allocations = EngineMemoryManager().GetMemCallCount();
  EXPECT_EQ(pass(), first);
  EXPECT_EQ(EngineMemoryManager().GetMemCallCount(), allocations);
}

}  // namespace
}  // namespace KVTExprNodeStringFunction_test
}  // namespace kvt
