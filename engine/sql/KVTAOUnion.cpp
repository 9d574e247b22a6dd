// The set-operation operator: column pairs, UNION by concatenation,
// INTERSECT and EXCEPT by a hash table of the search operand's rows.
#include "engine/sql/KVTAOUnion.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "engine/components/KVTTable.h"
#include "engine/expressions/KVTExpressions.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/engine_routines.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/string_helpers.h"
#include "engine/sql/KVTSelectList.h"
#include "engine/sql/distinct_rows.h"
#include "engine/sql/plan_choices.h"
#include "engine/sql/sql_texts.h"
#include "platform/core/utf.h"

namespace kvt::sql {

namespace {

using sql_texts::same_name;

// Names a column as the error text shows it: the link's table alias, or its table name when the
// alias is empty, then a dot and the result name; with neither, the bare result name.
std::u16string qualified_name(const TKVTAO& AO, std::int32_t LinkNo) {
  const TKVTFieldLink& l = AO.FieldLinks()[static_cast<std::size_t>(LinkNo)];
  const std::u16string& table = l.TableAlias.empty() ? l.TableName : l.TableAlias;
  const std::u16string name = AO.GetResultFieldName(LinkNo);
  return table.empty() ? name : table + u"." + name;
}

// Writes the low 32 bits of the address as eight upper-case hex digits; the mask keeps the output
// within the eight digits plus terminator that buf holds.
std::u16string hex_identity(const void* p) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08X",
                static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p) & 0xFFFFFFFFu));
  return utf8_to_utf16(buf);
}

}  // namespace

// Pairs one column of each operand per result column, in one of three ways: the names of FieldList
// looked up in both operands, the first columns of each by position, or (IsCorresponding) each
// left column matched by name in the right operand. Each pair becomes a link through AddPair; any
// failure raises before the operator is used.
TKVTAOUnion::TKVTAOUnion(TKVTBaseSession* Session, TKVTSQLParams* Params, std::string SessionName,
                         std::unique_ptr<TKVTAO> LeftChild, std::unique_ptr<TKVTAO> RightChild,
                         TKVTUnionType UnionType, bool IsCorresponding, bool bDistinct,
                         const TKVTFields* FieldList)
    : TKVTAO(Session, Params, std::move(SessionName), u"", u"", std::move(LeftChild),
             std::move(RightChild)),
      FUnionType(UnionType) {
  TKVTAO& left = *Left();
  TKVTAO& right = *Right();
  const std::vector<std::int32_t>& lcols = left.ResultFieldsOrder();
  const std::vector<std::int32_t>& rcols = right.ResultFieldsOrder();
  if (FieldList != nullptr) {
    if (FieldList->ItemCount() == 0)
      throw EKVTException(kErrUnionEmptyCorrespondingList, kMessageTable[363],
                          {FieldList->ItemCount()});
    for (const TKVTSelectListItem& item : FieldList->Items()) {
      // Returns the first of the operand's result columns whose name matches the list item, so a
      // name shown twice pairs its first occurrence.
      const auto find = [&](TKVTAO& AO, const std::vector<std::int32_t>& cols) {
        for (std::int32_t n : cols)
          if (same_name(AO.GetResultFieldName(n), item.FieldName)) return n;
        // A name without a partner cannot form its column.
        throw EKVTException(kErrAOFieldNotFound, kMessageTable[338], {item.FieldName});
      };
      // The left operand is searched first, so a name missing from both is reported for the left.
      const std::int32_t l = find(left, lcols);
      const std::int32_t r = find(right, rcols);
      AddPair(l, r, bDistinct);
    }
  } else {
    if (lcols.empty()) {
      throw EKVTException(kErrUnionLeftWithoutColumns, kMessageTable[238],
                          {static_cast<std::int32_t>(FUnionType), u"TKVTAOUnion", u"TKVTAO",
                           hex_identity(&left)});
    }
    if (rcols.empty()) {
      throw EKVTException(kErrUnionRightWithoutColumns, kMessageTable[239],
                          {static_cast<std::int32_t>(FUnionType), u"TKVTAOUnion", u"TKVTAO",
                           hex_identity(&right)});
    }
    // Columns beyond the shorter operand take no pair: with three left columns and two right ones,
    // two pairs are made and the third left column is dropped.
    const std::size_t n = std::min(lcols.size(), rcols.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (!IsCorresponding) {
        AddPair(lcols[i], rcols[i], bDistinct);
        continue;
      }
      // Only the first n left columns are matched, each with the first right column of exactly the
      // same name, wherever it stands.
      const std::u16string name = left.GetResultFieldName(lcols[i]);
      const auto it = std::find_if(rcols.begin(), rcols.end(), [&](std::int32_t r) {
        return right.GetResultFieldName(r) == name;
      });
      if (it == rcols.end()) throw EKVTException(kErrAOFieldNotFound, kMessageTable[338], {name});
      AddPair(lcols[i], *it, bDistinct);
    }
  }
  if (FFields1.size() != FFields2.size()) {
    throw EKVTException(kErrUnionPairListLength, kMessageTable[347],
                        {static_cast<std::int32_t>(FFields1.size()),
                         static_cast<std::int32_t>(FFields2.size())});
  }
  if (FFields1.empty()) throw EKVTException(kErrUnionNoPair, kMessageTable[363], {0});
  // The result columns are the pair columns in pair order.
  std::vector<TKVTSelectListItem> all;
  TKVTAO::SetResultFields(all, bDistinct);
}

