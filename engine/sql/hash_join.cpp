#include "engine/sql/hash_join.h"

#include <cstring>
#include <string>

#include "engine/expressions/typed_field_reader.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/collation.h"

namespace kvt::sql {

namespace {

// The value classes a join key is made for: integers (by value), dates and
// times (by bytes) and texts (by collation sort key); none for the others.
constexpr bool join_key_class(FieldValueClass C) noexcept {
  return C == FieldValueClass::kInteger || C == FieldValueClass::kDateTime ||
         C == FieldValueClass::kAnsiText || C == FieldValueClass::kWideText;
}

}  // namespace

bool JoinHashTable::KeyTypesMeet(TKVTBaseFieldType A, TKVTBaseFieldType B) noexcept {
  const FieldValueClass a = field_value_class(A);
  if (!join_key_class(a) || a != field_value_class(B)) return false;
  // Dates, times and timestamps meet their own type only (their bytes).
  return a != FieldValueClass::kDateTime || A == B;
}

void JoinHashTable::AppendIntegerKey(std::int64_t Value, std::string& Key) {
  char bytes[sizeof Value];
  std::memcpy(bytes, &Value, sizeof Value);
  Key.append(bytes, sizeof Value);
}

bool JoinHashTable::AppendKey(const TKVTVariant& Value, std::string& Key) {
  if (Value.IsNull()) return false;
  const std::byte* p = Value.PData();
  const auto n = static_cast<std::size_t>(Value.DataSize());
  switch (field_value_class(Value.DataType())) {
    case FieldValueClass::kInteger: AppendIntegerKey(Value.AsInt64(), Key); return true;
    case FieldValueClass::kDateTime:
      Key.append(reinterpret_cast<const char*>(p), n);
      return true;
    case FieldValueClass::kAnsiText: {
      const auto* c = reinterpret_cast<const char*>(p);
      const void* z = std::memchr(c, 0, n);
      const std::size_t len = z ? static_cast<std::size_t>(static_cast<const char*>(z) - c) : n;
      collate_sort_key_ansi(std::string_view(c, len), true, Key);
      Key.push_back('\0');  // sort keys hold no zero byte: ends the text
      return true;
    }
    case FieldValueClass::kWideText: {
      // The bytes may lie at any address: read unit by unit.
      thread_local std::u16string text;
      text.clear();
      for (std::size_t i = 0; i < n / 2; ++i) {
        const char16_t ch = load_field_bytes<char16_t>(p + 2 * i);
        if (ch == 0) break;
        text.push_back(ch);
      }
      collate_sort_key(text, true, Key);
      Key.push_back('\0');
      return true;
    }
    default: break;
  }
  throw Exception(u"A join value of this type has no hash key");
}

void JoinHashTable::Clear() {
  // Swapped out, so that the memory goes back at once.
  std::unordered_map<std::string, Chain>().swap(chains_);
  std::vector<dbf::Bookmark>().swap(rows_);
  std::vector<std::uint32_t>().swap(next_);
  bytes_ = 0;
}

void JoinHashTable::Add(std::string_view Key, const dbf::Bookmark& Row) {
  if (rows_.size() >= kNoRow) throw Exception(u"Too many rows for a hash join");
  const auto row = static_cast<std::uint32_t>(rows_.size());
  rows_.push_back(Row);
  next_.push_back(kNoRow);
  auto [at, added] = chains_.try_emplace(std::string(Key), Chain{row, row});
  bytes_ += sizeof(dbf::Bookmark) + sizeof(std::uint32_t);
  // A new key: its node, its text beyond the string's own buffer and its
  // bucket.
  constexpr std::size_t kNodeBytes = sizeof(std::string) + sizeof(Chain) + 3 * sizeof(void*);
  if (added) bytes_ += kNodeBytes + (Key.size() > 15 ? Key.size() + 1 : 0);
  if (!added) {
    next_[at->second.last] = row;
    at->second.last = row;
  }
}

std::uint32_t JoinHashTable::Find(const std::string& Key) const {
  const auto at = chains_.find(Key);
  return at == chains_.end() ? kNoRow : at->second.first;
}

}  // namespace kvt::sql
