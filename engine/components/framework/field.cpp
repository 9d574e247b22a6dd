/*
 * Converts field values between the framework's Variant and the fixed byte forms the dataset
 * stores for each field type. Field's accessors are built on the owner dataset's GetFieldData,
 * SetFieldData and BLOB calls. A read goes from the dataset's buffer through
 * field_buffer_to_variant. A write goes through variant_to_field_buffer, then Validate, then
 * SetFieldData. Typed getters and setters read or write the raw form when the field type matches
 * exactly. Other pairings detour through Value or SetValue and the engine value's conversions. One
 * value at a time sits in a FieldBuffer.
 */
#include "engine/components/framework/field.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "engine/components/framework/database_error.h"
#include "engine/components/framework/dataset.h"
#include "engine/foundation/KVTVariant.h"
#include "engine/foundation/le_bytes.h"

namespace kvt::dbf {

// TimeStamp form: offsets of its fields.
constexpr std::size_t kTsYear = 0, kTsMonth = 2, kTsDay = 4, kTsHour = 6, kTsMinute = 8,
                      kTsSecond = 10, kTsFractions = 12, kTsSize = 16;
// The four-byte milliseconds field ends the form exactly at byte 16.
static_assert(kTsFractions + 4 == kTsSize);
constexpr double kMsPerDay = 86400000.0;

bool is_blob_type(TFieldType DataType) noexcept {
  switch (DataType) {
    case ftBlob: case ftMemo: case ftGraphic: case ftFmtMemo: case ftParadoxOle:
    case ftDBaseOle: case ftTypedBinary: case ftWideMemo:
      return true;
    default:
      return false;
  }
}

// Gives the bytes one value takes in the record buffer. 0 means the type has no fixed form here
// (the BLOB types and any unlisted type), which callers treat as unsupported or NULL. Texts add
// room for a terminator: with Size 10, ftString takes 11 bytes and ftWideString takes 22.
std::int32_t field_data_size(TFieldType DataType, std::int32_t Size) {
  switch (DataType) {
    case ftString: case ftFixedChar: return Size + 1;
    case ftWideString: case ftFixedWideChar: return (Size + 1) * 2;
    case ftShortint: case ftByte: return 1;
    case ftSmallint: case ftWord: case ftBoolean: return 2;
    case ftInteger: case ftLongWord: case ftAutoInc: case ftDate: case ftTime: return 4;
    case ftLargeint: case ftFloat: case ftCurrency: case ftDateTime: case ftExtended: return 8;
    case ftTimeStamp: return static_cast<std::int32_t>(kTsSize);
    case ftBytes: case ftVarBytes: case ftGuid: return Size;
    default: return 0;
  }
}

namespace {

template <typename T>
T get(const std::byte* p) {
  T v;
  // memcpy reads from any alignment without breaking aliasing rules; the bytes are taken in host
  // byte order.
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
void put(std::byte* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// The milliseconds of a TDateTime counted from 0001-01-01 00:00.
double datetime_to_ms(TDateTime T) {
  // Whole days times 86,400,000 plus the milliseconds within the day. For example, day 2 at noon
  // gives 2 * 86400000 + 43200000 = 216000000.
  return static_cast<double>(DateTimeToKVTDate(T)) * kMsPerDay + DateTimeToKVTTime(T);
}

[[noreturn]] void unsupported(TFieldType DataType) {
  const std::string ordinal = std::to_string(static_cast<int>(DataType));
  // The type's ordinal, as decimal text, is the message argument. Through [[noreturn]], callers
  // rely on this never returning.
  DatabaseError(format_text(kMessageTable[88], {std::u16string(ordinal.begin(), ordinal.end())}));
}

}  // namespace

Variant field_buffer_to_variant(TFieldType DataType, std::int32_t Size, const std::byte* Data) {
  switch (DataType) {
    case ftString: case ftFixedChar: case ftGuid: {
      const auto* c = reinterpret_cast<const char*>(Data);
      // strnlen stops at the first zero or after Size bytes, so a text filling the whole width
      // without a terminator still reads in full.
      return Variant::String(std::string(c, strnlen(c, static_cast<std::size_t>(Size))));
    }
    case ftWideString: case ftFixedWideChar: {
      std::u16string s;
      // Reads at most Size code units and stops at the first zero unit.
      for (std::int32_t i = 0; i < Size; ++i) {
        const auto u = get<char16_t>(Data + 2 * i);
        if (u == 0) break;
        s.push_back(u);
      }
      return Variant::UString(std::move(s));
    }
    case ftShortint: return Variant::ShortInt(get<std::int8_t>(Data));
    case ftSmallint: return Variant::Smallint(get<std::int16_t>(Data));
    case ftInteger: case ftAutoInc: return Variant::Integer(get<std::int32_t>(Data));
    case ftLargeint: return Variant::Int64(get<std::int64_t>(Data));
    case ftByte: return Variant::Byte(get<std::uint8_t>(Data));
    case ftWord: return Variant::Word(get<std::uint16_t>(Data));
    case ftLongWord: return Variant::LongWord(get<std::uint32_t>(Data));
    case ftFloat: case ftExtended: return Variant::Double(get<double>(Data));
    case ftCurrency: return Variant::Currency(get<double>(Data));
    // Any nonzero 16-bit value reads as true; writes store -1 for true.
    case ftBoolean: return Variant::Boolean(get<std::int16_t>(Data) != 0);
    case ftDate: return Variant::Date(KVTDateToDateTime(get<std::int32_t>(Data)));
    // Milliseconds since midnight become a fraction of a day: 43,200,000 gives 0.5.
    case ftTime: return Variant::Date(get<std::int32_t>(Data) / kMsPerDay);
    case ftDateTime: {
      const double ms = get<double>(Data);
      // floor splits the count into whole days and a remainder. A count worth 1.5 days gives day 1
      // and fraction 0.5, and the day is then moved by kKVTDateDelta into TDateTime days.
      const double days = std::floor(ms / kMsPerDay);
      return Variant::Date(days - kKVTDateDelta + (ms - days * kMsPerDay) / kMsPerDay);
    }
    case ftTimeStamp: {
      const std::int32_t day = encode_kvt_date(get<std::int16_t>(Data + kTsYear),
                                               get<std::uint16_t>(Data + kTsMonth),
                                               get<std::uint16_t>(Data + kTsDay));
      // The last field holds milliseconds, added after the hours, minutes and seconds.
      const double ms = get<std::uint16_t>(Data + kTsHour) * 3600000.0 +
                        get<std::uint16_t>(Data + kTsMinute) * 60000.0 +
                        get<std::uint16_t>(Data + kTsSecond) * 1000.0 +
                        get<std::uint32_t>(Data + kTsFractions);
      return Variant::Date(KVTDateToDateTime(day) + ms / kMsPerDay);
    }
    case ftBytes: case ftVarBytes: {
      const auto* b = reinterpret_cast<const std::uint8_t*>(Data);
      // Exactly Size bytes are copied, zeros included; no terminator is looked for.
      return Variant::ByteArray(Variant::Bytes(b, b + Size));
    }
    default:
      unsupported(DataType);
  }
}

void variant_to_field_buffer(TFieldType DataType, std::int32_t Size, const Variant& Value,
                             std::byte* Out) {
  const std::int32_t n = field_data_size(DataType, Size);
  // Types with no fixed form fail before Out is touched.
  if (n <= 0) unsupported(DataType);
  // The whole form is zeroed first, so short texts and short byte strings leave zero padding,
  // including the terminator slot.
  std::memset(Out, 0, static_cast<std::size_t>(n));
  TKVTVariant v;
  // A byte array bound for a bytes field is copied directly below. Every other value goes through
  // the engine value's conversion.
  if (!(DataType == ftBytes || DataType == ftVarBytes) || !Value.IsArray()) v.SetAsVariant(Value);
  switch (DataType) {
    case ftString: case ftFixedChar: case ftGuid: {
      const std::string s = v.AsString();
      // Copies at most Size bytes, so byte Size keeps its zero as the terminator.
      std::memcpy(Out, s.data(), std::min<std::size_t>(s.size(), static_cast<std::size_t>(Size)));
      return;
    }
    case ftWideString: case ftFixedWideChar: {
      std::u16string s = v.AsWideString();
      std::size_t len = std::min<std::size_t>(s.size(), static_cast<std::size_t>(Size));
      // Never keep half of a surrogate pair.
      if (len > 0 && len < s.size() && s[len - 1] >= 0xD800 && s[len - 1] < 0xDC00) --len;
      std::memcpy(Out, s.data(), len * 2);
      return;
    }
    case ftShortint: put(Out, v.AsShortint()); return;
    case ftSmallint: put(Out, v.AsSmallint()); return;
    case ftInteger: case ftAutoInc: put(Out, v.AsInteger()); return;
    case ftLargeint: put(Out, v.AsInt64()); return;
    case ftByte: put(Out, v.AsByte()); return;
    case ftWord: put(Out, v.AsWord()); return;
    case ftLongWord: put(Out, v.AsCardinal()); return;
    case ftFloat: case ftExtended: put(Out, v.AsDouble()); return;
    case ftCurrency: put(Out, v.AsCurrency()); return;
    case ftBoolean: put(Out, static_cast<std::int16_t>(v.AsBoolean() ? -1 : 0)); return;
    case ftDate: put(Out, DateTimeToKVTDate(v.AsTDateTime())); return;
    case ftTime: put(Out, DateTimeToKVTTime(v.AsTDateTime())); return;
    case ftDateTime: put(Out, datetime_to_ms(v.AsTDateTime())); return;
    case ftTimeStamp: {
      const TDateTime t = v.AsTDateTime();
      const CalendarDate d = decode_kvt_date(DateTimeToKVTDate(t));
      // Integer division splits the day's milliseconds. 49,530,250 gives hour 13, minute 45,
      // second 30 and 250 in the fractions field.
      std::int32_t ms = DateTimeToKVTTime(t);
      put(Out + kTsYear, static_cast<std::int16_t>(d.year));
      put(Out + kTsMonth, static_cast<std::uint16_t>(d.month));
      put(Out + kTsDay, static_cast<std::uint16_t>(d.day));
      put(Out + kTsHour, static_cast<std::uint16_t>(ms / 3600000));
      ms %= 3600000;
      put(Out + kTsMinute, static_cast<std::uint16_t>(ms / 60000));
      ms %= 60000;
      put(Out + kTsSecond, static_cast<std::uint16_t>(ms / 1000));
      put(Out + kTsFractions, static_cast<std::uint32_t>(ms % 1000));
      return;
    }
    case ftBytes: case ftVarBytes: {
      if (Value.IsArray()) {
        const Variant::Bytes& b = Value.AsBytes();
        // A longer array is cut at Size; a shorter one keeps the zero padding.
        std::memcpy(Out, b.data(), std::min<std::size_t>(b.size(), static_cast<std::size_t>(Size)));
      } else {
        const std::string s = v.AsString();
        std::memcpy(Out, s.data(), std::min<std::size_t>(s.size(), static_cast<std::size_t>(Size)));
      }
      return;
    }
    default:
      unsupported(DataType);
  }
}

// --- Field ----------------------------------------------------------------------

namespace {
// The buffer one field value is read into: on the stack for the
// fixed-width forms and short texts, so reading them allocates nothing.
class FieldBuffer {
 public:
  explicit FieldBuffer(std::int32_t Size) {
    // Sizes up to 64 bytes use the inline array, and larger ones allocate once. A zero or negative
    // size also gets the inline array.
    if (Size > static_cast<std::int32_t>(small_.size()))
      large_.resize(static_cast<std::size_t>(Size));
  }
  // large_ is non-empty exactly when the constructor sized it.
  std::byte* data() noexcept { return large_.empty() ? small_.data() : large_.data(); }

 private:
  std::array<std::byte, 64> small_{};
  std::vector<std::byte> large_;
};
}  // namespace

Field::Field(DataSet& Owner, std::u16string Name, TFieldType DataType, std::int32_t Size,
             FieldKind Kind)
    : FDataSet(&Owner), FFieldName(std::move(Name)), FDataType(DataType), FSize(Size),
      FDataSize(field_data_size(DataType, Size)), FKind(Kind) {}

// Reads the whole value through Value, BLOB data included, just to test it.
bool Field::IsNull() const { return Value().IsNull(); }

namespace {
// Forms whose buffer reads back through a value unchanged, so that a copy
// of the bytes is what Assign writes.
bool is_copyable_form(TFieldType DataType) noexcept {
  switch (DataType) {
    case ftString: case ftFixedChar: case ftWideString: case ftFixedWideChar:
    case ftShortint: case ftSmallint: case ftInteger: case ftLargeint: case ftByte: case ftWord:
    case ftLongWord: case ftAutoInc: case ftFloat: case ftExtended: case ftDateTime:
      return true;
    default:
      return false;
  }
}
}  // namespace

// Copies Source's stored bytes into this field when both share type and size and the form reads
// back unchanged. A return of false means nothing was written.
bool Field::AssignSameForm(const Field& Source) {
  if (Source.FDataType != FDataType || Source.FSize != FSize || !is_copyable_form(FDataType))
    return false;
  const std::int32_t n = DataSize();
  if (n <= 0) return false;
  FieldBuffer buf(n);
  // A NULL source writes NULL here and still counts as done.
  if (!Source.FDataSet->GetFieldData(Source, buf.data())) {
    FDataSet->SetFieldData(*this, nullptr);
    return true;
  }
  std::byte* data = buf.data();
  // A text ends at its first terminator; what follows is written as zeros,
  // as a value's text would be.
  if (FDataType == ftString || FDataType == ftFixedChar) {
    const auto* c = reinterpret_cast<const char*>(data);
    const std::size_t len = strnlen(c, static_cast<std::size_t>(FSize));
    std::memset(data + len, 0, static_cast<std::size_t>(n) - len);
  } else if (FDataType == ftWideString || FDataType == ftFixedWideChar) {
    std::int32_t len = 0;
    while (len < FSize && get<char16_t>(data + 2 * len) != 0) ++len;
    // Wide texts are handled likewise. With Size 4 holding "ab", the form has 10 bytes and bytes 4
    // through 9 are zeroed.
    std::memset(data + 2 * len, 0, static_cast<std::size_t>(n - 2 * len));
  }
  // Validate sees the final bytes before they are stored, as in SetValue.
  Validate(data);
  FDataSet->SetFieldData(*this, data);
  return true;
}

Variant Field::Value() const {
  if (IsBlob()) {
    // BLOB fields have no fixed form; an empty optional means NULL.
    std::optional<std::string> data = FDataSet->GetBlobData(*this);
    if (!data) return Variant::Null();
    if (FDataType == ftWideMemo) {
      // Two bytes make one UTF-16 unit, and an odd last byte is dropped.
      std::u16string s(data->size() / 2, u'\0');
      std::memcpy(s.data(), data->data(), s.size() * 2);
      return Variant::UString(std::move(s));
    }
    if (FDataType == ftMemo || FDataType == ftFmtMemo) return Variant::String(std::move(*data));
    // Every other BLOB type reads as a byte array.
    return Variant::ByteArray(Variant::Bytes(data->begin(), data->end()));
  }
  const std::int32_t n = DataSize();
  // A non-BLOB type without a fixed form reads as NULL here instead of failing.
  if (n <= 0) return Variant::Null();
  FieldBuffer buf(n);
  if (!FDataSet->GetFieldData(*this, buf.data())) return Variant::Null();
  return field_buffer_to_variant(FDataType, FSize, buf.data());
}

void Field::SetValue(const Variant& Value) {
  if (IsBlob()) {
    if (Value.IsNull() || Value.IsEmpty()) {
      // NULL and Empty both store an empty BLOB.
      FDataSet->SetBlobData(*this, {});
    } else if (Value.VType() == (varArray | varByte)) {
      const auto& b = Value.AsBytes();
      FDataSet->SetBlobData(*this, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    } else {
      TKVTVariant v;
      v.SetAsVariant(Value);
      if (FDataType == ftWideMemo) {
        const std::u16string s = v.AsWideString();
        // Wide memos store two bytes per unit, which matches the read in Value.
        FDataSet->SetBlobData(*this, std::string_view(reinterpret_cast<const char*>(s.data()), s.size() * 2));
      } else {
        const std::string s = v.AsString();
        FDataSet->SetBlobData(*this, s);
      }
    }
    return;
  }
  if (Value.IsNull() || Value.IsEmpty()) {
    // A null pointer tells the dataset to store NULL.
    FDataSet->SetFieldData(*this, nullptr);
    return;
  }
  const std::int32_t n = DataSize();
  // The buffer gets at least one byte so data() is valid. An unsupported type stops inside
  // variant_to_field_buffer, before Validate runs.
  FieldBuffer buf(std::max(n, 1));
  variant_to_field_buffer(FDataType, FSize, Value, buf.data());
  Validate(buf.data());
  FDataSet->SetFieldData(*this, buf.data());
}

namespace {
// The engine's conversions of a framework value; NULL reads as a null
// engine value, which the typed getters below answer with their zeros.
struct Converted {
  explicit Converted(const Variant& V) {
    // Empty counts as NULL too, and v is then left unset.
    null = V.IsNull() || V.IsEmpty();
    if (!null) v.SetAsVariant(V);
  }
  TKVTVariant v;
  bool null;
};

// The typed accessors below read and write the buffer form directly for
// the pairs of accessor and field type where the detour through a
// framework value and an engine value gives back the same number (a
// widening of an integer, a double as it is, a boolean). Every other pair
// keeps the detour and its conversions and errors.

// The value of a fixed-width form of T (NULL reads as 0).
template <typename T>
T read_fixed_form(DataSet& Owner, const Field& F) {
  static_assert(sizeof(T) <= 8);
  // Eight zeroed bytes hold any fixed numeric form.
  std::array<std::byte, 8> buf{};
  // A NULL read gives zero for every T.
  if (!Owner.GetFieldData(F, buf.data())) return T{};
  return get<T>(buf.data());
}

// An integer form's value widened to 64 bits; false for other types.
bool read_integer_form(DataSet& Owner, const Field& F, std::int64_t& Out) {
  // Unsigned forms widen without sign extension, so a byte of 255 gives 255.
  switch (F.DataType()) {
    case ftShortint: Out = read_fixed_form<std::int8_t>(Owner, F); return true;
    case ftSmallint: Out = read_fixed_form<std::int16_t>(Owner, F); return true;
    case ftInteger: case ftAutoInc: Out = read_fixed_form<std::int32_t>(Owner, F); return true;
    case ftByte: Out = read_fixed_form<std::uint8_t>(Owner, F); return true;
    case ftWord: Out = read_fixed_form<std::uint16_t>(Owner, F); return true;
    default: return false;
  }
}
}  // namespace

// Writes a fixed-width form of T: the same bytes variant_to_field_buffer
// makes of a value of that type.
template <typename T>
void Field::write_fixed_form(T Value) {
  std::array<std::byte, 8> buf{};
  static_assert(sizeof(T) <= buf.size());
  // Only sizeof(T) bytes are written. Validate and SetFieldData follow in the same order as in
  // SetValue.
  put(buf.data(), Value);
  Validate(buf.data());
  FDataSet->SetFieldData(*this, buf.data());
}

std::u16string Field::AsWideString() const {
  Converted c(Value());
  // NULL gives an empty string.
  return c.null ? std::u16string() : c.v.AsWideString();
}
void Field::SetAsWideString(std::u16string_view Value) { SetValue(Variant::UString(std::u16string(Value))); }
std::string Field::AsString() const {
  // A text field's bytes are the answer: no detour through two variants.
  if (FDataType == ftString || FDataType == ftFixedChar) {
    FieldBuffer buf(DataSize());
    // NULL gives an empty string, the same as the detour would.
    if (!FDataSet->GetFieldData(*this, buf.data())) return {};
    const auto* c = reinterpret_cast<const char*>(buf.data());
    return std::string(c, strnlen(c, static_cast<std::size_t>(FSize)));
  }
  Converted c(Value());
  return c.null ? std::string() : c.v.AsString();
}
void Field::SetAsString(std::string_view Value) {
  // Only single-byte text types with a nonnegative size take this direct path.
  if ((FDataType == ftString || FDataType == ftFixedChar) && FSize >= 0) {
    // An engine text ends at its first zero byte; the form keeps at most
    // Size characters and is zero-filled after them.
    const void* zero = Value.empty() ? nullptr : std::memchr(Value.data(), 0, Value.size());
    // With Size 5, "ab\0cd" stores "ab" and "abcdefg" stores "abcde", each followed by zeros.
    const std::size_t text =
        zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) - Value.data())
                        : Value.size();
    const std::size_t len = std::min(text, static_cast<std::size_t>(std::max(FSize, 0)));
    FieldBuffer buf(DataSize());
    std::byte* data = buf.data();
    std::memset(data, 0, static_cast<std::size_t>(DataSize()));
    if (len > 0) std::memcpy(data, Value.data(), len);
    Validate(data);
    FDataSet->SetFieldData(*this, data);
    return;
  }
  // Other types convert the text through SetValue.
  SetValue(Variant::String(std::string(Value)));
}
std::int32_t Field::AsInteger() const {
  switch (FDataType) {
    case ftShortint: case ftSmallint: case ftInteger: case ftAutoInc: case ftByte: case ftWord: {
      std::int64_t v = 0;
      // Every form listed here fits in 32 bits, so the narrowing cast loses nothing, and NULL
      // leaves 0.
      read_integer_form(*FDataSet, *this, v);
      return static_cast<std::int32_t>(v);
    }
    default: break;
  }
  Converted c(Value());
  return c.null ? 0 : c.v.AsInteger();
}
void Field::SetAsInteger(std::int32_t Value) {
  // Only exact 32-bit forms are written raw; narrower ones go through SetValue's conversion.
  if (FDataType == ftInteger || FDataType == ftAutoInc) return write_fixed_form(Value);
  SetValue(Variant::Integer(Value));
}
std::int64_t Field::AsLargeInt() const {
  std::int64_t v = 0;
  if (read_integer_form(*FDataSet, *this, v)) return v;
  if (FDataType == ftLargeint) return read_fixed_form<std::int64_t>(*FDataSet, *this);
  // A LongWord widens unsigned, so 4,294,967,295 stays positive.
  if (FDataType == ftLongWord) return read_fixed_form<std::uint32_t>(*FDataSet, *this);
  Converted c(Value());
  return c.null ? 0 : c.v.AsInt64();
}
void Field::SetAsLargeInt(std::int64_t Value) {
  if (FDataType == ftLargeint) return write_fixed_form(Value);
  SetValue(Variant::Int64(Value));
}
double Field::AsFloat() const {
  if (FDataType == ftFloat || FDataType == ftExtended)
    return read_fixed_form<double>(*FDataSet, *this);
  Converted c(Value());
  return c.null ? 0.0 : c.v.AsDouble();
}
void Field::SetAsFloat(double Value) {
  if (FDataType == ftFloat || FDataType == ftExtended) return write_fixed_form(Value);
  SetValue(Variant::Double(Value));
}
double Field::AsCurrency() const {
  // Currency always takes the detour, even for an ftCurrency field.
  Converted c(Value());
  return c.null ? 0.0 : c.v.AsCurrency();
}
void Field::SetAsCurrency(double Value) { SetValue(Variant::Currency(Value)); }
bool Field::AsBoolean() const {
  // Any nonzero stored value is true, as in field_buffer_to_variant.
  if (FDataType == ftBoolean) return read_fixed_form<std::int16_t>(*FDataSet, *this) != 0;
  Converted c(Value());
  return c.null ? false : c.v.AsBoolean();
}
void Field::SetAsBoolean(bool Value) {
  // True is stored as -1, the same bytes variant_to_field_buffer writes.
  if (FDataType == ftBoolean) return write_fixed_form(static_cast<std::int16_t>(Value ? -1 : 0));
  SetValue(Variant::Boolean(Value));
}
TDateTime Field::AsDateTime() const {
  const Variant v = Value();
  // A date value comes back as its day count, with no engine conversion.
  if (v.VType() == varDate) return v.AsDouble();
  Converted c(v);
  return c.null ? 0.0 : c.v.AsTDateTime();
}
void Field::SetAsDateTime(TDateTime Value) {
  if (FDataType == ftDateTime) {
    // The engine value keeps a date-time as its day and millisecond: the
    // form is of that rounded value.
    return write_fixed_form(kvt_datetime_rounded_ms(Value));
  }
  SetValue(Variant::Date(Value));
}
std::vector<std::uint8_t> Field::AsBytes() const {
  const Variant v = Value();
  // A byte array comes back as it is; any other value gives the bytes of its text.
  if (v.VType() == (varArray | varByte)) return v.AsBytes();
  Converted c(v);
  if (c.null) return {};
  const std::string s = c.v.AsString();
  return {s.begin(), s.end()};
}
void Field::SetAsBytes(const std::vector<std::uint8_t>& Value) { SetValue(Variant::ByteArray(Value)); }

std::u16string Field::get_text(bool Display) const {
  std::u16string text = AsWideString();
  // The handler may replace the text, and Display is passed to it unchanged. const_cast lets a
  // const getter hand the handler a mutable Field.
  if (OnGetText) OnGetText(const_cast<Field&>(*this), text, Display);
  return text;
}

}  // namespace kvt::dbf
