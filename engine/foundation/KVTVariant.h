#pragma once
// KVTVariant: TKVTVariant, the engine's one value object: a typed, nullable
// cell that carries a field value, a constant, a parameter, an expression
// result or a key part through every layer. Its bytes have the layout of
// its base type (KVTTypes.h; texts zero-terminated, date-times as
// TKVTDateTime, Extended as 10 bytes). The class also converts between the
// types, computes the SQL operators and scalar functions, compares values
// (with NULL outcomes) and hashes them.
//
// Storage: a value either owns its bytes or is linked to bytes someone else
// owns (a record buffer, another value). Owned values of up to 16 bytes that
// are not BLOBs live inline in the object, without a heap block; larger
// ones and every BLOB/CLOB use a block of EngineMemoryManager() (BLOB code
// relies on the block's size). Owned bytes are zero-filled before release
// when EngineWipeEnabled is on. A linked value must not outlive the bytes it
// points at: their owner guarantees that. Objects are neither copied nor
// moved (a linked value may point into another value's inline bytes).
//
// Stream form of a value (little-endian), written by SaveToStream:
//  off size field     meaning                          loader's check
//   0   1   DataType  TKVTBaseFieldType ordinal        known type, else 10183
//   1   1   null flag 0 not null, else null (0xFF)     -
//   2   4   DataSize  Int32; only when not null        <= 0: a null value;
//                                                      fixed types: their
//                                                      size, else 10185
//   6   n   data      DataSize bytes; only when not    texts end with their
//                     null                             terminator, else 10186
//
// Sources: KVTVariant.cpp (storage, accessors, stream form),
// KVTVariant_convert.cpp (conversions, common types), KVTVariant_arith.cpp
// (operators), KVTVariant_functions.cpp (numeric, bitwise, date and hex
// functions), KVTVariant_compare.cpp (comparison, hashing).
// Thread safety: one thread at a time; values take no locks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/KVTMemory.h"
#include "engine/foundation/KVTTypes.h"
#include "engine/foundation/collation.h"
#include "engine/foundation/date_time.h"
#include "engine/foundation/variant.h"

