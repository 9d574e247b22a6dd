#include "engine/sql/KVTAOJoin.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "engine/components/KVTTable.h"
#include "engine/expressions/KVTExpressions.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/engine_routines.h"
#include "engine/sql/KVTSelectList.h"
#include "platform/core/utf.h"

namespace kvt::sql {

namespace {

bool same_name(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
    if (x != y) return false;
  }
  return true;
}

bool contains(const std::vector<std::int32_t>& v, std::int32_t x) {
  for (std::int32_t e : v)
    if (e == x) return true;
  return false;
}

// The bucket of a join value: values that compare equal in their common
// type share a bucket (numbers by their double value, texts by their
// characters); the comparison itself decides the match.
void append_bucket(std::string& Key, const TKVTVariant& V) {
  if (V.IsNumericDataType()) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "n%.17g", V.AsDouble());
    Key += buf;
  } else if (V.IsStringDataType() || V.IsWideStringDataType()) {
    Key += 's';
    Key += utf16_to_utf8(V.AsWideString());
  } else {
    Key += 'o';
    Key += V.AsString();
  }
  Key += '\x1f';
}

const std::vector<std::int64_t> kNoCandidates;

}  // namespace

TKVTAOJoin::TKVTAOJoin(TKVTBaseSession* Session, TKVTSQLParams* Params, std::string SessionName,
                       std::unique_ptr<TKVTAO> LeftChild, std::unique_ptr<TKVTAO> RightChild,
                       TKVTJoinType JoinType, bool IsNatural, bool IsUsing,
                       const TKVTFields* FieldList1, const TKVTFields* FieldList2,
                       std::unique_ptr<TKVTExpression> MatchCondition)
    : TKVTAO(Session, Params, std::move(SessionName), u"", u"", std::move(LeftChild),
             std::move(RightChild)),
      FJoinType(JoinType),
      FDekart(JoinType == ajtCross),
      FOuterJoin(JoinType == ajtLeftOuter || JoinType == ajtRightOuter || JoinType == ajtFullOuter),
      FInnerJoin(JoinType == ajtInner),
      FIsNatural(IsNatural),
      FUsing(IsUsing),
      FMatchCondition(std::move(MatchCondition)) {
  if (!FDekart && !FIsNatural) {
    const std::int32_t n1 = FieldList1 != nullptr ? FieldList1->ItemCount() : 0;
    const std::int32_t n2 = FieldList2 != nullptr ? FieldList2->ItemCount() : 0;
    if (n1 != n2) throw EKVTException(kErrJoinListLength, kMessageTable[347], {n1, n2});
  }
  // The left child's links, then the right child's, read through the child.
  for (TKVTAO* child : {Left(), Right()}) {
    for (std::int32_t i = 0; i < child->FieldCount(); ++i) {
      const TKVTFieldLink& c = child->FieldLinks()[static_cast<std::size_t>(i)];
      TKVTFieldLink l;
      l.FieldName = c.FieldName;
      l.OriginalFieldName = c.FieldName;
      l.TableName = c.TableName;
      l.TableAlias = c.TableAlias;
      l.FieldType = c.FieldType;
      l.FieldSize = c.FieldSize;
      l.BLOBCompressionAlgorithm = c.BLOBCompressionAlgorithm;
      l.BLOBCompressionMode = c.BLOBCompressionMode;
      l.BLOBBlockSize = c.BLOBBlockSize;
      l.IsHidden = c.IsHidden;
      l.IsAggregate = c.IsAggregate;
      // The child computes its expression columns; the join only reads them.
      l.IsExpression = false;
      l.AO = child;
      l.FieldNo = i;
      AddFieldLink(std::move(l));
    }
  }
  if (FDekart) return;
  if (FIsNatural) {
    const std::int32_t nl = Left()->FieldCount();
    for (std::int32_t r = nl; r < FieldCount(); ++r) {
      for (std::int32_t l = 0; l < nl; ++l) {
        TKVTFieldLink& ll = Links()[static_cast<std::size_t>(l)];
        TKVTFieldLink& rl = Links()[static_cast<std::size_t>(r)];
        if (!same_name(ll.FieldName, rl.FieldName)) continue;
        FFields1.push_back(l);
        FFields2.push_back(r);
        ll.IsHidden = false;
        rl.IsHidden = false;
        Left()->FieldExists(ll.FieldName, u"", true, nullptr, false);
        Right()->FieldExists(rl.FieldName, u"", true, nullptr, false);
      }
    }
  } else {
    ResolveList(FieldList1, kErrJoinInvalidField1, FFields1);
    ResolveList(FieldList2, kErrJoinInvalidField2, FFields2);
  }
  if (FFields1.empty())
    throw EKVTException(kErrJoinNoColumns, kMessageTable[363], {std::int32_t{0}});
  for (std::size_t i = 0; i < FFields1.size(); ++i) {
    const TKVTFieldLink& a = Links()[static_cast<std::size_t>(FFields1[i])];
    const TKVTFieldLink& b = Links()[static_cast<std::size_t>(FFields2[i])];
    if (a.AO == b.AO) {
      throw EKVTException(kErrJoinSameSide, kMessageTable[362],
                          {a.FieldName, b.FieldName, FFields1[i], FFields2[i]});
    }
    if (a.AO == Right()) std::swap(FFields1[i], FFields2[i]);
  }
  // Bound now, while the children can still be told to copy the columns
  // the condition reads.
  if (FMatchCondition) {
    FMatchCondition->AssignAO(this);
    FMatchConditionBound = true;
  }
  for (std::int32_t i = 0; i < FieldCount(); ++i) {
    std::u16string name = GetFieldName(i, false);
    if (name.empty()) name = utf8_to_utf16(MakeUniqueName("Expr"));
    Links()[static_cast<std::size_t>(i)].FieldName = std::move(name);
  }
}

