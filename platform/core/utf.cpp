/*
 * Converts between UTF-16 and UTF-8 one code point at a time. Each direction decodes a code point
 * and re-encodes it, and utf16_to_utf8 shares append_utf8 as its encoder. Any unit or byte that
 * cannot form a valid code point becomes U+FFFD, so both functions accept any input.
 */
#include "platform/core/utf.h"

#include <cstdint>

namespace plat {
namespace {

// Expects c at most 0x10FFFF; anything from 0x10000 up takes the four-byte form. Example: U+20AC
// gives 0xE0|2 = E2, 0x80|0x02 = 82, 0x80|0x2C = AC.
void append_utf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string utf16_to_utf8(std::u16string_view s) {
  std::string out;
  // Each UTF-16 unit yields at least one byte, so the input size is a lower bound.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::uint32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00u);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;  // a lone surrogate
    }
    append_utf8(out, c);
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view s) {
  std::u16string out;
  // Each code point takes at least one input byte and at most two output units, and four-byte
  // sequences yield two units, so the output never has more units than the input has bytes.
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::uint32_t c = 0xFFFD;
    std::size_t len = 1;
    std::uint32_t min = 0;
    if (b < 0x80) {
      c = b;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2, c = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, c = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, c = b & 0x07, min = 0x10000;
    } else {
      len = 0;  // a stray continuation byte or an invalid lead byte
    }
    // A sequence that runs past the end of the input fails here.
    bool ok = len > 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto cb = static_cast<unsigned char>(s[i + k]);
      ok = (cb & 0xC0) == 0x80;
      c = (c << 6) | (cb & 0x3F);
    }
    // This rejects overlong forms, values beyond U+10FFFF and encoded surrogates. Example: C0 AF
    // decodes to 0x2F, which is below min 0x80.
    if (len > 1 && (!ok || c < min || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000))) ok = false;
    if (len == 0 || !ok) {
      out += u'\uFFFD';
      // Only the lead byte is consumed, so each byte of a bad sequence becomes its own U+FFFD; ED
      // A0 80 gives three.
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += len;
  }
  return out;
}

}  // namespace plat
