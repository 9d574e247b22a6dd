// Arithmetic node: the operators and functions with their results and
// errors, declared types and sizes, RANDOM's ranges, the running functions
// over rows (restarted by copies and ResetRunningState), and evaluation over
// many records that leaves the records and the constants as they were.
#include "engine/expressions/KVTExprNodeArithmetic.h"

#include <gtest/gtest.h>

#include <set>

#include "engine/expressions/tests/value_node_test_util.h"
#include "engine/foundation/engine_random.h"

namespace kvt {
namespace KVTExprNodeArithmetic_test {
namespace {

using namespace test;

// Each case holds a label, a node over literal children, the expected text of its value ("N" for
// NULL, empty where an error is expected) and the expected native error, zero when evaluation must
// succeed. Some cases pin choices down. -7 / 2 gives -3, so integer division truncates toward zero
// rather than flooring to -4. MOD(-7, 3) gives -1, taking the dividend's sign. MOD(7.9, 3) gives 1
// because 7.9 becomes 7 in Int64, and MOD(7, 0.4) fails because 0.4 becomes 0. ROUND(2.5) gives 2
// while ROUND(3.5) gives 4. ~1 is -2, so ~1 + 1 is -1.
TEST(ArithmeticNode, OperatorsAndFunctions) {
  NodeCase cases[] = {
      {"1 + 2 + 3 (one node)", arith(doADD, nodes(lit_int(1), lit_int(2), lit_int(3))), "6", 0},
      {"-5", arith(doSUB, nodes(lit_int(5))), "-5", 0},
      {"10 - 4", arith(doSUB, nodes(lit_int(10), lit_int(4))), "6", 0},
      {"2 * 3 * 4", arith(doMUL, nodes(lit_int(2), lit_int(3), lit_int(4))), "24", 0},
      {"7 / 2 truncates", arith(doDIV, nodes(lit_int(7), lit_int(2))), "3", 0},
      {"-7 / 2 truncates", arith(doDIV, nodes(lit_int(-7), lit_int(2))), "-3", 0},
      {"7.0 / 2", arith(doDIV, nodes(lit_double(7), lit_int(2))), "3.5", 0},
      {"1 / 0", arith(doDIV, nodes(lit_int(1), lit_int(0))), "", kErrDivisionFailed},
      {"1.5 / 0", arith(doDIV, nodes(lit_double(1.5), lit_int(0))), "", kErrDivisionFailed},
      // 8- and 16-bit operands are summed, subtracted and multiplied in 32 bits.
      {"word 1 - word 3", arith(doSUB, nodes(lit_small(bftUnsignedInt16, 1), lit_small(bftUnsignedInt16, 3))), "-2", 0},
      {"-(word 5)", arith(doSUB, nodes(lit_small(bftUnsignedInt16, 5))), "-5", 0},
      {"smallint 300 * byte 200", arith(doMUL, nodes(lit_small(bftSignedInt16, 300), lit_small(bftUnsignedInt8, 200))), "60000", 0},
      {"shortint 100 + shortint 100", arith(doADD, nodes(lit_small(bftSignedInt8, 100), lit_small(bftSignedInt8, 100))), "200", 0},
      {"1 + NULL", arith(doADD, nodes(lit_int(1), lit_null(bftSignedInt64))), "N", 0},
      {"NULL + 1", arith(doADD, nodes(lit_null(bftSignedInt64), lit_int(1))), "N", 0},
      {"1 + NULL + 2", arith(doADD, nodes(lit_int(1), lit_null(bftSignedInt32), lit_int(2))), "N", 0},
      {"MOD(-7, 3)", arith(doMOD, nodes(lit_int(-7), lit_i32(3))), "-1", 0},
      {"MOD(7.9, 3) in Int64", arith(doMOD, nodes(lit_double(7.9), lit_int(3))), "1", 0},
      {"MOD(7, 0)", arith(doMOD, nodes(lit_int(7), lit_int(0))), "", kErrDivisionFailed},
      {"MOD(7, 0.4) divides by 0 in Int64", arith(doMOD, nodes(lit_int(7), lit_double(0.4))), "", kErrDivisionFailed},
      {"MOD(NULL, 0)", arith(doMOD, nodes(lit_null(bftSignedInt64), lit_int(0))), "N", 0},
      {"MOD(INT64_MIN, -1)", arith(doMOD, nodes(lit_int(INT64_MIN), lit_int(-1))), "0", 0},
      {"1 / 0.0", arith(doDIV, nodes(lit_int(1), lit_double(0))), "", kErrDivisionFailed},
      {"POWER(2, 10)", arith(doPOWER, nodes(lit_i32(2), lit_i32(10))), "1024", 0},
      {"6 & 3", arith(doBitwiseAND, nodes(lit_int(6), lit_int(3))), "2", 0},
      {"6 | 3", arith(doBitwiseOR, nodes(lit_int(6), lit_int(3))), "7", 0},
      {"6 XOR 3", arith(doXOR, nodes(lit_int(6), lit_int(3))), "5", 0},
      {"1 SHL 4", arith(doSHL, nodes(lit_int(1), lit_int(4))), "16", 0},
      {"16 SHR 2", arith(doSHR, nodes(lit_int(16), lit_int(2))), "4", 0},
      {"~1", arith(doBitwiseNOT, nodes(lit_int(1))), "-2", 0},
      {"~1 + 1 (ledger)", arith(doADD, nodes(arith(doBitwiseNOT, nodes(lit_int(1))), lit_int(1))), "-1", 0},
      {"ABS(-3)", arith(doABS, nodes(lit_int(-3))), "3", 0},
      {"SIGN(-3)", arith(doSIGN, nodes(lit_int(-3))), "-1", 0},
      {"CEILING(2.1)", arith(doCEILING, nodes(lit_double(2.1))), "3", 0},
      {"FLOOR(-2.1)", arith(doFLOOR, nodes(lit_double(-2.1))), "-3", 0},
      {"ROUND(2.5) half-even", arith(doROUND, nodes(lit_double(2.5))), "2", 0},
      {"ROUND(3.5) half-even", arith(doROUND, nodes(lit_double(3.5))), "4", 0},
      {"ROUND(2.567, 2) text", arith(doROUND, nodes(lit_double(2.567), lit_int(2))), "2.57", 0},
      {"TRUNCATE(2.567, 2) text", arith(doTRUNCATE, nodes(lit_double(2.567), lit_int(2))), "2.56", 0},
      {"TRUNCATE(-2.7)", arith(doTRUNCATE, nodes(lit_double(-2.7))), "-2", 0},
      {"SQRT(16)", arith(doSQRT, nodes(lit_int(16))), "4", 0},
      {"SQR(-3)", arith(doSQR, nodes(lit_i32(-3))), "9", 0},
      {"LOG(8, 2)", arith(doLOG, nodes(lit_double(8), lit_double(2))), "3", 0},
      {"HEX(255)", arith(doHEX, nodes(lit_i32(255))), "000000FF", 0},
      {"HEX(255, 2)", arith(doHEX, nodes(lit_i32(255), lit_int(2))), "0x000000ff", 0},
      {"HEX(255, NULL)", arith(doHEX, nodes(lit_i32(255), lit_null())), "", kErrValueIsNull},
      {"unknown operator", arith(doCONCAT, nodes(lit_int(1))), "", kErrArithmeticUnknownOperator},
  };
  run_node_cases(cases);

  // Overflow is the value type's checked arithmetic, never a wrap.
  NodePtr big = arith(doADD, nodes(lit_int(INT64_MAX), lit_int(1)));
  EXPECT_THROW(big->GetDataValue(), EIntOverflow);
  // A HEX prefix outside the three formats is a range error, not a guess.
  NodePtr hex = arith(doHEX, nodes(lit_i32(255), lit_int(7)));
  EXPECT_THROW(hex->GetDataValue(), ERangeError);
}

// Each listed operator is evaluated with no children at all and must raise its own operand-count
// error rather than a generic one.
TEST(ArithmeticNode, ArityChecks) {
  const std::pair<TKVTDataOperator, std::int32_t> checked[] = {
      {doEXP, kErrExpOperands},         {doLOG, kErrLogOperands},     {doLOG10, kErrLog10Operands},
      {doCOS, kErrCosOperands},         {doSIN, kErrSinOperands},     {doACOS, kErrAcosOperands},
      {doASIN, kErrAsinOperands},       {doATAN, kErrAtanOperands},   {doCOT, kErrCotOperands},
      {doTAN, kErrTanOperands},         {doSQR, kErrSqrOperands},     {doSQRT, kErrSqrtOperands},
      {doDEGREES, kErrDegreesOperands}, {doRADIANS, kErrRadiansOperands},
  };
  for (const auto& [op, code] : checked) {
    // The operator's numeric value goes into the trace so a failure names the operator that failed
    // the loop iteration.
    SCOPED_TRACE(static_cast<int>(op));
    EXPECT_KVT_ERROR(arith(op, {})->GetDataValue(), code);
  }
  NodePtr atan2 = arith(doATAN2, nodes(lit_double(1)));
  // The exception is caught here, not with EXPECT_KVT_ERROR, so that both the code and the message
  // text can be checked. The message must state the actual and the expected child count.
  try {
    atan2->GetDataValue();
    ADD_FAILURE() << "ATAN2 with one operand evaluated";
  } catch (const EKVTException& e) {
    EXPECT_EQ(e.NativeError(), kErrAtan2Operands);
    EXPECT_NE(std::string(e.what()).find("Children.Count = 1, Expected Children.Count = 2"),
              std::string::npos)
        << e.what();
  }
  EXPECT_KVT_ERROR(arith(doCUMSUM, {})->GetDataValue(), kErrCumSumNoOperand);
  EXPECT_KVT_ERROR(arith(doCUMPROD, {})->GetDataValue(), kErrCumProdNoOperand);
  // Operators without a check refuse a missing operand with the engine's
  // missing-value error.
  EXPECT_KVT_ERROR(arith(doDIV, nodes(lit_int(1)))->GetDataValue(), kErrBooleanValueNil);
  EXPECT_KVT_ERROR(arith(doBitwiseNOT, {})->GetDataValue(), kErrBooleanValueNil);
  // PI takes no operands, and its value must match pi to within 1e-15.
  NodePtr pi = arith(doPI, {});
  EXPECT_NEAR(pi->GetDataValue()->AsDouble(), 3.141592653589793, 1e-15);
}

// Each case holds a label, a node, the declared advanced type and the declared size. The type
// follows the operands and arguments. ROUND and TRUNCATE with a digits argument declare a string
// of kRoundedTextSize, while ROUND without one declares LARGEINT. RANDOM declares EXTENDED without
// a bound and INTEGER with one. POWER takes its type from the base: LARGEINT for an int base even
// with a double exponent, EXTENDED for a double base. CUMPROD with no child declares aftUnknown.
TEST(ArithmeticNode, DeclaredTypesAndSizes) {
  TypeCase cases[] = {
      {"MOD", arith(doMOD, nodes(lit_double(1), lit_double(2))), aftLargeint, 0},
      {"word - word", arith(doSUB, nodes(lit_small(bftUnsignedInt16, 1), lit_small(bftUnsignedInt16, 3))), aftInteger, 0},
      {"int + int", arith(doADD, nodes(lit_i32(1), lit_i32(3))), aftInteger, 0},
      {"ROUND(x, 2)", arith(doROUND, nodes(lit_double(1), lit_int(2))), aftString, kRoundedTextSize},
      {"ROUND(x)", arith(doROUND, nodes(lit_double(1))), aftLargeint, 0},
      {"TRUNCATE(x, 2)", arith(doTRUNCATE, nodes(lit_double(1), lit_int(2))), aftString, kRoundedTextSize},
      {"RANDOM()", arith(doRANDOM, {}), aftExtended, 0},
      {"RANDOM(10)", arith(doRANDOM, nodes(lit_int(10))), aftInteger, 0},
      {"CEILING", arith(doCEILING, nodes(lit_double(1))), aftInteger, 0},
      {"POWER(int)", arith(doPOWER, nodes(lit_i32(2), lit_double(2))), aftLargeint, 0},
      {"POWER(float)", arith(doPOWER, nodes(lit_double(2), lit_i32(2))), aftExtended, 0},
      {"CUMSUM(double)", arith(doCUMSUM, nodes(lit_double(2))), aftDouble, 0},
      {"CUMSUM(int)", arith(doCUMSUM, nodes(lit_i32(2))), aftLargeint, 0},
      {"CUMPROD()", arith(doCUMPROD, {}), aftUnknown, 0},
      {"PI", arith(doPI, {}), aftExtended, 0},
      {"HEX(int)", arith(doHEX, nodes(lit_i32(1))), aftString, 9},
      {"int + double", arith(doADD, nodes(lit_i32(1), lit_double(2))), aftDouble, 0},
      {"unknown: base rule", arith(doCONCAT, nodes(lit_i32(1))), aftInteger, 0},
  };
  run_type_cases(cases);
}

TEST(ArithmeticNode, RandomStaysInItsRange) {
  // A fixed seed makes the 1000 draws below repeatable, so the set of seen values is the same on
  // every run.
  engine_random_seed(7);
  NodePtr unit = arith(doRANDOM, {});
  NodePtr ten = arith(doRANDOM, nodes(lit_int(10)));
  std::set<std::int64_t> seen;
  // Already the first draw of a fresh node is an integer of the range.
  EXPECT_EQ(ten->GetDataValue()->DataType(), bftSignedInt32);
  // RANDOM() must fall in [0, 1) and RANDOM(10) in [0, 10) on every draw, not only on average.
  for (int i = 0; i < 1000; ++i) {
    const double r = unit->GetDataValue()->AsDouble();
    EXPECT_GE(r, 0.0);
    EXPECT_LT(r, 1.0);
    const std::int64_t k = ten->GetDataValue()->AsInt64();
    EXPECT_GE(k, 0);
    EXPECT_LT(k, 10);
    seen.insert(k);
  }
  // With this seed, all ten values 0 through 9 appear within 1000 draws.
  EXPECT_EQ(seen.size(), 10u);
  // The range constant keeps its own type (the draw converts a copy).
  EXPECT_EQ(ten->Child(0)->StoredValue().DataType(), bftSignedInt64);
}

class ArithmeticRows : public TableFixture {
 protected:
  // The node's results over rows whose column A holds the given values
  // (nullopt: NULL).
  std::vector<std::string> over_a(TKVTExprNode& n, std::vector<std::optional<std::int32_t>> a) {
    // Rows are fed one after another to the same node, so a running function carries its state
    // from one value to the next in list order.
    std::vector<std::string> out;
    for (const auto& v : a) {
      n.AssignCursorBuffer(row(v));
      out.push_back(eval(n));
    }
    return out;
  }
  using V = std::vector<std::string>;
};

// Trace of {1, NULL, 2}: 1, then the NULL leaves the sum at 1, then 1 + 2 = 3. The next call
// continues from 3, so {1} gives 4.
TEST_F(ArithmeticRows, RunningSumAndProduct) {
  const std::optional<std::int32_t> null;
  NodePtr sum = arith(doCUMSUM, nodes(field(u"A")));
  sum->AssignCursor(&cursor);
  EXPECT_EQ(over_a(*sum, {1, null, 2}), (V{"1", "1", "3"}));
  // The running value lives on until someone restarts it.
  EXPECT_EQ(over_a(*sum, {1}), (V{"4"}));
  sum->ResetRunningState();
  // After the reset nothing has been summed yet, so a NULL row shows 0 rather than NULL, and the
  // next row starts from 4.
  EXPECT_EQ(over_a(*sum, {null, 4}), (V{"0", "4"}));
  // A copy starts again; so does the node after Assign.
  NodePtr copy = sum->MakeCopy(nullptr);
  copy->AssignCursor(&cursor);
  // The copy's first row gives 5, not 4 + 5 = 9, because the copy carries none of the original's
  // running total.
  EXPECT_EQ(over_a(*copy, {5}), (V{"5"}));
  sum->Assign(copy.get());
  EXPECT_FALSE(static_cast<TKVTExprNodeArithmetic&>(*sum).HasPriorValue());

  NodePtr prod = arith(doCUMPROD, nodes(field(u"A")));
  prod->AssignCursor(&cursor);
  // A leading NULL gives 1, the empty product, and then 1 * 3 = 3 and 3 * 2 = 6.
  EXPECT_EQ(over_a(*prod, {null, 3, 2}), (V{"1", "3", "6"}));

  // A reset from the root reaches a running function further down.
  NodePtr tree = arith(doADD, nodes(arith(doCUMSUM, nodes(field(u"A"))), lit_int(100)));
  tree->AssignCursor(&cursor);
  // The first row gives 1 + 100 = 101. The second gives (1 + 2) + 100 = 103. After the reset the
  // sum restarts, so 7 + 100 = 107.
  EXPECT_EQ(over_a(*tree, {1, 2}), (V{"101", "103"}));
  tree->ResetRunningState();
  EXPECT_EQ(over_a(*tree, {7}), (V{"107"}));

  // An INTEGER column is summed in 64 bits, as its declared LARGEINT says.
  NodePtr wide = arith(doCUMSUM, nodes(field(u"A")));
  wide->AssignCursor(&cursor);
  // 2147483647 * 2 = 4294967294, which lies beyond any 32-bit value, so the running sum must be
  // held in 64 bits.
  EXPECT_EQ(over_a(*wide, {INT32_MAX, INT32_MAX}), (V{"2147483647", "4294967294"}));

  // A floating column starts from 0.0 and stays floating.
  NodePtr doubles = arith(doCUMSUM, nodes(field(u"E")));
  doubles->AssignCursor(&cursor);
  doubles->AssignCursorBuffer(row(1, std::nullopt, std::nullopt, std::nullopt));
  // The first row has a NULL E, so the floating sum shows its start, 0.
  EXPECT_EQ(eval(*doubles), "0");
  doubles->AssignCursorBuffer(row(1, std::nullopt, std::nullopt, 1.5));
  EXPECT_EQ(eval(*doubles), "1.5");
}

TEST_F(ArithmeticRows, RunningFunctionsRefuseText) {
  // B is a text column. A NULL B adds nothing and raises no error, but a text value raises the
  // running function's not-numeric error.
  NodePtr sum = arith(doCUMSUM, nodes(field(u"B")));
  sum->AssignCursor(&cursor);
  sum->AssignCursorBuffer(row(1));  // B is NULL: no error
  EXPECT_EQ(eval(*sum), "0");
  sum->AssignCursorBuffer(row(1, "x"));
  EXPECT_KVT_ERROR(sum->GetDataValue(), kErrCumSumNotNumeric);
  NodePtr prod = arith(doCUMPROD, nodes(field(u"B")));
  prod->AssignCursor(&cursor);
  prod->AssignCursorBuffer(row(1, "x"));
  EXPECT_KVT_ERROR(prod->GetDataValue(), kErrCumProdNotNumeric);
}

TEST_F(ArithmeticRows, ManyRowsLeaveRecordsAndConstantsAlone) {
  // Every operand is loaded by reference and worked on in place: the record
  // bytes and the constants must come through unchanged.
  std::vector<NodePtr> exprs;
  exprs.push_back(arith(doADD, nodes(field(u"A"), lit_i32(1))));
  exprs.push_back(arith(doSUB, nodes(field(u"A"))));
  exprs.push_back(arith(doMUL, nodes(field(u"E"), lit_double(2))));
  exprs.push_back(arith(doMOD, nodes(field(u"A"), lit_i32(3))));
  exprs.push_back(arith(doPOWER, nodes(field(u"A"), lit_i32(2))));
  exprs.push_back(arith(doBitwiseNOT, nodes(field(u"A"))));
  exprs.push_back(arith(doROUND, nodes(field(u"E"), lit_i32(1))));
  exprs.push_back(arith(doABS, nodes(lit_i32(-4))));
  exprs.push_back(arith(doSUB, nodes(lit_double(2.5))));
  exprs.push_back(arith(doCUMSUM, nodes(field(u"A"))));
  exprs.push_back(arith(doCUMPROD, nodes(lit_i32(2))));
  std::vector<std::byte*> rows;
  // Every fifth row (i % 5 == 0) has a NULL A, and every other row has A = i - 100. E = i * 0.25
  // on every row, so row 199 has A = 99 and E = 49.75.
  for (int i = 0; i < 200; ++i) rows.push_back(row(i % 5 == 0 ? std::optional<std::int32_t>() : i - 100,
                                                   std::nullopt, std::nullopt, i * 0.25));
  // A whole copy of the fixture's record bytes, taken before any evaluation, for comparison byte
  // for byte afterwards.
  const std::vector<std::vector<std::byte>> records_before = buffers;
  std::vector<std::vector<std::string>> constants_before;
  for (NodePtr& e : exprs) {
    e->AssignCursor(&cursor);
    // Constant images are taken after the cursor is bound but before the first row, so any change
    // made during evaluation shows up.
    constants_before.push_back(constant_images(*e));
  }
  for (std::byte* r : rows) {
    for (NodePtr& e : exprs) {
      e->AssignCursorBuffer(r);
      // Resetting CUMPROD on every row keeps its product at 2. Otherwise it would grow to 2 raised
      // to the row count over 200 rows, which exceeds 64 bits.
      if (e->Operator() == doCUMPROD) e->ResetRunningState();
      e->GetDataValue();
    }
  }
  EXPECT_TRUE(buffers == records_before);
  for (std::size_t i = 0; i < exprs.size(); ++i) EXPECT_EQ(constant_images(*exprs[i]), constants_before[i]) << i;
  // The last row's results, for the record: row 199 has A = 99, E = 49.75.
  EXPECT_EQ(eval(*exprs[0]), "100");
  // MOD(99, 3) = 0.
  EXPECT_EQ(eval(*exprs[3]), "0");
  // ABS(-4) does not read the row, so it gives 4 whatever the last row holds.
  EXPECT_EQ(eval(*exprs[7]), "4");
}

}  // namespace
}  // namespace KVTExprNodeArithmetic_test
}  // namespace kvt
