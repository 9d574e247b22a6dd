#pragma once
// KVTCyxUtil3: the older generation of the cipher library, kept for the
// random generators (KVTRng.h), which derive from it and store their state
// in its base64 form. It holds TProtection, a coding object that can be
// chained to another one and codes buffers, streams, files and strings with
// one of five actions; the TStringFormat family, six numbered text forms in
// a process-wide registry; and small helpers (CRC-16, plain CRC-32, byte
// swaps, CR LF handling, progress reports).
//
// Ownership: protection objects are held by std::shared_ptr; a chained
// object is kept alive by the object it is chained to, so a chain can never
// point at a freed object. String formats are immutable singletons.
// Thread safety: a TProtection is used by one thread at a time; the format
// registry is internally synchronized; the format operations are reentrant.
// The two base64 decoders of the library (TFormat_MIME64 in KVTCYXFmt.h and
// TStringFormat_MIME64 here) differ on purpose: do not merge them.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/KVTCYXUtil.h"
#include "engine/foundation/KVTExcept.h"

namespace kvt {

class TKVTStream;

// ---------------------------------------------------------------------------
// Exceptions
// ---------------------------------------------------------------------------

class EProtection : public Exception {
 public:
  using Exception::Exception;
  const char* class_name() const noexcept override { return "EProtection"; }
};

class EStringFormat : public Exception {
 public:
  using Exception::Exception;
  const char* class_name() const noexcept override { return "EStringFormat"; }
};

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

// CRC-16 of the reflected polynomial 0xA001 (CRC-16/ARC without inversion),
// continued from CRC. Returns CRC when Data is null or Size <= 0.
std::uint16_t UpdateCrc16(std::uint16_t CRC, const void* Data, std::int32_t Size) noexcept;
// The reflected CRC-32 of 0xEDB88320 continued from CRC without inversion
// (the engine's UpdateCRC32). Returns CRC when Data is null or Size <= 0.
std::uint32_t PlainCrc32(std::uint32_t CRC, const void* Data, std::int32_t Size) noexcept;
// Value with its byte order reversed.
constexpr std::uint32_t SwapBytes32(std::uint32_t Value) noexcept { return ReverseBytes32(Value); }
// Dest[i] = SwapBytes32(Source[i]) for Count values; Dest may be Source.
void SwapBytes32Array(const std::uint32_t* Source, std::uint32_t* Dest, std::int32_t Count) noexcept;

// When 0 < Count < length of S: S with CR LF after every complete piece of
// Count characters (also after the last piece when the length is a
// multiple of Count). Otherwise S unchanged.
std::string InsertLineBreaks(std::string_view S, std::int32_t Count);
// S without any CR or LF.
std::string RemoveLineBreaks(std::string_view S);

// Progress of the coding operations: Sender, bytes done, bytes in all
// (0, 0 at the end). Nothing in the engine sets it.
using TProgressCallback = void (*)(const void* Sender, std::int64_t Current, std::int64_t Maximal);
inline std::atomic<TProgressCallback> ProgressCallback{nullptr};
// Calls ProgressCallback when it is set.
void ReportProgress(const void* Sender, std::int64_t Current, std::int64_t Maximal);

// ---------------------------------------------------------------------------
// String formats
// ---------------------------------------------------------------------------

// Base form, number 1: the bytes are copied. A form is used through its one
// immutable instance (its "class"); its operations are class operations.
// Value/Len pairs: a Len below 0 means up to the first zero byte of Value.
class TStringFormat {
 public:
  virtual ~TStringFormat() = default;
  static const TStringFormat& Instance();

  // Text of the form to bytes.
  virtual std::string ToStr(const char* Value, std::int32_t Len) const;
  // Bytes to text of the form.
  virtual std::string StrTo(const char* Value, std::int32_t Len) const;
  virtual const char* Name() const noexcept { return "copy Input to Output"; }
  virtual std::int32_t Format() const noexcept { return 1; }
  // Whether Value can go through ToStr (ToStr true) or StrTo (ToStr false).
  virtual bool IsValid(const char* Value, std::int32_t Len, bool ToStr) const;