namespace kvt {

// Native error codes raised by TKVTVariant (KVTVariant*.cpp).
inline constexpr std::int32_t kErrValueIsNull = 30016;
inline constexpr std::int32_t kErrVariantAssignNilSource = 12442;
inline constexpr std::int32_t kErrAsVariantUnsupportedType = 30114;
inline constexpr std::int32_t kErrSetAsVariantUnsupportedType = 30113;
inline constexpr std::int32_t kErrAbsNotNumeric = 11651;
inline constexpr std::int32_t kErrSignNotNumeric = 11652;
inline constexpr std::int32_t kErrSqrNotNumeric = 12511;
inline constexpr std::int32_t kErrSqrtFailed = 12512;
inline constexpr std::int32_t kErrExpFailed = 12488;
inline constexpr std::int32_t kErrLogFailed = 12489;
inline constexpr std::int32_t kErrLog10Failed = 12490;
inline constexpr std::int32_t kErrCosFailed = 12491;
inline constexpr std::int32_t kErrSinFailed = 12492;
inline constexpr std::int32_t kErrTanFailed = 12507;
inline constexpr std::int32_t kErrCotFailed = 12506;
inline constexpr std::int32_t kErrAcosFailed = 12495;
inline constexpr std::int32_t kErrAsinFailed = 12496;
inline constexpr std::int32_t kErrAtanFailed = 12502;
inline constexpr std::int32_t kErrAtan2NotNumeric = 12503;
inline constexpr std::int32_t kErrDegreesFailed = 12513;
inline constexpr std::int32_t kErrRadiansFailed = 12514;
// Bitwise AND / OR / XOR, NOT and the shifts on a non-numeric value.
inline constexpr std::int32_t kErrBitAndNotNumeric = 11645;
inline constexpr std::int32_t kErrBitOrNotNumeric = 11646;
inline constexpr std::int32_t kErrBitXorNotNumeric = 11650;
inline constexpr std::int32_t kErrBitNotNotNumeric = 11647;
inline constexpr std::int32_t kErrShiftLeftNotNumeric = 11648;
inline constexpr std::int32_t kErrShiftRightNotNumeric = 11649;
// Arithmetic: + - * / on incompatible types, a failed division, negating
// a non-numeric value.
inline constexpr std::int32_t kErrAddIncompatibleTypes = 30124;
inline constexpr std::int32_t kErrSubtractIncompatibleTypes = 30125;
inline constexpr std::int32_t kErrMultiplyIncompatibleTypes = 30126;
inline constexpr std::int32_t kErrDivideIncompatibleTypes = 30127;
inline constexpr std::int32_t kErrDivisionFailed = 30128;
inline constexpr std::int32_t kErrInvertNotNumeric = 30123;
// Conversions: no conversion between the two types, the source too short.
inline constexpr std::int32_t kErrCastUnsupported = 30052;
inline constexpr std::int32_t kErrCastSourceTooShort = 30051;
// Comparisons: incompatible types, a type the comparison does not know.
inline constexpr std::int32_t kErrCompareIncompatibleTypes = 30044;
inline constexpr std::int32_t kErrCompareUnknownType = 30047;
// The stream form's fields (write, read).
inline constexpr std::int32_t kErrVariantSaveType = 10179;
inline constexpr std::int32_t kErrVariantSaveNull = 10180;
inline constexpr std::int32_t kErrVariantSaveSize = 10181;
inline constexpr std::int32_t kErrVariantSaveData = 10182;
inline constexpr std::int32_t kErrVariantLoadType = 10183;
inline constexpr std::int32_t kErrVariantLoadNull = 10184;
inline constexpr std::int32_t kErrVariantLoadSize = 10185;
inline constexpr std::int32_t kErrVariantLoadData = 10186;

class TKVTStream;
namespace detail {
struct TextForm;
// TKVTVariant::head() of a non-null value of type T and Size bytes.
constexpr std::uint64_t value_head_of(TKVTBaseFieldType T, std::int32_t Size) noexcept {
  return T | std::uint64_t{static_cast<std::uint32_t>(Size)} << 32;
}
}  // namespace detail

// --- conversions (KVTVariant_convert.cpp) ------------------------------------

// Converts the value at Source (its DataSize bytes, layout of SourceType)
// into a new engine block holding it as DestType; DestSize receives the
// block's size. Throws EKVTException 30051 when the conversion fails (a
// text that does not read, a value outside the target's range) and 30052
// for a pair without a conversion or an empty result.
EngineBuffer ConvertValue(const void* Source, std::int32_t SourceSize,
                          TKVTBaseFieldType SourceType, TKVTBaseFieldType DestType,
                          std::int32_t& DestSize);
// The same when the caller knows the size from the type.
EngineBuffer ConvertValueBuffer(const void* Source, std::int32_t SourceSize,
                                TKVTBaseFieldType SourceType, TKVTBaseFieldType DestType);
// The type in which an operation on a Left and a Right value is done;
// bftUnknown when the two do not combine. Symmetric in its arguments.
TKVTBaseFieldType GetCommonBaseFieldType(TKVTBaseFieldType Left, TKVTBaseFieldType Right) noexcept;
// The same rule for declared types: Left when its base type is the common
// one, else Right when its base type is, else the declared type of the
// common base type.
TKVTAdvancedFieldType GetCommonAdvancedFieldType(TKVTAdvancedFieldType Left,
                                                 TKVTAdvancedFieldType Right) noexcept;
// True when both are ANSI text types (bftChar, bftVarchar, bftClob) or both
// UTF-16 text types (bftWideChar, bftWideVarchar, bftWideClob).
bool AreStringTypesComparable(TKVTBaseFieldType A, TKVTBaseFieldType B) noexcept;

// ------------------------------------------------------------------------------

class TKVTVariant {
 public:
  // A null value of DataType: no buffer, size 0, not linked.
  explicit TKVTVariant(TKVTBaseFieldType DataType = bftUnknown) noexcept;
  TKVTVariant(const TKVTVariant&) = delete;
  TKVTVariant& operator=(const TKVTVariant&) = delete;
  virtual ~TKVTVariant();

