#pragma once
// plat::utf16_from_wide: turns the wchar_t strings hidapi returns (product,
// serial) into the UTF-16 the HID interface hands on. On Linux wchar_t holds
// UTF-32 code points: those above 0xFFFF become surrogate pairs, and values
// that are no Unicode scalar (surrogates, above 0x10FFFF) become U+FFFD, so
// a device's bad string never yields ill-formed UTF-16.
// Thread safety: pure functions; call from any thread.
#include <string>
#include <string_view>

namespace plat {

std::u16string utf16_from_wide(std::wstring_view text);
// Same for a C string from hidapi; nullptr gives an empty string.
std::u16string utf16_from_wide(const wchar_t* text);

}  // namespace plat
