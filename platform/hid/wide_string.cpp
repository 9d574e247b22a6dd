/*
 * Converts UTF-32 wchar_t text to UTF-16 one unit at a time, putting U+FFFD in place of any value
 * that is not a Unicode scalar.
 */
#include "platform/hid/wide_string.h"

#include <cstdint>

namespace plat {

static_assert(sizeof(wchar_t) == 4, "hidapi on Linux returns UTF-32 wchar_t strings");

std::u16string utf16_from_wide(std::wstring_view text) {
  constexpr char32_t kReplacement = 0xFFFD;
  std::u16string out;
  // The input size is a lower bound, since each unit yields one or two UTF-16 units.
  out.reserve(text.size());
  for (const wchar_t unit : text) {
    // wchar_t is signed here: a negative value is no code point either.
    auto cp = static_cast<std::uint32_t>(unit);
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
    if (cp <= 0xFFFF) {
      out.push_back(static_cast<char16_t>(cp));
    } else {
      // Example: U+1F600 minus 0x10000 is 0xF600; its top ten bits, 0x3D, give 0xD83D and its low
      // ten bits, 0x200, give 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
  }
  return out;
}

std::u16string utf16_from_wide(const wchar_t* text) {
  return text == nullptr ? std::u16string() : utf16_from_wide(std::wstring_view(text));
}

}  // namespace plat