  // --- virtual operations -----------------------------------------------------
  // Reads the stream form (table above). The value is first cleared to
  // bftUnknown; on a failure (EKVTException 10183 .. 10186, also for a form
  // that breaks the checks in the table) it is left cleared or partly
  // filled, and callers discard it.
  virtual void LoadFromStream(TKVTStream& Stream);
  // Writes the stream form; EKVTException 10179 .. 10182 on a short write.
  virtual void SaveToStream(TKVTStream& Stream) const;
  // Makes this value a copy of Source (CopyDataFlag: of its bytes; else
  // linked to them). A positive MaxStrLen cuts texts to that many
  // characters in an owned copy. AssignName is used by TKVTSQLParam.
  // EKVTException 12442 for a null Source.
  virtual void Assign(const TKVTVariant* Source, bool CopyDataFlag, bool AssignName);

  // --- storage ----------------------------------------------------------------
  // Releases an owned buffer (wiped when EngineWipeEnabled), then: no
  // buffer, type DataType, size 0, not linked, null.
  void Clear(TKVTBaseFieldType DataType);
  // Sets only the null flag; type, buffer and size stay.
  void SetNull(TKVTBaseFieldType DataType = bftUnknown) noexcept;
  // 0 behaves as SetNull; otherwise the value owns a buffer of NewSize
  // bytes (the old bytes kept up to the smaller size; a linked value is
  // detached first) and is not null. ERangeError for a negative size.
  void SetDataSize(std::int32_t NewSize);
  // Adopts Buffer, a block of EngineMemoryManager(), as the data (a null
  // Buffer or a size <= 0 behaves as Clear with the current type).
  // REQUIRES: the value holds no buffer.
  void InternalSetBuffer(void* Buffer, std::int32_t BufferSize);
  // Sets the data: with CopyDataFlag a copy of Size bytes at Buffer; else
  // the value points at Buffer, linked unless NotLinkedBuffer hands it the
  // block (then Buffer must be a block of EngineMemoryManager()).
  void SetData(const void* Buffer, std::int32_t Size, TKVTBaseFieldType DataType,
               bool CopyDataFlag, bool NotLinkedBuffer);
  // Copies the data (at most MaxSize bytes unless MaxSize is -1) to Buffer;
  // false for a null value.
  bool CopyDataToAddress(void* Buffer, std::int32_t MaxSize) const;
  // Characters of a text up to its first zero character (wide texts count
  // 16-bit units); BLOB values: DataSize; other or null values: -1.
  std::int32_t StrLen() const noexcept;

  // --- properties ---------------------------------------------------------------
  TKVTBaseFieldType DataType() const noexcept { return FDataType; }
  // Converts a non-null value to the new type; when that fails the value
  // becomes null of the new type (no error).
  void SetDataType(TKVTBaseFieldType Value);
  TKVTAdvancedFieldType AdvDataType() const noexcept;
  std::int32_t DataSize() const noexcept { return FDataSize; }
  bool IsNull() const noexcept { return FIsNull != 0 || FPData == nullptr; }
  // The raw null flag (the stream form writes it).
  std::uint8_t RawNullFlag() const noexcept { return FIsNull; }
  const std::byte* PData() const noexcept { return FPData; }
  std::byte* PData() noexcept { return FPData; }
  bool IsDataLinked() const noexcept { return FIsDataLinked; }
  bool IsBlob() const noexcept { return FIsBLOB; }
  std::int32_t MaxStrLen() const noexcept { return FMaxStrLen; }
  void SetMaxStrLen(std::int32_t Value) noexcept { FMaxStrLen = Value; }

  bool IsNumericDataType() const noexcept;
  bool IsIntegerDataType() const noexcept;
  bool IsStringDataType() const noexcept;
  bool IsWideStringDataType() const noexcept;
  bool IsDateTimeDataType() const noexcept;

