/*
 * Implements named SQL parameters and their owning list. Each parameter keeps a CRC of its name,
 * recomputed whenever the name is set or loaded, and the list finds parameters by that CRC alone.
 * The list keeps raw pointers in a TKVTList and frees them itself in Clear and SetItems. Loading
 * checks the count against the bytes left before the list is cleared.
 */
#include "engine/foundation/KVTSQLParams.h"

#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/engine_routines.h"
#include "engine/foundation/wipe.h"

namespace kvt {

namespace {

// The smallest stream form of a parameter: the name length, the type and
// the null flag.
constexpr std::int64_t kMinParamFormSize = 4 + 2;

}  // namespace

// --- TKVTSQLParam --------------------------------------------------------------------

TKVTSQLParam::~TKVTSQLParam() { WipeAndFreeWideString(FName, false); }

// Value is copied before the old name is wiped, so a Value that views this parameter's own FName
// still reads intact text.
void TKVTSQLParam::SetName(std::u16string_view Value) {
  std::u16string name(Value);
  WipeAndFreeWideString(FName, false);
  FNameCRC = CalcNameCRC(name, true);
  FName = std::move(name);
}

// The name is taken only from a TKVTSQLParam source (dynamic_cast); a plain variant source leaves
// this name as it was.
void TKVTSQLParam::Assign(const TKVTVariant* Source, bool CopyDataFlag, bool AssignName) {
  TKVTVariant::Assign(Source, CopyDataFlag, true);
  if (AssignName) {
    if (const auto* param = dynamic_cast<const TKVTSQLParam*>(Source)) SetName(param->FName);
  }
}

void TKVTSQLParam::SaveToStream(TKVTStream& Stream) const {
  SaveWideStringToStream(FName, Stream, kErrSQLParamsSaveName);
  TKVTVariant::SaveToStream(Stream);
}

void TKVTSQLParam::LoadFromStream(TKVTStream& Stream) {
  // Name and CRC are cleared first, so a load that fails leaves the parameter with no name.
  WipeAndFreeWideString(FName, false);
  FNameCRC = 0;
  // A name of an odd byte length is not UTF-16: refused, not cut.
  const std::int64_t at = Stream.Position();
  const auto length = load_le_from_stream<std::int32_t>(Stream, kErrSQLParamsLoadName);
  if (length % 2 != 0) raise_stream_read_error(Stream, kErrSQLParamsLoadName, 4, 4);
  // Seeks back to the length, so LoadWideStringFromStream reads it again and checks it against the
  // bytes left.
  SetStreamPosition(Stream, kErrSQLParamsLoadName, at);
  std::u16string name;
  LoadWideStringFromStream(name, Stream, kErrSQLParamsLoadName);
  FNameCRC = CalcNameCRC(name, true);
  FName = std::move(name);
  TKVTVariant::LoadFromStream(Stream);
}

// --- TKVTSQLParams -----------------------------------------------------------------------

TKVTSQLParams::TKVTSQLParams() : FParamList(0, 100, 10) {}

TKVTSQLParams::~TKVTSQLParams() { Clear(); }

TKVTSQLParam* TKVTSQLParams::Items(std::int32_t Index) const {
  return static_cast<TKVTSQLParam*>(FParamList.GetItem(Index));
}

// The old parameter is freed only after SetItem succeeds, and Value is released only then, so a
// throwing SetItem leaves the unique_ptr to free Value.
void TKVTSQLParams::SetItems(std::int32_t Index, std::unique_ptr<TKVTSQLParam> Value) {
  TKVTSQLParam* old = Index >= 0 && Index < Count() ? Items(Index) : nullptr;
  FParamList.SetItem(Index, Value.get());  // 11610 for a bad Index; Value is freed
  Value.release();
  delete old;
}

void TKVTSQLParams::Clear() noexcept {
  for (std::int32_t i = 0; i < FParamList.Count(); ++i) {
    delete static_cast<TKVTSQLParam*>(FParamList.GetItem(i));
  }
  FParamList.Clear();
}

// The unique_ptr frees the new parameter if Add throws; ownership passes to the list only once it
// holds the pointer.
TKVTSQLParam* TKVTSQLParams::AddCreated() {
  auto param = std::make_unique<TKVTSQLParam>();
  FParamList.Add(param.get());
  return param.release();
}

void TKVTSQLParams::Assign(const TKVTSQLParams* Source) {
  if (Source == nullptr) RaiseNilPointer(kErrSQLParamsAssignNilSource);
  // Copying onto itself returns early, because Clear would otherwise free the very parameters it
  // is about to copy.
  if (Source == this) return;
  Clear();
  for (std::int32_t i = 0; i < Source->Count(); ++i) {
    AddCreated()->Assign(Source->Items(i), true, true);
  }
}

// A linear scan in list order; the first CRC match wins, so a later parameter whose name has the
// same CRC is never found.
std::int32_t TKVTSQLParams::FindByNameCRC(std::uint32_t NameCRC) const noexcept {
  for (std::int32_t i = 0; i < FParamList.Count(); ++i) {
    if (static_cast<const TKVTSQLParam*>(FParamList.GetItem(i))->NameCRC() == NameCRC) return i;
  }
  return -1;
}

std::int32_t TKVTSQLParams::GetParamIndexByName(std::u16string_view Name) const {
  return FindByNameCRC(CalcNameCRC(Name, true));
}

TKVTSQLParam* TKVTSQLParams::GetParamByName(std::u16string_view Name) const {
  const std::int32_t i = GetParamIndexByName(Name);
  return i < 0 ? nullptr : Items(i);
}

void TKVTSQLParams::SaveToStream(TKVTStream& Stream) const {
  save_le_to_stream(Count(), Stream, kErrSQLParamsSaveCount);
  for (std::int32_t i = 0; i < Count(); ++i) Items(i)->SaveToStream(Stream);
}

void TKVTSQLParams::LoadFromStream(TKVTStream& Stream) {
  const auto count = load_le_from_stream<std::int32_t>(Stream, kErrSQLParamsLoadCount);
  // Each parameter takes at least kMinParamFormSize bytes: a count that
  // the stream cannot hold is refused before anything is created.
  if (count < 0 || count > stream_remaining(Stream) / kMinParamFormSize) {
    raise_stream_read_error(Stream, kErrSQLParamsLoadCount, 4, 4);
  }
  // The list is cleared only after the count check, so a refused count keeps the old parameters.
  // Example: with 20 bytes left and a count of 4, 20 / 6 = 3, so 4 is refused.
  Clear();
  for (std::int32_t i = 0; i < count; ++i) AddCreated()->LoadFromStream(Stream);
}

std::uint32_t TKVTSQLParams::GetHashValue() const noexcept {
  std::uint32_t h = 0xF37ADE3Bu;
  for (std::int32_t i = 0; i < Count(); ++i) {
    // Each value's binary hash is mixed with the low 8 bits of its position; names are left out.
    h = MixHashValues(h, Items(i)->GetBinaryHash(), static_cast<std::uint8_t>(i));
  }
  return h;
}

Variant TKVTSQLParams::AsVariant() const {
  if (Count() == 0) return Variant::Null();
  // A single parameter gives its value itself, not a one-element array.
  if (Count() == 1) return Items(0)->AsVariant();
  Variant::Array elements;
  elements.reserve(static_cast<std::size_t>(Count()));
  for (std::int32_t i = 0; i < Count(); ++i) elements.push_back(Items(i)->AsVariant());
  return Variant::VariantArray(std::move(elements));
}

void TKVTSQLParams::SetAsVariant(const Variant& Value) {
  if (Value.IsNull()) {
    Clear();
    return;
  }
  if (Value.VType() == (varArray | varVariant)) {
    const Variant::Array& elements = Value.Elements();
    while (Count() < static_cast<std::int64_t>(elements.size())) AddCreated();
    for (std::size_t k = 0; k < elements.size(); ++k) {
      Items(static_cast<std::int32_t>(k))->SetAsVariant(elements[k]);
    }
    return;
  }
  if (Count() == 0) AddCreated();
  Items(0)->SetAsVariant(Value);
}

}  // namespace kvt
