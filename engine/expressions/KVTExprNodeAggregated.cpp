#include "engine/expressions/KVTExprNodeAggregated.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <functional>
#include <typeinfo>
#include <utility>

#include "engine/expressions/KVTExprNodeField.h"
#include "engine/expressions/algebra_operator.h"
#include "engine/expressions/evaluation_pass.h"
#include "engine/expressions/typed_field_reader.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/checked.h"
#include "engine/foundation/code_page.h"
#include "engine/foundation/field_types.h"
#include "engine/schema/record_buffer.h"

namespace kvt {

namespace {

// A hash set that grew for a large group is dropped rather than cleared,
// since clearing costs its bucket count: many small groups after one large
// one must not pay for it each time.
constexpr std::size_t kKeepBuckets = 64;

template <typename T>
void append_bytes(std::string& Key, const T& Value) {
  Key.append(reinterpret_cast<const char*>(&Value), sizeof(Value));
}

// The canonical DISTINCT key of a value that is not NULL: values that
// compare equal in their common type get one key, texts compared by their
// exact characters.
//
//   tag   value kind            bytes
//   'I'   integral number       int64 (floating values with no fraction
//                               within the int64 range included)
//   'D'   other finite number   IEEE double (when the value is exact in it)
//   'E'   other Extended        the 10 bytes of the x87 value
//   'N'   NaN                   none
//   'S'   text (ANSI or 16-bit) UTF-16 code units
//   'T'   date, time, datetime  the TDateTime double
//   'B'   Boolean               one byte
//   'X'   bytes, BLOB           the bytes
void canonical_key(const TKVTVariant& V, std::string& Key) {
  Key.clear();
  const TKVTBaseFieldType t = V.DataType();
  if (V.IsIntegerDataType()) {
    Key.push_back('I');
    append_bytes(Key, V.AsInt64());
    return;
  }
  switch (t) {
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency: {
      const long double x = t == bftExtended ? V.AsExtended() : static_cast<long double>(V.AsDouble());
      if (std::isnan(x)) {
        Key.push_back('N');
      } else if (std::trunc(x) == x && x >= -9223372036854775808.0L && x < 9223372036854775808.0L) {
        Key.push_back('I');
        append_bytes(Key, static_cast<std::int64_t>(x));
      } else if (static_cast<long double>(static_cast<double>(x)) == x) {
        Key.push_back('D');
        append_bytes(Key, static_cast<double>(x));
      } else {
        Key.push_back('E');
        Key.append(reinterpret_cast<const char*>(&x), 10);
      }
      return;
    }
    case bftChar:
    case bftVarchar:
      if (!V.IsBlob()) {
        // ASCII texts widen byte by byte; others through the code page.
        const char* p = reinterpret_cast<const char*>(V.PData());
        const std::size_t n = static_cast<std::size_t>(std::max(V.StrLen(), 0));
        Key.push_back('S');
        bool ascii = true;
        for (std::size_t i = 0; i < n && ascii; ++i) ascii = static_cast<unsigned char>(p[i]) < 0x80;
        if (ascii) {
          for (std::size_t i = 0; i < n; ++i) {
            const char16_t c = static_cast<unsigned char>(p[i]);
            append_bytes(Key, c);
          }
          return;
        }
        const std::u16string wide = engine_code_page().decode(std::string_view(p, n));
        Key.append(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
        return;
      }
      [[fallthrough]];
    case bftWideChar:
    case bftWideVarchar:
    case bftClob:
    case bftWideClob: {
      const std::u16string wide = V.AsWideString();
      Key.push_back('S');
      Key.append(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
      return;
    }
    case bftDate:
    case bftTime:
    case bftDateTime:
      Key.push_back('T');
      append_bytes(Key, V.AsTDateTime());
      return;
    case bftLogical:
      Key.push_back('B');
      Key.push_back(V.AsBoolean() ? 1 : 0);
      return;
    default:
      Key.push_back('X');
      Key.push_back(static_cast<char>(t));
      Key.append(reinterpret_cast<const char*>(V.PData()), static_cast<std::size_t>(V.DataSize()));
      return;
  }
}

bool is_float_or_currency_type(TKVTAdvancedFieldType T) noexcept {
  return T == aftSingle || T == aftDouble || T == aftExtended || T == aftCurrency;
}

}  // namespace

void AggregateValueKey(const TKVTVariant& V, std::string& Key) { canonical_key(V, Key); }

TKVTExprNodeAggregated::TKVTExprNodeAggregated(TKVTExpression* aParentExpr, TKVTDataOperator Op)
    : TKVTExprNode(aParentExpr, Op, true, false) {}

TKVTExprNodeAggregated::TKVTExprNodeAggregated(TKVTExpression* aParentExpr, TKVTDataOperator Op,
                                               bool aDistinct, NodePtr Node, bool aDesc,
                                               NodePtr Node2)
    : TKVTExprNode(aParentExpr, Op, std::move(Node), std::move(Node2), true, false),
      FDistinct(aDistinct),
      FDesc(aDesc) {}

TKVTExprNodeAggregated::~TKVTExprNodeAggregated() = default;

TKVTAdvancedFieldType TKVTExprNodeAggregated::GetDataType() {
  const TKVTAdvancedFieldType operand = ChildrenCount() > 0 ? Child(0)->GetDataType() : aftUnknown;
  switch (FOperator) {
    case doSUM:
      if (ChildrenCount() == 0) return aftUnknown;
      return is_float_or_currency_type(operand) ? operand : aftLargeint;
    case doAVG:
    case doSTDDEV: return aftDouble;
    case doMIN:
    case doMAX: return operand;
    case doCOUNT:
    case doCOUNTALL: return aftInteger;
    case doGROUP_CONCAT:
      if (ChildrenCount() == 0) return aftUnknown;
      return IsStringAdvancedFieldType(operand) ? operand : aftWideChar;
    default: return aftUnknown;
  }
}

void TKVTExprNodeAggregated::reset_group() {
  FCount = 0;
  FAnyRow = false;
  FSumKind = SumKind::None;
  FIntSum = 0;
  FDoubleSum = 0;
  FExtendedSum = 0;
  FXm = 0;
  if (FDistinctKeys.bucket_count() > kKeepBuckets) {
    FDistinctKeys = {};
  } else {
    FDistinctKeys.clear();
  }
  FValues.clear();
  FDoubles.clear();
}

void TKVTExprNodeAggregated::SwapGroupState(GroupState& State) {
  std::swap(FCount, State.Count);
  std::swap(FAnyRow, State.AnyRow);
  auto kind = static_cast<std::uint8_t>(FSumKind);
  std::swap(kind, State.SumKind);
  FSumKind = static_cast<SumKind>(kind);
  std::swap(FIntSum, State.IntSum);
  std::swap(FDoubleSum, State.DoubleSum);
  std::swap(FExtendedSum, State.ExtendedSum);
  std::swap(FXm, State.Xm);
  const bool keeps_value = FOperator == doMIN || FOperator == doMAX;
  const bool fresh = State.Extra == nullptr;
  if (fresh) {
    if (!keeps_value && FDistinctKeys.empty() && FValues.empty() && FDoubles.empty()) return;
    State.Extra = std::make_unique<GroupState::Held>();
  }
  GroupState::Held& held = *State.Extra;
  FDistinctKeys.swap(held.DistinctKeys);
  FValues.swap(held.Values);
  FDoubles.swap(held.Doubles);
  // Only MIN and MAX carry their value from row to row; the others make
  // Value from the counters when asked.
  if (!keeps_value) return;
  TKVTVariant current;
  current.Assign(&Value, true, false);
  if (fresh)
    Value.SetNull(Value.DataType());
  else
    Value.Assign(&held.Kept, true, false);
  held.Kept.Assign(&current, true, false);
}

void TKVTExprNodeAggregated::Init() {
  reset_group();
  slot_read_failed_ = false;
  operand_place_.Forget();
  Value.SetNull(Value.DataType());
  if (FOperator == doGROUP_CONCAT && FSeparatorWide.empty() && FSeparatorAnsi.empty()) {
    FSeparatorWide.assign(1, u',');
    FSeparatorAnsi.assign(1, ',');
    if (ChildrenCount() > 1) {
      // A NULL separator leaves both empty: it is read again next group.
      const TKVTVariant* sep = Child(1)->GetDataValue();
      if (sep == nullptr || sep->IsNull()) {
        FSeparatorWide.clear();
        FSeparatorAnsi.clear();
      } else {
        FSeparatorWide = sep->AsWideString();
        FSeparatorAnsi = sep->AsString();
      }
    }
  }
  if ((FDistinct || FOperator == doGROUP_CONCAT || FOperator == doSTDDEV) && ChildrenCount() == 0) {
    RaiseKVTError(kErrAggregateNoChildren, u"Error - no children in expression node");
  }
}

bool TKVTExprNodeAggregated::is_new(const TKVTVariant& V) {
  canonical_key(V, FKey);
  return FDistinctKeys.insert(FKey).second;
}

void TKVTExprNodeAggregated::add_to_sum(const TKVTVariant& V, std::int32_t NotNumericCode) {
  if (!V.IsNumericDataType()) {
    RaiseKVTError(NotNumericCode, u"Not numeric argument in numeric operator '%s'",
                  {GetOperatorName(FOperator)});
  }
  if (V.IsIntegerDataType()) {
    add_integer_to_sum(V.AsInt64());
    return;
  }
  if (V.DataType() == bftExtended) {
    if (FSumKind == SumKind::Integer) FExtendedSum = static_cast<long double>(FIntSum);
    if (FSumKind == SumKind::Double) FExtendedSum = FDoubleSum;
    FSumKind = SumKind::Extended;
    FExtendedSum += V.AsExtended();
    return;
  }
  // Single, Double, Currency (a double amount).
  add_double_to_sum(V.AsDouble());
}

void TKVTExprNodeAggregated::add_integer_to_sum(std::int64_t I) {
  switch (FSumKind) {
    case SumKind::None:
    case SumKind::Integer:
      FSumKind = SumKind::Integer;
      FIntSum = checked_add<std::int64_t>(FIntSum, I);
      return;
    case SumKind::Double: FDoubleSum += static_cast<double>(I); return;
    case SumKind::Extended: FExtendedSum += static_cast<long double>(I); return;
  }
}

void TKVTExprNodeAggregated::add_double_to_sum(double d) {
  switch (FSumKind) {
    case SumKind::None: FSumKind = SumKind::Double; FDoubleSum = d; return;
    case SumKind::Integer:
      FSumKind = SumKind::Double;
      FDoubleSum = static_cast<double>(FIntSum) + d;
      return;
    case SumKind::Double: FDoubleSum += d; return;
    case SumKind::Extended: FExtendedSum += d; return;
  }
}

bool TKVTExprNodeAggregated::accumulate_slot(std::int32_t Increment) {
  TKVTExprNode* operand = Child(0);
  if (typeid(*operand) != typeid(TKVTExprNodeField)) return false;
  const auto& f = static_cast<const TKVTExprNodeField&>(*operand);
  TKVTAO* ao = f.AO();
  if (ao == nullptr || f.FieldNo() < 0 || f.RecordBuffer() != nullptr) return false;
  TKVTAO::FieldSlot slot;
  // The place found through the operators that pass the column on, else
  // the slot asked of the operator for this row.
  if (operand_place_.Record(ao, f.FieldNo(), slot) == nullptr &&
      (!ao->CurrentFieldSlot(f.FieldNo(), slot) || slot.Record == nullptr))
    return false;
  // The value the field node would give: NULL, or the slot's bytes.
  const bool null = IsFieldNull(slot.Record, slot.NullBit);
  bool integer = false;
  std::int64_t i = 0;
  double d = 0;
  if (!null) {
    // Integers of every width as the value's AsInt64, Single, Double and
    // Currency as its AsDouble; a slot shorter than its type, and every
    // other type, takes the evaluated value.
    const std::byte* p = slot.Record + slot.Offset;
    if (slot.Type == bftSignedInt32 && slot.Size >= 4) {
      i = load_field_bytes<std::int32_t>(p);
      integer = true;
    } else if (field_value_class(slot.Type) == FieldValueClass::kInteger) {
      if (!read_ordered_integer(slot.Type, p, slot.Size, i)) return false;
      integer = true;
    } else if (!read_float_field(slot.Type, p, slot.Size, d)) {
      return false;
    }
  }
  // As Accumulate takes a value: the sum first, then AVG's count.
  if (FOperator == doSUM) FAnyRow = true;
  if (null) return true;
  if (FOperator != doCOUNT) {
    // An integer into an integer sum (the usual row) is added here; the
    // other pairs change or widen the sum's kind.
    if (integer && FSumKind == SumKind::Integer)
      FIntSum = checked_add<std::int64_t>(FIntSum, i);
    else if (integer)
      add_integer_to_sum(i);
    else
      add_double_to_sum(d);
    if (FOperator == doSUM) return true;
  }
  FCount = checked_add<std::int32_t>(FCount, Increment);
  return true;
}

void TKVTExprNodeAggregated::Accumulate(std::int32_t Increment) {
  // Only COUNT(*) stands for several rows at once; the others would take
  // the row's value once for all of them.
  assert((Increment == 1 || FOperator == doCOUNTALL) && "row-count shortcut on an aggregate");
  if (FOperator == doCOUNTALL) {
    FCount = checked_add<std::int32_t>(FCount, Increment);
    return;
  }
  // The operand's value, unless a NULL in its subtree makes the row's
  // value NULL. One pass: the NULL walk reads the values the evaluation
  // just made instead of evaluating the subtree again.
  if (!FDistinct && !slot_read_failed_ && ChildrenCount() > 0 &&
      (FOperator == doSUM || FOperator == doAVG || FOperator == doCOUNT)) {
    if (accumulate_slot(Increment)) return;
    // The operand's operator or type gives no slot: not asked again until
    // the next Init.
    slot_read_failed_ = true;
  }
  const TKVTVariant* v = &FNull;
  if (ChildrenCount() > 0) {
    const EvaluationPassScope pass;
    TKVTExprNode& operand = *Child(0);
    const TKVTVariant* value = operand.GetDataValue();
    if (value != nullptr && !value->IsNull() && !operand.HasNullValuesInPass()) v = value;
  }
  switch (FOperator) {
    case doSUM:
      FAnyRow = true;
      if (!v->IsNull() && (!FDistinct || is_new(*v))) add_to_sum(*v, kErrSumNotNumeric);
      return;
    case doAVG:
      if (!v->IsNull() && (!FDistinct || is_new(*v))) {
        add_to_sum(*v, kErrAvgNotNumeric);
        FCount = checked_add<std::int32_t>(FCount, Increment);
      }
      return;
    case doMIN:
    case doMAX: {
      if (v->IsNull()) {
        if (Value.IsNull() && ChildrenCount() > 0) Value.Clear(AdvancedToBaseFieldType(Child(0)->GetDataType()));
        return;
      }
      const TKVTCompareResult wanted = FOperator == doMIN ? cmprLower : cmprGreater;
      if (Value.IsNull() || v->Compare(Value, false, FCaseInsensitive, false) == wanted) {
        Value.Assign(v, true, true);
      }
      return;
    }
    case doCOUNT:
      if (!v->IsNull() && (!FDistinct || is_new(*v))) FCount = checked_add<std::int32_t>(FCount, Increment);
      return;
    case doGROUP_CONCAT:
      if (!v->IsNull() && (!FDistinct || is_new(*v))) {
        auto copy = std::make_unique<TKVTVariant>();
        copy->Assign(v, true, true);
        FValues.push_back(std::move(copy));
      }
      return;
    case doSTDDEV: {
      if (v->IsNull()) return;
      double x = 0;
      if (v->DataType() == bftDouble) {
        x = v->AsDouble();
      } else {
        FScratch.Assign(v, true, true);
        FScratch.Cast(bftDouble);
        x = FScratch.AsDouble();
      }
      if (FDistinct) {
        FScratch.Clear(bftDouble);
        FScratch.SetAsDouble(x);
        if (!is_new(FScratch)) return;
      }
      FDoubles.push_back(x);
      FXm += x;
      FCount = checked_add<std::int32_t>(FCount, 1);
      return;
    }
    default:
      RaiseKVTError(kErrAggregateUnknownOperator, u"Unknown operator: '%s'",
                    {GetOperatorName(FOperator)});
  }
}

// SUM: the sum in the result type; integers as LARGEINT. Rows that were
// all NULL give 0, no rows NULL.
void TKVTExprNodeAggregated::sum_result() {
  const TKVTAdvancedFieldType declared = GetDataType();
  if (!FAnyRow) {
    Value.Clear(is_float_or_currency_type(declared) ? AdvancedToBaseFieldType(declared)
                                                    : bftSignedInt64);
    return;
  }
  long double sum = 0;
  switch (FSumKind) {
    case SumKind::None:
    case SumKind::Integer:
      if (!is_float_or_currency_type(declared)) {
        Value.Clear(bftSignedInt64);
        Value.SetAsInt64(FIntSum);
        return;
      }
      sum = static_cast<long double>(FIntSum);
      break;
    case SumKind::Double: sum = FDoubleSum; break;
    case SumKind::Extended: sum = FExtendedSum; break;
  }
  switch (declared) {
    case aftSingle: Value.Clear(bftSingle); Value.SetAsSingle(static_cast<float>(sum)); return;
    case aftCurrency: Value.Clear(bftCurrency); Value.SetAsCurrency(static_cast<double>(sum)); return;
    case aftExtended: Value.Clear(bftExtended); Value.SetAsExtended(sum); return;
    default: break;
  }
  if (FSumKind == SumKind::Extended) {
    Value.Clear(bftExtended);
    Value.SetAsExtended(sum);
  } else {
    Value.Clear(bftDouble);
    Value.SetAsDouble(static_cast<double>(sum));
  }
}

// AVG: NULL without values; integers keep the integer quotient (truncated
// toward zero), floating sums a floating one; DOUBLE either way.
void TKVTExprNodeAggregated::avg_result() {
  Value.Clear(bftDouble);
  if (FCount == 0) return;
  switch (FSumKind) {
    case SumKind::None:
    case SumKind::Integer: Value.SetAsDouble(static_cast<double>(FIntSum / FCount)); return;
    case SumKind::Double: Value.SetAsDouble(FDoubleSum / FCount); return;
    case SumKind::Extended: Value.SetAsDouble(static_cast<double>(FExtendedSum / FCount)); return;
  }
}

// GROUP_CONCAT: the values sorted once (stable; descending with DESC),
// joined with the separator in one buffer.
void TKVTExprNodeAggregated::group_concat_result() {
  const TKVTBaseFieldType type = AdvancedToBaseFieldType(GetDataType());
  const bool wide = IsWideStringBaseFieldType(type) || type == bftUnknown;
  Value.Clear(wide ? bftWideVarchar : bftVarchar);
  if (FValues.empty()) return;
  const bool desc = FDesc;
  std::stable_sort(FValues.begin(), FValues.end(),
                   [desc](const std::unique_ptr<TKVTVariant>& a, const std::unique_ptr<TKVTVariant>& b) {
                     return desc ? b->Compare(*a, false, false, false) == cmprLower
                                 : a->Compare(*b, false, false, false) == cmprLower;
                   });
  if (wide) {
    Value.SetAsWideString(join_values<std::u16string>(FSeparatorWide, [](const TKVTVariant& v) {
      return v.AsWideString();
    }));
  } else {
    Value.SetAsString(join_values<std::string>(FSeparatorAnsi, [](const TKVTVariant& v) {
      return v.AsString();
    }));
  }
}

// The texts of the stored values joined by Separator, in one buffer.
template <typename Text, typename TextOf>
Text TKVTExprNodeAggregated::join_values(const Text& Separator, TextOf text_of) const {
  std::vector<Text> parts;
  parts.reserve(FValues.size());
  std::size_t total = 0;
  for (const auto& v : FValues) {
    parts.push_back(text_of(*v));
    total += parts.back().size() + Separator.size();
  }
  Text out;
  out.reserve(total);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(Separator.data(), Separator.size());
    out.append(parts[i].data(), parts[i].size());
  }
  return out;
}

// STDDEV: the square root of the sample variance. The squares are summed in
// Extended over the values in sorted order (descending with DESC).
void TKVTExprNodeAggregated::stddev_result() {
  Value.Clear(bftDouble);
  if (FCount == 0) return;
  if (FCount == 1) {
    Value.SetAsDouble(0.0);
    return;
  }
  if (FDesc) {
    std::sort(FDoubles.begin(), FDoubles.end(), std::greater<>());
  } else {
    std::sort(FDoubles.begin(), FDoubles.end());
  }
  const long double mean = static_cast<long double>(FXm) / FCount;
  long double squares = 0;
  for (const double x : FDoubles) squares += (x - mean) * (x - mean);
  Value.SetAsDouble(static_cast<double>(std::sqrt(squares / (FCount - 1))));
}

TKVTVariant* TKVTExprNodeAggregated::GetDataValue() {
  switch (FOperator) {
    case doSUM: sum_result(); break;
    case doAVG: avg_result(); break;
    case doCOUNT:
    case doCOUNTALL:
      Value.Clear(bftSignedInt32);
      Value.SetAsInteger(FCount);
      break;
    case doGROUP_CONCAT: group_concat_result(); break;
    case doSTDDEV: stddev_result(); break;
    default: break;  // MIN, MAX: the value kept
  }
  MarkEvaluated();
  return &Value;
}

TKVTExprNode::NodePtr TKVTExprNodeAggregated::CreateEmptyCopy(TKVTExpression* aParentExpr) const {
  return std::make_unique<TKVTExprNodeAggregated>(aParentExpr, doCOUNTALL);
}

void TKVTExprNodeAggregated::Assign(const TKVTExprNode* Source) {
  TKVTExprNode::Assign(Source);
  const auto* s = static_cast<const TKVTExprNodeAggregated*>(Source);
  FDistinct = s->FDistinct;
  FDesc = s->FDesc;
  FSeparatorWide = s->FSeparatorWide;
  FSeparatorAnsi = s->FSeparatorAnsi;
  reset_group();
}

}  // namespace kvt
