#pragma once
// KVTCYXFmt: the text forms in which ciphers and hashes return binary strings
// and in which the engine writes BLOB literals: TFormat_Copy (the bytes as
// they are), TFormat_HEX (two upper-case hexadecimal digits per byte) and
// TFormat_MIME64 (base64, RFC 2045 alphabet).
//
// A format is used through its class: TCYXFormatClass points at the class's
// one immutable instance (TFormat_HEX::Instance(), ...), whose const virtual
// operations play the part of class operations. Byte strings are
// std::string holding raw bytes.
// Thread safety: the instances are immutable; every operation is reentrant.
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/KVTCYXUtil.h"

namespace kvt {

// Base of the text forms: empty results, every input invalid.
class TCYXFormat : public TCYXObject {
 public:
  static const TCYXClassInfo ClassInfo;
  TCYXClass ClassType() const noexcept override { return &ClassInfo; }
  static const TCYXFormat& Instance();

  // The class operations. Result is replaced.
  virtual void BytesToText(const void* Value, std::int64_t Size, std::string& Result) const;
  virtual void TextToBytes(const void* Value, std::int64_t Size, std::string& Result) const;
  virtual bool TextIsValid(const void* Value, std::int64_t Size) const;

  // BytesToText / TextToBytes / TextIsValid of a byte string or a buffer.
  std::string Encode(std::string_view Value) const;
  std::string Encode(const void* Value, std::int64_t Size) const;
  std::string Decode(std::string_view Value) const;
  std::string Decode(const void* Value, std::int64_t Size) const;
  bool IsValid(std::string_view Value) const;
  bool IsValid(const void* Value, std::int64_t Size) const;
};

// The class-reference type that ciphers and hashes take as their Format.
using TCYXFormatClass = const TCYXFormat*;

// Format, or TFormat_Copy when none is given.
const TCYXFormat& FormatOrCopy(TCYXFormatClass Format);

// The bytes as they are; TextIsValid is Size >= 0.
class TFormat_Copy : public TCYXFormat {
 public:
  static const TCYXClassInfo ClassInfo;
  TCYXClass ClassType() const noexcept override { return &ClassInfo; }
  static const TFormat_Copy& Instance();

  void BytesToText(const void* Value, std::int64_t Size, std::string& Result) const override;
  void TextToBytes(const void* Value, std::int64_t Size, std::string& Result) const override;
  bool TextIsValid(const void* Value, std::int64_t Size) const override;
};

// Hexadecimal: "00ABFF". Decoding accepts the digits in either case, and an
// "X" or "$" prefix mark (the first one discards what came before it; later
// ones are skipped); any other character throws ECYXException
// "Input is not an valid HEX format.". A lone last digit is dropped.
// TextIsValid accepts any text made of the 48 CharTable characters (digits,
// marks, separators and white space), a wider set than the decoder takes.
class TFormat_HEX : public TCYXFormat {
 public:
  static const TCYXClassInfo ClassInfo;
  TCYXClass ClassType() const noexcept override { return &ClassInfo; }
  static const TFormat_HEX& Instance();

  // The character table, zero-terminated.
  virtual const char* CharTable() const noexcept;

  void BytesToText(const void* Value, std::int64_t Size, std::string& Result) const override;
  void TextToBytes(const void* Value, std::int64_t Size, std::string& Result) const override;
  bool TextIsValid(const void* Value, std::int64_t Size) const override;
};

// Base64 with "=" padding and no line breaks. Decoding never throws: it
// skips characters outside the 64-letter alphabet, stops at the first "=",
// and a last group of k < 4 letters gives k - 1 bytes. TextIsValid as for
// HEX, over the 85-character CharTable.
class TFormat_MIME64 : public TFormat_HEX {
 public:
  static const TCYXClassInfo ClassInfo;
  TCYXClass ClassType() const noexcept override { return &ClassInfo; }
  static const TFormat_MIME64& Instance();

  const char* CharTable() const noexcept override;

  void BytesToText(const void* Value, std::int64_t Size, std::string& Result) const override;
  void TextToBytes(const void* Value, std::int64_t Size, std::string& Result) const override;
};

}  // namespace kvt