 protected:
  TStringFormat() = default;
};
using TStringFormatClass = const TStringFormat*;

// Number 16: two upper-case hexadecimal digits per byte. Decoding upper-cases
// the letters, skips characters that are not digits or the prefix marks "X"
// and "$" (the first mark discards what came before), drops a lone last
// digit. IsValid(ToStr) requires every character to be in CharTable.
class TStringFormat_HEX : public TStringFormat {
 public:
  static const TStringFormat_HEX& Instance();
  std::string ToStr(const char* Value, std::int32_t Len) const override;
  std::string StrTo(const char* Value, std::int32_t Len) const override;
  const char* Name() const noexcept override { return "Hexadecimal"; }
  std::int32_t Format() const noexcept override { return 16; }
  bool IsValid(const char* Value, std::int32_t Len, bool ToStr) const override;
  // The form's characters; the first 16 are the digits, then "X" and "$".
  virtual std::string_view CharTable() const noexcept;

 protected:
  TStringFormat_HEX() = default;
};

// Number 1016: as HEX with lower-case digits; decoding does not fold case,
// so upper-case letters are skipped.
class TStringFormat_HEXL : public TStringFormat_HEX {
 public:
  static const TStringFormat_HEXL& Instance();
  const char* Name() const noexcept override { return "Hexadecimal lowercase"; }
  std::int32_t Format() const noexcept override { return 1016; }
  std::string_view CharTable() const noexcept override;

 protected:
  TStringFormat_HEXL() = default;
};

// Number 4196: base64 (RFC 2045 alphabet) with "=" padding, no line
// breaks. Decoding pads the text with "=" to a multiple of 4, skips
// characters outside the alphabet and "=", reads each "=" as a zero sextet
// that shortens the result by one byte.
class TStringFormat_MIME64 : public TStringFormat_HEX {
 public:
  static const TStringFormat_MIME64& Instance();
  std::string ToStr(const char* Value, std::int32_t Len) const override;
  std::string StrTo(const char* Value, std::int32_t Len) const override;
  const char* Name() const noexcept override { return "MIME Base 64"; }
  std::int32_t Format() const noexcept override { return 4196; }
  std::string_view CharTable() const noexcept override;

 protected:
  TStringFormat_MIME64() = default;
};

// Number 21845: UU coding. Lines of at most 45 bytes, each the character of
// its byte count followed by four characters per started group of three
// bytes; lines follow each other without separators. Decoding throws
// EStringFormat "Input is not an valid UU Coding Format." for a count
// character above 45 or a line cut short.
class TStringFormat_UU : public TStringFormat {
 public:
  static const TStringFormat_UU& Instance();
  std::string ToStr(const char* Value, std::int32_t Len) const override;
  std::string StrTo(const char* Value, std::int32_t Len) const override;
  const char* Name() const noexcept override { return "UU Coding"; }
  std::int32_t Format() const noexcept override { return 21845; }
  bool IsValid(const char* Value, std::int32_t Len, bool ToStr) const override;
  // The first 64 characters are the sextet values in order.
  virtual std::string_view CharTable() const noexcept;

 protected:
  TStringFormat_UU() = default;
};

// Number 22616: XX coding, UU with another alphabet.
class TStringFormat_XX : public TStringFormat_UU {
 public:
  static const TStringFormat_XX& Instance();
  const char* Name() const noexcept override { return "XX Coding"; }
  std::int32_t Format() const noexcept override { return 22616; }
  std::string_view CharTable() const noexcept override;

