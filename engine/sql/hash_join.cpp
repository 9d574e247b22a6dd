#include "engine/sql/hash_join.h"

#include <cstring>
#include <string>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/collation.h"

namespace kvt::sql {

namespace {

// The kinds of join values a key stands for.
enum class JoinKeyKind : std::uint8_t { None, Integer, Fixed, AnsiText, WideText };

JoinKeyKind join_key_kind(TKVTBaseFieldType T) noexcept {
  switch (T) {
    case bftSignedInt8:
    case bftSignedInt16:
    case bftSignedInt32:
    case bftSignedInt64:
    case bftUnsignedInt8:
    case bftUnsignedInt16:
    case bftUnsignedInt32: return JoinKeyKind::Integer;
    case bftDate:
    case bftTime:
    case bftDateTime: return JoinKeyKind::Fixed;
    case bftChar:
    case bftVarchar: return JoinKeyKind::AnsiText;
    case bftWideChar:
    case bftWideVarchar: return JoinKeyKind::WideText;
    default: return JoinKeyKind::None;
  }
}

}  // namespace

bool JoinHashTable::KeyTypesMeet(TKVTBaseFieldType A, TKVTBaseFieldType B) noexcept {
  const JoinKeyKind a = join_key_kind(A);
  if (a == JoinKeyKind::None || a != join_key_kind(B)) return false;
  // Dates, times and timestamps meet their own type only (their bytes).
  return a != JoinKeyKind::Fixed || A == B;
}

bool JoinHashTable::AppendKey(const TKVTVariant& Value, std::string& Key) {
  if (Value.IsNull()) return false;
  const std::byte* p = Value.PData();
  const auto n = static_cast<std::size_t>(Value.DataSize());
  switch (join_key_kind(Value.DataType())) {
    case JoinKeyKind::Integer: {
      const std::int64_t v = Value.AsInt64();
      char bytes[sizeof v];
      std::memcpy(bytes, &v, sizeof v);
      Key.append(bytes, sizeof v);
      return true;
    }
    case JoinKeyKind::Fixed:
      Key.append(reinterpret_cast<const char*>(p), n);
      return true;
    case JoinKeyKind::AnsiText: {
      const auto* c = reinterpret_cast<const char*>(p);
      const void* z = std::memchr(c, 0, n);
      const std::size_t len = z ? static_cast<std::size_t>(static_cast<const char*>(z) - c) : n;
      collate_sort_key_ansi(std::string_view(c, len), true, Key);
      Key.push_back('\0');  // sort keys hold no zero byte: ends the text
      return true;
    }
    case JoinKeyKind::WideText: {
      // The bytes may lie at any address: read unit by unit.
      thread_local std::u16string text;
      text.clear();
      for (std::size_t i = 0; i < n / 2; ++i) {
        char16_t ch;
        std::memcpy(&ch, p + 2 * i, sizeof ch);
        if (ch == 0) break;
        text.push_back(ch);
      }
      collate_sort_key(text, true, Key);
      Key.push_back('\0');
      return true;
    }
    case JoinKeyKind::None: break;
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