  // --- typed accessors ------------------------------------------------------------
  // Getters throw EKVTException 30016 for a null value (AsString and
  // AsWideString give the empty text) and the conversion errors when the
  // value has another type. Setters keep the value's type and convert into
  // it (a value of type bftUnknown takes the setter's type); the empty text
  // makes the value null of the text type.
  std::int8_t AsShortint() const;
  void SetAsShortint(std::int8_t Value);
  std::int16_t AsSmallint() const;
  void SetAsSmallint(std::int16_t Value);
  std::int32_t AsInteger() const;
  void SetAsInteger(std::int32_t Value) {
    if (!store_same_type(bftSignedInt32, &Value, 4)) set_integer(Value);
  }
  std::int64_t AsInt64() const;
  void SetAsInt64(std::int64_t Value) {
    if (!store_same_type(bftSignedInt64, &Value, 8)) set_typed(bftSignedInt64, &Value);
  }
  std::uint8_t AsByte() const;
  void SetAsByte(std::uint8_t Value);
  std::uint16_t AsWord() const;
  void SetAsWord(std::uint16_t Value);
  std::uint32_t AsCardinal() const;
  void SetAsCardinal(std::uint32_t Value);
  std::uint32_t AsLongWord() const { return AsCardinal(); }
  void SetAsLongWord(std::uint32_t Value) { SetAsCardinal(Value); }
  float AsSingle() const;
  void SetAsSingle(float Value);
  double AsDouble() const;
  void SetAsDouble(double Value) {
    if (!store_same_type(bftDouble, &Value, 8)) set_typed(bftDouble, &Value);
  }
  long double AsExtended() const;
  void SetAsExtended(long double Value);
  std::string AsString() const;
  void SetAsString(std::string_view Value);
  std::u16string AsWideString() const;
  void SetAsWideString(std::u16string_view Value);
  std::int32_t AsKVTDate() const;
  void SetAsKVTDate(std::int32_t Value);
  std::int32_t AsKVTTime() const;
  void SetAsKVTTime(std::int32_t Value);
  TKVTDateTime AsKVTDateTime() const;
  void SetAsKVTDateTime(const TKVTDateTime& Value);
  TDateTime AsTDate() const;
  void SetAsTDate(TDateTime Value);
  TDateTime AsTTime() const;
  void SetAsTTime(TDateTime Value);
  TDateTime AsTDateTime() const;
  void SetAsTDateTime(TDateTime Value);
  bool AsBoolean() const;
  void SetAsBoolean(bool Value);
  bool AsLogical() const { return AsBoolean(); }
  void SetAsLogical(bool Value) { SetAsBoolean(Value); }
  double AsCurrency() const;
  void SetAsCurrency(double Value);
  // The framework's variant (KVTVariant.cpp lists the mapping). The getter
  // throws 30114 for a non-null value without a variant form; the setter
  // 30113 for a variant type it does not take.
  Variant AsVariant() const;
  void SetAsVariant(const Variant& Value);

  // --- conversions (KVTVariant_convert.cpp) ------------------------------------------
  // Converts the value in place; on failure the value is unchanged and the
  // error (30051, 30052) propagates.
  void Cast(TKVTBaseFieldType NewDataType);
  // Narrows a wide text value to ANSI when every character has a byte in
  // the engine code page.
  void ConvertWideStringToAnsiStringIfNotUnicode();

