#pragma once
// Conversions between UTF-16 (the texts of the logger and the engine) and
// UTF-8 (files, terminals). Malformed input becomes U+FFFD; never throws.
#include <string>
#include <string_view>

namespace plat {

std::string utf16_to_utf8(std::u16string_view text);
std::u16string utf8_to_utf16(std::string_view text);

}  // namespace plat
