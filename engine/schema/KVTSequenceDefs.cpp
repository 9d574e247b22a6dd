#include "engine/schema/KVTSequenceDefs.h"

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
  const auto type = load_le_from_stream<std::uint8_t>(Stream, 10212);
  if (type >= kBaseFieldTypeCount) raise_stream_read_error(Stream, 10212, 1, 1);
  FDataType = static_cast<TKVTBaseFieldType>(type);
  FMinValue = load_le_from_stream<std::int64_t>(Stream, 10213);
  FMaxValue = load_le_from_stream<std::int64_t>(Stream, 10214);
  FLastValue = load_le_from_stream<std::int64_t>(Stream, 10215);
  FIncrement = load_le_from_stream<std::int64_t>(Stream, 10216);
  FCycled = load_le_from_stream<std::uint8_t>(Stream, 10217) != 0;
}

void TKVTSequenceDef::SaveToStream(TKVTStream& Stream) const {
  TKVTMetaObjectDef::SaveToStream(Stream);
  save_le_to_stream<std::uint8_t>(FDataType, Stream, 10206);
  save_le_to_stream<std::int64_t>(FMinValue, Stream, 10207);
  save_le_to_stream<std::int64_t>(FMaxValue, Stream, 10208);
  save_le_to_stream<std::int64_t>(FLastValue, Stream, 10209);
  save_le_to_stream<std::int64_t>(FIncrement, Stream, 10210);
  save_le_to_stream<std::uint8_t>(FCycled ? 1 : 0, Stream, 10211);
}

std::int64_t TKVTSequenceDef::GetNextVal() {
  std::int64_t next;
  const bool overflow = __builtin_add_overflow(FLastValue, FIncrement, &next);
  if (overflow && FIncrement < 0) raise_int_overflow();
  if (overflow || next > FMaxValue) {
    if (!FCycled) {
      if (!overflow) FLastValue = next;
      RaiseKVTError(30009, u"Sequence '%s' overflow", {FName});
    }
    FLastValue = FMinValue;
  } else {
    FLastValue = next;
  }
  return FLastValue;
}

TKVTMetaObjectDef* TKVTSequenceDefs::InternalAddCreated() {
  return Add(std::make_unique<TKVTSequenceDef>());
}

void SaveSequencesToStream(const TKVTSequenceDefs& Sequences, TKVTStream& Stream) {
  save_le_to_stream<std::int32_t>(Sequences.Count(), Stream, 10205);
  for (std::int32_t i = 0; i < Sequences.Count(); ++i) Sequences.GetDef(i)->SaveToStream(Stream);
}

void LoadSequencesFromStream(TKVTSequenceDefs& Sequences, TKVTStream& Stream) {
  Sequences.Clear();
  const auto count = load_le_from_stream<std::int32_t>(Stream, 10218);
  if (count < 0) raise_stream_read_error(Stream, 10218, 4, 4);
  require_stream_bytes(Stream, std::int64_t{count} * (kMinDefHeadSize + kSequenceBodySize), 10218);
  for (std::int32_t i = 0; i < count; ++i) Sequences.AddCreated()->LoadFromStream(Stream);
}

}  // namespace kvt
