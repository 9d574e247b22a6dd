#pragma once
// KVTExcept: the engine's exception classes and its typed text formatter.
//
// Every engine failure is an EKVTException carrying the native error code of
// the raise site; its message is the site's text (one of kMessageTable,
// optionally formatted with the site's values) followed by
// " - Native error: " and the code shown with at least five digits.
// Arithmetic and conversion faults of the engine's own calculations are the
// platform error kinds below (ERangeError, EIntOverflow, ...). All of them
// derive from kvt::Exception, so a "catch any failure" site catches that.
//
// Ownership: exceptions own copies of their texts; FormatArg only borrows
// the strings it points at for the duration of one formatting call.
// Thread safety: everything here is immutable or call-local; the message
// table is constant data.
// Sources: KVTExcept.cpp (exceptions, formatter), KVTExcept_messages.cpp
// (the message table).
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/core/utf.h"

namespace kvt {

// ---------------------------------------------------------------------------
// Typed formatter
//
// format_text() understands the directives
//   %[index:][-][width][.precision]type   with type one of d u x s f e g p
// and "%%" for a percent sign. Width and precision may be "*" (taken from the
// next argument, which must be an integer). An index selects the argument and
// the following directives continue after it.
//   d  signed or unsigned integer; precision = minimum digit count
//   u  integer shown unsigned (negative values modulo 2^bits of the argument)
//   x  integer in upper-case hexadecimal (negatives as for u)
//   s  text (UTF-16, or 8-bit decoded by the engine code page); precision =
//      maximum characters
//   f  floating point, fixed; precision = decimals (default 2)
//   e  floating point, "d.ddE+ddd"; precision = significant digits (def. 15)
//   g  floating point, shortest of fixed and scientific; precision =
//      significant digits (default 15), trailing zeros removed
//   p  pointer, 16 upper-case hexadecimal digits
// A directive whose argument is missing or of the wrong kind, or an unknown
// directive, throws EConvertError. Arguments left over are ignored.
// ---------------------------------------------------------------------------

class FormatArg {
 public:
  enum class Kind : std::uint8_t { Signed, Unsigned, Float, Text16, Text8, Pointer };

  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> &&
             !std::is_same_v<T, char> && !std::is_same_v<T, char8_t> &&
             !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t> &&
             !std::is_same_v<T, wchar_t>)
  FormatArg(T v) noexcept
      : kind_(std::is_signed_v<T> ? Kind::Signed : Kind::Unsigned),
        bits_(static_cast<std::uint8_t>(sizeof(T) * 8)),
        i_(0) {
    if constexpr (std::is_signed_v<T>) {
      i_ = static_cast<std::int64_t>(v);
    } else {
      u_ = static_cast<std::uint64_t>(v);
    }
  }
  // Enumerations format as their integer value.
  template <typename E>
    requires std::is_enum_v<E>
  FormatArg(E v) noexcept : FormatArg(static_cast<std::underlying_type_t<E>>(v)) {}
  FormatArg(float v) noexcept : kind_(Kind::Float), f_(v) {}
  FormatArg(double v) noexcept : kind_(Kind::Float), f_(v) {}
  FormatArg(long double v) noexcept : kind_(Kind::Float), f_(v) {}
  FormatArg(std::u16string_view v) noexcept : kind_(Kind::Text16), s16_(v) {}
  FormatArg(const std::u16string& v) noexcept : kind_(Kind::Text16), s16_(v) {}
  FormatArg(const char16_t* v) noexcept : kind_(Kind::Text16), s16_(v ? v : u"") {}
  // 8-bit text: bytes of the engine code page (plain ASCII is the same).
  FormatArg(std::string_view v) noexcept : kind_(Kind::Text8), s8_(v) {}
  FormatArg(const std::string& v) noexcept : kind_(Kind::Text8), s8_(v) {}
  FormatArg(const char* v) noexcept : kind_(Kind::Text8), s8_(v ? v : "") {}
  FormatArg(const void* v) noexcept : kind_(Kind::Pointer), p_(v) {}
  // No directive takes a Boolean or a single character: pass the text to
  // show (these would otherwise convert silently to a number).
  FormatArg(bool) = delete;
  FormatArg(char) = delete;
  FormatArg(char8_t) = delete;
  FormatArg(char16_t) = delete;
  FormatArg(char32_t) = delete;
  FormatArg(wchar_t) = delete;

  Kind kind() const noexcept { return kind_; }
  std::uint8_t bits() const noexcept { return bits_; }  // integer width
  std::int64_t as_signed() const noexcept { return i_; }
  std::uint64_t as_unsigned() const noexcept { return u_; }
  long double as_float() const noexcept { return f_; }
  std::u16string_view as_text16() const noexcept { return s16_; }
  std::string_view as_text8() const noexcept { return s8_; }
  const void* as_pointer() const noexcept { return p_; }

 private:
  Kind kind_;
  std::uint8_t bits_ = 64;
  union {
    std::int64_t i_;
    std::uint64_t u_;
    long double f_;
    std::u16string_view s16_;
    std::string_view s8_;
    const void* p_;
  };
};

// Formats `fmt` with `args` as described above.
// Throws EConvertError when a directive is malformed or its argument is
// missing or of the wrong kind.
std::u16string format_text(std::u16string_view fmt, std::span<const FormatArg> args);
inline std::u16string format_text(std::u16string_view fmt,
                                  std::initializer_list<FormatArg> args) {
  return format_text(fmt, std::span<const FormatArg>(args.begin(), args.size()));
}

