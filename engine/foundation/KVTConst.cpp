#include "engine/foundation/KVTConst.h"

#include <algorithm>
#include <utility>

#include "engine/foundation/code_page.h"
#include "engine/foundation/string_helpers.h"

namespace kvt {

// ---------------------------------------------------------------------------
// CRC
// ---------------------------------------------------------------------------

std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t len) noexcept {
  if (data == nullptr) return crc;
  const auto& t = detail::kCrc32Tables.t;
  const auto* p = static_cast<const std::uint8_t*>(data);
  // Slicing by 16: sixteen bytes per step, same result as the byte-wise loop.
  while (len >= 16) {
    const std::uint32_t one = crc ^ (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                     std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
    crc = t[15][one & 0xFF] ^ t[14][(one >> 8) & 0xFF] ^ t[13][(one >> 16) & 0xFF] ^
          t[12][one >> 24] ^ t[11][p[4]] ^ t[10][p[5]] ^ t[9][p[6]] ^ t[8][p[7]] ^
          t[7][p[8]] ^ t[6][p[9]] ^ t[5][p[10]] ^ t[4][p[11]] ^ t[3][p[12]] ^
          t[2][p[13]] ^ t[1][p[14]] ^ t[0][p[15]];
    p += 16;
    len -= 16;
  }
  while (len-- > 0) crc = detail::crc32_byte(crc, *p++);
  return crc;
}

std::uint32_t UpdateCRC32(std::uint32_t CRC, const void* Data, std::int32_t Len) noexcept {
  if (Data == nullptr || Len <= 0) return CRC;
  return crc32_update(CRC, Data, static_cast<std::size_t>(Len));
}

namespace {

// Feeds UTF-16LE bytes of code units to the CRC through a small buffer.
class Utf16CrcSink {
 public:
  void put(char16_t c) noexcept {
    buf_[n_++] = static_cast<std::uint8_t>(c & 0xFF);
    buf_[n_++] = static_cast<std::uint8_t>(c >> 8);
    if (n_ == sizeof buf_) flush();
  }
  std::uint32_t finish() noexcept {
    flush();
    return crc_;
  }

 private:
  void flush() noexcept {
    crc_ = crc32_update(crc_, buf_, n_);
    n_ = 0;
  }
  std::uint32_t crc_ = 0;
  std::size_t n_ = 0;
  std::uint8_t buf_[256];
};

}  // namespace

std::uint32_t CalcNameCRC(std::u16string_view Name, bool CaseInsensitive) {
  if (Name.empty()) return 0;
  Utf16CrcSink sink;
  if (!CaseInsensitive) {
    for (const char16_t c : Name) sink.put(c);
    return sink.finish();
  }
  // Same result as hashing WideUpperCaseText(Name), without building the
  // upper-case copy: ASCII directly, everything else through the same
  // per-code-point mapping.
  for (std::size_t i = 0; i < Name.size(); ++i) {
    const char16_t c = Name[i];
    if (c < 0x80) {
      sink.put(c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c);
      continue;
    }
    std::size_t end = i + 1;
    if (c >= 0xD800 && c <= 0xDBFF && end < Name.size() && Name[end] >= 0xDC00 &&
        Name[end] <= 0xDFFF) {
      ++end;
    }
    for (const char16_t u : WideUpperCaseText(Name.substr(i, end - i))) sink.put(u);
    i = end - 1;
  }
  return sink.finish();
}

std::uint32_t CalcNameCRCAnsi(std::string_view Name, bool CaseInsensitive) {
  if (Name.empty()) return 0;
  if (!CaseInsensitive) return crc32_update(0, Name.data(), Name.size());
  const std::string upper = engine_code_page().upper(Name);
  return crc32_update(0, upper.data(), upper.size());
}

// ---------------------------------------------------------------------------
// Reserved words
// ---------------------------------------------------------------------------

namespace {

// (CRC, index) pairs sorted by CRC then index, so the first entry of a CRC
// is the word first in index order.
constexpr auto make_crc_index() {
  std::array<std::pair<std::uint32_t, std::uint16_t>, kReservedWordCount> idx{};
  for (std::size_t i = 0; i < kReservedWordCount; ++i) {
    idx[i] = {ReservedWordCRCs[i], static_cast<std::uint16_t>(i)};
  }
  std::sort(idx.begin(), idx.end());
  return idx;
}

constexpr auto kReservedWordIndex = make_crc_index();

}  // namespace

TReservedWord ReservedWordByCRC(std::uint32_t crc) noexcept {
  const auto it = std::lower_bound(kReservedWordIndex.begin(), kReservedWordIndex.end(),
                                   std::pair<std::uint32_t, std::uint16_t>{crc, 0});
  if (it == kReservedWordIndex.end() || it->first != crc) return rwNone;
  return static_cast<TReservedWord>(it->second);
}

TReservedWord ReservedWordOf(std::u16string_view text) {
  if (text.empty()) return rwNone;
  return ReservedWordByCRC(CalcNameCRC(text, true));
}

// ---------------------------------------------------------------------------
// Database signature
// ---------------------------------------------------------------------------

namespace {
// The signature without its first byte; see DatabaseSignature().
constexpr std::array<std::uint8_t, 4> kSignatureImage = {0, 'V', 'T', '5'};
// Read through a volatile so the compiler cannot fold the four bytes into
// one constant in the program image.
volatile std::uint8_t g_signature_first_byte = 'K';
}  // namespace

const std::array<std::uint8_t, 4>& DatabaseSignature() noexcept {
  static const std::array<std::uint8_t, 4> signature = [] {
    std::array<std::uint8_t, 4> s = kSignatureImage;
    s[0] = g_signature_first_byte;
    return s;
  }();
  return signature;
}

}  // namespace kvt
