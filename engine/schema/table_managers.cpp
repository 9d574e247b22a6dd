/*
 * Streams the field and index managers' definitions, keeps the sequence manager's counters and
 * each session's last values, and fills a new record's autoincrement fields. Field definitions
 * take the manager's EngineVersion before either stream direction, and loading recomputes their
 * offsets. Each generated or explicit sequence value is stored in the session under a name that
 * joins the sequence's name and object id, which GetLastVal looks up again. Autoincrement slots
 * are read and written little-endian in their integer storage type, one field at a time, drawing
 * from or reporting to the sequence manager.
 */
#include "engine/schema/table_managers.h"

#include <cstring>
#include <string>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/engine_random.h"
#include "engine/foundation/field_types.h"
#include "engine/schema/KVTSession.h"
#include "engine/schema/record_buffer.h"

namespace kvt {

void TKVTBaseFieldManager::LoadFromStream(TKVTStream& Stream) {
  // The definitions' stream form depends on this version, so it must be set before loading starts.
  FFieldDefs.FEngineVersion = EngineVersion;
  FFieldDefs.LoadFromStream(Stream);
  // Offsets derive from the loaded definitions; record buffers must not be read through them until
  // this runs.
  FFieldDefs.RecalcFieldOffsets();
}

void TKVTBaseFieldManager::SaveToStream(TKVTStream& Stream) {
  FFieldDefs.FEngineVersion = EngineVersion;
  FFieldDefs.SaveToStream(Stream);
}

void TKVTBaseIndexManager::LoadFromStream(TKVTStream& Stream) {
  FIndexDefs.LoadFromStream(Stream);
  // Page data follows the definitions in the stream, so this order must match SaveToStream.
  LoadPageData(Stream);
}

void TKVTBaseIndexManager::SaveToStream(TKVTStream& Stream) {
  FIndexDefs.SaveToStream(Stream);
  SavePageData(Stream);
}

// ---------------------------------------------------------------------------
// Sequence manager

std::u16string schema_detail::decimal_text(std::int64_t Value) {
  // std::to_string gives ASCII digits and a leading '-', each widened one-to-one into a char16_t:
  // -42 gives u"-42".
  const std::string digits = std::to_string(Value);
  return std::u16string(digits.begin(), digits.end());
}

using schema_detail::decimal_text;
using schema_detail::kNameSuffixCount;

std::u16string session_sequence_value_name(const TKVTSequenceDef& Sequence) {
  // A sequence named "Seq" with object id 17 gives u"Seq#17".
  return Sequence.Name() + u"#" + decimal_text(Sequence.ObjectID());
}

const std::u16string& TKVTSequenceDef::session_value_name() {
  const std::size_t length = FName.size();
  // The cache is reused only while the id, the name's length and its characters all still match,
  // so a rename or a new id rebuilds it; size() > length requires the cached text to extend past
  // the name.
  const bool current = session_value_name_id_ == FObjectID && session_value_name_length_ == length &&
                       session_value_name_.size() > length &&
                       std::memcmp(session_value_name_.data(), FName.data(),
                                   length * sizeof(char16_t)) == 0;
  if (!current) {
    session_value_name_ = session_sequence_value_name(*this);
    session_value_name_id_ = FObjectID;
    session_value_name_length_ = length;
  }
  return session_value_name_;
}

TKVTSequenceDef* TKVTBaseSequenceManager::GetOrCreateSequenceDefByName(
    std::u16string_view SequenceName) {
  if (TKVTSequenceDef* found = FSequenceDefs.GetSequenceDefByName(SequenceName)) return found;
  const std::int32_t id = FDatabaseData->GetNewObjectId();
  TKVTSequenceDef* created = FSequenceDefs.AddCreated();
  created->SetName(SequenceName);
  created->SetObjectID(id);
  return created;
}

TKVTSequenceDef* TKVTBaseSequenceManager::GetSequenceDef(std::int32_t SequenceID) const {
  auto* def = static_cast<TKVTSequenceDef*>(FSequenceDefs.GetDefByObjectId(SequenceID));
  if (def == nullptr) RaiseKVTError(kErrSequenceDefNotFound, u"Sequence #%d not found", {SequenceID});
  return def;
}

std::int64_t TKVTBaseSequenceManager::GetNextVal(TKVTBaseSession* Session,
                                                 std::int32_t SequenceID) {
  auto* def = static_cast<TKVTSequenceDef*>(FSequenceDefs.GetDefByObjectId(SequenceID));
  if (def == nullptr) {
    RaiseKVTError(kErrNextValSequenceNotFound, u"Sequence #%d not found", {SequenceID});
  }
  const std::int64_t value = def->GetNextVal();
  // The session keeps this value so that a later GetLastVal of the same session can return it.
  if (Session != nullptr) Session->SetSequenceValue(def->session_value_name(), value);
  return value;
}

void TKVTBaseSequenceManager::GetNextVal(TKVTBaseSession* Session, std::int32_t SequenceID,
                                         std::int64_t Value) {
  auto* def = static_cast<TKVTSequenceDef*>(FSequenceDefs.GetDefByObjectId(SequenceID));
  if (def == nullptr) {
    RaiseKVTError(kErrExplicitValSequenceNotFound, u"Sequence #%d not found", {SequenceID});
  }
  // Generated values go on beyond an explicit one; a value behind the
  // sequence leaves it where it is.
  if (def->FIncrement > 0 ? Value > def->FLastValue : Value < def->FLastValue) {
    // With Increment 1 and LastValue 10, Value 15 makes LastValue 15 while Value 5 leaves it at
    // 10; with Increment -1, Value 5 makes it 5.
    def->FLastValue = Value;
  }
  if (Session != nullptr) Session->SetSequenceValue(def->session_value_name(), Value);
}

std::int64_t TKVTBaseSequenceManager::GetLastVal(TKVTBaseSession* Session,
                                                 std::int32_t SequenceID) const {
  auto* def = static_cast<TKVTSequenceDef*>(FSequenceDefs.GetDefByObjectId(SequenceID));
  if (def == nullptr) {
    RaiseKVTError(kErrLastValSequenceNotFound, u"Sequence #%d not found", {SequenceID});
  }
  // The name is rebuilt here because this method is const and cannot refresh the cached one. If
  // the named object has another type, dynamic_cast gives null and the method raises 30012, as it
  // does when no object exists.
  const auto* value =
      Session != nullptr
          ? dynamic_cast<const TKVTSessionNamedObjectSequenceValue*>(
                Session->GetNamedObject(session_sequence_value_name(*def)))
          : nullptr;
  if (value == nullptr) {
    RaiseKVTError(kErrNoSessionLastValue,
                  u"No SequenceLastValue in session for sequence '%s'. Call GetNextVal first",
                  {def->Name()});
  }
  return value->FValue;
}

std::u16string TKVTBaseSequenceManager::GenerateSequenceName(bool isAutoinc,
                                                             std::u16string_view ColumnName,
                                                             std::u16string_view TableName) const {
  std::u16string base = isAutoinc ? u"$S_Autoinc$" : u"$S_Linked$";
  base.append(TableName).append(u"$").append(ColumnName);
  if (FSequenceDefs.GetDefByName(base) == nullptr) return base;
  // A clash (a column dropped and added again): random suffixes, then, so
  // that a table holding very many such names cannot keep this loop going,
  // every suffix in order.
  for (std::uint32_t tries = 0; tries < kNameSuffixCount; ++tries) {
    // For example, a base "$S_Autoinc$T$ID" already taken is tried with a random decimal suffix
    // appended, up to kNameSuffixCount draws.
    std::u16string name = base + decimal_text(engine_random(kNameSuffixCount));
    if (FSequenceDefs.GetDefByName(name) == nullptr) return name;
  }
  // This ordered pass ends the search even when random draws keep hitting taken names; 30009
  // follows only when every suffix is in use.
  for (std::uint32_t suffix = 0; suffix < kNameSuffixCount; ++suffix) {
    std::u16string name = base + decimal_text(suffix);
    if (FSequenceDefs.GetDefByName(name) == nullptr) return name;
  }
  RaiseKVTError(kErrSequenceOverflow, u"Sequence '%s' overflow", {base});
}

// ---------------------------------------------------------------------------
// Autoincrement values of a record

namespace {

// Bytes of an autoincrement field's value and whether they are signed; 0
// bytes for a storage type that is not an integer type.
struct AutoincLayout {
  std::int32_t size;
  bool is_signed;
};

// Only the listed integer types get a size. Any other type gives 0, and
// ApplyAutoIncValuesToRecordBuffer raises 30017 for it.
AutoincLayout autoinc_layout(TKVTBaseFieldType Type) noexcept {
  switch (Type) {
    case bftSignedInt8: return {1, true};
    case bftSignedInt16: return {2, true};
    case bftSignedInt32: return {4, true};
    case bftSignedInt64: return {8, true};
    case bftUnsignedInt8: return {1, false};
    case bftUnsignedInt16: return {2, false};
    case bftUnsignedInt32: return {4, false};
    default: return {0, false};
  }
}

// The field's value: little-endian, sign-extended for signed types.
std::int64_t read_autoinc(const std::byte* Src, AutoincLayout Layout) noexcept {
  std::uint64_t bits = 0;
  // Walks from the highest byte down so the first byte ends lowest: bytes FE FF of a two-byte
  // field give 0xFFFE.
  for (std::int32_t i = Layout.size - 1; i >= 0; --i) {
    bits = (bits << 8) | std::to_integer<std::uint64_t>(Src[i]);
  }
  const int unused = 64 - 8 * Layout.size;
  // Fills the upper bits when the top stored bit is set, so 0xFFFE of a signed two-byte field
  // becomes -2. The unused > 0 test skips 8-byte values, where the shift would be by 64.
  if (Layout.is_signed && unused > 0 && ((bits >> (8 * Layout.size - 1)) & 1U) != 0) {
    bits |= ~std::uint64_t{0} << (8 * Layout.size);
  }
  return static_cast<std::int64_t>(bits);
}

void write_autoinc(std::byte* Dest, AutoincLayout Layout, std::int64_t Value) noexcept {
  auto bits = static_cast<std::uint64_t>(Value);
  // Only the low Layout.size bytes are stored; the range check before the call keeps the dropped
  // bytes meaningless.
  for (std::int32_t i = 0; i < Layout.size; ++i) {
    Dest[i] = static_cast<std::byte>(bits & 0xFF);
    bits >>= 8;
  }
}

}  // namespace

void TKVTBaseFieldManager::ApplyAutoIncValuesToRecordBuffer(TKVTBaseSession* Session,
                                                            std::byte* RecordBuffer) {
  // The flag lets records of tables without autoincrement fields skip the field walk.
  if (!FFieldDefs.FAutoIncFieldsExists) return;
  for (std::int32_t i = 0; i < FFieldDefs.Count(); ++i) {
    const TKVTFieldDef* field = FFieldDefs.GetDef(i);
    if (!field->IsAutoInc()) continue;
    const AutoincLayout layout = autoinc_layout(field->FBaseFieldType);
    // The size must equal the slot's size so that reads and writes stay inside the field.
    if (layout.size == 0 || layout.size != field->FMemoryDataSize) {
      RaiseKVTError(kErrAutoincStorageType, u"Unsuported data type '%s'",
                    {GetBaseFieldTypeName(field->FBaseFieldType)});
    }
    std::byte* slot = RecordBuffer + field->FMemoryOffset;
    // Only a NULL field draws a new value; a filled one keeps what the caller gave.
    if (IsFieldNull(RecordBuffer, i)) {
      const std::int64_t value = FSequenceManager->GetNextVal(Session, field->FSequenceDefObjectId);
      // The sequence keeps to its own type's range; a sequence whose type
      // differs from the field's could still give a value the field cannot
      // hold, and its low bytes would repeat an earlier value.
      const TKVTSequenceRange range = sequence_type_range(field->FBaseFieldType);
      // Without this check, a value of 300 in a one-byte field would be stored as its low byte,
      // 44.
      if (value < range.Min || value > range.Max) {
        RaiseKVTError(kErrSequenceOverflow, u"Sequence '%s' overflow",
                      {FSequenceManager->GetSequenceDef(field->FSequenceDefObjectId)->Name()});
      }
      write_autoinc(slot, layout, value);
    } else {
      // The explicit value advances the sequence past it and becomes the session's last value.
      FSequenceManager->GetNextVal(Session, field->FSequenceDefObjectId,
                                   read_autoinc(slot, layout));
    }
    // Both branches leave the field holding a value, so its NULL bit is cleared here once.
    SetFieldNull(RecordBuffer, i, false);
  }
}

}  // namespace kvt