  // --- operators (KVTVariant_arith.cpp) ----------------------------------------------
  // Self := Self op Value. Integer results that do not fit raise
  // ERangeError (8- and 16-bit types) or EIntOverflow; Division turns
  // arithmetic failures into EKVTException 30128.
  [[gnu::always_inline]] void Add(const TKVTVariant& Value) {
    // The step of a running sum: two non-null values of one 64-bit integer
    // or double type and their type's size, added in place when Self holds
    // its bytes inline (where an owned value of 8 bytes keeps them unless
    // it was handed an engine block) and the sum is exact and finite; an
    // overflow (which raises) and every other pair take add_other_pairs.
    // Each side's head is tested against the type's head on its own, and
    // the sum is read and written at inline_, which needs no load of
    // FPData.
    constexpr std::uint64_t I8 = detail::value_head_of(bftSignedInt64, 8),
                            Db = detail::value_head_of(bftDouble, 8),
                            Cu = detail::value_head_of(bftCurrency, 8);
    if (const std::uint64_t b = Value.head(); __builtin_expect(b == I8, 1)) {
      if (__builtin_expect(head() == I8 && FPData == inline_, 1)) {
        std::int64_t sum;
        if (!__builtin_add_overflow(load_as<std::int64_t>(inline_),
                                    load_as<std::int64_t>(Value.FPData), &sum)) {
          __builtin_memcpy(inline_, &sum, sizeof sum);
          return;
        }
      }
    } else if ((b == Db || b == Cu) && head() == b && FPData == inline_) {
      const double sum = load_as<double>(inline_) + load_as<double>(Value.FPData);
      if (__builtin_isfinite(sum)) {
        __builtin_memcpy(inline_, &sum, sizeof sum);
        return;
      }
    }
    add_other_pairs(Value);
  }
  void Sub(const TKVTVariant& Value);
  void Mul(const TKVTVariant& Value);
  void Division(const TKVTVariant& Value);
  // Unary minus.
  void InvertValue();

  // --- functions (KVTVariant_functions.cpp) ------------------------------------------
  // An argument given as nullptr means the SQL call had none. Functions
  // that cast their argument do it in place.
  void AbsData();
  void CeilingData();
  void FloorData();
  void SignData();
  void ModData(TKVTVariant* Value);
  void PowerData(TKVTVariant* Value);
  void RandomData(TKVTVariant* Value);
  void RoundData(const TKVTVariant* Value);
  void TruncateData(const TKVTVariant* Value);
  void SqrData();
  void SqrtData();
  void ExpData();
  void LogData(const TKVTVariant* Base);
  void Log10Data();
  void CosData();
  void SinData();
  void TanData();
  void CotData();
  void AcosData();
  void AsinData();
  void AtanData();
  void Atan2Data(const TKVTVariant* YCoord);
  void DegreesData();
  void RadiansData();
  void PiData();
  void AndData(const TKVTVariant& Value);
  void OrData(const TKVTVariant& Value);
  void XorData(const TKVTVariant& Value);
  void NotData();
  void ShlData(const TKVTVariant& Value);
  void ShrData(const TKVTVariant& Value);
  void HexData(TKVTHexStringFormat Format);
  // Never raise: a failure makes Self a null value of type bftUnknown.
  void DateAdd(TKVTDatePart DatePart, std::int32_t Number);
  void DateDiff(TKVTDatePart DatePart, TKVTVariant& StartDate, TKVTVariant& EndDate);