TKVTAOUnion::~TKVTAOUnion() = default;

// Adds result link number FFields1.size() for the pair, named after the left column, typed with
// the common type, with the larger size, precision and BLOB block size of the two (sizes 10 and 20
// give 20). It first points at the left operand; Show moves it. FFields1 and FFields2 keep the
// operand link numbers by pair index.
void TKVTAOUnion::AddPair(std::int32_t LeftNo, std::int32_t RightNo, bool bDistinct) {
  TKVTAO& left = *Left();
  TKVTAO& right = *Right();
  const TKVTFieldLink& ll = left.FieldLinks()[static_cast<std::size_t>(LeftNo)];
  const TKVTFieldLink& rl = right.FieldLinks()[static_cast<std::size_t>(RightNo)];
  const TKVTAdvancedFieldType common = GetCommonAdvancedFieldType(ll.FieldType, rl.FieldType);
  // Rows are compared (and UNION ALL copies) only through scalar columns.
  const bool needs_scalar = FUnionType != autUnion || !bDistinct;
  if (common == aftUnknown || (needs_scalar && !IsScalarAdvancedFieldType(ll.FieldType))) {
    throw EKVTException(kErrCompareIncompatibleTypes, kMessageTable[86],
                        {qualified_name(left, LeftNo), qualified_name(right, RightNo)});
  }
  TKVTFieldLink l;
  l.FieldName = left.GetResultFieldName(LeftNo);
  l.DisplayName = l.FieldName;
  l.OriginalFieldName = l.FieldName;
  l.TableName = ll.TableName;
  l.TableAlias = ll.TableAlias;
  // The column holds the common type, so values of both operands read
  // back (and compare) the same way.
  l.FieldType = common;
  l.FieldSize = std::max(ll.FieldSize, rl.FieldSize);
  l.FieldPrecision = std::max(ll.FieldPrecision, rl.FieldPrecision);
  l.BLOBCompressionAlgorithm = ll.BLOBCompressionAlgorithm;
  l.BLOBCompressionMode = ll.BLOBCompressionMode;
  l.BLOBBlockSize = std::max(ll.BLOBBlockSize, rl.BLOBBlockSize);
  l.AO = &left;
  l.FieldNo = LeftNo;
  AddFieldLink(std::move(l));
  FFields1.push_back(LeftNo);
  FFields2.push_back(RightNo);
}

// Retargets every link that reads a column of the hidden operand to the partner column of the
// operand to show, so the same link numbers read whichever operand the rows come from. Links built
// on expressions or on a dataset of their own stay as they are.
void TKVTAOUnion::Show(bool ShowLeft) {
  FShowLeft = ShowLeft;
  TKVTAO* from = ShowLeft ? Right() : Left();
  TKVTAO* to = ShowLeft ? Left() : Right();
  const std::vector<std::int32_t>& from_no = ShowLeft ? FFields2 : FFields1;
  const std::vector<std::int32_t>& to_no = ShowLeft ? FFields1 : FFields2;
  for (std::size_t i = 0; i < Links().size(); ++i) {
    TKVTFieldLink& l = Links()[i];
    if (l.AO != from || l.IsExpression || l.Dataset != nullptr) continue;
    // Link i of a pair column reads pair i, so the partner is found by index: with Show(true),
    // link 0 on right column FFields2[0] moves to left column FFields1[0].
    std::size_t pair = i;
    if (pair >= to_no.size()) {
      // A column selected twice: the copy follows the pair it was taken from.
      const auto it = std::find(from_no.begin(), from_no.end(), l.FieldNo);
      if (it == from_no.end()) continue;
      pair = static_cast<std::size_t>(it - from_no.begin());
    }
    l.AO = to;
    l.FieldNo = to_no[pair];
  }
}

