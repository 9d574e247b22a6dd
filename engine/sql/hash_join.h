#pragma once
// JoinHashTable: the rows of a join's searched side by the hash of their
// join-column values, for an equi-join neither side has an index for. The
// searched side is read once; each scanned row then finds its matches by
// one look-up instead of a search of the side's rows, and visits them in
// the order the side gave them (the order an index search gives rows with
// equal keys).
// Keys: the join values of a row made into bytes that are equal exactly
// when the join's equalities hold: integers of any width as one 64-bit
// number, dates, times and timestamps as their bytes, texts as their
// case-sensitive collation sort keys (texts equal for the collation meet,
// as the join's comparison lets them). A NULL value meets nothing.
// Size: the table counts the bytes it holds (keys, rows and their links,
// with an allowance per entry), so that a join can stop it at a budget.
// Ownership: owns the keys and the rows' bookmarks.
// Thread safety: the statement's thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/components/framework/bookmark.h"
#include "engine/foundation/KVTTypes.h"

namespace kvt {
class TKVTVariant;
}

namespace kvt::sql {

class JoinHashTable {
 public:
  static constexpr std::uint32_t kNoRow = 0xFFFFFFFFu;

  // Whether a column of type A meets one of type B through a key here (else
  // the join compares them in their common type, which keys cannot follow).
  static bool KeyTypesMeet(TKVTBaseFieldType A, TKVTBaseFieldType B) noexcept;
  // Appends Value's key to Key; false for NULL (no row meets it).
  // REQUIRES: Value's type passed KeyTypesMeet with the other side's.
  static bool AppendKey(const TKVTVariant& Value, std::string& Key);
  // Appends the key of an integer of any width (as AppendKey makes it).
  static void AppendIntegerKey(std::int64_t Value, std::string& Key);

  void Clear();
  // Adds a row under Key, after the rows added before with an equal key.
  void Add(std::string_view Key, const dbf::Bookmark& Row);
  // The first row with Key, or kNoRow; Next gives the one after it.
  std::uint32_t Find(const std::string& Key) const;
  std::uint32_t Next(std::uint32_t Row) const noexcept { return next_[Row]; }
  const dbf::Bookmark& RowAt(std::uint32_t Row) const noexcept { return rows_[Row]; }
  std::size_t RowCount() const noexcept { return rows_.size(); }
  // The bytes held, counted as rows and keys are added.
  std::size_t Bytes() const noexcept { return bytes_; }

 private:
  struct Chain {
    std::uint32_t first, last;
  };
  std::unordered_map<std::string, Chain> chains_;
  std::vector<dbf::Bookmark> rows_;
  std::vector<std::uint32_t> next_;
  std::size_t bytes_ = 0;
};

}  // namespace kvt::sql