  // --- comparison and hashing (KVTVariant_compare.cpp) --------------------------------
  // Compares Self with Value in their common type. Without
  // TrueFalseNullLogic a null sorts before every value and two nulls are
  // equal; with it the null outcomes are returned. PartialKey compares only
  // the first StrLen(Value) characters of texts. Throws 30044 for types
  // that do not combine, 30047 for a common type without an order, and the
  // conversion errors.
  [[gnu::always_inline]] TKVTCompareResult Compare(const TKVTVariant& Value,
                                                   bool TrueFalseNullLogic, bool CaseInsensitive,
                                                   bool PartialKey) const {
    // Two non-null values of one type, the common case of keys, filters
    // and sorts: the fixed-width numbers and date-times of their type's
    // size are compared here, 8-bit texts by the collation (partial keys
    // by compare_ansi_texts); two non-null numbers or dates of the pairs
    // order_mixed knows are compared here too; every other pair (also a
    // fixed-width value of another size than its type's, which
    // compare_values reads or rejects) takes compare_values.
    constexpr std::uint64_t I4 = detail::value_head_of(bftSignedInt32, 4),
                            Db = detail::value_head_of(bftDouble, 8),
                            DT = detail::value_head_of(bftDateTime, 8);
    const std::uint64_t a = head(), b = Value.head();
    // 32-bit integers, doubles and date-times first: Self's head against
    // each of the three, then Value's against the one found, which also
    // settles a 32-bit integer beside a double without the decision tree
    // of the other pairs. Two values of one of these types are the likely
    // pair: their test falls through, so a loop over one column takes no
    // branch on its way to the comparison.
    if (a == I4) {
      if (b == I4) [[likely]] {
        return order_of(load_as<std::int32_t>(FPData), load_as<std::int32_t>(Value.FPData));
      }
      if (b == Db) {
        return order_of(static_cast<double>(load_as<std::int32_t>(FPData)),
                        load_as<double>(Value.FPData));
      }
    } else if (a == Db) {
      if (b == Db) [[likely]] {
        return order_of(load_as<double>(FPData), load_as<double>(Value.FPData));
      }
      if (b == I4) {
        return order_of(load_as<double>(FPData),
                        static_cast<double>(load_as<std::int32_t>(Value.FPData)));
      }
    } else if (a == DT && b == DT) {
      return order_of_date_times(FPData, Value.FPData);
    }
    if (const unsigned t = a & 0xFFFF; t == (b & 0xFFFF)) {
      if (t == bftChar || t == bftVarchar) {
        if (PartialKey) return compare_ansi_texts(Value, CaseInsensitive, PartialKey);
        return order_of(collate_compare_ansi_sized(reinterpret_cast<const char*>(FPData),
                                                   FDataSize,
                                                   reinterpret_cast<const char*>(Value.FPData),
                                                   Value.FDataSize, !CaseInsensitive),
                        0);
      }
      if (a == b) {
        switch (a) {
          case detail::value_head_of(bftDate, 4):
          case detail::value_head_of(bftTime, 4):
            return order_of(load_as<std::int32_t>(FPData), load_as<std::int32_t>(Value.FPData));
          case detail::value_head_of(bftSignedInt64, 8):
            return order_of(load_as<std::int64_t>(FPData), load_as<std::int64_t>(Value.FPData));
          case detail::value_head_of(bftCurrency, 8):
            return order_of(load_as<double>(FPData), load_as<double>(Value.FPData));
          default: break;
        }
      }
    } else {
      TKVTCompareResult r;
      if (((a | b) & 0xFF00) == 0 && order_mixed((a & 0xFF) << 8 | (b & 0xFF), Value, r)) {
        return r;
      }
    }
    return compare_values(Value, TrueFalseNullLogic, CaseInsensitive, PartialKey);
  }
  // Compares Self, a BLOB value, with Str, a text value, reading the BLOB's
  // bytes as a text of Str's type. ReverseResult puts Str on the left.
  TKVTCompareResult CompareMemoAndAnsiString(bool ReverseResult, const TKVTVariant& Str,
                                             bool TrueFalseNullLogic, bool CaseInsensitive,
                                             bool PartialKey) const;
  // 32-bit hash of the type's data bytes (texts up to their terminator).
  std::uint32_t GetBinaryHash() const noexcept;

 protected:
  // The inline bytes' size.
  static constexpr std::int32_t kInlineSize = 16;

 private:
  friend struct VariantAccess;

