#pragma once
// MemoryRowSorter: the rows of an ORDER BY gathered in memory and put in
// the order the result table's index would give them, so the copy writes
// them sorted into a table without an index. The order is the index's:
// NULL before every value, texts through the engine collation (case as the
// column asks, compared by sort keys made once per row), Logical false
// before true, a descending column reversed, and rows with equal keys in
// the order they were added (the sort is stable, as the index keeps equal
// keys in the order the rows were written).
// Gathering refuses a row (Add returns false) once the rows would pass the
// memory budget, or when a value cannot be ordered here exactly as the
// index orders it (a type other than the key column's, a text longer than
// the column holds, a float that is not a number); the caller then goes
// back to the indexed copy with the rows gathered so far.
// Ownership: owns copies of the rows' bytes; values handed out by GetRow
// are linked to them and valid until the sorter is destroyed. Its arrays
// take and give back the thread's recycled storage (recycled_storage.h).
// Thread safety: one thread (the statement's).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/KVTTypes.h"

namespace kvt {
class TKVTVariant;
}

namespace kvt::sql {

// One ORDER BY column of the rows.
struct SortKeyColumn {
  std::size_t Column = 0;                    // its position in a row
  TKVTBaseFieldType Type = bftUnknown;       // the result column's type
  std::int32_t FieldSize = 0;                // the result column's size
  bool Descending = false;
  bool CaseInsensitive = false;
};

class MemoryRowSorter {
 public:
  // REQUIRES: every key's Column < ColumnCount and SortableType(Type).
  // ExpectedRows only sizes the first allocations (any estimate will do).
  MemoryRowSorter(std::size_t ColumnCount, std::vector<SortKeyColumn> Keys, std::size_t Budget,
                  std::int64_t ExpectedRows = 0);
  ~MemoryRowSorter();
  MemoryRowSorter(const MemoryRowSorter&) = delete;
  MemoryRowSorter& operator=(const MemoryRowSorter&) = delete;
  // Taking another sorter's rows (a window cut back) frees this one's
  // arrays instead of recycling them.
  MemoryRowSorter& operator=(MemoryRowSorter&&) noexcept = default;

  // Whether a key column of type T can be ordered here.
  static bool SortableType(TKVTBaseFieldType T) noexcept;

  // Appends a row of ColumnCount values (copied). False, with nothing
  // kept of the row, when it would pass the budget or a key value cannot
  // be ordered here.
  bool Add(const std::vector<TKVTVariant*>& Values);
  std::size_t RowCount() const noexcept { return row_at_.size(); }
  // Orders the rows; GetRow then numbers them in that order.
  void Sort();
  // The values of row Row into Out (ColumnCount variants), linked to the
  // sorter's bytes.
  void GetRow(std::size_t Row, const std::vector<TKVTVariant*>& Out) const;
  // A TOP window of Rows rows from the top of the order: the sorter keeps
  // only rows that can still fall inside it. Once it holds enough rows
  // more it sorts them and keeps the first Rows (a row after them can
  // never come back into the window); a later row whose key comes after
  // the last kept row's (or equals it, when that decides) is not kept,
  // and Add answers true for it. Add answers false, with every row kept
  // and sorted, when the rows could not be cut back.
  void SetWindow(std::size_t Rows) noexcept;
  // The position in a row of the first key's value.
  std::size_t FirstKeyColumn() const noexcept { return keys_[0].Column; }
  // Whether Add would pass over a row whose first key is FirstKey because
  // it comes after the window's last kept row: the caller need not read
  // the row's other values.
  bool PassesOver(const TKVTVariant& FirstKey) {
    return !sorted_ && window_ > 0 && has_boundary_ && AfterBoundary(FirstKey);
  }
  // Sorts the rows and keeps only the first Rows of them, in that order,
  // ready to take more rows. False, with the rows sorted and all kept,
  // when they could not be taken again.
  bool KeepFirst(std::size_t Rows);

 private:
  enum class KeyKind : std::uint8_t { Int, Float, Extended, Text };
  // One key value of a row: Int's number, Float's number, the position of
  // an Extended number in extended_, or a text's sort key in texts_.
  struct KeyCell {
    union {
      std::int64_t Int;
      double Float;
      std::uint64_t At;
    };
    std::uint32_t TextSize;
    bool Null;
  };
  static_assert(sizeof(KeyCell) == 16);
  // A row in the sort: its first key as a number in the key's order (equal
  // numbers leave the order to the full comparison) and its number (equal
  // keys leave the order to it, which keeps the sort stable).
  struct SortEntry {
    std::uint64_t Prefix;
    std::uint32_t Row;
  };
  // The key cell of Value for key K; false when it cannot be ordered here.
  bool MakeCell(const SortKeyColumn& K, KeyKind Kind, const TKVTVariant& Value, KeyCell& Cell);
  std::uint64_t PrefixOf(const KeyCell& Cell) const noexcept;
  int CompareCells(std::size_t Key, const KeyCell& A, const KeyCell& B) const;
  // Rows A and B by their keys: negative, 0 or positive.
  int CompareRows(std::uint32_t A, std::uint32_t B) const;
  // Room for a row of Size bytes at the end of bytes_; its offset.
  std::size_t RowSpace(std::size_t Size);
  // The text of a key value, false when it is not one the index orders as
  // it is (another type, longer than its column).
  static bool TextOfKey(const SortKeyColumn& K, const TKVTVariant& Value, std::u16string& Wide,
                        std::string& Narrow);
  // Whether a row whose first key is Value comes after the window's last
  // kept row; false when that is not decided by the first key alone.
  bool AfterBoundary(const TKVTVariant& Value);

  std::size_t column_count_;
  std::vector<SortKeyColumn> keys_;
  std::vector<KeyKind> kinds_;
  std::size_t budget_;
  // The rows' values, one row after another (bytes_.size() is the room
  // taken, bytes_used_ the bytes written).
  std::vector<std::byte> bytes_;
  std::size_t bytes_used_ = 0;
  std::vector<std::size_t> row_at_;      // each row's offset in bytes_
  std::vector<KeyCell> cells_;           // row-major, keys_.size() per row
  std::vector<long double> extended_;    // Extended key values
  std::string texts_;                    // the texts' sort keys
  std::u16string wide_;                  // a wide text being keyed
  std::vector<SortEntry> entries_;       // the rows in sorted order
  bool sorted_ = false;
  // The TOP window (0: none) and the first key of its last kept row.
  std::size_t window_ = 0;
  bool has_boundary_ = false;
  bool boundary_null_ = false;
  KeyCell boundary_cell_{};
  std::u16string boundary_wide_, probe_wide_;
  std::string boundary_narrow_, probe_narrow_;
  // How many leading characters of the boundary's text carry a weight of
  // their own (plain_prefix_length).
  std::size_t boundary_plain_ = 0;
};

}  // namespace kvt::sql