 protected:
  TStringFormat_XX() = default;
};

inline constexpr std::int32_t DefaultFormatNumber = 4196;

// Adds the classes to StringFormatList: a class whose Format is not -1
// replaces a registered class with the same number, otherwise it is
// appended. The six forms above are registered at start, in this order.
void RegisterFormats(std::initializer_list<TStringFormatClass> Classes);
// The registered classes in order (a copy).
std::vector<TStringFormatClass> StringFormatList();
// The registered class with this number (-1: DefaultFormatNumber), or null.
TStringFormatClass FindStringFormat(std::int32_t Number);

// Bytes to the text of form Number / text of form Number to bytes. Empty
// when Value is null, Number is 0 or the length is 0. Throw EStringFormat:
//   "String Format "%d" not exists." for an unregistered number;
//   "Input can not be convert to %s Format." (BytesToFormat) or
//   "Input is not an valid %s Format." (FormatToBytes) when IsValid fails.
std::string BytesToFormat(const char* Value, std::int32_t Len, std::int32_t Number);
std::string FormatToBytes(const char* Value, std::int32_t Len, std::int32_t Number);
std::string BytesToFormat(std::string_view Value, std::int32_t Number);
std::string FormatToBytes(std::string_view Value, std::int32_t Number);

// ---------------------------------------------------------------------------
// Protection objects
// ---------------------------------------------------------------------------

enum TPAction : std::uint8_t { paEncode, paDecode, paScramble, paCalc, paWipe };

// A set of TPAction values.
class TPActions {
 public:
  constexpr TPActions() noexcept = default;
  constexpr TPActions(std::initializer_list<TPAction> actions) noexcept {
    for (const TPAction a : actions) bits_ = static_cast<std::uint8_t>(bits_ | bit(a));
  }
  static constexpr TPActions All() noexcept {
    return {paEncode, paDecode, paScramble, paCalc, paWipe};
  }
  constexpr bool contains(TPAction a) const noexcept { return (bits_ & bit(a)) != 0; }
  constexpr bool operator==(const TPActions&) const noexcept = default;

 private:
  static constexpr std::uint8_t bit(TPAction a) noexcept {
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(a));
  }
  std::uint8_t bits_ = 0;
};

// A coding object: codes buffers in place with one of the five actions,
// passing each call along a chain of further protection objects. The base
// class only passes calls to the chained object.
class TProtection {
 public:
  // Chains AProtection (may be null); all five actions enabled.
  explicit TProtection(std::shared_ptr<TProtection> AProtection = nullptr);
  virtual ~TProtection() = default;
  TProtection(const TProtection&) = delete;
  TProtection& operator=(const TProtection&) = delete;

  // The class name as the library spells it ("TProtection", "TRandom_LFSR").
  virtual const char* ClassName() const noexcept { return "TProtection"; }
  // not UpdateCrc16(0x1234, bytes of ClassName).
  static std::uint16_t Identity(std::string_view ClassName) noexcept;
  std::uint16_t Identity() const noexcept { return Identity(ClassName()); }

  const std::shared_ptr<TProtection>& GetChained() const noexcept { return FProtection; }
  // Chains Value instead of the current object. Throws EProtection
  // "Circular Protection detected, Protection Object is invalid." when
  // Value's chain leads back to this object; the chain is then unchanged.
  void SetChained(std::shared_ptr<TProtection> Value);

  TPActions Actions() const noexcept { return FActions; }
  void SetActions(TPActions Value) noexcept { FActions = Value; }

  virtual void BeginCoding(TPAction Action);
  virtual void EndCoding(TPAction Action);
  // Codes BufferSize bytes of Buffer in place.
  virtual void CodeBlock(void* Buffer, std::int32_t BufferSize, TPAction Action);
  // Codes DataSize bytes from Source's position to Dest's position in
  // 4096-byte chunks (Dest null: in place; DataSize < 0: all of Source
  // from position 0). paCalc writes nothing.
  virtual void CodeStream(TKVTStream* Source, TKVTStream* Dest, std::int64_t DataSize,
                          TPAction Action);
  // Codes the file Source into Dest; in place when the names are equal
  // (ignoring case) or Dest is blank and the action is not paCalc.
  virtual void CodeFile(const std::filesystem::path& Source, const std::filesystem::path& Dest,
                        TPAction Action);
  // Codes a byte string: for paDecode the input is the text of form Format
  // and the result raw bytes; otherwise the input is raw and the result the
  // text of form Format. Empty for an empty Source.
  virtual std::string CodeAnsiString(std::string_view Source, TPAction Action,
                                     std::int32_t Format = DefaultFormatNumber);
  // BeginCoding, CodeBlock, EndCoding (also after a failure); returns
  // BufferSize.
  virtual std::int32_t CodeBuffer(void* Buffer, std::int32_t BufferSize, TPAction Action);

 protected:
  TPActions FActions = TPActions::All();

 private:
  std::shared_ptr<TProtection> FProtection;
};

}  // namespace kvt
