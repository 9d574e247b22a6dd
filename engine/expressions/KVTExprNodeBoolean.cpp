/*
 * Evaluates the Boolean node's operators in two forms: GetDataValue writes a three-valued result
 * into Value as a logical, and GetBooleanValue returns a plain bool. Both hand IN, BETWEEN and
 * LIKE to in_test, between_test and like_test, which read children through operand_value. in_test
 * may search a sorted list of pointers into the literal constants' stored values, which
 * sorted_in_list builds. like_test keeps the analysed pattern in a LikeCache. Both caches are
 * allocated on first use and rebuilt when ConstantValuesGeneration or ChildrenVersion no longer
 * match the counters they recorded.
 */
#include "engine/expressions/KVTExprNodeBoolean.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "engine/expressions/KVTExprNodeConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/code_page.h"
#include "engine/foundation/field_types.h"

namespace kvt {

// Types whose values compare by one exact order among themselves, so that
// a sorted list finds exactly the element a scan would find. Outside the
// unnamed namespace: the sorted list's struct below keeps one.
enum class OrderFamily : std::uint8_t { None, Integer, AnsiText, WideText, SameType };

namespace {

// Lists shorter than this are scanned: sorting them saves nothing.
constexpr std::size_t kMinSortedInList = 8;

// Blobs are ruled out before the type is read. Every integer width shares one family, so an
// integer key is searched in a list of integers of other widths; SameType values also need the
// exact base type, which the callers check.
OrderFamily order_family(const TKVTVariant& v) noexcept {
  if (v.IsBlob()) return OrderFamily::None;
  const TKVTBaseFieldType t = v.DataType();
  if (IsIntegerBaseFieldType(t)) return OrderFamily::Integer;
  switch (t) {
    case bftChar:
    case bftVarchar: return OrderFamily::AnsiText;
    case bftWideChar:
    case bftWideVarchar: return OrderFamily::WideText;
    case bftDate:
    case bftTime:
    case bftDateTime:
    case bftLogical: return OrderFamily::SameType;
    default: return OrderFamily::None;  // floating point (NaN), BLOBs, bytes
  }
}

// Unlike order_family, CLOB counts here, so its bytes are read directly.
bool is_ansi_text(TKVTBaseFieldType t) noexcept {
  return t == bftChar || t == bftVarchar || t == bftClob;
}

// A value as 8-bit text: the bytes of an ANSI text value as they are,
// anything else converted into `scratch`.
std::string_view operand_ansi_text(const TKVTVariant& v, std::string& scratch) {
  // No copy: the view points at the value's own bytes, e.g. a Varchar of DataSize 5 gives a 5-byte
  // view.
  if (is_ansi_text(v.DataType())) {
    return {reinterpret_cast<const char*>(v.PData()), static_cast<std::size_t>(v.DataSize())};
  }
  scratch = v.AsString();
  return scratch;
}

// A value as UTF-16 text in `scratch` (record buffers need not align their
// 16-bit texts, so the units are copied).
std::u16string_view operand_wide_text(const TKVTVariant& v, std::u16string& scratch) {
  // DataSize is in bytes and is halved to UTF-16 units, e.g. 10 bytes give 5 units; an odd size
  // such as 7 gives 3 units and copies 6 bytes.
  if (IsWideStringBaseFieldType(v.DataType())) {
    scratch.resize(static_cast<std::size_t>(v.DataSize()) / 2);
    std::memcpy(scratch.data(), v.PData(), scratch.size() * 2);
  } else {
    scratch = v.AsWideString();
  }
  return scratch;
}

[[noreturn]] void raise_invalid_escape() {
  RaiseKVTError(kErrInvalidLikeEscape, u"Invalid escape string for LIKE");
}

// The escape character of a LIKE in 8-bit text: exactly one character that
// the engine code page holds.
char ansi_escape(const TKVTVariant& v) {
  if (IsWideStringBaseFieldType(v.DataType())) {
    const std::u16string w = v.AsWideString();
    const CodePage& cp = engine_code_page();
    // The escape must be one UTF-16 unit that the engine code page can encode.
    if (w.size() != 1 || !cp.can_encode(w)) raise_invalid_escape();
    return cp.encode(w).front();
  }
  const std::string s = v.AsString();
  if (s.size() != 1) raise_invalid_escape();
  return s.front();
}

char16_t wide_escape(const TKVTVariant& v) {
  const std::u16string w = v.AsWideString();
  // Counted in UTF-16 units, so a character written as a surrogate pair has size 2 and is
  // rejected.
  if (w.size() != 1) raise_invalid_escape();
  return w.front();
}

// A literal operand whose value stays put between analyses.
const TKVTExprNodeConst* literal(const TKVTExprNode* node) noexcept {
  const auto* k = dynamic_cast<const TKVTExprNodeConst*>(node);
  // Parameters and constants whose value is linked to other bytes give null, which makes the
  // callers skip their caches.
  if (k == nullptr || k->IsParameter() || k->StoredValue().IsDataLinked()) return nullptr;
  return k;
}

enum class Truth : std::uint8_t { False, True, Null };

Truth truth_of(const TKVTVariant& v) {
  // NULL is tested before AsBoolean is called.
  if (v.IsNull()) return Truth::Null;
  return v.AsBoolean() ? Truth::True : Truth::False;
}

}  // namespace

// The sorted copy of a literal IN list: pointers to the constants' values.
struct TKVTExprNodeBoolean::InList {
  // With children_version, records the state the list was built for; a match returns the cached
  // answer, even an unusable one, without rebuilding.
  std::uint64_t constants_generation = 0;
  std::uint64_t children_version = 0;
  // False when the list does not qualify; that result is cached too, so a short or mixed list is
  // not examined again on every row.
  bool usable = false;
  OrderFamily family = OrderFamily::None;
  TKVTBaseFieldType type = bftUnknown;
  // Points into the constants' StoredValue, which stays valid only while the children are
  // unchanged, hence children_version.
  std::vector<const TKVTVariant*> sorted;
  bool last_used = false;
};

// A literal LIKE pattern analysed for one text width and case setting.
struct TKVTExprNodeBoolean::LikeCache {
  // Cleared to 0 on each fresh analysis and set only when the pattern and escape are literals, so
  // a pattern read from a column is never reused.
  std::uint64_t constants_generation = 0;
  std::uint64_t children_version = 0;
  bool wide = false;
  bool case_insensitive = false;
  std::optional<LikePattern> ansi;
  std::optional<WideLikePattern> utf16;
  std::string text8;      // scratch for 8-bit texts that need converting
  std::u16string text16;  // scratch for UTF-16 texts
};

TKVTExprNodeBoolean::TKVTExprNodeBoolean(TKVTExpression* aParentExpr, bool CaseInsensitive,
                                         bool PartialKey)
    : TKVTExprNode(aParentExpr, CaseInsensitive, PartialKey) {}

TKVTExprNodeBoolean::TKVTExprNodeBoolean(TKVTExpression* aParentExpr, TKVTDataOperator Op,
                                         bool CaseInsensitive, bool PartialKey)
    : TKVTExprNode(aParentExpr, Op, CaseInsensitive, PartialKey) {}

TKVTExprNodeBoolean::TKVTExprNodeBoolean(TKVTExpression* aParentExpr, TKVTDataOperator Op,
                                         NodePtr Node, bool CaseInsensitive, bool PartialKey)
    : TKVTExprNode(aParentExpr, Op, std::move(Node), CaseInsensitive, PartialKey) {}

TKVTExprNodeBoolean::TKVTExprNodeBoolean(TKVTExpression* aParentExpr, TKVTDataOperator Op,
                                         NodePtr Node1, NodePtr Node2, bool CaseInsensitive,
                                         bool PartialKey)
    : TKVTExprNode(aParentExpr, Op, std::move(Node1), std::move(Node2), CaseInsensitive,
                   PartialKey) {}

TKVTExprNodeBoolean::TKVTExprNodeBoolean(TKVTExpression* aParentExpr, TKVTDataOperator Op,
                                         NodePtr Node1, NodePtr Node2, NodePtr Node3,
                                         bool CaseInsensitive, bool PartialKey)
    : TKVTExprNode(aParentExpr, Op, std::move(Node1), std::move(Node2), std::move(Node3),
                   CaseInsensitive, PartialKey) {}

TKVTExprNodeBoolean::~TKVTExprNodeBoolean() = default;

TKVTExprNode::NodePtr TKVTExprNodeBoolean::CreateEmptyCopy(TKVTExpression* aParentExpr) const {
  // Case-insensitive, no partial key, no operator; neither cache nor the ignore list carries over.
  return std::make_unique<TKVTExprNodeBoolean>(aParentExpr, true, false);
}

bool TKVTExprNodeBoolean::UsedSortedInList() const noexcept {
  // False before any IN test and after one whose tested value was NULL.
  return in_list_ != nullptr && in_list_->last_used;
}

TKVTExprNode& TKVTExprNodeBoolean::operand(std::int32_t Index) const {
  // A node the parser left without an operand has no value to give, as a
  // child that returns none.
  if (Index < 0 || Index >= ChildrenCount()) RaiseNilPointer(kErrBooleanValueNil);
  return *Child(Index);
}

const TKVTVariant& TKVTExprNodeBoolean::operand_value(std::int32_t Index) {
  const TKVTVariant* v = operand(Index).GetDataValue();
  if (v == nullptr) RaiseNilPointer(kErrBooleanValueNil);
  return *v;
}

// --- three-valued ---------------------------------------------------------------------------

TKVTVariant* TKVTExprNodeBoolean::GetDataValue() {
  Truth result = Truth::False;
  switch (FOperator) {
    case doNOT: {
      const Truth t = truth_of(operand_value(0));
      // NOT of NULL stays NULL.
      result = t == Truth::Null ? Truth::Null : (t == Truth::True ? Truth::False : Truth::True);
      break;
    }
    case doAND:
      // False as soon as one operand is false, else NULL when one was NULL.
      result = Truth::True;
      // Left to right, stopping at the first false, so later children are not evaluated: NULL,
      // FALSE gives False; NULL, TRUE gives Null; no children gives True.
      for (std::int32_t i = 0; i < ChildrenCount(); ++i) {
        const Truth t = truth_of(operand_value(i));
        if (t == Truth::False) {
          result = Truth::False;
          break;
        }
        if (t == Truth::Null) result = Truth::Null;
      }
      break;
    case doOR:
      result = Truth::False;
      // The mirror of AND: TRUE, NULL gives True at once; NULL, FALSE gives Null; no children
      // gives False.
      for (std::int32_t i = 0; i < ChildrenCount(); ++i) {
        const Truth t = truth_of(operand_value(i));
        if (t == Truth::True) {
          result = Truth::True;
          break;
        }
        if (t == Truth::Null) result = Truth::Null;
      }
      break;
    case doIN:
    case doNOTIN:
      // The bool is compared against the NOT flag, so IN false makes NOT IN true; the result is
      // never Null.
      result = in_test() != (FOperator == doNOTIN) ? Truth::True : Truth::False;
      break;
    case doBETWEEN:
    case doNOTBETWEEN:
      result = between_test() != (FOperator == doNOTBETWEEN) ? Truth::True : Truth::False;
      break;
    case doLIKE:
    case doNOTLIKE:
      result = like_test() != (FOperator == doNOTLIKE) ? Truth::True : Truth::False;
      break;
    case doISNULL:
    case doISNOTNULL:
      result = operand_value(0).IsNull() != (FOperator == doISNOTNULL) ? Truth::True : Truth::False;
      break;
    default:
      RaiseKVTError(kErrBooleanUnknownOperator, u"Unknown operator: '%s'",
                    {GetOperatorName(FOperator)});
  }
  // Value is retyped only when it is not already logical, then overwritten either way.
  if (Value.DataType() != bftLogical) Value.Clear(bftLogical);
  if (result == Truth::Null) {
    Value.SetNull(bftLogical);
  } else {
    Value.SetAsBoolean(result == Truth::True);
  }
  MarkEvaluated();
  return &Value;
}

// --- two-valued -------------------------------------------------------------------------------

bool TKVTExprNodeBoolean::GetBooleanValue() {
  switch (FOperator) {
    case doNOT:
      return !operand(0).GetBooleanValue();
    case doAND:
      for (const NodePtr& c : Children) {
        // Children are skipped by pointer identity; only AND consults the ignore list, OR does
        // not.
        if (std::find(FIgnoreNodes.begin(), FIgnoreNodes.end(), c.get()) != FIgnoreNodes.end()) {
          continue;
        }
        if (!c->GetBooleanValue()) return false;
      }
      return true;
    case doOR:
      for (const NodePtr& c : Children) {
        if (c->GetBooleanValue()) return true;
      }
      return false;
    case doIN: return in_test();
    case doNOTIN: return !in_test();
    case doBETWEEN: return between_test();
    case doNOTBETWEEN: return !between_test();
    case doLIKE: return like_test();
    case doNOTLIKE: return !like_test();
    case doISNULL: return operand_value(0).IsNull();
    case doISNOTNULL: return !operand_value(0).IsNull();
    default:
      RaiseKVTError(kErrBooleanUnknownOperator, u"Unknown operator: '%s'",
                    {GetOperatorName(FOperator)});
  }
}

// --- IN -------------------------------------------------------------------------------------------

TKVTExprNodeBoolean::InList* TKVTExprNodeBoolean::sorted_in_list() {
  const std::uint64_t generation = ConstantValuesGeneration();
  if (in_list_ && in_list_->constants_generation == generation &&
      in_list_->children_version == ChildrenVersion()) {
    // A cached unusable result returns null without scanning the children again.
    return in_list_->usable ? in_list_.get() : nullptr;
  }
  if (!in_list_) in_list_ = std::make_unique<InList>();
  InList& list = *in_list_;
  list.constants_generation = generation;
  list.children_version = ChildrenVersion();
  // Reset before any check, so each early return below leaves an unusable list recorded for the
  // current counters.
  list.usable = false;
  list.sorted.clear();
  // Needs the tested value plus at least kMinSortedInList values: 9 children qualify, 8 do not.
  if (Children.size() < kMinSortedInList + 1) return nullptr;
  list.family = OrderFamily::None;
  for (std::size_t i = 1; i < Children.size(); ++i) {
    const TKVTExprNodeConst* k = literal(Children[i].get());
    if (k == nullptr) return nullptr;
    const TKVTVariant& v = k->StoredValue();
    // NULL elements are left out of the sorted list without breaking it.
    if (v.IsNull()) continue;  // a NULL element never matches
    const OrderFamily f = order_family(v);
    if (f == OrderFamily::None) return nullptr;
    if (list.sorted.empty()) {
      list.family = f;
      list.type = v.DataType();
    } else if (f != list.family || (f == OrderFamily::SameType && v.DataType() != list.type)) {
      return nullptr;
    }
    list.sorted.push_back(&v);
  }
  // Same case-sensitive Compare flags as the lookup, so the sort order and the search agree.
  std::stable_sort(list.sorted.begin(), list.sorted.end(),
                   [](const TKVTVariant* a, const TKVTVariant* b) {
                     return a->Compare(*b, false, false, false) == cmprLower;
                   });
  list.usable = true;
  return &list;
}

bool TKVTExprNodeBoolean::in_test() {
  const TKVTVariant& x = operand_value(0);
  // Cleared before the NULL check, so a NULL row reports that no sorted search was used.
  if (in_list_) in_list_->last_used = false;
  if (x.IsNull()) return false;
  if (InList* list = sorted_in_list()) {
    const OrderFamily f = order_family(x);
    // A key of another family, such as a floating-point value against integer literals, falls
    // through to the linear scan.
    if (f == list->family && (f != OrderFamily::SameType || x.DataType() == list->type)) {
      list->last_used = true;
      const auto it = std::lower_bound(
          list->sorted.begin(), list->sorted.end(), &x,
          [](const TKVTVariant* element, const TKVTVariant* key) {
            return element->Compare(*key, false, false, false) == cmprLower;
          });
      // lower_bound finds the first element not below x; the equality test confirms a match, e.g.
      // key 5 in 3, 7 lands on 7 and gives false.
      return it != list->sorted.end() && x.Compare(**it, false, false, false) == cmprEqual;
    }
  }
  // The scan evaluates each list child's value in turn and stops at the first equal one.
  for (std::int32_t i = 1; i < ChildrenCount(); ++i) {
    if (x.Compare(operand_value(i), false, false, false) == cmprEqual) return true;
  }
  return false;
}

// --- BETWEEN --------------------------------------------------------------------------------------

bool TKVTExprNodeBoolean::between_test() {
  const TKVTVariant& x = operand_value(0);
  const TKVTVariant& lo = operand_value(1);
  const TKVTVariant& hi = operand_value(2);
  // All three children are evaluated before the NULL test, so their errors are raised even when x
  // is NULL.
  if (x.IsNull() || lo.IsNull() || hi.IsNull()) return false;
  const TKVTCompareResult c1 = x.Compare(lo, false, FCaseInsensitive, false);
  // Both ends are inclusive: x=5 between 1 and 10 gives Greater, then Lower, so true; with bounds
  // 10 and 1 the first test is Lower, so false.
  if (c1 != cmprEqual && c1 != cmprGreater) return false;
  const TKVTCompareResult c2 = x.Compare(hi, false, FCaseInsensitive, false);
  return c2 == cmprEqual || c2 == cmprLower;
}

// --- LIKE -----------------------------------------------------------------------------------------

bool TKVTExprNodeBoolean::like_test() {
  const TKVTVariant& t = operand_value(0);
  const TKVTVariant& p = operand_value(1);
  if (t.IsNull() || p.IsNull()) return false;
  // The common type decides the width: when it is a wide text, the text, pattern and escape are
  // all handled as UTF-16.
  const TKVTBaseFieldType k = GetCommonBaseFieldType(t.DataType(), p.DataType());
  if (!IsStringBaseFieldType(k)) {
    RaiseKVTError(kErrLikeNotString, u"Not string argument in function '%s'", {"LIKE"});
  }
  const TKVTVariant* escape = nullptr;
  if (ChildrenCount() >= 3) {
    escape = &operand_value(2);
    // Tested before the cache is touched, so a NULL escape leaves any earlier analysis in place.
    if (escape->IsNull()) return false;  // an unknown escape, like an unknown pattern
  }
  const bool wide = IsWideStringBaseFieldType(k);
  if (!like_) like_ = std::make_unique<LikeCache>();
  LikeCache& cache = *like_;

  // The pattern is analysed again unless it and the escape are literals
  // unchanged since the last analysis for this width and case setting.
  const bool literal_operands =
      literal(Children[1].get()) != nullptr && (escape == nullptr || literal(Children[2].get()) != nullptr);
  const std::uint64_t generation = ConstantValuesGeneration();
  // Reuse needs literal operands, matching counters, the same width and case setting, and an
  // analysis stored for that width.
  const bool reuse = literal_operands && cache.constants_generation == generation &&
                     cache.children_version == ChildrenVersion() && cache.wide == wide &&
                     cache.case_insensitive == FCaseInsensitive &&
                     (wide ? cache.utf16.has_value() : cache.ansi.has_value());
  if (!reuse) {
    cache.ansi.reset();
    cache.utf16.reset();
    // Both analyses are cleared first, so an invalid escape raised below leaves nothing that a
    // later call could reuse.
    cache.constants_generation = 0;
    if (wide) {
      const std::optional<char16_t> e =
          escape != nullptr ? std::optional<char16_t>(wide_escape(*escape)) : std::nullopt;
      std::u16string pattern;
      cache.utf16.emplace(operand_wide_text(p, pattern), FCaseInsensitive, e);
    } else {
      const std::optional<char> e =
          escape != nullptr ? std::optional<char>(ansi_escape(*escape)) : std::nullopt;
      std::string pattern;
      cache.ansi.emplace(operand_ansi_text(p, pattern), FCaseInsensitive, e);
    }
    cache.wide = wide;
    cache.case_insensitive = FCaseInsensitive;
    // Only literal operands record the counters; otherwise the pattern is analysed again on every
    // call.
    if (literal_operands) {
      cache.constants_generation = generation;
      cache.children_version = ChildrenVersion();
    }
  }
  // The text goes through the cache's scratch buffers, which are reused from row to row.
  if (wide) return cache.utf16->Matches(operand_wide_text(t, cache.text16));
  return cache.ansi->Matches(operand_ansi_text(t, cache.text8));
}

}  // namespace kvt
