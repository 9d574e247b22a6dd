// The record hash and value comparison behind DISTINCT.
#include "engine/sql/KVTRecordComparison.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/engine_routines.h"

namespace kvt {

namespace {
// Each comparison reads this once, when it is constructed, so changing the flag affects only
// comparisons made afterwards.
std::atomic<bool> g_force_equal_hashes{false};
}  // namespace

void TKVTRecordComparison::SetForceEqualHashesForTesting(bool Value) noexcept {
  g_force_equal_hashes.store(Value);
}

// A negative NumFields is clamped to 0, and FFieldHashValues gets one zeroed slot per field.
TKVTRecordComparison::TKVTRecordComparison(std::int32_t NumFields,
                                           std::int64_t ApproximateRecordCount)
    : FNumFields(NumFields < 0 ? 0 : NumFields),
      FFieldHashValues(static_cast<std::size_t>(FNumFields), 0u),
      FForceEqualHashes(g_force_equal_hashes.load()) {
  const std::int64_t n = ApproximateRecordCount < 100 ? 100 : ApproximateRecordCount;
  // The estimate is kept between 100 and 1,000,000 before both sets reserve it: 5 gives 100,
  // 3,000,000 gives 1,000,000.
  const std::size_t reserve = static_cast<std::size_t>(n > 1'000'000 ? 1'000'000 : n);
  FRecordHashValues.reserve(reserve);
  FRecordKeys.reserve(reserve);
}

void TKVTRecordComparison::AddFieldHash(const TKVTVariant& FieldValue, std::int32_t FieldNo) {
  if (FieldNo < 0 || FieldNo >= FNumFields)
    throw EKVTException(kErrRecordComparisonFieldNo, kMessageTable[349], {FieldNo, FNumFields});
  // Slots are never cleared between rows, so a slot not hashed for the current row keeps the hash
  // from the previous row.
  FFieldHashValues[static_cast<std::size_t>(FieldNo)] = FieldValue.GetBinaryHash();
}

void TKVTRecordComparison::CalculateRecordHash() {
  if (FNumFields == 0) {
    FCurrentHashValue = 0;
    return;
  }
  // Slot 0 seeds the hash. Each later slot is mixed in with its position cast to a byte, so
  // positions above 255 wrap (256 passes 0).
  std::uint32_t h = FFieldHashValues[0];
  for (std::int32_t i = 1; i < FNumFields; ++i)
    h = MixHashValues(h, FFieldHashValues[static_cast<std::size_t>(i)],
                      static_cast<std::uint8_t>(i));
  // With the test flag, every record gets the same constant, so AppendRecordHash returns true only
  // for the first row.
  FCurrentHashValue = FForceEqualHashes ? 0x5A5A5A5Au : h;
}

bool TKVTRecordComparison::AppendRecordHash() {
  // The set keeps only hashes, so false means a possible duplicate that IsDuplicate must settle by
  // value.
  return FRecordHashValues.insert(FCurrentHashValue).second;
}

std::string TKVTRecordComparison::KeyOf(std::span<const TKVTVariant* const> Values) {
  std::string key;
  AppendKey(Values, key);
  return key;
}

void TKVTRecordComparison::AppendKey(std::span<const TKVTVariant* const> Values,
                                     std::string& key) {
  // Per value: a null marker, or a not-null marker, the byte count and the
  // bytes the binary hash reads (texts up to their length).
  // The marker and the count go in as one piece: DISTINCT keys every row.
  for (const TKVTVariant* v : Values) {
    if (v == nullptr || v->IsNull()) {
      key.push_back('\0');
      continue;
    }
    const std::int32_t size = v->DataSize();
    std::int32_t n = size;
    if (!v->IsBlob()) {
      switch (v->DataType()) {
        case bftWideChar:
        case bftWideVarchar:
        case bftWideClob: n = v->StrLen() * 2; break;
        case bftChar:
        case bftVarchar:
        case bftClob: n = v->StrLen(); break;
        default: break;
      }
    }
    if (n < 0) n = 0;
    // The count is clipped to 0..DataSize. A wide text of 3 characters in a 20-byte buffer gives n
    // = 6, so bytes after the text never make two equal strings differ.
    if (n > size) n = size;
    char head[1 + sizeof(std::uint32_t)];
    head[0] = '\1';
    const auto len = static_cast<std::uint32_t>(n);
    // The count is copied in host byte order through memcpy rather than stored through a cast
    // pointer.
    std::memcpy(head + 1, &len, sizeof len);
    key.append(head, sizeof head);
    key.append(reinterpret_cast<const char*>(v->PData()), static_cast<std::size_t>(n));
  }
}

bool TKVTRecordComparison::IsDuplicate(std::span<const TKVTVariant* const> Values) const {
  // A fresh key is built on each call, so the cost grows with the total byte length of the row's
  // values.
  return FRecordKeys.contains(KeyOf(Values));
}

void TKVTRecordComparison::AddRecord(std::span<const TKVTVariant* const> Values) {
  FRecordKeys.insert(KeyOf(Values));
}

}  // namespace kvt
