#include "engine/sql/memory_sort.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>

#include "engine/expressions/typed_field_reader.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/collation.h"
#include "engine/foundation/value_size.h"
#include "engine/foundation/field_types.h"
#include "engine/sql/KVTRelationalAlgebra.h"
#include "engine/sql/plan_choices.h"
#include "engine/sql/quick_text_order.h"
#include "engine/sql/recycled_storage.h"

namespace kvt::sql {

// A value in a row: type (1 byte), present (1), then for a present value
// its size (4, host order) and its bytes.
namespace {

constexpr std::size_t kSortValueHeader = 2;
// The first room for rows.
constexpr std::size_t kSortFirstBytes = 64 * 1024;
// How many rows ahead GetRow asks for the bytes of a row in sorted order.
constexpr std::size_t kSortPrefetchAhead = 8;
// A window's sorter is cut back to the window when it holds this many rows
// more than the window (or twice the window, when that is more).
constexpr std::size_t kSortWindowStep = 1024;

template <typename T>
int sort_three_way(const T& a, const T& b) noexcept {
  if (a < b) return -1;
  if (b < a) return 1;
  return 0;
}

}  // namespace

MemoryRowSorter::MemoryRowSorter(std::size_t ColumnCount, std::vector<SortKeyColumn> Keys,
                                 std::size_t Budget, std::int64_t ExpectedRows)
    : column_count_(ColumnCount),
      keys_(std::move(Keys)),
      budget_(Budget) {
  for (const SortKeyColumn& k : keys_) {
    switch (field_value_class(k.Type)) {
      case FieldValueClass::kFloat: kinds_.push_back(KeyKind::Float); break;
      case FieldValueClass::kExtended: kinds_.push_back(KeyKind::Extended); break;
      case FieldValueClass::kAnsiText:
      case FieldValueClass::kWideText: kinds_.push_back(KeyKind::Text); break;
      default: kinds_.push_back(KeyKind::Int); break;
    }
  }
  take_recycled(bytes_);
  take_recycled(row_at_);
  take_recycled(cells_);
  take_recycled(texts_);
  take_recycled(entries_);
  // The first sizes from the expected rows, within the budget.
  const std::size_t cell_bytes = sizeof(KeyCell) * std::max<std::size_t>(keys_.size(), 1);
  const std::size_t per_row = cell_bytes + sizeof(std::size_t) + sizeof(SortEntry);
  std::size_t rows = ExpectedRows > 0 ? static_cast<std::size_t>(ExpectedRows) : 0;
  rows = std::min(rows, budget_ / per_row);
  row_at_.reserve(rows);
  cells_.reserve(rows * keys_.size());
}

MemoryRowSorter::~MemoryRowSorter() {
  give_back_recycled(bytes_);
  give_back_recycled(row_at_);
  give_back_recycled(cells_);
  give_back_recycled(texts_);
  give_back_recycled(entries_);
}

bool MemoryRowSorter::SortableType(TKVTBaseFieldType T) noexcept {
  return field_value_class(T) != FieldValueClass::kNone;
}

bool MemoryRowSorter::MakeCell(const SortKeyColumn& K, KeyKind Kind, const TKVTVariant& Value,
                               KeyCell& Cell) {
  Cell.Int = 0;
  Cell.TextSize = 0;
  Cell.Null = true;
  if (Value.IsNull()) return true;
  if (Value.DataType() != K.Type) return false;
  const std::byte* p = Value.PData();
  const std::int32_t size = Value.DataSize();
  Cell.Null = false;
  switch (Kind) {
    case KeyKind::Int: return read_ordered_integer(K.Type, p, size, Cell.Int);
    case KeyKind::Float: {
      double v = 0;
      if (!read_float_field(K.Type, p, size, v) || std::isnan(v)) return false;
      // -0 and 0 are equal keys: one number for both.
      Cell.Float = v == 0 ? 0.0 : v;
      return true;
    }
    case KeyKind::Extended: {
      static_assert(std::numeric_limits<long double>::digits == 64,
                    "bftExtended keys need the x87 80-bit long double");
      if (size < 10) return false;
      long double v = 0;
      std::memcpy(&v, p, 10);
      if (std::isnan(v)) return false;
      Cell.At = extended_.size();
      extended_.push_back(v);
      return true;
    }
    case KeyKind::Text: {
      const bool wide = field_value_class(K.Type) == FieldValueClass::kWideText;
      const std::int32_t unit = wide ? 2 : 1;
      // Room of the column in characters, its terminator included: a
      // longer text would be cut when stored, and the index orders the
      // stored text.
      const std::int32_t room = GetValueDataSize(K.Type, K.FieldSize) / unit;
      const std::size_t start = texts_.size();
      if (wide) {
        // The bytes may lie at any address: read unit by unit.
        wide_.clear();
        const auto max = static_cast<std::size_t>(size / 2);
        for (std::size_t i = 0; i < max; ++i) {
          const char16_t ch = load_field_bytes<char16_t>(p + 2 * i);
          if (ch == 0) break;
          wide_.push_back(ch);
        }
        if (static_cast<std::int64_t>(wide_.size()) + 1 > room) return false;
        collate_sort_key(wide_, !K.CaseInsensitive, texts_);
      } else {
        const auto* c = reinterpret_cast<const char*>(p);
        const auto max = static_cast<std::size_t>(size);
        const void* z = std::memchr(c, 0, max);
        const std::size_t n = z ? static_cast<std::size_t>(static_cast<const char*>(z) - c) : max;
        if (static_cast<std::int64_t>(n) + 1 > room) return false;
        collate_sort_key_ansi(std::string_view(c, n), !K.CaseInsensitive, texts_);
      }
      Cell.At = start;
      Cell.TextSize = static_cast<std::uint32_t>(texts_.size() - start);
      return true;
    }
    default: return false;
  }
}

std::size_t MemoryRowSorter::RowSpace(std::size_t Size) {
  const std::size_t at = bytes_used_;
  if (bytes_.size() - at < Size) {
    // Doubling, so the copies on growth add up to the bytes once; the room
    // a recycled array brings needs none.
    bytes_.resize(std::max({bytes_.capacity(), bytes_.size() * 2, at + Size, kSortFirstBytes}));
  }
  bytes_used_ += Size;
  return at;
}

bool MemoryRowSorter::Add(const std::vector<TKVTVariant*>& Values) {
  if (sorted_ || Values.size() != column_count_ ||
      row_at_.size() >= std::numeric_limits<std::uint32_t>::max())
    return false;
  if (window_ > 0) {
    // Past the window's last row: the row can never come into the window.
    if (has_boundary_ && AfterBoundary(*Values[keys_[0].Column])) return true;
    if (row_at_.size() >= window_ + std::max<std::size_t>(window_, kSortWindowStep)) {
      // Cut back to the window's rows; failing that, the caller writes all
      // of them and this row into the indexed table.
      if (!KeepFirst(window_)) return false;
    }
  }
  const std::size_t cells_before = cells_.size();
  const std::size_t texts_before = texts_.size();
  const std::size_t extended_before = extended_.size();
  const auto undo = [&] {
    cells_.resize(cells_before);
    texts_.resize(texts_before);
    extended_.resize(extended_before);
    return false;
  };
  for (std::size_t k = 0; k < keys_.size(); ++k) {
    cells_.emplace_back();
    if (!MakeCell(keys_[k], kinds_[k], *Values[keys_[k].Column], cells_.back())) return undo();
  }
  std::size_t row_size = 0;
  for (const TKVTVariant* v : Values) {
    row_size += kSortValueHeader;
    if (v->IsNull()) continue;
    // A present value without bytes would come back as NULL.
    if (v->DataSize() <= 0) return undo();
    row_size += sizeof(std::int32_t) + static_cast<std::size_t>(v->DataSize());
  }
  const std::size_t rows = row_at_.size() + 1;
  const std::size_t used = bytes_used_ + row_size + texts_.size() +
                           extended_.size() * sizeof(long double) +
                           cells_.size() * sizeof(KeyCell) +
                           rows * (sizeof(std::size_t) + sizeof(SortEntry));
  if (used > budget_) return undo();
  const std::size_t at = RowSpace(row_size);
  row_at_.push_back(at);
  std::byte* out = bytes_.data() + at;
  for (const TKVTVariant* v : Values) {
    const bool present = !v->IsNull();
    *out++ = static_cast<std::byte>(v->DataType());
    *out++ = static_cast<std::byte>(present ? 1 : 0);
    if (!present) continue;
    const std::int32_t size = v->DataSize();
    std::memcpy(out, &size, sizeof size);
    out += sizeof size;
    std::memcpy(out, v->PData(), static_cast<std::size_t>(size));
    out += size;
  }
  return true;
}

// The first key as an unsigned number that orders as the key does (NULL
// first, descending reversed); equal numbers are no decision.
std::uint64_t MemoryRowSorter::PrefixOf(const KeyCell& Cell) const noexcept {
  constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
  std::uint64_t v = 0;
  if (!Cell.Null) {
    switch (kinds_[0]) {
      case KeyKind::Int: v = static_cast<std::uint64_t>(Cell.Int) ^ kSign; break;
      case KeyKind::Float: {
        std::uint64_t bits;
        std::memcpy(&bits, &Cell.Float, sizeof bits);
        v = (bits & kSign) != 0 ? ~bits : bits ^ kSign;
        break;
      }
      case KeyKind::Extended: {
        const long double e = extended_[Cell.At];
        const double d = static_cast<double>(e);  // rounding may tie: no decision then
        std::uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        v = (bits & kSign) != 0 ? ~bits : bits ^ kSign;
        break;
      }
      case KeyKind::Text: {
        // The first eight bytes of the sort key, big-endian; a shorter key
        // is padded with zeros, below every key byte.
        for (std::uint32_t i = 0; i < 8; ++i) {
          v <<= 8;
          if (i < Cell.TextSize)
            v |= static_cast<unsigned char>(texts_[static_cast<std::size_t>(Cell.At) + i]);
        }
        break;
      }
    }
  }
  return keys_[0].Descending ? ~v : v;
}

int MemoryRowSorter::CompareCells(std::size_t Key, const KeyCell& A, const KeyCell& B) const {
  if (A.Null || B.Null) return A.Null == B.Null ? 0 : (A.Null ? -1 : 1);
  switch (kinds_[Key]) {
    case KeyKind::Int: return sort_three_way(A.Int, B.Int);
    case KeyKind::Float: return sort_three_way(A.Float, B.Float);
    case KeyKind::Extended: return sort_three_way(extended_[A.At], extended_[B.At]);
    case KeyKind::Text: {
      const std::string_view a(texts_.data() + A.At, A.TextSize);
      const std::string_view b(texts_.data() + B.At, B.TextSize);
      return sort_three_way(a.compare(b), 0);
    }
  }
  return 0;
}

int MemoryRowSorter::CompareRows(std::uint32_t A, std::uint32_t B) const {
  const std::size_t n = keys_.size();
  const KeyCell* a = cells_.data() + static_cast<std::size_t>(A) * n;
  const KeyCell* b = cells_.data() + static_cast<std::size_t>(B) * n;
  for (std::size_t k = 0; k < n; ++k) {
    const int c = CompareCells(k, a[k], b[k]);
    if (c != 0) return keys_[k].Descending ? -c : c;
  }
  return 0;
}

void MemoryRowSorter::Sort() {
  const std::size_t n = row_at_.size();
  const std::size_t width = keys_.size();
  entries_.resize(n);
  for (std::size_t i = 0; i < n; ++i)
    entries_[i] = SortEntry{width > 0 ? PrefixOf(cells_[i * width]) : 0,
                            static_cast<std::uint32_t>(i)};
  // Rows with equal keys stay in the order they were added: the row number
  // decides between them, so an unstable sort in place gives the stable
  // order without a buffer.
  std::sort(entries_.begin(), entries_.end(), [this](const SortEntry& a, const SortEntry& b) {
    if (a.Prefix != b.Prefix) return a.Prefix < b.Prefix;
    if (a.Row == b.Row) return false;
    const int c = CompareRows(a.Row, b.Row);
    return c != 0 ? c < 0 : a.Row < b.Row;
  });
  sorted_ = true;
}

void MemoryRowSorter::GetRow(std::size_t Row, const std::vector<TKVTVariant*>& Out) const {
  const std::size_t row = sorted_ ? entries_[Row].Row : Row;
  if (sorted_) {
    // Rows are read in sorted order, far apart in memory: the offsets and
    // bytes of rows a few places on are fetched into the cache meanwhile.
    if (Row + 2 * kSortPrefetchAhead < entries_.size())
      __builtin_prefetch(&row_at_[entries_[Row + 2 * kSortPrefetchAhead].Row]);
    if (Row + kSortPrefetchAhead < entries_.size())
      __builtin_prefetch(bytes_.data() + row_at_[entries_[Row + kSortPrefetchAhead].Row]);
  }
  const std::byte* p = bytes_.data() + row_at_[row];
  for (std::size_t i = 0; i < column_count_ && i < Out.size(); ++i) {
    const auto type = static_cast<TKVTBaseFieldType>(p[0]);
    const bool present = p[1] != std::byte{0};
    p += kSortValueHeader;
    if (!present) {
      Out[i]->Clear(type);
      continue;
    }
    const std::int32_t size = load_field_bytes<std::int32_t>(p);
    p += sizeof size;
    Out[i]->SetData(p, size, type, false, false);
    p += size;
  }
}

void MemoryRowSorter::SetWindow(std::size_t Rows) noexcept {
  window_ = Rows;
  has_boundary_ = false;
}

bool MemoryRowSorter::KeepFirst(std::size_t Rows) {
  Sort();
  MemoryRowSorter kept(column_count_, keys_, budget_, static_cast<std::int64_t>(Rows));
  std::vector<TKVTVariant> row(column_count_);
  std::vector<TKVTVariant*> values;
  for (TKVTVariant& v : row) values.push_back(&v);
  const std::size_t n = std::min(Rows, RowCount());
  for (std::size_t r = 0; r < n; ++r) {
    GetRow(r, values);
    if (!kept.Add(values)) return false;
  }
  // The last kept row bounds the window once the window is full. Its
  // values are read here: they are linked to the bytes about to go.
  const std::size_t window = window_;
  bool bounded = window > 0 && n == window;
  bool last_null = false;
  std::u16string last_wide;
  std::string last_narrow;
  if (bounded) {
    const SortKeyColumn& k = keys_[0];
    const TKVTVariant& last = *values[k.Column];
    last_null = last.IsNull();
    if (!last_null && kinds_[0] == KeyKind::Text)
      bounded = TextOfKey(k, last, last_wide, last_narrow);
  }
  *this = std::move(kept);
  window_ = window;
  has_boundary_ = bounded;
  if (bounded) {
    boundary_null_ = last_null;
    boundary_cell_ = cells_[(n - 1) * keys_.size()];
    boundary_wide_ = std::move(last_wide);
    boundary_narrow_ = std::move(last_narrow);
    boundary_plain_ = kinds_[0] != KeyKind::Text ? 0
                      : field_value_class(keys_[0].Type) == FieldValueClass::kWideText
                          ? plain_prefix_length(std::u16string_view(boundary_wide_))
                          : plain_prefix_length(std::string_view(boundary_narrow_));
  }
  return true;
}

bool MemoryRowSorter::TextOfKey(const SortKeyColumn& K, const TKVTVariant& Value,
                                std::u16string& Wide, std::string& Narrow) {
  if (Value.IsNull() || Value.DataType() != K.Type) return false;
  const std::byte* p = Value.PData();
  const std::int32_t size = Value.DataSize();
  const bool wide = field_value_class(K.Type) == FieldValueClass::kWideText;
  const std::int32_t unit = wide ? 2 : 1;
  // A text longer than its column would be cut when stored: not decided here.
  const std::int32_t room = GetValueDataSize(K.Type, K.FieldSize) / unit;
  if (wide) {
    // Sized once and cut at the first zero (no growth check per character).
    const auto max = static_cast<std::size_t>(size / 2);
    Wide.resize(max);
    std::size_t n = 0;
    for (; n < max; ++n) {
      const char16_t ch = load_field_bytes<char16_t>(p + 2 * n);
      if (ch == 0) break;
      Wide[n] = ch;
    }
    Wide.resize(n);
    return static_cast<std::int64_t>(n) + 1 <= room;
  }
  const auto* c = reinterpret_cast<const char*>(p);
  const auto max = static_cast<std::size_t>(size);
  const void* z = std::memchr(c, 0, max);
  const std::size_t n = z ? static_cast<std::size_t>(static_cast<const char*>(z) - c) : max;
  Narrow.assign(c, n);
  return static_cast<std::int64_t>(n) + 1 <= room;
}

namespace {
// The characters of a UTF-16 text in a value's bytes, which may lie at any
// address.
struct WideBytes {
  const std::byte* Bytes;
  std::size_t Length;
  std::size_t size() const noexcept { return Length; }
  char16_t operator[](std::size_t I) const noexcept {
    return load_field_bytes<char16_t>(Bytes + 2 * I);
  }
};
}  // namespace

bool MemoryRowSorter::AfterBoundary(const TKVTVariant& Value) {
  const SortKeyColumn& k = keys_[0];
  int c = 0;
  if (Value.IsNull() || boundary_null_) {
    c = Value.IsNull() == boundary_null_ ? 0 : (Value.IsNull() ? -1 : 1);
  } else if (kinds_[0] == KeyKind::Text) {
    const bool wide = field_value_class(k.Type) == FieldValueClass::kWideText;
    if (Value.DataType() != k.Type) return false;
    // Most rows differ from the boundary in a leading plain character,
    // decided on the value's own bytes; the collator, on a copy of the
    // text, only decides the rest.
    const std::byte* p = Value.PData();
    const std::int32_t size = Value.DataSize();
    if (p == nullptr || size <= 0) return false;
    const std::int32_t room = GetValueDataSize(k.Type, k.FieldSize) / (wide ? 2 : 1);
    std::size_t n = 0;
    if (wide) {
      n = wide_text_length(p, static_cast<std::size_t>(size / 2));
    } else {
      const auto max = static_cast<std::size_t>(size);
      const void* z = std::memchr(p, 0, max);
      n = z ? static_cast<std::size_t>(static_cast<const std::byte*>(z) - p) : max;
    }
    // A text longer than its column would be cut when stored: not decided here.
    if (static_cast<std::int64_t>(n) + 1 > room) return false;
    // The characters both share with the boundary are found by comparing
    // bytes; only the rest is walked character by character.
    const std::size_t unit = wide ? 2 : 1;
    const std::size_t bound = wide ? boundary_wide_.size() : boundary_narrow_.size();
    const auto* bound_bytes = wide ? reinterpret_cast<const std::byte*>(boundary_wide_.data())
                                   : reinterpret_cast<const std::byte*>(boundary_narrow_.data());
    const std::size_t same = equal_prefix_bytes(p, bound_bytes, std::min(n, bound) * unit) / unit;
    c = wide ? quick_text_order_after<char16_t>(WideBytes{p, n},
                                                std::u16string_view(boundary_wide_), same,
                                                boundary_plain_)
             : quick_text_order_after<char>(
                   std::string_view(reinterpret_cast<const char*>(p), n),
                   std::string_view(boundary_narrow_), same, boundary_plain_);
    if (c == kTextOrderUndecided) {
      if (!TextOfKey(k, Value, probe_wide_, probe_narrow_)) return false;
      c = wide ? collate_compare(probe_wide_, boundary_wide_, !k.CaseInsensitive)
               : collate_compare_ansi(probe_narrow_, boundary_narrow_, !k.CaseInsensitive);
    }
  } else if (kinds_[0] == KeyKind::Extended) {
    return false;
  } else {
    // Numbers make their cells without keeping anything.
    KeyCell cell;
    if (!MakeCell(k, kinds_[0], Value, cell)) return false;
    c = CompareCells(0, cell, boundary_cell_);
  }
  if (k.Descending) c = -c;
  // An equal key comes after the kept row (it was added later): outside
  // too, when it is the only key.
  return c > 0 || (c == 0 && keys_.size() == 1);
}

}  // namespace kvt::sql

