// TKVTVariant: storage, typed accessors and the stream form.
#include "engine/foundation/KVTVariant.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>

#include "engine/foundation/KVTConst.h"
#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/KVTVariant_internal.h"
#include "engine/foundation/checked.h"
#include "engine/foundation/field_types.h"
#include "engine/foundation/format_settings.h"
#include "engine/foundation/value_text.h"
#include "engine/foundation/wipe.h"

namespace kvt {

using namespace detail;

namespace {

[[noreturn]] void raise_value_is_null() { RaiseKVTError(kErrValueIsNull, u"Value is Null"); }

constexpr std::uint8_t kNullByte = 0xFF;

}  // namespace

TKVTVariant::TKVTVariant(TKVTBaseFieldType DataType) noexcept
    : FDataType(DataType), FIsBLOB(IsBlobBaseFieldType(DataType)) {
  // head() reads FDataType .. FDataSize as one little-endian 64-bit word.
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
  static_assert(sizeof(FDataType) == 1 && sizeof(FIsNull) == 1 && sizeof(FHeadZero) == 2 &&
                sizeof(FDataSize) == 4);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
  static_assert(offsetof(TKVTVariant, FIsNull) == offsetof(TKVTVariant, FDataType) + 1 &&
                offsetof(TKVTVariant, FHeadZero) == offsetof(TKVTVariant, FDataType) + 2 &&
                offsetof(TKVTVariant, FDataSize) == offsetof(TKVTVariant, FDataType) + 4);
#pragma GCC diagnostic pop
}

TKVTVariant::~TKVTVariant() { release_buffer(); }

void TKVTVariant::release_buffer() noexcept {
  if (FPData == nullptr) return;
  if (FIsDataLinked) {
    FPData = nullptr;
    return;
  }
  if (FPData == inline_) {
    if (EngineWipeEnabled) secure_fill(inline_, sizeof inline_, 0);
  } else {
    void* block = FPData;
    try {
      EngineMemoryManager().WipeAndFreeMem(block);
    } catch (const Exception&) {
      // A broken guard is a bug elsewhere; the value lets go of the block
      // either way, as a destructor must not throw.
    }
  }
  FPData = nullptr;
}

std::byte* TKVTVariant::allocate_buffer(std::int32_t Size, TKVTBaseFieldType Type) {
  if (Size <= kInlineSize && !IsBlobBaseFieldType(Type)) return inline_;
  return static_cast<std::byte*>(EngineMemoryManager().GetMem(Size));
}

void TKVTVariant::set_type_fields(TKVTBaseFieldType Type) noexcept {
  FDataType = Type;
  FIsBLOB = IsBlobBaseFieldType(Type);
}

std::byte* TKVTVariant::reusable_buffer(std::int32_t Size, TKVTBaseFieldType Type) const {
  if (FPData == nullptr || FIsDataLinked || FIsBLOB || Type == bftBlob || Type == bftClob ||
      Type == bftWideClob || Size <= 0) {
    return nullptr;
  }
  if (FPData == inline_) return Size <= kInlineSize ? FPData : nullptr;
  // A heap block is kept while it is not much larger than the new bytes,
  // so a value that once held a long text does not keep its block.
  const std::int64_t block = EngineMemoryManager().GetMemoryBufferSize(FPData);
  return Size <= block && block <= std::int64_t{Size} * 4 + 64 ? FPData : nullptr;
}

void TKVTVariant::assign_owned(TKVTBaseFieldType T, const void* Data, std::int32_t Size) {
  if (std::byte* p = reusable_buffer(Size, T)) {
    std::memmove(p, Data, static_cast<std::size_t>(Size));
    set_type_fields(T);
    FDataSize = Size;
    FIsNull = 0;
    return;
  }
  release_buffer();
  FIsDataLinked = false;
  FDataSize = 0;
  FIsNull = kNullByte;
  set_type_fields(T);
  std::byte* p = allocate_buffer(Size, T);
  std::memcpy(p, Data, static_cast<std::size_t>(Size));
  FPData = p;
  FDataSize = Size;
  FIsNull = 0;
}

void TKVTVariant::store_text(const TextForm& Text, TKVTBaseFieldType Type) {
  const std::size_t unit = Text.wide ? 2 : 1;
  const std::size_t chars = Text.wide ? Text.utf16.size() : Text.ansi.size();
  const auto size = narrow<std::int32_t>(checked_mul<std::size_t>(chars + 1, unit));
  std::byte* p = reusable_buffer(size, Type);
  if (p == nullptr) {
    release_buffer();
    FIsDataLinked = false;
    FDataSize = 0;
    FIsNull = kNullByte;
    p = allocate_buffer(size, Type);
  }
  set_type_fields(Type);
  if (Text.wide) {
    std::memcpy(p, Text.utf16.data(), chars * 2);
  } else {
    std::memcpy(p, Text.ansi.data(), chars);
  }
  std::memset(p + chars * unit, 0, unit);
  FPData = p;
  FDataSize = size;
  FIsNull = 0;
}

namespace {

// The value of a plain decimal text ("-" and up to 18 digits, nothing else),
// which no rule of the general text reading treats otherwise; false for
// every other text.
bool plain_decimal_value(std::string_view text, std::int64_t& value) noexcept {
  const bool negative = !text.empty() && text.front() == '-';
  const std::string_view digits = negative ? text.substr(1) : text;
  if (digits.empty() || digits.size() > 18) return false;
  std::int64_t v = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  value = negative ? -v : v;
  return true;
}

// The same rule read straight into I (std::int32_t, std::int64_t): a text
// ends at its first zero byte; "-" and 1 .. 18 digits that fit I give true;
// false for every other text (a sign alone, "+", blanks, other characters,
// more digits, a value outside I), which the general path then reads.
template <typename I>
[[gnu::always_inline]] inline bool read_plain_decimal(std::string_view text, I& value) noexcept {
  const char* p = text.data();
  const char* const last = p + text.size();
  const bool negative = p != last && *p == '-';
  p += negative;
  const char* const digits = p;
  // At most 18 digits are read (their value stays below 10^18, inside 64
  // bits); a 19th digit then stops the text short of its end.
  const char* const stop = last - digits > 18 ? digits + 18 : last;
  std::uint64_t v = 0;
  for (unsigned d; p != stop && (d = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9; ++p) {
    v = v * 10 + d;
  }
  if (p == digits || (p != last && *p != '\0')) return false;
  using U = std::make_unsigned_t<I>;
  if (v > (negative ? U{1} + static_cast<U>(std::numeric_limits<I>::max())
                    : static_cast<U>(std::numeric_limits<I>::max()))) {
    return false;
  }
  value = static_cast<I>(negative ? 0 - v : v);
  return true;
}

// The decimal characters of 00 .. 99, two for each.
constexpr auto kDigitPairs = [] {
  std::array<char, 200> t{};
  for (int i = 0; i < 100; ++i) {
    t[2 * i] = static_cast<char>('0' + i / 10);
    t[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

// Writes the decimal text of u (1 .. 10 digits, no terminator) at out and
// returns its length: std::to_chars's text, two digits a step, in a leaf
// without the call and stack frame std::to_chars takes.
[[gnu::always_inline]] inline int write_decimal(std::uint32_t u, char* out) noexcept {
  // 10^t for t >= 1; 0 in the place of 10^0, so that 0 has one digit.
  static constexpr std::uint32_t kPow10[] = {0,      10,      100,      1000,      10000,
                                             100000, 1000000, 10000000, 100000000, 1000000000};
  // t: floor(log10(u)) or one more, from the bit length (1233 / 4096 is
  // just above log10(2)); one digit less when u is below 10^t.
  const int t = (std::bit_width(u | 1) * 1233) >> 12;
  const int n = t + 1 - (u < kPow10[t]);
  char* p = out + n;
  while (u >= 100) {
    const std::uint32_t q = u / 100;
    p -= 2;
    std::memcpy(p, &kDigitPairs[2 * (u - q * 100)], 2);
    u = q;
  }
  if (u >= 10) {
    std::memcpy(p - 2, &kDigitPairs[2 * u], 2);
  } else {
    p[-1] = static_cast<char>('0' + u);
  }
  return n;
}

template <typename I>
bool store_if_in_range(std::int64_t v, std::byte* dst) noexcept {
  if (v < std::numeric_limits<I>::min() || v > std::numeric_limits<I>::max()) return false;
  store(dst, static_cast<I>(v));
  return true;
}

// Stores v as the integer type t at dst; false when it does not fit.
bool store_integer_in_range(std::int64_t v, TKVTBaseFieldType t, std::byte* dst) noexcept {
  switch (t) {
    case bftSignedInt8: return store_if_in_range<std::int8_t>(v, dst);
    case bftSignedInt16: return store_if_in_range<std::int16_t>(v, dst);
    case bftSignedInt32: return store_if_in_range<std::int32_t>(v, dst);
    case bftSignedInt64: return store_if_in_range<std::int64_t>(v, dst);
    case bftUnsignedInt8: return store_if_in_range<std::uint8_t>(v, dst);
    case bftUnsignedInt16: return store_if_in_range<std::uint16_t>(v, dst);
    case bftUnsignedInt32: return store_if_in_range<std::uint32_t>(v, dst);
    default: return false;
  }
}

}  // namespace

// An integer into another integer type that holds it (a key value set into
// a field of a narrower type): into the value's inline bytes, where the
// fixed-size path of convert_into stores it too. A value out of the
// target's range goes that way for its error. Apart from convert_into, so
// that a cast taking this way sets up no frame for the general conversion.
bool TKVTVariant::convert_integer_inline(TKVTBaseFieldType SourceType, const std::byte* Source,
                                         std::int32_t Size, TKVTBaseFieldType Type) noexcept {
  if (SourceType < bftSignedInt8 || SourceType > bftUnsignedInt32 || Type < bftSignedInt8 ||
      Type > bftUnsignedInt32 || Size < fixed_size(SourceType) || FPData != inline_ ||
      FIsDataLinked || FIsBLOB) {
    return false;
  }
  alignas(8) std::byte tmp[8];  // Source may be inline_ itself
  if (!store_integer_in_range(load_integer(SourceType, Source), Type, tmp)) return false;
  const std::int32_t size = fixed_size(Type);
  std::memcpy(inline_, tmp, static_cast<std::size_t>(size));
  set_type_fields(Type);
  FDataSize = size;
  FIsNull = 0;
  return true;
}

void TKVTVariant::convert_into(TKVTBaseFieldType SourceType, const void* Source,
                               std::int32_t Size, TKVTBaseFieldType Type) {
  const auto* src = static_cast<const std::byte*>(Source);
  // The frequent conversions between integers and ANSI texts go without
  // the general text form; they give the same text and value, and leave
  // every other case (and every error) to the general path.
  const bool integer_source = SourceType >= bftSignedInt8 && SourceType <= bftUnsignedInt32;
  if (convert_integer_inline(SourceType, src, Size, Type)) return;
  if ((Type == bftVarchar || Type == bftChar) && integer_source && Size >= fixed_size(SourceType)) {
    const std::int64_t v = load_integer(SourceType, src);
    if (FPData == inline_ && !FIsDataLinked && v >= INT32_MIN && v <= INT32_MAX) {
      set_type_fields(Type);
      store_integer_text(static_cast<std::int32_t>(v));
      return;
    }
    char text[24];
    const auto r = std::to_chars(text, text + sizeof text - 1, v);
    *r.ptr = '\0';
    const auto n = static_cast<std::int32_t>(r.ptr - text) + 1;
    assign_owned(Type, text, n);
    return;
  }
  // So do floating-point values into 8-bit texts under an ASCII decimal
  // separator: the text convert_to_text gives, without the text form.
  if ((Type == bftVarchar || Type == bftChar) && SourceType >= bftSingle &&
      SourceType <= bftExtended && Size >= fixed_size(SourceType)) {
    if (const char16_t sep = engine_format_settings().DecimalSeparator; sep < 0x80) {
      char text[kFloatCharsSize + 1];
      char* const end = ansi_float_chars(load_float(SourceType, src), sep, text);
      *end = '\0';
      assign_owned(Type, text, static_cast<std::int32_t>(end - text) + 1);
      return;
    }
  }
  if ((SourceType == bftVarchar || SourceType == bftChar) && Type >= bftSignedInt8 &&
      Type <= bftUnsignedInt32) {
    std::int64_t v = 0;
    alignas(8) std::byte tmp[8];
    if (plain_decimal_value(ansi_view(src, Size), v) && store_integer_in_range(v, Type, tmp)) {
      if (!store_same_type(Type, tmp, fixed_size(Type))) assign_owned(Type, tmp, fixed_size(Type));
      return;
    }
  }
  if (const std::int32_t size = fixed_size(Type); size != 0) {
    alignas(16) std::byte tmp[16];
    convert_fixed(SourceType, src, Size, Type, tmp);
    assign_owned(Type, tmp, size);
    return;
  }
  // The text is complete before Self lets go of its bytes. The thread's
  // text form keeps its strings' room from one conversion to the next.
  // Its bytes are wiped after use when EngineWipeEnabled is on, as the
  // value's own would be.
  thread_local TextForm text;
  struct WipeAfterUse {
    TextForm& t;
    ~WipeAfterUse() {
      if (EngineWipeEnabled) {
        wipe_string(t.ansi);
        wipe_string(t.utf16);
      }
    }
  } wipe_after_use{text};
  convert_to_text(SourceType, src, Size, Type, text);
  store_text(text, Type);
}

void TKVTVariant::Clear(TKVTBaseFieldType DataType) {
  release_buffer();
  set_type_fields(DataType);
  FDataSize = 0;
  FIsDataLinked = false;
  FIsNull = kNullByte;
}

void TKVTVariant::SetNull(TKVTBaseFieldType /*DataType*/) noexcept { FIsNull = kNullByte; }

void TKVTVariant::SetDataSize(std::int32_t NewSize) {
  if (NewSize == 0) {
    SetNull();
    return;
  }
  if (NewSize < 0) raise_range_error();
  if (owns_heap()) {
    EngineMemoryManager().ReallocMem(FPData, NewSize);
  } else if (!(FPData == inline_ && !FIsDataLinked && NewSize <= kInlineSize && !FIsBLOB)) {
    // Inline bytes that no longer fit, linked bytes (detached: the owner's
    // block is neither freed nor moved) or no bytes yet.
    std::byte* p = allocate_buffer(NewSize, FDataType);
    if (FPData != nullptr && p != FPData) {
      std::memcpy(p, FPData, static_cast<std::size_t>(std::min(FDataSize, NewSize)));
    }
    FPData = p;
  }
  FIsDataLinked = false;
  FDataSize = NewSize;
  FIsNull = 0;
}

void TKVTVariant::InternalSetBuffer(void* Buffer, std::int32_t BufferSize) {
  if (Buffer == nullptr || BufferSize <= 0) {
    Clear(FDataType);
    return;
  }
  release_buffer();
  FPData = static_cast<std::byte*>(Buffer);
  FDataSize = BufferSize;
  FIsNull = 0;
}

void TKVTVariant::SetData(const void* Buffer, std::int32_t Size, TKVTBaseFieldType DataType,
                          bool CopyDataFlag, bool NotLinkedBuffer) {
  if (CopyDataFlag) {
    if (Buffer == nullptr || Size <= 0) {
      Clear(DataType);
      return;
    }
    const bool owned = FPData != nullptr && !FIsDataLinked;
    if (owned && FDataSize == Size && (FPData != inline_ || !IsBlobBaseFieldType(DataType))) {
      std::memmove(FPData, Buffer, static_cast<std::size_t>(Size));
    } else {
      // The new block first: Buffer may lie in the bytes released below.
      std::byte* p = Size <= kInlineSize && !IsBlobBaseFieldType(DataType) && FPData != inline_
                         ? inline_
                         : static_cast<std::byte*>(EngineMemoryManager().GetMem(Size));
      std::memcpy(p, Buffer, static_cast<std::size_t>(Size));
      if (FPData != p) release_buffer();
      FPData = p;
    }
    FIsDataLinked = false;
  } else {
    release_buffer();
    FPData = static_cast<std::byte*>(const_cast<void*>(Buffer));
    FIsDataLinked = !NotLinkedBuffer;
  }
  FDataSize = Size;
  set_type_fields(DataType);
  // No bytes (a null Buffer to link to) is a null value.
  FIsNull = FPData != nullptr ? 0 : kNullByte;
}

bool TKVTVariant::CopyDataToAddress(void* Buffer, std::int32_t MaxSize) const {
  if (IsNull()) return false;
  std::int32_t n = FDataSize;
  if (MaxSize != -1 && MaxSize < n) n = MaxSize < 0 ? 0 : MaxSize;
  std::memcpy(Buffer, FPData, static_cast<std::size_t>(n));
  return true;
}

std::int32_t TKVTVariant::StrLen() const noexcept {
  if (IsNull()) return -1;
  if (FIsBLOB) return FDataSize;
  if (is_ansi_text(FDataType)) return static_cast<std::int32_t>(ansi_view(FPData, FDataSize).size());
  if (is_wide_text(FDataType)) {
    const std::int32_t units = FDataSize / 2;
    std::int32_t n = 0;
    while (n < units && (FPData[2 * n] != std::byte{0} || FPData[2 * n + 1] != std::byte{0})) ++n;
    return n;
  }
  return -1;
}

TKVTAdvancedFieldType TKVTVariant::AdvDataType() const noexcept {
  return BaseToAdvancedFieldType(FDataType);
}

bool TKVTVariant::IsNumericDataType() const noexcept { return IsNumericBaseFieldType(FDataType); }
bool TKVTVariant::IsIntegerDataType() const noexcept { return IsIntegerBaseFieldType(FDataType); }
bool TKVTVariant::IsStringDataType() const noexcept { return IsStringBaseFieldType(FDataType); }
bool TKVTVariant::IsWideStringDataType() const noexcept {
  return IsWideStringBaseFieldType(FDataType);
}
bool TKVTVariant::IsDateTimeDataType() const noexcept {
  return IsDateTimeBaseFieldType(FDataType);
}

void TKVTVariant::Assign(const TKVTVariant* Source, bool CopyDataFlag, bool /*AssignName*/) {
  if (Source == this) return;
  // A number copied into a value that holds one of the same type and size
  // in its own inline bytes (a row's column read row after row): the bytes
  // are overwritten where they are, as the general way below would leave
  // them. Not while values are wiped, which clears the old bytes first.
  if (Source != nullptr && CopyDataFlag && Source->FIsNull == 0 && FPData == inline_ &&
      !FIsDataLinked && Source->FDataType == FDataType && Source->FDataSize == FDataSize &&
      FDataSize > 0 && FDataSize <= kInlineSize && Source->FPData != nullptr && !FIsBLOB &&
      !IsStringBaseFieldType(FDataType) && !EngineWipeEnabled) {
    std::memmove(inline_, Source->FPData, static_cast<std::size_t>(FDataSize));
    FIsNull = 0;
    if (FMaxStrLen == 0) FMaxStrLen = Source->FMaxStrLen;
    return;
  }
  Clear(bftUnknown);
  if (Source == nullptr) RaiseNilPointer(kErrVariantAssignNilSource);
  set_type_fields(Source->FDataType);
  FDataSize = Source->FDataSize;
  FIsNull = Source->FIsNull;
  FIsDataLinked = !CopyDataFlag;
  if (FMaxStrLen == 0) FMaxStrLen = Source->FMaxStrLen;
  if (FMaxStrLen > 0 && FDataSize > 0 && IsStringBaseFieldType(FDataType) &&
      Source->FPData != nullptr) {
    // Texts cut to MaxStrLen characters, always in an owned copy.
    const std::int32_t w = is_wide_text(FDataType) ? 2 : 1;
    const std::int64_t limit = (std::int64_t{FMaxStrLen} + 1) * w;
    const std::int32_t size =
        std::max(w, static_cast<std::int32_t>(std::min<std::int64_t>(limit, Source->FDataSize)));
    FIsDataLinked = false;
    std::byte* p = allocate_buffer(size, FDataType);
    const std::int32_t copy = std::min(size - w, Source->FDataSize);
    std::memcpy(p, Source->FPData, static_cast<std::size_t>(copy));
    std::memset(p + copy, 0, static_cast<std::size_t>(size - copy));
    FPData = p;
    FDataSize = size;
    return;
  }
  if (Source->IsNull()) return;
  if (!CopyDataFlag) {
    FPData = Source->FPData;
    return;
  }
  FIsDataLinked = false;
  std::int32_t size = FDataSize;
  if (FIsBLOB && Source->owns_heap()) {
    // A BLOB copies its whole block (BLOB streams keep spare room in it).
    size = static_cast<std::int32_t>(EngineMemoryManager().GetMemoryBufferSize(Source->FPData));
  }
  std::byte* p = allocate_buffer(size, FDataType);
  std::memcpy(p, Source->FPData, static_cast<std::size_t>(size));
  FPData = p;
}

// --- typed access ------------------------------------------------------------------

void TKVTVariant::get_typed(TKVTBaseFieldType T, void* Dest) const {
  if (IsNull()) raise_value_is_null();
  if (T == FDataType) {
    const std::int32_t size = fixed_size(T);
    if (FDataSize >= size) {
      std::memcpy(Dest, FPData, static_cast<std::size_t>(size));
    } else {
      std::memset(Dest, 0, static_cast<std::size_t>(size));
      std::memcpy(Dest, FPData, static_cast<std::size_t>(FDataSize));
    }
    return;
  }
  convert_fixed(FDataType, FPData, FDataSize, T, Dest);
}

void TKVTVariant::store_integer_text(std::int32_t Value) noexcept {
  // A 32-bit value has at most 11 characters: they and the terminator fit
  // the inline bytes.
  char* out = reinterpret_cast<char*>(inline_);
  std::uint32_t u = static_cast<std::uint32_t>(Value);
  if (Value < 0) {
    *out++ = '-';
    u = 0u - u;
  }
  out += write_decimal(u, out);
  *out = '\0';
  FDataSize = static_cast<std::int32_t>(out - reinterpret_cast<char*>(inline_)) + 1;
  FIsNull = 0;
}

void TKVTVariant::set_integer(std::int32_t Value) {
  // Into an 8-bit text value that owns its inline bytes: the text
  // convert_into gives, written there directly (a tail call, without
  // set_typed's register saves).
  if ((FDataType == bftVarchar || FDataType == bftChar) && FPData == inline_ && !FIsDataLinked &&
      !FIsBLOB) {
    store_integer_text(Value);
    return;
  }
  // A copy of Value made only here, so that the path above needs no frame.
  const std::int32_t v = Value;
  set_typed(bftSignedInt32, &v);
}

void TKVTVariant::set_typed(TKVTBaseFieldType T, const void* Value) {
  const std::int32_t size = fixed_size(T);
  if (T == FDataType && FPData != nullptr && !FIsDataLinked && FDataSize == size) {
    std::memcpy(FPData, Value, static_cast<std::size_t>(size));
    FIsNull = 0;
    return;
  }
  if (FIsBLOB) {
    if (FPData != nullptr) Clear(T);
    assign_owned(T, Value, size);
    return;
  }
  if (FDataType == bftUnknown) {
    Clear(FDataType);
    set_type_fields(T);
  }
  if (T == FDataType) {
    assign_owned(T, Value, size);
    return;
  }
  // Converted into the value's own bytes when they are large enough; a
  // failed conversion leaves a null value of the type.
  try {
    convert_into(T, Value, size, FDataType);
  } catch (...) {
    Clear(FDataType);
    throw;
  }
}

void TKVTVariant::set_text(std::string_view Value) {
  if (FIsBLOB) {
    if (FPData != nullptr) Clear(bftVarchar);
    else set_type_fields(bftVarchar);
  }
  if (Value.empty()) {
    Clear(bftVarchar);
    return;
  }
  // A plain decimal text into a 32- or 64-bit integer value: read here, the
  // value convert_into gives; every other text takes the general path.
  if (FDataType == bftSignedInt32 && !FIsBLOB) {
    std::int32_t v;
    if (read_plain_decimal(Value, v)) {
      if (!store_same_type(bftSignedInt32, &v, 4)) assign_owned(bftSignedInt32, &v, 4);
      return;
    }
  } else if (FDataType == bftSignedInt64 && !FIsBLOB) {
    std::int64_t v;
    if (read_plain_decimal(Value, v)) {
      if (!store_same_type(bftSignedInt64, &v, 8)) assign_owned(bftSignedInt64, &v, 8);
      return;
    }
  }
  if (FDataType == bftUnknown) {
    Clear(FDataType);
    set_type_fields(bftVarchar);
  }
  const auto n = narrow<std::int32_t>(Value.size());
  // Value may lie in Self's own bytes: the general path copies it out
  // before it writes them.
  const auto own = reinterpret_cast<std::uintptr_t>(FPData);
  const auto text = reinterpret_cast<std::uintptr_t>(Value.data());
  if (FPData != nullptr && text < own + static_cast<std::uintptr_t>(FDataSize) &&
      own < text + Value.size()) {
    const std::string copy(Value);
    Clear(FDataType);
    set_text(copy);
    return;
  }
  if (FDataType == bftVarchar) {
    std::byte* p = reusable_buffer(checked_add(n, 1), bftVarchar);
    if (p == nullptr) {
      Clear(FDataType);
      p = allocate_buffer(checked_add(n, 1), bftVarchar);
    }
    std::memcpy(p, Value.data(), Value.size());
    p[n] = std::byte{0};
    FPData = p;
    FDataSize = n + 1;
    FIsNull = 0;
    return;
  }
  try {
    convert_into(bftVarchar, Value.data(), n, FDataType);
  } catch (...) {
    Clear(FDataType);
    throw;
  }
}

void TKVTVariant::set_wide_text(std::u16string_view Value) {
  if (FIsBLOB) {
    if (FPData != nullptr) Clear(bftWideVarchar);
    else set_type_fields(bftWideVarchar);
  }
  if (Value.empty()) {
    Clear(bftWideVarchar);
    return;
  }
  Clear(FDataType);
  if (FDataType == bftUnknown) set_type_fields(bftWideVarchar);
  const auto n = narrow<std::int32_t>(checked_mul<std::size_t>(Value.size(), 2));
  if (FDataType == bftWideVarchar) {
    std::byte* p = allocate_buffer(checked_add(n, 2), bftWideVarchar);
    std::memcpy(p, Value.data(), static_cast<std::size_t>(n));
    p[n] = p[n + 1] = std::byte{0};
    FPData = p;
    FDataSize = n + 2;
    FIsNull = 0;
    return;
  }
  convert_into(bftWideVarchar, Value.data(), n, FDataType);
}

#define KVT_TYPED_ACCESSOR_(Name, CppType, BaseType)              \
  CppType TKVTVariant::As##Name() const {                        \
    CppType v;                                                   \
    get_typed(BaseType, &v);                                     \
    return v;                                                    \
  }                                                              \
  void TKVTVariant::SetAs##Name(CppType Value) { set_typed(BaseType, &Value); }

KVT_TYPED_ACCESSOR_(Shortint, std::int8_t, bftSignedInt8)
KVT_TYPED_ACCESSOR_(Smallint, std::int16_t, bftSignedInt16)
#define KVT_TYPED_GETTER_(Name, CppType, BaseType) \
  CppType TKVTVariant::As##Name() const {          \
    CppType v;                                     \
    get_typed(BaseType, &v);                       \
    return v;                                      \
  }
// Their setters are inline in the header.
KVT_TYPED_GETTER_(Integer, std::int32_t, bftSignedInt32)
KVT_TYPED_GETTER_(Int64, std::int64_t, bftSignedInt64)
KVT_TYPED_GETTER_(Double, double, bftDouble)
#undef KVT_TYPED_GETTER_
KVT_TYPED_ACCESSOR_(Byte, std::uint8_t, bftUnsignedInt8)
KVT_TYPED_ACCESSOR_(Word, std::uint16_t, bftUnsignedInt16)
KVT_TYPED_ACCESSOR_(Cardinal, std::uint32_t, bftUnsignedInt32)
KVT_TYPED_ACCESSOR_(Single, float, bftSingle)
KVT_TYPED_ACCESSOR_(KVTDate, std::int32_t, bftDate)
KVT_TYPED_ACCESSOR_(KVTTime, std::int32_t, bftTime)
KVT_TYPED_ACCESSOR_(Currency, double, bftCurrency)
#undef KVT_TYPED_ACCESSOR_

long double TKVTVariant::AsExtended() const {
  alignas(16) std::byte tmp[16] = {};
  get_typed(bftExtended, tmp);
  return load_extended(tmp);
}
void TKVTVariant::SetAsExtended(long double Value) {
  alignas(16) std::byte tmp[16] = {};
  store_extended(tmp, Value);
  set_typed(bftExtended, tmp);
}

TKVTDateTime TKVTVariant::AsKVTDateTime() const {
  TKVTDateTime v;
  get_typed(bftDateTime, &v);
  return v;
}
void TKVTVariant::SetAsKVTDateTime(const TKVTDateTime& Value) { set_typed(bftDateTime, &Value); }

TDateTime TKVTVariant::AsTDate() const { return KVTDateToDateTime(AsKVTDate()); }
void TKVTVariant::SetAsTDate(TDateTime Value) { SetAsKVTDate(DateTimeToKVTDate(Value)); }
TDateTime TKVTVariant::AsTTime() const { return KVTTimeToDateTime(AsKVTTime()); }
void TKVTVariant::SetAsTTime(TDateTime Value) { SetAsKVTTime(DateTimeToKVTTime(Value)); }
TDateTime TKVTVariant::AsTDateTime() const { return KVTDateTimeToDateTime(AsKVTDateTime()); }
void TKVTVariant::SetAsTDateTime(TDateTime Value) {
  SetAsKVTDateTime(DateTimeToKVTDateTime(Value));
}

bool TKVTVariant::AsBoolean() const {
  std::int16_t v;
  get_typed(bftLogical, &v);
  return v != 0;
}
void TKVTVariant::SetAsBoolean(bool Value) {
  const std::int16_t v = Value ? -1 : 0;
  set_typed(bftLogical, &v);
}

std::string TKVTVariant::AsString() const {
  if (IsNull()) return {};
  if (is_ansi_text(FDataType)) {
    if (FIsBLOB) return std::string(reinterpret_cast<const char*>(FPData), static_cast<std::size_t>(FDataSize));
    return std::string(ansi_view(FPData, FDataSize));
  }
  TextForm text;
  convert_to_text(FDataType, FPData, FDataSize, bftVarchar, text);
  return std::move(text.ansi);
}

void TKVTVariant::SetAsString(std::string_view Value) {
  // A plain decimal text into a 32- or 64-bit integer value that owns its
  // integer's bytes (a parameter or a column value set row after row):
  // read and stored here, without the stack frame set_text needs. Every
  // other value and text takes set_text, which reads plain decimals into
  // the other integer values the same way.
  if (FDataType == bftSignedInt32) {
    std::int32_t v;
    if (read_plain_decimal(Value, v) && store_same_type(bftSignedInt32, &v, 4)) return;
  } else if (FDataType == bftSignedInt64) {
    std::int64_t v;
    if (read_plain_decimal(Value, v) && store_same_type(bftSignedInt64, &v, 8)) return;
  }
  set_text(Value);
}

std::u16string TKVTVariant::AsWideString() const {
  if (IsNull()) return {};
  if (is_wide_text(FDataType)) {
    if (FIsBLOB) {
      std::u16string s(static_cast<std::size_t>(FDataSize / 2), u'\0');
      std::memcpy(s.data(), FPData, s.size() * 2);
      return s;
    }
    std::u16string scratch;
    return std::u16string(wide_view(FPData, FDataSize, scratch));
  }
  TextForm text;
  convert_to_text(FDataType, FPData, FDataSize, bftWideVarchar, text);
  return std::move(text.utf16);
}

void TKVTVariant::SetAsWideString(std::u16string_view Value) { set_wide_text(Value); }

// --- the framework's variant --------------------------------------------------------
//
// Getter by type: Char, Varchar, Blob -> 8-bit text (empty when null); wide
// texts -> UTF-16 text (empty when null); integers -> the variant integer of
// the same width and signedness; Single, Double, Extended, Currency, Date
// (as TDateTime), Time (as TDateTime) -> Double; DateTime -> Date; Logical
// -> Boolean; Bytes -> byte array from 0 (Empty when null). Null values of
// these other types raise 30016. Any other type: Null when null, else 30114.

Variant TKVTVariant::AsVariant() const {
  switch (FDataType) {
    case bftChar:
    case bftVarchar:
    case bftBlob:
      return Variant::String(AsString());
    case bftWideChar:
    case bftWideVarchar:
    case bftWideClob:
      return Variant::OleStr(AsWideString());
    case bftSignedInt8: return Variant::ShortInt(AsShortint());
    case bftSignedInt16: return Variant::Smallint(AsSmallint());
    case bftSignedInt32: return Variant::Integer(AsInteger());
    case bftSignedInt64: return Variant::Int64(AsInt64());
    case bftUnsignedInt8: return Variant::Byte(AsByte());
    case bftUnsignedInt16: return Variant::Word(AsWord());
    case bftUnsignedInt32: return Variant::LongWord(AsCardinal());
    case bftSingle:
    case bftDouble:
    case bftCurrency: return Variant::Double(AsDouble());
    case bftExtended: return Variant::Double(static_cast<double>(AsExtended()));
    case bftDate: return Variant::Double(AsTDate());
    case bftTime: return Variant::Double(AsTTime());
    case bftDateTime: return Variant::Date(AsTDateTime());
    case bftLogical: return Variant::Boolean(AsBoolean());
    case bftBytes: {
      if (IsNull()) return Variant();
      const auto* p = reinterpret_cast<const std::uint8_t*>(FPData);
      return Variant::ByteArray(Variant::Bytes(p, p + FDataSize));
    }
    default:
      if (IsNull()) return Variant::Null();
      RaiseKVTError(kErrAsVariantUnsupportedType, u"Unsupported Variant Type %s",
                    {GetBaseFieldTypeName(FDataType)});
  }
}

void TKVTVariant::SetAsVariant(const Variant& Value) {
  const std::uint16_t code = Value.VType();
  switch (code) {
    case varNull: SetNull(); return;
    case varSmallint: SetAsSmallint(static_cast<std::int16_t>(Value.AsInt64())); return;
    case varInteger: SetAsInteger(static_cast<std::int32_t>(Value.AsInt64())); return;
    case varShortInt: SetAsShortint(static_cast<std::int8_t>(Value.AsInt64())); return;
    case varByte: SetAsByte(static_cast<std::uint8_t>(Value.AsInt64())); return;
    case varWord: SetAsWord(static_cast<std::uint16_t>(Value.AsInt64())); return;
    case varLongWord: SetAsCardinal(static_cast<std::uint32_t>(Value.AsInt64())); return;
    case varInt64: SetAsInt64(Value.AsInt64()); return;
    case varSingle: SetAsSingle(static_cast<float>(Value.AsDouble())); return;
    case varDouble: SetAsDouble(Value.AsDouble()); return;
    case varCurrency: SetAsCurrency(Value.AsDouble()); return;
    case varDate: SetAsTDateTime(Value.AsDouble()); return;
    case varBoolean: SetAsBoolean(Value.AsBoolean()); return;
    case varOleStr:
    case varUString: SetAsWideString(Value.AsWideString()); return;
    case varString:
    case varAny:
    case varStrArg: SetAsString(Value.AsString()); return;
    case varArray | varByte: {
      const Variant::Bytes& bytes = Value.AsBytes();
      const auto n = narrow<std::int32_t>(bytes.size());
      Clear(bftBytes);
      if (n == 0) return;
      SetDataSize(n);
      std::memcpy(FPData, bytes.data(), bytes.size());
      return;
    }
    default:
      // Custom variant types carry 8-bit texts.
      if (code >= 272 && code <= 2047) {
        SetAsString(Value.AsString());
        return;
      }
      RaiseKVTError(kErrSetAsVariantUnsupportedType, u"Unsupported Variant Type %s",
                    {std::to_string(code)});
  }
}

// --- stream form ------------------------------------------------------------------------

void TKVTVariant::SaveToStream(TKVTStream& Stream) const {
  const bool null = IsNull();
  save_le_to_stream(static_cast<std::uint8_t>(FDataType), Stream, kErrVariantSaveType);
  const std::uint8_t null_byte = null ? (FIsNull != 0 ? FIsNull : kNullByte) : 0;
  save_le_to_stream(null_byte, Stream, kErrVariantSaveNull);
  if (null) return;
  save_le_to_stream(FDataSize, Stream, kErrVariantSaveSize);
  SaveDataToStream(FPData, FDataSize, Stream, kErrVariantSaveData);
}

void TKVTVariant::LoadFromStream(TKVTStream& Stream) {
  Clear(bftUnknown);
  const auto type = load_le_from_stream<std::uint8_t>(Stream, kErrVariantLoadType);
  if (type >= kBaseFieldTypeCount) raise_stream_read_error(Stream, kErrVariantLoadType, 1, 1);
  const auto T = static_cast<TKVTBaseFieldType>(type);
  set_type_fields(T);
  const auto null_byte = load_le_from_stream<std::uint8_t>(Stream, kErrVariantLoadNull);
  if (null_byte != 0) {
    FIsNull = null_byte;
    return;
  }
  const auto size = load_le_from_stream<std::int32_t>(Stream, kErrVariantLoadSize);
  if (size <= 0) return;  // null, size 0
  // The size must fit the type: a fixed-size type has exactly its size, a
  // wide text whole units; types without data take none.
  const std::int32_t fixed = fixed_size(T);
  const bool size_ok = fixed != 0 ? size == fixed
                       : (T == bftUnknown || T == bftBFile) ? false
                       : (T == bftWideChar || T == bftWideVarchar) ? size % 2 == 0
                                                                   : true;
  if (!size_ok) raise_stream_read_error(Stream, kErrVariantLoadSize, 4, 4);
  require_stream_bytes(Stream, size, kErrVariantLoadData);
  std::byte* p = allocate_buffer(size, T);
  FPData = p;  // owned from here on
  FDataSize = size;
  LoadDataFromStream(p, size, Stream, kErrVariantLoadData);
  // A text (not a CLOB) ends with its terminator.
  if (T == bftChar || T == bftVarchar) {
    if (p[size - 1] != std::byte{0})
      raise_stream_read_error(Stream, kErrVariantLoadData, size, size);
  } else if (T == bftWideChar || T == bftWideVarchar) {
    if (p[size - 1] != std::byte{0} || p[size - 2] != std::byte{0}) {
      raise_stream_read_error(Stream, kErrVariantLoadData, size, size);
    }
  }
  FIsNull = 0;
}

}  // namespace kvt
