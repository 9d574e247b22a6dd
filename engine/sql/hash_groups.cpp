// The groups of hash grouping: lookup by canonical key, per-group aggregate
// states swapped in and out of the nodes, and the key order of the output.
#include "engine/sql/hash_groups.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>

#include "engine/expressions/typed_field_reader.h"
#include "engine/foundation/collation.h"
#include "engine/sql/distinct_rows.h"
#include "engine/sql/int64_key_set.h"
#include "engine/sql/recycled_storage.h"

namespace kvt::sql {

namespace {

// Back to the first state, so a kept block holds no value's buffer.
void reset_group_element(TKVTVariant& V) { V.Clear(bftUnknown); }
void reset_group_element(TKVTExprNodeAggregated::GroupState& S) {
  S = TKVTExprNodeAggregated::GroupState{};
}

// Whether V is a floating-point NaN.
bool is_nan_key(const TKVTVariant& V) {
  const FieldValueClass kind = field_value_class(V.DataType());
  if (V.IsNull() || V.IsBlob()) return false;
  if (kind == FieldValueClass::kExtended) return std::isnan(V.AsExtended());
  return kind == FieldValueClass::kFloat && std::isnan(V.AsDouble());
}

// A text key: its tag, then the collation's sort key with case (texts the
// collation finds equal have one key; the keys order as the texts do).
constexpr char kTextKeyTag = 'C';

}  // namespace

// --- the block store -------------------------------------------------------------------------

// The thread's spare blocks of element type T (elements in their first
// state), counted in recycled_bytes().
template <typename T>
std::vector<std::unique_ptr<T[]>>& spare_group_blocks() noexcept {
  thread_local std::vector<std::unique_ptr<T[]>> spare;
  return spare;
}

template <typename T>
HashGroups::BlockStore<T>::BlockStore() {
  auto& spare = spare_group_blocks<T>();
  recycled_bytes() -= spare.size() * kBlock * sizeof(T);
  blocks_.swap(spare);
}

template <typename T>
HashGroups::BlockStore<T>::~BlockStore() {
  Clear();
  auto& spare = spare_group_blocks<T>();
  const std::size_t in = blocks_.size() * kBlock * sizeof(T);
  const std::size_t out = spare.size() * kBlock * sizeof(T);
  if (in > out && recycled_bytes() - out + in <= kRecycledBytes) {
    blocks_.swap(spare);
    recycled_bytes() += in - out;
  }
}

template <typename T>
void HashGroups::BlockStore<T>::Clear() noexcept {
  for (std::size_t i = 0; i < size_; ++i) reset_group_element((*this)[i]);
  size_ = 0;
}

// --- the integer index -----------------------------------------------------------------------

HashGroups::IntegerIndex::IntegerIndex() { take_recycled(slots_); }

HashGroups::IntegerIndex::~IntegerIndex() { give_back_recycled(slots_); }

std::size_t HashGroups::IntegerIndex::Slot(std::int64_t Key) const noexcept {
  return static_cast<std::size_t>(MixInt64Key(Key)) & (slots_.size() - 1);
}

void HashGroups::IntegerIndex::Grow() {
  std::vector<Entry> old;
  take_recycled(old);
  old.swap(slots_);
  slots_.resize(old.empty() ? 64 : old.size() * 2);
  for (const Entry& e : old) {
    if (e.Group == 0) continue;
    std::size_t at = Slot(e.Key);
    while (slots_[at].Group != 0) at = (at + 1) & (slots_.size() - 1);
    slots_[at] = e;
  }
  give_back_recycled(old);
}

std::size_t HashGroups::IntegerIndex::FindOrAdd(std::int64_t Key, std::size_t Next) {
  if ((size_ + 1) * 4 > slots_.size() * 3) Grow();
  std::size_t at = Slot(Key);
  for (; slots_[at].Group != 0; at = (at + 1) & (slots_.size() - 1))
    if (slots_[at].Key == Key) return static_cast<std::size_t>(slots_[at].Group - 1);
  slots_[at] = Entry{Key, static_cast<std::uint64_t>(Next) + 1};
  ++size_;
  return Next;
}

// --- the groups ------------------------------------------------------------------------------

HashGroups::HashGroups() {
  take_recycled(order_);
  take_recycled(key_group_);
  take_recycled(group_key_);
}

HashGroups::~HashGroups() {
  // The nodes may be gone by now: only the states kept here are released.
  current_ = kNone;
  give_back_recycled(order_);
  give_back_recycled(key_group_);
  give_back_recycled(group_key_);
}

void HashGroups::Reset(std::vector<TKVTExprNodeAggregated*> Nodes, std::size_t KeyCount,
                       std::size_t Width) {
  nodes_ = std::move(Nodes);
  key_count_ = KeyCount;
  width_ = Width;
  row_.clear();
  for (std::size_t i = 0; i < width_; ++i) row_.push_back(std::make_unique<TKVTVariant>());
  values_.Clear();
  states_.Clear();
  group_count_ = 0;
  index_.reset();
  key_group_.clear();
  group_key_.clear();
  integer_index_.Clear();
  integer_keys_ = KeyCount == 1;
  last_text_.assign(KeyCount, LastTextKey{});
  last_form_valid_ = false;
  order_.clear();
  current_ = kNone;
}

void HashGroups::Leave() {
  if (current_ == kNone) return;
  const std::size_t base = current_ * nodes_.size();
  for (std::size_t i = 0; i < nodes_.size(); ++i) nodes_[i]->SwapGroupState(states_[base + i]);
  current_ = kNone;
}

void HashGroups::Load(std::size_t Index) {
  if (current_ == Index) return;
  Leave();
  const std::size_t base = Index * nodes_.size();
  for (std::size_t i = 0; i < nodes_.size(); ++i) nodes_[i]->SwapGroupState(states_[base + i]);
  current_ = Index;
}

void HashGroups::AppendValueKey(const TKVTVariant& V, std::size_t Column) {
  value_key_.clear();
  const FieldValueClass kind = field_value_class(V.DataType());
  const bool text = !V.IsNull() && !V.IsBlob() &&
                    (kind == FieldValueClass::kAnsiText || kind == FieldValueClass::kWideText);
  LastTextKey* last = text && Column < last_text_.size() ? &last_text_[Column] : nullptr;
  std::string_view raw;
  if (last != nullptr) {
    // The sort key depends on the text's bytes alone: the same bytes as
    // the column's last text take its key.
    const std::size_t unit = kind == FieldValueClass::kWideText ? 2 : 1;
    raw = std::string_view(reinterpret_cast<const char*>(V.PData()),
                           static_cast<std::size_t>(std::max(V.StrLen(), 0)) * unit);
    if (last->Kind == static_cast<int>(kind) && last->Raw == raw) {
      const auto size = static_cast<std::uint32_t>(last->Key.size());
      key_.append(reinterpret_cast<const char*>(&size), sizeof(size));
      key_.append(last->Key);
      return;
    }
  }
  if (V.IsNull()) {
    value_key_.push_back('\0');
  } else if (!V.IsBlob() && kind == FieldValueClass::kAnsiText) {
    value_key_.push_back(kTextKeyTag);
    const auto* p = reinterpret_cast<const char*>(V.PData());
    collate_sort_key_ansi(std::string_view(p, static_cast<std::size_t>(std::max(V.StrLen(), 0))),
                          true, value_key_);
  } else if (!V.IsBlob() && kind == FieldValueClass::kWideText) {
    value_key_.push_back(kTextKeyTag);
    // The bytes may lie at any address: read unit by unit.
    wide_.clear();
    const std::int32_t n = std::max(V.StrLen(), 0);
    for (std::int32_t i = 0; i < n; ++i)
      wide_.push_back(load_field_bytes<char16_t>(V.PData() + 2 * static_cast<std::size_t>(i)));
    collate_sort_key(wide_, true, value_key_);
  } else {
    AggregateValueKey(V, value_key_);
  }
  if (last != nullptr) {
    last->Kind = static_cast<int>(kind);
    last->Raw.assign(raw);
    last->Key = value_key_;
  }
  // Each key value is written with its length, so the joined key of
  // several columns reads back one way only.
  const auto size = static_cast<std::uint32_t>(value_key_.size());
  key_.append(reinterpret_cast<const char*>(&size), sizeof(size));
  key_.append(value_key_);
}

std::size_t HashGroups::GroupOfKey() {
  if (!index_) index_ = std::make_unique<DistinctRows>(0);
  const std::uint32_t number = index_->FindOrAdd(key_);
  if (number < key_group_.size()) return key_group_[number];
  key_group_.push_back(static_cast<std::uint32_t>(group_count_));
  group_key_.resize(group_count_ + 1);
  group_key_[group_count_] = number;
  return group_count_;
}

void HashGroups::MoveIntegerKeysToIndex() {
  if (!index_) index_ = std::make_unique<DistinctRows>(0);
  group_key_.resize(group_count_);
  TKVTVariant number;
  integer_index_.ForEach([&](std::int64_t Key, std::size_t Group) {
    number.SetAsInt64(Key);
    key_.clear();
    AppendValueKey(number);
    const std::uint32_t n = index_->FindOrAdd(key_);
    key_group_.push_back(static_cast<std::uint32_t>(Group));
    group_key_[Group] = n;
  });
  integer_index_.Clear();
  integer_keys_ = false;
}

bool HashGroups::EnterGroup(std::size_t Group, std::size_t From) {
  const bool created = Group == group_count_;
  if (created) {
    ++group_count_;
    values_.Grow(width_);
    states_.Grow(nodes_.size());
  }
  Load(Group);
  const std::size_t base = Group * width_;
  for (std::size_t i = From; i < width_; ++i) values_[base + i].Assign(row_[i].get(), true, false);
  return created;
}

bool HashGroups::RowKeyForm(std::string& Out) const {
  Out.clear();
  for (std::size_t i = 0; i < key_count_; ++i) {
    const TKVTVariant& v = *row_[i];
    if (v.IsBlob()) return false;
    const bool null = v.IsNull();
    const auto type = static_cast<std::uint32_t>(v.DataType());
    const std::int32_t size = null ? 0 : std::max(v.DataSize(), 0);
    Out.push_back(null ? '\0' : '\1');
    Out.append(reinterpret_cast<const char*>(&type), sizeof type);
    Out.append(reinterpret_cast<const char*>(&size), sizeof size);
    if (size > 0) Out.append(reinterpret_cast<const char*>(v.PData()), static_cast<std::size_t>(size));
  }
  return true;
}

bool HashGroups::Enter() {
  if (integer_keys_) {
    const TKVTVariant& v = *row_[0];
    if (v.IsIntegerDataType() && !v.IsNull()) {
      last_form_valid_ = false;
      return EnterGroup(integer_index_.FindOrAdd(v.AsInt64(), group_count_));
    }
    if (!v.IsNull()) MoveIntegerKeysToIndex();
  }
  // Rows of one group often come one after another (a join gives a
  // scanned row's matches together): key values held exactly as the
  // previous row's are in its group, and the group's key values are
  // those already.
  const bool formed = RowKeyForm(row_form_);
  if (formed && last_form_valid_ && current_ != kNone && row_form_ == last_form_)
    return EnterGroup(current_, key_count_);
  key_.clear();
  for (std::size_t i = 0; i < key_count_; ++i) AppendValueKey(*row_[i], i);
  const bool created = EnterGroup(GroupOfKey());
  last_form_valid_ = formed;
  if (formed) last_form_.swap(row_form_);
  return created;
}

bool HashGroups::SortByOneIntegerKey() {
  if (key_count_ != 1) return false;
  // Integer keys of any width are distinct as int64 values (equal ones
  // share a group): sorting the plain numbers beside their groups gives
  // the order without reading the values again for each comparison.
  std::vector<std::pair<std::int64_t, std::size_t>> keys;
  take_recycled(keys);
  keys.reserve(group_count_);
  std::size_t null_group = kNone;
  for (std::size_t g = 0; g < group_count_; ++g) {
    const TKVTVariant& v = values_[g * width_];
    if (v.IsNull()) {
      null_group = g;
    } else if (v.IsIntegerDataType()) {
      keys.emplace_back(v.AsInt64(), g);
    } else {
      give_back_recycled(keys);
      return false;
    }
  }
  std::sort(keys.begin(), keys.end());
  order_.clear();
  order_.reserve(group_count_);
  if (null_group != kNone) order_.push_back(null_group);
  for (const auto& k : keys) order_.push_back(k.second);
  give_back_recycled(keys);
  return true;
}

bool HashGroups::SortByOneTextKey() {
  if (key_count_ != 1 || integer_keys_ || group_key_.size() != group_count_) return false;
  for (std::size_t g = 0; g < group_count_; ++g) {
    const TKVTVariant& v = values_[g * width_];
    const FieldValueClass kind = field_value_class(v.DataType());
    if (!v.IsNull() &&
        (v.IsBlob() || (kind != FieldValueClass::kAnsiText && kind != FieldValueClass::kWideText)))
      return false;
  }
  // A group's key past its length: NULL's zero byte first, then the tag
  // and the sort key, which order as the texts do.
  order_.resize(group_count_);
  for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = i;
  std::sort(order_.begin(), order_.end(), [this](std::size_t a, std::size_t b) {
    return index_->KeyAt(group_key_[a]).substr(sizeof(std::uint32_t)) <
           index_->KeyAt(group_key_[b]).substr(sizeof(std::uint32_t));
  });
  return true;
}

std::size_t HashGroups::Finish() {
  Leave();
  if (SortByOneIntegerKey() || SortByOneTextKey()) return order_.size();
  order_.resize(group_count_);
  for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = i;
  const auto less = [this](std::size_t a, std::size_t b) {
    for (std::size_t i = 0; i < key_count_; ++i) {
      const TKVTVariant& x = values_[a * width_ + i];
      const TKVTVariant& y = values_[b * width_ + i];
      if (x.IsNull() || y.IsNull()) {
        if (x.IsNull() != y.IsNull()) return x.IsNull();
        continue;
      }
      // Integers of any width compare as int64 without the common-type
      // conversion the general comparison goes through.
      if (x.IsIntegerDataType() && y.IsIntegerDataType()) {
        const std::int64_t p = x.AsInt64();
        const std::int64_t q = y.AsInt64();
        if (p != q) return p < q;
        continue;
      }
      // NaN compares equal to every number, which would leave the sort
      // without an order: its one group comes after the numbers.
      const bool x_nan = is_nan_key(x);
      const bool y_nan = is_nan_key(y);
      if (x_nan || y_nan) {
        if (x_nan != y_nan) return y_nan;
        continue;
      }
      const TKVTCompareResult r = x.Compare(y, false, false, false);
      if (r != cmprEqual) return r == cmprLower;
    }
    return false;
  };
  std::sort(order_.begin(), order_.end(), less);
  return order_.size();
}

void HashGroups::Select(std::size_t Pos) { Load(order_[Pos]); }

}  // namespace kvt::sql
