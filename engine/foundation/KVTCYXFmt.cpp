/*
 * Implements the three text forms and their common base. Each class keeps one heap instance
 * reached through Instance(), and the non-virtual Encode, Decode and IsValid wrappers pass string
 * or buffer input to the virtual BytesToText, TextToBytes and TextIsValid. HEX and MIME64 encode
 * through the character tables below. They decode through 256-entry reverse indexes that are built
 * from those tables at compile time. TFormat_MIME64 inherits TextIsValid from TFormat_HEX, and
 * that check reads the table through the virtual CharTable, so each form validates against its own
 * characters.
 */
#include "engine/foundation/KVTCYXFmt.h"

#include <array>
#include <cstring>

namespace kvt {

const TCYXClassInfo TCYXFormat::ClassInfo = {"TCYXFormat", &TCYXObject::ClassInfo,
                                             &create_cyx_object<TCYXFormat>};
const TCYXClassInfo TFormat_Copy::ClassInfo = {"TFormat_Copy", &TCYXFormat::ClassInfo,
                                               &create_cyx_object<TFormat_Copy>};
const TCYXClassInfo TFormat_HEX::ClassInfo = {"TFormat_HEX", &TCYXFormat::ClassInfo,
                                              &create_cyx_object<TFormat_HEX>};
// The parent chain mirrors the C++ inheritance, so InheritsFrom reports TFormat_MIME64 as a
// TFormat_HEX, and both as a TCYXFormat.
const TCYXClassInfo TFormat_MIME64::ClassInfo = {"TFormat_MIME64", &TFormat_HEX::ClassInfo,
                                                 &create_cyx_object<TFormat_MIME64>};

namespace {

// Character tables. The first 16 HEX characters are the digits, then the
// prefix marks "X" and "$"; the first 64 MIME64 characters are the alphabet,
// then the pad "=". The rest are separators and white space that
// TextIsValid accepts.
constexpr char kHexTable[] =
    "0123456789ABCDEFX$ abcdefhHx()[]{},;:-_/\\*+\"'\t\n\r";
constexpr char kMime64Table[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="
    " $()[]{},;:-_\\*\"'\t\n\r";
// The encoders index kHexTable with values 0..15 and kMime64Table with 0..63, so those leading
// runs must keep their order and position.
static_assert(sizeof(kHexTable) - 1 == 48);
static_assert(sizeof(kMime64Table) - 1 == 85);

constexpr int kNotFound = -1;

// Index of byte c among the first `count` characters of `table`.
constexpr std::array<std::int8_t, 256> make_index(const char* table, int count) {
  std::array<std::int8_t, 256> index{};
  for (auto& v : index) v = kNotFound;
  // Filling from the last position down means a character that occurred twice within the first
  // count would map to its first position; every byte not among them stays kNotFound.
  for (int i = count - 1; i >= 0; --i) {
    index[static_cast<std::uint8_t>(table[i])] = static_cast<std::int8_t>(i);
  }
  return index;
}

constexpr auto kHexIndex18 = make_index(kHexTable, 18);       // digits, "X", "$"
constexpr auto kHexIndex16 = make_index(kHexTable, 16);       // digits only
constexpr auto kMimeIndex64 = make_index(kMime64Table, 64);   // alphabet only

// True for an empty or negative Size; otherwise each byte must occur in the zero-terminated table,
// and a zero byte is rejected because the terminator is not part of the searched length.
bool all_in_table(const void* Value, std::int64_t Size, const char* table) {
  if (Size <= 0) return true;
  const auto* p = static_cast<const std::uint8_t*>(Value);
  const std::size_t n = std::strlen(table);
  for (std::int64_t i = 0; i < Size; ++i) {
    if (p[i] == 0 || std::memchr(table, p[i], n) == nullptr) return false;
  }
  return true;
}

}  // namespace

// --- TCYXFormat -------------------------------------------------------------

const TCYXFormat& TCYXFormat::Instance() {
  // Initialised once, even under concurrent first calls, and never deleted, so the reference stays
  // usable during static destruction.
  static const TCYXFormat* const instance = new TCYXFormat;
  return *instance;
}

void TCYXFormat::BytesToText(const void*, std::int64_t, std::string& Result) const {
  Result.clear();
}
void TCYXFormat::TextToBytes(const void*, std::int64_t, std::string& Result) const {
  Result.clear();
}
bool TCYXFormat::TextIsValid(const void*, std::int64_t) const { return false; }

std::string TCYXFormat::Encode(std::string_view Value) const {
  // An empty view gives Size 0, for which every override here returns an empty result without
  // reading the pointer.
  return Encode(Value.data(), static_cast<std::int64_t>(Value.size()));
}
std::string TCYXFormat::Encode(const void* Value, std::int64_t Size) const {
  std::string result;
  BytesToText(Value, Size, result);
  return result;
}
std::string TCYXFormat::Decode(std::string_view Value) const {
  return Decode(Value.data(), static_cast<std::int64_t>(Value.size()));
}
std::string TCYXFormat::Decode(const void* Value, std::int64_t Size) const {
  std::string result;
  TextToBytes(Value, Size, result);
  return result;
}
bool TCYXFormat::IsValid(std::string_view Value) const {
  return IsValid(Value.data(), static_cast<std::int64_t>(Value.size()));
}
bool TCYXFormat::IsValid(const void* Value, std::int64_t Size) const {
  return TextIsValid(Value, Size);
}

const TCYXFormat& FormatOrCopy(TCYXFormatClass Format) {
  // A null class reference falls back to the identity form, so callers without a Format get the
  // raw bytes.
  return Format != nullptr ? *Format : TFormat_Copy::Instance();
}

// --- TFormat_Copy -----------------------------------------------------------

const TFormat_Copy& TFormat_Copy::Instance() {
  static const TFormat_Copy* const instance = new TFormat_Copy;
  return *instance;
}

void TFormat_Copy::BytesToText(const void* Value, std::int64_t Size, std::string& Result) const {
  if (Size <= 0) {
    Result.clear();
  } else {
    Result.assign(static_cast<const char*>(Value), static_cast<std::size_t>(Size));
  }
}
void TFormat_Copy::TextToBytes(const void* Value, std::int64_t Size, std::string& Result) const {
  BytesToText(Value, Size, Result);
}
// The content is never inspected: any buffer of non-negative size counts as valid.
bool TFormat_Copy::TextIsValid(const void*, std::int64_t Size) const { return Size >= 0; }

// --- TFormat_HEX ------------------------------------------------------------

const TFormat_HEX& TFormat_HEX::Instance() {
  static const TFormat_HEX* const instance = new TFormat_HEX;
  return *instance;
}

const char* TFormat_HEX::CharTable() const noexcept { return kHexTable; }

void TFormat_HEX::BytesToText(const void* Value, std::int64_t Size, std::string& Result) const {
  Result.clear();
  if (Size <= 0) return;
  const auto* p = static_cast<const std::uint8_t*>(Value);
  // Two characters per byte, high nibble first: byte 0xA7 gives kHexTable[10] 'A' then
  // kHexTable[7] '7'.
  Result.resize(static_cast<std::size_t>(Size) * 2);
  for (std::int64_t i = 0; i < Size; ++i) {
    Result[2 * i] = kHexTable[p[i] >> 4];
    Result[2 * i + 1] = kHexTable[p[i] & 0x0F];
  }
}

void TFormat_HEX::TextToBytes(const void* Value, std::int64_t Size, std::string& Result) const {
  Result.clear();
  if (Size <= 0) return;
  const auto* p = static_cast<const std::uint8_t*>(Value);
  // An upper bound only: marks and a lone last digit make the output shorter.
  Result.reserve(static_cast<std::size_t>(Size / 2));
  bool mark_seen = false;
  bool have_high = false;
  std::uint8_t high = 0;
  for (std::int64_t i = 0; i < Size; ++i) {
    const std::uint8_t c = p[i];
    int idx = kHexIndex18[c];
    // Lower-case letters fall back to the digit-only index of their upper-case form, so 'a'..'f'
    // decode as 10..15 while 'x' and other lower-case letters throw.
    if (idx == kNotFound && c >= 'a' && c <= 'z') idx = kHexIndex16[c - 32];
    if (idx == kNotFound) {
      throw ECYXException(format_text(u"Input is not an valid %s format.",
                                      {ShortClassName(ClassType())}));
    }
    // With input "12$AB", the pair 12 gives byte 0x12, the "$" discards it, and AB gives the only
    // output byte 0xAB; a second mark would just be skipped.
    if (idx >= 16) {  // "X" or "$": the first one restarts the decoding
      if (!mark_seen) {
        mark_seen = true;
        Result.clear();
        have_high = false;
      }
      continue;
    }
    // A digit without a partner at the end leaves have_high set and is never written.
    if (have_high) {
      Result.push_back(static_cast<char>((high << 4) | idx));
      have_high = false;
    } else {
      high = static_cast<std::uint8_t>(idx);
      have_high = true;
    }
  }
}

bool TFormat_HEX::TextIsValid(const void* Value, std::int64_t Size) const {
  // CharTable is virtual, so TFormat_MIME64 reaches this with its own 85-character table.
  return all_in_table(Value, Size, CharTable());
}

// --- TFormat_MIME64 ---------------------------------------------------------

const TFormat_MIME64& TFormat_MIME64::Instance() {
  static const TFormat_MIME64* const instance = new TFormat_MIME64;
  return *instance;
}

const char* TFormat_MIME64::CharTable() const noexcept { return kMime64Table; }

void TFormat_MIME64::BytesToText(const void* Value, std::int64_t Size,
                                 std::string& Result) const {
  Result.clear();
  if (Size <= 0) return;
  const auto* p = static_cast<const std::uint8_t*>(Value);
  const auto n = static_cast<std::size_t>(Size);
  // Four characters per started three-byte group, e.g. 4 bytes reserve 8.
  Result.reserve((n + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
    Result.push_back(kMime64Table[(v >> 18) & 63]);
    Result.push_back(kMime64Table[(v >> 12) & 63]);
    Result.push_back(kMime64Table[(v >> 6) & 63]);
    Result.push_back(kMime64Table[v & 63]);
  }
  // The tail pads with '=' so the length stays a multiple of four: the single byte 'M' (0x4D)
  // gives sextets 19 and 16, that is "TQ==".
  if (n - i == 1) {
    const std::uint32_t v = std::uint32_t{p[i]} << 16;
    Result.push_back(kMime64Table[(v >> 18) & 63]);
    Result.push_back(kMime64Table[(v >> 12) & 63]);
    Result.append("==");
  } else if (n - i == 2) {
    const std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8);
    Result.push_back(kMime64Table[(v >> 18) & 63]);
    Result.push_back(kMime64Table[(v >> 12) & 63]);
    Result.push_back(kMime64Table[(v >> 6) & 63]);
    Result.push_back('=');
  }
}

void TFormat_MIME64::TextToBytes(const void* Value, std::int64_t Size,
                                 std::string& Result) const {
  Result.clear();
  if (Size < 1) return;
  const auto* p = static_cast<const std::uint8_t*>(Value);
  // Three bytes per four letters, plus room for a short last group.
  Result.reserve(static_cast<std::size_t>(Size / 4 * 3 + 3));
  std::uint32_t group = 0;
  int count = 0;  // sextets in the current group
  for (std::int64_t i = 0; i < Size; ++i) {
    // Everything after the first '=' is ignored, even further alphabet letters.
    if (p[i] == '=') break;
    const int idx = kMimeIndex64[p[i]];
    // Characters outside the alphabet, such as white space, separators or '$', are skipped rather
    // than rejected.
    if (idx == kNotFound) continue;
    group = (group << 6) | static_cast<std::uint32_t>(idx);
    if (++count == 4) {
      Result.push_back(static_cast<char>(group >> 16));
      Result.push_back(static_cast<char>(group >> 8));
      Result.push_back(static_cast<char>(group));
      group = 0;
      count = 0;
    }
  }
  // A last group of k sextets gives k - 1 bytes.
  if (count >= 2) {
    // Shifting the short group to the top of 24 bits aligns it like a full group: "TQ" gives group
    // 1232, shifted by 12 to 0x4D0000, whose top byte 0x4D is the single output byte; a lone
    // letter holds only six bits and yields nothing.
    group <<= 6 * (4 - count);
    Result.push_back(static_cast<char>(group >> 16));
    if (count == 3) Result.push_back(static_cast<char>(group >> 8));
  }
}

}  // namespace kvt
