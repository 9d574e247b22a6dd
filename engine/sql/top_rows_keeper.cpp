#include "engine/sql/top_rows_keeper.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include "engine/components/KVTTable.h"
#include "engine/expressions/typed_field_reader.h"
#include "engine/foundation/field_types.h"
#include "engine/schema/KVTIndexDefs.h"
#include "engine/sql/KVTRelationalAlgebra.h"

namespace kvt::sql {

TopRowsKeeper::TopRowsKeeper(std::int64_t Limit, std::vector<bool> Descending)
    : limit_(Limit), descending_(std::move(Descending)), key_(descending_.size()) {}

bool TopRowsKeeper::ComparableKey(const TKVTVariant& Value) noexcept {
  return Value.IsNull() || Value.IsNumericDataType() || Value.IsDateTimeDataType();
}

int TopRowsKeeper::compare(const Entry& A, const Entry& B) const {
  for (std::size_t i = 0; i < A.size(); ++i) {
    const TKVTVariant& a = A[i];
    const TKVTVariant& b = B[i];
    int c = 0;
    // The index puts NULL before every value.
    if (a.IsNull() || b.IsNull()) {
      c = a.IsNull() == b.IsNull() ? 0 : (a.IsNull() ? -1 : 1);
    } else {
      const TKVTCompareResult r = a.Compare(b, false, false, false);
      c = r == cmprLower ? -1 : r == cmprGreater ? 1 : 0;
    }
    if (descending_[i]) c = -c;
    if (c != 0) return c;
  }
  return 0;
}

namespace {

// The value of a 32- or 64-bit integer key; false for any other value.
bool integer_key(const TKVTVariant& V, std::int64_t& Out) noexcept {
  if (V.IsNull()) return false;
  switch (V.DataType()) {
    case bftSignedInt32:
      if (V.DataSize() < 4) return false;
      Out = load_field_bytes<std::int32_t>(V.PData());
      return true;
    case bftSignedInt64:
      if (V.DataSize() < 8) return false;
      Out = load_field_bytes<std::int64_t>(V.PData());
      return true;
    default: return false;
  }
}

}  // namespace

bool TopRowsKeeper::Admits() {
  // One integer key against a full window (most rows of a TOP over many):
  // a key not before the greatest kept one is outside, decided on the
  // number alone. Any other row takes the comparison below.
  if (boundary_set_) {
    std::int64_t v = 0;
    if (key_[0].DataType() == boundary_type_ && integer_key(key_[0], v)) {
      const bool outside = descending_[0] ? v <= boundary_ : v >= boundary_;
      if (outside) return false;
    }
  }
  for (const TKVTVariant& v : key_)
    if (!ComparableKey(v)) return true;
  const auto less = [this](const std::unique_ptr<Entry>& a, const std::unique_ptr<Entry>& b) {
    return compare(*a, *b) < 0;
  };
  const bool full = static_cast<std::int64_t>(heap_.size()) >= limit_;
  // An equal key comes after the kept one in the result: outside too.
  if (full && compare(key_, *heap_.front()) >= 0) return false;
  std::unique_ptr<Entry> entry;
  if (full) {
    std::pop_heap(heap_.begin(), heap_.end(), less);
    entry = std::move(heap_.back());
    heap_.pop_back();
  } else {
    entry = std::make_unique<Entry>(key_.size());
  }
  for (std::size_t i = 0; i < key_.size(); ++i) (*entry)[i].Assign(&key_[i], true, false);
  heap_.push_back(std::move(entry));
  std::push_heap(heap_.begin(), heap_.end(), less);
  // The greatest kept key as a number, once the window is full.
  boundary_set_ = false;
  if (key_.size() == 1 && static_cast<std::int64_t>(heap_.size()) >= limit_) {
    const TKVTVariant& top = (*heap_.front())[0];
    boundary_set_ = integer_key(top, boundary_);
    boundary_type_ = top.DataType();
  }
  return true;
}

// --- the operator's side ------------------------------------------------------------------------

bool TKVTAO::TopRowsKeeperFits(std::vector<bool>* Descending) const {
  // A TOP window cut from the rows the result index sorts, each row copied
  // as it is (DISTINCT compares whole rows: it is left to the full copy).
  if (!FTopApplied || FTopInside || !FResultIndexRequested || !FActivateIndexAfterMaterialize ||
      FDistinctAlgorithm != adaNone || FTopRowCount < 1 ||
      FResultIndexAscDescFieldsList.size() != FResultIndexFieldNumbers.size())
    return false;
  // Plain columns only: an expression (a running function, say) must see
  // every row the full copy writes, once.
  for (std::int32_t n : FResultFieldsOrder) {
    const TKVTFieldLink& l = FFieldLinks[static_cast<std::size_t>(n)];
    if (l.IsExpression || l.IsAggregate) return false;
  }
  const std::int64_t skipped = FFirstRowNo > 1 ? FFirstRowNo - 1 : 0;
  if (FTopRowCount > std::numeric_limits<std::int64_t>::max() - skipped) return false;
  if (Descending != nullptr) Descending->clear();
  for (std::size_t j = 0; j < FResultIndexFieldNumbers.size(); ++j) {
    const auto at = std::find(FResultFieldsOrder.begin(), FResultFieldsOrder.end(),
                              FResultIndexFieldNumbers[j]);
    if (at == FResultFieldsOrder.end()) return false;
    // The result column's type (the copy stores the link's base type).
    const TKVTFieldLink& l = FFieldLinks[static_cast<std::size_t>(*at)];
    const TKVTVariant sample(AdvancedToBaseFieldType(l.FieldType));
    if (!sample.IsNumericDataType() && !sample.IsDateTimeDataType()) return false;
    if (Descending != nullptr) Descending->push_back(FResultIndexAscDescFieldsList[j] == u"DESC");
  }
  return true;
}

std::size_t TKVTAO::SortWindowRows() const noexcept {
  // Beyond this many rows a window is left to the indexed copy.
  constexpr std::int64_t kMostTopWindowRows = std::int64_t{1} << 20;
  if (!FTopApplied || FTopRowCount < 1) return 0;
  const std::int64_t skipped = FFirstRowNo > 1 ? FFirstRowNo - 1 : 0;
  if (skipped >= kMostTopWindowRows || FTopRowCount > kMostTopWindowRows - skipped) return 0;
  return static_cast<std::size_t>(FTopRowCount + skipped);
}

std::unique_ptr<TopRowsKeeper> TKVTAO::MakeTopRowsKeeper() {
  std::vector<bool> descending;
  if (!TopRowsKeeperFits(&descending) || !FResultDataset ||
      FResultDataset->AdvIndexDefs().Count() != 1)
    return nullptr;
  const std::int64_t skipped = FFirstRowNo > 1 ? FFirstRowNo - 1 : 0;
  return std::make_unique<TopRowsKeeper>(FTopRowCount + skipped, std::move(descending));
}

}  // namespace kvt::sql