TKVTAOJoin::~TKVTAOJoin() = default;

// Resolves each item of List on the join. An item must name exactly one
// column: with several matches the pairs would no longer line up.
void TKVTAOJoin::ResolveList(const TKVTFields* List, std::int32_t Code,
                             std::vector<std::int32_t>& Out) {
  if (List == nullptr) return;
  for (std::int32_t i = 0; i < List->ItemCount(); ++i) {
    const TKVTSelectListItem& item = List->Items()[static_cast<std::size_t>(i)];
    std::vector<std::int32_t> matches;
    const std::int32_t n = FieldExists(item.FieldName, item.TableName, true, &matches, false);
    if (matches.size() != 1) {
      throw EKVTException(Code, kMessageTable[364],
                          {item.TableName, item.FieldName, i,
                           n > 0 ? n : static_cast<std::int32_t>(matches.size())});
    }
    Out.push_back(matches.front());
  }
}

std::int32_t TKVTAOJoin::FieldExists(std::u16string_view FieldName, std::u16string_view TableName,
                                     bool Unhide, std::vector<std::int32_t>* FieldNumbers,
                                     bool UnhideChildrenOnly) {
  if (!(FIsNatural || FUsing) || FieldName == u"*")
    return TKVTAO::FieldExists(FieldName, TableName, Unhide, FieldNumbers, UnhideChildrenOnly);
  // A join column named without qualifier is the left side's only; named
  // with the right table's name it is the right side's.
  std::vector<std::int32_t> found;
  for (TKVTAO* child : {Left(), Right()}) {
    std::vector<std::int32_t> child_found;
    child->FieldExists(FieldName, TableName, Unhide, &child_found, false);
    for (std::int32_t i = 0; i < FieldCount(); ++i) {
      const TKVTFieldLink& l = Links()[static_cast<std::size_t>(i)];
      if (l.AO != child || !contains(child_found, l.FieldNo) || contains(found, i)) continue;
      if (child == Right() && TableName.empty() && contains(FFields2, i)) continue;
      found.push_back(i);
    }
  }
  if (Unhide && !UnhideChildrenOnly)
    for (std::int32_t i : found) Links()[static_cast<std::size_t>(i)].IsHidden = false;
  if (FieldNumbers != nullptr)
    FieldNumbers->insert(FieldNumbers->end(), found.begin(), found.end());
  return static_cast<std::int32_t>(found.size());
}

// --- iteration
// -------------------------------------------------------------------------------

void TKVTAOJoin::SetFilterSideNull(bool Value) { (FScanLeft ? FRightAONull : FLeftAONull) = Value; }

void TKVTAOJoin::SetScanSideNull(bool Value) { (FScanLeft ? FLeftAONull : FRightAONull) = Value; }

void TKVTAOJoin::Prepare() {
  FLeftAONull = false;
  FRightAONull = false;
  if (FMatchCondition && !FMatchConditionBound) {
    FMatchCondition->AssignAO(this);
    FMatchConditionBound = true;
  }
  if (FJoinType == ajtLeftOuter) {
    FScanLeft = true;
  } else if (FJoinType == ajtRightOuter) {
    FScanLeft = false;
  } else {
    // The smaller side is scanned; the other is hashed.
    FScanLeft = Left()->GetRecordCount() <= Right()->GetRecordCount();
  }
  FScanAO = FScanLeft ? Left() : Right();
  FFilterAO = FScanLeft ? Right() : Left();
  FScanKeys = FScanLeft ? FFields1 : FFields2;
  FFilterKeys = FScanLeft ? FFields2 : FFields1;
  FBuckets.clear();
  FPositions.clear();
  FScannedRecords.clear();
  TKVTTable* rows = FFilterAO->IsMaterialized() ? FFilterAO->ResultDataset() : nullptr;
  FByBookmark = rows != nullptr;
  TKVTVariant v;
  std::int64_t ordinal = 0;
  for (FFilterAO->First(); !FFilterAO->GetEof(); FFilterAO->Next(), ++ordinal) {
    if (FByBookmark) {
      std::optional<dbf::Bookmark> b = rows->GetBookmark();
      if (!b) {
        FByBookmark = false;
      } else {
        FPositions.push_back(*b);
      }
    }
    std::string key;
    bool has_null = false;
    for (std::int32_t k : FFilterKeys) {
      GetFieldValue(v, k, false, true);
      if (v.IsNull()) {
        has_null = true;
        break;
      }
      append_bucket(key, v);
    }
    if (!has_null) FBuckets[key].push_back(ordinal);
  }
  FFilterOrdinal = ordinal;  // at the end
}