// Reads a pair column from the operand shown; a materialised result, or a number outside the
// links, is read by the base.
void TKVTAOUnion::GetFieldValue(TKVTVariant& Value, std::int32_t FieldNo, bool bCopy,
                                bool AccessToHidden) {
  if (FieldNo < 0 || FieldNo >= FieldCount() || IsMaterialized()) {
    TKVTAO::GetFieldValue(Value, FieldNo, bCopy, AccessToHidden);
    return;
  }
  const TKVTFieldLink& l = FieldLinks()[static_cast<std::size_t>(FieldNo)];
  const bool operand = l.AO != nullptr && l.AO != this && l.Dataset == nullptr && !l.IsExpression;
  // Whether the operand's column needs a cast is known once per column and
  // operand (the link follows the operand shown).
  if (FCasts.size() < FieldLinks().size()) FCasts.resize(FieldLinks().size());
  ColumnCast& c = FCasts[static_cast<std::size_t>(FieldNo)];
  if (c.AO != l.AO || c.FieldNo != l.FieldNo || !c.Known) {
    c.AO = l.AO;
    c.FieldNo = l.FieldNo;
    c.Type = AdvancedToBaseFieldType(l.FieldType);
    c.Cast = operand && AdvancedToBaseFieldType(l.AO->GetFieldType(l.FieldNo)) != c.Type;
    c.Known = true;
  }
  const bool cast = operand && c.Cast;
  // A value that needs a cast is read as a copy, so the cast changes the copy and not a value that
  // may still lie in the operand's row; NULL is never cast.
  TKVTAO::GetFieldValue(Value, FieldNo, bCopy || cast, AccessToHidden);
  if (cast && !Value.IsNull() && Value.DataType() != c.Type) Value.Cast(c.Type);
}

// --- iteration ---------------------------------------------------------------------------------

void TKVTAOUnion::ReadValues(std::vector<std::unique_ptr<TKVTVariant>>& Values, bool Own) {
  // Reads only the n pair links, with hidden columns allowed; Own false leaves values that may
  // refer to the operand's current row. Values grows to n entries and is never shrunk.
  const std::size_t n = FFields1.size();
  while (Values.size() < n) Values.push_back(std::make_unique<TKVTVariant>());
  for (std::size_t j = 0; j < n; ++j)
    GetFieldValue(*Values[j], static_cast<std::int32_t>(j), Own, true);
}

std::uint32_t TKVTAOUnion::ReadRow(std::vector<std::unique_ptr<TKVTVariant>>& Values) {
  ReadValues(Values, true);
  // Hashes the row: NULL counts as 0, the first column's hash is taken as it is, and each later
  // one is mixed in with its column index mod 256 (two columns with hashes a and b give
  // MixHashValues(a, b, 1)).
  std::uint32_t h = 0;
  for (std::size_t j = 0; j < FFields1.size(); ++j) {
    const TKVTVariant& v = *Values[j];
    const std::uint32_t vh = v.IsNull() ? 0u : v.GetBinaryHash();
    h = j == 0 ? vh : MixHashValues(h, vh, static_cast<std::uint8_t>(j % 256));
  }
  return h;
}

