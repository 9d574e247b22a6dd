#pragma once
// KVTSequenceDefs: the definition of a sequence (the source of an
// autoincrement field's values), its collection, and the sequence block that
// a table writes in front of its other metadata. Stream forms in
// KVTSequenceDefs.cpp.
//
// Ownership and thread safety as KVTMetaObjectDefs.h.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/foundation/KVTTypes.h"
#include "engine/schema/KVTMetaObjectDefs.h"

namespace kvt {

// Native error codes raised by the sequence definitions (stream codes:
// load / save of each stored field).
inline constexpr std::int32_t kErrLoadSequenceType = 10212;
inline constexpr std::int32_t kErrLoadSequenceMinValue = 10213;
inline constexpr std::int32_t kErrLoadSequenceMaxValue = 10214;
inline constexpr std::int32_t kErrLoadSequenceLastValue = 10215;
inline constexpr std::int32_t kErrLoadSequenceIncrement = 10216;
inline constexpr std::int32_t kErrLoadSequenceCycled = 10217;
inline constexpr std::int32_t kErrSaveSequenceType = 10206;
inline constexpr std::int32_t kErrSaveSequenceMinValue = 10207;
inline constexpr std::int32_t kErrSaveSequenceMaxValue = 10208;
inline constexpr std::int32_t kErrSaveSequenceLastValue = 10209;
inline constexpr std::int32_t kErrSaveSequenceIncrement = 10210;
inline constexpr std::int32_t kErrSaveSequenceCycled = 10211;
inline constexpr std::int32_t kErrSequenceOverflow = 30009;
inline constexpr std::int32_t kErrSaveSequenceCount = 10205;
inline constexpr std::int32_t kErrLoadSequenceCount = 10218;

class TKVTSequenceDef : public TKVTMetaObjectDef {
 public:
  TKVTSequenceDef() = default;

  // Data type, the four Int64 values and Cycled (after the head).
  // EInvalidCast when Source is not a sequence definition.
  void Assign(const TKVTMetaObjectDef& Source) override;
  void LoadFromStream(TKVTStream& Stream) override;
  void SaveToStream(TKVTStream& Stream) const override;
  const char* class_name() const noexcept override { return "TKVTSequenceDef"; }

  // LastValue + Increment, kept within the sequence's bounds: above, at
  // most MaxValue and the largest value of DataType; below, the smallest
  // value of DataType (MinValue is not a lower bound: a descending sequence
  // may run below it). A sum that passes Int64 passes the bound it steps
  // towards. Passing a bound: a cycling sequence restarts (an ascending one
  // at MinValue raised to the type's minimum, a descending one at its upper
  // bound); a non-cycling one raises 30009 "Sequence '%s' overflow" and
  // keeps the sum in LastValue when it fits Int64 (so every later call
  // raises again), else keeps LastValue. 30009 too when a cycling sequence
  // has no value to restart at (MinValue above its upper bound). Returns
  // the new LastValue, which always fits DataType.
  virtual std::int64_t GetNextVal();

  // The name under which a session keeps its last value of this sequence
  // (session_sequence_value_name in table_managers.h), built at the first
  // call and again only when the name or object id changed since: an
  // autoincrement insert asks for it at every row. Not const: it writes
  // the kept name, so the caller has the sequence to itself, as when it
  // advances it. Defined in table_managers.cpp beside that name's form.
  const std::u16string& session_value_name();

  TKVTBaseFieldType FDataType = bftUnsignedInt32;
  std::int64_t FMinValue = 0;
  std::int64_t FMaxValue = 4294967295LL;
  std::int64_t FLastValue = 0;
  std::int64_t FIncrement = 1;
  bool FCycled = true;

 private:
  // session_value_name's kept text, and the object id and name length it
  // was built from (the text starts with the name).
  std::u16string session_value_name_;
  std::int32_t session_value_name_id_ = -1;
  std::size_t session_value_name_length_ = 0;
};

class TKVTSequenceDefs : public TKVTMetaObjectDefs {
 public:
  TKVTMetaObjectDef* InternalAddCreated() override;
  const char* class_name() const noexcept override { return "TKVTSequenceDefs"; }
  bool is_item(const TKVTMetaObjectDef& Def) const noexcept override {
    return dynamic_cast<const TKVTSequenceDef*>(&Def) != nullptr;
  }

  TKVTSequenceDef* AddCreated() { return static_cast<TKVTSequenceDef*>(InternalAddCreated()); }
  TKVTSequenceDef* GetDef(std::int32_t Index) const {
    return static_cast<TKVTSequenceDef*>(TKVTMetaObjectDefs::GetDef(Index));
  }
  TKVTSequenceDef* GetSequenceDefByName(std::u16string_view Name) const {
    return static_cast<TKVTSequenceDef*>(GetDefByName(Name));
  }
  // The collection's own stream form is the base count form alone (the
  // table writes its sequences as the sequence block below).
};

// The values a sequence of DataType may hand out: the integer storage
// types' own ranges; the whole Int64 range for every other type.
struct TKVTSequenceRange {
  std::int64_t Min;
  std::int64_t Max;
};
TKVTSequenceRange sequence_type_range(TKVTBaseFieldType DataType) noexcept;

// The sequence block: Int32 count (write 10205, read 10218), then each
// sequence definition. Loading clears Sequences first.
void SaveSequencesToStream(const TKVTSequenceDefs& Sequences, TKVTStream& Stream);
void LoadSequencesFromStream(TKVTSequenceDefs& Sequences, TKVTStream& Stream);

}  // namespace kvt