void TKVTAOJoin::PositionFilter(std::int64_t Ordinal) {
  if (FByBookmark) {
    FFilterAO->ResultDataset()->GotoBookmark(FPositions[static_cast<std::size_t>(Ordinal)]);
    return;
  }
  if (FFilterOrdinal > Ordinal) {
    FFilterAO->First();
    FFilterOrdinal = 0;
  }
  for (; FFilterOrdinal < Ordinal; ++FFilterOrdinal) FFilterAO->Next();
}

void TKVTAOJoin::StartScanRow() {
  FCandidates = &kNoCandidates;
  FCandidatePos = 0;
  FMatchedAny = false;
  FNullRowDone = false;
  if (FScanAO->GetEof()) return;
  std::string key;
  TKVTVariant v;
  for (std::int32_t k : FScanKeys) {
    GetFieldValue(v, k, false, true);
    if (v.IsNull()) return;
    append_bucket(key, v);
  }
  const auto it = FBuckets.find(key);
  if (it != FBuckets.end()) FCandidates = &it->second;
}

bool TKVTAOJoin::KeysEqual() {
  TKVTVariant a, b;
  for (std::size_t i = 0; i < FScanKeys.size(); ++i) {
    GetFieldValue(a, FScanKeys[i], false, true);
    GetFieldValue(b, FFilterKeys[i], false, true);
    if (a.IsNull() || b.IsNull()) return false;
    if (a.Compare(b, true, false, false) != cmprEqual) return false;
  }
  return true;
}

bool TKVTAOJoin::MatchAccepted() { return !FMatchCondition || FMatchCondition->GetResult(); }

void TKVTAOJoin::FindRow() {
  for (;;) {
    if (FPhase == Phase::Scan) {
      if (FScanAO->GetEof()) {
        if (FJoinType != ajtFullOuter) {
          FPhase = Phase::End;
          return;
        }
        FPhase = Phase::Rest;
        SetFilterSideNull(false);
        SetScanSideNull(true);
        FFilterAO->First();
        FRestOrdinal = 0;
        FFilterOrdinal = 0;
        continue;
      }
      SetFilterSideNull(false);
      while (FCandidatePos < FCandidates->size()) {
        const std::int64_t ordinal = (*FCandidates)[FCandidatePos++];
        PositionFilter(ordinal);
        if (KeysEqual() && MatchAccepted()) {
          FMatchedAny = true;
          if (FJoinType == ajtFullOuter) FScannedRecords.insert(ordinal);
          return;
        }
      }
      if (!FMatchedAny && FOuterJoin && !FNullRowDone) {
        FNullRowDone = true;
        SetFilterSideNull(true);
        return;
      }
      FScanAO->Next();
      StartScanRow();
      continue;
    }
    if (FPhase == Phase::Rest) {
      for (; !FFilterAO->GetEof(); FFilterAO->Next(), ++FRestOrdinal, ++FFilterOrdinal)
        if (FScannedRecords.count(FRestOrdinal) == 0) return;
      FPhase = Phase::End;
    }
    return;
  }
}

void TKVTAOJoin::InternalFirst() {
  if (FDekart) {
    Left()->First();
    Right()->First();
    return;
  }
  Prepare();
  FScanAO->First();
  FPhase = Phase::Scan;
  StartScanRow();
  FindRow();
}

void TKVTAOJoin::InternalNext() {
  if (FDekart) {
    Right()->Next();
    if (Right()->GetEof()) {
      Left()->Next();
      if (!Left()->GetEof()) Right()->First();
    }
    return;
  }
  if (FPhase == Phase::Rest) {
    FFilterAO->Next();
    ++FRestOrdinal;
    ++FFilterOrdinal;
  }
  if (FPhase != Phase::End) FindRow();
}

bool TKVTAOJoin::InternalEof() {
  if (FDekart) return Left()->GetEof() || Right()->GetEof();
  return FPhase == Phase::End;
}

std::int64_t TKVTAOJoin::InternalGetRecordCount() {
  if (IsMaterialized() && ResultDataset() != nullptr) return ResultDataset()->RecordCount();
  const std::int64_t l = Left() ? Left()->GetRecordCount() : 0;
  const std::int64_t r = Right() ? Right()->GetRecordCount() : 0;
  if (FDekart) {
    if (l != 0 && r > INT64_MAX / l) return INT64_MAX;
    return l * r;
  }
  if (FOuterJoin) return l == 0 ? r : (r == 0 ? l : 0);
  return (l == 0 || r == 0) ? 0 : std::max(l, r);
}

}  // namespace kvt::sql