  bool owns_heap() const noexcept {
    return FPData != nullptr && !FIsDataLinked && FPData != inline_;
  }
  // Releases an owned buffer (wiping as Clear says); FPData becomes null.
  void release_buffer() noexcept;
  // A buffer for Size owned bytes (inline when it fits and the type is not
  // a BLOB type); the old buffer must be released already.
  std::byte* allocate_buffer(std::int32_t Size, TKVTBaseFieldType Type);
  // The value's own buffer when it is owned, not a BLOB's, and can hold
  // Size bytes of Type (inline, or a heap block not much larger); nullptr
  // otherwise.
  std::byte* reusable_buffer(std::int32_t Size, TKVTBaseFieldType Type) const;
  // Stores a typed variable of base type T (SetTypedValue).
  void set_typed(TKVTBaseFieldType T, const void* Value);
  // set_typed for a 32-bit integer.
  void set_integer(std::int32_t Value);
  // The part of set_typed for a value that already owns Size bytes of type
  // T: overwrites them; false, changing nothing, for any other value.
  bool store_same_type(TKVTBaseFieldType T, const void* Value, std::int32_t Size) noexcept {
    if (FDataType != T || FDataSize != Size || FPData == nullptr || FIsDataLinked) return false;
    __builtin_memcpy(FPData, Value, static_cast<std::size_t>(Size));
    FIsNull = 0;
    return true;
  }
  // Makes Self, an owned text value whose bytes are inline_, the decimal
  // text of Value.
  [[gnu::noinline]] void store_integer_text(std::int32_t Value) noexcept;
  [[gnu::noinline]] void set_text(std::string_view Value);
  void set_wide_text(std::u16string_view Value);
  // Reads the value as base type T into Dest (GetTypedValue for fixed-size
  // types).
  void get_typed(TKVTBaseFieldType T, void* Dest) const;
  // Makes Self an owned value of type T holding the Size bytes at Data.
  void assign_owned(TKVTBaseFieldType T, const void* Data, std::int32_t Size);
  // Makes Self an owned text value of Type holding Text and its terminator.
  void store_text(const detail::TextForm& Text, TKVTBaseFieldType Type);
  // Makes Self an owned value of Type converted from the Size bytes at
  // Source of SourceType (Source may be Self's own bytes).
  void convert_into(TKVTBaseFieldType SourceType, const void* Source, std::int32_t Size,
                    TKVTBaseFieldType Type);
  // convert_into's own short way for an integer into an integer type that
  // holds it, in a value whose bytes are inline_: true when done; false,
  // changing nothing, for any other case (a value out of range among them).
  bool convert_integer_inline(TKVTBaseFieldType SourceType, const std::byte* Source,
                              std::int32_t Size, TKVTBaseFieldType Type) noexcept;
  void set_type_fields(TKVTBaseFieldType Type) noexcept;