// --- the operator's side ------------------------------------------------------------------------

namespace kvt::sql {

std::unique_ptr<MemoryRowSorter> TKVTAO::MakeMemoryRowSorter() {
  // The ORDER BY of a statement's result: not an order a parent or an IN
  // search asks of an operator below (they may search the result index by
  // key), and without a TOP window (the window keeper works on the index).
  // A TOP window is kept by the sorter where the window keeper cannot
  // take it (text or expression keys, DISTINCT).
  FSortWindow = 0;
  const bool window = FTopApplied && plan_choices().TopWindowSort && SortWindowRows() > 0 &&
                      !TopRowsKeeperFits(nullptr);
  if (!plan_choices().MemorySort || !FIsRootAO || FSubQuery || !FResultIndexRequested ||
      !FActivateIndexAfterMaterialize ||
      (FTopApplied && !window) || FResultIndexFieldNumbers.empty() ||
      FResultIndexAscDescFieldsList.size() != FResultIndexFieldNumbers.size() ||
      FResultIndexCaseInsFieldsList.size() != FResultIndexFieldNumbers.size())
    return nullptr;
  std::vector<SortKeyColumn> keys;
  for (std::size_t j = 0; j < FResultIndexFieldNumbers.size(); ++j) {
    const auto at = std::find(FResultFieldsOrder.begin(), FResultFieldsOrder.end(),
                              FResultIndexFieldNumbers[j]);
    if (at == FResultFieldsOrder.end()) return nullptr;
    const TKVTFieldLink& l = FFieldLinks[static_cast<std::size_t>(*at)];
    // A plain column: its values come in the column's own type, as the
    // result table stores them. An expression's value of another type than
    // its column is refused by the sorter (the copy then goes the indexed
    // way); a window's rows are each evaluated once either way.
    if (l.IsAggregate || (l.IsExpression && !window)) return nullptr;
    SortKeyColumn k;
    k.Column = static_cast<std::size_t>(at - FResultFieldsOrder.begin());
    k.Type = AdvancedToBaseFieldType(l.FieldType);
    k.FieldSize = l.FieldSize;
    k.Descending = FResultIndexAscDescFieldsList[j] == u"DESC";
    k.CaseInsensitive = FResultIndexCaseInsFieldsList[j] == u"NO_CASE";
    if (!MemoryRowSorter::SortableType(k.Type)) return nullptr;
    keys.push_back(k);
  }
  FSortRow.clear();
  for (std::size_t i = 0; i < FResultFieldsOrder.size(); ++i)
    FSortRow.push_back(std::make_unique<TKVTVariant>());
  auto sorter = std::make_unique<MemoryRowSorter>(FResultFieldsOrder.size(), std::move(keys),
                                                  plan_choices().MemorySortBudget.load());
  if (window) {
    FSortWindow = SortWindowRows();
    sorter->SetWindow(FSortWindow);
  }
  return sorter;
}

void TKVTAO::TakeResultRow(const std::vector<TKVTVariant*>& Values) {
  if (FSorter && !FSorter->Add(Values)) SpillSortedRows();
  if (!FSorter) InsertResultRow(Values);
}

void TKVTAO::SpillSortedRows() {
  std::unique_ptr<MemoryRowSorter> sorter = std::move(FSorter);
  FSortInMemory = false;
  // Only the table: a leaf's own step (its source filter) is done once.
  TKVTAO::CreateResultDataset();
  std::vector<std::unique_ptr<TKVTVariant>> row;
  std::vector<TKVTVariant*> values;
  for (std::size_t i = 0; i < FResultFieldsOrder.size(); ++i) {
    row.push_back(std::make_unique<TKVTVariant>());
    values.push_back(row.back().get());
  }
  for (std::size_t r = 0; r < sorter->RowCount(); ++r) {
    sorter->GetRow(r, values);
    InsertResultRow(values);
  }
}

void TKVTAO::WriteSortedRows() {
  std::unique_ptr<MemoryRowSorter> sorter = std::move(FSorter);
  sorter->Sort();
  std::vector<std::unique_ptr<TKVTVariant>> row;
  std::vector<TKVTVariant*> values;
  for (std::size_t i = 0; i < FResultFieldsOrder.size(); ++i) {
    row.push_back(std::make_unique<TKVTVariant>());
    values.push_back(row.back().get());
  }
  std::size_t from = 0;
  std::size_t to = sorter->RowCount();
  if (FSortWindow > 0 && FResultTableName.empty()) {
    // Only the window is written: no ordered copy cuts it afterwards.
    from = std::min(to, static_cast<std::size_t>(FFirstRowNo > 1 ? FFirstRowNo - 1 : 0));
    to = std::min(to, from + static_cast<std::size_t>(FTopRowCount));
    FTopCutBySort = true;
  }
  for (std::size_t r = from; r < to; ++r) {
    sorter->GetRow(r, values);
    InsertResultRow(values);
  }
}

}  // namespace kvt::sql
