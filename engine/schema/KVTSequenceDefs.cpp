/*
 * Reads, writes and copies sequence definitions, and advances them. Each definition's body follows
 * the shared head. GetNextVal steps LastValue by Increment within the bounds taken from
 * sequence_type_range and MaxValue, and restarts or raises when a bound is passed. The sequence
 * block writes a count followed by each definition; on load it checks that count against the bytes
 * left before creating any item through AddCreated.
 */
#include "engine/schema/KVTSequenceDefs.h"

#include <algorithm>
#include <limits>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/checked.h"

namespace kvt {

// ---------------------------------------------------------------------------
// Sequence definition (little-endian), after the definition head:
//  #  size field      meaning                         write  read  bad value
//  3   1   DataType   TKVTBaseFieldType               10206  10212 unknown: 10212
//  4   8   MinValue   Int64                           10207  10213 -
//  5   8   MaxValue   Int64                           10208  10214 -
//  6   8   LastValue  Int64                           10209  10215 -
//  7   8   Increment  Int64                           10210  10216 -
//  8   1   Cycled     written 1 / 0; non-zero = True  10211  10217 -
// ---------------------------------------------------------------------------
constexpr std::int64_t kSequenceBodySize = 1 + 8 * 4 + 1;

void TKVTSequenceDef::Assign(const TKVTMetaObjectDef& Source) {
  // The cast comes first, so a source of another class raises EInvalidCast before any field here
  // changes.
  const auto& src = def_cast<TKVTSequenceDef>(Source);
  TKVTMetaObjectDef::Assign(Source);
  FDataType = src.FDataType;
  FMinValue = src.FMinValue;
  FMaxValue = src.FMaxValue;
  FLastValue = src.FLastValue;
  FIncrement = src.FIncrement;
  FCycled = src.FCycled;
}

void TKVTSequenceDef::LoadFromStream(TKVTStream& Stream) {
  TKVTMetaObjectDef::LoadFromStream(Stream);
  const auto type = load_le_from_stream<std::uint8_t>(Stream, kErrLoadSequenceType);
  // Type bytes at or past kBaseFieldTypeCount are rejected under 10212, so after a load FDataType
  // holds a known enumerator.
  if (type >= kBaseFieldTypeCount) raise_stream_read_error(Stream, kErrLoadSequenceType, 1, 1);
  FDataType = static_cast<TKVTBaseFieldType>(type);
  FMinValue = load_le_from_stream<std::int64_t>(Stream, kErrLoadSequenceMinValue);
  FMaxValue = load_le_from_stream<std::int64_t>(Stream, kErrLoadSequenceMaxValue);
  FLastValue = load_le_from_stream<std::int64_t>(Stream, kErrLoadSequenceLastValue);
  FIncrement = load_le_from_stream<std::int64_t>(Stream, kErrLoadSequenceIncrement);
  // Any non-zero byte reads as true, while SaveToStream writes only 1 or 0.
  FCycled = load_le_from_stream<std::uint8_t>(Stream, kErrLoadSequenceCycled) != 0;
}

void TKVTSequenceDef::SaveToStream(TKVTStream& Stream) const {
  TKVTMetaObjectDef::SaveToStream(Stream);
  save_le_to_stream<std::uint8_t>(FDataType, Stream, kErrSaveSequenceType);
  save_le_to_stream<std::int64_t>(FMinValue, Stream, kErrSaveSequenceMinValue);
  save_le_to_stream<std::int64_t>(FMaxValue, Stream, kErrSaveSequenceMaxValue);
  save_le_to_stream<std::int64_t>(FLastValue, Stream, kErrSaveSequenceLastValue);
  save_le_to_stream<std::int64_t>(FIncrement, Stream, kErrSaveSequenceIncrement);
  save_le_to_stream<std::uint8_t>(FCycled ? 1 : 0, Stream, kErrSaveSequenceCycled);
}

TKVTSequenceRange sequence_type_range(TKVTBaseFieldType DataType) noexcept {
  using L8 = std::numeric_limits<std::int8_t>;
  using L16 = std::numeric_limits<std::int16_t>;
  using L32 = std::numeric_limits<std::int32_t>;
  using L64 = std::numeric_limits<std::int64_t>;
  switch (DataType) {
    case bftSignedInt8: return {L8::min(), L8::max()};
    case bftSignedInt16: return {L16::min(), L16::max()};
    case bftSignedInt32: return {L32::min(), L32::max()};
    case bftUnsignedInt8: return {0, std::numeric_limits<std::uint8_t>::max()};
    case bftUnsignedInt16: return {0, std::numeric_limits<std::uint16_t>::max()};
    case bftUnsignedInt32: return {0, std::numeric_limits<std::uint32_t>::max()};
    // Every other type, including the 64-bit ones, gets the whole Int64 range.
    default: return {L64::min(), L64::max()};
  }
}

std::int64_t TKVTSequenceDef::GetNextVal() {
  const TKVTSequenceRange type = sequence_type_range(FDataType);
  // Example: UnsignedInt8 with MaxValue 300 gives upper 255 and lower 0; MinValue plays no part
  // here.
  const std::int64_t upper = std::min(FMaxValue, type.Max);
  const std::int64_t lower = type.Min;
  std::int64_t next = 0;
  // The builtin reports Int64 overflow instead of letting the signed addition wrap; when it is
  // set, next is not stored.
  const bool overflow = __builtin_add_overflow(FLastValue, FIncrement, &next);
  if (!overflow && next >= lower && next <= upper) {
    FLastValue = next;
    return FLastValue;
  }
  // A bound is passed. Writing the sum into a field of DataType would wrap
  // it to a value handed out before, so the sequence restarts or stops.
  if (!FCycled) {
    if (!overflow) FLastValue = next;
    RaiseKVTError(kErrSequenceOverflow, u"Sequence '%s' overflow", {FName});
  }
  // Example with UnsignedInt8 and MinValue 0: with Increment 1 at LastValue 255, next is 256,
  // above 255, so the sequence restarts at 0. With Increment -1 at LastValue 0, next is -1, below
  // 0, so it restarts at 255.
  const std::int64_t restart = FIncrement < 0 ? upper : std::max(FMinValue, lower);
  // This raises when MinValue is above the upper bound of an ascending sequence, or when MaxValue
  // lies below the type's minimum.
  if (restart < lower || restart > upper)
    RaiseKVTError(kErrSequenceOverflow, u"Sequence '%s' overflow", {FName});
  FLastValue = restart;
  return FLastValue;
}

TKVTMetaObjectDef* TKVTSequenceDefs::InternalAddCreated() {
  return Add(std::make_unique<TKVTSequenceDef>());
}

void SaveSequencesToStream(const TKVTSequenceDefs& Sequences, TKVTStream& Stream) {
  save_le_to_stream<std::int32_t>(Sequences.Count(), Stream, kErrSaveSequenceCount);
  // The count is written before the items, and each item writes its head and then its body.
  for (std::int32_t i = 0; i < Sequences.Count(); ++i) Sequences.GetDef(i)->SaveToStream(Stream);
}

void LoadSequencesFromStream(TKVTSequenceDefs& Sequences, TKVTStream& Stream) {
  Sequences.Clear();
  const auto count = load_le_from_stream<std::int32_t>(Stream, kErrLoadSequenceCount);
  if (count < 0) raise_stream_read_error(Stream, kErrLoadSequenceCount, 4, 4);
  // Each item needs at least 8 + 34 = 42 bytes, so a count of 1000 needs 42000 bytes left, or
  // 10218 is raised before anything is created.
  require_stream_bytes(Stream, std::int64_t{count} * (kMinDefHeadSize + kSequenceBodySize),
                       kErrLoadSequenceCount);
  // A failing item leaves the items read before it in Sequences.
  for (std::int32_t i = 0; i < count; ++i) Sequences.AddCreated()->LoadFromStream(Stream);
}

}  // namespace kvt
