#pragma once
// Variant: the dataset framework's dynamically typed value, as the engine
// exchanges it with its callers (parameter values, locate keys, field values
// of the dataset layer). A Variant is a type code of the framework
// (VarType, the numbers callers and messages use) and a payload that fits
// the code: an integer, a floating-point number, a Boolean, an 8-bit text
// (engine code page), a UTF-16 text, a byte array or an array of variants.
// Codes that carry nothing the engine can use (varError, varDispatch, ...)
// are kept as bare codes, so that a receiver can reject them by number.
//
// Ownership: a plain value type; copies are deep.
// Thread safety: as std::variant.
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kvt {

// The framework's variant type codes.
enum VarType : std::uint16_t {
  varEmpty = 0x0000,
  varNull = 0x0001,
  varSmallint = 0x0002,
  varInteger = 0x0003,
  varSingle = 0x0004,
  varDouble = 0x0005,
  varCurrency = 0x0006,
  varDate = 0x0007,
  varOleStr = 0x0008,
  varDispatch = 0x0009,
  varError = 0x000A,
  varBoolean = 0x000B,
  varVariant = 0x000C,
  varUnknown = 0x000D,
  varDecimal = 0x000E,
  varShortInt = 0x0010,
  varByte = 0x0011,
  varWord = 0x0012,
  varLongWord = 0x0013,
  varInt64 = 0x0014,
  varUInt64 = 0x0015,
  varStrArg = 0x0048,
  varString = 0x0100,
  varAny = 0x0101,
  varUString = 0x0102,
  varArray = 0x2000,
};

class Variant {
 public:
  using Bytes = std::vector<std::uint8_t>;
  using Array = std::vector<Variant>;

  // Empty.
  Variant() = default;

  // Factories, one per code.
  static Variant Null() { return Variant(varNull, std::monostate{}); }
  static Variant Smallint(std::int16_t v) { return Variant(varSmallint, std::int64_t{v}); }
  static Variant Integer(std::int32_t v) { return Variant(varInteger, std::int64_t{v}); }
  static Variant ShortInt(std::int8_t v) { return Variant(varShortInt, std::int64_t{v}); }
  static Variant Byte(std::uint8_t v) { return Variant(varByte, std::int64_t{v}); }
  static Variant Word(std::uint16_t v) { return Variant(varWord, std::int64_t{v}); }
  static Variant LongWord(std::uint32_t v) { return Variant(varLongWord, std::int64_t{v}); }
  static Variant Int64(std::int64_t v) { return Variant(varInt64, v); }
  static Variant UInt64(std::uint64_t v) { return Variant(varUInt64, v); }
  static Variant Single(float v) { return Variant(varSingle, double{v}); }
  static Variant Double(double v) { return Variant(varDouble, v); }
  // A currency amount; the framework keeps it as a scaled 64-bit integer
  // (amount x 10000), here as the double the engine computes with.
  static Variant Currency(double v) { return Variant(varCurrency, v); }
  // A TDateTime.
  static Variant Date(double v) { return Variant(varDate, v); }
  static Variant Boolean(bool v) { return Variant(varBoolean, v); }
  static Variant OleStr(std::u16string v) { return Variant(varOleStr, std::move(v)); }
  static Variant UString(std::u16string v) { return Variant(varUString, std::move(v)); }
  // An 8-bit text (engine code page) under one of the 8-bit text codes:
  // varString, varStrArg, varAny or a custom code 272 .. 2047.
  static Variant String(std::string v, std::uint16_t code = varString) {
    return Variant(code, std::move(v));
  }
  // A one-dimensional array of bytes (varArray | varByte), indexed from 0.
  static Variant ByteArray(Bytes v) { return Variant(varArray | varByte, std::move(v)); }
  // A one-dimensional array of variants (varArray | varVariant) whose
  // first index is LowBound.
  static Variant VariantArray(Array v, std::int32_t LowBound = 0) {
    Variant r(varArray | varVariant, std::move(v));
    r.low_bound_ = LowBound;
    return r;
  }
  // A bare code without a payload (varError, varDispatch, varDecimal, ...).
  static Variant Other(std::uint16_t code) { return Variant(code, std::monostate{}); }

  std::uint16_t VType() const noexcept { return vtype_; }
  bool IsEmpty() const noexcept { return vtype_ == varEmpty; }
  bool IsNull() const noexcept { return vtype_ == varNull; }
  bool IsArray() const noexcept { return (vtype_ & varArray) != 0; }

  // Payload accessors; each REQUIRES the payload kind its code carries.
  std::int64_t AsInt64() const { return std::get<std::int64_t>(value_); }
  std::uint64_t AsUInt64() const { return std::get<std::uint64_t>(value_); }
  double AsDouble() const { return std::get<double>(value_); }
  bool AsBoolean() const { return std::get<bool>(value_); }
  const std::string& AsString() const { return std::get<std::string>(value_); }
  const std::u16string& AsWideString() const { return std::get<std::u16string>(value_); }
  const Bytes& AsBytes() const { return std::get<Bytes>(value_); }
  const Array& Elements() const { return std::get<Array>(value_); }
  std::int32_t LowBound() const noexcept { return low_bound_; }

  friend bool operator==(const Variant&, const Variant&) = default;

 private:
  using Payload = std::variant<std::monostate, std::int64_t, std::uint64_t, double, bool,
                               std::string, std::u16string, Bytes, Array>;
  template <typename T>
  Variant(std::uint16_t code, T&& v) : vtype_(code), value_(std::forward<T>(v)) {}

  std::uint16_t vtype_ = varEmpty;
  std::int32_t low_bound_ = 0;
  Payload value_;
};

}  // namespace kvt