// UTF-16 <-> UTF-8 for exception texts and diagnostics (the platform's).
using plat::utf16_to_utf8;
using plat::utf8_to_utf16;

// ---------------------------------------------------------------------------
// Exception hierarchy
//
//   Exception                      (message in UTF-16, what() in UTF-8)
//   +- EKVTException               engine failure with NativeError
//   +- EIntError
//   |  +- EDivByZero, ERangeError, EIntOverflow
//   +- EMathError
//   |  +- EInvalidOp, EZeroDivide, EOverflow
//   +- EConvertError               bad text for a conversion, bad format
//   +- EInvalidCast                value cannot be converted to that type
//   +- EOSError                    operating-system failure (errno)
// ---------------------------------------------------------------------------

class Exception : public std::exception {
 public:
  explicit Exception(std::u16string message);
  const std::u16string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return what_.c_str(); }
  // The class name as the engine shows it in messages ("EKVTException").
  virtual const char* class_name() const noexcept { return "Exception"; }

 private:
  std::u16string message_;
  std::string what_;
};

class EKVTException : public Exception {
 public:
  // The message is ErrorMsg + " - Native error: " + the code ("%.5d").
  EKVTException(std::int32_t NativeErrorCode, std::u16string_view ErrorMsg);
  // The message is ErrorMsgFmt formatted with Args (or, when formatting
  // fails, ErrorMsgFmt + " Arguments are invalid!"), then the code as above.
  // Never throws because of its arguments.
  EKVTException(std::int32_t NativeErrorCode, std::u16string_view ErrorMsgFmt,
                std::initializer_list<FormatArg> Args);
  EKVTException(std::int32_t NativeErrorCode, std::u16string_view ErrorMsgFmt,
                std::span<const FormatArg> Args);

  std::int32_t NativeError() const noexcept { return FNativeError; }
  const char* class_name() const noexcept override { return "EKVTException"; }

 private:
  std::int32_t FNativeError;
};

// Builds the complete EKVTException message text (useful to callers that
// need the text without raising, and to tests).
std::u16string kvt_error_message(std::int32_t code, std::u16string_view text);
std::u16string kvt_error_message(std::int32_t code, std::u16string_view fmt,
                                 std::span<const FormatArg> args);

// Raise sites: throw EKVTException with the site's code and text.
[[noreturn]] void RaiseKVTError(std::int32_t code, std::u16string_view text);
[[noreturn]] void RaiseKVTError(std::int32_t code, std::u16string_view fmt,
                                std::initializer_list<FormatArg> args);

// Texts raised from many units go through one raiser each, so the text is
// written once. RaiseNilPointer raises "Nil pointer occured",
// RaisePointerIsNil "Pointer is nil" and RaiseNotSupportedYet
// "Error - operation is not supported", each with the site's code.
[[noreturn]] void RaiseNilPointer(std::int32_t code);
[[noreturn]] void RaisePointerIsNil(std::int32_t code);
[[noreturn]] void RaiseNotSupportedYet(std::int32_t code);

// An operation whose layer is not built yet (expressions, stored
// procedures, some disk-table operations).
inline constexpr std::int32_t kErrNotSupportedYet = 20301;

#define KVT_PLATFORM_ERROR_(Name, Base, DefaultText)                          \
  class Name : public Base {                                                \
   public:                                                                  \
    Name() : Base(std::u16string(DefaultText)) {}                           \
    explicit Name(std::u16string message) : Base(std::move(message)) {}    \
    const char* class_name() const noexcept override { return #Name; }     \
  };

class EIntError : public Exception {
 public:
  using Exception::Exception;
  const char* class_name() const noexcept override { return "EIntError"; }
};
class EMathError : public Exception {
 public:
  using Exception::Exception;
  const char* class_name() const noexcept override { return "EMathError"; }
};

KVT_PLATFORM_ERROR_(EDivByZero, EIntError, u"Division by zero")
KVT_PLATFORM_ERROR_(ERangeError, EIntError, u"Range check error")
KVT_PLATFORM_ERROR_(EIntOverflow, EIntError, u"Integer overflow")
KVT_PLATFORM_ERROR_(EInvalidOp, EMathError, u"Invalid floating point operation")
KVT_PLATFORM_ERROR_(EZeroDivide, EMathError, u"Floating point division by zero")
KVT_PLATFORM_ERROR_(EOverflow, EMathError, u"Floating point overflow")
KVT_PLATFORM_ERROR_(EConvertError, Exception, u"Invalid conversion")
KVT_PLATFORM_ERROR_(EInvalidCast, Exception, u"Invalid type cast")
#undef KVT_PLATFORM_ERROR_

// A failure of the operating system (errno) outside a raise site of its
// own, e.g. setting a file's size. The message names the call and the
// system's text.
class EOSError : public Exception {
 public:
  EOSError(int ErrorCode, std::u16string message)
      : Exception(std::move(message)), FErrorCode(ErrorCode) {}
  int ErrorCode() const noexcept { return FErrorCode; }
  const char* class_name() const noexcept override { return "EOSError"; }

 private:
  int FErrorCode;
};

// ---------------------------------------------------------------------------
// Message table: the engine's message texts in table order. Raise sites use
// these texts letter for letter (typos included: stored logs and callers
// match on them).
// ---------------------------------------------------------------------------
inline constexpr std::size_t kMessageCount = 514;
extern const std::array<std::u16string_view, kMessageCount> kMessageTable;

// True when `text` is one of the table's texts.
bool is_message_text(std::u16string_view text) noexcept;

}  // namespace kvt