// Whether the scan operand's current row has an equal row in the search operand: with an empty
// search side, never; with the DistinctRows set, by one lookup; else by the hash buckets of
// FSearchRows.
bool TKVTAOUnion::IsFound() {
  if (FSearchEmpty) return false;
  if (FSearchKeys) {
    // Looked up at once: the values may stay in the operand's row.
    ReadValues(FScanValues, false);
    FRowView.clear();
    for (std::size_t j = 0; j < FFields1.size(); ++j) FRowView.push_back(FScanValues[j].get());
    return FSearchKeys->Contains(FRowView);
  }
  const std::uint32_t h = ReadRow(FScanValues);
  const std::size_t n = FFields1.size();
  const auto [from, to] = FSearchRows.equal_range(h);
  for (auto it = from; it != to; ++it) {
    // FSearchValues holds the search rows flat, n values each: with n = 3, row 2 starts at value
    // 6.
    const std::size_t base = it->second * n;
    bool equal = true;
    for (std::size_t j = 0; j < n && equal; ++j) {
      const TKVTVariant& a = *FScanValues[j];
      const TKVTVariant& b = *FSearchValues[base + j];
      // For membership, two NULLs are equal and NULL differs from any value.
      if (a.IsNull() || b.IsNull())
        equal = a.IsNull() && b.IsNull();
      else
        equal = a.Compare(b, false, false, false) == cmprEqual;
    }
    if (equal) return true;
  }
  return false;
}

// Steps the scan operand until INTERSECT finds a row that is present, or EXCEPT one that is
// absent; with none left, the scan operand ends at Eof.
void TKVTAOUnion::MoveToQualifying() {
  const bool keep_found = FUnionType == autIntersect;
  while (!FScanAO->GetEof()) {
    if (IsFound() == keep_found) return;
    FScanAO->Next();
  }
}

// Both operands are positioned on their first rows, and the left is shown first. For UNION, an
// empty left with a non-empty right switches to the right at once.
void TKVTAOUnion::InternalFirst() {
  Show(true);
  Left()->First();
  Right()->First();
  if (FUnionType == autUnion) {
    if (Left()->GetEof() && !Right()->GetEof()) Show(false);
    return;
  }
  // INTERSECT searches the smaller operand; EXCEPT scans the left one.
  const bool scan_left =
      FUnionType == autExcept || Right()->GetRecordCount() < Left()->GetRecordCount();
  FScanAO = scan_left ? Left() : Right();
  FSearchAO = scan_left ? Right() : Left();
  FSearchValues.clear();
  FSearchRows.clear();
  FSearchKeys.reset();
  // The links must point at the search operand while its rows are read through them, and at the
  // scan operand afterwards, for IsFound and the parent.
  Show(!scan_left);
  std::vector<std::unique_ptr<TKVTVariant>> row;
  std::size_t row_no = 0;
  // Once the set has taken every search row, the operand is at Eof, so the loop below adds nothing
  // and only FSearchEmpty is decided from row_no.
  if (plan_choices().HashSetMembership) {
    FSearchKeys = std::make_unique<DistinctRows>(FSearchAO->GetRecordCount());
    for (; !FSearchAO->GetEof(); FSearchAO->Next(), ++row_no) {
      // The set keeps the values' bytes: the row's own values will do.
      ReadValues(row, false);
      FRowView.clear();
      for (const auto& v : row) FRowView.push_back(v.get());
      FSearchKeys->Insert(FRowView);
    }
  }
  for (; !FSearchAO->GetEof(); FSearchAO->Next(), ++row_no) {
    const std::uint32_t h = ReadRow(row);
    FSearchRows.emplace(h, row_no);
    for (auto& v : row) FSearchValues.push_back(std::move(v));
    row.clear();
  }
  // Any search row, read either way, makes row_no non-zero.
  FSearchEmpty = row_no == 0;
  Show(scan_left);
  MoveToQualifying();
}

// UNION steps the operand shown, switching to the right one once the left runs out; INTERSECT and
// EXCEPT step the scan operand to the next qualifying row.
void TKVTAOUnion::InternalNext() {
  if (InternalEof()) return;
  if (FUnionType == autUnion) {
    (FShowLeft ? Left() : Right())->Next();
    if (FShowLeft && Left()->GetEof() && !Right()->GetEof()) Show(false);
    return;
  }
  FScanAO->Next();
  MoveToQualifying();
}

bool TKVTAOUnion::InternalEof() {
  if (FUnionType == autUnion) return Left()->GetEof() && Right()->GetEof();
  // Before InternalFirst has chosen a scan operand, INTERSECT and EXCEPT have no rows.
  if (FScanAO == nullptr) return true;
  // INTERSECT with an empty search side ends at once, whatever the scan operand holds.
  if (FUnionType == autIntersect) return FScanAO->GetEof() || FSearchEmpty;
  return FScanAO->GetEof();
}

}  // namespace kvt::sql