  // Compare for every pair (KVTVariant_compare.cpp).
  TKVTCompareResult compare_values(const TKVTVariant& Value, bool TrueFalseNullLogic,
                                   bool CaseInsensitive, bool PartialKey) const;
  // Compare of two non-null 8-bit texts (bftChar, bftVarchar).
  TKVTCompareResult compare_ansi_texts(const TKVTVariant& Value, bool CaseInsensitive,
                                       bool PartialKey) const;
  template <typename T>
  static T load_as(const std::byte* p) noexcept {
    T v;
    __builtin_memcpy(&v, p, sizeof(T));
    return v;
  }
  // The type (bits 0..7), the null flag (8..15) and the size (32..63) in
  // one load of the fields FDataType .. FDataSize. Two values have equal
  // heads exactly when their types, null flags and sizes are equal; bits
  // 8..15 are clear exactly when the value is not null.
  std::uint64_t head() const noexcept {
    std::uint64_t h;
    __builtin_memcpy(&h, &FDataType, sizeof h);
    return h;
  }
  // The order of two non-null values of different types (Pair: the left
  // type in bits 8..15, the right one below) where their common type needs
  // no conversion: 32- and 64-bit integers by value, either beside a double
  // as doubles, a date beside a date-time as dates. False, leaving Out, for
  // every other pair and for a side shorter than its type.
  [[gnu::always_inline]] bool order_mixed(unsigned Pair, const TKVTVariant& Value,
                                          TKVTCompareResult& Out) const {
    constexpr unsigned I4 = bftSignedInt32, I8 = bftSignedInt64, Db = bftDouble, Da = bftDate,
                       DT = bftDateTime;
    const std::byte *p = FPData, *q = Value.FPData;
    const std::int32_t m = FDataSize, n = Value.FDataSize;
    switch (Pair) {
      case I4 << 8 | Db:
        if (m < 4 || n < 8) return false;
        Out = order_of(static_cast<double>(load_as<std::int32_t>(p)), load_as<double>(q));
        return true;
      case Db << 8 | I4:
        if (m < 8 || n < 4) return false;
        Out = order_of(load_as<double>(p), static_cast<double>(load_as<std::int32_t>(q)));
        return true;
      case I8 << 8 | Db:
        if (m < 8 || n < 8) return false;
        Out = order_of(static_cast<double>(load_as<std::int64_t>(p)), load_as<double>(q));
        return true;
      case Db << 8 | I8:
        if (m < 8 || n < 8) return false;
        Out = order_of(load_as<double>(p), static_cast<double>(load_as<std::int64_t>(q)));
        return true;
      case I4 << 8 | I8:
        if (m < 4 || n < 8) return false;
        Out = order_of(std::int64_t{load_as<std::int32_t>(p)}, load_as<std::int64_t>(q));
        return true;
      case I8 << 8 | I4:
        if (m < 8 || n < 4) return false;
        Out = order_of(load_as<std::int64_t>(p), std::int64_t{load_as<std::int32_t>(q)});
        return true;
      case Da << 8 | DT:  // a date-time's date is its first field
      case DT << 8 | Da:
        if (m < (Pair >> 8 == Da ? 4 : 8) || n < (Pair >> 8 == Da ? 8 : 4)) return false;
        Out = order_of(load_as<std::int32_t>(p), load_as<std::int32_t>(q));
        return true;
      default: return false;
    }
  }
  // The order of two date-times' bytes: by date, then by time, both
  // signed.
  static TKVTCompareResult order_of_date_times(const std::byte* p, const std::byte* q) noexcept {
    const auto x = load_as<TKVTDateTime>(p), y = load_as<TKVTDateTime>(q);
    return x.Date != y.Date ? order_of(x.Date, y.Date) : order_of(x.Time, y.Time);
  }
  // The order of two numbers; equal when either is NaN. Written as the
  // two tests, so that a caller asking for one outcome of an inlined
  // Compare (== cmprLower) is left with the one test that decides it.
  template <typename T>
  static TKVTCompareResult order_of(T a, T b) noexcept {
    return a < b ? cmprLower : (b < a ? cmprGreater : cmprEqual);
  }
  // The operators on an owned, non-null 64-bit integer, double or
  // currency value and a non-null term of its type, or a 32-bit integer
  // term of a 64-bit integer, in place; false when the pair is not of
  // that kind.
  bool arithmetic_in_place(int Op, const TKVTVariant& Value);

  // Add for the pairs its inline steps leave: a 32-bit integer term of an
  // owned 64-bit integer sum in place, every other pair by arithmetic.
  // Out of line, and without a frame of its own on that step, so that a
  // loop of Add keeps the registers of its inline steps.
  [[gnu::noinline]] void add_other_pairs(const TKVTVariant& Value);

  // Shared steps of the operators (KVTVariant_arith.cpp).
  enum class ArithOp : std::uint8_t { Add, Sub, Mul, Div };
  void arithmetic(ArithOp Op, const TKVTVariant& Value);
  void math_function(std::int32_t Code, const char16_t* Name, long double (*Fn)(long double));
  void bitwise(int Op, const TKVTVariant& Value);
  void shift(bool Left, const TKVTVariant& Value);
  void round_or_truncate(const TKVTVariant* Value, bool Round);

  // FDataType, FIsNull, FHeadZero and FDataSize lie in this order in 8
  // bytes, which head() reads as one word (KVTVariant.cpp checks it).
  TKVTBaseFieldType FDataType = bftUnknown;
  // Invariant: FIsNull == 0 only while FPData != nullptr (every writer keeps
  // it; the inline paths rely on it).
  std::uint8_t FIsNull = 0xFF;
  // Always zero: the head's bits 16..31.
  std::uint16_t FHeadZero = 0;
  std::int32_t FDataSize = 0;
  std::int32_t FMaxStrLen = 0;
  bool FIsDataLinked = false;
  bool FIsBLOB = false;
  std::byte* FPData = nullptr;
  alignas(16) std::byte inline_[kInlineSize];
};

}  // namespace kvt
